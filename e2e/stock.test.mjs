// The products area's stock pages in Chromium against the real server: stock levels (set,
// adjust, alerts, paging), a stocktake from start to finish, and recording a purchase.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';

const TILL = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1920, height: 1080 };

let server;
let api;
let browser;
const ids = {};

// Products named so they sort together; 60 filler products put the list on two pages.
before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  const make = async (name, barcode, category = '饮品', cost = 0) =>
    (await api.call('POST', 'products', { name, barcode, category, price: 6, cost })).id;
  ids.cola = await make('可乐', '6900000000011', '饮品', 1.8);
  ids.sprite = await make('雪碧', '6900000000028', '饮品', 1.8);
  ids.chips = await make('薯片', '6900000000035', '零食', 3.2);
  ids.gum = await make('口香糖', '6900000000042', '零食');
  ids.water = await make('矿泉水', '6900000000059', '饮品', 0.9);
  ids.cup = await make('纸杯', '6900000000066', '耗材');
  await api.call('PUT', `stock/${ids.cola}`, { qty: 24, warnQty: 6 });
  await api.call('PUT', `stock/${ids.sprite}`, { qty: 3, warnQty: 6 }); // low
  await api.call('PUT', `stock/${ids.chips}`, { qty: 0, warnQty: 0 }); // sold out
  await api.call('PUT', `stock/${ids.water}`, { qty: 48, warnQty: 12 });
  let next = 0;
  await Promise.all(
    Array.from({ length: 6 }, async () => {
      while (next < 60) {
        const i = next++;
        const id = await make(`货架商品 ${String(i).padStart(2, '0')}`, String(6910000000000 + i), '杂货');
        await api.call('PUT', `stock/${id}`, { qty: 10 + i, warnQty: 0 });
      }
    }),
  );
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const stockOf = async (id) => (await api.call('GET', 'stock')).find((r) => String(r.productId) === String(id));
const row = (page, id) => page.locator(`[data-test=stock-table] tr[data-product="${id}"]`);

async function open(size, path) {
  const page = await newPage(browser, server.base, size);
  await signIn(page);
  await page.goto(path);
  return page;
}

async function search(page, text) {
  await page.fill('[data-test=stock-search]', text);
  await page.locator('[data-test=stock-table] tbody tr').first().waitFor();
}

