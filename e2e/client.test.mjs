// The web client in Debian's Chromium against the real server, one fresh database for the run.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';
import { addTiles, checkout, confirmSale, openTill, pickMember } from './lib/till.mjs';
import { solidPNG } from './lib/products.mjs';

let server;
let api;
let browser;

before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  await api.call('POST', 'catalog/templates/tea/apply', {});
  await api.call('POST', 'products', { name: '矿泉水', category: '饮品', price: 3.5, barcode: '6921168509256' });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const text = (page, sel) => page.locator(sel).innerText();
const productId = async (name) => (await api.call('GET', 'products')).find((p) => p.name === name).id;
const latestOrder = async () => (await api.call('GET', 'orders?limit=1'))[0];
const latestOrderInFull = async () => api.call('GET', `orders/${(await latestOrder()).orderNo}`);

describe('serving', () => {
  it('answers /orders with the application and a missing asset with 404', async () => {
    const page = await newPage(browser, server.base);
    const res = await page.goto('/orders');
    assert.equal(res.status(), 200);
    assert.equal(res.headers()['cache-control'], 'no-store, must-revalidate');
    assert.equal(await page.title(), '收银台 · POS');
    // Not signed in: the application itself sends the visitor to sign in.
    await page.waitForSelector('input[name=pin]');
    const missing = await page.request.get('/assets/missing.js');
    assert.equal(missing.status(), 404);
    assert.equal(await missing.text(), '404 page not found\n');
    await signIn(page);
    await page.goto('/orders');
    await page.waitForSelector('.orders-list h1');
    await page.context().close();
  });
});

describe('loading', () => {
  it('gives the till its screen with under 300 KB of script and style; back-office screens load when opened', async () => {
    const page = await newPage(browser, server.base);
    await signIn(page);
    const loaded = [];
    page.on('response', async (res) => {
      if (/\.(js|css)$/.test(new URL(res.url()).pathname)) loaded.push({ url: res.url(), bytes: (await res.body()).length });
    });
    await page.goto('/');
    await page.waitForSelector('.tile');
    const bytes = loaded.reduce((n, f) => n + f.bytes, 0);
    assert.ok(loaded.length >= 2 && bytes < 300 * 1024, `the till loaded ${bytes} bytes in ${loaded.length} files`);
    assert.ok(!loaded.some((f) => /ReportsView|SettingsView/.test(f.url)), 'back-office screens were loaded by the till');
    await page.goto('/reports');
    await page.waitForSelector('.screen');
    assert.ok(loaded.some((f) => /ReportsView/.test(f.url)));
    await page.context().close();
  });
});

describe('sign-in and frame', () => {
  it('trims the fields, remembers the user name only when asked, never the PIN', async () => {
    const page = await newPage(browser, server.base);
    await page.goto('/login');
    await page.fill('input[name=username]', '  admin ');
    await page.fill('input[name=pin]', ' 000000 ');
    await page.click('button[type=submit]');
    assert.match(await text(page, '[data-test=login-error]'), /账号或 PIN 不正确/);
    await page.fill('input[name=pin]', ` ${'246810'} `);
    await page.check('input[name=remember]');
    await page.click('button[type=submit]');
    await page.waitForSelector('.statusbar');
    const stored = await page.evaluate(() => ({ ...localStorage }));
    assert.equal(stored['pos.lastUser'], 'admin');
    assert.match(stored['pos.token'], /^[0-9a-f]{64}$/);
    assert.ok(!Object.values(stored).includes('246810'));
    // The status bar: shop, staff and role, connection from the health poll.
    assert.match(await text(page, '.statusbar'), /沪上·真茶铺[\s\S]*店长 · 店长/);
    await page.waitForSelector('.statusbar.online');
    assert.equal(await text(page, '[data-test=connection]'), '已连接');
    // Signing out drops the token; the remembered name fills the field next time.
    await page.click('.sb-out');
    await page.waitForSelector('input[name=pin]');
    assert.equal(await page.evaluate(() => localStorage.getItem('pos.token')), null);
    assert.equal(await page.inputValue('input[name=username]'), 'admin');
    await page.context().close();
  });

  it('returns to sign-in with the notice and the stored token gone after a 401', async () => {
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/orders');
    await page.waitForSelector('.orders-list h1');
    const token = await page.evaluate(() => localStorage.getItem('pos.token'));
    await new Api(server.base, token).call('POST', 'auth/logout');
    await page.click('text=刷新');
    await page.waitForSelector('input[name=pin]');
    assert.match(await text(page, '.notice.warn'), /登录已过期/);
    assert.equal(await page.evaluate(() => localStorage.getItem('pos.token')), null);
    await page.context().close();
  });

  it('hides the managers-only screens from a cashier', async () => {
    await api.call('POST', 'staff', { name: '小李', username: 'li', pin: '1357', role: 'cashier' });
    const page = await newPage(browser, server.base);
    await signIn(page, { username: 'li', pin: '1357' });
    assert.match(await text(page, '.statusbar'), /小李 · 收银员/);
    await page.click('.menu-btn');
    const labels = await page.locator('.drawer-item').allInnerTexts();
    assert.deepEqual(labels.map((l) => l.trim()), ['收银台', '订单查询', '桌台', '交接班', '会员', '退出']);
    await page.context().close();
  });
});

