-- The per-day totals keep the same rules, written straight into their tables. Inserting a
-- SELECT into the delta views made SQLite copy the rows into a temporary b-tree first, and an
-- IN list of three or more values builds one too; every sale paid for several of them while
-- holding the connection. So the triggers below add with INSERT ... VALUES ... ON CONFLICT DO
-- UPDATE, test "counts as a sale" as `status<>'void' AND status NOT IN ('held','cancelled')`
-- (two values compare in place), and leave a statement out by its trigger's WHEN where the
-- row it adds would be all zeros. Only an order's move walks its lines, payments and refunds
-- with INSERT ... SELECT, straight into the table (no view, so no copy).
--
-- The rows already written stay: only the writers change.
DROP TRIGGER IF EXISTS tr_report_order_ins;
DROP TRIGGER IF EXISTS tr_report_order_upd;
DROP TRIGGER IF EXISTS tr_report_order_move;
DROP TRIGGER IF EXISTS tr_report_order_del;
DROP TRIGGER IF EXISTS tr_report_item_ins;
DROP TRIGGER IF EXISTS tr_report_item_upd;
DROP TRIGGER IF EXISTS tr_report_item_del;
DROP TRIGGER IF EXISTS tr_report_payment_ins;
DROP TRIGGER IF EXISTS tr_report_payment_upd;
DROP TRIGGER IF EXISTS tr_report_payment_del;
DROP TRIGGER IF EXISTS tr_report_refund_ins;
DROP TRIGGER IF EXISTS tr_report_refund_upd;
DROP TRIGGER IF EXISTS tr_report_refund_del;
DROP VIEW IF EXISTS v_report_day_delta;
DROP VIEW IF EXISTS v_report_day_method_delta;
DROP VIEW IF EXISTS v_report_day_product_delta;
DROP VIEW IF EXISTS v_report_day_hour_delta;

-- ---- orders ----------------------------------------------------------------------------------
-- A held or cancelled order counts for nothing here, so under the WHEN below "counts as a
-- sale" is just "not void".
CREATE TRIGGER IF NOT EXISTS tr_report_order_ins AFTER INSERT ON t_pos_order
WHEN NEW.status NOT IN ('held','cancelled') BEGIN
  INSERT INTO t_report_day(biz_date, orders, gross, cash_net, member_discount, voids, void_total)
  VALUES(NEW.biz_date, NEW.status<>'void', (NEW.status<>'void')*NEW.payable_amount,
         (NEW.status<>'void')*(NEW.cash_amount-NEW.change_amount),
         (NEW.status<>'void')*NEW.member_discount, NEW.status='void',
         (NEW.status='void')*NEW.refund_amount)
  ON CONFLICT(biz_date) DO UPDATE SET orders=orders+excluded.orders, gross=gross+excluded.gross,
    cash_net=cash_net+excluded.cash_net, member_discount=member_discount+excluded.member_discount,
    voids=voids+excluded.voids, void_total=void_total+excluded.void_total;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_order_upd_old
AFTER UPDATE OF biz_date, status, payable_amount, cash_amount, change_amount, member_discount,
                refund_amount ON t_pos_order
WHEN (OLD.biz_date, OLD.status, OLD.payable_amount, OLD.cash_amount, OLD.change_amount,
      OLD.member_discount, OLD.refund_amount)
     IS NOT (NEW.biz_date, NEW.status, NEW.payable_amount, NEW.cash_amount, NEW.change_amount,
             NEW.member_discount, NEW.refund_amount)
 AND OLD.status NOT IN ('held','cancelled')
BEGIN
  INSERT INTO t_report_day(biz_date, orders, gross, cash_net, member_discount, voids, void_total)
  VALUES(OLD.biz_date, -(OLD.status<>'void'), -(OLD.status<>'void')*OLD.payable_amount,
         -(OLD.status<>'void')*(OLD.cash_amount-OLD.change_amount),
         -(OLD.status<>'void')*OLD.member_discount, -(OLD.status='void'),
         -(OLD.status='void')*OLD.refund_amount)
  ON CONFLICT(biz_date) DO UPDATE SET orders=orders+excluded.orders, gross=gross+excluded.gross,
    cash_net=cash_net+excluded.cash_net, member_discount=member_discount+excluded.member_discount,
    voids=voids+excluded.voids, void_total=void_total+excluded.void_total;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_order_upd_new
