/*
 * Type-checks, sizes, evaluates, caches, copies, compares, streams and walks the arithmetic layer
 * of SQL expression trees. A simple expression holds terms joined by +, - or ||, and each term
 * holds factors joined by * or /. Each operator is stored on the right-hand operand, so the first
 * term's or factor's operator is never printed or applied. GetType computes a node's type once and
 * keeps it in FType until Unbind clears TypeKnown. GetValue runs left to right, stops at the first
 * NULL operand, and serves repeat reads from the value cache in TnxSqlExprNode, keyed by context
 * id, generation and records read. Lists of expressions sit above this layer, and the node classes
 * listed at the end are registered and unregistered together.
 */
#include "nxsqlCondExpExpr.h"

#include "nxllException.h"
#include "nxllWideString.h"
#include "nxllWideStringList.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsdFmtBcd.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlProxiesField.h"

using platform::Variant;

// The three classes given the non-abstract form are the ones whose Clone builds a fresh node
// through CreateOfClass(classInfo(), ...).
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlExprNode, TnxSqlNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlFac, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTerm, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSimpleExpression, TnxSqlExprNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlExprNodeList, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSimpleExpressionList, TnxSqlExprNodeList)

namespace {

// Internal errors of this module name the module, not the family file.
[[noreturn]] void condExpAssert(std::string_view aText, int aLine) {
  // Being [[noreturn]], this lets the interval hooks of TnxSqlFac end without a return statement.
  nxAssertionFailed(aText, "nxsqlCondExp", aLine);
}

// A null token gives an empty location, so a message can still be built for a node that holds no
// operator token.
nxString tokenLocationOrEmpty(PTokenRecord aToken) { return aToken ? TokenRecToLocation(aToken) : nxString(); }

// "Operator/operand mismatch " + location + " [" + text + "]" (built by
// appends: operator+ on a literal trips a false -Wrestrict of the compiler).
nxString mismatchText(const nxString& aLocation, const nxString& aText) {
  nxString s(u"Operator/operand mismatch ");
  s += aLocation;
  s += u" [";
  s += aText;
  s += u"]";
  return s;
}

// Either operand being of one of these types makes both + and || join bytes instead of adding or
// concatenating strings.
bool isBlobOrBlobGraphic(TnxFieldType t) { return t == nxtBlob || t == nxtBlobGraphic; }

// A decimal result past the type's 20 digits: "BCD overflow" (9985) with the
// operator's place and the expression, as the other refusals of arithmetic.
[[noreturn]] void raiseBcdOverflowAt(PTokenRecord aOperator, const TnxSqlNode& aExpression) {
  // When aOperator is null the location part is empty and only the expression text follows.
  throw EnxSqlException(nxErrOutOfRange, u"BCD overflow%s [%s]",
                        {tokenLocationOrEmpty(aOperator), aExpression.ToString()});
}

// Declared ahead because integerTermDigits and integerFactorDigits call each other.
std::int32_t integerFactorDigits(TnxSqlFac* f, TnxSqlContext* Context);

// The digits an integer term brings to a sum: those of its literal's value,
// or the most its type holds (a column, a function); a product of integers
// the sum of its factors' digits, a quotient those of its dividend; -1 for
// any other term.
std::int32_t integerTermDigits(TnxSqlTerm& aTerm, TnxSqlContext* Context) {
  // A lone factor decides for itself, including the integer-type check, so the term's own type is
  // not consulted.
  if (aTerm.FactorCount() == 1) return integerFactorDigits(aTerm.Factor(0), Context);
  if (!nxSqlIsIntegerType(aTerm.GetType(Context))) return -1;
  std::int32_t digits = 0;
  for (std::int32_t i = 0; i < aTerm.FactorCount(); ++i) {
    TnxSqlFac* f = aTerm.Factor(i);
    const std::int32_t d = integerFactorDigits(f, Context);
    if (d < 0) return -1;
    // Only multiplied factors add digits, and the first factor always counts. 123 * 45 gives 3 + 2
    // = 5 digits, while 1000 / 7 gives 4, since a divisor must still be an integer but adds
    // nothing.
    if (i == 0 || f->MulOp() == moMul) digits += d;
  }
  return digits;
}

std::int32_t integerFactorDigits(TnxSqlFac* f, TnxSqlContext* Context) {
  const TnxFieldType t = f->GetType(Context);
  // A factor of any non-integer type makes the whole term report -1.
  if (!nxSqlIsIntegerType(t)) return -1;
  if (auto* lit = platform::objectAs<TnxSqlFacLit>(f)) {
    auto* integer = platform::objectAs<TnxSqlIntegerLiteral>(lit->Literal());
    // An integer-typed literal factor whose literal is not a TnxSqlIntegerLiteral gives -1.
    if (!integer) return -1;
    // The value is negated in unsigned arithmetic, so the most negative 64-bit value does not
    // overflow and counts 19 digits.
    std::uint64_t v = integer->Value() < 0 ? 0 - std::uint64_t(integer->Value()) : std::uint64_t(integer->Value());
    std::int32_t digits = 1;
    // Counts decimal digits of the magnitude. 12345 passes through 1234, 123, 12 and 1, giving 5.
    // A value of 0 stays at 1 digit.
    while (v >= 10) {
      v /= 10;
      ++digits;
    }
    return digits;
  }
  // A non-literal integer factor counts the most digits its type can hold: 3 for 8-bit, 5 for
  // 16-bit, 19 for 64-bit, and 10 for any other integer type.
  switch (t) {
    case nxtByte:
    case nxtInt8:
      return 3;
    case nxtWord16:
    case nxtInt16:
      return 5;
    case nxtInt64:
      return 19;
    default:
      return 10;
  }
}

}  // namespace

// Gives the spaced operator text used by ToString. A value outside the three operators yields
// empty text.
const char16_t* nxSqlAddOpText(TnxSqlAddOp aOp) {
  switch (aOp) {
    case aoPlus:
      return u" + ";
    case aoMinus:
      return u" - ";
    case aoConcat:
      return u" || ";
  }
  return u"";
}

// Any value other than moMul prints as division.
const char16_t* nxSqlMulOpText(TnxSqlMulOp aOp) { return aOp == moMul ? u" * " : u" / "; }

// =================================================================== cache

void TnxSqlExprNode::ForceCheckIfStatic(TnxSqlContext* Context) { CheckIfStatic(Context); }

// A cached value is served only when the node has a static level of at least hsvRow and a value
// has been stored with StoreCachedValue.
bool TnxSqlExprNode::CachedValueValid(TnxSqlContext* Context) {
  // When nothing is cached and the static level is already known, this is a miss without
  // rechecking.
  if (!senValueCached && senHasStaticValue != hsvUnchecked) return false;
  if (senHasStaticValue == hsvUnchecked) CheckIfStatic(Context);
  if (!senValueCached || senHasStaticValue < hsvRow) return false;
  // A value static for good (hsvYes) needs no key. For other levels the context id must match.
  // Every level other than hsvContext must also match the generation and records-read count, so a
  // row-level value lapses once the next record is read.
  if (senHasStaticValue != hsvYes) {
    if (!Context || Context->ContextID != senCachedValueContext) {
      // Dropping the stale entry lets later calls leave at the first test without comparing keys
      // again.
      senValueCached = false;
    } else if (senHasStaticValue != hsvContext &&
               (Context->Generation != senCachedValueGen || Context->RecordsRead != senCachedValueRecord)) {
      senValueCached = false;
    }
  }
  return senValueCached;
}

