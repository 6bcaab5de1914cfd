// The print queue. Printing never happens on the request that causes it: receipts, reprints,
// kitchen tickets, void slips and shift hand-over slips are rendered to bytes at once and stored
// as jobs in t_pos_print_job; one background worker delivers them, oldest first, retrying a failed
// job up to three deliveries in all (about 0 s, 3 s and 9 s after it is first taken) before giving
// it up as "dead". A sale therefore completes with the printer off, and queued jobs survive a
// restart. The order's print_status follows its receipt job: 1 queued, 2 printed, 3 given up.
// Shelf labels are the exception: they go straight to the default printer, without a job.
//
// The worker's own bookkeeping (claiming a job, marking it done or failed, print_status 2 and 3)
// is committed without a flush of its own (store::Durability::Unsynced): the next sale's commit
// flushes it. A power cut may take back such a mark, and then a receipt already printed is
// printed again after the restart; it never takes back a sale or a queued job, which are stored
// by synced commits. While sales keep coming the worker takes the jobs ready by then together:
// one commit claims them all and one marks those delivered, so a busy till's receipts cost two
// commits per handful rather than two each.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "escpos/layouts.h"
#include "escpos/ticket.h"
#include "print/printers.h"
#include "print/status.h"
#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/log.h"
#include "util/stop.h"

namespace tillhop::print {

inline constexpr std::string_view kErrListJobs = "读取打印队列失败";
inline constexpr std::string_view kErrNoTarget = "请填写打印机名或 tcp://地址";

inline constexpr int kDefaultMaxTry = 3;
inline constexpr std::chrono::milliseconds kTick{300};

// One customer receipt as the queue accepts it (amounts in fen).
using Ticket = escpos::Ticket;

// Minor units as printed: ÷ 100 with two decimals (1234 → "12.34", -5 → "-0.05"), worked out
// exactly (FenText).
std::string money(int64_t minor);
// The receipt layout of a ticket, amounts formatted with money.
std::string renderTicket(const Ticket& t);

// Outcome of printing labels: how many were written, and the failure that stopped them.
struct LabelsPrinted {
  int printed = 0;
  tillhop::Status status;
};

// One row of the queue as listed.
struct Job {
  int64_t ID = 0;
  std::string OrderNo;
  std::string Target;   // "front", "kitchen", "void", "report"
  std::string Printer;  // printer text; "" = the default printer
  std::string Status;   // "queued", "printing", "done", "dead"
  int64_t Attempts = 0;
  std::string Error;
  int64_t CreatedAt = 0;  // Unix ms
  int64_t PrintedAt = 0;  // Unix ms; 0 until done
};

class Service {
 public:
  // printer is the default printer; max_try the deliveries per job (3 in the shop).
  Service(store::Db& db, std::shared_ptr<Printer> printer, Logger& log,
          int max_try = kDefaultMaxTry, Clock clock = SystemClock());

  // Per-job printers (kitchen stations); without it every job goes to the default printer.
  void SetPrinterFactory(PrinterFor printer_for) { printer_for_ = std::move(printer_for); }

  // The last state of every network printer asked so far.
  std::vector<PrinterSeen> PrinterStates() const { return status_.All(); }
  // Stores a printer's state, logging when it turns faulty or recovers.
  void NoteStatus(const std::string& printer, PrinterState state);
  // Asks again every printer last seen faulty more than 5 s ago, so the till's notice clears once
  // paper is in even when no job is waiting for it.
  void RecheckFaults();

  // The receipt of an order's first print (key "<orderNo>:front:1"); the order's print_status
  // becomes 1. A second first print of one order fails on the job key.
  Result<int64_t> Enqueue(const Ticket& t);
  // The same job inside the caller's transaction (the sale's own, which writes print_status 1
  // with its order row); the caller wakes the worker after its commit.
  Result<int64_t> EnqueueTx(store::Tx& tx, const Ticket& t);
  // Another receipt of the order, keyed after every job stored for it so far; print_status 1.
  Result<int64_t> Reprint(const Ticket& t);
  // A void slip (no shop line).
  Result<int64_t> EnqueueVoid(const std::string& order_no, const std::string& time,
                              const std::string& amount, const std::string& reason,
                              const std::string& op, const escpos::Paper& paper = escpos::kPaper58);
  // A shift hand-over slip, keyed by the shift number.
  Result<int64_t> EnqueueReport(const escpos::ShiftSlip& slip,
                                const escpos::Paper& paper = escpos::kPaper58);
  // Shelf labels straight to the default printer, in order, stopping at the first failure.
  LabelsPrinted PrintLabels(const std::vector<escpos::Label>& labels,
                            const escpos::Paper& paper = escpos::kPaper58);

