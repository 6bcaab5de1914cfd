// The print queue: enqueueing, the worker's claim, retries and give-up, printer choice, recovery
// of interrupted jobs across a restart, and the two routes. Real database files, real printers
// on loopback, the real server and the real executable.
#include "print/print.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/auth_support.h"
#include "support/print_support.h"
#include "support/process.h"
#include "support/test_server.h"
#include "util/text.h"

namespace tillhop::print {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::Eventually;
using testing::FailingOnNth;
using testing::PrinterListener;

// Binary mode keeps printer bytes unchanged. A file that does not exist reads as an empty string,
// because iterators on a stream that failed to open are at the end already.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a job row holds, read straight from the table.
struct Row {
  // The fields follow the column order of the SELECT in jobRow, which fills them by position.
  // Adding or moving one means changing both places.
  int64_t order_id = 0;
  std::string order_no, target, printer, key, status, error, payload;
  int64_t attempts = 0, next_try_at = 0, created_at = 0;
  // Optional, so that a NULL in the table can be told from a stored 0. The service's own list
  // reads the same NULL as 0.
  std::optional<int64_t> printed_at;
};

// A missing row is reported as a failure and comes back as a default Row, so the caller goes on
// comparing empty values instead of dereferencing an empty result.
Row jobRow(store::Conn& db, int64_t id) {
  auto r = db.QueryRow(
      "SELECT order_id, order_no, target, printer, idem_key, status, error, payload, attempts, "
      "next_try_at, created_at, printed_at FROM t_pos_print_job WHERE id = ?",
      id);
  EXPECT_TRUE(r && *r) << "no job " << id;
  if (!r || !*r) return {};
  const store::Row& x = **r;
  return Row{x.Int(0),  x.Text(1), x.Text(2), x.Text(3), x.Text(4), x.Text(5),
             x.Text(6), x.Text(7), x.Int(8),  x.Int(9),  x.Int(10), x.OptInt(11)};
}

// Writes a paid order without going through a sale and leaves print_status to the table's default,
// which the tests see as 0. The amounts agree: 2000 cash less 1800 payable gives 200 change.
int64_t insertOrder(store::Conn& db, const std::string& order_no) {
  auto r = db.Exec(
      "INSERT INTO t_pos_order(shop_id, order_no, biz_date, status, total_amount, "
      "discount_amount, payable_amount, cash_amount, change_amount, created_at) "
      "VALUES(1, ?, '20261220', 'paid', 1800, 0, 1800, 2000, 200, '2026-12-20 10:00:00')",
      order_no);
  EXPECT_TRUE(r);
  return r ? r->last_insert_id : 0;
}

// The values the tests rely on are 0 for an order with no receipt job, 1 once a receipt is queued,
// 2 when it has been delivered and 3 when its job is dead.
int64_t printStatus(store::Conn& db, int64_t order_id) {
  return *db.QueryInt("SELECT print_status FROM t_pos_order WHERE id = ?", order_id);
}

// A queued job written the way another process would have left it.
int64_t insertJob(store::Conn& db, const std::string& key, const std::string& payload,
                  const std::string& status = "queued", int64_t attempts = 0,
                  const std::string& printer = "") {
  // Going straight to the table skips the service, so no running worker is told about the row and
  // it has to find it by looking. A next_try_at of 0 makes a queued job due at once, and order_id
  // 0 ties it to no order.
  auto r = db.Exec(
      "INSERT INTO t_pos_print_job(order_id, order_no, target, printer, payload, idem_key, "
      "status, attempts, next_try_at, created_at) VALUES(0, 'K1', 'kitchen', ?, ?, ?, ?, ?, 0, 1)",
      printer, store::Blob{payload}, key, status, attempts);
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return r ? r->last_insert_id : 0;
}

// The sums are consistent: two at 18.00 make 3600, and 5000 cash leaves 1400 change. Tests that
// need other fields set them on the returned ticket.
Ticket sampleTicket(int64_t order_id, const std::string& order_no) {
  Ticket t;
  t.OrderID = order_id;
  t.OrderNo = order_no;
  t.CreatedAt = "2026-12-20 10:00:00";
  t.Shop = {"沪上·真茶铺", "021-12345678", "谢谢惠顾"};
  t.Items = {{"珍珠奶茶", "18.00", 2, "36.00"}};
  t.Total = 3600;
  t.Discount = 0;
  t.Cash = 5000;
  t.Change = 1400;
  t.Lang = "zh-CN";
  t.Currency = "￥";
  return t;
}

// A database file in a temporary directory, a file as default printer and a clock that moves when
// told to. No worker thread runs unless a test starts one: most tests call step() themselves, so
// which job is due depends on the clock and not on how fast the machine is.
class Queue : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so the tests can use db without checking
  // it.
  void SetUp() override {
    auto opened = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(opened) << opened.error().text;
    db = std::move(*opened);
    file = std::make_shared<FilePrinter>(tmp.str("print.bin"));
  }
  // With no argument the default printer is the fixture's file. The 3 is the number of failed
  // deliveries after which a job is dead, and the factory turns a job's printer text into a
  // printer. Each call builds another service over the same database, so jobs queued by one can be
  // seen by the next.
  std::unique_ptr<Service> service(std::shared_ptr<Printer> def = nullptr) {
    auto svc = std::make_unique<Service>(*db, def ? def : file, log.logger(), 3, clock.clock());
    svc->SetPrinterFactory(PrinterCallback(log.logger()));
    return svc;
  }
  // The same clock the services stamp rows with, so expected times can be compared exactly.
  int64_t nowMs() const { return UnixMillis(clock.Now()); }
  std::string printed() const { return readFile(tmp.str("print.bin")); }

  // Declared first and so destroyed last, after the database file inside it has been closed.
  testing::TempDir tmp;
  FixedClock clock{LocalTime(2026, 12, 20, 10, 0, 0)};
  CapturedLog log;
  std::unique_ptr<store::Db> db;
  std::shared_ptr<FilePrinter> file;
};

TEST(Money, TwoDecimals) {
  // -5 is the case to keep: its whole part is zero, so the sign would be lost if it came from the
  // integer division alone.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1234, "12.34"}, {-5, "-0.05"}, {0, "0.00"}, {1850, "18.50"}, {100000, "1000.00"}};
  for (const auto& [minor, want] : cases) EXPECT_EQ(money(minor), want) << minor;
}

