#include "nxTestIndexDataset.h"

#include <utility>

PL_CLASS_INFO_IMPL(TnxTestIndexDataset, TnxIndexDataSet, "TnxTestIndexDataset", nullptr)

void TnxTestIndexDataset::dsOpenEngineCursor() {
  tidLastOpenResult = idOpenCursor(tidTableName, u"", true, tidExclusive, tidReadOnly);
  dsCheck(tidLastOpenResult);
  if (!tidRecordCalls) return;
  // Opening read the dictionary through the inner cursor; the wrapper hands
  // out the same one.
  TnxAbstractCursor* inner = std::exchange(dsAbstractCursor, nullptr);
  try {
    dsAbstractCursor = platform::create<TnxRecordingCursor>(inner);
  } catch (...) {
    platform::TObject::free(inner);
    throw;
  }
}
