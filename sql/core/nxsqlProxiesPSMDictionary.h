// The stored-routine dictionary of one database: procedures, functions,
// triggers and views kept as node streams in four encrypted system tables of
// the database itself. Part of nxsqlProxies.
//
// Tables ("$SQL$PROCEDURES", "$SQL$FUNCTIONS", "$SQL$VIEWS"): Name
// NullString(128) required, Description WideString(128), Code Blob (the node
// stream of the routine's CREATE node), Source BlobWideMemo, Filler
// ByteArray(16). "$SQL$TRIGGERS": Name, Target (NullString(128) required),
// Description, Code, Source, Order Word32, Disabled Boolean, Filler. Index
// ixName (unique, case-insensitive) on every table, ixTarget (duplicates,
// case-insensitive) on triggers. 4 KB blocks, encrypted by "nx1xdefault"
// under a built-in password that the dictionary gives the session.
//
// Calling order: Lock, work, Unlock (also on failure; TnxSqlPSMLock does it).
// To store: add-begin answers an empty stream, the caller writes the CREATE
// node into it, add-end stores it and frees it. To load: load-begin answers
// the stream at position 0, the caller reads the node, load-end frees it.
// Lists are case-insensitive string lists that the caller frees.
//
// Thread safety: the padlock serialises all use across the sessions of the
// database and may be nested by one thread. Every operation but the mode
// checks expects it held.
#pragma once

#include <cstdint>

#include "nxllStreams.h"
#include "nxllSync.h"
#include "nxsqlProxiesDatabase.h"
#include "plStringList.h"

NX_DECLARE_EXCEPTION(EnxSqlPSMException, EnxBaseException)

class TnxDatabaseResolverHub;
class TnxTriggerResolver;
class TnxStoredProcsResolver;

// The password of the system tables.
inline constexpr char16_t kNxSqlSystemTablePassword[] = u"{7D3E19A4-6B20-4C5F-9E8A-21F0C4B6D873}";

using TnxSqlStringList = TnxOwned<platform::TStringList>;

