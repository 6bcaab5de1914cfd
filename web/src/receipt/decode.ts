// Reads the ESC/POS byte stream a printer is sent back into the commands it holds, for the
// receipt preview. It knows the commands the server's builder writes (initialise, alignment, bold,
// character size, line feed, raster image, QR, CODE39 barcode, cut) and a few a printer would
// also take; any other byte becomes an `unknown` op, so the preview shows it instead of dropping
// it. Text is GBK, as the printer reads it; a run that is really UTF-8 (the builder's fallback for
// characters GBK lacks) is flagged, because the printer prints it as garbage.

export type Op =
  | { op: 'init' }
  | { op: 'align'; n: number }
  | { op: 'bold'; on: boolean; n: number }
  | { op: 'size'; width: number; height: number } // GS ! n: 1–8 times each way
  | { op: 'mode'; n: number } // ESC ! n: bold, double height and width bits
  | { op: 'lf' }
  | { op: 'text'; bytes: Uint8Array; ended: boolean; utf8: boolean }
  | { op: 'cut'; feed: number }
  | { op: 'barcodeHeight'; n: number }
  | { op: 'barcodeWidth'; n: number }
  | { op: 'barcodeText'; n: number }
  | { op: 'barcode'; data: Uint8Array }
  | { op: 'qrModel'; n: number }
  | { op: 'qrModule'; n: number }
  | { op: 'qrLevel'; n: number }
  | { op: 'qrStore'; data: Uint8Array }
  | { op: 'qrPrint' }
  | { op: 'raster'; mode: number; bytesPerRow: number; rows: number; bits: Uint8Array }
  | { op: 'unknown'; bytes: Uint8Array };

const LF = 0x0a;
const ESC = 0x1b;
const GS = 0x1d;

const utf8Strict = new TextDecoder('utf-8', { fatal: true });
const gbkStrict = new TextDecoder('gbk', { fatal: true });

// True when a run is the builder's UTF-8 fallback: valid UTF-8 with characters beyond ASCII that
// GBK cannot have produced (bytes that do not read as GBK, or a 4-byte sequence such as an emoji).
export function sentAsUtf8(b: Uint8Array): boolean {
  if (!b.some((x) => x >= 0x80)) return false;
  try {
    utf8Strict.decode(b);
  } catch {
    return false;
  }
  if (b.some((x) => x >= 0xf0)) return true;
  try {
    gbkStrict.decode(b);
    return false;
  } catch {
    return true;
  }
}

export function decode(bytes: Uint8Array): Op[] {
  const ops: Op[] = [];
  let i = 0;
  const left = () => bytes.length - i;
  const at = (k: number) => bytes[i + k];
  const unknown = (n: number) => {
    const len = Math.max(1, Math.min(n, left()));
    ops.push({ op: 'unknown', bytes: bytes.slice(i, i + len) });
    i += len;
  };

  const esc = () => {
    if (left() < 2) return unknown(left());
    if (at(1) === 0x40) {
      ops.push({ op: 'init' });
      i += 2;
      return;
    }
    if (left() < 3 || ![0x61, 0x45, 0x21].includes(at(1))) return unknown(Math.min(3, left()));
    const n = at(2);
    if (at(1) === 0x61) ops.push({ op: 'align', n });
    else if (at(1) === 0x45) ops.push({ op: 'bold', on: (n & 1) === 1, n });
    else ops.push({ op: 'mode', n });
    i += 3;
  };

  const gs = () => {
    if (left() < 3) return unknown(left());
    const f = at(1);
    const n = at(2);
    switch (f) {
      case 0x56: // V: cut; the builder writes function B (feed, then partial cut)
        if (n === 0x42 && left() >= 4) {
          ops.push({ op: 'cut', feed: at(3) });
          i += 4;
        } else if (n === 0x00 || n === 0x01 || n === 0x30 || n === 0x31) {
          ops.push({ op: 'cut', feed: 0 });
          i += 3;
        } else unknown(3);
        return;
      case 0x21:
        ops.push({ op: 'size', width: ((n >> 4) & 7) + 1, height: (n & 7) + 1 });
        i += 3;
        return;
      case 0x68:
        ops.push({ op: 'barcodeHeight', n });
        i += 3;
        return;
      case 0x77:
        ops.push({ op: 'barcodeWidth', n });
        i += 3;
        return;
      case 0x48:
        ops.push({ op: 'barcodeText', n });
        i += 3;
        return;
      case 0x6b: // k: only CODE39 in the length-prefixed form
        if (n !== 0x45 || left() < 4 || left() < 4 + at(3)) return unknown(Math.min(4, left()));
        ops.push({ op: 'barcode', data: bytes.slice(i + 4, i + 4 + at(3)) });
        i += 4 + at(3);
        return;
      case 0x28:
        return qr();
      case 0x76:
        return raster();
      default:
        return unknown(3);
    }
  };

  // GS ( k pL pH cn fn …: the QR functions of symbol type 0x31.
  const qr = () => {
    if (left() < 7 || at(2) !== 0x6b) return unknown(3);
    const len = at(3) + 256 * at(4);
    if (len < 2 || left() < 5 + len || at(5) !== 0x31) return unknown(Math.min(5 + len, left()));
    const p = bytes.slice(i + 7, i + 5 + len);
    const arg = p.length ? p[0] : -1;
    switch (at(6)) {
      case 0x41:
        ops.push({ op: 'qrModel', n: arg - 0x30 });
        break;
      case 0x43:
        ops.push({ op: 'qrModule', n: arg });
        break;
      case 0x45:
        ops.push({ op: 'qrLevel', n: arg - 0x30 });
        break;
      case 0x50:
        ops.push({ op: 'qrStore', data: p.slice(1) });
        break;
      case 0x51:
        ops.push({ op: 'qrPrint' });
        break;
      default:
        return unknown(5 + len);
    }
    i += 5 + len;
  };

  // GS v 0 m xL xH yL yH and the rows.
  const raster = () => {
    if (left() < 8 || at(2) !== 0x30) return unknown(Math.min(8, left()));
    const bpr = at(4) + 256 * at(5);
    const rows = at(6) + 256 * at(7);
    if (left() < 8 + bpr * rows) return unknown(left());
    ops.push({ op: 'raster', mode: at(3), bytesPerRow: bpr, rows, bits: bytes.slice(i + 8, i + 8 + bpr * rows) });
    i += 8 + bpr * rows;
  };

  while (i < bytes.length) {
    const c = at(0);
    if (c === LF) {
      ops.push({ op: 'lf' });
      i++;
    } else if (c === ESC) esc();
    else if (c === GS) gs();
    else if (c < 0x20 || c === 0x7f) unknown(1);
    else {
      let end = i;
      while (end < bytes.length && bytes[end] >= 0x20 && bytes[end] !== 0x7f) end++;
      const ended = end < bytes.length && bytes[end] === LF;
      const run = bytes.slice(i, end);
      ops.push({ op: 'text', bytes: run, ended, utf8: sentAsUtf8(run) });
      i = end + (ended ? 1 : 0);
    }
  }
  return ops;
}

