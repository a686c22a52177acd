// Validation engines and the handler: required fields per side, minimum and
// maximum with the key field's comparison, no change, CHECK constraints
// through a small check statement of our own, and the messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "nxllBde.h"
#include "nxllUtils.h"
#include "nxsdDataDictionary.h"
#include "nxsdQuestionBank.h"
#include "nxsdTestSupport.h"
#include "nxsdValidationEngine.h"
#include "plString.h"

// A check statement that understands "<operand> <op> <operand>" with
// operands that are integers or columns (NEW, OLD, OLD$name, name) and the
// operators = <> < > <= >=, and "RAISE", whose evaluation raises. A NULL
// operand makes the result unknown.
class TnxTestCheckStatement : public TnxBaseSqlCheckStatement {
  PL_CLASS_INFO_DECL()
 public:
  // The constructor parses the text once, as three whitespace-separated words. For "LO < HI", left
  // is "LO", op is "<" and right is "HI", and both operands are resolved here. An unknown column
  // therefore throws from construction rather than from evaluation.
  TnxTestCheckStatement(TnxFieldsDescriptor* aFieldsDescriptor, TnxFieldDescriptor* aFieldDescriptor,
                        TnxAbstractCursor* aCursor, const nxString& aSqlText)
      : TnxBaseSqlCheckStatement(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText) {
    std::istringstream in(platform::toUtf8(aSqlText));
    std::string left, right;
    in >> left >> op >> right;
    // "RAISE" has no second word, so op stays empty. lhs and rhs keep their default literal form,
    // and EvaluateCheck throws on the empty op.
    if (left == "RAISE") return;
    lhs = operand(left);
    rhs = operand(right);
  }
  // Static, so it is shared by every instance, and TearDown resets it. It decides whether BLOB
  // columns such as MEMO resolve, as the ResolveCheckColumn cases show.
  static inline bool blobs = false;
  // Called at the start of every evaluation.
  static inline std::function<void(TnxTestCheckStatement&)> onEvaluate;
  bool BlobsSupported() override { return blobs; }

 protected:
  // An operand is either a literal integer or a column handle obtained from ResolveCheckColumn.
  struct Operand {
    std::int32_t handle = -1;  // -1: the literal
    std::int64_t literal = 0;
  };
  Operand operand(const std::string& aText) {
    Operand o;
    // Text beginning with a digit or '-' is read as a literal, so "0" in "A > 0" becomes literal 0
    // with handle -1.
    if (!aText.empty() && (std::isdigit(static_cast<unsigned char>(aText[0])) || aText[0] == '-')) {
      o.literal = std::stoll(aText);
      return o;
    }
    TnxFieldType type;
    TnxLocaleDescriptor* locale;
    std::int32_t decPl, units;
    // Type, locale, decimal places and units are filled in by the base class but not used here. A
    // negative handle means the name is not resolvable in this context, such as NEW at table
    // level.
    o.handle = ResolveCheckColumn(platform::fromUtf8(aText), type, locale, decPl, units);
    if (o.handle < 0) throw EnxBaseSqlCheckStatementException(nxErrNotSupported, u"Unknown column");
    return o;
  }
  // Yields nullopt for a NULL column, which makes the comparison unknown. Literals are never NULL.
  std::optional<std::int64_t> value(const Operand& aOperand) {
    if (aOperand.handle < 0) return aOperand.literal;
    platform::Variant v;
    GetCheckColumnValue(aOperand.handle, v);
    if (v.isNullOrEmpty()) return std::nullopt;
    return v.toInt64();
  }
  // The hook runs before anything else, so a test can read column values while an evaluation is in
  // progress.
  bool EvaluateCheck() override {
    if (onEvaluate) onEvaluate(*this);
    if (op.empty()) throw EnxBaseException(nxErrNotSupported, u"evaluation failed");
    const auto a = value(lhs), b = value(rhs);
    // Both operands must be non-NULL for a real comparison. Otherwise the check counts as passed,
    // as with the NULL LO in TableCheck.
    if (!a || !b) return true;  // unknown passes
    if (op == "=") return *a == *b;
    if (op == "<>") return *a != *b;
    if (op == "<") return *a < *b;
    if (op == ">") return *a > *b;
    if (op == "<=") return *a <= *b;
    // Reached for ">=" and also for any operator text not matched above.
    return *a >= *b;
  }
  std::string op;
  Operand lhs, rhs;
};
// Binds the SQL check statement functions to this class, so that its class info can be installed
// with nxInstallSqlCheckStatementClass.
PL_CLASS_INFO_IMPL_TABLE(TnxTestCheckStatement, TnxBaseSqlCheckStatement, "TnxTestCheckStatement", nullptr,
                         platform::bindClassTable(nxSqlCheckStatementFuncs<TnxTestCheckStatement>))

