// The index dataset: a dataset over one table cursor that knows the table's
// indices. Part of nxdb: include nxdb.h, not this header.
//
// Contracts:
// - The active index is chosen by name (IndexName), by key field names
//   (IndexFieldNames) or as the table's default index; IndexDefs mirrors the
//   table's indices.
// - Seven key buffers, blocks of the engine memory manager, each a
//   TnxDataSetKeyBuffer header then the key data: a table record (record
//   form, null bitmap last) or a key of the active index (key form, for the
//   reference-number and token indices: idIndexDirectKey). Slots:
//     0 search key (SetKey/EditKey, GotoKey, GotoNearest, FindKey, ...)
//     1, 2 range start and end being edited
//     3, 4 range start and end applied on the cursor
//     5 copy of the buffer being edited (Cancel restores it)
//     6 record-form work buffer for editing a queued key
//   A range goes to the cursor only when slots 1/2 differ byte for byte from
//   slots 3/4.
// - Queued keys: idKeyBufferQueue owns its entries, each a key buffer in
//   record form (record length + header) or key form (key length + header,
//   kbDirectKey). GotoQueuedKeys reads them as one block read.
// - Locate through an index: the dataset's own cursor when the active index
//   leads with the located fields, else one read-only duplicate switched to
//   such an index (idLookupCursorID, owned), kept while the same fields are
//   located and freed at every range or filter change and with the cursor.
//   The duplicate's first match is the first in the dataset's order only when
//   it is the one match (idLookupSingleMatch: the fields cover a unique
//   index and no value is null); otherwise Locate searches by filter in the
//   dataset's order and keeps the duplicate for the integer prefix search.
// - Key editing is the framework state dsSetKey, entered only through the
//   key-editing operations and left through Post or Cancel; field access in
//   it addresses the edited key buffer's record.
// - Master/detail: the master fields, in order, give the leading key fields
//   of the active index; the detail shows the range where they are equal.
// - Descendants open the engine cursor through idOpenCursor.
// Thread safety: none of its own; one thread uses a dataset.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nxdbDatabase.h"
#include "nxdbDataset.h"
#include "nxllOwners.h"
#include "plDataLink.h"
#include "plDbFields.h"
#include "plDbParams.h"
#include "plStringList.h"

enum TnxSetKeyOption : std::uint8_t { skoExclusive, skoPartialMatch };
using TnxSetKeyOptions = TnxSmallSet<TnxSetKeyOption>;

// The key buffer slots.
enum TnxKeyBufferSlot : std::uint8_t {
  kbsSearch = 0,
  kbsRangeStart = 1,
  kbsRangeEnd = 2,
  kbsAppliedRangeStart = 3,
  kbsAppliedRangeEnd = 4,
  kbsSaved = 5,
  kbsQueuedEdit = 6,
};
inline constexpr int nxKeyBufferSlotCount = 7;

// The partial length that stands for "the whole given prefix of the last
// text field".
inline constexpr std::int32_t nxPartialMatchAllLen = 2147483646;

class TnxIndexDef : public platform::TIndexDef {
 public:
  using platform::TIndexDef::TIndexDef;
  TnxFilterType FilterType() const { return idFilterType; }
  void SetFilterType(TnxFilterType aValue) { idFilterType = aValue; }
  const nxString& FilterExpression() const { return idFilterExpression; }
  void SetFilterExpression(const nxString& aValue) { idFilterExpression = aValue; }
  void Assign(const platform::TIndexDef& aSource) override;

 private:
  TnxFilterType idFilterType = ftSimple;
  nxString idFilterExpression;
};

class TnxIndexDefs : public platform::TIndexDefs {
 public:
  TnxIndexDefs() = default;
  TnxIndexDef& Items(int aIndex) const { return static_cast<TnxIndexDef&>(platform::TIndexDefs::Items(aIndex)); }

 protected:
  std::unique_ptr<platform::TIndexDef> CreateItem(const platform::UnicodeString& aName,
                                                  const platform::UnicodeString& aFields,
                                                  platform::TIndexOptions aOptions) override;
};

