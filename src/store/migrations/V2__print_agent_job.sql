-- Job id of an external print agent; this server does not use it and leaves it ''.
ALTER TABLE t_pos_print_job ADD COLUMN agent_job_id TEXT NOT NULL DEFAULT '';