describe('cashier screen', () => {
  it('rings up a sale by keyboard alone: F1, a scanned barcode, cash with change', async () => {
    const page = await openTill(browser, server.base);
    await page.locator('.tile').first().focus(); // away from the search box
    await page.keyboard.press('F1');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'search');
    await page.keyboard.type('6921168509256');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('[data-test=search]'), '');
    await page.keyboard.type('6921168509256');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, '[data-test=qty]'), '2');
    await page.keyboard.press('Enter'); // empty search box: take payment
    await page.waitForSelector('[data-test=due]');
    assert.equal(await text(page, '[data-test=due]'), '￥7.00');
    await page.keyboard.type('10');
    assert.equal(await text(page, '[data-test=change]'), '￥3.00');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=last-sale]');
    assert.match(await text(page, '[data-test=last-sale]'), /找零 ￥3\.00/);
    assert.equal(await page.locator('.cart-line').count(), 0);

    const order = await latestOrder();
    assert.equal(order.payableMinor, 700);
    assert.equal(order.cashMinor, 1000);
    assert.equal(order.changeMinor, 300);
    // Without a printer the receipt goes to the data directory's print file: printed.
    await page.waitForFunction(() => !/打印中/.test(document.querySelector('[data-test=print-state]')?.textContent ?? ''), null, { timeout: 30000 });
    assert.equal(await text(page, '[data-test=print-state]'), '已打印');
    assert.equal((await api.call('GET', `orders/${order.orderNo}`)).printStatus, 2);
    await page.context().close();
  });

  it('sells, changes quantities, takes cash and starts the next sale without the mouse', async () => {
    const page = await openTill(browser, server.base);
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('name') ?? '');
    const qty = () => page.locator('[data-test=qty]').allInnerTexts();
    // The focus rests in the search box after a scan; + and − act on the line, not the box.
    await page.keyboard.press('F1');
    await page.keyboard.type('6921168509256');
    await page.keyboard.press('Enter');
    assert.equal(await focused(), 'search');
    await page.keyboard.type('++');
    assert.deepEqual(await qty(), ['3']);
    await page.keyboard.press('-');
    assert.deepEqual(await qty(), ['2']);
    assert.equal(await page.inputValue('[data-test=search]'), '');
    // A count before the scan sells that many; a count and Enter alone sets the last line.
    await page.keyboard.type('3*6921168509256');
    await page.keyboard.press('Enter');
    assert.deepEqual(await qty(), ['5']);
    await page.keyboard.type('4*');
    await page.keyboard.press('Enter');
    assert.deepEqual(await qty(), ['4']);
    // A count, then the name typed and Enter on the one match.
    await page.keyboard.type('2*杨枝甘露');
    await page.keyboard.press('Enter');
    assert.deepEqual(await qty(), ['4', '2']);
    // Escape clears the box and leaves it; the keys still work outside it.
    await page.keyboard.type('珍珠');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('[data-test=search]'), '');
    assert.notEqual(await focused(), 'search');
    await page.keyboard.press('-');
    assert.deepEqual(await qty(), ['4', '1']);
    // Back to the box, Enter on it empty takes payment; cash typed, Enter confirms.
    await page.keyboard.press('F1');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=due]');
    assert.equal(await text(page, '[data-test=due]'), '￥32.00');
    await page.keyboard.type('50');
    assert.equal(await text(page, '[data-test=change]'), '￥18.00');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=last-sale]');
    const order = await latestOrderInFull();
    assert.deepEqual(order.items.map((i) => [i.name, i.qty]), [['矿泉水', 4], ['杨枝甘露', 1]]);
    assert.equal(order.changeMinor, 1800);
    // The next customer: the box has the focus again and a scan goes straight in.
    assert.equal(await focused(), 'search');
    await page.keyboard.type('6921168509256');
    await page.keyboard.press('Enter');
    assert.deepEqual(await qty(), ['1']);
    await page.context().close();
  });

  it('keys change the last line, Ctrl+W clears, and one checkout is one order', async () => {
    const page = await openTill(browser, server.base);
    await addTiles(page, '珍珠奶茶', '柠檬绿茶');
    await page.keyboard.press('+');
    await page.keyboard.press('=');
    assert.deepEqual(await page.locator('[data-test=qty]').allInnerTexts(), ['1', '3']);
    await page.keyboard.press('-');
    assert.equal(await text(page, '[data-test=cart-total]'), '￥33.00');
    await page.keyboard.press('F2');
    await page.fill('input[name=price]', '8.5');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, '[data-test=cart-total]'), '￥30.00');
    await page.keyboard.press('Control+w');
    assert.equal(await page.locator('.cart-line').count(), 0);

    const before = (await api.call('GET', 'orders?limit=200')).length;
    await addTiles(page, '珍珠奶茶');
    await checkout(page, { method: '微信' });
    const orders = await api.call('GET', 'orders?limit=200');
    assert.equal(orders.length, before + 1);
    const paid = await api.call('GET', `orders/${orders[0].orderNo}`);
    assert.deepEqual(paid.payments, [{ method: 'wechat', amountMinor: 1300 }]);
    await page.context().close();
  });

  it('keeps the open cart over a reload, and a payment whose answer was lost is not taken twice', async () => {
    const page = await openTill(browser, server.base);
    await addTiles(page, '珍珠奶茶', '柠檬绿茶');
    await page.keyboard.press('+');
    await page.reload();
    await page.waitForSelector('.cart-line');
    assert.deepEqual(await page.locator('.cl-name').allInnerTexts(), ['珍珠奶茶', '柠檬绿茶']);
    assert.deepEqual(await page.locator('[data-test=qty]').allInnerTexts(), ['1', '2']);

    // The sale reaches the server, its answer never reaches the till; the browser is reloaded.
    const before = (await api.call('GET', 'orders?limit=200')).length;
    await page.route('**/pos/v1/orders', async (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      await route.fetch();
      await route.abort('connectionreset');
    });
    await page.click('[data-test=pay]');
    await page.click('[data-test=confirm]');
    await page.waitForSelector('[data-test=pay-error]');
    assert.equal((await api.call('GET', 'orders?limit=200')).length, before + 1);
    await page.unroute('**/pos/v1/orders');
    await page.reload();
    await page.waitForSelector('.cart-line');
    assert.equal(await text(page, '[data-test=cart-total]'), '￥33.00');
    // Paying again replays the stored sale: one order, and the cart is clear.
    await checkout(page);
    assert.equal((await api.call('GET', 'orders?limit=200')).length, before + 1);
    assert.equal(await page.locator('.cart-line').count(), 0);
    await page.reload();
    await page.waitForSelector('.tile');
    assert.equal(await page.locator('.cart-line').count(), 0);
    await page.context().close();
  });

  it('keeps the search box and the tiles in place through a checkout and a hold', async () => {
    const page = await openTill(browser, server.base);
    const place = () => page.evaluate(() => [document.querySelector('[data-test=search]'), document.querySelector('.tile')].map((el) => el.getBoundingClientRect().top));
    const start = await place();
    await addTiles(page, '珍珠奶茶');
    await checkout(page);
    assert.deepEqual(await place(), start, 'moved by the confirmation');
    await addTiles(page, '珍珠奶茶');
    await page.keyboard.press('F4');
    await page.waitForSelector('[data-test=held]');
    assert.deepEqual(await place(), start, 'moved by the held orders');
    await screenshot(page, 'cashier-strip-1366x768');
    await page.keyboard.press('F5');
    await page.waitForSelector('[data-test=due]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=held]', { state: 'detached' });
    assert.deepEqual(await place(), start, 'moved when the held orders went');
    await page.context().close();
  });

  it('fits a split payment with cash at 1366 × 768, and drops a refusal once it is corrected', async () => {
    const page = await openTill(browser, server.base);
    await addTiles(page, '杨枝甘露');
    await page.click('[data-test=pay]');
    await page.click('label.method:has-text("组合支付")');
    await page.fill('input[name=split-amount]', '30');
    await page.click('[data-test=confirm]');
    assert.equal(await text(page, '[data-test=pay-error]'), '第一笔金额须大于 0 且小于应收');
    await page.fill('input[name=split-amount]', '10');
    await page.locator('[data-test=pay-error]').waitFor({ state: 'detached' });
    await page.fill('input[name=tendered]', '20');
    const fits = await page.evaluate(() => {
      const inView = (el) => {
        const r = el.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      };
      const body = document.querySelector('.dialog-body').getBoundingClientRect();
      const change = document.querySelector('.pay-change').getBoundingClientRect();
      return { dialog: inView(document.querySelector('.dialog')), change: change.bottom <= body.bottom && change.top >= body.top, confirm: inView(document.querySelector('[data-test=confirm]')) };
    });
    await screenshot(page, 'pay-split-1366x768');
    assert.deepEqual(fits, { dialog: true, change: true, confirm: true });
    assert.equal(await text(page, '[data-test=change]'), '￥10.00');
    await confirmSale(page);
    const paid = await latestOrderInFull();
    assert.deepEqual(paid.payments, [{ method: 'cash', amountMinor: 1000 }, { method: 'wechat', amountMinor: 800 }]);
    await page.context().close();
  });

  it('holds an order with F4 and pays it with F5', async () => {
    const page = await openTill(browser, server.base);
    await addTiles(page, '杨枝甘露');
    await page.keyboard.press('F4');
    await page.waitForSelector('[data-test=held]');
    assert.equal(await page.locator('.cart-line').count(), 0);
    const held = await latestOrder();
    assert.equal(held.status, 'held');
    await page.keyboard.press('F5');
    await page.waitForSelector('[data-test=due]');
    assert.equal(await text(page, '[data-test=due]'), '￥18.00');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=last-sale]');
    const paid = await api.call('GET', `orders/${held.orderNo}`);
    assert.equal(paid.status, 'paid');
    assert.deepEqual(paid.payments, [{ method: 'cash', amountMinor: 1800 }]);
    await page.context().close();
  });

  it('shows a server refusal in English when English is chosen', async () => {
    const page = await newPage(browser, server.base);
    await page.goto('/login');
    await page.click('text=English');
    await signIn(page);
    await page.waitForSelector('.tile');
    await page.locator('.tile').first().click();
    await page.keyboard.press('F4');
    await page.waitForSelector('[data-test=held]');
    // Paid elsewhere meanwhile: the till's banner still offers it.
    await api.call('POST', `orders/${(await latestOrder()).orderNo}/pay`, {});
    await page.keyboard.press('F5');
    await page.keyboard.press('Enter');
    assert.equal(
      await text(page, '[data-test=pay-error]'),
      'Order conflict: Only held orders can be paid (status now paid)',
    );
    assert.equal(await page.evaluate(() => localStorage.getItem('pos.locale')), 'en-US');
    await page.context().close();
  });

  it('asks one component per option group of a set meal and sells what was chosen', async () => {
    const [tea, coconut, lemon] = await Promise.all(['珍珠奶茶', '椰果奶茶', '柠檬绿茶'].map(productId));
    await api.call('POST', 'products', {
      name: '下午茶套餐', category: '套餐', price: 20, kind: 'bundle',
      bundle: [
        { componentId: Number(tea), qty: 1, groupId: 0 },
        { componentId: Number(coconut), qty: 1, groupId: 1 },
        { componentId: Number(lemon), qty: 1, groupId: 1 },
      ],
    });
    const page = await openTill(browser, server.base);
    await addTiles(page, '下午茶套餐');
    await page.click('label.choice:has-text("柠檬绿茶")');
    await page.click('button:has-text("加入购物车")');
    await addTiles(page, '下午茶套餐');
    await page.click('button:has-text("加入购物车")'); // the first option of the group
    assert.deepEqual(await page.locator('.cl-choices').allInnerTexts(), ['柠檬绿茶', '椰果奶茶']);
    await checkout(page);
    const order = await latestOrderInFull();
    const names = order.items.map((i) => i.components.map((c) => c.name).sort().join('+'));
    assert.deepEqual(names, ['柠檬绿茶+珍珠奶茶', '椰果奶茶+珍珠奶茶']);
    await page.context().close();
  });

  it('opens a member card at the till and pays from a member balance', async () => {
    const page = await openTill(browser, server.base);
    // A new customer: looked up, not found, given a card, attached to the sale.
    await addTiles(page, '珍珠奶茶');
    await page.click('[data-test=pay]');
    await page.click('button:has-text("添加会员")');
    await page.fill('input[name=member-keyword]', '13800138000');
    await page.click('button:has-text("查找")');
    await page.fill('input[name=member-name]', '王女士');
    await page.click('button:has-text("开卡并选用")');
    await page.waitForSelector('.member-box:has-text("王女士")');
    await confirmSale(page);
    const card = await api.call('GET', 'members?phone=13800138000');
    assert.equal((await latestOrder()).memberId, card.id);

    // A member with stored value pays the whole bill from it.
    await api.call('POST', `members/${card.id}/topup`, { amount: 100, note: 'e2e' });
    await addTiles(page, '杨枝甘露');
    await checkout(page, { method: '会员余额', inDialog: () => pickMember(page, '1380013', '王女士') });
    const paid = await latestOrderInFull();
    assert.deepEqual(paid.payments, [{ method: 'member', amountMinor: 1800 }]);
    assert.equal((await api.call('GET', 'members?phone=13800138000')).balance, 82);
    await page.context().close();
  });

  for (const [w, h] of [[1366, 768], [1920, 1080], [390, 844]]) {
    it(`fits ${w} × ${h} without sideways scrolling`, async () => {
      const page = await openTill(browser, server.base, { size: { width: w, height: h } });
      await addTiles(page, '珍珠奶茶', '杨枝甘露', '厚乳拿铁');
      const wide = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(wide <= 0, `page is ${wide}px wider than the window`);
      const box = await page.locator('.tile').first().boundingBox();
      assert.ok(box.width >= 88 && box.height >= 72, `tile ${box.width}×${box.height}`);
      await screenshot(page, `cashier-${w}x${h}`);
      if (w < 500) {
        await page.click('[data-test=cart-bar]');
        await screenshot(page, `cashier-${w}x${h}-cart`);
        // The open sheet shows the total itself; its bar leads back to the products.
        assert.equal(await text(page, '[data-test=cart-bar]'), '继续点单');
        await page.click('[data-test=cart-bar]');
        await page.locator('[data-test=cart-bar]', { hasText: '3 件' }).waitFor();
      }
      await page.context().close();
    });
  }
});

