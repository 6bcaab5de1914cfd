// Reports, audit and staff screens in Debian's Chromium against the real server, and the check
// that a cashier reaches none of the managers-only screens or their routes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';

const TILL = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1920, height: 1080 };

let server;
let api;
let browser;
let sales; // the two orders of the day

before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  const latte = await api.call('POST', 'products', { name: '拿铁', category: '咖啡', price: 18, cost: 6 });
  const croissant = await api.call('POST', 'products', { name: '可颂', category: '烘焙', price: 12, cost: 4 });
  sales = [
    await api.call('POST', 'orders', {
      idempotencyKey: 'office-1', cashMinor: 5000, items: [{ productId: String(latte.id), qty: 2 }],
    }),
    // A price changed at the till (12.00 → 10.00), paid by WeChat: it leaves an audit row.
    await api.call('POST', 'orders', {
      idempotencyKey: 'office-2',
      items: [{ productId: String(croissant.id), qty: 1, priceMinor: 1000 }],
      payments: [{ method: 'wechat', amountMinor: 1000 }],
    }),
  ];
  await api.call('POST', 'staff', { name: '小李', username: 'li', pin: '1357', role: 'cashier' });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const text = (page, sel) => page.locator(sel).innerText();
const hourOf = (createdAt) => Number(createdAt.slice(11, 13));

async function managerPage(size = TILL) {
  const page = await newPage(browser, server.base, size);
  await signIn(page);
  return page;
}

// Saves the file the page downloads when `click` runs; answers its name and text.
async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()]);
  const p = await file.path();
  return { name: file.suggestedFilename(), body: fs.readFileSync(p, 'utf8') };
}

// The document must not scroll sideways at this size.
async function assertNoSideScroll(page) {
  const over = await page.evaluate(() => {
    const wide = [...document.querySelectorAll('.screen')].find((s) => s.scrollWidth > s.clientWidth + 1);
    return document.documentElement.scrollWidth > window.innerWidth + 1 || !!wide;
  });
  assert.equal(over, false, 'the screen scrolls sideways');
}

