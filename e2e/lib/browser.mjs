// Debian's Chromium driven by playwright-core: the executable is the "chromium" on PATH, never
// a downloaded browser.
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { ADMIN_PIN } from './server.mjs';

export const ARTIFACTS = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'artifacts');

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const p = path.join(dir, name);
    try {
      fs.accessSync(p, fs.constants.X_OK);
      return p;
    } catch {
      // keep looking
    }
  }
  throw new Error(`${name} not found on PATH (scripts/setup.sh installs Debian's chromium)`);
}

export async function launch() {
  const args = [
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-default-apps',
    '--disable-extensions',
    '--disable-sync',
    '--disable-dev-shm-usage',
    '--no-first-run',
    '--no-default-browser-check',
    '--metrics-recording-only',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findOnPath('chromium'), headless: true, args });
}

// A fresh page (own storage) on the server at the given size.
export async function newPage(browser, base, size = { width: 1366, height: 768 }) {
  // The till's browser runs on the shop's clock, as the server does.
  const context = await browser.newContext({
    baseURL: base,
    viewport: size,
    locale: 'zh-CN',
    timezoneId: process.env.TZ || 'Asia/Shanghai',
  });
  const page = await context.newPage();
  page.on('pageerror', (e) => {
    throw e;
  });
  return page;
}

// Signs in through the sign-in screen. A manager's first sign-in on a fresh database opens the
// first-run wizard and the till shows the sample-data banner; neither is what most tests look at,
// so by default the shop is marked as set up (through the API, as finishing the wizard would) and
// the banner as seen. `firstRun: true` leaves both in place for the tests of those two.
export async function signIn(page, { username = 'admin', pin = ADMIN_PIN, remember = false, firstRun = false } = {}) {
  if (!firstRun) await markSetUp(page, username, pin);
  await page.goto('/login');
  if (!firstRun) await page.evaluate(() => localStorage.setItem('pos_demo_seen', '1'));
  await page.fill('input[name=username]', username);
  await page.fill('input[name=pin]', pin);
  if (remember) await page.check('input[name=remember]');
  await page.click('button[type=submit]');
  await page.waitForSelector('.statusbar');
}

// Stores setup_done "true" when a manager signs in and it is not stored yet. A refused sign-in
// is left for the sign-in screen to show; a cashier cannot change settings and never sees the
// wizard anyway.
export async function markSetUp(page, username = 'admin', pin = ADMIN_PIN) {
  const login = await page.request.post('/pos/v1/auth/login', { data: { username, pin } });
  if (!login.ok()) return;
  const { token, staff } = await login.json();
  const headers = { Authorization: `Bearer ${token}` };
  try {
    if (staff?.role !== 'manager') return;
    const settings = await (await page.request.get('/pos/v1/settings', { headers })).json();
    if (settings.setup_done === 'true') return;
    const res = await page.request.put('/pos/v1/settings', { headers, data: { setup_done: 'true' } });
    if (!res.ok()) throw new Error(`storing setup_done: ${res.status()} ${await res.text()}`);
  } finally {
    await page.request.post('/pos/v1/auth/logout', { headers });
  }
}

export async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}
