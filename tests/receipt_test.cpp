// Receipts and the other documents printed after the till's work: composition (language, time,
// payment names, cross-day note, points reminder, logo), the hooks in the running server (sale,
// reprint, shift close, print_mode), the void slip, and shelf labels. Receipts are read back from
// print.bin or the job table and decoded from GBK.
#include "print/receipt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "images/images.h"
#include "kitchen/kitchen.h"
#include "order/order.h"
#include "print/print.h"
#include "print/routes.h"
#include "receipt/hooks.h"
#include "setting/setting.h"
#include "support/escpos_decode.h"
#include "support/order_support.h"
#include "support/print_support.h"
#include "util/log.h"

namespace tillhop::testing {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The decoded lines of a byte stream that begin with "text: ", without that prefix.
std::vector<std::string> textLines(const std::string& bytes) {
  std::vector<std::string> out;
  std::string decoded = DecodeEscpos(bytes);
  size_t at = 0;
  // The bound includes size() itself: substr accepts that position and gives an empty line, which
  // the prefix check drops.
  while (at <= decoded.size()) {
    size_t end = decoded.find('\n', at);
    // The last line may have no newline; it then runs to the end of the text.
    if (end == std::string::npos) end = decoded.size();
    std::string line = decoded.substr(at, end - at);
    // rfind with position 0 can match only at the start of the line, so it works as a prefix test.
    // The 6 is the length of "text: ".
    if (line.rfind("text: ", 0) == 0) out.push_back(line.substr(6));
    at = end + 1;
  }
  return out;
}

TEST(ReceiptTime, EnglishReadsThreeLayoutsOthersKeepTheText) {
  // An offset is read past, not applied: 14:30+08:00 prints as 14:30. Seconds are cut off, not
  // rounded, so 23:59:59.250 stays 23:59 on the same day. The language is matched without regard
  // to case, and a time that names no real day or hour comes back unchanged.
  struct Case {
    std::string time, lang, want;
  } cases[] = {
      {"2024-03-05 14:30:59", "en-US", "05 Mar 2024 14:30"},
      {"2024-03-05 14:30", "EN-gb", "05 Mar 2024 14:30"},
      {"2024-03-05T14:30:00+08:00", "en", "05 Mar 2024 14:30"},
      {"2024-12-31T23:59:59.250Z", "en-US", "31 Dec 2024 23:59"},
      {"2024-02-29 08:05:00", "en-US", "29 Feb 2024 08:05"},
      {"2023-02-29 08:05:00", "en-US", "2023-02-29 08:05:00"},  // no such day
      {"2024-03-05 24:00:00", "en-US", "2024-03-05 24:00:00"},
      {"05/03/2024 14:30", "en-US", "05/03/2024 14:30"},
      {"2024-03-05 14:30:00", "zh-CN", "2024-03-05 14:30:00"},
      {"2024-03-05 14:30:00", "", "2024-03-05 14:30:00"},
      {"2024-03-05 14:30:00", "fr-FR", "2024-03-05 14:30:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print::receiptTime(c.time, c.lang), c.want) << c.time << " / " << c.lang;
  }
}

TEST(PayMethodName, ChineseEnglishAndUnknownCodes) {
  // Languages beginning with zh in either case use the Chinese column; an empty language gives
  // English here, although receiptTime leaves the time alone for it. The codes card and split have
  // an English name only, and voucher has none, so the code itself is printed.
  struct Case {
    std::string code, zh, en;
  } cases[] = {
      {"cash", "现金", "Cash"},         {"wechat", "微信", "WeChat Pay"},
      {"alipay", "支付宝", "Alipay"},   {"member", "会员余额", "Store credit"},
      {"points", "积分抵扣", "Points"}, {"card", "card", "Card"},
      {"split", "split", "Split"},      {"voucher", "voucher", "voucher"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(print::payMethodName(c.code, "zh-CN"), c.zh) << c.code;
    EXPECT_EQ(print::payMethodName(c.code, "ZH-tw"), c.zh) << c.code;
    EXPECT_EQ(print::payMethodName(c.code, "en-US"), c.en) << c.code;
    EXPECT_EQ(print::payMethodName(c.code, ""), c.en) << c.code;
  }
}

// --- the hooks on their own, on a real database -------------------------------------------

class Hooks : public ::testing::Test {
 protected:
  // The services are built on *db, so the database has to be open first. ASSERT in SetUp stops the
  // test before its body runs if opening fails.
  void SetUp() override {
    auto opened = store::Db::Open(tmp.str("pos.db"));
    ASSERT_TRUE(opened) << opened.error().text;
    db = std::move(*opened);
    settings = std::make_unique<setting::Service>(*db, clock.clock());
    prints = std::make_unique<print::Service>(
        *db, std::make_shared<print::FilePrinter>(tmp.str("print.bin")), log.logger(), 3,
        clock.clock());
    stations = std::make_unique<kitchen::Service>(*db);
    products = std::make_unique<catalog::Service>(*db);
    orders = std::make_unique<order::Service>(*db, *products, clock.clock());
  }

  std::unique_ptr<receipt::PrintHooks> hooks() {
    receipt::PrintDeps d{*settings,    *prints,   *stations,     *orders, *products,
                         log.logger(), tmp.str(), clock.clock(), nullptr, nullptr};
    // Stands in for the member lookup. Only id 7 exists, and the fixture's member is read at call
    // time, so a test can change it between calls on the same hooks object.
    d.member = [this](store::Conn&, int64_t id) -> Result<receipt::MemberPoints> {
      if (id != 7) return Fail(Kind::NotFound, "会员不存在");
      return member;
    };
    // Records the id instead of writing to the database, so tests can count how often a reminder
    // was marked.
    d.mark_notified = [this](store::Conn&, int64_t id) -> Status {
      marked.push_back(id);
      return {};
    };
    return std::make_unique<receipt::PrintHooks>(std::move(d));
  }

  // A minimal paid order whose figures agree: one item at 1800 cents, paid in cash. Tests change
  // only the fields they are about.
  static order::Order sale() {
    order::Order o;
    o.ID = 1;
    o.OrderNo = "20261220-0001";
    o.Status = "paid";
    o.CreatedAt = "2026-12-20 10:00:00";
    o.Total = o.Payable = o.Cash = 1800;
    o.Items = {{"1", "奶茶", 1800, 1800, false, 1, 1800, 0, 0, 0, "", {}}};
    o.Payments = {{"cash", 1800, 0}};
    return o;
  }

  struct Job {
    std::string target, key, payload;
  };
  // Ordered by id, so the list shows the jobs in the order they were queued.
  std::vector<Job> jobs() {
    std::vector<Job> out;
    auto rows = db->Query("SELECT target, idem_key, payload FROM t_pos_print_job ORDER BY id");
    // EXPECT is used because ASSERT cannot be used in a function that returns a value; the if
    // below then keeps a failed result from being read.
    EXPECT_TRUE(rows);
    if (rows) {
      for (const store::Row& r : *rows) out.push_back({r.Text(0), r.Text(1), r.Text(2)});
    }
    return out;
  }

  // Members are destroyed in reverse order, so the services go before the database they were built
  // on, and the directory object goes last.
  TempDir tmp;
  FixedClock clock{LocalTime(2026, 12, 20, 10, 0, 0)};  // 02:00 UTC
  CapturedLog log;
  std::unique_ptr<store::Db> db;
  std::unique_ptr<setting::Service> settings;
  std::unique_ptr<print::Service> prints;
  std::unique_ptr<kitchen::Service> stations;
  std::unique_ptr<catalog::Service> products;
  std::unique_ptr<order::Service> orders;
  receipt::MemberPoints member;
  std::vector<int64_t> marked;
};

TEST_F(Hooks, PointsReminderRules) {
  const std::string soon = "您有 120 积分将于 2026-12-23 到期，请尽快使用";
  // Lapse dates count from midnight UTC: with the clock at 02:00 UTC on the 20th, the 27th is 6
  // days 22 hours away and is announced, the 28th is 7 days 22 hours away and is not. A date
  // already past is still announced. An unreadable reminder mark counts as no reminder, whereas an
  // unreadable lapse date suppresses the message. A failed member lookup gives an empty text, not
  // an error.
  struct Case {
    const char* what;
    int64_t member_id;
    receipt::MemberPoints m;
    std::string want;
  } cases[] = {
      {"expires in 3 days, never reminded", 7, {120, "2026-12-23", ""}, soon},
      {"reminded 10 days ago", 7, {120, "2026-12-23", "2026-12-10"}, ""},
      {"reminded 31 days ago", 7, {120, "2026-12-23", "2026-11-19"}, soon},
      {"reminder mark unreadable", 7, {120, "2026-12-23", "yesterday"}, soon},
      {"6 days 22 hours ahead",
       7,
       {5, "2026-12-27", ""},
       "您有 5 积分将于 2026-12-27 到期，请尽快使用"},
      {"7 days 22 hours ahead", 7, {5, "2026-12-28", ""}, ""},
      {"already lapsed", 7, {5, "2026-12-01", ""}, "您有 5 积分将于 2026-12-01 到期，请尽快使用"},
      {"no points", 7, {0, "2026-12-23", ""}, ""},
      {"no lapse date", 7, {120, "", ""}, ""},
      {"lapse date unreadable", 7, {120, "2026/12/23", ""}, ""},
      {"lapse date not a day", 7, {120, "2026-02-30", ""}, ""},
      {"member unreadable", 8, {120, "2026-12-23", ""}, ""},
      {"no member", 0, {120, "2026-12-23", ""}, ""},
  };
  auto h = hooks();
  for (const Case& c : cases) {
    member = c.m;
    order::Order o = sale();
    o.MemberID = c.member_id;
    EXPECT_EQ(h->pointsReminder(o), c.want) << c.what;
  }
}

TEST_F(Hooks, ReminderIsMarkedOnlyWhenTheReceiptIsQueued) {
  auto h = hooks();
  member = {120, "2026-12-23", ""};
  order::Order o = sale();
  o.MemberID = 7;
  o.CrossDayFrom = "20261219";
  // First order: the reminder is due and the receipt can be queued, so this is the one call in the
  // test that adds a mark.
  h->OnCreated(o);
  EXPECT_EQ(marked, std::vector<int64_t>{7});
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  // Cross-day note and reminder share one line.
  auto lines = textLines(queued[0].payload);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "本单原营业日 20261219，今日结账您有 120 积分将于 2026-12-23 到期，请尽快使用"),
      lines.end())
      << DecodeEscpos(queued[0].payload);

  // Reminded recently: no mark. A second order of the same member is a new job.
  member = {120, "2026-12-23", "2026-12-20"};
  // The job key contains the order number, so a new number is needed for a second job.
  o.OrderNo = "20261220-0002";
  h->OnCreated(o);
  EXPECT_EQ(marked.size(), 1u);

  // Receipts switched off: nothing queued, so nothing marked.
  member = {120, "2026-12-23", ""};
  // The member is due a reminder again, so the missing mark below can only come from the receipt
  // being switched off.
  ASSERT_TRUE(settings->Set("print_mode", "none"));
  o.OrderNo = "20261220-0003";
  h->OnCreated(o);
  EXPECT_EQ(marked.size(), 1u);
  // The two jobs belong to the first two orders; the third added none.
  EXPECT_EQ(jobs().size(), 2u);
  EXPECT_NE(log.Text().find("打印模式为不打印，跳过出票"), std::string::npos);

  // A receipt that cannot be queued (its key is taken) marks nothing and is logged.
  ASSERT_TRUE(settings->Set("print_mode", "local"));
  // Going back to the first order number makes the new job's key collide with the one queued at
  // the start.
  o.OrderNo = "20261220-0001";
  h->OnCreated(o);
  EXPECT_EQ(marked.size(), 1u);
  EXPECT_NE(log.Text().find("入打印队列失败"), std::string::npos);
}

TEST_F(Hooks, TicketFollowsTheShopSettings) {
  ASSERT_TRUE(settings->Set("locale", "en-US"));
  ASSERT_TRUE(settings->Set("currency_symbol", "$"));
  ASSERT_TRUE(settings->Set("shop_name", "Old Street Cafe"));
  ASSERT_TRUE(settings->Set("receipt_footer", "See you soon"));
  ASSERT_TRUE(settings->Set("receipt_qr_text", "https://example.test/q"));
  order::Order o = sale();
  o.TableName = "A3";
  // Two at 1800 make 3600. The refunded piece below must not reduce either figure on the ticket.
  o.Items[0].Qty = 2;
  o.Items[0].Amount = 3600;
  o.Items[0].RefundedQty = 1;  // still printed in full
  o.Discount = 150;
  o.RoundOff = 50;
  o.PointsEarned = 17;
  // One code with an English name and one without, to see both the translation and the fallback to
  // the code.
  o.Payments = {{"wechat", 1000, 0}, {"voucher", 800, 0}};
  escpos::Ticket t = hooks()->buildTicket(o);
  EXPECT_EQ(t.Shop.Name, "Old Street Cafe");
  EXPECT_EQ(t.CreatedAt, "20 Dec 2026 10:00");
  EXPECT_EQ(t.Table, "A3");
  ASSERT_EQ(t.Items.size(), 1u);
  // Item prices and payment amounts reach the ticket as formatted text, while discount and
  // rounding stay in cents.
  EXPECT_EQ(t.Items[0].Price, "18.00");
  EXPECT_EQ(t.Items[0].Qty, 2);
  EXPECT_EQ(t.Items[0].Amount, "36.00");
  EXPECT_EQ(t.Discount, 150);
  EXPECT_EQ(t.RoundOff, 50);
  EXPECT_EQ(t.PointsEarned, 17);
  ASSERT_EQ(t.Payments.size(), 2u);
  EXPECT_EQ(t.Payments[0].Name, "WeChat Pay");
  EXPECT_EQ(t.Payments[0].Amount, "10.00");
  EXPECT_EQ(t.Payments[1].Name, "voucher");
  EXPECT_EQ(t.Footer, "See you soon");
  EXPECT_EQ(t.QRText, "https://example.test/q");
  EXPECT_EQ(t.Lang, "en-US");
  EXPECT_EQ(t.Currency, "$");
  // The order has no earlier business day and no member, so there is nothing to announce.
  EXPECT_EQ(t.Notice, "");
  EXPECT_FALSE(t.Logo);
}

TEST_F(Hooks, LogoFromTheDataDirectoryOnly) {
  // A 16 by 2 picture with three bytes per pixel and no alpha. Loading has to widen it to four
  // bytes, 16*2*4 = 128, and fill in alpha as 255.
  images::Picture pic{16, 2, 3, std::vector<uint8_t>(16 * 2 * 3, 0)};
  auto png = images::EncodePNG(pic);
  ASSERT_TRUE(png);
  ASSERT_TRUE(images::WriteFile(tmp.str("logo.png"), *png));
  fs::create_directories(tmp.path() / "sub");
  ASSERT_TRUE(images::WriteFile(tmp.str("sub/inner.png"), *png));
  ASSERT_TRUE(images::WriteFile(tmp.str("broken.png"), "not a picture"));
  auto h = hooks();

  // One hooks object serves the whole test, so each loadLogo call must read the setting afresh to
  // see the names set below.
  EXPECT_FALSE(h->loadLogo()) << "no setting";
  ASSERT_TRUE(settings->Set("receipt_logo", "logo.png"));
  auto logo = h->loadLogo();
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->width, 16);
  EXPECT_EQ(logo->height, 2);
  EXPECT_EQ(logo->rgba.size(), 16u * 2 * 4);
  EXPECT_EQ(logo->rgba[3], 255) << "opaque";
  EXPECT_TRUE(h->buildTicket(sale()).Logo);

