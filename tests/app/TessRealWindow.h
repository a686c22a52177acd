// Test kit of the window on the real SQL engine: the sample bank with the
// fixture history (TessHistoryFixture.h), the fixed clock of WindowTest, a
// click as the window layer delivers it, and the rows of a query.
#pragma once

#include <vector>

#include "TessWindowFixture.h"

namespace tesstest {

class RealWindowTest : public WindowTest {
 protected:
  // Makes the sample bank, adds the fixture history and opens the window
  // on the real SQL engine that records the texts it runs (Sent()).
  void OpenReal();
  // Only on an enabled button; failures go to the error dialog.
  static void Press(platform::TButton* aButton);
  // The ids of aQuery's rows in order; the cursor ends on the first row.
  static std::vector<int> Ids(TnxQuery* aQuery);
};

}  // namespace tesstest
