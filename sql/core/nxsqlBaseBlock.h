// Statement blocks: BEGIN ... END (with ATOMIC) and the script block that
// the statement engine builds, binds and executes for every SQL text. Part
// of nxsqlBase.
//
// Script run: the #OPT switches are applied to their owners, the #T
// deadline is set, the options AUTOCOMMITONDDL and NO_PROCESSING are read
// from the owner statement; without AUTOCOMMITONDDL a DDL statement inside
// an explicit transaction refuses the whole script before anything runs;
// with it the open transaction is committed before the DDL statement and a
// new one started after it. An exception aborts an open explicit
// transaction. The first non-zero statement result stops the script and is
// its result.
//
// ATOMIC: the block's statements run in a transaction of its own. A start
// that fails ends the block with that result before any statement runs; a
// statement's non-zero result or an exception rolls the transaction back.
//
// Node stream layout of both blocks: Int statement count, that many nodes
// (each a root node), Bool Atomic.
//
// NoProcessingCount: the calling thread's count of scripts running with
// NO_PROCESSING "1"; the data statements refuse to run while it is above 0.
//
// Thread safety: a block runs on the calling thread under its lock container.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nxsqlBaseRoot.h"
#include "nxllOwners.h"
#include "nxsqlBaseVariantList.h"
#include "plDateTime.h"
#include "plStringList.h"

class TnxSqlRunStore;

extern thread_local std::int32_t NoProcessingCount;

class TnxSqlStatementBlock : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlStatementBlock() override;

  // Appends and owns Statement; null is ignored.
  void AddStatement(TnxSqlRootNode* Statement);
  void Clear();

  // Added after the root node's operations.
  virtual bool IsPsmBlock() const { return false; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  // Runs the statements through an execution scope of Context: the main
  // scope when Context has none yet, else a nested one.
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  // The first statement's step that changes something; the rest wait.
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

  bool Atomic() const { return FAtomic; }
  void SetAtomic(bool aValue) { FAtomic = aValue; }
  // The statements as plain pointers (a view: size, empty, [i], for).
  auto StatementList() const { return nxOwnedItems(FStatementList); }

  bool AnyViewsBound = false;

 protected:
  // Copies the statements of Source (cloned under this block).
  void AssignStatements(const TnxSqlStatementBlock& Source);
  bool SameStatements(const TnxSqlStatementBlock& Other) const;
  // Runs the statements in order; a statement that fails with a code
  // raises it as EnxSqlResultCode.
  void RunStatements(TnxSqlContext* Context, bool aNested, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                     std::int32_t& RecordsRead, std::int32_t& RowsAffected);

  bool FAtomic = false;
  std::vector<TnxOwned<TnxSqlRootNode>> FStatementList;
};

// One #OPT pragma: the owner, the option and the value (null clears it).
class TnxSqlCustomSwitch : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlCustomSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue)
      : FSwitchName(aItem), FSwitchGroup(aGroup), FSwitchValue(aValue) {}

  PTokenRecord FSwitchName;
  PTokenRecord FSwitchGroup;
  PTokenRecord FSwitchValue;
};

// The statement log: each line starts with the milliseconds since the
// previous one, six digits at least, as "[000012] ".
class TnxSqlLogList : public platform::TStringList {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlLogList() { setCaseSensitive(false); }
  std::int32_t Add(const nxString& S);

  std::uint32_t LastLog = 0;

 private:
  bool FHasLine = false;
};

// The engine's version as the log's first line shows it.
inline constexpr double nxSqlEngineVersion = 4.7501;

class TnxSqlBlock : public TnxSqlStatementBlock {
  PL_CLASS_INFO_DECL()
 public:
  // A script block is always a tree root: AParent is ignored.
  explicit TnxSqlBlock(TnxSqlNode* AParent = nullptr);
  ~TnxSqlBlock() override;

