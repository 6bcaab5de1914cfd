// Timing of the stock pages with a large catalogue, every product tracked (not a test: prints
// figures). Usage: TILLHOP_BIN=/abs/path/tillhop node bench/stock.mjs [products]
import { Api, startServer } from '../lib/server.mjs';
import { launch, newPage, signIn } from '../lib/browser.mjs';

const count = Number(process.argv[2] ?? 20000);
const server = await startServer();
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const fmt = (a) => `${a.map((x) => x.toFixed(1)).join(' ')}; median ${median(a).toFixed(1)}`;

try {
  const api = await Api.signIn(server.base);
  const lines = ['名称,条码,类目,售价,成本,热销'];
  for (let i = 0; i < count; i++) lines.push(`货品 ${i} ${['红', '绿', '蓝', '白'][i % 4]},${6900000000000 + i},类${i % 12},${5 + (i % 40)},1,否`);
  const res = await fetch(`${server.base}/pos/v1/products/import`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${api.token}`, 'Content-Type': 'text/csv' },
    body: lines.join('\n'),
  });
  const imported = await res.json();
  if (imported.imported !== count) throw new Error(`imported ${JSON.stringify(imported).slice(0, 200)}`);
  const ids = (await api.call('GET', 'products?includeInactive=true')).map((p) => Number(p.id));
  // Every product tracked, through purchases of 2,000 lines each.
  for (let i = 0; i < ids.length; i += 2000) {
    const items = ids.slice(i, i + 2000).map((id, k) => ({ productId: id, qty: 1 + ((i + k) % 50), unitCost: 100 }));
    await api.call('POST', 'purchases', { supplier: 'bench', items });
  }
  const browser = await launch();
  const page = await newPage(browser, server.base);
  await signIn(page);

  const loads = [];
  for (let run = 0; run < 5; run++) {
    await page.goto('/products/stock');
    await page.waitForSelector('[data-test=stock-table] tbody tr');
    loads.push(await page.evaluate(() => performance.now()));
  }
  const fetches = await page.evaluate(() =>
    performance.getEntriesByType('resource').filter((e) => e.name.includes('/pos/v1/stock') || e.name.includes('/pos/v1/products')).map((e) => `${e.name.replace(/^.*\/pos\/v1\//, '')} ${e.duration.toFixed(0)}`),
  );
  const keys = await page.evaluate(async (texts) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const input = document.querySelector('[data-test=stock-search]');
    const out = [];
    for (const text of texts) {
      const t0 = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await frame();
      out.push(performance.now() - t0);
    }
    return out;
  }, ['货', '货品', '货品 1', '货品 19', '红', '6900000001', '69000000012', '类3', '']);
  const pages = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const out = [];
    for (let i = 0; i < 5; i++) {
      const next = [...document.querySelectorAll('.pager button')].at(-1);
      const t0 = performance.now();
      next.click();
      await frame();
      out.push(performance.now() - t0);
    }
    return out;
  });

  // A stocktake of every product: opening it, and typing one count.
  const sheet = await api.call('POST', 'stocktakes', { note: 'bench' });
  const opens = [];
  for (let run = 0; run < 3; run++) {
    await page.goto(`/products/stocktakes?sheet=${sheet.id}`);
    await page.waitForSelector('[data-test=count-table] input');
    opens.push(await page.evaluate(() => performance.now()));
  }
  const typing = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const out = [];
    const boxes = [...document.querySelectorAll('[data-test=count-table] input')];
    for (let i = 0; i < 10; i++) {
      const t0 = performance.now();
      boxes[i].value = String(i + 3);
      boxes[i].dispatchEvent(new Event('input'));
      await frame();
      out.push(performance.now() - t0);
    }
    return out;
  });
  await browser.close();
  console.log(`tracked products: ${count}`);
  console.log(`/products/stock load to first rows (ms): ${fmt(loads)}`);
  console.log(`of which (ms, last load): ${fetches.join(', ')}`);
  console.log(`search keystroke to painted frame (ms): ${fmt(keys)}`);
  console.log(`next page to painted frame (ms): ${fmt(pages)}`);
  console.log(`stocktake of ${count} lines, load to first boxes (ms): ${fmt(opens)}`);
  console.log(`count keystroke to painted frame (ms): ${fmt(typing)}`);
} finally {
  await server.stop();
}
