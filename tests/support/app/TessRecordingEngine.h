// The window's real SQL engine with a record of every statement text as it
// is executed, so the window tests check the texts the program sends while
// the engine answers them over the bank. Single-threaded: the window's
// thread drives it.
#pragma once

#include <vector>

#include "nxsqlEngine.h"

namespace tesstest {

class RecordingSqlEngine : public TnxSqlEngine {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlEngine::TnxSqlEngine;
  TnxResult StatementAlloc(TnxAbstractDatabase* aDatabase, TnxAbstractStatement*& aStatement,
                           TnxWord32 aTimeout) override;

  // Texts in the order they were executed.
  std::vector<nxString> sent;
};

}  // namespace tesstest
