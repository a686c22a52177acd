/*
 * Records each statement's source text as it is executed, then runs it as a normal SQL statement.
 * StatementAlloc hands out a RecordingStatement for a server database. Each ssExec on it appends
 * Source() to the engine's sent vector before delegating, so a text is recorded even when its
 * execution then fails.
 */
#include "TessRecordingEngine.h"

#include "nxsrServerEngine.h"

using namespace platform;

PL_CLASS_INFO_IMPL(tesstest::RecordingSqlEngine, TnxSqlEngine, "RecordingSqlEngine", nullptr)

namespace tesstest {

namespace {

class RecordingStatement : public TnxSqlStatement {
  PL_CLASS_INFO_DECL()
 public:
  RecordingStatement(RecordingSqlEngine* aEngine, std::uint32_t aTimeout, TnxServerDatabase* aDatabase)
      : TnxSqlStatement(aEngine, aTimeout, aDatabase), rsEngine(aEngine) {}

  TnxResult ssExec(TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aStream) override {
    rsEngine->sent.push_back(Source());
    return TnxSqlStatement::ssExec(aCursor, aOpenMode, aStream);
  }

 private:
  RecordingSqlEngine* rsEngine;
};

PL_CLASS_INFO_IMPL(RecordingStatement, TnxSqlStatement, "RecordingStatement", nullptr)

}  // namespace

TnxResult RecordingSqlEngine::StatementAlloc(TnxAbstractDatabase* aDatabase, TnxAbstractStatement*& aStatement,
                                             TnxWord32 aTimeout) {
  auto* database = objectAs<TnxServerDatabase>(aDatabase);
  // Any other kind of database gets the base engine's statement, and its runs are not recorded.
  if (!database) return TnxSqlEngine::StatementAlloc(aDatabase, aStatement, aTimeout);
  aStatement = create<RecordingStatement>(this, aTimeout, database);
  return 0;
}

}  // namespace tesstest
