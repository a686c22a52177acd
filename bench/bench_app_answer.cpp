// One answer in the drill program's window, offscreen, with its own SQL
// engine on a bank of 2,000 questions and 30,000 answer records: the press
// of "解答" judges, runs the two updates and appends the answer record in
// one transaction, reloads the four rate queries over the whole history and
// runs the statistics panel's 72 counts. Between answers "次問題" moves on
// (not timed). The headline is the program's own road, GROUP BY by hashing:
// every answer on it and their median in milliseconds (goal: at most 100),
// then the medians of its parts run alone: the 72 counts and each of the
// four rate reloads, each with its CPU time. For comparison the same answers
// and parts follow with GROUP BY by a sort of every row, alternating with
// hashed ones, and the medians of both roads with their ratio (--hashed-only
// leaves the comparison out, for profiles of the program's road).
// CPU time is the whole process's (all threads); the machine's load is
// printed beside the figures.
// Usage: bench_app_answer [--runs N] [--answers N] [--hashed-only] [folder]
// (defaults 9, 30,000, $TMPDIR or /tmp).
#include <chrono>

#include "FormTessarine.h"
#include "FormTessarineInt.h"
#include "benchAppSupport.h"
#include "nxsqlTableExp.h"

using namespace benchapp;

namespace {

const char* const kParts[] = {"the 72 counts", "qryQuestCRate", "qryMcatCRate", "qryExamCRate", "qryAnsDateCRate"};

struct Timing {
  std::vector<double> wall, cpu;
  void Add(double aWall, double aCpu) {
    wall.push_back(aWall);
    cpu.push_back(aCpu);
  }
};

// One press of "解答" on the current question, timed; "次問題" after it.
void answerOnce(TForm1& aForm, int aChoice, const char* aRoad, int aOrdinal, Timing& aTiming) {
  aForm.cbxAns->SetItemIndex(aChoice % 4);
  const double c0 = cpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  aForm.Button1->OnClick(aForm.Button1);
  const auto t1 = std::chrono::steady_clock::now();
  const double wall = std::chrono::duration<double, std::milli>(t1 - t0).count(), cpu = cpuMs() - c0;
  aTiming.Add(wall, cpu);
  std::printf("answer %d (%s): %.1f ms, cpu %.1f ms (question %s, %s, %s answer records)\n", aOrdinal, aRoad, wall,
              cpu, toUtf8(aForm.dbeID->Text()).c_str(), toUtf8(aForm.edtHantei->Text()).c_str(),
              toUtf8(aForm.edtAnsRC->Text()).c_str());
  aForm.Button2->OnClick(aForm.Button2);
}

// The counts, then each after-answer rate text, run alone once each.
void partsOnce(TForm1& aForm, std::vector<Timing>& aTimings) {
  for (int p = 0; p < 5; ++p) {
    const double c0 = cpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    switch (p) {
      case 0: aForm.Button14->OnClick(aForm.Button14); break;
      case 1: TForm1::ChangeQuery(aForm.qryQuestCRate, {tessarine::kQuestCRateAfterAnswer}); break;
      case 2: TForm1::ChangeQuery(aForm.qryMcatCRate, {tessarine::kMcatCRateAfterAnswer}); break;
      case 3: TForm1::ChangeQuery(aForm.qryExamCRate, {tessarine::kExamCRateText}); break;
      default: TForm1::ChangeQuery(aForm.qryAnsDateCRate, {tessarine::kAnsDateCRateText}); break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    aTimings[std::size_t(p)].Add(std::chrono::duration<double, std::milli>(t1 - t0).count(), cpuMs() - c0);
  }
}

void printParts(const char* aTitle, const std::vector<Timing>& aTimings, const std::vector<Timing>* aHashed) {
  std::printf("%s", aTitle);
  for (std::size_t p = 0; p < 5; ++p) {
    std::printf(" %s %.1f ms (cpu %.1f", kParts[p], median(aTimings[p].wall), median(aTimings[p].cpu));
    if (aHashed) std::printf(", hashed/sorted cpu %.2f", median((*aHashed)[p].cpu) / median(aTimings[p].cpu));
    std::printf(")%s", p < 4 ? "," : "\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int answers = 9;
  bool hashedOnly = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    if (std::strcmp(argv[i], "--hashed-only") == 0)
      hashedOnly = true;
    else
      args.push_back(argv[i]);
  const std::string folder = setUp(int(args.size()), args.data(), "bench-app-answer", answers);
  Timing hashed, compared[2];  // compared: [0] by sort, [1] hashed, alternating
  std::vector<Timing> parts(5), compareParts[2] = {std::vector<Timing>(5), std::vector<Timing>(5)};
  {
    TTessarineSetup setup;
    setup.DatabaseFolder = fromUtf8(folder);
    TnxOwned<TForm1> form(create<TForm1>(nullptr, setup));
    form->PageControl1->SetActivePageIndex(1);
    Application().ProcessMessages();
    // The program's road: GROUP BY by hashing, as the engine starts.
    form->nxSqlEngine1->Switches().GroupByHashing = true;
    int ordinal = 0;
    for (int i = 0; i < answers; ++i) answerOnce(*form, i, "hashed", ++ordinal, hashed);
    for (int i = 0; i < answers; ++i) partsOnce(*form, parts);
    printParts("of which alone, median of the runs:", parts, nullptr);
    if (!hashedOnly) {
      for (int i = 0; i < answers * 2; ++i) {
        const int road = i % 2 == 0 ? 0 : 1;
        form->nxSqlEngine1->Switches().GroupByHashing = road == 1;
        answerOnce(*form, i, road ? "hashed" : "by sort", ++ordinal, compared[road]);
        partsOnce(*form, compareParts[road]);
      }
      form->nxSqlEngine1->Switches().GroupByHashing = true;
      printParts("by sort, alternating with hashed:", compareParts[0], &compareParts[1]);
      std::printf("answers alternating, hashed: %.1f ms, cpu %.1f ms; by sort: %.1f ms, cpu %.1f ms; hashed/sorted %.2f "
                  "(cpu %.2f)\n",
                  median(compared[1].wall), median(compared[1].cpu), median(compared[0].wall), median(compared[0].cpu),
                  median(compared[1].wall) / median(compared[0].wall), median(compared[1].cpu) / median(compared[0].cpu));
    }
  }
  std::printf("one answer (the program's road, hashed), median of %d: %.1f ms, cpu %.1f ms (goal: cpu at most 100 ms); "
              "%s\n",
              answers, median(hashed.wall), median(hashed.cpu), benchLoadText().c_str());
  tearDown(folder);
  return 0;
}
