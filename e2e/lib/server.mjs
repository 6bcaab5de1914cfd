// Starts the real tillhop executable on a free loopback port with a fresh data directory, and
// talks to its API for test set-up.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const ADMIN_PIN = '246810';

export function binary() {
  const p = process.env.TILLHOP_BIN || path.join(here, '..', '..', 'build-test', 'tillhop');
  if (!fs.existsSync(p)) throw new Error(`tillhop executable not found at ${p} (set TILLHOP_BIN)`);
  return p;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A port found free may be taken again before the server binds it: then the server exits with
// its listen error and another port is tried.
// `backups: true` keeps the snapshots on (the start-up one, the schedule and the routes).
export async function startServer({ backups = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tillhop-e2e-'));
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const db = path.join(dir, 'data', 'pos.db');
    const log = fs.openSync(path.join(dir, `server-${attempt}.log`), 'w');
    const child = spawn(
      binary(),
      ['-addr', `127.0.0.1:${port}`, '-db', db, '-admin-pin', ADMIN_PIN, ...(backups ? [] : ['-no-backup']), '-no-open', '-no-tray'],
      { cwd: dir, stdio: ['ignore', log, log], env: { ...process.env, TZ: process.env.TZ || 'Asia/Shanghai' } },
    );
    let exited = false;
    child.once('exit', () => (exited = true));
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 30000;
    while (!exited && Date.now() < deadline) {
      try {
        const v = await (await fetch(`${base}/version`)).json();
        // Make sure it is our process that answers on this port.
        if (path.resolve(v.db) === path.resolve(db)) {
          return { base, port, dir, child, stop: () => stopServer(child, dir) };
        }
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    if (!exited) child.kill('SIGKILL');
  }
  throw new Error(`tillhop did not start; logs in ${dir}`);
}

const running = (child) => child.exitCode === null && child.signalCode === null;

async function stopServer(child, dir) {
  if (running(child)) {
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await Promise.race([gone, sleep(10000)]);
    if (running(child)) child.kill('SIGKILL');
  }
  fs.rmSync(dir, { recursive: true, force: true });
}

// A small API client for set-up and for checking what the server stored.
export class Api {
  constructor(base, token = '') {
    this.base = base;
    this.token = token;
  }
  async call(method, p, body) {
    const headers = {};
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const res = await fetch(`${this.base}/pos/v1/${p}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let json;
    try {
      json = text ? JSON.parse(text) : undefined;
    } catch {
      json = undefined;
    }
    if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${text}`);
    return json;
  }
  static async signIn(base, username = 'admin', pin = ADMIN_PIN) {
    const api = new Api(base);
    const res = await api.call('POST', 'auth/login', { username, pin });
    api.token = res.token;
    return api;
  }
}
