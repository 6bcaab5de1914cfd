// Orders: one sale at the till with its lines, money and payments, and what later happens to it
// (later payment of a held order, serving, automatic cancellation). The order service prices a
// cart from the catalogue, takes tracked stock, links the open shift and numbers the order per
// business date, all in one transaction; a repeated idempotency key returns the stored order and
// never sells twice. Hooks run after the commit on the caller's thread and never undo a sale.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "util/clock.h"
#include "util/error.h"

namespace tillhop {
class Logger;
namespace catalog {
class Service;
struct Product;
}  // namespace catalog
namespace stock {
class Service;
}
namespace member {
class Service;
}
}  // namespace tillhop

namespace tillhop::order {

// Error kinds; operation errors wrap them as "<kind>: <detail>".
inline constexpr std::string_view kErrNotFound = "订单不存在";
inline constexpr std::string_view kErrConflict = "订单状态冲突";

// Details of the creation and payment errors.
inline constexpr std::string_view kMsgEmptyCart = "购物车为空";
inline constexpr std::string_view kMsgQty = "数量必须大于 0";
inline constexpr std::string_view kMsgNoProduct = "商品不存在或已下架";
inline constexpr std::string_view kMsgInactive = "商品已下架：";
inline constexpr std::string_view kMsgOverrideLow = "改价必须大于 0";
inline constexpr std::string_view kMsgNoPricePerm = "需要店长权限才能改价";
inline constexpr std::string_view kMsgNoComponent = "套餐组件不存在";
inline constexpr std::string_view kMsgDiscountNeg = "优惠不能为负";
inline constexpr std::string_view kMsgDiscountHigh = "优惠不能大于合计";
inline constexpr std::string_view kMsgMethod = "不支持的支付方式：";
inline constexpr std::string_view kMsgNoMember = "会员支付缺少会员";
inline constexpr std::string_view kMsgPayAmount = "支付金额必须大于 0";
inline constexpr std::string_view kMsgCashShort = "实收金额不足";
inline constexpr std::string_view kMsgStockShort = "库存不足";
inline constexpr std::string_view kMsgHoldPayments = "挂单不能同时收款";
inline constexpr std::string_view kMsgMembersOff = "未启用会员功能";
inline constexpr std::string_view kMsgTooLarge = "金额超出范围";
inline constexpr std::string_view kMsgNotServable = "当前状态不能出餐";
// The order's amount due changed (dishes added) between reading it and paying it.
inline constexpr std::string_view kMsgPayableChanged = "应收金额已变更，请刷新后重试";
// Details of the refund and void errors.
inline constexpr std::string_view kMsgFullyRefunded = "该订单已全额退款";
inline constexpr std::string_view kMsgRefundNotPaid = "只有已支付订单可以退款";
inline constexpr std::string_view kMsgNothingLeft = "没有可退金额";
inline constexpr std::string_view kMsgNotInOrder = "订单里没有商品 ";
inline constexpr std::string_view kMsgRefundZero = "退款金额必须大于 0";
inline constexpr std::string_view kMsgRefundAbove = "退款金额超过可退余额";
inline constexpr std::string_view kMsgMembersOffPoints = "未启用会员功能，无法退回积分";
inline constexpr std::string_view kMsgMembersOffBalance = "未启用会员功能，无法退回余额";
inline constexpr std::string_view kMsgAlreadyVoid = "该订单已作废";
inline constexpr std::string_view kMsgVoidRefunded = "已退款订单请用退款，不要作废";
inline constexpr std::string_view kMsgVoidNotPaid = "只有已支付订单可以作废";
inline constexpr std::string_view kCancelReason = "挂单超时自动取消";
inline constexpr std::string_view kCancelDetail = "挂单超过 30 分钟未结算，自动取消";

// Order statuses.
inline constexpr std::string_view kPaid = "paid";
inline constexpr std::string_view kHeld = "held";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kRefunded = "refunded";
inline constexpr std::string_view kVoid = "void";

// Refund modes: goods back to stock, or thrown away and booked as a loss.
inline constexpr std::string_view kCancelUnmade = "cancel_unmade";
inline constexpr std::string_view kWasteMade = "waste_made";

struct ItemComponent {
  std::string ComponentID;  // decimal product id
  std::string Name;
  std::string Category;
  int64_t Qty = 0;  // pieces per bundle
};

struct Item {
  std::string ProductID;  // decimal product id
  std::string Name;
  int64_t Price = 0;  // charged unit price (the override when one was given)
  int64_t OriginalPrice = 0;
  bool Overridden = false;
  int64_t Qty = 0;
  int64_t Amount = 0;
  int64_t Cost = 0;  // unit cost snapshot
  int64_t RefundedQty = 0;
  int64_t ServedQty = 0;
  std::string Category;  // only on the lines of a freshly created order
  std::vector<ItemComponent> Components;
};

struct Payment {
  std::string Method;
  int64_t Amount = 0;  // part of the payable covered, never the tendered cash
  int64_t MemberID = 0;
};

struct Order {
  int64_t ID = 0;
  std::string OrderNo;
  std::string BizDate;
  std::string Status;
  int64_t Total = 0;
  int64_t Discount = 0;
  int64_t Payable = 0;
  int64_t Cash = 0;  // cash tendered
  int64_t Change = 0;
  int PrintStatus = 0;
  std::string CreatedAt;
  int64_t Refunded = 0;
  std::string RefundedAt;
  std::string HeldAt;
  std::string TableName;
  int64_t RoundOff = 0;
  int64_t MemberDiscount = 0;
  int64_t PointsEarned = 0;
  int64_t MemberID = 0;
  int64_t ShiftID = 0;
  std::string Operator;
  std::string CrossDayFrom;  // in memory only
  std::string VoidedAt;
  std::string VoidReason;
  std::string VoidOperator;
  std::vector<Payment> Payments;
  std::vector<Item> Items;
};

struct Choice {
  int64_t GroupID = 0;
  int64_t ComponentID = 0;
};

struct ItemInput {
  std::vector<Choice> Choices;
  int64_t ProductID = 0;
  int64_t Qty = 0;
  std::optional<int64_t> Price;  // absent = list price
};

struct PaymentInput {
  std::string Method;
  int64_t Amount = 0;
  int64_t MemberID = 0;
};

struct CreateInput {
  std::string IdempotencyKey;
  int64_t Cash = 0;  // tendered; 0 = exactly the cash part
  int64_t Discount = 0;
  std::vector<PaymentInput> Payments;
  std::vector<ItemInput> Items;
  int64_t PointsEarn = 0;    // points earned per yuan
  int64_t PointsRedeem = 0;  // points that pay one yuan
  int64_t MemberID = 0;
  int64_t MemberPercent = 0;  // tier discount percent
  int64_t MemberRate = 0;     // point rate
  int64_t PointsExpireMonths = 0;
  bool StockBlock = false;
  std::string RoundMode;
  bool Hold = false;
  bool MayChangePrice = false;
  std::string Operator;
  // A caller's own step in the creation's transaction, given the new order (a dine-in table
  // seated with its order, so a stop in between cannot leave one without the other); its
  // failure rolls the order back.
  std::function<Status(store::Tx&, const Order&)> Within;
};

struct CreateResult {
  Order order;
  bool created = false;  // false: an earlier order with the same idempotency key
};

// Pieces of one product asked back by a partial refund.
struct RefundItem {
  std::string ProductID;  // decimal product id
  int64_t Qty = 0;
};

// The loss book summed by loss type.
struct LossGroup {
  std::string LossType;
  int64_t Count = 0;
  int64_t Qty = 0;
  int64_t Cost = 0;  // fen
};

struct RefundPlan;  // worked out by a refund before its transaction

// Points rules handed to every member settlement.
struct MemberRules {
  int64_t RedeemPerYuan = 0;
  int64_t EarnPerYuan = 0;
  int64_t Rate = 0;
  int64_t ExpireMonths = 0;

