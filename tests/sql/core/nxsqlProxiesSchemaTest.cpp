// Schema changes through the table proxy on the real server engine over the
// fault file system: every change restructures the table file, so each test
// reopens the table and reads back what the records and the dictionary hold.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nxExpectCode.h"
#include "nxSQLLibrary.h"
#include "nxsdDataDictionaryRefInt.h"
#include "nxsdValidationEngine.h"
#include "nxsqlProxiesTestSupport.h"
#include "nxsqlTestStatements.h"

namespace {

using nxtest::expectCode;
using platform::Variant;

// One column handed to Create. units goes to AddField as the size argument; the tests set it only
// for short strings (10 for name, 5 for an added column) and leave 0 for fixed-size types.
struct SchemaColumn {
  const char16_t* name;
  TnxFieldType type;
  std::int32_t units = 0;
};

// Key groups as CREATE TABLE hands them over: kind, primary, constraint
// position, then (field, descending) pairs ended by -1.
using SchemaKeys = std::vector<std::int32_t>;
// Decoded by the format above: kind 2, primary 1, constraint position 0, then the pair (field 0,
// ascending) and the terminating -1. So field 0 becomes the single-column primary key, whose index
// the tests later find as $SQL$PRIMARYKEY$INDEX#0.
const SchemaKeys kPrimaryOnFirst = {2, 1, 0, 0, 0, -1};

// Schema changes restructure the table file and close the proxy that made them. The helpers
// therefore open a fresh proxy for each read, and read the stored dictionary anew on each
// Descriptor call rather than reusing an earlier result.
class SchemaTest : public nxtest::ProxyTest {
 protected:
  // The check-statement class found at SetUp, restored in TearDown so later tests see the engine's
  // own class again.
  const platform::ClassInfo* previousCheck_ = nullptr;
  void SetUp() override {
    ProxyTest::SetUp();
    nxSQLLibraryInitialize();  // the tokenizer and the grammar of condition texts
    // The engine's start-up installed the real class; the stand-in takes its
    // place for this test.
    previousCheck_ = SqlCheckStatementClass.load();
    if (previousCheck_) nxResetSqlCheckStatementClass(*previousCheck_);
    ASSERT_TRUE(nxInstallSqlCheckStatementClass(sqlstmt::TTestCheck::staticClassInfo()));
  }
  // The base teardown runs first, then the check class is swapped back and the SQL library is
  // finalized, mirroring SetUp.
  void TearDown() override {
    ProxyTest::TearDown();
    nxResetSqlCheckStatementClass(sqlstmt::TTestCheck::staticClassInfo());
    if (previousCheck_) nxInstallSqlCheckStatementClass(*previousCheck_);
    nxSQLLibraryFinalize();
    // A failed commit latches the whole process; the next test starts afresh.
    nxFatalError = false;
  }

  // Every column gets the same AddField flags, with no default (dtNull). aKeys uses the SchemaKeys
  // format. aForeignKeys are raw pointers that stay owned by the caller. Each aChecks pair is
  // (name, condition text); an empty name gets a generated $SQL$DEFAULTCHECK name.
  void Create(const nxString& aName, const std::vector<SchemaColumn>& aColumns, const SchemaKeys& aKeys = {},
              std::span<TnxSqlForeignKeyConstraint* const> aForeignKeys = {},
              const std::vector<std::pair<nxString, nxString>>& aChecks = {}) {
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    for (const SchemaColumn& c : aColumns)
      defs->AddField(c.name, u"", c.type, c.units, 0, 1, 1, false, dtNull, Variant(), false, nullptr, false, nullptr);
    proxy_->CreateTable(nullptr, aName, *defs, aKeys, nxbs4k, 4, 1, u"", u"", u"", u"", aForeignKeys, 0, 0, u"",
                        aChecks, {}, tsPersistent, false, false, false, false, false);
  }
  // Opened for exclusive writing, as the schema statements open their table.
  TnxSqlTableProxy* Exclusive(const nxString& aName) {
    TnxSqlTableProxy* table =
        proxy_->TableByName(nullptr, u"", aName, u"", somWriteExclusive, true, u"");
    tables_.push_back(table);
    return table;
  }
  // The stored dictionary, read without opening the table.
  TnxDataDictionary* Descriptor(const nxString& aName) {
    // Each call reads the stored dictionary into a new object owned by dictionaries_. Earlier
    // pointers stay valid but keep the state they were read with, so tests call this again after
    // every change. A non-zero read code fails the check and names the table.
    auto* dictionary = platform::create<TnxDataDictionary>();
    dictionaries_.emplace_back(dictionary);
    EXPECT_EQ(db_->TableGetDictionary(aName, u"", dictionary), 0) << platform::toUtf8(aName);
    return dictionary;
  }
  // Null when the stored dictionary has no referential-integrity descriptor; several tests rely on
  // that null to show a side was never wired or was taken back.
  TnxRefIntegrityDescriptor* RefInt(const nxString& aName) { return nxFindRefIntegrityDescriptor(Descriptor(aName)); }
  // Returns the post's code instead of asserting on it, so callers can check refusals as well as
  // successes.
  TnxResult PostTo(const nxString& aName, const std::vector<Variant>& aValues) {
    TnxSqlTableProxy* table = Open(aName);
    const TnxResult result = PostRow(table, aValues);
    Free(table);
    return result;
  }
  // Closer frees the proxy on every way out, including when IndexHasReferences throws for an
  // unknown index name.
  bool HasReferences(const nxString& aName, const nxString& aIndex, nxString& aReferrer) {
    TnxSqlTableProxy* table = Open(aName);
    struct Closer {
      SchemaTest* self;
      TnxSqlTableProxy* table;
      ~Closer() { self->Free(table); }
    } closer{this, table};
    return table->IndexHasReferences(aIndex, aReferrer);
  }
  // Values are set by position. Empty values, and any fields past the end of aValues, are skipped,
  // so those fields keep what Insert gave them. That is how defaults and auto-increment values
  // appear: {1} fills n with its default 42, and {Variant(), 1} lets the auto-increment choose.
  static TnxResult PostRow(TnxSqlTableProxy* aTable, const std::vector<Variant>& aValues) {
    aTable->Insert();
    for (std::size_t i = 0; i < aValues.size(); ++i)
      if (!aValues[i].isEmpty()) aTable->FieldC(std::int32_t(i))->SetValue(aValues[i], false, false);
    return aTable->Post(true);
  }
  // Posts all rows through one proxy. A refused row stops the fill and reports the engine's
  // pending message.
  void Fill(const nxString& aName, const std::vector<std::vector<Variant>>& aRows) {
    TnxSqlTableProxy* table = Open(aName);
    for (const auto& row : aRows) ASSERT_EQ(PostRow(table, row), 0) << platform::toUtf8(nxtest::pendingMessage());
    Free(table);
  }
  // Every row as text, fields joined by "|", NULL as "-".
  std::vector<std::string> Rows(const nxString& aName) {
    std::vector<std::string> rows;
    TnxSqlTableProxy* table = Open(aName);
    for (bool ok = table->First(); ok; ok = table->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < table->FieldCount(); ++i) {
        const Variant v = table->FieldC(i)->GetValue();
        row += (i ? "|" : "") + (v.isNullOrEmpty() ? std::string("-") : platform::toUtf8(v.toString()));
      }
      rows.push_back(row);
    }
    Free(table);
    return rows;
  }
  // Deletes the row whose first field is aID, or gives it the first field aNewID.
  TnxResult ChangeRow(const nxString& aName, std::int32_t aID, std::optional<std::int32_t> aNewID) {
    TnxSqlTableProxy* table = Open(aName);
    TnxResult result = nxErrEOF;
    for (bool ok = table->First(); ok; ok = table->Next()) {
      if (table->FieldC(0)->GetValue().toInt32() != aID) continue;
      result = table->GetRecordByID(table->GetCurrentRecordID(), nxltWriteLock);
      if (result != 0) break;
      if (!aNewID) {
        result = table->Delete();
      } else {
        table->FieldNC(0)->SetValue(Variant(*aNewID), false, true);
        result = table->Update();
      }
      break;
    }
    Free(table);
    return result;
  }
  // Field names in dictionary order, read from the stored file rather than from an open proxy.
  std::vector<std::string> FieldNames(const nxString& aName) {
    std::vector<std::string> names;
      TnxFieldsDescriptor* fields = Descriptor(aName)->FieldsDescriptor();
    for (std::int32_t i = 0; i < fields->FieldCount(); ++i) names.push_back(platform::toUtf8(fields->Fields(i)->Name()));
    return names;
  }
  // Every constraint targets the master's primary key by its fixed index name. aColumns are detail
  // field numbers, each typed nxtInt32; aMasterColumns, when given, name master columns. The
  // caller owns the result, which the tests hold in TnxOwned.
  static TnxSqlForeignKeyConstraint* Fk(const nxString& aMaster, std::vector<std::int32_t> aColumns,
                                        const nxString& aName = u"", std::vector<nxString> aMasterColumns = {}) {
    auto* fk = platform::create<TnxSqlForeignKeyConstraint>();
    fk->TableName = aMaster;
    fk->Name = aName;
    fk->IndexName = u"$SQL$PRIMARYKEY$INDEX#0";
    for (std::int32_t c : aColumns) fk->AddColumn(c, nxtInt32);
    for (const nxString& m : aMasterColumns) fk->AddForeignColumnName(m);
    return fk;
  }
  // A master m (id primary key) with ids 1 and 2, a detail d (x, ref).
  void MasterAndDetail() {
    Create(u"m", {{u"id", nxtInt32}, {u"v", nxtInt32}}, kPrimaryOnFirst);
    Fill(u"m", {{1, 10}, {2, 20}});
    Create(u"d", {{u"x", nxtInt32}, {u"ref", nxtInt32}});
    Fill(u"d", {{1, 1}, {2, Variant::null()}});
  }

