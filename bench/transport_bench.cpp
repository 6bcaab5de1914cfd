// Transport figures against real server processes: requests per second for GET /pos/v1/health
// and GET /version from keep-alive connections, and, with many idle and slow connections open,
// a fresh client's health latency, the server's thread count and its resident memory per idle
// connection. With --baseline it runs a second executable (an earlier build) through the same
// rounds in the same run, alternating, and prints the ratios.
//
//   transport_bench --server BIN [--baseline BIN] [--conns 16] [--seconds 3] [--rounds 2]
//                   [--idle 1000] [--slow 200] [--dir DIR]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Measures servers it starts itself, as child processes on loopback ports. Conn is the client used
// both for throughput in rate and for the start-up probe in ServerProcess. main takes throughput
// first, one server at a time, then starts a new server per executable for underCrowd, which holds
// a Crowd of open sockets while fresh Conns ask for health. The scope of a ServerProcess is the
// life of its server: the constructor returns once health answers, and the destructor stops and
// reaps the child. The descriptor limit has to be raised before the first server starts, because
// the children inherit it.
struct Options {
  std::string server, baseline, dir;
  int conns = 16;
  double seconds = 3;
  int rounds = 2;
  int idle = 1000;
  int slow = 200;
};

// Returns a connected loopback descriptor that the caller must close, or -1. SOCK_CLOEXEC keeps
// these sockets out of servers started later, which would otherwise hold them open.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Without Nagle's algorithm small writes leave at once, such as the single bytes the Crowd's
  // trickler sends.
  int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

// One keep-alive connection that sends a GET and reads the answer (Content-Length framed).
class Conn {
 public:
  explicit Conn(int port) : port_(port), fd_(connectTo(port)) {}
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  // True when a 200 came back within the limit; reconnects once if the server had closed.
  bool Get(const std::string& path, std::chrono::milliseconds limit = 10s) {
    // The second attempt covers a keep-alive connection the server ended between two requests. A
    // failed send, a closed connection or an unreadable status leads to it; a time-out does not.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) fd_ = connectTo(port_);
      if (fd_ < 0) return false;
      std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        int status = read(Steady::now() + limit);
        if (status > 0) return status == 200;
        if (status == -2) return false;  // time-out: not worth a retry
      }
      ::close(fd_);
      fd_ = -1;
      // Bytes of a half-read answer must not be taken for the start of the answer on the new
      // connection.
      in_.clear();
    }
    return false;
  }

 private:
  // Status of one answer; -1 when the connection closed, -2 on time-out.
  int read(Steady::time_point deadline) {
    // Position of the blank line that ends the head. The search runs again after each fill, since
    // the head may arrive in pieces.
    size_t head_end;
    while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
      int r = fill(deadline);
      // Shifts fill's results out of the range of real statuses: closed, 0, becomes -1, and
      // time-out, -1, becomes -2.
      if (r <= 0) return r == 0 ? -1 : -2;
    }
    // The code starts at offset 9: "HTTP/1.1 " is nine characters, so "HTTP/1.1 200 OK" gives 200.
    int status = std::atoi(in_.c_str() + 9);
    size_t length = 0;
    std::string head = in_.substr(0, head_end);
    // Header names are case-insensitive, so the search below runs on a lower-case copy.
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      // 17 is the length of "\r\ncontent-length:", and strtoull skips the space after it. Without
      // this header the body counts as empty.
      length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }
    // The 4 is the blank line's own "\r\n\r\n". A head of 100 bytes with a 20-byte body needs 124
    // bytes in the buffer.
    while (in_.size() < head_end + 4 + length) {
      int r = fill(deadline);
      if (r <= 0) return r == 0 ? -1 : -2;
    }
    // Removes just this answer, so that the next read starts at a status line.
    in_.erase(0, head_end + 4 + length);
    return status;
  }
  // Waits for one chunk and appends it: 1 when bytes came, 0 when the connection closed or failed,
  // -1 when time ran out. The deadline is absolute, so an answer that trickles in cannot extend
  // the limit. Less than a millisecond left rounds down to 0 and counts as time-out.
  int fill(Steady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return -1;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    in_.append(buf, static_cast<size_t>(n));
    return 1;
  }

  int port_;
  int fd_;
  std::string in_;
};

