// Money crosses the API as whole fen (keys ending in "Minor"); people see and type yuan with two
// decimals. Conversions happen here and only at that edge; cart arithmetic stays in whole fen.

// Yuan → fen, rounded to a whole number. The detour through 15 significant digits keeps
// 1.005 × 100 = 100.49999… from rounding down.
export function toMinor(yuan: number): number {
  if (!Number.isFinite(yuan)) return NaN;
  return Math.round(Number((yuan * 100).toPrecision(15)));
}

// Yuan → fen exactly as the server rounds: the binary product yuan × 100, halves away from zero
// (1.005 gives 100 here, 101 in toMinor). For working out what the server will answer.
export function serverMinor(yuan: number): number {
  const p = yuan * 100;
  return Math.sign(p) * Math.round(Math.abs(p));
}

export function fromMinor(minor: number): number {
  return minor / 100;
}

// A typed amount of yuan ("12", "12.5", " 12.30 ") → fen; null for anything else (letters, two
// dots, more than two decimals, a sign).
export function parseYuan(text: string): number | null {
  const s = text.trim();
  if (!/^\d{1,12}(\.\d{0,2})?$/.test(s) && !/^\.\d{1,2}$/.test(s)) return null;
  return toMinor(Number(s));
}

// Two decimals, grouped thousands are left out on purpose: tills show plain figures.
export function formatYuan(yuan: number, symbol = ''): string {
  const minor = toMinor(yuan);
  const sign = minor < 0 ? '-' : '';
  const abs = Math.abs(minor);
  const whole = Math.floor(abs / 100);
  const cents = String(abs % 100).padStart(2, '0');
  return `${sign}${symbol}${whole}.${cents}`;
}

export function formatMinor(minor: number, symbol = ''): string {
  return formatYuan(fromMinor(minor), symbol);
}

type Plain = null | boolean | number | string | Plain[] | { [k: string]: Plain };

// Incoming JSON: every field whose name ends in "Minor" becomes yuan under the name without the
// suffix ("payableMinor": 1230 → "payable": 12.3), at any depth.
export function fromMinorFields<T = unknown>(value: unknown): T {
  return convert(value as Plain) as T;
}

function convert(v: Plain): Plain {
  if (Array.isArray(v)) return v.map(convert);
  if (v && typeof v === 'object') {
    const out: { [k: string]: Plain } = {};
    for (const [k, x] of Object.entries(v)) {
      if (k.length > 5 && k.endsWith('Minor') && typeof x === 'number') {
        out[k.slice(0, -5)] = fromMinor(x);
      } else {
        out[k] = convert(x);
      }
    }
    return out;
  }
  return v;
}
