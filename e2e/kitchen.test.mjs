// The kitchen screen in Debian's Chromium against the real server: choosing a station, tickets
// arriving live as the tills sell, bumping a line and a whole ticket, recall, amber and red after
// the shop's minutes, and polling with an offline mark when the stream cannot be held.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';
import { sql } from './lib/floor.mjs';

const TABLET = { width: 1024, height: 768 };
const PHONE = { width: 390, height: 844 };

let server;
let api;
let browser;
let tea;
let lemon;
let cake;
let bar;

before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  await api.call('PUT', 'settings', { shop_name: '晨光面包坊', kitchen_warn_minutes: '5', kitchen_late_minutes: '10' });
  tea = await api.call('POST', 'products', { name: '杨枝甘露', category: '饮品', price: 18 });
  lemon = await api.call('POST', 'products', { name: '柠檬茶', category: '饮品', price: 12 });
  cake = await api.call('POST', 'products', { name: '芝士蛋糕', category: '甜品', price: 22.5 });
  bar = await api.call('POST', 'kitchen/stations', { name: '水吧', printer: 'tcp://127.0.0.1:9', categories: '饮品' });
  await api.call('POST', 'kitchen/stations', { name: '甜点', printer: 'tcp://127.0.0.1:9', categories: '甜品' });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

let sales = 0;
const sell = (lines) =>
  api.call('POST', 'orders', {
    idempotencyKey: `e2e-kds-${++sales}`,
    items: lines.map(([p, qty]) => ({ productId: p.id, qty })),
  });

const card = (page, orderNo) => page.locator(`[data-test=kds-ticket][data-order="${orderNo}"]`);
const linkIs = (page, text) =>
  page.waitForFunction((t) => document.querySelector('[data-test=kds-link]')?.textContent.trim() === t, text);

async function fitsWidth(page) {
  const over = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(over <= 0, `page is ${over}px wider than the window`);
}