class TnxIndexDataSet;
// Fills the edited key buffer from values (direct keys).
using TnxDirectKeySetFieldsMethod = void (TnxIndexDataSet::*)(TnxConstArgs aValues1, TnxConstArgs aValues2,
                                                               TnxSetKeyOptions aOptions);

class TnxIndexDataSet : public TnxDataset {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxIndexDataSet(platform::TComponent* aOwner = nullptr);
  ~TnxIndexDataSet() override;
  void beforeDestruction() override;

  // ---- Index selection
  TnxIndexDefs& IndexDefs();
  // Copies aValue's definitions into the dataset's own collection.
  void SetIndexDefs(const platform::TIndexDefs& aValue);
  platform::TIndexDefs* GetIndexDefs() override { return &IndexDefs(); }
  // The name when chosen by name and not the default index, else empty.
  nxString IndexName() const;
  void SetIndexName(const nxString& aValue);
  // The field names when chosen by them and not the default index, else empty.
  nxString IndexFieldNames() const;
  void SetIndexFieldNames(const nxString& aValue);
  const nxString& ActiveIndexName() const { return idIndexName; }
  // The names of IndexDefs after a refresh.
  void GetIndexNames(platform::TStringList& aList);
  std::int32_t IndexFieldCount() const { return static_cast<std::int32_t>(idIndexFieldMap.size()); }
  platform::TField* IndexFields(std::int32_t aInx);
  void SetIndexFields(std::int32_t aInx, platform::TField* aValue);
  bool StoreFieldDefs() const { return idStoreFieldDefs(); }
  bool StoreIndexDefs() const { return idStoreIndexDefs(); }

  // ---- Key editing (slot 0, slots 1 and 2)
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void EditRangeStart();
  void SetRangeEnd();
  void EditRangeEnd();
  bool KeyExclusive();
  void SetKeyExclusive(bool aValue);
  std::int32_t KeyFieldCount();
  void SetKeyFieldCount(std::int32_t aValue);
  std::int32_t KeyPartialLen();
  void SetKeyPartialLen(std::int32_t aValue);

  // ---- Key searches
  bool GotoKey();
  void GotoNearest();
  void GotoNearestBackward();
  bool FindKey(TnxConstArgs aKeyValues, TnxSetKeyOptions aOptions = {});
  void FindNearest(TnxConstArgs aKeyValues, TnxSetKeyOptions aOptions = {});

  // ---- Queued keys
  // Queues slot 0's key (False when it was not modified).
  bool QueueKey();
  bool QueueKey(TnxConstArgs aKeyValues, TnxSetKeyOptions aOptions = {});
  void ClearQueuedKeys();
  // An index outside the queue raises 9985.
  void DeleteQueuedKey(std::int32_t aIndex);
  // Edits a queued key from a cleared buffer (SetQueuedKey) or keeping its
  // values (EditQueuedKey); Post or Cancel end the edit.
  void SetQueuedKey(std::int32_t aIndex);
  void EditQueuedKey(std::int32_t aIndex);
  // Reads the records of the queued keys in block read (size 1 when not
  // positive); False with an empty queue.
  bool GotoQueuedKeys(std::int32_t aBlockReadSize);
  std::int32_t QueuedKeyCount() const { return static_cast<std::int32_t>(idKeyBufferQueue.size()); }
  // Whether the current record answers its queued key.
  bool QueuedKeyFound();

  // ---- Ranges
  void SetRange(TnxConstArgs aStartValues, TnxConstArgs aEndValues);
  void SetRange(TnxConstArgs aStartValues, TnxConstArgs aEndValues, TnxSetKeyOptions aOptions);
  void SetRange(TnxConstArgs aStartValues, TnxConstArgs aEndValues, TnxSetKeyOptions aStartOptions,
                TnxSetKeyOptions aEndOptions);
  void SetRangeSimple(TnxConstArgs aValue, TnxSetKeyOptions aOptions);
  void SetRangeShared(TnxConstArgs aSharedValue, TnxConstArgs aStartValues, TnxConstArgs aEndValues,
                      TnxSetKeyOptions aOptions);
  void SetRangeShared(TnxConstArgs aSharedValue, TnxConstArgs aStartValues, TnxConstArgs aEndValues,
                      TnxSetKeyOptions aStartOptions, TnxSetKeyOptions aEndOptions);
  void ApplyRange();
  void CancelRange();
  bool HasActiveRange() const;
  bool HasActiveRangeStart() const;
  bool HasActiveRangeEnd() const;

