/*
 * Binds a name written in a statement to what it stands for, then reports its type, size, locale
 * and value. DetermineType resolves the name and caches the outcome in FFunction, FField,
 * IsLocalVar and ExternalIndex, with TypeKnown set; the getters call EnsureType and dispatch on
 * whichever holds, and Unbind clears them so the next use resolves afresh. A function reference
 * also binds its arguments and feeds their values through FFuncArgs on each call. The plain naming
 * nodes, a node list that may own its items, and column lists with case-insensitive lookup round
 * it out; each node streams its names followed by any child nodes.
 */
#include "nxsqlBaseFieldRef.h"

#include <algorithm>
#include <cassert>

#include "nxllList.h"
#include "plStringList.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlFieldRef, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlColumn, TnxSqlNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlBaseColumn, TnxSqlNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlColumnDefiner, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlInsertItem, TnxSqlColumnDefiner)
NX_SQL_NODE_CLASS_IMPL(TnxSqlNodeList, TnxSqlNode)
PL_CLASS_INFO_IMPL(TnxColumn, TnxObject, "TnxColumn", nullptr)
PL_CLASS_INFO_IMPL(TnxColumnList, TnxObject, "TnxColumnList", nullptr)

namespace {

// A linear search over a short list.
bool typeIn(TnxFieldType t, std::initializer_list<TnxFieldType> set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}

// Used both for argument checks and by MatchType, so a change here affects both.
constexpr std::initializer_list<TnxFieldType> kStringTypes{nxtChar,       nxtWideChar,   nxtBlobMemo,    nxtShortString,
                                                           nxtNullString, nxtWideString, nxtBlobWideMemo};
constexpr std::initializer_list<TnxFieldType> kNumericTypes{
    nxtByte,   nxtWord16, nxtWord32, nxtInt8,     nxtInt16,    nxtInt32, nxtInt64,
    nxtAutoInc, nxtSingle, nxtDouble, nxtExtended, nxtCurrency, nxtBCD,   nxtFmtBCD};

// Leading blanks, tabs and line breaks are skipped. An empty or all-blank text does not count as
// quoted.
bool startsWithQuote(platform::UnicodeStringView s) {
  for (char16_t c : s) {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') continue;
    return c == u'"';
  }
  return false;
}

// Quotes are added only when aQuoted asks for them and the name needs quoting or is a reserved
// word.
nxString titleName(const nxString& aName, bool aQuoted) {
  if (aQuoted && (nxSqlNameNeedsQuotes(aName) || nxSqlIsReservedWord(aName))) return u"\"" + aName + u"\"";
  return aName;
}

// Only spaces are trimmed, not tabs. An all-space text gives an empty string.
nxString trimmed(const nxString& s) {
  std::size_t b = s.find_first_not_of(u' ');
  if (b == nxString::npos) return nxString();
  std::size_t e = s.find_last_not_of(u' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

// ================================================================ field reference

TnxSqlFieldRef::TnxSqlFieldRef(TnxSqlNode* AParent) : TnxSqlNode(AParent) {}

TnxSqlFieldRef::~TnxSqlFieldRef() {
  ReleaseFunction();
  ClearArgs();
}

void TnxSqlFieldRef::ClearArgs() {
  FArgs.clear();
  FHasArgs = false;
}

nxString TnxSqlFieldRef::FieldNameStr() const {
  // The name is read from the token on the first call and cached, together with FQuoted, in the
  // mutable members. An empty name is read from the token again on each call.
  if (FFieldName && FFieldNameStr.empty()) {
    FFieldNameStr = TokenRecUnquoted(FFieldName);
    FQuoted = startsWithQuote(TokenRecStr(FFieldName));
  }
  return FFieldNameStr;
}

void TnxSqlFieldRef::SetFieldNameStr(const nxString& aValue) {
  // Does nothing when the name is unchanged. Otherwise the token is dropped, so LocationStr turns
  // empty and Quoted reads the new FQuoted.
  if (FieldNameStr() == aValue) return;
  FFieldNameStr = aValue;
  FFieldName = nullptr;
  FQuoted = startsWithQuote(aValue);
}

void TnxSqlFieldRef::SetFieldName(PTokenRecord aToken) {
  FFieldName = aToken;
  // Clearing the cached string makes the next FieldNameStr read the new token.
  FFieldNameStr.clear();
}

nxString TnxSqlFieldRef::TableNameStr() const { return FTableName.Get(); }

void TnxSqlFieldRef::SetTableNameStr(const nxString& aValue) {
  FTableName.Set(aValue);
}

nxString TnxSqlFieldRef::DatabaseNameStr() const {
  nxString s = FDatabaseName.Get();
  // Without an explicit qualifier, the owner's database alias stands in.
  if (s.empty() && FOwner && FOwner->Database()) s = FOwner->Database()->AliasName();
  return s;
}

void TnxSqlFieldRef::SetDatabaseNameStr(const nxString& aValue) {
  FDatabaseName.Set(aValue);
}

bool TnxSqlFieldRef::Quoted() const {
  // While a token is held, its text decides, not the cached flag.
  if (FFieldName) return startsWithQuote(TokenRecStr(FFieldName));
  return FQuoted;
}

nxString TnxSqlFieldRef::LocationStr() const { return FFieldName ? TokenRecLocation(FFieldName) : nxString(); }

void TnxSqlFieldRef::AddArg(TnxSqlSimpleExpression* Arg) {
  // An empty argument list still marks the reference as a call, so F() differs from F. A null
  // argument is not stored.
  FHasArgs = true;
  if (Arg) FArgs.emplace_back(Arg);
}

TnxSqlSimpleExpression* TnxSqlFieldRef::GetArg(std::int32_t Index) const {
  assert(FHasArgs && "field reference without arguments");
  // at() throws for an index past the stored arguments; the assert only checks that the reference
  // was written as a call.
  return FArgs.at(std::size_t(Index)).get();
}

// ---- binding

TnxSqlDatabaseProxy* TnxSqlFieldRef::ResolveDatabase() const {
  // Takes the owner's database first, else its binding database. A database qualifier then
  // switches to the database of that name.
  TnxSqlDatabaseProxy* d = FOwner ? FOwner->Database() : nullptr;
  if (!d && FOwner) d = FOwner->BindingDatabase();
  const nxString name = FDatabaseName.Get();
  if (d && !name.empty()) d = d->GetDatabase(name);
  return d;
}

TnxBaseSqlFunctionResolver* TnxSqlFieldRef::ResolverHub() const {
  TnxSqlDatabaseProxy* d = ResolveDatabase();
  // A database with its own function hub resolves there; otherwise the server-wide hub is used.
  if (d && d->PsmDictionary() && d->PsmDictionary()->FunctionResolverHub())
    return d->PsmDictionary()->FunctionResolverHub();
  return nxGetServerWideResolverHub();
}

bool TnxSqlFieldRef::InSelectionList() const {
  for (const TnxSqlNode* p = FParent; p; p = p->Parent()) {
    // The walk stops at the statement root, so the selection list of an enclosing statement does
    // not count.
    if (p->is<TnxSqlRootNode>()) return false;
    if (p->className() == "TnxSqlSelectionList") return true;
  }
  return false;
}

void TnxSqlFieldRef::ReleaseFunction() {
  // Intrinsic functions are not released here. FFuncArgs is dropped, so a later function builds an
  // argument list from its own types.
  if (FFunction && !FFunction->Intrinsic()) TnxSqlAbstractFunc::Release(FFunction);
  FFunction = nullptr;
  FFuncArgs = nullptr;
}

void TnxSqlFieldRef::DropField() {
  FField = nullptr;
  // The monitor goes with the field, so GetField does not test a table it no longer refers to.
  FFieldLifetimeMonitor = nullptr;
}

// A declared integer of 32 bits or less, AutoInc or RecRev accepts every actual type. Int64
// accepts the integer kinds and RefNr. A float or decimal accepts signed integers, floats,
// decimals and RefNr, but not Byte or Word. Text accepts text, binary accepts binary, and any
// other declared type accepts only itself.
bool TnxSqlFieldRef::ArgumentTypeAccepted(TnxFieldType aDeclared, TnxFieldType aActual) {
  if (aDeclared == aActual) return true;
  switch (aDeclared) {
    case nxtByte: case nxtWord16: case nxtWord32: case nxtInt8: case nxtInt16: case nxtInt32: case nxtAutoInc:
    case nxtRecRev:
      return true;
    case nxtInt64:
      return typeIn(aActual, {nxtByte, nxtWord16, nxtWord32, nxtInt8, nxtInt16, nxtInt32, nxtInt64, nxtRefNr});
    case nxtSingle: case nxtDouble: case nxtExtended: case nxtCurrency: case nxtBCD: case nxtFmtBCD:
      return typeIn(aActual, {nxtInt8, nxtInt16, nxtInt32, nxtInt64, nxtSingle, nxtDouble, nxtExtended, nxtCurrency,
                              nxtBCD, nxtFmtBCD, nxtRefNr});
    case nxtChar: case nxtWideChar: case nxtBlobMemo: case nxtShortString: case nxtNullString: case nxtWideString:
    case nxtBlobWideMemo:
      return typeIn(aActual, kStringTypes);
    case nxtBlob: case nxtBlobGraphic: case nxtByteArray:
      return typeIn(aActual, {nxtBlob, nxtBlobGraphic, nxtByteArray});
    default:
      return false;
  }
}

void TnxSqlFieldRef::CheckArgumentType(TnxFieldType aDeclared, TnxFieldType aActual, const TnxSqlNode* aArg) const {
  if (ArgumentTypeAccepted(aDeclared, aActual)) return;
  // The message gives the location and the argument's text, with surrounding spaces trimmed.
  throw EnxInternalSQLException(u"Type mismatch between formal and actual argument%s (expression: \"%s\")",
                                {LocationStr(), aArg ? trimmed(aArg->ToString()) : nxString()});
}

void TnxSqlFieldRef::DetermineType(TnxSqlContext* Context, bool RaiseExceptions) {
  // Earlier outcomes are reset, so a new resolution starts clean.
  FIsOuterReference = false;
  ExternalIndex = -1;
  const nxString n = FieldNameStr();
  const nxString loc = LocationStr();
  bool isLocal = false;
  bool resolvedHere = false;
  try {
    // A function: only an unquoted, unqualified name that no wildcard added.
    if (!FFunction && TableNameStr().empty() && !Quoted() && !FAddedByWildcard) {
      TnxBaseSqlFunctionResolver* storage = nullptr;
      // storage reports which resolver found the function; when none is reported, the function
      // counts as internal.
      TnxSqlAbstractFunc* f = ResolverHub()->LookupFunction(n, this, storage);
      if (f) {
        FFunction = f;
        resolvedHere = true;
        FFunctionType = storage ? storage->FunctionType() : nxsft_Internal;
        // A stored function is recognised by its class name.
        const bool stored = f->className() == "TnxSqlCREATEFUNC";
        if (stored && InSelectionList()) {
          if (f->ModifiesData())
            throw EnxInternalSQLException(u"Functions that modify data may not be called in this context:%s",
                                          {n + loc});
          if (f->ReturnsTable())
            throw EnxInternalSQLException(
                u"Functions that return a table as result may not be called in this context:%s", {n + loc});
        }
        FLocaleDesc = f->GetLocaleDesc(Context);
        // The count must match exactly: a function declared with two arguments and called with one
        // is rejected.
        if (f->ArgCount() != ArgCount())
          throw EnxInternalSQLException(u"Incorrect number of arguments between declaration and use:%s", {n + loc});
        if (stored) {
          // Only arguments that have a parameter definition are checked.
          for (std::int32_t i = 0; i < ArgCount() && i < f->ParmDefCount(); ++i)
            CheckArgumentType(f->GetParm(i)->FDataType, FArgs[std::size_t(i)]->GetType(Context), FArgs[std::size_t(i)].get());
        }
        // The return type is either declared or copied from the first or second argument;
        // rttAsArg2x takes the type, size and decimals of argument 2. Any other kind throws, and
        // the catch below handles it.
        switch (f->ReturnTypeType()) {
          case rttExplicit:
            FType = f->ReturnType2();
            FSize = f->GetReturnSize();
            FDecimals = f->ReturnDecimals();
            break;
          case rttAsArg1x:
          case rttAsArg2x: {
            const std::size_t i = f->ReturnTypeType() == rttAsArg1x ? 0 : 1;
            assert(FArgs.size() > i);
            FType = FArgs[i]->GetType(Context);
            FSize = FArgs[i]->GetSize(Context);
            FDecimals = FArgs[i]->GetDecimals(Context);
            break;
          }
          default:
            throw EnxInternalSQLException(u"not impl");
        }
        // Every argument binds now, not only the one that gives the type:
        // a column of an outer query first met at the first call would bind
        // after the query block has judged whether it depends on the outer
        // row, and its answer would be kept across outer rows.
        const bool allow = Context ? Context->AllowNull : false;
        for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs)) {
          // AllowNull is raised while each argument is typed and restored right after it.
          if (Context) Context->AllowNull = true;
          a->GetType(Context);
          if (Context) Context->AllowNull = allow;
        }
        TypeKnown = true;
        // A stored or other non-internal function takes precedence over columns, external columns
        // and locals.
        if (FFunctionType != nxsft_Internal) return;
      }
    }
    // A local variable.
    InxSqlLocalDef* localDef = nullptr;
    // Only an unqualified name can be a local. Its type is noted now, but a column or external
    // column found below still wins.
    if (Context && trimmed(TableNameStr()).empty() && Context->LookUpLocal(n, localDef) && localDef) {
      FType = localDef->LocalDataType();
      FSize = localDef->LocalSize();
      FDecimals = localDef->LocalDecimals();
      isLocal = true;
    }
    // TypeKnown is set before GetField, which would otherwise call DetermineType again and
    // recurse.
    TypeKnown = true;
    IsLocalVar = false;
    if (!FFunction && GetField(Context, true)) {
      // A column wins over a local of the same name. ReleaseFunction only clears FFuncArgs here,
      // since no function is held.
      ReleaseFunction();
      FType = FField->GetType();
      FSize = FField->GetSize();
      FDecimals = FField->GetDecimals();
      return;
    }
    if (Context && Context->ExternalColumnResolver()) {
      // Boolean is the type kept if the resolver leaves it unset, and a resolver result of -1
      // means no such column.
      TnxFieldType t = nxtBoolean;
      std::int32_t size = 0, dec = 0;
      TnxLocaleDescriptor* locale = nullptr;
      const std::int32_t index = Context->ExternalColumnResolver()(n, t, size, dec, locale);
      if (index != -1) {
        // An external column wins over an internal function and over a local.
        ReleaseFunction();
        ExternalIndex = index;
        FType = t;
        FSize = size;
        FDecimals = dec;
        FLocaleDesc = locale;
        return;
      }
    }
    // An internal function keeps the type set from its definition above.
    if (FFunction) return;
    if (isLocal) {
      IsLocalVar = true;
      return;
    }
    // The name is unresolved: TypeKnown goes back to false so the next use tries again, and the
    // name is reported only when RaiseExceptions is set.
    TypeKnown = false;
    if (RaiseExceptions) ErrorUnresolvedIdentifier(TableNameStr(), n, loc);
  } catch (...) {
    // A name already found as a local stays a local even when a later step threw.
    if (isLocal) {
      TypeKnown = true;
      IsLocalVar = true;
      return;
    }
    TypeKnown = false;
    // A function whose type could not be told yet (an argument does not
    // resolve while the query binds) is looked up afresh next time; kept,
    // it would skip its typing and read as Boolean.
    if (resolvedHere) ReleaseFunction();
    if (RaiseExceptions) throw;
  }
}

TnxSqlFieldProxy* TnxSqlFieldRef::GetField(TnxSqlContext* Context, bool RaiseExceptions) {
  if (!TypeKnown) {
    DetermineType(Context, RaiseExceptions);
    if (!TypeKnown) return nullptr;
  }
  // Locals and functions have no column, so they get null here.
  if (IsLocalVar || FFunction) return nullptr;
  // The cached column is dropped once its table's monitor reports the table gone, and binding then
  // runs again below.
  if (FField && FFieldLifetimeMonitor && !FFieldLifetimeMonitor->IsAlive()) DropField();
  if (FField) return FField;
  TnxSqlNode* parent = GetContextParent();
  if (!parent) return nullptr;
  nxString column = FieldNameStr();
  // Surrounding double quotes are stripped, so a quoted name binds by its inner text.
  if (column.size() >= 2 && column.front() == u'"' && column.back() == u'"') column = column.substr(1, column.size() - 2);
  // FIsOuterReference is passed by reference for BindColumn to fill in while it binds.
  TnxSqlFieldProxy* f =
      parent->BindColumn(Context, IsOwnedByAggregate(), FDatabaseName.Get(),
                         TableNameStr(), column, LocationStr(), this, bsNormal, FIsOuterReference, false);
  // A column cannot take arguments. The binding is discarded rather than cached, and an error is
  // raised when asked for.
  if (f && FHasArgs) {
    if (RaiseExceptions) throw EnxSqlException(u"Arguments not allowed for field reference: %s", {ToString()});
    return nullptr;
  }
  if (f) {
    FField = f;
    // A column without an owner table gets no monitor, so the check above never drops it.
    FFieldLifetimeMonitor = f->OwnerTable() ? f->OwnerTable()->GetLifetimeMonitor() : nullptr;
  }
  return FField;
}

void TnxSqlFieldRef::SetField(TnxSqlFieldProxy* Value) {
  FField = Value;
  FFieldLifetimeMonitor = Value && Value->OwnerTable() ? Value->OwnerTable()->GetLifetimeMonitor() : nullptr;
}

platform::Variant TnxSqlFieldRef::CallFunction(TnxSqlContext* Context) {
  if (FArgs.empty()) {
    FFuncArgs = nullptr;
  } else {
    // The typed list is built once per bound function, from each argument's type, locale and size.
    // Later calls only refresh the values.
    if (!FFuncArgs) {
      nxNewTypedVariantList(ArgCount(), FFuncArgs);
      const bool allow = Context ? Context->AllowNull : false;
      for (std::int32_t i = 0; i < ArgCount(); ++i) {
        TnxSqlSimpleExpression* a = FArgs[std::size_t(i)].get();
        if (Context) Context->AllowNull = true;
        const TnxFieldType t = a->GetType(Context);
        if (Context) Context->AllowNull = allow;
        FFuncArgs->SetValue(i, platform::Variant::null(), a->GetLocaleDesc(Context), t, a->GetSize(Context));
      }
    }
    for (std::int32_t i = 0; i < ArgCount(); ++i) {
      platform::Variant v;
      FArgs[std::size_t(i)]->GetValue(Context, v);
      FFuncArgs->SetValueOnly(i, v);
    }
  }
  // A stored function is handed the owner's database before each call.
  if (FFunctionType == nxsft_Stored) FFunction->SetDatabase(FOwner ? FOwner->Database() : nullptr);
  return FFunction->GetValue(FFuncArgs.get(), this, Context);
}

platform::Variant TnxSqlFieldRef::GetValue(TnxSqlContext* Context) {
  EnsureType(Context);
  if (IsLocalVar) {
    InxSqlLocalDef* def = nullptr;
    platform::Variant* slot = Context ? Context->LookUpLocal(FieldNameStr(), def) : nullptr;
    if (!slot) return platform::Variant::null();
    // A fixed-length text local with decimals set is padded with blanks to its declared size: size
    // 5 and "ab" give "ab" followed by three blanks. NULL and empty values come back unchanged.
    if (def && def->LocalDataType() == nxtNullString && def->LocalDecimals() > 0 && !slot->isNullOrEmpty()) {
      nxString s = slot->toString();
      if (std::int32_t(s.size()) < def->LocalSize()) s.append(std::size_t(def->LocalSize()) - s.size(), u' ');
      return platform::Variant(s);
    }
    return *slot;
  }
  if (ExternalIndex != -1) {
    // A filter, CHECK or calculated column reads a fixed-length text from
    // its record padded to its length; a query reads it as stored, without
    // trailing blanks: every expression sees the value the query sees.
    platform::Variant value = Context->ExternalColumnGetter()(ExternalIndex);
    if (FDecimals > 0 && typeIn(FType, {nxtShortString, nxtNullString, nxtWideString}) && value.isString())
      value = platform::Variant(nxSqlTrimTrailingBlanks(value.toString()));
    return value;
  }
  // The order of reading is local, external column, function, then the bound column; a column that
  // cannot bind raises "Invalid field".
  if (FFunction) return CallFunction(Context);
  TnxSqlFieldProxy* f = GetField(Context, true);
  if (!f) throw platform::RuntimeError("Invalid field");
  return f->GetValue(Context);
}

bool TnxSqlFieldRef::IsNull(TnxSqlContext* Context) { return GetValue(Context).isNullOrEmpty(); }

TnxLocaleDescriptor* TnxSqlFieldRef::GetLocaleDesc(TnxSqlContext* Context) {
  EnsureType(Context);
  // Only these text types carry a locale; every other type gives null.
  if (!typeIn(FType, {nxtBlobMemo, nxtShortString, nxtNullString, nxtWideString, nxtBlobWideMemo})) return nullptr;
  if (IsLocalVar) return Context ? Context->LookUpLocalLocaleDesc(FieldNameStr()) : nullptr;
  // External columns and functions report the locale noted during resolution.
  if (ExternalIndex != -1 || FFunction) return FLocaleDesc;
  TnxSqlFieldProxy* f = GetField(Context, true);
  return f ? f->GetLocaleDesc() : nullptr;
}

TnxFieldType TnxSqlFieldRef::GetType(TnxSqlContext* Context) {
  EnsureType(Context);
  return FType;
}

std::int32_t TnxSqlFieldRef::GetDecimals(TnxSqlContext* Context) {
  EnsureType(Context);
  return FDecimals;
}

std::int32_t TnxSqlFieldRef::GetSize(TnxSqlContext* Context) {
  EnsureType(Context);
  // A function's size is computed from its arguments on every call rather than taken from FSize.
  if (FFunction) {
    const auto owned = nxOwnedItems(FArgs);
    std::vector<TnxSqlNode*> args(owned.begin(), owned.end());
    return FFunction->CalcReturnSize(args, Context);
  }
  return FSize;
}

void TnxSqlFieldRef::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  const TnxFieldType own = GetType(Context);
  if (own == ExpectedType) return;
  bool ok = false;
  // Boolean matches another type only while the session option NONSTRICTASSIGNMENT is set. Text
  // matches any text type, numbers any numeric type, and dates any date or time type. A blob
  // matches character, blob and string types.
  if (own == nxtBoolean) ok = nxSqlSessionOptionSet(this, u"NONSTRICTASSIGNMENT");
  else if (typeIn(own, kStringTypes)) ok = typeIn(ExpectedType, kStringTypes);
  else if (typeIn(own, kNumericTypes)) ok = typeIn(ExpectedType, kNumericTypes);
  else if (typeIn(own, {nxtDate, nxtTime, nxtDateTime})) ok = typeIn(ExpectedType, {nxtDate, nxtTime, nxtDateTime});
  else if (own == nxtBlob || own == nxtBlobGraphic)
    ok = typeIn(ExpectedType, {nxtChar, nxtWideChar, nxtBlob, nxtBlobGraphic, nxtShortString, nxtNullString,
                               nxtWideString});
  // Any other pair of different types is a mismatch.
  if (!ok) ErrorTypeMismatch(LocationStr());
}

