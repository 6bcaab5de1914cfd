// Each area's dictionary file adds its own keys; two areas may share a prefix (nav, common),
// so files merge key by key. A leaf written twice is a mistake the dictionary tests report.
export type Dict = { [k: string]: string | Dict };

export function mergeAreas(files: Dict[], clashes: string[] = []): Dict {
  const out: Dict = {};
  const into = (dst: Dict, src: Dict, path: string) => {
    for (const [k, v] of Object.entries(src)) {
      const key = path ? `${path}.${k}` : k;
      const have = dst[k];
      if (typeof v === 'object' && typeof have === 'object') into(have, v, key);
      else if (have !== undefined) clashes.push(key);
      else dst[k] = typeof v === 'object' ? into({}, v, key) : v;
    }
    return dst;
  };
  for (const f of files) into(out, f, '');
  return out;
}

// The area files of one language, in file-name order.
export function areaFiles(glob: Record<string, { default: Dict }>): Dict[] {
  return Object.keys(glob)
    .sort()
    .map((f) => glob[f].default);
}
