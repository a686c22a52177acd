// The table component: the dataset over one table of a database, opened by
// name and password, with the table's maintenance operations. Part of nxdb:
// include nxdb.h, not this header.
//
// Contracts:
// - Opening asks the engine for a read-write cursor unless ReadOnly (or the
//   database's ReadOnly) is set; a table or database that the engine reports
//   read-only (10501, 10763) turns ReadOnly on for good and the open is
//   repeated read-only.
// - Maintenance runs with the cursor component active (so the database is
//   connected) and gives the component back its previous state, also on
//   failure. Every operation needs a closed dataset except EmptyTable and
//   AddIndex, which close and reopen an open one (position and range kept
//   by AddIndex), and ChangePassword, which needs an open one.
// - A non-zero engine result is raised as EnxDatabaseError naming the table,
//   except by the Ex forms, which return it. Task infos handed out belong to
//   the caller.
// Thread safety: none of its own; one thread uses a table.
#pragma once

#include <atomic>
#include <cstdint>

#include "nxdbIndexDataset.h"

class TnxTable;

// Sender, the dictionary the table is about to be created with (the
// handler may change it).
using TnxCreateTableEvent = TnxMethod<TnxDataset*, TnxDataDictionary*>;

class TnxTable : public TnxIndexDataSet {
  PL_CLASS_INFO_DECL()
 public:
  using TnxIndexDataSet::TnxIndexDataSet;

  // ---- Properties
  const nxString& TableName() const { return tbTableName; }
  // The same name in other letter case is taken while open; another name
  // needs a closed dataset.
  virtual void SetTableName(const nxString& aValue);
  const nxString& Password() const { return tbPassword; }
  virtual void SetPassword(const nxString& aValue);
  bool ReadOnly() const { return tbReadOnly; }
  void SetReadOnly(bool aValue);
  bool Exclusive() const { return tbExclusive; }
  void SetExclusive(bool aValue);
  bool WriteOnly() const { return dsWriteOnly; }
  void SetWriteOnly(bool aValue);
  bool StoreDefs() const { return tbStoreDefs; }
  void SetStoreDefs(bool aValue) { tbStoreDefs = aValue; }
  TnxCreateTableEvent OnCreateTable;

  // Open, not ReadOnly, and a database that is not read-only.
  bool CanModify() const override;
  // Open; else whether the table exists (False without a name or a database
  // that exists, and on any failure).
  bool Exists();

  // ---- Provider support
  platform::UnicodeString PSGetTableName() override { return tbTableName; }
  // A non-empty text names the table.
  void PSSetCommandText(platform::UnicodeStringView aText) override;

  // ---- Maintenance
  void CreateTable(TnxTableScope aTableScope = tsPersistent, bool aNoIndices = false);
  void CreateTableEx(TnxBlockSize aBlockSize, TnxTableScope aTableScope = tsPersistent, bool aNoIndices = false);
  void DeleteTable();
  // An open table is closed, emptied and opened again (also when emptying
  // fails).
  void EmptyTable();
  // TableName follows.
  void RenameTable(const nxString& aNewTableName);
  TnxAbstractTaskInfo* PackTable();
  TnxResult PackTableEx(TnxAbstractTaskInfo*& aTaskInfo);
  TnxAbstractTaskInfo* ReIndexTable(std::int32_t aIndexNum);
  TnxAbstractTaskInfo* ReIndexTable(const nxString& aIndexName);
  TnxResult ReIndexTableEx(std::int32_t aIndexNum, TnxAbstractTaskInfo*& aTaskInfo);
  TnxResult ReIndexTableEx(const nxString& aIndexName, TnxAbstractTaskInfo*& aTaskInfo);
  // The mapper descriptor stays the caller's.
  TnxAbstractTaskInfo* RestructureTable(TnxDataDictionary* aDictionary, TnxBaseTableMapperDescriptor* aMapperDesc);
  TnxResult RestructureTableEx(TnxDataDictionary* aDictionary, TnxBaseTableMapperDescriptor* aMapperDesc,
                               TnxAbstractTaskInfo*& aTaskInfo);
  // Adds the index and waits for its rebuild; an open dataset comes back on
  // its record with its range.
  void AddIndex(const nxString& aName, const nxString& aFields, platform::TIndexOptions aOptions = {},
                const nxString& aCaseInsFields = u"", const nxString& aDescFields = u"", bool aNewPrimary = false);
  // The add's failure comes back at once; after a rebuild that cannot start
  // the index is dropped again. The task is the caller's to poll and free.
  TnxResult AddIndexEx(TnxIndexDescriptor* aIndexDesc, bool aNewPrimary, TnxAbstractTaskInfo*& aTaskInfo);
  // 9997 for a name no index definition has.
  void DeleteIndex(const nxString& aIndexName);
  // Needs an open dataset; Password follows.
  void ChangePassword(const nxString& aNewPassword);

  // How long AddIndex sleeps between two status polls.
  static std::uint32_t TaskPollInterval() { return tbTaskPollInterval.load(std::memory_order_relaxed); }
  static void SetTaskPollInterval(std::uint32_t aMs) { tbTaskPollInterval.store(aMs, std::memory_order_relaxed); }

 protected:
  void dsOpenEngineCursor() override;
  bool idStoreFieldDefs() const override;
  bool idStoreIndexDefs() const override;

  // Runs aWork with the cursor component active, then gives the component
  // back its previous state (also when aWork fails).
  template <class Work>
  auto tbWithCursorActive(Work&& aWork) -> decltype(aWork());
  // The database component, which must be set.
  TnxDatabase& tbDatabase();
  // The index definitions as index descriptors of aDictionary.
  void tbAddIndexDefs(TnxDataDictionary& aDictionary);
  // Waits for aTask, polling its status; the task's failure as a code.
  TnxResult tbWaitForTask(TnxAbstractTaskInfo* aTask);
  // Fills the field definitions of a closed dataset from the table.
  void tbUpdateFieldDefs();
  // Adds aIndexDesc and rebuilds it, waiting; aDropOnFailure removes it
  // again when the rebuild fails.
  void tbAddAndRebuildIndex(TnxAbstractDatabase& aDatabase, TnxIndexDescriptor& aIndexDesc, bool aNewPrimary,
                            bool aDropOnFailure);

 private:
  nxString tbTableName;
  nxString tbPassword;
  bool tbStoreDefs = false;
  bool tbReadOnly = false;
  bool tbExclusive = false;
  static inline std::atomic<std::uint32_t> tbTaskPollInterval{250};
};
