// What the printer makes of the decoded commands: a strip 384 dots wide (58 mm) or 576 (80 mm)
// with a fixed grid of twelve-dot columns, 32 or 48 (a GBK double-byte character takes two), text
// lines wrapped at the paper's edge, images, QR codes and barcodes placed by the alignment in force, and a cut wherever the
// printer cuts. Every command the decoder did not know is kept as a visible marker.
import { encode } from 'uqr';
import { code39Bars } from './code39';
import { decode, hexSpaced, type Op } from './decode';

// The paper in the printer: dots across and columns of the character grid.
export type Paper = { dots: number; cols: number };
export const PAPER_58: Paper = { dots: 384, cols: 32 };
export const PAPER_80: Paper = { dots: 576, cols: 48 };
// The shop's paper_width setting: "80" is 80 mm, anything else 58 mm.
export const paperFor = (width: string | undefined) => (width?.trim() === '80' ? PAPER_80 : PAPER_58);
export const DOTS = PAPER_58.dots;
export const COLS = PAPER_58.cols;
export const CELL = DOTS / COLS; // dots per column, the same on both papers
const CHAR_H = 24;
const LINE_GAP = 6; // the printer's default line spacing is 30 dots

export type Cell = { ch: string; cols: number; bold: boolean; w: number; h: number; bad: boolean };

export type Block =
  | { kind: 'text'; x: number; cells: Cell[]; height: number; utf8: boolean }
  | { kind: 'image'; x: number; width: number; height: number; bytesPerRow: number; bits: Uint8Array }
  | { kind: 'qr'; x: number; module: number; modules: boolean[][] }
  | { kind: 'barcode'; x: number; width: number; height: number; bars: [number, number][]; text: string; textAbove: boolean; textBelow: boolean }
  | { kind: 'cut' }
  | { kind: 'unknown'; hex: string }
  // Something the printer is sent but does not print (too wide for the paper).
  | { kind: 'dropped'; what: 'barcode' | 'qr'; detail: string };

const gbkPair = new TextDecoder('gbk');
const utf8 = new TextDecoder('utf-8');

// Characters of a GBK run with the columns each takes; a byte that starts no GBK character
// prints as a one-column "?".
function gbkChars(b: Uint8Array): { ch: string; cols: number; bad: boolean }[] {
  const out: { ch: string; cols: number; bad: boolean }[] = [];
  for (let i = 0; i < b.length; ) {
    const c = b[i];
    if (c < 0x80) {
      out.push({ ch: String.fromCharCode(c), cols: 1, bad: false });
      i++;
    } else if (c >= 0x81 && c <= 0xfe && i + 1 < b.length && b[i + 1] >= 0x40 && b[i + 1] <= 0xfe && b[i + 1] !== 0x7f) {
      out.push({ ch: gbkPair.decode(b.slice(i, i + 2)), cols: 2, bad: false });
      i += 2;
    } else {
      out.push({ ch: '?', cols: 1, bad: true });
      i++;
    }
  }
  return out;
}

