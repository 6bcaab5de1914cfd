-- Quantity of a line served so far.
ALTER TABLE t_pos_order_item ADD COLUMN served_qty INTEGER NOT NULL DEFAULT 0;
