-- The member whose balance paid.
ALTER TABLE t_pos_payment ADD COLUMN member_id INTEGER NOT NULL DEFAULT 0;
