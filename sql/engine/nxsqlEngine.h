// The SQL engine component and its statements: the road of an SQL text from
// the server database to a compiled, bound and executed node tree, with the
// result written into the caller's stream and, when asked, a row in the
// statement log.
//
// TnxSqlEngine: the component a server engine holds as its SQL engine. It
// owns the list of live statements (doubly linked through the statements,
// under sqeStatementsPadlock), the settings every statement and database
// proxy share (PSM dictionary mode, locale, the up-calls and switches of
// nxsqlBaseHooks.h, copied from the library's table when the engine is made)
// and the statement log. Stopping frees every statement still listed and
// closes the log. REQUIRES: the SQL library is started (nxSQLLibraryInitialize)
// before an engine is made.
//
// TnxSqlStatement: ssPrepare tokenizes, parses, compiles (the tree builder),
// simplifies until nothing changes, applies leading SET PASSWORDS and binds
// the tree to the database proxy; ssExec runs the tree in a fresh context and
// writes the result stream; ssSetParams / ssGetParams move parameter values
// in and out of the tree.
//
// Kept trees: a statement of one SELECT, INSERT, UPDATE or DELETE that
// prepared and ran without a failure leaves its tree, unbound and without
// parameter values, to the engine when it is freed or prepared again; the
// next statement of the same database and client locale that prepares the
// same text takes it and only binds it; a single query block over one table
// sent directly is kept bound to its statement's proxy, which is parked, and
// taken so by the next statement that takes that proxy, the run's check of
// the binding deciding whether it binds again (a bound tree goes before its
// proxy, on its own database's calls only, or at its close). The engine
// keeps a tree from the
// text's first run on, at most kKeptTreeLimit of them and at most
// KeptTreeByteLimit bytes, a share of the memory the server engine sized for
// itself. Past a bound the oldest tree no statement took yet goes first, so
// that texts run once do not push out the trees of texts run again; only
// when every other tree was taken does the oldest of those go.
// Any schema change (nxSchemaChanged: tables built, deleted, renamed,
// restructured, indices added or dropped, and every executed statement that
// is not a query, a data change or a transaction statement) makes every kept
// tree stale, and the engine frees the stale trees then.
//
// Result streams (integers 32-bit little-endian; strings a 32-bit byte count
// and the text in the system's ANSI code page):
//   success, cursor:    handle, dictionary, live flag (1 byte), [index ID
//                       when the client version >= 20000], records read,
//                       line count, lines; position left at the live flag
//   success, no cursor: 0, rows affected, records read, line count, lines;
//                       position left at rows affected
//   failure:            the stream emptied, then the message (with the
//                       "SqlLog" custom info when the tree had a log list)
//   prepare failure:    the message appended at the stream's position
//   parameters:         TnxWriter integers: count; per entry the type, then
//                       for returning entries the length and, when above 0,
//                       list-begin, bytes, list-end; else 0
//
// Thread safety: the server statement's lock serialises the four primitives
// of one statement; the engine's padlock guards the statement list and every
// statement-log step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxllSync.h"
#include "nxsqlBaseVariantList.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlTableExpPlanTree.h"
#include "nxsrEngineBases.h"
#include "nxsrSystemStorage.h"
#include "nxsrServerEngine.h"

class TnxSqlBlock;
class TnxSqlCREATEPROC;
class TnxSqlFacParm;
class TnxSqlSELECT;
class TnxSqlStatement;
class TnxList;

// A parameter as a binding saw it: the type the client gave and, for a text
// or bytes, the value's length (expressions over it take both).
struct TnxSqlParmShape {
  std::int32_t Index;
  TnxFieldType Type;
  std::int32_t Size;
  bool operator==(const TnxSqlParmShape&) const = default;
};

