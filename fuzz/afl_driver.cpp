// AFL++ persistent-mode driver for the afl-g++ build: one process runs many inputs, each handed
// over in shared memory; a process started by hand runs one input from stdin.
//
// AFL++'s own libAFLDriver asks for a deferred fork server, started from main, and the runtime's
// constructor that would start it otherwise runs among the static initializers, in link order.
// Either way afl-g++'s assembler instrumentation gets there first: the first instrumented static
// initializer (the http, catalog and app libraries have them) starts the instrumentation's own
// simple fork server, which neither hands inputs over in shared memory nor resumes a persistent
// process, so every input timed out. Here the fork server starts from a constructor that runs
// before every static initializer and carries no instrumentation itself; the instrumentation
// then finds the fork server taken and only records coverage into the shared map.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// A target with a listener or a shop behind it starts it here, once.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

extern "C" {
int __afl_sharedmem_fuzzing = 1;  // the runtime offers shared-memory inputs when this is set
extern unsigned int* __afl_fuzz_len;
extern unsigned char* __afl_fuzz_ptr;
int __afl_persistent_loop(unsigned int max_cnt);
void __afl_manual_init();
}

// afl-g++ instruments only the code in text sections: this one sits in its own.
__attribute__((constructor(101), section("fuzz_startup"))) static void startForkServer() {
  __afl_manual_init();
}

// afl-fuzz looks for this text in the binary to run it in persistent mode.
__attribute__((used)) static volatile const char kPersistentSignature[] = "##SIG_AFL_PERSISTENT##";

int main(int argc, char** argv) {
  // Before the first input: the runtime clears the coverage when the loop starts.
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  // Inputs per process before afl-fuzz forks a fresh one (and a fresh listener or shop).
  unsigned loops = 20000;
  if (const char* n = std::getenv("FUZZ_LOOPS")) loops = static_cast<unsigned>(std::atoi(n));
  std::string stdin_input;
  while (__afl_persistent_loop(loops)) {
    if (__afl_fuzz_ptr != nullptr) {
      LLVMFuzzerTestOneInput(__afl_fuzz_ptr, *__afl_fuzz_len);
      continue;
    }
    stdin_input.clear();
    char buf[65536];
    for (ssize_t n; (n = ::read(0, buf, sizeof buf)) > 0;)
      stdin_input.append(buf, static_cast<size_t>(n));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(stdin_input.data()),
                           stdin_input.size());
  }
  // The targets' listener and shop threads still run: no static destructors under them.
  ::_exit(0);
}
