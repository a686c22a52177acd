/*
 * Implements test nodes that answer predicates from a fixed in-memory column instead of running a
 * query, plus a factor that reads a field proxy directly. CondBuilder's resolve hooks replace a
 * parsed column factor or query node with one of these when its name appears in Fields or
 * Subqueries; the replaced node is freed and the new one takes its parent. startCondModules
 * registers the three classes once, so they can be found by class name. Each fake streams its name
 * and column, so save and load round-trip its data. The Runs, Binds and Reads counters let tests
 * see how often a node was evaluated or bound.
 */
#include "CondBuilder.h"

#include <algorithm>
#include <cstring>

#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"

namespace sqltest {

NX_SQL_NODE_CLASS_IMPL(FakeSubquery, TnxSqlSelectBase)
NX_SQL_NODE_CLASS_IMPL(FakeTableExp, TnxSqlTableExpBase)
NX_SQL_NODE_CLASS_IMPL(TnxTestFieldFac, TnxSqlFac)

using platform::Variant;

namespace {

// ---- a fixed column in the node stream: Int type, Int count, each value as
// Byte tag (0 NULL, 1 integer, 2 text, 3 double) and its data.
void saveColumn(TnxSqlPSMWriter& Stream, const nxString& aName, const TFakeColumn& aColumn) {
  // loadColumn reads back in exactly this order, name, type, count and then tagged values, so both
  // functions must change together.
  Stream.WriteWString(aName);
  Stream.WriteInt(aColumn.Type);
  Stream.WriteInt(std::int32_t(aColumn.Values.size()));
  for (const Variant& v : aColumn.Values) {
    if (v.isNullOrEmpty()) {
      Stream.WriteByte(0);
    } else if (v.type() == platform::varInteger || v.type() == platform::varInt64) {
      Stream.WriteByte(1);
      Stream.WriteInt64(v.toInt64());
    } else if (v.type() == platform::varDouble) {
      Stream.WriteByte(3);
      const double d = v.toDouble();
      std::int64_t bits = 0;
      // The double travels as its raw 64-bit pattern, so the loaded value is bit-identical,
      // including negative zero.
      std::memcpy(&bits, &d, sizeof bits);
      Stream.WriteInt64(bits);
    } else {
      Stream.WriteByte(2);
      Stream.WriteWString(v.toString());
    }
  }
}
void loadColumn(TnxSqlPSMReader& Stream, nxString& aName, TFakeColumn& aColumn) {
  aName = Stream.ReadWString();
  aColumn.Type = TnxFieldType(Stream.ReadInt());
  const std::int32_t n = Stream.ReadCount(1);
  aColumn.Values.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    switch (Stream.ReadByte()) {
      case 0: aColumn.Values.push_back(Variant::null()); break;
      case 1: aColumn.Values.push_back(Variant(Stream.ReadInt64())); break;
      case 3: {
        const std::int64_t bits = Stream.ReadInt64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        aColumn.Values.push_back(Variant(d));
        break;
      }
      // This covers tag 2 and any unknown tag; both are read as a string.
      default: aColumn.Values.push_back(Variant(Stream.ReadWString())); break;
    }
  }
}

bool sameColumn(const TFakeColumn& a, const TFakeColumn& b) {
  if (a.Type != b.Type || a.Values.size() != b.Values.size()) return false;
  for (std::size_t i = 0; i < a.Values.size(); ++i) {
    // NULL positions must line up, two NULLs count as equal, and non-null values compare by value
    // rather than by kind.
    if (a.Values[i].isNullOrEmpty() != b.Values[i].isNullOrEmpty()) return false;
    if (!a.Values[i].isNullOrEmpty() &&
        platform::varCompareValue(a.Values[i], b.Values[i]) != platform::VarRelationship::Equal)
      return false;
  }
  return true;
}

Variant trimmedText(const Variant& v) {
  const nxString s = v.toString();
  // Every character up to and including space is trimmed at both ends, control characters too; for
  // example " ab\t" becomes "ab".
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return Variant(nxString(s.substr(b, e - b)));
}

}  // namespace

// =================================================================== fakes

