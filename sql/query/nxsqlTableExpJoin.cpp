// Joined tables: binding of both operands, the result columns of ON, USING
// and NATURAL joins with the generated equality, column binding inside the
// join, the look-ups the FROM items forward to a join, and the result table
// the row builder fills with the outer-join modes. Also the look-ups of the
// FROM items themselves.
#include <span>

#include "nxllUtils.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpCase.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpRuns.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

std::int32_t& nxSqlQualifierLookupDepth() {
  thread_local std::int32_t depth = 0;
  return depth;
}

namespace {

// Raises the per-thread qualifier depth for its lifetime.
struct jnLookupDepth {
  jnLookupDepth() { ++nxSqlQualifierLookupDepth(); }
  ~jnLookupDepth() { --nxSqlQualifierLookupDepth(); }
  jnLookupDepth(const jnLookupDepth&) = delete;
  jnLookupDepth& operator=(const jnLookupDepth&) = delete;
};

// The name an operand goes by: its alias, else its table name.
nxString jnOperandName(const TnxSqlTableRef* aRef) {
  nxString a = aRef->AliasStr();
  return a.empty() ? aRef->TablenameStr() : a;
}

// simple expression -> term -> column factor -> reference bound to aField.
TnxSqlSimpleExpression* jnColumnExpression(TnxSqlNode* aParent, const nxString& aTable, TnxSqlFieldProxy* aField) {
  auto exp = nxCreateOwned<TnxSqlSimpleExpression>(aParent);
  TnxSqlTerm* term = exp->AddTerm(platform::create<TnxSqlTerm>(exp.get()));
  auto* fac = static_cast<TnxSqlFacColumn*>(term->AddFactor(platform::create<TnxSqlFacColumn>(term)));
  auto* ref = platform::create<TnxSqlFieldRef>(fac);
  ref->SetTableNameStr(aTable);
  ref->SetFieldNameStr(aField->Name());
  ref->SetField(aField);
  fac->SetFieldRef(ref);
  return exp.release();
}

// The field of the pair whose type holds both (the first on a tie).
TnxSqlFieldProxy* jnPromoted(TnxSqlFieldProxy* a, TnxSqlFieldProxy* b) {
  InxSqlNativeField* p = nxSqlPickPromotedField(a, b);
  return p == static_cast<InxSqlNativeField*>(b) ? b : a;
}

// A factor aLeft = aRight added to aTerm.
void jnAddEquality(TnxSqlCondTerm* aTerm, const nxString& aLeftName, TnxSqlFieldProxy* a, const nxString& aRightName,
                   TnxSqlFieldProxy* b) {
  auto* factor = aTerm->AddCondFactor(platform::create<TnxSqlCondFactor>(aTerm));
  auto* cp = platform::create<TnxSqlCPSimple>(factor);
  factor->SetCondPrimary(cp);
  cp->SetRelOp(roEQ);
  cp->SetSimpleExp1(jnColumnExpression(cp, aLeftName, a));
  cp->SetSimpleExp2(jnColumnExpression(cp, aRightName, b));
}

// COALESCE over the promoted field first, then the other one; the left and
// right slave fields are a and b.
TnxSqlSimpleExpression* jnMergedColumn(TnxSqlNode* aParent, const nxString& aLeftName, TnxSqlFieldProxy* a,
                                       const nxString& aRightName, TnxSqlFieldProxy* b, bool aStrict) {
  auto exp = nxCreateOwned<TnxSqlSimpleExpression>(aParent);
  TnxSqlTerm* term = exp->AddTerm(platform::create<TnxSqlTerm>(exp.get()));
  auto* fac = static_cast<TnxSqlFacFunc*>(term->AddFactor(platform::create<TnxSqlFacFunc>(term)));
  auto* coalesce = platform::create<TnxSqlsfCoalesce>(fac);
  fac->SetScalarFunc(coalesce);
  const bool leftFirst = jnPromoted(a, b) == a;
  coalesce->AddArg(leftFirst ? jnColumnExpression(coalesce, aLeftName, a) : jnColumnExpression(coalesce, aRightName, b));
  coalesce->AddArg(leftFirst ? jnColumnExpression(coalesce, aRightName, b) : jnColumnExpression(coalesce, aLeftName, a));
  coalesce->SetStrictTypes(aStrict);
  exp->LeftFullSlaveField = a;
  exp->RightFullSlaveField = b;
  return exp.release();
}

// The database proxy and the block of the statement that owns aNode.
TnxSqlDatabaseProxy* jnDatabase(TnxSqlNode* aNode) {
  for (TnxSqlNode* p = aNode; p; p = p->Parent())
    if (auto* root = platform::objectAs<TnxSqlRootNode>(p))
      if (TnxSqlDatabaseProxy* db = root->Database()) return db;
  if (TnxSqlRootNode* owner = aNode->Owner()) return owner->BindingDatabase();
  return nullptr;
}
TnxSqlBlock* jnBlock(TnxSqlNode* aNode) {
  for (TnxSqlNode* p = aNode; p; p = p->Parent())
    if (auto* root = platform::objectAs<TnxSqlRootNode>(p))
      if (TnxSqlBlock* b = root->ParentBlock()) return b;
  return nullptr;
}

// Some ancestor is a routine, a trigger or a loop: the rows are made again
// on each run.
bool jnInRoutineOrLoop(TnxSqlNode* aNode) {
  for (TnxSqlNode* p = aNode->Parent(); p; p = p->Parent()) {
    const std::string_view n = p->className();
    if (n == "TnxSqlCREATEPROC" || n == "TnxSqlCREATEFUNC" || n == "TnxSqlCREATETRIGGER" || n == "TnxSqlWHILE" ||
        n == "TnxSqlREPEAT")
      return true;
  }
  return false;
}

// "name", else "[JoinResult]" for a join result or a table without name.
nxString jnTableLabel(TnxSqlTableProxy* aTable) {
  return aTable->IsJoinResult || aTable->Name().empty() ? nxString(u"[JoinResult]") : aTable->Name();
}

}  // namespace

