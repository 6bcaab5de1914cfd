// The products screen in Debian's Chromium against the real server: one server, one browser,
// a page per case.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';
import { csvRecords, importCSV, solidPNG } from './lib/products.mjs';

const TILL = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1920, height: 1080 };

let server;
let api;
let browser;

before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  await api.call('POST', 'catalog/templates/tea/apply', {});
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const products = () => api.call('GET', 'products?includeInactive=true');
const byName = async (name) => (await products()).find((p) => p.name === name);

async function openProducts(size = TILL, lang = '') {
  const page = await newPage(browser, server.base, size);
  await signIn(page);
  await page.goto(`/products${lang ? `?lang=${lang}` : ''}`);
  await page.waitForSelector('[data-test=product-rows] tbody tr');
  return page;
}

// Types into a product picker and takes the match with that name.
async function pick(page, input, name) {
  await input.fill(name);
  await input.locator('xpath=..').locator('.picker-list li', { hasText: name }).first().click();
}

const toast = (page, re) => page.waitForSelector(`.toast >> text=${re}`);
const search = (page, text) => page.fill('input[name=product-search]', text);

describe('set meals', () => {
  it('creates a set meal with an option group on the screen and sells it at the till with the chosen option', async () => {
    const page = await openProducts();
    await page.click('[data-test=new-product]');
    await page.fill('.dialog input[name=name]', '双人下午茶');
    await page.fill('.dialog input[name=price]', '28');
    await page.fill('.dialog input[name=category]', '套餐');
    await page.click('.dialog label:has(input[name=kind][value=bundle])');
    await page.click('.dialog [data-tab=bundle]');
    // Saving with an empty option group is refused on the screen, before any call.
    await page.click('[data-test=add-group]');
    await page.click('[data-test=save]');
    assert.match(await page.innerText('[data-test=problem]'), /每一行都要选定商品/);

    await page.click('[data-test=add-fixed]');
    const editor = page.locator('[data-test=bundle-editor]');
    await pick(page, editor.locator('.part-block').first().locator('input[type=search]'), '珍珠奶茶');
    const options = page.locator('[data-test=group-1] input[type=search]');
    await pick(page, options.nth(0), '椰果奶茶');
    await pick(page, options.nth(1), '柠檬绿茶');
    await screenshot(page, 'products-edit-bundle-till');
    await page.click('[data-test=save]');
    await page.waitForSelector('.dialog', { state: 'detached' });
    await search(page, '双人下午茶');
    await page.waitForSelector('[data-test=product-rows] tr:has-text("双人下午茶") .tag.bundle');

    const stored = await byName('双人下午茶');
    // A category typed for the first time joins the shop's list.
    assert.ok((await api.call('GET', 'categories')).some((c) => c.name === '套餐'));
    assert.equal(stored.kind, 'bundle');
    assert.equal(stored.price, 28);
    const parts = stored.bundle.map((b) => [b.name, b.groupId]).sort();
    assert.deepEqual(parts, [['柠檬绿茶', 1], ['珍珠奶茶', 0], ['椰果奶茶', 1]].sort());

    // The cashier screen asks for the option and sells what was chosen.
    await page.goto('/');
    await page.locator('.tile', { hasText: '双人下午茶' }).click();
    await page.click('label.choice:has-text("柠檬绿茶")');
    await page.click('button:has-text("加入购物车")');
    await page.click('[data-test=pay]');
    await page.click('[data-test=confirm]');
    await page.waitForSelector('[data-test=last-sale]');
    const [latest] = await api.call('GET', 'orders?limit=1');
    const order = await api.call('GET', `orders/${latest.orderNo}`);
    assert.equal(order.items.length, 1);
    assert.equal(order.items[0].name, '双人下午茶');
    assert.deepEqual(order.items[0].components.map((c) => c.name).sort(), ['柠檬绿茶', '珍珠奶茶'].sort());
    await page.context().close();
  });

  it('keeps a product out of a set meal twice', async () => {
    const page = await openProducts();
    await search(page, '双人下午茶');
    await page.click('[data-test=product-rows] tr:has-text("双人下午茶") [data-test=edit]');
    await page.click('.dialog [data-tab=bundle]');
    await page.click('[data-test=group-1] [data-test=add-option]');
    await pick(page, page.locator('[data-test=group-1] input[type=search]').nth(2), '珍珠奶茶');
    await page.click('[data-test=save]');
    assert.match(await page.innerText('[data-test=problem]'), /同一商品在套餐里只能出现一次/);
    assert.equal((await byName('双人下午茶')).bundle.length, 3);
    await page.context().close();
  });
});

