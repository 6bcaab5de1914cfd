-- Refunds either return stock or write it off; every stock change and loss is recorded.
ALTER TABLE t_pos_refund ADD COLUMN refund_mode TEXT NOT NULL DEFAULT 'waste_made';
ALTER TABLE t_pos_refund ADD COLUMN loss_cost INTEGER NOT NULL DEFAULT 0;

ALTER TABLE t_pos_order_item ADD COLUMN cost_minor INTEGER NOT NULL DEFAULT 0;

CREATE TABLE IF NOT EXISTS t_pos_stock_move (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id INTEGER NOT NULL,
  qty_delta INTEGER NOT NULL,
  cost_minor INTEGER NOT NULL DEFAULT 0,
  move_type TEXT NOT NULL,
  ref_type TEXT NOT NULL DEFAULT '',
  ref_id TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  operator TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_move_product_time ON t_pos_stock_move(product_id, created_at);
CREATE INDEX IF NOT EXISTS idx_move_ref ON t_pos_stock_move(ref_type, ref_id);

CREATE TABLE IF NOT EXISTS t_pos_loss (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  product_id TEXT NOT NULL,
  qty INTEGER NOT NULL,
  cost_minor INTEGER NOT NULL DEFAULT 0,
  loss_type TEXT NOT NULL,
  ref_type TEXT NOT NULL DEFAULT '',
  ref_id TEXT NOT NULL DEFAULT '',
  reason TEXT NOT NULL DEFAULT '',
  operator TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_loss_type_time ON t_pos_loss(loss_type, created_at);
