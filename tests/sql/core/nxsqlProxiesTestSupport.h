// Test support of the table and field proxies: a started server engine on
// the fault file system, one session and database on "/data/db" with a
// database proxy over it, tables built from dictionaries, and table proxies
// opened through the database proxy as a statement opens them (or made over
// a given cursor).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxsqlProxies.h"
#include "nxsrServerEngineCursor.h"
#include "nxsrServerEngineTableTestSupport.h"

namespace nxtest {

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxSetTimeout(0, true);
    engine_ = fixture_.Started();
    fixture_.Fs().makeDirectory("/data/db");
    TnxAbstractSession* session = nullptr;
    ASSERT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    session_ = session;
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxServerDatabase*>(db);
    proxy_ = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
  }
  void TearDown() override {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) platform::TObject::free(*it);
    tables_.clear();
    nxReleaseDatabaseProxy(proxy_);
    if (session_) TnxAbstractServerObject::Free(std::exchange(session_, nullptr));
  }

  // Builds aName from aDict (taken over).
  void Build(const nxString& aName, TnxServerDataDict* aDict) {
    TnxOwned<TnxServerDataDict> dict(aDict);
    ASSERT_EQ(db_->TableBuild(false, aName, u"", dict.get(), tsPersistent, false), 0)
        << platform::toUtf8(pendingMessage());
  }
  TnxServerTableCursor* OpenCursor(const nxString& aName, TnxOpenMode aMode = omReadWrite) {
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(db_->CursorOpen(cursor, aName, u"", aMode, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    return static_cast<TnxServerTableCursor*>(cursor);
  }
  // A table proxy over aCursor, freed by the fixture unless taken back.
  TnxSqlTableProxy* Proxy(TnxSqlAbstractCursor* aCursor, const nxString& aName,
                          TnxSqlOpenmode aMode = somWriteShared) {
    TnxSqlTableProxy* table = platform::create<TnxSqlTableProxy>(proxy_, aCursor, aName, nxString(), aMode, false);
    tables_.push_back(table);
    return table;
  }
  TnxSqlTableProxy* Open(const nxString& aName, TnxOpenMode aMode = omReadWrite) {
    TnxSqlTableProxy* table = proxy_->TableByName(nxString(), aName, nxString(),
                                                  aMode == omReadOnly ? somReadOnly : somWriteShared, true, nxString());
    if (table) tables_.push_back(table);
    return table;
  }
  void Free(TnxSqlTableProxy* aTable) {
    std::erase(tables_, aTable);
    platform::TObject::free(aTable);
  }

  ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxAbstractSession* session_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
  TnxSqlDatabaseProxy* proxy_ = nullptr;
  std::vector<TnxSqlTableProxy*> tables_;
};

// A dictionary of the given fields (name, type, units, decimals) with the
// record engine's defaults; aBlob adds the BLOB engine.
struct ProxyTestField {
  const char16_t* name;
  TnxFieldType type;
  std::int32_t units = 0;
  std::int32_t decimals = 0;
};
inline TnxServerDataDict* proxyDictionary(const std::vector<ProxyTestField>& aFields, bool aSequential = true) {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  bool blob = false, autoInc = false;
  for (const ProxyTestField& f : aFields) {
    dict->FieldsDescriptor()->AddField(f.name, u"", f.type, f.units, f.decimals, false);
    blob = blob || f.type == nxtBlob || f.type == nxtBlobMemo || f.type == nxtBlobGraphic || f.type == nxtBlobWideMemo;
    autoInc = autoInc || f.type == nxtAutoInc;
  }
  if (blob) {
    auto* heap = platform::objectAs<TnxHeapBlobDescriptor>(dict->AddBlobDescriptor());
    heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
  }
  if (autoInc) dict->AddAutoIncDescriptor();
  if (!aSequential) dict->EnsureIndicesDescriptor()->RemoveIndex(u"Sequential Access Index");
  return dict;
}
// Adds a composite index over aFields (field numbers).
inline TnxIndexDescriptor* addIndex(TnxServerDataDict* aDict, const nxString& aName, TnxIndexDups aDups,
                                    const std::vector<std::int32_t>& aFields) {
  TnxIndexDescriptor* index = aDict->EnsureIndicesDescriptor()->AddIndex(aName, 0, aDups, u"");
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  for (std::int32_t f : aFields) key->Add(f);
  return index;
}

}  // namespace nxtest
