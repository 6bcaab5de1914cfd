// The report downloads, laid out line by line for a spreadsheet program.
#include <string>

#include "report/routes.h"
#include "util/text.h"

namespace tillhop::report {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

void line(std::string& out, std::string_view label, const std::string& value) {
  out += label;
  out += ',';
  out += value;
  out += '\n';
}

void money(std::string& out, std::string_view label, int64_t minor) {
  line(out, label, Yuan2(minor));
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
  for (const MethodStat& m : r.ByMethod) money(out, CSVField(m.Method), m.Amount);
  out += "\n商品,数量,金额\n";
  for (const ProductStat& p : r.TopProducts) {
    out += CSVField(p.Name) + "," + std::to_string(p.Qty) + "," + Yuan2(p.Amount) + "\n";
  }
}

}  // namespace

std::string Yuan2(int64_t minor) {
  // Whole fen, so no binary fraction can round a cent away.
  uint64_t mag = minor < 0 ? 0 - static_cast<uint64_t>(minor) : static_cast<uint64_t>(minor);
  std::string cents = std::to_string(mag % 100);
  if (cents.size() < 2) cents = "0" + cents;
  return (minor < 0 ? "-" : "") + std::to_string(mag / 100) + "." + cents;
}

std::string CSVField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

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
    if (c >= 0xF0) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC0) {
      len = 2;
    }
    i += std::min(len, text.size() - i);
  }
  return out;
}

std::string DailyCSV(const report::Daily& r) {
  std::string out(kBOM);
  out += "项目,数值\n";
  line(out, "营业日", CSVField(r.BizDate));
  sales(out, r);
  money(out, "客单价", r.AvgTicket);
  money(out, "会员消费", r.MemberAmount);
  count(out, "积分发放", r.PointsEarned);
  count(out, "积分核销", r.PointsUsed);
  tail(out, r);
  return out;
}

std::string MonthlyCSV(const report::Daily& r) {
  std::string out(kBOM);
  out += "项目,数值\n";
  line(out, "月份", CSVField(r.BizDate));
  sales(out, r);
  money(out, "毛利(估)", r.GrossProfit);
  money(out, "客单价", r.AvgTicket);
  tail(out, r);
  return out;
}

}  // namespace tillhop::report
