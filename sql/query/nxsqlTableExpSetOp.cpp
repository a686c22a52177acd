// Results of table expressions, terms and primaries, and the set operations
// that combine them: UNION [ALL] and EXCEPT [ALL] in the table expression,
// INTERSECT [ALL] in the term.
//
// A level with one operand hands its operand's result through. A level with
// set operations copies the first operand's rows into a new temporary table
// and keeps or removes rows by position-wise row match: two NULLs match, a
// NULL and a value do not, two values match when they compare equal
// (numbers by value, text by code units). UNION without ALL and EXCEPT and
// INTERSECT without ALL yield distinct rows; EXCEPT ALL keeps max(m - n, 0)
// copies of a row, INTERSECT ALL min(m, n).
//
// The copying and removing run in a transaction level of their own, nested
// inside the user's explicit transaction when one is open: a failure rolls
// back that level only and leaves the explicit transaction running.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "nxsqlBase.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlDataManip.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesCopier.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpRuns.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

namespace {

using TSetOpRow = std::vector<platform::Variant>;

[[noreturn]] void soConsistency(const char16_t* aWhat) {
  TnxSqlNode::StatementError(cat({u"Assertion failed in nxsqlTableExp: ", aWhat}));
}

bool soIsView(const TnxSqlNode* aNode) {
  const platform::ClassInfo* view = FindSqlNodeClass("TnxSqlCREATEVIEW");
  if (!view) return false;
  for (TnxSqlNode* p = aNode->Parent(); p; p = p->Parent())
    if (p->inheritsFrom(*view)) return true;
  return false;
}

// The transaction level of one set operation: committed by Commit, rolled
// back alone when the guard goes without it.
class TSetOpLevel {
 public:
  explicit TSetOpLevel(TnxSqlDatabaseProxy& aDatabase) : slDatabase(aDatabase) {
    const TnxResult result = slDatabase.StartTransaction(false, true, false, false);
    if (result != 0) throw EnxSqlException(result);
    slActive = true;
  }
  ~TSetOpLevel() {
    if (!slActive) return;
    try {
      slDatabase.AbortTransaction();
    } catch (...) {  // the set operation's own failure is the one to report
    }
  }
  TSetOpLevel(const TSetOpLevel&) = delete;
  TSetOpLevel& operator=(const TSetOpLevel&) = delete;
  void Commit() {
    slActive = false;
    slDatabase.Commit();
  }

 private:
  TnxSqlDatabaseProxy& slDatabase;
  bool slActive = false;
};

// The statement's text is printed only for a mismatch: printing it per operand made a chain of
// n operands cost n texts of n operands.
template <typename TextOf>
void soCheckColumnCount(TnxSqlTableProxy* aFirst, TnxSqlTableProxy* aOther, TextOf aText) {
  if (aOther->FieldCount() != aFirst->FieldCount())
    throw EnxInternalSQLException(u"Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"%s\"", {aText()});
}

// The first operand's column definitions widened against every other operand.
TnxOwned<TnxSqlFieldDefList> soCoercedDefs(TnxSqlTableProxy* aFirst, const std::vector<TnxSqlTableProxy*>& aOthers) {
  TnxOwned<TnxSqlFieldDefList> defs(aFirst->ExtractFieldDef());
  for (TnxSqlTableProxy* other : aOthers) {
    TnxOwned<TnxSqlFieldDefList> d(other->ExtractFieldDef());
    defs->CoerceTypes(*d);
  }
  return defs;
}

// Appends every row of aSource to aTarget, column i to column i.
void soAppendRows(TnxSqlTableProxy* aSource, TnxSqlTableProxy* aTarget, bool aIsView) {
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(true, aIsView));
  for (std::int32_t i = 0; i < aTarget->FieldCount(); ++i) copier->Add(aSource->FieldNC(i), aTarget->FieldNC(i));
  aTarget->BeginBatchPostMode();
  try {
    for (bool more = aSource->First(); more && !aSource->Eof(); more = aSource->Next()) {
      aTarget->Insert();
      copier->Execute();
      if (const TnxResult result = aTarget->Post(true)) throw EnxSqlTableProxyException(result);
    }
    aTarget->EndBatchPostMode(false);
  } catch (...) {
    aTarget->EndBatchPostMode(true);
    throw;
  }
}

