// Keyword search. A name search is a substring test no ordinary index can answer, so a search
// reads every row. Keywords a barcode scanner or a product code gives (printable ASCII, three
// characters or more, no LIKE wildcard) go instead through the barcode index and a trigram index
// of the names. That index belongs to the connection (TEMP tables): the database file does not
// change, and a build of SQLite without FTS5 still opens it and searches the slow way. TEMP
// triggers only note the ids of products written; the next indexed search brings those names
// into the index in one statement (an FTS5 write per row, as a trigger would make it, costs a
// large import seconds).
#include <array>

#include "catalog/catalog.h"

namespace tillhop::catalog {

namespace {

constexpr std::array<std::string_view, 6> kCreateNameIndex = {
    // detail=none keeps the index small and cheap to write; it may then name a few rows too
    // many, which the search drops by testing the row itself.
    "CREATE VIRTUAL TABLE temp.tillhop_product_names USING fts5(name, tokenize='trigram', "
    "detail=none, columnsize=0)",
    "CREATE TABLE temp.tillhop_product_names_due (id INTEGER PRIMARY KEY)",
    // Names in trigger bodies cannot be qualified; the temp schema is searched first.
    "CREATE TEMP TRIGGER tillhop_product_names_ins AFTER INSERT ON main.t_pos_product BEGIN "
    "INSERT OR IGNORE INTO tillhop_product_names_due(id) VALUES (new.id); END",
    "CREATE TEMP TRIGGER tillhop_product_names_upd AFTER UPDATE OF name ON main.t_pos_product "
    "BEGIN INSERT OR IGNORE INTO tillhop_product_names_due(id) VALUES (old.id); END",
    "CREATE TEMP TRIGGER tillhop_product_names_del AFTER DELETE ON main.t_pos_product BEGIN "
    "INSERT OR IGNORE INTO tillhop_product_names_due(id) VALUES (old.id); END",
    "INSERT INTO temp.tillhop_product_names(rowid, name) SELECT id, name FROM main.t_pos_product",
};

// The noted products' entries replaced by their names as they stand (none for a deleted one).
constexpr std::array<std::string_view, 3> kRefreshNameIndex = {
    "DELETE FROM temp.tillhop_product_names WHERE rowid IN "
    "(SELECT id FROM temp.tillhop_product_names_due)",
    "INSERT INTO temp.tillhop_product_names(rowid, name) SELECT p.id, p.name "
    "FROM temp.tillhop_product_names_due d JOIN main.t_pos_product p ON p.id = d.id",
    "DELETE FROM temp.tillhop_product_names_due",
};

// The rows the index names (barcode equal, or a name holding the keyword's trigrams), each then
// tested with the search's own condition; NOT INDEXED leaves the lookups by id to drive.
constexpr std::string_view kIndexedWhere =
    " NOT INDEXED WHERE id IN (SELECT id FROM t_pos_product WHERE barcode = ?1 "
    "UNION SELECT rowid FROM temp.tillhop_product_names WHERE name LIKE ?2) "
    "AND (name LIKE ?2 OR barcode = ?1) AND shop_id=1";

// The trigram index finds every name LIKE finds for such a keyword: ASCII characters are read
// alike by both (even next to bytes that are not UTF-8), and both fold ASCII letters.
bool indexable(std::string_view kw) {
  if (kw.size() < 3) return false;
  for (char c : kw) {
    if (c < 0x20 || c > 0x7E || c == '%' || c == '_') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Service::indexedSearch(std::string_view kw) {
  if (!indexable(kw)) return std::nullopt;
  std::lock_guard lock(names_mu_);
  if (names_ == NameIndex::Unavailable) return std::nullopt;
  if (names_ == NameIndex::Unknown) {
    if (auto st = createNameIndex(); !st) {
      names_ = NameIndex::Unavailable;
      return std::nullopt;
    }
    names_ = NameIndex::Ready;
  }
  if (auto st = refreshNameIndex(); !st) {
    names_ = NameIndex::Unknown;
    return std::nullopt;
  }
  return std::string(kIndexedWhere);
}

void Service::nameIndexFailed() {
  std::lock_guard lock(names_mu_);
  names_ = NameIndex::Unknown;
}

Status Service::createNameIndex() {
  return db_.InTx([](store::Tx& tx) -> Status {
    // Another service on the same connection may have made it already.
    auto have =
        tx.QueryInt("SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'tillhop_product_names'");
    if (!have) return Fail(have.error());
    if (*have > 0) return {};
    for (std::string_view sql : kCreateNameIndex) {
      if (auto r = tx.Exec(sql); !r) return Fail(r.error());
    }
    return {};
  });
}

Status Service::refreshNameIndex() {
  auto due = db_.QueryInt("SELECT EXISTS (SELECT 1 FROM temp.tillhop_product_names_due)");
  if (!due) return Fail(due.error());
  if (*due == 0) return {};
  return db_.InTx([](store::Tx& tx) -> Status {
    for (std::string_view sql : kRefreshNameIndex) {
      if (auto r = tx.Exec(sql); !r) return Fail(r.error());
    }
    return {};
  });
}

}  // namespace tillhop::catalog
