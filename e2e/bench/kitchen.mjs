// How soon a sale reaches the kitchen screens, and what the screens cost (not a test: prints
// figures). Eight screens of one station are open in Chromium; sixteen tills sell over plain
// HTTP. The sixteen sign in at once, as at the opening of the shop.
// 1. Ticket painted: each measured sale is timed from the moment its answer reaches the till to
//    the frame after its ticket entered the last of the eight screens (and the first screen, and
//    the event at a plain stream reader, to tell the browser's part from the server's). Rounds
//    alternate between a quiet shop and the tills selling at a steady pace, so both figures share
//    the machine's state. The eight screens share one machine here, where a kitchen has a
//    tablet each, so the last screen's figure is the pessimistic one.
// 2. Sale time: the tills selling as fast as they are answered, rounds alternating between the
//    eight screens open and none, so what the open streams cost a sale shows against the same
//    load without them.
// 3. Memory per open stream: the growth of the server's resident size as streams are opened 200
//    at a time, per stream.
// A till request that fails is counted by what failed (the run goes on) and printed.
// Usage: TILLHOP_BIN=build/tillhop node bench/kitchen.mjs [sales per condition] [ms between a till's sales]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { Api, startServer } from '../lib/server.mjs';
import { launch, newPage, signIn } from '../lib/browser.mjs';

const SALES = Number(process.argv[2] ?? 50);
// A till's pace while the tickets are timed: one sale every 4 s each, 4 sales a second in all,
// several times a lunch rush; the board a kitchen keeps then stays the size kitchens see.
const TILL_GAP = Number(process.argv[3] ?? 4000);
const SCREENS = 8;
const TILLS = 16;
const ROUNDS = 10; // per part, alternating
const SELL_MS = 1500; // a round of the sale-time part
const STREAM_STEP = 200;
const STREAM_STEPS = 5;

