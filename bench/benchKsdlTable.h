// The records of the client benchmarks: K (0 .. n-1, unique index "ByK"),
// S (40 characters), D (K / 2) and L (K * 1000003), in table "t" on our side
// and in a SQLite file of the same folder with the engine's cache budget,
// filled with the same records in one transaction on each side.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "benchKsdTable.h"
#include "benchServerSupport.h"

// The four-field dictionary; the client scan benchmark drops the sequential
// access index so that the table holds only the key index.
inline TnxServerDataDict* ksdlDictionary(bool aKeepSequentialIndex = true) {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  dict->FieldsDescriptor()->AddField(u"K", u"", nxtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"S", u"", nxtShortString, 40, 0, false);
  dict->FieldsDescriptor()->AddField(u"D", u"", nxtDouble, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"L", u"", nxtInt64, 0, 0, false);
  TnxMainIndicesDescriptor* list = dict->EnsureIndicesDescriptor();
  if (!aKeepSequentialIndex) list->RemoveIndex(u"Sequential Access Index");
  platform::objectAs<TnxCompKeyDescriptor>(list->AddIndex(u"ByK", 0, idNone, u"")->KeyDescriptor())->Add(0);
  return dict;
}

// Table "t" opened on "ByK" beside its SQLite twin, both holding the same records.
struct KsdlTables {
  TnxServerTableCursor* cursor = nullptr;
  TnxFieldsDescriptor* fields = nullptr;
  std::vector<std::uint8_t> record;  // one record buffer of the cursor's table
  sqlite3* sql = nullptr;
};

// Opens "t" (already built in aServer's database) and SQLite beside it, and
// fills both with aCount records.
inline KsdlTables ksdlOpenAndFill(BenchServer& aServer, std::int32_t aCount) {
  KsdlTables result;
  TnxServerDatabase* db = aServer.db;
  TnxAbstractCursor* opened = nullptr;
  benchCheck(db->CursorOpen(opened, u"t", u"", omReadWrite, smShared, 0, u"ByK", -1, false, {}, 500, nullptr) == 0,
             "cursor");
  result.cursor = static_cast<TnxServerTableCursor*>(opened);
  result.fields = result.cursor->Table()->TableDescriptor()->FieldsDescriptor();
  result.record.assign(static_cast<std::size_t>(result.fields->RecordLength()) + 16, 0);
  std::vector<std::uint8_t>& record = result.record;

  const std::string sqlPath = aServer.dir + "/sqlite.db";
  benchCheck(sqlite3_open(sqlPath.c_str(), &result.sql) == SQLITE_OK, "sqlite open");
  sqlite3* sql = result.sql;
  sqlite3_exec(sql, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE t(k INTEGER PRIMARY KEY, s TEXT, d REAL, l INTEGER)", nullptr, nullptr, nullptr);

  benchCheck(db->TransactionStart(false, false) == 0, "start");
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
  for (std::int32_t k = 0; k < aCount; ++k) {
    const std::string text = ksdTextOf(k);
    const double d = k * 0.5;
    const std::int64_t l = std::int64_t{k} * 1000003;
    std::fill(record.begin(), record.end(), 0);
    result.fields->SetRecordField(0, record.data(), &k);
    std::uint8_t shortString[41];
    shortString[0] = 40;
    std::memcpy(shortString + 1, text.data(), 40);
    result.fields->SetRecordField(1, record.data(), shortString);
    result.fields->SetRecordField(2, record.data(), &d);
    result.fields->SetRecordField(3, record.data(), &l);
    benchCheck(result.cursor->RecordInsert(nxltNoLock, record.data(), nullptr) == 0, "insert");
    sqlite3_bind_int(insert, 1, k);
    sqlite3_bind_text(insert, 2, text.data(), 40, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, d);
    sqlite3_bind_int64(insert, 4, l);
    benchCheck(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  benchCheck(db->TransactionCommit() == 0, "commit");
  return result;
}
