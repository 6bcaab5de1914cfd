// A stop condition shared by the background tasks: fired once, waited on with a time-out.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tillhop {

class StopSignal {
 public:
  void Fire() {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  bool Fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }
  // Waits up to d; true when the stop fired.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [this] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

// Runs pass() at once, then every interval, until stop fires. A pass in progress is finished
// before the stop is looked at again.
inline std::thread StartLoop(const StopSignal& stop, std::chrono::milliseconds interval,
                             std::function<void()> pass) {
  return std::thread([&stop, interval, pass = std::move(pass)] {
    while (!stop.Fired()) {
      pass();
      if (stop.WaitFor(interval)) return;
    }
  });
}

}  // namespace tillhop
