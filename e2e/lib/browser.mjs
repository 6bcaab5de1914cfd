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

export async function signIn(page, { username = 'admin', pin = ADMIN_PIN, remember = false } = {}) {
  await page.goto('/login');
  await page.fill('input[name=username]', username);
  await page.fill('input[name=pin]', pin);
  if (remember) await page.check('input[name=remember]');
  await page.click('button[type=submit]');
  await page.waitForSelector('.statusbar');
}

export async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}