bool TnxSqlFieldRef::IsAggregate(bool Strict) {
  // Only a function call whose arguments are all aggregate counts; a call without arguments does
  // not.
  if (!FFunction || FArgs.empty()) return false;
  for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs))
    if (!a->IsAggregateExpression(Strict)) return false;
  return true;
}

bool TnxSqlFieldRef::IsColumnRef() {
  // Unresolved names, locals and external columns are not column references.
  if (!TypeKnown || IsLocalVar || ExternalIndex != -1) return false;
  if (!FFunction) return true;
  // A function counts when any of its arguments refers to a column.
  for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs))
    if (a->IsColumnRefExpr()) return true;
  return false;
}

bool TnxSqlFieldRef::IsOwnedByAggregate() const {
  // Matched by class name along the whole parent chain.
  for (const TnxSqlNode* p = FParent; p; p = p->Parent())
    if (p->className() == "TnxSqlAggregate") return true;
  return false;
}

bool TnxSqlFieldRef::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  if (!TypeKnown) {
    // Without a context, an unresolved name cannot be resolved and counts as not deterministic.
    if (!Context) return false;
    DetermineType(Context, false);
    if (!TypeKnown) return false;
  }
  // Locals count as deterministic and external columns never do, whatever aWithinRow says.
  if (IsLocalVar) return true;
  if (ExternalIndex != -1) return false;
  if (FFunction) {
    if (!FFunction->IsDeterministic()) return false;
    for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs))
      if (!a->IsDeterministic(Context, aWithinRow)) return false;
    return true;
  }
  // A column counts as fixed only within one row.
  return aWithinRow;
}