// The port stays 0 in the bind, which makes the kernel pick an unused one; getsockname then tells
// which.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// A server process on a fresh data directory.
class ServerProcess {
 public:
  ServerProcess(const std::string& bin, const fs::path& dir) {
    fs::create_directories(dir);
    port_ = freePort();
    pid_ = ::fork();
    // The child silences its output and becomes the server. If exec fails it leaves through _exit,
    // so that it neither flushes the parent's copied stdio buffers nor runs its exit handlers.
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string addr = "127.0.0.1:" + std::to_string(port_);
      std::string db = (dir / "pos.db").string();
      ::execl(bin.c_str(), bin.c_str(), "-addr", addr.c_str(), "-db", db.c_str(), "-admin-pin",
              "1234", "-no-backup", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    auto deadline = Steady::now() + 20s;
    while (Steady::now() < deadline) {
      // A new connection for each probe: until the server listens, connecting is refused at once
      // and the pause below sets the pace.
      Conn c(port_);
      if (c.Get("/pos/v1/health", 1s)) return;
      std::this_thread::sleep_for(50ms);
    }
    std::cerr << "server did not start: " << bin << "\n";
    std::exit(1);
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    int status;
    // Up to 100 waits of 50 ms, so about 5 s for a clean stop after SIGTERM.
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    // Zero means the child still runs. If the loop above already reaped it, this call returns -1
    // and the kill is skipped.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }
  // A field of /proc/PID/status ("Threads", "VmRSS"), as a number.
  long Status(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      // A line such as "VmRSS:   20480 kB" gives 20480: atol skips the blanks and stops at the
      // unit. The colon in the match keeps a key from matching a longer field name. A missing
      // field or process gives -1.
      if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Requests per second from `conns` keep-alive connections over `seconds`.
double rate(int port, const std::string& path, int conns, double seconds) {
  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < conns; ++i) {
    threads.emplace_back([&] {
      Conn c(port);
      while (!stop) {
        if (c.Get(path)) {
          ++done;
        } else {
          ++failed;
        }
      }
    });
  }
  auto start = Steady::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Counted before the threads are told to stop, and the time is taken before they are joined,
  // because a join can wait for a Get that is still in progress. 30000 answers in 3 s give 10000
  // per second.
  long at_stop = done;
  stop = true;
  double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  for (auto& t : threads) t.join();
  if (failed) std::cerr << "  (" << failed << " failed requests on " << path << ")\n";
  return at_stop / elapsed;
}

// Holds the sockets open from construction to destruction. Once the trickler runs it alone touches
// the slow descriptors, so they need no lock; the destructor joins it before closing them.
struct Crowd {
  std::vector<int> idle;
  std::vector<int> slow;
  std::atomic<bool> stop{false};
  std::thread trickler;
  std::atomic<long> reopened{0};

  // Idle connections send nothing; slow ones send a header byte a second (and are opened
  // again when the server ends them, so that the count stays).
  Crowd(int port, int n_idle, int n_slow) {
    for (int i = 0; i < n_idle; ++i) idle.push_back(connectTo(port));
    for (int i = 0; i < n_slow; ++i) slow.push_back(connectTo(port));
    trickler = std::thread([this, port] {
      const std::string head = "GET /pos/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      std::vector<size_t> sent(slow.size(), 0);
      while (!stop) {
        for (size_t i = 0; i < slow.size() && !stop; ++i) {
          // After the prepared head come endless 'z' characters that lengthen the X-Slow value.
          // The blank line is never sent, so the request never completes.
          char c = sent[i] < head.size() ? head[sent[i]] : 'z';
          // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the
          // whole benchmark.
          if (slow[i] < 0 || ::send(slow[i], &c, 1, MSG_NOSIGNAL) != 1) {
            if (slow[i] >= 0) ::close(slow[i]);
            slow[i] = connectTo(port);
            sent[i] = 0;
            ++reopened;
            continue;
          }
          ++sent[i];
        }
        // The second between bytes is slept in tenths, so the destructor's join does not wait out
        // a full one.
        for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~Crowd() {
    stop = true;
    trickler.join();
    for (int fd : idle) {
      if (fd >= 0) ::close(fd);
    }
    for (int fd : slow) {
      if (fd >= 0) ::close(fd);
    }
  }
  int open() const {
    int n = 0;
    for (int fd : idle) n += fd >= 0;
    return n;
  }
};

struct CrowdFigures {
  double median_ms = 0, max_ms = 0;
  int answered = 0, tries = 0;
  long threads_before = 0, threads_during = 0;
  double rss_per_idle_kib = 0;
};

// The order matters: the baseline figures are read before the crowd connects, and memory is read
// again before the fresh clients add connections of their own.
CrowdFigures underCrowd(ServerProcess& srv, const Options& o) {
  CrowdFigures f;
  f.threads_before = srv.Status("Threads");
  long rss_before = srv.Status("VmRSS");
  Crowd crowd(srv.port(), o.idle, o.slow);
  std::this_thread::sleep_for(1500ms);  // let the server take them all in
  long rss_during = srv.Status("VmRSS");
  f.threads_during = srv.Status("Threads");
  // Divides by all connections, slow ones included: growth from 20000 to 68000 KiB with 1000 idle
  // and 200 slow gives 40 KiB each.
  if (o.idle > 0) f.rss_per_idle_kib = double(rss_during - rss_before) / (o.idle + o.slow);
  std::vector<double> ms;
  f.tries = 20;
  for (int i = 0; i < f.tries; ++i) {
    if (i == 3 && f.answered == 0) {
      f.tries = i;  // a server that cannot answer at all is not worth 20 waits
      break;
    }
    // Connects before the clock starts, so the time covers request and answer, not the first
    // connect.
    Conn fresh(srv.port());
    auto start = Steady::now();
    if (fresh.Get("/pos/v1/health", 5s)) {
      ++f.answered;
      ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    long t = srv.Status("Threads");
    // Keeps the highest of the samples, since a server may add threads as it answers.
    f.threads_during = std::max(f.threads_during, t);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    // With an even count this is the upper of the two middle values: of 20 answers, the eleventh
    // smallest. With no answers both figures stay 0.
    f.median_ms = ms[ms.size() / 2];
    f.max_ms = ms.back();
  }
  return f;
}

// Lifts the soft limit to the hard one, which needs no privilege. The default crowd takes 1200
// sockets here and as many in the server, more than the common soft limit of 1024.
void raiseFileLimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Options come in pairs of name and value; a last word without a partner is not looked at.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--server")
      o.server = v;
    else if (k == "--baseline")
      o.baseline = v;
    else if (k == "--dir")
      o.dir = v;
    else if (k == "--conns")
      o.conns = std::atoi(v.c_str());
    else if (k == "--seconds")
      o.seconds = std::atof(v.c_str());
    else if (k == "--rounds")
      o.rounds = std::atoi(v.c_str());
    else if (k == "--idle")
      o.idle = std::atoi(v.c_str());
    else if (k == "--slow")
      o.slow = std::atoi(v.c_str());
    else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  if (o.server.empty()) {
    std::cerr << "usage: transport_bench --server BIN [--baseline BIN] [options]\n";
    return 2;
  }
  raiseFileLimit();
  fs::path dir = o.dir.empty() ? fs::temp_directory_path() /
                                     ("tillhop-transport-bench-" + std::to_string(::getpid()))
                               : fs::path(o.dir);
  // Starts from an empty directory, and the end of main removes it again, so --dir must not name
  // one that holds anything to keep.
  fs::remove_all(dir);

  struct Side {
    std::string name, bin;
    double health = 0, version = 0;
  };
  std::vector<Side> sides = {{"server", o.server}};
  if (!o.baseline.empty()) sides.push_back({"baseline", o.baseline});

  // Throughput rounds, alternating the executables so that both see the same machine load.
  for (int round = 0; round < o.rounds; ++round) {
    for (Side& s : sides) {
      // Lives for one pass of the loop, so one server has stopped before the next starts. The
      // round number in the path gives each an empty database.
      ServerProcess p(s.bin, dir / (s.name + std::to_string(round)));
      double h = rate(p.port(), "/pos/v1/health", o.conns, o.seconds);
      double v = rate(p.port(), "/version", o.conns, o.seconds);
      std::printf("round %d %-8s health %9.0f req/s   version %9.0f req/s\n", round, s.name.c_str(),
                  h, v);
      // Adds up to the mean: rounds of 10000 and 12000 contribute 5000 and 6000, which makes
      // 11000.
      s.health += h / o.rounds;
      s.version += v / o.rounds;
    }
  }
  for (const Side& s : sides) {
    std::printf("%-8s mean: health %9.0f req/s   version %9.0f req/s\n", s.name.c_str(), s.health,
                s.version);
  }
  // Runs only with a baseline, which is always the second side. Above 1 the server under test is
  // faster: 12000 against 10000 prints 1.20.
  if (sides.size() == 2) {
    std::printf("ratio server/baseline: health %.2f   version %.2f\n",
                sides[0].health / sides[1].health, sides[0].version / sides[1].version);
  }

  // Many idle and slow connections, then a fresh client.
  for (const Side& s : sides) {
    ServerProcess p(s.bin, dir / (s.name + "-crowd"));
    CrowdFigures f = underCrowd(p, o);
    std::printf(
        "%-8s with %d idle + %d slow: fresh health answered %d/%d, median %.2f ms, max %.2f ms; "
        "threads %ld before, %ld during; resident memory %.1f KiB per open connection\n",
        s.name.c_str(), o.idle, o.slow, f.answered, f.tries, f.median_ms, f.max_ms,
        f.threads_before, f.threads_during, f.rss_per_idle_kib);
  }
  fs::remove_all(dir);
  return 0;
}