// ---------------------------------------------------------------- FROM item look-ups

TnxSqlJoinTableExp* TnxSqlTableRef::NestedJoin() const {
  TnxSqlTableExp* e = FTableExp.get();
  return e && !e->NestedTableExp() && !e->NonJoinTableExp() && e->SetTermCount() == 0 ? e->JoinTableExp() : nullptr;
}

TnxSqlFieldProxy* TnxSqlTableRef::FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                                       const nxString& TableName, const nxString& ColumnName) {
  if (DatabaseName.empty() || sameText(DatabaseName, DatabaseNameStr())) {
    const nxString alias = AliasStr();
    if (sameText(TableName, alias) || (alias.empty() && !TablenameStr().empty() && sameText(TableName, TablenameStr()))) {
      TnxSqlTableProxy* t = GetResultTable(Context);
      return t ? t->FieldByName(ColumnName) : nullptr;
    }
  }
  if (!TablenameStr().empty()) return nullptr;
  if (FTableExp && AliasStr().empty())
    return FTableExp->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
  return nullptr;
}

TnxSqlTableProxy* TnxSqlTableRef::TableByQualifier(TnxSqlContext* Context, const nxString& TableName,
                                                   const nxString& DatabaseName) {
  if (sameText(TableName, AliasStr()) || sameText(TableName, TablenameStr())) {
    if (!DatabaseName.empty() && !sameText(DatabaseName, DatabaseNameStr())) return nullptr;
    return GetTable(Context, somReadOnly);
  }
  if (AliasStr().empty() && FTableExp) return FTableExp->TableByQualifier(Context, TableName, DatabaseName);
  return nullptr;
}

TnxSqlFieldProxy* TnxSqlTableRef::MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field) {
  if (FTableExp) return FTableExp->MapField(Context, Field);
  return nullptr;
}

bool TnxSqlTableRef::HasColumn(const nxString& ColumnName) const {
  return Table() && Table()->FieldByName(ColumnName) != nullptr;
}
bool TnxSqlTableRef::IsAmbiguousColumn(const nxString& ColumnName) {
  return FTableExp && FTableExp->IsAmbiguousColumn(ColumnName);
}
bool TnxSqlTableRef::IsFullJoin(TnxSqlJoinTableExp*& aJoinTableExp) {
  return FTableExp && FTableExp->IsFullJoin(aJoinTableExp);
}
bool TnxSqlTableRef::IsLeftOrRightJoin(TnxSqlJoinTableExp*& aJoinTableExp) {
  return FTableExp && FTableExp->IsLeftOrRightJoin(aJoinTableExp);
}
bool TnxSqlTableRef::IsResultTable(TnxSqlTableProxy* T) {
  if (!T) return false;
  if (T == Table()) return true;
  return FTableExp && FTableExp->IsResultTable(T);
}
TnxSqlTableRefresher TnxSqlTableRef::Refresh() { return FTableExp ? FTableExp->GetRefresh() : TnxSqlTableRefresher{}; }

TnxSqlFieldProxy* TnxSqlTableRefList::FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                                           const nxString& TableName, const nxString& ColumnName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (TnxSqlFieldProxy* f = GetItem(i)->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName)) return f;
  return nullptr;
}
TnxSqlTableProxy* TnxSqlTableRefList::TableByQualifier(TnxSqlContext* Context, const nxString& TableName,
                                                       const nxString& DatabaseName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (TnxSqlTableProxy* t = GetItem(i)->TableByQualifier(Context, TableName, DatabaseName)) return t;
  return nullptr;
}

// ---------------------------------------------------------------- join: life

TnxSqlJoinTableExp::TnxSqlJoinTableExp(TnxSqlNode* AParent) : TnxSqlLockNode(AParent) {}

TnxSqlJoinTableExp::~TnxSqlJoinTableExp() {
  TnxSqlNodeUse use(*this);
  ClearColumns();
  FRowBuilder.reset();
  ReleaseOperands();
  Clear();
  FreeResultTable(true);
  FUsingCondExp.reset();
}

void TnxSqlJoinTableExp::SetTableRef1(TnxSqlTableRef* aRef) { FTableRef1.reset(aRef); }
void TnxSqlJoinTableExp::SetTableRef2(TnxSqlTableRef* aRef) { FTableRef2.reset(aRef); }

void TnxSqlJoinTableExp::FreeResultTable(bool aGone) {
  if (aGone) {
    nxSqlDropTableRun(Owner(), *this);
  } else if (TnxSqlTableRun* run = nxSqlFindTableRun(Owner(), *this)) {
    run->Result.reset();
    run->HaveData = false;
  }
}

TnxSqlTableRun& TnxSqlJoinTableExp::Run() { return nxSqlTableRunOf(Owner(), *this); }

TnxSqlTableProxy* TnxSqlJoinTableExp::ResultTable() const {
  const TnxSqlTableRun* run = nxSqlFindTableRun(Owner(), *this);
  return run ? run->Result.get() : nullptr;
}

// The operands' FROM items close what they opened or made.
void TnxSqlJoinTableExp::ReleaseOperands() {
  const auto release = [](TnxSqlTableProxy*& aTable, TnxIntfPtr<InxLifetimeMonitorRef>& aMonitor,
                          TnxSqlTableRef* aRef) {
    if (aRef) aRef->Unbind();
    aTable = nullptr;
    aMonitor = nullptr;
  };
  release(TL2, TL2Monitor, FTableRef1.get());
  release(TR2, TR2Monitor, FTableRef2.get());
}

void TnxSqlJoinTableExp::Unbind() {
  TnxSqlNodeUse use(*this);
  ClearColumns();
  if (FCondExp) FCondExp->Unbind();
  ReleaseOperands();
  RL = nullptr;
  RR = nullptr;
  FRowBuilder.reset();
  FreeResultTable();
  FBound = false;
}

void TnxSqlJoinTableExp::Clear() {
  TnxSqlNodeUse use(*this);
  ClearColumns();
  FUsingCondExp.reset();
  FTableRef1.reset();
  FTableRef2.reset();
  FCondExp.reset();
  FUsingList.reset();
}