// The first aCount columns of every row in scan order; with aIds also the
// record identifiers.
std::vector<TSetOpRow> soReadRows(TnxSqlTableProxy* aTable, std::int32_t aCount, std::vector<std::int64_t>* aIds) {
  std::vector<TSetOpRow> rows;
  for (bool more = aTable->First(); more && !aTable->Eof(); more = aTable->Next()) {
    TSetOpRow row(static_cast<std::size_t>(aCount));
    for (std::int32_t i = 0; i < aCount; ++i) row[std::size_t(i)] = aTable->FieldNC(i)->GetValue();
    rows.push_back(std::move(row));
    if (aIds) aIds->push_back(aTable->GetCurrentRecordID());
  }
  return rows;
}

bool soRowsMatch(const TSetOpRow& a, const TSetOpRow& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool nullA = a[i].isNullOrEmpty(), nullB = b[i].isNullOrEmpty();
    if (nullA || nullB) {
      if (nullA != nullB) return false;
      continue;
    }
    if (nxSqlCompareVariants(a[i], b[i], 0, 0) != 1) return false;
  }
  return true;
}

void soMakeDistinct(TnxSqlContext* Context, TnxSqlTableProxy* aTable, bool aIsView) {
  aTable->TransplantCursorFrom(aTable->CopyUnique(Context, true, true, false, aIsView, false));
}

// Columns whose matching values hash alike: binary numbers by value, text by
// its code units. Other columns are matched row by row.
enum class TSetOpKind : std::uint8_t { Other, Number, Text };

TSetOpKind soKind(TnxFieldType aType) {
  if (nxSqlIsIntegerType(aType) || aType == nxtSingle || aType == nxtDouble || aType == nxtExtended)
    return TSetOpKind::Number;
  if (nxSqlIsStringType(aType)) return TSetOpKind::Text;
  return TSetOpKind::Other;
}

// The kinds shared column by column, or empty when some column has none.
std::vector<TSetOpKind> soSharedKinds(TnxSqlTableProxy* a, TnxSqlTableProxy* b, std::int32_t aCount) {
  std::vector<TSetOpKind> kinds;
  for (std::int32_t i = 0; i < aCount; ++i) {
    const TSetOpKind k = soKind(a->FieldNC(i)->GetType());
    if (k == TSetOpKind::Other || k != soKind(b->FieldNC(i)->GetType())) return {};
    kinds.push_back(k);
  }
  return kinds;
}

// False when a value is not of its column's kind (the rows are then
// matched one by one).
bool soRowHash(const TSetOpRow& aRow, const std::vector<TSetOpKind>& aKinds, std::size_t& aHash) {
  std::size_t h = 0;
  for (std::size_t i = 0; i < aRow.size(); ++i) {
    const platform::Variant& v = aRow[i];
    std::size_t part = 0x51ed27u;
    if (!v.isNullOrEmpty()) {
      if (aKinds[i] == TSetOpKind::Number) {
        if (!v.isNumeric()) return false;
        const double d = v.toDouble();
        if (std::isnan(d)) return false;
        part = std::hash<double>()(d == 0 ? 0.0 : d);
      } else {
        if (!v.isString()) return false;
        part = std::hash<std::u16string>()(nxSqlVariantText(v));
      }
    }
    h = h * 1000003u ^ part;
  }
  aHash = h;
  return true;
}

// The indices of aOthers each row may match, in order: the rows of the same
// hash, or all of them when a row cannot be hashed.
class TSetOpCandidates {
 public:
  TSetOpCandidates(const std::vector<TSetOpRow>& aOthers, std::vector<TSetOpKind> aKinds)
      : scKinds(std::move(aKinds)), scHashed(!scKinds.empty()) {
    for (std::size_t o = 0; o < aOthers.size(); ++o) {
      scAll.push_back(o);
      std::size_t h = 0;
      if (scHashed && soRowHash(aOthers[o], scKinds, h))
        scBuckets[h].push_back(o);
      else
        scHashed = false;
    }
  }
  const std::vector<std::size_t>& For(const TSetOpRow& aRow) const {
    std::size_t h = 0;
    if (!scHashed || !soRowHash(aRow, scKinds, h)) return scAll;
    const auto it = scBuckets.find(h);
    return it == scBuckets.end() ? scNone : it->second;
  }

 private:
  std::vector<TSetOpKind> scKinds;
  bool scHashed;
  std::unordered_map<std::size_t, std::vector<std::size_t>> scBuckets;
  std::vector<std::size_t> scAll;
  std::vector<std::size_t> scNone;
};

