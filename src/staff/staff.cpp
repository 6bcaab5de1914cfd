#include "staff/staff.h"

#include "staff/secret.h"
#include "util/text.h"

namespace tillhop::staff {

namespace {

LoginError refuse(Refusal r, std::string text, int64_t remaining = 0) {
  return LoginError{r, std::move(text), remaining};
}

LoginError badCredentials() {
  return refuse(Refusal::BadCredentials, std::string(kErrBadCredentials));
}

LoginError locked(int64_t remaining_ms) {
  int64_t secs = remaining_ms / 1000 + 1;
  return refuse(Refusal::Locked, LockedText(secs), secs);
}

}  // namespace

std::string LockedText(int64_t seconds) {
  return "登录失败次数过多，请在 " + std::to_string(seconds) + " 秒后重试";
}

std::optional<std::string_view> PinProblem(const std::string& pin) {
  std::string t = TrimSpace(pin);
  if (t.empty()) return kErrPinEmpty;
  if (t.size() < 4) return kErrPinShort;
  return std::nullopt;
}

std::string bearer(const http::Request& req) {
  std::string h = req.Header("Authorization");
  if (h.size() < 7 || !h.starts_with("Bearer ")) return "";
  return TrimSpace(std::string_view(h).substr(7));
}

Result<std::unique_ptr<Service>> Service::Open(store::Db& db, Clock clock, InitialPin initial) {
  std::unique_ptr<Service> svc(new Service(db, std::move(clock)));
  if (auto st = svc->seedDefaultManager(initial); !st) return Fail(st.error());
  return svc;
}

Status Service::seedDefaultManager(const InitialPin& initial) {
  auto n = db_.QueryInt("SELECT COUNT(*) FROM t_pos_staff");
  if (!n) return Fail(n.error());
  if (*n > 0) return {};
  std::string pin = initial.pin;
  bool generated = pin.empty();
  if (generated) {
    auto p = GeneratePin();
    if (!p) return Fail(p.error());
    pin = *p;
  } else if (auto problem = PinProblem(pin)) {
    return Fail(Kind::Invalid,
                "店长初始 PIN 不合法（-admin-pin 或 TILLHOP_ADMIN_PIN）: " + std::string(*problem));
  }
  auto hashed = HashPin(pin);
  if (!hashed) return Fail(hashed.error());
  auto r = db_.Exec(
      "INSERT INTO t_pos_staff(shop_id, name, username, pin_salt, pin_hash, role, active, "
      "created_at) VALUES(1, ?, ?, ?, ?, ?, 1, ?)",
      kAdminName, kAdminUsername, hashed->first, hashed->second, kRoleManager,
      LocalTimestamp(clock_()));
  if (!r) return Fail(r.error());
  if (generated && initial.announce) initial.announce(pin);
  return {};
}

std::optional<LoginError> Service::guardAttempt(const std::string& key) {
  // Check and count in one step: guesses arriving together cannot all pass the check before
  // any of them is counted.
  std::lock_guard lock(guard_mu_);
  TimePoint now = clock_();
  auto it = guard_.find(key);
  if (it != guard_.end() && it->second.count >= kMaxFailures) {
    if (now < it->second.locked_until) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(it->second.locked_until - now);
      return locked(left.count());
    }
    guard_.erase(it);
  }
  FailState& st = guard_[key];
  st.count++;
  if (st.count >= kMaxFailures) st.locked_until = now + kLockTime;
  return std::nullopt;
}

std::expected<void, LoginError> Service::admitAttempt(int64_t id) {
  // The stored count holds the account's failures plus its checks in flight, each counted as a
  // failure until it ends (so a stop mid-check leaves it counted). A check starts only while
  // that sum is under kMaxFailures, so however many guesses arrive at once at most kMaxFailures
  // PINs are checked per lock period; the rest wait for the checks ahead, and only when those
  // were all wrong are they refused as locked.
  std::unique_lock lock(attempt_mu_);
  for (;;) {
    auto row = db_.QueryRow("SELECT fail_count, locked_until FROM t_pos_staff WHERE id = ?", id);
    if (!row) return std::unexpected(refuse(Refusal::Other, row.error().text));
    if (!*row) return std::unexpected(badCredentials());
    int64_t fails = (**row).Int(0);
    int64_t until = (**row).Int(1);
    int64_t now_ms = UnixMillis(clock_());
    if (now_ms < until) return std::unexpected(locked(until - now_ms));
    auto it = checking_.find(id);
    int checking = it == checking_.end() ? 0 : it->second;
    if (fails < kMaxFailures) {
      // An attempt that cannot be counted is not checked either.
      auto up = db_.Exec("UPDATE t_pos_staff SET fail_count = fail_count + 1 WHERE id = ?", id);
      if (!up) return std::unexpected(refuse(Refusal::Other, up.error().text));
      ++checking_[id];
      return {};
    }
    if (checking == 0) {
      // Counted failures with no check left to end them (one was cut off by a stop).
      lockIfSpent(id);
      return std::unexpected(locked(std::chrono::milliseconds(kLockTime).count()));
    }
    attempt_cv_.wait(lock);
  }
}

