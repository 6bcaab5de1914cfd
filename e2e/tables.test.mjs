// The tables screen in Debian's Chromium against the real server: setting up the floor, and a
// waiter's round on a phone — seat guests with dishes, add dishes, move, join, check out, clear.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, signIn } from './lib/browser.mjs';
import { SIZES, innerText, productIdOf, shot, startFloor } from './lib/floor.mjs';

let ctx;
let server;
let api;
let browser;

before(async () => {
  ctx = await startFloor();
  ({ server, api, browser } = ctx);
  await ctx.api.call('POST', 'staff', { name: '小王', username: 'wang', pin: '2468', role: 'cashier' });
});

after(async () => {
  await ctx?.stop();
});

const text = innerText;
const tablesByName = async () => Object.fromEntries((await api.call('GET', 'tables')).map((t) => [t.name, t]));
const order = (no) => api.call('GET', `orders/${no}`);
const productId = (name) => productIdOf(api, name);
const lines = (o) => o.items.map((i) => `${i.name}×${i.qty}`).sort();

describe('floor set-up', () => {
  it('lets a manager create tables one after another, refuses a taken name, and delete a free table', async () => {
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/tables');
    await page.waitForSelector('.empty:has-text("还没有桌台")');
    await page.click('[data-test=new-table]');
    await page.fill('input[name=table-name]', ' A1 ');
    await page.click('[data-test=create-table]');
    // The next name is suggested, so a floor is set up with one tap per table.
    await page.waitForFunction(() => document.querySelector('input[name=table-name]')?.value === 'A2');
    await page.click('[data-test=create-table]');
    await page.waitForFunction(() => document.querySelector('input[name=table-name]')?.value === 'A3');
    await page.click('[data-test=create-table]');
    await page.waitForSelector('[data-test=tables-created]:has-text("A3")');
    await page.fill('input[name=table-name]', 'A1');
    await page.click('[data-test=create-table]');
    assert.equal(await text(page, '[data-test=table-form-error]'), '已有名为 A1 的桌台');
    assert.equal(await text(page, '[data-test=tables-created]'), '已新建：A1, A2, A3');
    await shot(page, 'tables-new-till');
    await page.click('.dialog-foot button:has-text("完成")');
    assert.deepEqual(await page.locator('[data-test=floor] .t-name').allInnerTexts(), ['A1', 'A2', 'A3']);

    await page.click('[data-test=edit-tables]');
    await page.click('button[aria-label="删除 A3"]');
    await page.click('[data-test=confirm-delete-table]');
    await page.waitForSelector('[data-table=A3]', { state: 'detached' });
    assert.deepEqual(Object.keys(await tablesByName()), ['A1', 'A2']);
    await page.click('[data-test=edit-tables]');
    await page.context().close();
  });

  it('keeps the set-up buttons from cashiers', async () => {
    const page = await newPage(browser, server.base, SIZES.phone);
    await signIn(page, { username: 'wang', pin: '2468' });
    await page.goto('/tables');
    await page.waitForSelector('[data-table=A1]');
    assert.equal(await page.locator('[data-test=new-table], [data-test=edit-tables]').count(), 0);
    await page.context().close();
  });
});

