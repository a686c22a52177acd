// The schema-definition statements: CREATE TABLE, CREATE INDEX, DROP INDEX,
// DROP TABLE and ALTER TABLE, with the pieces they are made of (column
// definitions, table constraints, index key columns, LIKE clauses).
//
// Names: every name or text is a pair of the statement token the builder
// found and a plain string. Reading gives the token's text without one pair
// of enclosing quotes while a token is held, else the string; setting a
// different text stores the string and drops the token. The token also gives
// the position text (" at line %d, pos %d") of messages.
//
// Execution: each statement opens and closes its own table proxies through
// the statement's database proxy; the restructuring operations of the table
// proxy leave it closed, so steps that need the table again reopen it. The
// routine dictionary's lock is held only during the dependency tests and
// the trigger deletion of DROP TABLE. Failures raise; nothing is returned
// but 0, except the table rename of ALTER TABLE (the server's code).
//
// Node streams (class name and version before each node; see the .cpp files
// for the field order of each class). Thread safety: a statement tree is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "nxllOwners.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlProxiesFieldDefs.h"

class TnxSqlCondExp;
class TnxSqlLiteral;
class TnxSqlCompareFlags;
class TnxSqlSimpleExpression;
class TnxSqlSelectBase;
class TnxSqlTableProxy;
class TnxSqlDatabaseProxy;

// The database proxy a statement runs against: its own, else the context's.
TnxSqlDatabaseProxy& nxsqlDataDefDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext);
// The database a schema statement acts on: the named one, else the proxy's default database.
TnxSqlDatabaseProxy& nxsqlDataDefTarget(const TnxSqlRootNode& aNode, TnxSqlContext* aContext, const nxString& aName);
// Raises "%s not supported in no processing mode" while the thread's
// no-processing count is above 0.
void nxsqlDataDefCheckProcessing(const char16_t* aStatement);

enum TnxSqlAlteration : std::uint8_t {
  saAdd,
  saAlter,
  saDrop,
  saAddConstraint,
  saDropConstraint,
  saSetColumnDescription,
  saSetTableDescription,
  saRenameTable,
  saSetNextAutoInc,
  saSetCurrentAutoInc
};

enum TnxSqlAccessQualifier : std::uint8_t { aqNopref, aqIgnore, aqRestrict };

// The base of DROP and ALTER statements (no behaviour of their own).
class TnxSqlDROP : public TnxSqlDDLRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDDLRootNode::TnxSqlDDLRootNode;
};

class TnxSqlALTER : public TnxSqlDDLRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDDLRootNode::TnxSqlDDLRootNode;
};

// ---------------------------------------------------------------- column definition

