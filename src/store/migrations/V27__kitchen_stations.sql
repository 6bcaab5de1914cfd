-- Kitchen stations, each with its printer and the categories it makes.
CREATE TABLE IF NOT EXISTS t_pos_kitchen_station (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  printer TEXT NOT NULL,
  categories TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);
