// DECLARE, SET, RETURN and the collection of locals.
#include "nxsqlPSMBlock.h"

#include <algorithm>
#include <string_view>

#include "nxsdNativeVariantConverter.h"
#include "nxsqlBaseContext.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlPSMInt.h"
#include "nxsqlProxiesField.h"

NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxPSMSqlStatementBlock, TnxSqlStatementBlock)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDECLAREStatement, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSETStatement, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlRETURN, TnxSqlRootNode)

namespace {

// Clones aNode under aParent and casts the copy back to T, so the copy is expected to have aNode's
// own class; a null node gives null.
template <class T>
T* psmCloneNode(const T* aNode, TnxSqlNode* aParent) {
  return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

// Reads one node owned by aOwner, either optional (null allowed) or required, and returns it as T;
// a node of any other class is freed before the stream is marked corrupt, so it is not left
// behind.
template <class T>
T* psmReadNodeAs(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner, bool aOptional = true) {
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(aOwner) : Stream.ReadNode(aOwner);
  if (!n) return nullptr;
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  Stream.Corrupt(u"unexpected node");
}

// The five text types whose values SET measures against the local's declared size; every other
// type skips that check.
bool psmIsCharacterType(TnxFieldType aType) {
  return aType == nxtChar || aType == nxtWideChar || aType == nxtShortString || aType == nxtNullString ||
         aType == nxtWideString;
}

}  // namespace

// ---------------------------------------------------------------- DECLARE

// The definitions go first: a cursor's may still hold a use of the query.
TnxSqlDECLAREStatement::~TnxSqlDECLAREStatement() { Clear(); }

void TnxSqlDECLAREStatement::AddLocal(TnxSqlParmDef* aDef) { FLocalList.emplace_back(aDef); }

void TnxSqlDECLAREStatement::AddLocals(const std::vector<nxString>& aNames, TnxFieldType aDataType,
                                       std::int32_t aDecimals, std::int32_t aSize, const nxString& aCharacterSet,
                                       std::int32_t aCodePage, const nxString& aCollationName, std::int32_t aLocale,
                                       TnxSqlDefaultType aDefaultType, const TnxSqlNode* aDefault) {
  // Each name gets its own clone of aDefault, parented to this statement, so the locals never
  // share one literal and the caller keeps the original.
  for (const nxString& name : aNames) {
    TnxOwned<TnxSqlNode> literal(aDefault ? aDefault->Clone(this) : nullptr);
    FLocalList.emplace_back(platform::create<TnxSqlParmDef>(name, aDataType, aDecimals, aSize, aCharacterSet,
                                                            aCodePage, aCollationName, aLocale, pmInOut,
                                                            aDefaultType, literal.get()));
    // The guard holds the clone until the new definition is in the list; only then is it released
    // to that definition.
    literal.release();
  }
}

// A DECLARE holds at most one cursor query: the statement owns it, and the cursor local only
// points at it.
void TnxSqlDECLAREStatement::AddCursor(const nxString& aName, TnxSqlRootNode* aSelect) {
  FCursorSelect.reset(aSelect);
  FLocalList.emplace_back(platform::create<TnxSqlParmDef>(aName, aSelect));
}

// Definitions are cleared before the query, the same order as the destructor, because a cursor
// definition may still refer to the query.
void TnxSqlDECLAREStatement::Clear() {
  FLocalList.clear();
  FCursorSelect.reset();
}

// A source of another class raises; assigning to itself returns before Clear, which would
// otherwise destroy the very lists being copied.
void TnxSqlDECLAREStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlDECLAREStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  Clear();
  FCursorSelect.reset(psmCloneNode(source->FCursorSelect.get(), this));
  for (const auto& def : source->FLocalList) {
    // A cursor local is rebuilt over this statement's own clone of the query, never over the
    // source's query, so the two statements stay independent.
    if (def->CursorSelect()) {
      FLocalList.emplace_back(platform::create<TnxSqlParmDef>(def->NameStr(), FCursorSelect.get()));
      continue;
    }
    // Typed locals are copied field by field, each with its own clone of the default literal.
    TnxOwned<TnxSqlNode> literal(def->DefaultValue() ? def->DefaultValue()->Clone(this) : nullptr);
    FLocalList.emplace_back(platform::create<TnxSqlParmDef>(
        def->NameStr(), def->DataType(), def->Decimals(), def->Size(), def->FCharacterSet, def->FCodePage,
        def->FCollationName, def->FLocale, def->Mode(), def->DefaultType(), literal.get()));
    literal.release();
  }
}

TnxSqlNode* TnxSqlDECLAREStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Locals are compared pairwise in order, so the same locals declared in another order are not
// equal; the cursor queries are compared last.
bool TnxSqlDECLAREStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlDECLAREStatement>(ANode);
  if (!other || other->FLocalList.size() != FLocalList.size()) return false;
  for (std::size_t i = 0; i < FLocalList.size(); ++i)
    if (!FLocalList[i]->Equals(other->FLocalList[i].get())) return false;
  return NodesIdentical(FCursorSelect.get(), other->FCursorSelect.get());
}

// Always writes the -3 layout, in which every local carries its own optional cursor query; the
// field order here must match LoadFromStream exactly.
void TnxSqlDECLAREStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(-3);
  Stream.WriteInt(std::int32_t(FLocalList.size()));
  for (const auto& def : FLocalList) {
    Stream.WriteLString(def->NameStr());
    Stream.WriteInt(std::int32_t(def->DataType()));
    Stream.WriteInt(def->Decimals());
    Stream.WriteInt(def->Size());
    Stream.WriteLString(def->FCharacterSet);
    Stream.WriteLString(def->FCollationName);
    Stream.WriteInt(def->FLocale);
    Stream.WriteInt(def->FCodePage);
    Stream.WriteInt(std::int32_t(def->DefaultType()));
    Stream.WriteNodeOpt(def->DefaultValue());
    Stream.WriteNodeOpt(def->CursorSelect());
  }
}

// The first int is the layout mark: -3 and -2 are markers, 0 or more is the local count itself,
// and -1 or anything below -3 is refused.
void TnxSqlDECLAREStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  const std::int32_t mark = Stream.ReadInt();
  if (mark < -3 || mark == -1) Stream.Corrupt(u"unknown DECLARE layout");
  // A local takes at least its name and seven numbers.
  const std::int32_t count = mark >= 0 ? mark : Stream.ReadCount(4 * 8);
  // A count taken from the mark is checked against the bytes left at 32 bytes per local: with 100
  // bytes remaining, at most 3 locals are accepted.
  if (mark >= 0 && count > Stream.Remaining() / 32) Stream.Corrupt(u"DECLARE local count");
  nxString lastName;
  for (std::int32_t i = 0; i < count; ++i) {
    const nxString name = Stream.ReadLString();
    const std::int32_t type = Stream.ReadInt();
    // Data types outside 0..127 are refused before a definition is built from them.
    if (type < 0 || type > 127) Stream.Corrupt(u"unknown data type");
    const std::int32_t decimals = Stream.ReadInt();
    const std::int32_t size = Stream.ReadInt();
    const nxString characterSet = Stream.ReadLString();
    const nxString collation = Stream.ReadLString();
    const std::int32_t locale = Stream.ReadInt();
    const std::int32_t codePage = Stream.ReadInt();
    const std::int32_t kind = Stream.ReadInt();
    // The default kind must lie within dtNull..dtNextLSN.
    if (kind < dtNull || kind > dtNextLSN) Stream.Corrupt(u"unknown default kind");
    TnxOwned<TnxSqlNode> literal(Stream.ReadNodeOpt(this));
    // Only the -3 layout carries a cursor query per local; a query that is present must be a query
    // statement.
    TnxOwned<TnxSqlRootNode> cursor(mark == -3 ? psmReadNodeAs<TnxSqlRootNode>(Stream, this) : nullptr);
    if (cursor && !nxsqlPSMIsQuery(*cursor)) Stream.Corrupt(u"cursor over a statement that is no query");
    if (cursor) {
      // For a cursor local the default literal just read is not used: its guard frees it at the
      // end of the iteration.
      AddCursor(name, cursor.release());
    } else {
      FLocalList.emplace_back(platform::create<TnxSqlParmDef>(name, TnxFieldType(type), decimals, size,
                                                              characterSet, codePage, collation, locale, pmInOut,
                                                              TnxSqlDefaultType(kind), literal.get()));
      literal.release();
    }
    // Remembered for the -2 layout, whose single trailing cursor query belongs to the last local
    // read.
    lastName = name;
  }
  if (mark == -2)
    if (TnxOwned<TnxSqlRootNode> cursor{psmReadNodeAs<TnxSqlRootNode>(Stream, this)}) {
      if (!nxsqlPSMIsQuery(*cursor)) Stream.Corrupt(u"cursor over a statement that is no query");
      AddCursor(lastName, cursor.release());
    }
}