bool TnxSqlExprNode::LookUpCachedValue(TnxSqlContext* Context, Variant& Value) {
  if (CachedValueValid(Context)) {
    Value = senCachedValue;
    return true;
  }
  // Out values usually arrive empty: skip building an empty temporary then.
  if (!Value.isEmpty()) Value = Variant();
  return false;
}

bool TnxSqlExprNode::LookUpCachedTruth(TnxSqlContext* Context, TnxSqlTriStateBool& Value) {
  const bool hit = CachedValueValid(Context);
  // On a miss the truth value is tsbUnknown, never a leftover.
  Value = hit ? nxVarToTriStateBool(senCachedValue) : tsbUnknown;
  return hit;
}

// Values below hsvRow are never kept. A node found to be non-static makes this call do nothing
// after CheckIfStatic.
void TnxSqlExprNode::StoreCachedValue(TnxSqlContext* Context, const Variant& Value) {
  if (senHasStaticValue == hsvUnchecked) CheckIfStatic(Context);
  if (senHasStaticValue < hsvRow) return;
  senCachedValue = Value;
  // The key recorded here is the one CachedValueValid compares against.
  if (senHasStaticValue != hsvYes && Context) {
    senCachedValueContext = Context->ContextID;
    senCachedValueGen = Context->Generation;
    senCachedValueRecord = Context->RecordsRead;
  } else {
    // Keys of -1 mark a value with no context. With a null Context only an hsvYes value is served
    // back, because CachedValueValid drops the others when Context is null.
    senCachedValueContext = senCachedValueGen = senCachedValueRecord = -1;
  }
  senValueCached = true;
}

// =================================================================== factor base

double TnxSqlFac::AddIntervalTo(TnxSqlContext*, double) { condExpAssert("not an interval factor", __LINE__); }
// Reaching either hook means a factor that does not handle intervals was used as the interval
// operand of a date sum or difference.
double TnxSqlFac::SubtractIntervalFrom(TnxSqlContext*, double) {
  condExpAssert("not an interval factor", __LINE__);
}

// Evaluates the factor in full just to test for NULL, so any error in evaluation surfaces here
// too.
bool TnxSqlFac::IsNull(TnxSqlContext* Context) {
  Variant v;
  GetValue(Context, v);
  return v.isNull();
}

// Factors that keep this default report themselves as not static.
void TnxSqlFac::CheckIfStatic(TnxSqlContext*) { senHasStaticValue = hsvNo; }

// CheckType, supplied by each factor class, sets FType and TypeKnown. Later calls return the
// stored type until TypeKnown is cleared.
TnxFieldType TnxSqlFac::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) CheckType(Context);
  return FType;
}

// The base part is only the sign prefix, so an unsigned factor contributes empty text at this
// level.
nxString TnxSqlFac::ToString() const { return FUnaryMinus ? nxString(u" - ") : nxString(); }

void TnxSqlFac::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // Stream order is the operator as an int, then the unary-minus flag. LoadFromStream reads them
  // back in the same order.
  Stream.WriteInt(std::int32_t(FMulOp));
  Stream.WriteBool(FUnaryMinus);
}

void TnxSqlFac::LoadFromStream(TnxSqlPSMReader& Stream) {
  const std::int32_t op = Stream.ReadInt();
  // Rejects any operator value other than moMul or moDiv before casting, so a corrupt stream
  // cannot produce an enum value that nxSqlMulOpText would print as division.
  if (op != moMul && op != moDiv) Stream.Corrupt(u"multiplicative operator out of range");
  FMulOp = TnxSqlMulOp(op);
  FUnaryMinus = Stream.ReadBool();
}

// A negated operand must be numeric. The mismatch error has no location, only the factor's text.
void TnxSqlFac::CheckOperandType(TnxFieldType aOperandType) {
  if (FUnaryMinus && !nxSqlIsNumericType(aOperandType))
    StatementError(mismatchText(nxString(), ToString()));
  FType = aOperandType;
  TypeKnown = true;
}

// The token is copied for error locations, but EqualsFacBase ignores it, so factors at different
// places in the text still compare equal.
void TnxSqlFac::AssignFacBase(const TnxSqlFac& Source) {
  FMulOp = Source.FMulOp;
  FUnaryMinus = Source.FUnaryMinus;
  FMulOpTok = Source.FMulOpTok;
}

bool TnxSqlFac::EqualsFacBase(const TnxSqlFac& Other) const {
  return FMulOp == Other.FMulOp && FUnaryMinus == Other.FUnaryMinus;
}

// =================================================================== term

TnxSqlTerm::~TnxSqlTerm() { ClearFactors(); }

// FactorList holds owning pointers, so clearing it frees every factor.
void TnxSqlTerm::ClearFactors() {
  FactorList.clear();
}

// The term takes ownership of Factor and returns it so the caller can keep configuring it.
TnxSqlFac* TnxSqlTerm::AddFactor(TnxSqlFac* Factor) {
  FactorList.emplace_back(Factor);
  return Factor;
}

// The error points at the operator token of the offending factor. Index 0 has no operator, so
// callers pass 1 or more.
void TnxSqlTerm::Mismatch(std::int32_t aFactor) const {
  StatementError(mismatchText(tokenLocationOrEmpty(FactorList[std::size_t(aFactor)]->MulOpTok()), ToString()));
}

TnxFieldType TnxSqlTerm::GetType(TnxSqlContext* Context) {
  if (TypeKnown) return FType;
  // LoadFromStream rejects terms without factors, and GetValue and GetSize index factor 0
  // unchecked.
  nxAssert(!FactorList.empty(), "term without factors");
  TnxFieldType t = FactorList[0]->GetType(Context);
  // A non-numeric first factor is reported at the first operator, because a lone factor of any
  // type needs no arithmetic.
  if (FactorList.size() > 1 && !nxSqlIsNumericType(t)) Mismatch(1);
  for (std::size_t i = 1; i < FactorList.size(); ++i) {
    const TnxFieldType a = FactorList[i]->GetType(Context);
    if (!nxSqlIsNumericType(a)) Mismatch(std::int32_t(i));
    // The type widens pairwise from left to right, so the result depends on every factor, not only
    // the widest one.
    t = nxSqlPromoteNumericType(t, a);
  }
  FType = t;
  TypeKnown = true;
  return FType;
}

std::int32_t TnxSqlTerm::GetDecimals(TnxSqlContext* Context) {
  // For decimals, multiplying adds decimal places up to 4, and any division sets 4. For 2 and 3
  // places, 2 + 3 = 5 is capped to 4. A later division resets the count to 4 regardless of what
  // came before.
  if (GetType(Context) == nxtBCD) {
    std::int32_t d = FactorList[0]->GetDecimals(Context);
    for (std::size_t i = 1; i < FactorList.size(); ++i)
      d = FactorList[i]->MulOp() == moMul ? std::min(d + FactorList[i]->GetDecimals(Context), 4) : 4;
    return std::min(d, 4);
  }
  // Non-decimal types take the most decimals of any factor.
  std::int32_t d = 0;
  for (TnxSqlFac* f : nxOwnedItems(FactorList)) d = std::max(d, f->GetDecimals(Context));
  return d;
}

