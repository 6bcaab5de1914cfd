-- Cumulative spend decides the tier; points can expire.
ALTER TABLE t_pos_member ADD COLUMN total_spent INTEGER NOT NULL DEFAULT 0;
ALTER TABLE t_pos_member ADD COLUMN points_expire_at TEXT;