// The compiled tree of a text that ran, kept for the next statement of the
// same database that prepares the same text: its tokens and the text they
// point into go with it. A single query block sent directly stays bound to
// its statement's database proxy, which is parked (Proxy set), with what the
// binding was made under; any other tree is kept unbound.
struct TnxSqlKeptTree {
  TnxSqlAbstractDatabase* Database = nullptr;
  TnxIntfPtr<InxLifetimeMonitorRef> DatabaseMonitor;
  TnxLocaleDescriptor* Locale = nullptr;
  nxString Text;
  std::uint64_t SchemaGeneration = 0;
  // What the tree, its tokens and its texts take, as estimated; of them
  // the token pages (the allocator's block pools, apart from its items).
  std::int64_t Bytes = 0;
  std::int64_t TokenPageBytes = 0;
  // How many statements took the tree so far.
  std::int32_t Uses = 0;
  std::unique_ptr<std::u16string> WideQuery;
  TTokenListPtr Tokens;
  // What a bound tree's walk found, kept for its next keeping: its one
  // query block and its parameter markers.
  TnxSqlSELECT* BoundSelect = nullptr;
  std::vector<TnxSqlFacParm*> BoundMarkers;
  std::int64_t BoundNodes = 0, BoundNodeBytes = 0;
  // A bound tree's binding record (see TnxSqlStatement::BindTree).
  std::uint64_t BindGeneration = 0;
  bool BindParmsTaken = false;
  std::vector<TnxSqlParmShape> BindParms;
  // The proxy a bound tree is bound to (not owned): the tree goes before it,
  // and serves only the statement that holds it.
  TnxSqlDatabaseProxy* Proxy = nullptr;
  // Last, so that it goes first: its nodes point into the tokens.
  TnxOwned<TnxSqlBlock> Root;
};

// The database proxy of a freed statement, with its routine dictionary open,
// kept for the next statement of the same database: a text sent to run once
// then neither makes a proxy nor opens the dictionary's tables. It is handed
// on only while no schema changed since its statement began.
struct TnxSqlParkedProxy {
  TnxSqlAbstractDatabase* Database = nullptr;
  TnxIntfPtr<InxLifetimeMonitorRef> DatabaseMonitor;
  std::uint64_t SchemaGeneration = 0;
  TnxSqlDatabaseProxy* Proxy = nullptr;  // owned
};

class TnxSqlEngine : public TnxBaseSqlEngine {
  PL_CLASS_INFO_DECL()
  friend class TnxSqlStatement;

 public:
  explicit TnxSqlEngine(TnxComponent* aOwner = nullptr);
  ~TnxSqlEngine() override;

  void GetConfigSettings(TnxBaseSettings& aSettings) override;
  void LoadConfig(TnxBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TnxBaseComponentConfiguration& aConfig) override;
  void LoadSettingsFromStream(TnxReader& aReader) override;
  void SaveSettingsToStream(TnxWriter& aWriter) override;
  void PrepareShutdown() override;
  // Drops the trees kept for aDatabase.
  void DatabaseClosing(TnxAbstractDatabase* aDatabase) override;
  TnxResult StatementAlloc(TnxAbstractDatabase* aDatabase, TnxAbstractStatement*& aStatement,
                           TnxWord32 aTimeout) override;

  // The triggers stored for aTableName as TnxSqlCREATETRIGGER nodes (the
  // caller owns the list and the nodes); False when none. Result tables
  // ("UnnamedTable...") never touch the dictionary.
  bool LoadTriggersForTable(TnxSqlDatabaseProxy* aDatabase, const nxString& aTableName, TnxList*& aTriggerList);

  TnxSqlPSMDictionaryMode DictionaryMode() const { return sqeDictionaryMode; }
  // Only while inactive.
  void SetDictionaryMode(TnxSqlPSMDictionaryMode aValue);
  bool StmtLogging() const { return sqeStmtLogging; }
  void SetStmtLogging(bool aValue) { sqeStmtLogging = aValue; }
  const nxString& StmtLogTableName() const { return sqeStmtLogTableName; }
  void SetStmtLogTableName(const nxString& aValue) { sqeStmtLogTableName = aValue; }
  const nxString& StmtLogPathName() const { return sqeStmtLogPathName; }
  void SetStmtLogPathName(const nxString& aValue) { sqeStmtLogPathName = aValue; }
  bool UseFieldCache() const { return false; }
  void SetUseFieldCache(bool) {}
  const nxString& SQLScriptFolder() const { return sqeSQLScriptFolder; }
  void SetSQLScriptFolder(const nxString& aValue) { sqeSQLScriptFolder = aValue; }
  std::int32_t LCID() const { return FLCID; }
  void SetLCID(std::int32_t aValue) { FLCID = aValue; }
  // The up-calls and switches the proxies of this engine's statements share;
  // change them only while no statement of the engine runs.
  TnxSqlSharedHooks SharedHooks() const { return sqeHooks; }
  TnxSqlEngineHooks& Hooks() { return *sqeHooks; }
  TnxSqlSwitches& Switches() { return sqeHooks->Switches; }