  // Owns every dictionary handed out by Descriptor, keeping those pointers valid until the fixture
  // ends.
  std::vector<TnxOwned<TnxDataDictionary>> dictionaries_;
};

// The three filled rows read back unchanged. The NULL n of row 2 prints as "-".
const std::vector<std::string> kThreeRows = {"1|ab|10", "2|cd|-", "3|ef|30"};

// ---- field changes ----------------------------------------------------------------------------

TEST_F(SchemaTest, FieldChangesCarryTheRecordsOverThroughTheMapper) {
  // change runs on an exclusive proxy; fields and rows are what the stored dictionary and the
  // table must hold afterwards.
  struct Case {
    const char* what;
    std::function<TnxResult(TnxSqlTableProxy*)> change;
    std::vector<std::string> fields;
    std::vector<std::string> rows;
  };
  // Each case starts from the same three rows. The drop case names the column "NAME", so column
  // lookup ignores case.
  const Case cases[] = {
      {"add with a default",
       [](TnxSqlTableProxy* t) {
         // A literal default of 7 is written into every existing row during the restructure,
         // including row 2, whose n stays NULL.
         return t->AddField(u"c", nxtInt32, 0, 0, 1, 1, u"new", 0, 0, dtLiteral, Variant(7), false, false, false,
                            false, false, false);
       },
       {"id", "name", "n", "c"},
       {"1|ab|10|7", "2|cd|-|7", "3|ef|30|7"}},
      {"add without a default", [](TnxSqlTableProxy* t) {
         // With no default, the new column holds NULL in every existing row.
         return t->AddField(u"c", nxtShortString, 5, 0, 1, 1, u"", 0, 0, dtNull, Variant(), false, false, false,
                            false, false, false);
       },
       {"id", "name", "n", "c"},
       {"1|ab|10|-", "2|cd|-|-", "3|ef|30|-"}},
      {"drop", [](TnxSqlTableProxy* t) { return t->DeleteField(u"NAME"); }, {"id", "n"}, {"1|10", "2|-", "3|30"}},
      {"rename: the values follow the new name", [](TnxSqlTableProxy* t) { return t->RenameField(u"n", u"total"); },
       {"id", "name", "total"},
       kThreeRows},
      {"cast that fits", [](TnxSqlTableProxy* t) { return t->CastField(u"n", nxtInt64, 0, 0, nullptr, false); },
       {"id", "name", "n"},
       kThreeRows},
  };
  // The table is created per case and deleted at the end, so no case sees another's changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Create(u"t", {{u"id", nxtInt32}, {u"name", nxtShortString, 10}, {u"n", nxtInt32}}, kPrimaryOnFirst);
    Fill(u"t", {{1, u"ab", 10}, {2, u"cd", Variant::null()}, {3, u"ef", 30}});
    TnxSqlTableProxy* table = Exclusive(u"t");
    EXPECT_EQ(c.change(table), 0) << platform::toUtf8(nxtest::pendingMessage());
    // A successful change leaves the proxy without a cursor; the reads below open their own
    // proxies.
    EXPECT_EQ(table->Cursor(), nullptr);  // closed by the restructure
    EXPECT_EQ(FieldNames(u"t"), c.fields);
    EXPECT_EQ(Rows(u"t"), c.rows);
    Free(table);
    proxy_->DeleteTable(u"t");
  }
}

// 100000 does not fit a 16-bit integer (largest 32767). The strict cast is refused before anything
// is replaced: the type stays nxtInt32 and both rows read back as they were.
TEST_F(SchemaTest, CastWithoutBestFitFailsOnAValueThatDoesNotFitAndKeepsTheTable) {
  Create(u"t", {{u"id", nxtInt32}, {u"n", nxtInt32}}, kPrimaryOnFirst);
  Fill(u"t", {{1, 5}, {2, 100000}});
  EXPECT_NE(Exclusive(u"t")->CastField(u"n", nxtInt16, 0, 0, nullptr, false), 0);
  EXPECT_EQ(Descriptor(u"t")->FieldsDescriptor()->Fields(1)->GetFieldType(), nxtInt32);
  EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|5", "2|100000"}));
  // With best fit the value is made to fit and the cast goes through.
  EXPECT_EQ(Exclusive(u"t")->CastField(u"n", nxtInt16, 0, 0, nullptr, true), 0);
  // With best fit the type becomes nxtInt16. Only row 1 is compared, because 5 fits unchanged; the
  // value that row 2 was made to fit is not checked.
  EXPECT_EQ(Descriptor(u"t")->FieldsDescriptor()->Fields(1)->GetFieldType(), nxtInt16);
  const std::vector<std::string> rows = Rows(u"t");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "1|5");
}

