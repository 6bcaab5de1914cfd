#include "util/after_answer.h"

#include <utility>

namespace tillhop {

namespace {
thread_local AnswerScope* t_scope = nullptr;
}  // namespace

void AfterAnswer(std::function<void()> fn) {
  if (t_scope) {
    t_scope->left_.push_back(std::move(fn));
    return;
  }
  fn();
}

AnswerScope::AnswerScope() : outer_(t_scope) { t_scope = this; }

AnswerScope::~AnswerScope() {
  // What runs now and leaves work of its own leaves it to the scope outside, or runs it at once.
  t_scope = outer_;
  for (auto& fn : left_) fn();
}

}  // namespace tillhop
