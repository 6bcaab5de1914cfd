/*
 * Builds the handler that answers browser requests from files held in memory. The lambda copies
 * only the span, so the array of files behind it must live as long as the handler does.
 */
#include "webui/webui.h"

#include <string>

#include "http/content_type.h"

namespace tillhop::webui {

http::Handler Handler(std::span<const embedded::File> files) {
  return [files](http::Request& req, http::Response& res) {
    auto notFound = [&] { res.Send(404, "text/plain; charset=utf-8", "404 page not found\n"); };
    if (files.empty()) return notFound();
    if (req.path.find('.') == std::string::npos) {
      auto index = embedded::Find(files, "index.html");
      if (!index) return notFound();
      res.Send(200, "text/html; charset=utf-8", std::string(*index));
      res.SetHeader("Cache-Control", "no-store, must-revalidate");
      res.SetHeader("Pragma", "no-cache");
      return;
    }
    // Files are looked up by names without a leading slash, so "/assets/app.js" becomes
    // "assets/app.js"; rel is a view into req.path and copies nothing.
    std::string_view rel = req.path;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    auto data = embedded::Find(files, rel);
    if (!data) return notFound();
    res.Send(200, std::string(http::ContentType(rel)), std::string(*data));
  };
}

}  // namespace tillhop::webui