// aRows' values as values of the result's column types: a set operation
// matches rows in the type that holds both sides, so a BIGINT beyond 2^53
// meets a DOUBLE PRECISION column rounded, as the rows copied into it are.
void soAsResultTypes(TnxSqlTableProxy* aResult, std::vector<TSetOpRow>& aRows) {
  for (std::int32_t i = 0; i < aResult->FieldCount(); ++i) {
    const TnxFieldType type = aResult->FieldNC(i)->GetType();
    if (type != nxtSingle && type != nxtDouble) continue;
    for (TSetOpRow& row : aRows) {
      platform::Variant& v = row[std::size_t(i)];
      if (v.isNullOrEmpty() || !v.isNumeric()) continue;
      v = type == nxtSingle ? platform::Variant(v.toSingle()) : platform::Variant(v.toDouble());
    }
  }
}

// Removes the result rows that aKeep rejects for their matches among
// aOther's rows. With aConsume each of aOther's rows matches one result row
// at most, the first unconsumed one in scan order (the ALL forms); without
// it the result is distinct beforehand.
void soFilterRows(TnxSqlTableProxy* aResult, TnxSqlTableProxy* aOther, bool aConsume, bool aKeepMatched) {
  const std::int32_t count = aResult->FieldCount();
  std::vector<std::int64_t> ids;
  const std::vector<TSetOpRow> rows = soReadRows(aResult, count, &ids);
  std::vector<TSetOpRow> others = soReadRows(aOther, count, nullptr);
  soAsResultTypes(aResult, others);
  const TSetOpCandidates candidates(others, soSharedKinds(aResult, aOther, count));
  std::vector<bool> consumed(others.size(), false);
  std::vector<std::int64_t> doomed;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool matched = false;
    for (std::size_t o : candidates.For(rows[r])) {
      if (aConsume && consumed[o]) continue;
      if (!soRowsMatch(rows[r], others[o])) continue;
      matched = true;
      if (aConsume) consumed[o] = true;
      break;
    }
    if (matched != aKeepMatched) doomed.push_back(ids[r]);
  }
  for (std::int64_t id : doomed) {
    TnxResult result = aResult->GetRecordByID(id, nxltWriteLock);
    if (result == 0) result = aResult->Delete();
    if (result != 0) throw EnxSqlTableProxyException(result);
  }
}

bool soIsBlobType(TnxFieldType aType) {
  return aType == nxtBlob || aType == nxtBlobMemo || aType == nxtBlobGraphic || aType == nxtBlobWideMemo;
}

// Hands a built set result's cursor to the caller; the proxy goes.
void soHandOut(TnxOwned<TnxSqlTableProxy> aTable, bool& aLiveResult, TnxAbstractCursor*& aCursor) {
  aCursor = aTable->Cursor();
  aLiveResult = false;
  aTable->SetLeaveCursorOpen(true);
}

void soFreeCallerCursor(TnxAbstractCursor*& aCursor) {
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
}

// ---------------------------------------------------------------- the operator

// What an operand does to the rows before it.
enum class TSetOpStep : std::uint8_t { First, Union, Except, Intersect };

struct TSetOpOperand {
  std::unique_ptr<TnxSqlTableInput> Input;
  TSetOpStep Step = TSetOpStep::First;
  bool All = false;
};

// A set operation, made from its node once per build: it owns one input per
// operand, in order. Open makes every operand's rows (the column counts are
// checked before a row is copied) and the result table; Fill copies and
// removes rows in a transaction level of its own; Close gives the operands
// back, the result staying with the operator until taken.
class TSetOperation final : public TnxSqlRowOperator {
 public:
  TSetOperation(TnxSqlNode& aNode, TnxSqlContext* aContext, std::vector<TSetOpOperand> aOperands)
      : soNode(aNode), soContext(aContext), soOperands(std::move(aOperands)) {}

  bool Open() override {
    for (TSetOpOperand& o : soOperands) {
      TnxSqlTableProxy* table = o.Input->Open(soContext);
      soTables.push_back(table);
      if (soTables.size() > 1) soCheckColumnCount(soTables[0], table, [this] { return soNode.ToString(); });
    }
    soDefs = soCoercedDefs(soTables[0], std::vector<TnxSqlTableProxy*>(soTables.begin() + 1, soTables.end()));
    soResult.reset(soTables[0]->Database()->CreateTemporaryTableWithoutIndex(*soDefs));
    return true;
  }