describe('stock levels', () => {
  it('marks low and sold-out rows, filters them, pages the long list and finds by barcode', async () => {
    const page = await open(TILL, '/products/stock');
    await page.waitForSelector('[data-test=stock-table]');
    // The rail's products entry stays lit on the products area's pages; no other entry is.
    assert.deepEqual(await page.locator('.rail-item.router-link-exact-active').allInnerTexts(), ['商品管理']);
    assert.match(await page.locator('.pager').innerText(), /第 1 \/ 2 页[\s\S]*共 64 条/);
    await page.click('[data-test=view-low]');
    // Only rows with an alert level count as low: the sold-out chips have none.
    await page.waitForFunction(() => document.querySelectorAll('[data-test=stock-table] tbody tr').length === 1);
    const low = await page.locator('[data-test=stock-table] tbody tr').evaluateAll((trs) => trs.map((tr) => tr.dataset.product));
    assert.deepEqual(low, [String(ids.sprite)]);
    assert.match(await row(page, ids.sprite).innerText(), /低库存/);
    await page.click('text=缺货');
    await page.waitForFunction(() => document.querySelectorAll('[data-test=stock-table] tbody tr').length === 1);
    assert.match(await row(page, ids.chips).innerText(), /缺货/);
    await page.click('button:has-text("全部")');
    await search(page, '6900000000028');
    assert.equal(await page.locator('[data-test=stock-table] tbody tr').count(), 1);
    assert.equal(await row(page, ids.sprite).locator('[data-test=qty]').innerText(), '3');
    await page.fill('[data-test=stock-search]', '');
    await page.click('.pager >> text=下一页');
    await page.waitForSelector('.pager >> text=第 2 / 2 页');
    assert.equal(await page.locator('[data-test=stock-table] tbody tr').count(), 14);
    await page.click('.pager >> text=上一页');
    await page.waitForSelector('.pager >> text=第 1 / 2 页');
    await screenshot(page, 'stock-levels-till');
    await page.context().close();
  });

  it('sets a level and threshold, then adjusts with a reason, showing what the server answers', async () => {
    const page = await open(TILL, '/products/stock');
    await search(page, '可乐');
    await row(page, ids.cola).locator('[data-test=set]').click();
    await page.waitForSelector('[data-test=set-dialog]');
    await page.fill('[data-test=set-dialog] input[name=qty]', '30');
    await page.fill('[data-test=set-dialog] input[name=warnQty]', '5');
    await screenshot(page, 'stock-set-till');
    await page.click('[data-test=save]');
    await page.waitForSelector('[data-test=set-dialog]', { state: 'detached' });
    assert.equal(await row(page, ids.cola).locator('[data-test=qty]').innerText(), '30');
    assert.deepEqual(
      (({ qty, warnQty }) => ({ qty, warnQty }))(await stockOf(ids.cola)),
      { qty: 30, warnQty: 5 },
    );

    await row(page, ids.cola).locator('[data-test=adjust]').click();
    await page.waitForSelector('[data-test=adjust-dialog]');
    // Nothing is sent without a quantity and a reason.
    await page.click('[data-test=save]');
    assert.match(await page.locator('[data-test=dialog-error]').innerText(), /正整数/);
    await page.fill('[data-test=adjust-dialog] input[name=delta]', '4');
    await page.click('[data-test=save]');
    assert.match(await page.locator('[data-test=dialog-error]').innerText(), /原因/);
    await page.click('[data-test=adjust-dialog] button:has-text("损坏")');
    assert.match(await page.locator('[data-test=preview]').innerText(), /30\s*→\s*26/);
    await screenshot(page, 'stock-adjust-till');
    await page.click('[data-test=save]');
    await page.waitForSelector('[data-test=adjust-dialog]', { state: 'detached' });
    assert.equal(await row(page, ids.cola).locator('[data-test=qty]').innerText(), '26');
    assert.equal((await stockOf(ids.cola)).qty, 26);
    const audit = await api.call('GET', 'audit?limit=5');
    assert.ok(
      audit.items.some((a) => a.action === 'stock_adjust' && a.detail === '-4 损坏'),
      JSON.stringify(audit.items),
    );

    // Adding goes the other way; the level falls to the alert and the row is marked.
    await row(page, ids.cola).locator('[data-test=adjust]').click();
    await page.click('[data-test=plus]');
    await page.fill('[data-test=adjust-dialog] input[name=delta]', '2');
    await page.fill('[data-test=adjust-dialog] input[name=reason]', '顾客退货');
    await page.click('[data-test=save]');
    await page.waitForSelector('[data-test=adjust-dialog]', { state: 'detached' });
    assert.equal((await stockOf(ids.cola)).qty, 28);
    await page.context().close();
  });

  it("shows the server's refusal in the dialog, in English too", async () => {
    const gone = (await api.call('POST', 'products', { name: '临时商品', category: '杂货', price: 1 })).id;
    await api.call('PUT', `stock/${gone}`, { qty: 5, warnQty: 0 });
    const page = await open(TILL, '/products/stock?lang=en-US');
    await search(page, '临时商品');
    await api.call('DELETE', `products/${gone}`);
    await row(page, gone).locator('[data-test=set]').click();
    await page.fill('[data-test=set-dialog] input[name=qty]', '9');
    await page.click('[data-test=save]');
    assert.equal(await page.locator('[data-test=dialog-error]').innerText(), 'No such product');
    assert.equal((await stockOf(gone)).qty, 5);
    await screenshot(page, 'stock-set-en-till');
    await page.context().close();
  });

  it('starts tracking a product picked by its barcode', async () => {
    const page = await open(TILL, '/products/stock');
    await page.waitForSelector('[data-test=stock-table]');
    await page.click('[data-test=track]');
    await page.waitForSelector('[data-test=set-dialog]');
    // Tracked products are not offered.
    await page.fill('[data-test=set-dialog] [data-test=pick]', '可乐');
    await page.waitForSelector('[data-test=set-dialog] .hint[role=status]');
    await page.fill('[data-test=set-dialog] [data-test=pick]', '6900000000042');
    await page.press('[data-test=set-dialog] [data-test=pick]', 'Enter');
    await page.waitForSelector('[data-test=set-dialog] .chosen >> text=口香糖');
    await page.fill('[data-test=set-dialog] input[name=qty]', '15');
    await page.fill('[data-test=set-dialog] input[name=warnQty]', '3');
    await screenshot(page, 'stock-track-till');
    await page.click('[data-test=save]');
    await page.waitForSelector('[data-test=set-dialog]', { state: 'detached' });
    await row(page, ids.gum).waitFor();
    assert.equal(await row(page, ids.gum).locator('[data-test=qty]').innerText(), '15');
    assert.deepEqual((({ qty, warnQty }) => ({ qty, warnQty }))(await stockOf(ids.gum)), { qty: 15, warnQty: 3 });
    await page.context().close();
  });

  it('fits the phone and the wide screen', async () => {
    // Opened from a low-stock notice: only the low rows.
    const page = await open(PHONE, '/products/stock?view=low');
    await page.waitForSelector(`[data-test=stock-table] tr[data-product="${ids.sprite}"]`);
    assert.deepEqual(
      await page.locator('[data-test=stock-table] tbody tr').evaluateAll((trs) => trs.map((tr) => tr.dataset.product)),
      [String(ids.sprite)],
    );
    await search(page, '雪碧');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    await screenshot(page, 'stock-levels-phone');
    await row(page, ids.sprite).locator('[data-test=adjust]').click();
    await page.fill('[data-test=adjust-dialog] input[name=delta]', '1');
    await page.click('[data-test=adjust-dialog] button:has-text("过期")');
    await screenshot(page, 'stock-adjust-phone');
    await page.keyboard.press('Escape');
    await row(page, ids.sprite).locator('[data-test=set]').click();
    await page.waitForSelector('[data-test=set-dialog]');
    await screenshot(page, 'stock-set-phone');
    await page.keyboard.press('Escape');
    await page.click('[data-test=track]');
    await page.fill('[data-test=set-dialog] [data-test=pick]', '纸');
    await page.waitForSelector('[data-test=set-dialog] [data-test=pick-list]');
    await screenshot(page, 'stock-track-phone');
    await page.context().close();
    const wide = await open(WIDE, '/products/stock');
    await wide.waitForSelector('[data-test=stock-table]');
    await screenshot(wide, 'stock-levels-wide');
    await wide.context().close();
  });
});

