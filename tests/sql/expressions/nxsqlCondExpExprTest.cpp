// Value expressions built from SQL text by ExprBuilder: types, values, NULL
// propagation, errors, the value cache, Simplify and the node stream.
#include "nxsqlCondExpExpr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSqlHarness.h"
#include "nxllStreams.h"
#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "plDateTime.h"
#include "plErrors.h"

using platform::Variant;
using sqltest::ExprBuilder;
using sqltest::TExprTree;
using sqltest::u8;
using sqltest::TFakeOperand;
using sqltest::TnxTestFac;

namespace {


// Bytes written as hexadecimal groups and 'quoted' ASCII text, blank separated.
std::vector<std::uint8_t> goldenBytes(std::string_view aSpec) {
  // The spec is parsed as follows. Blanks separate items. Text between quotes is copied byte for
  // byte. Anything else is read two characters at a time as a hex byte. For example, "0A 'ab'"
  // gives {0x0A, 'a', 'b'}.
  std::vector<std::uint8_t> r;
  for (std::size_t i = 0; i < aSpec.size();) {
    if (aSpec[i] == ' ') {
      ++i;
    } else if (aSpec[i] == '\'') {
      const std::size_t end = aSpec.find('\'', i + 1);
      r.insert(r.end(), aSpec.begin() + std::ptrdiff_t(i + 1), aSpec.begin() + std::ptrdiff_t(end));
      i = end + 1;
    } else {
      r.push_back(std::uint8_t(std::stoi(std::string(aSpec.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return r;
}

// The context has no owner. x and s are typed operands left without a value, so they evaluate to
// NULL.
class SqlExprTest : public ::testing::Test {
 protected:
  SqlExprTest() : ctx(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr)) {
    TFakeOperand nullInt;
    nullInt.Type = nxtInt32;
    b.Names[u"x"] = nullInt;
    TFakeOperand nullStr;
    nullStr.Type = nxtNullString;
    b.Names[u"s"] = nullStr;
  }

  // A column of the given type and sizes whose value is 1.
  void column(const char16_t* aName, TnxFieldType aType, std::int32_t aSize, std::int32_t aDecimals) {
    TFakeOperand c;
    c.Type = aType;
    c.Value = Variant(1);
    c.Size = aSize;
    c.Decimals = aDecimals;
    b.Names[aName] = c;
  }

  Variant valueOf(const TExprTree& t) {
    Variant v;
    t.As()->GetValue(ctx.get(), v);
    return v;
  }

  // The message of the engine exception that aAction raises ("" for none).
  template <class F>
  static std::string failure(F aAction) {
    try {
      aAction();
    } catch (const EnxBaseException& e) {
      return u8(e.ErrorString());
    } catch (const platform::RuntimeError& e) {
      return std::string("runtime: ") + e.what();
    }
    return "";
  }

  ExprBuilder b;
  TnxOwned<TnxSqlContext> ctx;
};

// Integer literals type as nxtInt64, and their division truncates toward zero, so −7 / 2 is −3. A
// decimal point makes the result nxtDouble. Both || and + concatenate strings. The last row
// reaches INT64_MAX exactly without overflow.
TEST_F(SqlExprTest, ValuesAndTypesOfArithmetic) {
  struct Row {
    std::u16string sql;
    Variant value;
    TnxFieldType type;
  };
  const Row rows[] = {
      {u"1 + 2 * 3", Variant(std::int64_t(7)), nxtInt64},
      {u"10 - 4 - 3", Variant(std::int64_t(3)), nxtInt64},
      {u"7 / 2", Variant(std::int64_t(3)), nxtInt64},
      {u"-7 / 2", Variant(std::int64_t(-3)), nxtInt64},
      {u"7.0 / 2", Variant(3.5), nxtDouble},
      {u"2 * -3", Variant(std::int64_t(-6)), nxtInt64},
      {u"'ab' || 'cd'", Variant(nxString(u"abcd")), nxtNullString},
      {u"'ab' + 'cd'", Variant(nxString(u"abcd")), nxtNullString},
      {u"9223372036854775806 + 1", Variant(std::int64_t(INT64_MAX)), nxtInt64},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    ASSERT_NE(t.As(), nullptr);
    EXPECT_EQ(t.As()->GetType(ctx.get()), r.type);
    const Variant v = valueOf(t);
    // varCompareValue compares values, not the variant kind, so an equal value of another integer
    // width also passes.
    EXPECT_TRUE(platform::varCompareValue(v, r.value) == platform::VarRelationship::Equal)
        << u8(platform::varToStr(v));
  }
}

// The result keeps the type of the non-NULL computation even though its value is NULL.
TEST_F(SqlExprTest, NullOperandGivesNullOfTheTypedResult) {
  struct Row {
    std::u16string sql;
    TnxFieldType type;
  };
  const Row rows[] = {
      {u"x + 1", nxtInt64}, {u"1 - x", nxtInt64}, {u"x * 2", nxtInt64},
      {u"2 / x", nxtInt64}, {u"'a' || s", nxtNullString},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    EXPECT_EQ(t.As()->GetType(ctx.get()), r.type);
    EXPECT_TRUE(valueOf(t).isNull());
  }
}

// Each case leaves the int64 range: 4294967296² is 2^64, and 0 − max − 1 is already INT64_MIN
// before the last − 1. The message embeds ToString of the whole expression.
TEST_F(SqlExprTest, IntegerOverflowIsAnErrorNamingTheExpression) {
  for (const std::u16string sql : {u"9223372036854775807 + 1", u"-9223372036854775807 - 2",
                                   u"4294967296 * 4294967296", u"0 - 9223372036854775807 - 1 - 1"}) {
    SCOPED_TRACE(u8(sql));
    TExprTree t = b.Build(sql);
    try {
      valueOf(t);
      ADD_FAILURE() << "no error";
    } catch (const EnxSqlException& e) {
      EXPECT_EQ(e.ErrorCode(), nxErrOutOfRange);
      EXPECT_EQ(u8(e.ErrorString()), "Integer overflow [" + u8(t.As()->ToString()) + "]");
    }
  }
}

// Neither −INT64_MIN nor INT64_MIN / −1 has an int64 result, so both throw.
TEST_F(SqlExprTest, UnaryMinusOfTheSmallestIntegerOverflows) {
  TFakeOperand smallest;
  smallest.Value = Variant(std::int64_t(INT64_MIN));
  smallest.Type = nxtInt64;
  b.Names[u"m"] = smallest;
  TExprTree t = b.Build(u"-m");
  EXPECT_THROW(valueOf(t), EnxSqlException);
  TExprTree d = b.Build(u"m / -1");
  EXPECT_THROW(valueOf(d), EnxSqlException);
}

TEST_F(SqlExprTest, DivisionByZeroNamesTheDivisor) {
  struct Row {
    std::u16string sql;
    std::string divisor;
  };
  // The message ends with ToString of the divisor operand only, with its leading blanks. A double
  // zero divisor is refused like an integer one.
  const Row rows[] = {{u"1 / 0", " 0"}, {u"1 / 0.0", " 0.0"}, {u"1.0 / 0", " 0"}, {u"5 / (2 - 2)", " ( 2 -  2)"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    EXPECT_EQ(failure([&] { valueOf(t); }), "Division by 0.\rOperand source: " + r.divisor);
  }
}

TEST_F(SqlExprTest, OperatorMismatchNamesLocationAndText) {
  struct Row {
    std::u16string sql;
    std::string message;
  };
  // The position is the column of the operator, counting from 1. In "'ab' || 1", || starts at
  // column 6. The unary minus case carries no position.
  const Row rows[] = {
      {u"'ab' || 1", "Error in statement: Operator/operand mismatch  at line 1, pos 6 ['ab' ||  1]"},
      {u"DATE '2024-01-01' + 1", "Error in statement: Operator/operand mismatch  at line 1, pos 19 [ DATE '2024-01-01' +  1]"},
      {u"X'AB' || 'cd'", "Error in statement: Operator/operand mismatch  at line 1, pos 7 [[AB] || 'cd']"},
      {u"2 * 'a'", "Error in statement: Operator/operand mismatch  at line 1, pos 3 [ 2 * 'a']"},
      {u"- 'a'", "Error in statement: Operator/operand mismatch  [ - 'a']"},
      {u"TRUE + 1", "Error in statement: Operator/operand mismatch  at line 1, pos 6 [ TRUE +  1]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    EXPECT_EQ(failure([&] { t.As()->Validate(ctx.get()); }), r.message);
  }
}

// The interval operand holds one day, and the result stays a varDate whose value is the date's day
// count.
TEST_F(SqlExprTest, DatePlusOrMinusIntervalGoesThroughTheFactor) {
  TFakeOperand day;
  day.Type = nxtInterval;
  day.Value = Variant(1.0);
  day.IntervalDays = 1;
  b.Names[u"oneday"] = day;
  struct Row {
    std::u16string sql;
    platform::DateTime value;
  };
  const Row rows[] = {
      {u"DATE '2024-02-28' + oneday", platform::encodeDate(2024, 2, 29)},
      {u"DATE '2024-03-01' - oneday - oneday", platform::encodeDate(2024, 2, 28)},
      {u"TIMESTAMP '2024-01-01 10:00:00' + oneday", platform::encodeDateTime(2024, 1, 2, 10, 0, 0, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    EXPECT_TRUE(nxSqlIsDateTimeType(t.As()->GetType(ctx.get())));
    const Variant v = valueOf(t);
    EXPECT_EQ(v.type(), platform::varDate);
    EXPECT_DOUBLE_EQ(v.toDouble(), r.value);
  }
  // Only an interval steps a date: a date less a date is refused at bind time.
  TExprTree dd = b.Build(u"DATE '2024-01-02' - DATE '2024-01-01'");
  // The date difference is refused when the type is asked for, before any value is computed.
  EXPECT_NE(failure([&] { dd.As()->GetType(ctx.get()); }).find("Operator/operand mismatch"), std::string::npos);
}

TEST_F(SqlExprTest, BlobConcatenationGivesTheBytesOfBoth) {
  TExprTree t = b.Build(u"X'0102' || X'FF'");
  EXPECT_EQ(t.As()->GetType(ctx.get()), nxtBlob);
  const Variant v = valueOf(t);
  ASSERT_TRUE(v.isByteArray());
  EXPECT_EQ(std::vector<std::uint8_t>(v.bytes().begin(), v.bytes().end()), (std::vector<std::uint8_t>{1, 2, 0xFF}));
  // The concatenated byte array starts at index 0.
  EXPECT_EQ(v.arrayLowBound(), 0);
  EXPECT_TRUE(t.As()->IsBLOBExpression(ctx.get()));
}

// Once the leading operand is NULL, evaluation stops. The Evaluations counter of c, summed over
// every node named c, must stay 0, even under parentheses.
TEST_F(SqlExprTest, NullFirstOperandLeavesTheRestUnevaluated) {
  TFakeOperand counted;
  counted.Type = nxtInt32;
  counted.Value = Variant(5);
  b.Names[u"c"] = counted;
  for (const std::u16string sql : {u"x + c", u"x * c", u"1 + x + c", u"x * 2 + c * c", u"x - (c)"}) {
    SCOPED_TRACE(u8(sql));
    TExprTree t = b.Build(sql);
    EXPECT_TRUE(valueOf(t).isNull());
    int evaluations = 0;
    t.As()->Traverse(
        [&](TnxSqlNode* n, platform::TObject*) {
          if (auto* f = platform::objectAs<TnxTestFac>(n); f && f->Name == u"c") evaluations += f->Evaluations;
        },
        nullptr, true);
    EXPECT_EQ(evaluations, 0);
  }
}

TEST_F(SqlExprTest, IncompatibleStringLocalesInConcatenation) {
  // The data dictionary is initialized before locale descriptors are made and finalized at the
  // end.
  nxsdDataDictionaryInitialize();
  TnxOwned<TnxLocaleDescriptor> german(platform::create<TnxLocaleDescriptor>(nullptr));
  german->SetLocale(1031);
  TnxOwned<TnxLocaleDescriptor> japanese(platform::create<TnxLocaleDescriptor>(nullptr));
  japanese->SetLocale(1041);
  TFakeOperand a, c;
  a.Type = c.Type = nxtNullString;
  a.Value = Variant(nxString(u"a"));
  c.Value = Variant(nxString(u"c"));
  a.Locale = german.get();
  c.Locale = japanese.get();
  b.Names[u"de"] = a;
  b.Names[u"ja"] = c;
  TExprTree t = b.Build(u"de || ja");
  // The two operators fail at different points: || when the type is asked for, + when the locale
  // is asked for, each with its own message.
  EXPECT_EQ(failure([&] { t.As()->GetType(ctx.get()); }), "Incompatible locale information in concatenation");
  TExprTree t2 = b.Build(u"de + ja");
  EXPECT_EQ(failure([&] { t2.As()->GetLocaleDesc(ctx.get()); }),
            "Incompatible locales in expression:de + ja");
  // A string literal goes with any column.
  TExprTree ok = b.Build(u"de || 'x'");
  EXPECT_EQ(ok.As()->GetType(ctx.get()), nxtNullString);
  nxsdDataDictionaryFinalize();
}

TEST_F(SqlExprTest, SimplifyLiftsParenthesesAndDoubleMinusOneStepAtATime) {
  TFakeOperand col;
  col.Type = nxtInt32;
  col.Value = Variant(4);
  b.Names[u"y"] = col;
  struct Row {
    std::u16string sql;
    int steps;
    std::string text;
  };
  // Each Simplify call does one rewrite and returns true, so the loop counts rewrites. ((y)) has
  // two parenthesis levels and takes 2 steps. −(−y) takes 1 step.
  const Row rows[] = {{u"((y))", 2, "y"}, {u"-(-y)", 1, "y"}, {u"2 * (3)", 1, " 2 *  3"}, {u"-((y))", 2, " - y"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    int steps = 0;
    while (t.As()->Simplify(ctx.get())) ++steps;
    EXPECT_EQ(steps, r.steps);
    EXPECT_EQ(u8(t.As()->ToString()), r.text);
    // After lifting, the promoted factor's Parent must be rewired to the term that now holds it.
    EXPECT_EQ(t.As()->Term(0)->Factor(0)->Parent(), t.As()->Term(0));
  }
}

// With every factor hsvYes, the first value is cached. 1000 evaluations call the operand once.
TEST_F(SqlExprTest, AllLiteralExpressionIsComputedOnce) {
  // "one" is an operand as static as a literal that counts its evaluations.
  TFakeOperand one;
  one.Value = Variant(1);
  one.Static = hsvYes;
  b.Names[u"one"] = one;
  TExprTree t = b.Build(u"one + 2 * 3");
  EXPECT_EQ(t.As()->HasStaticValue(ctx.get()), hsvYes);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(valueOf(t).toInt64(), 7);
  EXPECT_EQ(static_cast<TnxTestFac*>(t.As()->Term(0)->Factor(0))->Evaluations, 1);
  TExprTree lits = b.Build(u"1 + 2 * 3");
  EXPECT_EQ(lits.As()->HasStaticValue(ctx.get()), hsvYes);
  EXPECT_EQ(valueOf(lits).toInt64(), 7);
}

// An hsvNo operand is evaluated on each of the 5 calls.
TEST_F(SqlExprTest, NeverStaticOperandIsComputedEveryTime) {
  TFakeOperand col;
  col.Type = nxtInt32;
  col.Value = Variant(2);
  b.Names[u"y"] = col;
  TExprTree t = b.Build(u"y + 1");
  EXPECT_EQ(t.As()->HasStaticValue(ctx.get()), hsvNo);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(valueOf(t).toInt64(), 3);
  EXPECT_EQ(static_cast<TnxTestFac*>(t.As()->Term(0)->Factor(0))->Evaluations, 5);
}

// A row-level value is cached against the context's RecordsRead and Generation stamps. Changing
// either one recomputes it.
TEST_F(SqlExprTest, RowValueIsRecomputedAfterStampChanges) {
  TFakeOperand row;
  row.Type = nxtInt32;
  row.Value = Variant(2);
  row.Static = hsvRow;
  b.Names[u"r"] = row;
  TExprTree t = b.Build(u"r * 10");
  ASSERT_EQ(t.As()->HasStaticValue(ctx.get()), hsvRow);
  auto* r = static_cast<TnxTestFac*>(t.As()->Term(0)->Factor(0));
  auto evaluate = [&](TnxSqlContext* c) {
    Variant v;
    t.As()->GetValue(c, v);
    return v.toInt64();
  };
  EXPECT_EQ(evaluate(ctx.get()), 20);
  EXPECT_EQ(evaluate(ctx.get()), 20);
  EXPECT_EQ(r->Evaluations, 1);
  ctx->RecordsRead++;
  r->Fixed.Value = Variant(3);
  EXPECT_EQ(evaluate(ctx.get()), 30);
  EXPECT_EQ(r->Evaluations, 2);
  ctx->IncGeneration();
  EXPECT_EQ(evaluate(ctx.get()), 30);
  EXPECT_EQ(r->Evaluations, 3);
  // A second context with equal stamps still recomputes once, because the cache belongs to a
  // context. After that it answers from its own cache.
  TnxOwned<TnxSqlContext> other(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
  other->Generation = ctx->Generation;
  other->RecordsRead = ctx->RecordsRead;
  EXPECT_EQ(evaluate(other.get()), 30);
  EXPECT_EQ(r->Evaluations, 4);
  EXPECT_EQ(evaluate(other.get()), 30);
  EXPECT_EQ(r->Evaluations, 4);
}

// A context-level value ignores generation and record changes. It is recomputed only for a
// different context.
TEST_F(SqlExprTest, ContextValueSurvivesNewGenerationsButNotAnotherContext) {
  TFakeOperand c;
  c.Type = nxtInt32;
  c.Value = Variant(1);
  c.Static = hsvContext;
  b.Names[u"c"] = c;
  TExprTree t = b.Build(u"c + 1");
  auto* f = static_cast<TnxTestFac*>(t.As()->Term(0)->Factor(0));
  valueOf(t);
  ctx->IncGeneration();
  ctx->RecordsRead += 5;
  valueOf(t);
  EXPECT_EQ(f->Evaluations, 1);
  TnxOwned<TnxSqlContext> other(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
  Variant v;
  t.As()->GetValue(other.get(), v);
  EXPECT_EQ(f->Evaluations, 2);
  // Lowered by a new analysis: the cache is no longer answered.
  f->Fixed.Static = hsvNo;
  std::vector<TnxSqlExprNode*> nodes;  // parents first: analyse them last
  t.As()->Traverse(
      [&](TnxSqlNode* n, platform::TObject*) {
        if (auto* e = platform::objectAs<TnxSqlExprNode>(n)) nodes.push_back(e);
      },
      nullptr, true);
  // Children are re-analysed before their parents (reverse of the parents-first traversal), so
  // each parent sees its children's new level.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) (*it)->ForceCheckIfStatic(ctx.get());
  ASSERT_EQ(t.As()->HasStaticValue(ctx.get()), hsvNo);
  t.As()->GetValue(other.get(), v);
  EXPECT_EQ(f->Evaluations, 3);
}

TEST_F(SqlExprTest, SizesAndDecimals) {
  struct Row {
    std::u16string sql;
    std::int32_t size, decimals;
  };
  const Row rows[] = {
      {u"'abc' || 'de'", 5, 3},
      {u"'abc' || ''", 3, 0},
      {u"1.25 * 2", 4, 4},
      {u"X'0102' || X'03'", 3, 0},
  };
  // Concatenation sizes add, e.g. 'abc' || 'de' gives 3 + 2 = 5 and two byte strings give 2 + 1 =
  // 3.
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    EXPECT_EQ(t.As()->GetSize(ctx.get()), r.size);
    EXPECT_EQ(t.As()->GetDecimals(ctx.get()), r.decimals);
  }
}

TEST_F(SqlExprTest, DecimalSizesAndScalesOfTerms) {
  // Each column carries its size and scale; its value is 1.
  column(u"b1", nxtBCD, 10, 2);
  column(u"b2", nxtBCD, 8, 3);
  column(u"f1", nxtFmtBCD, 30, 5);
  struct Row {
    std::u16string sql;
    TnxFieldType type;
    std::int32_t size, decimals;
  };
  const Row rows[] = {
      {u"b1 * b2", nxtBCD, 10, 4},       // scale min(2 + 3, 4); size min(10, 20 - 4)
      {u"b1 / b2", nxtBCD, 10, 4},       // a quotient keeps 4 places
      {u"b1 * b1 * b1", nxtBCD, 10, 4},  // 2 + 2, then capped at 4
      {u"f1 * 2", nxtFmtBCD, 30, 5},     // FmtBCD: the largest size and scale
      {u"b1 * 3", nxtBCD, 18, 2},        // an integer factor counts 20 digits, scale 0
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    TnxSqlTerm* term = t.As()->Term(0);
    EXPECT_EQ(term->GetType(ctx.get()), r.type);
    EXPECT_EQ(term->GetSize(ctx.get()), r.size);
    EXPECT_EQ(term->GetDecimals(ctx.get()), r.decimals);
  }
}

// A decimal sum with an integer term: the integer counts no digits unless it
// has more than the sum leaves before its decimals; then its digits, one for
// the carry and the decimals, at most 20. Sums that fitted keep their size.
TEST_F(SqlExprTest, DecimalSumsCountTheDigitsOfAWideIntegerTerm) {
  column(u"n1", nxtBCD, 10, 2);
  column(u"n2", nxtBCD, 8, 3);
  column(u"i32", nxtInt32, 0, 0);
  column(u"i16", nxtInt16, 0, 0);
  column(u"i64", nxtInt64, 0, 0);
  struct Row {
    std::u16string sql;
    TnxFieldType type;
    std::int32_t size, decimals;
  };
  // n1 is NUMERIC(10,2), which leaves 8 integer digits. 99999999 has 8 digits, so the size stays
  // 10. 100000000 has 9 digits, giving 9 + 1 carry + 2 decimals = 12. n2 leaves 5 digits, and
  // 123456 needs 6, giving 6 + 1 + 3 = 10.
  const Row rows[] = {
      // Unchanged: the integer fits the room the sum leaves.
      {u"99999999 + n1", nxtBCD, 10, 2},
      {u"n1 - 99999999", nxtBCD, 10, 2},
      {u"1 + n1", nxtBCD, 10, 2},
      {u"n1 + n1", nxtBCD, 20, 2},
      {u"n2 + 12345", nxtBCD, 8, 3},
      {u"100000000 + n1 + n1", nxtBCD, 20, 2},
      {u"i16 + n2", nxtBCD, 8, 3},
      {u"2147483647 * n1", nxtBCD, 18, 2},  // a product: a term of its own sizes
      // Wider: the integer's digits, the carry and the decimals.
      {u"100000000 + n1", nxtBCD, 12, 2},
      {u"n1 - 100000000", nxtBCD, 12, 2},
      {u"-100000000 + n1", nxtBCD, 12, 2},
      {u"n2 + 123456", nxtBCD, 10, 3},
      {u"1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 100000000 + n1", nxtBCD, 13, 2},
      {u"i32 + n1", nxtBCD, 13, 2},
      {u"i64 + n1", nxtBCD, 22, 2},
      {u"999999999999999999 + n1", nxtBCD, 21, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TExprTree t = b.Build(r.sql);
    EXPECT_EQ(t.As()->GetType(ctx.get()), r.type);
    EXPECT_EQ(t.As()->GetSize(ctx.get()), r.size);
    EXPECT_EQ(t.As()->GetDecimals(ctx.get()), r.decimals);
  }
}

// Runs SQL through a whole engine. Run returns a code of 0 on success, with the result types and
// rows as text.
class DecimalSumTableTest : public sqlharness::SqlHarness {};

// Over NUMERIC(10,2) a sum with an integer of nine digits is computed where
// its value fits; those that worked give what they gave.
TEST_F(DecimalSumTableTest, ASumWithAWideIntegerIsComputed) {
  ASSERT_EQ(Run(u"CREATE TABLE t2 (n1 NUMERIC(10,2), i INTEGER, g BIGINT)").Code, 0u);
  ASSERT_EQ(Run(u"INSERT INTO t2 (n1, i, g) VALUES (0.1, 2000000000, 900000000000)").Code, 0u);
  const struct {
    const char16_t* sql;
    const char* value;
  } cases[] = {
      {u"SELECT 99999999 + n1 FROM t2", "99999999.1"},
      {u"SELECT 2147483647 * n1 FROM t2", "214748364.7"},
      {u"SELECT n1 + n1 FROM t2", "0.2"},
      {u"SELECT 100000000 + n1 FROM t2", "100000000.1"},
      {u"SELECT n1 - 100000000 FROM t2", "-99999999.9"},
      {u"SELECT 999999999 + n1 + 1 FROM t2", "1000000000.1"},
      {u"SELECT i + n1 FROM t2", "2000000000.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.sql));
    const sqlharness::TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0u) << out.Message;
    EXPECT_EQ(out.Types, (std::vector<TnxFieldType>{nxtBCD}));
    EXPECT_EQ(out.Rows, (std::vector<std::string>{c.value}));
  }
  // A BIGINT counts its 19 digits: the column holds them in the 20-digit type.
  const sqlharness::TSqlOutcome out = Run(u"SELECT g + n1 FROM t2");
  ASSERT_EQ(out.Code, 0u) << out.Message;
  EXPECT_EQ(out.Types, (std::vector<TnxFieldType>{nxtFmtBCD}));
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"900000000000.1"}));
}

// BIGINT terms of 16 to 19 digits: a value that fits the decimal type's 20
// digits is computed; one that does not is refused with the place and the
// expression.
TEST_F(DecimalSumTableTest, ASumWithABigintOfManyDigitsIsComputed) {
  ASSERT_EQ(Run(u"CREATE TABLE t0 (n1 NUMERIC(10,2), g1 BIGINT, g2 BIGINT)").Code, 0u);
  ASSERT_EQ(Run(u"INSERT INTO t0 VALUES (0.5, 1000000000000000, 9223372036854775807)").Code, 0u);
  const struct {
    const char16_t* sql;
    const char* value;  // empty: refused
  } cases[] = {
      {u"SELECT n1 + g1 FROM t0", "1000000000000000.5"},
      {u"SELECT g1 - n1 FROM t0", "999999999999999.5"},
      {u"SELECT n1 - g1 FROM t0", "-999999999999999.5"},
      {u"SELECT n1 + 576460752303423488 FROM t0", "576460752303423488.5"},
      {u"SELECT g1 * 10 + n1 FROM t0", "10000000000000000.5"},
      {u"SELECT n1 + g1 * 100 FROM t0", "100000000000000000.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.sql));
    const sqlharness::TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0u) << out.Message;
    EXPECT_EQ(out.Rows, (std::vector<std::string>{c.value}));
  }
  // Past what a decimal computes: refused with the operator's place and
  // the expression.
  const sqlharness::TSqlOutcome out = Run(u"SELECT n1 * g2 * g2 * g2 * g2 FROM t0");
  // The code and the message both come from the expression. The message names the operator's place
  // and the expression's text.
  EXPECT_EQ(out.Code, 9985u);
  EXPECT_NE(out.Message.find("BCD overflow at line 1, pos "), std::string::npos) << out.Message;
  EXPECT_NE(out.Message.find("[ n1 *  g2 *  g2 *  g2 *  g2]"), std::string::npos) << out.Message;
}

// A BIGINT of 19 digits in a decimal sum: the result column holds the sum's
// own size (integer digits, carry and decimals), so every such value is
// computed exactly; a value past a result column's digits (a product of
// such a sum) is the expression's overflow with its place, never the
// column's error.
TEST_F(DecimalSumTableTest, ASumWithANineteenDigitBigintIsComputed) {
  ASSERT_EQ(Run(u"CREATE TABLE t0 (n1 NUMERIC(10,2), g2 BIGINT, g3 BIGINT)").Code, 0u);
  ASSERT_EQ(Run(u"INSERT INTO t0 VALUES (0.25, 9223372036854775807, -9223372036854775807)").Code, 0u);
  const struct {
    const char16_t* sql;
    const char* value;
  } cases[] = {
      {u"SELECT g2 + n1 FROM t0", "9223372036854775807.25"},
      {u"SELECT n1 + g2 FROM t0", "9223372036854775807.25"},
      {u"SELECT g2 - n1 FROM t0", "9223372036854775806.75"},
      {u"SELECT g3 - n1 FROM t0", "-9223372036854775807.25"},
      {u"SELECT g2 + n1 + n1 FROM t0", "9223372036854775807.5"},
      {u"SELECT g2 + n1 + g2 FROM t0", "18446744073709551614.25"},
      {u"SELECT DISTINCT g2 + n1 FROM t0", "9223372036854775807.25"},
      {u"SELECT d.x FROM (SELECT g2 + n1 AS x FROM t0) d", "9223372036854775807.25"},
      {u"SELECT g2 + n1 FROM t0 ORDER BY 1", "9223372036854775807.25"},
      {u"SELECT SUM(g2 + n1) FROM t0", "9223372036854775807.25"},
      {u"SELECT MAX(g2 + n1) FROM t0 GROUP BY n1", "9223372036854775807.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.sql));
    const sqlharness::TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0u) << out.Message;
    EXPECT_EQ(out.Rows, (std::vector<std::string>{c.value}));
  }
  for (const char16_t* sql :
       {u"SELECT (g2 + n1) * g2 * g2 FROM t0", u"SELECT n1, (g2 + n1) * g2 * g2 FROM t0 GROUP BY n1, g2",
        u"SELECT DISTINCT (g2 + n1) * g2 * g2 FROM t0"}) {
    SCOPED_TRACE(u8(sql));
    const sqlharness::TSqlOutcome out = Run(sql);
    EXPECT_EQ(out.Code, 9985u) << out.Message;
    EXPECT_NE(out.Message.find("BCD overflow at line 1, pos "), std::string::npos) << out.Message;
    // The place must not be position 1, so it points at an operator inside the statement rather
    // than at its start.
    EXPECT_EQ(out.Message.find("BCD overflow at line 1, pos 1 "), std::string::npos) << out.Message;
    EXPECT_NE(out.Message.find("( g2 +  n1) *  g2 *  g2"), std::string::npos) << out.Message;
    // No "Field" in the text means the failure is the expression's own overflow, not an error when
    // storing into the result column.
    EXPECT_EQ(out.Message.find("Field"), std::string::npos) << out.Message;
  }
}

// Two exact decimals of 20 digits that are one double stay two rows of a
// set operation (a double comparison would make them one).
TEST_F(DecimalSumTableTest, ExactDecimalsOneDoubleApartStayTwoRowsOfAnExcept) {
  Script(u"CREATE TABLE t0 (i1 INTEGER, n0 NUMERIC(10,2)); INSERT INTO t0 VALUES (10, 1); "
         u"CREATE TABLE t3 (b1 BIGINT NOT NULL, n0 NUMERIC(10,2)); "
         u"INSERT INTO t3 VALUES (-123456789012345678, 1.25), (-123456789012345678, -1.5)");
  // The left rows are −123456789012345678 − 1 + 1.25 = −123456789012345677.75 and the same minus
  // 1.5 = −123456789012345680.5. Neither equals a right-hand value, so both must survive the
  // EXCEPT.
  const sqlharness::TSqlOutcome out =
      Run(u"SELECT (a3.b1 - a2.n0) + a3.n0 FROM t0 a2, t3 a3 EXCEPT SELECT a6.n0 FROM t3 a5, t0 a6");
  ASSERT_EQ(out.Code, 0u) << out.Message;
  EXPECT_EQ(sqlharness::sorted(out.Rows),
            (std::vector<std::string>{"-123456789012345677.75", "-123456789012345680.5"}));
}

class FloatArithmeticTableTest : public sqlharness::SqlHarness {};

// Floating arithmetic whose finite operands give no finite result fails with
// the runtime's arithmetic error on every road (a select list, a condition,
// an aggregate, a routine, a change) and never answers or stores an
// infinity; a double beyond 64 bits has no integer to cast to.
TEST_F(FloatArithmeticTableTest, NoFiniteResultIsTheRuntimesErrorOnEveryRoad) {
  Script(u"CREATE TABLE t (i INTEGER, d DOUBLE PRECISION); "
         u"INSERT INTO t VALUES (1, 1e300), (2, 1.5e308), (3, 1.5e308); "
         u"CREATE FUNCTION sq(x DOUBLE PRECISION) RETURNS DOUBLE PRECISION RETURN x * x; "
         u"CREATE PROCEDURE ex() BEGIN DECLARE v DOUBLE PRECISION; SET v = EXP(999); END");
  constexpr const char* kOverflow = "Floating point overflow";
  constexpr const char* kInvalid = "Invalid floating point operation";
  const struct {
    const char16_t* sql;
    const char* error;
  } cases[] = {
      {u"SELECT d * d FROM t WHERE i = 1", kOverflow},
      {u"SELECT -d * d FROM t WHERE i = 1", kOverflow},
      {u"SELECT d + d FROM t WHERE i = 2", kOverflow},
      {u"SELECT d - -d FROM t WHERE i = 2", kOverflow},
      {u"SELECT d / 1e-300 FROM t WHERE i = 1", kOverflow},
      {u"SELECT i FROM t WHERE d * 1e10 > 0", kOverflow},
      {u"SELECT SUM(d) FROM t", kOverflow},
      {u"SELECT AVG(d) FROM t", kOverflow},
      {u"SELECT sq(d) FROM t", kOverflow},
      {u"CALL ex()", kOverflow},
      {u"SELECT EXP(999) FROM t", kOverflow},
      {u"UPDATE t SET d = d * 1e5", kOverflow},
      {u"INSERT INTO t VALUES (4, 1e300 * 1e300)", kOverflow},
      {u"INSERT INTO t SELECT i + 10, d * 10 FROM t", kOverflow},
      {u"SELECT CAST(d AS BIGINT) FROM t", kInvalid},
      {u"SELECT CAST(-d AS INTEGER) FROM t", kInvalid},
      {u"SELECT CAST(1e19 AS BIGINT) FROM t", kInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.sql));
    const sqlharness::TSqlOutcome out = Run(c.sql);
    // Only a non-zero code and the error's text are required; the exact code is not checked.
    EXPECT_NE(out.Code, 0u);
    EXPECT_NE(out.Message.find(c.error), std::string::npos) << out.Message;
  }
  // The failed changes left the rows as they were (the first row's update
  // fitted, the second's did not).
  const sqlharness::TSqlOutcome rows = Run(u"SELECT i, CAST(d / 1e300 AS BIGINT) FROM t ORDER BY i");
  // Each remaining d is divided by 1e300 and cast, which gives 1 and 150000000 for the stored
  // values.
  ASSERT_EQ(rows.Code, 0u) << rows.Message;
  EXPECT_EQ(rows.Rows, (std::vector<std::string>{"1|1", "2|150000000", "3|150000000"}));
}

TEST_F(SqlExprTest, DecimalArithmeticIsExact) {
  // The literals exceed 64-bit integers, so the arithmetic runs in nxtFmtBCD, and the text shows
  // every digit without rounding.
  TExprTree t = b.Build(u"12345678901234567890.5 + 1 - 0.25000000000000000000");
  EXPECT_EQ(t.As()->GetType(ctx.get()), nxtFmtBCD);
  EXPECT_EQ(u8(platform::varToStr(valueOf(t))), "12345678901234567891.25");
  TExprTree m = b.Build(u"12345678901234567890.5 * 2");
  EXPECT_EQ(u8(platform::varToStr(valueOf(m))), "24691357802469135781");
  TExprTree d = b.Build(u"10000000000000000000.0 / 4");
  EXPECT_EQ(u8(platform::varToStr(valueOf(d))), "2500000000000000000");
}

TEST_F(SqlExprTest, StructuralQueriesAndTitles) {
  TExprTree one = b.Build(u"42");
  EXPECT_TRUE(one.As()->IsLiteral());
  EXPECT_FALSE(one.As()->IsNullLiteral());
  // A single literal is titled LIT, and any operator makes the title EXPR.
  EXPECT_EQ(u8(one.As()->GetTitle(false)), "LIT");
  TExprTree two = b.Build(u"42 + 1");
  EXPECT_FALSE(two.As()->IsLiteral());
  EXPECT_EQ(u8(two.As()->GetTitle(false)), "EXPR");
  TExprTree nul = b.Build(u"NULL");
  EXPECT_TRUE(nul.As()->IsNullLiteral());
  // A NULL literal is recognised as such but does not count as boolean.
  EXPECT_FALSE(nul.As()->IsBoolean(ctx.get()));
}

TEST_F(SqlExprTest, ListContainsAndStatics) {
  TnxOwned<sqltest::TnxTestExprRoot> root(platform::create<sqltest::TnxTestExprRoot>(nullptr));
  auto* list = platform::create<TnxSqlSimpleExpressionList>(root.get());
  root->Kids.push_back(list);
  std::vector<TExprTree> trees;
  // The built trees stay alive in trees while clones of them, parented to the list, go into it.
  for (const std::u16string sql : {u"' a '", u"NULL", u"'b' || 'c'"}) {
    trees.push_back(b.Build(sql));
    list->Add(trees.back().As()->Clone(list));
  }
  // With the last argument false, 'a' does not match ' a '. With true it does. The NULL member
  // does not stop the other members from matching.
  EXPECT_TRUE(list->Contains(ctx.get(), Variant(nxString(u"bc")), false));
  EXPECT_FALSE(list->Contains(ctx.get(), Variant(nxString(u"a")), false));
  EXPECT_TRUE(list->Contains(ctx.get(), Variant(nxString(u"a")), true));
  EXPECT_TRUE(list->HasJustStaticsAndParms(ctx.get()));
  EXPECT_EQ(list->HasStaticValue(ctx.get()), hsvYes);
}

TEST_F(SqlExprTest, UpperCaseByLocale) {
  // The locale mapping keeps the length: sharp s has no single upper-case letter.
  EXPECT_EQ(u8(nxSqlUpperCaseByLocale(Variant(nxString(u"straße é")), nullptr)), "STRAßE É");
  EXPECT_EQ(u8(nxSqlUpperCaseByLocale(Variant(std::int64_t(12)), nullptr)), "12");
}

// ---- node stream

TEST_F(SqlExprTest, ExpressionAndTermRoundTripThroughTheStream) {
  for (const std::u16string sql : {u"1 + 2 * 3 - 4 / 5", u"'a' || 'b'", u"-(7) * 2.5"}) {
    SCOPED_TRACE(u8(sql));
    TExprTree t = b.Build(sql);
    // The reloaded node is pushed onto the root's Kids so the root frees it.
    TnxSqlNode* back = sqltest::loadedNode(sqltest::savedNode(t.Node), t.Root.get());
    t.Root->Kids.push_back(back);
    EXPECT_TRUE(back->Equals(t.Node));
    EXPECT_EQ(u8(back->ToString()), u8(t.Node->ToString()));
    TnxSqlNode* term = sqltest::loadedNode(sqltest::savedNode(t.As()->Term(t.As()->TermCount() - 1)), t.Root.get());
    t.Root->Kids.push_back(term);
    EXPECT_TRUE(term->Equals(t.As()->Term(t.As()->TermCount() - 1)));
    // The last term reloaded on its own equals the last term and, when there are several, not the
    // first.
    EXPECT_FALSE(term->Equals(t.As()->Term(0)) && t.As()->TermCount() > 1);
  }
}

TEST_F(SqlExprTest, GoldenBytesOfOneExpression) {
  TExprTree t = b.Build(u"1 - 2");
  // Node header: 0xFF, version 1, class name; then the layout of each class.
  const std::vector<std::uint8_t> expected = goldenBytes(
      "FF 01000000 16 'TnxSqlSimpleExpression' 02000000"
      " FF 01000000 0A 'TnxSqlTerm' 00000000 01000000"
      " FF 01000000 0C 'TnxSqlFacLit' 00000000 00 FF 01000000 14 'TnxSqlIntegerLiteral' 0100000000000000"
      " FF 01000000 0A 'TnxSqlTerm' 01000000 01000000"
      " FF 01000000 0C 'TnxSqlFacLit' 00000000 00 FF 01000000 14 'TnxSqlIntegerLiteral' 0200000000000000");
  // The save of a freshly built tree is compared byte for byte, so any change in how these classes
  // are written breaks this check.
  EXPECT_EQ(sqltest::savedNode(t.Node), expected);
}

TEST_F(SqlExprTest, TruncatedOrWrongStreamFailsCleanly) {
  TExprTree t = b.Build(u"1 + 2 * 3");
  const std::vector<std::uint8_t> bytes = sqltest::savedNode(t.Node);
  // Every strict prefix of a valid stream, including the empty one, must throw
  // EnxInternalSQLException. The free runs only if loading returned a node.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    EXPECT_THROW(
        {
          TnxSqlNode* back = sqltest::loadedNode(cut, t.Root.get());
          platform::TObject::free(back);
        },
        EnxInternalSQLException)
        << n;
  }
  // A literal where a term belongs.
  TExprTree lit = b.Build(u"5");
  // An expression header that announces one term, followed by the bytes of a literal factor where
  // a TnxSqlTerm is read.
  std::vector<std::uint8_t> wrong = goldenBytes("FF 01000000 16 'TnxSqlSimpleExpression' 01000000");
  const std::vector<std::uint8_t> literal = sqltest::savedNode(lit.As()->Term(0)->Factor(0));
  wrong.insert(wrong.end(), literal.begin(), literal.end());
  EXPECT_THROW(sqltest::loadedNode(wrong, t.Root.get()), EnxInternalSQLException);
}

}  // namespace
