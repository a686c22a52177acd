/*
 * Implements the predicate nodes of the SQL condition tree: plain comparisons (optionally
 * quantified by ALL or ANY over a sub-query), BETWEEN, IS, IN over a value list or a sub-query,
 * EXISTS, UNIQUE and MATCH. Each node owns its operand nodes, deep-copies them in Assign and
 * Clone, and reads and writes them through the PSM stream in a fixed order that LoadFromStream
 * checks. Before it evaluates, a node runs its type check once (TypeChecked); Unbind clears that
 * flag and any bound state, so the next evaluation checks again. GetValue usually answers from the
 * context's value cache first and stores what it computes. At type-check time the comparison picks
 * one fast path (a native field comparer, a typed comparison or a direct read of an integer
 * column) before it falls back to comparing Variants. Registration adds the streamed classes to
 * the node registry and installs a hook that gathers the constants a WHERE clause compares a
 * column with.
 */
#include "nxsqlCondExpPred.h"

#include <cstring>

#include "nxsdServerEngine.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesMeta.h"

using platform::Variant;

// Each class here is given metadata with its base class; TnxSqlCPIs is not in the list because its
// metadata is defined by hand below.
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlSelectBase, TnxSqlColumnListOwner)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlTableExpBase, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPSimple, TnxSqlCP)
NX_SQL_NODE_CLASS_IMPL(TnxSqlAllOrAnyClause, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPBetween, TnxSqlCP)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPIsNullFilterOnField, TnxSqlCPIs)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlIn, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlInSimple, TnxSqlIn)
NX_SQL_NODE_CLASS_IMPL(TnxSqlInSub, TnxSqlIn)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPIn, TnxSqlCP)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPExists, TnxSqlCP)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPUnique, TnxSqlCP)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPMatch, TnxSqlCP)

// TnxSqlCPIs reports the field-based class while switched: its metadata is
// written by hand instead of by PL_CLASS_INFO_DECL's fixed answer.
const platform::ClassInfo& TnxSqlCPIs::staticClassInfo() {
  // The static local is built once, on the first call; its base is TnxSqlCP and its function table
  // is bound from nxSqlNodeFuncs<TnxSqlCPIs>.
  static const platform::ClassInfo info{"TnxSqlCPIs", &TnxSqlCP::staticClassInfo(), nullptr,
                                        ::platform::bindClassTable(nxSqlNodeFuncs<TnxSqlCPIs>)};
  return info;
}
const platform::ClassInfo& TnxSqlCPIs::classInfo() const {
  // While FFieldFilter is set (by SwitchToFieldFilter), the node reports
  // TnxSqlCPIsNullFilterOnField's class, so class tests see the field-based form.
  return FFieldFilter ? TnxSqlCPIsNullFilterOnField::staticClassInfo() : staticClassInfo();
}
// The stream name is always the plain TnxSqlCPIs name, even while switched, so a switched node is
// written and read back as an unswitched TnxSqlCPIs.
std::string_view TnxSqlCPIs::StreamClassName() const { return staticClassInfo().name; }

