// Triggers: CREATE [OR ALTER] TRIGGER stores the node in the database's
// routine dictionary ("$SQL$TRIGGERS", with its target table); the stored
// node runs its body for one record change (ExecuteBody) with the OLD and
// NEW rows as pseudo tables. No record operation of this system calls
// ExecuteBody: triggers are stored, listed, consulted by the dependency
// tests and dropped. DROP TRIGGER removes one.
//
// Node stream of CREATE TRIGGER (version 2): Int 47501; Int locale id of
// the default string locale (0 for none); LString trigger, database (the
// proxy's default database when none was given) and target table; WString
// description; Int intercept set (bit 0 insert, 1 update, 2 delete); Int
// trigger type; the body node; WString source; optional UPDATE OF column
// list; LString OLD alias, NEW alias; optional WHEN condition.
// DROP TRIGGER (version 1): LString trigger, database; Bool IF EXISTS.
//
// Thread safety: the pseudo tables are fields of the node, so one node runs
// one record change at a time, in the calling thread.
#pragma once

#include <vector>

#include "nxllOwners.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlDataDef.h"
#include "nxsqlProxiesMetaRoutines.h"

class TnxSqlCondExp;
class TnxSqlNodeList;
class TnxLocaleDescriptor;

class TnxSqlCREATETRIGGER : public TnxSqlCREATE, public InxSqlTriggerDefinition {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCREATE::TnxSqlCREATE;
  ~TnxSqlCREATETRIGGER() override;

  TnxSqlStatementBlock* Block() const { return FBlock.get(); }
  // Each setter takes the node over.
  void SetBlock(TnxSqlStatementBlock* aBlock);
  void SetUpdateColumnList(TnxSqlNodeList* aList);
  void SetTriggerCond(TnxSqlCondExp* aCond);
  void AddIntercept(TnxSqlTriggerEvent aEvent) { FTriggerIntercept |= std::uint8_t(1u << aEvent); }
  std::uint8_t TriggerIntercept() const { return FTriggerIntercept; }
  TnxSqlTableProxy* OldProxy() const { return FOldProxy; }
  TnxSqlTableProxy* NewProxy() const { return FNewProxy; }

  TnxSqlNameRef FDescription;
  TnxSqlNameRef FTriggerName;
  TnxSqlNameRef FDatabaseName;
  TnxSqlNameRef FTargetTable;
  TnxSqlNameRef FOldAlias;
  TnxSqlNameRef FNewAlias;
  TnxSqlTriggerType FTriggerType = ttBefore;
  std::int32_t StreamVersion = 0;
  nxString FSource;

  // " at line %d, pos %d" of the target table's token; empty without one.
  nxString TableNameLocationStr() const { return FTargetTable.Location(); }

  // Runs the body for one record change of Cursor's table: OldRecord and
  // NewRecord (either may be null) become the OLD and NEW rows. Answers the
  // body's code, 0 when the UPDATE OF list or the WHEN condition kept it
  // from running. The record buffers stay the caller's.
  TnxResult ExecuteBody(TnxSqlAbstractCursor* Cursor, std::uint8_t* NewRecord, std::uint8_t* OldRecord,
                        TnxEngineAction aAction, TnxLocaleDescriptor* DefaultStringLiteralLocale);

  // ---- InxSqlTriggerDefinition
  TnxSqlTriggerType TriggerType() const override { return FTriggerType; }
  bool HasTriggerEvent(TnxSqlTriggerEvent aEvent) const override { return (FTriggerIntercept >> aEvent) & 1u; }
  TnxSqlNode* TriggerCond() const override;
  TnxSqlNode* UpdateColumnList() const override;
  nxString NewAliasStr() const override { return FNewAlias.Get(); }
  nxString OldAliasStr() const override { return FOldAlias.Get(); }

  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  std::int32_t GetVersion() const override { return 2; }
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  // Whether a run for this change may go ahead (UPDATE OF, then WHEN).
  bool ShouldRun(TnxSqlContext& aContext);

  TnxOwned<TnxSqlStatementBlock> FBlock;
  std::uint8_t FTriggerIntercept = 0;
  TnxSqlTableProxy* FNewProxy = nullptr;  // only during a run; freed by the run
  TnxSqlTableProxy* FOldProxy = nullptr;  // only during a run; freed by the run
  TnxOwned<TnxSqlNodeList> FUpdateColumnList;
  TnxOwned<TnxSqlCondExp> FTriggerCond;
  std::vector<TnxSqlLocalItem> FLocals;
  bool FLocalsBuilt = false;
  TnxOwned<TnxLocaleDescriptor> FDefaultStringLocale;
};

class TnxSqlDROPTRIGGER : public TnxSqlDROP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDROP::TnxSqlDROP;

  bool FCheckExists = false;
  TnxSqlNameRef FTriggerName;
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
