// The schema statements run end to end: SQL text through the client query
// component, the SQL engine and the real server on a fault file system; the
// fixture reads the resulting table layouts back through the client database.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "ExprBuilder.h"
#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryFields.h"
#include "nxsdDataDictionaryIndices.h"
#include "nxsqlEngine.h"

struct SqlLibraryScope {
  SqlLibraryScope() { nxSQLLibraryInitialize(); }
  ~SqlLibraryScope() { nxSQLLibraryFinalize(); }
};

class DataDefTest : public ::testing::Test {
 protected:
  DataDefTest() { nxdbConversionInitialize(); }
  ~DataDefTest() override { nxdbConversionFinalize(); }
  void SetUp() override {
    sql_ = platform::create<TnxSqlEngine>(nullptr);
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(sql_);
    kit.engine->SetActive(true);
    db = kit.Database();
    db->Open();
  }
  void TearDown() override {
    for (auto it = queries_.rbegin(); it != queries_.rend(); ++it) platform::TObject::free(*it);
    queries_.clear();
    db->Close();
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(nullptr);
    platform::TObject::free(std::exchange(sql_, nullptr));
  }

  TnxQuery* Query(const std::u16string& aSql) {
    TnxQuery* q = platform::create<TnxQuery>(nullptr);
    queries_.push_back(q);
    q->SetName(u"q" + platform::fromUtf8(std::to_string(queries_.size())));
    q->SetDatabase(db);
    q->SQL().setText(aSql);
    return q;
  }
  // Runs the text; fails the test when it raises.
  void Exec(const std::u16string& aSql) {
    SCOPED_TRACE(platform::toUtf8(aSql));
    try {
      Query(aSql)->ExecSQL();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  // The message the text raises; empty when it runs.
  std::string Error(const std::u16string& aSql) {
    try {
      Query(aSql)->ExecSQL();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  // The stored layout of a table (null when it cannot be read).
  TnxOwned<TnxDataDictionary> Dictionary(const std::u16string& aTable) {
    TnxOwned<TnxDataDictionary> d(platform::create<TnxDataDictionary>());
    if (db->GetDataDictionaryEx(aTable, u"", d.get()) != 0) return TnxOwned<TnxDataDictionary>();
    return d;
  }
  std::vector<std::u16string> FieldNames(const std::u16string& aTable) {
    std::vector<std::u16string> names;
    if (auto d = Dictionary(aTable))
      for (std::int32_t i = 0; i < d->FieldsDescriptor()->FieldCount(); ++i)
        names.push_back(d->FieldsDescriptor()->Fields(i)->Name());
    return names;
  }
  std::vector<std::u16string> IndexNames(const std::u16string& aTable) {
    std::vector<std::u16string> names;
    if (auto d = Dictionary(aTable))
      if (auto* indices = d->IndicesDescriptor())
        for (std::int32_t i = 0; i < indices->IndexCount(); ++i) names.push_back(indices->Indices(i)->Name());
    return names;
  }
  std::u16string DefaultIndex(const std::u16string& aTable) {
    auto d = Dictionary(aTable);
    auto* indices = d ? d->IndicesDescriptor() : nullptr;
    if (!indices || indices->DefaultIndex() < 0) return {};
    return indices->Indices(indices->DefaultIndex())->Name();
  }
  // The names of the table's validations (its CHECK constraints).
  std::vector<std::u16string> CheckNames(const std::u16string& aTable) {
    std::vector<std::u16string> names;
    if (auto d = Dictionary(aTable))
      if (auto* checks = d->FieldsDescriptor()->Validations())
        for (std::int32_t i = 0; i < checks->ValidationCount(); ++i) names.push_back(checks->Validations(i)->Name());
    return names;
  }
  // The condition text of the table's CHECK constraint aName; empty when none.
  std::u16string CheckText(const std::u16string& aTable, const std::u16string& aName) {
    if (auto d = Dictionary(aTable))
      if (auto* checks = d->FieldsDescriptor()->Validations())
        for (std::int32_t i = 0; i < checks->ValidationCount(); ++i)
          if (auto* check = platform::objectAs<TnxSqlCheckValidationDescriptor>(checks->Validations(i)))
            if (check->Name() == aName) return check->Constraint();
    return {};
  }
  bool HasIndex(const std::u16string& aTable, const std::u16string& aIndex) {
    for (const auto& n : IndexNames(aTable))
      if (platform::sameTextAscii(n, aIndex)) return true;
    return false;
  }

  // Appends one row per value to aTable, the value in aColumn.
  void Insert(const std::u16string& aTable, const std::u16string& aColumn, const std::vector<std::u16string>& aValues) {
    TnxTable* t = platform::create<TnxTable>(nullptr);
    t->SetDatabase(db);
    t->SetTableName(aTable);
    try {
      t->Open();
      for (const auto& v : aValues) {
        t->Append();
        t->FieldByName(aColumn)->SetAsString(v);
        t->Post();
      }
      t->Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    platform::TObject::free(t);
  }
  // The values of aColumn in the table's order.
  std::vector<std::u16string> Column(const std::u16string& aTable, const std::u16string& aColumn) {
    std::vector<std::u16string> values;
    TnxTable* t = platform::create<TnxTable>(nullptr);
    t->SetDatabase(db);
    t->SetTableName(aTable);
    try {
      t->Open();
      for (t->First(); !t->Eof(); t->Next()) values.push_back(t->FieldByName(aColumn)->AsString());
      t->Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    platform::TObject::free(t);
    return values;
  }

  SqlLibraryScope library_;
  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
  TnxSqlEngine* sql_ = nullptr;
  std::vector<TnxQuery*> queries_;
};

// True when aText holds aPart.
inline bool textHas(const std::string& aText, const std::string& aPart) {
  return aText.find(aPart) != std::string::npos;
}
