// Work a request leaves for after its answer is on its way, so that the client does not wait for
// it: waking a background worker costs a system call and, on a busy machine, a trip to another
// core, and nothing in the answer depends on it.
#pragma once
#include <functional>
#include <vector>

namespace tillhop {

// Runs fn once the answer of the request this thread is handling has been handed to its socket;
// outside a request, at once. fn must not throw.
void AfterAnswer(std::function<void()> fn);

// Held by the server around one request: collects what AfterAnswer leaves and runs it when it
// goes out of scope, on the same thread. Scopes nest.
class AnswerScope {
 public:
  AnswerScope();
  ~AnswerScope();
  AnswerScope(const AnswerScope&) = delete;
  AnswerScope& operator=(const AnswerScope&) = delete;

 private:
  friend void AfterAnswer(std::function<void()> fn);
  AnswerScope* outer_;
  std::vector<std::function<void()>> left_;
};

}  // namespace tillhop