class TnxSqlTableElement : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlTableElement(TnxSqlNode* AParent);
  ~TnxSqlTableElement() override;
  TnxSqlTableElement(const TnxSqlTableElement&) = delete;
  TnxSqlTableElement& operator=(const TnxSqlTableElement&) = delete;

  // The locale of the collation name, resolved on first read ("Invalid
  // collation name:%s"); 0 without one.
  std::int32_t GetLocale();
  // The code page of the character set name ("Invalid character set:%s").
  std::int32_t GetCodepage();
  std::int32_t Units() const { return FSize; }
  // The DEFAULT literal's value; unassigned without a literal.
  platform::Variant GetActualDefaultValue(TnxSqlContext* Context);

  // Each setter of a node takes it over (the previous one is freed).
  TnxSqlColumn* Col() const { return FCol.get(); }
  void SetCol(TnxSqlColumn* aCol);
  nxString ColumnNameStr() const;
  TnxSqlCondExp* Check() const { return FCheck.get(); }
  void SetCheck(TnxSqlCondExp* aCheck);
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags);
  TnxSqlLiteral* DefaultValue() const { return FDefaultValue.get(); }
  void SetDefaultValue(TnxSqlLiteral* aLiteral);
  TnxSqlColumn* ForeignKeyColumn() const { return FForeignKeyColumn.get(); }
  void SetForeignKeyColumn(TnxSqlColumn* aCol);

  std::int32_t FCodepage = 0;
  TnxSqlNameRef FCharacterSet;
  TnxFieldType FDataType = nxtInt32;
  std::int32_t FSize = 0;
  bool FRequired = false;
  bool FForeignKey = false;
  bool FPrimaryKey = false;
  bool FUniqueKey = false;
  std::int32_t FDecimalPlaces = 0;
  TnxSqlDefaultType FDefaultType = dtNull;
  TnxSqlNameRef FDescription;
  TnxSqlNameRef FForeignKeyTable;
  std::int32_t FLocale = 0;
  TnxSqlNameRef FCollationName;
  TnxSqlReferenceAction FUpdateAction = raRestrict;
  TnxSqlReferenceAction FDeleteAction = raRestrict;
  TnxSqlNameRef FConstraintNamePrimary;
  TnxSqlNameRef FConstraintNameUnique;
  TnxSqlNameRef FConstraintNameCheck;
  TnxSqlNameRef FForeignConstraintName;
  std::int32_t FIncStart = 1;
  std::int32_t FIncStep = 1;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlColumn> FCol;
  TnxOwned<TnxSqlLiteral> FDefaultValue;
  TnxOwned<TnxSqlColumn> FForeignKeyColumn;
  TnxOwned<TnxSqlCondExp> FCheck;
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
};

// ---------------------------------------------------------------- table constraint

// A CHECK when it has a condition; else PRIMARY KEY, UNIQUE, or (neither
// flag) FOREIGN KEY over ColumnList.
class TnxSqlTableConstraint : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlTableConstraint(TnxSqlNode* AParent);
  ~TnxSqlTableConstraint() override;
  TnxSqlTableConstraint(const TnxSqlTableConstraint&) = delete;
  TnxSqlTableConstraint& operator=(const TnxSqlTableConstraint&) = delete;

  // Take the column over.
  TnxSqlColumn* AddColumn(TnxSqlColumn* ACol);
  TnxSqlColumn* AddForeignColumn(TnxSqlColumn* ACol);
  TnxSqlColumn* GetCol(std::int32_t Index) const { return ColumnList.at(std::size_t(Index)).get(); }
  TnxSqlColumn* GetForeignCol(std::int32_t Index) const { return ForeignColumnList.at(std::size_t(Index)).get(); }
  std::int32_t ColCount() const { return std::int32_t(ColumnList.size()); }
  std::int32_t ForeignColCount() const { return std::int32_t(ForeignColumnList.size()); }
  // Frees the condition, the referenced table name and both column lists.
  void Clear();
  TnxSqlCondExp* Check() const { return FCheck.get(); }
  void SetCheck(TnxSqlCondExp* aCheck);
  bool IsCheck() const { return FCheck.get() != nullptr; }
  bool IsForeignKey() const { return !FCheck && !FPrimaryKey && !FUnique; }

  TnxSqlNameRef FForeignKeyTable;
  bool FPrimaryKey = false;
  bool FUnique = false;
  TnxSqlReferenceAction FUpdateAction = raRestrict;
  TnxSqlReferenceAction FDeleteAction = raRestrict;
  TnxSqlNameRef FName;

  std::int32_t GetVersion() const override { return 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlCondExp> FCheck;
  std::vector<TnxOwned<TnxSqlColumn>> ColumnList;
  std::vector<TnxOwned<TnxSqlColumn>> ForeignColumnList;
};

// ---------------------------------------------------------------- index key column