bool TnxSqlFieldRef::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                                 bool& SameCase, bool UpperLowerAccepted, bool RaiseExceptions) {
  SameCase = false;
  TnxSqlFieldProxy* f = GetField(Context, RaiseExceptions);
  if (f) {
    if (f->OwnerTable() == Table) {
      FieldReferenced = f;
      // SameCase is true only for a direct column of Table.
      SameCase = true;
      return true;
    }
    return false;
  }
  // Through a function that allows optimization on its first argument, the argument's column is
  // reported but SameCase stays false.
  if (UpperLowerAccepted && FFunction && FFunction->CanOptimizeOn() && !FArgs.empty()) {
    TnxSqlFieldProxy* inner = nullptr;
    bool dummy = false;
    if (FArgs.front()->IsFieldFrom(Context, Table, inner, dummy)) {
      FieldReferenced = inner;
      return true;
    }
  }
  return false;
}

bool TnxSqlFieldRef::IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) {
  if (!TypeKnown) DetermineType(Context, false);
  if (IsLocalVar) LocalNameStr = FieldNameStr();
  return IsLocalVar;
}

bool TnxSqlFieldRef::IsOuterReference(TnxSqlContext* Context) {
  // Binding fills FIsOuterReference as a side effect, and a failure raises no error.
  GetField(Context, false);
  return FIsOuterReference;
}

