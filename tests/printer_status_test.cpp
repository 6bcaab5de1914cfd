// Network printers' real-time status: reading DLE EOT answers, asking a printer on loopback in
// each state, the worker's rule that a job for a printer out of paper (or with its cover open)
// waits without spending its tries, the recheck that clears a fault, and the status route.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "print/print.h"
#include "print/printers.h"
#include "support/auth_support.h"
#include "support/print_support.h"
#include "support/test_server.h"
#include "util/text.h"

namespace tillhop::print {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::Eventually;
using testing::PrinterListener;

// Loaded machines answer slowly; the printer's own answer is never what a test waits on.
constexpr auto kPatient = 10s;

// The three answer bytes stand in query order. 0x12 is the quiet value, and 0x1a in the first byte
// adds 0x08, offline. In the second byte 0x16 adds the cover bit 0x04 and 0x32 the paper bit 0x20;
// 0x36 carries both and must read as CoverOpen, so the cover has to be checked before paper.
TEST(ReadStatus, AnswerBytes) {
  struct Case {
    // A row that holds a zero byte must pass its length, as in std::string(..., 3). Built from the
    // bare literal it would stop after one byte and test a short answer instead.
    std::string answer;  // DLE EOT 1, 2, 4
    PrinterState want;
    std::string why;
  } cases[] = {
      {"\x12\x12\x12", PrinterState::Ready, "all clear"},
      {"\x12\x12\x1e", PrinterState::Ready, "paper near its end still prints"},
      {"\x1a\x32\x72", PrinterState::PaperOut, "stopped by paper end, sensor empty"},
      {"\x12\x12\x72", PrinterState::PaperOut, "sensor empty while still online"},
      {"\x1a\x32\x12", PrinterState::PaperOut, "stopped by paper end alone"},
      {"\x1a\x16\x12", PrinterState::CoverOpen, "cover open"},
      {"\x1a\x36\x72", PrinterState::CoverOpen, "cover open comes first: it is shut before paper"},
      {"\x1a\x52\x12", PrinterState::Offline, "an error stopped it"},
      {"\x1a\x12\x12", PrinterState::Offline, "offline without a named cause"},
      {"", PrinterState::Unknown, "no answer"},
      {"\x12\x12", PrinterState::Unknown, "two of three answers"},
      {"\x10\x04\x01", PrinterState::Unknown, "an echo of the query"},
      {"\xff\xff\xff", PrinterState::Unknown, "noise"},
      {std::string("\x12\x00\x12", 3), PrinterState::Unknown, "a byte without the fixed bits"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadStatus(c.answer), c.want) << c.why;
}

TEST(ProbeStatus, APrinterOnLoopbackInEachState) {
  PrinterListener printer;
  for (PrinterState s : {PrinterState::Ready, PrinterState::PaperOut, PrinterState::CoverOpen,
                         PrinterState::Offline}) {
    printer.Answer(s);
    auto got = ProbeStatus(printer.addr(), kPatient, kPatient);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, s) << StateCode(s);
  }
  // A printer that reads but never answers is unknown, after the short wait.
  printer.Answer(std::nullopt);
  // The third argument bounds the wait for an answer, separately from connecting. Silence after a
  // successful connection is a value, Unknown; an error means that the printer could not be
  // reached.
  auto silent = ProbeStatus(printer.addr(), kPatient, 300ms);
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, PrinterState::Unknown);
  // Four states and the silent round make five probes of three queries each, so the silent printer
  // is still asked all three.
  EXPECT_EQ(printer.StatusQueries(), 5 * 3);
  EXPECT_EQ(printer.Bytes(), "") << "asking prints nothing";

  std::string refused = "127.0.0.1:" + std::to_string(testing::RefusedPort());
  auto none = ProbeStatus(refused, kPatient, kPatient);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text.ends_with("Connection refused")) << none.error().text;
  TCPPrinter off(refused, 300ms);
  EXPECT_EQ(off.QueryStatus(), PrinterState::Offline);
}

// --- the worker's wait rule ---------------------------------------------------------------

