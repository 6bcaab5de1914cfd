-- The printer a job goes to; '' is the default printer.
ALTER TABLE t_pos_print_job ADD COLUMN printer TEXT NOT NULL DEFAULT '';
