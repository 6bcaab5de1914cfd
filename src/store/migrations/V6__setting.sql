-- Shop settings as key/value text.
CREATE TABLE IF NOT EXISTS t_pos_setting (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL
);
