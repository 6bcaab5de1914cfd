// A failed printer test in plain words: the operating system's error text (English, whatever
// the shop's language) is matched to a cause the shop can act on; the text stays as the detail.
export type PrinterCause = 'refused' | 'timeout' | 'unreachable' | 'unknownHost' | 'denied' | 'missing' | 'busy';

const CAUSES: [RegExp, PrinterCause][] = [
  [/connection refused|ECONNREFUSED/i, 'refused'],
  [/timed out|timeout|ETIMEDOUT/i, 'timeout'],
  [/no route to host|network is unreachable|host is down|EHOSTUNREACH|ENETUNREACH/i, 'unreachable'],
  [/name or service not known|nodename nor servname|no address associated|temporary failure in name resolution|lookup /i, 'unknownHost'],
  [/permission denied|access is denied|EACCES/i, 'denied'],
  [/no such file or directory|not found|invalid printer name|ENOENT/i, 'missing'],
  [/device or resource busy|EBUSY/i, 'busy'],
];

export function printerCause(message: string): PrinterCause | null {
  for (const [re, cause] of CAUSES) if (re.test(message)) return cause;
  return null;
}