  int64_t redeemRate() const { return RedeemPerYuan > 0 ? RedeemPerYuan : 100; }
  int64_t earnPerYuan() const { return EarnPerYuan > 0 ? EarnPerYuan : 1; }
  int64_t rate() const { return Rate > 0 ? Rate : 1; }
};

// Amount dropped from net by the round-off mode: "jiao" the fen below a jiao, "yuan" everything
// below a yuan, any other mode nothing.
int64_t roundOffCents(int64_t net, std::string_view mode);

struct ResolvedPayments {
  std::vector<Payment> payments;
  int64_t cash = 0;
  int64_t change = 0;
};
// Checks the requested payments against the payable and the cash tendered; none requested means
// one cash payment of the payable.
Result<ResolvedPayments> ResolvePayments(int64_t payable, int64_t tendered,
                                         const std::vector<PaymentInput>& requested);

// Minutes of setting hold_expire_minutes: empty or not a whole number counts as 30.
int64_t HoldExpireMinutes(std::string_view stored);

// The paid orders of one business date: how many, and their payable amounts summed (fen).
struct PaidTotals {
  int64_t Count = 0;
  int64_t Sales = 0;
};
Result<PaidTotals> TodayPaid(store::Conn& c, std::string_view biz_date);

class Service {
 public:
  using Hook = std::function<void(const Order&)>;

