// Shared by the drill program's benchmarks: a bank of 2,000 questions
// (--questions N) and 30,000 answer records (--answers N) built through the
// engine in a fresh folder, the offscreen window layer, the machine's load
// and the median of a run of timings. --keep leaves the bank's folder in
// place (to start the program itself on it: copy Tessarine there).
#pragma once

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TessBankSchema.h"
#include "TessStandIn.h"
#include "benchMeasure.h"
#include "nxSQLLibrary.h"
#include "nxdbClientLibrary.h"
#include "plControls.h"

namespace benchapp {

using namespace platform;
using namespace tesstest;

inline int gQuestions = 2000;
inline int gAnswers = 30000;
inline bool gKeepFolder = false;

inline std::vector<Question> makeQuestions() {
  std::vector<Question> questions;
  for (int i = 0; i < gQuestions; ++i) {
    const TessCategory& c = kTessCategories[std::size_t(i % 23)];
    questions.push_back({i + 1, kTessExams[std::size_t(i % 34)], i % 80 + 1, c.name, c.number, c.major,
                         u"キーワード" + fromUtf8(std::to_string(i)), kTessChoices[std::size_t(i % 4)],
                         i % 3 == 0 ? Variant::null() : Variant(UnicodeString(i % 3 == 1 ? kTessCorrectMark : kTessWrongMark))});
  }
  return questions;
}

inline std::vector<Answer> makeAnswers() {
  std::vector<Answer> answers;
  const DateTime first = encodeDateTime(2024, 10, 1, 9, 0, 0, 0);
  for (int i = 0; i < gAnswers; ++i)
    answers.push_back({(i * 7919) % gQuestions + 1, i % 4 == 0 ? kTessWrongMark : kTessCorrectMark,
                       first + i * (200.0 / gAnswers), encodeTime(0, i % 3, i % 60, 0)});
  return answers;
}

// Parses [--runs N] [--answers N] [--questions N] [--keep] [folder]
// (defaults aRuns, 30,000, 2,000, $TMPDIR or /tmp), starts the engine libraries and the offscreen window layer, and
// builds the bank in a fresh folder named after aName; returns the folder.
inline std::string setUp(int argc, char** argv, const char* aName, int& aRuns) {
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      aRuns = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--answers") == 0 && i + 1 < argc)
      gAnswers = std::max(0, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--questions") == 0 && i + 1 < argc)
      gQuestions = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--keep") == 0)
      gKeepFolder = true;
    else
      base = argv[i];
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  nxdbClientLibraryInitialize();
  nxSQLLibraryInitialize();
  Application().Initialize();
  Application().ErrorSink = [](const UnicodeString& aText) { std::printf("error: %s\n", toUtf8(aText).c_str()); };
  const std::string folder = base + "/" + aName + "-" + std::to_string(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::printf("building the bank: %d questions, %d answer records ...\n", gQuestions, gAnswers);
  buildBank(folder, makeQuestions(), makeAnswers());
  return folder;
}

inline void tearDown(const std::string& aFolder) {
  if (gKeepFolder)
    std::printf("the bank stays in %s\n", aFolder.c_str());
  else
    std::filesystem::remove_all(aFolder);
  nxSQLLibraryFinalize();
  nxdbClientLibraryFinalize();
}

// The process's CPU time in milliseconds: on a loaded machine it shows the
// work apart from the waiting for a core.
inline double cpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

inline double median(std::vector<double> aTimes) {
  std::sort(aTimes.begin(), aTimes.end());
  return aTimes[aTimes.size() / 2];
}

}  // namespace benchapp
