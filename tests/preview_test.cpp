// The preview routes hand out printer bytes without printing: a job's payload as stored, an
// order's receipt exactly as a reprint would queue it, a sample receipt from unsaved settings and
// shelf labels. None of them queues a job or changes a setting.
#include <gtest/gtest.h>

#include "support/auth_support.h"
#include "support/escpos_decode.h"
#include "support/order_support.h"
#include "support/test_server.h"

namespace tillhop::testing {
namespace {

// Each test gets its own server with an open shift, one product priced 1800 (18.00) and a cashier
// who is not a manager. A test sells something if it needs an order, calls a preview route, and
// compares the answer with the rows and settings in the database.
class Preview : public ::testing::Test {
 protected:
  Preview() : till(srv) {
    till.OpenShift();
    tea = till.Product("杨枝甘露", 1800);
    cashier = CreateCashier(srv, till.token(), "xiaowang", "135790");
  }
  // Counts rows whatever their target or status, so an equal count before and after a call shows
  // that no job of any kind was added.
  int64_t Jobs() { return till.Int("SELECT COUNT(*) FROM t_pos_print_job"); }
  // Sells two of the product and returns the order number. The status check is EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string Sale() {
    auto r = till.Order(Till::Cart(tea, 2));
    EXPECT_EQ(r.status, 201) << r.body;
    return r.json()["orderNo"].get<std::string>();
  }

  // Members are built in the order declared, and till and the cashier login both need a running
  // server, so srv has to stay first.
  TestServer srv;
  Till till;
  int64_t tea = 0;
  std::string cashier;
};

TEST_F(Preview, OrderReceiptIsTheReprintsBytesAndQueuesNothing) {
  std::string no = Sale();
  // The footer changes after the sale. A preview that handed out the payload stored with the sale
  // would lack it and fail the text check below.
  till.Setting("receipt_footer", "会员日每周三");
  // Taken after the sale, which queues a receipt job of its own.
  int64_t before = Jobs();
  auto shown = srv.client().Get("/pos/v1/orders/" + no + "/receipt", cashier);
  ASSERT_EQ(shown.status, 200) << shown.body;
  EXPECT_EQ(shown.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(Jobs(), before);
  EXPECT_NE(DecodeEscpos(shown.body).find("text: 会员日每周三"), std::string::npos);

  // The reprint queued now carries the very bytes the preview showed.
  ASSERT_EQ(till.Post("/pos/v1/orders/" + no + "/reprint", Json::object()).status, 202);
  // The sale and the reprint both left a front job for this order, so the highest id picks the
  // reprint's.
  std::string queued = till.Text(
      "SELECT payload FROM t_pos_print_job WHERE order_no=? AND target='front' "
      "ORDER BY id DESC LIMIT 1",
      {no});
  EXPECT_EQ(shown.body, queued);
}

TEST_F(Preview, JobPayloadIsTheStoredBytes) {
  std::string no = Sale();
  int64_t id = till.Int("SELECT id FROM t_pos_print_job WHERE order_no=? AND target='front'", {no});
  auto r = srv.client().Get("/pos/v1/print/jobs/" + std::to_string(id) + "/payload", till.token());
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.body, till.Text("SELECT payload FROM t_pos_print_job WHERE id=?", {id}));
}

TEST_F(Preview, SampleUsesTheUnsavedEditsAndSavesNothing) {
  till.Setting("shop_name", "老店");
  int64_t before = Jobs();
  auto r = srv.client().Post("/pos/v1/print/preview",
                             Json{{"shop_name", "新店"},
                                  {"receipt_qr_text", "https://shop.example/q"},
                                  {"locale", "en-US"},
                                  {"print_mode", "none"}},  // not a receipt key: ignored
                             till.token());
  ASSERT_EQ(r.status, 200) << r.body;
  std::string lines = DecodeEscpos(r.body);
  EXPECT_NE(lines.find("text: 新店"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[QR store \"https://shop.example/q\"]"), std::string::npos);
  EXPECT_NE(lines.find("text: Total"), std::string::npos) << "English captions";
  EXPECT_EQ(till.Text("SELECT v FROM t_pos_setting WHERE k='shop_name'"), "老店");
  EXPECT_EQ(Jobs(), before);

  // Without edits it is the stored settings.
  auto stored = srv.client().Post("/pos/v1/print/preview", Json::object(), till.token());
  EXPECT_NE(DecodeEscpos(stored.body).find("text: 老店"), std::string::npos);
}

TEST_F(Preview, LabelsAreOneOfEachProduct) {
  int64_t cake = till.Product("芝士蛋糕", 2250);
  auto r =
      srv.client().Post("/pos/v1/print/labels/preview", Json{{"productIds", {tea, cake}}}, cashier);
  ASSERT_EQ(r.status, 200) << r.body;
  std::string lines = DecodeEscpos(r.body);
  // find returns npos, the largest size_t, when nothing matches, so a missing first label fails
  // here. The second label is also held by its price, 2250 shown as 22.50.
  EXPECT_LT(lines.find("text: 杨枝甘露"), lines.find("text: 芝士蛋糕"));
  EXPECT_NE(lines.find("text: ￥22.50"), std::string::npos);
  size_t cuts = 0;
  // Stepping p one past each hit keeps the loop from finding the same cut again.
  for (size_t p = 0; (p = lines.find("[CUT]", p)) != std::string::npos; ++p) ++cuts;
  EXPECT_EQ(cuts, 2u);
}

TEST_F(Preview, Refusals) {
  // A real order number, so the 401 case below is refused for its empty token and not for an
  // unknown order.
  std::string no = Sale();
  struct Case {
    const char* name;
    std::string method, path;
    Json body;
    std::string token;
    int status;
    // Left empty where only the status is checked.
    std::string message;
  };
  const std::string admin = till.token();
  const Case cases[] = {
      {"job of a cashier", "GET", "/pos/v1/print/jobs/1/payload", {}, cashier, 403, "需要店长权限"},
      {"no such job", "GET", "/pos/v1/print/jobs/999/payload", {}, admin, 404, "打印任务不存在"},
      {"job id not a number", "GET", "/pos/v1/print/jobs/x/payload", {}, admin, 400, "编号不合法"},
      {"no such order", "GET", "/pos/v1/orders/L0/receipt", {}, cashier, 404, "订单不存在"},
      {"order without login", "GET", "/pos/v1/orders/" + no + "/receipt", {}, "", 401, ""},
      {"sample of a cashier", "POST", "/pos/v1/print/preview", Json::object(), cashier, 403,
       "需要店长权限"},
      {"sample value not text", "POST", "/pos/v1/print/preview", Json{{"shop_name", 5}}, admin, 400,
       "请求体不是合法 JSON"},
      {"labels without products", "POST", "/pos/v1/print/labels/preview",
       Json{{"productIds", Json::array()}}, cashier, 400, "请选择商品"},
      {"label of no product", "POST", "/pos/v1/print/labels/preview",
       Json{{"productIds", {tea, 987654}}}, cashier, 404, "商品 987654 不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is sent for POST cases alone; the GET cases leave it as {}.
    auto r = c.method == "GET" ? srv.client().Get(c.path, c.token)
                               : srv.client().Post(c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.message.empty()) EXPECT_EQ(r.json().value("message", ""), c.message);
  }
}

}  // namespace
}  // namespace tillhop::testing