  void Fill() override {
    const bool isView = soIsView(&soNode);
    TnxSqlTableProxy* result = soResult.get();
    TSetOpLevel level(*soTables[0]->Database());
    soAppendRows(soTables[0], result, isView);
    for (std::size_t k = 1; k < soOperands.size(); ++k) {
      const TSetOpOperand& o = soOperands[k];
      switch (o.Step) {
        case TSetOpStep::Union:
          soAppendRows(soTables[k], result, isView);
          if (!o.All) soMakeDistinct(soContext, result, isView);
          break;
        case TSetOpStep::Except:
          for (std::int32_t i = 0; i < soDefs->Count(); ++i)
            if (soIsBlobType(soDefs->GetField(i)->fdType))
              throw EnxSqlException(u"All columns participating in an EXCEPT statement must be sortable (%s)",
                                    {soDefs->GetField(i)->fdName});
          // EXCEPT yields distinct rows; EXCEPT ALL removes one copy per row
          // of the operand.
          if (!o.All) soMakeDistinct(soContext, result, isView);
          soFilterRows(result, soTables[k], o.All, false);
          break;
        case TSetOpStep::Intersect:
          if (!o.All) soMakeDistinct(soContext, result, isView);
          soFilterRows(result, soTables[k], o.All, true);
          break;
        case TSetOpStep::First:
          soConsistency(u"a set operation with a second first operand");
      }
    }
    level.Commit();
  }

  void Close() override {
    // Only the inputs that opened, the last first.
    for (std::size_t k = soTables.size(); k-- > 0;) soOperands[k].Input->Close();
    soTables.clear();
  }

  TnxOwned<TnxSqlTableProxy> TakeResult() { return std::move(soResult); }

  // The result's columns, from the operands' columns, without a row.
  void Shape() {
    struct Closer {
      TSetOperation* op;
      ~Closer() { op->Close(); }
    } closer{this};
    Open();
  }

 private:
  TnxSqlNode& soNode;
  TnxSqlContext* soContext;
  std::vector<TSetOpOperand> soOperands;
  std::vector<TnxSqlTableProxy*> soTables;  // each opened operand's rows
  TnxOwned<TnxSqlFieldDefList> soDefs;
  TnxOwned<TnxSqlTableProxy> soResult;
};

// A primary's own rows (aRows false: its columns only): its query block's
// result or a routine's rows, held by that node.
class TPrimaryInput final : public TnxSqlTableInput {
 public:
  TPrimaryInput(TnxSqlNonJoinTablePrimary& aPrimary, bool aRows) : piPrimary(aPrimary), piRows(aRows) {}
  TnxSqlTableProxy* Open(TnxSqlContext* aContext) override { return piPrimary.GetResultTable(aContext, piRows); }

 private:
  TnxSqlNonJoinTablePrimary& piPrimary;
  bool piRows;
};

// A joined table's rows (aRows false: its columns only), held by the join.
class TJoinInput final : public TnxSqlTableInput {
 public:
  TJoinInput(TnxSqlJoinTableExp& aJoin, bool aRows) : jiJoin(aJoin), jiRows(aRows) {}
  TnxSqlTableProxy* Open(TnxSqlContext* aContext) override {
    jiJoin.EnsureResultTable(jiRows, aContext);
    return jiJoin.ResultTable();
  }

 private:
  TnxSqlJoinTableExp& jiJoin;
  bool jiRows;
};

// An operand that is a set operation itself: the operator is this input's
// (opened once: it takes the operands over), and so are its rows (aRows
// false: its columns only), which go at Close.
class TNestedSetInput final : public TnxSqlTableInput {
 public:
  TNestedSetInput(TnxSqlLockNode& aNode, std::vector<TSetOpOperand> aOperands, bool aRows)
      : niNode(aNode), niOperands(std::move(aOperands)), niRows(aRows) {}
  TnxSqlTableProxy* Open(TnxSqlContext* aContext) override {
    TnxSqlNodeUse use(niNode);
    TSetOperation op(niNode, aContext, std::move(niOperands));
    if (niRows)
      op.Run();
    else
      op.Shape();
    niResult = op.TakeResult();
    return niResult.get();
  }
  void Close() override { niResult.reset(); }

