#!/usr/bin/env python3
"""Checks the migration scripts in src/store/migrations against the schema the code expects.

Applies every script in numeric order, each with the record of its key in one transaction (as
the server does), to a fresh database file, then compares tables, columns (order, type,
NOT NULL, default, keys), the migration that brought each column, indexes and seed data. A few
more databases check the data fixes on rows that predate them.

Usage: scripts/check_schema.py [migrations-dir]   (exit status 1 on any mismatch)
"""

import os
import re
import sqlite3
import sys
import tempfile

# Expected schema: table -> [(column, declaration, migration that adds it)], in physical order.
T = {
    "schema_version": [
        ("version", "TEXT PRIMARY KEY", 0),
        ("applied_at", "TEXT NOT NULL", 0),
    ],
    "t_pos_order": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 1),
        ("shop_id", "INTEGER NOT NULL", 1),
        ("order_no", "TEXT NOT NULL", 1),
        ("biz_date", "TEXT NOT NULL", 1),
        ("status", "TEXT NOT NULL", 1),
        ("total_amount", "INTEGER NOT NULL", 1),
        ("discount_amount", "INTEGER NOT NULL", 1),
        ("payable_amount", "INTEGER NOT NULL", 1),
        ("cash_amount", "INTEGER NOT NULL", 1),
        ("change_amount", "INTEGER NOT NULL", 1),
        ("idem_key", "TEXT", 1),
        ("print_status", "INTEGER NOT NULL DEFAULT 0", 1),
        ("created_at", "TEXT NOT NULL", 1),
        ("shift_id", "INTEGER", 3),
        ("refund_amount", "INTEGER NOT NULL DEFAULT 0", 7),
        ("refunded_at", "TEXT", 7),
        ("voided_at", "TEXT", 11),
        ("void_reason", "TEXT", 11),
        ("void_operator", "TEXT", 11),
        ("held_at", "TEXT", 13),
        ("round_off", "INTEGER NOT NULL DEFAULT 0", 14),
        ("table_name", "TEXT NOT NULL DEFAULT ''", 22),
        ("member_discount", "INTEGER NOT NULL DEFAULT 0", 24),
        ("member_id", "INTEGER NOT NULL DEFAULT 0", 24),
        ("points_earned", "INTEGER NOT NULL DEFAULT 0", 26),
        ("operator", "TEXT NOT NULL DEFAULT ''", 37),
    ],
    "t_pos_order_item": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 1),
        ("order_id", "INTEGER NOT NULL", 1),
        ("product_id", "TEXT NOT NULL", 1),
        ("name", "TEXT NOT NULL", 1),
        ("price", "INTEGER NOT NULL", 1),
        ("qty", "INTEGER NOT NULL", 1),
        ("amount", "INTEGER NOT NULL", 1),
        ("refunded_qty", "INTEGER NOT NULL DEFAULT 0", 8),
        ("original_price", "INTEGER NOT NULL DEFAULT 0", 9),
        ("price_overridden", "INTEGER NOT NULL DEFAULT 0", 9),
        ("components", "TEXT NOT NULL DEFAULT ''", 31),
        ("cost_minor", "INTEGER NOT NULL DEFAULT 0", 38),
        ("served_qty", "INTEGER NOT NULL DEFAULT 0", 40),
    ],
    "t_pos_payment": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 1),
        ("order_id", "INTEGER NOT NULL", 1),
        ("method", "TEXT NOT NULL", 1),
        ("amount", "INTEGER NOT NULL", 1),
        ("created_at", "TEXT NOT NULL", 1),
        ("member_id", "INTEGER NOT NULL DEFAULT 0", 18),
    ],
    "t_pos_print_job": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 1),
        ("order_id", "INTEGER NOT NULL", 1),
        ("order_no", "TEXT NOT NULL", 1),
        ("target", "TEXT NOT NULL", 1),
        ("payload", "BLOB NOT NULL", 1),
        ("idem_key", "TEXT NOT NULL", 1),
        ("status", "TEXT NOT NULL", 1),
        ("attempts", "INTEGER NOT NULL DEFAULT 0", 1),
        ("error", "TEXT NOT NULL DEFAULT ''", 1),
        ("next_try_at", "INTEGER NOT NULL DEFAULT 0", 1),
        ("created_at", "INTEGER NOT NULL", 1),
        ("printed_at", "INTEGER", 1),
        ("agent_job_id", "TEXT NOT NULL DEFAULT ''", 2),
        ("printer", "TEXT NOT NULL DEFAULT ''", 21),
    ],
    "t_pos_shift": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 3),
        ("shop_id", "INTEGER NOT NULL", 3),
        ("shift_no", "TEXT NOT NULL", 3),
        ("staff_name", "TEXT NOT NULL DEFAULT ''", 3),
        ("status", "TEXT NOT NULL", 3),
        ("opening_cash", "INTEGER NOT NULL", 3),
        ("expected_cash", "INTEGER", 3),
        ("actual_cash", "INTEGER", 3),
        ("difference", "INTEGER", 3),
        ("order_count", "INTEGER", 3),
        ("note", "TEXT NOT NULL DEFAULT ''", 3),
        ("opened_at", "TEXT NOT NULL", 3),
        ("closed_at", "TEXT", 3),
    ],
    "t_pos_product": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 4),
        ("shop_id", "INTEGER NOT NULL", 4),
        ("name", "TEXT NOT NULL", 4),
        ("barcode", "TEXT", 4),
        ("category", "TEXT NOT NULL DEFAULT ''", 4),
        ("price", "INTEGER NOT NULL", 4),
        ("cost", "INTEGER NOT NULL DEFAULT 0", 4),
        ("hot", "INTEGER NOT NULL DEFAULT 0", 4),
        ("active", "INTEGER NOT NULL DEFAULT 1", 4),
        ("sort", "INTEGER NOT NULL DEFAULT 0", 4),
        ("created_at", "TEXT NOT NULL", 4),
        ("updated_at", "TEXT NOT NULL", 4),
        ("source", "TEXT NOT NULL DEFAULT 'manual'", 10),
        ("kind", "TEXT NOT NULL DEFAULT 'single'", 31),
        ("image", "TEXT NOT NULL DEFAULT ''", 36),
    ],
    "t_pos_product_bundle": [
        ("product_id", "INTEGER NOT NULL", 31),
        ("component_id", "INTEGER NOT NULL", 31),
        ("qty", "INTEGER NOT NULL", 31),
        ("group_id", "INTEGER NOT NULL DEFAULT 0", 33),
    ],
    "t_pos_bom_item": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 39),
        ("parent_product_id", "INTEGER NOT NULL", 39),
        ("component_product_id", "INTEGER NOT NULL", 39),
        ("qty_milli", "INTEGER NOT NULL", 39),
        ("loss_bp", "INTEGER NOT NULL DEFAULT 0", 39),
        ("sort", "INTEGER NOT NULL DEFAULT 0", 39),
    ],
    "t_pos_category": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 15),
        ("name", "TEXT NOT NULL UNIQUE", 15),
        ("sort", "INTEGER NOT NULL DEFAULT 0", 15),
        ("created_at", "TEXT NOT NULL", 15),
    ],
    "t_pos_staff": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 5),
        ("shop_id", "INTEGER NOT NULL", 5),
        ("name", "TEXT NOT NULL", 5),
        ("username", "TEXT NOT NULL", 5),
        ("pin_salt", "TEXT NOT NULL", 5),
        ("pin_hash", "TEXT NOT NULL", 5),
        ("role", "TEXT NOT NULL", 5),
        ("active", "INTEGER NOT NULL DEFAULT 1", 5),
        ("created_at", "TEXT NOT NULL", 5),
        ("fail_count", "INTEGER NOT NULL DEFAULT 0", 16),
        ("locked_until", "INTEGER NOT NULL DEFAULT 0", 16),
    ],
    "t_pos_session": [
        ("token", "TEXT PRIMARY KEY", 5),
        ("staff_id", "INTEGER NOT NULL", 5),
        ("expires_at", "INTEGER NOT NULL", 5),
        ("created_at", "TEXT NOT NULL", 5),
    ],
    "t_pos_setting": [
        ("k", "TEXT PRIMARY KEY", 6),
        ("v", "TEXT NOT NULL DEFAULT ''", 6),
        ("updated_at", "TEXT NOT NULL", 6),
    ],
    "t_pos_refund": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 7),
        ("order_id", "INTEGER NOT NULL", 7),
        ("order_no", "TEXT NOT NULL", 7),
        ("amount", "INTEGER NOT NULL", 7),
        ("reason", "TEXT NOT NULL DEFAULT ''", 7),
        ("operator", "TEXT NOT NULL DEFAULT ''", 7),
        ("created_at", "TEXT NOT NULL", 7),
        ("kind", "TEXT NOT NULL DEFAULT 'refund'", 12),
        ("method", "TEXT NOT NULL DEFAULT 'cash'", 19),
        ("member_id", "INTEGER NOT NULL DEFAULT 0", 19),
        ("shift_id", "INTEGER NOT NULL DEFAULT 0", 30),
        ("order_biz_date", "TEXT NOT NULL DEFAULT ''", 30),
        ("refund_mode", "TEXT NOT NULL DEFAULT 'waste_made'", 38),
        ("loss_cost", "INTEGER NOT NULL DEFAULT 0", 38),
    ],
    "t_pos_audit": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 9),
        ("action", "TEXT NOT NULL", 9),
        ("order_no", "TEXT NOT NULL DEFAULT ''", 9),
        ("product_id", "TEXT NOT NULL DEFAULT ''", 9),
        ("detail", "TEXT NOT NULL DEFAULT ''", 9),
        ("operator", "TEXT NOT NULL DEFAULT ''", 9),
        ("created_at", "TEXT NOT NULL", 9),
    ],
    "t_pos_member": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 17),
        ("phone", "TEXT NOT NULL UNIQUE", 17),
        ("name", "TEXT NOT NULL DEFAULT ''", 17),
        ("balance", "INTEGER NOT NULL DEFAULT 0", 17),
        ("points", "INTEGER NOT NULL DEFAULT 0", 17),
        ("created_at", "TEXT NOT NULL", 17),
        ("total_spent", "INTEGER NOT NULL DEFAULT 0", 23),
        ("points_expire_at", "TEXT", 23),
        ("active", "INTEGER NOT NULL DEFAULT 1", 26),
        ("points_notified_at", "TEXT", 28),
    ],
    "t_pos_member_txn": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 17),
        ("member_id", "INTEGER NOT NULL", 17),
        ("kind", "TEXT NOT NULL", 17),
        ("amount", "INTEGER NOT NULL", 17),
        ("balance_after", "INTEGER NOT NULL", 17),
        ("note", "TEXT NOT NULL DEFAULT ''", 17),
        ("created_at", "TEXT NOT NULL", 17),
        ("shift_id", "INTEGER NOT NULL DEFAULT 0", 29),
    ],
    "t_pos_table": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 20),
        ("name", "TEXT NOT NULL UNIQUE", 20),
        ("status", "TEXT NOT NULL DEFAULT 'free'", 20),
        ("order_no", "TEXT NOT NULL DEFAULT ''", 20),
        ("guests", "INTEGER NOT NULL DEFAULT 0", 20),
        ("opened_at", "TEXT", 20),
        ("created_at", "TEXT NOT NULL", 20),
    ],
    "t_pos_kitchen_station": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 27),
        ("name", "TEXT NOT NULL UNIQUE", 27),
        ("printer", "TEXT NOT NULL", 27),
        ("categories", "TEXT NOT NULL DEFAULT ''", 27),
        ("active", "INTEGER NOT NULL DEFAULT 1", 27),
        ("created_at", "TEXT NOT NULL", 27),
        ("paper_width", "INTEGER NOT NULL DEFAULT 0", 44),
    ],
    "t_pos_kitchen_ticket": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 41),
        ("order_no", "TEXT NOT NULL", 41),
        ("station_id", "INTEGER NOT NULL DEFAULT 0", 41),
        ("station", "TEXT NOT NULL DEFAULT ''", 41),
        ("table_name", "TEXT NOT NULL DEFAULT ''", 41),
        ("lines", "TEXT NOT NULL", 41),
        ("queued_at", "INTEGER NOT NULL", 41),
        ("bumped_at", "INTEGER", 41),
    ],
    "t_pos_kitchen_output": [
        ("station_id", "INTEGER PRIMARY KEY", 41),
        ("output", "TEXT NOT NULL", 41),
    ],
    "t_pos_kitchen_event": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 41),
        ("station_id", "INTEGER NOT NULL", 41),
        ("ticket_id", "INTEGER NOT NULL", 41),
        ("data", "TEXT NOT NULL", 41),
        ("created_at", "INTEGER NOT NULL", 41),
    ],
    "t_pos_stock": [
        ("product_id", "INTEGER PRIMARY KEY", 32),
        ("qty", "INTEGER NOT NULL DEFAULT 0", 32),
        ("warn_qty", "INTEGER NOT NULL DEFAULT 0", 32),
        ("updated_at", "TEXT NOT NULL", 32),
    ],
    "t_pos_stock_move": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 38),
        ("product_id", "INTEGER NOT NULL", 38),
        ("qty_delta", "INTEGER NOT NULL", 38),
        ("cost_minor", "INTEGER NOT NULL DEFAULT 0", 38),
        ("move_type", "TEXT NOT NULL", 38),
        ("ref_type", "TEXT NOT NULL DEFAULT ''", 38),
        ("ref_id", "TEXT NOT NULL DEFAULT ''", 38),
        ("reason", "TEXT NOT NULL DEFAULT ''", 38),
        ("operator", "TEXT NOT NULL DEFAULT ''", 38),
        ("created_at", "TEXT NOT NULL", 38),
    ],
    "t_pos_loss": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 38),
        ("product_id", "TEXT NOT NULL", 38),
        ("qty", "INTEGER NOT NULL", 38),
        ("cost_minor", "INTEGER NOT NULL DEFAULT 0", 38),
        ("loss_type", "TEXT NOT NULL", 38),
        ("ref_type", "TEXT NOT NULL DEFAULT ''", 38),
        ("ref_id", "TEXT NOT NULL DEFAULT ''", 38),
        ("reason", "TEXT NOT NULL DEFAULT ''", 38),
        ("operator", "TEXT NOT NULL DEFAULT ''", 38),
        ("created_at", "TEXT NOT NULL", 38),
    ],
    "t_pos_stocktake": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 34),
        ("status", "TEXT NOT NULL DEFAULT 'open'", 34),
        ("note", "TEXT NOT NULL DEFAULT ''", 34),
        ("operator", "TEXT NOT NULL DEFAULT ''", 34),
        ("created_at", "TEXT NOT NULL", 34),
        ("closed_at", "TEXT", 34),
    ],
    "t_pos_stocktake_item": [
        ("stocktake_id", "INTEGER NOT NULL", 34),
        ("product_id", "INTEGER NOT NULL", 34),
        ("system_qty", "INTEGER NOT NULL", 34),
        ("actual_qty", "INTEGER", 34),
    ],
    "t_pos_purchase": [
        ("id", "INTEGER PRIMARY KEY AUTOINCREMENT", 35),
        ("supplier", "TEXT NOT NULL DEFAULT ''", 35),
        ("note", "TEXT NOT NULL DEFAULT ''", 35),
        ("operator", "TEXT NOT NULL DEFAULT ''", 35),
        ("total_cost", "INTEGER NOT NULL DEFAULT 0", 35),
        ("created_at", "TEXT NOT NULL", 35),
    ],
    "t_pos_purchase_item": [
        ("purchase_id", "INTEGER NOT NULL", 35),
        ("product_id", "INTEGER NOT NULL", 35),
        ("qty", "INTEGER NOT NULL", 35),
        ("unit_cost", "INTEGER NOT NULL", 35),
    ],
    "t_report_day": [
        ("biz_date", "TEXT NOT NULL PRIMARY KEY", 46),
        ("orders", "INTEGER NOT NULL DEFAULT 0", 46),
        ("gross", "INTEGER NOT NULL DEFAULT 0", 46),
        ("cash_net", "INTEGER NOT NULL DEFAULT 0", 46),
        ("member_discount", "INTEGER NOT NULL DEFAULT 0", 46),
        ("voids", "INTEGER NOT NULL DEFAULT 0", 46),
        ("void_total", "INTEGER NOT NULL DEFAULT 0", 46),
        ("refund_total", "INTEGER NOT NULL DEFAULT 0", 46),
    ],
    "t_report_day_method": [
        ("biz_date", "TEXT NOT NULL", 46),
        ("method", "TEXT NOT NULL", 46),
        ("amount", "INTEGER NOT NULL DEFAULT 0", 46),
        ("payments", "INTEGER NOT NULL DEFAULT 0", 46),
    ],
    "t_report_day_product": [
        ("biz_date", "TEXT NOT NULL", 46),
        ("product_id", "TEXT NOT NULL", 46),
        ("name", "TEXT NOT NULL", 46),
        ("kept_qty", "INTEGER NOT NULL DEFAULT 0", 46),
        ("kept_amount", "INTEGER NOT NULL DEFAULT 0", 46),
        ("lines", "INTEGER NOT NULL DEFAULT 0", 46),
        ("sold_qty", "INTEGER NOT NULL DEFAULT 0", 46),
    ],
    "t_report_day_hour": [
        ("biz_date", "TEXT NOT NULL", 46),
        ("hour", "TEXT NOT NULL", 46),
        ("amount", "INTEGER NOT NULL DEFAULT 0", 46),
    ],
}

