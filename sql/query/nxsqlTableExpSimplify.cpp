// The rewrites of a query block before it binds: the parts simplify
// themselves, an outer join whose NULL rows WHERE rejects becomes an inner
// join, an IN over a single-table sub-query becomes a join with a derived
// table of distinct values, and a correlated single-table sub-query reads
// its table through a derived table. One rewrite per call. Also the
// refresher a derived SELECT hands its FROM entry.
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"
#include "nxsdDataDictionary.h"
#include "nxsqlProxiesDatabase.h"

using namespace nxsqlte;

namespace {

// simple expression -> term -> column factor -> reference table.column.
TnxSqlSimpleExpression* smColumn(TnxSqlNode* aParent, const nxString& aDatabase, const nxString& aTable,
                                 const nxString& aColumn) {
  auto exp = nxCreateOwned<TnxSqlSimpleExpression>(aParent);
  TnxSqlTerm* term = exp->AddTerm(platform::create<TnxSqlTerm>(exp.get()));
  auto* fac = static_cast<TnxSqlFacColumn*>(term->AddFactor(platform::create<TnxSqlFacColumn>(term)));
  auto* ref = platform::create<TnxSqlFieldRef>(fac);
  if (!aDatabase.empty()) ref->SetDatabaseNameStr(aDatabase);
  ref->SetTableNameStr(aTable);
  ref->SetFieldNameStr(aColumn);
  fac->SetFieldRef(ref);
  return exp.release();
}

// A table expression holding aSelect as its one primary.
TnxSqlTableExp* smTableExpOf(TnxSqlNode* aParent, TnxSqlSELECT*& aSelect) {
  auto exp = nxCreateOwned<TnxSqlTableExp>(aParent);
  auto* nonJoin = platform::create<TnxSqlNonJoinTableExp>(exp.get());
  exp->SetNonJoinTableExp(nonJoin);
  auto* term = platform::create<TnxSqlNonJoinTableTerm>(nonJoin);
  nonJoin->SetNonJoinTableTerm(term);
  auto* primary = platform::create<TnxSqlNonJoinTablePrimary>(term);
  term->SetNonJoinTablePrimary(primary);
  aSelect = platform::create<TnxSqlSELECT>(primary);
  primary->SetSelectSt(aSelect);
  aSelect->SetSelectionList(platform::create<TnxSqlSelectionList>(aSelect));
  aSelect->SetTableRefList(platform::create<TnxSqlTableRefList>(aSelect));
  return exp.release();
}

// One select item of one column factor.
void smAddItem(TnxSqlSELECT* aSelect, const nxString& aColumn) {
  TnxSqlSelectionList* list = aSelect->SelectionList();
  auto* item = platform::create<TnxSqlSelection>(list);
  item->SetSimpleExpression(smColumn(item, nxString(), nxString(), aColumn));
  list->Add(item);
}

// Whether aColumn of the stored table aTable is text of another kind than
// fixed length, read from the table's dictionary: nothing binds while the
// query is rewritten. An IN tests a fixed-length value without its leading
// blanks, which the join's "=" would keep; a table that cannot be read so
// (a view, a temporary table) counts as fixed length.
bool smColumnNotFixedText(TnxSqlNode* aNode, const nxString& aDatabase, const nxString& aTable,
                          const nxString& aColumn) {
  if (aTable.empty()) return false;
  TnxSqlDatabaseProxy* db = nullptr;
  for (TnxSqlNode* p = aNode; p && !db; p = p->Parent())
    if (auto* root = platform::objectAs<TnxSqlRootNode>(p)) db = root->Database();
  if (!db && aNode->Owner()) db = aNode->Owner()->BindingDatabase();
  if (db && !aDatabase.empty()) db = db->GetDatabase(aDatabase);
  TnxSqlAbstractDatabase* server = db ? db->ServerDatabase() : nullptr;
  if (!server || nxIsLocalTempTableName(aTable)) return false;
  TnxOwned<TnxDataDictionary> dictionary(platform::create<TnxDataDictionary>());
  if (server->TableGetDictionary(aTable, u"", dictionary.get()) != 0) return false;
  TnxFieldsDescriptor* fields = dictionary->FieldsDescriptor();
  const std::int32_t i = fields->GetFieldFromName(aColumn);
  if (i < 0) return false;
  const TnxFieldDescriptor* field = fields->Fields(i);
  return !(nxSqlIsTextType(field->fdType) && field->fdDecPl != 0);
}

}  // namespace

