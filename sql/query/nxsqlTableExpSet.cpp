// Table expressions with their set operations: the table expression, the
// non-join expression, its term (INTERSECT operands) and its primaries.
#include <functional>

#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

// ---------------------------------------------------------------- primary

TnxSqlNonJoinTablePrimary::~TnxSqlNonJoinTablePrimary() = default;

// The primary owns aSelect from here on, and reset drops the SELECT it held before. LoadFromStream
// rejects a primary whose SELECT, nested expression and routine call are not exactly one, so a
// setter should not leave a second operand set.
void TnxSqlNonJoinTablePrimary::SetSelectSt(TnxSqlSELECT* aSelect) { FSelectSt.reset(aSelect); }
void TnxSqlNonJoinTablePrimary::SetNonJoinTableExp(TnxSqlNonJoinTableExp* aExp) { FNonJoinTableExp.reset(aExp); }

// Asks each operand that is present, in the order SELECT, nested expression, routine call, and
// stops at the first that refers to the table. A primary with no operand answers false.
bool TnxSqlNonJoinTablePrimary::RefersTo(const nxString& aTableName) {
  return (FSelectSt && FSelectSt->RefersTo(aTableName)) ||
         (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName)) ||
         (FExecStatement && FExecStatement->RefersTo(aTableName));
}
// SELECT and routine call are asked through RefersTo2, and the nested expression through its
// two-argument RefersTo. All three give the same table-and-column answer.
bool TnxSqlNonJoinTablePrimary::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return (FSelectSt && FSelectSt->RefersTo2(aTableName, aColumnName)) ||
         (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName, aColumnName)) ||
         (FExecStatement && FExecStatement->RefersTo2(aTableName, aColumnName));
}
bool TnxSqlNonJoinTablePrimary::RefersToContextVars(TnxSqlContext* Context) {
  return (FSelectSt && FSelectSt->RefersToContextVars(Context)) ||
         (FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(Context)) ||
         (FExecStatement && FExecStatement->RefersToContextVars(Context));
}
// The || chain stops at the first operand whose Simplify returns true. When a primary has more
// than one operand, the later ones are not simplified on that call.
bool TnxSqlNonJoinTablePrimary::Simplify(TnxSqlContext* Context) {
  return (FSelectSt && FSelectSt->Simplify(Context)) || (FNonJoinTableExp && FNonJoinTableExp->Simplify(Context)) ||
         (FExecStatement && FExecStatement->Simplify(Context));
}
// Unlike Simplify, every operand present is unbound, with no early stop.
void TnxSqlNonJoinTablePrimary::Unbind() {
  if (FSelectSt) FSelectSt->Unbind();
  if (FNonJoinTableExp) FNonJoinTableExp->Unbind();
  if (FExecStatement) FExecStatement->Unbind();
}
// An incompatible source goes to ErrorNotCompatible before anything is copied. Each operand is
// then cloned with this node as its parent and replaces the old one, so the copy shares no child
// nodes with Source.
void TnxSqlNonJoinTablePrimary::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlNonJoinTablePrimary>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlLockNode::Assign(Source);
  FExecStatement.reset(cloneOf(s->FExecStatement.get(), this));
  FSelectSt.reset(cloneOf(s->FSelectSt.get(), this));
  FNonJoinTableExp.reset(cloneOf(s->FNonJoinTableExp.get(), this));
  FAll = s->FAll;
}
// The new node is created under AParent and filled by Assign. release hands ownership of it to the
// caller.
TnxSqlNode* TnxSqlNonJoinTablePrimary::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlNonJoinTablePrimary>(AParent);
  n->Assign(*this);
  return n.release();
}
// Two primaries are equal when the other is a primary, each operand pair matches through same and
// the ALL flag agrees.
bool TnxSqlNonJoinTablePrimary::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlNonJoinTablePrimary>(ANode);
  return o && same(FSelectSt.get(), o->FSelectSt.get()) && same(FNonJoinTableExp.get(), o->FNonJoinTableExp.get()) &&
         same(FExecStatement.get(), o->FExecStatement.get()) && o->FAll == FAll;
}
// Reads in the order SaveToStream writes: nested expression, SELECT, routine call, ALL flag. Each
// operand is read as optional because a valid primary carries only one of them.
void TnxSqlNonJoinTablePrimary::LoadFromStream(TnxSqlPSMReader& Stream) {
  FNonJoinTableExp.reset(readNode<TnxSqlNonJoinTableExp>(Stream, this, true));
  FSelectSt.reset(readNode<TnxSqlSELECT>(Stream, this, true));
  FExecStatement.reset(readNode<TnxSqlRootNode>(Stream, this, true));
  FAll = Stream.ReadBool();
  // Counts the operands present. A stream with only a SELECT gives 0+1+0 = 1 and passes. A stream
  // with both a SELECT and a nested expression gives 2 and is marked corrupt, as is one with none.
  // If the named class cannot be found, any routine-call operand is rejected.
  if (int(bool(FNonJoinTableExp)) + int(bool(FSelectSt)) + int(bool(FExecStatement)) != 1)
    Stream.Corrupt(u"table primary without exactly one operand");
  // A routine call, named by its class: the statement module above defines it.
  if (const platform::ClassInfo* call = FindSqlNodeClass("TnxSqlExecStatement");
      FExecStatement && (!call || !FExecStatement->inheritsFrom(*call)))
    Stream.Corrupt(u"table primary whose routine call is another statement");
}
// The write order must stay in step with LoadFromStream. The Opt writes let the two absent
// operands be stored as empty.
void TnxSqlNonJoinTablePrimary::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNodeOpt(FNonJoinTableExp.get());
  Stream.WriteNodeOpt(FSelectSt.get());
  Stream.WriteNodeOpt(FExecStatement.get());
  Stream.WriteBool(FAll);
}
// The routine call wins over the SELECT, and the SELECT over the nested expression. Only the
// nested expression is wrapped in parentheses, with a leading space. A primary with no operand
// prints as an empty string.
nxString TnxSqlNonJoinTablePrimary::ToString() const {
  if (FExecStatement) return FExecStatement->ToString();
  if (FSelectSt) return FSelectSt->ToString();
  if (FNonJoinTableExp) return cat({u" (", FNonJoinTableExp->ToString(), u")"});
  return nxString();
}
// Pre-order: the callback sees the primary before its operands.
void TnxSqlNonJoinTablePrimary::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                         bool IncludeNested) {
  Callback(this, UserData);
  if (FNonJoinTableExp) FNonJoinTableExp->Traverse(Callback, UserData, IncludeNested);
  if (FSelectSt) FSelectSt->Traverse(Callback, UserData, IncludeNested);
  if (FExecStatement) FExecStatement->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- term

TnxSqlNonJoinTableTerm::~TnxSqlNonJoinTableTerm() { FreeResultTable(true); }

void TnxSqlNonJoinTableTerm::SetNonJoinTablePrimary(TnxSqlNonJoinTablePrimary* aPrimary) {
  FNonJoinTablePrimary.reset(aPrimary);
}
// aPrimary must not be null, since its ALL flag is set before it is stored. The flag travels with
// the operand, so ToString can print INTERSECT or INTERSECT ALL in front of each operand
// separately. The term takes ownership.
void TnxSqlNonJoinTableTerm::AddSetPrimary(TnxSqlNonJoinTablePrimary* aPrimary, bool aAll) {
  aPrimary->SetAll(aAll);
  FSetPrimaries.emplace_back(aPrimary);
}
// Looks at the first primary, then each INTERSECT operand in order, and returns at the first hit.
bool TnxSqlNonJoinTableTerm::RefersTo(const nxString& aTableName) {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->RefersTo(aTableName)) return true;
  for (auto& p : FSetPrimaries)
    if (p->RefersTo(aTableName)) return true;
  return false;
}
// Same order as the single-name form, asking about the table and the column together.
bool TnxSqlNonJoinTableTerm::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->RefersTo(aTableName, aColumnName)) return true;
  for (auto& p : FSetPrimaries)
    if (p->RefersTo(aTableName, aColumnName)) return true;
  return false;
}
// Same first-primary-then-operands order as RefersTo.
bool TnxSqlNonJoinTableTerm::RefersToContextVars(TnxSqlContext* Context) {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->RefersToContextVars(Context)) return true;
  for (auto& p : FSetPrimaries)
    if (p->RefersToContextVars(Context)) return true;
  return false;
}
// Stops at the first part whose Simplify returns true. The remaining INTERSECT operands are left
// for a later call.
bool TnxSqlNonJoinTableTerm::Simplify(TnxSqlContext* Context) {
  if (FNonJoinTablePrimary && FNonJoinTablePrimary->Simplify(Context)) return true;
  for (auto& p : FSetPrimaries)
    if (p->Simplify(Context)) return true;
  return false;
}
// The term's own result table is freed between unbinding the first primary and its INTERSECT
// operands.
void TnxSqlNonJoinTableTerm::Unbind() {
  if (FNonJoinTablePrimary) FNonJoinTablePrimary->Unbind();
  FreeResultTable();
  for (auto& p : FSetPrimaries) p->Unbind();
}
// FAll and FSetOp describe how this term joins the preceding part of its table expression, so they
// are copied with it. The operand list is cleared before cloning so that Source's operands
// replace, rather than extend, the old ones.
void TnxSqlNonJoinTableTerm::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlNonJoinTableTerm>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlLockNode::Assign(Source);
  FNonJoinTablePrimary.reset(cloneOf(s->FNonJoinTablePrimary.get(), this));
  FAll = s->FAll;
  FSetOp = s->FSetOp;
  FSetPrimaries.clear();
  for (const auto& p : s->FSetPrimaries) FSetPrimaries.emplace_back(cloneOf(p.get(), this));
}
TnxSqlNode* TnxSqlNonJoinTableTerm::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlNonJoinTableTerm>(AParent);
  n->Assign(*this);
  return n.release();
}
// The INTERSECT operands are not compared.
bool TnxSqlNonJoinTableTerm::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlNonJoinTableTerm>(ANode);
  return o && same(FNonJoinTablePrimary.get(), o->FNonJoinTablePrimary.get()) && o->FAll == FAll &&
         o->FSetOp == FSetOp;
}
// The first primary is read as required, unlike the optional operands inside a primary. Only
// soUnion or soExcept are accepted as the term's operation. INTERSECT is not stored as a term
// operation because its operands live in FSetPrimaries.
void TnxSqlNonJoinTableTerm::LoadFromStream(TnxSqlPSMReader& Stream) {
  FNonJoinTablePrimary.reset(readNode<TnxSqlNonJoinTablePrimary>(Stream, this, false));
  FAll = Stream.ReadBool();
  const std::int32_t op = Stream.ReadInt();
  if (op != soUnion && op != soExcept) Stream.Corrupt(u"set term with an unknown operation");
  FSetOp = TnxSqlSetOp(op);
  FSetPrimaries.clear();
  // The count is followed by that many INTERSECT operands, each read as a required primary owned
  // by this term.
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i)
    FSetPrimaries.emplace_back(readNode<TnxSqlNonJoinTablePrimary>(Stream, this, false));
}
// Layout: first primary, ALL flag, operation, operand count, operands. This must match
// LoadFromStream field for field.
void TnxSqlNonJoinTableTerm::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FNonJoinTablePrimary.get());
  Stream.WriteBool(FAll);
  Stream.WriteInt(FSetOp);
  Stream.WriteInt(SetPrimariesCount());
  for (const auto& p : FSetPrimaries) Stream.WriteNode(p.get());
}
// The first primary, then each INTERSECT operand, so the text parses back.
nxString TnxSqlNonJoinTableTerm::ToString() const {
  nxString s = FNonJoinTablePrimary ? FNonJoinTablePrimary->ToString() : nxString();
  // The term's own FAll and FSetOp are not printed here; TnxSqlTableExp::ToString prints them. For
  // two operands it gives, for example, "SELECT a FROM t INTERSECT ALL SELECT b FROM u".
  for (const auto& p : FSetPrimaries) s += (p->All() ? u" INTERSECT ALL " : u" INTERSECT ") + p->ToString();
  return s;
}
// Pre-order: term, then first primary, then each INTERSECT operand.
void TnxSqlNonJoinTableTerm::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                      bool IncludeNested) {
  Callback(this, UserData);
  if (FNonJoinTablePrimary) FNonJoinTablePrimary->Traverse(Callback, UserData, IncludeNested);
  for (auto& p : FSetPrimaries) p->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- non-join expression

TnxSqlNonJoinTableExp::~TnxSqlNonJoinTableExp() = default;

// The non-join expression holds a single term and owns it. Every query below just forwards to that
// term and answers false when it is absent.
void TnxSqlNonJoinTableExp::SetNonJoinTableTerm(TnxSqlNonJoinTableTerm* aTerm) { FNonJoinTableTerm.reset(aTerm); }
bool TnxSqlNonJoinTableExp::RefersTo(const nxString& aTableName) {
  return FNonJoinTableTerm && FNonJoinTableTerm->RefersTo(aTableName);
}
bool TnxSqlNonJoinTableExp::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return FNonJoinTableTerm && FNonJoinTableTerm->RefersTo(aTableName, aColumnName);
}
bool TnxSqlNonJoinTableExp::RefersToContextVars(TnxSqlContext* Context) {
  return FNonJoinTableTerm && FNonJoinTableTerm->RefersToContextVars(Context);
}
bool TnxSqlNonJoinTableExp::Simplify(TnxSqlContext* Context) {
  return FNonJoinTableTerm && FNonJoinTableTerm->Simplify(Context);
}
// Forwards to the term, which also frees the term's result table.
void TnxSqlNonJoinTableExp::Unbind() {
  if (FNonJoinTableTerm) FNonJoinTableTerm->Unbind();
}
// Replaces the term with a clone parented to this node.
void TnxSqlNonJoinTableExp::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlNonJoinTableExp>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlLockNode::Assign(Source);
  FNonJoinTableTerm.reset(cloneOf(s->FNonJoinTableTerm.get(), this));
}
TnxSqlNode* TnxSqlNonJoinTableExp::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlNonJoinTableExp>(AParent);
  n->Assign(*this);
  return n.release();
}
// Equal when the other is a non-join expression and the terms match through same. That comparison
// does not look at INTERSECT operands.
bool TnxSqlNonJoinTableExp::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlNonJoinTableExp>(ANode);
  return o && same(FNonJoinTableTerm.get(), o->FNonJoinTableTerm.get());
}
// The term is read as required. There are no other fields, and SaveToStream writes the term alone.
void TnxSqlNonJoinTableExp::LoadFromStream(TnxSqlPSMReader& Stream) {
  FNonJoinTableTerm.reset(readNode<TnxSqlNonJoinTableTerm>(Stream, this, false));
}
void TnxSqlNonJoinTableExp::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteNode(FNonJoinTableTerm.get()); }
// Prints the term as it is, with no parentheses. TnxSqlNonJoinTablePrimary adds them when this
// expression is nested in a primary.
nxString TnxSqlNonJoinTableExp::ToString() const {
  return FNonJoinTableTerm ? FNonJoinTableTerm->ToString() : nxString();
}
// Pre-order: this node, then its term.
void TnxSqlNonJoinTableExp::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                     bool IncludeNested) {
  Callback(this, UserData);
  if (FNonJoinTableTerm) FNonJoinTableTerm->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- table expression

TnxSqlTableExp::~TnxSqlTableExp() { FreeResultTable(true); }

// Each setter takes ownership and drops the previous operand. LoadFromStream accepts only one of
// join, non-join and nested expression.
void TnxSqlTableExp::SetJoinTableExp(TnxSqlJoinTableExp* aJoin) { FJoinTableExp.reset(aJoin); }
void TnxSqlTableExp::SetNonJoinTableExp(TnxSqlNonJoinTableExp* aExp) { FNonJoinTableExp.reset(aExp); }
void TnxSqlTableExp::SetNestedTableExp(TnxSqlTableExp* aExp) { FNestedTableExp.reset(aExp); }
// The operation and ALL flag are stored on the term itself, so each term says how it joins what
// precedes it. For "A UNION ALL B EXCEPT C", FSetTerms holds B with soUnion and ALL, then C with
// soExcept and no ALL.
void TnxSqlTableExp::AddSetTerm(TnxSqlNonJoinTableTerm* aTerm, TnxSqlSetOp aOp, bool aAll) {
  aTerm->SetSetOp(aOp);
  aTerm->SetAll(aAll);
  FSetTerms.emplace_back(aTerm);
}
// Drops set terms and all three operands. The result table is not freed here.
void TnxSqlTableExp::Clear() {
  FSetTerms.clear();
  FJoinTableExp.reset();
  FNonJoinTableExp.reset();
  FNestedTableExp.reset();
}

// ---------------------------------------------------------------- look-ups

namespace {

// The SELECT a non-join expression ends in through first primaries only.
TnxSqlSELECT* stFirstSelect(TnxSqlNonJoinTableExp* aExp) {
  // Each pass goes expression, term, first primary, and returns that primary's SELECT if it has
  // one. Otherwise it descends into the nested expression. For "((SELECT x FROM t) INTERSECT
  // SELECT y FROM u)" it passes one nested level and returns SELECT x. A primary holding a routine
  // call has neither, so aExp becomes null and the result is null.
  while (aExp) {
    TnxSqlNonJoinTableTerm* term = aExp->NonJoinTableTerm();
    TnxSqlNonJoinTablePrimary* primary = term ? term->NonJoinTablePrimary() : nullptr;
    if (!primary) return nullptr;
    if (primary->SelectSt()) return primary->SelectSt();
    aExp = primary->NonJoinTableExp();
  }
  return nullptr;
}

// Whether aTest holds for any SELECT under aExp: every term's operands,
// INTERSECT operands and nested expressions included; aTerm is offered
// each term so its own result table can be asked too.
bool stAnySelect(TnxSqlNonJoinTableExp* aExp, const std::function<bool(TnxSqlSELECT*)>& aTest,
                 const std::function<bool(TnxSqlNonJoinTableTerm*)>& aTerm);
// A SELECT is handed to aTest. Otherwise the nested expression is searched. A routine-call primary
// has no nested expression, so it yields false.
bool stAnySelect(TnxSqlNonJoinTablePrimary* aPrimary, const std::function<bool(TnxSqlSELECT*)>& aTest,
                 const std::function<bool(TnxSqlNonJoinTableTerm*)>& aTerm) {
  if (!aPrimary) return false;
  if (aPrimary->SelectSt()) return aTest(aPrimary->SelectSt());
  return stAnySelect(aPrimary->NonJoinTableExp(), aTest, aTerm);
}
// The term is offered to aTermTest before any of its operands, and an empty aTermTest is skipped.
// Then come the first primary and each INTERSECT operand by index, and the search stops at the
// first true.
bool stAnySelect(TnxSqlNonJoinTableTerm* aTerm, const std::function<bool(TnxSqlSELECT*)>& aTest,
                 const std::function<bool(TnxSqlNonJoinTableTerm*)>& aTermTest) {
  if (!aTerm) return false;
  if (aTermTest && aTermTest(aTerm)) return true;
  if (stAnySelect(aTerm->NonJoinTablePrimary(), aTest, aTermTest)) return true;
  for (std::int32_t i = 0; i < aTerm->SetPrimariesCount(); ++i)
    if (stAnySelect(aTerm->SetPrimary(i), aTest, aTermTest)) return true;
  return false;
}
// A null expression or a missing term yields false.
bool stAnySelect(TnxSqlNonJoinTableExp* aExp, const std::function<bool(TnxSqlSELECT*)>& aTest,
                 const std::function<bool(TnxSqlNonJoinTableTerm*)>& aTerm) {
  return aExp && stAnySelect(aExp->NonJoinTableTerm(), aTest, aTerm);
}

}  // namespace

// The nested expression wins over the join, which wins over the first SELECT; set terms are never
// consulted. The outer flag BindColumn fills in is discarded.
TnxSqlFieldProxy* TnxSqlTableExp::FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                                       const nxString& TableName, const nxString& ColumnName) {
  if (FNestedTableExp) return FNestedTableExp->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
  if (FJoinTableExp) return FJoinTableExp->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
  if (TnxSqlSELECT* s = stFirstSelect(FNonJoinTableExp.get())) {
    bool outer = false;
    return s->BindColumn(Context, false, DatabaseName, TableName, ColumnName, nxString(), nullptr, bsNormal, outer,
                         true);
  }
  return nullptr;
}
// Unlike FieldByQualifiedName, a nested or join operand that finds nothing lets the search fall
// through. In the non-join case only the first SELECT's FROM list is asked.
TnxSqlTableProxy* TnxSqlTableExp::TableByQualifier(TnxSqlContext* Context, const nxString& TableName,
                                                   const nxString& DatabaseName) {
  if (FNestedTableExp)
    if (TnxSqlTableProxy* t = FNestedTableExp->TableByQualifier(Context, TableName, DatabaseName)) return t;
  if (FJoinTableExp)
    if (TnxSqlTableProxy* t = FJoinTableExp->TableByQualifier(Context, TableName, DatabaseName)) return t;
  if (TnxSqlSELECT* s = stFirstSelect(FNonJoinTableExp.get()))
    if (TnxSqlTableRefList* from = s->TableRefList()) return from->TableByQualifier(Context, TableName, DatabaseName);
  return nullptr;
}
// For a non-join expression, the method finds the result column whose expression is a plain field
// equal to Field and returns the result table's field at that index. For "SELECT b, a FROM t" with
// Field t.a, column 1 matches and result field 1 is returned. With no result table the loop never
// runs and the answer is null.
TnxSqlFieldProxy* TnxSqlTableExp::MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field) {
  if (FNestedTableExp) return FNestedTableExp->MapField(Context, Field);
  if (FJoinTableExp) return FJoinTableExp->MapField(Context, Field);
  TnxSqlSELECT* s = stFirstSelect(FNonJoinTableExp.get());
  // The precondition is that the first-primary chain ends in a SELECT. A routine-call primary
  // would leave s null.
  nxAssert(s != nullptr, "a table expression has an operand");
  // The result column whose source is Field.
  TnxSqlTableProxy* result = s->GetResultTable(Context, false);
  // The loop is bounded by both the column count and the result field count, so a result table
  // with fewer fields is never indexed past its end.
  TnxColumnList* columns = s->Columns();
  for (std::int32_t i = 0; result && i < columns->Count() && i < result->FieldCount(); ++i) {
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
    TnxSqlFieldProxy* source = nullptr;
    if (e && e->IsField(Context, source) && source == Field) return result->FieldNC(i);
  }
  return nullptr;
}
// Only nested and join operands can supply fields by table name. A non-join expression answers
// null. The join overload takes its arguments in a different order.
TnxSqlTableProxy* TnxSqlTableExp::GetFieldsFromTable(TnxSqlContext* Context, const nxString& TableName,
                                                     std::vector<TnxSqlFieldProxy*>& List) {
  if (FNestedTableExp) return FNestedTableExp->GetFieldsFromTable(Context, TableName, List);
  if (FJoinTableExp) return FJoinTableExp->GetFieldsFromTable(TableName, List, Context);
  return nullptr;
}
// T matches if it is this node's result, or belongs to the join or nested operand. It also matches
// if any SELECT under the non-join expression or any set term produced it or opened it through a
// FROM item, or if it is some term's result table.
bool TnxSqlTableExp::IsResultTable(TnxSqlTableProxy* T) {
  if (!T) return false;
  if (T == ResultTable()) return true;
  if (FJoinTableExp && FJoinTableExp->IsResultTable(T)) return true;
  if (FNestedTableExp && FNestedTableExp->IsResultTable(T)) return true;
  // A query's tables: its result and what its FROM items opened by name.
  const auto owns = [T](TnxSqlSELECT* s) {
    if (s->ResultTable() == T) return true;
    TnxSqlTableRefList* from = s->TableRefList();
    for (std::int32_t i = 0; from && i < from->Count(); ++i)
      if (from->GetItem(i)->IsOpenedTable(T)) return true;
    return false;
  };
  // Checks the intermediate result tables of terms, which stAnySelect offers before their SELECTs.
  const auto termResult = [T](TnxSqlNonJoinTableTerm* t) { return t->ResultTable() == T; };
  if (stAnySelect(FNonJoinTableExp.get(), owns, termResult)) return true;
  for (auto& t : FSetTerms)
    if (stAnySelect(t.get(), owns, termResult)) return true;
  return false;
}
// Answers only for a plain query: any set term or join gives null, and a nested expression is
// searched in its place. The lambda records the first SELECT, including one inside an INTERSECT
// operand, whose result is T, and stops the search there.
TnxSqlSELECT* TnxSqlTableExp::SelectOfResult(TnxSqlTableProxy* T) {
  if (!T || !FSetTerms.empty() || FJoinTableExp) return nullptr;
  if (FNestedTableExp) return FNestedTableExp->SelectOfResult(T);
  TnxSqlSELECT* found = nullptr;
  stAnySelect(
      FNonJoinTableExp.get(),
      [T, &found](TnxSqlSELECT* s) {
        if (s->ResultTable() == T) found = s;
        return found != nullptr;
      },
      nullptr);
  return found;
}
// Only a lone full outer join with no set terms qualifies. aJoinTableExp is written only when the
// answer is true.
bool TnxSqlTableExp::IsFullJoin(TnxSqlJoinTableExp*& aJoinTableExp) {
  if (!FJoinTableExp || !FSetTerms.empty() || FJoinTableExp->JoinType() != jtFullOuter) return false;
  aJoinTableExp = FJoinTableExp.get();
  return true;
}
// Same shape as IsFullJoin, accepting a left or a right outer join.
bool TnxSqlTableExp::IsLeftOrRightJoin(TnxSqlJoinTableExp*& aJoinTableExp) {
  if (!FJoinTableExp || !FSetTerms.empty()) return false;
  if (FJoinTableExp->JoinType() != jtLeftOuter && FJoinTableExp->JoinType() != jtRightOuter) return false;
  aJoinTableExp = FJoinTableExp.get();
  return true;
}
// Only a join operand can report an ambiguous column. Nested and non-join expressions answer
// false.
bool TnxSqlTableExp::IsAmbiguousColumn(const nxString& ColumnName) {
  return FJoinTableExp && FJoinTableExp->IsAmbiguousColumn(ColumnName);
}
// Checks the join, the nested expression, then every SELECT under the non-join expression and the
// set terms, including INTERSECT operands.
bool TnxSqlTableExp::RefersToTemp() {
  if (FJoinTableExp && FJoinTableExp->RefersToTemp()) return true;
  if (FNestedTableExp && FNestedTableExp->RefersToTemp()) return true;
  const auto temp = [](TnxSqlSELECT* s) { return s->RefersToTemp(); };
  if (stAnySelect(FNonJoinTableExp.get(), temp, nullptr)) return true;
  for (auto& t : FSetTerms)
    if (stAnySelect(t.get(), temp, nullptr)) return true;
  return false;
}

