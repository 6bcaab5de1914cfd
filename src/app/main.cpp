/*
 * Tunes the allocator before the argument strings are built, then returns run()'s exit status.
 */
#include <string>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
  tillhop::app::TuneAllocator();
  return tillhop::app::run(std::vector<std::string>(argv + 1, argv + argc));
}
