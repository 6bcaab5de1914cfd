/*
 * Maps a file path to the Content-Type it is served with, by looking up its last dot and what
 * follows in a fixed table.
 */
#include "http/content_type.h"

namespace tillhop::http {

std::string_view ContentType(std::string_view path) {
  // The last dot counts, so "app.min.js" is looked up as ".js"; the comparison is exact, leading
  // dot included.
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
    // The view refers to a string literal, so it stays valid after the call.
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace tillhop::http