class TnxSqlPSMDictionary : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // Opens, creates or converts the four tables unless aMode is dmDisabled;
  // 10503 when one of them cannot be opened, but 9221 ("... is in use by
  // another process.") when the cause was that another open holds its file.
  // aReadOnly (a snapshot transaction's): the tables that exist are opened
  // read-only, none is made or converted, a missing one holds nothing, and
  // every change raises 10763.
  TnxSqlPSMDictionary(TnxSqlDatabaseProxy* aDatabase, TnxSqlPSMDictionaryMode aMode, bool aReadOnly = false);
  ~TnxSqlPSMDictionary() override;
  TnxSqlPSMDictionary(const TnxSqlPSMDictionary&) = delete;
  TnxSqlPSMDictionary& operator=(const TnxSqlPSMDictionary&) = delete;

  // ---- procedures
  TnxMemoryStream* ProcedureAddBegin(const nxString& Name, bool aCanOverwrite);
  // Takes PSMStream over and frees it on every path.
  void ProcedureAddEnd(const nxString& Name, const nxString& Description, const nxString& Source,
                       TnxMemoryStream* PSMStream, bool aCanOverwrite);
  void ProcedureDrop(const nxString& Name);
  bool ProcedureExists(const nxString& Name);
  TnxMemoryStream* ProcedureLoadBegin(const nxString& Name);
  void ProcedureLoadEnd(TnxMemoryStream* PSMStream);
  bool ProcedureQueryInfo(const nxString& Name, nxString& Description, nxString& Source);
  TnxSqlStringList ProcedureList();
  bool AnyProcedureRefersTo(const nxString& aTableName, nxString& Name);
  bool AnyProcedureRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& Name);

  // ---- functions
  TnxMemoryStream* FunctionAddBegin(const nxString& Name, bool aCanOverwrite);
  void FunctionAddEnd(const nxString& Name, const nxString& Description, const nxString& Source,
                      TnxMemoryStream* PSMStream, bool aCanOverwrite);
  void FunctionDrop(const nxString& Name);
  bool FunctionExists(const nxString& Name);
  TnxMemoryStream* FunctionLoadBegin(const nxString& Name);
  void FunctionLoadEnd(TnxMemoryStream* PSMStream);
  bool FunctionQueryInfo(const nxString& Name, nxString& Description, nxString& Source);
  TnxSqlStringList FunctionList();
  bool AnyFunctionRefersTo(const nxString& aTableName, nxString& Name);
  bool AnyFunctionRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& Name);

  // ---- triggers
  TnxMemoryStream* TriggerAddBegin(const nxString& Name, bool aCanOverwrite);
  void TriggerAddEnd(const nxString& aTriggerName, const nxString& aTargetTableName, const nxString& aDescription,
                     const nxString& aSource, TnxMemoryStream* PSMStream, bool aCanOverwrite);
  void TriggerDrop(const nxString& Name);
  bool TriggerExists(const nxString& Name);
  TnxMemoryStream* TriggerLoadBegin(const nxString& Name);
  void TriggerLoadEnd(TnxMemoryStream* PSMStream);
  bool TriggerQueryInfo(const nxString& TriggerName, nxString& TargetTableName, nxString& Description,
                        nxString& Source);
  TnxSqlStringList GetTriggerList();
  TnxSqlStringList TriggerListByTarget(const nxString& aTargetTableName);
  bool AnyTriggerRefersTo(const nxString& aTableName, nxString& Name);
  bool AnyTriggerRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& Name);

  // ---- views (never overwritten)
  TnxMemoryStream* ViewAddBegin(const nxString& ViewName);
  void ViewAddEnd(const nxString& ViewName, const nxString& Description, const nxString& Source,
                  TnxMemoryStream* PSMStream);
  void ViewDrop(const nxString& Name);
  bool ViewExists(const nxString& Name);
  TnxMemoryStream* ViewLoadBegin(const nxString& Name);
  void ViewLoadEnd(TnxMemoryStream* PSMStream);
  bool ViewQueryInfo(const nxString& Name, nxString& Description, nxString& Source);
  TnxSqlStringList ViewList();
  bool AnyViewRefersTo(const nxString& aTableName, nxString& Name);
  bool AnyViewRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& Name);

  // ---- lock and the rest
  void Lock();
  void Unlock();
  // The system tables' cursors get aPass; their encryption engine stays.
  void ChangeSystemPassword(const nxString& aEnc, const nxString& aPass);
  // 12289 in dmDisabled.
  void CheckEnabled() const;

  TnxSqlPSMDictionaryMode Mode() const { return FMode; }
  bool ReadOnly() const { return FReadOnly; }
  TnxSqlDatabaseProxy* Database() const { return FDatabase; }
  TnxDatabaseResolverHub* FunctionResolverHub() const { return FFunctionResolverHub; }
  TnxTriggerResolver* TriggerResolver() const { return FTriggerResolver; }
  TnxStoredProcsResolver* StoredProcsResolver() const { return FStoredProcsResolver; }
  std::int32_t LockCount() const { return FLocked; }

  TnxSqlTableProxy* ProcedureTable = nullptr;
  TnxSqlTableProxy* FunctionTable = nullptr;
  TnxSqlTableProxy* TriggerTable = nullptr;
  TnxSqlTableProxy* ViewTable = nullptr;

 private:
  enum Kind : std::uint8_t { kProcedure, kFunction, kTrigger, kView };
  // The resolvers and the tables; also when the constructor fails.
  void FreeParts();
  TnxSqlTableProxy*& TableOf(Kind aKind);
  // Nil when the table cannot be opened; aInUse tells that another open
  // holds its file, aMissing that it does not exist.
  TnxSqlTableProxy* OpenTable(Kind aKind, bool aWritable, bool& aInUse, bool& aMissing);
  void CreateTable(Kind aKind);
  // Name fields to NullString and the missing indices, by a restructure of
  // the closed table; True (and aTable freed) when it ran.
  bool ConvertNameFields(Kind aKind, TnxSqlTableProxy*& aTable);
  void CheckLocked() const;
  // 10763 in a read-only dictionary.
  void CheckWritable() const;
  bool Find(TnxSqlTableProxy* aTable, const nxString& aName);
  TnxMemoryStream* AddBegin(Kind aKind, const nxString& Name, bool aCanOverwrite);
  void AddEnd(Kind aKind, const nxString& Name, const nxString& aTarget, const nxString& Description,
              const nxString& Source, TnxMemoryStream* PSMStream, bool aCanOverwrite);
  void Drop(Kind aKind, const nxString& Name);
  bool Exists(Kind aKind, const nxString& Name);
  TnxMemoryStream* LoadBegin(Kind aKind, const nxString& Name);
  void LoadEnd(TnxMemoryStream* PSMStream);
  bool QueryInfo(Kind aKind, const nxString& Name, nxString* aTarget, nxString& Description, nxString& Source);
  TnxSqlStringList List(Kind aKind);
  bool AnyRefersTo(Kind aKind, const nxString& aTableName, const nxString* aColumnName, nxString& Name);

  TnxPadlock FLock;
  std::int32_t FLocked = 0;
  TnxSqlDatabaseProxy* FDatabase;
  TnxSqlPSMDictionaryMode FMode;
  bool FReadOnly;
  TnxDatabaseResolverHub* FFunctionResolverHub = nullptr;
  TnxTriggerResolver* FTriggerResolver = nullptr;
  TnxStoredProcsResolver* FStoredProcsResolver = nullptr;
};

// Holds the dictionary's lock for a scope.
class TnxSqlPSMLock {
 public:
  explicit TnxSqlPSMLock(TnxSqlPSMDictionary& aDictionary) : plDictionary(aDictionary) { plDictionary.Lock(); }
  ~TnxSqlPSMLock() { plDictionary.Unlock(); }
  TnxSqlPSMLock(const TnxSqlPSMLock&) = delete;
  TnxSqlPSMLock& operator=(const TnxSqlPSMLock&) = delete;

 private:
  TnxSqlPSMDictionary& plDictionary;
};