void TnxSqlJoinTableExp::RequestClose() {
  if (LockContainer()->UseCount() == 0) Unbind();
}

std::int32_t TnxSqlJoinTableExp::ColumnIndex(const nxString& aName) const {
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (sameText(FColumns[i].Name, aName)) return std::int32_t(i);
  return -1;
}

// ---------------------------------------------------------------- join: binding

void TnxSqlJoinTableExp::Bind(TnxSqlContext* Context) {
  TnxSqlNodeUse use(*this);
  // 1. re-entrance
  if (FBinding) {
    FBinding = false;
    return;
  }
  FBinding = true;
  struct EndBinding {
    bool& b;
    ~EndBinding() { b = false; }
  } endBinding{FBinding};
  FIsDependent = false;
  CheckJoinClauses();
  UnbindOnCondition();
  OpenOperands(Context);
  // No run yet: the first fill makes the operands' rows anyway.
  if (TnxSqlTableRun* run = nxSqlFindTableRun(Owner(), *this); run && !FOperandRowsAtBind) run->OperandRowsDue = true;
  // 8. the result columns: NATURAL, USING, or every column of both
  ClearColumns();
  if (FNatural)
    BindNaturalColumns(Context);
  else if (FUsingList)
    BindUsingColumns(Context);
  else
    BindOnColumns(Context);
  LogColumnCounts();
  FBound = true;
}

// 2. which clauses go together
void TnxSqlJoinTableExp::CheckJoinClauses() {
  if (FNatural && FCondExp) StatementError(u"ON clause on natural joins not allowed");
  if (FNatural && FUsingList) StatementError(u"USING clause on natural joins not allowed");
  if (!FNatural && FJoinType != jtCross && !FCondExp && !FUsingList) StatementError(u"ON or USING clause expected");
}

// 3. the ON condition binds afresh against this binding
void TnxSqlJoinTableExp::UnbindOnCondition() {
  if (!FCondExp) return;
  FCondExp->Traverse(
      [](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode)) ref->Unbind();
      },
      nullptr, false);
}

// 4. to 7.: both operands by different names, opened and watched, with
// their refreshers
void TnxSqlJoinTableExp::OpenOperands(TnxSqlContext* Context) {
  nxAssert(FTableRef1 && FTableRef2, "a join has two operands");
  const nxString leftName = jnOperandName(FTableRef1.get()), rightName = jnOperandName(FTableRef2.get());
  if (sameText(leftName, rightName))
    StatementError(cat({u"Ambiguous table reference:", rightName, FTableRef2->LocationStr()}));
  TL2 = FTableRef1->TableByQualifier(Context, FTableRef1->TablenameStr(), nxString());
  if (!TL2) ErrorUnableToOpenTableAt(FTableRef1->TablenameStr(), FTableRef1->Tablename());
  TL2Monitor = TL2->GetLifetimeMonitor();
  TR2 = FTableRef2->TableByQualifier(Context, FTableRef2->TablenameStr(), nxString());
  if (!TR2) ErrorUnableToOpenTableAt(FTableRef2->TablenameStr(), FTableRef2->Tablename());
  TR2Monitor = TR2->GetLifetimeMonitor();
  RL = FTableRef1->Refresh();
  RR = FTableRef2->Refresh();
  if (!sjteRequestClose) {
    auto* event = platform::create<TnxRequestCloseHandlerEvent>([this](platform::TObject*) { RequestClose(); });
    sjteRequestClose = TnxIntfPtr<InxRequestCloseHandler>(static_cast<InxRequestCloseHandlerEvent*>(event));
  }
  TL2->SetCloseNotification(sjteRequestClose);
  TR2->SetCloseNotification(sjteRequestClose);
}

// 9. The common columns merge as for USING: COALESCE, strict types but for
// FULL, so an unmatched row of either side shows its own value.
void TnxSqlJoinTableExp::BindNaturalColumns(TnxSqlContext* Context) {
  const nxString lSql = FTableRef1->SQLName(), rSql = FTableRef2->SQLName();
  FUsingCondExp.reset(platform::create<TnxSqlCondExp>(this));
  TnxOwned<TnxSqlCondTerm> term(platform::create<TnxSqlCondTerm>(FUsingCondExp.get()));
  for (std::int32_t i = 0; i < TL2->FieldCount(); ++i) {
    TnxSqlFieldProxy* a = TL2->FieldNC(i);
    TnxSqlFieldProxy* b = TR2->FieldByName(a->Name());
    if (!b) continue;
    a->SetExactReference(true);
    b->SetExactReference(true);
    jnAddEquality(term.get(), lSql, a, rSql, b);
    TnxSqlJoinColumn c;
    c.Name = a->Name();
    c.Exp.reset(jnMergedColumn(this, lSql, a, rSql, b, FJoinType != jtFullOuter));
    FColumns.push_back(std::move(c));
  }
  if (term->CondFactorCount() > 0) {
    FUsingCondExp->AddCondTerm(term.release());
    FUsingCondExp->MatchType(Context, nxtBoolean);
  } else {
    FUsingCondExp.reset();
  }
  for (std::int32_t i = 0; i < TL2->FieldCount(); ++i)
    if (ColumnIndex(TL2->FieldNC(i)->Name()) < 0) FColumns.push_back({TL2->FieldNC(i)->Name(), TL2->FieldNC(i), {}});
  for (std::int32_t i = 0; i < TR2->FieldCount(); ++i)
    if (ColumnIndex(TR2->FieldNC(i)->Name()) < 0) FColumns.push_back({TR2->FieldNC(i)->Name(), TR2->FieldNC(i), {}});
}