class TnxSqlIndexElement : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlIndexElement(TnxSqlNode* AParent);
  ~TnxSqlIndexElement() override;
  TnxSqlIndexElement(const TnxSqlIndexElement&) = delete;
  TnxSqlIndexElement& operator=(const TnxSqlIndexElement&) = delete;

  // FLocaleInt, else the collation name's locale; an unknown name raises
  // "Unknown collation:%s" on every read (only a resolved one is kept).
  std::int32_t GetLocale();
  TnxSqlColumn* Col() const { return FCol.get(); }
  void SetCol(TnxSqlColumn* aCol);
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags);

  bool FIgnoreCase = false;
  TnxNullBehaviour FNullBehaviour = nbTop;
  TnxSqlNameRef FCollationName;
  bool FDescending = false;
  std::int32_t FLocaleInt = 0;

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
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
  TnxOwned<TnxSqlColumn> FCol;
};

// ---------------------------------------------------------------- LIKE clause

class TnxSqlCloneName : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;

  // Here the string wins over the token when both are set.
  nxString TableNameStr() const { return FTableName.Str.empty() ? FTableName.Get() : FTableName.Str; }
  nxString SchemaNameStr() const { return FSchemaName.Str.empty() ? FSchemaName.Get() : FSchemaName.Str; }

  TnxSqlNameRef FTableName;
  TnxSqlNameRef FSchemaName;
  std::int32_t FIndex = 0;  // column definitions before the clause

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
};

// ---------------------------------------------------------------- CREATE TABLE

class TnxSqlCREATETABLE : public TnxSqlCREATE {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlCREATETABLE(TnxSqlNode* AParent);
  ~TnxSqlCREATETABLE() override;
  TnxSqlCREATETABLE(const TnxSqlCREATETABLE&) = delete;
  TnxSqlCREATETABLE& operator=(const TnxSqlCREATETABLE&) = delete;

  TnxSqlTableElement* AddElement(TnxSqlTableElement* Element);
  TnxSqlTableConstraint* AddConstraint(TnxSqlTableConstraint* AConstraint);
  // A LIKE clause at the current number of column definitions.
  TnxSqlCloneName* AddCloneName(PTokenRecord CloneSchemaName, PTokenRecord CloneTableName);
  TnxSqlCloneName* AddCloneName(TnxSqlCloneName* aCloneNameObj);
  TnxSqlTableElement* GetElement(std::int32_t Index) const { return ElementList.at(std::size_t(Index)).get(); }
  TnxSqlTableConstraint* GetConstraint(std::int32_t Index) const {
    return Constraints.at(std::size_t(Index)).get();
  }
  std::int32_t ElementCount() const { return std::int32_t(ElementList.size()); }
  std::int32_t ConstraintCount() const { return std::int32_t(Constraints.size()); }
  std::int32_t CloneNameCount() const { return std::int32_t(CloneNames.size()); }
  TnxSqlCloneName* GetCloneName(std::int32_t Index) const { return CloneNames.at(std::size_t(Index)).get(); }
  // The column definition of that name (no case); -1 when none.
  std::int32_t ColumnIndex(const nxString& Column) const;
  nxString TableNameLocation() const { return FTableName.Location(); }
  void Clear();