  // The file in sub and the one given by its full path are valid pictures that do exist, so they
  // are refused for their names. A refused or unreadable logo gives no logo rather than a failure.
  const std::vector<std::string> refused = {"missing.png", "broken.png", "sub/inner.png",
                                            "../logo.png", tmp.str("logo.png")};
  for (const std::string& name : refused) {
    ASSERT_TRUE(settings->Set("receipt_logo", name));
    EXPECT_FALSE(h->loadLogo()) << name;
  }
}

TEST_F(Hooks, VoidSlipAndReprint) {
  auto h = hooks();
  order::Order o = sale();
  o.Status = "voided";
  // Set apart from the total of 1800 so that the slip's 18.50 proves it shows the payable amount.
  o.Payable = 1850;
  o.VoidedAt = "2026-12-20 10:05:00";
  o.VoidReason = "客人取消";
  o.VoidOperator = "店长";
  h->OnVoid(o);
  // sale() has the same order number as the voided order. The void slip is that order's first job,
  // so the reprint becomes number 2 although no front receipt was queued before it.
  h->OnReprint(sale());
  auto queued = jobs();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].target, "void");
  EXPECT_EQ(queued[0].payload,
            escpos::RenderVoid(escpos::Shop{}, o.OrderNo, o.VoidedAt, "18.50", "客人取消", "店长"));
  // A reprint is numbered after every job the order already has.
  EXPECT_EQ(queued[1].target, "front");
  EXPECT_EQ(queued[1].key, "20261220-0001:front:2");
}

