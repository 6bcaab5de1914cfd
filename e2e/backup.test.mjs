// The restore drill in the back office, in Debian's Chromium against the real server: snapshot,
// sell, restore; the later sale is gone, the earlier one is there, and the snapshot taken just
// before the restore holds the later one. Then the second folder's warning.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';

const TILL = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };

let server;
let api;
let browser;
let tea;

before(async () => {
  server = await startServer({ backups: true });
  api = await Api.signIn(server.base);
  tea = await api.call('POST', 'products', { name: '奶茶', category: '奶茶', price: 12 });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

let n = 0;
const sell = () =>
  api.call('POST', 'orders', { idempotencyKey: `bk-${++n}`, cashMinor: 1200, items: [{ productId: String(tea.id), qty: 1 }] });

async function backupsPage(size = TILL) {
  const page = await newPage(browser, server.base, size);
  await signIn(page);
  await page.goto('/backups');
  await page.waitForSelector('[data-test=snapshots]');
  return page;
}

const status = async (p) => (await fetch(`${server.base}/pos/v1/${p}`, { headers: { Authorization: `Bearer ${api.token}` } })).status;

describe('backups screen', () => {
  it('restores a snapshot: later sales gone, earlier ones there, the snapshot before holds them', async () => {
    const early = await sell();
    const page = await backupsPage();
    const rowsBefore = await page.locator('[data-test=snapshots] tbody tr').count();
    // The start-up snapshot may share this second: wait for the answer, not for a new row.
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/pos/v1/admin/backup') && r.request().method() === 'POST'),
      page.click('[data-test=take-snapshot]'),
    ]);
    const { file } = await answer.json();
    const row = page.locator(`[data-test=snapshots] tbody tr[data-file="${file}"]`);
    await row.waitFor();
    assert.ok((await page.locator('[data-test=snapshots] tbody tr').count()) >= rowsBefore);
    assert.match(await row.innerText(), /1 单/);
    assert.match(await row.innerText(), /通过/);

    const late = await sell();
    assert.equal(await status(`orders/${late.orderNo}`), 200);

    await row.locator('[data-test=restore]').click();
    // The count keeps to its unit on one line (a no-break space).
    const ask = (await page.locator('[data-test=confirm-text]').innerText()).replace(/\u00a0/g, ' ');
    const list = await api.call('GET', 'admin/backups');
    const mine = list.items.find((s) => s.file === file);
    assert.equal(ask, `把数据恢复到 ${mine.time} 的备份（1 单）？`);
    await screenshot(page, 'backup-confirm-till');
    await page.click('[data-test=confirm-restore]');
    await page.waitForSelector('[data-test=restored]');
    assert.match(await page.locator('[data-test=restored]').innerText(), new RegExp(`已恢复到 ${mine.time} 的备份`));

    assert.equal(await status(`orders/${early.orderNo}`), 200);
    assert.equal(await status(`orders/${late.orderNo}`), 404);
    const after = await api.call('GET', 'admin/backups');
    const pre = after.items.find((s) => s.reason === 'before-restore');
    assert.ok(pre, 'a snapshot was taken before the restore');
    assert.equal(pre.orders, 2);
    assert.equal(pre.check, 'ok');
    await page.locator(`tr[data-file="${pre.file}"]`).waitFor();
    assert.match(await page.locator(`tr[data-file="${pre.file}"]`).innerText(), /恢复前/);
    await screenshot(page, 'backup-list-till');

    // The till sells on after the restore.
    await sell();
    await page.context().close();
  });

  it('warns when the copy to the second folder fails, and lists well on a phone', async () => {
    const page = await backupsPage(PHONE);
    await page.fill('[data-test=copy-dir]', path.join(server.dir, 'usb-stick-not-there'));
    await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/pos/v1/settings') && r.request().method() === 'PUT'),
      page.click('[data-test=copy-save]'),
    ]);
    await page.click('[data-test=take-snapshot]');
    await page.waitForSelector('[data-test=copy-banner]');
    assert.match(await page.locator('[data-test=copy-banner]').innerText(), /第二备份目录不存在/);
    await screenshot(page, 'backup-list-phone');
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= PHONE.width, `the page scrolls sideways (${width}px)`);
    await page.context().close();
  });
});
