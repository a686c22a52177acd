// Execution of a query block: the result table, the row builder that fills
// it inside one transaction in batch-post mode, the static-WHERE shortcut,
// SYSTEM_ROW# numbering and SELECT ... INTO; a live cursor on the base
// table instead of the copy when the caller asks and the query allows.
#include <span>

#include "nxsqlBaseBlock.h"
#include "nxsqlCondExpDate.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpRowBuilder.h"

using namespace nxsqlte;

namespace {

// A result type widened by "$SQL$RESULTSET_ALWAYS_WIDE".
TnxFieldType exWide(TnxFieldType aType) {
  switch (aType) {
    case nxtChar: return nxtWideChar;
    case nxtBlobMemo: return nxtBlobWideMemo;
    case nxtShortString:
    case nxtNullString: return nxtWideString;
    default: return aType;
  }
}

bool exAlwaysWide(TnxSqlDatabaseProxy* aDatabase) {
  if (!aDatabase || !aDatabase->ServerDatabase()) return false;
  nxString value;
  if (aDatabase->ServerDatabase()->OptionGetEffective(u"$SQL$RESULTSET_ALWAYS_WIDE", value) != 0) return false;
  return sameText(value, u"true");
}

// The one function factor over SYSTEM_ROW# of an expression, directly or as
// the first operand of the one comparison of a condition factor.
bool exIsSystemRow(TnxSqlSimpleExpression* aExp) {
  if (!aExp || aExp->TermCount() != 1 || aExp->Term(0)->FactorCount() != 1) return false;
  TnxSqlFac* fac = aExp->Term(0)->Factor(0);
  if (auto* f = platform::objectAs<TnxSqlFacFunc>(fac)) return platform::objectAs<TnxSqlsfSystemRow>(f->ScalarFunc());
  auto* c = platform::objectAs<TnxSqlFacCond>(fac);
  TnxSqlCondExp* cond = c ? c->CondExp() : nullptr;
  if (!cond || cond->CondTermCount() != 1 || cond->GetCondTerm(0)->CondFactorCount() != 1) return false;
  auto* simple = platform::objectAs<TnxSqlCPSimple>(cond->GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
  TnxSqlSimpleExpression* first = simple ? simple->SimpleExp1() : nullptr;
  if (!first || first->TermCount() != 1 || first->Term(0)->FactorCount() != 1) return false;
  auto* f = platform::objectAs<TnxSqlFacFunc>(first->Term(0)->Factor(0));
  return f && platform::objectAs<TnxSqlsfSystemRow>(f->ScalarFunc());
}

// Whether a previous result table can take this build's rows: a temporary
// table with one field per column, each of the column's type.
bool exSameShape(TnxSqlTableProxy* aTable, TnxColumnList* aColumns, TnxSqlContext* Context) {
  if (!aTable->IsTemp() || aTable->FieldCount() != aColumns->Count()) return false;
  for (std::int32_t i = 0; i < aColumns->Count(); ++i) {
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(aColumns->Column(i)->Info());
    if (!e || aTable->FieldNC(i)->GetType() != e->GetType(Context)) return false;
  }
  return true;
}

}  // namespace

void TnxSqlSELECT::BuildResultFieldDefs(TnxSqlFieldDefList& aDefs, TnxSqlContext* Context) {
  FOrderByScope->Clear();
  const bool wide = exAlwaysWide(FDatabase);
  TnxColumnList* columns = Columns();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    TnxColumn* column = columns->Column(i);
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(column->Info());
    if (!e) StatementError(u"Assertion failed in nxsqlTableExp: result column without an expression");
    if (e->IsNullLiteral()) StatementError(u"NULL must be cast to a specific type in this context");
    TnxFieldType type = e->GetType(Context);
    if (wide) type = exWide(type);
    aDefs.AddField(column->Name(), nxString(), type, e->GetSize(Context), e->GetDecimals(Context), 1, 1, false, dtNull,
                   platform::Variant(), column->Hidden(), e->GetLocaleDesc(Context), e->IsAggregate(true), e);
    FOrderByScope->AddColumn(column->Name());
  }
}

void TnxSqlSELECT::NumberSystemRows(TnxSqlTableProxy* aResult) {
  if (!aResult || !FSelectionList || FSelectionList->Count() == 0) return;
  if (!exIsSystemRow(FSelectionList->GetItem(0)->SimpleExpression())) return;
  if (aResult->FieldCount() == 0 || !aResult->First() || aResult->Eof()) return;
  std::int32_t n = 0;
  for (bool ok = true; ok && !aResult->Eof(); ok = aResult->Next()) {
    aResult->FieldNC(0)->SetValue(platform::Variant(++n), false, false);
    const TnxResult r = aResult->Update();
    if (r != 0) throw EnxSqlException(r, u"Unable to number the result rows", {});
  }
  aResult->First();
}