AFTER UPDATE OF biz_date, status, payable_amount, cash_amount, change_amount, member_discount,
                refund_amount ON t_pos_order
WHEN (OLD.biz_date, OLD.status, OLD.payable_amount, OLD.cash_amount, OLD.change_amount,
      OLD.member_discount, OLD.refund_amount)
     IS NOT (NEW.biz_date, NEW.status, NEW.payable_amount, NEW.cash_amount, NEW.change_amount,
             NEW.member_discount, NEW.refund_amount)
 AND NEW.status NOT IN ('held','cancelled')
BEGIN
  INSERT INTO t_report_day(biz_date, orders, gross, cash_net, member_discount, voids, void_total)
  VALUES(NEW.biz_date, NEW.status<>'void', (NEW.status<>'void')*NEW.payable_amount,
         (NEW.status<>'void')*(NEW.cash_amount-NEW.change_amount),
         (NEW.status<>'void')*NEW.member_discount, NEW.status='void',
         (NEW.status='void')*NEW.refund_amount)
  ON CONFLICT(biz_date) DO UPDATE SET orders=orders+excluded.orders, gross=gross+excluded.gross,
    cash_net=cash_net+excluded.cash_net, member_discount=member_discount+excluded.member_discount,
    voids=voids+excluded.voids, void_total=void_total+excluded.void_total;
END;

-- A change of date, hour or kind (sale / held or cancelled / void) moves the order's lines and
-- payments with it: taken off under the old row, added under the new one. The WHERE of each
-- SELECT leaves out a side that counts for nothing.
CREATE TRIGGER IF NOT EXISTS tr_report_order_move AFTER UPDATE OF biz_date, status, created_at
ON t_pos_order
WHEN OLD.biz_date IS NOT NEW.biz_date
  OR substr(OLD.created_at,12,2) IS NOT substr(NEW.created_at,12,2)
  OR (OLD.status='void') IS NOT (NEW.status='void')
  OR (OLD.status IN ('held','cancelled')) IS NOT (NEW.status IN ('held','cancelled'))
BEGIN
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  SELECT OLD.biz_date, i.product_id, i.name, -(i.qty-i.refunded_qty),
         -(i.amount-i.price*i.refunded_qty), -1, -(OLD.status NOT IN ('held','cancelled'))*i.qty
  FROM t_pos_order_item i WHERE i.order_id=OLD.id AND OLD.status<>'void'
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  SELECT NEW.biz_date, i.product_id, i.name, i.qty-i.refunded_qty,
         i.amount-i.price*i.refunded_qty, 1, (NEW.status NOT IN ('held','cancelled'))*i.qty
  FROM t_pos_order_item i WHERE i.order_id=NEW.id AND NEW.status<>'void'
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;

  INSERT INTO t_report_day_hour(biz_date, hour, amount)
  SELECT OLD.biz_date, substr(OLD.created_at,12,2), -i.amount FROM t_pos_order_item i
  WHERE i.order_id=OLD.id AND OLD.status<>'void' AND OLD.status NOT IN ('held','cancelled')
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;
  INSERT INTO t_report_day_hour(biz_date, hour, amount)
  SELECT NEW.biz_date, substr(NEW.created_at,12,2), i.amount FROM t_pos_order_item i
  WHERE i.order_id=NEW.id AND NEW.status<>'void' AND NEW.status NOT IN ('held','cancelled')
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;

  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  SELECT OLD.biz_date, p.method, -p.amount, -1 FROM t_pos_payment p
  WHERE p.order_id=OLD.id AND OLD.status<>'void'
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  SELECT NEW.biz_date, p.method, p.amount, 1 FROM t_pos_payment p
  WHERE p.order_id=NEW.id AND NEW.status<>'void'
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
END;

-- Refunds count by the business date of the order refunded, so a new date moves them too.
CREATE TRIGGER IF NOT EXISTS tr_report_order_move_refunds_old
AFTER UPDATE OF biz_date ON t_pos_order
WHEN OLD.biz_date IS NOT NEW.biz_date
 AND EXISTS (SELECT 1 FROM t_pos_refund r WHERE r.order_id=OLD.id AND r.kind='refund')