bool FakeSubquery::CheckNonEmpty(TnxSqlContext*) {
  ++Runs;
  // NULL rows count as rows, so a column holding only NULL is non-empty.
  return !Column.Values.empty();
}
bool FakeSubquery::CheckForValue(TnxSqlContext*, const Variant& Value, bool aPadSpace) {
  ++Runs;
  // A NULL probe never matches, and NULL rows are skipped. With aPadSpace only the row value is
  // trimmed, not the probe.
  if (Value.isNullOrEmpty()) return false;
  for (const Variant& v : Column.Values) {
    if (v.isNullOrEmpty()) continue;
    const Variant c = aPadSpace ? trimmedText(v) : v;
    if (platform::varCompareValue(c, Value) == platform::VarRelationship::Equal) return true;
  }
  return false;
}
bool FakeSubquery::ColumnHasNull(TnxSqlContext*) {
  // Unlike the other checks, this does not count as a run.
  return std::any_of(Column.Values.begin(), Column.Values.end(), [](const Variant& v) { return v.isNullOrEmpty(); });
}
Variant FakeSubquery::CheckAllValues(TnxSqlContext*, TnxSqlRelOp RelOp, const Variant& Val,
                                     const TnxSqlQuantifiedSides& Sides) {
  ++Runs;
  bool sawNull = false;
  for (const Variant& v : Column.Values) {
    if (v.isNullOrEmpty()) {
      sawNull = true;  // a later row may still make it False
      continue;
    }
    // ALL: the first non-null row that fails gives False at once. Otherwise any NULL row gives
    // NULL. With =, rows {3, NULL} and value 3 give NULL; {3, NULL, 4} give False; an empty column
    // gives True.
    if (!nxSqlCompareByRelOp(RelOp, Val, v, Sides.ValLocale, nullptr, Sides.ValPadded, Sides.RowsPadded, true)) return Variant(false);
  }
  return sawNull ? Variant::null() : Variant(true);
}
Variant FakeSubquery::CheckAnyValue(TnxSqlContext*, TnxSqlRelOp RelOp, const Variant& Val,
                                    const TnxSqlQuantifiedSides& Sides) {
  ++Runs;
  bool sawNull = false;
  for (const Variant& v : Column.Values) {
    if (v.isNullOrEmpty()) {
      sawNull = true;
      continue;
    }
    // ANY mirrors ALL: the first success gives True, then NULL if a NULL row was seen, else False.
    // An empty column gives False.
    if (nxSqlCompareByRelOp(RelOp, Val, v, Sides.ValLocale, nullptr, Sides.ValPadded, Sides.RowsPadded, true)) return Variant(true);
  }
  return sawNull ? Variant::null() : Variant(false);
}
bool FakeSubquery::Match(TnxSqlContext*, const Variant& Value, bool Unique, TnxSqlMatchOption) {
  ++Runs;
  // A NULL value always matches. Unique needs exactly one equal non-null row: rows {2, 2} with
  // value 2 fail Unique but pass the plain match.
  if (Value.isNullOrEmpty()) return true;
  const auto n = std::count_if(Column.Values.begin(), Column.Values.end(), [&](const Variant& v) {
    return !v.isNullOrEmpty() && platform::varCompareValue(v, Value) == platform::VarRelationship::Equal;
  });
  return Unique ? n == 1 : n > 0;
}
void FakeSubquery::MatchType(TnxSqlContext*, TnxFieldType ExpectedType, bool) {
  // Numeric against numeric and string against string pass even when the exact types differ.
  if (ExpectedType != Column.Type && !(nxSqlIsNumericType(ExpectedType) && nxSqlIsNumericType(Column.Type)) &&
      !(nxSqlIsStringType(ExpectedType) && nxSqlIsStringType(Column.Type)))
    ErrorTypeMismatch(nxString());
}
void FakeSubquery::Bind(bool Prebinding, TnxSqlContext* Context) {
  ++Binds;
  LastPrebinding = Prebinding;
  LastBindContext = Context;
  // The count and the bind details are recorded before the throw, so tests can check a bind that
  // failed.
  if (BindRaises) throw EnxInternalSQLException(u"bind failed");
}
void FakeSubquery::Assign(const TnxSqlNode& Source) {
  // Runs, Binds and the last bind details are not copied, so a clone keeps its own counts.
  const auto* s = platform::objectAs<FakeSubquery>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Name = s->Name;
  Column = s->Column;
  FIsDependent = s->FIsDependent;
  ResultColumns = s->ResultColumns;
  From = s->From;
  Where = s->Where;
  Selection = s->Selection;
  BindRaises = s->BindRaises;
}
TnxSqlNode* FakeSubquery::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<FakeSubquery>(AParent);
  n->Assign(*this);
  return n;
}
bool FakeSubquery::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<FakeSubquery>(ANode);
  // Only Name and the column take part; ResultColumns, From, Where and Selection are ignored.
  return o && o->Name == Name && sameColumn(o->Column, Column);
}
// Only Name and the column are streamed. The other fields Assign copies are not restored by
// LoadFromStream.
void FakeSubquery::SaveToStream(TnxSqlPSMWriter& Stream) const { saveColumn(Stream, Name, Column); }
void FakeSubquery::LoadFromStream(TnxSqlPSMReader& Stream) { loadColumn(Stream, Name, Column); }