describe('kitchen screen', () => {
  it('shows a station its tickets live, bumps, recalls and colours late ones', async () => {
    const page = await newPage(browser, server.base, TABLET);
    await page.clock.install();
    await signIn(page);
    await page.goto('/kitchen');
    await page.waitForSelector('[data-test=kds-pick]');
    await screenshot(page, 'kitchen-pick-1024x768');
    await page.getByRole('button', { name: /^水吧/ }).click();
    await linkIs(page, '实时');

    // Sold at the till, on the screen without a reload; the pastry line is another station's.
    const first = await sell([[tea, 2], [cake, 1]]);
    await card(page, first.orderNo).waitFor();
    assert.deepEqual(await card(page, first.orderNo).locator('.kds-line').allTextContents(), ['2×杨枝甘露']);
    assert.equal((await card(page, first.orderNo).locator('.kds-where').textContent()).trim(), '柜台');

    // Older tickets turn amber, then red, with the minutes written. The server's clock cannot be
    // moved, so two tickets are made older in its database and the screen reloads.
    const second = await sell([[tea, 1]]);
    await card(page, second.orderNo).waitFor();
    const third = await sell([[tea, 3], [lemon, 1]]);
    await card(page, third.orderNo).waitFor();
    sql(server, `UPDATE t_pos_kitchen_ticket SET queued_at = queued_at - 660000 WHERE order_no = '${first.orderNo}'`);
    sql(server, `UPDATE t_pos_kitchen_ticket SET queued_at = queued_at - 360000 WHERE order_no = '${second.orderNo}'`);
    await page.reload();
    await linkIs(page, '实时');
    await card(page, third.orderNo).waitFor();
    assert.match(await card(page, first.orderNo).getAttribute('class'), /\blate\b/);
    assert.match(await card(page, second.orderNo).getAttribute('class'), /\bwarn\b/);
    assert.match(await card(page, third.orderNo).getAttribute('class'), /\bfresh\b/);
    assert.equal((await card(page, first.orderNo).locator('[data-test=kds-wait]').textContent()).trim(), '11 分钟');
    // Oldest first, new ones at the end.
    const order = await page.locator('[data-test=kds-ticket]').evaluateAll((els) => els.map((e) => e.dataset.order));
    assert.deepEqual(order, [first.orderNo, second.orderNo, third.orderNo]);

    // One line of the newest; a fourth ticket done whole stays in its place with its recall.
    await card(page, third.orderNo).locator('.kds-line').first().click();
    await page.waitForFunction((no) => document.querySelector(`[data-order="${no}"] .kds-line.off`), third.orderNo);
    assert.match(await card(page, third.orderNo).getAttribute('class'), /\bfresh\b/, 'one line done leaves the ticket open');
    const fourth = await sell([[tea, 1]]);
    await card(page, fourth.orderNo).locator('[data-test=kds-bump]').click();
    await card(page, fourth.orderNo).locator('[data-test=kds-recall]').waitFor();
    assert.deepEqual(
      await page.locator('[data-test=kds-ticket]').evaluateAll((els) => els.map((e) => e.dataset.order)),
      [first.orderNo, second.orderNo, third.orderNo, fourth.orderNo],
    );
    await fitsWidth(page);
    await screenshot(page, 'kitchen-board-1024x768');

    // A second screen of the same station sees the bump; a recall brings the ticket back on both.
    const other = await newPage(browser, server.base, PHONE);
    await signIn(other);
    await other.evaluate((id) => localStorage.setItem('pos.kitchen.station', String(id)), bar.ID);
    await other.goto('/kitchen');
    await linkIs(other, '实时');
    await card(other, fourth.orderNo).locator('[data-test=kds-recall]').waitFor();
    await fitsWidth(other);
    await screenshot(other, 'kitchen-board-390x844');
    await card(page, fourth.orderNo).locator('[data-test=kds-recall]').click();
    await card(other, fourth.orderNo).locator('[data-test=kds-bump]').waitFor();
    await other.context().close();

    // After the minute a done ticket leaves the screen.
    await card(page, fourth.orderNo).locator('[data-test=kds-bump]').click();
    await card(page, fourth.orderNo).locator('[data-test=kds-recall]').waitFor();
    await page.clock.fastForward('01:05');
    await card(page, fourth.orderNo).waitFor({ state: 'detached' });
    await page.context().close();
  });

  it("settings: where each station's tickets go, and the minutes", async () => {
    const page = await newPage(browser, server.base, { width: 1366, height: 768 });
    await signIn(page);
    await page.goto('/settings?section=print');
    const row = page.locator('[data-test=stations] tr', { hasText: '甜点' });
    await row.locator('[data-test=station-output]').selectOption('screen');
    await page.locator('.toast', { hasText: '出单方式已保存' }).waitFor();
    const pastry = (await api.call('GET', 'kitchen/stations')).find((s) => s.Name === '甜点');
    const outputs = await api.call('GET', 'kitchen/outputs');
    assert.deepEqual(outputs.find((o) => o.stationId === pastry.ID), { stationId: pastry.ID, output: 'screen' });
    assert.equal(await page.inputValue('input[name=kitchen_warn_minutes]'), '5');
    await page.locator('[data-test=kitchen-screen]').scrollIntoViewIfNeeded();
    await screenshot(page, 'kitchen-settings-1366x768');
    await page.context().close();
  });

  it('falls back to polling when the stream cannot be held, and says when it is offline', async () => {
    const page = await newPage(browser, server.base, TABLET);
    await signIn(page);
    await page.evaluate((id) => localStorage.setItem('pos.kitchen.station', String(id)), bar.ID);
    await page.route('**/pos/v1/kitchen/display/events**', (r) => r.abort());
    await page.goto('/kitchen');
    await linkIs(page, '轮询中');
    const sold = await sell([[tea, 1]]);
    await card(page, sold.orderNo).waitFor();
    await page.route('**/pos/v1/kitchen/display?**', (r) => r.abort());
    await linkIs(page, '离线');
    await screenshot(page, 'kitchen-offline-1024x768');
    await page.context().close();
  });
});
