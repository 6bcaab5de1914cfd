/*
 * Starts a child program with its output sent to two temporary files, then lets a test wait for
 * it, signal it and read what it printed. Windows and POSIX have their own constructor,
 * destructor, Wait, Signal and Running, while the output readers are shared. The exit is recorded
 * once in status_ with reaped_ set; from then on the process is neither waited for nor signalled
 * again. Destroying the object kills a child that is still running and removes both files. The
 * health check stands apart and only polls a port, so the server must have been started already.
 */
#include "support/process.h"

#include <httplib.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>

#include <csignal>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/platform.h"
#include "support/test_server.h"
#include "util/file.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace tillhop::testing {

#ifdef _WIN32
// WSAStartup must have run in this process before the call. Port 0 in the zeroed address asks the
// system to choose.
int FreePort() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::closesocket(s);
  return port;
}
#else
// Port 0 makes the kernel choose. The socket is closed before returning so that the caller's
// server can bind the number itself.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(s);
  return port;
}
#endif

namespace {
// A file that does not exist yet reads as "", so polling may begin before the child has created
// it.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

#ifdef _WIN32
namespace {
HANDLE inheritable(const std::string& path) {
  // TRUE makes the handle inheritable; without it the child could not use it as its output. The
  // share flags below let the test read the file while the child writes.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const std::vector<std::string>& extra_env) {
  // Process id and counter together keep the file names apart, both between test processes and
  // between children of one test.
  static std::atomic<int> n{0};
  std::string base =
      (std::filesystem::temp_directory_path() /
       ("tillhop-proc-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n++)))
          .string();
  out_path_ = base + ".out";
  err_path_ = base + ".err";
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // Windows takes one command line instead of an argument array, and CreateProcessW needs a
  // writable buffer, hence cmd.data() below.
  std::wstring cmd = Wide(platform::CommandLine(argv));
  // The parent's environment with the extra variables in front (the first of a name wins).
  std::wstring env;
  for (const std::string& e : extra_env) env += Wide(e) + L'\0';
  wchar_t* block = GetEnvironmentStringsW();
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) env += std::wstring(p) + L'\0';
  FreeEnvironmentStringsW(block);
  // An environment block is a run of NUL-ended strings closed by an empty one, as in A=1 NUL B=2
  // NUL NUL.
  env += L'\0';
  HANDLE out = inheritable(out_path_), err = inheritable(err_path_);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring dir = Wide(cwd);
  // Handle inheritance must be on for the redirected output. The new process group takes the
  // child's process id as its own id, which Signal relies on.
  if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, env.data(),
                     dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = static_cast<pid_t>(pi.dwProcessId);
  } else {
    // A failed start looks like a child that exited with 127, the code the POSIX child uses when
    // it cannot run the program.
    reaped_ = true;
    status_ = 127;
  }
  CloseHandle(out);
  CloseHandle(err);
}

Process::~Process() {
  if (!reaped_ && handle_) {
    // 137 is 128 + 9, the status a child killed by SIGKILL gets on POSIX.
    TerminateProcess(handle_, 137);
    // The files below cannot be removed while the child still has them open, so its end is awaited
    // first.
    WaitForSingleObject(handle_, INFINITE);
  }
  if (handle_) CloseHandle(handle_);
  std::error_code ec;
  std::filesystem::remove(out_path_, ec);
  std::filesystem::remove(err_path_, ec);
}

int Process::Wait(std::chrono::milliseconds limit) {
  if (reaped_) return status_;
  // A time-out leaves the child running; the destructor ends it.
  if (WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(handle_, &code);
  reaped_ = true;
  status_ = static_cast<int>(code);
  return status_;
}

void Process::Signal(int sig) {
  if (reaped_ || !handle_) return;
  if (sig == SIGINT || sig == SIGTERM) {
    // The event goes to a process group, and the child's group id equals its process id.
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
  } else {
    TerminateProcess(handle_, 128 + sig);
  }
}

// A limit of 0 only asks for the state. If the child has ended, this also records its status.
bool Process::Running() { return Wait(std::chrono::milliseconds(0)) == -1; }
#else
Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const std::string& cwd, const std::vector<std::string>& extra_env) {
  static std::atomic<int> n{0};
  std::string base = (std::filesystem::temp_directory_path() /
                      ("tillhop-proc-" + std::to_string(::getpid()) + "-" + std::to_string(n++)))
                         .string();
  out_path_ = base + ".out";
  err_path_ = base + ".err";
  // The paths are built before the fork, so parent and child agree on them.
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // A relative program path is resolved from this directory, because execve runs after the
    // change. _exit leaves without running the exit handlers or flushing the stdio buffers copied
    // from the test process.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // putenv stores the pointer, not a copy; the strings in extra_env live until execve replaces
    // the process. An existing variable of the same name is overridden.
    for (const std::string& e : extra_env) ::putenv(const_cast<char*>(e.c_str()));
    // Unblock signals the test runner may have blocked.
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    std::vector<char*> argv;
    // The pointers refer to the caller's strings and the list must end in a null pointer. execve
    // does not search PATH, so program has to be a path.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
}

Process::~Process() {
  // Once the child is reaped its pid may belong to another process, so it must not be killed then.
  // The waitpid keeps a killed child from staying behind as a zombie.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(out_path_, ec);
  std::filesystem::remove(err_path_, ec);
}

int Process::Wait(std::chrono::milliseconds limit) {
  if (reaped_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // A limit of 0 skips the loop and gives -1 without asking; Running() does its own check. After a
  // time-out the child keeps running.
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // An exit with code 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void Process::Signal(int sig) {
  if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

bool Process::Running() {
  if (reaped_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // waitpid reports an exit only once, so the status is stored here for a later Wait.
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

#endif

std::string Process::Stdout() const { return readFile(out_path_); }
std::string Process::Stderr() const { return readFile(err_path_); }

bool Process::WaitForStderr(const std::string& needle, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Reads the whole file again on every round. The child's state is not looked at, so one that
    // died early still costs the full limit.
    if (Stderr().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool WaitForHealth(int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
#ifdef _WIN32
  Client cli(port);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cli.Get("/pos/v1/health").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#else
  httplib::Client cli("127.0.0.1", port);
  // 200000 microseconds, so one connection attempt lasts at most 0.2 s before the loop tries
  // again.
  cli.set_connection_timeout(0, 200000);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = cli.Get("/pos/v1/health");
    // r is empty when the request itself failed, for instance while the server is not listening
    // yet.
    if (r && r->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#endif
  return false;
}

}  // namespace tillhop::testing
