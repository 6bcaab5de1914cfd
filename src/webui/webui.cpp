#include "webui/webui.h"

#include <string>

namespace tillhop::webui {

std::string_view ContentType(std::string_view path) {
  size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
  };
  for (const Entry& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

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
    std::string_view rel = req.path;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    auto data = embedded::Find(files, rel);
    if (!data) return notFound();
    res.Send(200, std::string(ContentType(rel)), std::string(*data));
  };
}

}  // namespace tillhop::webui