describe('CSV', () => {
  it('imports three products from a file, shows each row’s result, and exports them again', async () => {
    const page = await openProducts();
    await page.click('[data-test=import]');
    // The template is offered as a file with the six columns.
    const [tpl] = await Promise.all([page.waitForEvent('download'), page.click('[data-test=template]')]);
    const tplRecords = csvRecords(fs.readFileSync(await tpl.path(), 'utf8'));
    assert.deepEqual(tplRecords[0], ['名称', '条码', '类目', '售价', '成本', '热销']);

    const existing = (await products()).find((p) => p.barcode);
    const csv = [
      '名称,条码,类目,售价,成本,热销',
      '桂花乌龙,6970000000011,茶饮,16.5,4,是',
      '"芝士,莓莓",6970000000028,果茶,19,5.2,否',
      '黑糖波波,,奶茶,14,3,否',
      `重复条码,${existing.barcode},奶茶,10,2,否`,
    ].join('\r\n');
    await page.setInputFiles('input[name=csv-file]', { name: 'new.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await page.waitForSelector('[data-test=import-rows] tbody tr:nth-child(4)');
    await screenshot(page, 'products-import-till');
    await page.click('[data-test=run-import]');
    assert.equal(await page.innerText('[data-test=import-summary]'), '导入 3 行，失败 1 行');
    // The refused row comes first, with the server's reason.
    const first = page.locator('[data-test=import-rows] tbody tr').first();
    assert.match(await first.innerText(), new RegExp(`5[\\s\\S]*重复条码[\\s\\S]*条码 ${existing.barcode} 已存在`));
    assert.equal(await page.locator('[data-test=import-rows] .tag.paid').count(), 3);
    await screenshot(page, 'products-import-result-till');
    await page.click('.dialog-foot button:has-text("关闭")');
    await search(page, '芝士,莓莓');
    await page.waitForSelector('[data-test=product-rows] tr:has-text("芝士,莓莓")');

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-test=export]')]);
    assert.equal(download.suggestedFilename(), 'products.csv');
    const rows = csvRecords(fs.readFileSync(await download.path(), 'utf8'));
    assert.deepEqual(rows[0], ['名称', '条码', '类目', '售价', '成本', '热销']);
    const mine = rows.filter((r) => ['桂花乌龙', '芝士,莓莓', '黑糖波波'].includes(r[0]));
    assert.deepEqual(
      mine.map((r) => [r[0], r[1], r[2], Number(r[3]), Number(r[4]), r[5]]),
      [
        ['桂花乌龙', '6970000000011', '茶饮', 16.5, 4, '是'],
        ['芝士,莓莓', '6970000000028', '果茶', 19, 5.2, '否'],
        ['黑糖波波', '', '奶茶', 14, 3, '否'],
      ],
    );
    assert.equal(rows.length - 1, (await products()).length);
    await page.context().close();
  });
});

describe('editing', () => {
  it('saves a recipe with its cost, uploads a picture, and shows untracked and tracked stock', async () => {
    await api.call('POST', 'products', { name: '红茶茶底', category: '原料', price: 1, cost: 8 });
    await api.call('POST', 'products', { name: '鲜奶', category: '原料', price: 1, cost: 12 });
    const milkTea = await byName('珍珠奶茶');
    await api.call('PUT', `stock/${milkTea.id}`, { qty: 7, warnQty: 2 });
    const page = await openProducts();
    await search(page, '珍珠奶茶');
    const row = page.locator('[data-test=product-rows] tr', { hasText: '珍珠奶茶' }).first();
    assert.match(await row.locator('.c-stock').innerText(), /7/);
    await search(page, '鲜奶');
    assert.match(await page.locator('[data-test=product-rows] tr:has-text("鲜奶") .c-stock').innerText(), /不计库存/);

    await search(page, '珍珠奶茶');
    await row.locator('[data-test=edit]').click();
    await page.click('.dialog [data-tab=recipe]');
    await page.click('[data-test=add-line]');
    await page.click('[data-test=add-line]');
    const pickers = page.locator('[data-test=recipe-editor] input[type=search]');
    await pick(page, pickers.nth(0), '红茶茶底');
    await page.fill('input[name=bom-qty-0]', '0.3');
    await pick(page, pickers.nth(1), '鲜奶');
    await page.fill('input[name=bom-qty-1]', '0.25');
    await page.fill('input[name=bom-loss-1]', '10');
    // 8 × 0.3 = 2.40; 12 × 0.25 × 1.1 = 3.30
    assert.equal(await page.innerText('[data-test=recipe-cost]'), '￥5.70');
    await page.click('button:has-text("用作进价")');
    assert.equal(await page.inputValue('.dialog input[name=cost]'), '5.70');
    await page.click('.dialog [data-tab=image]');
    await page.setInputFiles('.dialog input[name=file]', { name: 'tea.png', mimeType: 'image/png', buffer: solidPNG(64, 48, [200, 120, 40]) });
    await page.waitForSelector('.dialog .image-box img');
    await page.click('.dialog [data-tab=basic]');
    await screenshot(page, 'products-edit-single-till');
    await page.click('[data-test=save]');
    await toast(page, '配方成本 ￥5.70');
    await page.waitForSelector('.dialog', { state: 'detached' });

    const bom = await api.call('GET', `products/${milkTea.id}/bom`);
    assert.deepEqual(bom.map((l) => [l.qtyMilli, l.lossBp]), [[300, 0], [250, 1000]]);
    const saved = await byName('珍珠奶茶');
    assert.equal(saved.cost, 5.7);
    assert.equal(saved.image, `images/p${milkTea.id}.png`);
    // The new picture shows in the row, and the server serves it.
    const img = row.locator('.pic img');
    await img.waitFor();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle());
    await page.context().close();
  });

  it('shows the server refusing a taken barcode, in the interface language, and keeps the dialog open', async () => {
    const taken = (await products()).find((p) => p.barcode);
    const page = await openProducts(TILL, 'en-US');
    await page.click('[data-test=new-product]');
    await page.fill('.dialog input[name=name]', 'Second label');
    await page.fill('.dialog input[name=price]', '3');
    await page.fill('.dialog input[name=barcode]', taken.barcode);
    await page.click('[data-test=save]');
    await page.waitForSelector('[data-test=problem]');
    assert.equal(await page.innerText('[data-test=problem]'), 'Product conflict: This barcode is already used by another product');
    assert.equal(await byName('Second label'), undefined);
    await page.fill('.dialog input[name=price]', '3.999');
    await page.click('[data-test=save]');
    assert.match(await page.innerText('[data-test=problem]'), /two decimals at most/);
    await page.context().close();
  });

  it('takes a product off sale and back, and deletes only after confirming, refusing a sold one', async () => {
    await api.call('POST', 'products', { name: '试饮小杯', category: '奶茶', price: 5 });
    const page = await openProducts();
    await search(page, '试饮小杯');
    const row = page.locator('[data-test=product-rows] tr', { hasText: '试饮小杯' });
    await row.locator('.switch').click();
    await toast(page, '试饮小杯 已下架');
    assert.equal((await byName('试饮小杯')).active, false);
    await page.click('.chips.status button:has-text("已下架")');
    await row.waitFor();
    await row.locator('.switch').click();
    await toast(page, '试饮小杯 已上架');
    assert.equal((await byName('试饮小杯')).active, true);
    await page.click('.chips.status button:has-text("全部")');

    await row.locator('[data-test=delete]').click();
    await page.click('.dialog-foot button:has-text("取消")');
    assert.ok(await byName('试饮小杯'));
    await row.locator('[data-test=delete]').click();
    await page.click('[data-test=confirm-delete]');
    await toast(page, '已删除 试饮小杯');
    assert.equal(await byName('试饮小杯'), undefined);

    // A product that has been sold stays; the server's reason is shown.
    await search(page, '双人下午茶');
    await page.locator('[data-test=product-rows] tr:has-text("双人下午茶") [data-test=delete]').click();
    await page.click('[data-test=confirm-delete]');
    await toast(page, '该商品有历史订单，只能下架，不能删除');
    assert.ok(await byName('双人下午茶'));
    await page.context().close();
  });

  it('prints shelf labels for the chosen products, a number of copies each', async () => {
    const page = await openProducts();
    await search(page, '奶茶');
    const rows = page.locator('[data-test=product-rows] tbody tr');
    await rows.nth(0).locator('.sel input').check();
    await rows.nth(1).locator('.sel input').check();
    await page.click('[data-test=labels]');
    const copies = page.locator('.dialog input[type=number]');
    await copies.nth(0).fill('3');
    await page.locator('.dialog button[aria-label="多一张"]').nth(1).click();
    assert.equal(await page.innerText('[data-test=print-labels]'), '打印 5 张');
    await copies.nth(0).fill('21');
    assert.equal(await page.isDisabled('[data-test=print-labels]'), true);
    await copies.nth(0).fill('3');
    await page.click('[data-test=print-labels]');
    await toast(page, '已打印 5 张价签');
    await page.context().close();
  });
});