// --- the hooks in the running server ------------------------------------------------------

class ServerReceipts : public ::testing::Test {
 protected:
  std::string printBin() const { return readFile(srv.dataDir() + "/print.bin"); }
  // Reads the order over HTTP as a client would. A status other than 200 fails the test even when
  // the call is made while polling.
  Json order(const std::string& no) {
    HttpResult r = till.Get("/pos/v1/orders/" + no);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  // Polls, since printing finishes after the sale is answered. In these tests 0 means no receipt
  // was printed, 2 printed and 3 given up; a missing field reads as -1 and matches none of them.
  bool printStatusIs(const std::string& no, int want) {
    return Eventually([&] { return order(no).value("printStatus", -1) == want; }, 20000);
  }

  // till works through srv, and the two products are created through till, so this order of
  // members matters.
  TestServer srv;
  Till till{srv};
  int64_t tea = till.Product("杨枝甘露", 1800, 500, "饮品");
  int64_t cake = till.Product("芝士蛋糕", 2250, 800, "烘焙");
};

TEST_F(ServerReceipts, SaleLeavesItsReceiptInPrintBin) {
  till.Setting("receipt_footer", "会员日每周三");
  // Two teas and a cake come to 2*1800 + 2250 = 5850; with 10000 in cash the change is 4150,
  // printed as 41.50.
  Json body = Json::parse(R"({"items":[{"productId":")" + std::to_string(tea) +
                          R"(","qty":2},{"productId":")" + std::to_string(cake) +
                          R"(","qty":1}],"cashMinor":10000})");
  HttpResult r = till.Order(body);
  ASSERT_EQ(r.status, 201) << r.body;
  std::string no = r.json()["orderNo"];
  // Wait for the print to finish before reading the file, or it could be missing or incomplete.
  ASSERT_TRUE(printStatusIs(no, 2));
  const std::string rule = "text: " + std::string(32, '-');
  // Each line is padded to 32 columns, and a Chinese character takes two. The order number line
  // therefore has 32 - 4 - length blanks, 15 for a number of 13 characters; the time line has 32 -
  // 4 - 19 = 9.
  EXPECT_EQ(DecodeEscpos(printBin()), R"([INIT]
[ALIGN center]
[BOLD on]
text: 沪上·真茶铺
[BOLD off]
[ALIGN left]
)" + rule + R"(
text: 单号<)" + std::to_string(32 - 4 - no.size()) +
                                          R"( sp>)" + no + R"(
