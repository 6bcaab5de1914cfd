-- A kitchen station's own paper width: 58 or 80 (mm); 0 follows the shop's paper_width setting.
ALTER TABLE t_pos_kitchen_station ADD COLUMN paper_width INTEGER NOT NULL DEFAULT 0;