// A USING column may not be named with an operand's qualifier in the owner
// SELECT's select list or GROUP BY.
void TnxSqlJoinTableExp::CheckUsingReferences(const nxString& aColumn) {
  auto* select = platform::objectAs<TnxSqlSELECT>(OwnerSelect());
  if (!select) return;
  // Only a column reference of the item itself counts: a sub-query's own
  // USING list names its columns without any qualifier.
  if (TnxSqlSelectionList* items = select->SelectionList())
    for (std::int32_t s = 0; s < items->Count(); ++s)
      for (TnxSqlTableRef* ref : {FTableRef1.get(), FTableRef2.get()}) {
        const nxString name = jnOperandName(ref);
        if (name.empty()) continue;
        bool named = false;
        items->GetItem(s)->Traverse(
            [&](TnxSqlNode* aNode, platform::TObject*) {
              if (auto* f = platform::objectAs<TnxSqlFieldRef>(aNode))
                named = named || (!f->IsFunction() && sameText(f->TableNameStr(), name) &&
                                  sameText(f->FieldNameStr(), aColumn));
            },
            nullptr, false);
        if (named)
          throw EnxInternalSQLException(cat({u"Qualified selection reference of field used in using clause is not allowed (",
                                             name, u".", aColumn, u")!"}));
      }
  if (TnxSqlGroupColumnList* groups = select->GroupColumnList())
    for (std::int32_t g = 0; g < groups->Count(); ++g) {
      const nxString text = trimmed(groups->GetItem(g)->ToString());
      for (TnxSqlTableRef* ref : {FTableRef1.get(), FTableRef2.get()}) {
        const nxString qualified = cat({ref->TablenameStr(), u".", aColumn});
        if (sameText(text, qualified))
          throw EnxInternalSQLException(
              cat({u"Qualified grouping reference of field used in using clause is not allowed (", qualified, u")!"}));
      }
    }
}

// 10. The USING columns merge; the other columns follow, a right column
// named like a left one gets "_2", "_3", ...
void TnxSqlJoinTableExp::BindUsingColumns(TnxSqlContext* Context) {
  const nxString lSql = FTableRef1->SQLName(), rSql = FTableRef2->SQLName();
  FUsingCondExp.reset(platform::create<TnxSqlCondExp>(this));
  TnxOwned<TnxSqlCondTerm> term(platform::create<TnxSqlCondTerm>(FUsingCondExp.get()));
  try {
    for (std::int32_t u = 0; u < FUsingList->Count(); ++u) {
      const nxString column = FUsingList->GetItem(u)->ColumnNameStr();
      TnxSqlFieldProxy* a = TL2->FieldByName(column);
      if (!a) ErrorUnknownQualifiedColumn(lSql, column);
      TnxSqlFieldProxy* b = TR2->FieldByName(column);
      if (!b) ErrorUnknownQualifiedColumn(rSql, column);
      a->SetExactReference(true);
      b->SetExactReference(true);
      CheckUsingReferences(column);
      a->SetSlaveField(b);
      b->SetSlaveField(a);
      jnAddEquality(term.get(), lSql, a, rSql, b);
      TnxSqlJoinColumn c;
      c.Name = a->Name();
      c.Exp.reset(jnMergedColumn(this, lSql, a, rSql, b, FJoinType != jtFullOuter));
      FColumns.push_back(std::move(c));
    }
  } catch (...) {
    term.reset();
    FUsingCondExp.reset();
    throw;
  }
  FUsingCondExp->AddCondTerm(term.release());
  FUsingCondExp->MatchType(Context, nxtBoolean);
  const std::int32_t merged = std::int32_t(FColumns.size());
  for (std::int32_t i = 0; i < TL2->FieldCount(); ++i)
    if (ColumnIndex(TL2->FieldNC(i)->Name()) < 0) FColumns.push_back({TL2->FieldNC(i)->Name(), TL2->FieldNC(i), {}});
  for (std::int32_t i = 0; i < TR2->FieldCount(); ++i) {
    TnxSqlFieldProxy* f = TR2->FieldNC(i);
    const std::int32_t at = ColumnIndex(f->Name());
    if (at < 0) {
      FColumns.push_back({f->Name(), f, {}});
    } else if (at >= merged) {
      for (std::int32_t n = 2;; ++n) {
        const nxString name = cat({f->Name(), u"_", nxIntToStr(n)});
        if (ColumnIndex(name) < 0) {
          FColumns.push_back({name, f, {}});
          break;
        }
      }
    }
  }
}

// 11. ON or CROSS: every column of both operands; a right column named like
// one before it takes its table's name, then "_2", "_3", ...
void TnxSqlJoinTableExp::BindOnColumns(TnxSqlContext* Context) {
  for (std::int32_t i = 0; i < TL2->FieldCount(); ++i) FColumns.push_back({TL2->FieldNC(i)->Name(), TL2->FieldNC(i), {}});
  for (std::int32_t i = 0; i < TR2->FieldCount(); ++i) {
    TnxSqlFieldProxy* f = TR2->FieldNC(i);
    if (ColumnIndex(f->Name()) < 0) {
      FColumns.push_back({f->Name(), f, {}});
      continue;
    }
    const nxString qualified = TR2->Name().empty() ? f->Name() : cat({TR2->Name(), u".", f->Name()});
    if (ColumnIndex(qualified) < 0) {
      FColumns.push_back({qualified, f, {}});
      continue;
    }
    for (std::int32_t n = 2;; ++n) {
      const nxString name = cat({qualified, u"_", nxIntToStr(n)});
      if (ColumnIndex(name) < 0) {
        FColumns.push_back({name, f, {}});
        break;
      }
    }
  }
  if (FCondExp && FCondExp->GetType(Context) != nxtBoolean)
    throw EnxInternalSQLException(u"An ON condition of a JOIN must be an expression of Boolean type: \"%s\"",
                                  {trimmed(FCondExp->ToString())});
}

void TnxSqlJoinTableExp::LogColumnCounts() {
  TnxSqlNode* select = OwnerSelect();
  if (!select || !select->GetVerboseLogging()) return;
  select->LogVerbose(cat({u"Total columncount: ", nxIntToStr(TL2->FieldCount() + TR2->FieldCount())}));
  select->LogVerbose(cat({u"Referenced columncount: ", nxIntToStr(std::int32_t(FColumns.size()))}));
}