text: 时间<9 sp>2026-12-20 10:00:00
)" + rule + R"(
text: 杨枝甘露 x2
text: <2 sp>￥18.00 / 件<11 sp>￥36.00
text: 芝士蛋糕 x1
text: <2 sp>￥22.50 / 件<11 sp>￥22.50
)" + rule + R"(
text: 合计(元)<17 sp>￥58.50
text: 现金<21 sp>￥58.50
text: 找零<21 sp>￥41.50
)" + rule + R"(
[ALIGN center]
text: 谢谢光临，欢迎再来
text: 会员日每周三
[LF]
[LF]
[LF]
[CUT])");
}

TEST_F(ServerReceipts, ReprintAddsAnotherReceiptOfTheSameSale) {
  HttpResult r = till.Order(Till::Cart(tea, 1));
  ASSERT_EQ(r.status, 201) << r.body;
  std::string no = r.json()["orderNo"];
  ASSERT_TRUE(printStatusIs(no, 2));
  std::string first = printBin();

  HttpResult again = till.Post("/pos/v1/orders/" + no + "/reprint", nullptr);
  ASSERT_EQ(again.status, 202) << again.body;
  // printStatus was already 2 before the reprint, so the file's size is used to tell when the
  // second receipt is complete.
  ASSERT_TRUE(Eventually([&] { return printBin().size() == 2 * first.size(); }, 20000));
  // The reprint is byte for byte the first receipt, with no mark of its own and the original sale
  // time.
  EXPECT_EQ(printBin(), first + first);
  EXPECT_EQ(till.Text("SELECT group_concat(idem_key, ' ') FROM t_pos_print_job"),
            no + ":front:1 " + no + ":front:2");
  EXPECT_TRUE(printStatusIs(no, 2));
}