  // The customer receipt of a paid sale (creation, later payment, table checkout), stored by the
  // sale's own transaction: one commit makes the sale and its receipt job durable, and the answer
  // already carries print_status 1.
  struct ReceiptHook {
    // Asked before the transaction: whether a receipt is to be queued at all.
    std::function<bool()> wanted;
    // Inside the transaction, after every row of the sale: stores the receipt job of the order
    // as it stands; true when it was stored. A failed statement there is undone alone and the
    // sale goes on without a receipt (print_status 0); the hook logs it.
    std::function<bool(store::Tx&, const Order&)> store;
  };

  Service(store::Db& db, catalog::Service& products, Clock clock = SystemClock());

  void SetStock(stock::Service* stock) { stock_ = stock; }
  void SetMembers(member::Service* members) { members_ = members; }
  void SetRestockOnRefund(std::function<bool()> f) { restock_on_refund_ = std::move(f); }
  void SetDeductOnServe(std::function<bool()> f) { deduct_on_serve_ = std::move(f); }
  void SetReceipt(ReceiptHook h) { receipt_ = std::move(h); }
  // After the commit of a paid sale (kitchen tickets, serving, waking the print worker).
  void OnCreated(Hook f) { on_created_ = std::move(f); }
  void OnVoid(Hook f) { on_void_ = std::move(f); }
  void OnReprint(Hook f) { on_reprint_ = std::move(f); }

  // One order with its lines and payments.
  Result<Order> Get(std::string_view order_no);
  // The newest orders with their lines (payments not loaded); limit outside 1..200 means 50.
  Result<std::vector<Order>> List(int64_t limit);
  // The order stored under an idempotency key; nullopt when there is none.
  Result<std::optional<Order>> findByIdem(std::string_view key);
  Result<std::vector<Item>> itemsOf(store::Conn& c, int64_t order_id);
  Result<std::vector<Payment>> paymentsOf(store::Conn& c, int64_t order_id);
  static std::string BizDate(TimePoint t) { return tillhop::BizDate(t); }

  // Rings up a sale or stores a held order.
  Result<CreateResult> CreateWithStatus(const CreateInput& in);
  Result<Order> Create(const CreateInput& in);

  // A caller's own step inside an order operation's transaction (a dine-in table checked and
  // freed together with its order); its failure rolls the whole operation back.
  using TxStep = std::function<Status(store::Tx&)>;

  // Pays a held order.
  Result<Order> PayWith(std::string_view order_no, const std::vector<PaymentInput>& payments,
                        int64_t cash, const MemberRules& rules, const TxStep& step = {});
  Result<Order> Pay(std::string_view order_no, const std::vector<PaymentInput>& payments,
                    int64_t cash, const TxStep& step = {});

