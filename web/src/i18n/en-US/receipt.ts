export default {
  receipt: {
    view: 'View receipt', preview: 'Preview', previewLabel: 'Preview label',
    orderTitle: 'Receipt {no}',
    jobTitle: 'Print job #{id}',
    labelTitle: 'Label preview (one of each)',
    unknown: 'Unknown command {bytes}',
    utf8: 'UTF-8',
    dropped_barcode: 'Barcode {detail} is wider than the paper: the printer will not print it',
    dropped_qr: 'QR code ({detail} dots) is wider than the paper: the printer will not print it',
    utf8Hint: 'This line holds characters the printer’s font lacks (an emoji, say); it prints as garbage',
  },
};