TEST_F(ServerReceipts, HeldOrderPaidNextDayCarriesTheCrossDayNote) {
  HttpResult held = till.Order(Till::Cart(tea, 1, Json{{"hold", true}}));
  ASSERT_EQ(held.status, 201) << held.body;
  std::string no = held.json()["orderNo"];
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job"), 0) << "held orders print nothing";

  // The order was held on the 20th; moving the clock to the next morning before paying is what
  // makes the sale cross a business day.
  srv.clock().Set(LocalTime(2026, 12, 21, 9, 0, 0));
  till.Relogin();  // yesterday's session has lapsed
  HttpResult paid =
      srv.client().Send("POST", "/pos/v1/orders/" + no + "/pay", "", "", till.token());
  ASSERT_EQ(paid.status, 200) << paid.body;
  ASSERT_TRUE(printStatusIs(no, 2));
  auto lines = textLines(printBin());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "本单原营业日 20261220，今日结账"), lines.end())
      << DecodeEscpos(printBin());
}

TEST_F(ServerReceipts, PrintModeNoneSkipsOnlyTheReceipt) {
  PrinterListener kitchen;
  till.Setting("print_mode", "none");
  till.Setting("kitchen_printer", kitchen.text());
  HttpResult r = till.Order(Till::Cart(tea, 1));
  ASSERT_EQ(r.status, 201) << r.body;
  std::string no = r.json()["orderNo"];
  // The kitchen ticket still goes out. Waiting for its bytes gives the print work time to run
  // before the absence of a front job is checked.
  ASSERT_TRUE(kitchen.WaitForBytes(1));
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE target='front'"), 0);
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE target='kitchen'"), 1);
  // The kitchen job leaves the order's printStatus at 0: it follows the front receipt only.
  EXPECT_EQ(order(no)["printStatus"], 0);
  EXPECT_FALSE(fs::exists(srv.dataDir() + "/print.bin"));

  // A reprint asked for by hand still prints.
  ASSERT_EQ(till.Post("/pos/v1/orders/" + no + "/reprint", nullptr).status, 202);
  // print_mode is still none here, so the setting holds back the automatic receipt but not one
  // asked for by hand.
  EXPECT_TRUE(printStatusIs(no, 2));
  EXPECT_EQ(till.Int("SELECT COUNT(*) FROM t_pos_print_job WHERE target='front'"), 1);
}

