-- Per-business-day totals of what the monthly report sums, so a month reads some thirty rows
-- per table instead of every line of its orders. Keyed by the business date stored on each
-- order (and the hour of its stored creation time), so a change of the shop's time zone, which
-- rewrites no stored date, leaves every row right.
--
-- The triggers below are the only writers: whichever code writes an order, line, payment or
-- refund, the totals move in the same statement, so in the same transaction. Each trigger
-- takes off what the old row gave and adds what the new row gives.
--
-- An order counts as a sale unless void, held or cancelled; payments and lines count for every
-- order that is not void. `lines` and `payments` count the rows behind a total, so a group
-- whose rows all went away is left out like a group that never had any.
CREATE TABLE IF NOT EXISTS t_report_day (
  biz_date TEXT NOT NULL PRIMARY KEY,
  orders INTEGER NOT NULL DEFAULT 0,
  gross INTEGER NOT NULL DEFAULT 0,
  cash_net INTEGER NOT NULL DEFAULT 0,
  member_discount INTEGER NOT NULL DEFAULT 0,
  voids INTEGER NOT NULL DEFAULT 0,
  void_total INTEGER NOT NULL DEFAULT 0,
  refund_total INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS t_report_day_method (
  biz_date TEXT NOT NULL,
  method TEXT NOT NULL,
  amount INTEGER NOT NULL DEFAULT 0,
  payments INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (biz_date, method)
) WITHOUT ROWID;

-- kept_* over lines of orders not void; sold_qty over lines of counted orders.
CREATE TABLE IF NOT EXISTS t_report_day_product (
  biz_date TEXT NOT NULL,
  product_id TEXT NOT NULL,
  name TEXT NOT NULL,
  kept_qty INTEGER NOT NULL DEFAULT 0,
  kept_amount INTEGER NOT NULL DEFAULT 0,
  lines INTEGER NOT NULL DEFAULT 0,
  sold_qty INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (biz_date, product_id, name)
) WITHOUT ROWID;

-- Line amounts of counted orders by the hour of the order's creation time (as stored).
CREATE TABLE IF NOT EXISTS t_report_day_hour (
  biz_date TEXT NOT NULL,
  hour TEXT NOT NULL,
  amount INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (biz_date, hour)
) WITHOUT ROWID;

-- ---- the history so far ----------------------------------------------------------------------
INSERT INTO t_report_day(biz_date, orders, gross, cash_net, member_discount, voids, void_total)
SELECT biz_date, SUM(c), SUM(c*payable_amount), SUM(c*(cash_amount-change_amount)),
       SUM(c*member_discount), SUM(v), SUM(v*refund_amount)
FROM (SELECT biz_date, status NOT IN ('void','held','cancelled') AS c, status='void' AS v,
             payable_amount, cash_amount, change_amount, member_discount, refund_amount
      FROM t_pos_order)
GROUP BY biz_date;

INSERT INTO t_report_day(biz_date, refund_total)
SELECT o.biz_date, SUM(r.amount) FROM t_pos_refund r JOIN t_pos_order o ON o.id=r.order_id
WHERE r.kind='refund' GROUP BY o.biz_date
ON CONFLICT(biz_date) DO UPDATE SET refund_total=excluded.refund_total;

INSERT INTO t_report_day_method(biz_date, method, amount, payments)
SELECT o.biz_date, p.method, SUM(p.amount), COUNT(*)
FROM t_pos_payment p JOIN t_pos_order o ON o.id=p.order_id
WHERE o.status<>'void' GROUP BY o.biz_date, p.method;

INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines, sold_qty)
SELECT o.biz_date, i.product_id, i.name, SUM(i.qty-i.refunded_qty),
       SUM(i.amount-i.price*i.refunded_qty), COUNT(*),
       SUM((o.status NOT IN ('held','cancelled'))*i.qty)
FROM t_pos_order_item i JOIN t_pos_order o ON o.id=i.order_id
WHERE o.status<>'void' GROUP BY o.biz_date, i.product_id, i.name;

INSERT INTO t_report_day_hour(biz_date, hour, amount)
SELECT o.biz_date, substr(o.created_at,12,2), SUM(i.amount)
FROM t_pos_order_item i JOIN t_pos_order o ON o.id=i.order_id
WHERE o.status NOT IN ('void','held','cancelled') GROUP BY o.biz_date, substr(o.created_at,12,2);