namespace {

// Frees aOld and answers aNew with this node as parent owner.
template <class T>
void predReplace(TnxOwned<T>& aField, T* aNew) {
  // When the node already held is passed in again, reset is skipped, so setting the same node
  // twice does not release it.
  if (aField.get() != aNew) aField.reset(aNew);
}

template <class T>
T* predClone(const T* aNode, TnxSqlNode* aParent) {
  // A null node gives null. The clone is made under aParent and cast back to T without a check, so
  // Clone must return the class it was called on.
  return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

template <class T>
T* predRead(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner, bool aOptional) {
  // aOptional selects ReadNodeOpt, which may give null; a required read uses ReadNode. A node of
  // any other class is freed and the stream is reported corrupt, so a mismatched class never
  // reaches the caller as a T.
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(aOwner) : Stream.ReadNode(aOwner);
  if (!n) return nullptr;
  T* r = platform::objectAs<T>(n);
  if (!r) {
    platform::TObject::free(n);
    Stream.Corrupt(u"predicate operand of an unexpected class");
  }
  return r;
}

TnxSqlTriStateBool predNot(TnxSqlTriStateBool a) {
  // Three-valued NOT: True and False swap, Unknown stays Unknown.
  return a == tsbTrue ? tsbFalse : a == tsbFalse ? tsbTrue : tsbUnknown;
}

TnxSqlTriStateBool predAnd(TnxSqlTriStateBool a, TnxSqlTriStateBool b) {
  // Three-valued AND: one False decides, so Unknown AND False is False; otherwise one Unknown
  // gives Unknown, e.g. Unknown AND True.
  if (a == tsbFalse || b == tsbFalse) return tsbFalse;
  return a == tsbUnknown || b == tsbUnknown ? tsbUnknown : tsbTrue;
}

nxString predTypeName(TnxFieldType aType) {
  // A type past the end of the name table prints as "?" instead of reading out of range.
  return aType < nxFieldTypeCount ? nxString(nxFieldTypeNames[aType]) : nxString(u"?");
}

// The text types; a text type is comparable only with another text type.
constexpr TnxFieldTypes kPredTextTypes = nxFieldTypeBit(nxtChar) | nxFieldTypeBit(nxtWideChar) |
                                         nxFieldTypeBit(nxtBlobMemo) | nxFieldTypeBit(nxtShortString) |
                                         nxFieldTypeBit(nxtNullString) | nxFieldTypeBit(nxtWideString) |
                                         nxFieldTypeBit(nxtBlobWideMemo);
// Sets one bit for every type from aFrom to aTo inclusive, in enum order; for example, three
// consecutive types give three adjacent bits.
constexpr TnxFieldTypes predRange(TnxFieldType aFrom, TnxFieldType aTo) {
  TnxFieldTypes r = 0;
  for (int t = aFrom; t <= aTo; ++t) r |= TnxFieldTypes{1} << t;
  return r;
}
// The numeric types: the whole range from nxtByte to nxtCurrency, plus the four listed types.
constexpr TnxFieldTypes kPredNumericTypes = predRange(nxtByte, nxtCurrency) | nxFieldTypeBit(nxtRecRev) |
                                            nxFieldTypeBit(nxtBCD) | nxFieldTypeBit(nxtFmtBCD) |
                                            nxFieldTypeBit(nxtRefNr);
constexpr TnxFieldTypes kPredBinaryTypes =
    nxFieldTypeBit(nxtBlob) | nxFieldTypeBit(nxtBlobGraphic) | nxFieldTypeBit(nxtByteArray);
// The date and time types, from nxtDate to nxtDateTime in enum order.
constexpr TnxFieldTypes kPredDateTypes = predRange(nxtDate, nxtDateTime);

// Padding of two operands: a literal follows the other side.
void predPads(TnxSqlContext* Context, TnxSqlSimpleExpression* a, TnxSqlSimpleExpression* b, bool& aPad,
              bool& bPad) {
  // A side pads when its decimals are non-zero. A literal then copies the other side's setting; if
  // a is a literal, b's setting wins, even when b is a literal too. With b null, bPad stays false,
  // so a lone literal a does not pad.
  aPad = a->GetDecimals(Context) != 0;
  bPad = b && b->GetDecimals(Context) != 0;
  if (a->IsLiteral()) {
    aPad = bPad;
  } else if (b && b->IsLiteral()) {
    bPad = aPad;
  }
}

// Text with characters below code 33 removed at both ends.
Variant predTrimmed(const Variant& v) {
  // Characters up to and including the blank (code 32) are cut from both ends, e.g. "\t ab "
  // becomes "ab". The result is always a string Variant, even when a number came in.
  const nxString s = platform::varToStr(v);
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return Variant(nxString(s.substr(b, e - b)));
}

// A null token gives an empty location, which error texts then leave out.
nxString predLoc(PTokenRecord aTok) { return aTok ? TokenRecToLocation(aTok) : nxString(); }

// The first token of an expression: the one after its location, which is
// the token stepped over last before it began.
PTokenRecord predExpFirstToken(TnxSqlSimpleExpression* e) { return e ? TokenRecNext(e->Location()) : nullptr; }

}  // namespace

// =================================================================== operators

TnxSqlRelOp nxSqlNegatedRelOp(TnxSqlRelOp aOp) {
  // Maps each operator to its logical complement: NOT (a <= b) is a > b and NOT (a < b) is a >= b.
  // Begins-with and IN pair with their negated forms; any other operator gives roNone.
  switch (aOp) {
    case roEQ: return roNE;
    case roNE: return roEQ;
    case roLE: return roG;
    case roG: return roLE;
    case roL: return roGE;
    case roGE: return roL;
    case roBeginsWith: return roDoesNotBeginWith;
    case roDoesNotBeginWith: return roBeginsWith;
    case roInList: return roNotInList;
    case roNotInList: return roInList;
    default: return roNone;
  }
}

TnxSqlRelOp nxSqlSwappedRelOp(TnxSqlRelOp aOp) {
  // Gives the operator that holds with the operands swapped: a < b is b > a, while = and <> are
  // symmetric. Begins-with, IN and the other operators have no swapped form and give roNone.
  switch (aOp) {
    case roEQ: return roEQ;
    case roLE: return roGE;
    case roL: return roG;
    case roG: return roL;
    case roGE: return roLE;
    case roNE: return roNE;
    default: return roNone;
  }
}

const char16_t* nxSqlRelOpText(TnxSqlRelOp aOp) {
  // The table has one text per operator from roNone to roNotInList, in enum order; "%" and "%%"
  // are the begins-with forms. A value above roNotInList gives an empty text.
  static const char16_t* const texts[] = {u"", u"=", u"<=", u"<", u">", u">=", u"<>", u"%", u"%%", u"IN", u"NOTIN"};
  return aOp <= roNotInList ? texts[aOp] : u"";
}

bool nxSqlSessionOptionSet(TnxSqlNode* aNode, const nxString& aName) {
  // Walks from the node to its root (the node itself if it is a root, else its Owner), then on to
  // the database proxy (falling back to the binding database), the server database and the
  // session. A missing link anywhere answers false. The option counts as set only when it is read
  // without error and its value is exactly "1".
  TnxSqlRootNode* owner = aNode && aNode->is<TnxSqlRootNode>() ? static_cast<TnxSqlRootNode*>(aNode)
                          : aNode                            ? aNode->Owner()
                                                             : nullptr;
  TnxSqlDatabaseProxy* db = owner ? owner->Database() : nullptr;
  if (!db && owner) db = owner->BindingDatabase();
  TnxSqlAbstractDatabase* database = db ? db->ServerDatabase() : nullptr;
  TnxAbstractSession* session = database ? database->Session() : nullptr;
  if (!session) return false;
  nxString value;
  return session->OptionGetEffective(aName, value) == 0 && value == u"1";
}

void nxSqlCheckComparable(TnxSqlNode* aNode, TnxFieldType T1, TnxFieldType T2, const nxString& aWhere) {
  // Equal types are always comparable. Otherwise the rule is chosen by T2: a Boolean T2 takes a
  // Boolean or any type from nxtByte to nxtInt64; a text, numeric or binary T2 takes the same
  // group; a numeric T2 also takes a Boolean when NONSTRICTASSIGNMENT is set; two different date
  // types are comparable only when EXTENDED_DATETIME_COMPATIBLE is set. A T2 in none of these
  // groups accepts no other type.
  if (T1 == T2) return;
  bool ok = false;
  if (T2 == nxtBoolean) {
    ok = T1 == nxtBoolean || (T1 >= nxtByte && T1 <= nxtInt64);
  } else if (nxFieldTypeIn(T2, kPredTextTypes)) {
    ok = nxFieldTypeIn(T1, kPredTextTypes);
  } else if (nxFieldTypeIn(T2, kPredNumericTypes)) {
    ok = nxFieldTypeIn(T1, kPredNumericTypes) ||
         (T1 == nxtBoolean && nxSqlSessionOptionSet(aNode, u"NONSTRICTASSIGNMENT"));
  } else if (nxFieldTypeIn(T2, kPredBinaryTypes)) {
    ok = nxFieldTypeIn(T1, kPredBinaryTypes);
  } else if (nxFieldTypeIn(T2, kPredDateTypes)) {
    ok = nxFieldTypeIn(T1, kPredDateTypes) && nxSqlSessionOptionSet(aNode, u"EXTENDED_DATETIME_COMPATIBLE");
  }
  // The message names both types and where the comparison stands, e.g. "Type mismatch (X <> Y)
  // when comparing" followed by the location and text of the comparison.
  if (!ok)
    throw EnxInternalSQLException(u"Type mismatch (%s <> %s) when comparing %s",
                                  {predTypeName(T1), predTypeName(T2), aWhere});
}

// =================================================================== comparison


TnxSqlCPSimple::~TnxSqlCPSimple() { TnxSqlCPSimple::Clear(); }

// The typed comparison was built over the old operand pointers, so it is dropped before an operand
// changes.
void TnxSqlCPSimple::SetSimpleExp1(TnxSqlSimpleExpression* aExp) {
  FTyped.reset();
  predReplace(FSimpleExp1, aExp);
}
void TnxSqlCPSimple::SetSimpleExp2(TnxSqlSimpleExpression* aExp) {
  FTyped.reset();
  predReplace(FSimpleExp2, aExp);
}
void TnxSqlCPSimple::SetAllOrAnyClause(TnxSqlAllOrAnyClause* aClause) { predReplace(FAllOrAnyClause, aClause); }

// The location used in messages is the operator token when there is one; otherwise the enclosing
// condition factor's location, then that factor's parent term's location, and otherwise empty.
nxString TnxSqlCPSimple::RelopLoc() const {
  if (FRelOpTok) return predLoc(FRelOpTok);
  if (auto* f = platform::objectAs<TnxSqlCondFactor>(FParent)) {
    if (f->Location()) return predLoc(f->Location());
    if (auto* t = platform::objectAs<TnxSqlCondTerm>(f->Parent())) return predLoc(t->Location());
  }
  return nxString();
}

// Only a plain two-sided comparison can be static, and only when both operands are fully static. A
// bare expression, a quantified comparison or a missing operand stays hsvNo.
void TnxSqlCPSimple::CheckIfStatic(TnxSqlContext* Context) {
  senHasStaticValue = hsvNo;
  if (FRelOp == roNone || FAllOrAnyClause || !FSimpleExp1 || !FSimpleExp2) return;
  if (FSimpleExp1->HasStaticValue(Context) == hsvYes && FSimpleExp2->HasStaticValue(Context) == hsvYes)
    senHasStaticValue = hsvYes;
}

void TnxSqlCPSimple::CheckType(TnxSqlContext* Context) {
  // The order matters: the right side first adapts to the left side's type, and only then are the
  // two types tested for comparability, so a literal on the right already has its adapted type.
  const TnxFieldType t1 = FSimpleExp1->GetType(Context);
  if (FRelOp != roNone) {
    if (FAllOrAnyClause) {
      FAllOrAnyClause->MatchType(Context, t1);
    } else if (FSimpleExp2) {
      FSimpleExp2->MatchType(Context, t1);
    }
  }
  // aWhere becomes the location followed by the comparison's text in brackets, for the mismatch
  // message.
  if (FSimpleExp2)
    nxSqlCheckComparable(this, t1, FSimpleExp2->GetType(Context), RelopLoc() + u" [" + ToString() + u"]");
  FLocale1 = FSimpleExp1->GetLocaleDesc(Context);
  FLocale2 = FSimpleExp2 ? FSimpleExp2->GetLocaleDesc(Context) : nullptr;
  // Locales that cannot be compared are rejected here, before any evaluation; the stored locales
  // are passed to every comparer built below.
  if (!nxSqlLocalesCompatible(FLocale1, FLocale2))
    throw EnxInternalSQLException(u"Incompatible locales in expression:%s", {ToString()});
  // Padding is worked out once here and reused by every evaluation path.
  predPads(Context, FSimpleExp1.get(), FSimpleExp2.get(), FPad1, FPad2);
  // For ALL/ANY the right side is the sub-query's column, so its decimals decide FPad2 and a
  // literal on the left copies that setting.
  if (FAllOrAnyClause && FRelOp != roNone) {
    // The sub-query's column is the other side; a literal follows it.
    FPad2 = FAllOrAnyClause->SubQuery()->GetDecimals(Context) != 0;
    if (FSimpleExp1->IsLiteral()) FPad1 = FPad2;
  }
  // TypeChecked is set only once every check above has passed; an exception leaves it false, so
  // the next evaluation repeats the check.
  TypeChecked = true;
  FNativeComparer.reset();
  FIntColumn.reset();
  TnxSqlFieldProxy* f1 = nullptr;
  TnxSqlFieldProxy* f2 = nullptr;
  // The native comparer is used only for = or <> between two fields of the same type, neither from
  // a meta table, with no quantifier.
  if ((FRelOp == roEQ || FRelOp == roNE) && !FAllOrAnyClause && FSimpleExp2 && FSimpleExp1->IsField(Context, f1) &&
      FSimpleExp2->IsField(Context, f2) && f1 && f2 && f1->GetType() == f2->GetType() &&
      !(f1->OwnerTable() && f1->OwnerTable()->IsMetaTable()) && !(f2->OwnerTable() && f2->OwnerTable()->IsMetaTable()))
    FNativeComparer = nxSqlNativeComparerFor(f1, f2);
  // Called after the native comparer is chosen, because the integer-column path is skipped
  // whenever that comparer exists.
  FindIntColumnSide(Context);
  FTyped.reset();
  // The typed comparison is built only when there is no native comparer and no quantifier; even
  // then it may decline at evaluation time, and GetValue moves on to the next path.
  if (!FNativeComparer && !FAllOrAnyClause && FSimpleExp2)
    FTyped = TnxSqlTypedComparison::Make(Context, FRelOp, FSimpleExp1.get(), FSimpleExp2.get(), FLocale1, FLocale2,
                                         FPad1, FPad2);
}

namespace {

// The integer types that predLoadInt can read from a record; any other type keeps a comparison off
// the integer-column path.
bool predIsIntColumnType(TnxFieldType aType) {
  switch (aType) {
    case nxtByte:
    case nxtWord16:
    case nxtWord32:
    case nxtInt8:
    case nxtInt16:
    case nxtInt32:
    case nxtInt64:
      return true;
    default:
      return false;
  }
}

// memcpy reads the value whatever its alignment in the record buffer. Unsigned types widen without
// a sign and nxtInt8 widens with one. nxtInt64 takes the default branch and reads eight bytes.
std::int64_t predLoadInt(TnxFieldType aType, const std::uint8_t* p) {
  switch (aType) {
    case nxtByte:
      return p[0];
    case nxtWord16: {
      std::uint16_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case nxtWord32: {
      std::uint32_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case nxtInt8:
      return static_cast<std::int8_t>(p[0]);
    case nxtInt16: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case nxtInt32: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    default: {
      std::int64_t v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

// The value of an integer kind (every kind whose value fits an Int64).
bool predIntOf(const Variant& aValue, std::int64_t& aResult) {
  // Only integer Variant kinds are accepted; floats, decimals, strings and any other kind give
  // false, and the caller then compares through the field's Variant.
  switch (aValue.type()) {
    case platform::varSmallint:
    case platform::varInteger:
    case platform::varShortInt:
    case platform::varByte:
    case platform::varWord:
    case platform::varLongWord:
    case platform::varInt64:
      aResult = aValue.toInt64();
      return true;
    default:
      return false;
  }
}

bool predCompareInts(TnxSqlRelOp aOp, std::int64_t a, std::int64_t b) {
  // The default branch is >=; FindIntColumnSide only builds this path for the six relational
  // operators, so no other operator reaches it.
  switch (aOp) {
    case roEQ:
      return a == b;
    case roNE:
      return a != b;
    case roL:
      return a < b;
    case roLE:
      return a <= b;
    case roG:
      return a > b;
    default:
      return a >= b;
  }
}

}  // namespace

// One side a plain stored integer column of a base table, the other of an
// integer type: the comparison then reads the column from the record.
void TnxSqlCPSimple::FindIntColumnSide(TnxSqlContext* Context) {
  // No side is chosen when a native comparer exists, when the comparison is quantified, or when
  // there is no right operand.
  FIntColumn.reset();
  if (FNativeComparer || FAllOrAnyClause || !FSimpleExp2) return;
  switch (FRelOp) {
    case roEQ:
    case roNE:
    case roL:
    case roLE:
    case roG:
    case roGE:
      break;
    default:
      return;
  }
  // The left side is tried first and the first side that qualifies is kept; e.g. for intcol1 =
  // intcol2 the left column is read from the record and the right one is evaluated.
  for (const bool onLeft : {true, false}) {
    TnxSqlSimpleExpression* column = onLeft ? FSimpleExp1.get() : FSimpleExp2.get();
    TnxSqlSimpleExpression* other = onLeft ? FSimpleExp2.get() : FSimpleExp1.get();
    // The column side must be exactly one term holding one factor, and that factor must be a
    // column reference.
    if (column->TermCount() != 1 || column->Term(0)->FactorCount() != 1) continue;
    auto* fac = platform::objectAs<TnxSqlFacColumn>(column->Term(0)->Factor(0));
    TnxSqlFieldProxy* f = nullptr;
    // The reference must be local (not external) and must resolve to a field.
    if (!fac || !fac->FieldRef() || fac->FieldRef()->IsExternal() || !fac->IsField(Context, f) || !f) continue;
    // Dictionary fields, calculated fields, BLOBs, fields without an owning table and meta-table
    // fields are skipped, as are pairs where either side is not an integer type.
    if (platform::objectAs<TnxSqlDicField>(f) || f->CalculatedField() || f->IsBlob() || !f->OwnerTable() ||
        f->OwnerTable()->IsMetaTable() || !predIsIntColumnType(f->GetType()) ||
        !predIsIntColumnType(other->GetType(Context)))
      continue;
    // NativeAccess fills in the record buffer, field offset, null offset and null mask; a field
    // that refuses leaves that side unused, and the unique_ptr frees the attempt on continue.
    auto side = std::make_unique<IntColumnSide>();
    if (!f->NativeAccess(side->Access)) continue;
    side->Ref = fac->FieldRef();
    side->Field = f;
    // The table's lifetime monitor is kept so that CompareIntColumn can tell when the table is
    // gone and refuse to read its buffer.
    side->Monitor = f->OwnerTable()->GetLifetimeMonitor();
    side->Type = f->GetType();
    side->OnLeft = onLeft;
    FIntColumn = std::move(side);
    return;
  }
}

// False when the general path must answer (nothing evaluated then).
bool TnxSqlCPSimple::CompareIntColumn(TnxSqlContext* Context, Variant& Value) {
  // The raw path refuses when the context carries iterator data, when the reference has become
  // external, when the table is no longer alive or when no record is loaded. It returns before
  // evaluating anything, so the general path does not evaluate an operand twice.
  const IntColumnSide& c = *FIntColumn;
  if ((Context && Context->fIteratorData) || c.Ref->IsExternal() || (c.Monitor && !c.Monitor->IsAlive()) ||
      !*c.Access.RecordBuffer)
    return false;
  auto columnIsNull = [&] {
    const std::uint8_t* record = *c.Access.RecordBuffer;
    return (record[c.Access.NullOffset] & c.Access.NullMask) != 0;
  };
  // Operands are evaluated left to right and stop at the first NULL, as
  // the general path does.
  Variant other;
  // With the column on the left, a NULL column answers NULL without evaluating the other side.
  // With the column on the right, the other side is evaluated first and then the column's null bit
  // is tested.
  if (c.OnLeft) {
    if (columnIsNull()) {
      Value = Variant::null();
      return true;
    }
    FSimpleExp2->GetValue(Context, other);
  } else {
    FSimpleExp1->GetValue(Context, other);
    if (other.isNullOrEmpty() || columnIsNull()) {
      Value = Variant::null();
      return true;
    }
  }
  // A NULL from the other side makes the comparison NULL, as in the general path.
  if (other.isNullOrEmpty()) {
    Value = Variant::null();
    return true;
  }
  std::int64_t o = 0;
  // A value that is not an integer kind, such as 2.5 or a string, is compared with the column's
  // Variant value through the general comparer, keeping the written operand order.
  if (!predIntOf(other, o)) {
    const Variant column = c.Field->GetValue(Context);
    Value = Variant(c.OnLeft ? nxSqlCompareByRelOp(FRelOp, column, other, FLocale1, FLocale2, FPad1, FPad2, true)
                             : nxSqlCompareByRelOp(FRelOp, other, column, FLocale1, FLocale2, FPad1, FPad2, true));
    return true;
  }
  // The column is read straight from the record. For example, an Int16 column holding -3 on the
  // left of < 5 gives predCompareInts(roL, -3, 5), which is true.
  const std::int64_t v = predLoadInt(c.Type, *c.Access.RecordBuffer + c.Access.FieldOffset);
  Value = Variant(c.OnLeft ? predCompareInts(FRelOp, v, o) : predCompareInts(FRelOp, o, v));
  return true;
}

void TnxSqlCPSimple::GetValue(TnxSqlContext* Context, Variant& Value) {
  // The cached value for this context wins. After that the fast paths are tried in order (native
  // comparer, typed comparison, integer column) before the general path.
  if (IsValueCached(Context, Value)) return;
  if (!TypeChecked) CheckType(Context);
  if (FNativeComparer) {
    const TnxSqlTriStateBool c = FNativeComparer->Compare();
    // The native comparer answers "equal?"; = is true when it says tsbTrue and <> when it says
    // tsbFalse. For example, tsbFalse under <> gives true, while tsbUnknown gives NULL.
    Value = c == tsbUnknown ? Variant::null() : Variant(c == tsbTrue ? FRelOp == roEQ : FRelOp == roNE);
    SetCachedValue(Context, Value);
    return;
  }
  // Evaluate returns false when the typed comparison cannot answer this time; the later paths then
  // decide.
  if (TnxSqlTriStateBool t; FTyped && FTyped->Evaluate(Context, t)) {
    Value = nxTriStateBoolToVar(t);
    SetCachedValue(Context, Value);
    return;
  }
  if (FIntColumn && CompareIntColumn(Context, Value)) {
    SetCachedValue(Context, Value);
    return;
  }
  // General path: the left side is always evaluated first.
  Variant left;
  FSimpleExp1->GetValue(Context, left);
  // A bare expression used as a condition answers with its own value.
  if (FRelOp == roNone) {
    Value = left;
  } else if (FAllOrAnyClause) {
    // The clause knows the answer for a NULL left value over no rows.
    FAllOrAnyClause->Evaluate(Context, FRelOp, Value, left, {FLocale1, FPad1, FPad2});
  } else if (left.isNullOrEmpty()) {
    // A NULL left side makes the comparison NULL without evaluating the right side.
    Value = Variant::null();
  } else {
    Variant right;
    FSimpleExp2->GetValue(Context, right);
    if (right.isNullOrEmpty()) {
      Value = Variant::null();
    } else {
      // Both sides are present and not NULL here; the comparer receives the locales and pad flags
      // prepared by CheckType.
      Value = Variant(nxSqlCompareByRelOp(FRelOp, left, right, FLocale1, FLocale2, FPad1, FPad2, true));
    }
  }
  SetCachedValue(Context, Value);
}

// A comparison that is never static (so it consults no value cache) answers
// without a Variant where it can; a bare parenthesised condition answers
// with that condition's truth, which is what its value holds.
TnxSqlTriStateBool TnxSqlCPSimple::AsTriState(TnxSqlContext* Context) {
  // Only a node that is never static takes these shortcuts; any other node goes to the base
  // class's answer.
  if (HasStaticValue(Context) == hsvNo) {
    if (!TypeChecked) CheckType(Context);
    if (FNativeComparer) {
      const TnxSqlTriStateBool c = FNativeComparer->Compare();
      if (c == tsbUnknown) return tsbUnknown;
      return (c == tsbTrue ? FRelOp == roEQ : FRelOp == roNE) ? tsbTrue : tsbFalse;
    }
    if (TnxSqlTriStateBool t; FTyped && FTyped->Evaluate(Context, t)) return t;
    // The bare-condition shortcut requires one term holding one factor, no unary minus on that
    // factor, and a nested condition that is Boolean; such a node answers with the nested
    // condition's AsBoolean instead of building a Variant.
    if (FRelOp == roNone && !FAllOrAnyClause && FSimpleExp1->TermCount() == 1 &&
        FSimpleExp1->Term(0)->FactorCount() == 1 && FSimpleExp1->HasStaticValue(Context) == hsvNo) {
      auto* fac = platform::objectAs<TnxSqlFacCond>(FSimpleExp1->Term(0)->Factor(0));
      if (fac && !fac->UnaryMinus() && fac->CondExp() && fac->CondExp()->IsBoolean(Context))
        return fac->CondExp()->AsBoolean(Context);
    }
  }
  return TnxSqlCP::AsTriState(Context);
}

void TnxSqlCPSimple::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  // A bare expression passes the expected type on to its operand. A comparison makes its right
  // side match the left side, and because its own result is Boolean, any other expected type is a
  // mismatch. A quantified comparison has no right operand, so nothing is checked here.
  if (FRelOp == roNone) {
    FSimpleExp1->MatchType(Context, ExpectedType);
    return;
  }
  if (FSimpleExp2) {
    FSimpleExp2->MatchType(Context, FSimpleExp1->GetType(Context));
    if (ExpectedType != nxtBoolean) ErrorTypeMismatch(nxString());
  }
}

// Only the two operands are checked; an ALL/ANY clause is not consulted.
bool TnxSqlCPSimple::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSimpleExp1->AllColumnReferencesQualified(AliasName, QualRefList) &&
         (!FSimpleExp2 || FSimpleExp2->AllColumnReferencesQualified(AliasName, QualRefList));
}

void TnxSqlCPSimple::Clear() {
  // The template argument is spelled out because a nullptr argument cannot deduce T.
  predReplace<TnxSqlSimpleExpression>(FSimpleExp1, nullptr);
  predReplace<TnxSqlSimpleExpression>(FSimpleExp2, nullptr);
  predReplace<TnxSqlAllOrAnyClause>(FAllOrAnyClause, nullptr);
  FNativeComparer.reset();
  FIntColumn.reset();
  FTyped.reset();
}

// When a right operand exists, its answer decides and the clause is not asked; the clause decides
// only for the quantified form.
bool TnxSqlCPSimple::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  if (FSimpleExp1->DependsOn(Context, Table)) return true;
  if (FSimpleExp2) return FSimpleExp2->DependsOn(Context, Table);
  return FAllOrAnyClause && FAllOrAnyClause->DependsOn(Context, Table);
}

// A comparison is titled "COND"; a bare expression takes its operand's title.
nxString TnxSqlCPSimple::GetTitle(bool Qualified) {
  return FRelOp != roNone ? nxString(u"COND") : FSimpleExp1->GetTitle(Qualified);
}
TnxLocaleDescriptor* TnxSqlCPSimple::GetLocaleDesc(TnxSqlContext* Context) {
  // Only a bare, unquantified expression carries a locale; a comparison's Boolean result has none.
  return FRelOp != roNone || FAllOrAnyClause ? nullptr : FSimpleExp1->GetLocaleDesc(Context);
}
// A comparison is always Boolean; a bare expression is Boolean only when its operand is.
bool TnxSqlCPSimple::IsBoolean(TnxSqlContext* Context) {
  return FRelOp != roNone || FSimpleExp1->IsBoolean(Context);
}
// Correlation is asked of both operands and of the ALL/ANY sub-query when there is one.
bool TnxSqlCPSimple::IsCorrelatedSubquery(TnxSqlContext* Context) {
  return FSimpleExp1->IsCorrelatedSubquery(Context) || (FSimpleExp2 && FSimpleExp2->IsCorrelatedSubquery(Context)) ||
         (FAllOrAnyClause && FAllOrAnyClause->SubQuery() && FAllOrAnyClause->SubQuery()->IsCorrelatedSubquery(Context));
}
// Only the two operands are asked; an ALL/ANY clause plays no part in the answer.
bool TnxSqlCPSimple::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  return FSimpleExp1->IsDeterministic(Context, aWithinRow) &&
         (!FSimpleExp2 || FSimpleExp2->IsDeterministic(Context, aWithinRow));
}
// Only a bare expression can be a field. The operand's case flag goes into a local and is
// discarded, and SameCase is always reported true.
bool TnxSqlCPSimple::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                                 bool& SameCase) {
  if (FRelOp != roNone) return false;
  bool outer = false;
  SameCase = true;
  return FSimpleExp1->IsFieldFrom(Context, Table, FieldReferenced, outer);
}
// Only a bare expression can be a local variable.
bool TnxSqlCPSimple::IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) {
  return FRelOp == roNone && FSimpleExp1->IsLocalVariable(Context, LocalNameStr);
}
// Only the operands are searched for the table name; an ALL/ANY sub-query is not.
bool TnxSqlCPSimple::RefersTo(const nxString& aTableName) {
  return FSimpleExp1->RefersTo(aTableName) || (FSimpleExp2 && FSimpleExp2->RefersTo(aTableName));
}
// The two-name test uses the operands' two-argument RefersTo overload.
bool TnxSqlCPSimple::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExp1->RefersTo(aTableName, aColumnName) ||
         (FSimpleExp2 && FSimpleExp2->RefersTo(aTableName, aColumnName));
}
// Only the operands are searched; an ALL/ANY clause is not.
bool TnxSqlCPSimple::RefersToContextVars(TnxSqlContext* Context) {
  return FSimpleExp1->RefersToContextVars(Context) || (FSimpleExp2 && FSimpleExp2->RefersToContextVars(Context));
}

