// Views: CREATE VIEW stores the statement node in the database's routine
// dictionary ("$SQL$VIEWS"); every FROM reference to a view reads the stored
// node back, simplifies it and materialises its query into a table that
// belongs to that reference (nxSqlLoadView). DROP VIEW removes a view that
// nothing stored refers to.
//
// Node streams (version 1). CREATE VIEW: LString view name, LString database
// name (the proxy's default database when none was given), optional column
// list node, the query node, WString description; the source text is kept
// in the dictionary row, not in the stream. DROP VIEW: LString view name,
// LString database name, Bool IF EXISTS.
//
// Thread safety: the routine dictionary's re-entrant lock is held for a
// whole load, so a view over a view takes it again on the same thread.
#pragma once

#include "nxllOwners.h"
#include "nxsqlDataDef.h"
#include "nxsqlTableExpSetOp.h"

class TnxSqlNodeList;

class TnxSqlCREATEVIEW : public TnxSqlCREATE {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCREATE::TnxSqlCREATE;
  ~TnxSqlCREATEVIEW() override;

  TnxSqlNodeList* ColumnList() const { return FColumnList.get(); }
  // Each setter takes the node over.
  void SetColumnList(TnxSqlNodeList* aList);
  TnxSqlTableExp* TableExp() const { return FTableExp.get(); }
  void SetTableExp(TnxSqlTableExp* aExp);
  const nxString& Source() const { return FSource; }
  void SetSource(const nxString& aValue) { FSource = aValue; }

  TnxSqlNameRef FViewName;
  TnxSqlNameRef FDatabaseName;
  TnxSqlNameRef FDescription;

  // " at line %d, pos %d" of the name token; empty without one.
  nxString ViewNameLocation() const { return FViewName.Location(); }
  // Gives aDatabase to the view and to every statement inside its query.
  void PropagateDatabase(TnxSqlDatabaseProxy* aDatabase);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  std::int32_t GetParameters() override { return 0; }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlNodeList> FColumnList;
  nxString FSource;
  TnxOwned<TnxSqlTableExp> FTableExp;
};

class TnxSqlDROPVIEW : public TnxSqlDROP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDROP::TnxSqlDROP;

  bool FCheckExists = false;
  TnxSqlNameRef FViewName;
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

// Stores aView's node stream with aDescription and aSource under the
// dictionary's lock; the dictionary refuses a blank or existing name.
void nxSqlStoreView(TnxSqlDatabaseProxy& aDatabase, const nxString& aViewName, const nxString& aDescription,
                    const TnxSqlCREATEVIEW& aView, const nxString& aSource);
// The table of one FROM reference to view aViewName of aDatabase, the
// caller's; null when there is no such view. aParent (may be null) gets
// the view text in its verbose log and is the loaded node's parent.
// Without aRows the view's query is bound and not run: the table holds its
// columns, and plans count it with the query's estimate.
TnxOwned<TnxSqlTableProxy> nxSqlLoadView(TnxSqlNode* aParent, TnxSqlContext* aContext, const nxString& aViewName,
                                         TnxSqlDatabaseProxy* aDatabase, bool aRows);

// Counted start-up: registers the two node classes and hands the loader to
// the table references.
void nxsqlViewsInitialize();
void nxsqlViewsFinalize();