bool TnxSqlJoinTableExp::IsInsideOperand(const TnxSqlNode* aNode) const {
  for (const TnxSqlNode* n = aNode; n; n = n->Parent())
    if (n == FTableRef1.get() || n == FTableRef2.get()) return true;
  return false;
}

TnxSqlFieldProxy* TnxSqlJoinTableExp::BindColumn(TnxSqlContext* Context, bool aInAggregate,
                                                 const nxString& DatabaseName, const nxString& TableName,
                                                 const nxString& ColumnName, const nxString& SourceLoc,
                                                 TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle,
                                                 bool& aIsOuterReference, bool MustSucceed) {
  if (!FBound && !FBinding) Bind(Context);
  const bool qualified = !TableName.empty();
  const auto outer = [&](bool aMustSucceed) -> TnxSqlFieldProxy* {
    TnxSqlNode* parent = GetContextParent();
    return parent->BindColumn(Context, aInAggregate, DatabaseName, TableName, ColumnName, SourceLoc, BindingNode,
                              bsEmbedded, aIsOuterReference, aMustSucceed);
  };
  // 0. a query block inside an operand (a derived table) cannot see the
  // operands of this join, which may not even be open yet
  if (platform::objectAs<TnxSqlSelectBase>(BindingNode) && IsInsideOperand(BindingNode)) {
    if (GetContextParent()) return outer(MustSucceed);
    if (MustSucceed) ErrorUnknownColumn(ColumnName + SourceLoc);
    return nullptr;
  }
  // 1. and 2. a qualified name cannot reach a merged NATURAL or USING column
  if (qualified && (FNatural || (FUsingList && FUsingList->ReferencesFieldName(ColumnName)))) {
    if (!MustSucceed) return nullptr;
    ErrorUnknownQualifiedColumn(TableName, ColumnName + SourceLoc);
  }
  // 3. a correlation may not name the join's own operands
  if (qualified && BindingStyle == bsCorrelation &&
      (sameText(TableName, FTableRef1->AliasStr()) || sameText(TableName, FTableRef2->AliasStr()))) {
    if (!MustSucceed) return nullptr;
    throw EnxInternalSQLException(cat({u"Invalid reference to table alias: ", TableName, u".", ColumnName}));
  }
  if (qualified) {
    // 4. the operand the qualifier names (through a nested one's mapping), else an outer query
    TnxSqlTableProxy* t = nullptr;
    TnxSqlTableProxy* own = nullptr;
    TnxSqlTableRef* side = nullptr;
    {
      jnLookupDepth depth;
      t = FTableRef1->TableByQualifier(Context, TableName, DatabaseName);
      side = FTableRef1.get();
      own = TL2;
      if (!t) {
        t = FTableRef2->TableByQualifier(Context, TableName, DatabaseName);
        side = FTableRef2.get();
        own = TR2;
      }
    }
    if (t && t != own) {
      TnxSqlFieldProxy* inner = t->FieldByName(ColumnName);
      return inner ? side->MapField(Context, inner) : nullptr;
    }
    if (t) {
      if (TnxSqlFieldProxy* f = t->FieldByName(ColumnName)) return f;
      if (GetContextParent()) return outer(false);
      if (MustSucceed) ErrorUnknownQualifiedColumn(TableName, ColumnName);
      return nullptr;
    }
    if (GetContextParent()) {
      TnxSqlFieldProxy* f = outer(false);
      FIsDependent = f != nullptr;
      return f;
    }
    if (MustSucceed) ErrorUnknownQualifiedColumn(TableName, ColumnName + SourceLoc);
    return nullptr;
  }
  // 5. unqualified: one operand's column, or a merged one; both is ambiguous
  TnxSqlFieldProxy* left = TL2->FieldByName(ColumnName);
  if (TnxSqlFieldProxy* right = TR2->FieldByName(ColumnName)) {
    if (FUsingList || FNatural || !left) return right;
    throw EnxInternalSQLException(
        u"Ambiguous column reference: Field \"%s\" - member of (%s)",
        {ColumnName, cat({jnTableLabel(TL2), u"(", TL2->Alias(), u") / ", jnTableLabel(TR2), u"(", TR2->Alias(), u")"})});
  }
  if (left) return left;
  if (GetContextParent()) return outer(MustSucceed);
  if (MustSucceed) ErrorUnknownColumn(ColumnName + SourceLoc);
  return nullptr;
}

TnxSqlFieldProxy* TnxSqlJoinTableExp::FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                                           const nxString& TableName, const nxString& ColumnName) {
  TnxSqlNodeUse use(*this);
  if (!FBound && !FBinding) Bind(Context);
  const bool qualified = !TableName.empty();
  TnxSqlFieldProxy* found = nullptr;
  bool asked = false;
  // 1. A common column of a NATURAL join belongs to neither side alone; a
  // nested operand is judged by its result table.
  if (FNatural && qualified) {
    asked = true;
    found = FTableRef1->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
    if (found) {
      if (TR2->FieldByName(ColumnName)) return nullptr;
    } else {
      found = FTableRef2->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
      if (found && TL2->FieldByName(ColumnName)) return nullptr;
    }
  }
  // 2. a qualified merged USING column is not found by qualifier
  if (qualified && FUsingList && FUsingList->ReferencesFieldName(ColumnName)) return nullptr;
  if (qualified) {
    // 3. the operand's column, then where it lies in the result
    {
      jnLookupDepth depth;
      if (!asked) {
        found = FTableRef1->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
        if (!found) found = FTableRef2->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
      }
    }
    if (!found) return nullptr;
    EnsureResultTable(false, Context);
    TnxSqlTableProxy* result = ResultTable();
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      TnxSqlFieldProxy* f = FColumns[i].Field;
      if (f && (f == found || f->SlaveField() == found)) return result->FieldNC(std::int32_t(i));
    }
    if (FJoinType == jtFullOuter)
      for (std::size_t i = 0; i < FColumns.size(); ++i) {
        TnxSqlSimpleExpression* e = FColumns[i].Exp.get();
        if (e && (e->LeftFullSlaveField == found || e->RightFullSlaveField == found))
          return result->FieldNC(std::int32_t(i));
      }
    return nullptr;
  }
  // 4. unqualified: the left operand first
  if (TnxSqlFieldProxy* f = TL2->FieldByName(ColumnName)) return f;
  if (TnxSqlFieldProxy* f = TR2->FieldByName(ColumnName)) return f;
  ErrorUnknownColumn(ColumnName);
}

