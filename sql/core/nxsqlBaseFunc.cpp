/*
 * Implements routine parameter definitions and the shared behaviour of function nodes. A parameter
 * definition holds either a type, a default kind and an owned default literal, or a cursor query.
 * A definition that holds a cursor query can enter that query's use once, and it leaves that use
 * when it is destroyed. Abstract functions keep their name as a parser token or as a plain string,
 * and SetReturnType sets the declared result in one call. Built-in functions send every tree
 * operation to ErrorNotImplemented.
 */
#include "nxsqlBaseFunc.h"

#include "nxllList.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseHooks.h"

PL_CLASS_INFO_IMPL(TnxSqlParmDef, TnxObject, "TnxSqlParmDef", nullptr)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlDDLRootNode, TnxSqlRootNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlCREATE, TnxSqlDDLRootNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlAbstractFunc, TnxSqlCREATE)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlBuiltinFunc, TnxSqlAbstractFunc)

// ---- parameter definitions

TnxSqlParmDef::TnxSqlParmDef(const nxString& aName, TnxFieldType aDataType, std::int32_t aDecimals, std::int32_t aSize,
                             const nxString& aCharacterSet, std::int32_t aCodePage, const nxString& aCollationName,
                             std::int32_t aLocale, TnxSqlParmMode aMode, TnxSqlDefaultType aDefaultType,
                             TnxSqlNode* aDefaultValue)
    : FDecimals(aDecimals),
      FSize(aSize),
      FNameStr(aName),
      FDataType(aDataType),
      FMode(aMode),
      FCharacterSet(aCharacterSet),
      FCodePage(aCodePage),
      FCollationName(aCollationName),
      FLocale(aLocale),
      FDefaultType(aDefaultType),
      FDefaultValue(aDefaultValue) {}

TnxSqlParmDef::TnxSqlParmDef(const nxString& aName, TnxSqlRootNode* aCursorSelect)
    : FNameStr(aName), FCursorSelect(aCursorSelect) {}

TnxSqlParmDef::~TnxSqlParmDef() {
  // A use is left only when LockCursorSelect entered one, so snBeginUse and snEndUse stay paired
  // for definitions that were never locked.
  if (FCursorSelectLocked && FCursorSelect) FCursorSelect->snEndUse();
}

void TnxSqlParmDef::LockCursorSelect() {
  // Repeated calls enter the use only once, and a definition with no cursor query has nothing to
  // lock.
  if (FCursorSelectLocked || !FCursorSelect) return;
  FCursorSelect->snBeginUse();
  FCursorSelectLocked = true;
}

TnxSqlParmDef* TnxSqlParmDef::Clone() const {
  // The cloned literal stays owned here until create succeeds; release then hands it to the new
  // definition, which takes it over.
  TnxOwned<TnxSqlNode> literal(FDefaultValue ? FDefaultValue->Clone(nullptr) : nullptr);
  auto* d = platform::create<TnxSqlParmDef>(FNameStr, FDataType, FDecimals, FSize, FCharacterSet, FCodePage,
                                            FCollationName, FLocale, FMode, FDefaultType, literal.release());
  // The copy shares the query pointer but not FCursorSelectLocked or CursorTable, so only the
  // original leaves a use it entered.
  d->FCursorSelect = FCursorSelect;
  return d;
}

bool TnxSqlParmDef::Equals(const TnxSqlParmDef* aOther) const {
  if (!aOther) return false;
  // If the names are equal and the cursor queries are present and identical, the definitions match
  // at once, as with two cursor locals "c" over one query.
  if (nxCompareText(FNameStr, aOther->FNameStr) == 0 && aOther->FCursorSelect &&
      TnxSqlNode::NodesIdentical(FCursorSelect, aOther->FCursorSelect))
    return true;
  // The name, character set, code page, collation and locale are not compared on this path.
  return TnxSqlNode::NodesIdentical(FCursorSelect, aOther->FCursorSelect) && FDataType == aOther->FDataType &&
         FDecimals == aOther->FDecimals && FSize == aOther->FSize && FDefaultType == aOther->FDefaultType &&
         TnxSqlNode::NodesIdentical(FDefaultValue.get(), aOther->FDefaultValue.get()) && FMode == aOther->FMode;
}

// Without a cursor query nothing is simplified and the answer is false.
bool TnxSqlParmDef::Simplify(TnxSqlContext* Context) { return FCursorSelect && FCursorSelect->Simplify(Context); }

