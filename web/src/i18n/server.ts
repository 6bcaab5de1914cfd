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
  拒绝跨站请求: 'Refused: the request came from another web site',
  访问地址不被允许: 'This address is not one the register answers to',
  'Host 不合法': 'The request named no valid host',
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
  '应收金额已变更，请刷新后重试': 'The amount due has changed: reload the bill and try again',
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
  // products, recipes, pictures, categories, import, labels
  商品状态冲突: 'Product conflict',
  商品名不能为空: 'The product name must not be empty',
  '售价必须大于 0': 'The price must be above 0',
  进价不能为负: 'The cost cannot be negative',
  条码已存在: 'This barcode is already used by another product',
  '商品类型只能是 single 或 bundle': 'The kind must be single or set meal',
  套餐至少要有一个组件: 'A set meal needs at least one part',
  套餐不能包含自己: 'A set meal cannot contain itself',
  '该商品有历史订单，只能下架，不能删除': 'This product has been sold: take it off sale instead of deleting it',
  '用量必须大于 0': 'The quantity must be above 0',
  '损耗系数应在 0~50% 之间': 'The loss must be from 0 to 50%',
  配方不能引用自己: 'A recipe cannot use its own product',
  '配方层级过深（最多 8 层）': 'The recipe nests too deep (8 levels at most)',
  配方层级过深: 'The recipe nests too deep',
  组件商品不存在: 'An ingredient product does not exist',
  配方存在循环引用: 'The recipe refers back to itself',
  配方成本超出范围: 'The recipe cost is out of range',
  保存图片失败: 'The picture could not be saved',
  类目不存在: 'No such category',
  类目状态冲突: 'Category conflict',
  '类目重名，或仍被商品使用': 'The category name is taken, or products still use it',
  '类目名不能为空且不超过 20 字': 'A category name must be 1 to 20 characters',
  读取类目失败: 'Could not read the categories',
  '文件过大，单次导入不超过 5MB': 'The file is too large: at most 5 MB per import',
  'CSV 至少需要表头与一行数据': 'The CSV needs a header and at least one row',
  '列数不足：需要 名称,条码,类目,售价,成本,热销 六列': 'Too few columns: six are needed (name, barcode, category, price, cost, hot)',
  '售价必须为大于 0 的数字': 'The price must be a number above 0',
  '成本必须为不小于 0 的数字': 'The cost must be a number of 0 or more',
  '热销只能填 是/否': 'Hot must be 是 (yes) or 否 (no)',
  请选择商品: 'Choose products first',
  金额超出范围: 'The amount is out of range',
  // tables
  桌台不存在: 'No such table',
  桌台状态冲突: 'Table conflict',
  桌台状态不允许该操作: 'The table cannot do that in its present state',
  读取桌台失败: 'Could not read the tables',
  该桌台没有进行中的订单: 'This table has no open order',
  该桌台没有待结账的订单: 'This table has no bill to pay',
  两张桌台都要有进行中的订单: 'Both tables need an open order to be joined',
  只有两张挂单可以并台: 'Only two open orders can be joined',
  不能并到自己: 'A table cannot be joined into itself',
  // stock, stocktakes, purchases
  该商品没有库存记录: 'The stock of this product is not tracked',
  库存记录不存在: 'The stock of this product is not tracked',
  读取库存失败: 'Could not read the stock',
  商品不存在: 'No such product',
  告警阈值不能为负: 'The alert level cannot be negative',
  '调整量不能为 0': 'The adjustment cannot be 0',
  库存数量超出范围: 'The stock quantity is out of range',
  盘点单不存在: 'No such stocktake',
  盘点单状态冲突: 'Stocktake conflict',
  盘点单已关单: 'This stocktake is already finished',
  盘点单编号不合法: 'Invalid stocktake number',
  读取盘点单失败: 'Could not read the stocktakes',
  实盘数量不能为负: 'A counted quantity cannot be negative',
  实盘数量超出范围: 'A counted quantity is out of range',
  盘点单里没有该商品: 'This product is not on the stocktake',
  进货单不存在: 'No such purchase',
  进货单编号不合法: 'Invalid purchase number',
  读取进货单失败: 'Could not read the purchases',
  至少一条进货明细: 'A purchase needs at least one line',
  '数量必须为正、进价不能为负': 'Quantities must be above 0 and costs cannot be negative',
  进货金额超出范围: 'The purchase amount is out of range',
  // settings, printers, kitchen stations, templates
  保存失败: 'Nothing was saved',
  保存设置失败: 'The setting could not be saved',
  已发送测试页: 'Test page sent',
  '请填写打印机名或 tcp://地址': 'Enter a printer name or a tcp:// address',
  打印机名为空: 'The printer name is empty',
  打印机地址为空: 'The printer address is empty',
  打印机地址缺少主机: 'The printer address has no host',
  '打印机地址缺少端口（通常 9100）': 'The printer address has no port (usually 9100)',
  '打印机地址不合法（应形如 tcp://192.168.1.50:9100 或 Windows 队列名）':
    'Invalid printer address (use tcp://192.168.1.50:9100 or a Windows printer queue name)',
  名称与打印机名不能为空: 'Enter a name and a printer',
  档口名重复: 'A station with this name exists',
  档口不存在: 'No such station',
  读取档口失败: 'Could not read the stations',
  读取打印队列失败: 'Could not read the print queue',
  未启用钱箱: 'The cash drawer is not switched on in the print settings',
  '纸宽只能是 58 或 80': 'The paper width must be 58 or 80',
  打印机缺纸: 'Printer out of paper',
  打印机盖未关: 'Printer cover open',
  打印机离线: 'Printer offline',
  解析上传失败: 'The upload could not be read',
  '缺少 file 字段': 'No file was sent',
  '只支持 png/jpeg 图片': 'Only png or jpeg pictures are supported',
  '图片过大（最长边 1200px）': 'The picture is too large (at most 1200 px on the longest side)',
  转码失败: 'The picture could not be converted',
  读取模板失败: 'Could not read the templates',
  导入失败: 'The import failed',
  '此系统的防火墙不由 tillhop 管理，请在系统防火墙中放行本程序的端口':
    "This system's firewall is not managed by tillhop: allow the program's port in the system firewall",
  // reports and staff accounts
  统计失败: 'The report could not be worked out',
  '月份格式应为 YYYY-MM': 'The month must be written YYYY-MM',
  '初始 PIN 不能为空': 'An initial PIN is needed',
  // backups
  备份失败: 'The backup failed',
  备份不存在: 'No such backup',
  '不是 tillhop 的数据库文件': 'This is not a tillhop database file',
  备份文件未通过完整性检查: 'The backup file failed its integrity check and cannot be restored',
  '备份文件未通过完整性检查，不能恢复': 'The backup file failed its integrity check and cannot be restored',
  '备份来自更新版本的 tillhop，请先升级再恢复': 'The backup comes from a newer tillhop: upgrade first, then restore',
  '恢复前备份当前数据失败，数据库未改动': 'Backing up the current data failed, so nothing was restored',
  恢复失败: 'The restore failed',
  第二备份目录不存在: 'The second backup folder is not there',
  第二备份目录不能与备份目录相同: 'The second backup folder must not be the backups folder itself',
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
  { re: /^条码 (.*) 已存在$/, en: (m) => `Barcode ${m[1]} is already used` },
  { re: /^条码 (.*) 与第 (\d+) 行重复$/, en: (m) => `Barcode ${m[1]} repeats row ${m[2]}` },
  { re: /^CSV 无法解析: (.*)$/, en: (m) => `The CSV cannot be read: ${m[1]}` },
  { re: /^只有挂单可以加菜（当前 (.*)）$/, en: (m) => `Dishes can only be added to an open order (status now ${m[1]})` },
  { re: /^商品 (\d+) 不存在$/, en: (m) => `Product ${m[1]} does not exist` },
  { re: /^打印失败：(.*)$/, en: (m) => `Printing failed: ${m[1]}` },
  { re: /^开钱箱失败：(.*)$/, en: (m) => `The cash drawer did not open: ${m[1]}` },
  // settings and printers
  { re: /^不支持的配置项：(.*)$/, en: (m) => `This setting is not supported: ${m[1]}` },
  { re: /^已连通 (.*)$/, en: (m) => `Connected to ${m[1]}` },
  { re: /^连不上 (.*?)：(.*)$/, en: (m) => `Cannot connect to ${m[1]}: ${m[2]}` },
  { re: /^打印机地址应形如 tcp:\/\/192\.168\.1\.50:9100（(.*)）$/, en: (m) => `A printer address looks like tcp://192.168.1.50:9100 (not ${m[1]})` },
  { re: /^连接打印机 (.*) 失败: (.*)$/, en: (m) => `Could not connect to the printer ${m[1]}: ${m[2]}` },
  { re: /^保存 logo 失败：(.*)$/, en: (m) => `Could not save the logo: ${m[1]}` },
  { re: /^未知业态：(.*)$/, en: (m) => `Unknown shop template: ${m[1]}` },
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