// Each definition renders itself, joined by commas: two locals give "DECLARE <a>, <b>".
nxString TnxSqlDECLAREStatement::ToString() const {
  nxString s = u"DECLARE ";
  for (std::size_t i = 0; i < FLocalList.size(); ++i) {
    if (i) s += u", ";
    s += FLocalList[i]->ToString();
  }
  return s;
}

// Visits this statement and then the cursor query; the definitions and their default literals are
// not visited.
void TnxSqlDECLAREStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                      bool IncludeNested) {
  Callback(this, UserData);
  if (FCursorSelect) FCursorSelect->Traverse(Callback, UserData, IncludeNested);
}

// Only the final binding pass binds the cursor query; typed locals need no binding here.
void TnxSqlDECLAREStatement::Bind(bool Prebinding, TnxSqlContext* Context) {
  if (!Prebinding && FCursorSelect) FCursorSelect->Bind(false, Context);
}

// Typed locals are set to their defaults by the context when it is created, so a DECLARE without a
// cursor does nothing at run time.
TnxResult TnxSqlDECLAREStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                          std::int32_t&) {
  if (!FCursorSelect || FLocalList.empty()) return 0;
  // The cursor's local runs this statement's query when opened.
  InxSqlLocalDef* def = nullptr;
  // The first local's name is taken as the cursor's name when the context's definition is looked
  // up.
  Context->LookUpLocal(FLocalList.front()->NameStr(), def);
  if (auto* parm = dynamic_cast<TnxSqlParmDef*>(def)) {
    // Keeps the query's binding only when the context allows kept bindings and its definition
    // already points at this same query; otherwise the query is unbound so that it binds anew.
    if (!nxsqlPSMKeepsBinding(Context) || parm->FCursorSelect != FCursorSelect.get()) FCursorSelect->Unbind();
    parm->FCursorSelect = FCursorSelect.get();
  }
  return 0;
}

// These four delegate to the cursor query; without one they answer false or do nothing.
bool TnxSqlDECLAREStatement::RefersTo(const nxString& aTableName) {
  return FCursorSelect && FCursorSelect->RefersTo(aTableName);
}

bool TnxSqlDECLAREStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FCursorSelect && FCursorSelect->RefersTo2(aTableName, aColumnName);
}

bool TnxSqlDECLAREStatement::Simplify(TnxSqlContext* Context) {
  return FCursorSelect && FCursorSelect->Simplify(Context);
}

void TnxSqlDECLAREStatement::Unbind() {
  if (FCursorSelect) FCursorSelect->Unbind();
}

// ---------------------------------------------------------------- SET

TnxSqlSETStatement::~TnxSqlSETStatement() = default;