TEST_F(ServerReceipts, ClosedShiftLeavesItsHandOverSlip) {
  int64_t shift = till.OpenShift();
  HttpResult r = till.Order(Till::Cart(tea, 1));
  ASSERT_EQ(r.status, 201) << r.body;
  // The drawer is counted as 0 while the cash sale makes 18.00 expected, which gives the
  // difference of -18.00 looked for below.
  till.CloseShift(shift);
  std::string shift_no = till.Text("SELECT shift_no FROM t_pos_shift WHERE id=?", {shift});
  EXPECT_EQ(till.Text("SELECT idem_key FROM t_pos_print_job WHERE target='report'"),
            shift_no + ":report:1");
  // The slip is read from the job table, so there is no need to wait for the printer.
  std::string slip = till.Text("SELECT payload FROM t_pos_print_job WHERE target='report'");
  auto lines = textLines(slip);
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  EXPECT_NE(all.find(shift_no), std::string::npos) << all;
  EXPECT_NE(all.find("早班"), std::string::npos) << all;
  EXPECT_NE(all.find("18.00"), std::string::npos) << "the sale's total\n" << all;
  EXPECT_NE(all.find("-18.00"), std::string::npos) << "counted 0 against 18.00 expected\n" << all;
}

// The slip names the payments as the receipt does, in the receipt's language.
TEST_F(ServerReceipts, HandOverSlipNamesThePaymentsAsTheReceiptDoes) {
  struct Case {
    std::string locale, method, shown;
  };
  // The cases share one server, and each opens and closes its own shift. Every close adds a report
  // job, which is why the newest one is read back.
  for (const Case& c : std::vector<Case>{{"zh-CN", "wechat", "收款-微信"},
                                         {"zh-CN", "alipay", "收款-支付宝"},
                                         {"en-US", "wechat", "收款-WeChat Pay"},
                                         {"zh-CN", "cash", "收款-现金"}}) {
    SCOPED_TRACE(c.locale + " " + c.method);
    till.Setting("locale", c.locale);
    int64_t shift = till.OpenShift();
    HttpResult r = till.Order(Till::Cart(
        cake, 1,
        Json{{"payments", Json::array({Json{{"method", c.method}, {"amountMinor", 2250}}})}}));
    ASSERT_EQ(r.status, 201) << r.body;
    till.CloseShift(shift);
    std::string all;
    for (const std::string& l : textLines(till.Text(
             "SELECT payload FROM t_pos_print_job WHERE target='report' ORDER BY id DESC LIMIT 1")))
      all += l + "\n";
    EXPECT_NE(all.find(c.shown), std::string::npos) << all;
    // The raw code must not follow the label. The search is case-sensitive, so "WeChat Pay" does
    // not count as "wechat". The label 收款 itself stays Chinese under en-US as well.
    EXPECT_EQ(all.find("收款-" + c.method), std::string::npos) << all;
  }
}