class Waiting : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(opened) << opened.error().text;
    db = std::move(*opened);
    auto tcp = std::make_shared<TCPPrinter>(printer.addr(), kPatient);
    // StatusTimeout is separate from the time-out given to the constructor. It is generous here so
    // that a slow machine is not taken for a silent printer, whose job would be sent instead of
    // held.
    tcp->StatusTimeout = kPatient;
    svc = std::make_unique<Service>(*db, tcp, log.logger(), 3, clock.clock());
  }
  struct Job {
    std::string status, error;
    int64_t attempts = 0, next_try_at = 0;
  };
  // Reads the stored row, not what the service remembers. r says whether the query ran and *r
  // whether a row was found; if either fails, the test is marked failed and an empty Job comes
  // back. ASSERT cannot be used in a method that returns a value.
  Job job(int64_t id) {
    auto r = db->QueryRow(
        "SELECT status, error, attempts, next_try_at FROM t_pos_print_job WHERE id = ?", id);
    EXPECT_TRUE(r && *r);
    if (!r || !*r) return {};
    return {(**r).Text(0), (**r).Text(1), (**r).Int(2), (**r).Int(3)};
  }
  int64_t nowMs() const { return UnixMillis(clock.Now()); }
  // Unknown also stands for no printer, or more than one, having a recorded state. Expecting any
  // other state therefore checks that exactly one is listed.
  PrinterState seen() const {
    auto all = svc->PrinterStates();
    return all.size() == 1 ? all[0].State : PrinterState::Unknown;
  }

  // Members are destroyed from the bottom up: the service goes before the database, printer, log
  // and clock it was built from, and the database before the directory holding its file.
  testing::TempDir tmp;
  FixedClock clock{LocalTime(2026, 12, 20, 10, 0, 0)};
  CapturedLog log;
  PrinterListener printer;
  std::unique_ptr<store::Db> db;
  std::unique_ptr<Service> svc;
};

TEST_F(Waiting, PaperOutOrCoverOpenHoldsTheJobWithoutSpendingItsTries) {
  struct Case {
    PrinterState state;
    std::string error;
  } cases[] = {{PrinterState::PaperOut, "打印机缺纸"}, {PrinterState::CoverOpen, "打印机盖未关"}};
  int n = 0;
  for (const Case& c : cases) {
    printer.Answer(c.state);
    // The listener keeps the bytes of earlier rounds, so each case compares against a snapshot:
    // empty for the first, ticket-R1 for the second.
    const std::string before = printer.Bytes();
    std::string key = "R" + std::to_string(++n);
    auto id = svc->EnqueueKitchen(key, "", "ticket-" + key, key);
    ASSERT_TRUE(id);
    // Asked again and again while the fault lasts: the job never reaches "dead".
    for (int round = 0; round < 4; ++round) {
      ASSERT_TRUE(svc->step());
      Job j = job(*id);
      EXPECT_EQ(j.status, "queued") << c.error;
      EXPECT_EQ(j.attempts, 0) << c.error;
      EXPECT_EQ(j.error, c.error);
      EXPECT_EQ(j.next_try_at, nowMs() + 3000) << c.error;
      EXPECT_FALSE(svc->step()) << "not taken again before its time";
      // The job waits 3000 ms and the clock moves exactly 3 s, so the next round also shows that a
      // job is taken at next_try_at itself, not only after it. The last advance leaves the job due
      // for the Ready look below.
      clock.Advance(3s);
    }
    EXPECT_EQ(seen(), c.state);
    EXPECT_EQ(printer.Bytes(), before) << c.error << ": nothing sent while it waits";

    // Fixed: the next look prints it.
    printer.Answer(PrinterState::Ready);
    ASSERT_TRUE(svc->step());
    EXPECT_EQ(job(*id).status, "done") << c.error;
    EXPECT_EQ(job(*id).error, "");
    EXPECT_TRUE(Eventually([&] { return printer.Bytes() == before + "ticket-" + key; }))
        << printer.Bytes();
    EXPECT_EQ(seen(), PrinterState::Ready);
  }
}

// One warning per fault, not one per look, and a line when it is over.
TEST_F(Waiting, FaultsAreLoggedOncePerChange) {
  printer.Answer(PrinterState::PaperOut);
  auto id = svc->EnqueueKitchen("L1", "", "ticket", "L1");
  ASSERT_TRUE(id);
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(svc->step());
    clock.Advance(3s);
  }
  printer.Answer(PrinterState::Ready);
  ASSERT_TRUE(svc->step());
  std::string text = log.Text();
  size_t first = text.find("打印机缺纸");
  // This has to stop the test: with first at npos, first + 1 below would wrap to 0 and search the
  // whole text.
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("打印机缺纸", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("打印机恢复"), std::string::npos) << text;
}

