// The request router. Patterns are "METHOD /path" or "/path" (any method):
//  - a segment "{name}" matches exactly one non-empty segment, read back with Request::Param;
//  - a path ending in "/" matches every path below it (a subtree);
//  - a GET pattern also answers HEAD;
//  - the most specific matching pattern wins (literal segments before {name}, exact before
//    subtree, longer subtree before shorter, a named method before none);
//  - a path not in clean form (double slashes, "." or "..") is redirected to its clean form, and
//    a subtree's root named without its trailing slash is redirected to it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"

namespace tillhop::http {

class Router {
 public:
  // Registers a handler; registering the same pattern twice is a programming error (aborts).
  void Handle(std::string_view pattern, Handler handler);
  // Answers the request: the matched handler, a redirect, or 404 when nothing matches.
  void Serve(Request& req, Response& res) const;

 private:
  struct Segment {
    bool wildcard = false;
    std::string text;  // literal text or the wildcard's name
  };
  struct Pattern {
    std::string text;
    std::string method;  // "" = any method
    std::vector<Segment> segments;
    bool subtree = false;
    Handler handler;
  };

  const Pattern* find(const std::string& method, const std::string& path,
                      std::map<std::string, std::string>* params) const;
  static bool moreSpecific(const Pattern& a, const Pattern& b, const std::string& method);

  std::vector<Pattern> patterns_;
};

// Clean form of a URL path: one leading "/", no empty, "." or ".." segments, a trailing "/"
// kept when the original had one.
std::string CleanPath(std::string_view path);

}  // namespace tillhop::http
