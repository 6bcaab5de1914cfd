-- Members can be switched off; orders keep the points they granted.
ALTER TABLE t_pos_member ADD COLUMN active INTEGER NOT NULL DEFAULT 1;
ALTER TABLE t_pos_order ADD COLUMN points_earned INTEGER NOT NULL DEFAULT 0;