TnxSqlTableProxy* TnxSqlJoinTableExp::TableByQualifier(TnxSqlContext* Context, const nxString& TableName,
                                                       const nxString& DatabaseName) {
  if (TnxSqlTableProxy* t = FTableRef1->TableByQualifier(Context, TableName, DatabaseName)) return t;
  return FTableRef2->TableByQualifier(Context, TableName, DatabaseName);
}

TnxSqlFieldProxy* TnxSqlJoinTableExp::MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field) {
  if (!FBound && !FBinding) Bind(Context);
  const auto columnOf = [&](TnxSqlFieldProxy* f) -> TnxSqlFieldProxy* {
    for (std::size_t i = 0; i < FColumns.size(); ++i)
      if (f && FColumns[i].Field == f) return GetResultTable(Context)->FieldNC(std::int32_t(i));
    return nullptr;
  };
  if (TnxSqlFieldProxy* r = columnOf(Field)) return r;
  if (TnxSqlFieldProxy* r = columnOf(FTableRef1->MapField(Context, Field))) return r;
  return columnOf(FTableRef2->MapField(Context, Field));
}

TnxSqlTableProxy* TnxSqlJoinTableExp::GetFieldsFromTable(const nxString& TableName,
                                                         std::vector<TnxSqlFieldProxy*>& List,
                                                         TnxSqlContext* Context) {
  for (TnxSqlTableRef* ref : {FTableRef1.get(), FTableRef2.get()}) {
    if (!sameText(TableName, ref->AliasStr()) && !sameText(TableName, ref->TablenameStr())) continue;
    TnxSqlTableProxy* result = GetResultTable(Context);
    for (const TnxSqlJoinColumn& c : FColumns) {
      TnxSqlFieldProxy* f = c.Field;
      if (f && (ref->IsResultTable(f->OwnerTable()) ||
                (f->SlaveField() && ref->IsResultTable(f->SlaveField()->OwnerTable()))))
        List.push_back(f);
    }
    return result;
  }
  for (TnxSqlTableRef* ref : {FTableRef1.get(), FTableRef2.get()})
    if (TnxSqlJoinTableExp* nested = ref->NestedJoin())
      if (TnxSqlTableProxy* t = nested->GetFieldsFromTable(TableName, List, Context)) return t;
  return nullptr;
}

bool TnxSqlJoinTableExp::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  if (FUsingCondExp) return FUsingCondExp->DependsOn(Context, Table);
  return FCondExp && FCondExp->DependsOn(Context, Table);
}

TnxSqlTableRefresher TnxSqlJoinTableExp::Refresh() {
  // An operand read anew (per outer row, per round of a loop) makes the
  // joined rows anew too.
  if (!FIsDependent && !jnInRoutineOrLoop(this) && !RL && !RR) return {};
  return [this](TnxSqlContext* Context) { RefreshResult(Context); };
}

bool TnxSqlJoinTableExp::HasMetaTableBase() {
  if (!fHaveCheckedMetaTables) {
    fHaveCheckedMetaTables = true;
    fHasMetatable = false;
    if (TnxSqlRootNode* owner = Owner())
      owner->Traverse(
          [this](TnxSqlNode* aNode, platform::TObject*) {
            if (auto* ref = platform::objectAs<TnxSqlTableRef>(aNode))
              if (ref->Table() && ref->Table()->IsMetaTable()) fHasMetatable = true;
          },
          nullptr, true);
  }
  return fHasMetatable;
}

bool TnxSqlJoinTableExp::IsAmbiguousColumn(const nxString& ColumnName) {
  // A USING column is one merged column, not two.
  if (FNatural || (FUsingList && FUsingList->ReferencesFieldName(ColumnName))) return false;
  return FTableRef1 && FTableRef2 && FTableRef1->HasColumn(ColumnName) && FTableRef2->HasColumn(ColumnName);
}

bool TnxSqlJoinTableExp::IsResultTable(TnxSqlTableProxy* T) {
  return (FTableRef1 && FTableRef1->IsResultTable(T)) || (FTableRef2 && FTableRef2->IsResultTable(T));
}

bool TnxSqlJoinTableExp::IsUsingOrNaturalOperand(TnxSqlTableProxy* aTable) {
  if (!aTable) return false;
  if ((FNatural || FUsingList) && (aTable == TL2 || aTable == TR2)) return true;
  for (TnxSqlTableRef* ref : {FTableRef1.get(), FTableRef2.get()})
    if (TnxSqlJoinTableExp* nested = ref ? ref->NestedJoin() : nullptr)
      if (nested->IsUsingOrNaturalOperand(aTable)) return true;
  return false;
}

bool TnxSqlSELECT::IsUsingOrNaturalJoinOperand(TnxSqlTableProxy* aTable) {
  if (!FTableRefList) return false;
  for (std::int32_t i = 0; i < FTableRefList->Count(); ++i)
    if (TnxSqlJoinTableExp* join = FTableRefList->GetItem(i)->NestedJoin())
      if (join->IsUsingOrNaturalOperand(aTable)) return true;
  return false;
}

// ---------------------------------------------------------------- join: results

namespace {

TnxSqlOuterJoinMode jnOuterMode(TnxSqlJoinType aType) {
  return aType == jtLeftOuter    ? jmLeft
         : aType == jtRightOuter ? jmRight
         : aType == jtFullOuter  ? jmFull
                                 : jmNone;
}

}  // namespace

TnxSqlTableProxy* TnxSqlJoinTableExp::GetResultTable(TnxSqlContext* Context) {
  EnsureResultTable(true, Context);
  return ResultTable();
}

