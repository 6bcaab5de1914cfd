// English forms of the server's Chinese messages. The server words its errors as
// "<kind>: <detail>"; a leading "参数不合法:" is dropped (the detail says it all), then the whole
// text is looked up, then kind and detail one by one, then the patterns with numbers or names.
// A message not known here is shown as the server wrote it.

import { formatMinor } from '../money';

const exact: Record<string, string> = {
  // frame and sign-in
  '请求体不是合法 JSON': 'The request was not valid JSON',
  '登录已过期，请重新登录': 'Your session has expired, please sign in again',
  '账号或 PIN 不正确': 'Wrong user name or PIN',
  需要店长权限: 'A manager is needed for this',
  网络连接失败: 'Cannot reach the register server',
  该功能暂不可用: 'This function is not available on this server yet',
  找不到程序路径: 'The program path cannot be found',
  读取审计失败: 'Could not read the audit log',
  读取失败: 'Could not read the data',
  // staff
  姓名不能为空: 'The name must not be empty',
  账号不能为空: 'The user name must not be empty',
  'PIN 至少 4 位': 'The PIN needs at least 4 characters',
  仅店长可管理员工: 'Only a manager can manage staff',
  员工不存在: 'No such staff member',
  员工状态冲突: 'Staff conflict',
  员工编号不合法: 'Invalid staff number',
  用户名已存在: 'This user name is taken',
  角色只能是店长或收银员: 'The role must be manager or cashier',
  '内置店长 admin 不可下架': 'The built-in manager admin cannot be disabled',
  '内置店长 admin 不可删除': 'The built-in manager admin cannot be deleted',
  '内置店长 admin 不可改名或改角色': 'The built-in manager admin keeps its user name and role',
  '该员工登录过系统，只能下架，不能删除':
    'This staff member has signed in before: disable the account instead of deleting it',
  // orders
  订单不存在: 'No such order',
  订单状态冲突: 'Order conflict',
  参数不合法: 'Invalid input',
  商品编号不合法: 'Invalid product number',
  购物车为空: 'The cart is empty',
  '数量必须大于 0': 'The quantity must be above 0',
  商品不存在或已下架: 'The product does not exist or is off sale',
  '改价必须大于 0': 'The changed price must be above 0',
  需要店长权限才能改价: 'A manager is needed to change prices',
  需要店长权限才能打折: 'A manager is needed to give a discount',
  需要店长权限才能退款: 'A manager is needed to refund',
  需要店长权限才能作废: 'A manager is needed to void',
  套餐组件不存在: 'A part of this set meal no longer exists',
  优惠不能为负: 'The discount cannot be negative',
  优惠不能大于合计: 'The discount cannot exceed the total',
  会员支付缺少会员: 'Choose a member for a member payment',
  '支付金额必须大于 0': 'Each payment must be above 0',
  实收金额不足: 'The cash received is less than the amount due',
  挂单不能同时收款: 'A held order is paid later, not while holding it',
  只有已支付订单可以作废: 'Only paid orders can be voided',
  只有已支付订单可以退款: 'Only paid orders can be refunded',
  '已退款订单请用退款，不要作废': 'This order has refunds: refund it instead of voiding',
  当前状态不能出餐: 'This order cannot be served in its current state',
  没有可退金额: 'There is nothing left to refund',
  该订单已作废: 'This order is already void',
  该订单已全额退款: 'This order is already fully refunded',
  '退款金额必须大于 0': 'The refund must be above 0',
  退款金额超过可退余额: 'The refund is more than what is left to refund',
  未启用会员功能: 'Membership is not enabled',
  '未启用会员功能，无法退回余额': 'Membership is not enabled: the balance cannot be refunded',
  '未启用会员功能，无法退回积分': 'Membership is not enabled: the points cannot be refunded',
  // shifts
  班次不存在: 'No such shift',
  班次状态冲突: 'Shift conflict',
  班次编号不合法: 'Invalid shift number',
  '已有未结班次，请先结班': 'A shift is already open: close it first',
  该班次已结班: 'This shift is already closed',
  期初现金不能为负: 'The opening cash cannot be negative',
  // members
  会员不存在: 'No such member',
  会员已停用: 'This member card is disabled',
  '会员已停用，不能消费或充值': 'This member card is disabled: it cannot pay or be topped up',
  会员余额或积分不足: 'Not enough balance or points on the card',
  余额不足: 'Not enough balance',
  编号不合法: 'Invalid number',
  请提供手机号: 'Enter a phone number',
  该手机号还没有开卡: 'No member card for this phone number yet',
  该手机号已开卡: 'This phone number already has a member card',
  '手机号格式不正确（11 位，1 开头）': 'Phone number format is wrong (11 digits, starting with 1)',
  查询失败: 'The look-up failed',
  读取会员失败: 'Could not read the members',
  读取流水失败: 'Could not read the journal',
  有流水的会员只能停用: 'A member with a journal can only be disabled',
  '充值金额必须大于 0': 'The top-up must be above 0',
  '消费金额必须大于 0': 'The amount must be above 0',
  '抵扣积分必须大于 0': 'The points used must be above 0',
  // reports and staff accounts
  统计失败: 'The report could not be worked out',
  '月份格式应为 YYYY-MM': 'The month must be written YYYY-MM',
  '初始 PIN 不能为空': 'An initial PIN is needed',
};

interface Pattern {
  re: RegExp;
  en: (m: RegExpMatchArray) => string;
}

const patterns: Pattern[] = [
  {
    re: /^支付合计 (-?\d+) 分与应收 (-?\d+) 分不一致$/,
    en: (m) =>
      `The payments add up to ${formatMinor(Number(m[1]))}, but ${formatMinor(Number(m[2]))} is due`,
  },
  { re: /^登录失败次数过多，请在 (\d+) 秒后重试$/, en: (m) => `Too many failed sign-ins: try again in ${m[1]} seconds` },
  { re: /^不支持的支付方式：(.*)$/, en: (m) => `Payment method not supported: ${m[1]}` },
  { re: /^商品已下架：(.*)$/, en: (m) => `Product is off sale: ${m[1]}` },
  { re: /^库存不足 (.*)$/, en: (m) => `Not enough stock: ${m[1]}` },
  { re: /^(.*) 最多还能退 (\d+) 件$/, en: (m) => `${m[1]}: at most ${m[2]} more can be refunded` },
  { re: /^订单里没有商品 (.*)$/, en: (m) => `The order has no product ${m[1]}` },
  { re: /^只有挂单可以收款（当前状态 (.*)）$/, en: (m) => `Only held orders can be paid (status now ${m[1]})` },
  { re: /^请求失败 (\d+)$/, en: (m) => `Request failed (${m[1]})` },
];

function one(text: string): string | undefined {
  if (text in exact) return exact[text];
  for (const p of patterns) {
    const m = text.match(p.re);
    if (m) return p.en(m);
  }
  return undefined;
}

export function translateServerMessage(message: string, locale: string): string {
  if (locale.startsWith('zh')) return message;
  const text = message.replace(/^参数不合法:\s*/, '');
  if (text in exact) return exact[text];
  // "<kind>: <detail>" — the kind first, so a pattern never swallows it into a name.
  const cut = text.indexOf(': ');
  if (cut > 0 && text.slice(0, cut) in exact) {
    const detail = one(text.slice(cut + 2).trim());
    if (detail !== undefined) return `${exact[text.slice(0, cut)]}: ${detail}`;
  }
  return one(text) ?? message;
}
