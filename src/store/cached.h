// A value read from the database and kept until the module that writes its rows says they changed.
// Readers share one immutable copy; a write calls Invalidate and the next reader loads afresh. A
// load that raced a write is handed to its reader but not kept, so a copy read before a write is
// never kept after it.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "util/error.h"

namespace tillhop::store {

template <class T>
class Cached {
 public:
  using Ptr = std::shared_ptr<const T>;

  // The kept copy, or load() (a Result<T>) when there is none; a failed load is not kept.
  template <class Load>
  Result<Ptr> Get(Load&& load) {
    uint64_t gen;
    {
      std::lock_guard lock(mu_);
      if (value_) return value_;
      gen = generation_;
    }
    auto loaded = load();
    if (!loaded) return Fail(loaded.error());
    Ptr p = std::make_shared<const T>(std::move(*loaded));
    std::lock_guard lock(mu_);
    if (generation_ == gen) value_ = p;
    return p;
  }

  // The rows changed (or may have): the next Get loads again.
  void Invalidate() {
    std::lock_guard lock(mu_);
    ++generation_;
    value_.reset();
  }

 private:
  std::mutex mu_;
  Ptr value_;
  uint64_t generation_ = 0;
};

}  // namespace tillhop::store