# Composite primary keys and table-level UNIQUE constraints.
COMPOSITE_PK = {
    "t_report_day_method": ["biz_date", "method"],
    "t_report_day_product": ["biz_date", "product_id", "name"],
    "t_report_day_hour": ["biz_date", "hour"],
    "t_pos_product_bundle": ["product_id", "component_id"],
    "t_pos_stocktake_item": ["stocktake_id", "product_id"],
    "t_pos_purchase_item": ["purchase_id", "product_id"],
}
TABLE_UNIQUE = {"t_pos_bom_item": [["parent_product_id", "component_product_id"]]}

# Named indexes: name -> (table, columns, unique, partial WHERE or None, migration).
INDEXES = {
    "uk_order_no": ("t_pos_order", ["shop_id", "order_no"], True, None, 1),
    "uk_order_idem": ("t_pos_order", ["idem_key"], True, "idem_key IS NOT NULL", 1),
    "idx_item_order": ("t_pos_order_item", ["order_id"], False, None, 1),
    "idx_payment_order": ("t_pos_payment", ["order_id"], False, None, 1),
    "uk_job_idem": ("t_pos_print_job", ["idem_key"], True, None, 1),
    "idx_job_status": ("t_pos_print_job", ["status", "next_try_at"], False, None, 1),
    "uk_shift_no": ("t_pos_shift", ["shop_id", "shift_no"], True, None, 3),
    "uk_shift_open": ("t_pos_shift", ["shop_id"], True, "status = 'open'", 3),
    "uk_product_barcode": ("t_pos_product", ["shop_id", "barcode"], True,
                           "barcode IS NOT NULL AND barcode <> ''", 4),
    "idx_product_active": ("t_pos_product", ["shop_id", "active", "sort"], False, None, 4),
    "idx_bom_parent": ("t_pos_bom_item", ["parent_product_id"], False, None, 39),
    "uk_staff_username": ("t_pos_staff", ["shop_id", "username"], True, None, 5),
    "idx_session_expire": ("t_pos_session", ["expires_at"], False, None, 5),
    "idx_refund_order": ("t_pos_refund", ["order_id"], False, None, 7),
    "idx_audit_order": ("t_pos_audit", ["order_no"], False, None, 9),
    "idx_member_txn": ("t_pos_member_txn", ["member_id"], False, None, 17),
    "idx_member_txn_shift": ("t_pos_member_txn", ["shift_id"], False, None, 29),
    "idx_move_product_time": ("t_pos_stock_move", ["product_id", "created_at"], False, None, 38),
    "idx_move_ref": ("t_pos_stock_move", ["ref_type", "ref_id"], False, None, 38),
    "idx_loss_type_time": ("t_pos_loss", ["loss_type", "created_at"], False, None, 38),
    "uk_kitchen_ticket": ("t_pos_kitchen_ticket", ["order_no", "station_id"], True, None, 41),
    "idx_kitchen_ticket_open": ("t_pos_kitchen_ticket", ["station_id", "bumped_at"], False, None, 41),
    "idx_kitchen_event_station": ("t_pos_kitchen_event", ["station_id", "id"], False, None, 41),
}