  // Live statements, counted under the padlock.
  std::int32_t StatementCount();
  // The session that holds the statement log open (null when closed).
  TnxAbstractSession* StmtLogSession() const { return sqeStmtLogSession; }

  // Compiled trees kept for reuse (nxsqlEngineCache.cpp). At most
  // kKeptTreeLimit and KeptTreeByteLimit bytes, the oldest tree never taken
  // dropped first; a schema change, the death of the database or the
  // engine's stopping drops them.
  static constexpr std::size_t kKeptTreeLimit = 128;
  // The bytes kept trees may take when the server engine sized itself to
  // aMemoryBudget bytes: 1/128 of it, at least 1 MB.
  static std::int64_t KeptTreeByteLimit(std::int64_t aMemoryBudget);
  // The kept trees a statement could still take.
  std::int32_t KeptTreeCount();
  // What every tree held takes, stale ones included; of it, the token pages.
  std::int64_t KeptTreeBytes();
  std::int64_t KeptTokenPageBytes();
  // Drops what the engine keeps for the next statements: the kept trees and
  // the parked database proxies (whose routine dictionaries hold tables).
  void ClearKeptTrees();
  // Bound trees no longer kept (stale, or pushed out) wait until a call of
  // their own database, or the end of their proxy, frees them: a live
  // database's cursors are closed on its own calls. Not counted in
  // KeptTreeBytes.
  std::int32_t RetiredBoundTrees();
  // Frees the trees bound to aProxy, then the proxy; clears aProxy.
  void ReleaseProxy(TnxSqlDatabaseProxy*& aProxy);

 protected:
  void scStopping() override;

 private:
  // Statement log (nxsqlEngineLog.cpp); both steps under the padlock and
  // never raising.
  std::vector<std::uint8_t> StmtLogStart(TnxSqlStatement& aStatement, bool& aStarted);
  void StmtLogFinish(std::vector<std::uint8_t>& aBookmark, const nxString& aMessage, TnxResult aResult);
  void StmtLogClose();
  void sqeLink(TnxSqlStatement& aStatement);
  void sqeUnlink(TnxSqlStatement& aStatement);
  // The kept tree for this database, locale and text, compiled under the
  // current schema generation; False when there is none. Drops the stale.
  // A bound tree is taken only with the proxy it is bound to (aProxy).
  bool TakeKeptTree(TnxSqlAbstractDatabase* aDatabase, TnxLocaleDescriptor* aLocale, const nxString& aText,
                    TnxSqlKeptTree& aTree, const TnxSqlDatabaseProxy* aProxy);
  // Moves the trees bound to aProxy, kept or retired, to aTrees. Under the padlock.
  void sqeTakeTreesOf(const TnxSqlDatabaseProxy* aProxy, std::vector<TnxSqlKeptTree>& aTrees);
  // Moves aTree to aDropped when it may be freed on a call of aCaller (an
  // unbound tree, or one of aCaller or of a dead database), else to the
  // retired list. Under the padlock.
  void sqeRetire(TnxSqlKeptTree&& aTree, const TnxSqlAbstractDatabase* aCaller,
                 std::vector<TnxSqlKeptTree>& aDropped);
  // Moves the retired trees of aDatabase and of dead databases to aDropped.
  void sqeSweepRetired(const TnxAbstractDatabase* aDatabase, std::vector<TnxSqlKeptTree>& aDropped);
  // Keeps the tree when it fits aByteLimit and no tree of its text is kept;
  // else frees it.
  void KeepTree(TnxSqlKeptTree&& aTree, std::int64_t aByteLimit);
  // A parked proxy for aDatabase made with these settings and still fresh,
  // or nil. Frees the stale ones of aDatabase and those of dead databases.
  // aSnapshotRead: one made inside a snapshot transaction (or one made outside).
  TnxSqlDatabaseProxy* TakeParkedProxy(TnxSqlAbstractDatabase* aDatabase, std::int32_t aLCID,
                                       TnxSqlPSMDictionaryMode aMode, bool aSnapshotRead, std::uint64_t aGeneration);
  // Takes aProxy over (freeing it when it cannot be parked) and clears it.
  void ParkProxy(TnxSqlAbstractDatabase* aDatabase, std::uint64_t aGeneration, TnxSqlDatabaseProxy*& aProxy);
  void ClearParkedProxies();
  // The schema change listener: frees the stale trees.
  static void sqeSchemaChanged(void* aEngine);

