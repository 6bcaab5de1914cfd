-- Categories as their own list, started from the names the products already use.
CREATE TABLE IF NOT EXISTS t_pos_category (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  sort INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

INSERT OR IGNORE INTO t_pos_category (name, sort, created_at)
SELECT DISTINCT trim(category), 0, datetime('now','localtime')
  FROM t_pos_product
 WHERE trim(category) <> '';
