import { describe, expect, it } from 'vitest';
import { txnPoints } from './members';

describe('journal points rows', () => {
  // The route divides every row by 100; points come back whole even where the division is not exact.
  it.each([
    [0.29, 29],
    [0.57, 57],
    [1.5, 150],
    [0.01, 1],
    [12345.67, 1234567],
  ])('%d reads as %i points', (sent, points) => expect(txnPoints(sent)).toBe(points));
});