bool TnxSqlFieldRef::IsUpperExpr(TnxSqlSimpleExpression*& Argument) {
  if (!platform::sameTextAscii(FieldNameStr(), u"UPPER")) return false;
  // UPPER written without parentheses is an error. With any number of arguments other than one, it
  // is simply not an UPPER expression.
  if (!FHasArgs) throw EnxInternalSQLException(u"UPPER expression is empty: %s", {LocationStr()});
  if (FArgs.size() != 1) return false;
  Argument = FArgs.front().get();
  return true;
}

bool TnxSqlFieldRef::IsUnqualifiedFunction() {
  if (Quoted() || FAddedByWildcard || !TableNameStr().empty()) return false;
  if (FFunction) return true;
  TnxBaseSqlFunctionResolver* storage = nullptr;
  // The function is looked up only to answer the question; a non-intrinsic one is released again
  // at once.
  TnxSqlAbstractFunc* f = ResolverHub()->LookupFunction(FieldNameStr(), this, storage);
  if (!f) return false;
  if (!f->Intrinsic()) TnxSqlAbstractFunc::Release(f);
  return true;
}

bool TnxSqlFieldRef::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  EnsureType(Context);
  // A function depends on Table when any of its arguments does.
  if (FFunction) {
    for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs))
      if (a->DependsOn(Context, Table)) return true;
    return false;
  }
  TnxSqlFieldProxy* f = GetField(Context, true);
  // Locals and external columns have no field, so they never depend on a table.
  return f && f->OwnerTable() == Table;
}

