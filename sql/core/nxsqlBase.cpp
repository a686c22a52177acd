/*
 * Provides the base of the SQL node tree and the helpers its nodes share. A node takes the nearest
 * enclosing root as its owner and, once its class is complete, adds its instance size and count to
 * the owner's top root, taking them back when destroyed. Column binding, logging and the SELECT
 * lookup all walk up the parent chain. Error helpers raise EnxInternalSQLException, first turning
 * a table-open failure noted for the thread into an exception with its own code. A class registry,
 * filled when the module starts, creates nodes by class name and refreshes its cached SELECT and
 * table-expression classes after every change.
 */
#include "nxsqlBase.h"

#include "nxsqlBaseFieldRef.h"

#include <atomic>
#include <initializer_list>
#include <memory>
#include <utility>

#include "nxSQLTok.h"
#include "nxllBde.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseRoot.h"
#include "plThread.h"
#include "plFormat.h"

NX_IMPLEMENT_EXCEPTION(EnxInternalSQLException, EnxBaseException)
NX_IMPLEMENT_EXCEPTION(EnxSqlException, EnxBaseException)
NX_IMPLEMENT_EXCEPTION(EnxSqlResultCode, EnxSqlException)

void nxsqlCheckResult(TnxResult aCode) {
  // Zero is success; any other result code becomes an EnxSqlResultCode carrying it.
  if (aCode != 0) throw EnxSqlResultCode(aCode);
}

NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlNode, TnxObject)

// ------------------------------------------------------------------ nodes

TnxSqlNode::TnxSqlNode(TnxSqlNode* AParent) : FParent(AParent) {
  if (!AParent) return;
  // A root parent is itself the owner, and any other parent passes on its own owner, so every node
  // points at the nearest enclosing root.
  if (AParent->is<TnxSqlRootNode>()) {
    FOwner = static_cast<TnxSqlRootNode*>(AParent);
  } else {
    nxAssert(AParent->FOwner != nullptr, "node created under a parent without owner");
    FOwner = AParent->FOwner;
  }
}

// Counts go to the owner's FTopRoot rather than to the owner; a node without owner has no counting
// root.
TnxSqlRootNode* TnxSqlNode::CountingRoot() const { return FOwner ? FOwner->FTopRoot : nullptr; }

void TnxSqlNode::afterConstruction() {
  TnxObject::afterConstruction();
  // The class is complete here: its size is known, the constructors' is not.
  const auto* funcs = classInfo().table<TnxSqlNodeClassFuncs>();
  // Falls back to the base class size when the class has no node function table.
  FCountedBytes = std::uint32_t(funcs ? funcs->instanceSize : sizeof(TnxSqlNode));
  TnxSqlRootNode* root = CountingRoot();
  // A root without an owner heads its own tree.
  if (!root && !FOwner) root = platform::objectAs<TnxSqlRootNode>(this);
  if (!root) return;
  root->FTreeNodeBytes += FCountedBytes;
  ++root->FTreeNodeCount;
}

// The owners outlive the nodes they own (a root's end also reaches its
// owner); the top root's own count ends with it.
TnxSqlNode::~TnxSqlNode() {
  // Zero means afterConstruction added nothing, so there is nothing to take back.
  if (FCountedBytes == 0) return;
  if (TnxSqlRootNode* root = CountingRoot()) {
    root->FTreeNodeBytes -= FCountedBytes;
    --root->FTreeNodeCount;
  }
}

TnxSqlNode* TnxSqlNode::CreateOfClass(const platform::ClassInfo& aClass, TnxSqlNode* AParent) {
  const auto* funcs = aClass.table<TnxSqlNodeClassFuncs>();
  // Only classes that have a node function table and derive from TnxSqlNode can be made; the
  // table's create builds the node under AParent.
  nxAssert(funcs != nullptr && aClass.inheritsFrom(TnxSqlNode::staticClassInfo()), "not a concrete node class");
  return funcs->create(AParent);
}

