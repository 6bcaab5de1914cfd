import { describe, expect, it } from 'vitest';
import zhCN, { files as zhFiles } from './zh-CN';
import enUS, { files as enFiles } from './en-US';
import { mergeAreas } from './merge';

type Tree = { [k: string]: string | Tree };
function flatten(t: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(t)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv);
  }
  return out;
}
const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

const PREFIXES = ['brand', 'login', 'common', 'nav', 'status', 'app', 'cashier', 'cart', 'grid', 'pay', 'orders', 'tables',
  'prod', 'recipe', 'labels', 'productImport', 'categories', 'members', 'stock', 'stocktake', 'purchase', 'shift', 'reports',
  'monthly', 'audit', 'staff', 'set', 'onboarding', 'templates', 'demo', 'receipt', 'kitchen', 'printer', 'backup'];

describe('dictionaries', () => {
  const zh = flatten(zhCN as Tree);
  const en = flatten(enUS as Tree);

  it('have exactly the same keys', () => {
    expect([...zh.keys()].filter((k) => !en.has(k))).toEqual([]);
    expect([...en.keys()].filter((k) => !zh.has(k))).toEqual([]);
  });

  it('use the same placeholders in both languages', () => {
    const differ = [...zh.keys()].filter((k) => en.has(k) && placeholders(zh.get(k)!).join() !== placeholders(en.get(k)!).join());
    expect(differ).toEqual([]);
  });

  it('keep their keys under the known prefixes and hold no text vue-i18n would misread', () => {
    expect([...zh.keys()].filter((k) => !PREFIXES.includes(k.split('.')[0]))).toEqual([]);
    const risky = [...zh, ...en].filter(([, v]) => /[@|]/.test(v) || /\{(?!\w+\})/.test(v)).map(([k]) => k);
    expect(risky).toEqual([]);
  });

  it('never write one key in two area files', () => {
    for (const files of [zhFiles, enFiles]) {
      const clashes: string[] = [];
      mergeAreas(files, clashes);
      expect(clashes).toEqual([]);
    }
    const clashes: string[] = [];
    mergeAreas([{ nav: { a: 'x' } }, { nav: { b: 'y' } }, { nav: { a: 'z' } }], clashes);
    expect(clashes).toEqual(['nav.a']);
  });

  it('name the brand Tillhop', () => {
    expect(zh.get('brand.name')).toBe('Tillhop');
    expect(en.get('brand.name')).toBe('Tillhop');
  });
});
