// Keyword search. A name search is a substring test no ordinary index can answer, so a search
// reads every row. Keywords a barcode scanner or a product code gives (printable ASCII, three
// characters or more, no LIKE wildcard) go instead through the barcode index and a trigram index
// of the names. That index belongs to the connection (a TEMP table kept current by TEMP
// triggers): the database file does not change, and a build of SQLite without FTS5 still opens
// it and searches the slow way.
#include <array>

#include "catalog/catalog.h"

namespace tillhop::catalog {

namespace {

constexpr std::array<std::string_view, 5> kCreateNameIndex = {
    // detail=none keeps the index small and cheap to write; it may then name a few rows too
    // many, which the search drops by testing the row itself.
    "CREATE VIRTUAL TABLE temp.tillhop_product_names USING fts5(name, tokenize='trigram', "
    "detail=none, columnsize=0)",
    // Names in trigger bodies cannot be qualified; the temp schema is searched first. OR
    // REPLACE: an id can come back (a REPLACE on the products skips the delete trigger).
    "CREATE TEMP TRIGGER tillhop_product_names_ins AFTER INSERT ON main.t_pos_product BEGIN "
    "INSERT OR REPLACE INTO tillhop_product_names(rowid, name) VALUES (new.id, new.name); "
    "END",
    "CREATE TEMP TRIGGER tillhop_product_names_upd AFTER UPDATE OF name ON main.t_pos_product "
    "BEGIN UPDATE tillhop_product_names SET name = new.name WHERE rowid = old.id; END",
    "CREATE TEMP TRIGGER tillhop_product_names_del AFTER DELETE ON main.t_pos_product BEGIN "
    "DELETE FROM tillhop_product_names WHERE rowid = old.id; END",
    "INSERT INTO temp.tillhop_product_names(rowid, name) SELECT id, name FROM main.t_pos_product",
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

}  // namespace tillhop::catalog