TnxSqlFieldProxy* TnxSqlNode::BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                                         const nxString& TableName, const nxString& ColumnName,
                                         const nxString& SourceLoc, TnxSqlNode* BindingNode,
                                         TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                         bool MustSucceed) {
  // The request climbs the context parents, and only the topmost node answers, with null or an
  // exception. E.g. an unresolved T.C at the top throws "No node could resolve the column T.C"
  // followed by SourceLoc, while an unqualified C throws "Unknown column C" with SourceLoc
  // appended.
  if (TnxSqlNode* p = GetContextParent())
    return p->BindColumn(Context, aInAggregate, DatabaseName, TableName, ColumnName, SourceLoc, BindingNode,
                         BindingStyle, aIsOuterReference, MustSucceed);
  if (!MustSucceed) return nullptr;
  if (!TableName.empty())
    throw EnxInternalSQLException(u"No node could resolve the column %s.%s %s", {TableName, ColumnName, SourceLoc});
  throw EnxInternalSQLException(u"Unknown column %s", {ColumnName + SourceLoc});
}

std::int32_t TnxSqlNode::GetDecimals(TnxSqlContext*) { return 0; }
std::int32_t TnxSqlNode::GetSize(TnxSqlContext*) { return 0; }

TnxFieldType TnxSqlNode::GetType(TnxSqlContext*) {
  // nxtBoolean is returned only when the assertion lets execution go on.
  nxAssert(false, "GetType of a node without a value");
  return nxtBoolean;
}

void TnxSqlNode::LogNormal(const nxString& S) {
  // Logging and indentation pass up to the parent; a node without a parent drops the text, and the
  // logging flags read false there.
  if (FParent) FParent->LogNormal(S);
}
void TnxSqlNode::LogVerbose(const nxString& S) {
  if (FParent) FParent->LogVerbose(S);
}
bool TnxSqlNode::GetLogging() const { return FParent && FParent->GetLogging(); }
bool TnxSqlNode::GetVerboseLogging() const { return FParent && FParent->GetVerboseLogging(); }
void TnxSqlNode::Indent() {
  if (FParent) FParent->Indent();
}
void TnxSqlNode::Outdent() {
  if (FParent) FParent->Outdent();
}

bool TnxSqlNode::NodesIdentical(const TnxSqlNode* N1, const TnxSqlNode* N2) {
  // Two nulls are identical; a null and a node are not.
  if (!N1 || !N2) return !N1 && !N2;
  return N1->Equals(N2);
}

bool TnxSqlNode::IsParentTo(const TnxSqlNode* aChildNode) const {
  if (!aChildNode) return false;
  // Starts at the child's parent, so a node is not its own parent; any ancestor counts, not just
  // the direct parent.
  for (const TnxSqlNode* p = aChildNode->FParent; p; p = p->FParent)
    if (p == this) return true;
  return false;
}

TnxSqlNode* TnxSqlNode::GetOwnerSelect() {
  // Only a found SELECT is cached, so a miss searches again on the next call; the search includes
  // this node itself.
  if (FOwnerSelect) return FOwnerSelect;
  // The SELECT class belongs to a higher module; its registration is its identity here.
  const platform::ClassInfo* selectClass = SqlSelectNodeClass();
  if (!selectClass) return nullptr;
  for (TnxSqlNode* p = this; p; p = p->FParent)
    if (p->inheritsFrom(*selectClass)) {
      FOwnerSelect = p;
      return p;
    }
  return nullptr;
}

// ---------------------------------------------------------------- raisers

void TnxSqlNode::StatementError(const nxString& aText) {
  // Most raisers below end here, so statement faults surface as EnxInternalSQLException with the
  // "Error in statement: " prefix.
  throw EnxInternalSQLException(u"Error in statement: %s", {aText});
}

void TnxSqlNode::ErrorUnknownColumn(const nxString& aName) { StatementError(u"Unknown column: " + aName); }

void TnxSqlNode::ErrorUnknownQualifiedColumn(const nxString& aTable, const nxString& aColumn) {
  ErrorUnknownColumn(aTable + u"." + aColumn);
}

void TnxSqlNode::ErrorUnknownColumnAt(PTokenRecord aToken) {
  ErrorUnknownColumn(TokenRecToStr(aToken) + TokenRecToLocation(aToken));
}

void TnxSqlNode::ErrorUnresolvedIdentifier(const nxString& aQualifier, const nxString& aName,
                                           const nxString& aSuffix) {
  nxString text = u"Unable to resolve the identifier ";
  // Quotes are stripped and double quotes put back, so a qualifier 'T' and a name c give: Unable
  // to resolve the identifier "T"."c".
  if (!aQualifier.empty()) text += u"\"" + nxStripQuotes(aQualifier) + u"\".";
  text += u"\"" + nxStripQuotes(aName) + u"\"" + aSuffix;
  StatementError(text);
}

