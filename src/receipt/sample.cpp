/*
 * Builds the made-up order in memory from fixed amounts, with names in Chinese or English, for
 * PrintHooks::SampleTicket to lay out like a real sale.
 */
#include "receipt/sample.h"

#include "util/text.h"

namespace tillhop::receipt {

order::Order SampleOrder(std::string_view lang, const std::string& at) {
  std::string l = ToLower(lang);
  bool zh = l.empty() || l.starts_with("zh");
  order::Order o;
  o.OrderNo = zh ? "示例-0001" : "SAMPLE-0001";
  o.Status = "paid";
  o.CreatedAt = at;
  auto item = [](std::string name, int64_t price, int64_t qty) {
    order::Item it;
    it.Name = std::move(name);
    it.Price = price;
    it.OriginalPrice = price;
    it.Qty = qty;
    it.Amount = price * qty;
    return it;
  };
  o.Items.push_back(item(zh ? "招牌奶茶（大杯）" : "House milk tea (large)", 1800, 2));
  o.Items.push_back(item(zh ? "芝士蛋糕" : "Cheesecake", 2250, 1));
  o.Total = 1800 * 2 + 2250;
  o.Discount = 500;
  o.MemberDiscount = 268;
  o.RoundOff = 2;
  // 5850 - 500 - 268 - 2 = 5080. The second payment is derived from it, 2080 after the 3000, so
  // the payments still add up when an amount above changes.
  o.Payable = o.Total - o.Discount - o.MemberDiscount - o.RoundOff;
  o.PointsEarned = 50;
  o.Payments.push_back({"member", 3000, 0});
  o.Payments.push_back({"wechat", o.Payable - 3000, 0});
  return o;
}

}  // namespace tillhop::receipt