// Operands are simplified first, and the first one that answers true ends the call before any
// rewriting.
bool TnxSqlCPSimple::Simplify(TnxSqlContext* Context) {
  if (FSimpleExp1->Simplify(Context)) return true;
  if (FSimpleExp2 && FSimpleExp2->Simplify(Context)) return true;
  auto* factor = platform::objectAs<TnxSqlCondFactor>(FParent);
  const TnxSqlLiteralFactorMaker literalFactor = nxSqlHooksOf(Context).LiteralFactor;
  // The rewrite needs a bare expression, a NOT on the enclosing factor and a literal-factor hook
  // in the context; without the hook the NOT stays as written.
  if (FRelOp == roNone && factor && factor->UnaryNot() && literalFactor) {
    // NOT flag becomes flag = FALSE: one form for the planner.
    auto* e = platform::create<TnxSqlSimpleExpression>(this);
    auto* t = e->AddTerm(platform::create<TnxSqlTerm>(e));
    t->AddFactor(literalFactor(t, Variant(false)));
    FRelOp = roEQ;
    SetSimpleExp2(e);
    factor->SetUnaryNot(false);
    TypeChecked = false;
    return true;
  }
  // Reached only when no rewrite happened; the ALL/ANY sub-query gets the last chance to simplify.
  return FAllOrAnyClause && FAllOrAnyClause->Simplify(Context);
}

