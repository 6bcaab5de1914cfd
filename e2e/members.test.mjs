// The members screen in Debian's Chromium against the real server: cards, top-ups with their
// bonus, paying from the balance, switching off, deleting, and the points-expiry reminder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, signIn } from './lib/browser.mjs';
import { SIZES, innerText, productIdOf, shot, sql, startFloor } from './lib/floor.mjs';

let ctx;
let server;
let api;
let browser;

before(async () => {
  ctx = await startFloor();
  ({ server, api, browser } = ctx);
  await ctx.api.call('PUT', 'settings', { topup_bonus_rules: '500:50,1000:150' });
});

after(async () => {
  await ctx?.stop();
});

const text = innerText;
const member = (phone) => api.call('GET', `members?phone=${phone}`);
const productId = (name) => productIdOf(api, name);

async function openMember(page, keyword, name) {
  await page.fill('input[name=member-search]', keyword);
  await page.locator('.member-row', { hasText: name }).click();
  await page.waitForSelector(`[data-test=member-detail] h1:has-text("${name}")`);
}

describe('member cards', () => {
  it('opens a card, shows the bonus before topping up, and pays a table bill from the balance', async () => {
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/members');
    await page.click('[data-test=new-member]');
    await page.fill('input[name=new-phone]', ' 13900139000 ');
    await page.fill('input[name=new-name]', '陈先生');
    await page.click('.dialog-foot button.primary');
    await page.waitForSelector('[data-test=member-detail] h1:has-text("陈先生")');
    assert.equal(await text(page, '[data-test=member-balance]'), '￥0.00');

    // The bonus is shown as the amount is typed, before anything is taken.
    await page.click('[data-test=topup]');
    await page.fill('input[name=topup-amount]', '499.99');
    assert.equal(await text(page, '[data-test=topup-bonus]'), '￥0.00');
    await page.click('.dialog .chips button:has-text("￥500.00")');
    assert.equal(await page.inputValue('input[name=topup-amount]'), '500.00');
    assert.equal(await text(page, '[data-test=topup-bonus]'), '￥50.00');
    assert.match(await text(page, '[data-test=topup-preview]'), /充值后余额\s*￥550\.00/);
    assert.equal((await member('13900139000')).balance, 0, 'nothing is taken before confirming');
    await shot(page, 'members-topup-till');
    await page.click('.dialog .chips button:has-text("现金")');
    assert.equal(await page.inputValue('input[name=topup-note]'), '现金');
    await page.click('[data-test=topup-confirm]');
    await page.waitForSelector('[data-test=member-balance]:has-text("￥550.00")');
    await page.waitForSelector('.toast.ok:has-text("已充值 ￥500.00，赠送 ￥50.00")');
    await page.waitForSelector('[data-test=journal]');
    const rows = await page.locator('[data-test=journal] .txn').allInnerTexts();
    assert.equal(rows.length, 2);
    assert.match(rows[0], /充值赠送[\s\S]*\+￥50\.00[\s\S]*￥550\.00/);
    assert.match(rows[1], /充值[\s\S]*现金[\s\S]*\+￥500\.00[\s\S]*￥500\.00/);
    const card = await member('13900139000');
    assert.equal(card.balance, 550);

    // A table's bill paid from the card.
    const table = await api.call('POST', 'tables', { name: 'B1' });
    await api.call('POST', `tables/${table.id}/open`, {
      guests: 2,
      items: [{ productId: await productId('宫保鸡丁'), qty: 1 }, { productId: await productId('米饭'), qty: 2 }],
    });
    await page.goto('/tables');
    await page.click('[data-table=B1]');
    await page.waitForSelector('[data-test=bill-total]:has-text("￥36.00")');
    await page.click('[data-test=checkout]');
    await page.click('label.method:has-text("会员余额")');
    await page.click('[data-test=table-pick-member]');
    await page.fill('input[name=member-keyword]', '1390013');
    await page.click('button:has-text("查找")');
    await page.click('.pick:has-text("陈先生")');
    assert.match(await text(page, '[data-test=table-member-balance]'), /￥550\.00/);
    await page.click('[data-test=table-pay-confirm]');
    await page.waitForSelector('.toast.ok:has-text("B1 已结账 ￥36.00")');
    assert.equal((await member('13900139000')).balance, 514);
    const orderNo = (await api.call('GET', 'orders?limit=1'))[0].orderNo;
    const paid = await api.call('GET', `orders/${orderNo}`);
    assert.equal(paid.status, 'paid');
    assert.deepEqual(paid.payments, [{ method: 'member', amountMinor: 3600 }]);

    // The card shows what was spent.
    await page.goto('/members');
    await openMember(page, '陈', '陈先生');
    assert.equal(await text(page, '[data-test=member-balance]'), '￥514.00');
    await page.waitForSelector('[data-test=journal] .txn:has-text("余额消费")');
    const spent = await page.locator('[data-test=journal] .txn').allInnerTexts();
    assert.match(spent[1], /余额消费[\s\S]*订单[\s\S]*−￥36\.00[\s\S]*￥514\.00/);
    // Points rows are shown in whole points (36 yuan paid from the card earn 36).
    assert.match(spent[0], /获得积分[\s\S]*\+36 积分[\s\S]*36 积分/);
    assert.match(spent[1], new RegExp(`订单 ${orderNo}`));
    await page.context().close();
  });

  it('switches a card off and on, refuses to delete one with history, and deletes a fresh one', async () => {
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/members');
    await openMember(page, '13900139000', '陈先生');
    await page.click('[data-test=toggle-active]');
    await page.waitForSelector('[data-test=member-detail] .tag.void');
    assert.equal((await member('13900139000')).active, false);
    await page.click('[data-test=toggle-active]');
    await page.waitForSelector('[data-test=member-detail] .tag.void', { state: 'detached' });
    assert.equal((await member('13900139000')).active, true);

    await page.click('[data-test=delete-member]');
    await page.click('[data-test=confirm-delete]');
    assert.equal(await text(page, '[data-test=delete-error]'), '有流水的会员只能停用');
    await shot(page, 'members-delete-till');
    // Instead of deleting, the dialog offers to switch the card off.
    await page.click('.dialog-foot button:has-text("改为停用")');
    await page.waitForSelector('[data-test=member-detail] .tag.void');
    assert.equal((await member('13900139000')).active, false);

    await api.call('POST', 'members', { phone: '13700137000', name: '新客' });
    await openMember(page, '13700137000', '新客');
    await page.click('[data-test=delete-member]');
    await page.click('[data-test=confirm-delete]');
    await page.waitForSelector('[data-test=member-detail]', { state: 'detached' });
    assert.equal(await page.locator('.member-row', { hasText: '新客' }).count(), 0);
    await assert.rejects(member('13700137000'), /404/);
    await page.context().close();
  });

  it('shows the refusal in English when English is chosen', async () => {
    const page = await newPage(browser, server.base);
    await page.goto('/login?lang=en-US');
    await signIn(page);
    await page.goto('/members');
    await openMember(page, '13900139000', '陈先生');
    await page.click('[data-test=delete-member]');
    await page.click('[data-test=confirm-delete]');
    assert.equal(await text(page, '[data-test=delete-error]'), 'A member with a journal can only be disabled');
    await page.click('.dialog-foot button:has-text("Cancel")');
    await page.waitForSelector('[data-test=journal] .txn:has-text("Order L")');
    await shot(page, 'members-detail-en-till');
    await page.context().close();
  });
});

