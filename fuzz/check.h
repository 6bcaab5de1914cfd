// The fuzz targets' own check: a broken promise aborts, so the fuzzer records the input as a
// crash and the corpus runner fails.
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                   \
  do {                                                                           \
    if (!(cond)) {                                                               \
      std::fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #cond); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)