// Unbind drops every binding-dependent helper (native comparer, integer column and typed
// comparison), so the next evaluation rebuilds them in CheckType.
void TnxSqlCPSimple::Unbind() {
  FSimpleExp1->Unbind();
  if (FSimpleExp2) FSimpleExp2->Unbind();
  if (FAllOrAnyClause) FAllOrAnyClause->Unbind();
  FNativeComparer.reset();
  FIntColumn.reset();
  FTyped.reset();
  TypeChecked = false;
}

// Validate reports errors before any evaluation: the operands first, then the locales of a
// two-sided comparison, then the full type check (which also prepares the fast paths).
void TnxSqlCPSimple::Validate(TnxSqlContext* aContext) {
  FSimpleExp1->Validate(aContext);
  if (FSimpleExp2) {
    FSimpleExp2->Validate(aContext);
    if (FRelOp != roNone &&
        !nxSqlLocalesCompatible(FSimpleExp1->GetLocaleDesc(aContext), FSimpleExp2->GetLocaleDesc(aContext)))
      throw EnxInternalSQLException(u"Incompatible locales in expression:%s", {ToString()});
  }
  CheckType(aContext);
}

// Only a bare expression can be an aggregate.
bool TnxSqlCPSimple::IsAggregate(bool Strict) { return FRelOp == roNone && FSimpleExp1->IsAggregate(Strict); }
// Only the left operand is searched for a CONTAINS primary.
TnxSqlNode* TnxSqlCPSimple::GetContainsPrimary() { return FSimpleExp1 ? FSimpleExp1->GetContainsPrimary() : nullptr; }

// Assign replaces all operands with deep clones. The operator token pointer is shared with the
// source, while the fast paths are not copied; TypeChecked false makes the copy check itself
// again.
void TnxSqlCPSimple::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPSimple>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  SetSimpleExp1(predClone(s->FSimpleExp1.get(), this));
  FRelOp = s->FRelOp;
  FRelOpTok = s->FRelOpTok;
  SetSimpleExp2(predClone(s->FSimpleExp2.get(), this));
  SetAllOrAnyClause(predClone(s->FAllOrAnyClause.get(), this));
  TypeChecked = false;
}
// Clone builds a node under AParent and copies through Assign, so both take the same route.
TnxSqlNode* TnxSqlCPSimple::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPSimple>(AParent);
  n->Assign(*this);
  return n;
}
// Equality compares the operator and the three child nodes; the operator token, fast paths and
// type-check state are ignored.
bool TnxSqlCPSimple::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPSimple>(ANode);
  return o && o->FRelOp == FRelOp && NodesIdentical(FSimpleExp1.get(), o->FSimpleExp1.get()) &&
         NodesIdentical(FSimpleExp2.get(), o->FSimpleExp2.get()) && NodesIdentical(FAllOrAnyClause.get(), o->FAllOrAnyClause.get());
}
// Decimals always come from the left operand.
std::int32_t TnxSqlCPSimple::GetDecimals(TnxSqlContext* Context) { return FSimpleExp1->GetDecimals(Context); }
// A comparison has size 1; a bare expression takes its operand's size.
std::int32_t TnxSqlCPSimple::GetSize(TnxSqlContext* Context) {
  return FRelOp != roNone ? 1 : FSimpleExp1->GetSize(Context);
}
// GetType also makes the right side adapt to the left side's type, as CheckType does, before it
// answers Boolean.
TnxFieldType TnxSqlCPSimple::GetType(TnxSqlContext* Context) {
  const TnxFieldType t1 = FSimpleExp1->GetType(Context);
  if (FRelOp == roNone) return t1;
  if (FSimpleExp2) FSimpleExp2->MatchType(Context, t1);
  return nxtBoolean;
}
// Stream layout: the left node, the operator as an integer, then a 0/1 flag followed by the right
// node, then a 0/1 flag followed by the ALL/ANY clause.
void TnxSqlCPSimple::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  SetSimpleExp1(predRead<TnxSqlSimpleExpression>(Stream, this, false));
  const std::int32_t op = Stream.ReadInt();
  // The operator is range-checked before it is cast, so nxSqlRelOpText never receives a value past
  // roNotInList from a stream.
  if (op < roNone || op > roNotInList) Stream.Corrupt(u"comparison operator");
  FRelOp = TnxSqlRelOp(op);
  if (Stream.ReadInt() == 1) SetSimpleExp2(predRead<TnxSqlSimpleExpression>(Stream, this, false));
  if (Stream.ReadInt() == 1) SetAllOrAnyClause(predRead<TnxSqlAllOrAnyClause>(Stream, this, false));
  // A bare expression has neither; a comparison exactly one of them.
  const bool right = bool(FSimpleExp2), quantified = bool(FAllOrAnyClause);
  // For example, = with both a right node and a clause is corrupt, and so is = with neither;
  // roNone with either one is corrupt as well.
  if (FRelOp == roNone ? right || quantified : right == quantified) Stream.Corrupt(u"comparison of an unknown form");
}
// Writes the layout LoadFromStream reads, with each flag written before its optional node.
void TnxSqlCPSimple::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FSimpleExp1.get());
  Stream.WriteInt(FRelOp);
  Stream.WriteInt(FSimpleExp2 ? 1 : 0);
  if (FSimpleExp2) Stream.WriteNode(FSimpleExp2.get());
  Stream.WriteInt(FAllOrAnyClause ? 1 : 0);
  if (FAllOrAnyClause) Stream.WriteNode(FAllOrAnyClause.get());
}
// Builds text such as "a = 5". A bare expression gives just its operand's text.
nxString TnxSqlCPSimple::ToString() const {
  const nxString left = FSimpleExp1 ? FSimpleExp1->ToString() : nxString();
  if (FRelOp == roNone) return left;
  // The clause's text is preferred when a quantifier is present; with neither side the right text
  // stays empty.
  nxString right = FAllOrAnyClause ? FAllOrAnyClause->ToString() : FSimpleExp2 ? FSimpleExp2->ToString() : nxString();
  // Some operand texts begin with their own blank.
  if (!right.empty() && right[0] != u' ') right.insert(0, 1, u' ');
  return left + u" " + nxSqlRelOpText(FRelOp) + right;
}
// Pre-order: the node first, then the left operand, then, for a comparison, the right operand or
// else the clause; a bare expression visits only its operand.
void TnxSqlCPSimple::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimpleExp1) FSimpleExp1->Traverse(Callback, UserData, IncludeNested);
  if (FRelOp != roNone) {
    if (FSimpleExp2) FSimpleExp2->Traverse(Callback, UserData, IncludeNested);
    else if (FAllOrAnyClause) FAllOrAnyClause->Traverse(Callback, UserData, IncludeNested);
  }
}

// =================================================================== ALL / ANY

TnxSqlAllOrAnyClause::~TnxSqlAllOrAnyClause() { FSubQuery.reset(); }
// Replaces the sub-query, freeing the previous one.
void TnxSqlAllOrAnyClause::SetSubQuery(TnxSqlSelectBase* aQuery) { predReplace(FSubQuery, aQuery); }

// A NULL left value is decided by the quantifier over an empty sub-query (ALL gives true, ANY
// gives false) and is NULL over rows. A non-NULL value is tested against each row by the sub-query
// through CheckAllValues or CheckAnyValue, using the operator and the side settings.
void TnxSqlAllOrAnyClause::Evaluate(TnxSqlContext* Context, TnxSqlRelOp RelOp, Variant& Result, const Variant& Val,
                                    const TnxSqlQuantifiedSides& Sides) {
  if (Val.isNullOrEmpty()) {
    // Over no rows the quantifier decides alone; over rows every test is unknown.
    Result = FSubQuery->CheckNonEmpty(Context) ? Variant::null() : Variant(FAll);
    return;
  }
  Result = FAll ? FSubQuery->CheckAllValues(Context, RelOp, Val, Sides)
                : FSubQuery->CheckAnyValue(Context, RelOp, Val, Sides);
}
// The true flag is passed on to the sub-query's type match, as TnxSqlInSub does; MATCH passes
// false.
void TnxSqlAllOrAnyClause::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  FSubQuery->MatchType(Context, ExpectedType, true);
}
bool TnxSqlAllOrAnyClause::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  // The sub-query's DependsOn takes the table before the context.
  return FSubQuery->DependsOn(Table, Context);
}
bool TnxSqlAllOrAnyClause::Simplify(TnxSqlContext* Context) { return FSubQuery->Simplify(Context); }
void TnxSqlAllOrAnyClause::Unbind() { FSubQuery->Unbind(); }
// No Clear is needed: SetSubQuery frees the old sub-query when it installs the clone.
void TnxSqlAllOrAnyClause::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlAllOrAnyClause>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FAll = s->FAll;
  SetSubQuery(predClone(s->FSubQuery.get(), this));
}
TnxSqlNode* TnxSqlAllOrAnyClause::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlAllOrAnyClause>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlAllOrAnyClause::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlAllOrAnyClause>(ANode);
  return o && o->FAll == FAll && NodesIdentical(FSubQuery.get(), o->FSubQuery.get());
}
// Stream layout: the ALL flag, then the sub-query node.
void TnxSqlAllOrAnyClause::LoadFromStream(TnxSqlPSMReader& Stream) {
  FAll = Stream.ReadBool();
  SetSubQuery(predRead<TnxSqlSelectBase>(Stream, this, false));
}
void TnxSqlAllOrAnyClause::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FAll);
  Stream.WriteNode(FSubQuery.get());
}
// The text starts with a blank, e.g. " ALL (SELECT ...)", which TnxSqlCPSimple::ToString relies on
// to avoid a double blank.
nxString TnxSqlAllOrAnyClause::ToString() const {
  return nxString(FAll ? u" ALL " : u" ANY ") + u"(" + (FSubQuery ? FSubQuery->ToString() : nxString()) + u")";
}
void TnxSqlAllOrAnyClause::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSubQuery) FSubQuery->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== BETWEEN

TnxSqlCPBetween::~TnxSqlCPBetween() { TnxSqlCPBetween::Clear(); }

// Each of the three operands is replaced independently, freeing the one it replaces; Clear passes
// three nulls.
void TnxSqlCPBetween::SetOperands(TnxSqlSimpleExpression* aExp, TnxSqlSimpleExpression* aLow,
                                  TnxSqlSimpleExpression* aHigh) {
  predReplace(FSimpleExp, aExp);
  predReplace(FSimpleLow, aLow);
  predReplace(FSimpleHigh, aHigh);
}

// Both bounds adapt to the tested expression's type; unlike a plain comparison, no comparability
// check or locale check runs here.
void TnxSqlCPBetween::CheckType(TnxSqlContext* Context) {
  const TnxFieldType t = FSimpleExp->GetType(Context);
  FSimpleLow->MatchType(Context, t);
  FSimpleHigh->MatchType(Context, t);
  TypeChecked = true;
}