  // A kitchen ticket rendered by the caller, for the given printer text, under the caller's key.
  Result<int64_t> EnqueueKitchen(const std::string& order_no, const std::string& printer,
                                 std::string payload, const std::string& key);
  // Sends the drawer pulse straight to the default printer (never queued: a drawer must not
  // spring open minutes later) and records it in the audit list under the staff member's name.
  Status OpenDrawer(const escpos::DrawerPulse& pulse, const std::string& op);

  // The newest jobs first; a limit outside 1–50 lists 10.
  Result<std::vector<Job>> List(int64_t limit);

  // Puts jobs left in "printing" (the process ended mid-delivery) back in the queue, attempts
  // kept, so they are delivered again. Run it at start-up before the worker starts.
  Result<int64_t> RequeueInterrupted();

  // The worker: delivers ready jobs until stop fires, draining a backlog without waiting. A newly
  // stored job wakes it at once; otherwise it looks every 300 ms (retries fall due that way).
  // While jobs keep coming (one handled within the poll window, 2 s) it also looks at a flag
  // every 20 ms, so a stored job costs the storing thread no wake-up of this one.
  // Finishes the delivery it is in before looking at stop.
  void Run(const StopSignal& stop);
  // Tells the worker a job may be ready (every stored job does this itself): sets the flag, and
  // wakes a sleeping worker, during a request once its answer is on its way.
  void Wake();
  // How long after its last job the worker keeps looking at the flag (2 s unless set).
  void SetPollWindow(std::chrono::milliseconds window) { poll_for_ms_.store(window.count()); }
  // For tests: whether the worker looks at the flag, and how many wake-ups were sent to it.
  bool Polling() const { return polling_.load(); }
  int64_t Signals() const { return signals_.load(); }
  // One pass: takes the oldest ready job (after a pass whose deliveries were all quick, the
  // oldest ready jobs, up to 32), claims them in one commit, writes them oldest first, and marks
  // those delivered in one commit. Once the pass has run 250 ms, or stop has fired, it ends after
  // the delivery in progress: the jobs it did not reach go back to the queue as they were. True
  // when it handled a job (also when someone else claimed first), false when there was nothing
  // to do.
  bool step(const StopSignal* stop = nullptr);

 private:
  void wakeNow();
  struct NewJob {
    int64_t order_id = 0;
    std::string order_no;
    std::string target;
    std::string printer;
    std::string payload;
    std::string key;
  };
  Result<int64_t> insertOn(store::Conn& conn, const NewJob& job);
  // A job stored on its own; wakes the worker.
  Result<int64_t> insert(const NewJob& job);
  // A receipt job under key and print_status 1 on its order, in one transaction.
  Result<int64_t> enqueueFront(const Ticket& t, const std::string& key);
  // A failed delivery: back in the queue with a delay, or dead after the last try.
  void fail(int64_t id, int64_t order_id, const std::string& err);
  // A job delivered at `at` (Unix ms).
  struct Delivered {
    int64_t id = 0;
    int64_t order_id = 0;
    int64_t at = 0;
  };
  // The end of a pass, in one commit: the delivered jobs done with print_status 2 on their
  // orders, and the claimed jobs the pass did not reach back in the queue.
  void finish(const std::vector<Delivered>& done, const std::vector<int64_t>& unreached);
  // A job for a printer out of paper or with its cover open: back in the queue, its tries
  // untouched, to be looked at again shortly.
  void hold(int64_t id, PrinterState state);
  // The printer a job's printer text names, or the default printer.
  std::shared_ptr<Printer> printerFor(const std::string& text) const;
  int64_t nowMs() const { return UnixMillis(clock_()); }

  store::Db& db_;
  std::shared_ptr<Printer> printer_;
  PrinterFor printer_for_;
  StatusBoard status_;
  Logger& log_;
  int max_try_;
  Clock clock_;
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  std::atomic<bool> stored_{false};   // a job was stored since the worker last looked
  std::atomic<bool> polling_{false};  // the worker looks at stored_ by itself; only it writes this
  std::atomic<int64_t> signals_{0};
  std::atomic<int64_t> poll_for_ms_{2000};
  bool quick_ = false;  // the last pass's deliveries were all quick; used by the worker alone
};

}  // namespace tillhop::print