describe('stocktakes', () => {
  it('runs a stocktake: create, count two products with differences, close, see the stock changed', async () => {
    const page = await open(TILL, '/products/stocktakes');
    await page.waitForSelector('[data-test=takes-empty]');
    await screenshot(page, 'stock-stocktakes-empty-till');
    await page.click('[data-test=new-take]');
    await page.waitForSelector('[data-test=new-dialog] >> text=/\\d+ 个跟踪库存商品/');
    await page.fill('[data-test=new-dialog] input[name=note]', '月底盘点');
    await screenshot(page, 'stock-stocktake-new-till');
    await page.click('[data-test=create-take]');
    await page.waitForSelector('[data-test=sheet]');
    assert.equal(await page.locator('[data-test=sheet-status]').innerText(), '盘点中');
    const sheetId = Number(new URL(page.url()).searchParams.get('sheet'));
    assert.ok(sheetId > 0);
    const before = { water: (await stockOf(ids.water)).qty, sprite: (await stockOf(ids.sprite)).qty };

    const count = (id) => page.locator(`[data-test=count-table] tr[data-product="${id}"]`);
    // Found by barcode, as a scanner types it.
    await page.fill('[data-test=count-search]', '6900000000059');
    await count(ids.water).locator('input').fill(String(before.water - 2));
    assert.equal(await count(ids.water).locator('[data-test=diff]').innerText(), '-2');
    await page.fill('[data-test=count-search]', '雪碧');
    await count(ids.sprite).locator('input').fill(String(before.sprite + 5));
    assert.equal(await count(ids.sprite).locator('[data-test=diff]').innerText(), '+5');
    await page.fill('[data-test=count-search]', '');
    assert.equal(await page.locator('[data-test=unsaved]').innerText(), '2');
    await page.click('[data-test=save-counts]');
    await page.waitForSelector('.toast >> text=已保存 2 条实盘数量');
    await page.waitForFunction(() => document.querySelector('[data-test=unsaved]')?.textContent === '0');
    assert.equal(await page.locator('[data-test=counted]').innerText(), '2');
    const saved = await api.call('GET', `stocktakes/${sheetId}`);
    assert.equal(saved.status, 'open');
    assert.deepEqual(
      saved.items.filter((i) => i.actualQty !== null).map((i) => [i.productId, i.diff]).sort(),
      [[ids.sprite, 5], [ids.water, -2]].map(([p, d]) => [Number(p), d]).sort(),
    );
    // A third count typed but not saved is saved by the close.
    await page.fill('[data-test=count-search]', '货架商品 00');
    await page.locator('[data-test=count-table] tbody tr input').first().fill('10');
    await screenshot(page, 'stock-stocktake-till');

    await page.click('[data-test=close-sheet]');
    await page.waitForSelector('[data-test=close-dialog]');
    const dialog = await page.locator('[data-test=close-dialog]').innerText();
    assert.match(dialog, /下面 2 个商品/);
    assert.match(dialog, /雪碧[\s\S]*\+5/);
    assert.match(dialog, /矿泉水[\s\S]*-2/);
    assert.match(dialog, /1 条未保存/);
    await screenshot(page, 'stock-stocktake-close-till');
    // Nothing is written until the close is confirmed.
    assert.equal((await stockOf(ids.water)).qty, before.water);
    await page.click('[data-test=confirm-close]');
    await page.waitForSelector('[data-test=sheet-status] >> text=已完成');
    assert.equal((await stockOf(ids.water)).qty, before.water - 2);
    assert.equal((await stockOf(ids.sprite)).qty, before.sprite + 5);
    assert.equal((await api.call('GET', `stocktakes/${sheetId}`)).status, 'done');
    assert.equal(await page.locator('[data-test=count-table] input').count(), 0);

    await page.goto('/products/stock');
    await search(page, '矿泉水');
    assert.equal(await row(page, ids.water).locator('[data-test=qty]').innerText(), String(before.water - 2));
    await search(page, '雪碧');
    assert.equal(await row(page, ids.sprite).locator('[data-test=qty]').innerText(), String(before.sprite + 5));
    await page.goto('/products/stocktakes');
    await page.waitForSelector('[data-test=take-list]');
    await screenshot(page, 'stock-stocktakes-till');
    await page.context().close();
  });

  it('counts with Enter moving down the sheet and keeps a phone on one column', async () => {
    const page = await open(PHONE, '/products/stocktakes');
    await page.click('[data-test=new-take]');
    await page.waitForSelector('[data-test=new-dialog] >> text=/\\d+ 个跟踪库存商品/');
    await screenshot(page, 'stock-stocktake-new-phone');
    await page.click('[data-test=create-take]');
    await page.waitForSelector('[data-test=sheet]');
    // The list gives way to the sheet on a phone.
    assert.equal(await page.locator('[data-test=take-list]').isVisible(), false);
    const boxes = page.locator('[data-test=count-table] input');
    await boxes.nth(0).fill('1');
    await page.keyboard.press('Enter');
    await page.keyboard.type('2');
    assert.equal(await boxes.nth(1).inputValue(), '2');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    await screenshot(page, 'stock-stocktake-phone');
    await page.click('[data-test=close-sheet]');
    await page.waitForSelector('[data-test=close-dialog]');
    await screenshot(page, 'stock-stocktake-close-phone');
    await page.click('.dialog-foot >> text=取消');
    await page.waitForSelector('[data-test=close-dialog]', { state: 'detached' });
    // Leaving saves the readable counts and asks about one that cannot be read; declining
    // stays on the sheet with it.
    await boxes.nth(2).fill('3x');
    let asked = '';
    page.once('dialog', (d) => {
      asked = d.message();
      void d.dismiss();
    });
    await page.click('text=← 盘点单');
    await page.waitForFunction(() => document.querySelector('[data-test=sheet-error]'));
    assert.match(asked, /有 1 条实盘数量没能保存/);
    assert.equal(await page.locator('[data-test=sheet]').isVisible(), true);
    assert.equal(await page.locator('[data-test=counted]').innerText(), '2');
    assert.equal(await boxes.nth(2).inputValue(), '3x');
    // With every box readable, leaving saves without asking.
    await boxes.nth(2).fill('3');
    await page.click('text=← 盘点单');
    await page.waitForSelector('[data-test=take-list]');
    const sheetId = Number((await page.locator('[data-test=take-list] .sr-no').first().innerText()).replace(/\D/g, ''));
    const counted = (await api.call('GET', `stocktakes/${sheetId}`)).items.filter((i) => i.actualQty !== null);
    assert.deepEqual(counted.map((i) => i.actualQty).sort(), [1, 2, 3]);
    await screenshot(page, 'stock-stocktakes-phone');
    await page.context().close();
  });
});

