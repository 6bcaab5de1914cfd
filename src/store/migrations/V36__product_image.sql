-- Product picture, relative to the data directory.
ALTER TABLE t_pos_product ADD COLUMN image TEXT NOT NULL DEFAULT '';
