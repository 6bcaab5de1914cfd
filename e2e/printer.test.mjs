// The printers in the browser: paper width and cash drawer in the print settings, a network
// printer's status in the settings and the till's status bar, and the manager's "open cash drawer"
// in the till menu. A small TCP printer on loopback answers the real-time status queries.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { Api, startServer } from './lib/server.mjs';
import { launch, newPage, screenshot, signIn } from './lib/browser.mjs';

const TILL = { width: 1366, height: 768 };
const PHONE = { width: 390, height: 844 };

// The answer bytes to DLE EOT 1, 2 and 4 of a printer in each state.
const ANSWERS = {
  ready: [0x12, 0x12, 0x12],
  paper_out: [0x1a, 0x32, 0x72],
  cover_open: [0x1a, 0x16, 0x12],
};

// A network printer that answers DLE EOT n as a printer in `state.now` would.
async function fakePrinter() {
  const state = { now: 'ready', queries: 0 };
  const srv = net.createServer((sock) => {
    let pending = Buffer.alloc(0);
    sock.on('error', () => {});
    sock.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      const out = [];
      let i = 0;
      for (; i + 2 < pending.length; i++) {
        if (pending[i] !== 0x10 || pending[i + 1] !== 0x04) continue;
        const n = pending[i + 2];
        state.queries++;
        out.push(ANSWERS[state.now][n === 4 ? 2 : n - 1]);
        i += 2;
      }
      pending = pending.subarray(i);
      if (out.length) sock.write(Buffer.from(out));
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  state.text = `tcp://127.0.0.1:${srv.address().port}`;
  state.close = () => new Promise((r) => srv.close(r));
  return state;
}

let server;
let api;
let browser;
let printer;

before(async () => {
  server = await startServer();
  api = await Api.signIn(server.base);
  browser = await launch();
  printer = await fakePrinter();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await printer?.close();
});

const isPut = (r) => r.url().endsWith('/pos/v1/settings') && r.request().method() === 'PUT';

async function openPrintSettings(size) {
  const page = await newPage(browser, server.base, size);
  await signIn(page);
  await page.goto('/settings?section=print');
  await page.waitForSelector('[data-test=drawer-paper]');
  return page;
}

describe('print settings', () => {
  it('sets 80 mm paper and the cash drawer, refusing a pulse the printer cannot send', async () => {
    const page = await openPrintSettings(TILL);
    // The drawer's own fields appear once it is switched on.
    assert.equal(await page.locator('input[name=drawer_on_ms]').count(), 0);
    await page.check('input[name=paper_width][value="80"]');
    await page.check('input[name=drawer_enabled]');
    await page.check('input[name=drawer_pin][value="5"]');
    await page.fill('input[name=drawer_on_ms]', '9999');
    await page.click('[data-test=save]');
    await page.waitForSelector('[data-test=drawer-paper] .set-error');
    assert.match(await page.locator('[data-test=drawer-paper] .set-error').innerText(), /2 到 510/);
    assert.equal((await api.call('GET', 'settings')).paper_width, undefined, 'nothing was saved');

    await page.fill('input[name=drawer_on_ms]', '60');
    const saved = page.waitForResponse(isPut);
    await page.click('[data-test=save]');
    assert.deepEqual((await saved).request().postDataJSON(), {
      paper_width: '80',
      drawer_enabled: 'true',
      drawer_pin: '5',
      drawer_on_ms: '60',
    });
    // The refused save's "please fix" notice goes once the save goes through.
    await page.waitForSelector('.toast.ok');
    assert.equal(await page.locator('.toast.error').count(), 0);
    const now = await api.call('GET', 'settings');
    assert.equal(now.paper_width, '80');
    assert.equal(now.drawer_enabled, 'true');
    await page.waitForSelector('[data-test=drawer-paper] [data-test=open-drawer]');
    await screenshot(page, 'printer-settings-till');
    // The receipt preview beside the shop's texts is drawn on the chosen paper.
    await page.click('.set-nav [data-section=shop]');
    await page.waitForSelector('[data-test=receipt-preview][data-width="80"] [data-test=receipt-sheet]');
    await screenshot(page, 'printer-preview-80-till');
    await page.click('.set-nav [data-section=print]');
    await page.waitForSelector('[data-test=drawer-paper]');
    await page.setViewportSize(PHONE);
    await page.locator('[data-test=drawer-paper]').scrollIntoViewIfNeeded();
    await screenshot(page, 'printer-settings-phone');
    await page.context().close();
  });

  it('adds a kitchen station on its own paper width', async () => {
    const page = await openPrintSettings(TILL);
    await page.fill('input[name=station_name]', '烧烤档');
    await page.fill('input[name=station_printer]', 'KITCHEN-80');
    await page.selectOption('select[name=station_width]', '80');
    await page.click('[data-test=stations] button[type=submit]');
    await page.waitForSelector('[data-test=stations] td:has-text("烧烤档")');
    const stations = await api.call('GET', 'kitchen/stations');
    assert.equal(stations.find((s) => s.Name === '烧烤档').PaperWidth, 80);
    assert.ok(await page.locator('[data-test=stations] td:has-text("80 毫米")').count());
    await page.context().close();
  });

  it("shows a network printer's state from the test and in the till's status bar", async () => {
    printer.now = 'paper_out';
    const page = await openPrintSettings(TILL);
    await page.fill('input[name=target]', printer.text);
    await page.click('[data-test=printer-test] button[type=submit]');
    await page.waitForSelector('[data-test=test-outcome].error');
    assert.match(await page.locator('[data-test=test-outcome]').innerText(), /打印机缺纸/);
    await page.waitForSelector(`[data-test=printer-states] li:has-text("${printer.text}")`);
    assert.match(await page.locator('[data-test=printer-states] li').innerText(), /打印机缺纸/);
    await page.locator('[data-test=printer-states]').scrollIntoViewIfNeeded();
    await screenshot(page, 'printer-states-till');

    await page.goto('/');
    await page.waitForSelector('[data-test=printer-alert]');
    assert.equal((await page.locator('[data-test=printer-alert]').innerText()).trim(), '打印机缺纸');
    await screenshot(page, 'printer-alert-till');
    await page.setViewportSize(PHONE);
    await screenshot(page, 'printer-alert-phone');

    // Paper in: the next look (the server asks a faulty printer again) clears the notice.
    printer.now = 'ready';
    await page.waitForSelector('[data-test=printer-alert]', { state: 'detached', timeout: 40000 });
    await page.context().close();
  });
});

describe('till menu', () => {
  it("opens the cash drawer for a manager, records who did, and is absent for a cashier", async () => {
    const page = await newPage(browser, server.base, TILL);
    await signIn(page);
    await page.click('.menu-btn');
    await page.waitForSelector('.drawer [data-test=open-drawer]');
    await screenshot(page, 'printer-drawer-menu-till');
    await page.click('.drawer [data-test=open-drawer]');
    await page.waitForSelector('.toast.ok:has-text("钱箱已打开")');
    const audit = await api.call('GET', 'audit?limit=5&offset=0');
    const row = audit.items.find((e) => e.action === 'drawer_open');
    assert.ok(row, 'the audit list has the opening');
    assert.equal(row.operator, (await api.call('GET', 'auth/me')).name);
    await page.setViewportSize(PHONE);
    await page.click('.menu-btn');
    await page.waitForSelector('.drawer [data-test=open-drawer]');
    await screenshot(page, 'printer-drawer-menu-phone');
    await page.context().close();

    await api.call('POST', 'staff', { username: 'xiaoli', pin: '135790', role: 'cashier', name: '小李' });
    const cashier = await newPage(browser, server.base, TILL);
    await signIn(cashier, { username: 'xiaoli', pin: '135790' });
    await cashier.click('.menu-btn');
    await cashier.waitForSelector('.drawer');
    assert.equal(await cashier.locator('[data-test=open-drawer]').count(), 0);
    await cashier.context().close();

    // Switched off, a manager does not see it either.
    await api.call('PUT', 'settings', { drawer_enabled: 'false' });
    const off = await newPage(browser, server.base, TILL);
    await signIn(off);
    await off.click('.menu-btn');
    await off.waitForSelector('.drawer');
    assert.equal(await off.locator('[data-test=open-drawer]').count(), 0);
    await off.context().close();
  });
});