// The table has no primary key; the single int column is there only so auto-increment fields can
// be added to it.
TEST_F(SchemaTest, AnAutoIncWithAZeroStartOrStepIsRefused) {
  Create(u"t", {{u"id", nxtInt32}});
  struct Case {
    std::int32_t start, step;
    const char16_t* message;
  };
  for (const Case& c : {Case{0, 1, u"AutoInc start needs to be larger than 0"},
                        Case{1, 0, u"AutoInc step needs to be larger than 0"}}) {
    // A fresh proxy each round. Because the refusal comes before any restructure, the cursor is
    // still open afterwards.
    TnxSqlTableProxy* table = Exclusive(u"t");
    expectCode<EnxBaseException>(
        [&] {
          table->AddField(u"ai", nxtAutoInc, 0, 0, c.start, c.step, u"", 0, 0, dtNull, Variant(), false, false,
                          false, false, false, false);
        },
        0, c.message);
    EXPECT_NE(table->Cursor(), nullptr);  // refused before anything was restructured
    Free(table);
  }
  // A start of 5 and a step of 2 make the advanced descriptor.
  EXPECT_EQ(Exclusive(u"t")->AddField(u"ai", nxtAutoInc, 0, 0, 5, 2, u"", 0, 0, dtNull, Variant(), false, false,
                                      false, false, false, false),
            0);
  // objectAs yields null for any other descriptor class, so the ASSERT shows that start 5 and step
  // 2 produced the advanced auto-increment descriptor.
  auto* autoInc = platform::objectAs<TnxAdvAutoIncDescriptor>(Descriptor(u"t")->AutoIncDescriptor());
  ASSERT_NE(autoInc, nullptr);
  EXPECT_EQ(autoInc->InitialValue(), 5u);
  EXPECT_EQ(autoInc->Step(), 2);
}

// All eight operations throw the same column-not-found error before restructuring anything. That
// is why one proxy can serve all of them: its cursor stays open after each refusal.
TEST_F(SchemaTest, EveryFieldOperationNamesAnUnknownColumn) {
  Create(u"t", {{u"id", nxtInt32}});
  const std::vector<std::function<void(TnxSqlTableProxy*)>> operations = {
      [](TnxSqlTableProxy* t) { t->DeleteField(u"nope"); },
      [](TnxSqlTableProxy* t) { t->RenameField(u"nope", u"other"); },
      [](TnxSqlTableProxy* t) { t->CastField(u"nope", nxtInt64, 0, 0, nullptr, false); },
      [](TnxSqlTableProxy* t) { t->ClearDefaultValue(u"nope"); },
      [](TnxSqlTableProxy* t) { t->AlterRequiredConstraint(u"nope", true); },
      [](TnxSqlTableProxy* t) { t->SetDefaultValue(u"nope", Variant(1)); },
      [](TnxSqlTableProxy* t) { t->SetDefaultSpecial(u"nope", true, false, false, false, false, false, false); },
      [](TnxSqlTableProxy* t) { t->SetColumnDescription(u"nope", u"d"); },
  };
  TnxSqlTableProxy* table = Exclusive(u"t");
  for (std::size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(i);
    expectCode<EnxInternalSQLException>([&] { operations[i](table); }, 0, u"Column nope not found in table");
    EXPECT_NE(table->Cursor(), nullptr);
  }
}

TEST_F(SchemaTest, DefaultsRequiredFlagsAndDescriptions) {
  Create(u"t", {{u"id", nxtInt32}, {u"n", nxtInt32}, {u"g", nxtGuid}});
  // Rereads the stored dictionary on every call, so each check sees the state left by the most
  // recent change.
  auto field = [&](std::int32_t i) { return Descriptor(u"t")->FieldsDescriptor()->Fields(i); };

  // Fill {{1}} sets only id. n takes the new default 42, and g stays NULL, printing "1|42|-".
  EXPECT_EQ(Exclusive(u"t")->SetDefaultValue(u"n", Variant(42)), 0);
  Fill(u"t", {{1}});
  EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"1|42|-"}));
  // Empty wins over NewGuid.
  EXPECT_EQ(Exclusive(u"t")->SetDefaultSpecial(u"g", true, false, false, false, true, false, false), 0);
  EXPECT_TRUE(platform::objectAs<TnxEmptyDefaultValueDescriptor>(field(2)->DefaultValue()));
  // Only the fifth flag set gives the auto-GUID descriptor, which is how the previous call shows
  // the first flag taking precedence over it.
  EXPECT_EQ(Exclusive(u"t")->SetDefaultSpecial(u"g", false, false, false, false, true, false, false), 0);
  EXPECT_TRUE(platform::objectAs<TnxAutoGuidDefaultValueDescriptor>(field(2)->DefaultValue()));
  EXPECT_EQ(Exclusive(u"t")->ClearDefaultValue(u"n"), 0);
  EXPECT_EQ(field(1)->DefaultValue(), nullptr);
  // Nothing to clear: 0 and the proxy stays open.
  TnxSqlTableProxy* table = Exclusive(u"t");
  EXPECT_EQ(table->ClearDefaultValue(u"n"), 0);
  EXPECT_NE(table->Cursor(), nullptr);

  EXPECT_EQ(table->AlterRequiredConstraint(u"n", false), 0);  // already optional
  EXPECT_NE(table->Cursor(), nullptr);
  // Turning the required flag on really restructures, unlike the no-op calls above, so the cursor
  // closes.
  EXPECT_EQ(table->AlterRequiredConstraint(u"n", true), 0);
  EXPECT_EQ(table->Cursor(), nullptr);
  EXPECT_TRUE(field(1)->fdRequired);
  // Posting {2, NULL} is refused once n is required; the flag alone is what changed since the
  // earlier successful fill.
  EXPECT_NE(PostTo(u"t", {2, Variant::null()}), 0);  // NOT NULL holds
  EXPECT_EQ(Exclusive(u"t")->AlterRequiredConstraint(u"n", false), 0);
  EXPECT_FALSE(field(1)->fdRequired);
  // "ID" matches column id regardless of case, and the unknown name "absent" is passed over
  // without an error.
  Exclusive(u"t")->EnsureRequired({u"ID", u"absent"});
  EXPECT_TRUE(field(0)->fdRequired);

  EXPECT_EQ(Exclusive(u"t")->SetColumnDescription(u"n", u"the count"), 0);
  EXPECT_EQ(field(1)->fdDesc, u"the count");
  // The table description is stored on the first file descriptor, not on a field.
  EXPECT_EQ(Exclusive(u"t")->SetDescription(u"people"), 0);
  auto* dictionary = platform::objectAs<TnxDataDictionary>(Descriptor(u"t"));
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->FilesDescriptor()->Files(0)->Desc(), u"people");
  const std::vector<std::string> rows = Rows(u"t");
  ASSERT_EQ(rows.size(), 1u);
  // Only the prefix is compared, so the value of g is left unchecked; n still shows 42 from the
  // default.
  EXPECT_EQ(rows[0].substr(0, 5), "1|42|");
}

// ---- CHECK constraints --------------------------------------------------------------------------

TEST_F(SchemaTest, CheckConstraintsAreAddedDroppedAndEnforced) {
  // The table has no key, so rows read back in insertion order.
  Create(u"t", {{u"a", nxtInt32}});
  Exclusive(u"t")->AddCheckConstraint(u"positive", u"a > 0");
  // An unnamed check gets the generated name $SQL$DEFAULTCHECK, as the second validation shows
  // below.
  Exclusive(u"t")->AddCheckConstraint(u"", u"a < 100");
  TnxFieldsValidationsDescriptor* checks = Descriptor(u"t")->FieldsDescriptor()->Validations();
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->ValidationCount(), 2);
  auto* check = platform::objectAs<TnxSqlCheckValidationDescriptor>(checks->Validations(0));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->Name(), u"positive");
  EXPECT_EQ(check->Constraint(), u"a > 0");
  // The error text is built from the condition text itself, not from the constraint's name.
  EXPECT_EQ(check->ErrorMessage(), u"CHECK CONSTRAINT \"a > 0\" failed");
  EXPECT_EQ(checks->Validations(1)->Name(), u"$SQL$DEFAULTCHECK");
  TnxSqlTableProxy* table = Open(u"t");
  // -3 breaks "a > 0". The post is refused, and the pending message carries that constraint's
  // error text; 5 passes both checks.
  EXPECT_NE(PostRow(table, {-3}), 0);
  EXPECT_NE(nxtest::pendingMessage().find(u"CHECK CONSTRAINT \"a > 0\" failed"), nxString::npos)
      << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_EQ(PostRow(table, {5}), 0);
  Free(table);

  table = Exclusive(u"t");
  // An unknown name yields false without a restructure, so the cursor stays open. The next call
  // shows that name matching ignores case.
  EXPECT_FALSE(table->DropCheckConstraintByName(u"unknown"));
  EXPECT_NE(table->Cursor(), nullptr);
  EXPECT_TRUE(table->DropCheckConstraintByName(u"POSITIVE"));
  EXPECT_EQ(table->Cursor(), nullptr);
  // With "a > 0" gone, -3 is accepted; "a < 100" still holds but does not reject it.
  EXPECT_EQ(PostTo(u"t", {-3}), 0);
  EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"5", "-3"}));
}