// A validation whose class has no engine.
class TnxOrphanValidationDescriptor : public TnxBaseFieldValidationDescriptor {
  PL_CLASS_INFO_DECL()
 public:
  using TnxBaseFieldValidationDescriptor::TnxBaseFieldValidationDescriptor;
};
// The handler looks for an engine named "TnxOrphanValidationEngine" (see UnknownEngineClasses),
// and no such class exists, so building a server handler fails.
PL_CLASS_INFO_IMPL_TABLE(TnxOrphanValidationDescriptor, TnxBaseFieldValidationDescriptor,
                         "TnxOrphanValidationDescriptor", nullptr,
                         platform::bindClassTable(nxValidationDescriptorFuncs<TnxOrphanValidationDescriptor>))

namespace {

using namespace nxsdtest;
using ValidationsHandler = TnxOwned<TnxValidationsHandler>;
using Record = std::vector<std::uint8_t>;

// Each test gets a fresh dictionary. The helpers add fields in index order, so the first field
// added is field 0.
class ValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxllUtilsInitialize();
    nxsdDataDictionaryInitialize(std::span<const nxString>());
    d = newDictionary();
    fields = d->FieldsDescriptor();
  }
  void TearDown() override {
    // Installing the statement class sets a process-wide value. Without this reset it would still
    // be installed in the next test, which StatementClassIsInstalledOnceAndResetOnlyByItsOwner
    // expects to be empty.
    nxResetSqlCheckStatementClass(TnxTestCheckStatement::staticClassInfo());
    TnxTestCheckStatement::blobs = false;
    TnxTestCheckStatement::onEvaluate = nullptr;
    // The dictionary is released before nxsdDataDictionaryFinalize, reversing the order used in
    // SetUp.
    d.reset();
    nxsdDataDictionaryFinalize();
    nxllUtilsFinalize();
  }

  TnxFieldDescriptor* addField(const nxString& aName, TnxFieldType aType, std::int32_t aUnits = 0,
                               bool aRequired = false) {
    return fields->AddField(aName, u"", aType, aUnits, 0, aRequired);
  }
  // The buffer size comes from the descriptor. InitRecord sets every field to its initial state,
  // which the tests treat as NULL.
  Record newRecord() {
    Record r(static_cast<std::size_t>(fields->RecordLength()));
    fields->InitRecord(r.data());
    return r;
  }
  // aValues: one per field, nullopt = NULL.
  Record record(std::initializer_list<std::optional<std::int32_t>> aValues) {
    // Values are stored in field order as int32. For example, record({std::nullopt, 2}) leaves
    // field 0 NULL and sets field 1 to 2, so this helper only suits int32 fields.
    Record r = newRecord();
    std::int32_t f = 0;
    for (const auto& v : aValues) {
      if (v) fields->SetRecordField(f, r.data(), &*v);
      ++f;
    }
    return r;
  }
  // Sets field 0 through a Variant, which is how the wide string field of
  // MinMaxComparesAsItsKeyField gets its text.
  Record textRecord(const char16_t* aText) {
    Record r = newRecord();
    fields->fsdSetFieldByIndexAsVariant(r.data(), 0, platform::Variant(aText));
    return r;
  }
  // The validation is added at fields level rather than on one field, so the handler reports it
  // through FieldsEngine and its message reads "Fields validation".
  TnxSqlCheckValidationDescriptor* tableCheck(const nxString& aName, const nxString& aConstraint) {
    auto* check = static_cast<TnxSqlCheckValidationDescriptor*>(
        fields->EnsureValidations()->AddValidation(aName, &TnxSqlCheckValidationDescriptor::staticClassInfo()));
    check->SetConstraint(aConstraint);
    return check;
  }
  // Can return null when there is nothing to validate, so the tests assert on the result before
  // using it.
  ValidationsHandler serverHandler() { return ValidationsHandler(TnxValidationsHandler::CreateFor(fields, aaServer, nullptr)); }

  DictPtr d;
  TnxFieldsDescriptor* fields = nullptr;
};

