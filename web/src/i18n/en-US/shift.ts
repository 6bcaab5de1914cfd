export default {
  shift: {
    title: 'Shift',
    no: 'Shift {no}', open: 'Open', closedTag: 'Closed',
    staff: 'Cashier', openedAt: 'Opened', closedAt: 'Closed',
    orders: 'Orders', sales: 'Sales', openingCash: 'Opening cash',
    cashNet: 'Cash taken', refunds: 'Refunds', voids: 'Voids',
    expected: 'Expected cash', counted: 'Counted cash', difference: 'Difference',
    note: 'Note', noteRequired: 'Note (required when the cash differs)', noteNeeded: 'The cash differs: add a note',
    closeTitle: 'Close the shift', closeBtn: 'Close and print hand-over', closeHint: 'Closing prints the hand-over sheet.',
    openTitle: 'Open a shift', openBtn: 'Open shift', never: 'No shift has been opened yet.',
    badAmount: 'That is not a valid amount', opened: 'Shift {no} opened', closed: 'Shift {no} closed',
  },
};