TEST_F(SchemaTest, CreateTableKeepsCheckNamesHoldingAnAtSign) {
  // One named check holding "@" and two unnamed ones, given at create time.
  Create(u"t", {{u"a", nxtInt32}}, {}, {}, {{u"c@1", u"a > 0"}, {u"", u"a < 9"}, {u"", u"a > -9"}});
  TnxFieldsValidationsDescriptor* checks = Descriptor(u"t")->FieldsDescriptor()->Validations();
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->ValidationCount(), 3);
  EXPECT_EQ(checks->Validations(0)->Name(), u"c@1");
  EXPECT_EQ(platform::objectAs<TnxSqlCheckValidationDescriptor>(checks->Validations(0))->Constraint(), u"a > 0");
  // The second unnamed check is numbered: $SQL$DEFAULTCHECK2, following $SQL$DEFAULTCHECK.
  EXPECT_EQ(checks->Validations(2)->Name(), u"$SQL$DEFAULTCHECK2");
  // A schema change keeps them as they are.
  EXPECT_EQ(Exclusive(u"t")->SetColumnDescription(u"a", u"x"), 0);
  checks = Descriptor(u"t")->FieldsDescriptor()->Validations();
  EXPECT_EQ(checks->Validations(0)->Name(), u"c@1");
  // Dropping by the "@" name works and leaves the two generated checks.
  EXPECT_TRUE(Exclusive(u"t")->DropCheckConstraintByName(u"c@1"));
  EXPECT_EQ(Descriptor(u"t")->FieldsDescriptor()->Validations()->ValidationCount(), 2);
}

// ---- foreign keys -------------------------------------------------------------------------------

TEST_F(SchemaTest, CreateTableWithAForeignKeyWiresBothSidesAndRefusesOrphans) {
  Create(u"m", {{u"id", nxtInt32}}, kPrimaryOnFirst);
  Fill(u"m", {{1}, {2}});
  // The detail's field 1 (ref) refers to m's primary key. Deletes cascade; updates keep the
  // constraint's default action.
  TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"m", {1}, u"fk_d"));
  fk->DeleteAction = raCascade;
  TnxSqlForeignKeyConstraint* fks[] = {fk.get()};
  Create(u"d", {{u"x", nxtInt32}, {u"ref", nxtInt32}}, {}, fks);

  // The detail index is named for its number among d's foreign-key indexes (#0) and the master
  // table (m). It carries the constraint name fk_d.
  TnxIndexDescriptor* index = Descriptor(u"d")->IndicesDescriptor()->GetDescriptorFromName(
      u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->ConstraintName(), u"fk_d");
  // The detail side holds one reference, through a table target cursor, to m's primary key index.
  TnxRefIntegrityDescriptor* detail = RefInt(u"d");
  ASSERT_NE(detail, nullptr);
  ASSERT_EQ(detail->ReferenceCount(), 1);
  EXPECT_TRUE(platform::objectAs<TnxTableTargetCursorDescriptor>(detail->References_(0)->TargetCursor()));
  EXPECT_EQ(detail->References_(0)->TargetIndex(), u"$SQL$PRIMARYKEY$INDEX#0");
  // The master side points back at the detail index with two actions: block modify first, then
  // cascade delete. The delete skips detail rows whose key is NULL.
  TnxRefIntegrityDescriptor* master = RefInt(u"m");
  ASSERT_NE(master, nullptr);
  ASSERT_EQ(master->ReferenceCount(), 1);
  TnxReferenceDescriptor* reference = master->References_(0);
  EXPECT_EQ(reference->TargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m");
  ASSERT_EQ(reference->ActionCount(), 2);
  EXPECT_TRUE(platform::objectAs<TnxBlockModifyActionDescriptor>(reference->Actions(0)));
  EXPECT_TRUE(platform::objectAs<TnxCascadeDeleteActionDescriptor>(reference->Actions(1)));
  EXPECT_TRUE(reference->Actions(1)->SkipOnNull());

  TnxSqlTableProxy* d = Open(u"d");
  EXPECT_EQ(PostRow(d, {1, 2}), 0);
  EXPECT_EQ(PostRow(d, {2, Variant::null()}), 0);  // NULL keys need no master
  // 99 has no master row, so the post is refused and the row is absent from the read-back.
  EXPECT_NE(PostRow(d, {3, 99}), 0);
  Free(d);
  EXPECT_EQ(Rows(u"d"), (std::vector<std::string>{"1|2", "2|-"}));
  // The cascade: deleting master 2 takes its detail row along.
  TnxSqlTableProxy* m = Open(u"m");
  // Last is master 2, the higher key. Its delete removes d's row "1|2", while row "2|-" stays
  // because NULL keys are skipped.
  ASSERT_TRUE(m->Last());
  EXPECT_EQ(m->Delete(), 0);
  Free(m);
  EXPECT_EQ(Rows(u"d"), (std::vector<std::string>{"2|-"}));
}

