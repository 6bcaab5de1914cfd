// The words and times a customer receipt shows in the shop's language: the printed time of the
// sale and the names of the payment methods. Pure text functions, used when a receipt is composed.
#pragma once
#include <string>
#include <string_view>

namespace tillhop::print {

// English languages ("en…", any case) get "05 Mar 2024 14:30" for a time stored as
// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM" or RFC 3339 (the wall time as written); every other
// language, and a time in any other form, gets the text unchanged.
std::string receiptTime(std::string_view time, std::string_view lang);

// The payment name for a method code: Chinese names for "zh…" languages, English otherwise;
// codes without a name print as they are.
std::string payMethodName(std::string_view code, std::string_view lang);

}  // namespace tillhop::print
