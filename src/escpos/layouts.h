// The five printed documents: customer receipt, kitchen ticket, void slip, shift hand-over slip
// and shelf label. Each is a pure function from already-formatted text (amounts with two decimals,
// no currency sign unless the record carries one) to an ESC/POS byte stream for the paper it is
// given (58 mm, 32 columns, unless told otherwise; 80 mm lays out the same way on 48 columns),
// and each ends by feeding and cutting the paper. Only the receipt follows the shop's language.
// The receipt and the hand-over slip may open the cash drawer first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/escpos.h"

namespace tillhop::escpos {

// Characters per line of the default layout (58 mm paper).
inline constexpr int kLayoutWidth = kPaper58.columns;

struct Shop {
  std::string Name;
  std::string Phone;
  std::string Footer;  // closing line of the receipt
};

// One receipt line.
struct Item {
  std::string Name;
  std::string Price;  // unit price text
  int Qty = 0;
  std::string Amount;  // line amount text
};

// One payment on a receipt.
struct Pay {
  std::string Name;  // display name of the method
  std::string Amount;
};

// One payment row of a shift slip.
struct Payment {
  // A method code ("cash"), or the name the receipt gives it ("微信"); the slip names the codes
  // "cash", "credit" and "offline_qr" itself and prints any other text as it is.
  std::string Method;
  std::string Amount;
};

struct KitchenItem {
  std::string Name;
  int Qty = 0;
};

struct Label {
  std::string ShopName;
  std::string Name;
  std::string Price;
  std::string Barcode;
  std::string Spec;  // may be empty
};

// The order as the receipt shows it.
struct ReceiptOrder {
  std::string OrderNo;
  std::string Lang;      // e.g. "zh-CN", "en-US"
  std::string Currency;  // written before amounts, e.g. "￥"
  std::string CreatedAt;
  std::string Table;  // empty for takeaway
  std::vector<Item> Items;
  std::string Total;
  std::string Discount;
  std::string Cash;
  std::string Change;
  std::string RoundOff;
  std::string MemberDiscount;
  std::string PointsEarned;  // whole number
  std::string Notice;        // one line
  std::string Footer;        // extra footer, lines separated by LF
  std::string QRText;
  std::optional<Picture> Logo;
  std::vector<Pay> Payments;
  std::optional<DrawerPulse> Drawer;  // opens the drawer before anything prints
};

// The hand-over summary as the slip shows it.
struct ShiftSlip {
  std::string ShiftNo;
  std::string StaffName;
  std::string OpenedAt;
  std::string ClosedAt;  // may be empty
  std::string OpeningCash;
  std::vector<Payment> Payments;
  int OrderCount = 0;
  std::string Total;
  std::string RefundTotal;
  std::string VoidTotal;
  int DineInCount = 0;
  int TakeawayCnt = 0;
  std::string MemberDiscountTotal;
  int64_t PointsEarned = 0;
  int64_t PointsUsed = 0;
  int CrossRefundCount = 0;
  std::string CrossRefundTotal;
  std::string Expected;
  std::string Actual;
  std::string Difference;
  std::string Note;
  std::optional<DrawerPulse> Drawer;  // opens the drawer for the count
};

// The eleven receipt captions, indexed as below.
struct Captions {
  enum Index {
    kOrder,
    kTable,
    kTime,
    kTotal,
    kDiscount,
    kMemberDiscount,
    kRounding,
    kCash,
    kPointsEarned,
    kChange,
    kUnit,
    kCount
  };
  std::string_view text[kCount];
  std::string_view operator[](Index i) const { return text[i]; }
};

// Chinese captions for an empty code or one beginning with "zh" (any case), English otherwise.
Captions LabelsFor(std::string_view lang);

std::string RenderOrder(const Shop& shop, const ReceiptOrder& order, const Paper& paper = kPaper58);
std::string RenderKitchen(std::string_view order_no, std::string_view table,
                          std::string_view station, std::string_view time,
                          const std::vector<KitchenItem>& items, const Paper& paper = kPaper58);
std::string RenderVoid(const Shop& shop, std::string_view order_no, std::string_view time,
                       std::string_view amount, std::string_view reason, std::string_view op,
                       const Paper& paper = kPaper58);
std::string RenderShift(const ShiftSlip& slip, const Paper& paper = kPaper58);
std::string RenderLabel(const Label& label, const Paper& paper = kPaper58);

// Display name of a payment method code on the shift slip ("cash" → "现金"; unknown codes as is).
std::string methodName(std::string_view method);

}  // namespace tillhop::escpos