TEST_F(SchemaTest, AddForeignKeyConstraintNamesDetailIndexesAndChecksTheMaster) {
  MasterAndDetail();
  TnxOwned<TnxSqlForeignKeyConstraint> first(Fk(u"m", {1}, u"c1"));
  TnxSqlTableProxy* d = Exclusive(u"d");
  // The proxy is passed as both the table to change and the detail argument. The restructure
  // closes it, so a new exclusive proxy is opened for the second constraint.
  d->AddForeignKeyConstraint(*first, d);
  TnxOwned<TnxSqlForeignKeyConstraint> second(Fk(u"m", {0}, u"c2"));
  d = Exclusive(u"d");
  d->AddForeignKeyConstraint(*second, d);
  // The second constraint on the same master gets #1, and m now holds one reference per
  // constraint.
  TnxMainIndicesDescriptor* indices = Descriptor(u"d")->IndicesDescriptor();
  EXPECT_GE(indices->GetIndexFromName(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m"), 0);
  EXPECT_GE(indices->GetIndexFromName(u"$SQL$FOREIGNKEY$DETAIL$INDEX#1$m"), 0);
  EXPECT_EQ(RefInt(u"m")->ReferenceCount(), 2);
  EXPECT_EQ(Rows(u"d"), (std::vector<std::string>{"1|1", "2|-"}));

  struct Case {
    const char* what;
    TnxOwned<TnxSqlForeignKeyConstraint> fk;
    const char16_t* message;
  };
  // Each refusal is tried on a fresh proxy. Case two gives two detail columns, which no one-column
  // unique key of m matches; case three names a master column m does not have.
  Case refusals[] = {
      {"a constraint name in use", TnxOwned<TnxSqlForeignKeyConstraint>(Fk(u"m", {1}, u"c1")),
       u"Duplicate constraint name:c1"},
      {"no unique master key on those columns", TnxOwned<TnxSqlForeignKeyConstraint>(Fk(u"m", {0, 1})),
       u"The master table in a references clause must have a unique or primary key that matches the referenced "
       u"columns"},
      {"an invalid master column", TnxOwned<TnxSqlForeignKeyConstraint>(Fk(u"m", {1}, u"", {u"nothere"})),
       u"Invalid master column (nothere) in REFERENCES clause"},
  };
  // After each refusal both sides still hold exactly two references, and no #2 index was made.
  for (Case& c : refusals) {
    SCOPED_TRACE(c.what);
    d = Exclusive(u"d");
    expectCode<EnxInternalSQLException>([&] { d->AddForeignKeyConstraint(*c.fk, d); }, 0, c.message);
    Free(d);
    // Neither side keeps anything of the refused key.
    EXPECT_EQ(RefInt(u"m")->ReferenceCount(), 2);
    EXPECT_EQ(RefInt(u"d")->ReferenceCount(), 2);
    EXPECT_LT(Descriptor(u"d")->IndicesDescriptor()->GetIndexFromName(u"$SQL$FOREIGNKEY$DETAIL$INDEX#2$m"), 0);
  }
}

// Master and detail are the same table, so both references land in one dictionary, and one
// restructure wires them.
TEST_F(SchemaTest, ASelfReferenceAddsBothSidesInOneRestructure) {
  Create(u"tree", {{u"id", nxtInt32}, {u"parent", nxtInt32}}, kPrimaryOnFirst);
  Fill(u"tree", {{1, Variant::null()}, {2, 1}});
  TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"tree", {1}));
  TnxSqlTableProxy* tree = Exclusive(u"tree");
  tree->AddForeignKeyConstraint(*fk, tree);
  TnxRefIntegrityDescriptor* refInt = RefInt(u"tree");
  ASSERT_NE(refInt, nullptr);
  // Both references use clone target cursors, since each one targets the table itself.
  ASSERT_EQ(refInt->ReferenceCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i)
    EXPECT_TRUE(platform::objectAs<TnxCloneTargetCursorDescriptor>(refInt->References_(i)->TargetCursor()));
  TnxSqlTableProxy* table = Open(u"tree");
  // Parent 2 exists, so {3, 2} is accepted; parent 77 does not, so {4, 77} is refused.
  EXPECT_EQ(PostRow(table, {3, 2}), 0);
  EXPECT_NE(PostRow(table, {4, 77}), 0);
}

// The constraint refers to a table that does not exist yet: CreateTable wires the reference to
// itself while creating it.
TEST_F(SchemaTest, CreateTableWithAReferenceToItself) {
  TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"tree", {1}));
  fk->DeleteAction = raCascade;
  TnxSqlForeignKeyConstraint* fks[] = {fk.get()};
  Create(u"tree", {{u"id", nxtInt32}, {u"parent", nxtInt32}}, kPrimaryOnFirst, fks);
  TnxRefIntegrityDescriptor* refInt = RefInt(u"tree");
  ASSERT_NE(refInt, nullptr);
  ASSERT_EQ(refInt->ReferenceCount(), 2);
  // Reference 1 is the master side, targeting the detail index #0$tree, with cascade delete as its
  // second action as in the two-table case.
  EXPECT_EQ(refInt->References_(1)->TargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$tree");
  EXPECT_TRUE(platform::objectAs<TnxCascadeDeleteActionDescriptor>(refInt->References_(1)->Actions(1)));
  // The detail side reads parent, the master side the key id.
  auto sourceField = [&](std::int32_t aReference) {
    return static_cast<TnxFieldSourceDescriptor*>(refInt->References_(aReference)->Sources(0))->FieldNumber();
  };
  EXPECT_EQ(sourceField(0), 1);
  EXPECT_EQ(sourceField(1), 0);
  // Parents come before children, so every row finds its parent already stored.
  Fill(u"tree", {{1, Variant::null()}, {2, 1}, {3, 1}, {4, 3}, {5, Variant::null()}});
  EXPECT_NE(PostTo(u"tree", {6, 9}), 0);
  EXPECT_EQ(Rows(u"tree"), (std::vector<std::string>{"1|-", "2|1", "3|1", "4|3", "5|-"}));
  // Deleting the root takes its children and grandchildren along.
  EXPECT_EQ(ChangeRow(u"tree", 1, std::nullopt), 0) << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_EQ(Rows(u"tree"), (std::vector<std::string>{"5|-"}));
}

// Each case adds the self-reference with its update and delete actions, then deletes row 1 or
// renumbers it to 10.
TEST_F(SchemaTest, ASelfReferenceActsOnTheChildrenOfADeletedOrChangedRow) {
  struct Case {
    const char* what;
    TnxSqlReferenceAction update, remove;
    std::optional<std::int32_t> newID;  // none: delete row 1
    std::vector<std::string> rows;
    TnxResult code = 0;
  };
  const std::vector<std::string> unchanged = {"1|-", "2|1", "3|2", "4|2", "5|-", "6|5"};
  // Traces: with cascade delete, 1 takes 2 and then 3 and 4, leaving 5 and 6. With set null only
  // row 2's parent becomes NULL. Renumbering 1 to 10 moves row 2's parent to 10 (cascade) or to
  // NULL (set null). The renumbered row prints last because the rows read back in key order.
  // Restrict refuses with nxErrMasterHasDetails and leaves every row unchanged.
  const Case cases[] = {
      {"delete cascade, three levels", raRestrict, raCascade, std::nullopt, {"5|-", "6|5"}},
      {"delete set null", raRestrict, raSetNull, std::nullopt, {"2|-", "3|2", "4|2", "5|-", "6|5"}},
      {"delete restricted", raRestrict, raRestrict, std::nullopt, unchanged, nxErrMasterHasDetails},
      {"update cascade", raCascade, raRestrict, 10, {"2|10", "3|2", "4|2", "5|-", "6|5", "10|-"}},
      {"update set null", raSetNull, raRestrict, 10, {"2|-", "3|2", "4|2", "5|-", "6|5", "10|-"}},
      {"update restricted", raRestrict, raRestrict, 10, unchanged, nxErrMasterHasDetails},
  };
  // The tree is created and deleted per case, so no case's actions leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Create(u"tree", {{u"id", nxtInt32}, {u"parent", nxtInt32}}, kPrimaryOnFirst);
    // 1 <- 2 <- {3, 4}; 5 <- 6 stays out of it.
    Fill(u"tree", {{1, Variant::null()}, {2, 1}, {3, 2}, {4, 2}, {5, Variant::null()}, {6, 5}});
    TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"tree", {1}));
    fk->UpdateAction = c.update;
    fk->DeleteAction = c.remove;
    TnxSqlTableProxy* tree = Exclusive(u"tree");
    tree->AddForeignKeyConstraint(*fk, tree);
    Free(tree);
    EXPECT_EQ(ChangeRow(u"tree", 1, c.newID), c.code) << platform::toUtf8(nxtest::pendingMessage());
    EXPECT_EQ(Rows(u"tree"), c.rows);
    // A new row still needs a parent that exists; a refused change kept row 1.
    EXPECT_NE(PostTo(u"tree", {7, c.code ? 77 : 1}), 0);
    proxy_->DeleteTable(u"tree");
  }
}

