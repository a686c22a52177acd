// The drill program's window from creation to the menu, offscreen, with its
// own SQL engine on a bank of 2,000 questions and 30,000 answer records: the
// engine components, the ten tabs, the tables and their row counts, the
// run-log row, the statistics panel's 72 counts, the rate and study-time
// queries over the whole history, and the grids and charts drawn once. Each
// start also completes its run-log row at exit (not timed). Prints every
// start and the median in milliseconds (goal: at most 400).
// CPU time is the whole process's (all threads); the machine's load is
// printed beside the figures.
// Usage: bench_app_startup [--runs N] [--answers N] [folder] (defaults 5,
// 30,000, $TMPDIR or /tmp).
#include <chrono>

#include "FormTessarine.h"
#include "benchAppSupport.h"

using namespace benchapp;

int main(int argc, char** argv) {
  int starts = 5;
  const std::string folder = setUp(argc, argv, "bench-app-startup", starts);
  std::vector<double> times, cpu;
  TTessarineSetup setup;
  setup.DatabaseFolder = fromUtf8(folder);
  for (int i = 0; i < starts; ++i) {
    const double c0 = cpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    TnxOwned<TForm1> form(create<TForm1>(nullptr, setup));
    Application().ProcessMessages();
    form->Repaint();
    const auto t1 = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    cpu.push_back(cpuMs() - c0);
    std::printf("start %d: %.1f ms, cpu %.1f ms (menu shows %s questions, %s answers, %s answered, run %s)\n", i + 1,
                times.back(), cpu.back(),
                toUtf8(form->edtAllRC->Text()).c_str(), toUtf8(form->edtAnsRC->Text()).c_str(),
                toUtf8(form->StatsRows[23].Ans->Text()).c_str(), toUtf8(form->edtStartRC->Text()).c_str());
  }
  std::printf("start-up to the menu, median of %d: %.1f ms, cpu %.1f ms (goal: cpu at most 400 ms); %s\n", starts,
              median(times), median(cpu), benchLoadText().c_str());
  tearDown(folder);
  return 0;
}