nxString TnxSqlSETStatement::TargetStr() const {
  return FTarget.Get();
}

void TnxSqlSETStatement::SetTargetStr(const nxString& aValue) {
  FTarget.Set(aValue);
}

nxString TnxSqlSETStatement::TargetAliasStr() const { return FTargetAlias.Get(); }

void TnxSqlSETStatement::SetTargetAliasStr(const nxString& aValue) {
  FTargetAlias.Set(aValue);
}

void TnxSqlSETStatement::SetSource(TnxSqlCondExp* aSource) { FSource.reset(aSource); }

// Names are copied as text with no token, so the copy carries no source location from the
// original.
void TnxSqlSETStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlSETStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  FTarget = TnxSqlNameRef{nullptr, source->TargetStr()};
  FTargetAlias = TnxSqlNameRef{nullptr, source->TargetAliasStr()};
  FValueSourceType = source->FValueSourceType;
  FSource.reset(psmCloneNode(source->FSource.get(), this));
  FIsNew = source->FIsNew;
}

TnxSqlNode* TnxSqlSETStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Target names compare case-insensitively (ASCII); the row flag, source kind and source tree must
// also match.
bool TnxSqlSETStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlSETStatement>(ANode);
  return other && platform::sameTextAscii(TargetStr(), other->TargetStr()) && FIsNew == other->FIsNew &&
         FValueSourceType == other->FValueSourceType && NodesIdentical(FSource.get(), other->FSource.get());
}

// Field order is target, source kind, optional source, row flag, qualifier; LoadFromStream reads
// in this same order.
void TnxSqlSETStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(TargetStr());
  Stream.WriteInt(std::int32_t(FValueSourceType));
  Stream.WriteNodeOpt(FSource.get());
  Stream.WriteBool(FIsNew);
  Stream.WriteLString(TargetAliasStr());
}

// The source kind must be vstNull, vstDefault or vstExpression, and an optional source must be a
// condition expression.
void TnxSqlSETStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FTarget = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  const std::int32_t kind = Stream.ReadInt();
  if (kind < vstNull || kind > vstExpression) Stream.Corrupt(u"unknown SET source");
  FValueSourceType = TnxSqlValueSourceType(kind);
  FSource.reset(psmReadNodeAs<TnxSqlCondExp>(Stream, this));
  FIsNew = Stream.ReadBool();
  FTargetAlias = TnxSqlNameRef{nullptr, Stream.ReadLString()};
}

// With qualifier "NEW", target "x" and source 5 this gives "SET NEW.x = 5"; with no source it ends
// in " NULL".
nxString TnxSqlSETStatement::ToString() const {
  nxString s = u"SET ";
  if (!TargetAliasStr().empty()) s += TargetAliasStr() + u".";
  s += TargetStr() + u" = ";
  s += FSource ? FSource->ToString() : nxString(u" NULL");
  return s;
}

void TnxSqlSETStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSource) FSource->Traverse(Callback, UserData, IncludeNested);
}

// Needs a source. A TIMESTAMP local is nxtDateTime here, so a TIME value assigned to it raises;
// all other type pairs are left to MatchType.
void TnxSqlSETStatement::CheckTimeIntoTimestamp(TnxSqlContext* Context, TnxFieldType aLocalType) {
  if (aLocalType == nxtDateTime && FSource->GetType(Context) == nxtTime)
    throw EnxSqlPSMException(u"You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP");
}

// The type check runs at bind time only for a plain local with an expression source in the final
// pass; a name that cannot be found is left for Execute to report.
void TnxSqlSETStatement::Bind(bool Prebinding, TnxSqlContext* Context) {
  if (Prebinding || FIsNew || FValueSourceType != vstExpression || !FSource || !Context) return;
  InxSqlLocalDef* def = nullptr;
  if (Context->LookUpLocal(TargetStr(), def) && def) CheckTimeIntoTimestamp(Context, def->LocalDataType());
}

