// Test support of the condition and predicate tests: a real table "t" of
// three rows holding NULLs, opened through the database proxy of a started
// server engine, its columns known to a CondBuilder; fake columns for fixed
// values and fake sub-queries by name.
//
//   row  a     b     s       flag   d
//   1    1     1     'ab'    TRUE   1.5
//   2    2     NULL  NULL    FALSE  NULL
//   3    NULL  NULL  'x'     NULL   2.0
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CondBuilder.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlBaseContext.h"
#include "nxsqlProxiesTestSupport.h"

namespace condtest {

using platform::Variant;

inline const char* tsbName(TnxSqlTriStateBool v) { return v == tsbTrue ? "T" : v == tsbFalse ? "F" : "?"; }

class CondTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    nxsqlBaseInitialize();
    nxsqlCondExpInitialize();
    nxsdDataDictionaryInitialize();
    Build(u"t", nxtest::proxyDictionary({{u"a", nxtInt32},
                                         {u"b", nxtInt32},
                                         {u"s", nxtNullString, 10},
                                         {u"flag", nxtBoolean},
                                         {u"d", nxtDouble}}));
    table = Open(u"t");
    ASSERT_NE(table, nullptr);
    const std::vector<std::vector<Variant>> rows = {
        {Variant(1), Variant(1), Variant(nxString(u"ab")), Variant(true), Variant(1.5)},
        {Variant(2), Variant::null(), Variant::null(), Variant(false), Variant::null()},
        {Variant::null(), Variant::null(), Variant(nxString(u"x")), Variant::null(), Variant(2.0)}};
    for (const auto& row : rows) {
      table->Insert();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (!row[i].isNull()) table->FieldNC(std::int32_t(i))->SetValue(row[i], false, true);
      ASSERT_EQ(table->Post(), 0);
    }
    const char16_t* names[] = {u"a", u"b", u"s", u"flag", u"d"};
    for (std::int32_t i = 0; i < 5; ++i) b.Fields[names[i]] = table->FieldNC(i);
    ASSERT_TRUE(table->First());
    ctx.reset(platform::create<TnxSqlContext>(proxy_, 0.0, nullptr));
    // n: a NULL integer column.
    sqltest::TFakeOperand n;
    n.Type = nxtInt32;
    b.Names[u"n"] = n;
  }
  void TearDown() override {
    trees.clear();
    ctx.reset();
    locales.clear();
    ProxyTest::TearDown();
    nxsdDataDictionaryFinalize();
    nxsqlCondExpFinalize();
    nxsqlBaseFinalize();
  }

  // The tree of aText, kept until the test ends, its root bound to the database proxy.
  TnxSqlCondExp* Cond(std::u16string_view aText) {
    trees.push_back(b.Build(aText));
    sqltest::TExprTree& t = trees.back();
    if (t.Root) t.Root->SetDatabase(proxy_);
    return t.As<TnxSqlCondExp>();
  }
  TnxSqlTriStateBool Truth(std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    return c ? c->AsBoolean(ctx.get()) : tsbUnknown;
  }
  // The truth on each row of t, as "T", "F" and "?".
  std::string Rows(std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    std::string r;
    for (bool ok = table->First(); ok && c; ok = table->Next()) r += tsbName(c->AsBoolean(ctx.get()));
    table->First();
    return r;
  }
  template <class F>
  static std::string Failure(F aAction) {
    try {
      aAction();
    } catch (const EnxBaseException& e) {
      return sqltest::u8(e.ErrorString());
    }
    return "";
  }
  TnxLocaleDescriptor* Locale(std::uint32_t aId) {
    locales.emplace_back(platform::create<TnxLocaleDescriptor>(nullptr));
    locales.back()->SetLocale(aId);
    return locales.back().get();
  }
  void SetOption(const nxString& aName, const nxString& aValue) {
    ASSERT_EQ(session_->OptionSet(aName, aValue), 0);
  }

  sqltest::CondBuilder b;
  TnxSqlTableProxy* table = nullptr;
  TnxOwned<TnxSqlContext> ctx;
  std::vector<sqltest::TExprTree> trees;
  std::vector<TnxOwned<TnxLocaleDescriptor>> locales;
};

}  // namespace condtest
