-- Voids are written to the refund table too; only 'refund' rows count as refunds.
ALTER TABLE t_pos_refund ADD COLUMN kind TEXT NOT NULL DEFAULT 'refund';
