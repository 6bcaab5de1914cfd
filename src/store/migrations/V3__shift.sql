-- Cashier shifts; at most one open shift per shop.
CREATE TABLE IF NOT EXISTS t_pos_shift (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  shop_id INTEGER NOT NULL,
  shift_no TEXT NOT NULL,
  staff_name TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  opening_cash INTEGER NOT NULL,
  expected_cash INTEGER,
  actual_cash INTEGER,
  difference INTEGER,
  order_count INTEGER,
  note TEXT NOT NULL DEFAULT '',
  opened_at TEXT NOT NULL,
  closed_at TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS uk_shift_no ON t_pos_shift(shop_id, shift_no);
CREATE UNIQUE INDEX IF NOT EXISTS uk_shift_open ON t_pos_shift(shop_id) WHERE status = 'open';

ALTER TABLE t_pos_order ADD COLUMN shift_id INTEGER;

-- Payments used to record the cash tendered; they record the amount applied to the order.
-- Only an order's sole payment can be the whole payable amount: an order paid in several
-- parts keeps its rows, which would otherwise each claim the full amount.
UPDATE t_pos_payment
   SET amount = (SELECT o.payable_amount FROM t_pos_order o WHERE o.id = t_pos_payment.order_id)
 WHERE EXISTS (SELECT 1 FROM t_pos_order o WHERE o.id = t_pos_payment.order_id)
   AND (SELECT COUNT(*) FROM t_pos_payment p WHERE p.order_id = t_pos_payment.order_id) = 1;
