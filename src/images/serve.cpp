// The read-only file server for the pictures folder. The path below the prefix is walked one
// segment at a time with openat and O_NOFOLLOW from the folder itself, so neither "..", nor a
// slash hidden in a segment, nor a symbolic link (to a file or a folder) can lead outside it.
// On Windows each segment is looked up below the folder reached so far, and a reparse point
// (symbolic link, junction) is refused the same way.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "http/content_type.h"
#include "images/images.h"
#include "images/routes.h"
#include "util/file.h"
#include "util/text.h"

namespace tillhop::images {

namespace {

#ifndef _WIN32
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};
#endif

void notFound(http::Response& res) {
  res.Send(404, "text/plain; charset=utf-8", "404 page not found\n");
}

std::string httpDate(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

#ifdef _WIN32
// Windows has no strptime: the fields are read back and the date accepted only when it formats
// to the very same text.
std::optional<time_t> parseHttpDate(const std::string& s) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char wday[4] = {}, mon[4] = {};
  struct tm tm = {};
  if (std::sscanf(s.c_str(), "%3s %d %3s %d %d:%d:%d GMT", wday, &tm.tm_mday, mon, &tm.tm_year,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 7) {
    return std::nullopt;
  }
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(mon) == kMonths[i]) tm.tm_mon = i;
  }
  if (tm.tm_mon < 0) return std::nullopt;
  tm.tm_year -= 1900;
  time_t t = _mkgmtime(&tm);
  if (t == -1 || httpDate(t) != s) return std::nullopt;
  return t;
}
#else
std::optional<time_t> parseHttpDate(const std::string& s) {
  struct tm tm = {};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return timegm(&tm);
}
#endif

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string pathEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

#ifdef _WIN32
// One file or folder reached by the walk.
struct Node {
  std::wstring path;
  WIN32_FILE_ATTRIBUTE_DATA attr{};
  bool dir() const { return attr.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY; }
};

std::optional<Node> lookUp(std::wstring path, bool allow_reparse) {
  Node n{std::move(path)};
  if (!GetFileAttributesExW(n.path.c_str(), GetFileExInfoStandard, &n.attr)) return std::nullopt;
  if (!allow_reparse && (n.attr.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::nullopt;
  }
  return n;
}

time_t unixTime(const FILETIME& ft) {
  uint64_t t = (uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000000u;
  return static_cast<time_t>(t - 11644473600u);
}

// The folder's entry names, folders with a trailing "/"; nullopt when it cannot be read.
std::optional<std::vector<std::string>> entryNames(const Node& dir) {
  WIN32_FIND_DATAW e;
  HANDLE h = FindFirstFileW((dir.path + L"\\*").c_str(), &e);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    std::string name = FromWide(e.cFileName);
    if (name == "." || name == "..") continue;
    if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name += "/";
    names.push_back(std::move(name));
  } while (FindNextFileW(h, &e));
  FindClose(h);
  return names;
}

bool readAll(const Node& file, size_t size, std::string& out) {
  HANDLE h = CreateFileW(file.path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 20));
    if (!ReadFile(h, out.data() + done, want, &n, nullptr) || n == 0) break;
    done += n;
  }
  CloseHandle(h);
  out.resize(done);
  return done == size;
}
#else
// The folder's entry names, folders with a trailing "/"; nullopt when it cannot be read.
std::optional<std::vector<std::string>> entryNames(int dir_fd) {
  int dup_fd = ::dup(dir_fd);
  DIR* d = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!d) {
    if (dup_fd >= 0) ::close(dup_fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) name += "/";
    names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

bool readAll(int fd, size_t size, std::string& out) {
  out.resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return done == size;
}

#endif

// A folder's entries (from entryNames) as links, in name order.
void listFolder(std::optional<std::vector<std::string>> names, http::Response& res) {
  if (!names) {
    res.Send(500, "text/plain; charset=utf-8", "Error reading directory\n");
    return;
  }
  std::sort(names->begin(), names->end());
  std::string body = "<pre>\n";
  for (const std::string& n : *names) {
    body += "<a href=\"" + htmlEscape(pathEscape(n)) + "\">" + htmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  res.Send(200, "text/html; charset=utf-8", std::move(body));
}

}  // namespace

http::Handler FileServer(std::string dir, std::string prefix) {
  return
      [dir = std::move(dir), prefix = std::move(prefix)](http::Request& req, http::Response& res) {
        if (!StartsWith(req.path, prefix)) return notFound(res);
        std::string rel = req.path.substr(prefix.size());
        bool want_folder = rel.empty() || rel.back() == '/';
        if (rel.find('\\') != std::string::npos || rel.find('\0') != std::string::npos) {
          return notFound(res);
        }
        std::vector<std::string> segs = Split(rel, '/');
        if (want_folder && !segs.empty()) segs.pop_back();
        for (const std::string& s : segs) {
          if (s.empty() || s == "." || s == "..") return notFound(res);
        }

#ifdef _WIN32
        // A segment holding a drive or stream separator names no file in the folder.
        for (const std::string& seg : segs) {
          if (seg.find(':') != std::string::npos) return notFound(res);
        }
        auto cur = lookUp(Wide(dir), true);
        if (!cur || !cur->dir()) return notFound(res);
        for (const std::string& seg : segs) {
          std::wstring w = Wide(seg);
          if (w.empty()) return notFound(res);
          cur = lookUp(cur->path + L"\\" + w, false);
          if (!cur) return notFound(res);
        }
        bool is_dir = cur->dir();
        bool is_file = !is_dir && !(cur->attr.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
        time_t mtime = unixTime(cur->attr.ftLastWriteTime);
        size_t size =
            static_cast<size_t>(uint64_t(cur->attr.nFileSizeHigh) << 32 | cur->attr.nFileSizeLow);
        const Node& node = *cur;
#else
        Fd cur(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!cur.ok()) return notFound(res);
        for (const std::string& s : segs) {
          Fd next(::openat(cur.get(), s.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
          if (!next.ok()) return notFound(res);
          cur = std::move(next);
        }
        struct stat st;
        if (::fstat(cur.get(), &st) != 0) return notFound(res);
        bool is_dir = S_ISDIR(st.st_mode);
        bool is_file = S_ISREG(st.st_mode);
        time_t mtime = st.st_mtime;
        size_t size = static_cast<size_t>(st.st_size);
        int node = cur.get();
#endif
        if (is_dir) {
          if (!want_folder) {
            // A folder named without its slash: send the client to the folder's own address.
            std::string to = req.path + "/";
            res.status = 301;
            res.SetHeader("Location", to);
            return;
          }
          return listFolder(entryNames(node), res);
        }
        if (!is_file || want_folder) return notFound(res);

        std::string last_modified = httpDate(mtime);
        if (auto since = parseHttpDate(req.Header("If-Modified-Since")); since && mtime <= *since) {
          res.status = 304;
          res.SetHeader("Last-Modified", last_modified);
          return;
        }
        std::string body;
        if (!readAll(node, size, body)) return notFound(res);
        res.Send(200, std::string(http::ContentType(segs.back())), std::move(body));
        res.SetHeader("Last-Modified", last_modified);
        res.SetHeader("Accept-Ranges", "bytes");
        // The listener cuts a whole body to the requested range (and answers a range it cannot
        // satisfy with 416 itself); the status says that the answer is partial.
        if (!req.Header("Range").empty()) res.status = 206;
      };
}

}  // namespace tillhop::images