// A null aOld stands for an insert. aNew is passed through to ValidateRecord, and E must be thrown
// with aCode and aMessage.
template <class E>
void expectViolation(TnxValidationsHandler& aHandler, const Record* aOld, const Record& aNew, TnxResult aCode,
                     const nxString& aMessage) {
  expectCode<E>([&] { aHandler.ValidateRecord(aOld ? aOld->data() : nullptr, aNew.data()); }, aCode, aMessage);
}

// With no validations and no required fields, both sides get null. Callers must treat a null
// handler as meaning no checks.
TEST_F(ValidationTest, NoHandlerWithoutValidationsOrRequiredFields) {
  addField(u"A", nxtInt32);
  EXPECT_EQ(TnxValidationsHandler::CreateFor(fields, aaServer, nullptr), nullptr);
  EXPECT_EQ(TnxValidationsHandler::CreateFor(fields, aaClient, nullptr), nullptr);
}

TEST_F(ValidationTest, RequiredFieldIsCheckedOnTheServerOnly) {
  addField(u"ID", nxtInt32, 0, true);
  addField(u"NAME", nxtInt32);
  // The client cannot know what the server's defaults fill in.
  EXPECT_EQ(TnxValidationsHandler::CreateFor(fields, aaClient, nullptr), nullptr);
  // The required check appears as an engine named "$required" on field 0. Field 1 has no engine at
  // all.
  ValidationsHandler h = serverHandler();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->FieldEngine(0)->Engines(0)->Name(), u"$required");
  EXPECT_EQ(h->FieldEngine(1), nullptr);
  // ID set to 1 passes. ID left NULL in the next record fails, whatever NAME holds.
  h->ValidateRecord(nullptr, record({1, std::nullopt}).data());
  expectViolation<EnxNotNullValidationEngineException>(
      *h, nullptr, record({std::nullopt, 2}), nxErrRequiredField,
      u"Field validation \"$required\" for field \"ID\" failed: Field value required.");

  // The placeholder of the standard text takes the older form for old peers.
  auto* required = static_cast<TnxBaseFieldValidationEngine*>(h->FieldEngine(0)->Engines(0));
  nxString text;
  required->GetErrorText(text);
  EXPECT_EQ(text, u"<[!Org!]>");
  // The version override changes the placeholder to its older form. It is put back to 0 at once so
  // that later calls on this thread use the current form.
  nxThreadVersionOverride = 41100;
  required->GetErrorText(text);
  nxThreadVersionOverride = 0;
  EXPECT_EQ(text, u"<[!\u00FEOrg\u00FE!>");
}

TEST_F(ValidationTest, MinMaxPassesNullAndBoundsAndRaisesOutside) {
  addField(u"SCORE", nxtInt32);
  auto* mm = static_cast<TnxMinMaxValidationDescriptor*>(
      fields->Fields(0)->EnsureValidations()->AddValidation(u"Range", &TnxMinMaxValidationDescriptor::staticClassInfo()));
  // With no class argument, the default key field is added. The next test passes an extended text
  // key to change how values compare.
  mm->AddKeyField();
  mm->SetMinAsVariant(platform::Variant(10));
  mm->SetMaxAsVariant(platform::Variant(20));
  ValidationsHandler h = serverHandler();
  ASSERT_TRUE(h);
  // NULL and both bounds pass, so the range 10..20 includes its ends.
  for (std::optional<std::int32_t> ok : {std::optional<std::int32_t>(), std::optional(10), std::optional(15),
                                         std::optional(20)})
    h->ValidateRecord(nullptr, record({ok}).data());
  // 9 lies below the minimum and reports nxErrMinValidity. 21 lies above the maximum and reports
  // nxErrMaxValidity.
  expectViolation<EnxMinMaxValidationEngineException>(
      *h, nullptr, record({9}), nxErrMinValidity,
      u"Field validation \"Range\" for field \"SCORE\" failed: Minimum validity check failed.");
  expectViolation<EnxMinMaxValidationEngineException>(*h, nullptr, record({21}), nxErrMaxValidity,
                                                      u"Maximum validity check failed.");

  // Only one bound: the other side is open.
  mm->SetMinAsVariant(platform::Variant());
  // A new handler is built so that the changed descriptor, now with only a maximum of 20, is in
  // effect. -1000 then passes.
  h = serverHandler();
  h->ValidateRecord(nullptr, record({-1000}).data());
}