// Order: nested, join, non-join, then each set term; the first hit wins.
bool TnxSqlTableExp::RefersTo(const nxString& aTableName) {
  if (FNestedTableExp && FNestedTableExp->RefersTo(aTableName)) return true;
  if (FJoinTableExp && FJoinTableExp->RefersTo(aTableName)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName)) return true;
  for (auto& t : FSetTerms)
    if (t->RefersTo(aTableName)) return true;
  return false;
}
// Only the nested operand is asked through RefersTo2. The join, non-join and set terms take the
// two-argument RefersTo.
bool TnxSqlTableExp::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  if (FNestedTableExp && FNestedTableExp->RefersTo2(aTableName, aColumnName)) return true;
  if (FJoinTableExp && FJoinTableExp->RefersTo(aTableName, aColumnName)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->RefersTo(aTableName, aColumnName)) return true;
  for (auto& t : FSetTerms)
    if (t->RefersTo(aTableName, aColumnName)) return true;
  return false;
}
// Same order as RefersTo.
bool TnxSqlTableExp::RefersToContextVars(TnxSqlContext* Context) {
  if (FNestedTableExp && FNestedTableExp->RefersToContextVars(Context)) return true;
  if (FJoinTableExp && FJoinTableExp->RefersToContextVars(Context)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->RefersToContextVars(Context)) return true;
  for (auto& t : FSetTerms)
    if (t->RefersToContextVars(Context)) return true;
  return false;
}
// Stops at the first part that reports a simplification.
bool TnxSqlTableExp::Simplify(TnxSqlContext* Context) {
  if (FNestedTableExp && FNestedTableExp->Simplify(Context)) return true;
  if (FJoinTableExp && FJoinTableExp->Simplify(Context)) return true;
  if (FNonJoinTableExp && FNonJoinTableExp->Simplify(Context)) return true;
  for (auto& t : FSetTerms)
    if (t->Simplify(Context)) return true;
  return false;
}
// The node's own result table is freed after its operands are unbound, then the set terms are
// unbound.
void TnxSqlTableExp::Unbind() {
  if (FNestedTableExp) FNestedTableExp->Unbind();
  if (FJoinTableExp) FJoinTableExp->Unbind();
  if (FNonJoinTableExp) FNonJoinTableExp->Unbind();
  FreeResultTable();
  for (auto& t : FSetTerms) t->Unbind();
}
// Clear runs before cloning because set terms are appended. Without it, the old terms would stay
// ahead of Source's.
void TnxSqlTableExp::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlTableExp>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlLockNode::Assign(Source);
  Clear();
  FNestedTableExp.reset(cloneOf(s->FNestedTableExp.get(), this));
  FJoinTableExp.reset(cloneOf(s->FJoinTableExp.get(), this));
  FNonJoinTableExp.reset(cloneOf(s->FNonJoinTableExp.get(), this));
  for (const auto& t : s->FSetTerms) FSetTerms.emplace_back(cloneOf(t.get(), this));
}
TnxSqlNode* TnxSqlTableExp::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlTableExp>(AParent);
  n->Assign(*this);
  return n.release();
}
// Set terms must agree in number and order. Each pair is compared through the term's Equals, which
// also checks its operation and ALL flag.
bool TnxSqlTableExp::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlTableExp>(ANode);
  if (!o || !same(FNestedTableExp.get(), o->FNestedTableExp.get()) ||
      !same(FJoinTableExp.get(), o->FJoinTableExp.get()) ||
      !same(FNonJoinTableExp.get(), o->FNonJoinTableExp.get()) || o->FSetTerms.size() != FSetTerms.size())
    return false;
  for (std::size_t i = 0; i < FSetTerms.size(); ++i)
    if (!FSetTerms[i]->Equals(o->FSetTerms[i].get())) return false;
  return true;
}
// Clear first, so a reused node does not keep old set terms. Each operand is preceded by a
// presence flag, in the order join, non-join, nested. The exactly-one check runs only after the
// set terms are read.
void TnxSqlTableExp::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  if (Stream.ReadBool()) FJoinTableExp.reset(readNode<TnxSqlJoinTableExp>(Stream, this, false));
  if (Stream.ReadBool()) FNonJoinTableExp.reset(readNode<TnxSqlNonJoinTableExp>(Stream, this, false));
  if (Stream.ReadBool()) FNestedTableExp.reset(readNode<TnxSqlTableExp>(Stream, this, false));
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) FSetTerms.emplace_back(readNode<TnxSqlNonJoinTableTerm>(Stream, this, false));
  if (int(bool(FJoinTableExp)) + int(bool(FNonJoinTableExp)) + int(bool(FNestedTableExp)) != 1)
    Stream.Corrupt(u"table expression without exactly one operand");
}
// Flags and operands go in the order join, non-join, nested, which LoadFromStream expects. This
// differs from the nested-first order ToString and Traverse use.
void TnxSqlTableExp::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(bool(FJoinTableExp));
  if (FJoinTableExp) Stream.WriteNode(FJoinTableExp.get());
  Stream.WriteBool(bool(FNonJoinTableExp));
  if (FNonJoinTableExp) Stream.WriteNode(FNonJoinTableExp.get());
  Stream.WriteBool(bool(FNestedTableExp));
  if (FNestedTableExp) Stream.WriteNode(FNestedTableExp.get());
  Stream.WriteInt(SetTermCount());
  for (const auto& t : FSetTerms) Stream.WriteNode(t.get());
}
// Each set term is named by its own operation, so the text parses back.
nxString TnxSqlTableExp::ToString() const {
  nxString s;
  // A nested expression prints in parentheses with a leading space. Join and non-join expressions
  // print as they are.
  if (FNestedTableExp)
    s = cat({u" (", FNestedTableExp->ToString(), u")"});
  else if (FJoinTableExp)
    s = FJoinTableExp->ToString();
  else if (FNonJoinTableExp)
    s = FNonJoinTableExp->ToString();
  for (const auto& t : FSetTerms) {
    // Any operation other than soExcept prints as UNION, and ALL comes right after the keyword.
    // For example: "SELECT a FROM t UNION ALL SELECT b FROM u".
    s += t->SetOp() == soExcept ? u" EXCEPT " : u" UNION ";
    if (t->All()) s += u"ALL ";
    s += t->ToString();
  }
  return s;
}
// Pre-order: this node, then nested, join and non-join operands, then each set term.
void TnxSqlTableExp::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FNestedTableExp) FNestedTableExp->Traverse(Callback, UserData, IncludeNested);
  if (FJoinTableExp) FJoinTableExp->Traverse(Callback, UserData, IncludeNested);
  if (FNonJoinTableExp) FNonJoinTableExp->Traverse(Callback, UserData, IncludeNested);
  for (auto& t : FSetTerms) t->Traverse(Callback, UserData, IncludeNested);
}
