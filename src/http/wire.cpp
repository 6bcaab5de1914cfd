/*
 * Checks a request's head and turns answers into bytes. serialize and streamHead share the status
 * line and the field filter, then add their own framing: a length for a sized answer, a closing
 * connection for a stream. plainAnswer needs no response record. The only state kept between calls
 * is the date text, held per thread and so used without a lock.
 */
#include "http/wire.h"

#include <ctime>
#include <utility>

#include "util/text.h"

namespace tillhop::http {

// The reference points at this thread's cached text, which a later call on the same thread may
// rewrite.
const std::string& httpDate() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = std::time(nullptr);
  if (now != last || text.empty()) {
    last = now;
    struct tm tm;
#if defined(_WIN32)
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char buf[64];
    size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text.assign(buf, n);
  }
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds ASCII letters only, so the result does not depend on the locale.
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {

bool headerSafe(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

// "HTTP/1.1 200 OK\r\n", or HTTP/1.0 for a client that spoke it.
std::string statusLine(int code, int version) {
  beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
  std::string line = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  line += std::to_string(code);
  line += ' ';
  line.append(reason.data(), reason.size());
  line += "\r\n";
  return line;
}

// The handler's header fields, but for those that would split the head and the framing fields
// the serializer writes itself.
void appendFields(std::string& head, const Response& res) {
  for (const auto& [k, v] : res.headers) {
    if (k.empty() || !headerSafe(k) || !headerSafe(v)) continue;  // never split the head
    if (iequals(k, "Content-Length") || iequals(k, "Connection") ||
        iequals(k, "Transfer-Encoding") || iequals(k, "Date")) {
      continue;
    }
    head += k;
    head += ": ";
    head += v;
    head += "\r\n";
  }
}

}  // namespace

int headRefusal(const Request& req, int version) {
  int hosts = 0;
  for (const auto& [name, value] : req.headers) {
    if (iequals(name, "Host")) ++hosts;
    if (!iequals(name, "Transfer-Encoding")) continue;
    // The value may list several codings: "gzip, chunked" gives 501 because of gzip, while empty
    // items are passed over. This return comes before the Host count is judged.
    for (const std::string& coding : Split(value, ',')) {
      std::string c = TrimSpace(coding);
      if (!c.empty() && !iequals(c, "chunked")) return 501;
    }
  }
  // Two Host fields are refused in any version; none is accepted only below HTTP/1.1.
  if (hosts > 1 || (hosts == 0 && version >= 11)) return 400;
  return 0;
}

Wire serialize(Response& res, bool head_only, bool close, int version) {
  Wire w;
  int code = res.status;
  w.head.reserve(256);
  w.head += statusLine(code, version);
  bool no_body = code == 204 || code == 304 || (code >= 100 && code < 200);
  // Must run before appendFields, which copies the type into the head.
  if (!no_body && !res.body.empty() && res.Header("Content-Type").empty()) {
    res.SetHeader("Content-Type", "text/plain");
  }
  appendFields(w.head, res);
  w.head += "Date: ";
  w.head += httpDate();
  w.head += "\r\n";
  // HEAD reports the length the body would have had, so the size is taken before the body is moved
  // out below.
  if (!no_body) w.head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (close) {
    w.head += "Connection: close\r\n";
  } else if (version == 10) {
    // HTTP/1.1 connections persist by default, so only a 1.0 client has to be told.
    w.head += "Connection: keep-alive\r\n";
  }
  w.head += "\r\n";
  if (!no_body && !head_only) w.body = std::move(res.body);
  return w;
}

std::string streamHead(const Response& res, int version) {
  std::string head = statusLine(res.status, version);
  appendFields(head, res);
  // No length: the stream's body ends when the connection closes.
  head += "Date: " + httpDate() + "\r\nConnection: close\r\n\r\n";
  return head;
}

std::string plainAnswer(int code) {
  beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
  std::string text = std::to_string(code) + " " + std::string(reason) + "\n";
  // The length covers the final newline: code 400 gives "400 Bad Request\n", 16 bytes.
  return "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

}  // namespace tillhop::http
