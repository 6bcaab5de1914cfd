/*
 * Turns a response into the start of an event stream and formats single events as text.
 */
#include "http/sse.h"

#include "http/request.h"

namespace tillhop::http {

void StartEventStream(Response& res, StreamStart start) {
  res.status = 200;
  res.SetHeader("Content-Type", "text/event-stream; charset=utf-8");
  res.SetHeader("Cache-Control", "no-store");
  // Proxies that buffer would hold events back.
  res.SetHeader("X-Accel-Buffering", "no");
  res.body.clear();
  res.stream = std::move(start);
}

std::string EventText(int64_t id, std::string_view event, std::string_view data) {
  std::string out = "id: " + std::to_string(id) + "\n";
  if (!event.empty()) {
    out += "event: ";
    out += event;
    out += "\n";
  }
  size_t start = 0;
  // Runs once even for empty data, giving one bare "data: " line. Data "a\nb" gives "data: a" and
  // "data: b", since a raw line break would end the field early.
  for (;;) {
    size_t nl = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += "\n";
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  out += "\n";
  return out;
}

}  // namespace tillhop::http
