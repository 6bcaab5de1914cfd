#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/app.h"

namespace {

// Large answers (the list of a big catalogue is megabytes) get pages of their own, handed back
// to the system when freed. Left to itself glibc raises its threshold after the first such free
// and serves them from per-thread arenas, where the memory of sixteen answers at once stays
// resident long after the load has ended.
void keepLargeBlocksApart() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keepLargeBlocksApart();
  return tillhop::app::run(std::vector<std::string>(argv + 1, argv + argc));
}