-- ---- adding to the totals -----------------------------------------------------------------
-- The triggers below write what a row adds (or, negated, takes away) into these views; each
-- adds it to its table's row, creating the row the first time.
CREATE VIEW IF NOT EXISTS v_report_day_delta AS SELECT * FROM t_report_day;
CREATE TRIGGER IF NOT EXISTS tr_report_day_add INSTEAD OF INSERT ON v_report_day_delta BEGIN
  INSERT INTO t_report_day(biz_date, orders, gross, cash_net, member_discount, voids, void_total,
                           refund_total)
  VALUES(NEW.biz_date, COALESCE(NEW.orders,0), COALESCE(NEW.gross,0), COALESCE(NEW.cash_net,0),
         COALESCE(NEW.member_discount,0), COALESCE(NEW.voids,0), COALESCE(NEW.void_total,0),
         COALESCE(NEW.refund_total,0))
  ON CONFLICT(biz_date) DO UPDATE SET orders=orders+excluded.orders, gross=gross+excluded.gross,
    cash_net=cash_net+excluded.cash_net, member_discount=member_discount+excluded.member_discount,
    voids=voids+excluded.voids, void_total=void_total+excluded.void_total,
    refund_total=refund_total+excluded.refund_total;
END;

CREATE VIEW IF NOT EXISTS v_report_day_method_delta AS SELECT * FROM t_report_day_method;
CREATE TRIGGER IF NOT EXISTS tr_report_day_method_add INSTEAD OF INSERT
ON v_report_day_method_delta BEGIN
  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  VALUES(NEW.biz_date, NEW.method, NEW.amount, NEW.payments)
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
END;

CREATE VIEW IF NOT EXISTS v_report_day_product_delta AS SELECT * FROM t_report_day_product;
CREATE TRIGGER IF NOT EXISTS tr_report_day_product_add INSTEAD OF INSERT
ON v_report_day_product_delta BEGIN
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  VALUES(NEW.biz_date, NEW.product_id, NEW.name, NEW.kept_qty, NEW.kept_amount, NEW.lines,
         NEW.sold_qty)
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;
END;

CREATE VIEW IF NOT EXISTS v_report_day_hour_delta AS SELECT * FROM t_report_day_hour;
CREATE TRIGGER IF NOT EXISTS tr_report_day_hour_add INSTEAD OF INSERT ON v_report_day_hour_delta
BEGIN
  INSERT INTO t_report_day_hour(biz_date, hour, amount) VALUES(NEW.biz_date, NEW.hour, NEW.amount)
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;
END;

-- ---- orders ----------------------------------------------------------------------------------
CREATE TRIGGER IF NOT EXISTS tr_report_order_ins AFTER INSERT ON t_pos_order BEGIN
  INSERT INTO v_report_day_delta(biz_date, orders, gross, cash_net, member_discount, voids,
                                 void_total)
  SELECT NEW.biz_date, c, c*NEW.payable_amount, c*(NEW.cash_amount-NEW.change_amount),
         c*NEW.member_discount, v, v*NEW.refund_amount
  FROM (SELECT NEW.status NOT IN ('void','held','cancelled') AS c, NEW.status='void' AS v);
END;

CREATE TRIGGER IF NOT EXISTS tr_report_order_upd
AFTER UPDATE OF biz_date, status, payable_amount, cash_amount, change_amount, member_discount,
                refund_amount ON t_pos_order
WHEN (OLD.biz_date, OLD.status, OLD.payable_amount, OLD.cash_amount, OLD.change_amount,
      OLD.member_discount, OLD.refund_amount)
     IS NOT (NEW.biz_date, NEW.status, NEW.payable_amount, NEW.cash_amount, NEW.change_amount,
             NEW.member_discount, NEW.refund_amount)