// A NULL bound gives Unknown. Padding is worked out per bound through predPads, so a literal bound
// follows the tested expression's setting, and each side brings its own locale.
TnxSqlTriStateBool TnxSqlCPBetween::BoundTest(TnxSqlRelOp aOp, const Variant& aValue, const Variant& aBound,
                                              TnxSqlSimpleExpression* aBoundExp, TnxSqlContext* Context) {
  if (aBound.isNullOrEmpty()) return tsbUnknown;
  bool padValue = false, padBound = false;
  predPads(Context, FSimpleExp.get(), aBoundExp, padValue, padBound);
  return nxSqlCompareByRelOp(aOp, aValue, aBound, FSimpleExp->GetLocaleDesc(Context),
                             aBoundExp->GetLocaleDesc(Context), padValue, padBound, false)
             ? tsbTrue
             : tsbFalse;
}

// A NULL tested value gives Unknown without evaluating the bounds. The low bound is tested first
// and the high bound only when the low test is not False. The two results are combined with
// three-valued AND, and NOT BETWEEN is applied last. For example, 5 with a NULL low bound and a
// high bound of 3 gives Unknown AND False, which is False, so NOT BETWEEN gives True.
void TnxSqlCPBetween::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!TypeChecked) CheckType(Context);
  Variant v;
  FSimpleExp->GetValue(Context, v);
  TnxSqlTriStateBool r = tsbUnknown;
  if (!v.isNullOrEmpty()) {
    Variant low;
    FSimpleLow->GetValue(Context, low);
    r = BoundTest(roGE, v, low, FSimpleLow.get(), Context);
    if (r != tsbFalse) {
      Variant high;
      FSimpleHigh->GetValue(Context, high);
      r = predAnd(r, BoundTest(roLE, v, high, FSimpleHigh.get(), Context));
    }
  }
  Value = nxTriStateBoolToVar(FNegated ? predNot(r) : r);
  SetCachedValue(Context, Value);
}

// The result is the lowest of the three operands' levels, but if any operand is below hsvRow the
// whole predicate stays hsvNo.
void TnxSqlCPBetween::CheckIfStatic(TnxSqlContext* Context) {
  senHasStaticValue = hsvNo;
  TnxSqlHasStaticValue m = hsvYes;
  for (TnxSqlSimpleExpression* e : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()}) {
    const TnxSqlHasStaticValue s = e->HasStaticValue(Context);
    if (s < hsvRow) return;
    if (s < m) m = s;
  }
  senHasStaticValue = m;
}

// These macros turn the body into one short-circuit return across the three operands; they are
// undefined after the last method that uses them.
#define NX_BT_ANY(expr) return FSimpleExp->expr || FSimpleLow->expr || FSimpleHigh->expr
#define NX_BT_ALL(expr) return FSimpleExp->expr && FSimpleLow->expr && FSimpleHigh->expr

bool TnxSqlCPBetween::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  NX_BT_ALL(AllColumnReferencesQualified(AliasName, QualRefList));
}
// Clear frees all three operands by replacing them with null.
void TnxSqlCPBetween::Clear() { SetOperands(nullptr, nullptr, nullptr); }
bool TnxSqlCPBetween::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  NX_BT_ANY(DependsOn(Context, Table));
}
bool TnxSqlCPBetween::IsCorrelatedSubquery(TnxSqlContext* Context) { NX_BT_ANY(IsCorrelatedSubquery(Context)); }
bool TnxSqlCPBetween::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  NX_BT_ALL(IsDeterministic(Context, aWithinRow));
}
bool TnxSqlCPBetween::RefersTo(const nxString& aTableName) { NX_BT_ANY(RefersTo(aTableName)); }
bool TnxSqlCPBetween::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  NX_BT_ANY(RefersTo(aTableName, aColumnName));
}
bool TnxSqlCPBetween::RefersToContextVars(TnxSqlContext* Context) { NX_BT_ANY(RefersToContextVars(Context)); }
// Simplification stops at the first operand that reports true.
bool TnxSqlCPBetween::Simplify(TnxSqlContext* Context) { NX_BT_ANY(Simplify(Context)); }
// All three operands are unbound, and the type check runs again on the next evaluation.
void TnxSqlCPBetween::Unbind() {
  for (TnxSqlSimpleExpression* e : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()}) e->Unbind();
  TypeChecked = false;
}
// Only the operands are validated; the bound types are checked at first evaluation.
void TnxSqlCPBetween::Validate(TnxSqlContext* aContext) {
  for (TnxSqlSimpleExpression* e : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()}) e->Validate(aContext);
}

#undef NX_BT_ANY
#undef NX_BT_ALL

// Copies the NOT flag and deep clones of the three operands; the copy checks its types again.
void TnxSqlCPBetween::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPBetween>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FNegated = s->FNegated;
  SetOperands(predClone(s->FSimpleExp.get(), this), predClone(s->FSimpleLow.get(), this), predClone(s->FSimpleHigh.get(), this));
  TypeChecked = false;
}
TnxSqlNode* TnxSqlCPBetween::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPBetween>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPBetween::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPBetween>(ANode);
  return o && o->FNegated == FNegated && NodesIdentical(FSimpleExp.get(), o->FSimpleExp.get()) &&
         NodesIdentical(FSimpleLow.get(), o->FSimpleLow.get()) && NodesIdentical(FSimpleHigh.get(), o->FSimpleHigh.get());
}
// Stream layout: the NOT flag, then the tested expression, the low bound and the high bound, all
// required.
void TnxSqlCPBetween::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FNegated = Stream.ReadBool();
  auto* e = predRead<TnxSqlSimpleExpression>(Stream, this, false);
  predReplace(FSimpleExp, e);
  predReplace(FSimpleLow, predRead<TnxSqlSimpleExpression>(Stream, this, false));
  predReplace(FSimpleHigh, predRead<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlCPBetween::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FNegated);
  Stream.WriteNode(FSimpleExp.get());
  Stream.WriteNode(FSimpleLow.get());
  Stream.WriteNode(FSimpleHigh.get());
}
// E.g. "x NOT BETWEEN 1 AND 9".
nxString TnxSqlCPBetween::ToString() const {
  return FSimpleExp->ToString() + (FNegated ? u" NOT" : u"") + u" BETWEEN " + FSimpleLow->ToString() + u" AND " +
         FSimpleHigh->ToString();
}
// Pre-order: the node first, then the tested expression, the low bound and the high bound.
void TnxSqlCPBetween::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlSimpleExpression* e : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()})
    if (e) e->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== IS

TnxSqlCPIs::~TnxSqlCPIs() { TnxSqlCPIs::Clear(); }
// Replaces the operand, freeing the previous one.
void TnxSqlCPIs::SetSimpleExp(TnxSqlSimpleExpression* aExp) { predReplace(FSimpleExp, aExp); }

// Only IS [NOT] NULL over an operand that resolves to a field can take the field-filter form.
bool TnxSqlCPIs::IsNullFilterOnField(TnxSqlContext* Context) {
  TnxSqlFieldProxy* f = nullptr;
  return FIsOp == ioNull && FSimpleExp->IsField(Context, f);
}

// The flag is set before Setup, and Setup throws when the operand is not a field; from then on
// classInfo reports the field-based class.
void TnxSqlCPIs::SwitchToFieldFilter(TnxSqlContext* Context) {
  FFieldFilter = true;
  Setup(Context);
}

// The cached field and monitor are cleared before the operand is resolved, so a failed resolve
// leaves nothing stale behind. The monitor lets GetValue see that the field's owner has gone.
void TnxSqlCPIs::Setup(TnxSqlContext* aContext) {
  CheckedField = nullptr;
  CheckedFieldLifetimeMonitor = nullptr;
  TnxSqlFieldProxy* f = nullptr;
  if (!FSimpleExp->IsField(aContext, f) || !f) throw EnxInternalSQLException(u"Internal error");
  CheckedField = f;
  CheckedFieldLifetimeMonitor = f->GetLifetimeMonitor();
}

// Only IS [NOT] UNKNOWN has a type rule: its operand must be Boolean.
void TnxSqlCPIs::CheckType(TnxSqlContext* Context) {
  if (FIsOp == ioUnknown && FSimpleExp->GetType(Context) != nxtBoolean)
    throw EnxInternalSQLException(u"Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression");
  TypeChecked = true;
}

// The field-filter path skips the cache and the type check. A field whose owner is no longer alive
// is resolved again. The answer is IsNull XOR NOT; for example, IS NOT NULL on a NULL field gives
// true != true, which is false.
void TnxSqlCPIs::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (FFieldFilter) {
    if (CheckedField && !CheckedFieldLifetimeMonitor->IsAlive()) CheckedField = nullptr;
    if (!CheckedField) Setup(Context);
    Value = Variant(CheckedField->IsNull() != FUnaryNot);
    return;
  }
  if (IsValueCached(Context, Value)) return;
  // On the first evaluation, the TRUE, FALSE and UNKNOWN forms make their operand adapt to
  // Boolean.
  if (!TypeChecked) {
    CheckType(Context);
    if (FIsOp != ioNull) FSimpleExp->MatchType(Context, nxtBoolean);
  }
  bool r;
  // IS NULL asks the operand's IsNull. The other forms evaluate the value: NULL satisfies only
  // UNKNOWN, TRUE and FALSE test the Boolean, and a non-NULL value is never UNKNOWN. NOT is
  // applied last through the != test.
  if (FIsOp == ioNull) {
    r = FSimpleExp->IsNull(Context);
  } else {
    Variant v;
    FSimpleExp->GetValue(Context, v);
    if (v.isNullOrEmpty()) {
      r = FIsOp == ioUnknown;
    } else {
      const bool b = v.toBoolean();
      r = FIsOp == ioTrue ? b : FIsOp == ioFalse ? !b : false;
    }
  }
  Value = Variant(r != FUnaryNot);
  SetCachedValue(Context, Value);
}

// The predicate is static at the operand's level when that level is at least hsvRow; otherwise it
// is not static.
void TnxSqlCPIs::CheckIfStatic(TnxSqlContext* Context) {
  const TnxSqlHasStaticValue s = FSimpleExp->HasStaticValue(Context);
  senHasStaticValue = s >= hsvRow ? s : hsvNo;
}

// A CONTAINS phrase is allowed only in forms that keep its truth as it is: IS TRUE, or IS NOT
// FALSE.
TnxSqlNode* TnxSqlCPIs::GetContainsPrimary() {
  TnxSqlNode* r = FSimpleExp->GetContainsPrimary();
  if (r && !((FIsOp == ioTrue && !FUnaryNot) || (FIsOp == ioFalse && FUnaryNot)))
    throw EnxInternalSQLException(u"Negating the result of a CONTAINS phrases is currently not supported");
  return r;
}

bool TnxSqlCPIs::IsValidFilterStatement() {
  // Only IS [NOT] UNKNOWN has a type to check.
  if (FIsOp != ioUnknown) return true;
  // Builds a bare context on the owner's database (or none) with a zero date; TnxOwned frees it on
  // every return path.
  TnxSqlRootNode* owner = Owner();
  TnxOwned<TnxSqlContext> ctx(
      platform::create<TnxSqlContext>(owner ? owner->Database() : nullptr, platform::DateTime(0.0), nullptr));
  TnxFieldType type;
  try {
    type = FSimpleExp->GetType(ctx.get());
  } catch (const EnxBaseException&) {
    // A column of the record is unknown to this bare context: its type is
    // checked when the condition is evaluated against the record.
    return true;
  }
  // With the type known, IS UNKNOWN is a valid filter only over a Boolean.
  return type == nxtBoolean;
}

