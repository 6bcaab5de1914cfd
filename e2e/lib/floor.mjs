// Helpers of the members and tables browser tests.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import assert from 'node:assert/strict';
import { screenshot } from './browser.mjs';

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