// A picture for a product, uploaded as the products screen does.
async function upload(id, png) {
  const form = new FormData();
  form.append('file', new Blob([png], { type: 'image/png' }), 'p.png');
  const res = await fetch(`${server.base}/pos/v1/products/${id}/image`, { method: 'POST', headers: { Authorization: `Bearer ${api.token}` }, body: form });
  assert.equal(res.status, 200, await res.text());
}

// Boxes of every drawn tile: the tile, its picture, its name (with its line height) and its price.
const tileBoxes = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.tile[data-id]')].map((tile) => {
      const r = (el) => (el ? el.getBoundingClientRect().toJSON() : null);
      const name = tile.querySelector('.tile-name');
      const price = tile.querySelector('.tile-foot b');
      return {
        text: name.textContent, tile: r(tile), img: r(tile.querySelector('.tile-img')), pic: !!tile.querySelector('img'), name: r(name), price: r(price),
        line: parseFloat(getComputedStyle(name).lineHeight), priceCut: price.scrollWidth > price.clientWidth + 1,
        tagCut: [...tile.querySelectorAll('.tile-foot .tag')].some((t) => t.scrollWidth > t.clientWidth + 1),
        tag: r(tile.querySelector('.tile-foot .tag')),
        // Lines the whole name would take in the name's width, unclamped.
        lines: (() => {
          const probe = name.cloneNode(true);
          probe.style.cssText = `position:absolute;visibility:hidden;display:block;-webkit-line-clamp:none;max-height:none;width:${name.clientWidth}px`;
          tile.appendChild(probe);
          const n = Math.round(probe.getBoundingClientRect().height / parseFloat(getComputedStyle(name).lineHeight));
          probe.remove();
          return n;
        })(),
      };
    }),
  );

