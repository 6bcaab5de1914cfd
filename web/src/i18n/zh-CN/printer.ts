// The printers' own words: their state, the cash drawer and the paper width.
export default {
  printer: {
    state: {
      ready: '正常', paper_out: '打印机缺纸', cover_open: '打印机盖未关', offline: '打印机离线', unknown: '未回报状态',
    },
    alertMore: '另有 {n} 台打印机异常', checkedAt: '检查于 {time}',
    drawer: {
      open: '打开钱箱', opening: '正在打开…', opened: '钱箱已打开',
    },
    set: {
      title: '钱箱与纸宽',
      hint: '钱箱接在小票打印机的钱箱口上，现金收款的小票和交接班单打印时自动弹开。',
      paper: '小票纸宽',
      paper_58: '58 毫米', paperHint_58: '每行 32 个字符',
      paper_80: '80 毫米', paperHint_80: '每行 48 个字符',
      drawer: '现金收款时弹开钱箱', drawerHint: '也可以由店长在收银台菜单里“打开钱箱”',
      pin: '钱箱针脚', pin_2: '2 号针', pinHint_2: '大多数钱箱', pin_5: '5 号针', pinHint_5: '第二个钱箱或少数型号',
      onMs: '脉冲时长', offMs: '间隔时长', msHint: '毫秒，2 到 510；钱箱弹不开时加大脉冲时长',
      ms: '毫秒', badMs: '请填 2 到 510 之间的整数',
      states: '打印机状态', statesHint: '网口打印机在出票前和测试时回报状态；缺纸或开盖时，单据会等到恢复再打。',
      statesNone: '还没有网口打印机回报过状态。',
      width: '纸宽', widthShop: '跟随小票纸宽', width58: '58 毫米', width80: '80 毫米',
    },
  },
  audit: { a_drawer_open: '开钱箱' },
};