 private:
  TnxSqlLockNode& niNode;
  std::vector<TSetOpOperand> niOperands;
  bool niRows;
  TnxOwned<TnxSqlTableProxy> niResult;
};

std::unique_ptr<TnxSqlTableInput> soInputOf(TnxSqlNonJoinTableExp& aExp, bool aRows);
std::unique_ptr<TnxSqlTableInput> soInputOf(TnxSqlTableExp& aExp, bool aRows);
std::vector<TSetOpOperand> soOperandsOf(TnxSqlTableExp& aExp, bool aRows);
std::vector<TSetOpOperand> soOperandsOf(TnxSqlNonJoinTableTerm& aTerm, bool aRows);

std::unique_ptr<TnxSqlTableInput> soInputOf(TnxSqlNonJoinTablePrimary& aPrimary, bool aRows) {
  if (aPrimary.NonJoinTableExp()) return soInputOf(*aPrimary.NonJoinTableExp(), aRows);
  return std::make_unique<TPrimaryInput>(aPrimary, aRows);
}

std::unique_ptr<TnxSqlTableInput> soInputOf(TnxSqlNonJoinTableTerm& aTerm, bool aRows) {
  if (!aTerm.NonJoinTablePrimary()) soConsistency(u"table term without a first operand");
  if (aTerm.SetPrimariesCount() == 0) return soInputOf(*aTerm.NonJoinTablePrimary(), aRows);
  return std::make_unique<TNestedSetInput>(aTerm, soOperandsOf(aTerm, aRows), aRows);
}

std::unique_ptr<TnxSqlTableInput> soInputOf(TnxSqlNonJoinTableExp& aExp, bool aRows) {
  if (!aExp.NonJoinTableTerm()) soConsistency(u"non-join expression without a term");
  return soInputOf(*aExp.NonJoinTableTerm(), aRows);
}

// The first operand of a table expression, its set terms aside.
std::unique_ptr<TnxSqlTableInput> soFirstInputOf(TnxSqlTableExp& aExp, bool aRows) {
  if (aExp.NestedTableExp()) return soInputOf(*aExp.NestedTableExp(), aRows);
  if (aExp.JoinTableExp()) return std::make_unique<TJoinInput>(*aExp.JoinTableExp(), aRows);
  if (aExp.NonJoinTableExp()) return soInputOf(*aExp.NonJoinTableExp(), aRows);
  soConsistency(u"table expression without an operand");
}

std::unique_ptr<TnxSqlTableInput> soInputOf(TnxSqlTableExp& aExp, bool aRows) {
  if (aExp.SetTermCount() == 0) return soFirstInputOf(aExp, aRows);
  return std::make_unique<TNestedSetInput>(aExp, soOperandsOf(aExp, aRows), aRows);
}

// The operands' inputs (aRows false: their columns only).
std::vector<TSetOpOperand> soOperandsOf(TnxSqlTableExp& aExp, bool aRows) {
  std::vector<TSetOpOperand> operands;
  operands.push_back({soFirstInputOf(aExp, aRows), TSetOpStep::First, false});
  for (std::int32_t k = 0; k < aExp.SetTermCount(); ++k) {
    TnxSqlNonJoinTableTerm* term = aExp.SetTerm(k);
    operands.push_back(
        {soInputOf(*term, aRows), term->SetOp() == soUnion ? TSetOpStep::Union : TSetOpStep::Except, term->All()});
  }
  return operands;
}

std::vector<TSetOpOperand> soOperandsOf(TnxSqlNonJoinTableTerm& aTerm, bool aRows) {
  std::vector<TSetOpOperand> operands;
  operands.push_back({soInputOf(*aTerm.NonJoinTablePrimary(), aRows), TSetOpStep::First, false});
  for (std::int32_t k = 0; k < aTerm.SetPrimariesCount(); ++k) {
    TnxSqlNonJoinTablePrimary* p = aTerm.SetPrimary(k);
    operands.push_back({soInputOf(*p, aRows), TSetOpStep::Intersect, p->All()});
  }
  return operands;
}

