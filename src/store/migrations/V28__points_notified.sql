-- When the points expiry reminder was last printed for a member.
ALTER TABLE t_pos_member ADD COLUMN points_notified_at TEXT;
