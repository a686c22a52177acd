// A fixed learner's history on the sample bank, for the window tests that
// run on the real SQL engine: 20 questions answered 67 times over 100 days
// before the test clock's day (2025-04-20), check marks, and one keyword
// outside code page 932.
//
// Question by question (days before today, W wrong, R right, oldest first):
//   1 W0; 2 W1; 3 W1 R0; 4 W2; 5 W3; 6 W7; 7 W8; 8 W14; 9 W15; 10 W30;
//   11 R60 W59..W55; 12 R50 W49..W47; 13 W45 R44 R43; 14 R42; 15 R40..R32;
//   16 W30 R29 W28 R27; 17 W26 W25 R24; 18 W23..W16; 19 R70 W69..W61;
//   20 R100..R93.
// The bank follows: HANTEI and study_date of each answered question are
// those of its last answer; CKMARK "◆" on 3, 21 and 40, " " on 22; the
// keyword of question 46 is kHistoryForeignKeyword.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TessStandIn.h"
#include "plDateTime.h"

namespace tesstest {

struct HistoryAnswer {
  std::int32_t id;
  int daysAgo;
  bool wrong;
  platform::DateTime dateTime;  // of the answer
  platform::DateTime ansTime;   // the stopwatch reading, a time of day
};

inline constexpr char16_t kHistoryForeignKeyword[] = u"키워드 법무";

// The history in the order the records are appended.
std::vector<HistoryAnswer> fixtureHistory();

// Appends the history to the bank in aFolder and brings its questions in
// line (see above).
void addFixtureHistory(const std::string& aFolder);

// A grown history on aQuestions for the window kit's model: aPerDay
// answers on each of the aDays days before the test clock's day (30,000
// over 300 days by default) and one finished run a day of 10 to 89
// minutes. The oldest day answers only the first category's questions,
// all correctly (a rate of 100); the next only the last category's, all
// wrongly (0); the other days go round every question, the first category
// always right, the last always wrong, the others right on 30 % to 90 % of
// the day.
struct GrownHistory {
  std::vector<Answer> answers;
  std::vector<RunRow> runs;
};
GrownHistory grownHistory(const std::vector<Question>& aQuestions, int aDays = 300, int aPerDay = 100);

}  // namespace tesstest
