#include "print/print.h"

#include <algorithm>

#include "order/print_state.h"
#include "util/after_answer.h"

namespace tillhop::print {

namespace {

// A claimed job is marked as taken for this long; nothing reads it back, the status guards it.
constexpr int64_t kClaimMs = 60'000;
// Delay before the next try grows with each failure: 3 s, then 6 s.
constexpr int64_t kRetryStepMs = 3'000;
// How often an idle worker looks at the stop signal.
constexpr std::chrono::milliseconds kStopCheck{50};
// While jobs keep coming, how often the worker looks at the stored-job flag.
constexpr std::chrono::milliseconds kPollStep{20};
// The most jobs one pass takes, and how long it goes on taking the next of them: a slow
// printer's done marks are not held back for long, nor a stop. A pass takes more than one job
// only after a pass whose every delivery took less than kQuickDelivery: a printer that takes
// its time gains nothing from a shared commit, and claimed jobs wait in "printing".
constexpr int64_t kPassJobs = 32;
constexpr std::chrono::milliseconds kPassTime{250};
constexpr std::chrono::milliseconds kQuickDelivery{50};
// A job held for paper or a closed cover is looked at again this often.
constexpr int64_t kHoldRecheckMs = 3'000;
// A printer last seen faulty is asked again once its answer is this old.
constexpr int64_t kFaultRecheckMs = 5'000;

}  // namespace

Service::Service(store::Db& db, std::shared_ptr<Printer> printer, Logger& log, int max_try,
                 Clock clock)
    : db_(db),
      printer_(std::move(printer)),
      log_(log),
      max_try_(max_try),
      clock_(std::move(clock)) {}

Result<int64_t> Service::insertOn(store::Conn& conn, const NewJob& job) {
  auto res = conn.Exec(
      "INSERT INTO t_pos_print_job(order_id, order_no, target, printer, payload, idem_key, status, "
      "created_at) VALUES(?, ?, ?, ?, ?, ?, 'queued', ?)",
      job.order_id, job.order_no, job.target, job.printer, store::Blob{job.payload}, job.key,
      nowMs());
  if (!res) return Fail(res.error());
  return res->last_insert_id;
}

Result<int64_t> Service::insert(const NewJob& job) {
  auto id = insertOn(db_, job);
  if (id) Wake();
  return id;
}

void Service::Wake() {
  // Both flags are sequentially consistent: either this sees the worker stop polling, or the
  // worker, once it has stopped, sees the flag.
  stored_.store(true);
  if (polling_.load()) return;
  AfterAnswer([this] { wakeNow(); });
}

void Service::wakeNow() {
  ++signals_;
  {
    std::lock_guard lock(wake_mu_);
    woken_ = true;
  }
  wake_cv_.notify_one();
}

Result<int64_t> Service::EnqueueKitchen(const std::string& order_no, const std::string& printer,
                                        std::string payload, const std::string& key) {
  return insert({0, order_no, "kitchen", printer, std::move(payload), key});
}

Result<std::vector<Job>> Service::List(int64_t limit) {
  if (limit < 1 || limit > 50) limit = 10;
  auto rows = db_.Query(
      "SELECT id, order_no, target, printer, status, attempts, error, created_at, printed_at "
      "FROM t_pos_print_job ORDER BY id DESC LIMIT ?",
      limit);
  if (!rows) return Fail(rows.error());
  std::vector<Job> jobs;
  jobs.reserve(rows->size());
  for (const store::Row& r : *rows) {
    jobs.push_back(Job{r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Text(4), r.Int(5), r.Text(6),
                       r.Int(7), r.Int(8)});
  }
  return jobs;
}

Result<int64_t> Service::RequeueInterrupted() {
  // Ready at once: the claim's 60 s mark belongs to a process that no longer runs.
  auto res = db_.Exec(
      "UPDATE t_pos_print_job SET status = 'queued', next_try_at = ? WHERE status = 'printing'",
      nowMs());
  if (!res) return Fail(res.error());
  if (res->changes > 0) {
    log_.Warn("未送达的出票已重新排队", {{"jobs", std::to_string(res->changes)}});
  }
  return res->changes;
}

void Service::Run(const StopSignal& stop) {
  using std::chrono::steady_clock;
  auto next_tick = steady_clock::now() + kTick;
  steady_clock::time_point last_job;
  // Read at every look, so a window shortened meanwhile takes at once.
  auto pollUntil = [&] { return last_job + std::chrono::milliseconds(poll_for_ms_.load()); };
  while (!stop.Fired()) {
    {
      // Cleared before looking, so a job stored from here on is seen by this pass or wakes the
      // wait below.
      std::lock_guard lock(wake_mu_);
      woken_ = false;
    }
    stored_.store(false);
    if (step(&stop)) {
      last_job = steady_clock::now();
      polling_.store(true);
      continue;  // a backlog drains without waiting for the tick
    }
    auto now = steady_clock::now();
    // Ticks missed while a slow delivery ran are dropped, as a ticker does.
    while (next_tick <= now) next_tick += kTick;
    bool polling = polling_.load();
    if (polling && now >= pollUntil()) {
      polling_.store(false);
      polling = false;
      // A job stored while polling stopped may have set the flag only.
      if (stored_.load()) continue;
    }
    // A stored job wakes this wait at once (or, while polling, is seen within kPollStep); the
    // stop signal has a wait of its own, so it is looked at every kStopCheck while idle.
    std::unique_lock lock(wake_mu_);
    while (!woken_ && !stop.Fired()) {
      auto t = steady_clock::now();
      if (t >= next_tick) break;
      if (!polling) {
        wake_cv_.wait_until(lock, std::min(next_tick, t + kStopCheck));
        continue;
      }
      auto until = pollUntil();
      if (stored_.load() || t >= until) break;
      wake_cv_.wait_until(lock, std::min({next_tick, until, t + kPollStep}));
    }
  }
  polling_.store(false);
}

bool Service::step(const StopSignal* stop) {
  int64_t now = nowMs();
  // The oldest ready jobs; with the limit, the sort by id keeps only that many rows.
  auto ready = db_.Query(
      "SELECT id, order_id, payload, printer FROM t_pos_print_job "
      "WHERE status = 'queued' AND next_try_at <= ? ORDER BY id LIMIT ?",
      now, quick_ ? kPassJobs : 1);
  if (!ready || ready->empty()) return false;

  // Conditional claims: only a job still queued is taken, so no job is delivered twice. Lost to
  // a power cut, the claims leave the jobs queued: they are delivered again, as
  // RequeueInterrupted would after a crash mid-delivery.
  std::vector<const store::Row*> claimed;
  auto claim = db_.InTx(
      [&](store::Tx& tx) -> Status {
        for (const store::Row& r : *ready) {
          auto up = tx.Exec(
              "UPDATE t_pos_print_job SET status = 'printing', next_try_at = ? "
              "WHERE id = ? AND status = 'queued'",
              now + kClaimMs, r.Int(0));
          if (!up) return Fail(up.error());
          if (up->changes == 1) claimed.push_back(&r);
        }
        return {};
      },
      store::Durability::Unsynced);
  if (!claim) return false;

  std::vector<Delivered> done;
  std::vector<int64_t> unreached;
  using std::chrono::steady_clock;
  auto started = steady_clock::now();
  bool quick = true;
  for (const store::Row* job : claimed) {
    int64_t id = job->Int(0);
    int64_t order_id = job->Int(1);
    auto at = steady_clock::now();
    // Once over, it stays over: time only grows and a stop stays fired.
    bool over = (stop && stop->Fired()) || at - started >= kPassTime;
    if (job != claimed.front() && over) {
      unreached.push_back(id);
      continue;
    }
    std::shared_ptr<Printer> printer = printerFor(job->Text(3));
    // A network printer is asked first: out of paper or open, the job waits for the fix instead
    // of spending its tries; a printer that does not answer is printed to as always.
    PrinterState state = PrinterState::Unknown;
    Status st = printer->WriteWhenReady(job->Text(2), state);
    if (printer->HasStatus()) NoteStatus(printer->Name(), st ? state : PrinterState::Offline);
    if (st && HoldsJobs(state)) {
      hold(id, state);
      quick = false;
    } else if (!st) {
      fail(id, order_id, st.error().text);
      quick = false;
    } else {
      done.push_back({id, order_id, nowMs()});
      if (steady_clock::now() - at >= kQuickDelivery) quick = false;
    }
  }
  finish(done, unreached);
  quick_ = quick && unreached.empty();
  return true;
}

void Service::finish(const std::vector<Delivered>& done, const std::vector<int64_t>& unreached) {
  if (done.empty() && unreached.empty()) return;
  auto saved = db_.InTx(
      [&](store::Tx& tx) -> Status {
        for (const Delivered& d : done) {
          auto r = tx.Exec(
              "UPDATE t_pos_print_job SET status = 'done', printed_at = ?, error = '' WHERE id = ?",
              d.at, d.id);
          if (!r) return Fail(r.error());
          if (d.order_id > 0) {
            if (auto st = order::SetPrintState(tx, d.order_id, order::PrintState::Printed); !st) {
              return st;
            }
          }
        }
        for (int64_t id : unreached) {
          auto r = tx.Exec(
              "UPDATE t_pos_print_job SET status = 'queued', next_try_at = ? "
              "WHERE id = ? AND status = 'printing'",
              nowMs(), id);
          if (!r) return Fail(r.error());
        }
        return {};
      },
      store::Durability::Unsynced);
  // Unwritten, the jobs stay "printing" and are delivered again after the next start.
  if (!saved) {
    std::string ids;
    for (const Delivered& d : done) ids += (ids.empty() ? "" : ",") + std::to_string(d.id);
    for (int64_t id : unreached) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    log_.Warn("出票状态保存失败", {{"jobId", ids}, {"err", saved.error().text}});
  }
}

std::shared_ptr<Printer> Service::printerFor(const std::string& text) const {
  if (!text.empty() && printer_for_) {
    if (auto own = printer_for_(text)) return own;
  }
  return printer_;
}

void Service::hold(int64_t id, PrinterState state) {
  // Lost to a power cut, the hold is redone: the job is queued again at the next start.
  (void)db_.InTx(
      [&](store::Tx& tx) {
        return tx.Exec(
            "UPDATE t_pos_print_job SET status = 'queued', error = ?, next_try_at = ? WHERE id = ?",
            std::string(StateMessage(state)), nowMs() + kHoldRecheckMs, id);
      },
      store::Durability::Unsynced);
}

void Service::NoteStatus(const std::string& printer, PrinterState state) {
  PrinterState before = status_.Record(printer, state, nowMs());
  if (before == state) return;
  if (IsFault(state)) {
    log_.Warn(std::string(StateMessage(state)),
              {{"printer", printer}, {"state", std::string(StateCode(state))}});
  } else if (IsFault(before)) {
    log_.Info("打印机恢复", {{"printer", printer}, {"state", std::string(StateCode(state))}});
  }
}

void Service::RecheckFaults() {
  int64_t now = nowMs();
  for (const PrinterSeen& s : status_.All()) {
    if (!IsFault(s.State) || now - s.CheckedAt < kFaultRecheckMs) continue;
    auto printer = Resolve(s.Printer);
    if (!printer || !(*printer)->HasStatus()) continue;
    NoteStatus(s.Printer, (*printer)->QueryStatus());
  }
}

void Service::fail(int64_t id, int64_t order_id, const std::string& err) {
  auto attempts = db_.QueryRow("SELECT attempts FROM t_pos_print_job WHERE id = ?", id);
  // Unread, the job stays "printing"; the next start puts it back in the queue.
  if (!attempts || !*attempts) return;
  int64_t n = (*attempts)->Int(0) + 1;
  std::string job_id = std::to_string(id);
  bool last = n >= max_try_;
  auto saved = db_.InTx(
      [&](store::Tx& tx) -> Status {
        if (!last) {
          auto r = tx.Exec(
              "UPDATE t_pos_print_job SET status = 'queued', attempts = ?, error = ?, "
              "next_try_at = ? WHERE id = ?",
              n, err, nowMs() + n * kRetryStepMs, id);
          if (!r) return Fail(r.error());
          return {};
        }
        auto r = tx.Exec(
            "UPDATE t_pos_print_job SET status = 'dead', attempts = ?, error = ? WHERE id = ?", n,
            err, id);
        if (!r) return Fail(r.error());
        if (order_id > 0) return order::SetPrintState(tx, order_id, order::PrintState::GivenUp);
        return {};
      },
      store::Durability::Unsynced);
  if (!saved) {
    log_.Warn("出票状态保存失败", {{"jobId", job_id}, {"err", saved.error().text}});
  }
  if (!last) {
    log_.Warn("出票失败，稍后重试",
              {{"jobId", job_id}, {"attempts", std::to_string(n)}, {"err", err}});
    return;
  }
  log_.Warn("出票失败，已转待重打", {{"jobId", job_id}, {"err", err}});
}

}  // namespace tillhop::print