// The target column is bound through the parent with the qualifier as table alias; with no parent,
// or no matching column, the statement raises.
TnxSqlFieldProxy* TnxSqlSETStatement::BindRowColumn(TnxSqlContext* Context) {
  bool outer = false;
  TnxSqlFieldProxy* field =
      FParent ? FParent->BindColumn(Context, false, nxString(), TargetAliasStr(), TargetStr(),
                                    FTarget.Location(), this, bsNormal, outer, true)
              : nullptr;
  if (!field) throw EnxSqlPSMException(u"Cannot bind field in %s", {ToString()});
  return field;
}

TnxResult TnxSqlSETStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                      std::int32_t&) {
  TnxSqlNodeUse use(*this);
  // Row-column target: DEFAULT is refused. The value stays null unless an expression source
  // exists, in which case the column is bound first and the source is evaluated afterwards.
  if (FIsNew) {
    if (FValueSourceType == vstDefault) throw EnxSqlPSMException(u"DEFAULT cannot be used in this context");
    platform::Variant value;
    if (FValueSourceType == vstExpression && FSource) {
      BindRowColumn(Context);
      FSource->GetValue(Context, value);
    }
    BindRowColumn(Context)->SetValue(value, false, false);
    return 0;
  }
  // Local target: with no source, a DEFAULT kind resets the local to its default and any other
  // kind stores null.
  const nxString name = TargetStr();
  if (FValueSourceType == vstNull || !FSource) {
    if (FValueSourceType == vstDefault)
      Context->SetToDefault(name);
    else
      Context->SetValue(name, platform::Variant::null(), nullptr);
    return 0;
  }
  // An unknown local raises; otherwise the source is checked and coerced to the local's type
  // before it is evaluated.
  InxSqlLocalDef* def = nullptr;
  if (!Context->LookUpLocal(name, def) || !def)
    throw EnxSqlPSMException(u"Could not resolve \"%s\"", {name});
  const TnxFieldType type = def->LocalDataType();
  CheckTimeIntoTimestamp(Context, type);
  FSource->MatchType(Context, type);
  platform::Variant value;
  FSource->GetValue(Context, value);
  // Only non-empty text is measured against the declared size; a negative size counts as 0.
  if (psmIsCharacterType(type) && !value.isNullOrEmpty()) {
    const bool wide = type == nxtWideChar || type == nxtWideString;
    const std::int32_t size = std::max<std::int32_t>(def->LocalSize(), 0);
    if (wide) {
      value = platform::Variant(value.toString());
    } else {
      // Characters outside the default code page are lost here.
      const auto ansi = value.toAnsiString(0);
      // The text is round-tripped through the default ANSI code page, so the stored value is
      // exactly the text that survived that conversion.
      value = platform::Variant(platform::Variant(ansi).toString());
    }
    // The declared size is checked by the store into a scratch buffer.
    std::vector<std::uint8_t> buffer(wide ? std::size_t(size) * 2 + 2 : std::size_t(size) + 1);
    // The scratch buffer is the declared size plus a terminator: a wide local of size 10 gets 22
    // bytes and an ANSI one 11. The buffer is thrown away afterwards, and the converted value is
    // stored.
    nxVariantToFieldBuffer(type, 0, size, def->LocalDecimals(), value, buffer.data(), buffer.size());
  }
  // The source's locale travels with the value into the local.
  Context->SetValue(name, value, FSource->GetLocaleDesc(Context));
  return 0;
}

// These delegate to the source; without a source they answer false or do nothing.
bool TnxSqlSETStatement::RefersTo(const nxString& aTableName) { return FSource && FSource->RefersTo(aTableName); }

bool TnxSqlSETStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSource && FSource->RefersTo(aTableName, aColumnName);
}

bool TnxSqlSETStatement::Simplify(TnxSqlContext* Context) { return FSource && FSource->Simplify(Context); }

