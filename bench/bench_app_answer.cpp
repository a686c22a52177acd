// One answer in the drill program's window, offscreen, with its own SQL
// engine on a bank of 2,000 questions and 30,000 answer records: the press
// of "解答" judges, runs the two updates and appends the answer record in
// one transaction, reloads the four rate queries over the whole history and
// runs the statistics panel's 72 counts. Between answers "次問題" moves on
// (not timed). Prints every answer and the median in milliseconds (goal: at
// most 100), then the medians of its parts run alone: the 72 counts and
// each of the four rate reloads, each with its CPU time. Answers and parts
// alternate between GROUP BY by hashing and by a sort of every row, and the
// medians of both are printed with their ratio.
// CPU time is the whole process's (all threads); the machine's load is
// printed beside the figures.
// Usage: bench_app_answer [--runs N] [--answers N] [folder] (defaults 9,
// 30,000, $TMPDIR or /tmp).
#include <chrono>

#include "FormTessarine.h"
#include "FormTessarineInt.h"
#include "benchAppSupport.h"
#include "nxsqlTableExp.h"

using namespace benchapp;

int main(int argc, char** argv) {
  int answers = 9;
  const std::string folder = setUp(argc, argv, "bench-app-answer", answers);
  std::vector<double> times, cpu;
  std::vector<double> roadTimes[2], roadCpu[2];  // [0] by sort, [1] hashed
  {
    TTessarineSetup setup;
    setup.DatabaseFolder = fromUtf8(folder);
    TnxOwned<TForm1> form(create<TForm1>(nullptr, setup));
    form->PageControl1->SetActivePageIndex(1);
    Application().ProcessMessages();
    for (int i = 0; i < answers; ++i) {
      form->cbxAns->SetItemIndex(i % 4);
      const int road = i % 2 == 0 ? 1 : 0;
      form->nxSqlEngine1->Switches().GroupByHashing = road == 1;
      const double c0 = cpuMs();
      const auto t0 = std::chrono::steady_clock::now();
      form->Button1->OnClick(form->Button1);
      const auto t1 = std::chrono::steady_clock::now();
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      cpu.push_back(cpuMs() - c0);
      roadTimes[road].push_back(times.back());
      roadCpu[road].push_back(cpu.back());
      std::printf("answer %d (%s): %.1f ms, cpu %.1f ms (question %s, %s, %s answer records)\n", i + 1,
                  road ? "hashed" : "by sort", times.back(), cpu.back(),
                  toUtf8(form->dbeID->Text()).c_str(), toUtf8(form->edtHantei->Text()).c_str(),
                  toUtf8(form->edtAnsRC->Text()).c_str());
      form->Button2->OnClick(form->Button2);
    }
    // The counts, then each after-answer rate text, run alone.
    const char* const parts[] = {"the 72 counts", "qryQuestCRate", "qryMcatCRate", "qryExamCRate", "qryAnsDateCRate"};
    std::vector<std::vector<double>> partTimes(5), partCpu(5), sortTimes(5), sortCpu(5);
    for (int i = 0; i < answers * 2; ++i) {
      const bool hashed = i % 2 == 0;
      form->nxSqlEngine1->Switches().GroupByHashing = hashed;
      for (int p = 0; p < 5; ++p) {
        const double c0 = cpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        switch (p) {
          case 0: form->Button14->OnClick(form->Button14); break;
          case 1: TForm1::ChangeQuery(form->qryQuestCRate, {tessarine::kQuestCRateAfterAnswer}); break;
          case 2: TForm1::ChangeQuery(form->qryMcatCRate, {tessarine::kMcatCRateAfterAnswer}); break;
          case 3: TForm1::ChangeQuery(form->qryExamCRate, {tessarine::kExamCRateText}); break;
          default: TForm1::ChangeQuery(form->qryAnsDateCRate, {tessarine::kAnsDateCRateText}); break;
        }
        const auto t1 = std::chrono::steady_clock::now();
        (hashed ? partTimes : sortTimes)[std::size_t(p)].push_back(
            std::chrono::duration<double, std::milli>(t1 - t0).count());
        (hashed ? partCpu : sortCpu)[std::size_t(p)].push_back(cpuMs() - c0);
      }
    }
    std::printf("of which alone, median of %d:", answers);
    for (int p = 0; p < 5; ++p)
      std::printf(" %s %.1f ms (cpu %.1f)%s", parts[p], median(partTimes[std::size_t(p)]), median(partCpu[std::size_t(p)]),
                  p < 4 ? "," : "\n");
    std::printf("the same by sort:");
    for (int p = 0; p < 5; ++p)
      std::printf(" %s %.1f ms (cpu %.1f, hashed/sorted cpu %.2f)%s", parts[p], median(sortTimes[std::size_t(p)]),
                  median(sortCpu[std::size_t(p)]), median(partCpu[std::size_t(p)]) / median(sortCpu[std::size_t(p)]),
                  p < 4 ? "," : "\n");
    form->nxSqlEngine1->Switches().GroupByHashing = true;
  }
  if (!roadTimes[0].empty() && !roadTimes[1].empty())
    std::printf("answers hashed: %.1f ms, cpu %.1f ms; by sort: %.1f ms, cpu %.1f ms; hashed/sorted %.2f (cpu %.2f)\n",
                median(roadTimes[1]), median(roadCpu[1]), median(roadTimes[0]), median(roadCpu[0]),
                median(roadTimes[1]) / median(roadTimes[0]), median(roadCpu[1]) / median(roadCpu[0]));
  std::printf("one answer, median of %d: %.1f ms, cpu %.1f ms (goal: cpu at most 100 ms); %s\n", answers,
              median(times), median(cpu), benchLoadText().c_str());
  tearDown(folder);
  return 0;
}