std::int32_t TnxSqlTerm::GetSize(TnxSqlContext* Context) {
  const TnxFieldType t = GetType(Context);
  // Only decimal results are sized here. Other types take the first factor's size.
  if (t != nxtBCD && t != nxtFmtBCD) return FactorList[0]->GetSize(Context);
  std::int32_t c = 0;
  for (TnxSqlFac* f : nxOwnedItems(FactorList)) {
    const TnxFieldType ft = f->GetType(Context);
    // Non-decimal factors count as 20 digits. A BCD result is then cut so digits plus decimals fit
    // 20: a NUMERIC(8,2) times an INTEGER with 4 decimals gives min(20, 16) = 16.
    c = std::max(c, ft == nxtBCD || ft == nxtFmtBCD ? f->GetSize(Context) : 20);
  }
  return t == nxtBCD ? std::min(c, 20 - GetDecimals(Context)) : c;
}

void TnxSqlTerm::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  // v aliases the caller's variant, so the result is built in place without a copy.
  Variant& v = Value;
  FactorList[0]->GetValue(Context, v);
  // A NULL first factor skips the other factors entirely, and they are not evaluated.
  if (FactorList.size() > 1 && !v.isNull()) {
    Variant r;
    for (std::size_t i = 1; i < FactorList.size(); ++i) {
      TnxSqlFac* f = FactorList[i].get();
      f->GetValue(Context, r);
      // A NULL operand makes the product NULL and stops evaluation of the remaining factors.
      if (r.isNull()) {
        v = Variant::null();
        break;
      }
      // An empty variant, as opposed to NULL, is treated as an internal failure of the factor.
      if (r.isEmpty()) condExpAssert("Operand is empty.", __LINE__);
      try {
        if (f->MulOp() == moMul) {
          v = nxSqlVarMul(v, r, *this);
        } else {
          // A zero divisor raises before nxSqlVarDiv runs, naming the divisor's text.
          if (nxSqlVarIsZero(r))
            throw EnxInternalSQLException(u"Division by 0.\rOperand source: %s", {f->ToString()});
          v = nxSqlVarDiv(v, r, *this);
        }
      } catch (const EnxBcdOverflow&) {
        // A decimal overflow is re-raised at this factor's operator with the whole term as the
        // expression.
        raiseBcdOverflowAt(f->MulOpTok(), *this);
      }
    }
  }
  // NULL results are cached like any other value.
  SetCachedValue(Context, v);
}

void TnxSqlTerm::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  for (TnxSqlFac* f : nxOwnedItems(FactorList)) f->MatchType(Context, ExpectedType);
}

bool TnxSqlTerm::Simplify(TnxSqlContext* Context) {
  for (TnxOwned<TnxSqlFac>& f : FactorList) {
    // A factor that wraps exactly one inner factor is replaced by a clone of that inner factor.
    // The clone keeps the outer operator and token, and flips the sign when the outer factor was
    // negated, so -(-x) becomes x. The clone is made before the reset, which frees the wrapper.
    if (TnxSqlFac* inner = f->SingleInnerFactor()) {
      auto* clone = static_cast<TnxSqlFac*>(inner->Clone(this));
      clone->SetMulOp(f->MulOp());
      clone->SetMulOpTok(f->MulOpTok());
      if (f->UnaryMinus()) clone->SetUnaryMinus(!clone->UnaryMinus());
      f.reset(clone);
      // Returns after one change, so a caller repeats Simplify until it returns false.
      return true;
    }
    if (f->Simplify(Context)) return true;
  }
  return false;
}

void TnxSqlTerm::Unbind() {
  for (TnxSqlFac* f : nxOwnedItems(FactorList)) f->Unbind();
  // Clearing TypeKnown makes the next GetType recheck every factor after rebinding.
  TypeKnown = false;
}

nxString TnxSqlTerm::GetTitle(bool Qualified) {
  // Only a lone factor keeps its own title; any arithmetic is titled EXPR.
  return FactorList.size() == 1 ? FactorList[0]->GetTitle(Qualified) : nxString(u"EXPR");
}

TnxLocaleDescriptor* TnxSqlTerm::GetLocaleDesc(TnxSqlContext* Context) {
  return FactorList.size() == 1 ? FactorList[0]->GetLocaleDesc(Context) : nullptr;
}

// True as soon as any factor satisfies expr, and false for no match.
#define NX_ANY_FACTOR(expr)                      \
  for (TnxSqlFac* f : nxOwnedItems(FactorList))               \
    if (expr) return true;                       \
  return false
// False as soon as any factor fails expr.
#define NX_EVERY_FACTOR(expr)                    \
  for (TnxSqlFac* f : nxOwnedItems(FactorList))               \
    if (!(expr)) return false;                   \
  return true
// Only a term of exactly one factor can answer yes; any product or quotient gives false.
#define NX_ONE_FACTOR(expr) return FactorList.size() == 1 && [&](TnxSqlFac* f) { return expr; }(FactorList[0].get())

// A term is an aggregate only when it is a single aggregate factor. IsAggregateExpression instead
// accepts a product that merely contains one.
bool TnxSqlTerm::IsAggregate(bool Strict) { NX_ONE_FACTOR(f->IsAggregate(Strict)); }
bool TnxSqlTerm::IsAggregateExpression(bool Strict) { NX_ANY_FACTOR(f->IsAggregate(Strict)); }
bool TnxSqlTerm::HasFieldRef() { NX_ANY_FACTOR(f->HasFieldRef()); }
bool TnxSqlTerm::IsColumnRefExpr() { NX_ANY_FACTOR(f->IsColumnRefExpr()); }
bool TnxSqlTerm::IsNull(TnxSqlContext* Context) { NX_ANY_FACTOR(f->IsNull(Context)); }
bool TnxSqlTerm::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) { NX_ANY_FACTOR(f->DependsOn(Context, Table)); }
bool TnxSqlTerm::RefersTo(const nxString& aTableName) { NX_ANY_FACTOR(f->RefersTo(aTableName)); }
bool TnxSqlTerm::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  NX_ANY_FACTOR(f->RefersTo2(aTableName, aColumnName));
}
bool TnxSqlTerm::RefersToContextVars(TnxSqlContext* Context) { NX_ANY_FACTOR(f->RefersToContextVars(Context)); }
bool TnxSqlTerm::IsCorrelatedSubquery(TnxSqlContext* Context) { NX_ANY_FACTOR(f->IsCorrelatedSubquery(Context)); }
bool TnxSqlTerm::ContainsOuterReference(TnxSqlContext* Context) { NX_ANY_FACTOR(f->ContainsOuterReference(Context)); }
bool TnxSqlTerm::IsIndependent() { NX_EVERY_FACTOR(f->IsIndependent()); }
bool TnxSqlTerm::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  NX_EVERY_FACTOR(f->IsDeterministic(Context, aWithinRow));
}
bool TnxSqlTerm::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  NX_EVERY_FACTOR(f->AllColumnReferencesQualified(AliasName, QualRefList));
}
bool TnxSqlTerm::IsColumn(nxString& aTablename, nxString& aColumnName) {
  NX_ONE_FACTOR(f->IsColumn(aTablename, aColumnName));
}
bool TnxSqlTerm::IsColumn(nxString& aDatabasename, nxString& aTablename, nxString& aColumnName) {
  NX_ONE_FACTOR(f->IsColumn(aDatabasename, aTablename, aColumnName));
}
bool TnxSqlTerm::IsField(TnxSqlContext* Context, TnxSqlFieldProxy*& FieldReferenced) {
  NX_ONE_FACTOR(f->IsField(Context, FieldReferenced));
}
bool TnxSqlTerm::IsFunction(TnxSqlContext* Context, TnxSqlFac*& aFuncFac) {
  // Cleared first so a false answer, including for a multi-factor term, never leaves a stale
  // function pointer.
  aFuncFac = nullptr;
  NX_ONE_FACTOR(f->IsFunction(Context, aFuncFac));
}
bool TnxSqlTerm::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                             bool& aIsOuterReference) {
  NX_ONE_FACTOR(f->IsFieldFrom(Context, Table, Field, aIsOuterReference));
}
bool TnxSqlTerm::IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) {
  NX_ONE_FACTOR(f->IsLocalVariable(Context, LocalNameStr));
}
bool TnxSqlTerm::IsLiteral() { NX_ONE_FACTOR(f->IsLiteral()); }
bool TnxSqlTerm::IsNullLiteral() { NX_ONE_FACTOR(f->IsNullLiteral()); }
bool TnxSqlTerm::IsUpperExpr(TnxSqlSimpleExpression*& Argument) { NX_ONE_FACTOR(f->IsUpperExpr(Argument)); }
bool TnxSqlTerm::AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName) {
  NX_ONE_FACTOR(f->AlterTableRef(aNewTableName, aNewColumnName));
}

