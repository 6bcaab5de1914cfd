import { describe, expect, it } from 'vitest';
import { translateServerMessage } from './server';

describe('server messages in English', () => {
  it.each([
    ['姓名不能为空', 'The name must not be empty'],
    ['参数不合法: 购物车为空', 'The cart is empty'],
    ['参数不合法:   实收金额不足', 'The cash received is less than the amount due'],
    ['登录已过期，请重新登录', 'Your session has expired, please sign in again'],
    ['订单状态冲突: 该订单已作废', 'Order conflict: This order is already void'],
    ['班次状态冲突: 已有未结班次，请先结班', 'Shift conflict: A shift is already open: close it first'],
  ])('exact: %s', (zh, en) => expect(translateServerMessage(zh, 'en-US')).toBe(en));

  it.each([
    ['参数不合法: 支付合计 1200 分与应收 1230 分不一致', 'The payments add up to 12.00, but 12.30 is due'],
    ['登录失败次数过多，请在 300 秒后重试', 'Too many failed sign-ins: try again in 300 seconds'],
    ['参数不合法: 商品已下架：珍珠奶茶', 'Product is off sale: 珍珠奶茶'],
    ['订单状态冲突: 珍珠奶茶 最多还能退 1 件', 'Order conflict: 珍珠奶茶: at most 1 more can be refunded'],
    ['订单状态冲突: 只有挂单可以收款（当前状态 paid）', 'Order conflict: Only held orders can be paid (status now paid)'],
    ['请求失败 502', 'Request failed (502)'],
  ])('pattern: %s', (zh, en) => expect(translateServerMessage(zh, 'en-US')).toBe(en));

  it('leaves an unknown message as the server wrote it', () => {
    expect(translateServerMessage('某个新的错误', 'en-US')).toBe('某个新的错误');
    expect(translateServerMessage('订单状态冲突: 某个新的错误', 'en-US')).toBe('订单状态冲突: 某个新的错误');
  });

  it('shows Chinese as it is', () =>
    expect(translateServerMessage('参数不合法: 购物车为空', 'zh-CN')).toBe('参数不合法: 购物车为空'));
});