TEST_F(SchemaTest, RemoveConstraint) {
  MasterAndDetail();
  // A table without any RI descriptor.
  TnxSqlTableProxy* d = Exclusive(u"d");
  // Before any foreign key, d has no RI descriptor at all, and removal throws instead of
  // restructuring.
  expectCode<EnxInternalSQLException>([&] { d->RemoveConstraint(u"m", u"", u""); }, 0, u"No RI descriptor found");
  Free(d);
  TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"m", {1}));
  d = Exclusive(u"d");
  d->AddForeignKeyConstraint(*fk, d);
  // A reference that does not exist: still restructured, nothing removed.
  d = Exclusive(u"d");
  // An unknown master name still restructures, so the cursor closes, but the one reference
  // survives.
  d->RemoveConstraint(u"other", u"", u"");
  EXPECT_EQ(d->Cursor(), nullptr);
  EXPECT_EQ(RefInt(u"d")->ReferenceCount(), 1);
  // The detail side is removed by master name, matched without regard to case ("M"), with the
  // detail index as the third argument. The master side is removed by detail name with that index
  // as the second argument.
  Exclusive(u"d")->RemoveConstraint(u"M", u"", u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m");
  EXPECT_EQ(RefInt(u"d")->ReferenceCount(), 0);
  Exclusive(u"m")->RemoveConstraint(u"d", u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m", u"");
  EXPECT_EQ(RefInt(u"m")->ReferenceCount(), 0);
  EXPECT_EQ(PostTo(u"d", {5, 99}), 0);  // no master needed any more
}

TEST_F(SchemaTest, AFailingDetailRestructureLeavesTheMasterUntouched) {
  struct Case {
    const char* what;
    bool writeFault;  // else the detail is open elsewhere, so its restructure is refused
  };
  // Two ways the detail restructure can fail: a write fault during it, or a second proxy holding d
  // open, so that a non-exclusive d cannot be restructured.
  for (const Case& c : {Case{"a write of the restructure fails", true}, Case{"the detail is in use", false}}) {
    SCOPED_TRACE(c.what);
    MasterAndDetail();
    TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"m", {1}));
    TnxSqlTableProxy* other = c.writeFault ? nullptr : Open(u"d");
    TnxSqlTableProxy* d = c.writeFault ? Exclusive(u"d") : Open(u"d");
    // Only the next write fails; clearFailures below drops any fault that did not fire.
    if (c.writeFault) fixture_.Fs().failNext(platform::FaultFileSystem::Op::write);
    EXPECT_THROW(d->AddForeignKeyConstraint(*fk, d), EnxSqlTableProxyException);
    fixture_.Fs().clearFailures();
    // The failed commit of the new table latches the engine; the source never depended on it.
    nxFatalError = false;
    if (other) Free(other);
    Free(d);
    // Neither side keeps a reference, and d's rows read back as before.
    EXPECT_EQ(RefInt(u"m"), nullptr);
    EXPECT_EQ(RefInt(u"d"), nullptr);
    EXPECT_EQ(Rows(u"d"), (std::vector<std::string>{"1|1", "2|-"}));
    // A retry makes the same names.
    d = Exclusive(u"d");
    d->AddForeignKeyConstraint(*fk, d);
    EXPECT_EQ(RefInt(u"m")->References_(0)->TargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m");
    Free(d);
    // Both tables are deleted, so the second case starts from a fresh MasterAndDetail.
    for (const char16_t* name : {u"d", u"m"}) proxy_->DeleteTable(name);
  }
}

TEST_F(SchemaTest, AFailingMasterStepTakesTheDetailSideBack) {
  MasterAndDetail();
  TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"m", {1}));
  // The master is in use elsewhere: its exclusive open fails after the detail was restructured.
  TnxSqlTableProxy* blocker = Open(u"m");
  TnxSqlTableProxy* d = Exclusive(u"d");
  // The refusal keeps the engine's code and text.
  expectCode<EnxInternalSQLException>([&] { d->AddForeignKeyConstraint(*fk, d); }, 10253,
                                      u"Table \"m\" could not be opened. Reason: Object cannot be opened for exclusive use.");
  Free(blocker);
  EXPECT_EQ(RefInt(u"m"), nullptr);
  // The detail's reference was taken back: d either has no RI descriptor or one with no
  // references, and the #0 detail index is gone.
  TnxRefIntegrityDescriptor* detail = RefInt(u"d");
  EXPECT_TRUE(!detail || detail->ReferenceCount() == 0);
  EXPECT_LT(Descriptor(u"d")->IndicesDescriptor()->GetIndexFromName(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m"), 0);
  // 99 has no master and is now accepted, which shows no reference enforces anything.
  EXPECT_EQ(PostTo(u"d", {7, 99}), 0);  // no reference left behind
  EXPECT_EQ(Rows(u"d"), (std::vector<std::string>{"1|1", "2|-", "7|99"}));
  // A retry makes the same names.
  d = Exclusive(u"d");
  // The retry uses column 0 and still gets #0, so the rolled-back attempt left no numbering
  // behind.
  d->AddForeignKeyConstraint(*TnxOwned<TnxSqlForeignKeyConstraint>(Fk(u"m", {0})), d);
  EXPECT_GE(Descriptor(u"d")->IndicesDescriptor()->GetIndexFromName(u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m"), 0);
}

TEST_F(SchemaTest, CreateTableWhoseSecondMasterFailsLeavesNoTableAndNoMasterReference) {
  Create(u"m1", {{u"id", nxtInt32}}, kPrimaryOnFirst);
  Create(u"m2", {{u"id", nxtInt32}}, kPrimaryOnFirst);
  // Column a refers to m1 and column b to m2. blocker holds m2 open, so the second master step
  // fails after the first was wired.
  TnxOwned<TnxSqlForeignKeyConstraint> first(Fk(u"m1", {0}));
  TnxOwned<TnxSqlForeignKeyConstraint> second(Fk(u"m2", {1}));
  TnxSqlForeignKeyConstraint* fks[] = {first.get(), second.get()};
  TnxSqlTableProxy* blocker = Open(u"m2");
  expectCode<EnxInternalSQLException>([&] { Create(u"d", {{u"a", nxtInt32}, {u"b", nxtInt32}}, {}, fks); }, 10253,
                                      u"Table \"m2\" could not be opened. Reason: Object cannot be opened for exclusive use.");
  Free(blocker);
  // The detail table was never left behind, m1's reference was taken back, and m2 was never
  // touched.
  EXPECT_FALSE(proxy_->TableExists(u"d", u""));
  TnxRefIntegrityDescriptor* m1 = RefInt(u"m1");
  EXPECT_TRUE(!m1 || m1->ReferenceCount() == 0);
  EXPECT_EQ(RefInt(u"m2"), nullptr);
  // Both masters can be deleted and used again.
  Create(u"d", {{u"a", nxtInt32}, {u"b", nxtInt32}}, {}, fks);
  // Once nothing blocks, the same two constraints give each master exactly one reference.
  EXPECT_EQ(RefInt(u"m1")->ReferenceCount(), 1);
  EXPECT_EQ(RefInt(u"m2")->ReferenceCount(), 1);
}

// ---- auto-increment ------------------------------------------------------------------------------

TEST_F(SchemaTest, AutoIncValuesAreCheckedAgainstTheirRange) {
  // ai is the auto-increment field; v is a plain int filled by the insert below.
  Create(u"t", {{u"ai", nxtAutoInc}, {u"v", nxtInt32}});
  TnxSqlTableProxy* table = Open(u"t");
  // 99 is a starting value that shows whether sbcAutoIncGet wrote anything. The value stored is
  // the last one used.
  auto stored = [&] {
    std::uint32_t value = 99;
    EXPECT_EQ(table->Cursor()->sbcAutoIncGet(value), 0);
    return value;
  };
  // Setting the next value to 1 stores 0, one less; 4294967296 (2^32) stores 4294967295, the
  // largest 32-bit unsigned value.
  EXPECT_EQ(table->SetNextAutoInc(1), 0);
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(table->SetNextAutoInc(4294967296), 0);
  EXPECT_EQ(stored(), 4294967295u);
  // The current value is stored as given, so the next insert takes 41 + 1 = 42.
  EXPECT_EQ(table->SetCurrentAutoInc(41), 0);
  EXPECT_EQ(stored(), 41u);
  EXPECT_EQ(PostRow(table, {Variant(), 1}), 0);
  EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"42|1"}));
  struct Case {
    std::function<void()> call;
    const char16_t* message;
  };
  // Next 0 would store -1, and next 2^32 + 1 would store 2^32. Both fall outside the 32-bit
  // unsigned range, as do current values of 2^32 and -1, so all four are refused with code 9985.
  const Case refusals[] = {
      {[&] { table->SetNextAutoInc(0); }, u"Next AutoInc value out of valid range"},
      {[&] { table->SetNextAutoInc(4294967297); }, u"Next AutoInc value out of valid range"},
      {[&] { table->SetCurrentAutoInc(4294967296); }, u"CURRENT AUTOINC value out of valid range"},
      {[&] { table->SetCurrentAutoInc(-1); }, u"CURRENT AUTOINC value out of valid range"},
  };
  for (const Case& c : refusals) expectCode<EnxSqlDatabaseProxyException>(c.call, 9985, c.message);
  EXPECT_EQ(stored(), 42u);  // the insert's value, untouched by the refusals
}

