// The receipt preview in Debian's Chromium against the real server: the settings screen's live
// sample, an order's receipt, a kitchen ticket from the job list and a shelf label, each drawn
// from the bytes the server renders for the printer.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';

const TILL = { width: 1366, height: 768 };
const WIDE = { width: 1920, height: 1080 };
const PHONE = { width: 390, height: 844 };

let server;
let api;
let browser;
let order;

before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  await api.call('PUT', 'settings', { shop_name: '晨光面包坊', receipt_qr_text: 'https://shop.example/q/1' });
  const p = await api.call('POST', 'products', { name: '杨枝甘露', category: '饮品', price: 18, barcode: '6901234' });
  await api.call('POST', 'kitchen/stations', { name: '水吧', printer: 'tcp://127.0.0.1:9', categories: '饮品' });
  order = await api.call('POST', 'orders', { idempotencyKey: 'e2e-receipt', items: [{ productId: p.id, qty: 2 }] });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// The text the strip shows, one row per printed line, blanks kept.
const paperLines = (page) =>
  page.$$eval('[data-test=receipt-sheet] .rp-line', (rows) => rows.map((r) => [...r.querySelectorAll('.rp-cell')].map((c) => c.textContent.replace(/\u00a0/g, ' ')).join('')));

async function fitsWidth(page) {
  const over = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(over <= 0, `page is ${over}px wider than the window`);
}

describe('receipt preview', () => {
  it('settings: the sample follows the fields before they are saved', async () => {
    for (const [size, name] of [[TILL, '1366x768'], [WIDE, '1920x1080'], [PHONE, '390x844']]) {
      const page = await newPage(browser, server.base, size);
      await signIn(page);
      await page.goto('/settings?section=shop');
      await page.waitForSelector('[data-test=receipt-sheet]');
      await page.fill('input[name=shop_name]', '晨光面包坊·新店');
      await page.waitForFunction(() => document.querySelector('[data-test=receipt-sheet]')?.textContent.includes('新店'));
      const lines = await paperLines(page);
      assert.equal(lines[0].trim(), '晨光面包坊·新店');
      // Every line stays on the 32-column grid: a rule is 32 dashes, no line is wider.
      assert.ok(lines.includes('-'.repeat(32)));
      for (const l of lines) assert.ok([...l].reduce((s, ch) => s + (ch.codePointAt(0) > 0xff ? 2 : 1), 0) <= 32, l);
      assert.equal(await page.locator('[data-test=receipt-qr] canvas').count(), 1);
      await fitsWidth(page);
      await page.locator('.set-paper').scrollIntoViewIfNeeded();
      await screenshot(page, `receipt-settings-${name}`);
      await page.context().close();
    }
    // Nothing was saved by previewing.
    assert.equal((await api.call('GET', 'settings')).shop_name, '晨光面包坊');
  });

  it('order details: 查看小票 shows the receipt the reprint would print', async () => {
    for (const [size, name] of [[TILL, '1366x768'], [PHONE, '390x844']]) {
      const page = await newPage(browser, server.base, size);
      await signIn(page);
      await page.goto('/orders');
      await page.locator('.order-row', { hasText: order.orderNo }).click();
      await page.click('[data-test=view-receipt]');
      await page.waitForSelector('.dialog [data-test=receipt-sheet]');
      const lines = await paperLines(page);
      assert.ok(lines.some((l) => l.startsWith('单号') && l.endsWith(order.orderNo)), lines.join('\n'));
      assert.ok(lines.includes('杨枝甘露 x2'));
      await fitsWidth(page);
      await screenshot(page, `receipt-order-${name}`);
      await page.context().close();
    }
  });

  it('print jobs: a kitchen ticket is drawn from its stored bytes', async () => {
    const page = await newPage(browser, server.base, WIDE);
    await signIn(page);
    await page.goto('/settings?section=print');
    const row = page.locator('[data-test=print-jobs] tr', { hasText: 'tcp://127.0.0.1:9' }).first();
    await row.locator('[data-test=job-preview]').click();
    await page.waitForSelector('.dialog [data-test=receipt-sheet]');
    const lines = await paperLines(page);
    assert.equal(lines[0].trim(), '== 后厨单 ==');
    assert.ok(lines.some((l) => l.startsWith('杨枝甘露')));
    await screenshot(page, 'receipt-kitchen-job-1920x1080');
    await page.context().close();
  });

  it('labels: the preview shows the label with its barcode', async () => {
    const page = await newPage(browser, server.base, TILL);
    await signIn(page);
    await page.goto('/products');
    await page.fill('input[name=product-search]', '杨枝甘露');
    await page.locator('[data-test=product-rows] tbody tr').first().locator('.sel input').check();
    await page.click('[data-test=labels]');
    await page.click('[data-test=label-preview]');
    await page.waitForSelector('.dialog [data-test=receipt-sheet] svg');
    const lines = await paperLines(page);
    assert.ok(lines.some((l) => l.trim() === '￥18.00'), lines.join('\n'));
    await screenshot(page, 'receipt-label-1366x768');
    await page.context().close();
  });
});