BEGIN
  INSERT INTO t_report_day(biz_date, refund_total)
  VALUES(OLD.biz_date, -(SELECT SUM(r.amount) FROM t_pos_refund r
                         WHERE r.order_id=OLD.id AND r.kind='refund'))
  ON CONFLICT(biz_date) DO UPDATE SET refund_total=refund_total+excluded.refund_total;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_order_move_refunds_new
AFTER UPDATE OF biz_date ON t_pos_order
WHEN OLD.biz_date IS NOT NEW.biz_date
 AND EXISTS (SELECT 1 FROM t_pos_refund r WHERE r.order_id=NEW.id AND r.kind='refund')
BEGIN
  INSERT INTO t_report_day(biz_date, refund_total)
  VALUES(NEW.biz_date, (SELECT SUM(r.amount) FROM t_pos_refund r
                        WHERE r.order_id=NEW.id AND r.kind='refund'))
  ON CONFLICT(biz_date) DO UPDATE SET refund_total=refund_total+excluded.refund_total;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_order_del AFTER DELETE ON t_pos_order BEGIN
  INSERT INTO t_report_day(biz_date, orders, gross, cash_net, member_discount, voids, void_total,
                           refund_total)
  VALUES(OLD.biz_date, -(OLD.status<>'void' AND OLD.status NOT IN ('held','cancelled')),
         -(OLD.status<>'void' AND OLD.status NOT IN ('held','cancelled'))*OLD.payable_amount,
         -(OLD.status<>'void' AND OLD.status NOT IN ('held','cancelled'))
           *(OLD.cash_amount-OLD.change_amount),
         -(OLD.status<>'void' AND OLD.status NOT IN ('held','cancelled'))*OLD.member_discount,
         -(OLD.status='void'), -(OLD.status='void')*OLD.refund_amount,
         -(SELECT COALESCE(SUM(r.amount),0) FROM t_pos_refund r
           WHERE r.order_id=OLD.id AND r.kind='refund'))
  ON CONFLICT(biz_date) DO UPDATE SET orders=orders+excluded.orders, gross=gross+excluded.gross,
    cash_net=cash_net+excluded.cash_net, member_discount=member_discount+excluded.member_discount,
    voids=voids+excluded.voids, void_total=void_total+excluded.void_total,
    refund_total=refund_total+excluded.refund_total;
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  SELECT OLD.biz_date, i.product_id, i.name, -(i.qty-i.refunded_qty),
         -(i.amount-i.price*i.refunded_qty), -1, -(OLD.status NOT IN ('held','cancelled'))*i.qty
  FROM t_pos_order_item i WHERE i.order_id=OLD.id AND OLD.status<>'void'
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;
  INSERT INTO t_report_day_hour(biz_date, hour, amount)
  SELECT OLD.biz_date, substr(OLD.created_at,12,2), -i.amount FROM t_pos_order_item i
  WHERE i.order_id=OLD.id AND OLD.status<>'void' AND OLD.status NOT IN ('held','cancelled')
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;
  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  SELECT OLD.biz_date, p.method, -p.amount, -1 FROM t_pos_payment p
  WHERE p.order_id=OLD.id AND OLD.status<>'void'
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
END;

-- ---- lines -----------------------------------------------------------------------------------
-- A line counts under its order's date unless the order is void (or missing); its amount goes
-- to the order's hour only while the order counts as a sale.
CREATE TRIGGER IF NOT EXISTS tr_report_item_ins AFTER INSERT ON t_pos_order_item
WHEN (SELECT status FROM t_pos_order WHERE id=NEW.order_id)<>'void' BEGIN
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id), NEW.product_id, NEW.name,
         NEW.qty-NEW.refunded_qty, NEW.amount-NEW.price*NEW.refunded_qty, 1,
         (SELECT status NOT IN ('held','cancelled') FROM t_pos_order WHERE id=NEW.order_id)
           *NEW.qty)
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_ins_hour AFTER INSERT ON t_pos_order_item
WHEN (SELECT status<>'void' AND status NOT IN ('held','cancelled') FROM t_pos_order
      WHERE id=NEW.order_id) BEGIN
  INSERT INTO t_report_day_hour(biz_date, hour, amount)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id),
         (SELECT substr(created_at,12,2) FROM t_pos_order WHERE id=NEW.order_id), NEW.amount)
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_upd_old
AFTER UPDATE OF order_id, product_id, name, price, qty, amount, refunded_qty ON t_pos_order_item
WHEN (OLD.order_id, OLD.product_id, OLD.name, OLD.price, OLD.qty, OLD.amount, OLD.refunded_qty)
     IS NOT (NEW.order_id, NEW.product_id, NEW.name, NEW.price, NEW.qty, NEW.amount,
             NEW.refunded_qty)
 AND (SELECT status FROM t_pos_order WHERE id=OLD.order_id)<>'void'