TEST_F(ServerReceipts, MemberReminderPrintsOnceAndIsMarked) {
  HttpResult m = till.Post("/pos/v1/members", Json{{"phone", "13800000001"}, {"name", "王"}});
  ASSERT_EQ(m.status, 201) << m.body;
  int64_t member = m.json()["id"];
  // Points lapsing in 3 days; the last reminder was 31 days ago.
  till.Exec(
      "UPDATE t_pos_member SET points=120, points_expire_at='2026-12-23', "
      "points_notified_at='2026-11-19' WHERE id=?",
      {member});
  const std::string reminder = "您有 120 积分将于 2026-12-23 到期，请尽快使用";
  // Places one sale and returns its payload. The lookup by order number keeps the second call from
  // seeing the first receipt.
  auto sale = [&] {
    HttpResult r = till.Order(Till::Cart(tea, 1, Json{{"memberId", member}}));
    EXPECT_EQ(r.status, 201) << r.body;
    std::string no = r.json().value("orderNo", "");
    EXPECT_TRUE(printStatusIs(no, 2));
    return till.Text("SELECT payload FROM t_pos_print_job WHERE order_no=?", {no});
  };
  auto lines = textLines(sale());
  EXPECT_NE(std::find(lines.begin(), lines.end(), reminder), lines.end());
  // The mark holds the test clock's date, and that is what silences the reminder on the next sale.
  EXPECT_EQ(till.Text("SELECT points_notified_at FROM t_pos_member WHERE id=?", {member}),
            "2026-12-20");
  // Reminded today: the next receipt goes without it.
  lines = textLines(sale());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), reminder), lines.end());
}

TEST(DeadPrinter, ReceiptIsGivenUpAfterItsTries) {
  int port = RefusedPort();
  // The printer address is changed in the configuration before the server starts, and points at a
  // port that refuses connections.
  TestServer srv([port](app::Config& c) { c.printer = "tcp://127.0.0.1:" + std::to_string(port); });
  Till till(srv);
  int64_t tea = till.Product("奶茶", 1200);
  HttpResult r = till.Order(Till::Cart(tea, 1));
  ASSERT_EQ(r.status, 201) << r.body;
  std::string no = r.json()["orderNo"];
  // The queue's clock stands still in tests: move it past each retry delay.
  TimePoint now = DefaultTestTime();
  // The clock moves on at every poll rather than once, because there is a new delay to pass after
  // a failed try. Status 3 means the receipt was given up, and the row must then show exactly 3
  // attempts.
  bool dead = Eventually(
      [&] {
        now += std::chrono::seconds(4);
        srv.clock().Set(now);
        return till.Get("/pos/v1/orders/" + no).json().value("printStatus", -1) == 3;
      },
      30000);
  EXPECT_TRUE(dead);
  EXPECT_EQ(till.Int("SELECT attempts FROM t_pos_print_job WHERE target='front'"), 3);
}

// --- shelf labels ---------------------------------------------------------------------------