TnxSqlNode* TnxSqlTerm::GetContainsPrimary() {
  // A lone factor passes its CONTAINS node up. Among several factors, any CONTAINS raises instead.
  if (FactorList.size() == 1) return FactorList[0]->GetContainsPrimary();
  for (TnxSqlFac* f : nxOwnedItems(FactorList))
    if (f->GetContainsPrimary())
      throw EnxInternalSQLException(u"Combining the result of a CONTAINS phrases using OR is currently not supported");
  return nullptr;
}

void TnxSqlTerm::CheckIfStatic(TnxSqlContext* Context) {
  // Set first so each early return leaves hsvNo.
  senHasStaticValue = hsvNo;
  TnxSqlHasStaticValue m = hsvYes;
  for (TnxSqlFac* f : nxOwnedItems(FactorList)) {
    const TnxSqlHasStaticValue s = f->HasStaticValue(Context);
    // The term takes the lowest level among its factors: factors at hsvYes and hsvRow give hsvRow.
    // The first factor at or below hsvNo stops the scan.
    if (s < m) {
      if (s <= hsvNo) return;
      m = s;
    }
  }
  senHasStaticValue = m;
}

void TnxSqlTerm::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlTerm>(&Source);
  // Only the exact same class is accepted. A subclass source raises ErrorNotCompatible.
  if (!s || &s->classInfo() != &classInfo()) ErrorNotCompatible(Source);
  ClearFactors();
  // Each factor is deep-cloned with this term as parent, so the copy shares no nodes with Source.
  for (TnxSqlFac* f : nxOwnedItems(s->FactorList)) FactorList.emplace_back(static_cast<TnxSqlFac*>(f->Clone(this)));
  FAddOp = s->FAddOp;
  FAddOpTok = s->FAddOpTok;
  // The copy recomputes its type in its own tree.
  TypeKnown = false;
}

TnxSqlNode* TnxSqlTerm::Clone(TnxSqlNode* AParent) const {
  // Creating by classInfo makes a subclass clone as its own class.
  auto* n = static_cast<TnxSqlTerm*>(CreateOfClass(classInfo(), AParent));
  n->Assign(*this);
  return n;
}

bool TnxSqlTerm::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlTerm>(ANode);
  // Operator tokens are ignored. Only class, additive operator and factors, pairwise in order,
  // must match.
  if (!o || &o->classInfo() != &classInfo() || o->FAddOp != FAddOp || o->FactorList.size() != FactorList.size())
    return false;
  for (std::size_t i = 0; i < FactorList.size(); ++i)
    if (!FactorList[i]->Equals(o->FactorList[i].get())) return false;
  return true;
}

void TnxSqlTerm::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // Stream order is the additive operator, the factor count, then each factor node. LoadFromStream
  // reads the same layout.
  Stream.WriteInt(std::int32_t(FAddOp));
  Stream.WriteInt(std::int32_t(FactorList.size()));
  for (const TnxSqlFac* f : nxOwnedItems(FactorList)) Stream.WriteNode(f);
}

void TnxSqlTerm::LoadFromStream(TnxSqlPSMReader& Stream) {
  ClearFactors();
  const std::int32_t op = Stream.ReadInt();
  // Rejects operator values outside aoPlus..aoConcat before casting them to the enum.
  if (op < aoPlus || op > aoConcat) Stream.Corrupt(u"additive operator out of range");
  FAddOp = TnxSqlAddOp(op);
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) {
    TnxSqlNode* node = Stream.ReadNode(this);
    auto* f = platform::objectAs<TnxSqlFac>(node);
    if (!f) {
      // The node is not yet held by FactorList, so it is freed here before the stream is marked
      // corrupt.
      platform::TObject::free(node);
      Stream.Corrupt(u"a term holds a node that is not a factor");
    }
    AddFactor(f);
  }
  // An empty term is refused because GetType, GetValue and GetSize all use factor 0.
  if (FactorList.empty()) Stream.Corrupt(u"a term without factors");
}

nxString TnxSqlTerm::ToString() const {
  nxString s;
  for (std::size_t i = 0; i < FactorList.size(); ++i) {
    // Each operator printed comes from the factor after it. The first factor's operator never
    // appears.
    if (i > 0) s += nxSqlMulOpText(FactorList[i]->MulOp());
    s += FactorList[i]->ToString();
  }
  return s;
}

void TnxSqlTerm::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // Pre-order: the term itself, then each factor and its subtree.
  Callback(this, UserData);
  for (TnxSqlFac* f : nxOwnedItems(FactorList)) f->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== simple expression

TnxSqlSimpleExpression::~TnxSqlSimpleExpression() { ClearTerms(); }

void TnxSqlSimpleExpression::ClearTerms() {
  TermList.clear();
}

TnxSqlTerm* TnxSqlSimpleExpression::AddTerm(TnxSqlTerm* Term) {
  // The expression takes ownership of Term.
  TermList.emplace_back(Term);
  return Term;
}

void TnxSqlSimpleExpression::Mismatch(std::int32_t aTerm) const {
  // The error points at the additive operator token of the offending term.
  StatementError(mismatchText(tokenLocationOrEmpty(TermList[std::size_t(aTerm)]->AddOpTok()), ToString()));
}