bool TnxSqlFieldRef::RefersTo(const nxString& aTableName) {
  if (nxCompareText(TableNameStr(), aTableName) == 0 && !TableNameStr().empty()) return true;
  for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs))
    if (a->RefersTo(aTableName)) return true;
  // A call-like name with arguments equal to the table name also counts: T(1) refers to T.
  return FHasArgs && TableNameStr().empty() && nxCompareText(FieldNameStr(), aTableName) == 0;
}

bool TnxSqlFieldRef::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  if (!TableNameStr().empty() && nxCompareText(TableNameStr(), aTableName) == 0 &&
      nxCompareText(FieldNameStr(), aColumnName) == 0)
    return true;
  for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs))
    if (a->RefersTo(aTableName, aColumnName)) return true;
  // An unqualified column of that name counts only when the owning select's FROM list refers to
  // the table.
  if (TableNameStr().empty() && nxCompareText(FieldNameStr(), aColumnName) == 0) {
    if (auto* sel = platform::objectAs<TnxSqlSelectBase>(GetOwnerSelect())) return sel->FromListRefersTo(aTableName);
  }
  return false;
}

bool TnxSqlFieldRef::RefersToContextVar(TnxSqlContext* Context) {
  assert(Context);
  if (!TypeKnown) DetermineType(Context, false);
  // Locals and external columns both read from the context rather than from a table.
  return IsLocalVar || ExternalIndex != -1;
}

