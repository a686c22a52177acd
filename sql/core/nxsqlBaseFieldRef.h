// Field references, the small naming nodes of statements, the generic node
// list and the output column list. Part of nxsqlBase.
//
// A TnxSqlFieldRef is every name that stands for a value: a column of a table
// in scope (found through BindColumn of the context parents), a local
// variable, a column supplied from outside through the context's hooks, or a
// call of a built-in or stored function (found through the resolver hubs).
// Binding runs once (TypeKnown) and is undone by Unbind.
//
// Ownership: the reference owns its argument expressions and the function a
// resolver created for it (a stored, non-intrinsic one); it never owns the
// bound field: the lifetime monitor of the field's table proxy tells when the
// proxy is gone, and the binding is dropped then.
//
// Node stream (version 1): FieldRef writes LString field name, LString table
// name, Int argument count and the argument nodes; TnxSqlColumn and
// TnxSqlInsertItem write LString column name; TnxSqlNodeList writes Int
// count and its nodes; TnxSqlBaseColumn writes LString table name, LString
// field name.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "nxllBase.h"
#include "nxllOwners.h"
#include "nxsqlBase.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlBaseVariantList.h"

class TnxSqlTableProxy;
class TnxSqlSimpleExpression;
class TnxLocaleDescriptor;
class TnxBaseSqlFunctionResolver;

class TnxSqlFieldRef : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlFieldRef(TnxSqlNode* AParent);
  ~TnxSqlFieldRef() override;

  // ---- names: the token's text without quotes while one is held, else the string
  nxString FieldNameStr() const;
  void SetFieldNameStr(const nxString& aValue);
  PTokenRecord FieldName() const { return FFieldName; }
  void SetFieldName(PTokenRecord aToken);
  nxString TableNameStr() const;
  void SetTableNameStr(const nxString& aValue);
  PTokenRecord TableName() const { return FTableName.Tok; }
  void SetTableName(PTokenRecord aToken) { FTableName.Tok = aToken; }
  // Falls back to the owner database's default name.
  nxString DatabaseNameStr() const;
  void SetDatabaseNameStr(const nxString& aValue);
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.Tok = aToken; }
  bool Quoted() const;
  bool WasWildcard() const { return FWasWildcard; }
  void SetWasWildcard(bool aValue) { FWasWildcard = aValue; }
  bool AddedByWildcard() const { return FAddedByWildcard; }
  void SetAddedByWildcard(bool aValue) { FAddedByWildcard = aValue; }
  nxString LocationStr() const;
  nxString FieldNameLoc() const { return LocationStr(); }

  // ---- arguments (owned)
  void AddArg(TnxSqlSimpleExpression* Arg);
  // REQUIRES: arguments exist (asserted).
  TnxSqlSimpleExpression* GetArg(std::int32_t Index) const;
  std::int32_t ArgCount() const { return std::int32_t(FArgs.size()); }
  bool HasArgs() const { return FHasArgs; }
  TnxSqlAbstractFunc* FunctionRef() const { return FFunction; }

  // ---- binding and values
  TnxSqlFieldProxy* GetField(TnxSqlContext* Context, bool RaiseExceptions = true);
  void SetField(TnxSqlFieldProxy* Value);
  // The field bound now, without binding (nil when none).
  TnxSqlFieldProxy* BoundField() const { return FField; }
  // Bound already: asking for its field binds nothing more (no nested query
  // is bound, and so rewritten, on the way).
  bool Resolved() const { return TypeKnown && (IsLocalVar || FFunction || IsExternal() || FField); }
  platform::Variant GetValue(TnxSqlContext* Context);
  bool IsNull(TnxSqlContext* Context);
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context);
  nxString GetTitle(bool Qualified, bool aQuoted) const;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  bool IsAggregate(bool Strict);
  bool IsColumnRef();
  bool IsOwnedByAggregate() const;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow);
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                   bool& SameCase, bool UpperLowerAccepted, bool RaiseExceptions);
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr);
  bool IsOuterReference(TnxSqlContext* Context);
  bool IsExternal() const { return ExternalIndex != -1; }
  bool IsFunction() const { return FFunction != nullptr; }
  // UPPER(x): True with x; UPPER without arguments raises.
  bool IsUpperExpr(TnxSqlSimpleExpression*& Argument);
  bool IsUnqualifiedFunction();
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVar(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  void Unbind();

  // Declared parameter type against the actual argument type; a mismatch
  // raises "Type mismatch between formal and actual argument%s ...".
  static bool ArgumentTypeAccepted(TnxFieldType aDeclared, TnxFieldType aActual);
  void CheckArgumentType(TnxFieldType aDeclared, TnxFieldType aActual, const TnxSqlNode* aArg) const;

  // ---- node protocol
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  bool IsLocalVar = false;
  std::int32_t ExternalIndex = -1;

 private:
  void DetermineType(TnxSqlContext* Context, bool RaiseExceptions);
  void EnsureType(TnxSqlContext* Context) {
    if (!TypeKnown) DetermineType(Context, true);
  }
  TnxSqlDatabaseProxy* ResolveDatabase() const;
  TnxBaseSqlFunctionResolver* ResolverHub() const;
  bool InSelectionList() const;
  void ReleaseFunction();
  void DropField();
  platform::Variant CallFunction(TnxSqlContext* Context);
  void ClearArgs();

  PTokenRecord FFieldName = nullptr;
  mutable nxString FFieldNameStr;
  TnxSqlNameRef FTableName;
  TnxSqlNameRef FDatabaseName;
  std::vector<TnxOwned<TnxSqlSimpleExpression>> FArgs;
  bool FHasArgs = false;                        // an argument list was written, maybe empty
  bool TypeKnown = false;
  TnxFieldType FType = nxtBoolean;
  std::int32_t FSize = 0;
  std::int32_t FDecimals = 0;
  TnxSqlFieldProxy* FField = nullptr;                        // not owned
  TnxIntfPtr<InxLifetimeMonitorRef> FFieldLifetimeMonitor;  // watches FField's table proxy
  TnxSqlAbstractFunc* FFunction = nullptr;
  std::int32_t FFunctionType = 0;  // TnxSqlFunctionType of the supplying resolver
  bool FWasWildcard = false;
  TnxLocaleDescriptor* FLocaleDesc = nullptr;  // not owned
  bool FIsOuterReference = false;
  bool FAddedByWildcard = false;
  mutable bool FQuoted = false;
  TnxIntfPtr<InxTypedVariantList> FFuncArgs;
};

