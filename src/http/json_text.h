// JSON written straight into a string, for answers too large to build as a document first (a
// list of every product). The bytes are those writeJSON would write for the same values: no
// spaces, UTF-8 kept as it is, invalid UTF-8 replaced by U+FFFD, numbers in the same forms.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"

namespace tillhop::http {

// A string value, quotes and escapes included.
void AppendJSONString(std::string& out, std::string_view s);
void AppendJSONInt(std::string& out, int64_t v);
// A floating-point number in the shortest form that reads back the same ("12.5", "13.0",
// "1e+20"); not-a-number and infinities as null.
void AppendJSONDouble(std::string& out, double v);
void AppendJSONBool(std::string& out, bool v);

// Status, Content-Type "application/json; charset=utf-8", the text and one newline.
void WriteJSONText(Response& res, int status, std::string text);

}  // namespace tillhop::http