TnxFieldType TnxSqlSimpleExpression::GetType(TnxSqlContext* Context) {
  if (TypeKnown) return FType;
  nxAssert(!TermList.empty(), "expression without terms");
  TnxFieldType t = TermList[0]->GetType(Context);
  if (TermList.size() > 1) {
    bool ok = false;
    // The first operator decides what the first term may be: + needs an additive type, - a numeric
    // or date/time type, || a string or blob type.
    switch (TermList[1]->AddOp()) {
      case aoPlus:
        ok = nxSqlIsAdditiveType(t);
        break;
      case aoMinus:
        ok = nxSqlIsNumericType(t) || nxSqlIsDateTimeType(t);
        break;
      case aoConcat:
        ok = nxSqlIsStringOrBlobType(t);
        break;
    }
    if (!ok) Mismatch(1);
  }
  for (std::size_t i = 1; i < TermList.size(); ++i) {
    TnxSqlTerm* term = TermList[i].get();
    const TnxFieldType a = term->GetType(Context);
    // A string concatenated on must follow a string so far, and its locale must be compatible with
    // the first term's. A blob must match the accumulated type exactly.
    if (term->AddOp() == aoConcat) {
      if (nxSqlIsStringType(a)) {
        if (!nxSqlIsStringType(t)) Mismatch(std::int32_t(i));
        if (!nxSqlLocalesCompatible(TermList[0]->GetLocaleDesc(Context), term->GetLocaleDesc(Context)))
          throw EnxInternalSQLException(u"Incompatible locale information in concatenation");
      } else if (!isBlobOrBlobGraphic(a) || a != t) {
        Mismatch(std::int32_t(i));
      }
    } else {
      // + and - take additive non-date operands or intervals. Once the running type is a
      // date/time, only an interval may follow, so DATE + INTERVAL passes and DATE + INTEGER is a
      // mismatch.
      if (!nxSqlIsAdditiveNonDateType(a) && a != nxtInterval) Mismatch(std::int32_t(i));
      if (nxSqlIsDateTimeType(t) && a != nxtInterval) Mismatch(std::int32_t(i));
    }
    // Numeric and string operands widen the running type. Intervals and blobs leave it unchanged,
    // so a date plus an interval stays a date.
    if (nxSqlIsNumericType(a)) {
      t = nxSqlPromoteNumericType(t, a);
    } else if (nxSqlIsStringType(a)) {
      t = nxSqlPromoteStringType(t, a);
    }
  }
  FType = t;
  TypeKnown = true;
  return FType;
}

std::int32_t TnxSqlSimpleExpression::GetSize(TnxSqlContext* Context) {
  std::int32_t n = 0;
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) n += t->GetSize(Context);
  // An integer term counts for no digits in that sum, so a decimal sum with
  // an integer of more digits than the sum leaves before its decimals could
  // not hold its own value. Only then are the integer's digits counted, with
  // those of the carry, and the decimals kept beside them: a BIGINT's 19
  // digits plus a NUMERIC(10,2) need 22, more than the 20 the scaled decimal
  // holds, which the result column's packed decimal (up to 64) gives. A sum
  // that fits keeps its size.
  if (TermList.size() < 2 || GetType(Context) != nxtBCD) return n;
  const std::int32_t decimals = GetDecimals(Context);
  std::int32_t widest = 0;
  bool wider = false;
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) {
    std::int32_t digits = integerTermDigits(*t, Context);
    // wider is tested before -1 is replaced, so only an integer term can set it. Non-integer terms
    // count their digits before the point towards widest.
    if (digits > n - decimals) wider = true;
    if (digits < 0) digits = t->GetSize(Context) - t->GetDecimals(Context);
    widest = std::max(widest, digits);
  }
  if (!wider) return n;
  std::int32_t carry = 0;
  // The carry is the digit count of terms minus one: 2 or 3 terms add 1, and 11 terms add 2.
  for (std::size_t k = TermList.size() - 1; k > 0; k /= 10) ++carry;
  // The result never shrinks below the plain sum and never exceeds kSqlWideDecimalDigits.
  return std::max(n, std::min(widest + carry + decimals, kSqlWideDecimalDigits));
}

bool TnxSqlSimpleExpression::HoldsWideInteger(TnxSqlContext* Context) {
  // An integer term of 15 or more digits cannot share the scaled 64-bit decimal with a fractional
  // part, as the comment in ResultColumnType explains.
  if (TermList.size() < 2 || GetType(Context) != nxtBCD) return false;
  for (TnxSqlTerm* t : nxOwnedItems(TermList))
    if (integerTermDigits(*t, Context) >= 15) return true;
  return false;
}

void TnxSqlSimpleExpression::ResultColumnType(TnxSqlContext* Context, TnxFieldType& aType, std::int32_t& aSize) {
  aType = GetType(Context);
  aSize = GetSize(Context);
  if (aType != nxtBCD) return;
  // A decimal column keeps its value in a scaled 64-bit integer, 15 digits
  // before the point at most. The sum's own size counts: a term around it
  // caps a decimal's size at what the scaled integer holds.
  bool wideInteger = false;
  std::int32_t wideSize = 0;
  // The walk calls back for this expression first and then for expressions nested in its terms and
  // factors. It is passed false for IncludeNested.
  Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        auto* inner = platform::objectAs<TnxSqlSimpleExpression>(aNode);
        if (inner && inner->HoldsWideInteger(Context)) {
          wideInteger = true;
          wideSize = std::max(wideSize, inner->GetSize(Context));
        }
      },
      nullptr, false);
  if (!wideInteger) return;
  // One wide integer anywhere switches the column to the packed decimal. Its size is the larger of
  // its own size and the nested one, capped at kSqlWideDecimalDigits.
  aType = nxtFmtBCD;
  aSize = std::min(std::max(aSize, wideSize), kSqlWideDecimalDigits);
}

std::int32_t TnxSqlSimpleExpression::GetDecimals(TnxSqlContext* Context) {
  // For string results, one term with 0 decimals makes the whole 0, and otherwise the largest
  // wins: 2 and 3 give 3, while 2 and 0 give 0.
  if (nxSqlIsStringType(GetType(Context))) {
    std::int32_t d = TermList[0]->GetDecimals(Context);
    for (std::size_t i = 1; i < TermList.size(); ++i) {
      const std::int32_t e = TermList[i]->GetDecimals(Context);
      d = d == 0 || e == 0 ? 0 : std::max(d, e);
    }
    return d;
  }
  std::int32_t d = 0;
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) d = std::max(d, t->GetDecimals(Context));
  return d;
}

