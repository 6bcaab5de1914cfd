/*
 * Keeps the rows of t_pos_table and moves them between free and occupied. The guarded updates put
 * the expected state in their WHERE clause and read the outcome from the number of rows changed,
 * so nothing can slip in between check and write; Release alone frees a table unconditionally.
 * Transfer reads the source, then claims the target and frees the source in one transaction. The
 * methods ending in Tx work in a transaction the caller holds and answer false when no row fits,
 * leaving the caller to decide whether to go on.
 */
#include "table/table.h"

#include "util/text.h"

namespace tillhop::table {

namespace {

constexpr std::string_view kSelect =
    "SELECT id, name, status, order_no, guests, opened_at FROM t_pos_table ";

// The columns of a free table.
constexpr std::string_view kFreeColumns = "status='free', order_no='', guests=0, opened_at=NULL";

// Reads by position, so the indexes must follow the column order of kSelect; a column added there
// belongs at the end or shifts these.
Table readTable(const store::Row& r) {
  return Table{r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Int(4), r.Text(5)};
}

std::unexpected<Error> notFound() { return Fail(Kind::NotFound, std::string(kErrNotFound)); }
std::unexpected<Error> conflict() { return Fail(Kind::Conflict, std::string(kErrConflict)); }
std::unexpected<Error> invalid() { return Fail(Kind::Invalid, std::string(kInvalidText)); }

// An occupied row with an empty order number has nothing to move, so Transfer answers it with the
// conflict.
bool occupiedWithOrder(const Table& t) { return t.Status == kOccupied && !t.OrderNo.empty(); }

}  // namespace

Result<std::vector<Table>> Service::List() {
  auto rows = db_.Query(std::string(kSelect) + "ORDER BY id");
  if (!rows) return Fail(rows.error());
  std::vector<Table> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(readTable(r));
  return out;
}

Result<Table> Service::Get(int64_t id) {
  auto row = db_.QueryRow(std::string(kSelect) + "WHERE id=?", id);
  if (!row) return Fail(row.error());
  if (!*row) return notFound();
  return readTable(**row);
}

Result<Table> Service::Create(std::string_view name) {
  std::string trimmed = TrimSpace(name);
  size_t chars = CodePoints(trimmed);
  // Counted after trimming and in code points: a name of 20 Chinese characters passes although it
  // takes 60 bytes in UTF-8, and one of spaces only is refused.
  if (chars == 0 || chars > kMaxNameChars) return invalid();
  auto r = db_.Exec(
      "INSERT INTO t_pos_table(name, status, created_at) "
      "VALUES(?, 'free', datetime('now','localtime'))",
      trimmed);
  if (!r) {
    if (r.error().cause == Cause::UniqueTaken) return conflict();
    return Fail(r.error());
  }
  return Get(r->last_insert_id);
}

Result<bool> Service::SeatTx(store::Tx& tx, int64_t id, int64_t guests, std::string_view order_no) {
  auto r = tx.Exec(
      "UPDATE t_pos_table SET status='occupied', order_no=?, guests=?, "
      "opened_at=datetime('now','localtime') WHERE id=? AND status='free'",
      std::string(order_no), guests, id);
  if (!r) return Fail(r.error());
  // Zero rows means the table is missing or no longer free; the two are not told apart.
  return r->changes == 1;
}

Result<Service::Moved> Service::Transfer(
    int64_t from, int64_t to,
    const std::function<Status(store::Tx&, const std::string&, const std::string&)>& also) {
  auto src = Get(from);
  if (!src) return Fail(src.error());
  if (!occupiedWithOrder(*src)) return conflict();
  // The occupy below would refuse this too, since the table is not free, but as a conflict instead
  // of an invalid request.
  if (to == from) return invalid();
  auto moved = db_.InTx([&](store::Tx& tx) -> Status {
    // The target only while it is free, the source only while it still holds the order read:
    // of two transfers racing for one table, or from one table, exactly one goes through.
    auto occupy = tx.Exec(
        "UPDATE t_pos_table SET status='occupied', order_no=?, guests=?, "
        "opened_at=datetime('now','localtime') WHERE id=? AND status='free'",
        src->OrderNo, src->Guests, to);
    // Moving order A1 with 3 guests from table 2 to table 5 writes A1 and 3 on row 5 with a fresh
    // opened_at, so the opening time restarts with the move. A target that does not exist also
    // changes no row and ends as a conflict.
    if (!occupy) return Fail(occupy.error());
    if (occupy->changes != 1) return conflict();
    auto freed = tx.Exec("UPDATE t_pos_table SET " + std::string(kFreeColumns) +
                             " WHERE id=? AND status='occupied' AND order_no=?",
                         from, src->OrderNo);
    if (!freed) return Fail(freed.error());
    // The target is already marked occupied at this point, so the error has to leave the lambda
    // for the transaction to undo that.
    if (freed->changes != 1) return conflict();
    auto name = tx.QueryRow("SELECT name FROM t_pos_table WHERE id=?", to);
    if (!name) return Fail(name.error());
    if (!*name) return conflict();
    if (also) return also(tx, src->OrderNo, (**name).Text(0));
    return {};
  });
  if (!moved) return Fail(moved.error());
  // Both reads run after the transaction, so they may already show a later change by another
  // request.
  auto a = Get(from);
  if (!a) return Fail(a.error());
  auto b = Get(to);
  if (!b) return Fail(b.error());
  return Moved{std::move(*a), std::move(*b)};
}

Result<Table> Service::Release(int64_t id) {
  auto r = db_.Exec("UPDATE t_pos_table SET " + std::string(kFreeColumns) + " WHERE id=?", id);
  if (!r) return Fail(r.error());
  // An unknown id updates no row without an error; this read is what turns it into NotFound.
  return Get(id);
}

Status Service::Delete(int64_t id) {
  auto t = Get(id);
  if (!t) return Fail(t.error());
  if (t->Status == kOccupied) return conflict();
  // Opened since it was read: it stays.
  auto r = db_.Exec("DELETE FROM t_pos_table WHERE id=? AND status='free'", id);
  if (!r) return Fail(r.error());
  if (r->changes != 1) return conflict();
  return {};
}

Result<bool> Service::HoldsTx(store::Tx& tx, int64_t id, std::string_view order_no) {
  // An occupied row may carry an empty order number, and an empty argument would match it in the
  // query.
  if (order_no.empty()) return false;
  auto n = tx.QueryInt(
      "SELECT COUNT(*) FROM t_pos_table WHERE id=? AND status='occupied' AND order_no=?", id,
      std::string(order_no));
  if (!n) return Fail(n.error());
  return *n == 1;
}

Result<bool> Service::ReleaseTx(store::Tx& tx, int64_t id, std::string_view order_no) {
  // Same guard as in HoldsTx: without it an empty number could free an occupied table that has no
  // order on its row.
  if (order_no.empty()) return false;
  auto r = tx.Exec("UPDATE t_pos_table SET " + std::string(kFreeColumns) +
                       " WHERE id=? AND status='occupied' AND order_no=?",
                   id, std::string(order_no));
  if (!r) return Fail(r.error());
  return r->changes == 1;
}

}  // namespace tillhop::table