// A column name in a column list of a statement.
class TnxSqlColumn : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  nxString ColumnNameStr() const;
  void SetColumnNameStr(const nxString& aValue);
  PTokenRecord ColumnName() const { return FColumnName.Tok; }
  void SetColumnName(PTokenRecord aToken) { FColumnName.Tok = aToken; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }

 private:
  TnxSqlNameRef FColumnName;
};

// The base of the GROUP BY and ORDER BY column nodes.
class TnxSqlBaseColumn : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  nxString TableNameStr() const;
  void SetTableNameStr(const nxString& aValue);
  PTokenRecord TableName() const { return FTableName.Tok; }
  void SetTableName(PTokenRecord aToken) { FTableName.Tok = aToken; }
  nxString FieldNameStr() const;
  void SetFieldNameStr(const nxString& aValue);
  PTokenRecord FieldName() const { return FFieldName.Tok; }
  void SetFieldName(PTokenRecord aToken) { FFieldName.Tok = aToken; }
  nxString FieldNameLoc() const;

  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;

 protected:
  TnxSqlNameRef FFieldName;
  TnxSqlNameRef FTableName;
};

class TnxSqlColumnDefiner : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  // Adds the column this node defines to Target's column list.
  virtual void AddColumnDef(TnxSqlColumnListOwner* Target) = 0;
};

// One target column of an INSERT column list.
class TnxSqlInsertItem : public TnxSqlColumnDefiner {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlColumnDefiner::TnxSqlColumnDefiner;
  nxString ColumnNameStr() const;
  void SetColumnNameStr(const nxString& aValue);
  void SetColumnName(PTokenRecord aToken) { FColumnName.Tok = aToken; }

