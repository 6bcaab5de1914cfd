-- Where a product came from. A seed product is known only by its name and missing barcode;
-- one the shop made under the same name with a barcode stays 'manual'.
ALTER TABLE t_pos_product ADD COLUMN source TEXT NOT NULL DEFAULT 'manual';

UPDATE t_pos_product
   SET source = 'seed'
 WHERE (barcode IS NULL OR barcode = '')
   AND name IN ('珍珠奶茶', '椰果奶茶', '芋泥波波', '厚乳拿铁', '杨枝甘露', '葡萄冻冻',
                '柠檬绿茶', '生椰拿铁', '美式咖啡', '焦糖玛奇朵', '海盐芝士', '蛋挞');
