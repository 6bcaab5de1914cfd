// Ticket: one customer receipt as the print queue accepts it (amounts still in fen). The queue
// turns it into a ReceiptOrder and renders it with RenderOrder. It lives here, beside the
// layouts it feeds, so that both the queue and the receipt composition include it without
// either depending on the other.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "escpos/escpos.h"
#include "escpos/layouts.h"

namespace tillhop::escpos {

struct Ticket {
  int64_t OrderID = 0;
  std::string OrderNo;
  std::string CreatedAt;  // time text to print
  std::string Table;
  escpos::Shop Shop;
  std::vector<Item> Items;  // prices already as text
  int64_t Total = 0;        // amounts in fen
  int64_t Discount = 0;
  int64_t Cash = 0;
  int64_t Change = 0;
  int64_t RoundOff = 0;
  int64_t MemberDiscount = 0;
  int64_t PointsEarned = 0;
  std::string Notice;
  std::string Footer;
  std::string QRText;
  std::optional<Picture> Logo;
  std::vector<Pay> Payments;  // display names and amount texts
  std::string Lang;
  std::string Currency;
  escpos::Paper Paper = kPaper58;     // the receipt printer's roll
  std::optional<DrawerPulse> Drawer;  // set on the first receipt of a sale paid in cash
};

}  // namespace tillhop::escpos