  bool sqeStmtLogging = false;
  TnxAbstractDatabase* sqeStmtLogDatabase = nullptr;
  TnxAbstractSession* sqeStmtLogSession = nullptr;
  TnxIntfPtr<TnxsdCursorWrapper> sqeStmtLogTable;
  std::int32_t sqeStmtBookmarkSize = 0;
  nxString sqeStmtLogTableName;
  nxString sqeStmtLogPathName;
  TnxOwned<TnxPadlock> sqeStatementsPadlock;
  TnxSqlStatement* sqeStatementsHead = nullptr;
  TnxSqlStatement* sqeStatementsTail = nullptr;
  nxString sqeSQLScriptFolder;
  TnxSqlPSMDictionaryMode sqeDictionaryMode = dmPersistant;
  std::int32_t FLCID = 0x800;
  TnxOwned<TnxPadlock> sqeKeptPadlock;
  std::vector<TnxSqlKeptTree> sqeKept;  // oldest first
  std::vector<TnxSqlKeptTree> sqeRetired;  // under sqeKeptPadlock
  std::vector<TnxSqlParkedProxy> sqeParked;  // under sqeKeptPadlock; one per database at most
  std::int64_t sqeKeptBytes = 0;
  std::shared_ptr<TnxSqlEngineHooks> sqeHooks;
};

class TnxSqlStatement : public TnxServerStatement {
  PL_CLASS_INFO_DECL()
  friend class TnxSqlEngine;

 public:
  TnxSqlStatement(TnxSqlEngine* aSqlEngine, std::uint32_t aTimeout, TnxSqlAbstractDatabase* aDatabase);
  ~TnxSqlStatement() override;

