-- Consecutive failed logins and the lock-out they cause.
ALTER TABLE t_pos_staff ADD COLUMN fail_count INTEGER NOT NULL DEFAULT 0;
ALTER TABLE t_pos_staff ADD COLUMN locked_until INTEGER NOT NULL DEFAULT 0;
