-- The cashier who rang the order up.
ALTER TABLE t_pos_order ADD COLUMN operator TEXT NOT NULL DEFAULT '';