SEED_PRODUCTS = [
    ("珍珠奶茶", "奶茶", 1300, 1, 10),
    ("椰果奶茶", "奶茶", 1200, 1, 20),
    ("芋泥波波", "奶茶", 1600, 0, 30),
    ("厚乳拿铁", "奶茶", 1500, 0, 40),
    ("杨枝甘露", "果茶", 1800, 1, 50),
    ("葡萄冻冻", "果茶", 1600, 0, 60),
    ("柠檬绿茶", "果茶", 1000, 0, 70),
    ("生椰拿铁", "咖啡", 1700, 1, 80),
    ("美式咖啡", "咖啡", 1200, 0, 90),
    ("焦糖玛奇朵", "咖啡", 1900, 0, 100),
    ("海盐芝士", "甜品", 1800, 1, 110),
    ("蛋挞", "甜品", 600, 0, 120),
]
MEMBER_SETTINGS = {
    "member_tiers": "0:普通会员:0:1,1000:银卡会员:2:2,5000:金卡会员:5:3",
    "points_expire_months": "0",
    "points_earn_per_yuan": "1",
    "points_per_yuan": "100",
}
NAME_RE = re.compile(r"^V(\d+)__[a-z0-9_]+\.sql$")
# Statements a script may not hold: the runner wraps each script in its own transaction.
FORBIDDEN_RE = re.compile(r"\b(BEGIN|COMMIT|ROLLBACK|END\s+TRANSACTION|VACUUM|PRAGMA|SAVEPOINT)\b",
                          re.IGNORECASE)
