-- Voided orders keep when, why and by whom.
ALTER TABLE t_pos_order ADD COLUMN voided_at TEXT;
ALTER TABLE t_pos_order ADD COLUMN void_reason TEXT;
ALTER TABLE t_pos_order ADD COLUMN void_operator TEXT;