BEGIN
  INSERT INTO v_report_day_delta(biz_date, orders, gross, cash_net, member_discount, voids,
                                 void_total)
  SELECT OLD.biz_date, -c, -c*OLD.payable_amount, -c*(OLD.cash_amount-OLD.change_amount),
         -c*OLD.member_discount, -v, -v*OLD.refund_amount
  FROM (SELECT OLD.status NOT IN ('void','held','cancelled') AS c, OLD.status='void' AS v);
  INSERT INTO v_report_day_delta(biz_date, orders, gross, cash_net, member_discount, voids,
                                 void_total)
  SELECT NEW.biz_date, c, c*NEW.payable_amount, c*(NEW.cash_amount-NEW.change_amount),
         c*NEW.member_discount, v, v*NEW.refund_amount
  FROM (SELECT NEW.status NOT IN ('void','held','cancelled') AS c, NEW.status='void' AS v);
END;

-- A change of date, hour or kind (sale / held or cancelled / void) moves the order's lines,
-- payments and refunds with it: taken off under the old row, added under the new one.
CREATE TRIGGER IF NOT EXISTS tr_report_order_move AFTER UPDATE OF biz_date, status, created_at
ON t_pos_order
WHEN OLD.biz_date IS NOT NEW.biz_date
  OR substr(OLD.created_at,12,2) IS NOT substr(NEW.created_at,12,2)
  OR (OLD.status='void') IS NOT (NEW.status='void')
  OR (OLD.status IN ('held','cancelled')) IS NOT (NEW.status IN ('held','cancelled'))
BEGIN
  INSERT INTO v_report_day_product_delta(biz_date, product_id, name, kept_qty, kept_amount,
                                         lines, sold_qty)
  SELECT OLD.biz_date, i.product_id, i.name, -(i.qty-i.refunded_qty),
         -(i.amount-i.price*i.refunded_qty), -1, -(OLD.status NOT IN ('held','cancelled'))*i.qty
  FROM t_pos_order_item i WHERE i.order_id=OLD.id AND OLD.status<>'void';
  INSERT INTO v_report_day_product_delta(biz_date, product_id, name, kept_qty, kept_amount,
                                         lines, sold_qty)
  SELECT NEW.biz_date, i.product_id, i.name, i.qty-i.refunded_qty,
         i.amount-i.price*i.refunded_qty, 1, (NEW.status NOT IN ('held','cancelled'))*i.qty
  FROM t_pos_order_item i WHERE i.order_id=NEW.id AND NEW.status<>'void';

  INSERT INTO v_report_day_hour_delta(biz_date, hour, amount)
  SELECT OLD.biz_date, substr(OLD.created_at,12,2), -i.amount FROM t_pos_order_item i
  WHERE i.order_id=OLD.id AND OLD.status NOT IN ('void','held','cancelled');
  INSERT INTO v_report_day_hour_delta(biz_date, hour, amount)
  SELECT NEW.biz_date, substr(NEW.created_at,12,2), i.amount FROM t_pos_order_item i
  WHERE i.order_id=NEW.id AND NEW.status NOT IN ('void','held','cancelled');

  INSERT INTO v_report_day_method_delta(biz_date, method, amount, payments)
  SELECT OLD.biz_date, p.method, -p.amount, -1 FROM t_pos_payment p
  WHERE p.order_id=OLD.id AND OLD.status<>'void';
  INSERT INTO v_report_day_method_delta(biz_date, method, amount, payments)
  SELECT NEW.biz_date, p.method, p.amount, 1 FROM t_pos_payment p
  WHERE p.order_id=NEW.id AND NEW.status<>'void';

  INSERT INTO v_report_day_delta(biz_date, refund_total)
  SELECT OLD.biz_date, -SUM(r.amount) FROM t_pos_refund r
  WHERE r.order_id=OLD.id AND r.kind='refund' AND OLD.biz_date IS NOT NEW.biz_date
  GROUP BY r.order_id;
  INSERT INTO v_report_day_delta(biz_date, refund_total)
  SELECT NEW.biz_date, SUM(r.amount) FROM t_pos_refund r
  WHERE r.order_id=NEW.id AND r.kind='refund' AND OLD.biz_date IS NOT NEW.biz_date
  GROUP BY r.order_id;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_order_del AFTER DELETE ON t_pos_order BEGIN
  INSERT INTO v_report_day_delta(biz_date, orders, gross, cash_net, member_discount, voids,
                                 void_total, refund_total)
  SELECT OLD.biz_date, -c, -c*OLD.payable_amount, -c*(OLD.cash_amount-OLD.change_amount),
         -c*OLD.member_discount, -v, -v*OLD.refund_amount,
         -(SELECT COALESCE(SUM(r.amount),0) FROM t_pos_refund r
           WHERE r.order_id=OLD.id AND r.kind='refund')
  FROM (SELECT OLD.status NOT IN ('void','held','cancelled') AS c, OLD.status='void' AS v);
  INSERT INTO v_report_day_product_delta(biz_date, product_id, name, kept_qty, kept_amount,
                                         lines, sold_qty)
  SELECT OLD.biz_date, i.product_id, i.name, -(i.qty-i.refunded_qty),
         -(i.amount-i.price*i.refunded_qty), -1, -(OLD.status NOT IN ('held','cancelled'))*i.qty
  FROM t_pos_order_item i WHERE i.order_id=OLD.id AND OLD.status<>'void';
  INSERT INTO v_report_day_hour_delta(biz_date, hour, amount)
  SELECT OLD.biz_date, substr(OLD.created_at,12,2), -i.amount FROM t_pos_order_item i
  WHERE i.order_id=OLD.id AND OLD.status NOT IN ('void','held','cancelled');
  INSERT INTO v_report_day_method_delta(biz_date, method, amount, payments)
  SELECT OLD.biz_date, p.method, -p.amount, -1 FROM t_pos_payment p
  WHERE p.order_id=OLD.id AND OLD.status<>'void';