describe('reports', () => {
  it('shows the day of two sales in its figures and hours, and downloads it as daily-<date>.csv', async () => {
    const page = await managerPage(TILL);
    await page.goto('/reports');
    await page.waitForSelector('[data-test=daily-stats]');
    const { bizDate } = sales[0];
    assert.equal(await page.inputValue('[data-test=report-date]'), `${bizDate.slice(0, 4)}-${bizDate.slice(4, 6)}-${bizDate.slice(6)}`);
    assert.equal(await text(page, '[data-test=order-count]'), '2');
    assert.equal(await text(page, '[data-test=net-sales]'), '￥46.00');

    // Every sale's amount sits in the bar of its hour; a tap names it.
    const byHour = new Map();
    for (const o of sales) byHour.set(hourOf(o.createdAt), (byHour.get(hourOf(o.createdAt)) ?? 0) + o.payableMinor / 100);
    for (const [h, amount] of byHour) {
      const bar = page.locator(`[data-test=hourly-chart] .bar[data-label="${h}"]`);
      assert.equal(Number(await bar.getAttribute('data-value')), amount);
      await bar.click();
      assert.match(await text(page, '[data-test=hourly-chart] [data-test=chart-caption]'), new RegExp(`^${String(h).padStart(2, '0')}:00–.*: ￥${amount.toFixed(2)}$`));
    }
    const empty = [...Array(24).keys()].filter((h) => !byHour.has(h));
    assert.equal(Number(await page.locator(`[data-test=hourly-chart] .bar[data-label="${empty[0]}"]`).getAttribute('data-value')), 0);

    // Payment split, cost and loss, best sellers and margins.
    assert.deepEqual(
      (await page.locator('.share [data-test=share-row]').allInnerTexts()).map((r) => r.replace(/\s+/g, ' ').trim()),
      ['现金 ￥36.00 78.3%', '微信 ￥10.00 21.7%'],
    );
    assert.match(await text(page, '[data-test=profit]'), /销售成本\s*−￥16\.00[\s\S]*实际利润\s*￥30\.00/);
    assert.match(await text(page, '[data-test=top-products]'), /拿铁\s+2\s+￥36\.00[\s\S]*可颂\s+1\s+￥10\.00/);
    assert.match(await text(page, '[data-test=cost-items]'), /拿铁\s+2\s+￥36\.00\s+￥12\.00\s+￥24\.00/);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-reports-till');

    const csv = await download(page, () => page.click('[data-test=daily-csv]'));
    assert.equal(csv.name, `daily-${bizDate}.csv`);
    assert.ok(csv.body.startsWith('\uFEFF项目,数值\n'), 'a UTF-8 file with its byte-order mark');
    const lines = csv.body.slice(1).split('\n');
    for (const want of [`营业日,${bizDate}`, '订单数,2', '净销售,46.00', 'cash,36.00', 'wechat,10.00', '拿铁,2,36.00', '可颂,1,10.00']) {
      assert.ok(lines.includes(want), `the file has the row ${want}`);
    }

    await page.setViewportSize(WIDE);
    await page.waitForFunction(() => document.querySelector('[data-test=hourly-chart] svg')?.getAttribute('width') > 700);
    await screenshot(page, 'office-reports-wide');
    await page.setViewportSize(PHONE);
    await page.waitForFunction(() => Number(document.querySelector('[data-test=hourly-chart] svg')?.getAttribute('width')) < 390);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-reports-phone');
    await page.context().close();
  });

  it('shows the month with the day of the sales and the top item, and downloads monthly-<month>.csv', async () => {
    const page = await managerPage(TILL);
    await page.goto('/reports');
    await page.click('[data-test=tab-monthly]');
    await page.waitForURL(/view=monthly/);
    const { bizDate } = sales[0];
    const month = `${bizDate.slice(0, 4)}-${bizDate.slice(4, 6)}`;
    await page.waitForSelector('[data-test=days-chart]');
    assert.equal(await page.inputValue('[data-test=report-month]'), month);
    assert.equal(await text(page, '[data-test=month-orders]'), '2');
    assert.equal(await text(page, '[data-test=month-net]'), '￥46.00');
    const day = page.locator(`[data-test=days-chart] .bar[data-label="${Number(bizDate.slice(6))}"]`);
    assert.equal(Number(await day.getAttribute('data-value')), 46);
    const top = await page.locator('[data-test=month-top] [data-test=share-row]').allInnerTexts();
    assert.match(top[0], /^拿铁\s+￥36\.00\s+2 件$/);
    assert.match(top[1], /^可颂\s+￥10\.00\s+1 件$/);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-monthly-till');

    const csv = await download(page, () => page.click('[data-test=monthly-csv]'));
    assert.equal(csv.name, `monthly-${month}.csv`);
    const lines = csv.body.slice(1).split('\n');
    for (const want of [`月份,${month}`, '订单数,2', '净销售,46.00', '拿铁,2,36.00']) {
      assert.ok(lines.includes(want), `the file has the row ${want}`);
    }

    // Reloading keeps the month view.
    await page.reload();
    await page.waitForSelector('[data-test=days-chart]');
    await page.setViewportSize(PHONE);
    await page.waitForFunction(() => Number(document.querySelector('[data-test=days-chart] svg')?.getAttribute('width')) < 390);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-monthly-phone');
    await page.context().close();
  });

  it('shows a month without sales as empty charts, not an error', async () => {
    const page = await managerPage(TILL);
    await page.goto('/reports?view=monthly');
    await page.waitForSelector('[data-test=days-chart]');
    await page.click('button[aria-label="上个月"]');
    await page.waitForFunction(() => document.querySelector('[data-test=month-orders]')?.textContent === '0');
    await page.waitForSelector('[data-test=days-chart]');
    assert.equal(await page.locator('[data-test=days-chart] .bar[data-value="0"]').count(), await page.locator('[data-test=days-chart] .bar').count());
    assert.equal(await page.locator('.notice.error').count(), 0);
    await page.context().close();
  });
});

