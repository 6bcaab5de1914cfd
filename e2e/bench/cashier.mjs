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
  // Time to usable: from navigation to the first tiles drawn. Runs alternate between an empty
  // cart (the baseline) and a cart of 10 lines kept from before the reload, which the till
  // restores and reprices against the catalogue before it is usable.
  const products = await api.call('GET', 'products');
  const kept = JSON.stringify({
    payKey: '',
    lines: products.slice(0, 10).map((p) => {
      const price = Math.round(p.price * 100);
      return { key: p.id, productId: p.id, name: p.name, listPriceMinor: price, priceMinor: price, qty: 2, choices: [] };
    }),
  });
  const loads = { empty: [], restored: [] };
  const fetches = [];
  for (let run = 0; run < 10; run++) {
    const kind = run % 2 ? 'restored' : 'empty';
    await page.evaluate((text) => (text ? localStorage.setItem('pos.cart', text) : localStorage.removeItem('pos.cart')), kind === 'restored' ? kept : '');
    await page.goto('/');
    await page.waitForFunction(() => document.querySelectorAll('.tile[data-id]').length > 0);
    if (kind === 'restored') await page.waitForFunction(() => document.querySelectorAll('.cart-line').length === 10);
    loads[kind].push(await page.evaluate(() => performance.now()));
    fetches.push(await page.evaluate(() => performance.getEntriesByType('resource').find((e) => e.name.endsWith('/pos/v1/products'))?.duration ?? NaN));
  }
  // What the till itself loads: script and style as the browser decoded them (before compression).
  const tillAssets = await page.evaluate(() =>
    performance
      .getEntriesByType('resource')
      .filter((e) => /\.(js|css)$/.test(new URL(e.name).pathname))
      .reduce((sum, e) => sum + e.decodedBodySize, 0),
  );
  await page.evaluate(() => localStorage.removeItem('pos.cart'));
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
  const spread = (a) => {
    const x = sorted(a);
    return `min ${x[0].toFixed(0)} / median ${x[Math.floor(x.length / 2)].toFixed(0)} / max ${x[x.length - 1].toFixed(0)}`;
  };
  const dist = path.join(path.dirname(process.env.TILLHOP_BIN ?? ''), 'web-dist', 'assets');
  let size = 0;
  if (fs.existsSync(dist)) for (const f of fs.readdirSync(dist)) if (/\.(js|css)$/.test(f)) size += fs.statSync(path.join(dist, f)).size;
  console.log(`products: ${count}`);
  console.log(`time to usable, empty cart (ms, ${loads.empty.length} runs): ${spread(loads.empty)}`);
  console.log(`time to usable, 10 kept lines restored (ms, ${loads.restored.length} runs): ${spread(loads.restored)}`);
  console.log(`of which GET /pos/v1/products (ms): ${spread(fetches)}`);
  console.log(`search keystroke to painted frame (ms): ${spread(keys)}`);
  console.log(`JS + CSS loaded by the till: ${tillAssets} bytes (${(tillAssets / 1024).toFixed(1)} KiB) before compression`);
  if (size) console.log(`JS + CSS, all screens: ${size} bytes (${(size / 1024).toFixed(1)} KiB) before compression`);
} finally {
  await server.stop();
}
