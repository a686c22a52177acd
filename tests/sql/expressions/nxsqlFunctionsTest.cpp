// The built-in scalar functions: values and NULL rules per family through
// the instances the process-wide hub holds, their messages and the runtime's
// arithmetic errors, the statement state they read, RAND's generator under
// threads, result sizes handed back to each caller, the maintenance script
// and the registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>

#include "CocoaBaseW.h"
#include "ExprBuilder.h"
#include "nxSQLLibrary.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxTestWatchdog.h"
#include "nxsdDataDictionary.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlFunctions.h"
#include "nxsqlProxies.h"
#include "nxsqlTestServer.h"
#include "plErrors.h"

namespace functionstest {

using platform::Variant;

// One argument: its value, declared type and locale.
struct TArg {
  // The value placed in the argument list, held apart from the declared type so that a NULL can
  // still carry a type.
  Variant V;
  // The declared field type handed to the list. It may differ from the variant's own type, as in
  // the TOSTRING rows that give a date value the type nxtInt32.
  TnxFieldType T;
  // The locale handed with the value. It stays null unless S is given one, and the case-mapping
  // rows show that only ASCII letters change case without it.
  TnxLocaleDescriptor* L = nullptr;
};
// Widened to long long and declared nxtInt64, so every integer argument built here arrives as a
// 64-bit value.
TArg I(std::int64_t v) { return {Variant(static_cast<long long>(v)), nxtInt64}; }
TArg D(double v) { return {Variant(v), nxtDouble}; }
// A wide string declared nxtNullString. The optional locale is what LOWER and UPPER read.
TArg S(const char16_t* v, TnxLocaleDescriptor* aLocale = nullptr) { return {Variant(v), nxtNullString, aLocale}; }
// A NULL of the given type, nxtInt32 by default. The ABS row with a NULL string shows that the
// NULL check runs before the type check.
TArg Null(TnxFieldType aType = nxtInt32) { return {Variant::null(), aType}; }

// The expected outcome: a value (type and value) or the text of a failure.
struct TOutcome {
  // Empty when a failure is expected. Variant::null() here means the call must return NULL rather
  // than fail.
  std::optional<Variant> Value;
  // Compared with the message after messageOf has stripped it. It is used only when Value is
  // empty.
  std::string Failure;
};
TOutcome Is(Variant v) { return {std::move(v), {}}; }
TOutcome IsNull() { return {Variant::null(), {}}; }
TOutcome Fails(std::string aText) { return {std::nullopt, std::move(aText)}; }

// The message without the engine's "DazavAV: " prefix and code suffix.
template <class Fn>
std::string messageOf(Fn&& aFn) {
  // Any std::exception is caught, so both engine errors and runtime floating-point errors reach
  // the comparison as text.
  try {
    aFn();
  } catch (const std::exception& e) {
    std::string m = e.what();
    // The prefix is 9 characters and the suffix 16, which are the exact lengths that erase
    // removes.
    if (m.starts_with("DazavAV: ")) m.erase(0, 9);
    if (m.ends_with(" [no error code]")) m.erase(m.size() - 16);
    return m;
  }
  // This sentinel cannot equal any expected failure text, so a call that returns normally makes a
  // failure row fail.
  return "(no exception)";
}

std::string u8(const nxString& s) { return platform::toUtf8(s); }

class FunctionsTest : public ::testing::Test {
 protected:
  // The start modules must run before nxsqlFunctionsInitialize. The context's statement start,
  // 2024-05-06 13:14:15.016, is the time the date tests read back.
  void SetUp() override {
    sqltest::startExprModules();
    nxsqlFunctionsInitialize();
    ctx = platform::create<TnxSqlContext>(nullptr, platform::encodeDateTime(2024, 5, 6, 13, 14, 15, 16), nullptr);
  }
  // The context is freed before the functions are finalized, the reverse of the order in SetUp.
  void TearDown() override {
    platform::TObject::free(ctx);
    nxsqlFunctionsFinalize();
  }
  // Looks the name up in the process-wide hub with no database. The resolver that answered is
  // written to storage, which is dropped here.
  static TnxSqlAbstractFunc* Find(const nxString& aName) {
    TnxBaseSqlFunctionResolver* storage = nullptr;
    return nxGetServerWideResolverHub()->LookupFunction(aName, nullptr, storage);
  }
  // Builds a typed list only when there are arguments. Zero-argument functions such as PI or
  // CURRENT_DATE therefore receive a null list.
  Variant Call(const nxString& aName, std::vector<TArg> aArgs = {}, platform::TObject* aOwner = nullptr) {
    TnxSqlAbstractFunc* f = Find(aName);
    // Throwing a plain exception for an unknown name lets value rows fail through ASSERT_NO_THROW
    // and failure rows show a mismatching message.
    if (!f) throw std::runtime_error("no function " + u8(aName));
    TnxIntfPtr<InxTypedVariantList> list;
    if (!aArgs.empty()) {
      nxNewTypedVariantList(std::int32_t(aArgs.size()), list);
      for (std::size_t i = 0; i < aArgs.size(); ++i)
        list->SetValue(std::int32_t(i), aArgs[i].V, aArgs[i].L, aArgs[i].T, 0);
    }
    // aOwner defaults to null, so calls through this helper never carry the expression node that
    // would own the call.
    return f->GetValue(list.get(), aOwner, ctx);
  }
  // Checks each row: the value with its variant type, or the failure text.
  struct TRow {
    const char16_t* Name;
    std::vector<TArg> Args;
    TOutcome Expected;
  };
  // The trace text leaves a trailing comma, so {D(2.5)} for ROUND reads "ROUND(2.5,)". Byte arrays
  // show as "bytes" and NULLs as "NULL".
  void CheckRows(const std::vector<TRow>& aRows) {
    for (const TRow& row : aRows) {
      std::string call = u8(row.Name) + "(";
      for (const TArg& a : row.Args)
        call += (a.V.isNull() ? std::string("NULL") : a.V.isArray() ? std::string("bytes") : u8(a.V.toString())) + ",";
      SCOPED_TRACE(call + ")");
      // Failure rows only compare the message text and never look at a value.
      if (!row.Expected.Value) {
        EXPECT_EQ(messageOf([&] { Call(row.Name, row.Args); }), row.Expected.Failure);
        continue;
      }
      Variant got;
      // ASSERT stops the whole test at the first row that throws unexpectedly, so later rows of
      // the table are not run.
      ASSERT_NO_THROW(got = Call(row.Name, row.Args));
      const Variant& want = *row.Expected.Value;
      EXPECT_EQ(got.type(), want.type()) << platform::varTypeAsText(got.type());
      // The value is skipped when NULL is expected or the variant types already differ, which
      // avoids a second report for the same row.
      if (want.isNull() || got.type() != want.type()) continue;
      // Doubles are compared within 1e-12, so results such as pi / 4 from ATAN need not match bit
      // for bit. Every other type is compared by its text.
      if (want.type() == platform::varDouble)
        EXPECT_NEAR(got.toDouble(), want.toDouble(), 1e-12);
      else
        EXPECT_EQ(u8(got.toString()), u8(want.toString()));
    }
  }

