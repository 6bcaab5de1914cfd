// Timing of the cashier screen with a large catalogue (not a test: prints figures).
// Usage: TILLHOP_BIN=build/tillhop node bench/cashier.mjs [products]
import fs from 'node:fs';
import path from 'node:path';
import { Api, startServer } from '../lib/server.mjs';
import { launch, newPage, signIn } from '../lib/browser.mjs';

const count = Number(process.argv[2] ?? 5000);
const server = await startServer();
try {
  const api = await Api.signIn(server.base);
  const cats = ['奶茶', '果茶', '咖啡', '甜品', '小吃', '主食', '饮品', '酒水'];
  let next = 0;
  await Promise.all(
    Array.from({ length: 8 }, async () => {
      while (next < count) {
        const i = next++;
        await api.call('POST', 'products', {
          name: `商品 ${i} ${['珍珠', '椰果', '芋泥', '芝士'][i % 4]}`,
          category: cats[i % cats.length],
          price: 5 + (i % 50),
          barcode: String(6900000000000 + i),
          hot: i % 17 === 0,
        });
      }
    }),
  );
  const browser = await launch();
  const page = await newPage(browser, server.base);
  await signIn(page);
  const loads = [];
  const fetches = [];
  for (let run = 0; run < 5; run++) {
    await page.goto('/');
    await page.waitForFunction(() => document.querySelectorAll('.tile[data-id]').length > 0);
    loads.push(await page.evaluate(() => performance.now()));
    fetches.push(await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/pos/v1/products'))?.duration ?? NaN));
  }
  // One keystroke: the input event, the filtering and the next frame painted.
  const keys = await page.evaluate(async () => {
    const input = document.querySelector('[data-test=search]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const out = [];
    for (const text of ['商', '商品', '商品 1', '商品 12', '珍', '珍珠', '6900000004', '69000000049', '咖', '']) {
      const t0 = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await frame();
      out.push(performance.now() - t0);
    }
    return out;
  });
  await browser.close();
  const sorted = (a) => [...a].sort((x, y) => x - y);
  const dist = path.join(path.dirname(process.env.TILLHOP_BIN ?? ''), 'web-dist', 'assets');
  let size = 0;
  if (fs.existsSync(dist)) for (const f of fs.readdirSync(dist)) if (/\.(js|css)$/.test(f)) size += fs.statSync(path.join(dist, f)).size;
  console.log(`products: ${count}`);
  console.log(`load to first tiles (ms, 5 runs): ${loads.map((x) => x.toFixed(0)).join(' ')}; median ${sorted(loads)[2].toFixed(0)}`);
  console.log(`of which GET /pos/v1/products (ms): ${fetches.map((x) => x.toFixed(0)).join(' ')}`);
  console.log(`search keystroke to painted frame (ms): ${keys.map((x) => x.toFixed(1)).join(' ')}; max ${Math.max(...keys).toFixed(1)}`);
  if (size) console.log(`JS + CSS: ${size} bytes (${(size / 1024).toFixed(1)} KiB) before compression`);
} finally {
  await server.stop();
}