  void AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer, bool aIncludeChildren) override;
  void PrepareDestroy() override;

  TnxResult ssPrepare(TnxStatementType aStatementType, const nxString& aQueryText, TStream* aStream) override;
  TnxResult ssExec(TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aStream) override;
  TnxResult ssSetParams(TnxSqlParamList& aParams, TStream* aStream) override;
  TnxResult ssGetParams(TnxSqlParamList& aParams, TStream* aStream) override;

  TnxSqlDatabaseProxy* DatabaseProxy() const { return sqsDatabaseProxy; }
  TnxSqlBlock* RootNode() const { return sqsRootNode.get(); }
  // The procedure of a statement prepared as a stored-procedure call.
  TnxSqlCREATEPROC* StoredProc() const { return sqsStoredProc.get(); }
  const nxString& Source() const { return sqsSource; }
  TnxSqlEngine* SqlEngine() const { return sqsSqlEngine; }
  // How often the tree was bound from its text: at its preparation and at
  // each run whose inputs differed from its binding's.
  std::int64_t Bindings() const { return sqsBindings; }
  // The plan tree of the statement's query (an EXPLAIN's query for an
  // EXPLAIN; nil for any other statement), made without reading a row. It
  // is kept with the binding and stamped with what the binding was made
  // under; the check of the binding runs first, so a stale binding is made
  // again before a tree is, and a binding made again drops the tree.
  const TnxSqlPlanNode* PlanTree();

 private:
  using TsqsParmShape = TnxSqlParmShape;
  void PrepareSqlText(const nxString& aText);
  // Binds the prepared tree to the statement's database and records what
  // the binding was made under.
  void BindTree();
  // The binding's inputs checked before a run: where any differs, the text
  // is prepared and bound again, the parameters' values kept. aLive: a run
  // for a live result, which a binding kept by the engine was not made for.
  void CheckBinding(bool aLive = false);
  std::vector<TsqsParmShape> ParmShapes() const;
  // Tells every root of the tree with parameters that their values changed.
  void NoteParametersChanged();
  void PrepareStoredProc(const nxString& aName);
  void AcquireProxy();
  void FreeTree();
  // Hands a reusable tree to the engine, unbound; False leaves it here.
  bool KeepTree();
  // At the statement's end, before its proxy is parked: hands a single
  // query block sent directly to the engine bound to that proxy; False
  // leaves it here.
  bool KeepBoundTree();
  TnxLocaleDescriptor* ClientLocale();
  void WriteSuccess(TStream& aStream, TnxAbstractCursor* aCursor, bool aLive, std::int32_t aRowsAffected,
                    std::int32_t aRecordsRead);

  TnxSqlEngine* sqsSqlEngine;
  TnxSqlStatement* sqsSqlEnginePrev = nullptr;
  TnxSqlStatement* sqsSqlEngineNext = nullptr;
  TTokenListPtr sqsTokens;
  TnxOwned<TnxSqlBlock> sqsRootNode;
  nxString sqsSource;
  TnxOwned<TnxSqlCREATEPROC> sqsStoredProc;
  TnxIntfPtr<InxTypedVariantList> sqsStoredProcParms;  // one slot per procedure parameter
  TnxSqlDatabaseProxy* sqsDatabaseProxy = nullptr;
  // The text the tokens point into; a heap string so its buffer never moves.
  std::unique_ptr<std::u16string> sqsWideQuery;
  // The schema generation the tree was compiled under.
  std::uint64_t sqsSchemaGeneration = 0;
  // How many statements before this one took the tree from the engine.
  std::int32_t sqsTreeUses = 0;
  // The schema generation when the proxy was acquired.
  std::uint64_t sqsProxyGeneration = 0;
  // The binding was taken from the engine: made for a result that is not live.
  bool sqsKeptBinding = false;
  // What KeepBoundTree's walk found for this binding (nil: not walked yet).
  TnxSqlSELECT* sqsBoundSelect = nullptr;
  std::vector<TnxSqlFacParm*> sqsBoundMarkers;
  // The tree's node count and bytes at the walk: a node made or freed since
  // (a marker copied by a run) makes it walk again.
  std::int64_t sqsBoundNodes = 0, sqsBoundNodeBytes = 0;
  // One SELECT, INSERT, UPDATE or DELETE without switches or temporary
  // tables: it changes no schema, and its tree can serve the same text again.
  bool sqsPlain = false;
  // Only queries, data changes and transaction statements.
  bool sqsSchemaNeutral = false;
  // Prepared and run without a failure: the tree may be kept when freed.
  bool sqsReusable = false;
  // What the binding was made under: the schema generation its tree was
  // compiled in (every table, view, index and routine it reads is of that
  // generation or older; 0: no binding to keep) and the parameters of its
  // first run (a binding made before any value takes the first run's, as a
  // fresh statement does).
  std::uint64_t sqsBindGeneration = 0;
  bool sqsBindParmsTaken = false;
  std::vector<TsqsParmShape> sqsBindParms;
  std::int64_t sqsBindings = 0;
  // The plan tree and the binding record it was made under.
  TnxSqlPlanTree sqsPlanTree;
  std::uint64_t sqsPlanGeneration = 0;
  std::vector<TsqsParmShape> sqsPlanParms;
};

// Counted start-up of the engine module: the tree builder, then the
// component class registration and the statement proxy hook.
void nxsqlEngineInitialize();
void nxsqlEngineFinalize();
