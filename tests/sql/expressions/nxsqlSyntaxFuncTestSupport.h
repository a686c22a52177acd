// Test support of the syntax-function tests: a real table "sf" of one row
// opened through the database proxy of a started server engine, its columns
// known to a CondBuilder, and fixed operands for typed values.
//
//   column  type                      value
//   c       CHARACTER(10)             'abc'
//   s       VARCHAR(10)               'abc'
//   j       VARCHAR(10), code page 932 'あいう'
//   w       NATIONAL VARCHAR(10)      'abc'
//   k       INTEGER                   NULL
//   z       DATE                      2025-04-20
//
// Fixed operands: i16 (SMALLINT 5), y (BYTE 7), dp (a DATE parameter
// 2025-04-20), nl (a NULL INTEGER), four (INTEGER 4, counts its
// evaluations), dbl (DOUBLE 2.5).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CondBuilder.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpCase.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpString.h"
#include "nxsqlProxiesTestSupport.h"
#include "plFormat.h"

namespace synfunctest {

using platform::Variant;

// "I4 2", "STR 'ab'", "NULL", "DATE 2025-04-20 00:00:00.000", ...
inline std::string shown(const Variant& v) {
  using namespace platform;
  const auto text = [&] { return toUtf8(varToStr(v)); };
  switch (v.type()) {
    case varEmpty: case varNull: return "NULL";
    case varSmallint: return "I2 " + text();
    case varInteger: return "I4 " + text();
    case varShortInt: return "I1 " + text();
    case varByte: return "UI1 " + text();
    case varWord: return "UI2 " + text();
    case varLongWord: return "UI4 " + text();
    case varInt64: return "I8 " + text();
    case varSingle: return "R4 " + toUtf8(floatToStr(v.toDouble(), invariantFormatSettings()));
    case varDouble: return "R8 " + toUtf8(floatToStr(v.toDouble(), invariantFormatSettings()));
    case varCurrency: return "CY " + toUtf8(currToStr(v.toCurrency(), invariantFormatSettings()));
    case varBoolean: return v.toBoolean() ? "BOOL TRUE" : "BOOL FALSE";
    case varDate: return "DATE " + toUtf8(formatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", v.toDateTime()));
    case varOleStr: case varUString: case varString: return "STR '" + text() + "'";
    case varFmtBcd: return "BCD " + toUtf8(bcdToStr(v.fmtBcd(), invariantFormatSettings()));
    default: return "type " + std::to_string(v.type());
  }
}

class SyntaxFuncTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    nxsqlBaseInitialize();
    nxsqlCondExpInitialize();
    nxsdDataDictionaryInitialize();
    TnxServerDataDict* dict = nxtest::proxyDictionary({{u"c", nxtNullString, 10, 1},
                                                       {u"s", nxtNullString, 10},
                                                       {u"w", nxtWideString, 10},
                                                       {u"k", nxtInt32},
                                                       {u"z", nxtDate}});
    dict->FieldsDescriptor()
        ->AddField(u"j", u"", nxtNullString, 10, 0, false)
        ->AddLocaleDescriptor()
        ->SetOverrideStorageCodepage(932);
    Build(u"sf", dict);
    table = Open(u"sf");
    ASSERT_NE(table, nullptr);
    const std::vector<Variant> row = {Variant(nxString(u"abc")), Variant(nxString(u"abc")),
                                      Variant(nxString(u"abc")), Variant::null(),
                                      Variant::fromDate(platform::encodeDate(2025, 4, 20)),
                                      Variant(nxString(u"あいう"))};
    table->Insert();
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!row[i].isNull()) table->FieldNC(std::int32_t(i))->SetValue(row[i], false, true);
    ASSERT_EQ(table->Post(), 0);
    const char16_t* names[] = {u"c", u"s", u"w", u"k", u"z", u"j"};
    for (std::int32_t i = 0; i < 6; ++i) b.Fields[names[i]] = table->FieldNC(i);
    ASSERT_TRUE(table->First());
    ctx.reset(platform::create<TnxSqlContext>(proxy_, 0.0, nullptr));
    // As in a select list, where a NULL literal may stand.
    ctx->AllowNull = true;
    Fixed(u"i16", nxtInt16, Variant::fromSmallint(5));
    Fixed(u"y", nxtByte, Variant::fromByte(7));
    Fixed(u"dp", nxtDate, Variant::fromDate(platform::encodeDate(2025, 4, 20)));
    Fixed(u"nl", nxtInt32, Variant::null());
    Fixed(u"four", nxtInt32, Variant(4));
    Fixed(u"dbl", nxtDouble, Variant(2.5));
  }
  void TearDown() override {
    trees.clear();
    ctx.reset();
    ProxyTest::TearDown();
    nxsdDataDictionaryFinalize();
    nxsqlCondExpFinalize();
    nxsqlBaseFinalize();
  }

  void Fixed(const nxString& aName, TnxFieldType aType, const Variant& aValue) {
    sqltest::TFakeOperand o;
    o.Type = aType;
    o.Value = aValue;
    b.Names[aName] = o;
  }

  // The expression of aText, kept until the test ends.
  TnxSqlSimpleExpression* Expr(std::u16string_view aText) {
    trees.push_back(b.Build(aText, "SimpleExpression"));
    sqltest::TExprTree& t = trees.back();
    if (t.Root) t.Root->SetDatabase(proxy_);
    return t.As<TnxSqlSimpleExpression>();
  }
  TnxSqlCondExp* Cond(std::u16string_view aText) {
    trees.push_back(b.Build(aText, "CondExp"));
    sqltest::TExprTree& t = trees.back();
    if (t.Root) t.Root->SetDatabase(proxy_);
    return t.As<TnxSqlCondExp>();
  }
  // The value of aText as shown(), or "ERR " and the failure's message.
  std::string Eval(std::u16string_view aText) {
    return Failing([&] {
      TnxSqlSimpleExpression* e = Expr(aText);
      if (!e) return std::string("no tree");
      Variant v;
      e->GetValue(ctx.get(), v);
      return shown(v);
    });
  }
  // The type of aText, or "ERR " and the message.
  std::string TypeOf(std::u16string_view aText) {
    return Failing([&] {
      TnxSqlSimpleExpression* e = Expr(aText);
      const TnxFieldType t = e->GetType(ctx.get());
      return std::string(platform::toUtf8(nxString(nxFieldTypeNames[t])));
    });
  }
  template <class F>
  static std::string Failing(F aAction) {
    try {
      return aAction();
    } catch (const EnxBaseException& e) {
      return "ERR " + sqltest::u8(e.ErrorString());
    } catch (const std::exception& e) {
      return std::string("ERR ") + e.what();
    }
  }
  // The function node of a one-factor expression.
  template <class T>
  static T* FuncOf(TnxSqlSimpleExpression* e) {
    auto* fac = platform::objectAs<TnxSqlFacFunc>(e->Term(0)->Factor(0));
    return fac ? platform::objectAs<T>(fac->ScalarFunc()) : nullptr;
  }

  sqltest::CondBuilder b;
  TnxSqlTableProxy* table = nullptr;
  TnxOwned<TnxSqlContext> ctx;
  std::vector<sqltest::TExprTree> trees;
};

struct TExprCase {
  const char16_t* text;
  const char* expected;
};

}  // namespace synfunctest
