// AggregateDriver: does with the aggregates of a query over one real table
// what grouping does (create the counters, reset them per group, update them
// per row, read them at the group's end, delete them), until the query
// executor exists. TnxTestAggSelect stands for the SELECT: it owns the
// aggregate trees made under it and answers column bindings from the table.
// Free of gtest, so the benchmarks use it as well.
//
// Ownership: the select owns the nodes made under it (Kids); the driver owns
// the select. The table proxy, the context and aggregates given to Add are
// the caller's; trees built under the select must go before the driver.
#pragma once

#include <cstdint>
#include <vector>

#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesTable.h"

namespace sqltest {

class TnxTestAggSelect : public TnxSqlSelectBase {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSelectBase::TnxSqlSelectBase;
  ~TnxTestAggSelect() override;

  TnxSqlTableProxy* Table = nullptr;  // not owned
  std::vector<TnxSqlNode*> Kids;      // owned

  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override;
  bool CheckNonEmpty(TnxSqlContext*) override { return false; }
  bool CheckForValue(TnxSqlContext*, const platform::Variant&, bool) override { return false; }
  bool ColumnHasNull(TnxSqlContext*) override { return false; }
  platform::Variant CheckAllValues(TnxSqlContext*, TnxSqlRelOp, const platform::Variant&,
                                   const TnxSqlQuantifiedSides&) override {
    return platform::Variant::null();
  }
  platform::Variant CheckAnyValue(TnxSqlContext*, TnxSqlRelOp, const platform::Variant&,
                                  const TnxSqlQuantifiedSides&) override {
    return platform::Variant::null();
  }
  bool Match(TnxSqlContext*, const platform::Variant&, bool, TnxSqlMatchOption) override { return false; }
  void MatchType(TnxSqlContext*, TnxFieldType, bool) override {}
  TnxSqlTableProxy* GetResultTable(TnxSqlContext*, bool) override { return nullptr; }
  TnxFieldType GetType(TnxSqlContext*) override { return nxtInt32; }
  bool DependsOn(TnxSqlTableProxy*, TnxSqlContext*) override { return false; }
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u"SELECT"; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};

// Registers the select's class name (once).
void startAggregateSupport();

class AggregateDriver {
 public:
  explicit AggregateDriver(TnxSqlTableProxy* aTable);
  ~AggregateDriver();
  AggregateDriver(const AggregateDriver&) = delete;
  AggregateDriver& operator=(const AggregateDriver&) = delete;

  // The parent for trees built over the table (ExprBuilder's RootParent).
  TnxTestAggSelect* Select() const { return FSelect; }
  // An aggregate over the column aColumn (empty: COUNT(*)), owned by the select.
  TnxSqlAggregate* Make(TnxSQLAggFunction aFunction, const nxString& aColumn, bool aDistinct = false);
  // Drives aAggregate as well (not owned; made under the select).
  void Add(TnxSqlAggregate* aAggregate) { FAggregates.push_back(aAggregate); }
  const std::vector<TnxSqlAggregate*>& Aggregates() const { return FAggregates; }

  // Creates the counters (a plain stored column is read as the source field,
  // anything else evaluated as an expression), walks every row in table
  // order, and answers one row of aggregate values per group. aGroupField
  // -1 makes the whole table one group (one row also without rows); else a
  // group ends where that field's value changes. The counters are deleted
  // at the end, also on failure.
  std::vector<std::vector<platform::Variant>> Run(TnxSqlContext* aContext, std::int32_t aGroupField = -1);
  // Creates the counters only (the caller drives and deletes them).
  void CreateCounters(TnxSqlContext* aContext);

 private:
  TnxSqlTableProxy* FTable;
  TnxTestAggSelect* FSelect;
  std::vector<TnxSqlAggregate*> FAggregates;
};

}  // namespace sqltest