END;

-- ---- lines -----------------------------------------------------------------------------------
CREATE TRIGGER IF NOT EXISTS tr_report_item_ins AFTER INSERT ON t_pos_order_item BEGIN
  INSERT INTO v_report_day_product_delta(biz_date, product_id, name, kept_qty, kept_amount,
                                         lines, sold_qty)
  SELECT o.biz_date, NEW.product_id, NEW.name, NEW.qty-NEW.refunded_qty,
         NEW.amount-NEW.price*NEW.refunded_qty, 1,
         (o.status NOT IN ('held','cancelled'))*NEW.qty
  FROM t_pos_order o WHERE o.id=NEW.order_id AND o.status<>'void';
  INSERT INTO v_report_day_hour_delta(biz_date, hour, amount)
  SELECT o.biz_date, substr(o.created_at,12,2), NEW.amount FROM t_pos_order o
  WHERE o.id=NEW.order_id AND o.status NOT IN ('void','held','cancelled');
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_upd
AFTER UPDATE OF order_id, product_id, name, price, qty, amount, refunded_qty ON t_pos_order_item
WHEN (OLD.order_id, OLD.product_id, OLD.name, OLD.price, OLD.qty, OLD.amount, OLD.refunded_qty)
     IS NOT (NEW.order_id, NEW.product_id, NEW.name, NEW.price, NEW.qty, NEW.amount,
             NEW.refunded_qty)
BEGIN
  INSERT INTO v_report_day_product_delta(biz_date, product_id, name, kept_qty, kept_amount,
                                         lines, sold_qty)
  SELECT o.biz_date, OLD.product_id, OLD.name, -(OLD.qty-OLD.refunded_qty),
         -(OLD.amount-OLD.price*OLD.refunded_qty), -1,
         -(o.status NOT IN ('held','cancelled'))*OLD.qty
  FROM t_pos_order o WHERE o.id=OLD.order_id AND o.status<>'void';
  INSERT INTO v_report_day_product_delta(biz_date, product_id, name, kept_qty, kept_amount,
                                         lines, sold_qty)
  SELECT o.biz_date, NEW.product_id, NEW.name, NEW.qty-NEW.refunded_qty,
         NEW.amount-NEW.price*NEW.refunded_qty, 1,
         (o.status NOT IN ('held','cancelled'))*NEW.qty
  FROM t_pos_order o WHERE o.id=NEW.order_id AND o.status<>'void';
  INSERT INTO v_report_day_hour_delta(biz_date, hour, amount)
  SELECT o.biz_date, substr(o.created_at,12,2), -OLD.amount FROM t_pos_order o
  WHERE o.id=OLD.order_id AND o.status NOT IN ('void','held','cancelled');
  INSERT INTO v_report_day_hour_delta(biz_date, hour, amount)
  SELECT o.biz_date, substr(o.created_at,12,2), NEW.amount FROM t_pos_order o
  WHERE o.id=NEW.order_id AND o.status NOT IN ('void','held','cancelled');
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_del AFTER DELETE ON t_pos_order_item BEGIN
  INSERT INTO v_report_day_product_delta(biz_date, product_id, name, kept_qty, kept_amount,
                                         lines, sold_qty)
  SELECT o.biz_date, OLD.product_id, OLD.name, -(OLD.qty-OLD.refunded_qty),
         -(OLD.amount-OLD.price*OLD.refunded_qty), -1,
         -(o.status NOT IN ('held','cancelled'))*OLD.qty
  FROM t_pos_order o WHERE o.id=OLD.order_id AND o.status<>'void';
  INSERT INTO v_report_day_hour_delta(biz_date, hour, amount)
  SELECT o.biz_date, substr(o.created_at,12,2), -OLD.amount FROM t_pos_order o
  WHERE o.id=OLD.order_id AND o.status NOT IN ('void','held','cancelled');
