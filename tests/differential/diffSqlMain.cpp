// diff_sql <check>...: runs the named hand-written differential checks
// (join, setop, subq, inindex, live), or all of them without an argument; exits
// non-zero when any check found a difference or a name is unknown.
#include <cstdio>
#include <cstring>

#include "diffSqlChecks.h"

namespace {

struct TCheck {
  const char* fName;
  int (*fRun)();
};
const TCheck kChecks[] = {
    {"join", diffSqlJoin}, {"setop", diffSqlSetOp}, {"subq", diffSqlSubq}, {"inindex", diffSqlInIndex}, {"live", diffSqlLive}};

}  // namespace

int main(int argc, char** argv) {
  int failed = 0;
  if (argc < 2) {
    for (const TCheck& c : kChecks) failed |= c.fRun();
    return failed;
  }
  for (int i = 1; i < argc; ++i) {
    const TCheck* found = nullptr;
    for (const TCheck& c : kChecks)
      if (std::strcmp(c.fName, argv[i]) == 0) found = &c;
    if (!found) {
      std::fprintf(stderr, "diff_sql: unknown check \"%s\" (join, setop, subq, inindex, live)\n", argv[i]);
      return 2;
    }
    failed |= found->fRun();
  }
  return failed;
}
