// GBK, the simplified-Chinese national code page the receipt printers read. One encoder (glibc's
// iconv table) is opened on first use and shared by every rendering; it keeps nothing between
// calls.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tillhop::escpos {

// s in GBK, or nullopt when any character of s is not in GBK (most emoji) or s is not UTF-8.
// Safe to call from several threads at once.
std::optional<std::string> EncodeGBK(std::string_view s);

}  // namespace tillhop::escpos