END;

-- ---- payments --------------------------------------------------------------------------------
CREATE TRIGGER IF NOT EXISTS tr_report_payment_ins AFTER INSERT ON t_pos_payment BEGIN
  INSERT INTO v_report_day_method_delta(biz_date, method, amount, payments)
  SELECT o.biz_date, NEW.method, NEW.amount, 1 FROM t_pos_order o
  WHERE o.id=NEW.order_id AND o.status<>'void';
END;

CREATE TRIGGER IF NOT EXISTS tr_report_payment_upd
AFTER UPDATE OF order_id, method, amount ON t_pos_payment
WHEN (OLD.order_id, OLD.method, OLD.amount) IS NOT (NEW.order_id, NEW.method, NEW.amount)
BEGIN
  INSERT INTO v_report_day_method_delta(biz_date, method, amount, payments)
  SELECT o.biz_date, OLD.method, -OLD.amount, -1 FROM t_pos_order o
  WHERE o.id=OLD.order_id AND o.status<>'void';
  INSERT INTO v_report_day_method_delta(biz_date, method, amount, payments)
  SELECT o.biz_date, NEW.method, NEW.amount, 1 FROM t_pos_order o
  WHERE o.id=NEW.order_id AND o.status<>'void';
END;

CREATE TRIGGER IF NOT EXISTS tr_report_payment_del AFTER DELETE ON t_pos_payment BEGIN
  INSERT INTO v_report_day_method_delta(biz_date, method, amount, payments)
  SELECT o.biz_date, OLD.method, -OLD.amount, -1 FROM t_pos_order o
  WHERE o.id=OLD.order_id AND o.status<>'void';
END;

-- ---- refunds (by the business date of the order refunded) ------------------------------------
CREATE TRIGGER IF NOT EXISTS tr_report_refund_ins AFTER INSERT ON t_pos_refund
WHEN NEW.kind='refund' BEGIN
  INSERT INTO v_report_day_delta(biz_date, refund_total)
  SELECT o.biz_date, NEW.amount FROM t_pos_order o WHERE o.id=NEW.order_id;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_refund_upd AFTER UPDATE OF order_id, kind, amount
ON t_pos_refund
WHEN (OLD.order_id, OLD.kind, OLD.amount) IS NOT (NEW.order_id, NEW.kind, NEW.amount)
BEGIN
  INSERT INTO v_report_day_delta(biz_date, refund_total)
  SELECT o.biz_date, -OLD.amount FROM t_pos_order o WHERE o.id=OLD.order_id AND OLD.kind='refund';
  INSERT INTO v_report_day_delta(biz_date, refund_total)
  SELECT o.biz_date, NEW.amount FROM t_pos_order o WHERE o.id=NEW.order_id AND NEW.kind='refund';
END;

CREATE TRIGGER IF NOT EXISTS tr_report_refund_del AFTER DELETE ON t_pos_refund
WHEN OLD.kind='refund' BEGIN
  INSERT INTO v_report_day_delta(biz_date, refund_total)
  SELECT o.biz_date, -OLD.amount FROM t_pos_order o WHERE o.id=OLD.order_id;
END;