describe('points expiry reminder', () => {
  it('lists the cards whose points lapse within 7 days until dismissed for the session', async () => {
    const soon = await api.call('POST', 'members', { phone: '13600136000', name: '李阿姨' });
    const later = await api.call('POST', 'members', { phone: '13500135000', name: '赵同学' });
    sql(server, `UPDATE t_pos_member SET points = 300, points_expire_at = date('now', '+3 day') WHERE id = ${soon.id};` +
      `UPDATE t_pos_member SET points = 80, points_expire_at = date('now', '+20 day') WHERE id = ${later.id};`);
    const lapse = sql(server, `SELECT points_expire_at FROM t_pos_member WHERE id = ${soon.id}`);

    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/members');
    await page.waitForSelector('[data-test=expiring]');
    const notice = await text(page, '[data-test=expiring]');
    assert.match(notice, /1 位会员的积分将在 7 天内到期/);
    assert.match(notice, new RegExp(`李阿姨 · 300 积分 · ${lapse} 到期`));
    assert.doesNotMatch(notice, /赵同学/);
    // Tapping a name opens the card.
    await page.click('[data-test=expiring] button:has-text("李阿姨")');
    await page.waitForSelector('[data-test=member-detail] h1:has-text("李阿姨")');
    for (const size of ['till', 'wide']) {
      await page.setViewportSize(SIZES[size]);
      await shot(page, `members-detail-${size}`);
    }

    await page.click('[data-test=dismiss-expiring]');
    await page.waitForSelector('[data-test=expiring]', { state: 'detached' });
    assert.equal(await page.evaluate(() => sessionStorage.getItem('pos_expiring_dismissed')), '1');
    await page.reload();
    await page.waitForSelector('.member-row');
    assert.equal(await page.locator('[data-test=expiring]').count(), 0);
    await page.context().close();

    // A new browser session is reminded again.
    const fresh = await newPage(browser, server.base, SIZES.phone);
    await signIn(fresh);
    await fresh.goto('/members');
    await fresh.waitForSelector('[data-test=expiring]');
    await shot(fresh, 'members-list-phone');
    await fresh.click('[data-test=new-member]');
    await shot(fresh, 'members-new-phone');
    await fresh.click('.dialog-foot button:has-text("取消")');
    await fresh.click('.member-row:has-text("陈先生")');
    await fresh.waitForSelector('[data-test=journal]');
    await shot(fresh, 'members-detail-phone');
    await fresh.click('[data-test=topup]');
    await fresh.fill('input[name=topup-amount]', '1000');
    assert.equal(await text(fresh, '[data-test=topup-bonus]'), '￥150.00');
    await shot(fresh, 'members-topup-phone');
    await fresh.context().close();
  });

  it('looks right at the till and wide screen sizes', async () => {
    const page = await newPage(browser, server.base, SIZES.till);
    await signIn(page);
    await page.goto('/members');
    await page.waitForSelector('[data-test=expiring]');
    await shot(page, 'members-list-till');
    await page.setViewportSize(SIZES.wide);
    await shot(page, 'members-list-wide');
    await page.click('[data-test=new-member]');
    await page.setViewportSize(SIZES.till);
    await shot(page, 'members-new-till');
    await page.context().close();
  });
});