export function layout(ops: Op[], paper: Paper = PAPER_58): Block[] {
  const { dots: DOTS, cols: COLS } = paper;
  // x offset in dots of something `width` dots wide under alignment n.
  const place = (align: number, width: number): number => {
    if (align === 1) return Math.max(0, Math.floor((DOTS - width) / 2));
    if (align === 2) return Math.max(0, DOTS - width);
    return 0;
  };
  const blocks: Block[] = [];
  let align = 0;
  let bold = false;
  let sw = 1;
  let sh = 1;
  let line: Cell[] = [];
  let lineAlign = 0;
  let lineUtf8 = false;
  let used = 0;
  let bcHeight = 162;
  let bcWidth = 3;
  let bcText = 0;
  let qrModule = 3;
  let qrLevel: 'L' | 'M' | 'Q' | 'H' = 'L';
  let qrData: Uint8Array | null = null;

  const flush = (force: boolean) => {
    if (!line.length && !force) return;
    const height = Math.max(CHAR_H * sh, ...line.map((c) => CHAR_H * c.h)) + LINE_GAP;
    blocks.push({ kind: 'text', x: place(lineAlign, used * CELL), cells: line, height, utf8: lineUtf8 });
    line = [];
    used = 0;
    lineUtf8 = false;
  };
  const put = (c: Cell) => {
    if (!line.length) lineAlign = align;
    if (used + c.cols > COLS) flush(false); // the printer wraps at the edge
    if (!line.length) lineAlign = align;
    line.push(c);
    used += c.cols;
  };

  for (const o of ops) {
    switch (o.op) {
      case 'init':
        align = 0;
        bold = false;
        sw = sh = 1;
        line = []; // ESC @ clears what was not yet printed
        used = 0;
        break;
      case 'align':
        align = o.n === 48 || o.n === 49 || o.n === 50 ? o.n - 48 : o.n;
        break;
      case 'bold':
        bold = o.on;
        break;
      case 'size':
        sw = o.width;
        sh = o.height;
        break;
      case 'mode':
        bold = (o.n & 0x08) !== 0;
        sh = o.n & 0x10 ? 2 : 1;
        sw = o.n & 0x20 ? 2 : 1;
        break;
      case 'lf':
        flush(true);
        break;
      case 'text':
        for (const c of gbkChars(o.bytes)) put({ ...c, cols: Math.min(COLS, c.cols * sw), bold, w: sw, h: sh });
        if (o.utf8) lineUtf8 = true;
        if (o.ended) flush(true);
        break;
      case 'cut':
        flush(false);
        blocks.push({ kind: 'cut' });
        break;
      case 'barcodeHeight':
        bcHeight = o.n;
        break;
      case 'barcodeWidth':
        bcWidth = o.n;
        break;
      case 'barcodeText':
        bcText = o.n;
        break;
      case 'barcode': {
        flush(false);
        const text = utf8.decode(o.data);
        const bars = code39Bars(text, Math.max(1, bcWidth));
        if (!bars) {
          blocks.push({ kind: 'unknown', hex: `CODE39 ${text}` });
          break;
        }
        if (bars.width > DOTS) {
          blocks.push({ kind: 'dropped', what: 'barcode', detail: text });
          break;
        }
        blocks.push({
          kind: 'barcode', x: place(align, bars.width), width: bars.width, height: bcHeight, bars: bars.bars, text,
          textAbove: bcText === 1 || bcText === 3, textBelow: bcText === 2 || bcText === 3,
        });
        break;
      }
      case 'qrModel':
        break;
      case 'qrModule':
        qrModule = o.n;
        break;
      case 'qrLevel':
        qrLevel = (['L', 'M', 'Q', 'H'] as const)[o.n] ?? 'L';
        break;
      case 'qrStore':
        qrData = o.data;
        break;
      case 'qrPrint': {
        flush(false);
        if (!qrData || !qrData.length) break;
        try {
          const qr = encode(Array.from(qrData), { ecc: qrLevel, border: 0 });
          const size = qr.size * qrModule;
          if (size > DOTS) blocks.push({ kind: 'dropped', what: 'qr', detail: `${qr.size}×${qrModule}` });
          else blocks.push({ kind: 'qr', x: place(align, size), module: qrModule, modules: qr.data });
        } catch {
          blocks.push({ kind: 'unknown', hex: 'QR' });
        }
        break;
      }
      case 'raster': {
        flush(false);
        const width = o.bytesPerRow * 8;
        blocks.push({ kind: 'image', x: place(align, width), width, height: o.rows, bytesPerRow: o.bytesPerRow, bits: o.bits });
        break;
      }
      case 'unknown':
        flush(false);
        blocks.push({ kind: 'unknown', hex: hexSpaced(o.bytes) });
        break;
    }
  }
  flush(false);
  return blocks;
}

// The paper for a byte stream, cut into the pieces the cutter makes (the last piece may be still
// hanging from the printer when the stream ends without a cut).
export function paperOf(bytes: Uint8Array, paper: Paper = PAPER_58): { sheets: Block[][]; endsWithCut: boolean } {
  const sheets: Block[][] = [[]];
  let endsWithCut = false;
  for (const b of layout(decode(bytes), paper)) {
    if (b.kind === 'cut') {
      sheets.push([]);
      endsWithCut = true;
    } else {
      sheets[sheets.length - 1].push(b);
      endsWithCut = false;
    }
  }
  if (endsWithCut) sheets.pop();
  return { sheets, endsWithCut };
}