  TnxSqlContext* ctx = nullptr;
};

// The three texts the floating-point runtime raises. The float-family rows expect them unchanged,
// with no function name in the message.
constexpr const char* kInvalidOp = "Invalid floating point operation";
constexpr const char* kOverflow = "Floating point overflow";
constexpr const char* kZeroDivide = "Floating point division by zero";

// ROUND returns a double and rounds halves away from zero (2.5 gives 3, -2.5 gives -3). BROUND
// returns Int64 and rounds halves to even (2.5 gives 2, 3.5 gives 4). CEILING returns a 32-bit
// integer and rejects 3e9 as out of range. FLOOR returns a double but still checks the INTEGER
// range. ABS keeps the argument's kind: Int64, double or currency.
TEST_F(FunctionsTest, RoundingFamilyFollowsItsRulesAndNullGivesNull) {
  CheckRows({
      {u"ROUND", {D(2.5)}, Is(Variant(3.0))},
      {u"ROUND", {D(-2.5)}, Is(Variant(-3.0))},
      {u"ROUND", {D(0.49999)}, Is(Variant(0.0))},
      {u"ROUND", {I(7)}, Is(Variant(7.0))},
      {u"ROUND", {Null()}, IsNull()},
      {u"BROUND", {D(2.5)}, Is(Variant(2LL))},
      {u"BROUND", {D(3.5)}, Is(Variant(4LL))},
      {u"BROUND", {D(-2.5)}, Is(Variant(-2LL))},
      {u"BROUND", {Null()}, IsNull()},
      {u"CEILING", {D(2.1)}, Is(Variant(3))},
      {u"CEILING", {D(-2.1)}, Is(Variant(-2))},
      {u"CEILING", {D(3000000000.0)}, Fails("The CEILING function only accepts argument values in the INTEGER range")},
      {u"CEILING", {Null()}, IsNull()},
      {u"FLOOR", {D(-2.1)}, Is(Variant(-3.0))},
      {u"FLOOR", {D(-3000000000.0)}, Fails("The FLOOR function only accepts argument values in the INTEGER range")},
      {u"FLOOR", {Null()}, IsNull()},
      {u"ABS", {I(-5)}, Is(Variant(5LL))},
      {u"ABS", {D(-2.5)}, Is(Variant(2.5))},
      {u"ABS", {{Variant(platform::Currency::fromRaw(-12345)), nxtCurrency}},
       Is(Variant(platform::Currency::fromRaw(12345)))},
      {u"ABS", {S(u"x")}, Fails("The ABS function only accepts numeric argument values")},
      {u"ABS", {Null(nxtNullString)}, IsNull()},  // the NULL test comes first
  });
}

// SQRT checks its domain with its own message. LOG, LN, EXP and POWER instead pass on the
// runtime's errors: base 1 or argument 0 give division by zero, and negatives give an invalid
// operation. ATN2 shares its messages with ATAN2, both naming ARCTAN2.
TEST_F(FunctionsTest, FloatFamilyChecksDomainsAndRaisesTheRuntimesErrors) {
  const double pi = std::numbers::pi;
  CheckRows({
      {u"SQRT", {D(-1)}, Fails("The SQRT function only accepts argument values greater or equal to zero")},
      {u"SQRT", {Null()}, IsNull()},
      {u"SQRT", {I(16)}, Is(Variant(4.0))},
      {u"LOG", {I(2), I(8)}, Is(Variant(3.0))},
      {u"LOG", {Null(), I(8)}, IsNull()},
      {u"LOG", {I(2), Null()}, IsNull()},
      {u"LOG", {I(1), I(8)}, Fails(kZeroDivide)},
      {u"LOG", {I(2), I(0)}, Fails(kZeroDivide)},
      {u"LOG", {I(2), I(-8)}, Fails(kInvalidOp)},
      {u"LN", {I(0)}, Fails(kZeroDivide)},
      {u"LN", {I(-1)}, Fails(kInvalidOp)},
      {u"LN", {D(std::exp(2.0))}, Is(Variant(2.0))},
      {u"LN", {Null()}, IsNull()},
      {u"EXP", {I(1000)}, Fails(kOverflow)},
      {u"EXP", {I(0)}, Is(Variant(1.0))},
      {u"EXP", {Null()}, IsNull()},
      {u"POWER", {I(2), I(-2)}, Is(Variant(0.25))},
      {u"POWER", {I(0), I(0)}, Is(Variant(1.0))},
      {u"POWER", {I(3), I(5)}, Is(Variant(243.0))},
      {u"POWER", {I(0), D(0.5)}, Is(Variant(0.0))},
      {u"POWER", {I(4), D(0.5)}, Is(Variant(2.0))},
      {u"POWER", {I(-8), D(0.5)}, Fails(kInvalidOp)},
      {u"POWER", {I(0), I(-1)}, Fails(kZeroDivide)},
      {u"POWER", {I(10), I(400)}, Fails(kOverflow)},
      {u"POWER", {Null(), I(2)}, IsNull()},
      {u"POWER", {I(2), Null()}, IsNull()},
      {u"ATAN2", {I(1), I(0)}, Is(Variant(pi / 2))},
      {u"ATAN2", {I(0), I(-1)}, Is(Variant(pi))},
      {u"ATN2", {I(-1), I(0)}, Is(Variant(-pi / 2))},
      {u"ATAN2", {Null(), I(1)}, IsNull()},
      {u"ATAN2", {S(u"1"), I(1)}, Fails("The ARCTAN2 function only accepts numeric argument values")},
      {u"ATN2", {I(1), S(u"1")}, Fails("The ARCTAN2 function only accepts numeric argument values")},
      {u"ATAN", {I(1)}, Is(Variant(pi / 4))},
      {u"ATAN", {S(u"1")}, Fails("The ARCTAN function only accepts numeric argument values")},
      {u"ATAN", {Null()}, IsNull()},
      {u"COS", {I(0)}, Is(Variant(1.0))},
      {u"SIN", {D(pi / 2)}, Is(Variant(1.0))},
      {u"SIN", {Null()}, IsNull()},
      {u"PI", {}, Is(Variant(pi))},
  });
}

// The remainder takes the dividend's sign: 7 MOD -3 is 1 and -7 MOD 3 is -1. A float is rounded
// first, so 7.6 becomes 8 and 8 MOD 3 is 2. A dividend beyond the 32-bit range gives an Int64
// result, while small operands give a 32-bit one.
TEST_F(FunctionsTest, ModTruncatesWithTheDividendsSignAndOddTestsTheLowBit) {
  CheckRows({
      {u"MOD", {I(7), I(-3)}, Is(Variant(1))},
      {u"MOD", {I(-7), I(3)}, Is(Variant(-1))},
      {u"MOD", {D(7.6), I(3)}, Is(Variant(2))},  // floats round first
      {u"MOD", {D(5000000001.0), I(2)}, Is(Variant(1LL))},
      {u"MOD", {I(5), I(0)}, Fails("Division by zero")},
      {u"MOD", {Null(), I(3)}, IsNull()},
      {u"MOD", {I(3), Null()}, IsNull()},
      {u"MOD", {S(u"7"), I(3)}, Fails("The MOD function only accepts numeric argument values")},
      {u"ODD", {I(3)}, Is(Variant(true))},
      {u"ODD", {I(-4)}, Is(Variant(false))},
      {u"ODD", {Null()}, IsNull()},
  });
}

// CHR rejects 0 and negative codes with the same message and keeps only the low byte: 321 is 256 +
// 65, which gives "A". NCHR accepts 0 to 65535. ORD checks the type before the length and accepts
// both wide and single-byte strings.
TEST_F(FunctionsTest, CharacterCodesAndTheirMessages) {
  CheckRows({
      {u"CHR", {I(0)}, Fails("The CHR function does not accept 0 as an argument.")},
      {u"CHR", {I(-5)}, Fails("The CHR function does not accept 0 as an argument.")},
      {u"CHR", {I(321)}, Is(Variant(u"A"))},  // the low byte
      {u"CHR", {Null()}, IsNull()},
      {u"NCHR", {I(65536)}, Fails("The NCHR function only accepts argument values in the WORD range")},
      {u"NCHR", {I(-1)}, Fails("The NCHR function only accepts argument values in the WORD range")},
      {u"NCHR", {I(0x3042)}, Is(Variant(u"\u3042"))},
      {u"NCHR", {Null()}, IsNull()},
      {u"ORD", {S(u"")}, Fails("Error in argument to ORD standard function. A string with length 1 expected")},
      {u"ORD", {S(u"ab")}, Fails("Error in argument to ORD standard function. A string with length 1 expected")},
      {u"ORD", {I(65)}, Fails("Error in argument to ORD standard function. String type expected")},
      {u"ORD", {S(u"\u3042")}, Is(Variant(0x3042))},
      {u"ORD", {{Variant(platform::AnsiString{"a", 1252}), nxtShortString}}, Is(Variant(97))},
      {u"ORD", {Null(nxtNullString)}, IsNull()},
  });
}

// EQUIVALENT treats two NULLs as equal and one NULL as unequal, and it compares across types, so 1
// and 1.0 match.
TEST_F(FunctionsTest, EquivalentIsNeverNull) {
  CheckRows({
      {u"EQUIVALENT", {Null(), Null()}, Is(Variant(true))},
      {u"EQUIVALENT", {I(1), Null()}, Is(Variant(false))},
      {u"EQUIVALENT", {Null(), I(1)}, Is(Variant(false))},
      {u"EQUIVALENT", {I(1), D(1.0)}, Is(Variant(true))},
      {u"EQUIVALENT", {S(u"a"), S(u"b")}, Is(Variant(false))},
  });
}

// TOSTRING writes NULL as "<null>" and byte arrays as bracketed upper-case hex. A date value is
// formatted by its declared type, and a date declared nxtInt32 gives an empty string. TOSTRINGLEN
// cuts the text to at most n characters, so a NULL with 3 gives "<nu". ISODATETOSTRING gives the
// ISO week-year, week and weekday: 2021-01-01, a Friday, falls in week 53 of 2020, and the year is
// padded to four digits.
TEST_F(FunctionsTest, TextOfValues) {
  const std::uint8_t bytes[] = {0x0A, 0xFF};
  const platform::DateTime stamp = platform::encodeDateTime(2021, 1, 1, 7, 8, 9, 10);
  CheckRows({
      {u"TOSTRING", {Null()}, Is(Variant(u"<null>"))},
      {u"TOSTRING", {{Variant::byteArray(bytes), nxtByteArray}}, Is(Variant(u"[0AFF]"))},
      {u"TOSTRING", {{Variant::byteArray({}), nxtByteArray}}, Is(Variant(u"[]"))},
      {u"TOSTRING", {I(12345)}, Is(Variant(u"12345"))},
      {u"TOSTRING", {{Variant::fromDate(stamp), nxtDate}}, Is(Variant(u"2021-01-01"))},
      {u"TOSTRING", {{Variant::fromDate(stamp), nxtTime}}, Is(Variant(u"07:08:09.010"))},
      {u"TOSTRING", {{Variant::fromDate(stamp), nxtDateTime}}, Is(Variant(u"2021-01-01 07:08:09.010"))},
      {u"TOSTRING", {{Variant::fromDate(stamp), nxtInt32}}, Is(Variant(u""))},
      {u"TOSTRINGLEN", {I(12345), I(3)}, Is(Variant(u"123"))},
      {u"TOSTRINGLEN", {I(12345), I(30)}, Is(Variant(u"12345"))},
      {u"TOSTRINGLEN", {Null(), I(3)}, Is(Variant(u"<nu"))},
      {u"ISODATETOSTRING", {{Variant::fromDate(platform::encodeDate(2021, 1, 1)), nxtDate}}, Is(Variant(u"2020-W53-5"))},
      {u"ISODATETOSTRING", {{Variant::fromDate(platform::encodeDate(2024, 1, 31)), nxtDate}}, Is(Variant(u"2024-W05-3"))},
      {u"ISODATETOSTRING", {{Variant::fromDate(platform::encodeDate(2008, 12, 29)), nxtDate}},
       Is(Variant(u"2009-W01-1"))},
      {u"ISODATETOSTRING", {{Variant::fromDate(platform::encodeDate(2010, 1, 3)), nxtDate}}, Is(Variant(u"2009-W53-7"))},
      {u"ISODATETOSTRING", {{Variant::fromDate(platform::encodeDate(1899, 12, 30) + 0.75), nxtDateTime}},
       Is(Variant(u"1899-W52-6"))},
      {u"ISODATETOSTRING", {{Variant::fromDate(platform::encodeDate(900, 6, 1)), nxtDate}}, Is(Variant(u"0900-W22-2"))},
      // Before day 0 the day is the integral part, the time runs away from zero.
      {u"ISODATETOSTRING", {{Variant::fromDate(platform::encodeDateTime(1899, 12, 29, 23, 0, 0, 0)), nxtDateTime}},
       Is(Variant(u"1899-W52-5"))},
      {u"ISODATETOSTRING", {Null(nxtDate)}, IsNull()},
  });
}

// With the locale set, LOWER and UPPER also map the non-ASCII letter. Without one, only the ASCII
// letter changes.
TEST_F(FunctionsTest, CaseMappingFollowsTheArgumentsLocale) {
  TnxOwned<TnxLocaleDescriptor> locale(platform::create<TnxLocaleDescriptor>(nullptr));
  locale->SetLocale(0x409);
  CheckRows({
      {u"LOWER", {S(u"\u00C4B", locale.get())}, Is(Variant(u"\u00E4b"))},
      {u"LOWER", {S(u"\u00C4B")}, Is(Variant(u"\u00C4b"))},
      {u"UPPER", {S(u"\u00E4b", locale.get())}, Is(Variant(u"\u00C4B"))},
      {u"UPPER", {S(u"\u00E4b")}, Is(Variant(u"\u00E4B"))},
      {u"LOWER", {Null(nxtNullString)}, IsNull()},
      {u"UPPER", {Null(nxtNullString)}, IsNull()},
  });
}

// CURRENT_DATE is the date part of the statement start, typed varDate. CURRENT_TIME and LOCALTIME
// are its time part. The four timestamp names return the start exactly, and date plus time
// rebuilds it.
TEST_F(FunctionsTest, DatesAndTimesComeFromTheStatementsStart) {
  const platform::DateTime start = ctx->StartDateTime();
  const Variant date = Call(u"CURRENT_DATE");
  const Variant time = Call(u"CURRENT_TIME");
  EXPECT_EQ(date.type(), platform::varDate);
  EXPECT_EQ(date.toDateTime(), platform::encodeDate(2024, 5, 6));
  EXPECT_NEAR(time.toDateTime(), platform::encodeTime(13, 14, 15, 16), 1e-12);
  EXPECT_EQ(Call(u"LOCALTIME").toDateTime(), time.toDateTime());
  for (const char16_t* name : {u"CURRENT_TIMESTAMP", u"LOCALTIMESTAMP", u"CURRENT_DATETIME", u"LOCALDATETIME"}) {
    SCOPED_TRACE(u8(name));
    const Variant stamp = Call(name);
    EXPECT_EQ(stamp.type(), platform::varDate);
    EXPECT_EQ(stamp.toDateTime(), start);
    EXPECT_NEAR(date.toDateTime() + time.toDateTime(), stamp.toDateTime(), 1e-9);
  }
  // A later statement start moves all three.
  TnxOwned<TnxSqlContext> later(platform::create<TnxSqlContext>(nullptr, start + 1.5, nullptr));
  // A start 1.5 days later, 2024-05-06 13:14 plus 36 hours, falls at 01:14 on 2024-05-08.
  // CURRENT_DATE follows the context passed in, not the fixture's.
  EXPECT_EQ(Find(u"CURRENT_DATE")->GetValue(nullptr, nullptr, later.get()).toDateTime(),
            platform::encodeDate(2024, 5, 8));
}

// ERROR_MESSAGE fails while the context holds no exception, but ERROR_CODE answers 0 typed as
// Integer. After SetException both report the stored pair.
TEST_F(FunctionsTest, StatementStateTriggersAndErrors) {
  EXPECT_EQ(messageOf([&] { Call(u"ERROR_MESSAGE"); }),
            "The ERROR_MESSAGE function may only be called from within a CATCH phrase");
  EXPECT_EQ(Call(u"ERROR_CODE").toInt32(), 0);
  EXPECT_EQ(Call(u"ERROR_CODE").type(), platform::varInteger);
  ctx->SetException(10241, u"Record is locked");
  EXPECT_EQ(Call(u"ERROR_MESSAGE").toString(), u"Record is locked");
  EXPECT_EQ(Call(u"ERROR_CODE").toInt32(), 10241);

  const std::vector<std::pair<TnxSqlTriggerAction, std::vector<bool>>> actions{
      {taNone, {false, false, false}},
      {taInserting, {true, false, false}},
      {taUpdating, {false, true, false}},
      {taDeleting, {false, false, true}}};
  // Each of INSERTING, UPDATING and DELETING is true only for its own trigger action, and all
  // three are false for taNone.
  for (const auto& [action, expected] : actions) {
    SCOPED_TRACE(int(action));
    ctx->SetTriggerAction(action);
    EXPECT_EQ(Call(u"INSERTING").toBoolean(), expected[0]);
    EXPECT_EQ(Call(u"UPDATING").toBoolean(), expected[1]);
    EXPECT_EQ(Call(u"DELETING").toBoolean(), expected[2]);
  }
  // FETCH_STATUS is -1 until the context's field is set. The lower-case call shows that the name
  // lookup ignores letter case.
  EXPECT_EQ(Call(u"@@FETCH_STATUS").toInt32(), -1);
  ctx->FetchStatus = 0;
  EXPECT_EQ(Call(u"@@fetch_status").toInt32(), 0);
  ctx->SetRowsAffected(12);
  ctx->SetRowsRead(34);
  EXPECT_EQ(Call(u"ROWSAFFECTED").type(), platform::varInt64);
  EXPECT_EQ(Call(u"ROWSAFFECTED").toInt64(), 12);
  EXPECT_EQ(Call(u"ROWSREAD").toInt64(), 34);

  // Only the two row counts are not deterministic.
  for (const char16_t* name : nxSqlBuiltinFunctionNames()) {
    const bool counter = std::u16string_view(name).starts_with(u"ROWS");
    EXPECT_EQ(Find(name)->IsDeterministic(), !counter) << u8(name);
    const bool optimizable = std::u16string_view(name) == u"LOWER" || std::u16string_view(name) == u"UPPER" ||
                             std::u16string_view(name) == u"OPTION";
    EXPECT_EQ(Find(name)->CanOptimizeOn(), optimizable) << u8(name);
  }
}

// Two calls must differ. The text must be 38 characters: two braces, 32 upper-case hex digits and
// dashes at 9, 14, 19 and 24.
TEST_F(FunctionsTest, NewGuidIsBracedUpperCaseAndNew) {
  const nxString a = Call(u"NEWGUID").toString();
  const nxString b = Call(u"NEWGUID").toString();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 38u);
  EXPECT_EQ(a.front(), u'{');
  EXPECT_EQ(a.back(), u'}');
  for (std::size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(a[i], u'-') << i;
    else
      EXPECT_TRUE((a[i] >= u'0' && a[i] <= u'9') || (a[i] >= u'A' && a[i] <= u'F')) << i;
  }
  EXPECT_EQ(a[15], u'4');  // random version
}