TEST(RenderTicket, AmountsAsTextIntoTheReceiptLayout) {
  // renderTicket turns minor units into text and leaves the layout to escpos::RenderOrder, so the
  // expected order is built by hand with finished strings. A total of 3600 becomes 36.00 and a
  // round-off of 5 becomes 0.05, while 15 points stay a plain count.
  Ticket t = sampleTicket(7, "L20261220-0001");
  t.RoundOff = 5;
  t.PointsEarned = 15;
  t.Notice = "本单原营业日 20261219，今日结账";
  t.Footer = "欢迎再来";
  t.QRText = "https://shop.example/q";
  t.Payments = {{"现金", "36.00"}};
  escpos::ReceiptOrder want;
  want.OrderNo = "L20261220-0001";
  want.Lang = "zh-CN";
  want.Currency = "￥";
  want.CreatedAt = "2026-12-20 10:00:00";
  want.Items = t.Items;
  want.Total = "36.00";
  want.Discount = "0.00";
  want.Cash = "50.00";
  want.Change = "14.00";
  want.RoundOff = "0.05";
  // The ticket does not set a member discount; the zero still reaches the layout as text and not
  // as an empty string.
  want.MemberDiscount = "0.00";
  want.PointsEarned = "15";
  want.Notice = t.Notice;
  want.Footer = "欢迎再来";
  want.QRText = t.QRText;
  want.Payments = t.Payments;
  EXPECT_EQ(renderTicket(t), escpos::RenderOrder(t.Shop, want));
}

TEST_F(Queue, EnqueueStoresTheReceiptAndDeliveryMarksTheOrderPrinted) {
  auto svc = service();
  int64_t order = insertOrder(*db, "L20261220-0001");
  Ticket t = sampleTicket(order, "L20261220-0001");
  auto id = svc->Enqueue(t);
  ASSERT_TRUE(id) << id.error().text;

  Row j = jobRow(*db, *id);
  EXPECT_EQ(j.order_id, order);
  EXPECT_EQ(j.order_no, "L20261220-0001");
  EXPECT_EQ(j.target, "front");
  EXPECT_EQ(j.printer, "");
  // The key is order number, target and a running number, 1 for the first print. Its uniqueness is
  // what refuses the second Enqueue at the end of this test.
  EXPECT_EQ(j.key, "L20261220-0001:front:1");
  EXPECT_EQ(j.status, "queued");
  EXPECT_EQ(j.attempts, 0);
  EXPECT_EQ(j.created_at, nowMs());
  EXPECT_FALSE(j.printed_at);
  EXPECT_EQ(j.payload, renderTicket(t));
  // Enqueue marks the order as waiting along with storing the job; the delivery below moves it on
  // to 2.
  EXPECT_EQ(printStatus(*db, order), 1);

  // Moves the clock so that printed_at differs from created_at and a delivery stamped with the
  // enqueue time would be noticed.
  clock.Advance(1500ms);
  EXPECT_TRUE(svc->step());
  j = jobRow(*db, *id);
  EXPECT_EQ(j.status, "done");
  EXPECT_EQ(j.printed_at, nowMs());
  EXPECT_EQ(j.error, "");
  EXPECT_EQ(printStatus(*db, order), 2);
  EXPECT_EQ(printed(), renderTicket(t));
  EXPECT_FALSE(svc->step()) << "nothing left to do";

  // A second first print of the same order is refused by the job key and stores nothing.
  EXPECT_FALSE(svc->Enqueue(t));
  EXPECT_EQ(*db->QueryInt("SELECT COUNT(*) FROM t_pos_print_job"), 1);
}