bool TnxSqlCPIs::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSimpleExp->AllColumnReferencesQualified(AliasName, QualRefList);
}
// Clear also frees the scratch argument expression and forgets the checked field.
void TnxSqlCPIs::Clear() {
  predReplace<TnxSqlSimpleExpression>(FSimpleExp, nullptr);
  predReplace<TnxSqlSimpleExpression>(ScratchArgExp, nullptr);
  CheckedField = nullptr;
}
bool TnxSqlCPIs::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSimpleExp->DependsOn(Context, Table);
}
bool TnxSqlCPIs::IsCorrelatedSubquery(TnxSqlContext* Context) { return FSimpleExp->IsCorrelatedSubquery(Context); }
bool TnxSqlCPIs::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  return FSimpleExp->IsDeterministic(Context, aWithinRow);
}
bool TnxSqlCPIs::RefersTo(const nxString& aTableName) { return FSimpleExp->RefersTo(aTableName); }
bool TnxSqlCPIs::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExp->RefersTo(aTableName, aColumnName);
}
bool TnxSqlCPIs::RefersToContextVars(TnxSqlContext* Context) { return FSimpleExp->RefersToContextVars(Context); }
bool TnxSqlCPIs::Simplify(TnxSqlContext* Context) { return FSimpleExp->Simplify(Context); }
// Unbind forgets the resolved field and its monitor, so the field-filter path resolves the field
// again on its next use.
void TnxSqlCPIs::Unbind() {
  FSimpleExp->Unbind();
  CheckedField = nullptr;
  CheckedFieldLifetimeMonitor = nullptr;
  TypeChecked = false;
}
void TnxSqlCPIs::Validate(TnxSqlContext* aContext) { FSimpleExp->Validate(aContext); }

// Copies the operand, the NOT flag and the IS form; FFieldFilter is left as the target had it, and
// the checked field is cleared by Clear.
void TnxSqlCPIs::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPIs>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  SetSimpleExp(predClone(s->FSimpleExp.get(), this));
  FUnaryNot = s->FUnaryNot;
  FIsOp = s->FIsOp;
  TypeChecked = false;
}
TnxSqlNode* TnxSqlCPIs::Clone(TnxSqlNode* AParent) const {
  // A copy starts unswitched.
  auto* n = platform::create<TnxSqlCPIs>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPIs::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPIs>(ANode);
  return o && o->FUnaryNot == FUnaryNot && o->FIsOp == FIsOp && NodesIdentical(FSimpleExp.get(), o->FSimpleExp.get());
}
// Stream layout: the IS form as an integer, then the operand, then the NOT flag. The form is
// range-checked, so ToString's table is never indexed out of range by a streamed value.
void TnxSqlCPIs::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  const std::int32_t op = Stream.ReadInt();
  if (op < ioNull || op > ioUnknown) Stream.Corrupt(u"IS form");
  FIsOp = TnxSqlIsOp(op);
  SetSimpleExp(predRead<TnxSqlSimpleExpression>(Stream, this, false));
  FUnaryNot = Stream.ReadBool();
}
void TnxSqlCPIs::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(FIsOp);
  Stream.WriteNode(FSimpleExp.get());
  Stream.WriteBool(FUnaryNot);
}
// The table follows the forms in order from ioNull to ioUnknown; e.g. "x IS NOT NULL".
nxString TnxSqlCPIs::ToString() const {
  static const char16_t* const forms[] = {u"NULL", u"TRUE", u"FALSE", u"UNKNOWN"};
  return FSimpleExp->ToString() + u" IS" + (FUnaryNot ? u" NOT" : u"") + u" " + forms[FIsOp];
}
void TnxSqlCPIs::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimpleExp) FSimpleExp->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== IN

TnxSqlTriStateBool TnxSqlIn::Negate(TnxSqlTriStateBool aValue) const { return FNegated ? predNot(aValue) : aValue; }

// Destroying the node frees its value list.
TnxSqlInSimple::~TnxSqlInSimple() { FSimpleExp.reset(); }
void TnxSqlInSimple::SetSimpleExpList(TnxSqlSimpleExpressionList* aList) { predReplace(FSimpleExp, aList); }

// Every item of the list adapts to the expected type.
void TnxSqlInSimple::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  FSimpleExp->MatchType(Context, ExpectedType);
}
bool TnxSqlInSimple::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSimpleExp->AllColumnRefencesQualified(AliasName, QualRefList);
}
// The element type is taken from the first item alone; LoadFromStream refuses an empty list.
TnxFieldType TnxSqlInSimple::GetElementType(TnxSqlContext* Context) {
  return FSimpleExp->GetItem(0)->GetType(Context);
}
// Items are scanned in order, and the first equal item answers True at once (negated for NOT IN).
// A NULL item is remembered and skipped. With no match the answer is Unknown if any item was NULL,
// else False. For example, 3 IN (1, NULL) is Unknown, and so is 3 NOT IN (1, NULL).
TnxSqlTriStateBool TnxSqlInSimple::AsBoolean(TnxSqlContext* Context, const Variant& TestValue, bool aPadSpace) {
  bool sawNull = false;
  for (std::int32_t i = 0; i < FSimpleExp->Count(); ++i) {
    Variant v;
    FSimpleExp->GetItem(i)->GetValue(Context, v);
    if (v.isNullOrEmpty()) {
      sawNull = true;
      continue;
    }
    // When the caller pads, every item is trimmed just as the tested value was, so "ab  " matches
    // "ab".
    if (aPadSpace) {
      v = predTrimmed(v);
    } else if (v.isString() && !FSimpleExp->GetItem(i)->IsLiteral() &&
               FSimpleExp->GetItem(i)->GetDecimals(Context) != 0) {
      // A fixed-length item (a CAST to CHAR pads its value) meets an
      // unpadded value as = meets them: its trailing blanks do not count.
      v = Variant(nxSqlTrimTrailingBlanks(platform::varToStr(v)));
    }
    // Numbers compare as "=" compares them: a decimal meets a float as its
    // nearest double.
    const bool equal = v.isNumeric() && TestValue.isNumeric()
                           ? nxSqlCompareByRelOp(roEQ, TestValue, v, nullptr, nullptr, false, false, true)
                           : platform::varCompareValue(v, TestValue) == platform::VarRelationship::Equal;
    if (equal) return Negate(tsbTrue);
  }
  return Negate(sawNull ? tsbUnknown : tsbFalse);
}
bool TnxSqlInSimple::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSimpleExp->DependsOn(Context, Table);
}
bool TnxSqlInSimple::RefersTo(const nxString& aTableName) { return FSimpleExp->RefersTo(aTableName); }
bool TnxSqlInSimple::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExp->RefersTo(aTableName, aColumnName);
}
bool TnxSqlInSimple::RefersToContextVars(TnxSqlContext* Context) { return FSimpleExp->RefersToContextVars(Context); }
bool TnxSqlInSimple::Simplify(TnxSqlContext* Context) { return FSimpleExp->Simplify(Context); }
void TnxSqlInSimple::Unbind() { FSimpleExp->Unbind(); }
// The list's static level is taken over unchanged.
void TnxSqlInSimple::CheckIfStatic(TnxSqlContext* Context) { senHasStaticValue = FSimpleExp->HasStaticValue(Context); }
// Copies the NOT flag and a deep clone of the list; SetSimpleExpList frees the previous list.
void TnxSqlInSimple::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlInSimple>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FNegated = s->FNegated;
  SetSimpleExpList(predClone(s->FSimpleExp.get(), this));
}
TnxSqlNode* TnxSqlInSimple::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlInSimple>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlInSimple::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlInSimple>(ANode);
  return o && o->FNegated == FNegated && NodesIdentical(FSimpleExp.get(), o->FSimpleExp.get());
}
// Stream layout: the NOT flag, then the list; an empty list is refused because the element type is
// read from item 0.
void TnxSqlInSimple::LoadFromStream(TnxSqlPSMReader& Stream) {
  FNegated = Stream.ReadBool();
  SetSimpleExpList(predRead<TnxSqlSimpleExpressionList>(Stream, this, false));
  if (FSimpleExp->Count() == 0) Stream.Corrupt(u"IN without values");
}
void TnxSqlInSimple::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FNegated);
  Stream.WriteNode(FSimpleExp.get());
}
// Starts with a blank, so TnxSqlCPIn::ToString can append it directly, e.g. "a NOT IN (1, 2)".
nxString TnxSqlInSimple::ToString() const {
  return nxString(FNegated ? u" NOT" : u"") + u" IN (" + FSimpleExp->ToString() + u")";
}
void TnxSqlInSimple::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimpleExp) FSimpleExp->Traverse(Callback, UserData, IncludeNested);
}

// Destroying the node frees its sub-query.
TnxSqlInSub::~TnxSqlInSub() { FSubQuery.reset(); }
void TnxSqlInSub::SetSubQuery(TnxSqlSelectBase* aQuery) { predReplace(FSubQuery, aQuery); }
// The true flag is passed to the sub-query's type match, as the ALL/ANY clause does.
void TnxSqlInSub::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  FSubQuery->MatchType(Context, ExpectedType, true);
}
bool TnxSqlInSub::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSubQuery->AllColumnReferencesQualified(AliasName, QualRefList);
}
// Uses the first column of the sub-query's result table when one is available, and otherwise the
// sub-query's own type.
TnxFieldType TnxSqlInSub::GetElementType(TnxSqlContext* Context) {
  TnxSqlTableProxy* t = FSubQuery->GetResultTable(Context, false);
  return t ? t->FieldNC(0)->GetType() : FSubQuery->GetType(Context);
}
// A value found in the sub-query gives True. Otherwise the answer is Unknown if the sub-query's
// column holds a NULL, else False; negation is applied last. For example, 4 NOT IN a column
// holding 1 and NULL is Unknown.
TnxSqlTriStateBool TnxSqlInSub::AsBoolean(TnxSqlContext* Context, const Variant& TestValue, bool aPadSpace) {
  if (FSubQuery->CheckForValue(Context, TestValue, aPadSpace)) return Negate(tsbTrue);
  return Negate(FSubQuery->ColumnHasNull(Context) ? tsbUnknown : tsbFalse);
}
bool TnxSqlInSub::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSubQuery->DependsOn(Table, Context);
}
// Asked of the sub-query itself: it binds first when it is not bound yet,
// and only its binding knows whether it refers to the outer row.
bool TnxSqlInSub::IsCorrelatedSubquery(TnxSqlContext* Context) { return FSubQuery->IsCorrelatedSubquery(Context); }
// Only a sub-query that does not depend on the outer row can serve as a filter; the flag is read
// as the sub-query currently holds it.
bool TnxSqlInSub::IsValidFilterStatement() { return !FSubQuery->FIsDependent; }
bool TnxSqlInSub::RefersTo(const nxString& aTableName) { return FSubQuery->RefersTo(aTableName); }
bool TnxSqlInSub::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSubQuery->RefersTo2(aTableName, aColumnName);
}
bool TnxSqlInSub::RefersToContextVars(TnxSqlContext* Context) { return FSubQuery->RefersToContextVars(Context); }
bool TnxSqlInSub::Simplify(TnxSqlContext* Context) { return FSubQuery->Simplify(Context); }
void TnxSqlInSub::Unbind() { FSubQuery->Unbind(); }
// Copies the NOT flag and a deep clone of the sub-query; SetSubQuery frees the previous one.
void TnxSqlInSub::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlInSub>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FNegated = s->FNegated;
  SetSubQuery(predClone(s->FSubQuery.get(), this));
}
TnxSqlNode* TnxSqlInSub::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlInSub>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlInSub::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlInSub>(ANode);
  return o && o->FNegated == FNegated && NodesIdentical(FSubQuery.get(), o->FSubQuery.get());
}
// Stream layout: the NOT flag, then the sub-query node.
void TnxSqlInSub::LoadFromStream(TnxSqlPSMReader& Stream) {
  FNegated = Stream.ReadBool();
  SetSubQuery(predRead<TnxSqlSelectBase>(Stream, this, false));
}
void TnxSqlInSub::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FNegated);
  Stream.WriteNode(FSubQuery.get());
}
nxString TnxSqlInSub::ToString() const {
  return nxString(FNegated ? u" NOT" : u"") + u" IN (" + FSubQuery->ToString() + u")";
}
void TnxSqlInSub::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSubQuery) FSubQuery->Traverse(Callback, UserData, IncludeNested);
}