describe("a waiter's round on a phone", () => {
  it('seats guests with dishes, adds dishes, moves the table and checks it out in cash', async () => {
    const page = await newPage(browser, server.base, SIZES.phone);
    await signIn(page, { username: 'wang', pin: '2468' });
    await page.goto('/tables');
    await page.click('[data-table=A1]');
    await page.click('.guests button[aria-label="加一"]');
    await page.fill('input[name=dish-search]', '鸡');
    await page.click('.dish-add:has-text("宫保鸡丁")');
    await page.fill('input[name=dish-search]', '');
    await page.click('.picker .chips button:has-text("主食")');
    await page.click('.dish-add:has-text("米饭")');
    await page.click('.dish-add:has-text("米饭")');
    await page.click('.dish-add:has-text("米饭")');
    await page.click('.dish:has-text("米饭") button[aria-label="减一"]');
    assert.match(await text(page, '[data-test=picked]'), /已选 3 份 · ￥36\.00/);
    await shot(page, 'tables-open-phone');
    await page.click('[data-test=dishes-confirm]');
    await page.waitForSelector('[data-test=table-detail] h1:has-text("A1")');
    await page.waitForSelector('[data-test=bill-total]:has-text("￥36.00")');

    let a1 = (await tablesByName()).A1;
    assert.equal(a1.status, 'occupied');
    assert.equal(a1.guests, 3);
    const no = a1.orderNo;
    let o = await order(no);
    assert.equal(o.status, 'held');
    assert.equal(o.tableName, 'A1');
    assert.deepEqual(lines(o), ['宫保鸡丁×1', '米饭×2']);

    // More dishes for the same bill.
    await page.click('[data-test=add-dishes]');
    await page.click('.picker .chips button:has-text("饮品")');
    await page.click('.dish-add:has-text("酸梅汤")');
    await page.click('.dish-add:has-text("酸梅汤")');
    await page.click('[data-test=dishes-confirm]');
    await page.waitForSelector('[data-test=bill-total]:has-text("￥52.00")');
    assert.deepEqual(lines(await order(no)), ['宫保鸡丁×1', '米饭×2', '酸梅汤×2']);
    await shot(page, 'tables-detail-phone');

    // The guests move to A2; their order goes with them.
    await page.click('[data-test=transfer]');
    await page.waitForSelector('[data-test=pick-table] [data-table=A2]');
    await shot(page, 'tables-transfer-phone');
    await page.click('[data-test=pick-table] [data-table=A2]');
    await page.waitForSelector('[data-test=table-detail] h1:has-text("A2")');
    const after = await tablesByName();
    assert.equal(after.A1.status, 'free');
    assert.equal(after.A2.orderNo, no);
    assert.equal(after.A2.guests, 3);
    assert.equal((await order(no)).tableName, 'A2');

    await page.click('[data-test=checkout]');
    assert.equal(await text(page, '[data-test=table-due]'), '￥52.00');
    await page.fill('input[name=table-tendered]', '60');
    assert.equal(await text(page, '[data-test=table-change]'), '￥8.00');
    await shot(page, 'tables-checkout-phone');
    await page.press('input[name=table-tendered]', 'Enter');
    await page.waitForSelector('.toast.ok:has-text("A2 已结账 ￥52.00，找零 ￥8.00")');
    await page.waitForSelector('[data-test=table-detail]', { state: 'detached' });
    a1 = (await tablesByName()).A2;
    assert.equal(a1.status, 'free');
    o = await order(no);
    assert.equal(o.status, 'paid');
    assert.deepEqual(o.payments, [{ method: 'cash', amountMinor: 5200 }]);
    assert.equal(o.cashMinor, 6000);
    assert.equal(o.changeMinor, 800);
    await page.context().close();
  });

  it('joins one table into another and clears a table, leaving its order held', async () => {
    const t = await tablesByName();
    const [rice, fish] = await Promise.all(['米饭', '水煮鱼'].map(productId));
    const x = (await api.call('POST', `tables/${t.A1.id}/open`, { guests: 2, items: [{ productId: rice, qty: 2 }] })).order;
    const y = (await api.call('POST', `tables/${t.A2.id}/open`, { guests: 4, items: [{ productId: fish, qty: 1 }] })).order;
    const page = await newPage(browser, server.base);
    await signIn(page, { username: 'wang', pin: '2468' });
    await page.goto('/tables');
    await page.waitForSelector('[data-table=A2] [data-test=table-amount]:has-text("￥68.00")');
    await page.click('[data-table=A1]');
    await page.click('[data-test=merge]');
    await page.waitForSelector('[data-test=pick-table] [data-table=A2]');
    await shot(page, 'tables-merge-till');
    await page.click('[data-test=pick-table] [data-table=A2]');
    await page.waitForSelector('[data-test=table-detail] h1:has-text("A2")');
    await page.waitForSelector('[data-test=bill-total]:has-text("￥72.00")');
    const merged = await tablesByName();
    assert.equal(merged.A1.status, 'free');
    assert.equal(merged.A2.orderNo, y.orderNo);
    assert.deepEqual(lines(await order(y.orderNo)), ['水煮鱼×1', '米饭×2']);
    assert.equal((await order(x.orderNo)).status, 'void');
    await shot(page, 'tables-detail-till');

    await page.click('[data-test=release]');
    await shot(page, 'tables-release-till');
    await page.click('[data-test=confirm-release]');
    await page.waitForSelector('[data-test=table-detail]', { state: 'detached' });
    assert.equal((await tablesByName()).A2.status, 'free');
    assert.equal((await order(y.orderNo)).status, 'held');
    await page.context().close();
  });

  it('marks a table whose order was paid at the till, and offers only clearing it', async () => {
    const t = await tablesByName();
    const { order: o } = await api.call('POST', `tables/${t.A1.id}/open`, { guests: 2, items: [{ productId: await productId('拍黄瓜'), qty: 1 }] });
    await api.call('POST', `orders/${o.orderNo}/pay`, {});
    const page = await newPage(browser, server.base, SIZES.phone);
    await signIn(page, { username: 'wang', pin: '2468' });
    await page.goto('/tables');
    await page.waitForSelector('[data-table=A1] .tag.paid:has-text("已结清")');
    await page.click('[data-table=A1]');
    await page.waitForSelector('[data-test=settled]');
    assert.equal(await page.locator('[data-test=checkout], [data-test=add-dishes]').count(), 0);
    await page.click('[data-test=release]');
    await page.click('[data-test=confirm-release]');
    await page.waitForSelector('[data-test=table-detail]', { state: 'detached' });
    assert.equal((await tablesByName()).A1.status, 'free');
    assert.equal((await order(o.orderNo)).status, 'paid');
    await page.context().close();
  });

  it('shows a refusal in the dialog, in English when English is chosen', async () => {
    const t = await tablesByName();
    await api.call('POST', `tables/${t.A1.id}/open`, { guests: 1, items: [{ productId: await productId('米饭'), qty: 1 }] });
    const page = await newPage(browser, server.base);
    await page.goto('/login?lang=en-US');
    await signIn(page);
    await page.goto('/tables');
    await page.click('[data-table=A1]');
    await page.waitForSelector('[data-test=bill-total]:has-text("￥2.00")');
    // Meanwhile another waiter adds a dish: the amount this till asks for is out of date.
    await api.call('POST', `tables/${t.A1.id}/items`, { items: [{ productId: await productId('酸梅汤'), qty: 1 }] });
    await page.click('[data-test=checkout]');
    await page.click('label.method:has-text("WeChat")');
    await page.click('[data-test=table-pay-confirm]');
    assert.equal(await text(page, '[data-test=table-pay-error]'), 'The payments add up to 2.00, but 10.00 is due');
    await shot(page, 'tables-checkout-en-till');
    assert.equal((await tablesByName()).A1.status, 'occupied');
    // The bill behind the dialog is read again, so closing and retrying asks the right amount.
    await page.click('.dialog-head button[aria-label=Close]');
    await page.waitForSelector('[data-test=bill-total]:has-text("￥10.00")');
    await page.click('[data-test=checkout]');
    assert.equal(await text(page, '[data-test=table-due]'), '￥10.00');
    await page.click('label.method:has-text("WeChat")');
    await page.click('[data-test=table-pay-confirm]');
    await page.waitForSelector('[data-test=table-detail]', { state: 'detached' });
    assert.equal((await tablesByName()).A1.status, 'free');
    await page.context().close();
  });
});

