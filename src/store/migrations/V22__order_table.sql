-- The dine-in table of an order.
ALTER TABLE t_pos_order ADD COLUMN table_name TEXT NOT NULL DEFAULT '';
