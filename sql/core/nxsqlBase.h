// The base of every SQL node: the node protocol, the class-level error
// raisers, the node class registry and the plain routines the node modules
// share (tri-state truth, SQL type text, names, the field type classes, the
// native field interface the field proxies implement). The three-way
// comparison of values, the node stream, the variant lists, the execution
// context, the statement nodes and the statement blocks are the families
// nxsqlBaseCompare (declared here), nxsqlBaseStream, nxsqlBaseVariantList,
// nxsqlBaseContext, nxsqlBaseRoot and nxsqlBaseBlock of this module.
//
// Ownership: a node owns the children it holds in its own fields and lists
// and frees them when it is destroyed; FParent is a plain back pointer. Nodes
// are made with platform::create (or the virtual constructor CreateOfClass)
// and destroyed with TObject::free.
//
// Class metadata: every node class declares PL_CLASS_INFO_DECL() and defines
// NX_SQL_NODE_CLASS_IMPL (concrete) or NX_SQL_ABSTRACT_NODE_CLASS_IMPL; its
// metadata name is the name the node stream stores. The virtual constructor
// Create(AParent) is the class table TnxSqlNodeClassFuncs of each concrete
// class.
//
// Life of the module: nxsqlBaseInitialize / nxsqlBaseFinalize are counted;
// the registry is filled by the start-up calls of the SQL modules and only
// read while statements run, so lookups need no lock.
//
// Thread safety: a node tree is used by one thread at a time; nodes take no
// locks.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "CocoaBaseW.h"
#include "nxllBase.h"
#include "nxllException.h"
#include "nxllTypes.h"
#include "nxsdTypes.h"
#include "plObject.h"
#include "plString.h"
#include "plVariant.h"

NX_DECLARE_EXCEPTION(EnxInternalSQLException, EnxBaseException)
// SQL errors that carry an engine code.
NX_DECLARE_EXCEPTION(EnxSqlException, EnxBaseException)
// A failure a statement answers with the engine's code alone (a refused
// post, a read-only target, a transaction that did not start, a failing
// statement of a block). Inside a statement every failure raises; its
// Execute turns this one into its result code, once (nxsqlAnswerCode).
NX_DECLARE_EXCEPTION(EnxSqlResultCode, EnxSqlException)
// Raises EnxSqlResultCode with aCode when it is not 0.
void nxsqlCheckResult(TnxResult aCode);
// The boundary of a statement's Execute: runs aRun, which raises every
// failure; a bare code (EnxSqlResultCode) becomes the result, every other
// failure passes on with its message.
template <class F>
TnxResult nxsqlAnswerCode(F&& aRun) {
  try {
    aRun();
  } catch (const EnxSqlResultCode& e) {
    return e.ErrorCode();
  }
  return 0;
}

class TnxLocaleDescriptor;
class TnxSqlNode;
class TnxSqlRootNode;
class TnxSqlContext;
class TnxSqlFieldProxy;
class TnxSqlPSMReader;
class TnxSqlPSMWriter;

enum TnxSqlTriStateBool : std::uint8_t { tsbUnknown = 0, tsbFalse = 1, tsbTrue = 2 };

enum TnxSqlBindingStyle : std::uint8_t { bsNormal, bsCorrelation, bsEmbedded };

// Called by Traverse for a node and then its children.
using TnxSqlCallback = std::function<void(TnxSqlNode* aNode, platform::TObject* aUserData)>;

// The virtual constructor of a concrete node class and the size of its
// instances (what a node of the class counts in its tree's bytes).
struct TnxSqlNodeClassFuncs {
  TnxSqlNode* (*create)(TnxSqlNode* aParent);
  std::size_t instanceSize;
};
template <class T>
inline constexpr TnxSqlNodeClassFuncs nxSqlNodeFuncs{
    [](TnxSqlNode* aParent) -> TnxSqlNode* { return platform::create<T>(aParent); }, sizeof(T)};

// A new node of class T under AParent holding a copy of aSource (freed again
// when the copy fails): the body of every Clone.
template <class T>
T* nxSqlNewCopy(const T& aSource, TnxSqlNode* AParent) {
  auto* n = platform::create<T>(AParent);
  try {
    n->Assign(aSource);
  } catch (...) {
    platform::TObject::free(n);
    throw;
  }
  return n;
}