bool TnxSqlSELECT::KeepSourcesOpen() {
  // SELECT < primary < term < non-join expression < table expression < block.
  TnxSqlNode* n = Parent();
  const char* chain[] = {"TnxSqlNonJoinTablePrimary", "TnxSqlNonJoinTableTerm", "TnxSqlNonJoinTableExp",
                         "TnxSqlTableExp"};
  TnxSqlNode* tableExp = nullptr;
  for (const char* name : chain) {
    if (!n || n->className() != name) return true;
    tableExp = n;
    n = n->Parent();
  }
  auto* block = platform::objectAs<TnxSqlBlock>(n);
  if (!block) return true;
  bool after = false;
  for (TnxSqlRootNode* s : block->StatementList()) {
    if (after && s->className() == "TnxSqlTableExp") return false;
    if (s == tableExp) after = true;
  }
  return true;
}

TnxSqlTableProxy* TnxSqlSELECT::BuildResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly,
                                            TnxSqlTableProxy* aReuseTable, std::int32_t& RecordsRead) {
  TnxSqlNodeUse use(*this);
  if (FBound <= 0) {
    try {
      Bind(false, Context);
    } catch (...) {
      if (aReuseTable) {
        aReuseTable->SetOwner(nullptr);
        platform::TObject::free(aReuseTable);
      }
      throw;
    }
  }
  TnxSqlTableProxy* result = nullptr;
  if (FCondExpHaving || FHaveAggregates || FGroupColumnList) {
    const bool grouped = FGroupColumnList && FGroupColumnList->Count() > 0;
    if (grouped && aReuseTable) {
      // The grouped build makes its table anew.
      aReuseTable->SetOwner(nullptr);
      platform::TObject::free(std::exchange(aReuseTable, nullptr));
    }
    result = grouped ? BuildGroupedResult(Context, aNeedData, RecordsRead)
                     : BuildAggregateResult(Context, aNeedData, aReuseTable, RecordsRead);
    if (FResultTable && FResultTable != result && FResultTable->Owner() == this)
      platform::TObject::free(FResultTable);
    FResultTable = result;
  }
  if (!result) result = BuildPlainResult(Context, aNeedData, nullptr, aFirstRowsOnly, aReuseTable, RecordsRead);
  if (!KeepSourcesOpen()) {
    // The base tables close before the block's next query runs; the result
    // stays, and the next use binds again.
    TnxSqlTableProxy* keep = std::exchange(FResultTable, nullptr);
    Unbind();
    FResultTable = keep;
  }
  return result;
}