describe('product tiles', () => {
  it('show the name in up to two whole lines and the price, with and without a picture, at every size', async () => {
    const long = await api.call('POST', 'products', { name: '招牌黑糖珍珠鲜奶厚乳芝士奶盖大杯', category: '奶茶', price: 26 });
    const short = await api.call('POST', 'products', { name: '红豆冰', category: '奶茶', price: 9 });
    await upload(long.id, solidPNG(80, 60, [190, 90, 40]));
    await upload(short.id, solidPNG(60, 80, [40, 120, 190]));
    for (const lang of ['zh-CN', 'en-US']) {
      for (const [w, h] of [[1366, 768], [1920, 1080], [390, 844]]) {
        const page = await newPage(browser, server.base, { width: w, height: h });
        await signIn(page);
        await page.goto(`/?lang=${lang}`);
        await page.waitForSelector('img.tile-img');
        const boxes = await tileBoxes(page);
        const heights = new Set(boxes.map((b) => Math.round(b.tile.height)));
        assert.equal(heights.size, 1, `${w}×${h} ${lang}: tiles of several heights ${[...heights]}`);
        for (const b of boxes) {
          const where = `${w}×${h} ${lang} ${b.text}`;
          const shown = Math.min(b.lines, 2);
          assert.ok(b.name.height >= shown * b.line - 0.5, `${where}: name ${b.name.height}px for ${shown} lines of ${b.line}px`);
          assert.ok(b.name.bottom <= b.tile.bottom && b.price.bottom <= b.tile.bottom - 1, `${where}: name or price cut off by the tile`);
          assert.ok(b.name.bottom <= b.price.top + 0.5, `${where}: the price overlaps the name`);
          assert.ok(!b.priceCut && b.price.right <= b.tile.right, `${where}: the price is cut`);
          assert.ok(!b.tagCut, `${where}: the set-meal or low-stock mark is cut`);
          const apart = (a, c) => a.right <= c.left + 0.5 || c.right <= a.left + 0.5 || a.bottom <= c.top + 0.5 || c.bottom <= a.top + 0.5;
          if (b.tag) assert.ok(apart(b.tag, b.name) && apart(b.tag, b.price), `${where}: the mark covers the name or the price`);
          if (b.img) assert.ok(b.img.height >= 24 && b.img.bottom <= b.name.top + 0.5, `${where}: picture ${b.img.height}px over the name`);
        }
        assert.ok(boxes.some((b) => b.pic && b.lines >= 2), 'no two-line name with a picture was drawn');
        assert.ok(boxes.some((b) => b.tag), 'no tile with a mark was drawn');
        await screenshot(page, `tiles-${lang}-${w}x${h}`);
        await page.context().close();
      }
    }
  });
});

