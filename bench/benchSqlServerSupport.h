// One server engine with the SQL engine attached, a session and a database in
// a temporary folder, for the benchmarks that run SQL text against SQLite;
// all gone again when the run ends. Each benchmark includes this header once.
#pragma once

#include "benchServerSupport.h"
#include "nxSQLLibrary.h"
#include "nxsqlEngine.h"

class BenchSqlServer {
 public:
  // aTag names the temporary folder: /tmp/<aTag>XXXXXX; aCacheMB is the
  // block cache (the SQLite side gets the same).
  BenchSqlServer(const char* aTag, std::int32_t aCacheMB) {
    std::string dirTemplate = std::string("/tmp/") + aTag + "XXXXXX";
    benchCheck(mkdtemp(dirTemplate.data()) != nullptr, "temp dir");
    dir = dirTemplate;
    path = platform::fromUtf8(dir);
    nxsrServerEngineInitialize();
    nxSQLLibraryInitialize();
    nxSetTimeout(0, true);
    sqlEngine = platform::create<TnxSqlEngine>(nullptr);
    engine = platform::create<TnxServerEngine>(nullptr);
    engine->SetTempStorePath(path);
    engine->SetSqlEngine(sqlEngine);
    engine->SetMaxRAM(aCacheMB);
    engine->SetTempStoreSize(0);
    engine->SetActive(true);
    if (sqlEngine->State() != nxsStarted) sqlEngine->SetActive(true);
    benchCheck(engine->SessionOpenEx(session, u"user", u"pw", u"bench", 0, 47501) == 0, "session");
    TnxAbstractDatabase* abstractDb = nullptr;
    benchCheck(session->DatabaseOpen(abstractDb, u"Path", path, nullptr, omReadWrite, smShared, 0) == 0, "db");
    db = static_cast<TnxServerDatabase*>(abstractDb);
  }
  ~BenchSqlServer() {
    TnxAbstractServerObject::Free(session);
    engine->SetActive(false);
    engine->SetSqlEngine(nullptr);
    platform::TObject::free(sqlEngine);
    platform::TObject::free(engine);
    nxSQLLibraryFinalize();
    nxsrServerEngineFinalize();
    std::filesystem::remove_all(dir);
  }
  BenchSqlServer(const BenchSqlServer&) = delete;
  BenchSqlServer& operator=(const BenchSqlServer&) = delete;

  std::string dir;
  nxString path;
  TnxSqlEngine* sqlEngine = nullptr;
  TnxServerEngine* engine = nullptr;
  TnxAbstractSession* session = nullptr;
  TnxServerDatabase* db = nullptr;
};
