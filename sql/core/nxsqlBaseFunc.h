// The bases of the schema statements and of everything callable as a
// function by name, and the definition record of routine parameters. Part of
// nxsqlBase.
//
// TnxSqlDDLRootNode refuses DDL inside ATOMIC blocks; TnxSqlCREATE is a
// context boundary, so names inside a routine, trigger or view never bind to
// tables of an enclosing statement. TnxSqlAbstractFunc describes a function
// (name, description, parameters, declared result); TnxSqlBuiltinFunc is a
// built-in function object: a single instance shared by every statement of
// the process, never released while registered and never part of a tree, so
// the tree operations raise "Method not implemented:".
//
// Per-call state: a built-in instance is shared across threads, so a result
// size that depends on the arguments is handed back by CalcReturnSize and
// never kept in the object.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlBase.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlBaseVariantList.h"

enum TnxSqlParmMode : std::uint8_t { pmIn, pmOut, pmInOut };

// One parameter, local, cursor local or function result of a routine. Owns
// its default literal; a cursor local names its query (owned by the
// DECLARE CURSOR statement) and may hold the query's lock-container use.
class TnxSqlParmDef : public TnxObject, public InxSqlLocalDef {
  PL_CLASS_INFO_DECL()
 public:
  // Takes aDefaultValue (a literal node) over.
  TnxSqlParmDef(const nxString& aName, TnxFieldType aDataType, std::int32_t aDecimals, std::int32_t aSize,
                const nxString& aCharacterSet, std::int32_t aCodePage, const nxString& aCollationName,
                std::int32_t aLocale, TnxSqlParmMode aMode, TnxSqlDefaultType aDefaultType, TnxSqlNode* aDefaultValue);
  // A cursor local (every other field zero).
  TnxSqlParmDef(const nxString& aName, TnxSqlRootNode* aCursorSelect);
  ~TnxSqlParmDef() override;
  TnxSqlParmDef(const TnxSqlParmDef&) = delete;
  TnxSqlParmDef& operator=(const TnxSqlParmDef&) = delete;

  // The same fields and a clone of the default literal.
  TnxSqlParmDef* Clone() const;
  // Same name and identical cursor queries; else identical cursor queries
  // (both absent counts), type, decimals, size, default kind and literal and
  // mode (the name is then not compared).
  bool Equals(const TnxSqlParmDef* aOther) const;
  // Simplifies the cursor query; True when it changed.
  bool Simplify(TnxSqlContext* Context);
  nxString ToString() const { return FNameStr; }
  // Enters the cursor query's lock-container use once; the destructor leaves it.
  void LockCursorSelect();

  const nxString& NameStr() const { return FNameStr; }
  TnxFieldType DataType() const { return FDataType; }
  std::int32_t Decimals() const { return FDecimals; }
  std::int32_t Size() const { return FSize; }
  TnxSqlParmMode Mode() const { return FMode; }
  TnxSqlDefaultType DefaultType() const { return FDefaultType; }
  TnxSqlNode* DefaultValue() const { return FDefaultValue.get(); }
  TnxSqlRootNode* CursorSelect() const { return FCursorSelect; }

  // ---- as a local of the context
  nxString LocalName() const override { return FNameStr; }
  TnxFieldType LocalDataType() const override { return FDataType; }
  std::int32_t LocalSize() const override { return FSize; }
  std::int32_t LocalDecimals() const override { return FDecimals; }
  std::int32_t LocalLocale() const override { return FLocale; }
  TnxSqlDefaultType LocalDefaultType() const override { return FDefaultType; }
  platform::Variant LocalDefaultValue(TnxSqlContext& aContext) override;

  std::int32_t FDecimals = 0;
  std::int32_t FSize = 0;
  nxString FNameStr;
  TnxFieldType FDataType = TnxFieldType(0);
  TnxSqlParmMode FMode = pmIn;
  nxString FCharacterSet;
  std::int32_t FCodePage = 0;
  nxString FCollationName;
  std::int32_t FLocale = 0;
  TnxSqlDefaultType FDefaultType = TnxSqlDefaultType(0);
  TnxOwned<TnxSqlNode> FDefaultValue;  // a literal node
  TnxSqlRootNode* FCursorSelect = nullptr;  // not owned
  bool FCursorSelectLocked = false;
  TnxSqlTableProxy* CursorTable = nullptr;  // open table of a cursor local (the cursor statements')
};


enum TnxSqlNullBehavior : std::uint8_t { nbNone, nbNullOnNull, nbCalledWithNulls };
enum TnxSqlAccessIndicator : std::uint8_t { saNoSQL, saContainsSQL, saReadsData, saModifiesData };

// The characteristics of a routine; clearing sets all four bytes to zero.
struct TnxSqlRoutineCharacteristics {
  TnxSqlNullBehavior NullBehavior = nbNone;
  TnxSqlAccessIndicator SqlAccess = saNoSQL;
  bool IsCLR = false;
  bool IsDeterministic = false;
  void Clear() { *this = TnxSqlRoutineCharacteristics{}; }
};

// The base of CREATE, DROP and ALTER statements.
class TnxSqlDDLRootNode : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  // For a DDL statement: "DDL statements not allowed in ATOMIC blocks" when
  // any block above it is atomic.
  virtual void CheckNotInAtomicBlock();
};

class TnxSqlCREATE : public TnxSqlDDLRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDDLRootNode::TnxSqlDDLRootNode;
  bool IsContextBoundary() const override { return true; }
};

