-- Bundle products made of single products; order lines keep what a bundle held.
ALTER TABLE t_pos_product ADD COLUMN kind TEXT NOT NULL DEFAULT 'single';

CREATE TABLE IF NOT EXISTS t_pos_product_bundle (
  product_id INTEGER NOT NULL,
  component_id INTEGER NOT NULL,
  qty INTEGER NOT NULL,
  PRIMARY KEY (product_id, component_id)
);

ALTER TABLE t_pos_order_item ADD COLUMN components TEXT NOT NULL DEFAULT '';