describe('purchases', () => {
  it('records a purchase by scanning and typing, and shows the stock rise', async () => {
    const page = await open(TILL, '/products/purchases');
    await page.waitForSelector('[data-test=buy-empty]');
    const cola = (await stockOf(ids.cola)).qty;
    assert.equal(await stockOf(ids.cup), undefined);
    await page.click('[data-test=new-buy]');
    await page.waitForSelector('[data-test=buy-dialog]');
    await page.fill('[data-test=buy-dialog] input[name=supplier]', '城东批发');
    const pick = page.locator('[data-test=buy-dialog] [data-test=pick]');
    await pick.fill('6900000000011');
    await pick.press('Enter');
    await pick.fill('6900000000011'); // scanned twice: one more piece on the same line
    await pick.press('Enter');
    await pick.fill('纸杯');
    await page.click('[data-test=pick-list] >> text=纸杯');
    const line = (id) => page.locator(`[data-test=buy-lines] tr[data-product="${id}"]`);
    assert.equal(await line(ids.cola).locator('input.qty').inputValue(), '2');
    assert.equal(await line(ids.cola).locator('input.cost').inputValue(), '1.80'); // the product's cost
    await line(ids.cola).locator('input.qty').fill('24');
    await line(ids.cola).locator('input.cost').fill('1.75');
    await line(ids.cup).locator('input.qty').fill('100');
    await line(ids.cup).locator('input.cost').fill('0.15');
    assert.equal(await page.locator('[data-test=buy-total]').innerText(), '￥57.00');
    await screenshot(page, 'stock-purchase-new-till');
    await page.click('[data-test=buy-save]');
    await page.waitForSelector('[data-test=buy-result]');
    const result = await page.locator('[data-test=buy-result]').innerText();
    assert.match(result, /合计 ￥57\.00/);
    assert.match(result, new RegExp(`可乐\\s*${cola}\\s*→\\s*${cola + 24}`));
    assert.match(result, /纸杯\s*未跟踪\s*→\s*100/);
    assert.equal((await stockOf(ids.cola)).qty, cola + 24);
    assert.equal((await stockOf(ids.cup)).qty, 100);
    const [stored] = await api.call('GET', 'purchases?limit=1');
    assert.equal(stored.supplier, '城东批发');
    assert.equal(stored.totalCost, 5700);
    assert.equal(stored.operator, '店长');
    const detail = await api.call('GET', `purchases/${stored.id}`);
    assert.deepEqual(
      detail.items.map((i) => [i.productId, i.qty, i.unitCost]).sort(),
      [[Number(ids.cola), 24, 175], [Number(ids.cup), 100, 15]].sort(),
    );
    await page.waitForSelector(`[data-test=buy-list] tr[data-id="${stored.id}"]`);
    await screenshot(page, 'stock-purchases-till');
    await page.click(`[data-test=buy-list] tr[data-id="${stored.id}"]`);
    await page.waitForSelector('[data-test=buy-detail] >> text=纸杯');
    assert.match(await page.locator('[data-test=buy-detail]').innerText(), /可乐\s*24\s*￥1\.75\s*￥42\.00/);
    await screenshot(page, 'stock-purchase-detail-till');
    await page.context().close();
  });

  it('refuses a line without a quantity before sending, and fits the phone', async () => {
    const page = await open(PHONE, '/products/purchases');
    await page.waitForSelector('[data-test=buy-list]');
    await screenshot(page, 'stock-purchases-phone');
    const count = (await api.call('GET', 'purchases')).length;
    await page.click('[data-test=new-buy]');
    const pick = page.locator('[data-test=buy-dialog] [data-test=pick]');
    await pick.fill('薯片');
    await pick.press('Enter');
    await page.locator('[data-test=buy-lines] input.qty').fill('0');
    await page.click('[data-test=buy-save]');
    assert.match(await page.locator('[data-test=dialog-error]').innerText(), /薯片/);
    assert.equal((await api.call('GET', 'purchases')).length, count);
    await page.locator('[data-test=buy-lines] input.qty').fill('12');
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    await screenshot(page, 'stock-purchase-new-phone');
    await page.click('.dialog-foot >> text=取消');
    await page.locator('[data-test=buy-list] tbody tr').first().click();
    await page.waitForSelector('[data-test=buy-detail] >> text=纸杯');
    await screenshot(page, 'stock-purchase-detail-phone');
    await page.context().close();
  });
});

describe('access', () => {
  it('sends a cashier from the stock pages back to the till', async () => {
    await api.call('POST', 'staff', { name: '小王', username: 'wang', pin: '2468', role: 'cashier' });
    const page = await newPage(browser, server.base, TILL);
    await signIn(page, { username: 'wang', pin: '2468' });
    for (const path of ['/products/stock', '/products/stocktakes', '/products/purchases']) {
      await page.goto(path);
      await page.waitForSelector('.cashier');
      assert.equal(new URL(page.url()).pathname, '/');
    }
    await page.context().close();
  });
});