  void AddColumnDef(TnxSqlColumnListOwner* Target) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override { return ColumnNameStr(); }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }

 private:
  TnxSqlNameRef FColumnName;
};

// A list of nodes; AOwner is both the list's parent and the parent of the
// items it clones.
class TnxSqlNodeList : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlNodeList(TnxSqlNode* AOwner);
  ~TnxSqlNodeList() override;

  virtual TnxSqlNode* Add(TnxSqlNode* Item);
  void Clear();
  std::int32_t Count() const { return std::int32_t(FList.size()); }
  TnxSqlNode* GetItem(std::int32_t Index) const { return FList.at(std::size_t(Index)); }
  std::int32_t IndexOf(const TnxSqlNode* Item) const;
  void Insert(std::int32_t Index, TnxSqlNode* Item);
  TnxSqlNode* ListOwner() const { return FListOwner; }
  bool OwnsItems() const { return FOwnsItems; }
  void SetOwnsItems(bool aValue) { FOwnsItems = aValue; }
  static bool Identical(const TnxSqlNodeList* List1, const TnxSqlNodeList* List2);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 protected:
  // Whether a node read from a stream may stand in this list; typed lists
  // answer for their item class, so a stream that puts another class there
  // is refused as corrupt. Any node in a plain list.
  virtual bool AcceptsItem(const TnxSqlNode&) const { return true; }

 private:
  std::vector<TnxSqlNode*> FList;
  TnxSqlNode* FListOwner;
  bool FOwnsItems = true;
};

// One output column of a statement that produces rows.
class TnxColumn : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxColumn(PTokenRecord aToken, platform::TObject* aInfo);
  ~TnxColumn() override;
  TnxColumn(const TnxColumn&) = delete;
  TnxColumn& operator=(const TnxColumn&) = delete;

  nxString Name() const;
  void SetName(const nxString& aName) { FName = aName; }
  nxString Location() const;
  bool HasLocation() const { return FToken != nullptr; }
  PTokenRecord Token() const { return FToken; }
  platform::TObject* Info() const { return FInfo; }
  bool Hidden() const { return FHidden; }
  // The column factor's reference when the info is an expression that starts
  // with one; nil otherwise.
  TnxSqlFieldRef* FieldRef() const;

 private:
  friend class TnxColumnList;
  nxString FName;
  PTokenRecord FToken;
  platform::TObject* FInfo;
  TnxOwned<platform::TObject> FHiddenInfo;  // FInfo of a hidden column, which owns it
  bool FHidden = false;
};

class TnxColumnList : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxColumnList() = default;
  ~TnxColumnList() override { Clear(); }
  TnxColumnList(const TnxColumnList&) = delete;
  TnxColumnList& operator=(const TnxColumnList&) = delete;

  void AddColumn(PTokenRecord aToken, platform::TObject* aInfo);
  void AddColumn(const nxString& aName, platform::TObject* aInfo);
  // A hidden column owns aInfo.
  void AddColumn(const nxString& aName, platform::TObject* aInfo, bool Hidden);
  void Clear();
  // Case-insensitive (ASCII) by Name; -1 when absent.
  std::int32_t IndexOf(const nxString& Search) const;
  bool Exists(const nxString& Search) const { return IndexOf(Search) != -1; }
  TnxColumn* GetColumn(std::int32_t Index) const { return FList.at(std::size_t(Index)).get(); }
  TnxColumn* Column(std::int32_t Index) const { return GetColumn(Index); }
  std::int32_t Count() const { return std::int32_t(FList.size()); }
  // The first number worth trying as the suffix of a new column named after
  // aBase (case-insensitive ASCII): every smaller one was taken when the
  // list last gave a suffix to aBase. The caller stores the next one. Columns
  // are only added, so a list of n same-named columns is made in O(n^2), not
  // O(n^3).
  std::int32_t& SuffixFrom(const nxString& aBase);

 private:
  std::vector<TnxOwned<TnxColumn>> FList;
  std::unordered_map<nxString, std::int32_t> FSuffixFrom;
};

// The classes of this family that the node stream knows (start-up).
const platform::ClassInfo* const* nxsqlBaseFieldRefClasses();
