-- Components sharing a non-zero group are alternatives, one chosen per sale.
ALTER TABLE t_pos_product_bundle ADD COLUMN group_id INTEGER NOT NULL DEFAULT 0;