void TnxSqlNode::ErrorUnableToOpenTable(const nxString& aName, const nxString& aText) {
  const nxString text = u"Unable to open table: \"" + aName + u"\" " + aText;
  // A table-open failure noted for this thread is raised first, with its own code; only when none
  // was noted does the plain statement error follow.
  nxSqlRaiseTableOpenCause(u"Error in statement: " + text);
  StatementError(text);
}

void TnxSqlNode::ErrorUnableToOpenTableAt(const nxString& aName, PTokenRecord aToken) {
  nxString text = u"Unable to open table: \"" + aName + u"\"";
  // Without a token the text carries no location.
  if (aToken) text += u" " + TokenRecToLocation(aToken);
  nxSqlRaiseTableOpenCause(u"Error in statement: " + text);
  StatementError(text);
}

// ------------------------------------------------------- table open causes

namespace {

struct TnxSqlOpenFailure {
  TnxResult Code = 0;
  nxString Message;
};
// One record per thread, so a failure noted while opening a table is read by the same thread's
// raiser; code 0 means nothing was noted.
thread_local TnxSqlOpenFailure tSqlOpenFailure;

}  // namespace

void nxSqlNoteTableOpenFailure(TnxResult aCode, const nxString& aMessage) { tSqlOpenFailure = {aCode, aMessage}; }

void nxSqlClearTableOpenFailure() { tSqlOpenFailure = {}; }

bool nxSqlTakeTableOpenFailure(TnxResult& aCode, nxString& aMessage) {
  // The record is emptied as it is read, so each noted failure is raised at most once; a note with
  // code 0 reads as none.
  TnxSqlOpenFailure taken = std::exchange(tSqlOpenFailure, {});
  if (taken.Code == 0) return false;
  aCode = taken.Code;
  aMessage = std::move(taken.Message);
  return true;
}

void nxSqlRaiseTableOpenCause(const nxString& aText) {
  TnxResult code = 0;
  nxString cause;
  // Returns without throwing when no failure was noted.
  if (!nxSqlTakeTableOpenFailure(code, cause)) return;
  // Trailing spaces are trimmed, e.g. the space ErrorUnableToOpenTable leaves after the name when
  // its text is empty.
  nxString text = aText;
  while (!text.empty() && text.back() == u' ') text.pop_back();
  // The cause keeps its markers: its placeholder stands for its own code's
  // text, which is this exception's code.
  throw EnxInternalSQLException(code, nxEscapeMarkers(text) + u". Reason: " +
                                          (cause.empty() ? nxGetOrgPlaceholder() : cause));
}

void nxSqlRaiseAsEngineError(const nxString& aPlace) {
  // A place becomes a bracketed suffix, e.g. "x + y" gives " [x + y]"; the division message uses
  // the bare place instead.
  const nxString place = aPlace.empty() ? nxString() : u" [" + aPlace + u"]";
  // Must be called inside a catch handler: the bare throw rethrows the exception being handled so
  // the handlers below can translate it, and an exception of any other type leaves unchanged.
  try {
    throw;
  } catch (const platform::ArithmeticError& e) {
    // Only division by zero is translated; other arithmetic errors go on unchanged.
    if (std::string_view(e.what()) != platform::kDivisionByZeroText) throw;
    throw EnxInternalSQLException(u"Division by 0.\rOperand source: %s", {aPlace});
  } catch (const platform::RangeError& e) {
    // Range errors carry nxErrOutOfRange as their code.
    throw EnxSqlException(nxErrOutOfRange, u"Value out of range: %s%s", {nxExceptionMessage(e), place});
  } catch (const platform::VariantTypeError& e) {
    throw EnxInternalSQLException(u"Error in statement: Type mismatch (%s)%s", {nxExceptionMessage(e), place});
  } catch (const platform::ConvertError& e) {
    // The runtime's text says the value already; the statement raises it.
    if (!aPlace.empty()) throw;
    throw EnxInternalSQLException(nxExceptionMessage(e));
  }
}

