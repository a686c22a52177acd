// dazsql: the SQL shell of the engine (see dzShell.h).
#include <cstdio>
#include <string>

#include "dzShell.h"

int main(int argc, char** argv) {
  TdzOptions options;
  std::string error;
  bool help = false;
  if (!dzParseArguments(argc, argv, options, error, help)) {
    std::fprintf(stderr, "dazsql: %s\n%s", error.c_str(), dzUsage().c_str());
    return 2;
  }
  if (help) {
    std::fputs(dzUsage().c_str(), stdout);
    return 0;
  }
  return dzRunShell(options);
}