bool TnxSqlSELECT::Simplify(TnxSqlContext* Context) {
  // 1. the first simplification has run
  fFirstSimplify = false;
  // 2. A query without FROM reads the one-row table; that alone is no change.
  if (!FTableRefList || FTableRefList->Count() == 0) {
    if (!FTableRefList) FTableRefList = nxCreateOwned<TnxSqlTableRefList>(this);
    auto* dummy = platform::create<TnxSqlTableRef>(FTableRefList.get());
    dummy->SetTablenameStr(u"#dummy");
    FTableRefList->Add(dummy);
  }
  // 3. the parts simplify first, one change at a time
  if (FSelectionList && FSelectionList->Simplify(Context)) return true;
  if (FTableRefList->Simplify(Context)) return true;
  if (FCondExpWhere && FCondExpWhere->Simplify(Context)) return true;
  if (FCondExpHaving && FCondExpHaving->Simplify(Context)) return true;
  // 4. Outer to inner join: WHERE rejects every row whose nullable side is NULL.
  for (std::int32_t i = 0; FCondExpWhere && i < FTableRefList->Count(); ++i) {
    TnxSqlJoinTableExp* join = nullptr;
    if (!FTableRefList->GetItem(i)->IsLeftOrRightJoin(join)) continue;
    TnxSqlTableRef* nullable = join->JoinType() == jtLeftOuter ? join->TableRef2() : join->TableRef1();
    const nxString name = nullable->AliasStr().empty() ? nullable->TablenameStr() : nullable->AliasStr();
    if (name.empty()) continue;
    bool everyTerm = FCondExpWhere->CondTermCount() > 0;
    for (std::int32_t t = 0; t < FCondExpWhere->CondTermCount() && everyTerm; ++t) {
      TnxSqlCondTerm* term = FCondExpWhere->GetCondTerm(t);
      bool found = false;
      for (std::int32_t f = 0; f < term->CondFactorCount() && !found; ++f)
        found = term->GetCondFactor(f)->IsNonNullFilterOn(name);
      everyTerm = found;
    }
    if (everyTerm) {
      join->SetJoinType(jtInner);
      return true;
    }
  }
  // 5. IN to a join with a derived table of distinct values.
  if (FCondExpWhere && FTableRefList->Count() == 1) {
    TnxSqlTableRef* item = FTableRefList->GetItem(0);
    const nxString alias = item->AliasStr();
    TnxSqlCondFactor* in = nullptr;
    nxString masterColumn, database, table, column;
    if (!alias.empty() && FSelectionList && FSelectionList->IsQualifiedColumnList(alias) &&
        FCondExpWhere->ContainsCorrelatedInClause(item->DatabaseNameStr(), alias, in, masterColumn, database, table,
                                                  column)) {
      auto* cp = platform::objectAs<TnxSqlCPIn>(in->CondPrimary());
      if (cp && cp->InClause() && !cp->InClause()->Negated() &&
          smColumnNotFixedText(this, item->DatabaseNameStr(), item->TablenameStr(), masterColumn)) {
        const nxString newAlias = cat({u"flattened_in_table_", nxIntToStr(FTableRefList->Count())});
        auto* ref = platform::create<TnxSqlTableRef>(FTableRefList.get());
        ref->SetAliasStr(newAlias);
        TnxSqlSELECT* sub = nullptr;
        ref->SetTableExp(smTableExpOf(ref, sub));
        sub->SetDistinct(true);
        sub->SetSpecialDistinct(true);
        if (!column.empty()) smAddItem(sub, column);
        auto* from = platform::create<TnxSqlTableRef>(sub->TableRefList());
        from->SetTablenameStr(table);
        if (!database.empty()) from->SetDatabaseNameStr(database);
        sub->TableRefList()->Add(from);
        FTableRefList->Add(ref);
        TnxOwned<TnxSqlCondFactor> eq(platform::create<TnxSqlCondFactor>(in->Parent()));
        auto* simple = platform::create<TnxSqlCPSimple>(eq.get());
        eq->SetCondPrimary(simple);
        simple->SetRelOp(roEQ);
        simple->SetSimpleExp1(smColumn(simple, nxString(), newAlias, column));
        simple->SetSimpleExp2(smColumn(simple, item->DatabaseNameStr(), alias, masterColumn));
        in->Assign(*eq);
        return true;
      }
    }
  }
  // 6. A correlated single-table sub-query reads its table through a
  // derived table.
  if (FCondExpWhere && FTableRefList->Count() == 1 && FCondExpWhere->CondTermCount() == 1 &&
      !(Parent() && Parent()->className() == "TnxSqlCPExists") && !(Owner() && Owner()->className() == "TnxSqlUPDATE") &&
      IsNestedInStatement()) {
    TnxSqlTableRef* item = FTableRefList->GetItem(0);
    const nxString table = item->TablenameStr();
    if (!table.empty() && !item->HasDatabaseName()) {
      TnxSqlCondTerm* term = FCondExpWhere->GetCondTerm(0);
      for (std::int32_t f = 0; f < term->CondFactorCount(); ++f) {
        if (!term->GetCondFactor(f)->IsCorrelationTo(table)) continue;
        const nxString alias = item->AliasStr().empty() ? table : item->AliasStr();
        TnxSqlSELECT* sub = nullptr;
        TnxOwned<TnxSqlTableExp> exp(smTableExpOf(item, sub));
        sub->SelectionList()->AddSelectAll();
        auto* from = platform::create<TnxSqlTableRef>(sub->TableRefList());
        from->SetTablenameStr(table);
        from->SetAliasStr(alias);
        sub->TableRefList()->Add(from);
        item->SetTablenameStr(nxString());
        item->SetAliasStr(alias);
        item->SetTableExp(exp.release());
        return true;
      }
    }
  }
  return false;
}

TnxSqlTableRefresher TnxSqlSELECT::GetRefresh() {
  bool loop = false;
  for (TnxSqlNode* p = Parent(); p && !loop; p = p->Parent()) {
    const std::string_view n = p->className();
    loop = n == "TnxSqlCREATEPROC" || n == "TnxSqlCREATEFUNC" || n == "TnxSqlCREATETRIGGER" || n == "TnxSqlWHILE" ||
           n == "TnxSqlREPEAT";
  }
  if (!FIsDependent && !loop) return {};
  return [this](TnxSqlContext* Context) { RefreshResult(Context); };
}

void TnxSqlSELECT::RefreshResult(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  if (run.HaveData && Context && Context->ContextID == run.LastContextID && Context->Generation == run.LastGeneration &&
      Context->RecordsRead == run.LastRecordsRead)
    return;
  run.HaveData = false;
  EnsureResult(Context, true, false);
}
