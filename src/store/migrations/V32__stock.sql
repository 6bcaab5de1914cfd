-- Stock levels; only products with a row here are tracked.
CREATE TABLE IF NOT EXISTS t_pos_stock (
  product_id INTEGER PRIMARY KEY,
  qty INTEGER NOT NULL DEFAULT 0,
  warn_qty INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);