// A runtime failure of an operand or operator is the engine's error, placed at
// the innermost expression it happened in.
void TnxSqlSimpleExpression::GetValue(TnxSqlContext* Context, Variant& Value) try {
  if (IsValueCached(Context, Value)) return;
  Variant& v = Value;
  TermList[0]->GetValue(Context, v);
  // A NULL first term makes the whole expression NULL without evaluating the rest.
  if (TermList.size() > 1 && !v.isNull()) {
    // The whole expression's type, not the running value's, decides date arithmetic below.
    const TnxFieldType e = GetType(Context);
    Variant r;
    for (std::size_t i = 1; i < TermList.size(); ++i) {
      TnxSqlTerm* term = TermList[i].get();
      term->GetValue(Context, r);
      if (r.isNull()) {
        v = Variant::null();
        break;
      }
      const TnxFieldType a = term->GetType(Context);
      // Either side being a blob joins bytes, so + on blobs also concatenates.
      const bool bytes = isBlobOrBlobGraphic(e) || isBlobOrBlobGraphic(a);
      try {
        switch (term->AddOp()) {
          case aoPlus:
            if (nxSqlIsDateTimeType(e) && a == nxtInterval) {
              // The date moves by the interval held in the term's first factor. The evaluated r
              // only serves the NULL test.
              v = Variant::fromDate(term->Factor(0)->AddIntervalTo(Context, v.toDouble()));
            } else if (bytes) {
              v = nxSqlByteConcat(v, r);
            } else {
              v = nxSqlVarAdd(v, r, *this);
            }
            break;
          case aoMinus:
            if (nxSqlIsDateTimeType(e) && a == nxtInterval) {
              v = Variant::fromDate(term->Factor(0)->SubtractIntervalFrom(Context, v.toDouble()));
            } else {
              v = nxSqlVarSub(v, r, *this);
            }
            break;
          case aoConcat:
            // Non-blob concatenation goes through nxSqlVarAdd, which here joins strings.
            v = bytes ? nxSqlByteConcat(v, r) : nxSqlVarAdd(v, r, *this);
            break;
        }
      } catch (const EnxBcdOverflow&) {
        raiseBcdOverflowAt(term->AddOpTok(), *this);
      }
    }
  }
  SetCachedValue(Context, v);
} catch (const platform::RuntimeError&) {
  // Each nested expression catches first, so the text reported is that of the deepest expression
  // that failed.
  nxSqlRaiseAsEngineError(ToString());
}

void TnxSqlSimpleExpression::StoreValue(TnxSqlContext* Context, TnxSqlFieldProxy* aTarget) {
  Variant v;
  GetValue(Context, v);
  // NULL or empty values clear the target field instead of writing.
  if (v.isNullOrEmpty()) {
    aTarget->SetFieldToNull();
    return;
  }
  try {
    aTarget->SetValue(v, false, false);
  } catch (const EnxBcdOverflow&) {
    // The place of the outermost operator that made the value: the last of
    // the first expression (this one, or one it wraps) that has operators.
    PTokenRecord place = nullptr;
    Traverse(
        [&place](TnxSqlNode* aNode, platform::TObject*) {
          auto* e = platform::objectAs<TnxSqlSimpleExpression>(aNode);
          // Once a place is found, later nodes are ignored. If no expression in the walk has an
          // operator, place stays null and the message carries no location.
          if (place || !e) return;
          if (e->TermCount() > 1) {
            place = e->Term(e->TermCount() - 1)->AddOpTok();
          } else if (TnxSqlTerm* t = e->Term(0); t->FactorCount() > 1) {
            place = t->Factor(t->FactorCount() - 1)->MulOpTok();
          }
        },
        nullptr, false);
    raiseBcdOverflowAt(place, *this);
  }
}

TnxLocaleDescriptor* TnxSqlSimpleExpression::GetLocaleDesc(TnxSqlContext* Context) {
  // The first term's locale is the expression's. Every other term must be compatible with it, or
  // the call raises.
  TnxLocaleDescriptor* first = TermList[0]->GetLocaleDesc(Context);
  for (std::size_t i = 1; i < TermList.size(); ++i)
    if (!nxSqlLocalesCompatible(first, TermList[i]->GetLocaleDesc(Context)))
      throw EnxInternalSQLException(u"Incompatible locales in expression:%s", {ToString()});
  return first;
}

nxString TnxSqlSimpleExpression::GetTitle(bool Qualified) {
  return TermList.size() == 1 ? TermList[0]->GetTitle(Qualified) : nxString(u"EXPR");
}

void TnxSqlSimpleExpression::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) t->MatchType(Context, ExpectedType);
}

bool TnxSqlSimpleExpression::Simplify(TnxSqlContext* Context) {
  for (TnxSqlTerm* t : nxOwnedItems(TermList))
    if (t->Simplify(Context)) return true;
  return false;
}

void TnxSqlSimpleExpression::Unbind() {
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) t->Unbind();
  TypeKnown = false;
}

// Validation is type checking, and any operator or operand mismatch raises from GetType.
void TnxSqlSimpleExpression::Validate(TnxSqlContext* aContext) { GetType(aContext); }

bool TnxSqlSimpleExpression::IsBoolean(TnxSqlContext* Context) {
  // A bare NULL literal never counts as boolean, whatever type it reports.
  return !IsNullLiteral() && GetType(Context) == nxtBoolean;
}

bool TnxSqlSimpleExpression::IsBLOBExpression(TnxSqlContext* Context) {
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) {
    // Any term of a blob type makes the whole expression a BLOB expression.
    if (nxFieldTypeIn(t->GetType(Context), nxBlobFieldTypes)) return true;
  }
  return false;
}

bool TnxSqlSimpleExpression::IsParameter() {
  // Only a lone term with a lone factor can qualify. The class name must equal TnxSqlFacParm
  // exactly, so a subclass of it does not match.
  return TermList.size() == 1 && TermList[0]->FactorCount() == 1 &&
         TermList[0]->Factor(0)->className() == "TnxSqlFacParm";
}

#define NX_ANY_TERM(expr)           \
  for (TnxSqlTerm* t : nxOwnedItems(TermList))   \
    if (expr) return true;          \
  return false
#define NX_EVERY_TERM(expr)         \
  for (TnxSqlTerm* t : nxOwnedItems(TermList))   \
    if (!(expr)) return false;      \
  return true
// As with terms, only an expression of exactly one term can answer yes.
#define NX_ONE_TERM(expr) return TermList.size() == 1 && [&](TnxSqlTerm* t) { return expr; }(TermList[0].get())

