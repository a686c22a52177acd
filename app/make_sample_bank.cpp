// make_sample_bank FOLDER: makes FOLDER/qbnk.nx1, the invented sample
// question bank, and refuses when that file already exists.
#include <cstdio>

#include "TessSampleBank.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_bank FOLDER\n");
    return 2;
  }
  const TessSampleBankOutcome outcome = tessMakeSampleBank(argv[1]);
  std::fprintf(outcome.exitCode == 0 ? stdout : stderr, "make_sample_bank: %s\n", outcome.message.c_str());
  return outcome.exitCode;
}