describe('member money at the till', () => {
  let member;
  before(async () => {
    member = await api.call('POST', 'members', { phone: '13900139000', name: '赵先生' });
    await api.call('POST', `members/${member.id}/topup`, { amount: 10, note: 'e2e' });
  });

  it('shows the balance, refuses a short one with the shortfall, and lets a manager top up there', async () => {
    const page = await openTill(browser, server.base);
    await addTiles(page, '杨枝甘露');
    await page.click('[data-test=pay]');
    await pickMember(page, '13900139000', '赵先生');
    await page.waitForSelector('[data-test=balance-short]');
    assert.equal(await text(page, '[data-test=balance-short]'), '会员余额不足，还差 ￥8.00');
    assert.equal(await text(page, '[data-test=member-balance]'), '差 ￥8.00');
    assert.equal(await page.locator('label.method[data-method=member] input').isDisabled(), true);
    await screenshot(page, 'pay-member-short-1366x768');
    await page.click('[data-test=member-topup]');
    await page.fill('input[name=topup-amount]', '20');
    await page.click('[data-test=topup-confirm]');
    await page.waitForSelector('[data-test=balance-short]', { state: 'detached' });
    assert.equal(await text(page, '[data-test=member-balance]'), '￥30.00');
    await page.click('label.method[data-method=member]');
    await confirmSale(page);
    const paid = await latestOrderInFull();
    assert.deepEqual(paid.payments, [{ method: 'member', amountMinor: 1800 }]);
    assert.equal((await api.call('GET', 'members?phone=13900139000')).balance, 12);
    await page.context().close();
  });

  // Part from the card, the rest in cash: 2 × 13.00, 10.00 from the balance.
  const memberOrder = async (key) => {
    await api.call('POST', `members/${member.id}/topup`, { amount: 10, note: 'e2e' });
    return api.call('POST', 'orders', {
      idempotencyKey: key, memberId: member.id, cashMinor: 1600,
      payments: [{ method: 'member', amountMinor: 1000, memberId: member.id }, { method: 'cash', amountMinor: 1600 }],
      items: [{ productId: await productId('珍珠奶茶'), qty: 2 }],
    });
  };

  it('shows a refund amount and where it goes before it is confirmed, and names it after', async () => {
    const o = await memberOrder('e2e-refund-preview');
    const balance = (await api.call('GET', 'members?phone=13900139000')).balance;
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/orders');
    await page.locator('.order-row', { hasText: o.orderNo }).click();
    await page.waitForSelector('[data-test=order-detail] table');
    await page.click('.detail-actions button:has-text("退款")');
    const preview = async () => ({
      amount: await text(page, '[data-test=refund-amount]'),
      balance: await text(page, '[data-test=back-balance]'),
      cash: await text(page, '[data-test=back-cash]'),
    });
    assert.deepEqual(await preview(), { amount: '￥26.00', balance: '￥10.00', cash: '￥16.00' });
    await page.click('label:has-text("部分商品")');
    await page.click('.stepper button[aria-label="加一"]');
    await page.click('.stepper button[aria-label="加一"]');
    await page.click('.stepper button[aria-label="减一"]');
    assert.equal(await page.inputValue('input[name=refund-qty-0]'), '1');
    assert.deepEqual(await preview(), { amount: '￥13.00', balance: '￥10.00', cash: '￥3.00' });
    assert.match(await text(page, '[data-test=confirm-refund]'), /￥13\.00/);
    await screenshot(page, 'refund-preview-1366x768');
    await page.click('[data-test=confirm-refund]');
    await page.waitForSelector('.toast.ok:has-text("已退款 ￥13.00")');
    assert.equal((await api.call('GET', `orders/${o.orderNo}`)).refundAmountMinor, 1300);
    assert.equal((await api.call('GET', 'members?phone=13900139000')).balance, balance + 10);
    await page.context().close();
  });

  it('warns that a void gives a member nothing back and offers a refund instead', async () => {
    const o = await memberOrder('e2e-void-member');
    const cashOnly = await api.call('POST', 'orders', { idempotencyKey: 'e2e-void-cash', items: [{ productId: await productId('蛋挞'), qty: 1 }] });
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/orders');
    await page.locator('.order-row', { hasText: cashOnly.orderNo }).click();
    await page.waitForSelector(`[data-test=order-detail] h1:has-text("${cashOnly.orderNo}")`);
    await page.click('.detail-actions button:has-text("作废")');
    assert.equal(await page.locator('[data-test=void-member-warning]').count(), 0);
    await page.keyboard.press('Escape');
    await page.locator('.order-row', { hasText: o.orderNo }).click();
    await page.waitForSelector(`[data-test=order-detail] h1:has-text("${o.orderNo}")`);
    await page.click('.detail-actions button:has-text("作废")');
    assert.match(await text(page, '[data-test=void-member-warning]'), /作废不会退回会员的余额和积分/);
    await screenshot(page, 'void-member-1366x768');
    await page.click('[data-test=refund-instead]');
    assert.equal(await text(page, '[data-test=refund-amount]'), '￥26.00');
    assert.equal((await api.call('GET', `orders/${o.orderNo}`)).status, 'paid');
    await page.context().close();
  });
});