#define NX_SQL_NODE_CLASS_IMPL(Cls, Parent) \
  PL_CLASS_INFO_IMPL_TABLE(Cls, Parent, #Cls, nullptr, ::platform::bindClassTable(nxSqlNodeFuncs<Cls>))
#define NX_SQL_ABSTRACT_NODE_CLASS_IMPL(Cls, Parent) PL_CLASS_INFO_IMPL(Cls, Parent, #Cls, nullptr)

class TnxSqlNode : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // REQUIRES: AParent, when given, is a root node or has an owner (else an
  // assertion fails).
  explicit TnxSqlNode(TnxSqlNode* AParent);
  // A node counts in the tree of its owners from its making to its end.
  ~TnxSqlNode() override;
  void afterConstruction() override;

  // The virtual constructor of aClass; aClass must be a concrete node class.
  static TnxSqlNode* CreateOfClass(const platform::ClassInfo& aClass, TnxSqlNode* AParent);

  // ---- virtual operations, in slot order
  // Layout version written before the node's data in the node stream.
  virtual std::int32_t GetVersion() const { return 1; }
  // True where name resolution must not leave the node (routine definitions).
  virtual bool IsContextBoundary() const { return false; }
  virtual void PrepareDestroy() {}
  // Copies a node of the same class; another class raises ErrorNotCompatible.
  virtual void Assign(const TnxSqlNode& Source) = 0;
  // Climbs the context parents; nodes that know tables answer.
  virtual TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                                       const nxString& TableName, const nxString& ColumnName,
                                       const nxString& SourceLoc, TnxSqlNode* BindingNode,
                                       TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference, bool MustSucceed);
  virtual TnxSqlNode* Clone(TnxSqlNode* AParent) const = 0;
  virtual bool Equals(const TnxSqlNode* ANode) const = 0;
  virtual std::int32_t GetDecimals(TnxSqlContext* Context);
  virtual std::int32_t GetSize(TnxSqlContext* Context);
  // A node that has a value overrides it; the base fails an assertion.
  virtual TnxFieldType GetType(TnxSqlContext* Context);
  virtual void LoadFromStream(TnxSqlPSMReader& Stream) = 0;
  virtual void SaveToStream(TnxSqlPSMWriter& Stream) const = 0;
  virtual nxString ToString() const = 0;
  virtual void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) = 0;
  // Logging reaches the root block through the parents; nothing without one.
  virtual void LogNormal(const nxString& S);
  virtual void LogVerbose(const nxString& S);
  virtual bool GetLogging() const;
  virtual bool GetVerboseLogging() const;
  virtual void Indent();
  virtual void Outdent();
  // The class name the node stream stores (a node that changes its class in
  // place is stored as its original class).
  virtual std::string_view StreamClassName() const { return className(); }

  // ---- non-virtual operations
  static bool NodesIdentical(const TnxSqlNode* N1, const TnxSqlNode* N2);
  bool IsParentTo(const TnxSqlNode* aChildNode) const;
  TnxSqlNode* GetContextParent() const { return IsContextBoundary() ? nullptr : FParent; }
  // The nearest enclosing TnxSqlSELECT (this node included), cached once found.
  TnxSqlNode* GetOwnerSelect();

  TnxSqlNode* Parent() const { return FParent; }
  // Moves the node under another node of the same tree: the tree builder
  // makes some nodes before it knows the class of their parent. Clone would
  // number a parameter marker again.
  // REQUIRES: aParent belongs to the same root as this node.
  void Reparent(TnxSqlNode* aParent) {
    FParent = aParent;
    FOwnerSelect = nullptr;
  }
  TnxSqlRootNode* Owner() const { return FOwner; }
  // The root at the top of the owners, which counts this node; nil for a
  // node without an owner.
  TnxSqlRootNode* CountingRoot() const;
  void SetOwner(TnxSqlRootNode* aOwner) { FOwner = aOwner; }
  TnxSqlNode* ContextParent() const { return GetContextParent(); }
  TnxSqlNode* OwnerSelect() { return GetOwnerSelect(); }
  std::int32_t SourceLine() const { return FSourceLine; }
  void SetSourceLine(std::int32_t aLine) { FSourceLine = aLine; }
  bool Logging() const { return GetLogging(); }
  bool VerboseLogging() const { return GetVerboseLogging(); }
  void NormalLogging(const nxString& S) { LogNormal(S); }

  // ---- class-level raisers (EnxInternalSQLException)
  [[noreturn]] static void StatementError(const nxString& aText);
  [[noreturn]] static void ErrorUnknownColumn(const nxString& aName);
  [[noreturn]] static void ErrorUnknownQualifiedColumn(const nxString& aTable, const nxString& aColumn);
  [[noreturn]] static void ErrorUnknownColumnAt(PTokenRecord aToken);
  [[noreturn]] static void ErrorUnresolvedIdentifier(const nxString& aQualifier, const nxString& aName,
                                                     const nxString& aSuffix);
  [[noreturn]] static void ErrorUnableToOpenTable(const nxString& aName, const nxString& aText);
  [[noreturn]] static void ErrorUnableToOpenTableAt(const nxString& aName, PTokenRecord aToken);
  [[noreturn]] static void ErrorInvalidColumnReference(const nxString& aText);
  [[noreturn]] static void ErrorNotImplemented(const nxString& aName);
  [[noreturn]] void ErrorTypeMismatch(const nxString& aText) const;
  // "%s not compatible with %s": Source's class, then this node's; no wrapper.
  [[noreturn]] void ErrorNotCompatible(const TnxSqlNode& Source) const;

 protected:
  TnxSqlNode* FParent;
  TnxSqlRootNode* FOwner = nullptr;
  TnxSqlNode* FOwnerSelect = nullptr;  // the nearest TnxSqlSELECT; not owned
  std::int32_t FSourceLine = 0;

 private:
  std::uint32_t FCountedBytes = 0;  // what the node added to its tree's bytes
};

