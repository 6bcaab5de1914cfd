// Helpers of the members and tables browser tests.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import assert from 'node:assert/strict';
import { launch, screenshot } from './browser.mjs';
import { Api, startServer } from './server.mjs';

export const SIZES = { till: { width: 1366, height: 768 }, phone: { width: 390, height: 844 }, wide: { width: 1920, height: 1080 } };

// A state no route can reach (points that lapse in a few days) is written into the running
// server's database with Debian's sqlite3; the server reads it on its next query.
export function sql(server, statement) {
  const db = path.join(server.dir, 'data', 'pos.db');
  return execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, statement], { encoding: 'utf8' }).trim();
}

// The page must not scroll sideways at its size; then the picture is saved.
export async function shot(page, name) {
  const wide = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(wide <= 0, `${name}: the page is ${wide}px wider than the window`);
  await screenshot(page, name);
}

// One server with the dining template and one browser for a whole test file.
export async function startFloor() {
  const server = await startServer();
  const api = await Api.signIn(server.base);
  await api.call('POST', 'catalog/templates/dining/apply', {});
  const browser = await launch();
  return { server, api, browser, stop: async () => { await browser.close(); await server.stop(); } };
}

export const innerText = (page, sel) => page.locator(sel).innerText();
export const productIdOf = async (api, name) => (await api.call('GET', 'products')).find((p) => p.name === name).id;