describe('the frame', () => {
  it('shows no sample-data banner once the shop is set up, at the till and on a phone', async () => {
    await api.call('PUT', 'settings', { setup_done: 'true' });
    for (const size of [{ width: 1366, height: 768 }, { width: 390, height: 844 }]) {
      const page = await newPage(browser, server.base, size);
      // Signed in as on a new browser: nothing dismissed here.
      const settingsRead = page.waitForResponse((r) => r.url().endsWith('/pos/v1/settings') && r.status() === 200);
      await signIn(page, { firstRun: true });
      await settingsRead;
      await page.waitForSelector('.tile');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      assert.equal(await page.locator('[data-test=demo-banner]').count(), 0, `${size.width}: the banner is shown`);
      await page.context().close();
    }
  });

  it('keeps a long order\'s actions in view at 1366 × 768', async () => {
    const names = ['矿泉水', '珍珠奶茶', '椰果奶茶', '芋泥波波', '厚乳拿铁', '杨枝甘露', '葡萄冻冻', '柠檬绿茶', '生椰拿铁', '美式咖啡', '蛋挞'];
    const items = await Promise.all(names.map(async (n) => ({ productId: await productId(n), qty: 1 })));
    const o = await api.call('POST', 'orders', { idempotencyKey: 'e2e-eleven', items });
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/orders');
    await page.locator('.order-row', { hasText: o.orderNo }).click();
    await page.waitForSelector('[data-test=order-detail] tbody tr:nth-child(11)');
    for (const label of ['补打小票', '退款', '作废']) {
      const box = await page.locator(`.detail-actions button:has-text("${label}")`).boundingBox();
      assert.ok(box && box.y >= 0 && box.y + box.height <= 768, `${label} at ${box?.y}`);
    }
    await screenshot(page, 'orders-eleven-1366x768');
    await page.context().close();
  });

  it('on a phone: toasts clear the cart bar, the buttons are named and wide enough', async () => {
    const page = await openTill(browser, server.base, { size: { width: 390, height: 844 } });
    await page.fill('[data-test=search]', '0000000000000');
    await page.press('[data-test=search]', 'Enter');
    await page.waitForSelector('.toast');
    const [toast, bar] = await Promise.all([page.locator('.toast').boundingBox(), page.locator('[data-test=cart-bar]').boundingBox()]);
    assert.ok(toast.y + toast.height <= bar.y || toast.y >= bar.y + bar.height, 'the toast covers the cart bar');
    await screenshot(page, 'cashier-toast-390x844');
    assert.equal(await page.getByRole('button', { name: '退出' }).count(), 1);
    const menu = await page.locator('.menu-btn').boundingBox();
    assert.ok(menu.width >= 44 && menu.height >= 44, `menu button ${menu.width}×${menu.height}`);
    await page.context().close();
  });
});

