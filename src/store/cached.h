// A value read from the database and kept until the module that writes its rows says they changed.
// Readers share one immutable copy; a write calls Invalidate and the next reader loads afresh. A
// load that raced a write is handed to its reader but not kept, so a copy read before a write is
// never kept after it. A copy is also never kept across a file swapped in under the handle (a
// restore): it belongs to the file it was read from.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

#include "store/db.h"
#include "util/error.h"

namespace tillhop::store {

template <class T>
class Cached {
 public:
  using Ptr = std::shared_ptr<const T>;

  explicit Cached(const Db& db) : db_(db) {}

  // The kept copy, or load() (a Result<T>) when there is none; a failed load is not kept.
  template <class Load>
  Result<Ptr> Get(Load&& load) {
    uint64_t gen;
    uint64_t file;
    {
      std::lock_guard lock(mu_);
      file = db_.FileGeneration();
      if (value_ && file_ == file) return value_;
      gen = generation_;
    }
    auto loaded = load();
    if (!loaded) return Fail(loaded.error());
    Ptr p = std::make_shared<const T>(std::move(*loaded));
    std::lock_guard lock(mu_);
    if (generation_ == gen && db_.FileGeneration() == file) {
      value_ = p;
      file_ = file;
    }
    return p;
  }

  // The rows changed (or may have): the next Get loads again. A write inside a transaction calls
  // it again once the transaction has ended: until the commit, other connections still read the
  // old rows, and a copy of those loaded meanwhile must not stay.
  void Invalidate() {
    std::lock_guard lock(mu_);
    ++generation_;
    value_.reset();
  }

 private:
  const Db& db_;
  std::mutex mu_;
  Ptr value_;
  uint64_t file_ = 0;  // the file generation value_ was read under
  uint64_t generation_ = 0;
};

}  // namespace tillhop::store
