import { describe, expect, it } from 'vitest';
import { translateServerMessage } from '../i18n/server';

// What the printer test, the stations and the settings save can answer, shown in English.
describe('settings messages in English', () => {
  it.each([
    ['已连通 127.0.0.1:9100', 'Connected to 127.0.0.1:9100'],
    ['连不上 192.168.1.50:9100：connect 192.168.1.50:9100: Connection refused', 'Cannot connect to 192.168.1.50:9100: connect 192.168.1.50:9100: Connection refused'],
    ['打印机地址应形如 tcp://192.168.1.50:9100（tcp://x）', 'A printer address looks like tcp://192.168.1.50:9100 (not tcp://x)'],
    ['不支持的配置项：foo', 'This setting is not supported: foo'],
    ['打印机地址不合法（应形如 tcp://192.168.1.50:9100 或 Windows 队列名）', 'Invalid printer address (use tcp://192.168.1.50:9100 or a Windows printer queue name)'],
    ['参数不合法: 只支持 png/jpeg 图片', 'Only png or jpeg pictures are supported'],
  ])('%s', (zh, en) => expect(translateServerMessage(zh, 'en-US')).toBe(en));
});
