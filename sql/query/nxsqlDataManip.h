// The data-change statements and the transaction statements.
//
// Transactions: START TRANSACTION opens the database proxy's one explicit
// transaction (never nested: a second one is refused while it runs);
// COMMIT and ROLLBACK end it. The data-change statements run their own
// implicit transaction as a nested level inside it (TnxSqlImplicitTransaction).
//
// INSERT: DEFAULT VALUES and VALUES rows; every row of one statement is
// inserted in one implicit transaction that commits only when all rows
// posted, so a failing row leaves none of the statement's rows. The query
// form copies the visible columns of a plain SELECT's rows.
//
// Node streams (class name, then the fields):
//   TnxSqlBeginTransaction (version 2): Bool Snapshot (absent in version 1)
//   TnxSqlCommitTransaction, TnxSqlRollbackTransaction: nothing
//   TnxSqlINSERT (version 2): LString database (absent in version 1),
//     LString table, Bool DefaultValues; when false: Bool has column list,
//     [column list node], optional query node, optional VALUES rows node
//
// Thread safety: a statement tree is used by one thread at a time (its lock
// container); the explicit transaction state lives in the database proxy,
// which belongs to one statement.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nxllOwners.h"
#include "nxsdServerEngineNames.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlBaseRoot.h"

class TnxRequestCloseHandlerEvent;

// The implicit transaction of a data-change statement: a nested level on
// the database proxy, committed by Commit, rolled back when the guard goes
// without it (any failing code or exception).
class TnxSqlImplicitTransaction {
 public:
  explicit TnxSqlImplicitTransaction(TnxSqlDatabaseProxy& aDatabase) : itDatabase(aDatabase) {}
  ~TnxSqlImplicitTransaction();
  TnxSqlImplicitTransaction(const TnxSqlImplicitTransaction&) = delete;
  TnxSqlImplicitTransaction& operator=(const TnxSqlImplicitTransaction&) = delete;

  // Starts the level over aTables; the code (10763 for a stored table
  // inside a snapshot transaction) when it could not start.
  TnxResult Start(std::span<TnxSqlTableProxy* const> aTables);
  void Commit();

 private:
  TnxSqlDatabaseProxy& itDatabase;
  bool itActive = false;
};

// ---------------------------------------------------------------- transactions

class TnxSqlBeginTransaction : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  bool Snapshot() const { return fSnapshot; }
  void SetSnapshot(bool aValue) { fSnapshot = aValue; }

  std::int32_t GetVersion() const override { return 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override { return u" BEGIN TRANSACTION"; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
  std::int32_t TransactionDepthChange() const override { return 1; }

 private:
  bool fSnapshot = false;
};

// The shared protocol of COMMIT and ROLLBACK: no fields, nothing bound.
class TnxSqlEndTransaction : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  void Assign(const TnxSqlNode& Source) override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
  std::int32_t TransactionDepthChange() const override { return -1; }
};

class TnxSqlCommitTransaction : public TnxSqlEndTransaction {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlEndTransaction::TnxSqlEndTransaction;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override { return u" COMMIT WORK"; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};

class TnxSqlRollbackTransaction : public TnxSqlEndTransaction {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlEndTransaction::TnxSqlEndTransaction;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override { return u" ROLLBACK WORK"; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};

// ---------------------------------------------------------------- module

// Counted start-up: registers the node classes of the module.
void nxsqlDataManipInitialize();
void nxsqlDataManipFinalize();

// ---------------------------------------------------------------- INSERT

class TnxSqlINSERT : public TnxSqlColumnListOwner {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlINSERT(TnxSqlNode* AParent);
  ~TnxSqlINSERT() override;
  TnxSqlINSERT(const TnxSqlINSERT&) = delete;
  TnxSqlINSERT& operator=(const TnxSqlINSERT&) = delete;

  // The token's text when set, else the stored text; the database falls
  // back to the proxy's default database. Setting a different text drops
  // the token.
  nxString TableNameStr() const;
  void SetTableNameStr(const nxString& aValue);
  PTokenRecord TableName() const { return FTableName; }
  void SetTableName(PTokenRecord aToken) { FTableName = aToken; }
  nxString DatabaseNameStr() const;
  void SetDatabaseNameStr(const nxString& aValue);
  PTokenRecord DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName = aToken; }