TEST_F(Waiting, OtherStatesPrintAsAlways) {
  // Offline by its own report, or silent: the job is sent; only paper and cover hold it.
  std::string sent;
  for (auto state : {std::optional(PrinterState::Offline), std::optional<PrinterState>()}) {
    printer.Answer(state);
    std::string key = state ? "offline" : "silent";
    // The fixture's service would wait ten seconds for a silent printer, so this round builds one
    // with a 200 ms status wait over the same database and clock.
    if (!state) {
      auto tcp = std::make_shared<TCPPrinter>(printer.addr(), kPatient);
      tcp->StatusTimeout = 200ms;
      svc = std::make_unique<Service>(*db, tcp, log.logger(), 3, clock.clock());
    }
    auto id = svc->EnqueueKitchen(key, "", key, key);
    ASSERT_TRUE(id);
    ASSERT_TRUE(svc->step());
    EXPECT_EQ(job(*id).status, "done") << key;
    EXPECT_EQ(job(*id).attempts, 0) << key;
    sent += key;
    EXPECT_TRUE(Eventually([&] { return printer.Bytes() == sent; })) << printer.Bytes();
  }
}

TEST_F(Waiting, AFaultIsAskedAgainOnlyOnceItIsFiveSecondsOld) {
  printer.Answer(PrinterState::CoverOpen);
  svc->NoteStatus("tcp://" + printer.addr(), PrinterState::CoverOpen);
  // The printer is well before the first recheck, so a state that still reads CoverOpen at 4 s
  // shows that it was not asked.
  printer.Answer(PrinterState::Ready);
  clock.Advance(4s);
  svc->RecheckFaults();
  EXPECT_EQ(printer.StatusQueries(), 0);
  EXPECT_EQ(seen(), PrinterState::CoverOpen);
  // Four seconds plus one is exactly the limit, so the age check includes five seconds itself.
  // That one look costs three queries.
  clock.Advance(1s);
  svc->RecheckFaults();
  EXPECT_EQ(printer.StatusQueries(), 3);
  EXPECT_EQ(seen(), PrinterState::Ready);
  // A printer that is well is not asked again.
  clock.Advance(1h);
  svc->RecheckFaults();
  EXPECT_EQ(printer.StatusQueries(), 3);
}

// --- routes -------------------------------------------------------------------------------

TEST(StatusRoutes, PrinterTestRecordsTheStateTheTillShows) {
  testing::TestServer srv;
  std::string admin = testing::LoginAdmin(srv);
  std::string cashier = testing::CreateCashier(srv, admin, "xiaoli", "135790");
  PrinterListener printer;
  printer.Answer(PrinterState::PaperOut);

  auto empty = srv.client().Get("/pos/v1/printers/status", cashier);
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "{\"printers\":[]}\n");
  EXPECT_EQ(srv.client().Get("/pos/v1/printers/status").status, 401);

  // ok reports that the connection worked, and status what the printer said: a printer out of
  // paper gives ok true with paper_out.
  auto r = srv.client().Post("/pos/v1/printers/test", {{"target", printer.text()}}, admin);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"message":"已连通 )" + printer.addr() +
                        R"(","status":"paper_out"})" + "\n");
  std::string refused = "127.0.0.1:" + std::to_string(testing::RefusedPort());
  // A failed test is recorded too, which is how the refused address comes to be listed below as
  // offline.
  ASSERT_EQ(srv.client()
                .Post("/pos/v1/printers/test", {{"target", "tcp://" + refused}}, admin)
                .json()["ok"],
            false);

  auto seen = srv.client().Get("/pos/v1/printers/status", cashier);
  ASSERT_EQ(seen.status, 200);
  const int64_t now = UnixMillis(srv.clock().Now());
  // By name, so the refused address (127.0.0.1:<port>) sorts by its port against the listener.
  testing::Json want = testing::Json::array();
  testing::Json out{{"printer", printer.text()},
                    {"status", "paper_out"},
                    {"message", "打印机缺纸"},
                    {"checkedAt", now}};
  testing::Json off{{"printer", "tcp://" + refused},
                    {"status", "offline"},
                    {"message", "打印机离线"},
                    {"checkedAt", now}};
  // Names compare as text, not as numbers: port 9100 would sort after 40000 because 9 is greater
  // than 4. The test does not fix either port, so the expected order is worked out here.
  if (printer.text() < "tcp://" + refused) {
    want = {out, off};
  } else {
    want = {off, out};
  }
  EXPECT_EQ(seen.json()["printers"], want);
}

}  // namespace
}  // namespace tillhop::print
