-- Recipe lines: what goes into a product, in thousandths, with input loss.
CREATE TABLE IF NOT EXISTS t_pos_bom_item (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent_product_id INTEGER NOT NULL,
  component_product_id INTEGER NOT NULL,
  qty_milli INTEGER NOT NULL,
  loss_bp INTEGER NOT NULL DEFAULT 0,
  sort INTEGER NOT NULL DEFAULT 0,
  UNIQUE (parent_product_id, component_product_id)
);
CREATE INDEX IF NOT EXISTS idx_bom_parent ON t_pos_bom_item(parent_product_id);
