// bench_all: one executable for the benchmarks that have a main of their own, so the engine
// and standard headers they share are compiled once per batch of them instead of once per
// benchmark, and one link serves them all. build/bench/bench_<name> is a link to it: the name
// it is called by picks the benchmark, which gets its arguments as before; `bench_all <name>
// [arguments]` does the same, and `bench_all` alone lists the names.
#include <cstdio>
#include <cstring>

#define NX_BENCH(name) int name##_run(int argc, char** argv);
#include "benchAllList.h"
#undef NX_BENCH

namespace {

const char* baseName(const char* aPath) {
  const char* slash = std::strrchr(aPath, '/');
  return slash ? slash + 1 : aPath;
}

}  // namespace

int main(int argc, char** argv) {
  const char* called = baseName(argv[0]);
  if (std::strcmp(called, "bench_all") == 0) {
    if (argc < 2) {
#define NX_BENCH(name) std::printf("%s\n", #name);
#include "benchAllList.h"
#undef NX_BENCH
      return 2;
    }
    --argc;
    ++argv;
    called = baseName(argv[0]);
  }
#define NX_BENCH(name) \
  if (std::strcmp(called, #name) == 0) return name##_run(argc, argv);
#include "benchAllList.h"
#undef NX_BENCH
  std::fprintf(stderr, "bench_all: no benchmark named %s (bench_all alone lists them)\n", called);
  return 2;
}