describe('times and printer messages', () => {
  it("shows an order and its receipt job at one time, the shop's, in the interface language", async () => {
    // The server runs on Shanghai time; the shop's setting says UTC.
    await api.call('PUT', 'settings', { timezone: 'UTC', time_format: '24h' });
    try {
      const o = await api.call('POST', 'orders', { idempotencyKey: 'e2e-times', items: [{ productId: await productId('蛋挞'), qty: 1 }] });
      for (const lang of ['zh-CN', 'en-US']) {
        const page = await newPage(browser, server.base);
        await signIn(page);
        await page.goto(`/orders?lang=${lang}`);
        await page.locator('.order-row', { hasText: o.orderNo }).click();
        const orderAt = await text(page, '[data-test=created-at]');
        await page.goto('/settings?section=print');
        const jobAt = await page.locator(`[data-test=print-jobs] tr:has-text("${o.orderNo}") td`).first().innerText();
        assert.equal(orderAt, jobAt, `${lang}: the order and its receipt disagree`);
        // UTC is eight hours behind the server's own clock text.
        const [, hh, mm] = /(\d{2}):(\d{2}):\d{2}/.exec(orderAt);
        const local = /(\d{2}):(\d{2}):\d{2}$/.exec(o.createdAt);
        assert.equal((Number(local[1]) * 60 + Number(local[2]) - Number(hh) * 60 - Number(mm) + 1440) % 1440, 480, orderAt);
        assert.match(orderAt, lang === 'zh-CN' ? /^\d{4}\/\d{2}\/\d{2} / : /^\d{2}\/\d{2}\/\d{4}, /);
        await page.context().close();
      }
    } finally {
      await api.call('PUT', 'settings', { timezone: 'Asia/Shanghai', time_format: 'auto' });
    }
  });

  it('explains a refused printer in plain words, with the detail beneath', async () => {
    for (const [lang, cause] of [['zh-CN', /打印机拒绝了连接/], ['en-US', /The printer refused the connection/]]) {
      const page = await newPage(browser, server.base);
      await signIn(page);
      await page.goto(`/settings?section=print&lang=${lang}`);
      // Nothing listens on port 1 of this machine.
      await page.fill('[data-test=printer-test] input[name=target]', 'tcp://127.0.0.1:1');
      await page.click('[data-test=printer-test] button[type=submit]');
      await page.waitForSelector('[data-test=test-outcome].error');
      assert.match(await text(page, '[data-test=test-cause]'), cause);
      assert.match(await text(page, '[data-test=test-outcome]'), /127\.0\.0\.1:1/);
      await screenshot(page, `printer-test-${lang}-1366x768`);
      await page.context().close();
    }
  });
});

// Refunds and voids are served by routes that may not be in this build yet; without them the
// request falls through to the page shell and the test is reported as skipped.
async function serverHas(action) {
  const res = await fetch(`${server.base}/pos/v1/orders/L00000000-0000/${action}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${api.token}`, 'Content-Type': 'application/json' },
    body: '{}',
  });
  return (res.headers.get('content-type') ?? '').includes('json');
}

describe('orders screen', () => {
  it('shows details, reprints, and warns of held orders about to be cancelled', async () => {
    await api.call('PUT', 'settings', { hold_expire_minutes: '3' });
    const held = await api.call('POST', 'orders', {
      idempotencyKey: 'e2e-held-warn', hold: true, items: [{ productId: await productId('芋泥波波'), qty: 1 }],
    });
    const paid = await api.call('POST', 'orders', {
      idempotencyKey: 'e2e-reprint', cashMinor: 5000, items: [{ productId: await productId('厚乳拿铁'), qty: 2 }],
    });
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/orders');
    await page.waitForSelector('[data-test=expiring]');
    assert.match(await text(page, '[data-test=expiring]'), /^1 笔挂单/);
    await page.fill('input[name=q]', paid.orderNo);
    assert.equal(await page.locator('.order-row').count(), 1);
    await page.locator('.order-row').click();
    await page.waitForSelector('[data-test=order-detail] table');
    const detail = await text(page, '[data-test=order-detail]');
    assert.match(detail, /厚乳拿铁[\s\S]*2[\s\S]*￥30\.00/);
    assert.match(detail, /实收现金\s*￥50\.00[\s\S]*找零\s*￥20\.00/);
    await page.click('button:has-text("补打小票")');
    await page.waitForSelector('.toast.ok');
    // A held order has nothing to refund or void.
    await page.fill('input[name=q]', held.orderNo);
    await page.locator('.order-row').click();
    await page.waitForSelector(`[data-test=order-detail] h1:has-text("${held.orderNo}")`);
    assert.equal(await page.locator('.detail-actions button:has-text("退款")').count(), 0);
    await api.call('PUT', 'settings', { hold_expire_minutes: '30' });
    await page.context().close();
  });

  it('refunds one piece of an order', async (t) => {
    if (!(await serverHas('refund'))) {
      t.skip('the server has no refund route yet');
      return;
    }
    const o = await api.call('POST', 'orders', {
      idempotencyKey: 'e2e-refund',
      items: [{ productId: await productId('珍珠奶茶'), qty: 2 }],
    });
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/orders');
    await page.locator('.order-row', { hasText: o.orderNo }).click();
    await page.waitForSelector('[data-test=order-detail] table');
    await page.click('text=退款');
    await page.click('label:has-text("部分商品")');
    await page.fill('input[name=refund-qty-0]', '1');
    await page.click('button:has-text("确认退款")');
    await page.waitForSelector('[data-test=refund-total]');
    assert.equal(await text(page, '[data-test=refund-total]'), '￥13.00');
    assert.equal(await page.locator('td.refunded').innerText(), '1');
    const after = await api.call('GET', `orders/${o.orderNo}`);
    assert.equal(after.items[0].refundedQty, 1);
    assert.equal(after.refundAmountMinor, 1300);
    await screenshot(page, 'orders-1366x768');
    await page.context().close();
  });
});