describe('categories', () => {
  it('adds, renames (its products follow), reorders and deletes categories', async () => {
    const page = await openProducts();
    await page.click('[data-test=categories]');
    await page.fill('input[name=new-category]', '季节限定');
    await page.click('.dialog button:has-text("添加")');
    await toast(page, '已添加类目');
    const cats = async () => api.call('GET', 'categories');
    const created = (await cats()).find((c) => c.name === '季节限定');
    assert.ok(created);

    // A category in use: renamed on its products too; it cannot be deleted.
    const used = (await cats()).find((c) => c.count > 0);
    const input = page.locator(`input[name=category-${used.id}]`);
    await input.fill(`${used.name}系列`);
    await input.press('Enter');
    await toast(page, '已改名');
    const renamed = `${used.name}系列`;
    assert.ok((await products()).some((p) => p.category === renamed));
    assert.ok(!(await products()).some((p) => p.category === used.name));
    await page.waitForSelector(`input[name=category-${used.id}]`);
    assert.equal(await page.locator(`li:has(input[name=category-${used.id}]) button[aria-label^="删除类目"]`).isDisabled(), true);

    // The new one, last, moves up one place.
    const before = (await cats()).map((c) => c.id);
    assert.equal(before.at(-1), created.id);
    await page.locator(`li:has(input[name=category-${created.id}]) button[aria-label="上移"]`).click();
    await toast(page, '已调整顺序');
    const after = (await cats()).map((c) => c.id);
    assert.deepEqual(after, [...before.slice(0, -2), created.id, before.at(-2)]);
    await screenshot(page, 'products-categories-till');

    await page.locator(`li:has(input[name=category-${created.id}]) button[aria-label^="删除类目"]`).click();
    await page.click('[data-test=confirm-delete]');
    await toast(page, '已删除类目');
    assert.equal((await cats()).find((c) => c.id === created.id), undefined);
    await page.context().close();
  });
});

