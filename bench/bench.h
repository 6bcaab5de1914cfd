// What the benches share: ending on a fault, reading the command line, and the min, median and
// max of a set of timings or rates.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace tillhop::bench {

// The program's name, for its messages; set by main.
inline const char* program = "bench";

[[noreturn]] inline void Die(const std::string& what) {
  std::cerr << program << ": " << what << "\n";
  std::exit(1);
}

// The arguments one after another: Next() moves to the next flag, Value() takes the word after
// it (a missing one ends the program).
class ArgReader {
 public:
  ArgReader(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool Next() { return ++i_ < argc_ && (flag_ = argv_[i_], true); }
  const std::string& Flag() const { return flag_; }
  std::string Value() {
    if (i_ + 1 >= argc_) Die("missing value for " + flag_);
    return argv_[++i_];
  }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
  std::string flag_;
};

struct Spread {
  double min = 0, median = 0, max = 0;
  size_t n = 0;
};

inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return Spread{v.front(), v[v.size() / 2], v.back(), v.size()};
}

}  // namespace tillhop::bench
