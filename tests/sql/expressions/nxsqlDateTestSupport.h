// Shared by the date tests: trees built from SQL text with the real factor
// classes over a script block, a context whose statement date is fixed
// through the "now" source, and the value and message texts the tables use.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlCondExp.h"
#include "plDateTime.h"

namespace sqldatetest {

using platform::Variant;

// The message without the engine's "DazavAV: " prefix and code suffix.
template <class Fn>
std::string messageOf(Fn&& aFn) {
  try {
    aFn();
  } catch (const std::exception& e) {
    std::string m = e.what();
    if (m.starts_with("DazavAV: ")) m.erase(0, 9);
    if (m.ends_with(" [no error code]")) m.erase(m.size() - 16);
    return m;
  }
  return "(no exception)";
}

// "NULL", "yyyy-mm-dd" for a whole day, else with the time of day.
inline std::string dateText(const Variant& aValue) {
  if (aValue.isNull()) return "NULL";
  if (aValue.isEmpty()) return "(unassigned)";
  const double d = aValue.toDateTime();
  const platform::TimeStamp ts = platform::dateTimeToTimeStamp(d);
  return platform::toUtf8(
      platform::formatDateTime(ts.time == 0 ? u"yyyy-mm-dd" : u"yyyy-mm-dd hh:nn:ss.zzz", d));
}

inline double gFixedNow = 0;
inline platform::DateTime fixedNow() { return gFixedNow; }

class DateTreeTest : public ::testing::Test {
 protected:
  // The statement date 2024-01-15 10:00 (a Monday in January).
  void SetUp() override {
    sqltest::startExprModules();
    gFixedNow = platform::encodeDateTime(2024, 1, 15, 10, 0, 0, 0);
    platform::setNowSource(fixedNow);
    block = platform::create<TnxSqlBlock>();
    b.RootParent = block;
    NewContext();
  }
  void TearDown() override {
    trees.clear();
    platform::TObject::free(ctx);
    platform::TObject::free(block);
    platform::setNowSource(nullptr);
  }
  void NewContext() {
    platform::TObject::free(ctx);
    ctx = platform::create<TnxSqlContext>(nullptr, platform::now(), nullptr);
  }
  TnxSqlSimpleExpression* Expr(std::u16string_view aText) {
    trees.push_back(b.Build(aText));
    return trees.back().As();
  }
  Variant Value(TnxSqlSimpleExpression* aExpr) {
    Variant v;
    aExpr->GetType(ctx);
    aExpr->GetValue(ctx, v);
    return v;
  }
  // The date text of the value, or the message of the failure.
  std::string Eval(std::u16string_view aText) {
    TnxSqlSimpleExpression* e = Expr(aText);
    if (!e) return "(not built)";
    std::string r;
    const std::string m = messageOf([&] { r = dateText(Value(e)); });
    return m == "(no exception)" ? r : m;
  }

  sqltest::ExprBuilder b;
  std::vector<sqltest::TExprTree> trees;
  TnxSqlBlock* block = nullptr;
  TnxSqlContext* ctx = nullptr;
};

}  // namespace sqldatetest