bool TnxSqlFieldRef::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  if (TableNameStr().empty()) return false;
  if (nxCompareText(TableNameStr(), AliasName) == 0) {
    // Names qualified with AliasName are collected when QualRefList is a string list. Other
    // qualifiers still count as qualified.
    if (auto* list = platform::objectAs<platform::TStringList>(QualRefList)) list->add(FieldNameStr());
  }
  return true;
}

void TnxSqlFieldRef::Unbind() {
  // Arguments unbind first, then the field and the function, so the next use resolves the whole
  // call afresh.
  for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs)) a->Unbind();
  DropField();
  ReleaseFunction();
  TypeKnown = false;
  IsLocalVar = false;
  ExternalIndex = -1;
}

nxString TnxSqlFieldRef::GetTitle(bool Qualified, bool aQuoted) const {
  const nxString table = TableNameStr();
  const nxString field = FieldNameStr();
  if (Qualified && !table.empty()) {
    // An empty field name under a table prints as table.*.
    if (field.empty()) return titleName(table, aQuoted) + u".*";
    return titleName(table, aQuoted) + u"." + titleName(field, aQuoted);
  }
  return titleName(field, aQuoted);
}

nxString TnxSqlFieldRef::ToString() const {
  // A call prints as its name followed by its arguments in parentheses; a function reference
  // written without parentheses prints its bare name.
  if (FFunction || FHasArgs) {
    nxString s = u" " + FieldNameStr();
    if (FHasArgs) {
      s += u"(";
      for (std::size_t i = 0; i < FArgs.size(); ++i) {
        if (i) s += u", ";
        s += trimmed(FArgs[i]->ToString());
      }
      s += u")";
    }
    return s;
  }
  // A column prints as database.table.field, each part only when present, with a leading space
  // like the other nodes' text.
  nxString s = FWasWildcard ? TableNameStr() + u".*" : GetTitle(true, true);
  const nxString db = FDatabaseName.Get();
  if (!db.empty()) s = db + u"." + s;
  return u" " + s;
}

bool TnxSqlFieldRef::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlFieldRef>(ANode);
  if (!o) return false;
  if (nxCompareText(TableNameStr(), o->TableNameStr()) != 0) return false;
  const nxString db1 = FDatabaseName.Get();
  const nxString db2 = o->FDatabaseName.Get();
  if (nxCompareText(db1, db2) != 0) return false;
  const nxString f1 = FieldNameStr(), f2 = o->FieldNameStr();
  // Names compare ignoring case, and an empty name matches a wildcard reference.
  const bool names = nxCompareText(f1, f2) == 0 || (f1.empty() && o->FWasWildcard) || (f2.empty() && FWasWildcard);
  if (!names || FArgs.size() != o->FArgs.size()) return false;
  for (std::size_t i = 0; i < FArgs.size(); ++i)
    if (!FArgs[i]->Equals(o->FArgs[i].get())) return false;
  return true;
}