void TnxSqlSETStatement::Unbind() {
  if (FSource) FSource->Unbind();
}

// ---------------------------------------------------------------- RETURN

TnxSqlRETURN::~TnxSqlRETURN() = default;

// Both setters take the node over and free the previous one.
void TnxSqlRETURN::SetSelect(TnxSqlRootNode* aSelect) { FSelect.reset(aSelect); }

void TnxSqlRETURN::SetCondExp(TnxSqlCondExp* aValue) { FCondExp.reset(aValue); }

// Both parts are cloned under this statement, and null parts stay null.
void TnxSqlRETURN::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlRETURN>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  FCondExp.reset(psmCloneNode(source->FCondExp.get(), this));
  FSelect.reset(psmCloneNode(source->FSelect.get(), this));
}

TnxSqlNode* TnxSqlRETURN::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

bool TnxSqlRETURN::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlRETURN>(ANode);
  return other && NodesIdentical(FCondExp.get(), other->FCondExp.get()) &&
         NodesIdentical(FSelect.get(), other->FSelect.get());
}

// A value wins over a query if both are set. Kind 2 (a bare RETURN) writes no node.
void TnxSqlRETURN::SaveToStream(TnxSqlPSMWriter& Stream) const {
  if (FCondExp) {
    Stream.WriteInt(0);
    Stream.WriteNode(FCondExp.get());
  } else if (FSelect) {
    Stream.WriteInt(1);
    Stream.WriteNode(FSelect.get());
  } else {
    Stream.WriteInt(2);
  }
}

// Both parts are cleared first; kinds 0 and 1 require their node to be present, and a kind-1 node
// must be a query.
void TnxSqlRETURN::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCondExp.reset();
  FSelect.reset();
  switch (Stream.ReadInt()) {
    case 0:
      FCondExp.reset(psmReadNodeAs<TnxSqlCondExp>(Stream, this, false));
      break;
    case 1:
      FSelect.reset(psmReadNodeAs<TnxSqlRootNode>(Stream, this, false));
      if (!nxsqlPSMIsQuery(*FSelect)) Stream.Corrupt(u"RETURN of a statement that is no query");
      break;
    case 2:
      break;
    default:
      Stream.Corrupt(u"unknown RETURN kind");
  }
}

// A bare RETURN renders as " RETURN " with spaces on both sides.
nxString TnxSqlRETURN::ToString() const {
  nxString s = u" RETURN ";
  if (FCondExp)
    s += FCondExp->ToString();
  else if (FSelect)
    s += FSelect->ToString();
  return s;
}

// Visits this statement, then the value, then the query.
void TnxSqlRETURN::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCondExp) FCondExp->Traverse(Callback, UserData, IncludeNested);
  if (FSelect) FSelect->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlRETURN::Bind(bool, TnxSqlContext*) { ErrorNotImplemented(u"TnxSqlRETURN.Bind"); }

