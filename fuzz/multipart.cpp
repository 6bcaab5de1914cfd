// The multipart reader behind picture and logo uploads. Input: the Content-Type value, a line
// feed, then the body. A form it accepts stays within the part limit and every part's bytes come
// from the body.
#include "http/multipart.h"

#include <cstdint>
#include <string_view>

#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tillhop::http;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view type = in.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? "" : in.substr(nl + 1);
  (void)IsMultipartForm(type);
  auto parts = ParseMultipart(type, body);
  if (!parts) return 0;
  FUZZ_CHECK(parts->size() <= kMaxFormParts, "more parts than the limit");
  for (const FormFile& p : *parts) {
    FUZZ_CHECK(body.find(p.content) != std::string_view::npos, "a part's bytes not in the body");
  }
  return 0;
}
