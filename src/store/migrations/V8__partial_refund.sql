-- Lines can be refunded in part.
ALTER TABLE t_pos_order_item ADD COLUMN refunded_qty INTEGER NOT NULL DEFAULT 0;