// Walks up the parent chain to the nearest routine. RETURN inside IF inside a procedure sees the
// IF, then the procedure, and stops there. A TRY found before the routine raises, while a TRY
// above the routine is never reached.
TnxResult TnxSqlRETURN::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  // The routine classes belong to later families: they are known by name.
  bool inProcedure = false;
  for (TnxSqlNode* n = FParent; n; n = n->Parent()) {
    const std::string_view cls = n->className();
    // Routine and TRY nodes are recognised by their class-name strings, so renaming those classes
    // changes this behaviour.
    if (cls == "TnxSqlTRY")
      throw EnxSqlPSMException(u"Calling RETURN from within a TRY..CATCH..END block is not supported");
    if (cls == "TnxSqlCREATEPROC") inProcedure = true;
    if (cls == "TnxSqlCREATEFUNC" || cls == "TnxSqlCREATEPROC" || cls == "TnxSqlCREATETRIGGER") break;
  }
  // The statement's boundary: a result query that fails with a code
  // answers it, and the routine does not return.
  return nxsqlAnswerCode([&] {
    if (!inProcedure) {
      // AllowNull is on only while the result is evaluated, and is set to false when this scope
      // ends, even if evaluation raises, rather than put back to its earlier value.
      struct AllowNullGuard {
        TnxSqlContext* c;
        ~AllowNullGuard() { c->AllowNull = false; }
      } allowNull{Context};
      Context->AllowNull = true;
      if (FCondExp) {
        platform::Variant value;
        FCondExp->GetValue(Context, value);
        // A value result is stored in the context's $$RESULT$$ local.
        Context->SetValue(u"$$RESULT$$", value, FCondExp->GetLocaleDesc(Context));
      } else if (FSelect) {
        nxsqlCheckResult(FSelect->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected));
      }
    }
    // Runs for every kind, including a procedure's RETURN, which evaluates nothing; it ends the
    // scopes up to the routine's main block.
    Context->Return();
  });
}

// A value takes precedence over a query, the same order SaveToStream uses.
bool TnxSqlRETURN::RefersTo(const nxString& aTableName) {
  if (FCondExp) return FCondExp->RefersTo(aTableName);
  return FSelect && FSelect->RefersTo(aTableName);
}

bool TnxSqlRETURN::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  if (FCondExp) return FCondExp->RefersTo(aTableName, aColumnName);
  return FSelect && FSelect->RefersTo2(aTableName, aColumnName);
}

bool TnxSqlRETURN::Simplify(TnxSqlContext* Context) {
  if (FCondExp) return FCondExp->Simplify(Context);
  return FSelect && FSelect->Simplify(Context);
}

void TnxSqlRETURN::Unbind() {
  if (FCondExp) FCondExp->Unbind();
  if (FSelect) FSelect->Unbind();
}

// ---------------------------------------------------------------- locals

std::vector<TnxSqlLocalItem> nxsqlPSMCollectLocals(TnxSqlNode* aRoot) {
  // Visits nested nodes, so DECLAREs inside blocks, loops and branches are collected too.
  std::vector<TnxSqlParmDef*> defs;
  if (aRoot)
    aRoot->Traverse(
        [&defs, aRoot](TnxSqlNode* aNode, platform::TObject*) {
          auto* declare = platform::objectAs<TnxSqlDECLAREStatement>(aNode);
          if (!declare) return;
          // A routine's locals are its own runs', not the caller's.
          for (TnxSqlNode* n = declare->Parent(); n && n != aRoot; n = n->Parent())
            if (n->is<TnxSqlCREATE>()) return;
          for (std::int32_t i = 0; i < declare->LocalCount(); ++i) defs.push_back(declare->GetLocal(i));
        },
        nullptr, true);
  const auto less = [](const TnxSqlParmDef* a, const TnxSqlParmDef* b) {
    return platform::compareTextAscii(a->NameStr(), b->NameStr()) < 0;
  };
  // A stable sort keeps tree order among equal names, so the first declaration in the tree is the
  // one that is kept.
  std::stable_sort(defs.begin(), defs.end(), less);
  std::vector<TnxSqlLocalItem> items;
  for (std::size_t i = 0; i < defs.size(); ++i) {
    // After sorting, "not less" means the same name ignoring ASCII case. "x" and "X" declared with
    // equal definitions become one item; unequal definitions raise.
    if (i > 0 && !less(defs[i - 1], defs[i])) {
      // One name in two DECLAREs: one local when the definitions agree.
      if (!defs[i - 1]->Equals(defs[i]))
        throw EnxSqlPSMException(u"Local variable \"%s\" is declared twice with different definitions",
                                 {defs[i]->NameStr()});
      continue;
    }
    // The item points at the tree's definition and does not own it.
    items.push_back({defs[i]->NameStr(), defs[i]});
  }
  return items;
}