// The generator's sequence from seed s: s := s * 134775813 + 1 (mod 2^32),
// each value the new seed times 2^-32.
std::vector<double> randSequence(std::uint32_t aSeed, std::size_t aCount) {
  // The arithmetic is in uint32, so the multiply-add wraps modulo 2^32 by itself and never needs
  // an explicit mask.
  std::vector<double> values;
  for (std::size_t i = 0; i < aCount; ++i) {
    aSeed = aSeed * 134775813u + 1u;
    // Dividing by 2^32, not 2^32 - 1, keeps every value in [0, 1).
    values.push_back(aSeed / 4294967296.0);
  }
  return values;
}

TEST_F(FunctionsTest, RandFollowsTheGeneratorFromAFixedSeed) {
  // From seed 0 the first step gives 0 * 134775813 + 1 = 1, so RAND is 1/2^32. The next step gives
  // 134775814.
  nxSqlRandSeed(0);
  EXPECT_EQ(Call(u"RAND").toDouble(), 1 / 4294967296.0);
  EXPECT_EQ(Call(u"RAND").toDouble(), 134775814 / 4294967296.0);
  nxSqlRandSeed(20241211);
  // A thousand values must match the model bit for bit and lie in [0, 1). ASSERT stops at the
  // first value that differs.
  const std::vector<double> expected = randSequence(20241211, 1000);
  for (const double want : expected) {
    const double got = Call(u"RAND").toDouble();
    ASSERT_EQ(got, want);
    ASSERT_GE(got, 0.0);
    ASSERT_LT(got, 1.0);
  }
  // The seed whose next value is 2^32 - 1 gives the largest value, still below 1.
  nxSqlRandSeed(1298181734u);
  // The expected value (2^32 - 1)/2^32 shows that the divisor is 2^32, so even the largest value
  // stays below 1.
  const double top = Call(u"RAND").toDouble();
  EXPECT_EQ(top, 4294967295.0 / 4294967296.0);
  EXPECT_LT(top, 1.0);
}