TEST_F(Queue, ReprintIsNumberedAfterEveryJobOfTheOrder) {
  auto svc = service();
  int64_t order = insertOrder(*db, "L1");
  ASSERT_TRUE(svc->Enqueue(sampleTicket(order, "L1")));
  ASSERT_TRUE(svc->EnqueueKitchen("L1", "tcp://127.0.0.1:9100", "k1", "L1:kitchen:a:热饮"));
  ASSERT_TRUE(svc->EnqueueKitchen("L1", "tcp://127.0.0.1:9101", "k2", "L1:kitchen:b:烘焙"));
  ASSERT_TRUE(svc->EnqueueVoid("L1", "2026-12-20 10:05:00", "18.00", "客人取消", "店长"));
  // Puts the order in the printed state by hand, so that the reprint setting it back to 1 can be
  // seen.
  ASSERT_TRUE(db->Exec("UPDATE t_pos_order SET print_status = 2 WHERE id = ?", order));

  auto id = svc->Reprint(sampleTicket(order, "L1"));
  ASSERT_TRUE(id) << id.error().text;
  // The order has four jobs by now, one receipt, two kitchen tickets and a void slip, so the
  // reprint is number 5. Counting the front jobs alone would have given 2.
  EXPECT_EQ(jobRow(*db, *id).key, "L1:front:5");
  EXPECT_EQ(jobRow(*db, *id).target, "front");
  EXPECT_EQ(printStatus(*db, order), 1);
  auto again = svc->Reprint(sampleTicket(order, "L1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(jobRow(*db, *again).key, "L1:front:6");
}

TEST_F(Queue, KitchenVoidAndReportJobsLeaveTheOrderAlone) {
  auto svc = service();
  int64_t order = insertOrder(*db, "L1");
  // An empty printer text means the default printer, here the fixture's file.
  auto kitchen = svc->EnqueueKitchen("L1", "", "kitchen-bytes", "L1:kitchen::");
  auto void_slip = svc->EnqueueVoid("L1", "2026-12-20 10:05:00", "18.00", "", "");
  escpos::ShiftSlip slip;
  slip.ShiftNo = "S20261220-01";
  slip.StaffName = "小王";
  slip.OpenedAt = "2026-12-20 08:00:00";
  auto report = svc->EnqueueReport(slip);
  ASSERT_TRUE(kitchen && void_slip && report);

  Row k = jobRow(*db, *kitchen), v = jobRow(*db, *void_slip), r = jobRow(*db, *report);
  // order_id is 0 although the order number is known, so delivering a slip has no order row to
  // mark. That is why print_status is still 0 at the end.
  EXPECT_EQ(k.order_id, 0);
  EXPECT_EQ(k.target, "kitchen");
  EXPECT_EQ(k.key, "L1:kitchen::");
  EXPECT_EQ(v.order_id, 0);
  EXPECT_EQ(v.target, "void");
  // A void slip's key ends in the clock's milliseconds, where a report's ends in a fixed 1. The
  // fixed number is why queueing the same shift's report again is refused.
  EXPECT_EQ(v.key, "L1:void:" + std::to_string(nowMs()));
  EXPECT_EQ(v.payload, escpos::RenderVoid({}, "L1", "2026-12-20 10:05:00", "18.00", "", ""));
  EXPECT_EQ(r.order_no, "S20261220-01");
  EXPECT_EQ(r.target, "report");
  EXPECT_EQ(r.key, "S20261220-01:report:1");
  EXPECT_EQ(r.payload, escpos::RenderShift(slip));
  EXPECT_FALSE(svc->EnqueueReport(slip)) << "one hand-over slip per shift";

  // step() returns false once no job is due, so this empties the queue.
  while (svc->step()) {
  }
  for (int64_t id : {*kitchen, *void_slip, *report}) EXPECT_EQ(jobRow(*db, id).status, "done");
  EXPECT_EQ(printed(), k.payload + v.payload + r.payload) << "oldest first";
  EXPECT_EQ(printStatus(*db, order), 0);
}

TEST_F(Queue, FailedDeliveriesRetryAfterThreeThenSixSecondsThenDie) {
  // Nothing listens on this port, so each connection attempt is refused at once and the 200 ms
  // limit hardly matters.
  auto off =
      std::make_shared<TCPPrinter>("127.0.0.1:" + std::to_string(testing::RefusedPort()), 200ms);
  auto svc = service(off);
  int64_t order = insertOrder(*db, "L1");
  auto id = svc->Enqueue(sampleTicket(order, "L1"));
  ASSERT_TRUE(id);
  // The clock stands still during a delivery, so every expected time below can be worked out from
  // this one reading.
  int64_t t0 = nowMs();

  ASSERT_TRUE(svc->step());
  Row j = jobRow(*db, *id);
  EXPECT_EQ(j.status, "queued");
  EXPECT_EQ(j.attempts, 1);
  // The wait is 3 s times the number of failures so far: 3000 ms after the first and 6000 ms after
  // the second. The third failure reaches the limit and ends the job.
  EXPECT_EQ(j.next_try_at, t0 + 3000);
  EXPECT_TRUE(StartsWith(j.error, "连接打印机 " + off->Addr + " 失败: ")) << j.error;
  // The order still counts as waiting while tries are left; it turns to 3 only with the last
  // failure.
  EXPECT_EQ(printStatus(*db, order), 1);

  // Tests the exact boundary: at 2999 ms the job is not due, one millisecond later it is.
  clock.Advance(2999ms);
  EXPECT_FALSE(svc->step()) << "not taken again before 3 s";
  clock.Advance(1ms);
  ASSERT_TRUE(svc->step());
  j = jobRow(*db, *id);
  EXPECT_EQ(j.status, "queued");
  EXPECT_EQ(j.attempts, 2);
  EXPECT_EQ(j.next_try_at, t0 + 3000 + 6000);

  // The second wait runs from the second failure, so the job is due at t0 + 9000 and this stops at
  // t0 + 8999.
  clock.Advance(5999ms);
  EXPECT_FALSE(svc->step()) << "not taken again before 6 more seconds";
  clock.Advance(1ms);
  ASSERT_TRUE(svc->step());
  j = jobRow(*db, *id);
  EXPECT_EQ(j.status, "dead");
  EXPECT_EQ(j.attempts, 3);
  EXPECT_FALSE(j.printed_at);
  EXPECT_EQ(printStatus(*db, order), 3);
  EXPECT_FALSE(svc->step()) << "a dead job stays dead";

  std::string text = log.Text();
  std::string id_text = std::to_string(*id);
  // The first two failures are logged with their count and the promise of a retry. The last has a
  // message of its own without a count.
  EXPECT_NE(text.find("msg=出票失败，稍后重试 jobId=" + id_text + " attempts=1 err="),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("msg=出票失败，稍后重试 jobId=" + id_text + " attempts=2 err="),
            std::string::npos);
  EXPECT_NE(text.find("msg=出票失败，已转待重打 jobId=" + id_text + " err="), std::string::npos);

  // The way back is a reprint, which is a new job.
  auto again = svc->Reprint(sampleTicket(order, "L1"));
  ASSERT_TRUE(again);
  EXPECT_EQ(printStatus(*db, order), 1);
}

TEST_F(Queue, KitchenJobsReachTheirOwnPrinters) {
  PrinterListener hot, bakery;
  auto svc = service();
  auto hot_id =
      svc->EnqueueKitchen("L1", hot.text(), "hot-ticket", "L1:kitchen:" + hot.text() + ":热饮");
  // The spaces around the address have to be trimmed before it is resolved; otherwise the ticket
  // would end up in the default printer's file, which is checked to be empty.
  auto bakery_id = svc->EnqueueKitchen("L1", " " + bakery.text() + " ", "bakery-ticket",
                                       "L1:kitchen:" + bakery.text() + ":烘焙");
  ASSERT_TRUE(hot_id && bakery_id);
  // Two calls are needed because the first pass of a new service takes a single job. The second
  // pass takes the other one.
  EXPECT_TRUE(svc->step());
  EXPECT_TRUE(svc->step());
  EXPECT_EQ(jobRow(*db, *hot_id).status, "done");
  EXPECT_EQ(jobRow(*db, *bakery_id).status, "done");
  // A job is done once its bytes are written, which can be before the listener has read them. The
  // counts are the payload lengths: 10 for hot-ticket and 13 for bakery-ticket.
  EXPECT_TRUE(hot.WaitForBytes(10));
  EXPECT_TRUE(bakery.WaitForBytes(13));
  EXPECT_EQ(hot.Bytes(), "hot-ticket");
  EXPECT_EQ(bakery.Bytes(), "bakery-ticket");
  EXPECT_EQ(printed(), "") << "nothing went to the default printer";
}

// One delivery against a printer on loopback that takes the job, refuses it, or never answers.
TEST_F(Queue, OneDeliveryPerPrinterBehaviour) {
  enum class Kind { Accepts, Refuses, Stalls };
  struct Case {
    std::string name;
    Kind kind;
    std::string status;
    // Counts failed deliveries, not tries, so a job that prints the first time stays at 0.
    int64_t attempts;
    std::string error_end;  // how the stored error ends
  };
  const std::vector<Case> cases = {
      {"accepting printer", Kind::Accepts, "done", 0, ""},
      {"refusing printer", Kind::Refuses, "queued", 1, ": Connection refused"},
      {"switched-off printer", Kind::Stalls, "queued", 1, ": Connection timed out"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::unique_ptr<PrinterListener> listener;
    std::string addr;
    if (c.kind == Kind::Refuses) {
      addr = "127.0.0.1:" + std::to_string(testing::RefusedPort());
    } else {
      listener = std::make_unique<PrinterListener>(
          c.kind == Kind::Accepts ? PrinterListener::Mode::Accept : PrinterListener::Mode::Stall);
      addr = listener->addr();
    }
    // The 300 ms limit is what ends the attempt against the stalled printer.
    auto svc = service(std::make_shared<TCPPrinter>(addr, 300ms));
    // A new order number per case, T1 to T3, because the job key is built from it and has to be
    // unique.
    int64_t order = insertOrder(*db, "T" + std::to_string(++n));
    auto id = svc->Enqueue(sampleTicket(order, "T" + std::to_string(n)));
    ASSERT_TRUE(id) << c.name;
    // Takes this case's job and no other: the refused job of the case before is due 3000 ms later
    // and the clock does not move in this test.
    ASSERT_TRUE(svc->step()) << c.name;
    Row j = jobRow(*db, *id);
    EXPECT_EQ(j.status, c.status) << c.name;
    EXPECT_EQ(j.attempts, c.attempts) << c.name;
    if (c.error_end.empty()) {
      EXPECT_EQ(j.error, "") << c.name;
      EXPECT_EQ(printStatus(*db, order), 2) << c.name;
      // The empty error text belongs to the accepting case alone, which has a listener, so the
      // pointer is set here.
      ASSERT_TRUE(listener->WaitForBytes(j.payload.size())) << c.name;
      EXPECT_EQ(listener->Bytes(), j.payload) << c.name;
    } else {
      EXPECT_TRUE(StartsWith(j.error, "连接打印机 " + addr + " 失败: ")) << c.name << j.error;
      EXPECT_TRUE(j.error.ends_with(c.error_end)) << c.name << ": " << j.error;
      EXPECT_EQ(j.next_try_at, nowMs() + 3000) << c.name;
      EXPECT_EQ(printStatus(*db, order), 1) << c.name;
    }
  }
}

TEST_F(Queue, UnresolvablePrinterTextFallsBackToTheDefaultPrinter) {
  auto svc = service();
  // The address has no port, so it cannot be resolved. The job is still printed, on the default
  // printer, and the log names the text that was not understood.
  auto id = svc->EnqueueKitchen("L1", "tcp://192.168.1.50", "fallback", "L1:kitchen:bad:");
  ASSERT_TRUE(id);
  ASSERT_TRUE(svc->step());
  EXPECT_EQ(jobRow(*db, *id).status, "done");
  EXPECT_EQ(printed(), "fallback");
  EXPECT_NE(log.Text().find("msg=打印机地址不合法，回落默认打印机 printer=tcp://192.168.1.50"),
            std::string::npos)
      << log.Text();
}

TEST_F(Queue, WithoutAPrinterCallbackEveryJobGoesToTheDefaultPrinter) {
  PrinterListener kitchen;
  // Built directly and not through service(), which would set the printer factory. Without one the
  // job's printer text is not looked at, so the listener sees no connection.
  Service svc(*db, file, log.logger(), 3, clock.clock());
  ASSERT_TRUE(svc.EnqueueKitchen("L1", kitchen.text(), "k", "L1:kitchen:x:"));
  ASSERT_TRUE(svc.step());
  EXPECT_EQ(printed(), "k");
  EXPECT_EQ(kitchen.Connections(), 0);
}

TEST_F(Queue, ListNewestFirstWithItsLimit) {
  auto svc = service();
  for (int i = 1; i <= 60; ++i) {
    // Only the last job names a printer, so the newest entry can be told apart by more than its
    // number.
    ASSERT_TRUE(svc->EnqueueKitchen("L" + std::to_string(i), i == 60 ? "tcp://127.0.0.1:9100" : "",
                                    "x", "key-" + std::to_string(i)));
  }
  // A limit from 1 to 50 is used as given. Anything else falls back to 10 and is not cut to the
  // nearest bound, so 51 gives 10 and not 50.
  const std::vector<std::pair<int64_t, size_t>> limits = {{0, 10},  {-1, 10}, {1, 1},   {10, 10},
                                                          {50, 50}, {51, 10}, {100, 10}};
  for (const auto& [limit, want] : limits) {
    auto jobs = svc->List(limit);
    ASSERT_TRUE(jobs);
    EXPECT_EQ(jobs->size(), want) << limit;
  }
  auto jobs = svc->List(2);
  ASSERT_TRUE(jobs);
  const Job& newest = (*jobs)[0];
  EXPECT_EQ(newest.OrderNo, "L60");
  EXPECT_EQ(newest.Target, "kitchen");
  EXPECT_EQ(newest.Printer, "tcp://127.0.0.1:9100");
  EXPECT_EQ(newest.Status, "queued");
  EXPECT_EQ(newest.Attempts, 0);
  EXPECT_EQ(newest.Error, "");
  EXPECT_EQ(newest.CreatedAt, nowMs());
  EXPECT_EQ(newest.PrintedAt, 0) << "NULL reads as 0";
  EXPECT_EQ((*jobs)[1].OrderNo, "L59");

  testing::TempDir other;
  auto empty_db = store::Db::Open(other.str("pos.db"));
  ASSERT_TRUE(empty_db);
  Service empty(**empty_db, file, log.logger(), 3, clock.clock());
  auto none = empty.List(10);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Queue, InterruptedJobsGoBackInTheQueueKeepingTheirAttempts) {
  // One row for each state the restart has to tell apart. Only the one left in printing may go
  // back to the queue.
  int64_t printing = insertJob(*db, "a", "interrupted", "printing", 1);
  int64_t done = insertJob(*db, "b", "old", "done", 0);
  int64_t dead = insertJob(*db, "c", "gone", "dead", 3);
  // Puts the interrupted job's next try a minute ahead, so the step below succeeds only if
  // requeueing also clears the waiting time.
  ASSERT_TRUE(db->Exec("UPDATE t_pos_print_job SET next_try_at = ? WHERE id = ?", nowMs() + 60'000,
                       printing));
  auto svc = service();
  EXPECT_FALSE(svc->step()) << "a job in \"printing\" is never taken as it stands";

  auto n = svc->RequeueInterrupted();
  // The count returned is the number of jobs put back, so 1 also shows that the done and dead rows
  // were not touched.
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  Row j = jobRow(*db, printing);
  EXPECT_EQ(j.status, "queued");
  EXPECT_EQ(j.attempts, 1);
  EXPECT_EQ(jobRow(*db, done).status, "done");
  EXPECT_EQ(jobRow(*db, dead).status, "dead");

  ASSERT_TRUE(svc->step()) << "ready at once, not 60 s later";
  EXPECT_EQ(jobRow(*db, printing).status, "done");
  // An interruption is not counted as a failure and neither is the successful delivery, so the 1
  // from before stays.
  EXPECT_EQ(jobRow(*db, printing).attempts, 1);
  EXPECT_EQ(printed(), "interrupted");
}

// A printer that takes `delay` over each job and keeps what it was sent.
class SlowPrinter : public Printer {
 public:
  std::string Name() const override { return "slow"; }
  Status Write(std::string_view bytes) override {
    // Sleeps before taking the lock, so a slow delivery does not hold mu. delay is atomic and can
    // be changed between passes.
    std::this_thread::sleep_for(delay.load());
    std::lock_guard lock(mu);
    // Kept as strings of its own, since a string_view does not own the bytes it points to.
    got.emplace_back(bytes);
    return {};
  }
  std::atomic<std::chrono::milliseconds> delay{0ms};
  std::mutex mu;
  std::vector<std::string> got;
};

// Quick deliveries let a pass take every ready job; a slow one sends the pass's unreached jobs
// back to the queue as they were, and the next pass takes one job again.
TEST_F(Queue, QuickDeliveriesAreTakenTogetherSlowOnesOneAtATime) {
  auto printer = std::make_shared<SlowPrinter>();
  auto svc = service(printer);
  // Job texts and keys are numbered from `from`, so the two batches below use 0 to 5 and 6 to 15
  // without a key clash, and the final order can be checked.
  auto enqueue = [&](int from, int n) {
    for (int i = from; i < from + n; ++i) {
      ASSERT_TRUE(
          svc->EnqueueKitchen("L1", "", "job-" + std::to_string(i), "k" + std::to_string(i)));
    }
  };
  auto count = [&](const char* status) {
    return *db->QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE status = ?", status);
  };
  enqueue(0, 6);
  ASSERT_TRUE(svc->step());
  EXPECT_EQ(count("done"), 1) << "the first pass takes one job";
  ASSERT_TRUE(svc->step());
  EXPECT_EQ(count("done"), 6) << "after a quick pass, every ready job in one";
  EXPECT_FALSE(svc->step());

  // Deliveries now start at about 0, 100 and 200 ms. The next would start at 300 ms, past the 250
  // ms limit, so a pass delivers at most three. On a slow machine it may be fewer, hence the
  // range.
  printer->delay = 100ms;
  enqueue(6, 10);
  ASSERT_TRUE(svc->step());
  int64_t done = count("done") - 6;
  EXPECT_GE(done, 1);
  EXPECT_LE(done, 3) << "a pass takes no new job once it has run 250 ms";
  // The pass claimed more jobs than it delivered. The rest must be queued again with no attempt
  // counted, or they would be stuck in printing until a restart.
  EXPECT_EQ(count("queued"), 10 - done);
  EXPECT_EQ(count("printing"), 0);
  EXPECT_EQ(*db->QueryInt("SELECT MAX(attempts) FROM t_pos_print_job"), 0);
  ASSERT_TRUE(svc->step());
  EXPECT_EQ(count("done") - 6, done + 1) << "after a slow pass, one job";

  // A stop fired ends a pass after the delivery in progress.
  printer->delay = 0ms;
  // A pass with the fast printer comes first, so the stopped pass below follows a quick one and
  // its single delivery is due to the stop.
  ASSERT_TRUE(svc->step());
  StopSignal stop;
  stop.Fire();
  int64_t before = count("done");
  // The stop has already fired when the pass begins, and one job is still delivered: the signal is
  // looked at between deliveries, not before the first.
  ASSERT_TRUE(svc->step(&stop));
  EXPECT_EQ(count("done"), before + 1);
  EXPECT_EQ(count("printing"), 0);
  while (svc->step()) {
  }
  EXPECT_EQ(count("done"), 16);
  std::vector<std::string> want;
  for (int i = 0; i < 16; ++i) want.push_back("job-" + std::to_string(i));
  // The passes ran on this thread, so got can be read without the lock. Jobs that were claimed and
  // sent back keep their place, which the order 0 to 15 shows.
  EXPECT_EQ(printer->got, want) << "oldest first, each once";
}

TEST_F(Queue, TwoWorkersNeverDeliverAJobTwice) {
  PrinterListener printer;
  auto shared = std::make_shared<TCPPrinter>(printer.addr(), 2000ms);
  // Two services share one database and one printer, so the claim in the job table is all that
  // keeps them apart. They use the real clock because their workers really wait.
  Service a(*db, shared, Logger::Discard(), 3, SystemClock());
  Service b(*db, shared, Logger::Discard(), 3, SystemClock());
  std::string want;
  for (int i = 0; i < 40; ++i) {
    // The semicolon lets the received stream be cut into jobs again and keeps job-1 from matching
    // the start of job-10.
    std::string payload = "job-" + std::to_string(i) + ";";
    want += payload;
    ASSERT_TRUE(a.EnqueueKitchen("L1", "", payload, "k" + std::to_string(i)));
  }
  StopSignal stop;
  std::thread ta([&] { a.Run(stop); });
  std::thread tb([&] { b.Run(stop); });
  bool all_done = Eventually([&] {
    return *db->QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE status = 'done'") == 40;
  });
  // Both threads are joined before the result is asserted. A failing ASSERT returns from the test,
  // and destroying a thread that is still joinable ends the process.
  stop.Fire();
  ta.join();
  tb.join();
  ASSERT_TRUE(all_done);
  ASSERT_TRUE(printer.WaitForBytes(want.size()));
  // Gives a second delivery of some job time to arrive before the size is compared.
  std::this_thread::sleep_for(100ms);
  std::string got = printer.Bytes();
  EXPECT_EQ(got.size(), want.size()) << "a job was delivered twice";
  // The workers may interleave, so the order is left open. A multiset keeps duplicates, so a
  // repeated job shows up as a count of 2.
  std::multiset<std::string> pieces;
  for (const std::string& p : Split(got, ';')) {
    // The text after the last semicolon is empty and is not a job.
    if (!p.empty()) pieces.insert(p);
  }
  EXPECT_EQ(pieces.size(), 40u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(pieces.count("job-" + std::to_string(i)), 1u) << i;
}

// The real worker on a thread of its own, stopped and joined by Stop() or when the object goes.
class RunningWorker {
 public:
  // The service is held by reference, so it has to outlive this object: declare the worker after
  // it.
  explicit RunningWorker(Service& svc) : thread_([this, &svc] { svc.Run(stop_); }) {}
  ~RunningWorker() { Stop(); }
  // Can be called more than once. The joinable check lets the destructor run after an explicit
  // Stop() without joining twice.
  void Stop() {
    stop_.Fire();
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Must stay above thread_: members are built in this order, and the thread uses the signal as
  // soon as it starts.
  StopSignal stop_;
  std::thread thread_;
};

// Uses the steady clock, which is not moved by changes to the system time.
double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A printer that refuses every write.
class DeadPrinter : public Printer {
 public:
  std::string Name() const override { return "test:dead"; }
  Status Write(std::string_view) override {
    // Atomic because the worker thread counts while the test reads. The total shows that the
    // number of real tries matches the attempts stored.
    ++calls;
    return Fail(Kind::Other, "dial tcp: connection refused");
  }
  std::atomic<int> calls{0};
};

// The deliveries fall due about 0 s, 3 s and 9 s after the job is first taken, by the service's
// clock; the test moves that clock instead of waiting for it.
TEST(Worker, DeadPrinterGivesUpAfterAboutNineSeconds) {
  testing::TempDir tmp;
  auto db = store::Db::Open(tmp.str("pos.db"));
  ASSERT_TRUE(db);
  FixedClock clock{LocalTime(2026, 12, 20, 10, 0, 0)};
  auto off = std::make_shared<DeadPrinter>();
  Service svc(**db, off, Logger::Discard(), 3, clock.clock());
  int64_t order = insertOrder(**db, "L1");
  auto id = svc.Enqueue(sampleTicket(order, "L1"));
  ASSERT_TRUE(id);
  EXPECT_EQ(printStatus(**db, order), 1);

  // Read before the worker starts. The clock stands still until the test moves it, so the first
  // failure is stamped with exactly this time.
  const int64_t t0 = UnixMillis(clock.Now());
  RunningWorker worker(svc);
  ASSERT_TRUE(Eventually([&] { return jobRow(**db, *id).attempts == 1; }, 30s));
  EXPECT_EQ(jobRow(**db, *id).status, "queued");
  EXPECT_EQ(jobRow(**db, *id).next_try_at, t0 + 3000);
  // Moved only after the first failure is stored. Moving it earlier could stamp that failure with
  // the later time and shift every time that follows.
  clock.Advance(3s);
  ASSERT_TRUE(Eventually([&] { return jobRow(**db, *id).attempts == 2; }, 30s));
  EXPECT_EQ(jobRow(**db, *id).status, "queued");
  // 3000 ms to the second try plus the 6000 ms wait after it.
  EXPECT_EQ(jobRow(**db, *id).next_try_at, t0 + 9000);
  clock.Advance(6s);
  bool dead = Eventually([&] { return jobRow(**db, *id).status == "dead"; }, 30s);
  worker.Stop();
  ASSERT_TRUE(dead);
  EXPECT_EQ(jobRow(**db, *id).attempts, 3);
  // Exactly three writes: the worker did not try in between while the clock stood still, nor after
  // the job was dead.
  EXPECT_EQ(off->calls.load(), 3);
  EXPECT_EQ(printStatus(**db, order), 3);
}

TEST(Worker, BacklogDrainsWithoutWaitingForTicks) {
  testing::TempDir tmp;
  auto db = store::Db::Open(tmp.str("pos.db"));
  ASSERT_TRUE(db);
  auto file = std::make_shared<FilePrinter>(tmp.str("print.bin"));
  Service svc(**db, file, Logger::Discard(), 3, SystemClock());
  constexpr int kJobs = 200;
  std::string want;
  for (int i = 0; i < kJobs; ++i) {
    // Each payload is one digit, so the file should read 0123456789 twenty times over. That checks
    // order as well as number, since a lost or swapped job shifts the digits.
    ASSERT_TRUE(svc.EnqueueKitchen("L1", "", std::to_string(i % 10), "k" + std::to_string(i)));
    want += std::to_string(i % 10);
  }
  RunningWorker worker(svc);
  // One job per 300 ms tick would take a minute; the deadline is only there to fail.
  bool drained = Eventually(
      [&] {
        return *(*db)->QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE status = 'done'") ==
               kJobs;
      },
      30s);
  worker.Stop();
  ASSERT_TRUE(drained);
  EXPECT_EQ(readFile(tmp.str("print.bin")), want);
}

TEST(Worker, IdleWorkerTakesANewJobWithinATick) {
  testing::TempDir tmp;
  auto db = store::Db::Open(tmp.str("pos.db"));
  ASSERT_TRUE(db);
  Service svc(**db, std::make_shared<FilePrinter>(tmp.str("print.bin")), Logger::Discard());
  RunningWorker worker(svc);
  // One and a half ticks of 300 ms, so the worker has found nothing at least once and is waiting.
  std::this_thread::sleep_for(450ms);  // idle, between two ticks
  auto id = svc.EnqueueKitchen("L1", "", "late", "k1");
  // The worker looks again at every 300 ms tick (bench/print_bench measures how soon); the
  // deadline is only there to fail.
  bool done = id && Eventually(
                        [&] {
                          auto st = (*db)->QueryInt(
                              "SELECT COUNT(*) FROM t_pos_print_job WHERE status = 'done'");
                          // A query that fails while the worker is using the database counts as
                          // not yet done, and the next round asks again.
                          return st && *st == 1;
                        },
                        30s);
  worker.Stop();
  ASSERT_TRUE(done);
  EXPECT_EQ(readFile(tmp.str("print.bin")), "late");
}

// While jobs keep coming the worker finds them by itself, so storing one sends it no wake-up;
// once it has gone back to sleep a stored job wakes it again.
TEST(Worker, JobsThatKeepComingAreFoundWithoutAWakeUp) {
  testing::TempDir tmp;
  auto db = store::Db::Open(tmp.str("pos.db"));
  ASSERT_TRUE(db);
  Service svc(**db, std::make_shared<FilePrinter>(tmp.str("print.bin")), Logger::Discard());
  svc.SetPollWindow(10min);  // however slow this machine is, the jobs below "keep coming"
  RunningWorker worker(svc);
  // A failed query gives -1, which matches none of the counts waited for, so the caller simply
  // asks again.
  auto doneCount = [&] {
    auto n = (*db)->QueryInt("SELECT COUNT(*) FROM t_pos_print_job WHERE status = 'done'");
    return n ? *n : -1;
  };
  ASSERT_TRUE(svc.EnqueueKitchen("L1", "", "a", "k1"));
  ASSERT_TRUE(Eventually([&] { return doneCount() == 1; }, 30s));
  EXPECT_EQ(svc.Signals(), 1) << "a sleeping worker is woken";
  // The next jobs must not be stored before the worker is polling; one stored while it still
  // counted as asleep would send another wake-up and spoil the count.
  ASSERT_TRUE(Eventually([&] { return svc.Polling(); }, 30s));
  for (int i = 2; i <= 4; ++i) {
    ASSERT_TRUE(svc.EnqueueKitchen("L1", "", "b", "k" + std::to_string(i)));
    // Each job is waited for before the next is stored, so every one arrives when the worker has
    // nothing else to do, and its own polling has to find it.
    ASSERT_TRUE(Eventually([&] { return doneCount() == i; }, 30s)) << i;
  }
  EXPECT_EQ(svc.Signals(), 1) << "a polling worker needs no wake-up";
  // Without jobs it stops polling once the window has passed, and a stored job wakes it again.
  svc.SetPollWindow(0ms);
  ASSERT_TRUE(Eventually([&] { return !svc.Polling(); }, 30s));
  ASSERT_TRUE(svc.EnqueueKitchen("L1", "", "c", "k5"));
  bool done = Eventually([&] { return doneCount() == 5; }, 30s);
  worker.Stop();
  ASSERT_TRUE(done);
  // One wake-up for the first job and one for the last. The three in between added none.
  EXPECT_EQ(svc.Signals(), 2);
  EXPECT_EQ(readFile(tmp.str("print.bin")), "abbbc");
}

TEST(Worker, IdleWorkerStopsPromptly) {
  testing::TempDir tmp;
  auto db = store::Db::Open(tmp.str("pos.db"));
  ASSERT_TRUE(db);
  Service svc(**db, std::make_shared<FilePrinter>(tmp.str("print.bin")), Logger::Discard());
  RunningWorker worker(svc);
  // Longer than one 300 ms tick, so the worker has looked, found nothing and is waiting when the
  // stop comes.
  std::this_thread::sleep_for(400ms);
  // An idle wait that ignored the stop would hold it up for good; how soon it ends is a figure
  // of bench/print_bench.
  auto t0 = std::chrono::steady_clock::now();
  worker.Stop();
  EXPECT_LT(secondsSince(t0), 30.0);
}

TEST_F(Queue, PrintLabelsGoStraightToTheDefaultPrinter) {
  auto svc = service();
  escpos::Label tea{"沪上·真茶铺", "珍珠奶茶", "18.00", "6901234567890", ""};
  escpos::Label cake{"沪上·真茶铺", "芝士蛋糕", "22.00", "", ""};
  // Copies are asked for by repeating the label in the list; the service prints them one after the
  // other in that order.
  LabelsPrinted out = svc->PrintLabels({tea, tea, cake});
  EXPECT_TRUE(out.status);
  EXPECT_EQ(out.printed, 3);
  EXPECT_EQ(printed(),
            escpos::RenderLabel(tea) + escpos::RenderLabel(tea) + escpos::RenderLabel(cake));
  EXPECT_EQ(*db->QueryInt("SELECT COUNT(*) FROM t_pos_print_job"), 0) << "labels are not jobs";

  // The third write fails, so two labels are out and the fourth is not tried. The caller gets both
  // the error and the count, and can tell where to carry on.
  auto jammed = std::make_shared<FailingOnNth>(3);
  auto svc2 = service(jammed);
  out = svc2->PrintLabels({tea, tea, cake, cake});
  ASSERT_FALSE(out.status);
  EXPECT_EQ(out.status.error().text, "纸仓已空");
  EXPECT_EQ(out.printed, 2);
  EXPECT_EQ(jammed->written.size(), 2u) << "stops at the first failure";
}

// --- the print service inside the running server ---------------------------------------------

TEST(PrintApp, DefaultPrinterIsPrintBinInTheDataDirectory) {
  // Declared before the server and so removed after it has stopped writing its log there.
  testing::TempDir dir;
  testing::TestServer srv([&](app::Config& cfg) { cfg.log = dir.str("run.log"); });
  // Written into the table behind the server's back, so its worker has to find the row on a
  // regular look and not through a wake-up.
  int64_t id = insertJob(srv.app().db(), "k1", "to-the-file");
  std::string bin = srv.dataDir() + "/print.bin";
  ASSERT_TRUE(Eventually([&] { return jobRow(srv.app().db(), id).status == "done"; }));
  EXPECT_EQ(readFile(bin), "to-the-file");
  std::string text = readFile(dir.str("run.log"));
  // The line break in the expected text pins the end of the line, so nothing may follow the file
  // name.
  EXPECT_NE(text.find("level=INFO msg=出票通道 name=file:" + bin + "\n"), std::string::npos)
      << text;
}

TEST(PrintApp, NamedPrinterIsASpoolerQueue) {
  testing::TempDir dir;
  testing::TestServer srv([&](app::Config& cfg) {
    cfg.printer = "tillhop-no-such-queue";
    // The log goes to a file because the channel chosen is announced at start-up and is read from
    // there.
    cfg.log = dir.str("run.log");
  });
  std::string text = readFile(dir.str("run.log"));
  EXPECT_NE(text.find("msg=出票通道 name=spooler:tillhop-no-such-queue\n"), std::string::npos)
      << text;
  int64_t id = insertJob(srv.app().db(), "k1", "x");
  // A queue that cannot be opened counts as a failed delivery like a dead network printer. The
  // next try is 3 s away, so the row keeps still long enough to be read.
  ASSERT_TRUE(Eventually([&] { return jobRow(srv.app().db(), id).attempts == 1; }));
  Row j = jobRow(srv.app().db(), id);
  EXPECT_EQ(j.status, "queued");
  EXPECT_TRUE(StartsWith(j.error, "打开打印机失败: ")) << j.error;
}

TEST(PrintApp, JobLeftPrintingIsDeliveredAfterARestart) {
  testing::TestServer srv;
  // What a process killed mid-delivery leaves behind: claimed, one failed try before it.
  int64_t id = insertJob(srv.app().db(), "k1", "survivor", "printing", 1);
  // More than two 300 ms ticks, enough for the running worker to have taken the row if it were
  // going to.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(jobRow(srv.app().db(), id).status, "printing") << "the running worker leaves it";
  // Start-up is when interrupted jobs are put back in the queue. Doing it while a worker runs
  // could requeue a job that is just being delivered and print it twice.
  srv.Restart();
  ASSERT_TRUE(Eventually([&] { return jobRow(srv.app().db(), id).status == "done"; }));
  EXPECT_EQ(jobRow(srv.app().db(), id).attempts, 1);
  EXPECT_EQ(readFile(srv.dataDir() + "/print.bin"), "survivor");
}

TEST(PrintApp, KillingTheServerMidDeliveryStillPrintsTheJob) {
  testing::TempDir dir;
  std::string db_path = dir.str("data/pos.db");
  std::string bin = testing::TillhopBinary();
  // Each start gets its own port but the same database path, so the second process finds what the
  // first one left.
  auto start = [&](int port) {
    return std::make_unique<testing::Process>(
        bin,
        std::vector<std::string>{"-addr", "127.0.0.1:" + std::to_string(port), "-db", db_path,
                                 "-admin-pin", "1234", "-no-backup"},
        dir.str());
  };
  int port = testing::FreePort();
  auto proc = start(port);
  ASSERT_TRUE(testing::WaitForHealth(port)) << proc->Stderr();

  // A kitchen printer that is switched off: the worker hangs connecting to it.
  PrinterListener printer(PrinterListener::Mode::Stall);
  int64_t id = 0;
  {
    // A second connection to the database the server is using. The block closes it before the
    // server is killed, so the state read afterwards is what the server itself left on disk.
    auto db = store::Db::Open(db_path);
    ASSERT_TRUE(db);
    id = insertJob(**db, "L1:kitchen:x:", "killed-mid-delivery", "queued", 0, printer.text());
    // The claim can be seen from outside while the delivery hangs, so it is stored before the
    // printer is contacted. A restart depends on that to find the job.
    ASSERT_TRUE(Eventually([&] { return jobRow(**db, id).status == "printing"; }));
  }
  // SIGKILL cannot be caught, so the server gets no chance to put the job back.
  proc->Signal(SIGKILL);
  proc->Wait();
  {
    auto db = store::Db::Open(db_path);
    ASSERT_TRUE(db);
    EXPECT_EQ(jobRow(**db, id).status, "printing");
  }

  // Switched on before the second start, so the first delivery after the restart can succeed.
  printer.StartAccepting();
  int port2 = testing::FreePort();
  auto again = start(port2);
  ASSERT_TRUE(testing::WaitForHealth(port2)) << again->Stderr();
  // 19 is the length of the payload.
  ASSERT_TRUE(printer.WaitForBytes(19)) << again->Stderr();
  EXPECT_EQ(printer.Bytes(), "killed-mid-delivery");
  auto db = store::Db::Open(db_path);
  ASSERT_TRUE(db);
  // The bytes reach the printer before the worker stores the result, so the status may lag behind
  // for a moment.
  EXPECT_TRUE(Eventually([&] { return jobRow(**db, id).status == "done"; }));
  // The delivery cut short by the kill was not counted as a failure.
  EXPECT_EQ(jobRow(**db, id).attempts, 0);
  // The second server is ended the regular way and has to exit with 0, worker included.
  again->Signal(SIGTERM);
  EXPECT_EQ(again->Wait(), 0);
}

// --- routes -------------------------------------------------------------------------------

TEST(PrintRoutes, ManagersOnly) {
  testing::TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  std::string cashier = testing::CreateCashier(srv, admin, "xiaowang", "135790");
  // A well-formed target, so the refusals below come from the login and not from the body.
  const std::string body = R"({"target":"tcp://127.0.0.1:9"})";
  auto call = [&](const std::string& route, const std::string& token) {
    return route == "list"
               ? srv.client().Get("/pos/v1/print/jobs", token)
               : srv.client().Post("/pos/v1/printers/test", testing::Json::parse(body), token);
  };
  for (const std::string route : {"list", "test"}) {
    auto r = call(route, cashier);
    EXPECT_EQ(r.status, 403) << route;
    // The whole body is compared, including the line break that ends it.
    EXPECT_EQ(r.body, "{\"message\":\"需要店长权限\"}\n") << route;
    r = call(route, "");
    EXPECT_EQ(r.status, 401) << route << " " << r.body;
  }
}

TEST(PrintRoutes, JobListLimits) {
  testing::TestServer srv;
  std::string token = testing::LoginAdmin(srv);
  for (int i = 1; i <= 55; ++i) {
    // Dead jobs, because the server's worker leaves them alone and the rows stay as written. 55 of
    // them are more than the largest limit, so a limit of 51 falling back to 10 can be told from
    // one cut to 50.
    insertJob(srv.app().db(), "k" + std::to_string(i), "x", "dead", 3);
  }
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 10},          {"?limit=5", 5},    {"?limit=50", 50},
      {"?limit=51", 10}, {"?limit=100", 10}, {"?limit=abc", 10},
      {"?limit=0", 10},  {"?limit=-3", 10},  {"?limit=2.5", 10}};
  // A limit that is not a whole number from 1 to 50 gives the default of 10 and not an error, even
  // for text such as abc or 2.5.
  for (const auto& [query, want] : cases) {
    auto r = srv.client().Get("/pos/v1/print/jobs" + query, token);
    ASSERT_EQ(r.status, 200) << query << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.json()["jobs"].size(), want) << query;
  }
  auto r = srv.client().Get("/pos/v1/print/jobs?limit=1", token);
  testing::Json job = r.json()["jobs"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : job.items()) keys.push_back(k);
  // Comparing vectors fixes the order of the keys in the answer as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "orderNo", "target", "printer", "status",
                                            "attempts", "error", "createdAt", "printedAt"}));
  EXPECT_EQ(job["orderNo"], "K1");
  EXPECT_EQ(job["status"], "dead");
  EXPECT_EQ(job["attempts"], 3);
  // insertJob leaves printed_at NULL, and the route reports that as 0 rather than null.
  EXPECT_EQ(job["printedAt"], 0);
}

