-- How a refund went back, and to which member.
ALTER TABLE t_pos_refund ADD COLUMN method TEXT NOT NULL DEFAULT 'cash';
ALTER TABLE t_pos_refund ADD COLUMN member_id INTEGER NOT NULL DEFAULT 0;