  // ---- Master/detail
  platform::TDataSource* MasterSource() const;
  // A source linked to this dataset raises "Circular data link with data source [%s]".
  void SetMasterSource(platform::TDataSource* aValue);
  platform::UnicodeString MasterFields() const;
  void SetMasterFields(const platform::UnicodeString& aValue);
  platform::TMasterDataLink& MasterLink() { return *idMasterLink; }
  platform::TDataSource* GetDataSource() const override { return MasterSource(); }

  // ---- Framework overrides
  void Post() override;
  void Cancel() override;
  void SetFieldData(platform::TField* aField, const void* aBuffer) override;
  void DataEvent(platform::TDataEvent aEvent, std::intptr_t aInfo) override;

  // ---- Provider support
  platform::UnicodeString PSGetKeyFields() override;
  std::unique_ptr<platform::TIndexDef> PSGetDefaultOrder() override;
  // Without the definition named exactly "Sequential Access Index".
  std::vector<std::unique_ptr<platform::TIndexDef>> PSGetIndexDefs(platform::TIndexOptions aTypes) override;
  // Parameters become a range on the key fields; none cancels the range
  // unless dsoKeepExistingRangeForPSSetParams.
  void PSSetParams(const platform::TParams& aParams) override;

  // ---- Key buffer access (valid while open)
  std::int32_t KeyBufferSize() const { return idKeyBufferSize; }
  // The buffer of aSlot, header in front; null while closed.
  TnxDataSetKeyBuffer* KeyBuffer(int aSlot) const;
  std::int32_t IndexKeySize() const { return idIndexKeySize; }
  bool IndexDirectKey() const { return idIndexDirectKey; }

 protected:
  // Opens the engine cursor on the table; the result code of the open.
  TnxResult idOpenCursor(const nxString& aTableName, const nxString& aPassword, bool aAllowOptions, bool aExclusive,
                         bool aReadOnly);
  // The name of the index for aName (a name, or field names): 9997 for an
  // unknown name; empty gives the default index.
  nxString idResolveIndexName(const nxString& aName, bool aIsFieldNames);
  void idSwitchToIndex(const nxString& aName);
  void idSetIndex(const nxString& aText, bool aIsFieldNames);

  virtual bool idStoreFieldDefs() const { return false; }
  virtual bool idStoreIndexDefs() const { return false; }
  virtual void idSetKeyFields(int aBufferSlot, TnxConstArgs aValues1, TnxConstArgs aValues2,
                              TnxSetKeyOptions aOptions);
  virtual bool idResetCursorRange(bool aSync);
  virtual bool idSetCursorRange(bool aFirst);
  virtual void idBeforeKeyOperation() {}
  virtual void idAfterKeyOperation() {}

  // Overridden dataset steps.
  void dsCalcBookmarkSize() override;
  void dsAfterBuffersAllocated() override;
  void dsAfterInternalClose() override;
  platform::TRecordBuffer dsGetKeyRecBuf() override;
  bool dsCheckMasterRange(bool aFirst) override;
  bool dsGetBlockReadErrorRecBuf(platform::TRecordBuffer& aBuffer) override;
  // In GotoQueuedKeys: the batch key search for the keys not yet answered.
  bool dsBlockReadRequest(TnxRecordGetBatchExOptions aOptions, bool aFirstCall, TnxResult& aResult) override;
  void dsBeforeFilterChange() override;
  bool dsLocateRecord(platform::UnicodeStringView aKeyFields, const platform::Variant& aKeyValues, bool aLocateOnly,
                      platform::TLocateOptions aOptions) override;

