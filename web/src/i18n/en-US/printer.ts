// The printers' own words: their state, the cash drawer and the paper width.
export default {
  printer: {
    state: {
      ready: 'Ready', paper_out: 'Printer out of paper', cover_open: 'Printer cover open', offline: 'Printer offline',
      unknown: 'No status reported',
    },
    alertMore: '{n} more printers need attention', checkedAt: 'checked {time}',
    drawer: {
      open: 'Open cash drawer', opening: 'Opening…', opened: 'Cash drawer opened',
    },
    set: {
      title: 'Cash drawer and paper',
      hint: 'The drawer hangs on the receipt printer: it opens when a cash sale or a shift hand-over slip prints.',
      paper: 'Receipt paper width',
      paper_58: '58 mm', paperHint_58: '32 characters a line',
      paper_80: '80 mm', paperHint_80: '48 characters a line',
      drawer: 'Open the drawer on cash sales', drawerHint: 'A manager can also open it from the till menu',
      pin: 'Drawer pin', pin_2: 'Pin 2', pinHint_2: 'Most drawers', pin_5: 'Pin 5', pinHint_5: 'A second drawer or a few models',
      onMs: 'Pulse length', offMs: 'Pause length', msHint: 'Milliseconds, 2 to 510; lengthen the pulse if the drawer does not open',
      ms: 'ms', badMs: 'Enter a whole number from 2 to 510',
      states: 'Printer status', statesHint: 'Network printers report their state before each job and on a test; a job waits while paper is out or the cover is open.',
      statesNone: 'No network printer has reported yet.',
      width: 'Paper', widthShop: 'Same as receipts', width58: '58 mm', width80: '80 mm',
    },
  },
  audit: { a_drawer_open: 'Cash drawer opened' },
};