// Destroying the predicate frees both the tested expression and the IN clause.
TnxSqlCPIn::~TnxSqlCPIn() { TnxSqlCPIn::Clear(); }
void TnxSqlCPIn::SetSimpleExp(TnxSqlSimpleExpression* aExp) { predReplace(FSimpleExp, aExp); }
void TnxSqlCPIn::SetInClause(TnxSqlIn* aClause) { predReplace(FInClause, aClause); }
// Independent when there is no clause, or when the clause is fully static.
bool TnxSqlCPIn::IsIndependent(TnxSqlContext* Context) {
  return !FInClause || FInClause->HasStaticValue(Context) == hsvYes;
}

// The clause's element type is T1 and the tested expression's type is T2, so the rules in
// nxSqlCheckComparable are keyed by the tested side. The location is taken from the tested
// expression's first token.
void TnxSqlCPIn::CheckType(TnxSqlContext* Context) {
  nxSqlCheckComparable(this, FInClause->GetElementType(Context), FSimpleExp->GetType(Context),
                       predLoc(predExpFirstToken(FSimpleExp.get())));
  TypeChecked = true;
}

// A NULL tested value has a definite answer only against an empty sub-query: IN gives False and
// NOT IN gives True. Against a value list or rows it is NULL.
void TnxSqlCPIn::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!TypeChecked) CheckType(Context);
  Variant v;
  FSimpleExp->GetValue(Context, v);
  if (v.isNullOrEmpty()) {
    // NULL is in no empty set for certain: IN is False and NOT IN True.
    auto* sub = platform::objectAs<TnxSqlInSub>(FInClause.get());
    Value = sub && !sub->SubQuery()->CheckNonEmpty(Context) ? Variant(FInClause->Negated()) : Variant::null();
  } else {
    // Only text pads: a number's decimals say its scale, and trimming would
    // make it a string that equals no number.
    const bool pad = FSimpleExp->GetDecimals(Context) != 0 && nxSqlIsTextType(FSimpleExp->GetType(Context));
    if (pad) v = predTrimmed(v);
    Value = nxTriStateBoolToVar(FInClause->AsBoolean(Context, v, pad));
  }
  SetCachedValue(Context, Value);
}

// The predicate is static at the lower of the two levels, but only when both reach hsvRow.
void TnxSqlCPIn::CheckIfStatic(TnxSqlContext* Context) {
  senHasStaticValue = hsvNo;
  const TnxSqlHasStaticValue a = FSimpleExp->HasStaticValue(Context);
  const TnxSqlHasStaticValue b = FInClause->HasStaticValue(Context);
  if (a < hsvRow || b < hsvRow) return;
  senHasStaticValue = a < b ? a : b;
}
bool TnxSqlCPIn::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FInClause->AllColumnReferencesQualified(AliasName, QualRefList);
}
void TnxSqlCPIn::Clear() {
  predReplace<TnxSqlSimpleExpression>(FSimpleExp, nullptr);
  predReplace<TnxSqlIn>(FInClause, nullptr);
}
bool TnxSqlCPIn::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSimpleExp->DependsOn(Context, Table) || FInClause->DependsOn(Context, Table);
}
// Correlation is asked of the IN clause alone.
bool TnxSqlCPIn::IsCorrelatedSubquery(TnxSqlContext* Context) { return FInClause->IsCorrelatedSubquery(Context); }
// Determinism is judged from the tested expression alone.
bool TnxSqlCPIn::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  return FSimpleExp->IsDeterministic(Context, aWithinRow);
}
bool TnxSqlCPIn::IsValidFilterStatement() { return FInClause->IsValidFilterStatement(); }
bool TnxSqlCPIn::RefersTo(const nxString& aTableName) {
  return FSimpleExp->RefersTo(aTableName) || FInClause->RefersTo(aTableName);
}
bool TnxSqlCPIn::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExp->RefersTo(aTableName, aColumnName) || FInClause->RefersTo2(aTableName, aColumnName);
}
bool TnxSqlCPIn::RefersToContextVars(TnxSqlContext* Context) {
  return FSimpleExp->RefersToContextVars(Context) || FInClause->RefersToContextVars(Context);
}
// Whether a table scan is needed is decided by the IN clause.
bool TnxSqlCPIn::RequiresTableScan(TnxSqlContext* Context) { return FInClause->RequiresTableScan(Context); }
bool TnxSqlCPIn::Simplify(TnxSqlContext* Context) {
  return FSimpleExp->Simplify(Context) || FInClause->Simplify(Context);
}
// Unbinds both children and forces a new type check.
void TnxSqlCPIn::Unbind() {
  FSimpleExp->Unbind();
  FInClause->Unbind();
  TypeChecked = false;
}
void TnxSqlCPIn::Validate(TnxSqlContext* aContext) { FSimpleExp->Validate(aContext); }
// Clears first, then installs deep clones of both children; the copy checks its types again.
void TnxSqlCPIn::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPIn>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  SetSimpleExp(predClone(s->FSimpleExp.get(), this));
  SetInClause(predClone(s->FInClause.get(), this));
  TypeChecked = false;
}
TnxSqlNode* TnxSqlCPIn::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPIn>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPIn::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPIn>(ANode);
  return o && NodesIdentical(FSimpleExp.get(), o->FSimpleExp.get()) && NodesIdentical(FInClause.get(), o->FInClause.get());
}
// The clause is read before the tested expression, mirroring SaveToStream; both are required.
void TnxSqlCPIn::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  SetInClause(predRead<TnxSqlIn>(Stream, this, false));
  SetSimpleExp(predRead<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlCPIn::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FInClause.get());
  Stream.WriteNode(FSimpleExp.get());
}
// The clause's text begins with a blank, e.g. "a IN (1, 2)".
nxString TnxSqlCPIn::ToString() const { return FSimpleExp->ToString() + FInClause->ToString(); }
void TnxSqlCPIn::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimpleExp) FSimpleExp->Traverse(Callback, UserData, IncludeNested);
  if (FInClause) FInClause->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== EXISTS

TnxSqlCPExists::~TnxSqlCPExists() { TnxSqlCPExists::Clear(); }
// Replaces the sub-query, freeing the previous one.
void TnxSqlCPExists::SetSubQuery(TnxSqlSelectBase* aQuery) { predReplace(FSubQuery, aQuery); }
// EXISTS uses no value cache: it is true exactly when the sub-query is not empty, so it is never
// NULL.
void TnxSqlCPExists::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (!TypeChecked) CheckType(Context);
  Value = Variant(FSubQuery->CheckNonEmpty(Context));
}
bool TnxSqlCPExists::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSubQuery->AllColumnReferencesQualified(AliasName, QualRefList);
}
void TnxSqlCPExists::Clear() { predReplace<TnxSqlSelectBase>(FSubQuery, nullptr); }
bool TnxSqlCPExists::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSubQuery->DependsOn(Table, Context);
}
bool TnxSqlCPExists::IsCorrelatedSubquery(TnxSqlContext* Context) { return FSubQuery->IsCorrelatedSubquery(Context); }
// The sub-query is bound on a bare context only to read FIsDependent. A failed bind counts as
// invalid, and Unbind runs in every case, leaving the sub-query unbound afterwards.
bool TnxSqlCPExists::IsValidFilterStatement() {
  // Only a bound sub-query knows whether it refers to the outer row, which
  // a filter's record cannot give it.
  TnxSqlRootNode* owner = Owner();
  TnxOwned<TnxSqlContext> ctx(
      platform::create<TnxSqlContext>(owner ? owner->Database() : nullptr, platform::DateTime(0.0), nullptr));
  bool valid = false;
  try {
    FSubQuery->Bind(true, ctx.get());
    valid = !FSubQuery->FIsDependent;
  } catch (const EnxBaseException&) {
    valid = false;
  }
  FSubQuery->Unbind();
  return valid;
}
bool TnxSqlCPExists::RefersTo(const nxString& aTableName) { return FSubQuery->RefersTo(aTableName); }
bool TnxSqlCPExists::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSubQuery->RefersTo2(aTableName, aColumnName);
}
bool TnxSqlCPExists::RefersToContextVars(TnxSqlContext* Context) { return FSubQuery->RefersToContextVars(Context); }
// A sub-query that depends on the outer row forces a table scan.
bool TnxSqlCPExists::RequiresTableScan(TnxSqlContext*) { return FSubQuery->FIsDependent; }
bool TnxSqlCPExists::Simplify(TnxSqlContext* Context) { return FSubQuery->Simplify(Context); }
void TnxSqlCPExists::Unbind() { FSubQuery->Unbind(); }
// Only the sub-query is copied; SetSubQuery frees the previous one.
void TnxSqlCPExists::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPExists>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetSubQuery(predClone(s->FSubQuery.get(), this));
}
TnxSqlNode* TnxSqlCPExists::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPExists>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPExists::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPExists>(ANode);
  return o && NodesIdentical(FSubQuery.get(), o->FSubQuery.get());
}
// Stream layout: only the sub-query node.
void TnxSqlCPExists::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetSubQuery(predRead<TnxSqlSelectBase>(Stream, this, false));
}
void TnxSqlCPExists::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteNode(FSubQuery.get()); }
// Begins with a blank, e.g. " EXISTS (SELECT ...)".
nxString TnxSqlCPExists::ToString() const { return u" EXISTS (" + FSubQuery->ToString() + u")"; }
void TnxSqlCPExists::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSubQuery) FSubQuery->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== UNIQUE

TnxSqlCPUnique::~TnxSqlCPUnique() { FSubQuery.reset(); }
// Replaces the table expression, freeing the previous one.
void TnxSqlCPUnique::SetSubQuery(TnxSqlTableExpBase* aQuery) { predReplace(FSubQuery, aQuery); }
// True when the sub-query's CheckNoDups reports no duplicate rows; no cache is consulted and no
// type check runs.
void TnxSqlCPUnique::GetValue(TnxSqlContext* Context, Variant& Value) {
  Value = Variant(FSubQuery->CheckNoDups(Context));
}
// Only a SELECT can be checked for qualification; any other table expression answers false.
bool TnxSqlCPUnique::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  auto* select = platform::objectAs<TnxSqlSelectBase>(FSubQuery.get());
  return select && select->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TnxSqlCPUnique::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSubQuery->DependsOn(Context, Table);
}
bool TnxSqlCPUnique::RefersTo(const nxString& aTableName) { return FSubQuery->RefersTo(aTableName); }
bool TnxSqlCPUnique::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSubQuery->RefersTo2(aTableName, aColumnName);
}
bool TnxSqlCPUnique::RefersToContextVars(TnxSqlContext* Context) { return FSubQuery->RefersToContextVars(Context); }
bool TnxSqlCPUnique::Simplify(TnxSqlContext* Context) { return FSubQuery->Simplify(Context); }
// Unbinds the table expression; UNIQUE keeps no type-check state of its own.
void TnxSqlCPUnique::Unbind() { FSubQuery->Unbind(); }
void TnxSqlCPUnique::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPUnique>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetSubQuery(predClone(s->FSubQuery.get(), this));
}
TnxSqlNode* TnxSqlCPUnique::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPUnique>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPUnique::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPUnique>(ANode);
  return o && NodesIdentical(FSubQuery.get(), o->FSubQuery.get());
}
void TnxSqlCPUnique::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetSubQuery(predRead<TnxSqlTableExpBase>(Stream, this, false));
}
void TnxSqlCPUnique::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteNode(FSubQuery.get()); }
nxString TnxSqlCPUnique::ToString() const { return u" UNIQUE (" + FSubQuery->ToString() + u")"; }
void TnxSqlCPUnique::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSubQuery) FSubQuery->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== MATCH

