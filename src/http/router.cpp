/*
 * Matches a request's method and path against registered patterns and runs the handler of the most
 * specific one. Handle parses each pattern into literal and wildcard segments, and Serve
 * normalises the path, lets find pick the pattern and fill the parameters, then answers with a
 * redirect, a 404 or the handler. Patterns and paths are split by the same function, so a trailing
 * slash shows up in both as an empty last segment.
 */
#include "http/router.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tillhop::http {

namespace {

// Gives at least one segment even for an empty path, which is why Handle may call back() on the
// result.
std::vector<std::string> splitPath(std::string_view path) {
  // "/a/b/" -> {"a","b",""}; "/" -> {""}
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t pos = path.find('/', start);
    if (pos == std::string_view::npos) {
      out.emplace_back(path.substr(start));
      return out;
    }
    out.emplace_back(path.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

// Resolves segments on a stack: "/a/./b/../c/" becomes "/a/c/". A ".." at the root is dropped, so
// the result never climbs above "/".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string> stack;
  for (const std::string& seg : splitPath(path)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(seg);
  }
  std::string out;
  for (const std::string& s : stack) out += "/" + s;
  if (out.empty()) return "/";
  if (path.back() == '/') out += "/";
  return out;
}

void Router::Handle(std::string_view pattern, Handler handler) {
  Pattern p;
  p.text = std::string(pattern);
  std::string_view path = pattern;
  size_t space = pattern.find(' ');
  if (space != std::string_view::npos) {
    p.method = std::string(pattern.substr(0, space));
    path = pattern.substr(space + 1);
  }
  if (path.empty() || path.front() != '/') {
    std::fprintf(stderr, "router: bad pattern %s\n", p.text.c_str());
    std::abort();
  }
  std::vector<std::string> segs = splitPath(path);
  // The empty last segment marks a subtree and is removed; "/" is left with no segments and so
  // matches every path.
  if (segs.back().empty()) {
    p.subtree = true;
    segs.pop_back();
  }
  for (const std::string& s : segs) {
    Segment seg;
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
      seg.wildcard = true;
      seg.text = s.substr(1, s.size() - 2);
    } else {
      seg.text = s;
    }
    p.segments.push_back(std::move(seg));
  }
  // Wildcard names do not count: "/a/{id}" and "/a/{name}" match the same paths, so the second one
  // aborts.
  for (const Pattern& q : patterns_) {
    bool same =
        q.method == p.method && q.subtree == p.subtree && q.segments.size() == p.segments.size();
    for (size_t i = 0; same && i < q.segments.size(); ++i) {
      same = q.segments[i].wildcard == p.segments[i].wildcard &&
             (q.segments[i].wildcard || q.segments[i].text == p.segments[i].text);
    }
    if (same) {
      std::fprintf(stderr, "router: pattern %s registered twice\n", p.text.c_str());
      std::abort();
    }
  }
  p.handler = std::move(handler);
  patterns_.push_back(std::move(p));
}

// Expects two patterns that both match the path. The leftmost literal against a wildcard decides
// first, then exact over subtree, then the longer subtree.
bool Router::moreSpecific(const Pattern& a, const Pattern& b, const std::string& method) {
  size_t n = std::min(a.segments.size(), b.segments.size());
  for (size_t i = 0; i < n; ++i) {
    bool aw = a.segments[i].wildcard, bw = b.segments[i].wildcard;
    if (aw != bw) return !aw;
  }
  if (a.subtree != b.subtree) return !a.subtree;
  if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  // For HEAD, a HEAD pattern ranks 2, a GET pattern 1 and one without a method 0.
  auto rank = [&](const Pattern& p) { return p.method.empty() ? 0 : p.method == method ? 2 : 1; };
  return rank(a) > rank(b);
}

const Router::Pattern* Router::find(const std::string& method, const std::string& path,
                                    std::map<std::string, std::string>* params) const {
  std::vector<std::string> segs = splitPath(path);
  const Pattern* best = nullptr;
  for (const Pattern& p : patterns_) {
    if (!p.method.empty() && p.method != method && !(p.method == "GET" && method == "HEAD")) {
      continue;
    }
    // A subtree needs at least one segment more than its own: "/images/" splits into two and fits,
    // "/images" into one and does not.
    if (p.subtree ? segs.size() <= p.segments.size() : segs.size() != p.segments.size()) continue;
    bool ok = true;
    for (size_t i = 0; ok && i < p.segments.size(); ++i) {
      const Segment& s = p.segments[i];
      ok = s.wildcard ? !segs[i].empty() : s.text == segs[i];
    }
    if (!ok) continue;
    if (!best || moreSpecific(p, *best, method)) best = &p;
  }
  if (best && params) {
    params->clear();
    for (size_t i = 0; i < best->segments.size(); ++i) {
      if (best->segments[i].wildcard) (*params)[best->segments[i].text] = segs[i];
    }
  }
  return best;
}

void Router::Serve(Request& req, Response& res) const {
  auto redirect = [&](const std::string& to) {
    std::string location = to;
    if (!req.raw_query.empty()) location += "?" + req.raw_query;
    res.status = 301;
    res.SetHeader("Location", location);
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.body = "<a href=\"" + location + "\">Moved Permanently</a>.\n";
  };
  if (req.method != "CONNECT") {
    std::string clean = CleanPath(req.path);
    if (clean != req.path) {
      redirect(clean);
      return;
    }
  }
  const Pattern* p = find(req.method, req.path, &req.params);
  // "/images" when only "/images/" exists as a subtree: send the client to the subtree's root.
  bool exact = p && (!p->subtree || splitPath(req.path).size() == p->segments.size() + 1);
  if (!exact && !req.path.ends_with("/")) {
    std::string with_slash = req.path + "/";
    // Passing null keeps this probe from overwriting the parameters already filled for `p`, which
    // may still be served.
    const Pattern* q = find(req.method, with_slash, nullptr);
    // The size test accepts only the subtree's own root. For "/x/y" under the pattern "/", the
    // probe has three segments, not one, so no redirect is sent.
    if (q && q->subtree && splitPath(with_slash).size() == q->segments.size() + 1) {
      redirect(with_slash);
      return;
    }
  }
  // A path registered only under other methods ends here too, as a 404.
  if (!p) {
    res.Send(404, "text/plain; charset=utf-8", "404 page not found\n");
    return;
  }
  p->handler(req, res);
}

}  // namespace tillhop::http
