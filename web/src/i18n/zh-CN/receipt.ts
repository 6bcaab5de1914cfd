export default {
  receipt: {
    view: '查看小票', preview: '预览', previewLabel: '预览价签',
    orderTitle: '小票 {no}',
    jobTitle: '打印任务 #{id}',
    labelTitle: '价签预览（每种一张）',
    unknown: '未知指令 {bytes}',
    utf8: 'UTF-8',
    dropped_barcode: '条码 {detail} 超出纸宽，打印机不会打印它',
    dropped_qr: '二维码（{detail} 点）超出纸宽，打印机不会打印它',
    utf8Hint: '这一行含有打印机字库没有的字符（如表情符号），打印出来会是乱码',
  },
};
