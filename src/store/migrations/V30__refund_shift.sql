-- The shift and business date of the refunded order.
ALTER TABLE t_pos_refund ADD COLUMN shift_id INTEGER NOT NULL DEFAULT 0;
ALTER TABLE t_pos_refund ADD COLUMN order_biz_date TEXT NOT NULL DEFAULT '';
