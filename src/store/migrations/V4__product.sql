-- The catalogue, with a starter menu for a tea bar.
CREATE TABLE IF NOT EXISTS t_pos_product (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  shop_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  barcode TEXT,
  category TEXT NOT NULL DEFAULT '',
  price INTEGER NOT NULL,
  cost INTEGER NOT NULL DEFAULT 0,
  hot INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  sort INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS uk_product_barcode ON t_pos_product(shop_id, barcode)
  WHERE barcode IS NOT NULL AND barcode <> '';
CREATE INDEX IF NOT EXISTS idx_product_active ON t_pos_product(shop_id, active, sort);

INSERT INTO t_pos_product (shop_id, name, barcode, category, price, cost, hot, active, sort,
                           created_at, updated_at)
VALUES
  (1, '珍珠奶茶', NULL, '奶茶', 1300, 0, 1, 1, 10, datetime('now','localtime'), datetime('now','localtime')),
  (1, '椰果奶茶', NULL, '奶茶', 1200, 0, 1, 1, 20, datetime('now','localtime'), datetime('now','localtime')),
  (1, '芋泥波波', NULL, '奶茶', 1600, 0, 0, 1, 30, datetime('now','localtime'), datetime('now','localtime')),
  (1, '厚乳拿铁', NULL, '奶茶', 1500, 0, 0, 1, 40, datetime('now','localtime'), datetime('now','localtime')),
  (1, '杨枝甘露', NULL, '果茶', 1800, 0, 1, 1, 50, datetime('now','localtime'), datetime('now','localtime')),
  (1, '葡萄冻冻', NULL, '果茶', 1600, 0, 0, 1, 60, datetime('now','localtime'), datetime('now','localtime')),
  (1, '柠檬绿茶', NULL, '果茶', 1000, 0, 0, 1, 70, datetime('now','localtime'), datetime('now','localtime')),
  (1, '生椰拿铁', NULL, '咖啡', 1700, 0, 1, 1, 80, datetime('now','localtime'), datetime('now','localtime')),
  (1, '美式咖啡', NULL, '咖啡', 1200, 0, 0, 1, 90, datetime('now','localtime'), datetime('now','localtime')),
  (1, '焦糖玛奇朵', NULL, '咖啡', 1900, 0, 0, 1, 100, datetime('now','localtime'), datetime('now','localtime')),
  (1, '海盐芝士', NULL, '甜品', 1800, 0, 1, 1, 110, datetime('now','localtime'), datetime('now','localtime')),
  (1, '蛋挞', NULL, '甜品', 600, 0, 0, 1, 120, datetime('now','localtime'), datetime('now','localtime'));
