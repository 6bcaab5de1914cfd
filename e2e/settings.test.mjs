// The settings screen, the first-run wizard and the sample-data banner, in Debian's Chromium
// against the real server: one fresh database for the run, so the wizard test comes first.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';

const TILL = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };
const WIDE = { width: 1920, height: 1080 };

let server;
let api;
let browser;

before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const settings = () => api.call('GET', 'settings');
const text = (page, sel) => page.locator(sel).innerText();
const isPut = (r) => r.url().endsWith('/pos/v1/settings') && r.request().method() === 'PUT';

// No sideways scrolling at any size.
async function fitsWidth(page) {
  const over = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(over <= 0, `page is ${over}px wider than the window`);
}

describe('first run', () => {
  it('walks a fresh shop through the wizard: template, shop name, finish, and it stays away', async () => {
    assert.equal((await settings()).setup_done, 'false');
    const templates = await api.call('GET', 'catalog/templates?lang=zh-CN');
    const bakery = templates.find((t) => t.id === 'bakery');
    assert.ok(bakery, 'the bakery template is offered');

    const page = await newPage(browser, server.base, TILL);
    await signIn(page, { firstRun: true });
    await page.waitForSelector('[data-test=wizard]');
    await page.waitForSelector('[data-template=bakery]');
    await screenshot(page, 'settings-wizard-type-till');
    await page.click('[data-template=bakery]');
    const applied = page.waitForResponse((r) => r.url().includes('/catalog/templates/bakery/apply'));
    await page.click('[data-test=apply-template]');
    assert.equal((await applied).status(), 200);
    assert.match(await text(page, '[data-test=template-applied]'), new RegExp(`${bakery.productCount} 个商品`));

    await page.click('[data-test=wizard-next]');
    await page.fill('input[name=ob_shop_name]', '晨光面包坊');
    await page.fill('input[name=ob_shop_phone]', '021-5555 0101');
    await page.check('input[name=ob_round][value=jiao]');
    await screenshot(page, 'settings-wizard-shop-till');
    const put = page.waitForRequest((r) => r.url().endsWith('/pos/v1/settings') && r.method() === 'PUT');
    await page.click('[data-test=wizard-next]');
    // The footer was left empty: it is not sent, so the template's footer stays.
    assert.deepEqual((await put).postDataJSON(), { shop_name: '晨光面包坊', shop_phone: '021-5555 0101', round_mode: 'jiao' });
    await page.waitForSelector('[data-test=wizard-to-staff]');
    await screenshot(page, 'settings-wizard-staff-till');
    await page.click('[data-test=wizard-next]');
    await page.waitForSelector('[data-test=wizard-finish]');
    await screenshot(page, 'settings-wizard-tips-till');
    await page.click('[data-test=wizard-finish]');
    await page.waitForSelector('[data-test=wizard]', { state: 'detached' });

    const after = await settings();
    assert.equal(after.setup_done, 'true');
    assert.equal(after.shop_name, '晨光面包坊');
    assert.equal(after.round_mode, 'jiao');
    assert.equal(after.industry, 'bakery');
    // The template's products are in the catalogue and on the till, which reloaded them.
    const products = await api.call('GET', 'products');
    const names = new Set(products.map((p) => p.category));
    for (const c of bakery.categories) assert.ok(names.has(c), `category ${c} exists`);
    await page.waitForSelector('.tile:has-text("牛角包")');

    await page.reload();
    await page.waitForSelector('.tile');
    await page.waitForSelector('.statusbar');
    assert.equal(await page.locator('[data-test=wizard]').count(), 0);
    await page.context().close();
  });

  it('skipping stores setup_done and saves nothing left empty; steps shown at phone size', async () => {
    await api.call('PUT', 'settings', { setup_done: 'false' });
    const before = await settings();
    // A cashier is never asked to set up the shop.
    await api.call('POST', 'staff', { name: '小周', username: 'zhou', pin: '2468', role: 'cashier' });
    const till = await newPage(browser, server.base, TILL);
    await signIn(till, { username: 'zhou', pin: '2468', firstRun: true });
    await till.waitForSelector('.tile');
    assert.equal(await till.locator('[data-test=wizard]').count(), 0);
    await till.context().close();

    const page = await newPage(browser, server.base, PHONE);
    await signIn(page, { firstRun: true });
    await page.waitForSelector('[data-template=tea]');
    // The keyboard stays in the wizard: the till behind it is out of reach.
    for (let i = 0; i < 12; i++) await page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
    assert.ok(await page.evaluate(() => !!document.activeElement?.closest('[data-test=wizard]')));
    await fitsWidth(page);
    await screenshot(page, 'settings-wizard-type-phone');
    const puts = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/pos/v1/settings') && r.method() === 'PUT') puts.push(r.postDataJSON());
    });
    await page.click('[data-test=wizard-next]');
    await page.waitForSelector('input[name=ob_shop_name]');
    await screenshot(page, 'settings-wizard-shop-phone');
    await page.click('[data-test=wizard-next]'); // nothing filled in: nothing to send
    await page.waitForSelector('[data-test=wizard-to-staff]');
    await screenshot(page, 'settings-wizard-staff-phone');
    await page.click('[data-test=wizard-next]');
    await page.waitForSelector('[data-test=wizard-finish]');
    await fitsWidth(page);
    await screenshot(page, 'settings-wizard-tips-phone');
    await page.click('[data-test=wizard-skip]');
    await page.waitForSelector('[data-test=wizard]', { state: 'detached' });
    assert.deepEqual(puts, [{ setup_done: 'true' }]);
    const after = await settings();
    assert.equal(after.setup_done, 'true');
    assert.equal(after.shop_name, before.shop_name);
    assert.equal(after.shop_footer, before.shop_footer);

    // Signing in again does not bring it back.
    await page.evaluate(() => localStorage.removeItem('pos.token'));
    await signIn(page, { firstRun: true });
    await page.waitForSelector('.tile');
    assert.equal(await page.locator('[data-test=wizard]').count(), 0);
    await page.context().close();
  });

  it('shows the sample-data banner with three sample orders until it is dismissed', async () => {
    const ordersBefore = (await api.call('GET', 'orders?limit=50')).length;
    // The banner lasts until the wizard is finished; a cashier sees it without the wizard.
    await api.call('PUT', 'settings', { setup_done: 'false' });
    const page = await newPage(browser, server.base, TILL);
    await signIn(page, { username: 'zhou', pin: '2468', firstRun: true });
    await page.waitForSelector('[data-test=demo-banner]');
    await page.waitForSelector('.tile');
    await screenshot(page, 'settings-demo-banner-till');
    await page.click('[data-test=demo-show]');
    await page.waitForSelector('[data-test=demo-order]');
    assert.equal(await page.locator('[data-test=demo-order]').count(), 3);
    await screenshot(page, 'settings-demo-orders-till');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-test=demo-order]', { state: 'detached' });
    await page.setViewportSize(PHONE);
    await fitsWidth(page);
    await screenshot(page, 'settings-demo-banner-phone');
    await page.click('[data-test=demo-dismiss]');
    await page.waitForSelector('[data-test=demo-banner]', { state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('pos_demo_seen')), '1');
    await page.reload();
    await page.waitForSelector('.tile');
    assert.equal(await page.locator('[data-test=demo-banner]').count(), 0);
    // The sample orders never reached the server.
    assert.equal((await api.call('GET', 'orders?limit=50')).length, ordersBefore);
    await api.call('PUT', 'settings', { setup_done: 'true' });
    await page.context().close();
  });
});

