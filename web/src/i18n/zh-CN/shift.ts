export default {
  shift: {
    title: '交接班',
    no: '班次 {no}', open: '进行中', closedTag: '已结班',
    staff: '收银员', openedAt: '开班时间', closedAt: '结班时间',
    orders: '订单数', sales: '销售额', openingCash: '备用金',
    cashNet: '现金收入', refunds: '退款', voids: '作废',
    expected: '应有现金', counted: '实点现金', difference: '差额',
    note: '备注', noteRequired: '备注（有差额时必填）', noteNeeded: '现金有差额，请填写备注',
    closeTitle: '结班', closeBtn: '结班并打印交接单', closeHint: '结班后会打印交接单。',
    openTitle: '开班', openBtn: '开班', never: '还没有开过班。',
    badAmount: '金额格式不对', opened: '已开班 {no}', closed: '已结班 {no}',
  },
};