LOCAL_TIME_RE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")

failures = []


def fail(msg):
    failures.append(msg)


def parse_decl(decl):
    """'INTEGER NOT NULL DEFAULT 0' -> (type, notnull, default, pk, autoincrement, unique)."""
    words = decl.split()
    default = None
    m = re.search(r"DEFAULT (\S+)", decl)
    if m:
        default = m.group(1)
    return (words[0], "NOT NULL" in decl, default, "PRIMARY KEY" in decl, "AUTOINCREMENT" in decl,
            "UNIQUE" in decl)


def load_migrations(folder):
    scripts = []
    for name in os.listdir(folder):
        if not name.endswith(".sql"):
            continue
        m = NAME_RE.match(name)
        if not m:
            fail(f"{name}: file name is not V<number>__<name>.sql")
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            text = f.read()
        code = "\n".join(line.split("--", 1)[0] for line in text.splitlines())
        # A trigger's body is not a transaction.
        bad = FORBIDDEN_RE.search(re.sub(r"(CREATE\s+TRIGGER\b[^;]*?)\bBEGIN\b", r"\1", code,
                                         flags=re.IGNORECASE))
        if bad:
            fail(f"{name}: holds {bad.group(1)}, which cannot run inside the migration transaction")
        for stmt in re.findall(r"CREATE\s+(?:UNIQUE\s+)?(?:TABLE|INDEX)\s+(?!IF NOT EXISTS)\S+",
                               code, re.IGNORECASE):
            fail(f"{name}: '{stmt}' lacks IF NOT EXISTS")
        scripts.append((int(m.group(1)), name, text))
    scripts.sort()
    numbers = [n for n, _, _ in scripts]
    # 42, 43 and 45 are numbers handed out to work not yet merged; 44 is the station paper width,
    # 46 the report's per-day totals, 47 their triggers writing straight into the tables.
    want = [n for n in range(1, 48) if n <= 41 or n in (44, 46, 47) or n in numbers]
    if numbers != want:
        fail(f"migrations are numbered {numbers}, want {want}")
    return scripts