describe('audit', () => {
  it('names the price override in words with the amounts in yuan', async () => {
    await api.call('PUT', 'settings', { receipt_footer: '欢迎再来' });
    const page = await managerPage(TILL);
    await page.goto('/audit');
    await page.waitForSelector('[data-test=audit-rows]');
    const row = page.locator('tr[data-action=price_override]');
    assert.equal(await row.count(), 1);
    const cells = (await row.locator('td').allInnerTexts()).map((c) => c.trim());
    assert.match(cells[0], /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    assert.deepEqual(cells.slice(1), ['改价', '￥12.00 → ￥10.00', sales[1].orderNo, '店长']);
    const setting = (await page.locator('tr[data-action=setting_change]:has-text("receipt_footer") td').allInnerTexts()).map((c) => c.trim());
    assert.deepEqual(setting.slice(1, 3), ['修改设置', 'receipt_footer: （空） → 欢迎再来']);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-audit-till');
    await page.setViewportSize(PHONE);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-audit-phone');
    await page.context().close();
  });

  it('pages through more rows than one page holds, oldest last', async () => {
    for (let i = 0; i < 55; i++) await api.call('PUT', 'settings', { receipt_qr_text: `第 ${i} 版` });
    const { total } = await api.call('GET', 'audit?limit=1&offset=0');
    const page = await managerPage(TILL);
    await page.goto('/audit');
    await page.waitForSelector('[data-test=audit-rows]');
    assert.equal(await page.locator('[data-test=audit-rows] tbody tr').count(), 50);
    assert.match(await text(page, '.pager'), new RegExp(`第 1 / ${Math.ceil(total / 50)} 页[\\s\\S]*共 ${total} 条`));
    assert.match(await text(page, '[data-test=audit-rows] tbody tr:first-child'), /receipt_qr_text: 第 53 版 → 第 54 版/);
    while (!(await page.isDisabled('.pager button:last-of-type'))) await page.click('.pager button:last-of-type');
    await page.waitForFunction((n) => document.querySelectorAll('[data-test=audit-rows] tbody tr').length === n, total % 50 || 50);
    // The very first row of the trail is the price override of the set-up.
    assert.equal(await page.locator('[data-test=audit-rows] tbody tr:last-child').getAttribute('data-action'), 'price_override');
    await page.context().close();
  });
});

describe('staff', () => {
  const byName = async (username) => (await api.call('GET', 'staff')).find((s) => s.username === username);

  it('creates, edits with the PIN kept, disables and deletes accounts', async () => {
    const page = await managerPage(TILL);
    await page.goto('/staff');
    await page.waitForSelector('[data-test=staff-rows]');

    await page.click('[data-test=staff-new]');
    await page.fill('[data-test=staff-form] input[name=name]', '王芳');
    await page.fill('[data-test=staff-form] input[name=username]', 'wang');
    await page.fill('[data-test=staff-form] input[name=pin]', '2468');
    await page.click('[data-test=staff-save]');
    await page.waitForSelector('tr[data-username=wang]');
    assert.equal((await byName('wang')).role, 'cashier');

    // Edit: another name and role, the PIN left blank keeps the old one.
    await page.click('tr[data-username=wang] [data-test=edit]');
    await page.fill('[data-test=staff-form] input[name=name]', '王芳芳');
    await page.click('[data-test=staff-form] label:has(input[value=manager])');
    await page.click('[data-test=staff-save]');
    await page.waitForSelector('tr[data-username=wang]:has-text("王芳芳")');
    assert.deepEqual(
      { name: (await byName('wang')).name, role: (await byName('wang')).role },
      { name: '王芳芳', role: 'manager' },
    );
    await Api.signIn(server.base, 'wang', '2468');

    // It has signed in now: the server refuses to delete it, and says why.
    await page.click('tr[data-username=wang] [data-test=delete]');
    await page.click('[data-test=confirm-delete]');
    await page.waitForSelector('.toast.error:has-text("该员工登录过系统，只能下架，不能删除")');
    assert.ok(await byName('wang'));

    // Disabled, it can no longer sign in.
    await page.click('tr[data-username=wang] [data-test=toggle]');
    await page.waitForSelector('tr[data-username=wang] [data-test=state]:has-text("已停用")');
    await assert.rejects(Api.signIn(server.base, 'wang', '2468'), /401/);
    await page.click('tr[data-username=wang] [data-test=toggle]');
    await page.waitForSelector('tr[data-username=wang] [data-test=state]:has-text("在用")');
    assert.equal((await byName('wang')).active, true);

    // An account that never signed in is deleted after one confirmation.
    await api.call('POST', 'staff', { name: '临时工', username: 'temp', pin: '9999', role: 'cashier' });
    await page.reload();
    await page.click('tr[data-username=temp] [data-test=delete]');
    await page.click('[data-test=confirm-delete]');
    await page.waitForSelector('tr[data-username=temp]', { state: 'detached' });
    assert.equal(await byName('temp'), undefined);

    // The built-in manager: no disable or delete, user name and role locked in the form.
    const admin = page.locator('tr[data-username=admin]');
    assert.match(await admin.innerText(), /内置店长/);
    assert.equal(await admin.locator('[data-test=toggle], [data-test=delete]').count(), 0);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-staff-till');
    await admin.locator('[data-test=edit]').click();
    assert.equal(await page.isDisabled('[data-test=staff-form] input[name=username]'), true);
    assert.equal(await page.isDisabled('[data-test=staff-form] input[value=cashier]'), true);
    await page.fill('[data-test=staff-form] input[name=name]', '老板');
    await page.click('[data-test=staff-save]');
    await page.waitForSelector('tr[data-username=admin]:has-text("老板")');
    assert.deepEqual({ ...(await byName('admin')), createdAt: '', id: 0 }, {
      id: 0, name: '老板', username: 'admin', role: 'manager', active: true, createdAt: '',
    });

    await page.setViewportSize(PHONE);
    await assertNoSideScroll(page);
    await screenshot(page, 'office-staff-phone');
    await page.click('[data-test=staff-new]');
    await screenshot(page, 'office-staffform-phone');
    await page.context().close();
  });

  it('shows the server refusing an empty name in English', async () => {
    const page = await managerPage(TILL);
    await page.goto('/staff?lang=en-US');
    await page.waitForSelector('[data-test=staff-rows]');
    await page.click('[data-test=staff-new]');
    await page.fill('[data-test=staff-form] input[name=username]', 'nobody');
    await page.fill('[data-test=staff-form] input[name=pin]', '1234');
    await page.click('[data-test=staff-save]');
    assert.equal(await text(page, '[data-test=staff-error]'), 'The name must not be empty');
    await page.fill('[data-test=staff-form] input[name=name]', 'Nobody');
    await page.fill('[data-test=staff-form] input[name=username]', 'li');
    await page.click('[data-test=staff-save]');
    await page.waitForSelector('[data-test=staff-error]:has-text("Staff conflict: This user name is taken")');
    assert.equal(await byName('nobody'), undefined);
    await page.keyboard.press('Escape');
    await page.goto('/reports');
    await page.waitForSelector('[data-test=daily-stats]');
    await screenshot(page, 'office-reportsEn-till');
    await page.context().close();
  });
});

describe('a cashier', () => {
  const MANAGERS_ONLY = [
    '/products', '/products/stock', '/products/stocktakes', '/products/purchases',
    '/reports', '/reports?view=monthly', '/audit', '/staff', '/settings',
  ];
  const LABELS = ['商品管理', '报表', '审计', '员工', '设置'];

  it('sees no managers-only screen, is sent back to the till from their addresses, and is refused by their routes', async () => {
    // The same rail shows a manager these screens, so their labels are the ones to look for.
    const boss = await managerPage(TILL);
    await boss.goto('/orders');
    await boss.waitForSelector('.rail');
    const managerRail = (await boss.locator('.rail-item').allInnerTexts()).map((l) => l.trim());
    for (const l of ['报表', '审计', '员工', '设置']) assert.ok(managerRail.includes(l), `a manager sees ${l}`);
    await boss.context().close();

    const page = await newPage(browser, server.base, TILL);
    await signIn(page, { username: 'li', pin: '1357' });
    await page.goto('/orders');
    await page.waitForSelector('.rail');
    const rail = (await page.locator('.rail-item').allInnerTexts()).map((l) => l.trim());
    assert.ok(rail.includes('订单查询'), 'the rail is there');
    assert.deepEqual(rail.filter((l) => LABELS.includes(l)), []);
    await page.click('.menu-btn');
    const drawer = (await page.locator('.drawer-item').allInnerTexts()).map((l) => l.trim());
    assert.ok(drawer.includes('收银台'));
    assert.deepEqual(drawer.filter((l) => LABELS.includes(l)), []);

    for (const url of MANAGERS_ONLY) {
      await page.goto(url);
      await page.waitForURL((u) => u.pathname === '/');
      await page.waitForSelector('[data-test=search]');
    }

    const li = await Api.signIn(server.base, 'li', '1357');
    const refused = [
      ['GET', 'reports/daily'], ['GET', 'reports/monthly'], ['GET', 'reports/cost'],
      ['GET', 'reports/daily.csv'], ['GET', 'reports/monthly.csv'], ['GET', 'audit?limit=10&offset=0'],
      ['GET', 'staff'], ['POST', 'staff', { name: 'x', username: 'x', pin: '1234', role: 'manager' }],
      ['PUT', 'settings', { receipt_footer: 'x' }], ['POST', 'products', { name: 'x', category: 'x', price: 1 }],
      ['POST', 'categories', { name: 'x' }], ['POST', 'catalog/templates/tea/apply', {}],
      ['GET', 'print/jobs'], ['POST', 'stocktakes', {}], ['PUT', 'stock/1', { qty: 5 }],
      ['POST', 'purchases', { items: [] }],
    ];
    for (const [method, p, body] of refused) {
      await assert.rejects(li.call(method, p, body), (e) => /: 403 /.test(e.message), `${method} ${p} answers 403`);
    }
    assert.equal((await api.call('GET', 'staff')).filter((s) => s.username === 'x').length, 0);
    await page.context().close();
  });
});