TnxSqlTableProxy* TnxSqlSELECT::BuildPlainResult(TnxSqlContext* Context, bool aNeedData, TnxSqlAggregateList*,
                                                 bool aFirstRowsOnly, TnxSqlTableProxy* aReuseTable,
                                                 std::int32_t& RecordsRead) {
  if (Parent() && Parent()->className() == "TnxSqlCPExists") aFirstRowsOnly = true;
  const bool firstRowsAsked = aFirstRowsOnly;
  const bool distinct = FDistinct || InKeyValues();
  // DISTINCT needs every row: two rows may be one after duplicate removal.
  if (distinct) aFirstRowsOnly = false;
  const bool ordered = FOrderList && FOrderList->Count() > 0;
  // A volatile query's previous table of the same shape is emptied and
  // filled again: its table and cursor objects survive.
  TnxSqlTableProxy* reused = nullptr;
  if (aReuseTable) {
    if (exSameShape(aReuseTable, Columns(), Context)) {
      aReuseTable->Empty();
      reused = aReuseTable;
    } else {
      FHaveData = false;
      aReuseTable->SetOwner(nullptr);
      platform::TObject::free(aReuseTable);
    }
  }
  if (RequestLive && !IsNestedInStatement()) {
    TnxSqlTableProxy* live = nullptr;
    if (TryLiveResult(Context, live)) {
      if (ParentBlock()) ParentBlock()->LogNormal(u"Result is live");
      if (FResultTable && FResultTable->Owner() == this) platform::TObject::free(FResultTable);
      FResultTable = live;
      return live;
    }
  }
  RequestLive = false;
  if (!FSelectionList || FSelectionList->Count() == 0) StatementError(u"Query has no result columns.");
  if (!FDatabase) StatementError(u"Assertion failed in nxsqlTableExp: query without a database");
  TnxSqlTableProxy* result = reused;
  if (!result) {
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    BuildResultFieldDefs(*defs, Context);
    result = FDatabase->CreateTemporaryTableWithoutIndex(this, *defs);
  }
  if (FResultTable && FResultTable != result && FResultTable->Owner() == this)
    platform::TObject::free(FResultTable);
  FResultTable = result;
  // A WHERE that is false for every row reads nothing.
  const bool staticFalse = FCondExpWhere && FCondExpWhere->HasStaticValue(Context) == hsvYes &&
                           FCondExpWhere->AsBoolean(Context) != tsbTrue;
  bool distinctDone = false;
  // A unique key on the selection leaves the rows to the row builder; else
  // an index leading with the selected fields yields them distinct.
  if (!staticFalse && distinct && aNeedData && !reused && !DistinctByUniqueKey(Context))
    distinctDone = DistinctByIndexWalk(Context, result, firstRowsAsked);
  // The walk's rows are not in the order an earlier row builder matched.
  if (distinctDone && FRowBuilder) FRowBuilder->SetOrderByDescriptor(nullptr);
  if (!staticFalse && !distinctDone) {
    if (!FRowBuilder) {
      auto* block = ParentBlock();
      FRowBuilder.reset(platform::create<TnxSqlRowBuilder>(Context, this, nullptr, FDatabase, block,
                                                           FCondExpWhere.get(), CopyBlobs(), IsSelection()));
      TnxInternalTableRefList& list = *FTablesReferencedByOrder;
      for (std::int32_t i = 0; i < list.Count(); ++i) {
        TnxSqlTableProxy* t = list.GetItem(i)->Table();
        if (!t) ErrorNotImplemented(u"TnxSqlSELECT: rows of a nested table expression");
        FRowBuilder->Sources()->Add(platform::create<TnxSqlRowRange>(t));
      }
    }
    FRowBuilder->ClearColumnList();
    TnxColumnList* columns = Columns();
    for (std::int32_t i = 0; i < columns->Count(); ++i) {
      auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
      TnxSqlFieldProxy* source = nullptr;
      if (e && e->IsField(Context, source) && source)
        FRowBuilder->AddColumnField(source, result->FieldNC(i));
      else
        FRowBuilder->AddColumnExpression(e, result->FieldNC(i));
    }
    if (aNeedData) {
      FRowBuilder->SetTargetTable(result);
      FDatabase->StartTransaction(std::span<TnxSqlTableProxy* const>{}, false, true, false, false, false);
      try {
        FRowBuilder->LimitDependsOnMatchingSort = FOrderList.get() != nullptr;
        if (aFirstRowsOnly) {
          FRowBuilder->Limit = 2;
        } else if (LimitInt() >= 0 && !FLimitPercent && !distinct) {
          FRowBuilder->Limit = LimitInt();
          FRowBuilder->LimitStart = LimitStart() >= 1 ? LimitStart() - 1 : 0;
        } else {
          FRowBuilder->Limit = -1;
          FRowBuilder->LimitStart = 0;
        }
        if (ordered && !distinct) {
          FRowBuilder->OrderByScope = FOrderByScope.get();
          FRowBuilder->SetOrderByDescriptor(
              BuildOrderByIndexDescriptor(Context, result->Cursor()->GetTableDescriptor()));
        } else {
          FRowBuilder->SetOrderByDescriptor(nullptr);
        }
        TnxSqlCondExp* where = FCondExpWhere.get();
        FRowBuilder->ContainsSearch = where ? where->GetContainsPrimary() : nullptr;
        if (FRowBuilder->ContainsSearch && FRowBuilder->Sources()->Count() > 1)
          StatementError(u"CONTAINS search on multi-table queries is not currently supported");
        result->BeginBatchPostMode();
        try {
          FRowBuilder->Execute(Context, UseIndexes(), {}, jmNone, nullptr, RecordsRead);
          result->EndBatchPostMode(false);
        } catch (...) {
          result->EndBatchPostMode(true);
          FRowBuilder->SetTargetTable(nullptr);
          FResultTable = nullptr;
          result->SetOwner(nullptr);
          platform::TObject::free(result);
          throw;
        }
      } catch (...) {
        try {
          FDatabase->AbortTransaction();
        } catch (...) {
          // The first failure is the one to report.
        }
        throw;
      }
      FDatabase->Commit();
      FRowBuilder->SetTargetTable(nullptr);
    }
  }
  const bool builderLimited =
      !distinctDone && FRowBuilder && !FLimitPercent && LimitInt() >= 0 && FRowBuilder->Limit == LimitInt();
  FinishResult(Context, result, aNeedData, distinctDone, !builderLimited);
  NumberSystemRows(result);
  return result;
}


TnxFieldType TnxSqlSELECT::GetType(TnxSqlContext* Context) {
  if (FBound <= 0) Bind(false, Context);
  if (!FSelectionList || FSelectionList->Count() == 0) StatementError(u"Query has no result columns.");
  return FSelectionList->GetItem(0)->GetType(Context);
}

TnxResult TnxSqlSELECT::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                std::int32_t& RecordsRead, std::int32_t&) {
  TnxSqlNodeUse use(*this);
  RequestLive = aLiveResult;
  CheckRebind(Context);
  TnxSqlTableProxy* proxy = BuildResult(Context, true, false, nullptr, RecordsRead);
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
  aCursor = proxy->MappingCursor() ? proxy->MappingCursor() : proxy->Cursor();
  aLiveResult = RequestLive;
  proxy->SetLeaveCursorOpen(true);
  if (!TargetTablestr().empty()) proxy->CloneTable(TargetDatabasestr(), TargetTablestr(), true, nullptr, true);
  if (proxy->Owner() == this) {
    if (FResultTable == proxy) FResultTable = nullptr;
    proxy->SetOwner(nullptr);
    platform::TObject::free(proxy);
  }
  return 0;
}