// ---- dependencies --------------------------------------------------------------------------------

TEST_F(SchemaTest, UniqueKeysAndIndexesThatUseAColumn) {
  // id primary key; (a, b) unique; c with a plain index.
  Create(u"t", {{u"id", nxtInt32}, {u"a", nxtInt32}, {u"b", nxtInt32}, {u"c", nxtInt32}},
         {2, 1, 0, 0, 0, -1, 2, 0, 1, 1, 0, 2, 0, -1, 1, 0, 2, 3, 0, -1});
  // The keys decode as three groups: kind 2 primary on field 0; kind 2 (unique) on fields 1 and 2;
  // kind 1 (plain index) on field 3.
  TnxSqlTableProxy* table = Open(u"t");
  auto keys = [](std::vector<std::int32_t> aFields) {
    std::vector<TnxIndexFieldDef> defs;
    for (std::int32_t f : aFields) defs.emplace_back(f, false, false, false, false, false, false, 0, false, nbTop);
    return defs;
  };
  // {1, 2} matches the unique (a, b) and {0} matches the primary key. The free sets show that a
  // match needs the same fields in the same order: a subset ({1}), a reversed order ({2, 1}), a
  // superset ({1, 2, 3}) and the non-unique index ({3}) all pass.
  expectCode<EnxInternalSQLException>([&] { table->CheckThatUniqueKeyDoesNotExist(keys({1, 2})); }, 0,
                                      u"Table t already has a unique constraint with this set of columns");
  expectCode<EnxInternalSQLException>([&] { table->CheckThatUniqueKeyDoesNotExist(keys({0})); }, 0,
                                      u"Table t already has a unique constraint with this set of columns");
  for (const auto& free : {keys({1}), keys({2, 1}), keys({1, 2, 3}), keys({3})})
    EXPECT_NO_THROW(table->CheckThatUniqueKeyDoesNotExist(free));
  // An external index is asked too; it allows duplicates and names no constraint.
  ASSERT_TRUE(table->AddExternalIndex(u"ext", {u"b", u"c"}));
  EXPECT_NO_THROW(table->CheckThatUniqueKeyDoesNotExist(keys({2, 3})));
  expectCode<EnxInternalSQLException>([&] { table->CheckThatUniqueKeyDoesNotExist(keys({1, 2})); }, 0,
                                      u"already has a unique constraint");

  nxString key;
  // A column counts only when it is the first field of a key. a leads the unique index, C (any
  // case) leads the plain one, and b is second only. The key text names the index and its
  // constraint, and the constraint is empty for a plain index.
  EXPECT_TRUE(table->AnyKeyRefersTo(u"a", key));
  EXPECT_EQ(key, u"Index: $SQL$UNIQUE$INDEX#0 - Constraint: $SQL$UNIQUE$INDEX#0");
  EXPECT_TRUE(table->AnyKeyRefersTo(u"C", key));
  EXPECT_EQ(key, u"Index: $SQL$INDEX#0 - Constraint: ");
  EXPECT_FALSE(table->AnyKeyRefersTo(u"b", key));  // second in its key only
  expectCode<EnxInternalSQLException>([&] { table->AnyKeyRefersTo(u"zz", key); }, 0, u"Unknown column:zz");
  Free(table);

  // The default index by name; an unknown name asks for none (the table
  // falls back to its first index).
  Exclusive(u"t")->SetDefaultIndex(u"$sql$index#0");
  TnxMainIndicesDescriptor* indices = Descriptor(u"t")->IndicesDescriptor();
  const std::int32_t plain = indices->GetIndexFromName(u"$SQL$INDEX#0");
  EXPECT_EQ(indices->DefaultIndex(), plain);
  Exclusive(u"t")->SetDefaultIndex(u"nothing");
  EXPECT_NE(Descriptor(u"t")->IndicesDescriptor()->DefaultIndex(), plain);
}

TEST_F(SchemaTest, IndexHasReferencesLooksThroughEveryTable) {
  MasterAndDetail();
  Create(u"other", {{u"id", nxtInt32}}, kPrimaryOnFirst);
  nxString referrer = u"unset";
  // With no foreign key yet, the answer is false and referrer is left as it was.
  EXPECT_FALSE(HasReferences(u"m", u"$SQL$PRIMARYKEY$INDEX#0", referrer));
  EXPECT_EQ(referrer, u"unset");
  TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"m", {1}));
  TnxSqlTableProxy* d = Exclusive(u"d");
  d->AddForeignKeyConstraint(*fk, d);
  // After the constraint, the lowercase index name finds the reference, and referrer is set to the
  // detail table's name.
  EXPECT_TRUE(HasReferences(u"m", u"$sql$primarykey$index#0", referrer));
  EXPECT_EQ(referrer, u"d");
  EXPECT_FALSE(HasReferences(u"other", u"$SQL$PRIMARYKEY$INDEX#0", referrer));
  expectCode<EnxInternalSQLException>([&] { HasReferences(u"m", u"nope", referrer); }, 0,
                                      u"Index descriptor for index \"nope\" not found");
}

TEST_F(SchemaTest, TablesReferToOthersThroughForeignKeysAndCheckTexts) {
  MasterAndDetail();
  // c refers to m only through the sub-query in its first check text; the second check names only
  // c's own column.
  Create(u"c", {{u"k", nxtInt32}}, {}, {}, {{u"", u"k IN (SELECT id FROM m)"}, {u"", u"k > 0"}});
  TnxOwned<TnxSqlForeignKeyConstraint> fk(Fk(u"m", {1}));
  TnxSqlTableProxy* d = Exclusive(u"d");
  d->AddForeignKeyConstraint(*fk, d);
  // A table whose name holds "$SQL$" is never asked.
  Create(u"notes$SQL$copy", {{u"k", nxtInt32}}, {}, {}, {{u"", u"k IN (SELECT v FROM m)"}});

  struct Case {
    const char16_t* table;
    const char16_t* column;  // nullptr: the table alone
    const char16_t* referrer;  // nullptr: none
  };
  // Each row asks about a table, or a table and column, and gives the expected referring table.
  const Case cases[] = {
      {u"m", u"id", u"c"},  // the CHECK's sub-query column
      {u"m", u"v", nullptr},  // only the "$SQL$" table refers to it
      {u"m", u"k", nullptr},  // k is c's own column, not m's
      {u"d", nullptr, nullptr},
      {u"other", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.table)) + "." + (c.column ? platform::toUtf8(nxString(c.column)) : ""));
    nxString referrer;
    const bool refers = c.column ? proxy_->AnyTableRefersTo(c.table, c.column, referrer)
                                 : proxy_->AnyTableRefersTo(c.table, referrer);
    EXPECT_EQ(refers, c.referrer != nullptr);
    if (c.referrer) {
      EXPECT_EQ(referrer, c.referrer);
    }
  }
  // The table-only question: the first referring table in list order.
  nxString referrer;
  // Both c (check text) and d (foreign key) refer to m; the answer is the first in list order, c.
  EXPECT_TRUE(proxy_->AnyTableRefersTo(u"m", referrer));
  EXPECT_EQ(referrer, u"c");
  EXPECT_TRUE(Open(u"d")->RefersTo(u"m"));  // by its foreign key
  EXPECT_FALSE(Open(u"m")->RefersTo(u"d"));  // a master side requires nothing
  // Column names in check texts match regardless of case. A table's own column in its check text
  // is not a reference to itself.
  EXPECT_TRUE(Open(u"c")->RefersTo(u"m", u"ID"));
  EXPECT_FALSE(Open(u"c")->RefersTo(u"c", u"k"));
}

