// Staff administration: the account list kept by managers. The "admin" account is protected.
#include "staff/secret.h"
#include "staff/staff.h"
#include "util/text.h"

namespace tillhop::staff {

namespace {

// Columns are read by position in fromRow, so this list and those indexes must change together.
// The trailing space lets List and Get append their WHERE clause directly.
constexpr std::string_view kSelect =
    "SELECT id, name, username, role, active, created_at FROM t_pos_staff ";

StaffRecord fromRow(const store::Row& r) {
  return StaffRecord{r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Int(4) == 1, r.Text(5)};
}

Error conflict(std::string_view detail) { return Wrap(Kind::Conflict, kErrConflict, detail); }

// Trims name, user name and role in place and checks them in the order the client expects.
Status normalizeSave(std::string& name, std::string& username, std::string& role,
                     const std::string& pin, bool creating) {
  // The strings are Create's and Update's own copies, taken by reference, so both go on to compare
  // and store the trimmed values.
  name = TrimSpace(name);
  username = TrimSpace(username);
  role = TrimSpace(role);
  if (name.empty()) return Fail(Invalid(kErrNameEmpty));
  if (username.empty()) return Fail(Invalid(kErrUsernameEmpty));
  if (role != kRoleManager && role != kRoleCashier) return Fail(Invalid(kErrBadRole));
  // When creating, a blank PIN reaches PinProblem and is refused as empty. On an update it skips
  // the check, because Update then leaves the stored salt and key alone.
  if (creating || !TrimSpace(pin).empty()) {
    // PinProblem trims a copy. HashPin later gets the PIN as typed, and Login derives its key from
    // the PIN as typed too, so trimming on one side alone would stop padded PINs from matching.
    if (auto problem = PinProblem(pin)) return Fail(Invalid(*problem));
  }
  return {};
}

// The database's uniqueness violation on the user name index, as the client's conflict.
Error saveError(const Error& e) {
  if (e.cause == Cause::UniqueTaken) {
    return conflict(kErrUsernameTaken);
  }
  return e;
}

}  // namespace

Result<std::vector<StaffRecord>> Service::List() const {
  auto rows = db_.Query(std::string(kSelect) + "WHERE shop_id=1 ORDER BY id");
  if (!rows) return Fail(rows.error());
  std::vector<StaffRecord> out;
  out.reserve(rows->size());
  for (const store::Row& r : *rows) out.push_back(fromRow(r));
  return out;
}

Result<StaffRecord> Service::Get(int64_t id) const {
  auto row = db_.QueryRow(std::string(kSelect) + "WHERE shop_id=1 AND id=?", id);
  if (!row) return Fail(row.error());
  if (!*row) return Fail(Kind::NotFound, std::string(kErrNotFound));
  return fromRow(**row);
}

Result<StaffRecord> Service::Create(std::string name, std::string username, const std::string& pin,
                                    std::string role) {
  // Input is checked before HashPin, so a refused request costs no key derivation.
  if (auto st = normalizeSave(name, username, role, pin, true); !st) return Fail(st.error());
  auto hashed = HashPin(pin);
  if (!hashed) return Fail(hashed.error());
  auto r = db_.Exec(
      "INSERT INTO t_pos_staff(shop_id, name, username, pin_salt, pin_hash, role, active, "
      "created_at) VALUES(1, ?, ?, ?, ?, ?, 1, ?)",
      name, username, hashed->first, hashed->second, role, LocalTimestamp(clock_()));
  if (!r) return Fail(saveError(r.error()));
  // Reading the row back returns the account as stored, including its creation time and active
  // flag.
  return Get(r->last_insert_id);
}

Result<StaffRecord> Service::Update(int64_t id, std::string name, std::string username,
                                    const std::string& pin, std::string role) {
  // The stored row is needed first: an unknown id ends here, and the admin check below compares
  // against its user name and role.
  auto cur = Get(id);
  if (!cur) return cur;
  if (auto st = normalizeSave(name, username, role, pin, false); !st) return Fail(st.error());
  // The new values are already trimmed, so " admin " passes but "Admin" counts as a rename. The
  // display name and PIN of this account may still change.
  if (cur->Username == kAdminUsername && (username != kAdminUsername || role != cur->Role)) {
    return Fail(conflict(kErrAdminRename));
  }
  Result<store::ExecResult> r;
  if (!TrimSpace(pin).empty()) {
    auto hashed = HashPin(pin);
    if (!hashed) return Fail(hashed.error());
    r = db_.Exec(
        "UPDATE t_pos_staff SET name=?, username=?, role=?, pin_salt=?, pin_hash=? WHERE id=?",
        name, username, role, hashed->first, hashed->second, id);
  } else {
    r = db_.Exec("UPDATE t_pos_staff SET name=?, username=?, role=? WHERE id=?", name, username,
                 role, id);
  }
  if (!r) return Fail(saveError(r.error()));
  return Get(id);
}

Result<StaffRecord> Service::SetActive(int64_t id, bool active) {
  auto cur = Get(id);
  if (!cur) return cur;
  if (!active && cur->Username == kAdminUsername) return Fail(conflict(kErrAdminDeactivate));
  // The update matches on id alone; Get above has already limited it to shop 1.
  auto r = db_.Exec("UPDATE t_pos_staff SET active=? WHERE id=?", active ? 1 : 0, id);
  if (!r) return Fail(r.error());
  return Get(id);
}

// The checks go from existence to the admin rule to session rows, and the row is removed only when
// all three pass.
Status Service::Delete(int64_t id) {
  auto cur = Get(id);
  if (!cur) return Fail(cur.error());
  if (cur->Username == kAdminUsername) return Fail(conflict(kErrAdminDelete));
  // Session rows are never cleaned up, so one means the account has signed in at some time.
  auto n = db_.QueryInt("SELECT COUNT(*) FROM t_pos_session WHERE staff_id=?", id);
  if (!n) return Fail(n.error());
  if (*n > 0) return Fail(conflict(kErrSignedInBefore));
  auto r = db_.Exec("DELETE FROM t_pos_staff WHERE id=?", id);
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace tillhop::staff