TEST_F(ServerReceipts, LabelsPrintCopiesTogetherInTheGivenOrder) {
  auto labels = [&](const Json& body) { return till.Post("/pos/v1/print/labels", body); };
  // Two products with 2 copies each make 4 labels: cake, cake, tea, tea. Copies stay together, and
  // the products follow the request, not their ids.
  HttpResult r = labels(Json{{"productIds", {cake, tea}}, {"qty", 2}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["printed"], 4);
  std::string want_cake = escpos::RenderLabel({"沪上·真茶铺", "芝士蛋糕", "22.50", "", ""});
  std::string want_tea = escpos::RenderLabel({"沪上·真茶铺", "杨枝甘露", "18.00", "", ""});
  // No polling is needed: the labels are in the file once the answer has arrived.
  EXPECT_EQ(printBin(), want_cake + want_cake + want_tea + want_tea);

  // A quantity out of range is not refused but becomes one copy, so two products give 2 labels. 99
  // also falls to 1 and not to some upper limit.
  for (int qty : {0, 99, -3}) {
    // The printer appends to its file, so the previous round has to be removed before an exact
    // comparison.
    fs::remove(srv.dataDir() + "/print.bin");
    r = labels(Json{{"productIds", {tea, cake}}, {"qty", qty}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["printed"], 2) << qty;
    EXPECT_EQ(printBin(), want_tea + want_cake) << qty;
  }

  fs::remove(srv.dataDir() + "/print.bin");
  // In the first case a known product comes before the unknown one, and still no label is printed:
  // all products are looked up before printing starts.
  struct Refused {
    std::string body;
    int status;
    std::string message;
  } refused[] = {
      {R"({"productIds":[)" + std::to_string(tea) + R"(,999999],"qty":2})", 404,
       "商品 999999 不存在"},
      {R"({"productIds":[],"qty":2})", 400, "请选择商品"},
      {R"({"qty":2})", 400, "请选择商品"},
      {R"({"productIds":["1"]})", 400, "请求体不是合法 JSON"},
      {R"({"productIds":[1],"qty":1.5})", 400, "请求体不是合法 JSON"},
      {R"(not json)", 400, "请求体不是合法 JSON"},
  };
  // Sent as raw text because some of the bodies are not valid JSON or hold values of the wrong
  // type.
  for (const Refused& c : refused) {
    HttpResult res =
        srv.client().Send("POST", "/pos/v1/print/labels", c.body, "application/json", till.token());
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.json().value("message", ""), c.message) << c.body;
  }
  EXPECT_FALSE(fs::exists(srv.dataDir() + "/print.bin")) << "refused requests print nothing";
}

TEST(Labels, PrinterFailingOnTheThirdAnswers502WithTheCount) {
  TempDir tmp;
  auto db = store::Db::Open(tmp.str("pos.db"));
  ASSERT_TRUE(db);
  // The printer fails at its third write. With 2 copies of products 3 and 5, that is the first
  // label of product 5.
  auto jam = std::make_shared<FailingOnNth>(3);
  print::Service svc(**db, jam, Logger::Discard());
  http::Router router;
  // The route is registered on a bare router with its two lookups given as lambdas, so no server
  // or catalogue is needed. The price is id * 100 cents, which makes product 3 cost 3.00.
  print::RegisterLabels(router, svc,
                        {[](int64_t id) -> Result<print::LabelProduct> {
                           return print::LabelProduct{"品" + std::to_string(id), id * 100, ""};
                         },
                         [] { return std::string("小店"); }});
  http::Request req;
  req.method = "POST";
  req.path = "/pos/v1/print/labels";
  req.body = R"({"productIds":[3,5],"qty":2})";
  req.headers = {{"Content-Type", "application/json"}};
  http::Response res;
  router.Serve(req, res);
  EXPECT_EQ(res.status, 502);
  // The answer carries both the printer's error and the number of labels already out, so the
  // caller knows how many exist on paper.
  EXPECT_EQ(Json::parse(res.body), Json::parse(R"({"message":"打印失败：纸仓已空","printed":2})"));
  std::string three = escpos::RenderLabel({"小店", "品3", "3.00", "", ""});
  // Printing stops at the failure: the two labels of product 3 are all that was written.
  EXPECT_EQ(jam->written, (std::vector<std::string>{three, three}));
}

}  // namespace
}  // namespace tillhop::testing