describe('orders screen: void', () => {
  it('voids a paid order with a reason', async (t) => {
    if (!(await serverHas('void'))) {
      t.skip('the server has no void route yet');
      return;
    }
    const o = await api.call('POST', 'orders', {
      idempotencyKey: 'e2e-void',
      items: [{ productId: await productId('蛋挞'), qty: 1 }],
    });
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/orders');
    await page.locator('.order-row', { hasText: o.orderNo }).click();
    await page.waitForSelector('[data-test=order-detail] table');
    await page.click('.detail-actions button:has-text("作废")');
    await page.fill('input[name=void-reason]', '重复下单');
    await page.click('button:has-text("确认作废")');
    await page.waitForSelector('[data-test=order-detail] .tag.void');
    const after = await api.call('GET', `orders/${o.orderNo}`);
    assert.equal(after.status, 'void');
    assert.equal(after.voidReason, '重复下单');
    await page.context().close();
  });
});

describe('connection state', () => {
  it('turns the status bar to offline when the server stops answering', async () => {
    const own = await startServer();
    const page = await newPage(browser, own.base);
    try {
      await signIn(page);
      await page.waitForSelector('.statusbar.online');
      await own.stop();
      await page.waitForSelector('.statusbar.offline', { timeout: 20000 });
      assert.equal(await text(page, '[data-test=connection]'), '离线');
    } finally {
      await page.context().close();
      await own.stop();
    }
  });
});

describe('shift screen', () => {
  it('opens a shift and closes it with counted cash, the difference and the required note', async () => {
    const page = await newPage(browser, server.base);
    await signIn(page);
    await page.goto('/shift');
    await page.fill('input[name=opening]', '200');
    await page.click('button:has-text("开班")');
    await page.waitForSelector('[data-test=expected]');
    await api.call('POST', 'orders', { idempotencyKey: 'e2e-shift', items: [{ productId: await productId('椰果奶茶'), qty: 1 }] });
    await page.reload();
    await page.waitForSelector('[data-test=expected]');
    assert.equal(await text(page, '[data-test=expected]'), '￥212.00');
    await page.fill('input[name=counted]', '210');
    assert.match(await text(page, '[data-test=live-difference]'), /-￥2\.00/);
    await page.click('button:has-text("结班")');
    assert.match(await text(page, '.shift-form .notice.error'), /请填写备注/);
    await page.fill('textarea[name=note]', '找错零钱');
    await page.click('button:has-text("结班")');
    await page.waitForSelector('[data-test=difference]');
    assert.equal(await text(page, '[data-test=difference]'), '-￥2.00');
    const shift = await api.call('GET', 'shifts/latest');
    assert.equal(shift.status, 'closed');
    assert.equal(shift.differenceMinor, -200);
    assert.equal(shift.note, '找错零钱');
    await screenshot(page, 'shift-1366x768');
    await page.context().close();
  });
});

// Last in this file: it adds a second template's products to the shop.
describe('switching the industry template', () => {
  it("refreshes the kitchen categories and the products filter that are open", async () => {
    const page = await newPage(browser, server.base);
    await signIn(page);
    const apply = async (id) => {
      await page.evaluate(() => window.dispatchEvent(new CustomEvent('pos:setup')));
      await page.click(`[data-template=${id}]`);
      const applied = page.waitForResponse((r) => r.url().includes(`/catalog/templates/${id}/apply`));
      await page.click('[data-test=apply-template]');
      await applied;
      await page.waitForSelector('[data-test=template-applied]');
      await page.click('[data-test=wizard-skip]');
      await page.waitForSelector('[data-test=wizard]', { state: 'detached' });
    };
    await page.goto('/products');
    await page.waitForSelector('select[name=category-filter] option:nth-child(2)', { state: 'attached' });
    const filterHas = (name) => page.locator(`select[name=category-filter] option:text-is("${name}")`).count();
    assert.equal(await filterHas('面包'), 0);
    await apply('bakery');
    await page.waitForFunction(() => [...document.querySelectorAll('select[name=category-filter] option')].some((o) => o.textContent.trim() === '面包'));

    await page.goto('/settings?section=print');
    const chips = async () => (await page.locator('section:has(input[name=kitchen_categories]) [role=group] button').allInnerTexts()).map((c) => c.trim());
    await page.waitForFunction(() => document.querySelectorAll('section:has(input[name=kitchen_categories]) [role=group] button').length > 0);
    assert.ok(!(await chips()).includes('烤串'));
    await apply('bbq');
    await page.waitForFunction(() => [...document.querySelectorAll('section:has(input[name=kitchen_categories]) [role=group] button')].some((b) => b.textContent.trim() === '烤串'));
    await page.context().close();
  });
});