namespace {
// Depth of routine and view levels on this thread.
thread_local std::int32_t tSqlNesting = 0;
// A routine level may parse a text of its own (EXECUTE IMMEDIATE, a body):
// its reserve covers the parser's, so a recursion ends in the routines'
// error rather than in the parser's refusal of a text that is not nested.
constexpr std::size_t kSqlRoutineStackReserve = kSqlStackReserve + 768 * 1024;
}  // namespace

TnxSqlNestingLevel::TnxSqlNestingLevel(const nxString& aPlace) {
  // The depth limit is checked before the stack, and the count rises only after both pass; a
  // throwing constructor runs no destructor, so the count stays balanced.
  if (tSqlNesting >= kSqlMaxNesting)
    throw EnxInternalSQLException(u"Routines and views nested too deeply: more than %d levels at %s",
                                  {kSqlMaxNesting, aPlace});
  if (platform::stackRemaining() < kSqlRoutineStackReserve)
    throw EnxInternalSQLException(u"Routines and views nested too deeply for the thread's stack: %d levels at %s",
                                  {tSqlNesting, aPlace});
  ++tSqlNesting;
}

TnxSqlNestingLevel::~TnxSqlNestingLevel() { --tSqlNesting; }

std::int32_t TnxSqlNestingLevel::Depth() { return tSqlNesting; }

void nxSqlCheckStack(const nxString& aPlace) {
  // Uses the plain text reserve, which is smaller than a routine level's.
  if (platform::stackRemaining() < kSqlStackReserve)
    throw EnxInternalSQLException(u"Text nested too deeply for the thread's stack at %s", {aPlace});
}

void TnxSqlNode::ErrorInvalidColumnReference(const nxString& aText) {
  StatementError(aText.empty() ? nxString(u"Invalid column reference") : u"Invalid column reference:" + aText);
}

void TnxSqlNode::ErrorNotImplemented(const nxString& aName) { StatementError(u"Method not implemented:" + aName); }

void TnxSqlNode::ErrorTypeMismatch(const nxString& aText) const {
  StatementError(u"Type mismatch" + aText + u" [" + ToString() + u"]");
}

void TnxSqlNode::ErrorNotCompatible(const TnxSqlNode& Source) const {
  // Reports the dynamic class names, the source's first.
  const std::string_view sourceName = Source.className();
  const std::string_view ownName = className();
  throw EnxInternalSQLException(u"%s not compatible with %s",
                                {nxString(sourceName.begin(), sourceName.end()),
                                 nxString(ownName.begin(), ownName.end())});
}

// --------------------------------------------------------------- registry

namespace {

TnxUseCount gBaseUseCount{0};
// Sorted, case-insensitive; created on the first registration.
std::unique_ptr<platform::ClassRegistry> gNodeClasses;
// Classes of higher modules that nodes look for by name, as the registry
// answers now.
std::atomic<const platform::ClassInfo*> gSelectNodeClass{nullptr};
std::atomic<const platform::ClassInfo*> gTableExpNodeClass{nullptr};

void sqlbNoteWellKnownClasses() {
  // Looked up again after every registry change, so the cached pointers follow registration and
  // become null when a class or the registry goes away; release pairs with the acquire in the
  // readers.
  gSelectNodeClass.store(FindSqlNodeClass("TnxSqlSELECT"), std::memory_order_release);
  gTableExpNodeClass.store(FindSqlNodeClass("TnxSqlTableExp"), std::memory_order_release);
}

}  // namespace

void RegisterSqlNodeClass(const platform::ClassInfo& aNodeClass) {
  nxAssert(aNodeClass.table<TnxSqlNodeClassFuncs>() != nullptr &&
               aNodeClass.inheritsFrom(TnxSqlNode::staticClassInfo()),
           "not a concrete node class");
  // The registry is created on first use, and a duplicate registration throws.
  if (!gNodeClasses) gNodeClasses = std::make_unique<platform::ClassRegistry>();
  if (!gNodeClasses->add(aNodeClass)) throw EnxInternalSQLException(u"Class already registered");
  sqlbNoteWellKnownClasses();
}

void UnregisterSqlNodeClass(const platform::ClassInfo& aNodeClass) {
  // Without a registry there is nothing to remove, yet the cache is still refreshed.
  if (gNodeClasses) gNodeClasses->removeClass(aNodeClass);
  sqlbNoteWellKnownClasses();
}

