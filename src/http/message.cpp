/*
 * Turns the raw request target into path and query, and reshapes finished answers by cutting a
 * body to a byte range or compressing it. ApplyRange acts on a 206 answer only and may turn it
 * into 200 or 416; MaybeGzip skips what is still 206, so the offsets in Content-Range keep
 * describing the bytes sent. MaybeGzip combines the type check, the Accept-Encoding check and the
 * compressor, and leaves the body as it was when one of them declines or fails.
 */
#include "http/message.h"

#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <limits>

#include "util/text.h"

namespace tillhop::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole text must be digits: a sign, an inner space or a value beyond 64 bits gives nullopt
// rather than a partial or wrapped number.
std::optional<uint64_t> parseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string PercentDecode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Both digits must lie within the text, so "%4" at the end stays literal; "%41" becomes 4 * 16
    // + 1 = 65, an 'A'.
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

void DecodeTarget(std::string_view target, Request& req) {
  std::string absolute_path;
  if (size_t scheme = target.find("://");
      scheme != std::string_view::npos && !target.starts_with("/")) {
    size_t start = target.find_first_of("/?", scheme + 3);
    absolute_path = start == std::string_view::npos ? "/" : std::string(target.substr(start));
    if (absolute_path.front() == '?') absolute_path.insert(0, "/");
    // From here on target refers into absolute_path, which is why that string is declared outside
    // this block.
    target = absolute_path;
  }
  // The split comes before decoding, so an encoded "%3F" stays part of the path; in the same way
  // "%26" and "%3D" stay inside a key or value below.
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  req.path = PercentDecode(path, false);
  req.raw_query.clear();
  req.query.clear();
  if (q == std::string_view::npos) return;
  req.raw_query = std::string(target.substr(q + 1));
  std::string_view rest = req.raw_query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
    req.query.emplace(std::move(key), std::move(value));
  }
}

void ApplyRange(const Request& req, Response& res) {
  if (res.status != 206) return;
  std::string header = req.Header("Range");
  const uint64_t size = res.body.size();
  auto whole = [&] { res.status = 200; };
  std::string_view spec = trim(header);
  if (!StartsWith(ToLower(spec.substr(0, 6)), "bytes=")) return whole();
  spec = trim(spec.substr(6));
  if (spec.find(',') != std::string_view::npos) return whole();  // several ranges: sent whole
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole();
  std::string_view first_text = trim(spec.substr(0, dash));
  std::string_view last_text = trim(spec.substr(dash + 1));
  uint64_t first = 0, last = 0;
  if (first_text.empty()) {
    // "-N": the last N bytes.
    auto n = parseDigits(last_text);
    if (!n) return whole();
    // No byte can satisfy "-0" or a suffix of an empty body; leaving here also keeps size - 1
    // below from wrapping.
    if (*n == 0 || size == 0) {
      res.status = 416;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      res.body.clear();
      return;
    }
    // With a body of 100 bytes, "-30" gives 70 to 99 and "-500" gives 0 to 99.
    first = *n >= size ? 0 : size - *n;
    last = size - 1;
  } else {
    auto a = parseDigits(first_text);
    if (!a) return whole();
    std::optional<uint64_t> b;
    if (!last_text.empty()) {
      b = parseDigits(last_text);
      if (!b || *b < *a) return whole();
    }
    // This also catches an empty body, so size - 1 below cannot wrap.
    if (*a >= size) {
      res.status = 416;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
      res.body.clear();
      return;
    }
    first = *a;
    // An open end, or one past the body, stops at the last byte: "10-500" of 100 bytes gives 10 to
    // 99.
    last = b && *b < size ? *b : size - 1;
  }
  res.SetHeader("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                     "/" + std::to_string(size));
  // Both ends are inclusive, hence the + 1: 10 to 99 is 90 bytes.
  res.body = res.body.substr(first, last - first + 1);
}

bool AcceptsGzip(std::string_view accept_encoding) {
  // An entry naming gzip outranks "*" wherever it stands: "gzip;q=0, *" gives false.
  std::optional<bool> gzip, any;
  std::string_view rest = accept_encoding;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t semi = item.find(';');
    std::string coding = ToLower(trim(item.substr(0, semi)));
    bool allowed = true;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      // Only the weight matters: q=0 (or 0.0, 0.000) refuses the coding.
      size_t qpos = ToLower(params).find("q=");
      if (qpos != std::string::npos) {
        std::string_view q = trim(params.substr(qpos + 2));
        q = q.substr(0, q.find(';'));
        q = trim(q);
        // A weight counts as zero until a non-zero digit turns up: "0.5" allows the coding,
        // "0.000" refuses it.
        allowed = false;
        for (char c : q) {
          if (c >= '1' && c <= '9') allowed = true;
        }
      }
    }
    if (coding == "gzip" || coding == "x-gzip") gzip = allowed;
    if (coding == "*") any = allowed;
  }
  if (gzip) return *gzip;
  return any.value_or(false);
}

bool Compressible(std::string_view content_type) {
  std::string type = ToLower(trim(content_type.substr(0, content_type.find(';'))));
  if (StartsWith(type, "text/")) return true;
  for (std::string_view t : {"application/json", "application/javascript", "application/xml",
                             "image/svg+xml", "application/manifest+json"}) {
    if (type == t) return true;
  }
  return false;
}

std::optional<std::string> Gzip(std::string_view data) {
  z_stream zs = {};
  // 15 window bits plus 16: a gzip wrapper rather than zlib's own.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out;
  // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can
  // complete the stream.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

void MaybeGzip(const Request& req, Response& res, size_t min_size) {
  if (res.body.size() < min_size || res.status == 206 || res.status == 204) return;
  // zlib counts input and output in uInt; stopping at half its range leaves room for the output
  // bound, which can exceed the input size.
  if (res.body.size() > std::numeric_limits<uInt>::max() / 2) return;
  if (!res.Header("Content-Encoding").empty()) return;
  if (!Compressible(res.Header("Content-Type"))) return;
  std::string vary = res.Header("Vary");
  // Vary is set before the client's header is looked at, because a cache must also learn from an
  // uncompressed answer that the encoding depends on the request.
  res.SetHeader("Vary", vary.empty() ? "Accept-Encoding" : vary + ", Accept-Encoding");
  if (!AcceptsGzip(req.Header("Accept-Encoding"))) return;
  auto packed = Gzip(res.body);
  if (!packed || packed->size() >= res.body.size()) return;
  res.body = std::move(*packed);
  res.SetHeader("Content-Encoding", "gzip");
}

}  // namespace tillhop::http
