#include "AggregateDriver.h"

#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlProxiesField.h"

namespace sqltest {

NX_SQL_NODE_CLASS_IMPL(TnxTestAggSelect, TnxSqlSelectBase)

using platform::Variant;

TnxTestAggSelect::~TnxTestAggSelect() {
  // Every node Make created is in Kids and is freed here; Table is not owned and is left alone.
  for (TnxSqlNode* k : Kids) platform::TObject::free(k);
}

TnxSqlFieldProxy* TnxTestAggSelect::BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                                               const nxString& TableName, const nxString& ColumnName,
                                               const nxString& SourceLoc, TnxSqlNode* BindingNode,
                                               TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                               bool MustSucceed) {
  // The table is asked first by column name alone, so DatabaseName and TableName play no part when
  // the table knows the column; only unknown names reach the base binding.
  if (Table)
    if (TnxSqlFieldProxy* f = Table->FieldByName(ColumnName)) return f;
  return TnxSqlNode::BindColumn(Context, aInAggregate, DatabaseName, TableName, ColumnName, SourceLoc, BindingNode,
                                BindingStyle, aIsOuterReference, MustSucceed);
}

void TnxTestAggSelect::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // Pre-order walk: the select is visited first, then its kids in creation order; IncludeNested is
  // only passed down.
  Callback(this, UserData);
  for (TnxSqlNode* k : Kids) k->Traverse(Callback, UserData, IncludeNested);
}

void startAggregateSupport() {
  // The function-local flag turns later calls into no-ops, and the lookup skips registration when
  // the name is already known.
  static bool started = false;
  if (started) return;
  started = true;
  nxsqlCondExpInitialize();
  if (!FindSqlNodeClass("TnxTestAggSelect")) RegisterSqlNodeClass(TnxTestAggSelect::staticClassInfo());
}

AggregateDriver::AggregateDriver(TnxSqlTableProxy* aTable)
    : FTable(aTable), FSelect(platform::create<TnxTestAggSelect>(nullptr)) {
  // BindColumn answers column names from this table only once Table is set.
  FSelect->Table = aTable;
}

AggregateDriver::~AggregateDriver() { platform::TObject::free(FSelect); }

TnxSqlAggregate* AggregateDriver::Make(TnxSQLAggFunction aFunction, const nxString& aColumn, bool aDistinct) {
  // The select is both the parent and, through Kids, the owner; FAggregates holds the same pointer
  // so Run drives it.
  auto* agg = platform::create<TnxSqlAggregate>(FSelect);
  FSelect->Kids.push_back(agg);
  agg->SetAgFunction(aFunction);
  agg->SetDistinct(aDistinct);
  // For a named column this builds expression, term, factor and field reference, each parented on
  // the one before it. An empty name leaves no argument, which is the COUNT(*) form.
  if (!aColumn.empty()) {
    auto* e = platform::create<TnxSqlSimpleExpression>(agg);
    agg->SetSimpleExpression(e);
    auto* t = platform::create<TnxSqlTerm>(e);
    e->AddTerm(t);
    auto* f = platform::create<TnxSqlFacColumn>(t);
    t->AddFactor(f);
    auto* r = platform::create<TnxSqlFieldRef>(f);
    r->SetFieldNameStr(aColumn);
    f->SetFieldRef(r);
  }
  FAggregates.push_back(agg);
  return agg;
}

void AggregateDriver::CreateCounters(TnxSqlContext* aContext) {
  for (TnxSqlAggregate* a : FAggregates) {
    TnxSqlSimpleExpression* arg = a->SimpleExpression();
    TnxSqlFieldProxy* field = nullptr;
    // A bare column reports its field proxy through IsField, and the counter then reads that field
    // directly. Otherwise, including a null argument for COUNT(*), the counter is built over the
    // expression and the context.
    if (arg && arg->IsField(aContext, field) && field) a->CreateCounter(field);
    else a->CreateCounter(arg, aContext);
  }
}

std::vector<std::vector<Variant>> AggregateDriver::Run(TnxSqlContext* aContext, std::int32_t aGroupField) {
  std::vector<std::vector<Variant>> rows;
  // The destructor runs on every exit from Run, including an exception thrown from Iterate or
  // GetAggregateValue, so counters never outlive a call.
  struct Cleanup {
    AggregateDriver* d;
    ~Cleanup() {
      for (TnxSqlAggregate* a : d->FAggregates) a->DeleteCounter();
    }
  } cleanup{this};
  CreateCounters(aContext);
  // Values are taken in FAggregates order, so each column of a row lines up with Aggregates(). The
  // reset afterwards starts the next group from empty counters.
  auto write = [&] {
    std::vector<Variant> row;
    for (TnxSqlAggregate* a : FAggregates) {
      Variant v;
      a->GetAggregateValue(v);
      row.push_back(v);
    }
    rows.push_back(std::move(row));
    for (TnxSqlAggregate* a : FAggregates) a->ResetCounters();
  };
  for (TnxSqlAggregate* a : FAggregates) a->ResetCounters();
  bool any = false;
  Variant key;
  // One walk under one content lock, each record copied to the table's buffer.
  FTable->Iterate(
      [&](void*) {
        // Every visited record counts, whether or not it ends a group.
        aContext->RecordsRead++;
        if (aGroupField >= 0) {
          const Variant k = FTable->FieldNC(aGroupField)->GetValue(aContext);
          if (any && nxSqlCompareVariantsNullEqual(k, key, 0, 0) != 1) write();
          key = k;
        }
        any = true;
        for (TnxSqlAggregate* a : FAggregates) a->Update(aContext);
        // Returning true keeps the walk going to the last record.
        return true;
      },
      nullptr, false, true);
  // With no group field, an empty table still yields one row of freshly reset values. With a group
  // field and no records, no row is returned.
  if (any || aGroupField < 0) write();
  return rows;
}

}  // namespace sqltest