TEST(PrintRoutes, EmptyQueueAndBrokenTable) {
  testing::TestServer srv;
  std::string token = testing::LoginAdmin(srv);
  auto r = srv.client().Get("/pos/v1/print/jobs", token);
  ASSERT_EQ(r.status, 200);
  // An empty queue is an empty array, not null or a missing key.
  EXPECT_EQ(r.body, "{\"jobs\":[]}\n");
  // With the table renamed the query itself fails, which reaches the error path. The client gets a
  // general message and not the database's text.
  ASSERT_TRUE(srv.app().db().Exec("ALTER TABLE t_pos_print_job RENAME TO t_pos_print_job_gone"));
  r = srv.client().Get("/pos/v1/print/jobs", token);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"message\":\"读取打印队列失败\"}\n");
}

TEST(PrintRoutes, PrinterTest) {
  testing::TestServer srv;
  std::string token = testing::LoginAdmin(srv);
  PrinterListener printer;
  PrinterListener off(PrinterListener::Mode::Stall);
  std::string refused = "127.0.0.1:" + std::to_string(testing::RefusedPort());
  struct Case {
    std::string body;
    int status;
    std::string want;  // the whole body
  };
  // A body that cannot be read or names no target is a 400. Once there is a target the answer is
  // 200 and ok carries the result, even when the address is malformed and no connection was tried.
  const std::vector<Case> cases = {
      {"not json", 400, R"({"message":"请求体不是合法 JSON"})"},
      {R"({"target":42})", 400, R"({"message":"请求体不是合法 JSON"})"},
      {R"({})", 400, R"({"message":"请填写打印机名或 tcp://地址"})"},
      {R"({"target":"   "})", 400, R"({"message":"请填写打印机名或 tcp://地址"})"},
      {R"({"target":"tcp://192.168.1.50"})", 200,
       R"({"ok":false,"message":"打印机地址应形如 tcp://192.168.1.50:9100（tcp://192.168.1.50）"})"},
      {R"({"target":"tcp://:9100"})", 200, R"({"ok":false,"message":"打印机地址缺少主机"})"},
      {R"({"target":" )" + printer.text() + R"( "})", 200,
       R"({"ok":true,"message":"已连通 )" + printer.addr() + R"("})"},
      {R"({"target":"tcp://)" + refused + R"("})", 200,
       R"({"ok":false,"message":"连不上 )" + refused + "：connect " + refused +
           R"(: Connection refused"})"},
      // A printer that never answers: one try, given up after 3 s.
      {R"({"target":")" + off.text() + R"("})", 200,
       R"({"ok":false,"message":"连不上 )" + off.addr() + "：connect " + off.addr() +
           R"(: Connection timed out"})"},
  };
  for (const Case& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    // Sent as raw text, since a body such as "not json" could not be built as a JSON value.
    auto r = srv.client().Send("POST", "/pos/v1/printers/test", c.body, "application/json", token);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.want + "\n") << c.body;
    EXPECT_LT(took, 30.0) << c.body;  // one try of at most 3 s, never a hang
  }
  // A TCP target is only connected to: no test page.
  EXPECT_TRUE(Eventually([&] { return printer.Connections() == 1; }));
  // Leaves time for a late second connection or stray bytes to show up before the counts are
  // checked again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(printer.Connections(), 1);
  EXPECT_EQ(printer.Bytes(), "");
}

TEST(PrintRoutes, PrinterTestOnAQueueNameReportsTheSpoolerError) {
  testing::TestServer srv;
  auto r = srv.client().Post("/pos/v1/printers/test", {{"target", "tillhop-no-such-queue"}},
                             testing::LoginAdmin(srv));
  ASSERT_EQ(r.status, 200);
  // An unknown queue is a test result like an unreachable address: status 200, ok false, and the
  // queue's name in the message.
  EXPECT_EQ(r.json()["ok"], false);
  std::string msg = r.json()["message"];
  EXPECT_TRUE(StartsWith(msg, "打开打印机失败: ")) << msg;
  EXPECT_NE(msg.find("tillhop-no-such-queue"), std::string::npos) << msg;
}

}  // namespace
}  // namespace tillhop::print
