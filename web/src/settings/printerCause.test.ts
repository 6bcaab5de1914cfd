import { describe, expect, it } from 'vitest';
import { printerCause } from './printerCause';

describe('printer test causes', () => {
  it.each([
    ['连不上 192.168.1.50:9100：Connection refused', 'refused'],
    ['连不上 10.0.0.9:9100：Connection timed out', 'timeout'],
    ['连不上 10.0.0.9:9100：No route to host', 'unreachable'],
    ['lookup printer.local:9100: Name or service not known', 'unknownHost'],
    ['open /dev/usb/lp0: Permission denied', 'denied'],
    ['open /dev/usb/lp0: No such file or directory', 'missing'],
    ['打印机地址格式不对（tcp://x）', null],
  ])('%s → %s', (message, cause) => {
    expect(printerCause(message)).toBe(cause);
  });
});