  // Resolved on first read ("Invalid collation name:%s", "Invalid character set:%s").
  std::int32_t DefaultLocale();
  std::int32_t DefaultCodepage();
  void SetDefaultCompareFlags(TnxSqlCompareFlags* aFlags);
  TnxSqlSelectBase* SubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TnxSqlSelectBase* aQuery);
  void SetSubQueryColumnList(TnxSqlNodeList* aList);

  std::int32_t FDefaultLocale = 0;
  std::int32_t FDefaultCodepage = 0;
  TnxSqlNameRef FDefaultCollationName;
  TnxSqlNameRef FDefaultCharacterSet;
  TnxSqlNameRef FTableName;
  TnxSqlNameRef FDatabaseName;
  std::int32_t FBlockSize = 4;
  bool FEmptySubQuery = false;
  std::int32_t FInitialSize = 4;
  std::int32_t FGrowSize = 1;
  TnxSqlNameRef FTableDescription;
  TnxSqlNameRef FEncryptionEngine;
  TnxSqlNameRef FEncryptionKey;
  TnxSqlNameRef FStorageEngine;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override;

 private:
  void ExecuteQuery(TnxSqlContext* Context, TnxSqlDatabaseProxy& aTarget);
  void ExecuteDefinition(TnxSqlContext* Context, TnxSqlDatabaseProxy& aTarget, bool& aLiveResult,
                         TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead, std::int32_t& RowsAffected);
  // ExecuteDefinition's steps.
  struct CreateRun;
  TnxBlockSize BlockSizeOf() const;
  void CheckOnePrimaryKey() const;
  void DefineColumns(CreateRun& aRun);
  void AddLikeColumns(CreateRun& aRun);
  std::int32_t ColumnPosition(CreateRun& aRun, const nxString& aName);
  void DefineKeys(CreateRun& aRun);
  void AddSelfReference(CreateRun& aRun, const nxString& aName, TnxSqlReferenceAction aUpdate,
                        TnxSqlReferenceAction aDelete, const std::vector<nxString>& aColumns,
                        const std::vector<nxString>& aReferenced);
  void AddForeignKey(CreateRun& aRun, const nxString& aName, const nxString& aTable, TnxSqlReferenceAction aUpdate,
                     TnxSqlReferenceAction aDelete, const std::vector<nxString>& aColumns,
                     const std::vector<nxString>& aReferenced);
  void DefineForeignKeys(CreateRun& aRun);

  TnxOwned<TnxSqlCompareFlags> FDefaultCompareFlags;
  std::vector<TnxOwned<TnxSqlTableElement>> ElementList;
  std::vector<TnxOwned<TnxSqlTableConstraint>> Constraints;
  std::vector<TnxOwned<TnxSqlCloneName>> CloneNames;
  TnxOwned<TnxSqlNodeList> FSubQueryColumnList;
  TnxOwned<TnxSqlSelectBase> FSubQuery;
  bool Bound = false;
};

// ---------------------------------------------------------------- CREATE INDEX

class TnxSqlCREATEINDEX : public TnxSqlCREATE {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlCREATEINDEX(TnxSqlNode* AParent);
  ~TnxSqlCREATEINDEX() override;
  TnxSqlCREATEINDEX(const TnxSqlCREATEINDEX&) = delete;
  TnxSqlCREATEINDEX& operator=(const TnxSqlCREATEINDEX&) = delete;

  TnxSqlIndexElement* AddElement(TnxSqlIndexElement* Element);
  TnxSqlIndexElement* GetElement(std::int32_t Index) const { return ElementList.at(std::size_t(Index)).get(); }
  std::int32_t ElementCount() const { return std::int32_t(ElementList.size()); }
  void Clear() { ElementList.clear(); }

  bool FPrimary = false;
  TnxSqlNameRef FIndexName;
  TnxSqlNameRef FIndexEngine;
  TnxSqlNameRef FTableName;
  TnxSqlNameRef FDatabaseName;
  bool FUnique = false;

  std::int32_t GetVersion() const override { return FIndexEngine.Get().empty() ? 1 : 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

 private:
  std::vector<TnxOwned<TnxSqlIndexElement>> ElementList;
};

// ---------------------------------------------------------------- DROP INDEX, DROP TABLE

class TnxSqlDROPINDEX : public TnxSqlDROP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDROP::TnxSqlDROP;

  bool FCheckExists = false;
  TnxSqlNameRef FIndexName;
  TnxSqlNameRef FTableName;
  TnxSqlNameRef FDatabaseName;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};

class TnxSqlDROPTABLE : public TnxSqlDROP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDROP::TnxSqlDROP;

  bool FCheckExists = false;
  TnxSqlNameRef FTableName;
  TnxSqlNameRef FDatabaseName;
  nxString LocationStr() const { return FTableName.Location(); }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool NeedsUnbinding() const override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};

