// The SQL engine component: settings, the statement list, stopping and
// start-up of the module.
#include "nxsqlEngine.h"
#include "nxsqlEngineFilter.h"
#include "nxsqlColumnCalculator.h"

#include <string>

#include "nxSQLBuild.h"
#include "nxSQLBuildExpr.h"
#include "nxSQLBuildPSM.h"
#include "nxSQLBuildRoutine.h"
#include "nxsqlProxiesMeta.h"
#include "nxSQLBuildQuery.h"
#include "nxllComponent.h"
#include "nxllConfigSettings.h"
#include "nxllLockedFuncs.h"
#include "nxllStreams.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseStream.h"
#include "nxsqlEngineInt.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsrServerEngine.h"
#include "nxsrSystemStorage.h"

PL_CLASS_INFO_IMPL(TnxSqlEngine, TnxBaseSqlEngine, "TnxSqlEngine", nullptr)

namespace {

// Written first in the settings stream; LoadSettingsFromStream refuses a stream of any other
// version before reading a field.
constexpr std::int32_t kSettingsVersion = 1;

// Each setting uses its name as its property name and starts from an empty-text default.
TnxBaseSetting* sqeAddSetting(TnxBaseSettings& aSettings, const nxString& aName, const nxString& aLabel,
                              TnxSettingType aType) {
  TnxBaseSetting* setting = aSettings.AddSetting(platform::create<TnxBaseSetting>());
  setting->SetName(aName);
  setting->Set_Label(aLabel);
  setting->SetPropertyName(aName);
  setting->SetSettingType(aType);
  setting->SetDefaultValue(platform::Variant(u""));
  return setting;
}

}  // namespace

TnxSqlEngine::TnxSqlEngine(TnxComponent* aOwner)
    : TnxBaseSqlEngine(aOwner),
      sqeStmtLogTableName(u"QueryLog"),
      sqeStatementsPadlock(platform::create<TnxPadlock>()),
      sqeKeptPadlock(platform::create<TnxPadlock>()),
      sqeHooks(std::make_shared<TnxSqlEngineHooks>(nxSqlLibraryHooks())) {
  // Registered with this engine as its argument; the destructor removes it before anything else so
  // no schema change reaches a dying engine.
  nxAddSchemaChangeListener(&TnxSqlEngine::sqeSchemaChanged, this);
}

TnxSqlEngine::~TnxSqlEngine() {
  nxRemoveSchemaChangeListener(&TnxSqlEngine::sqeSchemaChanged, this);
  // Kept trees and parked proxies go before the statement list is detached.
  ClearKeptTrees();
  // Statements still listed belong to their databases; they unlink
  // themselves when freed, so the list must not point back at a dead engine.
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  // Each remaining statement loses its engine pointer and its links; the statements themselves are
  // not freed here.
  for (TnxSqlStatement* s = sqeStatementsHead; s;) {
    TnxSqlStatement* next = s->sqsSqlEngineNext;
    s->sqsSqlEngine = nullptr;
    s->sqsSqlEnginePrev = s->sqsSqlEngineNext = nullptr;
    s = next;
  }
  sqeStatementsHead = sqeStatementsTail = nullptr;
}

void TnxSqlEngine::SetDictionaryMode(TnxSqlPSMDictionaryMode aValue) {
  CheckInactive();
  sqeDictionaryMode = aValue;
}

void TnxSqlEngine::GetConfigSettings(TnxBaseSettings& aSettings) {
  TnxBaseSqlEngine::GetConfigSettings(aSettings);
  sqeAddSetting(aSettings, u"StmtLogTableName", u"Statement Log Table Name", nxstString);
  sqeAddSetting(aSettings, u"StmtLogPathName", u"Statement Log Path Name", nxstString);
  sqeAddSetting(aSettings, u"StmtLogging", u"Statement Logging", nxstBoolean);
  // UseFieldCache is still listed so configurations keep the key, but the engine reports it as
  // false and always saves false.
  sqeAddSetting(aSettings, u"UseFieldCache", u"", nxstBoolean);
  sqeAddSetting(aSettings, u"SQLScriptFolder", u"SQL Script Folder", nxstString);
}

void TnxSqlEngine::LoadConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxBaseSqlEngine::LoadConfig(aConfig);
  sqeStmtLogTableName = aConfig.GetValue(u"StmtLogTableName", platform::Variant(sqeStmtLogTableName)).toString();
  sqeStmtLogPathName = aConfig.GetValue(u"StmtLogPathName", platform::Variant(sqeStmtLogPathName)).toString();
  // A folder that cannot be made leaves the log unopenable, not the engine.
  if (!sqeStmtLogPathName.empty()) nxForceDirectories(sqeStmtLogPathName);
  sqeStmtLogging = aConfig.GetValue(u"StmtLogging", platform::Variant(sqeStmtLogging)).toBoolean();
  // The stored value is read and discarded.
  aConfig.GetValue(u"UseFieldCache", platform::Variant(false));
  sqeSQLScriptFolder = aConfig.GetValue(u"SQLScriptFolder", platform::Variant(u"SQLScripts")).toString();
}

