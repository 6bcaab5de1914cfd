// The report downloads, laid out line by line for a spreadsheet program.
#include "util/csv.h"

#include <string>

#include "report/routes.h"
#include "util/money.h"
#include "util/text.h"

namespace tillhop::report {

namespace {

// Lets spreadsheet programs recognise the file as UTF-8; without it some would garble the Chinese
// labels.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Appends label and value as they are, so any text that may hold a comma, quote or line break has
// to go through csvField first.
void line(std::string& out, std::string_view label, const std::string& value) {
  out += label;
  out += ',';
  out += value;
  out += '\n';
}

void money(std::string& out, std::string_view label, int64_t minor) {
  line(out, label, FenText(minor));
}

void count(std::string& out, std::string_view label, int64_t n) {
  line(out, label, std::to_string(n));
}

// The sales figures both files carry after the date or month.
void sales(std::string& out, const report::Daily& r) {
  count(out, "订单数", r.OrderCount);
  money(out, "销售合计", r.GrossSales);
  money(out, "退款合计", r.RefundTotal);
  money(out, "作废金额", r.VoidTotal);
  money(out, "净销售", r.NetSales);
}

// The payments and the best sellers, as both files end.
void tail(std::string& out, const report::Daily& r) {
  out += "\n支付方式,金额\n";
  // Method names come from stored payments, so they go through csvField here although they sit in
  // the label column.
  for (const MethodStat& m : r.ByMethod) money(out, csvField(m.Method), m.Amount);
  out += "\n商品,数量,金额\n";
  for (const ProductStat& p : r.TopProducts) {
    out += csvField(p.Name) + "," + std::to_string(p.Qty) + "," + FenText(p.Amount) + "\n";
  }
}

}  // namespace

std::string FileNamePart(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool plain =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    out += plain ? static_cast<char>(c) : '_';
    // One "_" for a whole multi-byte character.
    size_t len = 1;
    // The lead byte tells the character's length, so 月 (E6 9C 88) skips three bytes after its one
    // "_", while 2024/05 becomes 2024_05.
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    // A character cut short at the end of the text advances only to the end, never past it.
    i += std::min(len, text.size() - i);
  }
  return out;
}

std::string DailyCSV(const report::Daily& r) {
  std::string out(kBOM);
  out += "项目,数值\n";
  line(out, "营业日", csvField(r.BizDate));
  sales(out, r);
  money(out, "客单价", r.AvgTicket);
  money(out, "会员消费", r.MemberAmount);
  count(out, "积分发放", r.PointsEarned);
  count(out, "积分核销", r.PointsUsed);
  tail(out, r);
  return out;
}

// Leaves out the member and points rows of the daily file, since Service::Monthly does not fill
// those fields.
std::string MonthlyCSV(const report::Daily& r) {
  std::string out(kBOM);
  out += "项目,数值\n";
  line(out, "月份", csvField(r.BizDate));
  sales(out, r);
  money(out, "毛利(估)", r.GrossProfit);
  money(out, "客单价", r.AvgTicket);
  tail(out, r);
  return out;
}

}  // namespace tillhop::report