// ---------------------------------------------------------------- ALTER TABLE

class TnxSqlALTERTABLE : public TnxSqlALTER {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlALTERTABLE(TnxSqlNode* AParent);
  ~TnxSqlALTERTABLE() override;
  TnxSqlALTERTABLE(const TnxSqlALTERTABLE&) = delete;
  TnxSqlALTERTABLE& operator=(const TnxSqlALTERTABLE&) = delete;

  // Frees the sub-nodes and forgets the constraint to drop.
  void Clear();
  // Each setter takes the node over.
  TnxSqlColumn* Col() const { return FCol.get(); }
  void SetCol(TnxSqlColumn* aCol);
  TnxSqlLiteral* DefaultValue() const { return FDefaultValue.get(); }
  void SetDefaultValue(TnxSqlLiteral* aLiteral);
  void SetElementToAdd(TnxSqlTableElement* aElement);
  TnxSqlTableConstraint* ConstraintToAdd() const { return FConstraintToAdd.get(); }
  void SetConstraintToAdd(TnxSqlTableConstraint* aConstraint);
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags);
  TnxSqlSimpleExpression* AutoIncValue() const { return FAutoIncValue.get(); }
  void SetAutoIncValue(TnxSqlSimpleExpression* aValue);
  // The new type's locale and code page; an unknown name gives -1.
  std::int32_t GetLocale();
  std::int32_t GetCodepage();

  bool FAddRequired = false;
  bool FDropRequired = false;
  TnxSqlAlteration FAlteration = saAdd;
  bool FCheckExists = false;
  TnxSqlNameRef FColumnDescription;
  TnxSqlNameRef FConstraintToDrop;
  TnxSqlDefaultType FDefaultType = dtNull;
  bool FDropDefault = false;
  TnxSqlNameRef FTableDescription;
  TnxSqlNameRef FTableName;
  TnxSqlNameRef FDatabaseName;
  TnxSqlNameRef FConstraintName;
  bool FChangeType = false;
  bool FChangeName = false;
  std::int32_t FCodepage = 0;
  TnxSqlNameRef FCollationName;
  TnxSqlNameRef FCharacterSet;
  std::int32_t FLocale = 0;
  TnxFieldType FDataType = nxtInt32;
  std::int32_t FDecimalPlaces = 0;
  std::int32_t FSize = 0;
  TnxSqlNameRef FNewName;
  TnxSqlAccessQualifier AccessQualifier = aqNopref;
  bool BestFit = false;

  std::int32_t GetVersion() const override { return FAutoIncValue ? 3 : 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool NeedsUnbinding() const override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override {}

 private:
  // Execute's steps, one per alteration.
  struct AlterRun;
  void AddColumn(AlterRun& aRun);
  void AlterColumn(AlterRun& aRun);
  void CastColumn(AlterRun& aRun);
  void DropColumn(AlterRun& aRun);
  void AddConstraint(AlterRun& aRun);
  void AddKeyConstraint(AlterRun& aRun, const std::vector<nxString>& aColumns);
  void AddForeignKeyConstraint(AlterRun& aRun, const std::vector<nxString>& aColumns);
  void DropConstraint(AlterRun& aRun);
  // A rename the engine refuses raises EnxSqlResultCode.
  void RenameTable(AlterRun& aRun);
  void SetAutoInc(AlterRun& aRun);

  TnxOwned<TnxSqlColumn> FCol;
  TnxOwned<TnxSqlTableConstraint> FConstraintToAdd;
  TnxOwned<TnxSqlLiteral> FDefaultValue;
  TnxOwned<TnxSqlTableElement> FElementToAdd;
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
  TnxOwned<TnxSqlSimpleExpression> FAutoIncValue;
};

// ---------------------------------------------------------------- module

// Counted start-up: registers the node classes of the module for node
// streaming (the table classes, then the administration classes).
void nxsqlDataDefInitialize();
void nxsqlDataDefFinalize();