// ---- node class registry

// Adds a concrete node class under its metadata name; a name already present
// (in any letter case) raises "Class already registered".
void RegisterSqlNodeClass(const platform::ClassInfo& aNodeClass);
// Removes the class (finalisation and tests); an absent class is ignored.
void UnregisterSqlNodeClass(const platform::ClassInfo& aNodeClass);
// Null for an empty name; an unknown name raises "Type %s is not registered
// with the PSM streaming system".
TnxSqlNode* CreateSqlNodeByClassName(std::string_view aClassName, TnxSqlNode* AParent);
// The registered class of that name, or null.
const platform::ClassInfo* FindSqlNodeClass(std::string_view aClassName);
// FindSqlNodeClass("TnxSqlSELECT") and ("TnxSqlTableExp"), looked up again
// at every registration and removal only: every node asks for them when it
// is made.
const platform::ClassInfo* SqlSelectNodeClass();
const platform::ClassInfo* SqlTableExpNodeClass();

// ---- why a table could not be opened
// The database proxy notes the engine's code and text (transport form, with
// its markers) when a table open finds no table, and clears the note when the
// next open starts; the "unable to open" raisers take it, so the client sees
// the engine's cause, not a bare refusal. Per thread: an open and its raise
// run on the statement's thread.
void nxSqlNoteTableOpenFailure(TnxResult aCode, const nxString& aMessage);
void nxSqlClearTableOpenFailure();
// Takes the note; False when the last open left none.
bool nxSqlTakeTableOpenFailure(TnxResult& aCode, nxString& aMessage);
// With a noted cause, raises EnxInternalSQLException with the cause's code and
// the text aText (plain) + ". Reason: " + the cause's text; else returns.
void nxSqlRaiseTableOpenCause(const nxString& aText);