// A set result built for aNode: the one made in Context's step, else one
// aBuild makes now. The held proxy stays (bound fields point into it): the
// new rows' cursor moves into it, and the new proxy goes. Without
// aNeedData the held result serves, rows or not, else aBuild makes one of
// the columns alone (binding makes no rows), left unstamped for the run.
TnxSqlTableProxy* soRunResult(TnxSqlRootNode* aRoot, const TnxSqlNode& aNode, TnxSqlContext* Context,
                              bool aNeedData, const std::function<TnxOwned<TnxSqlTableProxy>(bool)>& aBuild) {
  if (TnxSqlTableRun* run = nxSqlFindTableRun(aRoot, aNode);
      run && run->Result && (!aNeedData || (Context && run->MadeIn(*Context))))
    return run->Result.get();
  if (!aNeedData) {
    TnxSqlTableRun& run = nxSqlTableRunOf(aRoot, aNode);
    run.Result = aBuild(false);
    return run.Result.get();
  }
  TnxOwned<TnxSqlTableProxy> result = aBuild(true);
  TnxSqlTableRun& run = nxSqlTableRunOf(aRoot, aNode);
  if (Context) run.Stamp(Context);
  if (run.Result)
    run.Result->TransplantCursorFrom(result.release());
  else
    run.Result = std::move(result);
  return run.Result.get();
}

}  // namespace

// ---------------------------------------------------------------- primary

TnxSqlTableProxy* TnxSqlNonJoinTablePrimary::GetResultTable(TnxSqlContext* Context, bool aNeedData) {
  TnxSqlNodeUse use(*this);
  if (FExecStatement) {
    const TnxSqlCallTableSource source = nxSqlHooksOf(Context).CallTableSource;
    if (!source) ErrorNotImplemented(u"TnxSqlNonJoinTablePrimary: routine call as a table source");
    return source(FExecStatement.get(), Context);
  }
  if (FSelectSt) return FSelectSt->GetResultTable(Context, aNeedData);
  if (FNonJoinTableExp) return FNonJoinTableExp->GetResultTable(Context, aNeedData);
  soConsistency(u"table primary without an operand");
}

TnxResult TnxSqlNonJoinTablePrimary::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                             std::int32_t& RecordsRead) {
  TnxSqlNodeUse use(*this);
  std::int32_t rowsAffected = 0;
  if (FExecStatement) return FExecStatement->Execute(Context, aLiveResult, aCursor, RecordsRead, rowsAffected);
  if (FSelectSt) return FSelectSt->Execute(Context, aLiveResult, aCursor, RecordsRead, rowsAffected);
  if (FNonJoinTableExp) return FNonJoinTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead);
  soConsistency(u"table primary without an operand");
}

void TnxSqlNonJoinTablePrimary::PrepareResultTable(TnxSqlContext* Context, bool NeedData) {
  if (FSelectSt)
    FSelectSt->GetResultTable(Context, NeedData);
  else if (FNonJoinTableExp)
    FNonJoinTableExp->EnsureResultTable(Context, NeedData);
}

TnxSqlTableRefresher TnxSqlNonJoinTablePrimary::GetRefresh() {
  if (FSelectSt) return FSelectSt->GetRefresh();
  return FNonJoinTableExp ? FNonJoinTableExp->GetRefresh() : nullptr;
}

bool TnxSqlNonJoinTablePrimary::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  if (FSelectSt) return FSelectSt->DependsOn(Table, Context);
  return FNonJoinTableExp && FNonJoinTableExp->DependsOn(Context, Table);
}

// ---------------------------------------------------------------- term

void TnxSqlNonJoinTableTerm::FreeResultTable(bool aGone) {
  if (aGone) {
    nxSqlDropTableRun(Owner(), *this);
  } else if (TnxSqlTableRun* run = nxSqlFindTableRun(Owner(), *this)) {
    *run = TnxSqlTableRun();
  }
}

TnxSqlTableProxy* TnxSqlNonJoinTableTerm::ResultTable() const {
  const TnxSqlTableRun* run = nxSqlFindTableRun(Owner(), *this);
  return run ? run->Result.get() : nullptr;
}

TnxSqlTableProxy* TnxSqlNonJoinTableTerm::GetResultTable(TnxSqlContext* Context, bool aNeedData) {
  TnxSqlNodeUse use(*this);
  if (!FNonJoinTablePrimary) soConsistency(u"table term without a first operand");
  if (FSetPrimaries.empty()) return FNonJoinTablePrimary->GetResultTable(Context, aNeedData);
  return soRunResult(Owner(), *this, Context, aNeedData,
                     [&](bool aRows) { return BuildIntersectResult(Context, aRows); });
}

