import { describe as group, expect, it } from 'vitest';
import { decode, describe } from './decode';
import { COLS, PAPER_80, layout, paperOf, type Block } from './paper';

// Every layout's bytes and what the server's test decoder read from them (written by the
// server's preview_fixture_test): the preview must read the very same commands, texts and dots.
const hexes = import.meta.glob<string>('./fixtures/*.hex', { query: '?raw', import: 'default', eager: true });
const texts = import.meta.glob<string>('./fixtures/*.txt', { query: '?raw', import: 'default', eager: true });

const fromHex = (h: string) => new Uint8Array((h.trim().match(/../g) ?? []).map((x) => parseInt(x, 16)));
const bytesOf = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? Array.from(new TextEncoder().encode(p)) : p)));
const textOf = (b: Block) => (b.kind === 'text' ? b.cells.map((c) => c.ch).join('') : '');
const cols = (b: Block) => (b.kind === 'text' ? b.cells.reduce((s, c) => s + c.cols, 0) : 0);

group('the preview reads what the printer is sent', () => {
  const names = Object.keys(hexes).map((k) => k.replace(/^.*\/(.*)\.hex$/, '$1'));
  it('has a fixture for every layout', () => {
    expect(names.sort()).toEqual(['kitchen', 'label', 'receipt-cash', 'receipt-member', 'shift', 'void']);
  });
  it.each(names)('%s', (name) => {
    const bytes = fromHex(hexes[`./fixtures/${name}.hex`]);
    const want = texts[`./fixtures/${name}.txt`].replace(/\n$/, '').split('\n');
    expect(describe(decode(bytes))).toEqual(want);
  });
});

group('paper', () => {
  const fixture = (name: string) => paperOf(fromHex(hexes[`./fixtures/${name}.hex`]));

  it('keeps two-column lines on the 32-column grid', () => {
    const { sheets } = fixture('receipt-member');
    const rows = sheets[0].filter((b) => b.kind === 'text');
    const total = rows.find((b) => textOf(b).startsWith('合计(元)'))!;
    expect(textOf(total)).toMatch(/￥136\.50$/);
    expect(cols(total)).toBe(COLS);
    // Every rule is exactly one paper width.
    for (const r of rows.filter((b) => textOf(b).startsWith('---'))) expect(cols(r)).toBe(COLS);
  });

  it('lays a 48-column line on one row of 80 mm paper and wraps it on 58 mm', () => {
    const line = bytesOf([0x1b, 0x61, 1], '-'.repeat(48), [0x0a]);
    const wide = layout(decode(line), PAPER_80).filter((b) => b.kind === 'text');
    expect(wide.map(cols)).toEqual([48]);
    expect(wide[0].kind === 'text' && wide[0].x).toBe(0);
    expect(layout(decode(line)).filter((b) => b.kind === 'text').map(cols)).toEqual([32, 16]);
    // Centred on 80 mm: half of what is left of 576 dots.
    const short = layout(decode(bytesOf([0x1b, 0x61, 1], 'ab', [0x0a])), PAPER_80)[0];
    expect(short.kind === 'text' && short.x).toBe((576 - 24) / 2);
  });

  it('places the logo and the QR code in the middle of the paper', () => {
    const blocks = fixture('receipt-member').sheets[0];
    const img = blocks.find((b) => b.kind === 'image') as Extract<Block, { kind: 'image' }>;
    expect([img.width, img.height, img.x]).toEqual([24, 12, (384 - 24) / 2]);
    const qr = blocks.find((b) => b.kind === 'qr') as Extract<Block, { kind: 'qr' }>;
    const size = qr.modules.length * qr.module;
    expect(qr.module).toBe(6);
    expect(qr.x).toBe(Math.floor((384 - size) / 2));
  });

  it('ends each document at its cut, so each is a sheet of its own', () => {
    const label = fromHex(hexes['./fixtures/label.hex']);
    const p = paperOf(new Uint8Array([...label, ...label]));
    expect(p.sheets.length).toBe(2);
    expect(p.endsWithCut).toBe(true);
  });

  it.each([
    // 15 CODE39 characters at module 2 need 435 dots: the printer leaves the barcode out.
    ['a 13-digit barcode is wider than the paper', '6901234567892', 'dropped'],
    ['an 8-digit one fits', '69012345', 'barcode'],
  ])('%s', (_, code, kind) => {
    const blocks = layout(decode(bytesOf([0x1d, 0x68, 0x50, 0x1d, 0x77, 0x02, 0x1d, 0x48, 0x02, 0x1d, 0x6b, 0x45, code.length], code, [0x0a])));
    expect(blocks[0].kind).toBe(kind);
    if (blocks[0].kind === 'barcode') expect(blocks[0].width).toBeLessThanOrEqual(384);
  });

  it('flags the UTF-8 fallback line, which the printer prints as garbage', () => {
    const rows = fixture('receipt-member').sheets[0].filter((b) => b.kind === 'text');
    const flagged = rows.filter((b) => b.kind === 'text' && b.utf8);
    expect(flagged.length).toBe(1);
    expect(textOf(flagged[0])).not.toContain('生日蛋糕');
  });

  it.each([
    ['32 ASCII characters fill one line', 'a'.repeat(32), [32]],
    ['a 33rd character wraps', 'a'.repeat(33), [32, 1]],
    ['a wide character that does not fit goes to the next line', `${'a'.repeat(31)}合`, [31, 2]],
  ])('%s', (_, text, widths) => {
    const gbk: number[] = [];
    for (const ch of text) gbk.push(...(ch === '合' ? [0xba, 0xcf] : [ch.charCodeAt(0)]));
    const blocks = layout(decode(new Uint8Array([...gbk, 0x0a])));
    expect(blocks.map(cols)).toEqual(widths);
  });

  it('centres a line by the alignment in force when it starts', () => {
    const [b] = layout(decode(bytesOf([0x1b, 0x61, 0x01], 'abcd', [0x1b, 0x61, 0x00, 0x0a])));
    expect(b.kind === 'text' && b.x).toBe((384 - 4 * 12) / 2);
  });

  it('doubles the cells of text under GS !', () => {
    const [b] = layout(decode(bytesOf([0x1d, 0x21, 0x11], 'ab', [0x0a])));
    expect(cols(b)).toBe(4);
    expect(b.kind === 'text' && b.cells[0].h).toBe(2);
  });
});

group('bytes it does not know', () => {
  it.each([
    ['an unknown ESC command', [0x1b, 0x74, 0x11], '[?? 1B7411]', true],
    ['an unknown GS command', [0x1d, 0x4c, 0x00], '[?? 1D4C00]', true],
    ['a stray control byte', [0x07], '[?? 07]', true],
    // Its length cannot be trusted, so the rest of the stream is shown as bytes.
    ['a raster cut short', [0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x05, 0x00, 0xff], '[?? 1D76300001000500FF6F6B0A]', false],
  ])('%s is shown as a marker', (_, cmd, seen, goesOn) => {
    const ops = decode(bytesOf(cmd as number[], 'ok', [0x0a]));
    const lines = describe(ops);
    expect(lines[0]).toBe(seen);
    expect(lines[lines.length - 1] === 'text: ok').toBe(goesOn);
    expect(layout(ops).some((b) => b.kind === 'unknown')).toBe(true);
  });

  it('shows a byte that starts no GBK character as a marked "?"', () => {
    const [b] = layout(decode(new Uint8Array([0x41, 0xff, 0x42, 0x0a])));
    expect(b.kind === 'text' && b.cells.map((c) => [c.ch, c.bad])).toEqual([['A', false], ['?', true], ['B', false]]);
  });
});