// ---- the runtime's value failures as the engine's errors
// Called inside a catch block: raises the engine's error for the exception in
// flight when it is one of the runtime's value failures, with aPlace (the SQL
// text of what was evaluated; empty when none is known):
//   integer division by zero -> "Division by 0.\rOperand source: " + aPlace;
//   a value out of range (RangeError) -> EnxSqlException 9985 "Value out of
//     range: " + the runtime's text + " [" + aPlace + "]";
//   a variant the operation does not take (VariantTypeError) -> "Error in
//     statement: Type mismatch (" + the runtime's text + ") [" + aPlace + "]";
//   a text that does not convert (ConvertError), without aPlace only -> its
//     text as the engine's.
// Anything else, the floating-point failures of the float functions
// included, is raised again unchanged.
[[noreturn]] void nxSqlRaiseAsEngineError(const nxString& aPlace);

// ---- size limits of one query
// Past one of these a text is refused while its tree is built, before
// anything costly runs (the README lists them).
inline constexpr std::int32_t kSqlMaxJoinTables = 64;      // tables of one FROM clause
inline constexpr std::int32_t kSqlMaxAndTerms = 1000;      // conditions joined by AND
inline constexpr std::int32_t kSqlMaxSelectColumns = 2000; // items of one select list
inline constexpr std::int32_t kSqlMaxCompoundTerms = 500;  // operands of UNION, EXCEPT, INTERSECT

// ---- nesting of routines and views
// Routine calls, EXECUTE IMMEDIATE and view loads nest on the calling
// thread's stack, and a routine or view may reach itself again. Each holds a
// TnxSqlNestingLevel while it runs: entering one more level than
// kSqlMaxNesting, or with less than kSqlStackReserve bytes of the thread's
// stack left, raises "Routines and views nested too deeply ..." naming
// aPlace, so the statement fails and the session goes on. The reserve covers
// the deepest statement one level may compile and run (the parser's nesting
// bound included). Per thread, no locks.
inline constexpr std::int32_t kSqlMaxNesting = 200;
inline constexpr std::size_t kSqlStackReserve = 512 * 1024;
class TnxSqlNestingLevel {
 public:
  explicit TnxSqlNestingLevel(const nxString& aPlace);
  ~TnxSqlNestingLevel();
  TnxSqlNestingLevel(const TnxSqlNestingLevel&) = delete;
  TnxSqlNestingLevel& operator=(const TnxSqlNestingLevel&) = delete;
  // Levels held by the calling thread.
  static std::int32_t Depth();
};
// Raises "Text nested too deeply ..." naming aPlace when the calling thread's stack
// has less than kSqlStackReserve bytes left: for the recursive walks over
// one statement's nodes.
void nxSqlCheckStack(const nxString& aPlace);

// Counted start-up of the module (registers this module's node classes).
void nxsqlBaseInitialize();
void nxsqlBaseFinalize();

// ---- type classes (how SQL classifies field types)
bool nxSqlIsIntegerType(TnxFieldType aType);
bool nxSqlIsNumericType(TnxFieldType aType);
bool nxSqlIsStringType(TnxFieldType aType);
// A string type whose value sits in the record (no memo).
bool nxSqlIsTextType(TnxFieldType aType);
bool nxSqlIsStringOrBlobType(TnxFieldType aType);
bool nxSqlIsDateTimeType(TnxFieldType aType);
bool nxSqlIsAdditiveType(TnxFieldType aType);
bool nxSqlIsAdditiveNonDateType(TnxFieldType aType);


// Where a column's bytes and null bit are in its table's current record: the
// variable holding the current record buffer (followed as it moves), the
// field's offset and its null bit.
struct TnxSqlNativeFieldAccess {
  const std::uint8_t* const* RecordBuffer = nullptr;
  std::int32_t FieldOffset = 0;
  std::int32_t NullOffset = 0;
  std::uint8_t NullMask = 0;
};

// What native comparers and nxSqlPickPromotedField read of a column: the
// field proxies implement it over their table's current record buffer.
class InxSqlNativeField {
 public:
  virtual bool NativeIsNull() = 0;
  // The field's bytes in the current record buffer.
  virtual const std::uint8_t* NativeFieldBuffer() = 0;
  virtual TnxFieldType NativeFieldType() = 0;
  virtual std::int32_t NativeUnits() = 0;
  // Non-zero for a fixed-length character column.
  virtual std::int32_t NativeDecimals() = 0;
  // The effective locale (own, else the table's); nil when none.
  virtual TnxLocaleDescriptor* NativeLocaleDesc() = 0;
  // The layout behind NativeIsNull and NativeFieldBuffer, when the column
  // has one; comparers then read the record without calls.
  virtual bool NativeAccess(TnxSqlNativeFieldAccess& /*aAccess*/) { return false; }