void TnxSqlFieldRef::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlFieldRef>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // Any binding of this node is dropped first. The source's binding is not copied, only its names
  // and cloned arguments.
  Unbind();
  ClearArgs();
  FDatabaseName = s->FDatabaseName;
  FTableName = s->FTableName;
  FFieldName = s->FFieldName;
  // The source's name is read through FieldNameStr, so a name still held only as a token carries
  // over along with its quoting.
  FFieldNameStr = s->FieldNameStr();
  FQuoted = s->Quoted();
  FWasWildcard = s->FWasWildcard;
  FAddedByWildcard = s->FAddedByWildcard;
  FHasArgs = s->FHasArgs;
  // Each argument is cloned with this node as its parent.
  for (TnxSqlSimpleExpression* a : nxOwnedItems(s->FArgs)) FArgs.emplace_back(static_cast<TnxSqlSimpleExpression*>(a->Clone(this)));
}

TnxSqlNode* TnxSqlFieldRef::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlFieldRef>(AParent);
  n->Assign(*this);
  return n;
}

void TnxSqlFieldRef::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The database qualifier is not written, so a loaded reference has none of its own.
  Stream.WriteLString(FieldNameStr());
  Stream.WriteLString(TableNameStr());
  Stream.WriteInt(std::int32_t(FArgs.size()));
  for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs)) Stream.WriteNode(a);
}

void TnxSqlFieldRef::LoadFromStream(TnxSqlPSMReader& Stream) {
  ClearArgs();
  SetFieldNameStr(Stream.ReadLString());
  SetTableNameStr(Stream.ReadLString());
  for (std::int32_t n = Stream.ReadCount(6); n > 0; --n) {
    TnxSqlNode* node = Stream.ReadNode(this);
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(node);
    // A node that is not an expression is freed before the error, so it does not leak.
    if (!e) {
      platform::TObject::free(node);
      throw EnxInternalSQLException(u"Invalid class typecast");
    }
    AddArg(e);
  }
}

void TnxSqlFieldRef::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // The node visits itself before its arguments.
  Callback(this, UserData);
  for (TnxSqlSimpleExpression* a : nxOwnedItems(FArgs)) a->Traverse(Callback, UserData, IncludeNested);
}

// ================================================================ naming nodes

nxString TnxSqlColumn::ColumnNameStr() const { return FColumnName.Get(); }

void TnxSqlColumn::SetColumnNameStr(const nxString& aValue) {
  FColumnName.Set(aValue);
}

void TnxSqlColumn::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlColumn>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FColumnName = s->FColumnName;
}

TnxSqlNode* TnxSqlColumn::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlColumn>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlColumn::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlColumn>(ANode);
  return o && nxCompareText(ColumnNameStr(), o->ColumnNameStr()) == 0;
}

void TnxSqlColumn::LoadFromStream(TnxSqlPSMReader& Stream) { SetColumnNameStr(Stream.ReadLString()); }
void TnxSqlColumn::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteLString(ColumnNameStr()); }

nxString TnxSqlColumn::ToString() const {
  const nxString n = ColumnNameStr();
  // The name is quoted when it holds a space or is a reserved word.
  if (n.find(u' ') != nxString::npos || nxSqlIsReservedWord(n)) return u" \"" + n + u"\"";
  return u" " + n;
}

nxString TnxSqlBaseColumn::TableNameStr() const { return FTableName.Get(); }
void TnxSqlBaseColumn::SetTableNameStr(const nxString& aValue) {
  FTableName.Set(aValue);
}
nxString TnxSqlBaseColumn::FieldNameStr() const { return FFieldName.Get(); }
void TnxSqlBaseColumn::SetFieldNameStr(const nxString& aValue) {
  FFieldName.Set(aValue);
}
nxString TnxSqlBaseColumn::FieldNameLoc() const { return FFieldName.Location(); }
void TnxSqlBaseColumn::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetTableNameStr(Stream.ReadLString());
  SetFieldNameStr(Stream.ReadLString());
}
void TnxSqlBaseColumn::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(TableNameStr());
  Stream.WriteLString(FieldNameStr());
}

nxString TnxSqlInsertItem::ColumnNameStr() const {
  return FColumnName.Get();
}
void TnxSqlInsertItem::SetColumnNameStr(const nxString& aValue) {
  FColumnName.Set(aValue);
}
void TnxSqlInsertItem::AddColumnDef(TnxSqlColumnListOwner* Target) {
  // The column is added by name alone, with no info object.
  Target->Columns()->AddColumn(ColumnNameStr(), nullptr);
}
void TnxSqlInsertItem::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlInsertItem>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FColumnName = s->FColumnName;
}
TnxSqlNode* TnxSqlInsertItem::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlInsertItem>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlInsertItem::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlInsertItem>(ANode);
  // Names compare ignoring ASCII case only.
  return o && platform::sameTextAscii(ColumnNameStr(), o->ColumnNameStr());
}
void TnxSqlInsertItem::LoadFromStream(TnxSqlPSMReader& Stream) { SetColumnNameStr(Stream.ReadLString()); }
void TnxSqlInsertItem::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteLString(ColumnNameStr()); }

// ================================================================ node list

TnxSqlNodeList::TnxSqlNodeList(TnxSqlNode* AOwner) : TnxSqlNode(AOwner), FListOwner(AOwner) {}

TnxSqlNodeList::~TnxSqlNodeList() { Clear(); }

TnxSqlNode* TnxSqlNodeList::Add(TnxSqlNode* Item) {
  FList.push_back(Item);
  return Item;
}