  // Overridden framework steps.
  void UpdateIndexDefs() override;
  bool IsIndexField(platform::TField* aField) override;
  void DoOnNewRecord() override;
  void InternalClose() override;

  // Key buffers.
  void idAllocKeyBuffers();
  void idFreeKeyBuffers();
  void idInitKeyBuffer(TnxDataSetKeyBuffer* aBuffer);
  void idBeginKeyEdit(int aSlot, bool aClear);
  void idEndKeyEdit(bool aPost);
  TnxDataSetKeyBuffer* idCheckSetKeyMode();
  // The field count the cursor gets for aBuffer: its count (0: every key
  // field), one less with a partial last field.
  std::int32_t idCursorFieldCount(const TnxDataSetKeyBuffer* aBuffer) const;
  // GotoNearest, searching in the inverted order when aBackward.
  void idGotoNearest(bool aBackward);
  void idSetMasterRangeKeys();
  void idMasterChanged(platform::TMasterDataLink* aLink);
  void idMasterDisabled(platform::TMasterDataLink* aLink);
  // Direct-key routines.
  void idSetRefKeyFields(TnxConstArgs aValues1, TnxConstArgs aValues2, TnxSetKeyOptions aOptions);
  void idSetTokenKeyFields(TnxConstArgs aValues1, TnxConstArgs aValues2, TnxSetKeyOptions aOptions);
  // Queued keys.
  void idCheckQueueIndex(std::int32_t aIndex) const;
  void idBeginQueuedKeyEdit(std::int32_t aIndex, bool aClear);
  // Rebuilds the key of a key-form queued edit from slot 6 into the entry.
  void idPostQueuedKeyEdit();
  // Locate through an index.
  bool idActiveIndexMatches(const std::vector<platform::TField*>& aFields, bool aCaseIns) const;
  // The cached secondary cursor for aFieldNames, made anew when they or
  // aCaseIns changed; nil when no index leads with them or a range is set.
  // Sets idLookupSingleMatch.
  TnxAbstractCursor* idGetLookupCursor(const nxString& aFieldNames, const std::vector<platform::TField*>& aFields,
                                       bool aCaseIns);
  void idFreeLookupCursor();
  // The first record whose last located integer field starts, in decimal,
  // with the searched digits; 8710 when none or the value does not fit.
  TnxResult idLocateIntegerPrefix(TnxAbstractCursor* aCursor, const std::vector<platform::TField*>& aFields, bool aCaseIns,
                                  const platform::Variant& aKeyValues);
  // Assigns provider parameters to the key buffer being edited.
  void idAssignPSParams(const platform::TParams& aParams);

  // ---- State (names are the system's)
  std::unique_ptr<TnxIndexDefs> idIndexDefs;
  bool idFieldsIndex = false;
  bool idDefaultIndex = true;
  nxString idIndexName;
  nxString idIndexFieldNames;
  std::vector<std::int32_t> idIndexFieldMap;
  std::vector<bool> idIndexFieldMapNC;
  bool idIndexDirectKey = false;
  std::int32_t idIndexKeySize = 0;
  TnxDirectKeySetFieldsMethod idDirectKeySetFields = nullptr;
  std::int32_t idKeyBufferSize = 0;
  std::int32_t idKeyBufferSizeRec = 0;
  std::int32_t idKeyBufferSizeKey = 0;
  TnxDataSetKeyBuffer* idKeyBuffers[nxKeyBufferSlotCount] = {};
  TnxDataSetKeyBufferArray idKeyBufferQueue;
  TnxDataSetKeyBuffer* idKeyBuffer = nullptr;
  TnxDataSetKeyBuffer* idKeyBufferEditQueued = nullptr;
  nxString idLookupFieldNames;
  bool idLookupCaseIns = false;
  // The secondary cursor's index is unique (duplicates of null keys at most)
  // and has exactly the located fields as key fields.
  bool idLookupSingleMatch = false;
  TnxAbstractCursor* idLookupCursorID = nullptr;  // owned
  TnxOwned<platform::TMasterDataLink> idMasterLink;
};