TEST_F(ValidationTest, MinMaxComparesAsItsKeyField) {
  addField(u"CODE", nxtWideString, 4);
  auto* mm = static_cast<TnxMinMaxValidationDescriptor*>(
      fields->Fields(0)->EnsureValidations()->AddValidation(u"Letters", &TnxMinMaxValidationDescriptor::staticClassInfo()));
  auto* key = static_cast<TnxTextKeyFieldDescriptor*>(mm->AddKeyField(&TnxExtTextKeyFieldDescriptor::staticClassInfo()));
  mm->SetMinAsVariant(platform::Variant(u"b"));
  mm->SetMaxAsVariant(platform::Variant(u"m"));

  // With case ignored, "B", "M" and "c" fall within b..m. "N" lies past m and reports the maximum
  // error.
  key->SetIgnoreCase(true);
  ValidationsHandler insensitive = serverHandler();
  for (const char16_t* text : {u"B", u"M", u"c"}) insensitive->ValidateRecord(nullptr, textRecord(text).data());
  expectCode<EnxMinMaxValidationEngineException>(
      [&] { insensitive->ValidateRecord(nullptr, textRecord(u"N").data()); }, nxErrMaxValidity);

  // With case, an upper-case bound letter lies outside one of the two bounds.
  key->SetIgnoreCase(false);
  ValidationsHandler sensitive = serverHandler();
  // Only counts failures, so the test holds whichever side upper-case letters sort on against the
  // lower-case bounds.
  std::int32_t failures = 0;
  for (const char16_t* text : {u"B", u"M"}) {
    try {
      sensitive->ValidateRecord(nullptr, textRecord(text).data());
    } catch (const EnxMinMaxValidationEngineException&) {
      ++failures;
    }
  }
  EXPECT_GE(failures, 1);
}

TEST_F(ValidationTest, NoChange) {
  addField(u"FIXED", nxtInt32);
  auto* nc = static_cast<TnxNoChangeValidationDescriptor*>(
      fields->Fields(0)->EnsureValidations()->AddValidation(u"Frozen", &TnxNoChangeValidationDescriptor::staticClassInfo()));
  nc->AddKeyField();
  ValidationsHandler h = serverHandler();
  ASSERT_TRUE(h);
  // The cases run in order: insert, delete, NULL to 1, 1 to 1, and NULL to NULL all pass. Only a
  // change from one non-NULL value to another or to NULL fails.
  const Record null = record({std::nullopt}), one = record({1}), two = record({2});
  h->ValidateRecord(nullptr, one.data());  // insert
  h->ValidateRecord(one.data(), nullptr);  // delete
  h->ValidateRecord(null.data(), one.data());
  h->ValidateRecord(one.data(), one.data());
  h->ValidateRecord(null.data(), null.data());
  expectViolation<EnxNoChangeValidationEngineException>(
      *h, &one, two, nxErrReadOnlyField,
      u"Field validation \"Frozen\" for field \"FIXED\" failed: Trying to modify read-only field.");
  // Setting a value to NULL is also a modification.
  expectViolation<EnxNoChangeValidationEngineException>(*h, &one, null, nxErrReadOnlyField, u"");
}