platform::Variant TnxSqlParmDef::LocalDefaultValue(TnxSqlContext& aContext) {
  // The hook comes from the context's database proxy, or from the library's table when there is no
  // proxy.
  const TnxSqlLiteralValueFunc f = nxSqlHooksOf(aContext.DatabaseProxy()).LiteralValue;
  // A non-literal default, a missing literal or an uninstalled hook each yield NULL.
  if (FDefaultType != dtLiteral || !FDefaultValue || !f) return platform::Variant::null();
  return f(FDefaultValue.get(), aContext);
}

// ---- DDL statements

void TnxSqlDDLRootNode::CheckNotInAtomicBlock() {
  // Statements that are not DDL skip the walk. Otherwise every ancestor up to the root is checked,
  // so an atomic block at any depth refuses the statement.
  if (!IsDDLStatement()) return;
  for (TnxSqlNode* node = FParent; node; node = node->Parent())
    if (const auto* block = platform::objectAs<TnxSqlStatementBlock>(node); block && block->Atomic())
      throw EnxInternalSQLException(u"DDL statements not allowed in ATOMIC blocks");
}

// ---- functions

TnxSqlAbstractFunc::TnxSqlAbstractFunc(TnxSqlNode* AParent) : TnxSqlCREATE(AParent) {}

// Clearing destroys the owned parameter definitions before the base destructor runs.
TnxSqlAbstractFunc::~TnxSqlAbstractFunc() { FParmList.clear(); }

// The arguments and context are ignored, and the answer goes through the virtual GetReturnSize.
std::int32_t TnxSqlAbstractFunc::CalcReturnSize(std::span<TnxSqlNode* const>, TnxSqlContext*) {
  return GetReturnSize();
}

void TnxSqlAbstractFunc::InternalRelease() { platform::TObject::free(this); }

TnxSqlTableProxy* TnxSqlAbstractFunc::GetResultTable(TnxSqlContext*, InxVariantList*) {
  throw EnxInternalSQLException(u"Invalid function call");
}

void TnxSqlAbstractFunc::SetReturnType(TnxFieldType DataType, std::int32_t DecimalPlaces, std::int32_t Size,
                                       const nxString& CharacterSet, std::int32_t CodePage,
                                       const nxString& CollationName, std::int32_t Locale) {
  FReturnType = DataType;
  FReturnDecimals = DecimalPlaces;
  FReturnSize = Size;
  FReturnCharacterSet = CharacterSet;
  FReturnCodePage = CodePage;
  FReturnCollationName = CollationName;
  FReturnLocale = Locale;
}

// While a token is held its text wins, and SetFuncNameStr drops the token so the stored string
// takes over.
nxString TnxSqlAbstractFunc::FuncNameStr() const { return FFuncName ? TokenRecStr(FFuncName) : FFuncNameStr; }

void TnxSqlAbstractFunc::SetFuncNameStr(const nxString& aValue) {
  // Setting an unchanged name keeps the token.
  if (FuncNameStr() == aValue) return;
  FFuncNameStr = aValue;
  FFuncName = nullptr;
}

nxString TnxSqlAbstractFunc::DescriptionStr() const {
  return FDescription.Get();
}

void TnxSqlAbstractFunc::SetDescriptionStr(const nxString& aValue) {
  FDescription.Set(aValue);
}

// ---- built-in functions

void TnxSqlBuiltinFunc::Assign(const TnxSqlNode&) { ErrorNotImplemented(nxString()); }
// Each tree operation here goes to ErrorNotImplemented with an empty name.
void TnxSqlBuiltinFunc::Bind(bool, TnxSqlContext*) { ErrorNotImplemented(nxString()); }
TnxSqlNode* TnxSqlBuiltinFunc::Clone(TnxSqlNode*) const { ErrorNotImplemented(nxString()); }
bool TnxSqlBuiltinFunc::Equals(const TnxSqlNode*) const { ErrorNotImplemented(nxString()); }
TnxResult TnxSqlBuiltinFunc::Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  ErrorNotImplemented(nxString());
}
void TnxSqlBuiltinFunc::LoadFromStream(TnxSqlPSMReader&) { ErrorNotImplemented(nxString()); }
void TnxSqlBuiltinFunc::SaveToStream(TnxSqlPSMWriter&) const { ErrorNotImplemented(nxString()); }
bool TnxSqlBuiltinFunc::Simplify(TnxSqlContext*) { ErrorNotImplemented(nxString()); }
nxString TnxSqlBuiltinFunc::ToString() const { ErrorNotImplemented(nxString()); }
void TnxSqlBuiltinFunc::Traverse(const TnxSqlCallback&, platform::TObject*, bool) { ErrorNotImplemented(nxString()); }