TnxSqlCPMatch::~TnxSqlCPMatch() { TnxSqlCPMatch::Clear(); }
void TnxSqlCPMatch::SetSimpleExp(TnxSqlSimpleExpression* aExp) { predReplace(FSimpleExp, aExp); }
void TnxSqlCPMatch::SetSubQuery(TnxSqlSelectBase* aQuery) { predReplace(FSubQuery, aQuery); }
// The sub-query is matched to the tested expression's type with the false flag, unlike IN and
// ALL/ANY.
void TnxSqlCPMatch::CheckType(TnxSqlContext* Context) {
  FSubQuery->MatchType(Context, FSimpleExp->GetType(Context), false);
  TypeChecked = true;
}
// The tested value, even NULL, goes to the sub-query's Match together with the UNIQUE flag and the
// option, which decide the result.
void TnxSqlCPMatch::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (!TypeChecked) CheckType(Context);
  Variant v;
  FSimpleExp->GetValue(Context, v);
  Value = Variant(FSubQuery->Match(Context, v, FUnique, FOption));
}
bool TnxSqlCPMatch::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSimpleExp->AllColumnReferencesQualified(AliasName, QualRefList) &&
         FSubQuery->AllColumnReferencesQualified(AliasName, QualRefList);
}
void TnxSqlCPMatch::Clear() {
  predReplace<TnxSqlSimpleExpression>(FSimpleExp, nullptr);
  predReplace<TnxSqlSelectBase>(FSubQuery, nullptr);
}
bool TnxSqlCPMatch::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSimpleExp->DependsOn(Context, Table) || FSubQuery->DependsOn(Table, Context);
}
bool TnxSqlCPMatch::IsCorrelatedSubquery(TnxSqlContext* Context) {
  return FSimpleExp->IsCorrelatedSubquery(Context) || FSubQuery->IsCorrelatedSubquery(Context);
}
bool TnxSqlCPMatch::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  return FSimpleExp->IsDeterministic(Context, aWithinRow);
}
// Only the tested expression is searched for the table; the sub-query is not.
bool TnxSqlCPMatch::RefersTo(const nxString& aTableName) { return FSimpleExp->RefersTo(aTableName); }
bool TnxSqlCPMatch::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExp->RefersTo(aTableName, aColumnName);
}
bool TnxSqlCPMatch::RefersToContextVars(TnxSqlContext* Context) { return FSimpleExp->RefersToContextVars(Context); }
bool TnxSqlCPMatch::Simplify(TnxSqlContext* Context) {
  return FSimpleExp->Simplify(Context) || FSubQuery->Simplify(Context);
}
// Unbinds both children and forces a new type check.
void TnxSqlCPMatch::Unbind() {
  FSimpleExp->Unbind();
  FSubQuery->Unbind();
  TypeChecked = false;
}
void TnxSqlCPMatch::Validate(TnxSqlContext* aContext) { FSimpleExp->Validate(aContext); }
// Clears first, then copies the option, the UNIQUE flag and deep clones of both children.
void TnxSqlCPMatch::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPMatch>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FOption = s->FOption;
  FUnique = s->FUnique;
  SetSimpleExp(predClone(s->FSimpleExp.get(), this));
  SetSubQuery(predClone(s->FSubQuery.get(), this));
}
TnxSqlNode* TnxSqlCPMatch::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPMatch>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPMatch::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPMatch>(ANode);
  return o && o->FUnique == FUnique && o->FOption == FOption && NodesIdentical(FSimpleExp.get(), o->FSimpleExp.get()) &&
         NodesIdentical(FSubQuery.get(), o->FSubQuery.get());
}
// Stream layout: the option as an integer (range-checked), the UNIQUE flag, then the tested
// expression and the sub-query as optional nodes; both must be present after reading.
void TnxSqlCPMatch::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  const std::int32_t option = Stream.ReadInt();
  if (option < moUnspec || option > moFull) Stream.Corrupt(u"MATCH option");
  FOption = TnxSqlMatchOption(option);
  FUnique = Stream.ReadBool();
  SetSimpleExp(predRead<TnxSqlSimpleExpression>(Stream, this, true));
  SetSubQuery(predRead<TnxSqlSelectBase>(Stream, this, true));
  if (!FSimpleExp || !FSubQuery) Stream.Corrupt(u"MATCH without its value or its sub-query");
}
// The nodes are written with WriteNodeOpt to match the optional reads in LoadFromStream.
void TnxSqlCPMatch::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(FOption);
  Stream.WriteBool(FUnique);
  Stream.WriteNodeOpt(FSimpleExp.get());
  Stream.WriteNodeOpt(FSubQuery.get());
}
// Builds text such as "a MATCH UNIQUE FULL(SELECT ...)", with no blank before the bracket; an
// unspecified option adds no word.
nxString TnxSqlCPMatch::ToString() const {
  nxString s = FSimpleExp ? FSimpleExp->ToString() : nxString();
  s += u" MATCH";
  if (FUnique) s += u" UNIQUE";
  if (FOption == moPartial) s += u" PARTIAL";
  if (FOption == moFull) s += u" FULL";
  return s + u"(" + (FSubQuery ? FSubQuery->ToString() : nxString()) + u")";
}
void TnxSqlCPMatch::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimpleExp) FSimpleExp->Traverse(Callback, UserData, IncludeNested);
  if (FSubQuery) FSubQuery->Traverse(Callback, UserData, IncludeNested);
}

// ============================================================ metatable filters

namespace {

// Upper-cases only ASCII a to z and leaves every other character unchanged, so names compare
// case-insensitively only in ASCII; e.g. "éa" becomes "éA".
nxString predMetaUpper(const nxString& a) {
  nxString result = a;
  for (char16_t& c : result)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return result;
}

// Only the first factor of the first term is examined; any further terms or factors of the
// expression are not checked.
TnxSqlFieldRef* predMetaFieldRefOf(TnxSqlSimpleExpression* aExp) {
  if (!aExp || aExp->TermCount() < 1 || aExp->Term(0)->FactorCount() < 1) return nullptr;
  auto* column = platform::objectAs<TnxSqlFacColumn>(aExp->Term(0)->Factor(0));
  return column ? column->FieldRef() : nullptr;
}

// The column name the first factor of aExp refers to: a plain column, or
// UPPER/LOWER of one.
bool predMetaColumnOf(TnxSqlSimpleExpression* aExp, nxString& aName) {
  // A reference without arguments is a plain column. One with arguments counts only as UPPER or
  // LOWER (in any ASCII case) over a plain column; e.g. lower(Name) gives "Name", while
  // UPPER(LOWER(Name)) is refused because the inner reference has arguments.
  TnxSqlFieldRef* ref = predMetaFieldRefOf(aExp);
  if (!ref) return false;
  if (!ref->HasArgs()) {
    aName = ref->FieldNameStr();
    return true;
  }
  const nxString name = predMetaUpper(ref->FieldNameStr());
  if ((name != u"UPPER" && name != u"LOWER") || ref->ArgCount() < 1) return false;
  TnxSqlFieldRef* inner = predMetaFieldRefOf(ref->GetArg(0));
  if (!inner || inner->HasArgs()) return false;
  aName = inner->FieldNameStr();
  return true;
}

// A side of a comparison that evaluates to a constant, and its value.
bool predMetaConstantSide(TnxSqlSimpleExpression* aExp, platform::Variant& aValue) {
  // A side counts as constant only when it is fully static with no context and can be evaluated
  // without one; any engine error means it is not constant.
  if (!aExp) return false;
  try {
    if (aExp->HasStaticValue(nullptr) != hsvYes) return false;
    aExp->GetValue(nullptr, aValue);
  } catch (const EnxBaseException&) {
    return false;
  }
  return true;
}

// Works only on a WHERE clause with exactly one condition term. It keeps the constant of every
// factor without NOT that is a plain = between a column side and a constant side, whose column
// name equals aColumn ignoring ASCII case. For example, WHERE Name = 'A' AND Kind = 3 with aColumn
// "name" gives ['A']. With no WHERE, or no match, the list is empty.
std::vector<platform::Variant> predMetaFilterConstants(TnxSqlNode* aSelect, const nxString& aColumn) {
  std::vector<platform::Variant> constants;
  auto* select = platform::objectAs<TnxSqlSelectBase>(aSelect);
  TnxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
  if (!where || where->CondTermCount() != 1) return constants;
  const nxString wanted = predMetaUpper(aColumn);
  TnxSqlCondTerm* term = where->GetCondTerm(0);
  for (std::int32_t i = 0; i < term->CondFactorCount(); ++i) {
    TnxSqlCondFactor* factor = term->GetCondFactor(i);
    if (!factor || factor->UnaryNot()) continue;
    auto* cp = platform::objectAs<TnxSqlCPSimple>(factor->CondPrimary());
    if (!cp || cp->RelOp() != roEQ || !cp->SimpleExp1() || !cp->SimpleExp2() || cp->AllOrAnyClause()) continue;
    nxString column;
    platform::Variant constant;
    bool found = false;
    // The column is looked for on the left first; when that fails, or the right side is not
    // constant, the mirrored form is tried.
    if (predMetaColumnOf(cp->SimpleExp1(), column) && predMetaConstantSide(cp->SimpleExp2(), constant))
      found = true;
    else if (predMetaColumnOf(cp->SimpleExp2(), column) && predMetaConstantSide(cp->SimpleExp1(), constant))
      found = true;
    // Every matching constant is kept, duplicates included, in the order of the factors.
    if (found && predMetaUpper(column) == wanted) constants.push_back(constant);
  }
  return constants;
}

}  // namespace

// =================================================================== registration

namespace {
// A null pointer ends the list. TnxSqlCPIsNullFilterOnField is not listed, because a switched IS
// node is streamed under the TnxSqlCPIs name.
const platform::ClassInfo* const* predStreamedClasses() {
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlCondExp::staticClassInfo(),  &TnxSqlCondTerm::staticClassInfo(),   &TnxSqlCondFactor::staticClassInfo(),
      &TnxSqlCPSimple::staticClassInfo(), &TnxSqlAllOrAnyClause::staticClassInfo(),
      &TnxSqlCPBetween::staticClassInfo(), &TnxSqlCPIs::staticClassInfo(),      &TnxSqlInSimple::staticClassInfo(),
      &TnxSqlInSub::staticClassInfo(),    &TnxSqlCPIn::staticClassInfo(),       &TnxSqlCPExists::staticClassInfo(),
      &TnxSqlCPUnique::staticClassInfo(), &TnxSqlCPMatch::staticClassInfo(),    nullptr};
  return classes;
}
}  // namespace

// Registers every streamed predicate class, then installs the metatable filter hook.
void nxsqlCondExpCondRegister() {
  for (const platform::ClassInfo* const* c = predStreamedClasses(); *c; ++c) RegisterSqlNodeClass(**c);
  nxSqlLibraryHooks().MetaFilterFinder = &predMetaFilterConstants;
}
// Works in reverse: the hook is removed first, then each class is unregistered.
void nxsqlCondExpCondUnregister() {
  nxSqlLibraryHooks().MetaFilterFinder = nullptr;
  for (const platform::ClassInfo* const* c = predStreamedClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}