describe('who sees it', () => {
  it('sends a cashier back to the till', async () => {
    await api.call('POST', 'staff', { name: '小王', username: 'wang', pin: '2468', role: 'cashier' });
    const page = await newPage(browser, server.base);
    await signIn(page, { username: 'wang', pin: '2468' });
    await page.goto('/products');
    await page.waitForSelector('.tile');
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.locator('a[href="/products"]').count(), 0);
    await page.context().close();
  });
});

describe('screenshots', () => {
  it('shows the list and the dialogs at the phone size, the list wide and in English', async () => {
    const phone = await openProducts(PHONE);
    await screenshot(phone, 'products-list-phone');
    await phone.locator('[data-test=product-rows] tbody tr').first().locator('[data-test=edit]').click();
    await phone.waitForSelector('.dialog');
    await screenshot(phone, 'products-edit-single-phone');
    await phone.click('.dialog-head button');
    await search(phone, '双人下午茶');
    await phone.click('[data-test=product-rows] tr:has-text("双人下午茶") [data-test=edit]');
    await phone.click('.dialog [data-tab=bundle]');
    await screenshot(phone, 'products-edit-bundle-phone');
    await phone.click('.dialog-head button');
    await phone.click('[data-test=categories]');
    await phone.waitForSelector('[data-test=category-list] li');
    await screenshot(phone, 'products-categories-phone');
    await phone.click('.dialog-head button');
    await phone.click('[data-test=import]');
    await phone.fill('textarea[name=csv]', '名称,条码,类目,售价,成本,热销\n抹茶拿铁,,奶茶,18,5,是\n');
    await screenshot(phone, 'products-import-phone');
    // Nothing on the phone scrolls sideways.
    await phone.click('.dialog-head button');
    assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await phone.context().close();

    const till = await openProducts(TILL);
    await screenshot(till, 'products-list-till');
    await till.context().close();
    const wide = await openProducts(WIDE);
    await screenshot(wide, 'products-list-wide');
    await wide.context().close();
    const en = await openProducts(TILL, 'en-US');
    assert.match(await en.innerText('.screen-head h1'), /Products/);
    await screenshot(en, 'products-list-till-en');
    await en.context().close();
  });
});

describe('a large catalogue', () => {
  it('pages 20,000 products fifty rows at a time and finds one by barcode', async () => {
    const lines = ['名称,条码,类目,售价,成本,热销'];
    for (let i = 0; i < 20000; i++) lines.push(`批量商品${i},B${String(i).padStart(6, '0')},批量,${(i % 90) + 1},1,否`);
    const res = await importCSV(api, lines.join('\n'));
    assert.equal(res.imported, 20000);
    const page = await openProducts();
    assert.equal(await page.locator('[data-test=product-rows] tbody tr').count(), 50);
    const total = (await products()).length;
    assert.match(await page.innerText('.pager'), new RegExp(`第 1 / ${Math.ceil(total / 50)} 页[\\s\\S]*共 ${total} 条`));
    await page.click('.pager button:has-text("下一页")');
    await page.waitForSelector('.pager >> text=第 2 /');
    await search(page, 'b019999');
    await page.waitForFunction(() => document.querySelectorAll('[data-test=product-rows] tbody tr').length === 1);
    assert.match(await page.innerText('[data-test=product-rows] tbody'), /批量商品19999/);
    await page.context().close();
  });
});
