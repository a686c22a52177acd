// The drill program's window from creation to the menu, offscreen, on a bank
// of 2,000 questions and 50,000 answer records: the engine components, the
// ten tabs, the tables and their row counts, the run-log row, the statistics
// panel's 72 counts, the rate queries and the grids and charts drawn once.
// The engine's SELECT does not execute yet, so the window's SELECT texts are
// answered by the test stand-in (the question list and the counts from its
// model, the rate and study-time queries empty): the figure covers everything
// but the SELECT work itself. Each start also completes its run-log row at
// exit (not timed). Prints every start and the median in milliseconds (goal:
// under 1,000).
// Usage: bench_app_startup [--starts N] [folder] (defaults 5, $TMPDIR or /tmp).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FormTessarine.h"
#include "TessBankSchema.h"
#include "TessStandIn.h"
#include "nxSQLLibrary.h"
#include "nxdbClientLibrary.h"

using namespace platform;
using namespace tesstest;

namespace {

constexpr int kQuestions = 2000;
constexpr int kAnswers = 50000;

std::vector<Question> makeQuestions() {
  std::vector<Question> questions;
  for (int i = 0; i < kQuestions; ++i) {
    const TessCategory& c = kTessCategories[std::size_t(i % 23)];
    questions.push_back({i + 1, kTessExams[std::size_t(i % 34)], i % 80 + 1, c.name, c.number, c.major,
                         u"キーワード" + fromUtf8(std::to_string(i)), kTessChoices[std::size_t(i % 4)],
                         i % 3 == 0 ? Variant::null() : Variant(UnicodeString(i % 3 == 1 ? kTessCorrectMark : kTessWrongMark))});
  }
  return questions;
}

std::vector<Answer> makeAnswers() {
  std::vector<Answer> answers;
  const DateTime first = encodeDateTime(2024, 10, 1, 9, 0, 0, 0);
  for (int i = 0; i < kAnswers; ++i)
    answers.push_back({(i * 7919) % kQuestions + 1, i % 4 == 0 ? kTessWrongMark : kTessCorrectMark,
                       first + i * (200.0 / kAnswers), encodeTime(0, i % 3, i % 60, 0)});
  return answers;
}

}  // namespace

int main(int argc, char** argv) {
  int starts = 5;
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--starts") == 0 && i + 1 < argc)
      starts = std::max(1, std::atoi(argv[++i]));
    else
      base = argv[i];
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  nxdbClientLibraryInitialize();
  nxSQLLibraryInitialize();
  Application().Initialize();
  Application().ErrorSink = [](const UnicodeString& aText) { std::printf("error: %s\n", toUtf8(aText).c_str()); };

  const std::string folder = base + "/bench-app-startup-" + std::to_string(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::vector<Question> questions = makeQuestions();
  std::printf("building the bank: %d questions, %d answer records ...\n", kQuestions, kAnswers);
  buildBank(folder, questions, makeAnswers());

  std::vector<double> times;
  {
    TnxOwned<StandInSqlEngine> sql(create<StandInSqlEngine>(nullptr));
    sql->questions = questions;
    TTessarineSetup setup;
    setup.DatabaseFolder = fromUtf8(folder);
    setup.SqlEngine = sql.get();
    for (int i = 0; i < starts; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      TnxOwned<TForm1> form(create<TForm1>(nullptr, setup));
      Application().ProcessMessages();
      form->Repaint();
      const auto t1 = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      std::printf("start %d: %.1f ms (menu shows %s questions, %s answers, run %s)\n", i + 1, times.back(),
                  toUtf8(form->edtAllRC->Text()).c_str(), toUtf8(form->edtAnsRC->Text()).c_str(),
                  toUtf8(form->edtStartRC->Text()).c_str());
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("start-up to the menu, median of %d: %.1f ms (goal: under 1000 ms)\n", starts, times[times.size() / 2]);
  std::filesystem::remove_all(folder);
  nxSQLLibraryFinalize();
  nxdbClientLibraryFinalize();
  return 0;
}