describe('settings screen', () => {
  it('saves only what changed, shows problems by their field, and keeps the values after a reload', async () => {
    const page = await newPage(browser, server.base, TILL);
    await signIn(page);
    await page.goto('/settings?section=shop');
    await page.waitForSelector('input[name=shop_name]');
    assert.equal(await page.inputValue('input[name=shop_name]'), '晨光面包坊');
    await page.fill('input[name=shop_footer]', '每天 7 点出炉');
    await page.fill('input[name=receipt_qr_text]', 'https://example.com/r');
    assert.match(await text(page, '[data-test=savebar]'), /2 项修改未保存/);
    const put = page.waitForRequest((r) => r.url().endsWith('/pos/v1/settings') && r.method() === 'PUT');
    await page.click('[data-test=save]');
    assert.deepEqual((await put).postDataJSON(), { shop_footer: '每天 7 点出炉', receipt_qr_text: 'https://example.com/r' });
    await page.waitForSelector('[data-test=savebar]', { state: 'detached' });

    // Another till changes the phone meanwhile: saving here takes its value, never puts the old one back.
    await api.call('PUT', 'settings', { shop_phone: '021-6666 0202' });
    await page.fill('textarea[name=receipt_footer]', 'Wi-Fi: bread2026');
    const put2 = page.waitForResponse(isPut);
    await page.click('[data-test=save]');
    assert.deepEqual((await put2).request().postDataJSON(), { receipt_footer: 'Wi-Fi: bread2026' });
    await page.waitForSelector('[data-test=savebar]', { state: 'detached' });
    assert.equal(await page.inputValue('input[name=shop_phone]'), '021-6666 0202');

    // Checked before sending: a points rate of 0 would be read as 100; a bonus rule of 0 is skipped.
    await page.click('[data-section=cashier]');
    await page.waitForSelector('input[name=points_per_yuan]');
    await page.check('input[name=stock_block_when_short]');
    await page.waitForSelector('[data-test=savebar]');
    await page.uncheck('input[name=stock_block_when_short]'); // back as it was: nothing to save
    await page.waitForSelector('[data-test=savebar]', { state: 'detached' });
    await page.check('input[name=perm_refund_cashier]');
    await page.fill('input[name=points_per_yuan]', '0');
    await page.click('[data-test=bonus] .set-row-add');
    await page.fill('input[name="topup_bonus_rules.0.threshold"]', '0');
    await page.fill('input[name="topup_bonus_rules.0.bonus"]', '50');
    let sent = 0;
    const count = (r) => {
      if (r.url().endsWith('/pos/v1/settings') && r.method() === 'PUT') sent++;
    };
    page.on('request', count);
    await page.click('[data-test=save]');
    await page.waitForSelector('.set-field.invalid:has(input[name=points_per_yuan]) .set-error');
    assert.match(await text(page, '.set-field.invalid:has(input[name=points_per_yuan]) .set-error'), /不小于 1 的整数/);
    assert.match(await text(page, '[data-test=bonus] .set-error'), /第 1 行/);
    await page.waitForSelector('[data-section=cashier] .set-dot.bad');
    await screenshot(page, 'settings-cashier-errors-till');
    page.off('request', count);
    assert.equal(sent, 0);
    assert.equal((await settings()).perm_refund_cashier, 'false');

    await page.fill('input[name=points_per_yuan]', '50');
    await page.fill('input[name="topup_bonus_rules.0.threshold"]', '500');
    const saved = page.waitForResponse(isPut);
    await page.click('[data-test=save]');
    assert.equal((await saved).status(), 200);
    await page.waitForSelector('[data-test=savebar]', { state: 'detached' });
    let now = await settings();
    assert.equal(now.perm_refund_cashier, 'true');
    assert.equal(now.points_per_yuan, '50');
    assert.equal(now.topup_bonus_rules, '500:50');
    assert.equal(now.member_tiers, '0:普通会员:0:1,1000:银卡会员:2:2,5000:金卡会员:5:3', 'untouched tiers are not rewritten');

    // Account: currency brings its symbol; the tax rate is checked.
    await page.click('[data-section=account]');
    await page.selectOption('select[name=currency]', 'HKD');
    assert.equal(await page.inputValue('input[name=currency_symbol]'), 'HK$');
    await page.selectOption('select[name=timezone]', 'Asia/Hong_Kong');
    await page.fill('input[name=tax_rate]', '120');
    await page.click('[data-test=save]');
    await page.waitForSelector('.set-field.invalid:has(input[name=tax_rate])');
    await page.fill('input[name=tax_rate]', '6');
    const saved2 = page.waitForResponse(isPut);
    await page.click('[data-test=save]');
    assert.deepEqual((await saved2).request().postDataJSON(), {
      currency: 'HKD',
      currency_symbol: 'HK$',
      timezone: 'Asia/Hong_Kong',
      tax_rate: '6',
    });

    await page.reload();
    await page.waitForSelector('select[name=currency]');
    assert.equal(await page.inputValue('select[name=currency]'), 'HKD');
    assert.equal(await page.inputValue('input[name=tax_rate]'), '6');
    await page.click('[data-section=cashier]');
    assert.ok(await page.isChecked('input[name=perm_refund_cashier]'));
    assert.equal(await page.inputValue('input[name="topup_bonus_rules.0.bonus"]'), '50');
    now = await settings();
    assert.equal(now.tax_rate, '6');
    // Put the money back as the other tests expect it.
    await api.call('PUT', 'settings', { currency: 'CNY', currency_symbol: '￥', timezone: 'Asia/Shanghai' });
    await page.context().close();
  });

  it('tests a printer, keeps kitchen stations, lists print jobs and uploads the logo', async () => {
    // A sale makes a print job to list.
    const product = (await api.call('GET', 'products'))[0];
    await api.call('POST', 'orders', { idempotencyKey: 'settings-print-job', items: [{ productId: String(product.id), qty: 1 }] });
    const printer = net.createServer((s) => s.destroy());
    await new Promise((r) => printer.listen(0, '127.0.0.1', r));
    const port = printer.address().port;
    try {
      const page = await newPage(browser, server.base, TILL);
      await signIn(page);
      await page.goto('/settings?section=print');
      await page.waitForSelector('[data-test=printer-test] input[name=target]');
      await page.fill('input[name=target]', `tcp://127.0.0.1:${port}`);
      await page.click('[data-test=printer-test] button[type=submit]');
      await page.waitForSelector('[data-test=test-outcome].ok');
      assert.equal(await text(page, '[data-test=test-outcome]'), `已连通 127.0.0.1:${port}`);
      await page.fill('input[name=target]', 'tcp://');
      await page.click('[data-test=printer-test] button[type=submit]');
      await page.waitForSelector('[data-test=test-outcome].error');

      await page.fill('input[name=station_name]', '热厨');
      await page.fill('input[name=station_printer]', 'tcp://');
      await page.click('[data-test=stations] button[type=submit]');
      await page.waitForSelector('[data-test=stations] .notice.error');
      assert.match(await text(page, '[data-test=stations] .notice.error'), /打印机地址不合法/);
      await page.fill('input[name=station_printer]', `tcp://127.0.0.1:${port}`);
      await page.fill('input[name=station_categories]', '面包,蛋糕');
      await page.click('[data-test=stations] button[type=submit]');
      await page.waitForSelector('[data-test=stations] td:has-text("热厨")');
      const stations = await api.call('GET', 'kitchen/stations');
      assert.equal(stations.length, 1);
      assert.equal(stations[0].Printer, `tcp://127.0.0.1:${port}`);

      await page.waitForSelector('[data-test=print-jobs] tbody tr');
      await page.setViewportSize(WIDE);
      await screenshot(page, 'settings-print-wide');
      await page.setViewportSize(TILL);

      await page.click('[data-test=stations] td.r button'); // asks once
      await page.click('[data-test=stations] td.r button.solid');
      await page.waitForSelector('[data-test=stations] td:has-text("热厨")', { state: 'detached' });
      assert.equal((await api.call('GET', 'kitchen/stations')).length, 0);

      await page.click('[data-section=shop]');
      const png = Buffer.from(
        'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
        'base64',
      );
      const uploaded = page.waitForResponse((r) => r.url().endsWith('/pos/v1/settings/logo'));
      await page.setInputFiles('input[name=logo]', { name: 'logo.png', mimeType: 'image/png', buffer: png });
      assert.equal((await uploaded).status(), 200);
      await page.waitForSelector('[data-test=logo-state]:has-text("logo.png")');
      assert.equal((await settings()).receipt_logo, 'logo.png');
      await page.setInputFiles('input[name=logo]', { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
      await page.waitForSelector('.set-card .notice.error');
      assert.match(await text(page, '.set-card .notice.error'), /只支持 png\/jpeg 图片/);
      await page.context().close();
    } finally {
      printer.close();
    }
  });

  it('shows the version, data location, phone access hint and the firewall answer', async () => {
    const version = await (await fetch(`${server.base}/version`)).json();
    const page = await newPage(browser, server.base, TILL);
    await signIn(page);
    await page.goto('/settings?section=about');
    await page.waitForSelector('[data-test=version]');
    assert.equal(await text(page, '[data-test=version]'), version.version);
    assert.equal(await text(page, '[data-test=data-dir]'), version.db.replace(/\/[^/]*$/, ''));
    // The test server listens on loopback only: the hint to start with the LAN option.
    assert.match(await text(page, '[data-test=lan-hint]'), /-lan/);
    const answer = await api.call('POST', 'system/firewall/allow');
    await page.click('.set-firewall button');
    await page.waitForSelector('[data-test=firewall-outcome]');
    assert.equal(await text(page, '[data-test=firewall-outcome]'), answer.message);

    // The wizard can be run again on purpose, and skipping it leaves the shop set up.
    await page.click('[data-test=rerun-setup]');
    await page.waitForSelector('[data-test=wizard] [data-template]');
    await page.click('[data-test=wizard-skip]');
    await page.waitForSelector('[data-test=wizard]', { state: 'detached' });
    assert.equal((await settings()).setup_done, 'true');
    await page.context().close();
  });

  it('fits every section at the till, on a phone one section at a time, in both languages', async () => {
    for (const [size, name] of [
      [TILL, 'till'],
      [PHONE, 'phone'],
    ]) {
      const page = await newPage(browser, server.base, size);
      await signIn(page);
      await page.goto('/settings');
      await page.waitForSelector('.set-nav');
      if (name === 'phone') {
        // The list of sections first, then one section with a way back.
        assert.equal(await page.locator('.set-body').isVisible(), false);
        await screenshot(page, 'settings-list-phone');
      }
      for (const s of ['print', 'shop', 'cashier', 'account', 'about']) {
        await page.click(`[data-section=${s}]`);
        await page.waitForSelector(`.set-body .set-cards`);
        await page.waitForLoadState('networkidle');
        await fitsWidth(page);
        await screenshot(page, `settings-${s}-${name}`);
        if (name === 'phone') {
          assert.equal(await page.locator('.set-nav').isVisible(), false);
          await page.click('.set-back');
          await page.waitForSelector('.set-nav', { state: 'visible' });
        }
      }
      await page.context().close();
    }
    const page = await newPage(browser, server.base, TILL);
    await page.goto('/login?lang=en-US');
    await signIn(page);
    await page.goto('/settings?section=cashier');
    await page.waitForSelector('[data-test=tiers] .set-row');
    assert.match(await text(page, '.set-section-title'), /Till rules/);
    await screenshot(page, 'settings-cashier-till-en');
    // The printer test's answer comes from the server in Chinese and is shown in English.
    await page.click('[data-section=print]');
    await page.fill('input[name=target]', 'tcp://');
    await page.click('[data-test=printer-test] button[type=submit]');
    await page.waitForSelector('[data-test=test-outcome].error');
    const outcome = await text(page, '[data-test=test-outcome]');
    assert.ok(outcome.trim() && !/[\u4e00-\u9fff]/.test(outcome), `shown in English: ${outcome}`);
    await page.context().close();
    const phone = await newPage(browser, server.base, PHONE);
    await phone.goto('/login?lang=en-US');
    await signIn(phone);
    await phone.evaluate(() => window.dispatchEvent(new CustomEvent('pos:setup')));
    await phone.waitForSelector('[data-test=wizard] [data-template]');
    await screenshot(phone, 'settings-wizard-type-phone-en');
    await phone.click('[data-test=wizard-skip]');
    await phone.waitForSelector('[data-test=wizard]', { state: 'detached' });
    await phone.context().close();
  });
});