// Eight threads share the one RAND instance, each through its own context, and together they draw
// 16000 values.
TEST_F(FunctionsTest, RandHandsOutEveryValueOnceAcrossThreads) {
  nxtest::Watchdog watchdog;
  constexpr int kThreads = 8;
  constexpr int kCalls = 2000;
  nxSqlRandSeed(7);
  TnxSqlAbstractFunc* rand = Find(u"RAND");
  std::vector<std::vector<double>> seen(kThreads);
  std::barrier start(kThreads);
  nxtest::runThreads(kThreads, [&](int aIndex) {
    TnxOwned<TnxSqlContext> own(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
    // The barrier makes the threads start drawing together, so their calls overlap.
    start.arrive_and_wait();
    // Each thread fills only its own vector, so collecting the values needs no lock.
    for (int i = 0; i < kCalls; ++i) seen[std::size_t(aIndex)].push_back(rand->GetValue(nullptr, nullptr, own.get()).toDouble());
  });
  std::vector<double> all;
  for (const auto& s : seen) all.insert(all.end(), s.begin(), s.end());
  std::vector<double> expected = randSequence(7, std::size_t(kThreads) * kCalls);
  // Both sides are sorted because the interleaving differs between runs. Equality then means that
  // no value of the first 16000 was repeated or skipped.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

// ---- through function factors: trees built from SQL text

class FunctionFactorsTest : public FunctionsTest {
 protected:
  // Each name gets a value, a type, hsvNo and a size. The sizes 20, 4, 8 and 1 are what the size
  // table below expects the calls to pass on.
  void SetUp() override {
    FunctionsTest::SetUp();
    b.Names[u"s"] = {Variant(u"abc"), nxtNullString, hsvNo, 20};
    b.Names[u"n"] = {Variant(12), nxtInt32, hsvNo, 4};
    b.Names[u"d"] = {Variant::fromDate(platform::encodeDate(2021, 1, 1)), nxtDate, hsvNo, 8};
    b.Names[u"flag"] = {Variant(true), nxtBoolean, hsvNo, 1};
    b.Names[u"nothing"] = {Variant::null(), nxtInt32, hsvNo, 4};
  }
  // Evaluates the tree's root against the fixture's context and returns the value it writes.
  Variant ValueOf(const sqltest::TExprTree& aTree) {
    Variant v;
    aTree.As()->GetValue(ctx, v);
    return v;
  }
  sqltest::ExprBuilder b;
};

// With n = 12: 12 / 8.0 = 1.5 rounds to 2, MOD(12, 5) is 2, and TOSTRINGLEN(12000, 3) gives "120".
// ROUND(2.5) + 1 gives 4. Function names are matched in any letter case.
TEST_F(FunctionFactorsTest, CallsByNameEvaluateInExpressions) {
  const std::vector<std::pair<const char16_t*, const char*>> rows{
      {u"ROUND(2.5) + 1", "4"},
      {u"round(n / 8.0)", "2"},
      {u"ABS(-5) * 2", "10"},
      {u"mod(n, 5)", "2"},
      {u"Upper(s) || lower('X')", "ABCx"},
      {u"TOSTRINGLEN(n * 1000, 3)", "120"},
      {u"ISODATETOSTRING(d)", "2020-W53-5"},
      {u"POWER(2, 10) - 24", "1000"},
      {u"CHR(65) || NCHR(66)", "AB"},
      {u"TOSTRING(nothing)", "<null>"},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(u8(text));
    sqltest::TExprTree t = b.Build(text);
    ASSERT_NE(t.Node, nullptr);
    EXPECT_EQ(u8(ValueOf(t).toString()), expected);
  }
  // A NULL operand passes through a function factor as NULL, not as an error.
  sqltest::TExprTree nullArg = b.Build(u"SQRT(nothing)");
  EXPECT_TRUE(ValueOf(nullArg).isNull());
}

// A static argument is computed at once, so "12345" gives 5. Otherwise the size comes from the
// argument's kind: 20 for string s, 40 for numbers, 30 for dates and 8192 for anything else. MOD
// takes the second argument's size and ABS the first's.
TEST_F(FunctionFactorsTest, ResultSizesAreHandedToEachCaller) {
  const std::vector<std::pair<const char16_t*, std::int32_t>> rows{
      {u"TOSTRING(12345)", 5},  // a static argument is computed now
      {u"TOSTRING(s)", 20},      // a string argument's size
      {u"TOSTRING(n)", 40},      // numeric
      {u"TOSTRING(d)", 30},      // date or time
      {u"TOSTRING(flag)", 8192}, // anything else
      {u"TOSTRINGLEN(s, 7)", 7},
      {u"UPPER(s)", 20},
      {u"LOWER(s)", 20},
      {u"ISODATETOSTRING(d)", 10},
      {u"ABS(n)", 4},
      {u"MOD(s, n)", 4},
      {u"CURRENT_USER", 256},
      {u"CHR(n)", 1},
  };
  for (const auto& [text, size] : rows) {
    SCOPED_TRACE(u8(text));
    sqltest::TExprTree t = b.Build(text);
    ASSERT_NE(t.Node, nullptr);
    EXPECT_EQ(t.As()->GetSize(ctx), size);
  }
  // The shared instances keep their declared sizes: nothing of a call stays.
  const std::vector<std::pair<const char16_t*, std::int32_t>> declared{
      {u"TOSTRING", 8192}, {u"TOSTRINGLEN", 8192}, {u"ISODATETOSTRING", 8192}, {u"UPPER", 0}, {u"LOWER", 0}};
  // The declared sizes here must still match after the per-tree sizes above were computed.
  for (const auto& [name, size] : declared) EXPECT_EQ(Find(name)->GetReturnSize(), size) << u8(name);
}

// Both trees call the same shared TOSTRINGLEN instance. If the instance kept a call's size, one
// thread would sometimes read the other's 3 or 30.
TEST_F(FunctionFactorsTest, ConcurrentBindingsKeepTheirOwnSizes) {
  nxtest::Watchdog watchdog;
  sqltest::TExprTree shortText = b.Build(u"TOSTRINGLEN(n, 3)");
  sqltest::TExprTree longText = b.Build(u"TOSTRINGLEN(n, 30)");
  ASSERT_NE(shortText.Node, nullptr);
  ASSERT_NE(longText.Node, nullptr);
  TnxSqlSimpleExpression* const trees[] = {shortText.As(), longText.As()};
  const std::int32_t sizes[] = {3, 30};
  std::atomic<int> wrong{0};
  std::barrier start(2);
  nxtest::runThreads(2, [&](int aIndex) {
    TnxOwned<TnxSqlContext> own(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
    start.arrive_and_wait();
    for (int i = 0; i < 10000; ++i) {
      // Unbind forces GetSize to compute the size again on every pass, which keeps the two threads
      // racing on the shared function.
      trees[aIndex]->Unbind();
      if (trees[aIndex]->GetSize(own.get()) != sizes[aIndex]) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Find(u"TOSTRINGLEN")->GetReturnSize(), 8192);
  // Both calls went to the one shared instance.
  EXPECT_EQ(Find(u"TOSTRINGLEN"), Find(u"tostringlen"));
}

// ---- the maintenance script

std::vector<nxString> scriptLines(const nxString& aText) {
  std::vector<nxString> lines;
  std::size_t from = 0;
  for (std::size_t at = aText.find(u"\r\n"); at != nxString::npos; at = aText.find(u"\r\n", from)) {
    lines.push_back(aText.substr(from, at - from));
    from = at + 2;
  }
  lines.push_back(aText.substr(from));
  return lines;
}

// A tokenizer failure returns false with no message. A parser failure also records the syntax
// message as a test failure, so the caller's check fails with context.
bool recognized(const nxString& aText) {
  TTokenListPtr tokens;
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  if (!tokenizer->Tokenize(aText.data(), std::int32_t(aText.size()), false, false, tokens)) return false;
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(tokens.get()));
  const bool ok = parser->Parse();
  if (!ok) ADD_FAILURE() << u8(nxSqlSyntaxErrorMessage(*parser, true));
  return ok;
}

// The script must come back as a wide memo from a function without arguments and must open with
// the CREATE OR ALTER FUNCTION header.
TEST_F(FunctionsTest, ReparseAllAnswersTheTwoStatementScript) {
  TnxSqlAbstractFunc* f = Find(u"SYS_REPARSEALL");
  EXPECT_EQ(f->ReturnType2(), nxtBlobWideMemo);
  EXPECT_EQ(f->GetArgCount(), 0);
  const nxString text = Call(u"SYS_REPARSEALL").toString();
  EXPECT_TRUE(text.starts_with(u"CREATE OR ALTER FUNCTION SYS_REPARSEALL_IMPLEMENTATION()\r\n"));
  // CR LF line ends only, and two blanks per level of indentation.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every LF must follow a CR, and every CR must precede an LF, so lone line breaks of either
    // kind fail.
    if (text[i] == u'\n') {
      EXPECT_TRUE(i > 0 && text[i - 1] == u'\r') << i;
    }
    if (text[i] == u'\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == u'\n') << i;
    }
  }
  // Blank lines have no non-space character, give npos and are skipped.
  for (const nxString& line : scriptLines(text)) {
    const std::size_t indent = line.find_first_not_of(u' ');
    if (indent != nxString::npos) {
      EXPECT_EQ(indent % 2, 0u) << u8(line);
    }
  }
  // The parts in their order.
  const std::vector<const char16_t*> parts{
      u"RETURNS TABLE",
      u"MODIFIES SQL DATA",
      u"#ROUTINES",
      u"TYPE NVARCHAR(9)",
      u"NAME NVARCHAR(255)",
      u"SOURCE NCLOB",
      u"SUCCESS BOOLEAN",
      u"ERROR_MSG NCLOB",
      u"PRIMARY KEY (TYPE, NAME)",
      u"'PROCEDURE', PROCEDURE_NAME, PROCEDURE_SOURCE FROM #PROCEDURES",
      u"'FUNCTION', FUNCTION_NAME, FUNCTION_SOURCE FROM #FUNCTIONS",
      u"'TRIGGER', TRIGGER_NAME, TRIGGER_SOURCE FROM #TRIGGERS",
      u"lTYPE",
      u"lNAME",
      u"lSOURCE",
      u"lSOURCEAlter",
      u"lSUCCESS",
      u"lERROR_MSG",
      u"cRoutines CURSOR FOR SELECT TYPE, NAME, SOURCE FROM #ROUTINES ORDER BY TYPE, NAME",
      u"OPEN cRoutines",
      u"FETCH",
      u"WHILE @@FETCH_STATUS = 0",
      u"SET lSOURCEAlter = 'CREATE OR ALTER' || SUBSTRING(lSOURCE FROM 7);",
      u"TRY",
      u"EXECUTE IMMEDIATE lSOURCEAlter;",
      u"lSUCCESS = TRUE",
      u"CATCH TRUE",
      u"lSUCCESS = FALSE",
      u"lERROR_MSG = ERROR_MESSAGE",
      u"UPDATE #ROUTINES SET SUCCESS = lSUCCESS, ERROR_MSG = lERROR_MSG",
      u"WHERE TYPE = lTYPE AND NAME = lNAME",
      u"FETCH",
      u"CLOSE cRoutines",
      u"SELECT * FROM #ROUTINES",
      u"SELECT * FROM TABLE(SYS_REPARSEALL_IMPLEMENTATION()) AS R;",
  };
  std::size_t from = 0;
  // Each search starts where the previous part ended, which enforces the order. The part FETCH,
  // listed twice, must therefore appear twice.
  for (const char16_t* part : parts) {
    const std::size_t at = text.find(part, from);
    ASSERT_NE(at, nxString::npos) << u8(part) << " after offset " << from;
    from = at + std::u16string_view(part).size();
  }
  // Both statements pass the recognizer, alone and as the script.
  const std::size_t second = text.find(u"SELECT * FROM TABLE(");
  EXPECT_TRUE(recognized(text.substr(0, second)));
  EXPECT_TRUE(recognized(text.substr(second)));
  EXPECT_TRUE(recognized(text));
}

// ---- registration, and the functions that read the session

class FunctionsServerTest : public FunctionsTest {
 protected:
  // The base context is replaced by one bound to the server's database proxy. The functions that
  // read the session and the last auto-increment value go through that proxy.
  void SetUp() override {
    FunctionsTest::SetUp();
    server = std::make_unique<sqlserver::SqlServer>();
    proxy = nxAcquireDatabaseProxy(server->Db(), 0, dmPersistant);
    platform::TObject::free(ctx);
    ctx = platform::create<TnxSqlContext>(proxy, 45000.25, nullptr);
  }
  // The proxy is released before the server is destroyed. The base TearDown then frees the context
  // and finalizes the functions.
  void TearDown() override {
    nxReleaseDatabaseProxy(proxy);
    server.reset();
    FunctionsTest::TearDown();
  }
  std::unique_ptr<sqlserver::SqlServer> server;
  TnxSqlDatabaseProxy* proxy = nullptr;
};

// All 51 names are looked up through the database's hub in upper, lower and mixed case. The mixed
// form lowers every odd position, so ABS becomes AbS. Every form must return the same instance
// from the internal resolver.
TEST_F(FunctionsServerTest, EveryNameIsFoundInAnyLetterCaseThroughTheDatabaseHub) {
  TnxInternalSqlFunctionResolver* internal = nxGetServerWideResolverHub()->InternalFunctions();
  const std::span<const char16_t* const> names = nxSqlBuiltinFunctionNames();
  ASSERT_EQ(names.size(), 51u);
  EXPECT_EQ(internal->FunctionCount(), 51);
  EXPECT_EQ(u8(names.front()), "ABS");
  EXPECT_EQ(u8(names.back()), "ISODATETOSTRING");
  TnxDatabaseResolverHub* dbHub = proxy->PsmDictionary()->FunctionResolverHub();
  std::set<TnxSqlAbstractFunc*> instances;
  for (const char16_t* name : names) {
    nxString lower(name), mixed(name);
    for (char16_t& c : lower) c = char16_t(std::tolower(c));
    for (std::size_t i = 1; i < mixed.size(); i += 2) mixed[i] = char16_t(std::tolower(mixed[i]));
    TnxBaseSqlFunctionResolver* storage = nullptr;
    TnxSqlAbstractFunc* f = dbHub->LookupFunction(name, nullptr, storage);
    ASSERT_NE(f, nullptr) << u8(name);
    EXPECT_EQ(storage, internal);
    for (const nxString& other : {lower, mixed}) {
      EXPECT_EQ(dbHub->LookupFunction(other, nullptr, storage), f) << u8(other);
      EXPECT_EQ(storage, internal);
    }
    EXPECT_TRUE(f->Intrinsic());
    EXPECT_EQ(f->FuncNameStr(), name);
    instances.insert(f);
  }
  // ATAN2 and ATN2 share a class, yet each name has its own instance, so the set still holds 51.
  EXPECT_EQ(instances.size(), 51u);  // one instance per name, shared classes too
  EXPECT_EQ(Find(u"ATAN2")->className(), Find(u"ATN2")->className());
}

// For the rttAsArg kinds the result type follows an argument, so those rows check only the
// argument count and the kind. Their type, size and decimals columns are never read.
TEST_F(FunctionsServerTest, DeclaredResultsOfTheIntermediateClasses) {
  struct TDeclared {
    const char16_t* Name;
    std::int32_t Args;
    TnxSqlReturnTypeType How;
    TnxFieldType Type;
    std::int32_t Size;
    std::int32_t Decimals;
  };
  const std::vector<TDeclared> rows{
      {u"ABS", 1, rttAsArg1x, nxtBoolean, 0, 0},        {u"MOD", 2, rttAsArg2x, nxtBoolean, 0, 0},
      {u"INSERTING", 0, rttExplicit, nxtBoolean, 0, 0}, {u"ODD", 1, rttExplicit, nxtBoolean, 0, 0},
      {u"EQUIVALENT", 2, rttExplicit, nxtBoolean, 0, 0}, {u"NEWGUID", 0, rttExplicit, nxtGuid, 0, 0},
      {u"PI", 0, rttExplicit, nxtDouble, 0, 5},          {u"SQRT", 1, rttExplicit, nxtDouble, 0, 5},
      {u"LOG", 2, rttExplicit, nxtDouble, 0, 5},         {u"IDENTITY", 0, rttExplicit, nxtWord32, 0, 0},
      {u"ERROR_CODE", 0, rttExplicit, nxtInt32, 0, 0},   {u"ORD", 1, rttExplicit, nxtInt32, 0, 0},
      {u"ROWSREAD", 0, rttExplicit, nxtInt64, 0, 0},     {u"USER", 0, rttExplicit, nxtNullString, 256, 0},
      {u"OPTION", 1, rttExplicit, nxtNullString, 8192, 0}, {u"TOSTRINGLEN", 2, rttExplicit, nxtNullString, 8192, 0},
      {u"CHR", 1, rttExplicit, nxtChar, 1, 0},           {u"NCHR", 1, rttExplicit, nxtWideChar, 2, 0},
      {u"CURRENT_DATE", 0, rttExplicit, nxtDate, 1, 0},  {u"LOCALTIME", 0, rttExplicit, nxtTime, 1, 0},
      {u"LOCALDATETIME", 0, rttExplicit, nxtDateTime, 1, 0}, {u"SYS_REPARSEALL", 0, rttExplicit, nxtBlobWideMemo, 0, 0},
  };
  for (const TDeclared& row : rows) {
    SCOPED_TRACE(u8(row.Name));
    TnxSqlAbstractFunc* f = Find(row.Name);
    EXPECT_EQ(f->GetArgCount(), row.Args);
    EXPECT_EQ(f->ReturnTypeType(), row.How);
    if (row.How != rttExplicit) continue;
    EXPECT_EQ(f->ReturnType2(), row.Type);
    EXPECT_EQ(f->GetReturnSize(), row.Size);
    EXPECT_EQ(f->ReturnDecimals(), row.Decimals);
  }
}

// The user name and options come from the server's session, and LASTAUTOINC comes from the proxy.
// An unset option reads as an empty string and option names match in any case. A NULL option name
// raises a VariantTypeError rather than giving NULL.
TEST_F(FunctionsServerTest, UserIdentityAndOptionsOfTheStatementsSession) {
  EXPECT_EQ(Call(u"CURRENT_USER").toString(), u"user");
  EXPECT_EQ(Call(u"SESSION_USER").toString(), u"user");
  EXPECT_TRUE(Call(u"IDENTITY").isNull());
  proxy->SetLastAutoInc(41);
  EXPECT_EQ(Call(u"LASTAUTOINC").toInt64(), 41);
  EXPECT_EQ(Call(u"OPTION", {S(u"NOWHERE_SET")}).toString(), u"");
  ASSERT_EQ(server->Session()->OptionSet(u"MYOPTION", u"on"), 0);
  EXPECT_EQ(Call(u"OPTION", {S(u"myoption")}).toString(), u"on");
  EXPECT_THROW(Call(u"OPTION", {Null(nxtNullString)}), platform::VariantTypeError);
  // The statement's own proxy answers before the context's.
  TnxOwned<TnxSqlContext> bare(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
  // A context with no proxy leaves USER with no session to read, so the value is NULL.
  EXPECT_TRUE(Find(u"USER")->GetValue(nullptr, nullptr, bare.get()).isNull());
}

// No fixture runs here. The first assert requires that no hub exists when the test starts. Library
// start-up then creates the hub with all 51 built-ins, and finalisation removes it again.
TEST(SqlLibraryFunctions, TheLibrarysStartUpRegistersTheBuiltinsAndItsFinalisationFreesThem) {
  ASSERT_EQ(nxServerWideResolverHubIfAny(), nullptr);
  nxSQLLibraryInitialize();
  ASSERT_NE(nxServerWideResolverHubIfAny(), nullptr);
  EXPECT_EQ(nxServerWideResolverHubIfAny()->InternalFunctions()->FunctionCount(), 51);
  nxSQLLibraryFinalize();
  EXPECT_EQ(nxServerWideResolverHubIfAny(), nullptr);
}

}  // namespace functionstest