const platform::ClassInfo* FindSqlNodeClass(std::string_view aClassName) {
  return gNodeClasses ? gNodeClasses->find(aClassName) : nullptr;
}

const platform::ClassInfo* SqlSelectNodeClass() { return gSelectNodeClass.load(std::memory_order_acquire); }

const platform::ClassInfo* SqlTableExpNodeClass() { return gTableExpNodeClass.load(std::memory_order_acquire); }

TnxSqlNode* CreateSqlNodeByClassName(std::string_view aClassName, TnxSqlNode* AParent) {
  // An empty name makes no node and raises nothing; an unregistered name throws.
  if (aClassName.empty()) return nullptr;
  const platform::ClassInfo* cls = FindSqlNodeClass(aClassName);
  if (!cls)
    throw EnxInternalSQLException(u"Type %s is not registered with the PSM streaming system",
                                  {nxString(aClassName.begin(), aClassName.end())});
  return TnxSqlNode::CreateOfClass(*cls, AParent);
}

void nxsqlBaseInitialize() {
  // Lists the tokenizer module's start and finish as this module's dependency.
  static const TnxModuleDependency deps[] = {{nxSQLTokInitialize, nxSQLTokFinalize}};
  nxUseCountStart(gBaseUseCount, deps, [] {
    if (!gNodeClasses) gNodeClasses = std::make_unique<platform::ClassRegistry>();
    for (const platform::ClassInfo* c : {&TnxSqlStatementBlock::staticClassInfo(), &TnxSqlBlock::staticClassInfo(),
                                         &TnxSqlSetPasswords::staticClassInfo()})
      RegisterSqlNodeClass(*c);
    // The field-reference class list ends with a null entry.
    for (const platform::ClassInfo* const* c = nxsqlBaseFieldRefClasses(); *c; ++c) RegisterSqlNodeClass(**c);
  });
}

void nxsqlBaseFinalize() {
  static const TnxModuleDependency deps[] = {{nxSQLTokInitialize, nxSQLTokFinalize}};
  nxUseCountFinish(gBaseUseCount, deps, [] {
    // Dropping the registry also clears the cached SELECT and table-expression classes.
    gNodeClasses.reset();
    sqlbNoteWellKnownClasses();
  });
}

// ------------------------------------------------------------ type classes

namespace {

constexpr TnxFieldTypes typeClassOf(std::initializer_list<TnxFieldType> aTypes) {
  TnxFieldTypes s = 0;
  for (TnxFieldType t : aTypes) s |= nxFieldTypeBit(t);
  return s;
}
constexpr TnxFieldTypes typeClassRange(TnxFieldType aFrom, TnxFieldType aTo) {
  TnxFieldTypes s = 0;
  // Ranges run over the enum's values, so membership follows the order of TnxFieldType from aFrom
  // to aTo inclusive.
  for (int t = aFrom; t <= aTo; ++t) s |= nxFieldTypeBit(TnxFieldType(t));
  return s;
}

// Integer covers the types from nxtByte to nxtAutoInc plus nxtRecRev and nxtRefNr; numeric extends
// the range to nxtCurrency and adds the BCD types.
constexpr TnxFieldTypes kTypeClassInteger = typeClassRange(nxtByte, nxtAutoInc) | typeClassOf({nxtRecRev, nxtRefNr});
constexpr TnxFieldTypes kTypeClassNumeric =
    typeClassRange(nxtByte, nxtCurrency) | typeClassOf({nxtRecRev, nxtBCD, nxtFmtBCD, nxtRefNr});
constexpr TnxFieldTypes kTypeClassString = typeClassOf(
    {nxtChar, nxtWideChar, nxtBlobMemo, nxtShortString, nxtNullString, nxtWideString, nxtBlobWideMemo});
constexpr TnxFieldTypes kTypeClassDateTime = typeClassRange(nxtDate, nxtDateTime);
constexpr TnxFieldTypes kTypeClassAdditive = typeClassRange(nxtChar, nxtDateTime) | typeClassOf({nxtBlobMemo}) |
                                             typeClassRange(nxtShortString, nxtRecRev) |
                                             typeClassRange(nxtBCD, nxtRefNr);

}  // namespace

