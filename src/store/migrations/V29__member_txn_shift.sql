-- Member ledger rows belong to a shift, for the hand-over summary.
ALTER TABLE t_pos_member_txn ADD COLUMN shift_id INTEGER NOT NULL DEFAULT 0;
CREATE INDEX IF NOT EXISTS idx_member_txn_shift ON t_pos_member_txn(shift_id);
