#include "escpos/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace tillhop::escpos {

namespace {

// glibc's conversion descriptors carry shift state and are not safe to share between threads
// unguarded, so calls take turns; each call starts from the initial state.
class Encoder {
 public:
  Encoder() : cd_(iconv_open("GBK", "UTF-8")) {}
  ~Encoder() {
    if (ok()) iconv_close(cd_);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  std::optional<std::string> encode(std::string_view s) {
    if (!ok()) return std::nullopt;
    std::lock_guard lock(mu_);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // A GBK character never takes more bytes than its UTF-8 form.
    std::string out(s.size(), '\0');
    char* in = const_cast<char*>(s.data());
    size_t in_left = s.size();
    char* dst = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
      size_t n = iconv(cd_, &in, &in_left, &dst, &out_left);
      if (n != static_cast<size_t>(-1)) {
        if (n > 0) return std::nullopt;  // something was substituted, not encoded
        break;
      }
      if (errno != E2BIG) return std::nullopt;  // EILSEQ / EINVAL: not encodable
      size_t used = out.size() - out_left;
      out.resize(out.size() * 2 + 16);
      dst = out.data() + used;
      out_left = out.size() - used;
    }
    out.resize(out.size() - out_left);
    return out;
  }

 private:
  // (iconv_t)-1 is how iconv_open reports failure.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  iconv_t cd_;
  std::mutex mu_;
};

Encoder& shared() {
  static Encoder enc;
  return enc;
}

}  // namespace

std::optional<std::string> EncodeGBK(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) return std::string(s);  // GBK keeps ASCII as it is
  return shared().encode(s);
}

}  // namespace tillhop::escpos