bool nxSqlIsIntegerType(TnxFieldType aType) { return nxFieldTypeIn(aType, kTypeClassInteger); }
bool nxSqlIsNumericType(TnxFieldType aType) { return nxFieldTypeIn(aType, kTypeClassNumeric); }
bool nxSqlIsStringType(TnxFieldType aType) { return nxFieldTypeIn(aType, kTypeClassString); }
bool nxSqlIsTextType(TnxFieldType aType) {
  // Text types are the string class without its two memo blob types.
  return nxFieldTypeIn(aType, kTypeClassString & ~typeClassOf({nxtBlobMemo, nxtBlobWideMemo}));
}
bool nxSqlIsStringOrBlobType(TnxFieldType aType) {
  // Adds the plain and graphic blob types to the string class.
  return nxFieldTypeIn(aType, kTypeClassString | typeClassOf({nxtBlob, nxtBlobGraphic}));
}
bool nxSqlIsDateTimeType(TnxFieldType aType) { return nxFieldTypeIn(aType, kTypeClassDateTime); }
bool nxSqlIsAdditiveType(TnxFieldType aType) { return nxFieldTypeIn(aType, kTypeClassAdditive); }
bool nxSqlIsAdditiveNonDateType(TnxFieldType aType) {
  // Additive types without the date and time range.
  return nxFieldTypeIn(aType, kTypeClassAdditive & ~kTypeClassDateTime);
}

// --------------------------------------------------------------- utilities

TnxSqlTriStateBool nxVarToTriStateBool(const platform::Variant& V) {
  // Null gives unknown, and empty or array gives false; otherwise only a value that compares equal
  // to True is true.
  if (V.isNull()) return tsbUnknown;
  if (V.isEmpty() || V.isArray()) return tsbFalse;
  try {
    return platform::varCompareValue(V, platform::Variant(true)) == platform::VarRelationship::Equal ? tsbTrue
                                                                                                   : tsbFalse;
  } catch (const platform::RuntimeError&) {
    return tsbFalse;  // a value that cannot meet True is not True
  }
}

platform::Variant nxTriStateBoolToVar(TnxSqlTriStateBool T) {
  switch (T) {
    case tsbFalse:
      return platform::Variant(false);
    case tsbTrue:
      return platform::Variant(true);
    default:
      return platform::Variant::null();
  }
}

namespace {

// Indexed by TnxFieldType; each word begins with a space, which the result keeps.
constexpr std::u16string_view kTypeWords[nxFieldTypeCount] = {
    u" BOOL",     u" CHAR",      u" NCHAR",      u" TINYINT",   u" WORD",        u" DWORD",      u" SHORTINT",
    u" SMALLINT", u" INT",       u" LARGEINT",   u" AUTOINC",   u" FLOAT",       u" REAL",       u" EXTENDED",
    u" MONEY",    u" DATE",      u" TIME",       u" DATETIME",  u" INTERVAL",    u" BLOB",       u" TEXT",
    u" IMAGE",    u" BYTEARRAY", u" SHORTSTRING", u" NULLSTRING", u" NVARCHAR",  u" RECREV",     u" GUID",
    u" DECIMAL",  u" NTEXT",     u" FMTBCD",     u" REFNR"};

nxString intText(std::int32_t aValue) { return platform::format(u"%d", {aValue}); }

}  // namespace

nxString nxSqlFieldTypeText(TnxFieldType DataType, std::int32_t DecimalPlaces, std::int32_t Size) {
  // A type past the table gives an empty text.
  if (DataType >= nxFieldTypeCount) return {};
  nxString result(kTypeWords[DataType]);
  switch (DataType) {
    case nxtSingle:
    case nxtDouble:
    case nxtExtended:
    case nxtCurrency:
      // Float and money types show decimals only when nonzero, e.g. 2 gives "(2)".
      if (DecimalPlaces != 0) result += u"(" + intText(DecimalPlaces) + u")";
      break;
    case nxtNullString:
    case nxtWideString:
      // A fixed-length text reads back as fixed-length: a filter made from
      // this text must pad and compare as the tree it was printed from.
      if (DecimalPlaces > 0) result = DataType == nxtNullString ? u" CHAR" : u" NCHAR";
      result += u"(" + intText(Size) + u")";
      break;
    case nxtShortString:
      result += u"(" + intText(Size) + u")";
      break;
    case nxtBCD:
    case nxtFmtBCD:
      // BCD types print size then decimals, e.g. Size 10 and 2 decimals give "(10, 2)" after the
      // word.
      result += u"(" + intText(Size) + u", " + intText(DecimalPlaces) + u")";
      break;
    default:
      break;
  }
  return result;
}