void TnxSqlNodeList::Clear() {
  // Items are freed only when the list owns them; otherwise they are just dropped from the list.
  if (FOwnsItems)
    for (TnxSqlNode* n : FList) platform::TObject::free(n);
  FList.clear();
}

std::int32_t TnxSqlNodeList::IndexOf(const TnxSqlNode* Item) const {
  auto it = std::find(FList.begin(), FList.end(), Item);
  return it == FList.end() ? -1 : std::int32_t(it - FList.begin());
}

void TnxSqlNodeList::Insert(std::int32_t Index, TnxSqlNode* Item) {
  // An out-of-range index is clamped: -3 inserts first, and a large index appends.
  FList.insert(FList.begin() + std::clamp<std::ptrdiff_t>(Index, 0, std::ptrdiff_t(FList.size())), Item);
}

bool TnxSqlNodeList::Identical(const TnxSqlNodeList* List1, const TnxSqlNodeList* List2) {
  // Two null lists count as identical, and a single null as different.
  if (!List1 || !List2) return List1 == List2;
  return List1->Equals(List2);
}

void TnxSqlNodeList::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlNodeList>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  // The clones get FListOwner as their parent, not this list.
  for (TnxSqlNode* n : s->FList) FList.push_back(n->Clone(FListOwner));
}

TnxSqlNode* TnxSqlNodeList::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlNodeList>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlNodeList::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlNodeList>(ANode);
  if (!o || o->FList.size() != FList.size()) return false;
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (!NodesIdentical(FList[i], o->FList[i])) return false;
  return true;
}

void TnxSqlNodeList::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  for (std::int32_t n = Stream.ReadCount(6); n > 0; --n) {
    TnxSqlNode* item = Stream.ReadNode(this);
    // An item of a class the list does not accept is freed, and the stream is reported corrupt.
    if (!AcceptsItem(*item)) {
      platform::TObject::free(item);
      Stream.Corrupt(u"list item of an unexpected class");
    }
    FList.push_back(item);
  }
}

void TnxSqlNodeList::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(std::int32_t(FList.size()));
  for (TnxSqlNode* n : FList) Stream.WriteNode(n);
}

nxString TnxSqlNodeList::ToString() const {
  nxString s;
  for (std::size_t i = 0; i < FList.size(); ++i) {
    if (i) s += u", ";
    s += FList[i]->ToString();
  }
  return s;
}

void TnxSqlNodeList::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  for (TnxSqlNode* n : FList) n->Traverse(Callback, UserData, IncludeNested);
}

// ================================================================ column list

TnxColumn::TnxColumn(PTokenRecord aToken, platform::TObject* aInfo) : FToken(aToken), FInfo(aInfo) {}

TnxColumn::~TnxColumn() = default;

nxString TnxColumn::Name() const {
  // An explicit name wins over the token's text.
  if (!FName.empty()) return FName;
  return FToken ? TokenRecUnquoted(FToken) : nxString();
}

nxString TnxColumn::Location() const { return FToken ? TokenRecLocation(FToken) : nxString(); }

TnxSqlFieldRef* TnxColumn::FieldRef() const {
  auto* e = platform::objectAs<TnxSqlSimpleExpression>(FInfo);
  // Only a column factor at the head of the first term yields a field reference; anything else
  // gives null.
  if (!e || e->TermCount() == 0 || e->Term(0)->FactorCount() == 0) return nullptr;
  auto* fac = platform::objectAs<TnxSqlFacColumn>(e->Term(0)->Factor(0));
  return fac ? fac->FieldRef() : nullptr;
}

void TnxColumnList::AddColumn(PTokenRecord aToken, platform::TObject* aInfo) {
  FList.emplace_back(platform::create<TnxColumn>(aToken, aInfo));
}

void TnxColumnList::AddColumn(const nxString& aName, platform::TObject* aInfo) {
  TnxColumn* c = platform::create<TnxColumn>(nullptr, aInfo);
  c->FName = aName;
  FList.emplace_back(c);
}

void TnxColumnList::AddColumn(const nxString& aName, platform::TObject* aInfo, bool Hidden) {
  AddColumn(aName, aInfo);
  FList.back()->FHidden = Hidden;
  // A hidden column takes ownership of its info object.
  if (Hidden) FList.back()->FHiddenInfo.reset(aInfo);
}

void TnxColumnList::Clear() {
  FList.clear();
  FSuffixFrom.clear();
}

std::int32_t& TnxColumnList::SuffixFrom(const nxString& aBase) {
  nxString key = aBase;
  for (char16_t& c : key) c = platform::upperAscii(c);
  // Keys are uppercased in ASCII, so case does not matter. A new base starts at 2, and the
  // returned reference lets the caller advance it.
  return FSuffixFrom.try_emplace(std::move(key), 2).first->second;
}

std::int32_t TnxColumnList::IndexOf(const nxString& Search) const {
  // A linear scan that returns the first name equal ignoring ASCII case, or -1.
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (platform::sameTextAscii(FList[i]->Name(), Search)) return std::int32_t(i);
  return -1;
}

const platform::ClassInfo* const* nxsqlBaseFieldRefClasses() {
  // The list ends with a null entry, which marks its end for the reader.
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlFieldRef::staticClassInfo(), &TnxSqlColumn::staticClassInfo(), &TnxSqlInsertItem::staticClassInfo(),
      &TnxSqlNodeList::staticClassInfo(), nullptr};
  return classes;
}