bool FakeTableExp::CheckNoDups(TnxSqlContext*) {
  // Pairwise check; NULLs never count as duplicates. {1, NULL, NULL} gives true, {1, 1} gives
  // false.
  for (std::size_t i = 0; i < Column.Values.size(); ++i)
    for (std::size_t j = i + 1; j < Column.Values.size(); ++j)
      if (!Column.Values[i].isNullOrEmpty() && !Column.Values[j].isNullOrEmpty() &&
          platform::varCompareValue(Column.Values[i], Column.Values[j]) == platform::VarRelationship::Equal)
        return false;
  return true;
}
void FakeTableExp::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<FakeTableExp>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Name = s->Name;
  Column = s->Column;
}
TnxSqlNode* FakeTableExp::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<FakeTableExp>(AParent);
  n->Assign(*this);
  return n;
}
bool FakeTableExp::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<FakeTableExp>(ANode);
  return o && o->Name == Name && sameColumn(o->Column, Column);
}
void FakeTableExp::SaveToStream(TnxSqlPSMWriter& Stream) const { saveColumn(Stream, Name, Column); }
void FakeTableExp::LoadFromStream(TnxSqlPSMReader& Stream) { loadColumn(Stream, Name, Column); }

// ---- field factor

void TnxTestFieldFac::GetValue(TnxSqlContext* Context, Variant& Value) {
  ++Reads;
  // Reads counts every fetch. Unary minus applies only to non-null values, so the negation of NULL
  // stays NULL.
  Value = Field->GetValue(Context);
  if (FUnaryMinus && !Value.isNullOrEmpty()) Value = nxSqlVarNeg(Value, ToString());
}
bool TnxTestFieldFac::IsField(TnxSqlContext*, TnxSqlFieldProxy*& FieldReferenced) {
  // A negated field is not reported as a plain field, so an aggregate over it is counted as an
  // expression.
  if (FUnaryMinus) return false;
  FieldReferenced = Field;
  return true;
}
bool TnxTestFieldFac::IsNull(TnxSqlContext*) { return Field->IsNull(); }
void TnxTestFieldFac::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxTestFieldFac>(&Source);
  if (!s) ErrorNotCompatible(Source);
  AssignFacBase(*s);
  Name = s->Name;
  Field = s->Field;
}
TnxSqlNode* TnxTestFieldFac::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxTestFieldFac>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxTestFieldFac::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxTestFieldFac>(ANode);
  // The Field pointer is not compared, only the base factor data and Name.
  return o && EqualsFacBase(*o) && o->Name == Name;
}
void TnxTestFieldFac::SaveToStream(TnxSqlPSMWriter& Stream) const {
  TnxSqlFac::SaveToStream(Stream);
  // The base part comes first and LoadFromStream reads it first. Field is not streamed, so a
  // loaded factor has no field from the stream.
  Stream.WriteWString(Name);
}
void TnxTestFieldFac::LoadFromStream(TnxSqlPSMReader& Stream) {
  TnxSqlFac::LoadFromStream(Stream);
  Name = Stream.ReadWString();
}

// ---- condition factor

// =================================================================== start-up

void startCondModules() {
  // The expression modules are started on every call, before the once-only guard.
  startExprModules();
  static bool started = false;
  if (started) return;
  started = true;
  for (const platform::ClassInfo* c : {&FakeSubquery::staticClassInfo(), &FakeTableExp::staticClassInfo(),
                                       &TnxTestFieldFac::staticClassInfo()})
    if (!FindSqlNodeClass(c->name)) RegisterSqlNodeClass(*c);
}

// =================================================================== builder

CondBuilder::CondBuilder() { startCondModules(); }

TnxSqlNode* CondBuilder::ResolveColumn(TnxSqlFacColumn* aFac) {
  TnxSqlFieldRef* ref = aFac->Operand();
  // Only plain, unqualified references without arguments or wildcard are candidates; anything else
  // is returned untouched, without the base resolver.
  if (!ref || ref->HasArgs() || ref->WasWildcard() || !ref->TableNameStr().empty()) return aFac;
  auto it = Fields.find(ref->FieldNameStr());
  if (it == Fields.end()) return ExprBuilder::ResolveColumn(aFac);
  auto* fac = platform::create<TnxTestFieldFac>(aFac->Parent());
  fac->Name = it->first;
  fac->Field = it->second;
  // Unary minus carries over. The old factor is freed once its data is copied, so the caller must
  // use the returned node.
  fac->SetUnaryMinus(aFac->UnaryMinus());
  platform::TObject::free(aFac);
  return fac;
}

TnxSqlNode* CondBuilder::ResolveQuery(TnxSqlNode* aQuery, const nxString& aFromName, bool aTableExp) {
  auto it = Subqueries.find(aFromName);
  // An unknown name keeps the parsed node. The parent is read before the free because aQuery is
  // gone afterwards.
  if (it == Subqueries.end()) return aQuery;
  TnxSqlNode* parent = aQuery->Parent();
  platform::TObject::free(aQuery);
  if (aTableExp) {
    auto* t = platform::create<FakeTableExp>(parent);
    t->Name = it->first;
    t->Column = it->second;
    return t;
  }
  auto* q = platform::create<FakeSubquery>(parent);
  q->Name = it->first;
  q->Column = it->second;
  return q;
}

}  // namespace sqltest