def open_db(path):
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("CREATE TABLE IF NOT EXISTS schema_version ("
                 "version TEXT PRIMARY KEY, applied_at TEXT NOT NULL)")
    return conn


def apply(conn, scripts, upto=None, start=1):
    """Applies the scripts numbered start..upto, each with its key in one transaction."""
    for number, name, text in scripts:
        if number < start or (upto is not None and number > upto):
            continue
        key = name.split("__", 1)[0]
        try:
            conn.executescript("BEGIN IMMEDIATE;\n" + text + "\n;INSERT INTO schema_version"
                               f"(version, applied_at) VALUES ('{key}', datetime('now'));\nCOMMIT;")
        except sqlite3.Error as e:
            if conn.in_transaction:
                conn.execute("ROLLBACK")
            raise RuntimeError(f"{name} failed: {e}") from e


def columns(conn, table):
    return conn.execute(f"PRAGMA table_info({table})").fetchall()


def table_sql(conn, table):
    row = conn.execute("SELECT sql FROM sqlite_master WHERE type='table' AND name=?",
                       (table,)).fetchone()
    return row[0] if row else ""


def unique_sets(conn, table):
    """Column lists of the UNIQUE constraints (not named indexes) of a table."""
    out = []
    for _, name, unique, origin, _ in conn.execute(f"PRAGMA index_list({table})"):
        if unique and origin == "u":
            out.append([r[2] for r in conn.execute(f"PRAGMA index_info({name})")])
    return out


