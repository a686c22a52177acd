// The check that a library's start-up starts everything a table needs:
// builds a table through the server engine, opens it, writes one record and
// reads it back, on a fault file system of its own. The caller has started
// one library and nothing else.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nxllOwners.h"
#include "nxsrServerEngine.h"
#include "nxsrTimeoutHandling.h"
#include "plFaultFileSystem.h"

namespace nxtest {

inline void buildOpenAndReadATable() {
  platform::FaultFileSystem fs;
  fs.makeDirectory("/tmp");
  fs.makeDirectory("/data");
  platform::FileSystem* previousFs = platform::setCurrentFileSystem(&fs);
  nxSetTimeout(0, true);
  TnxServerEngine* engine = platform::create<TnxServerEngine>(nullptr);
  engine->SetTempStorePath(u"/tmp");
  engine->SetMaxRAM(16);
  engine->SetTempStoreSize(0);
  engine->SetActive(true);
  TnxAbstractSession* session = nullptr;
  EXPECT_EQ(engine->SessionOpen(session, u"user", u"pw", u"probe", 0), 0);
  TnxAbstractDatabase* db = nullptr;
  if (session) {
    EXPECT_EQ(session->DatabaseOpen(db, u"Path", u"/data", nullptr, omReadWrite, smShared, 0), 0);
  }
  if (auto* database = static_cast<TnxServerDatabase*>(db)) {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    EXPECT_EQ(database->Folder()->sfTableBuild(false, u"probe", u"", false, dict.get(), tsPersistent), 0);
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(database->CursorOpen(cursor, u"probe", u"", omReadWrite, smShared, 0, u"", -1, false, {}, 500, nullptr),
              0);
    if (auto* table = static_cast<TnxServerTableCursor*>(cursor)) {
      TnxFieldsDescriptor* fields = table->Table()->TableDescriptor()->FieldsDescriptor();
      std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 16, 0);
      table->RecordBufferClear(record.data());
      const std::int32_t written = 7;
      fields->SetRecordField(0, record.data(), &written);
      EXPECT_EQ(table->RecordInsert(nxltNoLock, record.data(), nullptr), 0);
      std::vector<std::uint8_t> read(record.size(), 0);
      EXPECT_EQ(table->SetToBegin(), 0);
      EXPECT_EQ(table->RecordGetNext(nxltNoLock, read.data()), 0);
      std::int32_t id = 0;
      bool isNull = true;
      fields->GetRecordField(0, read.data(), isNull, &id);
      EXPECT_FALSE(isNull);
      EXPECT_EQ(id, written);
    }
  }
  if (session) TnxAbstractServerObject::Free(session);
  platform::TObject::free(engine);
  platform::setCurrentFileSystem(previousFs == &platform::posixFileSystem() ? nullptr : previousFs);
}

}  // namespace nxtest