TEST_F(ValidationTest, TableCheck) {
  // The class must be installed before the handler is built. An engine built without it has no
  // statement, as CheckWithoutStatementClassFailsAtTheFirstCheck shows.
  ASSERT_TRUE(nxInstallSqlCheckStatementClass(TnxTestCheckStatement::staticClassInfo()));
  addField(u"LO", nxtInt32);
  addField(u"HI", nxtInt32);
  tableCheck(u"Ordered", u"LO < HI");
  ValidationsHandler h = serverHandler();
  ASSERT_TRUE(h);
  ASSERT_NE(h->FieldsEngine(), nullptr);
  h->ValidateRecord(nullptr, record({1, 2}).data());
  h->ValidateRecord(nullptr, record({std::nullopt, 2}).data());  // unknown passes
  expectViolation<EnxSqlCheckValidationEngineException>(
      *h, nullptr, record({3, 2}), nxErrExprValidity, u"Fields validation \"Ordered\" failed: Expression validity check failed.");
  // Only the table level, or only a field (which has nothing here).
  const Record bad = record({3, 2});
  // Field number -1 runs only the table-level validations, so the bad record fails. Field 0 has no
  // validations, so the same record passes at 279.
  expectCode<EnxSqlCheckValidationEngineException>([&] { h->ValidateField(nullptr, bad.data(), -1); },
                                                   nxErrExprValidity);
  h->ValidateField(nullptr, bad.data(), 0);
}

TEST_F(ValidationTest, CheckMessagesAndFailingEvaluation) {
  ASSERT_TRUE(nxInstallSqlCheckStatementClass(TnxTestCheckStatement::staticClassInfo()));
  addField(u"A", nxtInt32);
  // The custom message replaces the standard "Expression validity check failed." text.
  tableCheck(u"Positive", u"A > 0")->SetErrorMessage(u"A must be positive");
  tableCheck(u"Broken", u"RAISE");
  ValidationsHandler h = serverHandler();
  expectViolation<EnxSqlCheckValidationEngineException>(*h, nullptr, record({0}), nxErrExprValidity,
                                                        u"Fields validation \"Positive\" failed: A must be positive");
  // A raising evaluation counts as a failed check, and the statement is
  // ready for the next call.
  expectViolation<EnxSqlCheckValidationEngineException>(
      *h, nullptr, record({5}), nxErrExprValidity, u"Fields validation \"Broken\" failed: Expression validity check failed.");
  // Record 0 fails both checks, yet "Positive" is reported, the check added first. Repeating the
  // call after Broken raised shows the handler still works.
  expectViolation<EnxSqlCheckValidationEngineException>(*h, nullptr, record({0}), nxErrExprValidity,
                                                        u"A must be positive");
}

// Both checks sit on QTY. NEW and OLD are QTY's new and old values, lower-case "qty" resolves too,
// and OLD$MAXQTY reads MAXQTY from the old record.
TEST_F(ValidationTest, FieldLevelCheckSeesNewAndOld) {
  ASSERT_TRUE(nxInstallSqlCheckStatementClass(TnxTestCheckStatement::staticClassInfo()));
  addField(u"QTY", nxtInt32);
  addField(u"MAXQTY", nxtInt32);
  auto* grows = static_cast<TnxSqlCheckValidationDescriptor*>(
      fields->Fields(0)->EnsureValidations()->AddValidation(u"Grows", &TnxSqlCheckValidationDescriptor::staticClassInfo()));
  grows->SetConstraint(u"NEW >= OLD");
  auto* capped = static_cast<TnxSqlCheckValidationDescriptor*>(
      fields->Fields(0)->EnsureValidations()->AddValidation(u"Capped", &TnxSqlCheckValidationDescriptor::staticClassInfo()));
  capped->SetConstraint(u"qty <= OLD$MAXQTY");
  ValidationsHandler h = serverHandler();
  ASSERT_TRUE(h);
  const Record old = record({5, 10});
  // Old record (5, 10), new record (6, 0): Grows holds because 6 >= 5, and Capped holds because 6
  // <= 10, the old MAXQTY. The new MAXQTY of 0 is not read.
  h->ValidateRecord(old.data(), record({6, 0}).data());
  // On insert, OLD and OLD$MAXQTY are NULL, so both checks are unknown and pass.
  h->ValidateRecord(nullptr, record({1, 0}).data());  // no OLD on insert: unknown
  expectViolation<EnxSqlCheckValidationEngineException>(
      *h, &old, record({4, 10}), nxErrExprValidity,
      u"Field validation \"Grows\" for field \"QTY\" failed: Expression validity check failed.");
  // 11 >= 5 satisfies Grows, but 11 > 10 fails Capped, even though the new MAXQTY is 99.
  expectViolation<EnxSqlCheckValidationEngineException>(*h, &old, record({11, 99}), nxErrExprValidity,
                                                        u"\"Capped\"");
}

