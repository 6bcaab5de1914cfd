-- The member of an order and the tier discount given.
ALTER TABLE t_pos_order ADD COLUMN member_discount INTEGER NOT NULL DEFAULT 0;
ALTER TABLE t_pos_order ADD COLUMN member_id INTEGER NOT NULL DEFAULT 0;