namespace {

bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isNameDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// ASCII letters, digits and the listed punctuation keep their place in a name.
bool isSafeNameChar(char16_t c) {
  if (isLetter(c) || isNameDigit(c)) return true;
  switch (c) {
    case u' ': case u'!': case u'#': case u'$': case u'%': case u'&': case u'(': case u')':
    case u'+': case u'-': case u'.': case u'@': case u'[': case u']': case u'^': case u'_':
    case u'{': case u'}': case u'~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// A held token wins over Str, and its unquoted text is the value.
nxString TnxSqlNameRef::Get() const { return Tok ? TokenRecUnquoted(Tok) : Str; }

void TnxSqlNameRef::Set(const nxString& aValue) {
  // Setting the same value keeps the token and its location; a new value drops the token, so
  // Location becomes empty.
  if (Get() == aValue) return;
  Str = aValue;
  Tok = nullptr;
}

nxString TnxSqlNameRef::Location() const { return Tok ? TokenRecLocation(Tok) : nxString(); }

nxString nxSqlSanitizeName(platform::UnicodeStringView Name) {
  nxString result(Name);
  // Every other code unit becomes '_' and the length stays the same, e.g. "a/b" becomes "a_b".
  for (char16_t& c : result)
    if (!isSafeNameChar(c)) c = u'_';
  return result;
}

bool nxSqlIsReservedWord(platform::UnicodeStringView S) { return nxSqlIsReservedWordW(S); }

bool nxSqlNameNeedsQuotes(platform::UnicodeStringView S) {
  // An empty name needs no quotes. Otherwise the first unit must be '@', '_' or an ASCII letter,
  // and later ones may also be digits; e.g. "1a" needs quotes and "@x1" does not. Reserved words
  // are not checked here.
  if (S.empty()) return false;
  if (!(S[0] == u'@' || S[0] == u'_' || isLetter(S[0]))) return true;
  for (std::size_t i = 1; i < S.size(); ++i)
    if (!(S[i] == u'@' || S[i] == u'_' || isLetter(S[i]) || isNameDigit(S[i]))) return true;
  return false;
}

std::int32_t nxCharPos(char16_t Ch, platform::UnicodeStringView S) {
  const std::size_t i = S.find(Ch);
  // 1-based position of the first match, 0 when absent; e.g. 'b' in "abc" gives 2.
  return i == platform::UnicodeStringView::npos ? 0 : std::int32_t(i + 1);
}

void nxSplitAtChar(char16_t Ch, platform::UnicodeStringView S, nxString& aAfter, nxString& aBefore) {
  const std::size_t i = S.find(Ch);
  // Without Ch the whole text goes to aAfter and aBefore is empty; otherwise the text splits at
  // the first Ch, e.g. "db.t" at '.' gives aBefore "db" and aAfter "t".
  if (i == platform::UnicodeStringView::npos) {
    aBefore.clear();
    aAfter.assign(S);
    return;
  }
  // Copies first: S may view one of the outputs.
  nxString before(S.substr(0, i));
  nxString after(S.substr(i + 1));
  aAfter = std::move(after);
  aBefore = std::move(before);
}

nxString nxStripQuotes(platform::UnicodeStringView S) {
  // Strips one pair only when both ends are the same quote: a lone quote gives empty, mismatched
  // ends stay as they are, and inner doubled quotes remain, e.g. 'a''b' gives a''b.
  if (!S.empty() && (S.front() == u'\'' || S.front() == u'"') && S.back() == S.front())
    return S.size() < 2 ? nxString() : nxString(S.substr(1, S.size() - 2));
  return nxString(S);
}

void nxSqlCheckGlobalTempName(PTokenRecord aToken) {
  if (!TokenRecToUnquoted(aToken).starts_with(u"###"))
    throw EnxInternalSQLException(u"The name of a global temporary table must start with a ### prefix");
}

void nxSqlCheckLocalTempName(PTokenRecord aToken) {
  // Any leading '#' passes, so names with ## or ### prefixes pass as well.
  if (!TokenRecToUnquoted(aToken).starts_with(u"#"))
    throw EnxInternalSQLException(
        u"The name of a local temporary table must start with either a # or a ## prefix");
}
