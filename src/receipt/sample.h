// A made-up sale for previewing the receipt: it has something on every line a receipt can show
// (two items, a discount, a member discount, rounding, two payments, points), so a manager sees
// the whole layout before saving the settings. It is never stored.
#pragma once
#include <string>
#include <string_view>

#include "order/order.h"

namespace tillhop::receipt {

// The sample in the shop's language (Chinese for "zh…" or empty, English otherwise), dated `at`.
order::Order SampleOrder(std::string_view lang, const std::string& at);

}  // namespace tillhop::receipt