void TnxSqlEngine::SaveConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxBaseSqlEngine::SaveConfig(aConfig);
  aConfig.SetValue(u"StmtLogTableName", platform::Variant(sqeStmtLogTableName));
  aConfig.SetValue(u"StmtLogPathName", platform::Variant(sqeStmtLogPathName));
  aConfig.SetValue(u"StmtLogging", platform::Variant(sqeStmtLogging));
  aConfig.SetValue(u"UseFieldCache", platform::Variant(false));
  aConfig.SetValue(u"SQLScriptFolder", platform::Variant(sqeSQLScriptFolder));
}

void TnxSqlEngine::LoadSettingsFromStream(TnxReader& aReader) {
  TnxBaseSqlEngine::LoadSettingsFromStream(aReader);
  // Checked before any field is read, so a stream of another layout leaves the current settings
  // untouched.
  if (aReader.ReadInteger() != kSettingsVersion) throw EnxComponentException(this, 15498);
  sqeStmtLogTableName = aReader.ReadWideString();
  sqeStmtLogPathName = aReader.ReadWideString();
  sqeStmtLogging = aReader.ReadBoolean();
  aReader.ReadBoolean();  // UseFieldCache: ignored
  sqeSQLScriptFolder = aReader.ReadWideString();
}

void TnxSqlEngine::SaveSettingsToStream(TnxWriter& aWriter) {
  TnxBaseSqlEngine::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(kSettingsVersion);
  aWriter.WriteWideString(sqeStmtLogTableName);
  aWriter.WriteWideString(sqeStmtLogPathName);
  aWriter.WriteBoolean(sqeStmtLogging);
  // Keeps the UseFieldCache slot in the layout; LoadSettingsFromStream reads it back and ignores
  // it.
  aWriter.WriteBoolean(false);
  aWriter.WriteWideString(sqeSQLScriptFolder);
}

void TnxSqlEngine::PrepareShutdown() {
  // Every statement-log step runs under the statement padlock, closing included.
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  StmtLogClose();
}

TnxResult TnxSqlEngine::StatementAlloc(TnxAbstractDatabase* aDatabase, TnxAbstractStatement*& aStatement,
                                       TnxWord32 aTimeout) {
  // Only a server SQL database can hold statements; any other database raises before a statement
  // is made.
  auto* database = platform::objectAs<TnxSqlAbstractDatabase>(aDatabase);
  if (!database) throw EnxInternalSQLException(u"Assertion failed: the database is no server database (nxsqlEngine)");
  aStatement = platform::create<TnxSqlStatement>(this, aTimeout, database);
  return 0;
}

std::int32_t TnxSqlEngine::StatementCount() {
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  std::int32_t n = 0;
  // Counted by walking the list, so the cost grows with the number of live statements.
  for (TnxSqlStatement* s = sqeStatementsHead; s; s = s->sqsSqlEngineNext) ++n;
  return n;
}

void TnxSqlEngine::scStopping() {
  {
    TnxPadlockGuard guard(*sqeStatementsPadlock);
    StmtLogClose();
  }
  TnxBaseSqlEngine::scStopping();
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  // Each statement unlinks itself (taking the padlock again on this thread).
  while (sqeStatementsHead) {
    TnxSqlStatement* head = sqeStatementsHead;
    TnxAbstractServerObject::Free(head);
    // A statement whose freeing was deferred (a call in progress) leaves the
    // list here so the loop ends; it frees itself when the call returns.
    if (sqeStatementsHead == head) sqeUnlink(*head);
  }
  // The freed statements kept their trees and parked their proxies: a
  // stopped engine keeps none.
  ClearKeptTrees();
}

// Appends at the tail; for a list A, B, linking C sets C's prev to B, B's next to C and the tail
// to C, and on an empty list C becomes head and tail.
void TnxSqlEngine::sqeLink(TnxSqlStatement& aStatement) {
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  aStatement.sqsSqlEnginePrev = sqeStatementsTail;
  aStatement.sqsSqlEngineNext = nullptr;
  if (sqeStatementsTail)
    sqeStatementsTail->sqsSqlEngineNext = &aStatement;
  else
    sqeStatementsHead = &aStatement;
  sqeStatementsTail = &aStatement;
}

