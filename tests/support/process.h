// Runs the real tillhop executable (or any program) as a child process for start-up tests.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tillhop::testing {

// A free TCP port on 127.0.0.1 at the moment of the call.
int FreePort();

class Process {
 public:
  // Starts `program` with `args` in `cwd`; stdout and stderr go to files read back by Stdout().
  Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          const std::vector<std::string>& extra_env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits for the exit status; -1 on time-out (the process is then killed).
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // On Windows SIGINT and SIGTERM arrive as the console's Ctrl+Break (the child is a process
  // group of its own); any other signal ends the child at once.
  void Signal(int sig);
  bool Running();
  std::string Stdout() const;
  std::string Stderr() const;
  // Polls until `needle` appears in standard error or the time passes.
  bool WaitForStderr(const std::string& needle,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  pid_t pid_ = -1;
#ifdef _WIN32
  void* handle_ = nullptr;  // the child's process handle
#endif
  int status_ = -1;
  bool reaped_ = false;
  std::string out_path_, err_path_;
};

// Starts the server, runs it until it answers /pos/v1/health or the time passes.
bool WaitForHealth(int port, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tillhop::testing