  // Dine-in tables. Adds plain lines to a held order; its totals follow the lines as they stand
  // inside the transaction, and with stock taken at ordering the added lines take their stock.
  Result<Order> AddItems(std::string_view order_no, const std::vector<ItemInput>& lines,
                         const TxStep& step = {});
  // Moves every line of the held order `from` onto the held order `into` and voids `from`, in
  // one transaction; the filled order.
  Result<Order> MergeInto(std::string_view from, std::string_view into, const TxStep& step = {});
  // Seats an order at another table: the order must exist.
  Status TransferTableTx(store::Tx& tx, std::string_view order_no, std::string_view table_name);
  // Marks every line served; with stock taken at serving time takes the stock now.
  Result<Order> Serve(std::string_view order_no);
  // Asks for a receipt again; the order is not changed.
  Result<Order> Reprint(std::string_view order_no);
  // Gives money back for a paid order, wholly (no items) or for some pieces. The mode is
  // kCancelUnmade or kWasteMade; "" lets the refund_restock setting decide. Money goes back
  // points first, then stored value, the rest in cash. Checked again inside the transaction, so
  // refunds at the same moment never pass what was paid.
  Result<Order> RefundWithMode(std::string_view order_no, const std::vector<RefundItem>& items,
                               std::string_view reason, std::string_view op, std::string_view mode);
  Result<Order> Refund(std::string_view order_no, const std::vector<RefundItem>& items,
                       std::string_view reason, std::string_view op) {
    return RefundWithMode(order_no, items, reason, op, "");
  }
  // Voids a paid order without refunds; calls the on-void hook after the commit.
  Result<Order> Void(std::string_view order_no, std::string_view reason, std::string_view op);
  // Losses created from `from` 00:00:00 to `to` 23:59:59 (each YYYY-MM-DD, "" = open), by type.
  Result<std::vector<LossGroup>> Losses(std::string_view from, std::string_view to);

  // Cancels held counter orders older than max_age; the number found old enough.
  Result<int64_t> AutoCancelHeld(TimePoint now, std::chrono::minutes max_age);
  // One pass of the background expiry for held orders older than `minutes`; logs the outcome.
  void ExpireHeldPass(int64_t minutes, Logger& log);

  const Clock& clock() const { return clock_; }

 private:
  bool shouldRestock() const { return restock_on_refund_ && restock_on_refund_(); }
  bool onServe() const { return deduct_on_serve_ && deduct_on_serve_(); }
  void notify(const Hook& hook, const Order& o) const {
    if (hook) hook(o);
  }
  Result<int64_t> applyMemberTx(store::Tx& tx, const Payment& p, std::string_view order_no,
                                int64_t shift_id, const MemberRules& rules);
  // Stores an order's payments with their member settlements; the points they earn.
  Result<int64_t> writePaymentsTx(store::Tx& tx, int64_t order_id, std::string_view order_no,
                                  int64_t shift_id, const std::vector<Payment>& payments,
                                  std::string_view at, const MemberRules& rules);
  // Takes a sale's pieces from stock and journals them as sale moves. With `block`, a shortage
  // is returned instead (nothing journalled; the caller's transaction must not commit).
  Result<std::vector<std::string>> takeStockTx(store::Tx& tx,
                                               const std::map<int64_t, int64_t>& need,
                                               const std::map<int64_t, int64_t>& unit_cost,
                                               std::string_view order_no, std::string_view reason,
                                               std::string_view op, std::string_view at,
                                               bool block);
  Result<std::vector<Item>> priceLines(const CreateInput& in, int64_t& total);
  Result<CreateResult> insertOrder(const CreateInput& in, Order o, TimePoint now);
  bool receiptWanted() const { return receipt_.wanted && receipt_.store && receipt_.wanted(); }
  // Stores the receipt job of a paid order inside its transaction; print_status of the row was
  // written as 1 and goes back to 0 when the job could not be stored.
  Status storeReceiptTx(store::Tx& tx, Order& o);
  // The writes of one refund or void; false when the guarded order update found the order
  // changed since it was read (nothing is written then).
  Result<bool> refundTx(const Order& o, const RefundPlan& plan, std::string_view reason,
                        std::string_view op, std::string_view mode, std::string_view ts);
  Result<bool> voidTx(const Order& o, std::string_view reason, std::string_view op,
                      std::string_view ts);
  Result<std::vector<Item>> priceAdded(const std::vector<ItemInput>& lines);
  // The parts a bundle line holds with the given choices (a group without one: its first).
  Result<std::vector<ItemComponent>> componentsOf(const catalog::Product& p,
                                                  const std::vector<Choice>& choices);
  Status addLinesTx(store::Tx& tx, int64_t order_id, const std::vector<Item>& lines);

  std::function<bool()> restock_on_refund_;
  std::function<bool()> deduct_on_serve_;
  store::Db& db_;
  catalog::Service& products_;
  stock::Service* stock_ = nullptr;
  member::Service* members_ = nullptr;
  Clock clock_;
  ReceiptHook receipt_;
  Hook on_created_;
  Hook on_void_;
  Hook on_reprint_;
};

}  // namespace tillhop::order
