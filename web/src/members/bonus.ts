// The top-up bonus the shop's rules give, worked out before the money is taken so the cashier
// can tell the customer. The rules read as the server reads them ("500:50,1000:150": top up at
// least 500 yuan, get 50 extra); the server's answer stays the word that counts.

import { serverMinor } from '../money';

export interface BonusRule {
  thresholdMinor: number;
  bonusMinor: number;
}

// A plain decimal number as the server reads one (digits, a point, an exponent); NaN otherwise.
function readNumber(s: string): number {
  return /^-?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(s) ? Number(s) : NaN;
}

export function parseBonusRules(text: string | undefined): BonusRule[] {
  const out: BonusRule[] = [];
  for (const raw of (text ?? '').split(',')) {
    const parts = raw.trim().split(':');
    if (parts.length !== 2) continue;
    const threshold = readNumber(parts[0].trim());
    const bonus = readNumber(parts[1].trim());
    if (!(threshold > 0) || !(bonus > 0)) continue;
    const t = serverMinor(threshold);
    const b = serverMinor(bonus);
    // A rule no top-up could meet or pay out; a bonus that rounds to 0 fen still counts as a rule.
    if (!(Math.abs(t) < 2 ** 63) || !(Math.abs(b) < 2 ** 63)) continue;
    out.push({ thresholdMinor: t, bonusMinor: b });
  }
  // Stable: of two rules with one threshold, the later one wins below.
  return out.sort((a, b) => a.thresholdMinor - b.thresholdMinor);
}

// The bonus of the highest threshold reached; 0 when none is.
export function bonusFor(rules: BonusRule[], amountMinor: number): number {
  let bonus = 0;
  for (const r of rules) if (r.thresholdMinor <= amountMinor) bonus = r.bonusMinor;
  return bonus;
}