TEST_F(ValidationTest, CheckWithoutStatementClassFailsAtTheFirstCheck) {
  addField(u"A", nxtInt32);
  tableCheck(u"Any", u"A > 0");
  ValidationsHandler h = serverHandler();  // building succeeds
  ASSERT_TRUE(h);
  // The engine is built without a statement. The error only appears when a record is validated.
  EXPECT_EQ(static_cast<TnxSqlCheckValidationEngine*>(h->FieldsEngine()->Engines(0))->Statement(), nullptr);
  expectCode<EnxSqlCheckValidationEngineException>([&] { h->ValidateRecord(nullptr, record({1}).data()); },
                                                   nxErrNotSupported,
                                                   u"Evaluation of CHECK constraint requires an SQL engine");
  // Installing the class later does not help an engine built without it.
  ASSERT_TRUE(nxInstallSqlCheckStatementClass(TnxTestCheckStatement::staticClassInfo()));
  // The statement is not created afterwards, so the same error comes back. TearDown then removes
  // the installed class.
  expectCode<EnxSqlCheckValidationEngineException>([&] { h->ValidateRecord(nullptr, record({1}).data()); },
                                                   nxErrNotSupported);
}

// The first installation wins. Installing a different class, or resetting with a class that is not
// the installed one, returns false and leaves the global unchanged.
TEST_F(ValidationTest, StatementClassIsInstalledOnceAndResetOnlyByItsOwner) {
  EXPECT_EQ(SqlCheckStatementClass.load(), nullptr);
  EXPECT_TRUE(nxInstallSqlCheckStatementClass(TnxTestCheckStatement::staticClassInfo()));
  EXPECT_FALSE(nxInstallSqlCheckStatementClass(TnxBaseSqlCheckStatement::staticClassInfo()));
  EXPECT_EQ(SqlCheckStatementClass.load(), &TnxTestCheckStatement::staticClassInfo());
  EXPECT_FALSE(nxResetSqlCheckStatementClass(TnxBaseSqlCheckStatement::staticClassInfo()));
  EXPECT_EQ(SqlCheckStatementClass.load(), &TnxTestCheckStatement::staticClassInfo());
  EXPECT_TRUE(nxResetSqlCheckStatementClass(TnxTestCheckStatement::staticClassInfo()));
  EXPECT_EQ(SqlCheckStatementClass.load(), nullptr);
}

