-- Orders held unpaid, to be paid later.
ALTER TABLE t_pos_order ADD COLUMN held_at TEXT;