enum TnxSqlReturnTypeType : std::uint8_t {
  rttExplicit,
  rttAsArg1x,
  rttAsArg2x,
  rttPromotedInt,
  rttPromotedFloat,
  rttPromotedText,
  rttCursor
};

class TnxSqlAbstractFunc : public TnxSqlCREATE {
  PL_CLASS_INFO_DECL()
 public:
  // No locale, empty parameter list.
  explicit TnxSqlAbstractFunc(TnxSqlNode* AParent);
  ~TnxSqlAbstractFunc() override;

  // ---- virtual operations, in slot order after the root node's
  virtual std::int32_t GetArgCount() = 0;
  virtual std::int32_t GetReturnSize() { return FReturnSize; }
  // True where an index on the argument column may still serve (UPPER-like).
  virtual bool CanOptimizeOn() { return false; }
  virtual bool IsDeterministic() = 0;
  // The result size for these arguments; the base answers the declared one.
  virtual std::int32_t CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context);
  // Evaluates the function; Owner is the calling column reference.
  virtual platform::Variant GetValue(InxTypedVariantList* Args, platform::TObject* Owner, TnxSqlContext* Context) = 0;
  // Frees the object.
  virtual void InternalRelease();
  // A stored function declared MODIFIES SQL DATA; one that returns a table
  // or is defined by a query. Both may not be called from a select list.
  virtual bool ModifiesData() const { return false; }
  virtual bool ReturnsTable() const { return false; }
  // Kept by its resolver: a caller never frees it.
  virtual bool Intrinsic() const { return false; }
  // The result table of a table-valued function for these argument values;
  // others raise "Invalid function call".
  virtual TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, InxVariantList* Args);

  // ---- non-virtual operations
  // Nil is left alone.
  static void Release(TnxSqlAbstractFunc* aFunc) {
    if (aFunc) aFunc->InternalRelease();
  }
  TnxSqlParmDef* GetParm(std::int32_t Index) const { return FParmList.at(std::size_t(Index)).get(); }
  TnxSqlParmDef* Parm(std::int32_t Index) const { return GetParm(Index); }
  // Takes aParm over.
  void AddParmDef(TnxSqlParmDef* aParm) { FParmList.emplace_back(aParm); }
  std::int32_t ParmDefCount() const { return std::int32_t(FParmList.size()); }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext*) const { return FLocale; }
  void SetReturnType(TnxFieldType DataType, std::int32_t DecimalPlaces, std::int32_t Size, const nxString& CharacterSet,
                     std::int32_t CodePage, const nxString& CollationName, std::int32_t Locale);

  // Token text while a token is held, else the stored value.
  nxString FuncNameStr() const;
  void SetFuncNameStr(const nxString& aValue);
  PTokenRecord FuncName() const { return FFuncName; }
  void SetFuncName(PTokenRecord aToken) { FFuncName = aToken; }
  // The description token is read without its quotes.
  nxString DescriptionStr() const;
  void SetDescriptionStr(const nxString& aValue);
  PTokenRecord Description() const { return FDescription.Tok; }
  void SetDescription(PTokenRecord aToken) { FDescription.Tok = aToken; }

  std::int32_t ArgCount() { return GetArgCount(); }
  std::int32_t ReturnSize() { return GetReturnSize(); }
  TnxFieldType ReturnType2() const { return FReturnType; }
  TnxSqlReturnTypeType ReturnTypeType() const { return FReturnTypeType; }
  void SetReturnTypeType(TnxSqlReturnTypeType aValue) { FReturnTypeType = aValue; }
  std::int32_t ReturnDecimals() const { return FReturnDecimals; }
  const nxString& ReturnCharacterSet() const { return FReturnCharacterSet; }
  std::int32_t ReturnCodePage() const { return FReturnCodePage; }
  const nxString& ReturnCollationName() const { return FReturnCollationName; }
  std::int32_t ReturnLocale() const { return FReturnLocale; }

 protected:
  nxString FReturnCharacterSet;
  std::int32_t FReturnCodePage = 0;
  nxString FReturnCollationName;
  std::int32_t FReturnLocale = 0;
  std::vector<TnxOwned<TnxSqlParmDef>> FParmList;
  PTokenRecord FFuncName = nullptr;
  nxString FFuncNameStr;
  TnxSqlNameRef FDescription;
  TnxFieldType FReturnType = nxtBoolean;
  TnxSqlReturnTypeType FReturnTypeType = rttExplicit;
  std::int32_t FReturnDecimals = 0;
  std::int32_t FReturnSize = 0;
  TnxLocaleDescriptor* FLocale = nullptr;  // not owned
};

// The base of the built-in scalar functions; GetValue stays abstract.
class TnxSqlBuiltinFunc : public TnxSqlAbstractFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlAbstractFunc::TnxSqlAbstractFunc;

  std::int32_t GetArgCount() override { return FArgCount; }
  bool IsDeterministic() override { return true; }
  // Shared and kept while registered.
  void InternalRelease() override {}
  bool Intrinsic() const override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  void Unbind() override {}

  // Not a tree node: each raises "Error in statement: Method not implemented:".
  void Assign(const TnxSqlNode& Source) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead,
                    std::int32_t& RowsAffected) override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  bool Simplify(TnxSqlContext* Context) override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  void SetArgCount(std::int32_t aValue) { FArgCount = aValue; }

 protected:
  std::int32_t FArgCount = 0;
};