TEST_F(SchemaTest, ConditionTextsReportTokenAndSyntaxErrorsInStatementPositions) {
  struct Case {
    nxString text;
    const char16_t* message;
  };
  const Case cases[] = {
      // The end of the last good token ("0" at 27, one character).
      {u"a > 0 \x01", u"Invalid token: error at line 1 pos 29"},
      {u"a > ", u"Syntax error at line 1 pos 27: "},
      {u"a > 0)", u"Syntax error at line 1 pos 28: "},
      {u"a >\n  )", u"Syntax error at line 2 pos 3: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    expectCode<EnxInternalSQLException>([&] { nxSqlParseCondition(nxSqlLibraryHooks(), c.text); }, 0, c.message);
  }
  // For "a > ", the message must contain " expected" and must not contain " expected:".
  try {
    nxSqlParseCondition(nxSqlLibraryHooks(), u"a > ");
  } catch (const EnxInternalSQLException& e) {
    EXPECT_NE(e.Message().find(u" expected"), nxString::npos) << platform::toUtf8(e.Message());
    EXPECT_EQ(e.Message().find(u" expected:"), nxString::npos) << platform::toUtf8(e.Message());
  }
  // RefersTo2 takes (table, column). The qualified t.a matches only table t, while the unqualified
  // b matches any table, such as x.
  TnxSqlParsedCondition parsed = nxSqlParseCondition(nxSqlLibraryHooks(), u"t.a = 1 OR b > 2");
  ASSERT_TRUE(parsed.Block);
  EXPECT_TRUE(parsed.Block->RefersTo2(u"t", u"a"));
  EXPECT_TRUE(parsed.Block->RefersTo2(u"x", u"b"));
  EXPECT_FALSE(parsed.Block->RefersTo2(u"x", u"a"));
  // Without the statement compiler the compile step is refused.
  ASSERT_NE(nxSqlLibraryHooks().Compile, nullptr);  // the library's start-up registered it
  // A copy of the hooks without Compile makes the parse fail with nxErrNotSupported instead of an
  // SQL error.
  TnxSqlEngineHooks noCompiler = nxSqlLibraryHooks();
  noCompiler.Compile = nullptr;
  expectCode<EnxInternalSQLException>([&] { nxSqlParseCondition(noCompiler, u"a > 0"); }, nxErrNotSupported);
}

// ---- many rows with BLOBs -------------------------------------------------------------------

TEST_F(SchemaTest, TenThousandRowsWithABlobSurviveEveryChangeAndAFailedOne) {
  // Each row has a memo BLOB between its two ints, so restructures must copy BLOB data as well as
  // fixed fields.
  constexpr std::int32_t kRows = 10000;
  Create(u"big", {{u"id", nxtInt32}, {u"memo", nxtBlobMemo}, {u"n", nxtInt32}}, kPrimaryOnFirst);
  // The memo text grows by 40 characters per step of i % 7, from 0 to 240 extra; for i = 9 it is
  // "memo 9" followed by 80 x's.
  auto memo = [](std::int32_t i) { return u"memo " + nxIntToStr(i) + nxString(std::size_t(i % 7) * 40, u'x'); };
  {
    // One transaction for the whole fill.
    TnxSqlTableProxy* table = Open(u"big");
    TnxSqlTableProxy* tables[] = {table};
    // All 10000 posts run inside one transaction on this proxy, committed once.
    proxy_->StartTransaction(tables, false, false, false, true, false);
    for (std::int32_t i = 0; i < kRows; ++i)
      ASSERT_EQ(PostRow(table, {i, memo(i), i * 3}), 0) << platform::toUtf8(nxtest::pendingMessage());
    proxy_->Commit();
    Free(table);
  }
  // Every value, in key order; aExtra: the value of a last column, or nothing.
  auto check = [&](const std::vector<std::string>& aFields, std::function<std::string(std::int32_t)> aExtra) {
    EXPECT_EQ(FieldNames(u"big"), aFields);
    TnxSqlTableProxy* table = Open(u"big");
    std::int32_t i = 0;
    std::int32_t memoField = table->FieldByName(u"memo")->Index();
    for (bool ok = table->First(); ok; ok = table->Next(), ++i) {
      if (table->FieldC(0)->GetValue().toInt64() != i ||
          table->FieldC(memoField)->GetValue().toString() != memo(i) ||
          (aExtra && platform::toUtf8(table->FieldC(table->FieldCount() - 1)->GetValue().toString()) != aExtra(i))) {
        ADD_FAILURE() << "row " << i;
        break;
      }
    }
    EXPECT_EQ(i, kRows);
    Free(table);
  };
  // The writes of the add-field restructure are counted, to place a fault inside a later
  // restructure of about the same size.
  const std::uint64_t before = fixture_.Fs().writeCount();
  ASSERT_EQ(Exclusive(u"big")->AddField(u"extra", nxtInt32, 0, 0, 1, 1, u"", 0, 0, dtLiteral, Variant(5), false,
                                        false, false, false, false, false),
            0);
  const std::uint64_t restructureWrites = fixture_.Fs().writeCount() - before;
  ASSERT_EQ(Exclusive(u"big")->CastField(u"n", nxtInt64, 0, 0, nullptr, false), 0);
  EXPECT_EQ(Descriptor(u"big")->FieldsDescriptor()->Fields(2)->GetFieldType(), nxtInt64);
  // The cast kept every n, and the added column holds its default 5 in every row.
  check({"id", "memo", "n", "extra"}, [](std::int32_t) { return std::string("5"); });
  ASSERT_EQ(Exclusive(u"big")->DeleteField(u"extra"), 0);
  // After extra is dropped, the last column is n again, with value i * 3 (row 7 holds 21).
  check({"id", "memo", "n"}, [](std::int32_t i) { return std::to_string(i * 3); });

  // A write failing half-way through the copy: the old table stays as it was.
  ASSERT_GT(restructureWrites, 4u);
  // The fault comes after half that many writes, so it falls inside the drop's copy of the rows.
  fixture_.Fs().failNext(platform::FaultFileSystem::Op::write, int(restructureWrites / 2));
  EXPECT_NE(Exclusive(u"big")->DeleteField(u"n"), 0);
  fixture_.Fs().clearFailures();
  // The failed commit of the new table latched the engine; the source was never written.
  nxFatalError = false;
  // The drop failed and n is still there with every value, so the source table was left whole.
  check({"id", "memo", "n"}, [](std::int32_t i) { return std::to_string(i * 3); });
}

}  // namespace