void TnxSqlEngine::sqeUnlink(TnxSqlStatement& aStatement) {
  TnxPadlockGuard guard(*sqeStatementsPadlock);
  TnxSqlStatement* prev = aStatement.sqsSqlEnginePrev;
  TnxSqlStatement* next = aStatement.sqsSqlEngineNext;
  // A statement with no neighbours is listed only when it is the head, so unlinking a statement
  // twice, or one never linked, changes nothing; for a lone statement S (head == S) head and tail
  // both become null.
  const bool listed = prev || next || sqeStatementsHead == &aStatement;
  if (!listed) return;
  if (prev)
    prev->sqsSqlEngineNext = next;
  else
    sqeStatementsHead = next;
  if (next)
    next->sqsSqlEnginePrev = prev;
  else
    sqeStatementsTail = prev;
  aStatement.sqsSqlEnginePrev = aStatement.sqsSqlEngineNext = nullptr;
}

bool TnxSqlEngine::LoadTriggersForTable(TnxSqlDatabaseProxy* aDatabase, const nxString& aTableName,
                                        TnxList*& aTriggerList) {
  // Characters at or below a space are trimmed at both ends, so "  UnnamedTable3 " becomes
  // "UnnamedTable3".
  std::size_t first = 0;
  std::size_t last = aTableName.size();
  while (first < last && aTableName[first] <= u' ') ++first;
  while (last > first && aTableName[last - 1] <= u' ') --last;
  const nxString name = aTableName.substr(first, last - first);
  // A prefix test: a result table returns False at once and leaves aTriggerList as the caller
  // passed it.
  if (name.rfind(u"UnnamedTable", 0) == 0) return false;
  aTriggerList = nullptr;
  TnxSqlPSMDictionary* dictionary = aDatabase->PsmDictionary();
  // With no class registered under this name every loaded node is refused below.
  const platform::ClassInfo* triggerClass = FindSqlNodeClass("TnxSqlCREATETRIGGER");
  dictionary->Lock();
  // The dictionary stays locked for the whole load and is unlocked on every exit, a throw
  // included.
  struct Unlock {
    TnxSqlPSMDictionary* d;
    ~Unlock() { d->Unlock(); }
  } unlock{dictionary};
  TnxSqlStringList names = dictionary->TriggerListByTarget(name);
  TnxOwned<TnxList> list;
  // A null name list means no triggers.
  for (int i = 0; names && i < names->count(); ++i) {
    TnxMemoryStream* stream = dictionary->TriggerLoadBegin(names->strings(i));
    TnxOwned<TnxSqlNode> node;
    try {
      TnxSqlPSMReader reader(*stream);
      node = TnxOwned<TnxSqlNode>(reader.ReadNode(nullptr));
    } catch (...) {
      dictionary->TriggerLoadEnd(stream);
      throw;
    }
    dictionary->TriggerLoadEnd(stream);
    if (!node || !triggerClass || !node->classInfo().inheritsFrom(*triggerClass))
      throw EnxInternalSQLException(u"Invalid class type cast");
    // The list is made only on the first trigger, so a table with none yields a null list and
    // False.
    if (!list) list = TnxOwned<TnxList>(platform::create<TnxList>());
    list->Add(node.release());
  }
  aTriggerList = list.release();
  return aTriggerList != nullptr;
}

// ---------------------------------------------------------------- start-up

namespace {

void sqeRegister() {
  // The filter and column-calculator makers go in before the component class is registered, and
  // sqeUnregister removes them in the reverse order.
  nxsqlEngineFilterInstall();
  nxsqlColumnCalculatorInstall();
  TnxRegisterableComponent::Register(TnxSqlEngine::staticClassInfo());
  // "#TABLES", "#PROCEDURES" and the other metatables open by name.
  nxSqlMetaTablesStartup();
}

void sqeUnregister() {
  nxSqlMetaTablesShutdown();
  TnxRegisterableComponent::Unregister(TnxSqlEngine::staticClassInfo());
  nxsqlColumnCalculatorRemove();
  nxsqlEngineFilterRemove();
}

TnxUseCount gEngineUseCount{0};

// The tree-builder modules the engine module uses, started and finished through the shared use
// count with it.
constexpr TnxModuleDependency kEngineDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxSQLBuildExprInitialize, nxSQLBuildExprFinalize},
    {nxSQLBuildQueryInitialize, nxSQLBuildQueryFinalize},
    {nxSQLBuildDataManipInitialize, nxSQLBuildDataManipFinalize},
    {nxSQLBuildDataDefInitialize, nxSQLBuildDataDefFinalize},
    {nxSQLBuildPSMInitialize, nxSQLBuildPSMFinalize},
    {nxSQLBuildRoutineInitialize, nxSQLBuildRoutineFinalize},
};

}  // namespace

// Counted: only the first start-up runs sqeRegister and only the last finalisation runs
// sqeUnregister.
void nxsqlEngineInitialize() { nxUseCountStart(gEngineUseCount, kEngineDependencies, sqeRegister); }

void nxsqlEngineFinalize() { nxUseCountFinish(gEngineUseCount, kEngineDependencies, sqeUnregister); }