TnxResult TnxSqlNonJoinTableTerm::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                          std::int32_t& RecordsRead) {
  TnxSqlNodeUse use(*this);
  if (!FNonJoinTablePrimary) soConsistency(u"table term without a first operand");
  if (FSetPrimaries.empty()) return FNonJoinTablePrimary->Execute(Context, aLiveResult, aCursor, RecordsRead);
  soFreeCallerCursor(aCursor);
  soHandOut(BuildIntersectResult(Context), aLiveResult, aCursor);
  return 0;
}

void TnxSqlNonJoinTableTerm::EnsureResultTable(TnxSqlContext* Context, bool NeedData) {
  if (!FNonJoinTablePrimary) soConsistency(u"table term without a first operand");
  FNonJoinTablePrimary->PrepareResultTable(Context, NeedData);
}

TnxSqlTableRefresher TnxSqlNonJoinTableTerm::GetRefresh() {
  if (!FNonJoinTablePrimary) return nullptr;
  if (FSetPrimaries.empty()) return FNonJoinTablePrimary->GetRefresh();
  // An operand read anew (per outer row, per round of a loop) makes the
  // INTERSECT anew.
  bool refreshed = static_cast<bool>(FNonJoinTablePrimary->GetRefresh());
  for (std::size_t k = 0; k < FSetPrimaries.size() && !refreshed; ++k)
    refreshed = static_cast<bool>(FSetPrimaries[k]->GetRefresh());
  if (!refreshed) return nullptr;
  return [this](TnxSqlContext* Context) { GetResultTable(Context, true); };
}

bool TnxSqlNonJoinTableTerm::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  if (!FNonJoinTablePrimary) soConsistency(u"table term without a first operand");
  return FNonJoinTablePrimary->DependsOn(Context, Table);
}

TnxOwned<TnxSqlTableProxy> TnxSqlNonJoinTableTerm::BuildIntersectResult(TnxSqlContext* Context, bool aRows) {
  if (!FNonJoinTablePrimary) soConsistency(u"table term without a first operand");
  TSetOperation op(*this, Context, soOperandsOf(*this, aRows));
  if (aRows)
    op.Run();
  else
    op.Shape();
  return op.TakeResult();
}

// ---------------------------------------------------------------- non-join expression

TnxSqlTableProxy* TnxSqlNonJoinTableExp::GetResultTable(TnxSqlContext* Context, bool aNeedData) {
  if (!FNonJoinTableTerm) soConsistency(u"non-join expression without a term");
  return FNonJoinTableTerm->GetResultTable(Context, aNeedData);
}

TnxResult TnxSqlNonJoinTableExp::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                         std::int32_t& RecordsRead) {
  if (!FNonJoinTableTerm) soConsistency(u"non-join expression without a term");
  return FNonJoinTableTerm->Execute(Context, aLiveResult, aCursor, RecordsRead);
}

void TnxSqlNonJoinTableExp::EnsureResultTable(TnxSqlContext* Context, bool NeedData) {
  if (!FNonJoinTableTerm) soConsistency(u"non-join expression without a term");
  FNonJoinTableTerm->EnsureResultTable(Context, NeedData);
}

TnxSqlTableRefresher TnxSqlNonJoinTableExp::GetRefresh() {
  return FNonJoinTableTerm ? FNonJoinTableTerm->GetRefresh() : nullptr;
}

bool TnxSqlNonJoinTableExp::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  if (!FNonJoinTableTerm) soConsistency(u"non-join expression without a term");
  return FNonJoinTableTerm->DependsOn(Context, Table);
}

TnxSqlTableProxy* TnxSqlNonJoinTableExp::ResultTable() const {
  return FNonJoinTableTerm ? FNonJoinTableTerm->ResultTable() : nullptr;
}

// ---------------------------------------------------------------- table expression

void TnxSqlTableExp::FreeResultTable(bool aGone) {
  if (aGone) {
    nxSqlDropTableRun(this, *this);
  } else if (TnxSqlTableRun* run = nxSqlFindTableRun(this, *this)) {
    *run = TnxSqlTableRun();
  }
}

TnxSqlTableProxy* TnxSqlTableExp::ResultTable() const {
  const TnxSqlTableRun* run = nxSqlFindTableRun(this, *this);
  return run ? run->Result.get() : nullptr;
}