void TnxSqlJoinTableExp::EnsureResultTable(bool NeedData, TnxSqlContext* Context) {
  TnxSqlNodeUse use(*this);
  if (!FBound && !FBinding) Bind(Context);
  // The state lives as long as this node: the fill below may unbind and
  // bind the join again, never drop it.
  TnxSqlTableRun& run = Run();
  // Every execution of the statement runs in a context of its own: the
  // rows of one execution are never those of the next.
  if (NeedData && run.HaveData && Context && Context->ContextID != run.ContextID) run.HaveData = false;
  TnxOwned<TnxSqlTableProxy> reuse;
  if (NeedData && !run.HaveData && run.Result) reuse = std::move(run.Result);
  if (!run.Result) {
    std::int32_t read = 0;
    BuildResultTable(NeedData, Context, std::move(reuse), read);
    run.HaveData = NeedData;
  }
  if (run.HaveData) run.Stamp(Context);
}

void TnxSqlJoinTableExp::RefreshResult(TnxSqlContext* Context) {
  TnxSqlTableRun& run = Run();
  if (run.HaveData && Context && Context == run.Context && run.MadeIn(*Context)) return;
  run.HaveData = false;
  EnsureResultTable(true, Context);
}

namespace {

// One side of a join, owned by the join's fill: Open makes the side's rows
// for this run (a new run or round makes a derived table's or nested join's
// rows, a view and external indices current; a side read anew per outer row
// or round runs its refresher) and answers its table, nil once the table
// went (its rows came in another).
class TJoinSideInput final : public TnxSqlTableInput {
 public:
  TJoinSideInput(TnxSqlTableRef& aRef, const TnxSqlTableRefresher& aRefresh, TnxSqlTableProxy* aTable,
                 InxLifetimeMonitorRef* aMonitor, bool aNewRound)
      : siRef(aRef), siRefresh(aRefresh), siTable(aTable), siMonitor(aMonitor), siNewRound(aNewRound) {}
  TnxSqlTableProxy* Open(TnxSqlContext* aContext) override {
    if (siRefresh)
      siRefresh(aContext);
    else if (siNewRound)
      siRef.RefreshForRun(aContext);
    else
      siRef.MakeViewRows(aContext);  // bound again within the step: its columns alone
    return !siMonitor || siMonitor->IsAlive() ? siTable : nullptr;
  }

 private:
  TnxSqlTableRef& siRef;
  const TnxSqlTableRefresher& siRefresh;
  TnxSqlTableProxy* siTable;
  InxLifetimeMonitorRef* siMonitor;
  bool siNewRound;
};

}  // namespace

bool TnxSqlJoinTableExp::OpenOperandInputs(TnxSqlContext* Context, std::unique_ptr<TnxSqlTableInput>& aLeft,
                                           std::unique_ptr<TnxSqlTableInput>& aRight) {
  TnxSqlTableRun* run = nxSqlFindTableRun(Owner(), *this);
  // The step the join's rows were made in says nothing of operands bound
  // since: those hold their columns only.
  const bool newRound = !Context || !run || run->OperandRowsDue || Context->ContextID != run->ContextID ||
                        Context->Generation != run->Generation;
  aLeft = std::make_unique<TJoinSideInput>(*FTableRef1, RL, TL2, TL2Monitor.get(), newRound);
  aRight = std::make_unique<TJoinSideInput>(*FTableRef2, RR, TR2, TR2Monitor.get(), newRound);
  const bool left = aLeft->Open(Context) != nullptr;
  const bool opened = aRight->Open(Context) != nullptr && left;
  if (opened && run) run->OperandRowsDue = false;
  return opened;
}

