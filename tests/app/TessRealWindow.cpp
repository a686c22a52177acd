#include "TessRealWindow.h"

#include "TessHistoryFixture.h"

using namespace platform;

namespace tesstest {

void RealWindowTest::OpenReal() {
  BuildBank();
  addFixtureHistory(folder);
  TTessarineSetup setup;
  setup.DatabaseFolder = fromUtf8(folder);
  form = create<TForm1>(nullptr, setup);
}

void RealWindowTest::Press(TButton* aButton) {
  if (aButton->Enabled()) Application().Guard([aButton] { aButton->OnClick(aButton); });
}

std::vector<int> RealWindowTest::Ids(TnxQuery* aQuery) {
  std::vector<int> ids;
  if (!aQuery->Active()) return ids;
  for (aQuery->First(); !aQuery->Eof(); aQuery->Next()) ids.push_back(aQuery->FieldByName(u"ID")->AsInteger());
  aQuery->First();
  return ids;
}

}  // namespace tesstest