describe('set meals at a table', () => {
  it("asks for the choices, sends them, and the bill lists the meal's parts", async () => {
    const [rice, plum, orange] = await Promise.all(['米饭', '酸梅汤', '鲜榨橙汁'].map(productId));
    await api.call('POST', 'products', {
      name: '午市套餐', category: '套餐', price: 28, kind: 'bundle',
      bundle: [
        { componentId: Number(rice), qty: 1, groupId: 0 },
        { componentId: Number(orange), qty: 1, groupId: 1 },
        { componentId: Number(plum), qty: 1, groupId: 1 },
      ],
    });
    await api.call('POST', 'tables', { name: 'D1' });
    const page = await newPage(browser, server.base, SIZES.phone);
    await signIn(page, { username: 'wang', pin: '2468' });
    await page.goto('/tables');
    await page.click('[data-table=D1]');
    await page.fill('input[name=dish-search]', '午市');
    await page.click('.dish-add:has-text("午市套餐")');
    await page.click('label.choice:has-text("酸梅汤")');
    await page.click('.dialog-foot button.primary:has-text("加入")');
    await page.click('.dish-add:has-text("午市套餐")');
    await page.click('label.choice:has-text("鲜榨橙汁")');
    await page.click('.dialog-foot button.primary:has-text("加入")');
    assert.equal(await text(page, '.dish:has-text("午市套餐") [data-test=dish-qty]'), '2');
    assert.equal(await text(page, '[data-test=dish-choices]'), '酸梅汤 ×1 · 鲜榨橙汁 ×1');
    await shot(page, 'tables-set-meal-phone');
    await page.click('[data-test=dishes-confirm]');
    await page.waitForSelector('[data-test=bill-parts]');
    const no = (await tablesByName()).D1.orderNo;
    const parts = (o) => o.items.map((i) => i.components.map((c) => c.name).join('+'));
    assert.deepEqual(parts(await order(no)), ['米饭+酸梅汤', '米饭+鲜榨橙汁']);
    assert.deepEqual(await page.locator('[data-test=bill-parts]').allInnerTexts(), ['米饭 · 酸梅汤', '米饭 · 鲜榨橙汁']);

    // Added later, the guest's choice is kept too.
    await page.click('[data-test=add-dishes]');
    await page.fill('input[name=dish-search]', '午市');
    await page.click('.dish-add:has-text("午市套餐")');
    await page.click('label.choice:has-text("酸梅汤")');
    await page.click('.dialog-foot button.primary:has-text("加入")');
    await page.click('[data-test=dishes-confirm]');
    await page.waitForFunction(() => document.querySelectorAll('[data-test=bill-parts]').length === 3);
    assert.deepEqual(parts(await order(no)), ['米饭+酸梅汤', '米饭+鲜榨橙汁', '米饭+酸梅汤']);
    await shot(page, 'tables-set-meal-bill-phone');
    await page.context().close();
  });
});

describe('floor pictures', () => {
  it('fits the till, the wide screen and the phone', async () => {
    const t = await tablesByName();
    for (const name of ['B1', 'B2', '包间 1', '包间 2', 'C1', 'C2']) await api.call('POST', 'tables', { name });
    await api.call('POST', `tables/${t.A1.id}/open`, { guests: 2, items: [{ productId: await productId('麻婆豆腐'), qty: 1 }] });
    const page = await newPage(browser, server.base, SIZES.till);
    await signIn(page);
    await page.goto('/tables');
    await page.waitForSelector('[data-table=A1] [data-test=table-amount]:has-text("￥18.00")');
    await shot(page, 'tables-floor-till');
    await page.setViewportSize(SIZES.wide);
    await shot(page, 'tables-floor-wide');
    await page.setViewportSize(SIZES.phone);
    await shot(page, 'tables-floor-phone');
    await page.setViewportSize(SIZES.till);
    await page.click('[data-table=B1]');
    await page.waitForSelector('[data-test=dishes]');
    await shot(page, 'tables-open-till');
    await page.keyboard.press('Escape');
    await page.click('[data-table=A1]');
    await page.click('[data-test=checkout]');
    await shot(page, 'tables-checkout-till');
    await page.context().close();
  });
});