TEST_F(ValidationTest, ResolveCheckColumn) {
  addField(u"A", nxtInt32);
  addField(u"B", nxtWideString, 10);
  addField(u"MEMO", nxtBlobMemo);
  struct Case {
    TnxFieldDescriptor* field;  // nil: table level
    const char16_t* name;
    bool blobs;
    std::int32_t handle;
  };
  TnxFieldDescriptor* b = fields->Fields(1);
  // Handles hold the field number in the low 16 bits, with 0xFFFF meaning the checked field and
  // 0x10000 marking the old record. For B, NEW is 0xFFFF, old is 0x1FFFF and OLD$a is 0x10000. At
  // table level NEW does not resolve, and MEMO resolves to 2 only with blobs enabled.
  const Case cases[] = {
      {b, u"NEW", false, 0xFFFF},     {b, u"old", false, 0x1FFFF},  {b, u"A", false, 0},
      {b, u"OLD$a", false, 0x10000},  {nullptr, u"NEW", false, -1},  {nullptr, u"b", false, 1},
      {nullptr, u"Old$B", false, 0x10001}, {nullptr, u"MEMO", false, -1}, {nullptr, u"MEMO", true, 2},
      {nullptr, u"OLD$MEMO", true, 0x10002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    TnxTestCheckStatement::blobs = c.blobs;
    // "RAISE" resolves no operands, so the only resolution tested is the direct call below.
    TnxOwned<TnxTestCheckStatement> s(platform::create<TnxTestCheckStatement>(fields, c.field, nullptr, u"RAISE"));
    // These start values differ from every field's real type and units, so the checks show that
    // the call wrote them.
    TnxFieldType type = nxtBoolean;
    TnxLocaleDescriptor* locale = nullptr;
    std::int32_t decPl = -1, units = -1;
    const std::int32_t handle = s->ResolveCheckColumn(c.name, type, locale, decPl, units);
    if (c.handle == -1) {
      EXPECT_LT(handle, 0);
      continue;
    }
    EXPECT_EQ(handle, c.handle);
    // Maps a handle back to its field. For example, 0x10001 gives field 1, and 0x1FFFF gives B's
    // own number.
    const std::int32_t column = (handle & 0xFFFF) == 0xFFFF ? b->fdNumber : handle & 0xFFFF;
    EXPECT_EQ(type, fields->Fields(column)->fdType);
    EXPECT_EQ(units, fields->Fields(column)->fdUnits);
  }
}

// The statement checks field B with "A = 1". The old record is (1, 2) and the new one (3, NULL).
TEST_F(ValidationTest, CheckColumnValues) {
  addField(u"A", nxtInt32);
  addField(u"B", nxtInt32);
  addField(u"MEMO", nxtBlobMemo);
  TnxOwned<TnxTestCheckStatement> s(platform::create<TnxTestCheckStatement>(fields, fields->Fields(1), nullptr,
                                                                            u"A = 1"));
  struct Case {
    std::int32_t handle;
    std::optional<std::int64_t> value;  // nullopt: Null
  };
  // Old record (1, 2), new record (3, NULL): the checked field is B.
  const Case cases[] = {{0, 3},       {1, std::nullopt}, {0x10000, 1}, {0x10001, 2},
                        {0xFFFF, std::nullopt}, {0x1FFFF, 2}, {2, std::nullopt}, {7, std::nullopt},
                        {0x10007, std::nullopt}};
  std::int32_t calls = 0;
  // Column values are read inside the hook because only during an evaluation does the statement
  // see the records. For example, 0x10000 gives old A = 1, 0xFFFF gives new B = NULL, and the MEMO
  // field and the unknown field 7 give NULL.
  TnxTestCheckStatement::onEvaluate = [&](TnxTestCheckStatement& aStatement) {
    ++calls;
    for (const Case& c : cases) {
      platform::Variant v;
      aStatement.GetCheckColumnValue(c.handle, v);
      if (c.value)
        EXPECT_EQ(v.toInt64(), *c.value) << c.handle;
      else
        EXPECT_TRUE(v.isNull()) << c.handle;
    }
  };
  const Record old = record({1, 2}), now = record({3, std::nullopt});
  // New A is 3, so "A = 1" is false and ValidateField returns false. The hook runs exactly once.
  EXPECT_FALSE(s->ValidateField(fields->GetRecordFieldForFilter(1, old.data()), old.data(), nullptr, now.data()));
  EXPECT_EQ(calls, 1);
  // Outside a call every column is Null.
  TnxTestCheckStatement::onEvaluate = nullptr;
  platform::Variant v;
  // After the call has returned, even the old A that was 1 inside it reads as Null.
  s->GetCheckColumnValue(0x10000, v);
  EXPECT_TRUE(v.isNull());
}

TEST_F(ValidationTest, UnknownEngineClasses) {
  addField(u"A", nxtInt32);
  fields->Fields(0)->EnsureValidations()->AddValidation(u"Odd", &TnxOrphanValidationDescriptor::staticClassInfo());
  // Only building the server handler throws, and the message names the engine class that was
  // looked for.
  expectCode<EnxBaseFieldValidationEngineException>([&] { serverHandler(); }, nxErrUnsupportedSubEngine,
                                                    u"Unknown Validation engine: \"TnxOrphanValidationEngine\"");
  // On the client the validation does not apply: no engine is looked for.
  EXPECT_EQ(TnxValidationsHandler::CreateFor(fields, aaClient, nullptr), nullptr);
}

}  // namespace