BEGIN
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id), OLD.product_id, OLD.name,
         -(OLD.qty-OLD.refunded_qty), -(OLD.amount-OLD.price*OLD.refunded_qty), -1,
         -(SELECT status NOT IN ('held','cancelled') FROM t_pos_order WHERE id=OLD.order_id)
           *OLD.qty)
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_upd_new
AFTER UPDATE OF order_id, product_id, name, price, qty, amount, refunded_qty ON t_pos_order_item
WHEN (OLD.order_id, OLD.product_id, OLD.name, OLD.price, OLD.qty, OLD.amount, OLD.refunded_qty)
     IS NOT (NEW.order_id, NEW.product_id, NEW.name, NEW.price, NEW.qty, NEW.amount,
             NEW.refunded_qty)
 AND (SELECT status FROM t_pos_order WHERE id=NEW.order_id)<>'void'
BEGIN
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id), NEW.product_id, NEW.name,
         NEW.qty-NEW.refunded_qty, NEW.amount-NEW.price*NEW.refunded_qty, 1,
         (SELECT status NOT IN ('held','cancelled') FROM t_pos_order WHERE id=NEW.order_id)
           *NEW.qty)
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;
END;

-- A refund of a line changes neither its order nor its amount: its hour stays as it is.
CREATE TRIGGER IF NOT EXISTS tr_report_item_upd_hour_old
AFTER UPDATE OF order_id, amount ON t_pos_order_item
WHEN (OLD.order_id, OLD.amount) IS NOT (NEW.order_id, NEW.amount)
 AND (SELECT status<>'void' AND status NOT IN ('held','cancelled') FROM t_pos_order
      WHERE id=OLD.order_id)
BEGIN
  INSERT INTO t_report_day_hour(biz_date, hour, amount)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id),
         (SELECT substr(created_at,12,2) FROM t_pos_order WHERE id=OLD.order_id), -OLD.amount)
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_upd_hour_new
AFTER UPDATE OF order_id, amount ON t_pos_order_item
WHEN (OLD.order_id, OLD.amount) IS NOT (NEW.order_id, NEW.amount)
 AND (SELECT status<>'void' AND status NOT IN ('held','cancelled') FROM t_pos_order
      WHERE id=NEW.order_id)
BEGIN
  INSERT INTO t_report_day_hour(biz_date, hour, amount)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id),
         (SELECT substr(created_at,12,2) FROM t_pos_order WHERE id=NEW.order_id), NEW.amount)
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_del AFTER DELETE ON t_pos_order_item
WHEN (SELECT status FROM t_pos_order WHERE id=OLD.order_id)<>'void' BEGIN
  INSERT INTO t_report_day_product(biz_date, product_id, name, kept_qty, kept_amount, lines,
                                   sold_qty)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id), OLD.product_id, OLD.name,
         -(OLD.qty-OLD.refunded_qty), -(OLD.amount-OLD.price*OLD.refunded_qty), -1,
         -(SELECT status NOT IN ('held','cancelled') FROM t_pos_order WHERE id=OLD.order_id)
           *OLD.qty)
  ON CONFLICT(biz_date, product_id, name) DO UPDATE SET kept_qty=kept_qty+excluded.kept_qty,
    kept_amount=kept_amount+excluded.kept_amount, lines=lines+excluded.lines,
    sold_qty=sold_qty+excluded.sold_qty;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_item_del_hour AFTER DELETE ON t_pos_order_item