// Unlike a term, an expression is an aggregate only when every one of its terms is.
bool TnxSqlSimpleExpression::IsAggregate(bool Strict) { NX_EVERY_TERM(t->IsAggregate(Strict)); }
bool TnxSqlSimpleExpression::IsAggregateExpression(bool Strict) { NX_ANY_TERM(t->IsAggregateExpression(Strict)); }
bool TnxSqlSimpleExpression::HasFieldRef() { NX_ANY_TERM(t->HasFieldRef()); }
bool TnxSqlSimpleExpression::IsColumnRefExpr() { NX_ANY_TERM(t->IsColumnRefExpr()); }
bool TnxSqlSimpleExpression::IsNull(TnxSqlContext* Context) { NX_ANY_TERM(t->IsNull(Context)); }
bool TnxSqlSimpleExpression::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  NX_ANY_TERM(t->DependsOn(Context, Table));
}
bool TnxSqlSimpleExpression::RefersTo(const nxString& aTableName) { NX_ANY_TERM(t->RefersTo(aTableName)); }
bool TnxSqlSimpleExpression::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  NX_ANY_TERM(t->RefersTo(aTableName, aColumnName));
}
bool TnxSqlSimpleExpression::RefersToContextVars(TnxSqlContext* Context) {
  NX_ANY_TERM(t->RefersToContextVars(Context));
}
bool TnxSqlSimpleExpression::IsCorrelatedSubquery(TnxSqlContext* Context) {
  NX_ANY_TERM(t->IsCorrelatedSubquery(Context));
}
bool TnxSqlSimpleExpression::ContainsOuterReference(TnxSqlContext* Context) {
  NX_ANY_TERM(t->ContainsOuterReference(Context));
}
bool TnxSqlSimpleExpression::IsIndependent() { NX_EVERY_TERM(t->IsIndependent()); }
bool TnxSqlSimpleExpression::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  NX_EVERY_TERM(t->IsDeterministic(Context, aWithinRow));
}
bool TnxSqlSimpleExpression::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  NX_EVERY_TERM(t->AllColumnReferencesQualified(AliasName, QualRefList));
}
bool TnxSqlSimpleExpression::IsColumn(nxString& aTablename, nxString& aColumnName) {
  NX_ONE_TERM(t->IsColumn(aTablename, aColumnName));
}
bool TnxSqlSimpleExpression::IsColumn(nxString& aDatabasename, nxString& aTablename, nxString& aColumnName) {
  NX_ONE_TERM(t->IsColumn(aDatabasename, aTablename, aColumnName));
}
bool TnxSqlSimpleExpression::IsField(TnxSqlContext* Context, TnxSqlFieldProxy*& FieldReferenced) {
  NX_ONE_TERM(t->IsField(Context, FieldReferenced));
}
bool TnxSqlSimpleExpression::IsFunction(TnxSqlContext* Context, TnxSqlFac*& aFuncFac) {
  aFuncFac = nullptr;
  NX_ONE_TERM(t->IsFunction(Context, aFuncFac));
}
bool TnxSqlSimpleExpression::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                                         bool& aIsOuterReference) {
  NX_ONE_TERM(t->IsFieldFrom(Context, Table, Field, aIsOuterReference));
}
bool TnxSqlSimpleExpression::IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) {
  NX_ONE_TERM(t->IsLocalVariable(Context, LocalNameStr));
}
bool TnxSqlSimpleExpression::IsLiteral() { NX_ONE_TERM(t->IsLiteral()); }
bool TnxSqlSimpleExpression::IsNullLiteral() { NX_ONE_TERM(t->IsNullLiteral()); }
bool TnxSqlSimpleExpression::IsUpperExpr(TnxSqlSimpleExpression*& Argument) { NX_ONE_TERM(t->IsUpperExpr(Argument)); }
bool TnxSqlSimpleExpression::AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName) {
  NX_ONE_TERM(t->AlterTableRef(aNewTableName, aNewColumnName));
}

TnxSqlNode* TnxSqlSimpleExpression::GetContainsPrimary() {
  // A lone term passes its CONTAINS node up. With several terms, any CONTAINS raises.
  if (TermList.size() == 1) return TermList[0]->GetContainsPrimary();
  for (TnxSqlTerm* t : nxOwnedItems(TermList))
    if (t->GetContainsPrimary())
      throw EnxInternalSQLException(u"Combining the result of a CONTAINS phrases using OR is currently not supported");
  return nullptr;
}

void TnxSqlSimpleExpression::CheckIfStatic(TnxSqlContext* Context) {
  // Same rule as for terms: the lowest level among the terms, with hsvNo as soon as one term is
  // not static.
  senHasStaticValue = hsvNo;
  TnxSqlHasStaticValue m = hsvYes;
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) {
    const TnxSqlHasStaticValue s = t->HasStaticValue(Context);
    if (s < m) {
      if (s <= hsvNo) return;
      m = s;
    }
  }
  senHasStaticValue = m;
}

void TnxSqlSimpleExpression::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlSimpleExpression>(&Source);
  if (!s || &s->classInfo() != &classInfo()) ErrorNotCompatible(Source);
  ClearTerms();
  // Terms are deep-cloned with this expression as parent. The location is copied, and TypeKnown is
  // reset so the type is recomputed.
  for (TnxSqlTerm* t : nxOwnedItems(s->TermList)) TermList.emplace_back(static_cast<TnxSqlTerm*>(t->Clone(this)));
  FLocation = s->FLocation;
  TypeKnown = false;
}

TnxSqlNode* TnxSqlSimpleExpression::Clone(TnxSqlNode* AParent) const {
  auto* n = static_cast<TnxSqlSimpleExpression*>(CreateOfClass(classInfo(), AParent));
  n->Assign(*this);
  return n;
}

bool TnxSqlSimpleExpression::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlSimpleExpression>(ANode);
  // FLocation is ignored. Class, term count and each term in order must match.
  if (!o || &o->classInfo() != &classInfo() || o->TermList.size() != TermList.size()) return false;
  for (std::size_t i = 0; i < TermList.size(); ++i)
    if (!TermList[i]->Equals(o->TermList[i].get())) return false;
  return true;
}

void TnxSqlSimpleExpression::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // Only a count and the term nodes are written, since each term carries its own additive
  // operator.
  Stream.WriteInt(std::int32_t(TermList.size()));
  for (const TnxSqlTerm* t : nxOwnedItems(TermList)) Stream.WriteNode(t);
}

void TnxSqlSimpleExpression::LoadFromStream(TnxSqlPSMReader& Stream) {
  ClearTerms();
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) {
    TnxSqlNode* node = Stream.ReadNode(this);
    auto* t = platform::objectAs<TnxSqlTerm>(node);
    if (!t) {
      // Freed here because the node is not yet owned by TermList.
      platform::TObject::free(node);
      Stream.Corrupt(u"an expression holds a node that is not a term");
    }
    AddTerm(t);
  }
  // Refused because GetType, GetValue and GetLocaleDesc all use term 0.
  if (TermList.empty()) Stream.Corrupt(u"an expression without terms");
}

nxString TnxSqlSimpleExpression::ToString() const {
  nxString s;
  for (std::size_t i = 0; i < TermList.size(); ++i) {
    if (i > 0) s += nxSqlAddOpText(TermList[i]->AddOp());
    s += TermList[i]->ToString();
  }
  return s;
}

void TnxSqlSimpleExpression::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                      bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlTerm* t : nxOwnedItems(TermList)) t->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== lists

TnxSqlExprNodeList::~TnxSqlExprNodeList() { ClearItems(); }

void TnxSqlExprNodeList::ClearItems() {
  // FList owns its items, so clearing frees them.
  FList.clear();
}

TnxSqlNode* TnxSqlExprNodeList::Add(TnxSqlNode* Item) {
  FList.emplace_back(Item);
  return Item;
}

TnxSqlHasStaticValue TnxSqlExprNodeList::HasStaticValue(TnxSqlContext* Context) {
  // Computed on the first call, then reused until something resets senlHasStaticValue.
  if (senlHasStaticValue == hsvUnchecked) CheckIfStatic(Context);
  return senlHasStaticValue;
}

void TnxSqlExprNodeList::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlExprNodeList>(&Source);
  if (!s || &s->classInfo() != &classInfo()) ErrorNotCompatible(Source);
  ClearItems();
  // Items are cloned with this list as their parent.
  for (TnxSqlNode* n : nxOwnedItems(s->FList)) FList.emplace_back(n->Clone(this));
}

bool TnxSqlExprNodeList::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlExprNodeList>(ANode);
  if (!o || &o->classInfo() != &classInfo() || o->FList.size() != FList.size()) return false;
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (!NodesIdentical(FList[i].get(), o->FList[i].get())) return false;
  return true;
}

void TnxSqlExprNodeList::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(std::int32_t(FList.size()));
  for (const TnxSqlNode* n : nxOwnedItems(FList)) Stream.WriteNode(n);
}