def norm(sql):
    return re.sub(r"\s+", " ", sql).strip()


def check_schema(conn):
    tables = {r[0] for r in conn.execute(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")}
    for extra in sorted(tables - T.keys()):
        fail(f"unexpected table {extra}")
    for table, cols in T.items():
        if table not in tables:
            fail(f"missing table {table}")
            continue
        got = columns(conn, table)
        got_names = [c[1] for c in got]
        want_names = [c[0] for c in cols]
        if got_names != want_names:
            fail(f"{table}: columns {got_names}\n    want {want_names}")
            continue
        sql = table_sql(conn, table)
        uniques = unique_sets(conn, table)
        for (cid, name, ctype, notnull, dflt, pk), (_, decl, _) in zip(got, cols):
            wtype, wnotnull, wdflt, wpk, wauto, wuniq = parse_decl(decl)
            if ctype != wtype:
                fail(f"{table}.{name}: type {ctype}, want {wtype}")
            if bool(notnull) != wnotnull:
                fail(f"{table}.{name}: NOT NULL is {bool(notnull)}, want {wnotnull}")
            if dflt != wdflt:
                fail(f"{table}.{name}: default {dflt}, want {wdflt}")
            if table not in COMPOSITE_PK and bool(pk) != wpk:
                fail(f"{table}.{name}: primary key is {bool(pk)}, want {wpk}")
            if wauto and not re.search(rf"\b{name}\s+INTEGER\s+PRIMARY\s+KEY\s+AUTOINCREMENT", sql):
                fail(f"{table}.{name}: not AUTOINCREMENT")
            if wuniq != ([name] in uniques):
                fail(f"{table}.{name}: UNIQUE is {not wuniq}, want {wuniq}")
        if "AUTOINCREMENT" in sql and not any("AUTOINCREMENT" in d for _, d, _ in cols):
            fail(f"{table}: unexpected AUTOINCREMENT")
        if table in COMPOSITE_PK:
            pk_cols = [c[1] for c in sorted((c for c in got if c[5]), key=lambda c: c[5])]
            if pk_cols != COMPOSITE_PK[table]:
                fail(f"{table}: primary key {pk_cols}, want {COMPOSITE_PK[table]}")
        want_uniques = sorted([[c] for c, d, _ in cols if "UNIQUE" in d] + TABLE_UNIQUE.get(table, []))
        if sorted(uniques) != want_uniques:
            fail(f"{table}: UNIQUE constraints {sorted(uniques)}, want {want_uniques}")

    got_indexes = {r[0]: (r[1], r[2]) for r in conn.execute(
        "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL")}
    for extra in sorted(got_indexes.keys() - INDEXES.keys()):
        fail(f"unexpected index {extra}")
    for name, (table, cols, unique, where, _) in INDEXES.items():
        if name not in got_indexes:
            fail(f"missing index {name}")
            continue
        got_table, sql = got_indexes[name]
        if got_table != table:
            fail(f"index {name} is on {got_table}, want {table}")
        got_cols = [r[2] for r in conn.execute(f"PRAGMA index_info({name})")]
        if got_cols != cols:
            fail(f"index {name}: columns {got_cols}, want {cols}")
        info = {r[1]: r for r in conn.execute(f"PRAGMA index_list({table})")}[name]
        if bool(info[2]) != unique:
            fail(f"index {name}: unique is {bool(info[2])}, want {unique}")
        if bool(info[4]) != (where is not None):
            fail(f"index {name}: partial is {bool(info[4])}, want {where is not None}")
        if where is not None:
            m = re.search(r"\bWHERE\b(.*)$", norm(sql), re.IGNORECASE)
            if not m or norm(m.group(1)) != where:
                fail(f"index {name}: WHERE {m.group(1).strip() if m else None!r}, want {where!r}")


def check_since(scripts, path):
    """Each column and index appears with the migration that is meant to bring it."""
    conn = open_db(path)
    seen_cols, seen_idx = {}, {}
    for number, _, _ in scripts:
        apply(conn, scripts, upto=number, start=number)
        for table in T:
            for c in columns(conn, table):
                seen_cols.setdefault((table, c[1]), number)
        for (name,) in conn.execute("SELECT name FROM sqlite_master WHERE type='index'"):
            seen_idx.setdefault(name, number)
    conn.close()
    for table, cols in T.items():
        for name, _, since in cols:
            if since and seen_cols.get((table, name)) != since:
                fail(f"{table}.{name}: arrives with V{seen_cols.get((table, name))}, want V{since}")
    for name, (*_, since) in INDEXES.items():
        if seen_idx.get(name) != since:
            fail(f"index {name}: arrives with V{seen_idx.get(name)}, want V{since}")


def check_seeds(conn, scripts):
    keys = [r[0] for r in conn.execute("SELECT version FROM schema_version ORDER BY rowid")]
    if keys != [f"V{n}" for n, _, _ in scripts]:
        fail(f"schema_version holds {keys}")
    rows = conn.execute("SELECT name, category, price, hot, sort, shop_id, barcode, cost, active,"
                        " source, kind, image, created_at, updated_at FROM t_pos_product"
                        " ORDER BY id").fetchall()
    if [r[:5] for r in rows] != SEED_PRODUCTS:
        fail(f"seed products {[r[:5] for r in rows]}")
    for r in rows:
        if r[5:12] != (1, None, 0, 1, "seed", "single", ""):
            fail(f"seed product {r[0]}: shop/barcode/cost/active/source/kind/image {r[5:12]}")
        if not LOCAL_TIME_RE.match(r[12]) or r[12] != r[13]:
            fail(f"seed product {r[0]}: times {r[12]!r} {r[13]!r}")
    cats = conn.execute("SELECT name, sort FROM t_pos_category ORDER BY name").fetchall()
    if sorted(cats) != sorted([(c, 0) for c in ("奶茶", "果茶", "咖啡", "甜品")]):
        fail(f"categories {cats}")
    settings = dict(conn.execute("SELECT k, v FROM t_pos_setting"))
    if settings != MEMBER_SETTINGS:
        fail(f"settings {settings}")


def check_fixes(scripts, folder):
    # Payments recorded the cash tendered before V3; a sole payment becomes the payable amount.
    conn = open_db(os.path.join(folder, "v3.db"))
    apply(conn, scripts, upto=2)
    order = ("INSERT INTO t_pos_order (id, shop_id, order_no, biz_date, status, total_amount,"
             " discount_amount, payable_amount, cash_amount, change_amount, created_at)"
             " VALUES (?, 1, ?, '20240101', 'paid', ?, 0, ?, ?, ?, '2024-01-01 10:00:00')")
    conn.execute(order, (1, "A1", 1300, 1300, 2000, 700))
    conn.execute(order, (2, "A2", 3000, 3000, 1000, 0))
    pay = "INSERT INTO t_pos_payment (id, order_id, method, amount, created_at) VALUES (?, ?, ?, ?, '')"
    conn.execute(pay, (1, 1, "cash", 2000))
    conn.execute(pay, (2, 2, "cash", 1000))
    conn.execute(pay, (3, 2, "wechat", 2000))
    conn.execute(pay, (4, 99, "cash", 500))
    apply(conn, scripts, start=3)
    got = dict(conn.execute("SELECT id, amount FROM t_pos_payment"))
    if got != {1: 1300, 2: 1000, 3: 2000, 4: 500}:
        fail(f"V3 payment fix: amounts {got}, want {{1: 1300, 2: 1000, 3: 2000, 4: 500}}")
    conn.close()

    # V10 marks seed names without a barcode; V15 takes trimmed, non-blank categories once.
    conn = open_db(os.path.join(folder, "v10.db"))
    apply(conn, scripts, upto=9)
    prod = ("INSERT INTO t_pos_product (shop_id, name, barcode, category, price, created_at,"
            " updated_at) VALUES (1, ?, ?, ?, 100, '', '')")
    conn.execute(prod, ("蛋挞", "6901234567890", " 小吃 "))
    conn.execute(prod, ("蛋挞", "", "小吃"))
    conn.execute(prod, ("薯条", None, "   "))
    conn.execute(prod, ("鸡翅", None, ""))
    apply(conn, scripts, start=10)
    got = conn.execute("SELECT name, barcode, source FROM t_pos_product WHERE id > 12"
                       " ORDER BY id").fetchall()
    want = [("蛋挞", "6901234567890", "manual"), ("蛋挞", "", "seed"), ("薯条", None, "manual"),
            ("鸡翅", None, "manual")]
    if got != want:
        fail(f"V10 source marking: {got}, want {want}")
    cats = sorted(r[0] for r in conn.execute("SELECT name FROM t_pos_category"))
    if cats != sorted(["奶茶", "果茶", "咖啡", "甜品", "小吃"]):
        fail(f"V15 back-fill: categories {cats}")
    conn.close()

    # V25 leaves a member setting the shop already has.
    conn = open_db(os.path.join(folder, "v25.db"))
    apply(conn, scripts, upto=24)
    conn.execute("INSERT INTO t_pos_setting (k, v, updated_at)"
                 " VALUES ('member_tiers', '0:会员:0:1', '2024-01-01 00:00:00')")
    apply(conn, scripts, start=25)
    got = dict(conn.execute("SELECT k, v FROM t_pos_setting"))
    if got != {**MEMBER_SETTINGS, "member_tiers": "0:会员:0:1"}:
        fail(f"V25 over a set member_tiers: {got}")
    conn.close()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "store",
                                                                "migrations")
    scripts = load_migrations(folder)
    with tempfile.TemporaryDirectory() as tmp:
        try:
            conn = open_db(os.path.join(tmp, "pos.db"))
            apply(conn, scripts)
            check_schema(conn)
            check_seeds(conn, scripts)
            conn.close()
            check_since(scripts, os.path.join(tmp, "since.db"))
            check_fixes(scripts, tmp)
        except RuntimeError as e:
            fail(str(e))
    for f in failures:
        print("FAIL:", f)
    if failures:
        print(f"{len(failures)} problem(s) in {len(scripts)} migrations")
        return 1
    print(f"ok: {len(scripts)} migrations, {len(T)} tables, {len(INDEXES)} indexes,"
          f" seeds and data fixes as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