WHEN (SELECT status<>'void' AND status NOT IN ('held','cancelled') FROM t_pos_order
      WHERE id=OLD.order_id) BEGIN
  INSERT INTO t_report_day_hour(biz_date, hour, amount)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id),
         (SELECT substr(created_at,12,2) FROM t_pos_order WHERE id=OLD.order_id), -OLD.amount)
  ON CONFLICT(biz_date, hour) DO UPDATE SET amount=amount+excluded.amount;
END;

-- ---- payments (every order not void) ---------------------------------------------------------
CREATE TRIGGER IF NOT EXISTS tr_report_payment_ins AFTER INSERT ON t_pos_payment
WHEN (SELECT status FROM t_pos_order WHERE id=NEW.order_id)<>'void' BEGIN
  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id), NEW.method, NEW.amount, 1)
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_payment_upd_old
AFTER UPDATE OF order_id, method, amount ON t_pos_payment
WHEN (OLD.order_id, OLD.method, OLD.amount) IS NOT (NEW.order_id, NEW.method, NEW.amount)
 AND (SELECT status FROM t_pos_order WHERE id=OLD.order_id)<>'void'
BEGIN
  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id), OLD.method, -OLD.amount, -1)
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_payment_upd_new
AFTER UPDATE OF order_id, method, amount ON t_pos_payment
WHEN (OLD.order_id, OLD.method, OLD.amount) IS NOT (NEW.order_id, NEW.method, NEW.amount)
 AND (SELECT status FROM t_pos_order WHERE id=NEW.order_id)<>'void'
BEGIN
  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id), NEW.method, NEW.amount, 1)
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_payment_del AFTER DELETE ON t_pos_payment
WHEN (SELECT status FROM t_pos_order WHERE id=OLD.order_id)<>'void' BEGIN
  INSERT INTO t_report_day_method(biz_date, method, amount, payments)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id), OLD.method, -OLD.amount, -1)
  ON CONFLICT(biz_date, method) DO UPDATE SET amount=amount+excluded.amount,
    payments=payments+excluded.payments;
END;

-- ---- refunds (by the business date of the order refunded, whatever its status) -------------
CREATE TRIGGER IF NOT EXISTS tr_report_refund_ins AFTER INSERT ON t_pos_refund
WHEN NEW.kind='refund' AND EXISTS (SELECT 1 FROM t_pos_order WHERE id=NEW.order_id) BEGIN
  INSERT INTO t_report_day(biz_date, refund_total)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id), NEW.amount)
  ON CONFLICT(biz_date) DO UPDATE SET refund_total=refund_total+excluded.refund_total;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_refund_upd_old AFTER UPDATE OF order_id, kind, amount
ON t_pos_refund
WHEN (OLD.order_id, OLD.kind, OLD.amount) IS NOT (NEW.order_id, NEW.kind, NEW.amount)
 AND OLD.kind='refund' AND EXISTS (SELECT 1 FROM t_pos_order WHERE id=OLD.order_id)
BEGIN
  INSERT INTO t_report_day(biz_date, refund_total)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id), -OLD.amount)
  ON CONFLICT(biz_date) DO UPDATE SET refund_total=refund_total+excluded.refund_total;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_refund_upd_new AFTER UPDATE OF order_id, kind, amount
ON t_pos_refund
WHEN (OLD.order_id, OLD.kind, OLD.amount) IS NOT (NEW.order_id, NEW.kind, NEW.amount)
 AND NEW.kind='refund' AND EXISTS (SELECT 1 FROM t_pos_order WHERE id=NEW.order_id)
BEGIN
  INSERT INTO t_report_day(biz_date, refund_total)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=NEW.order_id), NEW.amount)
  ON CONFLICT(biz_date) DO UPDATE SET refund_total=refund_total+excluded.refund_total;
END;

CREATE TRIGGER IF NOT EXISTS tr_report_refund_del AFTER DELETE ON t_pos_refund
WHEN OLD.kind='refund' AND EXISTS (SELECT 1 FROM t_pos_order WHERE id=OLD.order_id) BEGIN
  INSERT INTO t_report_day(biz_date, refund_total)
  VALUES((SELECT biz_date FROM t_pos_order WHERE id=OLD.order_id), -OLD.amount)
  ON CONFLICT(biz_date) DO UPDATE SET refund_total=refund_total+excluded.refund_total;
END;
