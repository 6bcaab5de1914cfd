// CODE39 bar patterns, for drawing the barcode of a shelf label as the printer would.
// Each character is nine elements (bar, space, bar, …), "1" wide and "0" narrow.
const PATTERNS: Record<string, string> = {
  '0': '000110100', '1': '100100001', '2': '001100001', '3': '101100000', '4': '000110001',
  '5': '100110000', '6': '001110000', '7': '000100101', '8': '100100100', '9': '001100100',
  A: '100001001', B: '001001001', C: '101001000', D: '000011001', E: '100011000',
  F: '001011000', G: '000001101', H: '100001100', I: '001001100', J: '000011100',
  K: '100000011', L: '001000011', M: '101000010', N: '000010011', O: '100010010',
  P: '001010010', Q: '000000111', R: '100000110', S: '001000110', T: '000010110',
  U: '110000001', V: '011000001', W: '111000000', X: '010010001', Y: '110010000',
  Z: '011010000', '-': '010000101', '.': '110000100', ' ': '011000100', $: '010101000',
  '/': '010100010', '+': '010001010', '%': '000101010', '*': '010010100',
};

// Bars as [start, width] in dots for data framed by the start/stop character; null when the
// data holds a character CODE39 has not (the printer then prints no barcode).
export function code39Bars(data: string, narrow: number): { bars: [number, number][]; width: number } | null {
  // Printers differ in the wide-to-narrow ratio; 2.5 is the common one.
  const wide = Math.round(narrow * 2.5);
  const bars: [number, number][] = [];
  let x = 0;
  for (const ch of `*${data}*`) {
    const p = PATTERNS[ch];
    if (!p) return null;
    for (let k = 0; k < 9; k++) {
      const w = p[k] === '1' ? wide : narrow;
      if (k % 2 === 0) bars.push([x, w]);
      x += w;
    }
    x += narrow; // gap between characters
  }
  return { bars, width: x - narrow };
}
