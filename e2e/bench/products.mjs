// Timing of the products screen with a large catalogue (not a test: prints figures).
// Usage: TILLHOP_BIN=build/tillhop node bench/products.mjs [products]
import { Api, startServer } from '../lib/server.mjs';
import { launch, newPage, signIn } from '../lib/browser.mjs';
import { importCSV } from '../lib/products.mjs';

const count = Number(process.argv[2] ?? 20000);
const server = await startServer();
try {
  const api = await Api.signIn(server.base);
  const lines = ['名称,条码,类目,售价,成本,热销'];
  const cats = ['奶茶', '果茶', '咖啡', '甜品', '小吃', '主食', '饮品', '酒水'];
  for (let i = 0; i < count; i++) lines.push(`商品 ${i},${6900000000000 + i},${cats[i % cats.length]},${5 + (i % 50)},2,否`);
  await importCSV(api, lines.join('\n'));
  const browser = await launch();
  const page = await newPage(browser, server.base);
  await signIn(page);
  const loads = [];
  for (let run = 0; run < 5; run++) {
    await page.goto('/products');
    await page.waitForSelector('[data-test=product-rows] tbody tr');
    loads.push(await page.evaluate(() => performance.now()));
  }
  const rows = await page.locator('[data-test=product-rows] tbody tr').count();
  // One keystroke, a page turn and a category change: the event, the work and the next frame.
  const steps = await page.evaluate(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const input = document.querySelector('input[name=product-search]');
    const out = [];
    for (const text of ['商', '商品', '商品 1', '商品 12', '690000000', '6900000019999', '咖', '']) {
      const t0 = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await frame();
      out.push(['key', performance.now() - t0]);
    }
    for (let i = 0; i < 5; i++) {
      const t0 = performance.now();
      [...document.querySelectorAll('.pager button')].at(-1).click();
      await frame();
      out.push(['page', performance.now() - t0]);
    }
    const select = document.querySelector('select[name=category-filter]');
    for (const v of ['咖啡', '']) {
      const t0 = performance.now();
      select.value = v;
      select.dispatchEvent(new Event('change'));
      await frame();
      out.push(['category', performance.now() - t0]);
    }
    return out;
  });
  await browser.close();
  const sorted = (a) => [...a].sort((x, y) => x - y);
  const of = (k) => steps.filter((s) => s[0] === k).map((s) => s[1]);
  console.log(`products: ${count}; rows drawn: ${rows}`);
  console.log(`load to first rows (ms, 5 runs): ${loads.map((x) => x.toFixed(0)).join(' ')}; median ${sorted(loads)[2].toFixed(0)}`);
  for (const k of ['key', 'page', 'category']) {
    console.log(`${k} to painted frame (ms): ${of(k).map((x) => x.toFixed(1)).join(' ')}; max ${Math.max(...of(k)).toFixed(1)}`);
  }
} finally {
  await server.stop();
}