void Service::endAttempt(int64_t id, bool right) {
  std::lock_guard lock(attempt_mu_);
  auto it = checking_.find(id);
  int left = --it->second;
  if (left == 0) checking_.erase(it);
  if (right) {
    // The failures are forgiven; the checks still in flight stay counted until they end. A
    // reset that fails only leaves misses counted, which can lock sooner, never later.
    (void)db_.Exec(
        "UPDATE t_pos_staff SET fail_count = MIN(fail_count, ?), locked_until = 0 WHERE id = ?",
        left, id);
  } else if (left == 0) {
    lockIfSpent(id);
  }
  attempt_cv_.notify_all();
}

void Service::lockIfSpent(int64_t id) {
  // The fifth failure locks at once and the count starts afresh. Should this write fail, the
  // count stays spent and the next attempt is refused and tries again.
  (void)db_.Exec(
      "UPDATE t_pos_staff SET fail_count = 0, locked_until = ? WHERE id = ? AND fail_count >= ?",
      UnixMillis(clock_() + kLockTime), id, kMaxFailures);
}

std::expected<bool, LoginError> Service::pinMatches(const store::Row& r, const std::string& pin) {
  if (r.Int(6) != 1) return false;
  auto salt = HexDecode(r.Text(4));
  if (!salt) return std::unexpected(refuse(Refusal::Other, salt.error().text));
  auto want = HexDecode(r.Text(5));
  if (!want) return std::unexpected(refuse(Refusal::Other, want.error().text));
  auto got = pbkdf2(pin, *salt);
  if (!got) return std::unexpected(refuse(Refusal::Other, got.error().text));
  return SameKey(*got, *want);
}

std::expected<Session, LoginError> Service::Login(std::string_view username,
                                                  const std::string& pin) {
  std::string name = TrimSpace(username);
  std::string key = ToLower(name);
  auto row = db_.QueryRow(
      "SELECT id, name, username, role, pin_salt, pin_hash, active FROM t_pos_staff WHERE "
      "username=?",
      name);
  if (!row) return std::unexpected(refuse(Refusal::Other, row.error().text));
  if (!*row) {
    if (auto l = guardAttempt(key)) return std::unexpected(*l);
    return std::unexpected(badCredentials());
  }
  const store::Row& r = **row;
  int64_t id = r.Int(0);
  if (auto admitted = admitAttempt(id); !admitted) return std::unexpected(admitted.error());
  // From here on the attempt is counted as a failure: only a match undoes that.
  auto right = pinMatches(r, pin);
  endAttempt(id, right && *right);
  if (!right) return std::unexpected(right.error());
  if (!*right) return std::unexpected(badCredentials());
  auto token = newToken();
  if (!token) return std::unexpected(refuse(Refusal::Other, token.error().text));
  TimePoint now = clock_();
  auto ins = db_.Exec(
      "INSERT INTO t_pos_session(token, staff_id, expires_at, created_at) VALUES(?, ?, ?, ?)",
      *token, id, UnixMillis(now + kSessionLife), LocalTimestamp(now));
  if (!ins) return std::unexpected(refuse(Refusal::Other, ins.error().text));
  return Session{*token, Staff{id, r.Text(1), r.Text(2), r.Text(3)}};
}

std::optional<Staff> Service::Verify(std::string_view token) const {
  if (TrimSpace(token).empty()) return std::nullopt;
  auto row = db_.QueryRow(
      "SELECT s.id, s.name, s.username, s.role FROM t_pos_session se "
      "JOIN t_pos_staff s ON s.id = se.staff_id "
      "WHERE se.token = ? AND se.expires_at > ? AND s.active = 1",
      std::string(token), UnixMillis(clock_()));
  if (!row || !*row) return std::nullopt;
  const store::Row& r = **row;
  return Staff{r.Int(0), r.Text(1), r.Text(2), r.Text(3)};
}

Status Service::Logout(std::string_view token) {
  if (token.empty()) return {};
  auto r = db_.Exec("DELETE FROM t_pos_session WHERE token=?", std::string(token));
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace tillhop::staff
