// The read-only file server for the pictures folder. The path below the prefix is walked one
// segment at a time with openat and O_NOFOLLOW from the folder itself, so neither "..", nor a
// slash hidden in a segment, nor a symbolic link (to a file or a folder) can lead outside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "http/content_type.h"
#include "images/images.h"
#include "images/routes.h"
#include "util/text.h"

namespace tillhop::images {

namespace {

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

std::optional<time_t> parseHttpDate(const std::string& s) {
  struct tm tm = {};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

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

// The folder's entries as links, folders with a trailing "/".
void listFolder(int dir_fd, http::Response& res) {
  int dup_fd = ::dup(dir_fd);
  DIR* d = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!d) {
    if (dup_fd >= 0) ::close(dup_fd);
    res.Send(500, "text/plain; charset=utf-8", "Error reading directory\n");
    return;
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (e->d_type == DT_DIR) name += "/";
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<pre>\n";
  for (const std::string& n : names) {
    body += "<a href=\"" + htmlEscape(pathEscape(n)) + "\">" + htmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  res.Send(200, "text/html; charset=utf-8", std::move(body));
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

        Fd cur(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!cur.ok()) return notFound(res);
        for (const std::string& s : segs) {
          Fd next(::openat(cur.get(), s.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
          if (!next.ok()) return notFound(res);
          cur = std::move(next);
        }
        struct stat st;
        if (::fstat(cur.get(), &st) != 0) return notFound(res);
        if (S_ISDIR(st.st_mode)) {
          if (!want_folder) {
            // A folder named without its slash: send the client to the folder's own address.
            std::string to = req.path + "/";
            res.status = 301;
            res.SetHeader("Location", to);
            return;
          }
          return listFolder(cur.get(), res);
        }
        if (!S_ISREG(st.st_mode) || want_folder) return notFound(res);

        std::string last_modified = httpDate(st.st_mtime);
        if (auto since = parseHttpDate(req.Header("If-Modified-Since"));
            since && st.st_mtime <= *since) {
          res.status = 304;
          res.SetHeader("Last-Modified", last_modified);
          return;
        }
        std::string body;
        if (!readAll(cur.get(), static_cast<size_t>(st.st_size), body)) return notFound(res);
        res.Send(200, std::string(http::ContentType(segs.back())), std::move(body));
        res.SetHeader("Last-Modified", last_modified);
        res.SetHeader("Accept-Ranges", "bytes");
        // The listener cuts a whole body to the requested range (and answers a range it cannot
        // satisfy with 416 itself); the status says that the answer is partial.
        if (!req.Header("Range").empty()) res.status = 206;
      };
}

}  // namespace tillhop::images