  // The script run. Note the order: rows affected fourth, records read
  // fifth, the reverse of every statement's Execute; each statement gets
  // them in its own order.
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RowsAffected, std::int32_t& aRecordsRead) override;

  void BindDatabase(TnxSqlDatabaseProxy* aDatabase, TnxLocaleDescriptor* DefaultStringLiteralLocale);
  // Applies the #OPT switches to the owner statement and its database,
  // transaction context and session.
  void ApplySwitches();

  // Index must lie in 0 .. ParmCount - 1.
  void SetParameter(std::int32_t Index, const platform::Variant& Value, TnxParamType aParamType,
                    TnxLocaleDescriptor* aLocale, TnxFieldType aFieldType);
  platform::Variant GetParameter(std::int32_t Index, TnxParamType aParamType);

  bool FeatureEnabled(const nxString& FeatureName, bool DefaultValue);
  // Takes the three tokens of one #OPT pragma; aValue null clears the option.
  void AddSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue);

  void SetLogging(bool aValue);
  void SetVerboseLogging(bool aValue);
  // Copies the names and their on flags (non-null object); null is ignored.
  void SetFeatureSwitches(const platform::TStringList* aSwitches);
  TnxSqlRootNode* GetLastStatement() const;

  void LogNormal(const nxString& S) override;
  void LogVerbose(const nxString& S) override;
  bool GetLogging() const override { return FLogging; }
  bool GetVerboseLogging() const override { return FVerboseLogging; }
  void Indent() override { ++FIndentation; }
  void Outdent() override {
    if (FIndentation > 0) --FIndentation;
  }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  nxString ToString() const override;
  // One pass over the statements that allow it, each simplified until it
  // stops changing; True when any changed.
  bool Simplify(TnxSqlContext* Context) override;
  // The single statement's answers; more or fewer statements raise.
  TnxSqlTriStateBool EvaluateWhere(TnxSqlContext* Context) override;
  platform::Variant EvaluateFirst(TnxSqlContext* Context) override;
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TnxSqlContext* aContext) override;

  TnxAbstractStatement* OwnerStatement() const { return FOwnerStatement; }
  // The statement that runs the script and the database proxy it acquired
  // (the proxy nodes bind to before the script is bound).
  void SetOwnerStatement(TnxAbstractStatement* aStatement, TnxSqlDatabaseProxy* aProxy) {
    FOwnerStatement = aStatement;
    FOwnerProxy = aProxy;
  }
  TnxSqlDatabaseProxy* OwnerProxy() const { return FOwnerProxy; }
  // The run store of the script's last execution (what its query runs left,
  // nxsqlTableExpRuns.h); nil before the first and after the binding went.
  const std::shared_ptr<TnxSqlRunStore>& LastRuns() const { return FLastRuns; }
  void KeepLastRuns(std::shared_ptr<TnxSqlRunStore> aRuns) { FLastRuns = std::move(aRuns); }
  PTokenRecord TimeoutStr() const { return FTimeoutStr; }
  bool HasSwitches() const { return !Switches.empty(); }
  void SetTimeoutStr(PTokenRecord aToken) { FTimeoutStr = aToken; }
  TnxSqlLogList* LogList() const { return FLogList.get(); }
  const platform::TStringList* FeatureSwitches() const { return FFeatureSwitches.get(); }
  platform::DateTime StartDateTime() const { return FStartDateTime; }
  platform::DateTime StartTime() const { return FStartTime; }
  bool Logging() const { return FLogging; }
  bool VerboseLogging() const { return FVerboseLogging; }

  std::int32_t ParmCount = 0;
  TnxIntfPtr<InxTypedVariantList> ParmList;

 private:
  void CheckParameterIndex(std::int32_t Index, const char16_t* aWhat) const;
  // Refuses DDL inside a transaction before anything runs.
  void CheckDDLInTransaction(TnxSqlContext* Context);
  // Runs the script's statements; every failure raises, a statement's code
  // (or a user transaction that did not start again after DDL) as
  // EnxSqlResultCode.
  void RunScript(TnxSqlContext* Context, bool aAutoCommit, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                 std::int32_t& RowsAffected, std::int32_t& aRecordsRead);

  std::int32_t FIndentation = 0;
  bool FLogging = false;
  bool FVerboseLogging = false;
  std::unique_ptr<platform::TStringList> FFeatureSwitches;
  std::unique_ptr<TnxSqlLogList> FLogList;
  platform::DateTime FStartDate{};
  platform::DateTime FStartDateTime{};
  platform::DateTime FStartTime{};
  PTokenRecord FTimeoutStr = nullptr;
  std::vector<TnxOwned<TnxSqlCustomSwitch>> Switches;
  TnxAbstractStatement* FOwnerStatement = nullptr;
  TnxSqlDatabaseProxy* FOwnerProxy = nullptr;
  std::shared_ptr<TnxSqlRunStore> FLastRuns;
};
