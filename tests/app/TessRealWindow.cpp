/*
 * Makes the sample bank with the fixture history before opening the window, runs an enabled
 * button's click handler inside Application().Guard, and collects a query's ID column.
 */
#include "TessRealWindow.h"

#include "TessHistoryFixture.h"

using namespace platform;

namespace tesstest {

void RealWindowTest::OpenReal() {
  BuildBank();
  addFixtureHistory(folder);
  Open();
}

void RealWindowTest::Press(TButton* aButton) {
  if (aButton->Enabled()) Application().Guard([aButton] { aButton->OnClick(aButton); });
}

std::vector<int> RealWindowTest::Ids(TnxQuery* aQuery) {
  std::vector<int> ids;
  if (!aQuery->Active()) return ids;
  for (aQuery->First(); !aQuery->Eof(); aQuery->Next()) ids.push_back(aQuery->FieldByName(u"ID")->AsInteger());
  // Rewinds after the scan so the caller finds the cursor on the first row, not past the last.
  aQuery->First();
  return ids;
}

}  // namespace tesstest