const hex = (b: Uint8Array) =>
  Array.from(b, (x) => x.toString(16).toUpperCase().padStart(2, '0')).join('');
export const hexSpaced = (b: Uint8Array) =>
  Array.from(b, (x) => x.toString(16).toUpperCase().padStart(2, '0')).join(' ');

const gbkLoose = new TextDecoder('gbk');
const utf8Loose = new TextDecoder('utf-8');

function showSpaces(s: string): string {
  return s.replace(/ {2,}/g, (m) => `<${m.length} sp>`);
}

// The ops in the one-line-per-command form the server's layout tests read, so that a fixture
// written by those tests can be compared line for line with what the preview decoded.
export function describe(ops: Op[]): string[] {
  const out: string[] = [];
  const levels = ['L', 'M', 'Q', 'H'];
  for (const o of ops) {
    switch (o.op) {
      case 'init':
        out.push('[INIT]');
        break;
      case 'align':
        out.push(`[ALIGN ${['left', 'center', 'right'][o.n] ?? o.n}]`);
        break;
      case 'bold':
        out.push(o.n === 1 ? '[BOLD on]' : o.n === 0 ? '[BOLD off]' : `[BOLD ${o.n}]`);
        break;
      case 'size':
        out.push(`[SIZE ${o.width}x${o.height}]`);
        break;
      case 'mode':
        out.push(`[MODE ${o.n}]`);
        break;
      case 'lf':
        out.push('[LF]');
        break;
      case 'text': {
        const suffix = o.ended ? ': ' : ' (no LF): ';
        if (o.utf8) out.push('utf8 text' + suffix + showSpaces(utf8Loose.decode(o.bytes)));
        else {
          try {
            out.push('text' + suffix + showSpaces(gbkStrict.decode(o.bytes)));
          } catch {
            out.push(`[?? ${hex(o.bytes)}]`);
          }
        }
        break;
      }
      case 'cut':
        out.push(o.feed === 0 ? '[CUT]' : `[CUT feed ${o.feed}]`);
        break;
      case 'barcodeHeight':
        out.push(`[BARCODE height ${o.n}]`);
        break;
      case 'barcodeWidth':
        out.push(`[BARCODE width ${o.n}]`);
        break;
      case 'barcodeText':
        out.push(o.n === 2 ? '[BARCODE text below]' : `[BARCODE text ${o.n}]`);
        break;
      case 'barcode':
        out.push(`[BARCODE CODE39 ${utf8Loose.decode(o.data)}]`);
        break;
      case 'qrModel':
        out.push(`[QR model ${o.n}]`);
        break;
      case 'qrModule':
        out.push(`[QR module ${o.n}]`);
        break;
      case 'qrLevel':
        out.push(`[QR level ${levels[o.n] ?? '?'}]`);
        break;
      case 'qrStore':
        out.push(`[QR store "${utf8Loose.decode(o.data)}"]`);
        break;
      case 'qrPrint':
        out.push('[QR print]');
        break;
      case 'raster': {
        let head = `[RASTER ${o.bytesPerRow * 8}x${o.rows}`;
        if (o.mode !== 0) head += ` mode ${o.mode}`;
        out.push(head + ']');
        if (o.bytesPerRow <= 8 && o.rows <= 16) {
          for (let y = 0; y < o.rows; y++) {
            let row = '  ';
            for (let x = 0; x < o.bytesPerRow * 8; x++) {
              row += (o.bits[y * o.bytesPerRow + (x >> 3)] >> (7 - (x & 7))) & 1 ? '#' : '.';
            }
            out.push(row);
          }
        }
        break;
      }
      case 'unknown':
        out.push(`[?? ${hex(o.bytes)}]`);
        break;
    }
  }
  return out;
}

// Text of a GBK run as the printer shows it (bytes it cannot read as "?").
export function gbkText(b: Uint8Array): string {
  return gbkLoose.decode(b);
}