TnxSqlTableProxy* TnxSqlTableExp::FirstOperandResult(TnxSqlContext* Context, bool aNeedData) {
  if (FNestedTableExp) return FNestedTableExp->GetResultTable(Context, aNeedData);
  if (FJoinTableExp) {
    FJoinTableExp->EnsureResultTable(aNeedData, Context);
    return FJoinTableExp->ResultTable();
  }
  if (FNonJoinTableExp) return FNonJoinTableExp->GetResultTable(Context, aNeedData);
  soConsistency(u"table expression without an operand");
}

TnxSqlTableProxy* TnxSqlTableExp::GetResultTable(TnxSqlContext* Context, bool aNeedData) {
  TnxSqlNodeUse use(*this);
  if (FSetTerms.empty()) return FirstOperandResult(Context, aNeedData);
  return soRunResult(this, *this, Context, aNeedData, [&](bool aRows) { return BuildSetResult(Context, aRows); });
}

TnxSqlTableProxy* TnxSqlTableExp::RefreshForRun(TnxSqlContext* Context) {
  TnxSqlNodeUse use(*this);
  if (FSetTerms.empty() && FNestedTableExp) return FNestedTableExp->RefreshForRun(Context);
  if (FSetTerms.empty() && FJoinTableExp) {
    FJoinTableExp->RefreshResult(Context);
    return FJoinTableExp->ResultTable();
  }
  return GetResultTable(Context, true);
}

TnxResult TnxSqlTableExp::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                  std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  if (FSetTerms.empty()) {
    if (FNestedTableExp) return FNestedTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    if (FJoinTableExp) return FJoinTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead);
    if (FNonJoinTableExp) return FNonJoinTableExp->Execute(Context, aLiveResult, aCursor, RecordsRead);
    soConsistency(u"table expression without an operand");
  }
  soFreeCallerCursor(aCursor);
  soHandOut(BuildSetResult(Context), aLiveResult, aCursor);
  return 0;
}

void TnxSqlTableExp::PrepareResultTables(TnxSqlContext* Context, bool NeedData, TnxSqlNode* Select) {
  TnxSqlNodeUse use(*this);
  if (FNestedTableExp) FNestedTableExp->PrepareResultTables(Context, NeedData, Select);
  if (FJoinTableExp) FJoinTableExp->EnsureResultTable(NeedData, Context);
  if (FNonJoinTableExp) FNonJoinTableExp->EnsureResultTable(Context, NeedData);
  for (auto& t : FSetTerms) t->EnsureResultTable(Context, NeedData);
}

TnxSqlTableRefresher TnxSqlTableExp::GetRefresh() {
  TnxSqlTableRefresher first;
  if (FNonJoinTableExp)
    first = FNonJoinTableExp->GetRefresh();
  else if (FNestedTableExp)
    first = FNestedTableExp->GetRefresh();
  else if (FJoinTableExp)
    first = FJoinTableExp->Refresh();
  if (FSetTerms.empty()) return first;
  // An operand read anew (per outer row, per round of a loop) makes the
  // UNION or EXCEPT anew.
  bool refreshed = static_cast<bool>(first);
  for (std::size_t k = 0; k < FSetTerms.size() && !refreshed; ++k)
    refreshed = static_cast<bool>(FSetTerms[k]->GetRefresh());
  if (!refreshed) return nullptr;
  return [this](TnxSqlContext* Context) { GetResultTable(Context, true); };
}

bool TnxSqlTableExp::CheckNoDups(TnxSqlContext* Context) {
  return !GetResultTable(Context, true)->HasDuplicates(Context, true);
}

bool TnxSqlTableExp::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  bool depends = false;
  if (FNestedTableExp)
    depends = FNestedTableExp->DependsOn(Context, Table);
  else if (FJoinTableExp)
    depends = FJoinTableExp->DependsOn(Context, Table);
  else if (FNonJoinTableExp)
    depends = FNonJoinTableExp->DependsOn(Context, Table);
  for (std::size_t i = 0; i < FSetTerms.size() && !depends; ++i) depends = FSetTerms[i]->DependsOn(Context, Table);
  return depends;
}

TnxOwned<TnxSqlTableProxy> TnxSqlTableExp::BuildSetResult(TnxSqlContext* Context, bool aRows) {
  TSetOperation op(*this, Context, soOperandsOf(*this, aRows));
  if (aRows)
    op.Run();
  else
    op.Shape();
  return op.TakeResult();
}
