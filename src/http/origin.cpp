#include "http/origin.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "http/json.h"
#include "util/text.h"

namespace tillhop::http {

namespace {

constexpr std::string_view kMsgBadHost = "Host 不合法";
constexpr auto kRefreshEvery = std::chrono::seconds(1);
// A hostile page can make up names without end; past this many the rest go unreported.
constexpr size_t kMaxReported = 32;

// A host and its port as a Host field or an Origin writes them; port -1 when none is given.
struct Authority {
  std::string host;  // normalised: see canonical()
  int port = -1;
};

// One spelling per host: addresses in their standard text, names in lower case without the
// trailing dot of a fully qualified name.
std::string canonical(std::string_view host) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) return ip.to_string();
  std::string name = ToLower(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// "name", "name:port", "1.2.3.4:port", "[v6]:port"; nullopt for anything else.
std::optional<Authority> parseAuthority(std::string_view s) {
  Authority a;
  std::string_view host, port;
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(1, close - 1);
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address_v6(std::string(host), ec);
    if (ec) return std::nullopt;
  } else {
    size_t colon = s.find(':');
    host = s.substr(0, colon);
    if (colon != std::string_view::npos) port = s.substr(colon + 1);
    if (!std::all_of(host.begin(), host.end(), nameChar)) return std::nullopt;
  }
  if (host.empty() || port.size() > 5) return std::nullopt;
  if (!port.empty()) {
    int p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      p = p * 10 + (c - '0');
    }
    if (p > 65535) return std::nullopt;
    a.port = p;
  }
  a.host = canonical(host);
  return a;
}

bool loopback(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(host, ec);
  return !ec && ip.is_loopback();
}

// Methods that only read: everything else may change something.
bool safeMethod(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE";
}

// The origin a page on this server has: http:// and the Host it was loaded from.
bool sameOrigin(std::string_view origin, const std::optional<Authority>& host) {
  if (!host) return false;
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || ToLower(origin.substr(0, kScheme.size())) != kScheme) {
    return false;
  }
  auto from = parseAuthority(origin.substr(kScheme.size()));
  if (!from) return false;
  auto port = [](int p) { return p < 0 ? 80 : p; };
  return from->host == host->host && port(from->port) == port(host->port);
}

// What the guard shares between requests: the allowed names, and the machine's addresses as
// last read.
class Hosts {
 public:
  explicit Hosts(HostPolicy p) : policy_(std::move(p)) {
    for (const std::string& n : policy_.names) names_.push_back(canonical(n));
  }

  bool Allowed(const Authority& a) {
    if (a.port >= 0 && policy_.port && a.port != policy_.port()) return false;
    if (loopback(a.host)) return true;
    if (std::find(names_.begin(), names_.end(), a.host) != names_.end()) return true;
    return machineAddress(a.host);
  }

  void Refused(const Authority& a) {
    if (!policy_.refused) return;
    {
      std::lock_guard lock(mu_);
      if (reported_.size() >= kMaxReported ||
          std::find(reported_.begin(), reported_.end(), a.host) != reported_.end()) {
        return;
      }
      reported_.push_back(a.host);
    }
    policy_.refused(a.host);
  }

 private:
  bool machineAddress(const std::string& host) {
    if (!policy_.machine_addresses) return false;
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    bool fresh = read_ && now - read_at_ < kRefreshEvery;
    if (!fresh || std::find(addrs_.begin(), addrs_.end(), host) == addrs_.end()) {
      if (fresh) return false;
      addrs_.clear();
      for (const std::string& ip : policy_.machine_addresses()) addrs_.push_back(canonical(ip));
      read_ = true;
      read_at_ = now;
    }
    return std::find(addrs_.begin(), addrs_.end(), host) != addrs_.end();
  }

  HostPolicy policy_;
  std::vector<std::string> names_;
  std::mutex mu_;
  std::vector<std::string> addrs_;     // guarded by mu_
  std::vector<std::string> reported_;  // guarded by mu_
  bool read_ = false;
  std::chrono::steady_clock::time_point read_at_;
};

}  // namespace

bool IsHostName(std::string_view name) {
  if (name.empty()) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(std::string(name), ec);
  std::string bracketed = !ec ? "[" + std::string(name) + "]" : std::string(name);
  auto a = parseAuthority(bracketed);
  return a && a->port < 0;
}

Handler GuardOrigin(HostPolicy policy, Handler next) {
  auto hosts = std::make_shared<Hosts>(std::move(policy));
  return [hosts, next = std::move(next)](Request& req, Response& res) {
    // The transport has refused a repeated Host, and a missing one where HTTP/1.1 needs it; an
    // HTTP/1.0 request may still come without.
    std::string field = req.Header("Host");
    std::optional<Authority> host;
    if (!field.empty()) {
      host = parseAuthority(TrimSpace(field));
      if (!host) return kCodeMessage(res, 400, kMsgBadHost);
      if (!hosts->Allowed(*host)) {
        hosts->Refused(*host);
        return kCodeMessage(res, 421, kMsgForeignHost);
      }
    }
    if (!safeMethod(req.method)) {
      std::string origin = TrimSpace(req.Header("Origin"));
      bool cross = ToLower(TrimSpace(req.Header("Sec-Fetch-Site"))) == "cross-site";
      if (cross || (!origin.empty() && !sameOrigin(origin, host))) {
        return kCodeMessage(res, 403, kMsgCrossSite);
      }
    }
    next(req, res);
  };
}

}  // namespace tillhop::http