const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const spread = (xs, unit = 'ms', digits = 1) => {
  const s = [...xs].sort((a, b) => a - b);
  const f = (x) => x.toFixed(digits);
  return `min ${f(s[0])} / median ${f(s[Math.floor(s.length / 2)])} / max ${f(s[s.length - 1])} ${unit} (n=${s.length})`;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const server = await startServer();
let browser;
try {
  const api = await Api.signIn(server.base);
  const tea = await api.call('POST', 'products', { name: '杨枝甘露', category: '饮品', price: 18 });
  const station = await api.call('POST', 'kitchen/stations', { name: '总厨', printer: 'bench-null', categories: '' });
  // The screen alone: the bench times the screens, not a printer that is not there.
  await api.call('PUT', `kitchen/outputs/${station.ID}`, { output: 'screen' });

  browser = await launch();
  const screens = [];
  for (let i = 0; i < SCREENS; i++) {
    const page = await newPage(browser, server.base, { width: 1024, height: 768 });
    await signIn(page);
    await page.evaluate((id) => {
      localStorage.setItem('pos.kitchen.station', String(id));
      // A chime per ticket at this rate only floods the headless browser's audio.
      localStorage.setItem('pos.kitchen.sound', 'off');
    }, station.ID);
    screens.push(page);
  }
  // Opens the kitchen screen live and records, on the shared wall clock, when each ticket's card
  // was first painted (the frame after the card entered the page).
  const openScreen = async (page) => {
    await page.goto('/kitchen');
    await page.waitForFunction(() => document.querySelector('[data-test=kds-link]')?.textContent.trim() === '实时');
    await page.evaluate(() => {
      window.painted = {};
      window.inPage = {};
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('[data-test=kds-ticket]')) {
          const no = el.dataset.order;
          if (no && !(no in window.painted)) {
            window.painted[no] = 0;
            window.inPage[no] = Date.now();
            requestAnimationFrame(() => setTimeout(() => (window.painted[no] = Date.now()), 0));
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
  };
  const openAll = () => Promise.all(screens.map(openScreen));
  // A blank page ends the screen's stream.
  const closeAll = () => Promise.all(screens.map((p) => p.goto('about:blank')));
  await openAll();

  let key = 0;
  const sell = (a) => a.call('POST', 'orders', { idempotencyKey: `bench-kds-${++key}`, items: [{ productId: tea.id, qty: 1 }] });
  // The shop opens: every till signs in at once.
  const tills = await Promise.all(Array.from({ length: TILLS }, () => Api.signIn(server.base)));
  const measuring = await Api.signIn(server.base);
  // A plain stream reader beside the screens: when each ticket's event left the server, so the
  // figure splits into the server's part and the browser's.
  const arrived = {};
  const reader = http.get(`${server.base}/pos/v1/kitchen/display/events?station=${station.ID}`, { headers: { Authorization: `Bearer ${measuring.token}` } }, (res) => {
    let buf = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => {
      const at = Date.now();
      buf += chunk;
      const events = buf.split('\n\n');
      buf = events.pop();
      for (const ev of events) {
        const data = /^data: (.*)$/m.exec(ev);
        if (!data) continue;
        const no = JSON.parse(data[1]).orderNo;
        if (no && !(no in arrived)) arrived[no] = at;
      }
    });
  });
  const failures = new Map(); // what a till's failed request said -> how many
  const failed = (e) => {
    const what = e.cause?.code ?? e.message;
    failures.set(what, (failures.get(what) ?? 0) + 1);
  };
  // The tills sell until stop() is called, each one sale every `gap` ms (0: as fast as they are
  // answered); each answer time goes to `times`.
  const selling = (gap, times) => {
    let on = true;
    const done = Promise.all(
      tills.map(async (t) => {
        await sleep(Math.random() * gap);
        while (on) {
          const t0 = performance.now();
          try {
            await sell(t);
            times?.push(performance.now() - t0);
          } catch (e) {
            failed(e);
          }
          if (gap) await sleep(Math.max(0, gap - (performance.now() - t0)));
        }
      }),
    );
    return async () => {
      on = false;
      await done;
    };
  };
  // Done tickets leave the screens, so every round starts from a short list.
  const clearBoard = async () => {
    const board = await api.call('GET', `kitchen/display?station=${station.ID}`);
    let next = 0;
    await Promise.all(
      Array.from({ length: 8 }, async () => {
        while (next < board.tickets.length) {
          const t = board.tickets[next++];
          if (!t.bumpedAt) await api.call('POST', `kitchen/tickets/${t.id}/bump`, {});
        }
      }),
    );
    return board.tickets.length;
  };

  // 1. Ticket painted after the sale's answer.
  const painted = { quiet: [], busy: [] };
  const streamed = { quiet: [], busy: [] };
  const firstPainted = { quiet: [], busy: [] };
  const inPage = { quiet: [], busy: [] };
  const perRound = Math.ceil(SALES / (ROUNDS / 2));
  const board = [];
  for (let round = 0; round < ROUNDS; round++) {
    const busy = round % 2 === 1;
    const stop = busy ? selling(TILL_GAP) : async () => {};
    for (let i = 0; i < perRound; i++) {
      const o = await sell(measuring);
      const answered = Date.now();
      const times = await Promise.all(
        screens.map((p) =>
          p.waitForFunction((no) => window.painted?.[no] > 0 && [window.inPage[no], window.painted[no]], o.orderNo, { polling: 10, timeout: 20000 }).then((h) => h.jsonValue()),
        ),
      );
      const kind = busy ? 'busy' : 'quiet';
      painted[kind].push(Math.max(...times.map((t) => t[1])) - answered);
      firstPainted[kind].push(Math.min(...times.map((t) => t[1])) - answered);
      inPage[kind].push(Math.max(...times.map((t) => t[0])) - answered);
      streamed[kind].push(arrived[o.orderNo] - answered);
    }
    await stop();
    if (busy) board.push(await clearBoard());
  }

  // 2. Sale time with the screens open and with none.
  const sales = { open: [], none: [] };
  for (let round = 0; round < ROUNDS; round++) {
    const open = round % 2 === 0;
    if (open) await openAll();
    else await closeAll();
    const stop = selling(0, sales[open ? 'open' : 'none']);
    await sleep(SELL_MS);
    await stop();
    await clearBoard();
  }

  console.log(`machine: ${os.cpus().length} cores, load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  console.log(`ticket painted on all ${SCREENS} screens after the sale's answer:`);
  console.log(`  quiet shop:            ${spread(painted.quiet)}`);
  console.log(`  ${TILLS} tills selling:     ${spread(painted.busy)} (each one sale every ${TILL_GAP} ms)`);
  for (const [what, figures] of [
    ['on the first screen', firstPainted],
    ['card in the last page (before its frame)', inPage],
    ['event at a plain stream reader', streamed],
  ]) {
    console.log(`  ${what}:`);
    console.log(`    quiet:   ${spread(figures.quiet)}`);
    console.log(`    selling: ${spread(figures.busy)}`);
  }
  console.log(`  (tickets on the board at the end of a busy round: ${spread(board, '', 0)})`);
  console.log(`sale answer time, ${TILLS} tills selling as fast as answered:`);
  console.log(`  ${SCREENS} screens open:        ${spread(sales.open)}`);
  console.log(`  no screen open:        ${spread(sales.none)}`);
  console.log(`  sales per second:      ${((sales.open.length / (SELL_MS * (ROUNDS / 2))) * 1000).toFixed(0)} with screens, ${((sales.none.length / (SELL_MS * (ROUNDS / 2))) * 1000).toFixed(0)} without`);
  console.log(`till requests failed: ${failures.size ? [...failures].map(([k, n]) => `${k} x${n}`).join(', ') : 'none'}`);

  // 3. Memory per open stream: streams opened 200 at a time, each step's growth of the server's
  // resident size shared among its streams.
  await closeAll();
  const streams = [];
  const perStream = [];
  const openStream = () =>
    new Promise((resolve, reject) => {
      const req = http.get(`${server.base}/pos/v1/kitchen/display/events?station=${station.ID}`, { headers: { Authorization: `Bearer ${measuring.token}` } }, (res) => {
        if (res.statusCode !== 200) reject(new Error(`event stream: ${res.statusCode}`));
        res.resume();
        resolve();
      });
      req.on('error', reject);
      streams.push(req);
    });
  let before = rss(server.child.pid);
  const first = before;
  for (let step = 0; step < STREAM_STEPS; step++) {
    for (let i = 0; i < STREAM_STEP; i++) await openStream();
    const now = rss(server.child.pid);
    perStream.push((now - before) / STREAM_STEP);
    before = now;
  }
  console.log(`memory per open stream (server RSS, ${STREAM_STEPS} steps of ${STREAM_STEP}): ${spread(perStream, 'KiB')}`);
  console.log(`  RSS ${first} KiB with no stream open, ${before} KiB with ${streams.length}`);
  for (const r of [...streams, reader]) r.destroy();
} finally {
  await browser?.close();
  await server.stop();
}