 protected:
  ~InxSqlNativeField() = default;
};

// ---- three-way comparison of values (results: 0 less, 1 equal, 2 greater,
// 3 a NULL met). Both UTF-16 variant kinds and decoded 8-bit text are one
// string kind; numbers compare by exact value across their kinds.

// Three-way; locale id 0 compares strings by code units.
std::int32_t nxSqlCompareVariants(const platform::Variant& aLeft, const platform::Variant& aRight,
                                  std::uint32_t aLocale, std::uint32_t aFlags);
// As nxSqlCompareVariants, but two NULLs are equal (1).
std::int32_t nxSqlCompareVariantsNullEqual(const platform::Variant& aLeft, const platform::Variant& aRight,
                                           std::uint32_t aLocale, std::uint32_t aFlags);
// Code unit by code unit (unsigned); a proper prefix is less; 0, 1 or 2.
std::int32_t nxSqlCompareWideOrdinal(platform::UnicodeStringView a, platform::UnicodeStringView b);
// Byte by byte (unsigned); a proper prefix is less; 0, 1 or 2.
std::int32_t nxSqlCompareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// The UTF-16 text of a string value of any kind (8-bit text decoded).
nxString nxSqlVariantText(const platform::Variant& aValue);
// Whether a variant kind is a signed integer of up to 64 bits (the kinds
// that hash, compare and add as an Int64).
inline bool nxSqlIsSignedIntegerVar(platform::VarType t) {
  switch (t) {
    case platform::varSmallint:
    case platform::varInteger:
    case platform::varShortInt:
    case platform::varByte:
    case platform::varWord:
    case platform::varLongWord:
    case platform::varInt64:
      return true;
    default:
      return false;
  }
}

// ---- names

// A name held as a token of the statement text or as a string. It reads as
// the token's text without one pair of enclosing quotes, else as the string;
// Set stores a value that differs from what reading gives as the string and
// drops the token. Copies and streams carry strings only. The token belongs
// to the statement text, which outlives the nodes; it also gives the name's
// place in the text for messages.
struct TnxSqlNameRef {
  PTokenRecord Tok = nullptr;
  nxString Str;
  // The token's text without one pair of quotes, else the string.
  nxString Get() const;
  // Stores aValue and drops the token, only when it differs from Get().
  void Set(const nxString& aValue);
  bool Empty() const { return !Tok && Str.empty(); }
  // " at line %d, pos %d" of the token; empty without one.
  nxString Location() const;
};

// ---- node utilities

TnxSqlTriStateBool nxVarToTriStateBool(const platform::Variant& V);
platform::Variant nxTriStateBoolToVar(TnxSqlTriStateBool T);
// The SQL type word with a leading blank and its suffix: " DECIMAL(10, 2)".
nxString nxSqlFieldTypeText(TnxFieldType DataType, std::int32_t DecimalPlaces, std::int32_t Size);
nxString nxSqlSanitizeName(platform::UnicodeStringView Name);
bool nxSqlIsReservedWord(platform::UnicodeStringView S);
bool nxSqlNameNeedsQuotes(platform::UnicodeStringView S);
// 1-based position of the first Ch, 0 when absent.
std::int32_t nxCharPos(char16_t Ch, platform::UnicodeStringView S);
// Note the order: aAfter receives the text after the first Ch, aBefore the
// text before it; without Ch aBefore is empty and aAfter all of S.
void nxSplitAtChar(char16_t Ch, platform::UnicodeStringView S, nxString& aAfter, nxString& aBefore);
nxString nxStripQuotes(platform::UnicodeStringView S);
void nxSqlCheckGlobalTempName(PTokenRecord aToken);
void nxSqlCheckLocalTempName(PTokenRecord aToken);
