// The record form of an order: every field of Order under its own name, in declaration order,
// with empty texts and zeros written out. The table routes answer with it.
#include "order/internal.h"
#include "order/routes.h"

namespace tillhop::order {

using http::Json;

namespace {

Json itemRecord(const Item& it) {
  Json j = Json::object();
  j["ProductID"] = it.ProductID;
  j["Name"] = it.Name;
  j["Price"] = it.Price;
  j["OriginalPrice"] = it.OriginalPrice;
  j["Overridden"] = it.Overridden;
  j["Qty"] = it.Qty;
  j["Amount"] = it.Amount;
  j["Cost"] = it.Cost;
  j["RefundedQty"] = it.RefundedQty;
  j["ServedQty"] = it.ServedQty;
  j["Category"] = it.Category;
  j["Components"] = it.Components.empty() ? Json(nullptr) : componentsJSON(it.Components);
  return j;
}

Json paymentRecord(const Payment& p) {
  Json j = Json::object();
  j["Method"] = p.Method;
  j["Amount"] = p.Amount;
  j["MemberID"] = p.MemberID;
  return j;
}

// A list of records, or null when there is none.
template <class T, class F>
Json records(const std::vector<T>& v, F one) {
  if (v.empty()) return nullptr;
  Json arr = Json::array();
  for (const T& x : v) arr.push_back(one(x));
  return arr;
}

}  // namespace

Json RecordJSON(const Order& o) {
  Json j = Json::object();
  j["ID"] = o.ID;
  j["OrderNo"] = o.OrderNo;
  j["BizDate"] = o.BizDate;
  j["Status"] = o.Status;
  j["Total"] = o.Total;
  j["Discount"] = o.Discount;
  j["Payable"] = o.Payable;
  j["Cash"] = o.Cash;
  j["Change"] = o.Change;
  j["PrintStatus"] = o.PrintStatus;
  j["CreatedAt"] = o.CreatedAt;
  j["Refunded"] = o.Refunded;
  j["RefundedAt"] = o.RefundedAt;
  j["HeldAt"] = o.HeldAt;
  j["TableName"] = o.TableName;
  j["RoundOff"] = o.RoundOff;
  j["MemberDiscount"] = o.MemberDiscount;
  j["PointsEarned"] = o.PointsEarned;
  j["MemberID"] = o.MemberID;
  j["ShiftID"] = o.ShiftID;
  j["Operator"] = o.Operator;
  j["CrossDayFrom"] = o.CrossDayFrom;
  j["VoidedAt"] = o.VoidedAt;
  j["VoidReason"] = o.VoidReason;
  j["VoidOperator"] = o.VoidOperator;
  j["Payments"] = records(o.Payments, paymentRecord);
  j["Items"] = records(o.Items, itemRecord);
  return j;
}

}  // namespace tillhop::order