void TnxSqlJoinTableExp::BuildResultTable(bool NeedData, TnxSqlContext* Context, TnxOwned<TnxSqlTableProxy> aReuse,
                                          std::int32_t& RecordsRead) {
  if (!FBound && !FBinding) Bind(Context);
  // The operands' rows this fill makes, its inputs until it ends.
  std::unique_ptr<TnxSqlTableInput> left, right;
  struct CloseInputs {
    std::unique_ptr<TnxSqlTableInput>& l;
    std::unique_ptr<TnxSqlTableInput>& r;
    void operator()() {
      if (r) r->Close();
      if (l) l->Close();
      r.reset();
      l.reset();
    }
    ~CloseInputs() { (*this)(); }
  } closeInputs{left, right};
  if (NeedData && !OpenOperandInputs(Context, left, right) && !FBinding) {
    // An operand's rows came in a table of other columns: the join binds
    // again and makes a new result table, which its readers learn of by
    // its end.
    closeInputs();
    aReuse.reset();
    Unbind();
    // Bound again with the operands' rows this once: the fill reads them.
    FOperandRowsAtBind = true;
    struct EndRowsAtBind {
      bool& b;
      ~EndRowsAtBind() { b = false; }
    } endRowsAtBind{FOperandRowsAtBind};
    Bind(Context);
  }
  TnxSqlDatabaseProxy* db = jnDatabase(this);
  if (!db) throw EnxSqlDatabaseProxyException(u"Database is nil!!");
  auto* owner = platform::objectAs<TnxSqlTableExp>(Parent());
  nxAssert(owner != nullptr, "a join sits in a table expression");
  // 1. the result table: the re-used one emptied, or a new one of the columns
  TnxOwned<TnxSqlTableProxy> built = std::move(aReuse);
  if (built) {
    built->Empty();
  } else {
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    std::vector<nxString> names;
    const auto taken = [&](const nxString& n) {
      for (const nxString& x : names)
        if (sameText(x, n)) return true;
      return false;
    };
    for (const TnxSqlJoinColumn& c : FColumns) {
      nxString name = nxSqlSanitizeName(c.Name);
      if (taken(name))
        for (std::int32_t n = 2;; ++n)
          if (nxString candidate = cat({name, nxIntToStr(n)}); !taken(candidate)) {
            name = candidate;
            break;
          }
      names.push_back(name);
      if (c.Field)
        defs->AddField(name, nxString(), c.Field->GetType(), c.Field->GetSize(), c.Field->GetDecimals(), 1, 1, false,
                       dtNull, platform::Variant(), false, c.Field->GetLocaleDesc(), false, nullptr);
      else
        defs->AddField(name, nxString(), c.Exp->GetType(Context), c.Exp->GetSize(Context), c.Exp->GetDecimals(Context),
                       1, 1, false, dtNull, platform::Variant(), false, nullptr, false, nullptr);
    }
    built.reset(db->CreateTemporaryTableWithoutIndex(*defs));
  }
  // Held from here: the columns the fill binds may look at the join's result.
  TnxSqlTableRun& run = Run();
  run.Result = std::move(built);
  TnxSqlTableProxy* result = run.Result.get();
  result->IsJoinResult = true;
  try {
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      const TnxSqlJoinColumn& c = FColumns[i];
      if (c.Field ? c.Field->ExactReference() : (c.Exp->LeftFullSlaveField && c.Exp->LeftFullSlaveField->ExactReference()))
        result->FieldNC(std::int32_t(i))->SetExactReference(true);
    }
    // 2. the row builder, made once per binding
    auto* select = platform::objectAs<TnxSqlSELECT>(OwnerSelect());
    if (!FRowBuilder) {
      TnxSqlCondExp* condition = FUsingCondExp ? FUsingCondExp.get() : FCondExp.get();
      FRowBuilder.reset(platform::create<TnxSqlRowBuilder>(Context, select, this, db, jnBlock(owner), condition,
                                                           owner->CopyBlobs(), select && select->IsSelection()));
      // An operand this join opened by name reads its query's filters.
      TnxSqlSelectBase* query = nullptr;
      for (TnxSqlNode* n = Parent(); n && !query; n = n->Parent()) query = platform::objectAs<TnxSqlSelectBase>(n);
      for (auto [table, ref] : {std::pair{TL2, FTableRef1.get()}, std::pair{TR2, FTableRef2.get()}}) {
        auto* range = platform::create<TnxSqlRowRange>(table);
        if (ref->IsOpenedTable(table)) range->SetJoinQuery(query);
        FRowBuilder->Sources()->Add(range);
      }
    }
    // 3. An unqualified selected column that both operands have is refused
    // (USING and NATURAL merge theirs).
    if (!FNatural && !FUsingList && select && select->SelectionList()) {
      TnxSqlSelectionList* items = select->SelectionList();
      for (std::int32_t s = 0; s < items->Count(); ++s) {
        TnxSqlSelection* item = items->GetItem(s);
        std::vector<TnxSqlFieldRef*> refs;
        item->Traverse(
            [&refs](TnxSqlNode* aNode, platform::TObject*) {
              if (auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode)) refs.push_back(ref);
            },
            nullptr, false);
        for (TnxSqlFieldRef* ref : refs) {
          if (!ref->TableNameStr().empty() || ref->FieldNameStr().empty() || ref->IsFunction()) continue;
          const nxString name = ref->FieldNameStr();
          if (TL2->FieldByName(name) && TR2->FieldByName(name))
            throw EnxInternalSQLException(
                u"Ambiguous column reference in selection list: Field \"%s\" in (%s) - TableRef1: %s - TableRef2: %s - at %s",
                {name, trimmed(item->ToString()), TL2->Name(), TR2->Name(), trimmed(ref->LocationStr())});
        }
      }
    }
    // 4. the row builder's column pairs
    FRowBuilder->ClearColumnList();
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      const TnxSqlJoinColumn& c = FColumns[i];
      if (c.Field)
        FRowBuilder->AddColumnField(c.Field, result->FieldNC(std::int32_t(i)));
      else
        FRowBuilder->AddColumnExpression(c.Exp.get(), result->FieldNC(std::int32_t(i)));
    }
    // 5. the rows, in one transaction
    if (NeedData) {
      FRowBuilder->SetTargetTable(result);
      db->StartTransaction(std::span<TnxSqlTableProxy* const>{}, false, true, false, false, false);
      try {
        result->BeginBatchPostMode();
        try {
          FRowBuilder->Execute(Context, owner->UseIndexes(), {}, jnOuterMode(FJoinType), nullptr, RecordsRead);
          result->EndBatchPostMode(false);
        } catch (...) {
          result->EndBatchPostMode(true);
          throw;
        }
      } catch (...) {
        FRowBuilder->SetTargetTable(nullptr);
        try {
          db->AbortTransaction();
        } catch (...) {
          // The first failure is the one to report.
        }
        throw;
      }
      FRowBuilder->SetTargetTable(nullptr);
      db->Commit();
    }
  } catch (...) {
    // 7. no partial result stays
    run.Result.reset();
    throw;
  }
}

TnxSqlRowBuilder* TnxSqlJoinTableExp::PlannedRowBuilder(TnxSqlContext* Context) {
  TnxSqlRowBuilder* rows = FRowBuilder.get();
  auto* owner = platform::objectAs<TnxSqlTableExp>(Parent());
  if (!rows || !owner || !Context || rows->Plan().Strategy != jsNone) return rows;
  // As the fill plans it (BuildResultTable), outside a transaction.
  rows->MakePlan(Context, owner->UseIndexes(), {}, jnOuterMode(FJoinType), nullptr);
  return rows;
}

TnxResult TnxSqlJoinTableExp::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                      std::int32_t& RecordsRead) {
  TnxSqlNodeUse use(*this);
  nxAssert(Owner() != nullptr, "a join executed by a statement has an owner");
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
  if (!FBound && !FBinding) Bind(Context);
  FreeResultTable();
  BuildResultTable(true, Context, nullptr, RecordsRead);
  // The caller takes the cursor; the proxy goes with this scope.
  TnxOwned<TnxSqlTableProxy> proxy = std::move(Run().Result);
  aLiveResult = false;
  aCursor = proxy->Cursor();
  proxy->SetLeaveCursorOpen(true);
  return 0;
}