  bool DefaultValues() const { return FDefaultValues; }
  void SetDefaultValues(bool aValue) { FDefaultValues = aValue; }
  // Each takes the node over (the previous one is freed); null clears.
  TnxSqlNodeList* InsertColumnList() const { return FInsertColumnList.get(); }
  void SetInsertColumnList(TnxSqlNodeList* aList);
  // The query of the query form (a TnxSqlTableExp).
  TnxSqlNode* TableExp() const { return FTableExp.get(); }
  void SetTableExp(TnxSqlNode* aQuery);
  // The VALUES rows (a TnxSqlValueListList).
  TnxSqlNode* ValueListList() const { return FValueListList.get(); }
  void SetValueListList(TnxSqlNode* aRows);
  bool IsBound() const { return Bound; }

  std::int32_t GetVersion() const override { return 2; }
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
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  void Clear();
  void ReleaseTable();
  // A target that is no table but a view is refused by name.
  void RefuseView(TnxSqlDatabaseProxy& aDatabase);
  // The target table has to close: an idle node lets it go.
  void RequestClose();
  // Binds when unbound, then inserts the rows in the implicit transaction;
  // every failure raises, a bare result code as EnxSqlResultCode
  // (nxsqlDataManipInt.h), which Execute answers as its code.
  void InsertInTransaction(TnxSqlContext* Context, std::int32_t& RowsAffected);
  // Inserts the rows of the statement's form; a post the engine refuses
  // raises EnxSqlResultCode.
  void InsertRows(TnxSqlContext* Context, std::int32_t& RowsAffected);
  // The query form: copies the visible columns of each result row.
  void InsertQueryRows(TnxSqlContext* Context, std::int32_t& RowsAffected);

  PTokenRecord FTableName = nullptr;
  nxString FTableNameStr;
  PTokenRecord FDatabaseName = nullptr;
  nxString FDatabaseNameStr;
  TnxOwned<TnxSqlNodeList> FInsertColumnList;
  bool FDefaultValues = false;
  bool Bound = false;
  bool Binding = false;
  TnxOwned<TnxSqlNode> FTableExp;
  TnxOwned<TnxSqlNode> FValueListList;
  TnxIntfPtr<InxRequestCloseHandler> siRequestClose;  // made once, given to each target proxy
  TnxRequestCloseHandlerEvent* siRequestCloseEvent = nullptr;  // held by siRequestClose
};

// ---------------------------------------------------------------- UPDATE and DELETE

class TnxSqlTableRef;
class TnxSqlCondExp;
class TnxSqlRowBuilder;
class TnxSqlSimpleExpression;
class TnxSqlFieldProxy;

// One SET item: column = expression, = NULL (no expression) or = DEFAULT.
// Stream: LString column, Bool Default, optional expression node.
class TnxSqlUpdateItem : public TnxSqlColumnDefiner {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlColumnDefiner::TnxSqlColumnDefiner;
  ~TnxSqlUpdateItem() override;

  nxString ColumnNameStr() const;
  void SetColumnNameStr(const nxString& aValue);
  PTokenRecord ColumnName() const { return FColumnName; }
  void SetColumnName(PTokenRecord aToken) { FColumnName = aToken; }
  TnxSqlSimpleExpression* Simplex() const { return FSimplex.get(); }
  // Takes the expression over.
  void SetSimplex(TnxSqlSimpleExpression* aExpression);
  bool Default() const { return FDefault; }
  void SetDefault(bool aValue) { FDefault = aValue; }
  TnxSqlFieldProxy* Field() const { return F; }
  void SetField(TnxSqlFieldProxy* aField) { F = aField; }