void TnxSqlExprNodeList::LoadFromStream(TnxSqlPSMReader& Stream) {
  ClearItems();
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) {
    // Held by TnxOwned from the moment it is read, so no explicit free is needed when the item is
    // rejected. AcceptsItem lets each list class decide which item classes it takes. An empty list
    // is accepted.
    TnxOwned<TnxSqlNode> item(Stream.ReadNode(this));
    if (!AcceptsItem(*item)) Stream.Corrupt(u"list item of an unexpected class");
    FList.emplace_back(std::move(item));
  }
}

nxString TnxSqlExprNodeList::ToString() const {
  nxString s;
  for (std::size_t i = 0; i < FList.size(); ++i) {
    // Items print comma-separated in order.
    if (i > 0) s += u", ";
    s += FList[i]->ToString();
  }
  return s;
}

void TnxSqlExprNodeList::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlNode* n : nxOwnedItems(FList)) n->Traverse(Callback, UserData, IncludeNested);
}

TnxSqlSimpleExpression* TnxSqlSimpleExpressionList::GetItem(std::int32_t Index) const {
  // Index must lie in [0, Count()), since the list is indexed without a check.
  return static_cast<TnxSqlSimpleExpression*>(FList[std::size_t(Index)].get());
}

// Loops i over every item index. The statement that follows the macro forms the loop body.
#define NX_ITEMS for (std::int32_t i = 0; i < Count(); ++i)

bool TnxSqlSimpleExpressionList::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  NX_ITEMS if (GetItem(i)->DependsOn(Context, Table)) return true;
  return false;
}
bool TnxSqlSimpleExpressionList::RefersTo(const nxString& aTableName) {
  NX_ITEMS if (GetItem(i)->RefersTo(aTableName)) return true;
  return false;
}
bool TnxSqlSimpleExpressionList::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  NX_ITEMS if (GetItem(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}
bool TnxSqlSimpleExpressionList::RefersToContextVars(TnxSqlContext* Context) {
  NX_ITEMS if (GetItem(i)->RefersToContextVars(Context)) return true;
  return false;
}
bool TnxSqlSimpleExpressionList::IsDeterministic(TnxSqlContext* Context) {
  // Items are always asked whether they are deterministic within a row.
  NX_ITEMS if (!GetItem(i)->IsDeterministic(Context, true)) return false;
  return true;
}
bool TnxSqlSimpleExpressionList::AllColumnRefencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  NX_ITEMS if (!GetItem(i)->AllColumnReferencesQualified(AliasName, QualRefList)) return false;
  return true;
}
void TnxSqlSimpleExpressionList::Unbind() { NX_ITEMS GetItem(i)->Unbind(); }
void TnxSqlSimpleExpressionList::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  NX_ITEMS GetItem(i)->MatchType(Context, ExpectedType);
}
bool TnxSqlSimpleExpressionList::Simplify(TnxSqlContext* Context) {
  NX_ITEMS if (GetItem(i)->Simplify(Context)) return true;
  return false;
}
bool TnxSqlSimpleExpressionList::HasJustStaticsAndParms(TnxSqlContext* Context) {
  // True only when every item is either fully static (hsvYes) or a bare parameter.
  NX_ITEMS if (GetItem(i)->HasStaticValue(Context) != hsvYes && !GetItem(i)->IsParameter()) return false;
  return true;
}

bool TnxSqlSimpleExpressionList::Contains(TnxSqlContext* Context, const Variant& TestValue, bool aPadSpace) {
  NX_ITEMS {
    Variant v;
    GetItem(i)->GetValue(Context, v);
    if (v.isNull()) continue;
    if (aPadSpace) {
      const nxString s = platform::varToStr(v);
      // Characters at or below a space are cut from both ends of the item, including control
      // characters, so " ab\t" compares as "ab". TestValue itself is not trimmed.
      std::size_t b = 0, e = s.size();
      while (b < e && s[b] <= u' ') ++b;
      while (e > b && s[e - 1] <= u' ') --e;
      v = Variant(nxString(s.substr(b, e - b)));
    }
    if (platform::varCompareValue(v, TestValue) == platform::VarRelationship::Equal) return true;
  }
  return false;
}

void TnxSqlSimpleExpressionList::CheckIfStatic(TnxSqlContext* Context) {
  // Same rule as for expressions: the lowest level among the items, and hsvNo as soon as one item
  // is not static.
  senlHasStaticValue = hsvNo;
  TnxSqlHasStaticValue m = hsvYes;
  NX_ITEMS {
    const TnxSqlHasStaticValue s = GetItem(i)->HasStaticValue(Context);
    if (s < m) {
      if (s <= hsvNo) return;
      m = s;
    }
  }
  senlHasStaticValue = m;
}

TnxSqlNode* TnxSqlSimpleExpressionList::Clone(TnxSqlNode* AParent) const {
  auto* n = static_cast<TnxSqlSimpleExpressionList*>(CreateOfClass(classInfo(), AParent));
  n->Assign(*this);
  return n;
}

// =================================================================== routines

nxString nxSqlUpperCaseByLocale(const Variant& Value, TnxLocaleDescriptor* Descriptor) {
  // The transformer uses the descriptor's locale, or a fixed default value when Descriptor is
  // null. It is owned here and freed on return.
  TnxOwned<TnxWideStringUpperCaseTransformer> t(
      platform::create<TnxWideStringUpperCaseTransformer>(Descriptor ? Descriptor->Locale() : 2048u));
  TnxWideString out;
  t->Transform(nxWideStringFromStr(platform::varToStr(Value)), out);
  return nxWideStringToStr(out);
}

namespace {

const platform::ClassInfo* const* condExpExprClasses() {
  // The array ends in nullptr, which stops the registration loops. Being static, it is built once.
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlTerm::staticClassInfo(),           &TnxSqlSimpleExpression::staticClassInfo(),
      &TnxSqlSimpleExpressionList::staticClassInfo(), &TnxSqlNullLiteral::staticClassInfo(),
      &TnxSqlBooleanLiteral::staticClassInfo(), &TnxSqlIntegerLiteral::staticClassInfo(),
      &TnxSqlFloatLiteral::staticClassInfo(),   &TnxSQLStringLiteral::staticClassInfo(),
      &TnxSqlUnicodeLiteral::staticClassInfo(), &TnxSqlBlobLiteral::staticClassInfo(),
      &TnxSqlDateLiteral::staticClassInfo(),    &TnxSqlISODateLiteral::staticClassInfo(),
      &TnxSqlTimeLiteral::staticClassInfo(),    &TnxSqlTimestampLiteral::staticClassInfo(),
      &TnxSqlGuidLiteral::staticClassInfo(),    nullptr};
  return classes;
}

}  // namespace

void nxsqlCondExpExprRegister() {
  // Registers each class in the list until the nullptr end. The unregister routine walks the same
  // list.
  for (const platform::ClassInfo* const* c = condExpExprClasses(); *c; ++c) RegisterSqlNodeClass(**c);
}

void nxsqlCondExpExprUnregister() {
  for (const platform::ClassInfo* const* c = condExpExprClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}

#undef NX_ANY_FACTOR
#undef NX_EVERY_FACTOR
#undef NX_ONE_FACTOR
#undef NX_ANY_TERM
#undef NX_EVERY_TERM
#undef NX_ONE_TERM
#undef NX_ITEMS
