-- Amount rounded off in the customer's favour.
ALTER TABLE t_pos_order ADD COLUMN round_off INTEGER NOT NULL DEFAULT 0;