  void AddColumnDef(TnxSqlColumnListOwner* Target) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  void CheckTypes(TnxSqlContext* Context, bool aNonStrict);
  // The new value of the current record; = DEFAULT takes aDefault, the
  // value an insert would give the column.
  void CalcNewValue(TnxSqlContext* Context, const platform::Variant& aDefault);
  void AssignNewValue();
  void Unbind();

 private:
  PTokenRecord FColumnName = nullptr;
  nxString FColumnNameStr;
  TnxOwned<TnxSqlSimpleExpression> FSimplex;
  bool FDefault = false;
  TnxSqlFieldProxy* F = nullptr;  // the target's field, set by the bind
  platform::Variant FNewValue;
};

// The SET list, items in SET order.
class TnxSqlUpdateList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  TnxSqlUpdateItem* Item(std::int32_t aIndex) const;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override;
};

// The shared two-phase walk of UPDATE and DELETE: the row builder collects
// the ids of the qualifying records, then each is re-read by id with a
// write lock and changed or deleted, all inside one implicit transaction.
// Collecting first changes each record at most once, even when the change
// moves it within the index the search used.
class TnxSqlSearchedChange : public TnxSqlColumnListOwner {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlSearchedChange(TnxSqlNode* AParent);
  ~TnxSqlSearchedChange() override;
  TnxSqlSearchedChange(const TnxSqlSearchedChange&) = delete;
  TnxSqlSearchedChange& operator=(const TnxSqlSearchedChange&) = delete;

  TnxSqlTableRef* TableRef() const;
  // Each takes the node over (the previous one is freed).
  void SetTableRef(TnxSqlTableRef* aRef);
  TnxSqlCondExp* CondExpWhere() const;
  void SetCondExpWhere(TnxSqlCondExp* aCond);
  bool IsBound() const { return Bound; }

  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  bool RefersTo(const nxString& aTableName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 protected:
  void ClearParts();
  // Binds the SET list (UPDATE); nothing for DELETE.
  virtual void BindItems(TnxSqlContext*) {}
  virtual void UnbindItems() {}
  // Collects the ids of the qualifying records (phase one).
  std::vector<std::int64_t> CollectIds(TnxSqlContext* Context, std::int32_t& RecordsRead);
  // Opens the implicit transaction, runs aWalk over the collected ids and
  // ends it; RowsAffected is aWalk's count on success, else 0. Every
  // failure raises, a bare code as EnxSqlResultCode.
  template <class Walk>
  void RunChange(TnxSqlContext* Context, std::int32_t& RecordsRead, std::int32_t& RowsAffected, Walk&& aWalk);

  TnxOwned<TnxSqlNode> FTableRef;  // a TnxSqlTableRef
  TnxOwned<TnxSqlNode> FCondExpWhere;  // a TnxSqlCondExp or nil
  bool Bound = false;
  bool Binding = false;
  TnxOwned<TnxSqlRowBuilder> RowBuilder;

 private:
  void RequestClose();
  // Lets the target table go (closing it when the node opened it).
  void ReleaseTarget();
  TnxIntfPtr<InxRequestCloseHandler> scRequestClose;
  TnxRequestCloseHandlerEvent* scRequestCloseEvent = nullptr;  // held by scRequestClose
};

class TnxSqlDELETE : public TnxSqlSearchedChange {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSearchedChange::TnxSqlSearchedChange;
  ~TnxSqlDELETE() override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
};

class TnxSqlUPDATE : public TnxSqlSearchedChange {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlUPDATE(TnxSqlNode* AParent);
  ~TnxSqlUPDATE() override;
  TnxSqlUpdateList* UpdateList() const { return FUpdateList.get(); }
  // Takes the list over.
  void SetUpdateList(TnxSqlUpdateList* aList);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;

 protected:
  void BindItems(TnxSqlContext* Context) override;
  void UnbindItems() override;

 private:
  // Changes the qualifying rows in the statement's transaction; every
  // failure raises, a bare code as EnxSqlResultCode.
  void UpdateRows(TnxSqlContext* Context, std::int32_t& RecordsRead, std::int32_t& RowsAffected);

  TnxOwned<TnxSqlUpdateList> FUpdateList;
  std::int32_t FRowsAffected = 0;
};
