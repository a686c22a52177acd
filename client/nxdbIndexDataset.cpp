// The index dataset (see nxdbIndexDataset.h): index selection, the index
// definitions, key buffers and key editing, key searches, ranges and
// master/detail.
#include "nxdbIndexDataset.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nxdbInt.h"
#include "nxllBde.h"
#include "nxsdDataDictionaryFulltext.h"
#include "nxsdDefaultValueEngine.h"
#include "nxsdFilterEngineSQL.h"
#include "nxsdFilterEngineSimpleExpression.h"
#include "plCodePage.h"
#include "plFormat.h"

using namespace platform;

// Builds an index-aware dataset on top of an abstract engine cursor. It fills its index
// definitions from the table descriptor, resolves an index by name, by field list or as the table
// default, and switches the cursor to it. It keeps one key buffer per slot (search, range start
// and end, applied range copies, a saved copy and a queued-edit work buffer). Because their size
// depends on the current index, dsCalcBookmarkSize must run before idAllocKeyBuffers after every
// switch. Key editing puts the dataset in dsSetKey with idKeyBuffer aimed at one slot, so field
// writes land in that buffer. FindKey, SetRange and the master link fill buffers from values
// instead, and GotoKey, idGotoNearest and idSetCursorRange pass the buffer contents to the cursor.
PL_CLASS_INFO_IMPL(TnxIndexDataSet, TnxDataset, "TnxIndexDataSet", nullptr)

namespace {

// Message raised by SetMasterSource when the proposed source is already linked back to this
// dataset; %s receives the source's name.
constexpr char16_t kIndexCircularDataLink[] = u"Circular data link with data source [%s]";

// Leading half of a UTF-16 surrogate pair; the token-key truncation uses it so a cut never keeps
// an orphaned leading unit.
bool isHighSurrogate(char16_t aUnit) { return aUnit >= 0xD800 && aUnit <= 0xDBFF; }

// Each key buffer is a fixed header of nxDataSetKeyBufferHeaderSize bytes followed by the record
// or raw key bytes; this returns the address just past the header.
std::uint8_t* keyData(TnxDataSetKeyBuffer* aBuffer) {
  return reinterpret_cast<std::uint8_t*>(aBuffer) + nxDataSetKeyBufferHeaderSize;
}

// The framework's assignment of one argument-list element to a field; a
// kind the field cannot take raises "invalid value" naming the field.
void assignFieldFromArg(TField& aField, const TnxConstArg& aArg) {
  switch (aArg.kind) {
    // The integer kind carries its value in int64 and is narrowed to 32 bits before assignment.
    case TnxConstArg::cakInteger: aField.SetAsInteger(static_cast<std::int32_t>(aArg.int64)); return;
    case TnxConstArg::cakBoolean: aField.SetAsBoolean(aArg.boolean); return;
    case TnxConstArg::cakChar:
    case TnxConstArg::cakString: aField.SetAsString(decodeText(aArg.text, ansiCodePage())); return;
    case TnxConstArg::cakExtended: aField.SetAsFloat(static_cast<double>(aArg.extended)); return;
    // A nil pointer leaves the field as it is; any other pointer breaks out to the error below.
    case TnxConstArg::cakPointer:
      if (aArg.pointer) break;
      return;
    // A nil object clears the field, a TField source copies its value, and any other object breaks
    // out to the error.
    case TnxConstArg::cakObject:
      if (!aArg.object) {
        aField.Clear();
        return;
      }
      if (auto* source = objectAs<TField>(aArg.object)) {
        aField.AssignValue(*source);
        return;
      }
      break;
    case TnxConstArg::cakWideString:
    case TnxConstArg::cakWideChar: aField.SetAsString(aArg.wide); return;
    case TnxConstArg::cakCurrency: aField.SetAsCurrency(aArg.currency); return;
    // An empty variant leaves the field unchanged rather than clearing it.
    case TnxConstArg::cakVariant:
      if (!aArg.variant.isEmpty()) aField.SetValue(aArg.variant);
      return;
    case TnxConstArg::cakInt64: aField.SetAsLargeInt(aArg.int64); return;
    case TnxConstArg::cakClass:
    case TnxConstArg::cakInterface: break;
  }
  // Reached only by the kinds that break out of the switch above.
  DatabaseErrorFmt(dbmsg::SFieldValueError, {aField.DisplayName()});
}

// The one value a direct key takes: none, or the single element of both
// lists together; a second one raises "invalid value" naming aWhat.
const TnxConstArg* singleDirectKeyValue(TnxConstArgs aValues1, TnxConstArgs aValues2, const char16_t* aWhat) {
  // The count is taken over both lists together: one element in either list is returned, one in
  // each (two in all) raises. The returned pointer refers into the caller's list.
  if (aValues1.size() + aValues2.size() > 1) DatabaseErrorFmt(dbmsg::SFieldValueError, {UnicodeString(aWhat)});
  if (!aValues1.empty()) return &aValues1.front();
  if (!aValues2.empty()) return &aValues2.front();
  return nullptr;
}

// A temporary state of the dataset and the edited key buffer, restored on
// every path.
class TempKeyState {
 public:
  // Saves the current edited-buffer pointer and enters dsSetKey through SetTempState, so field
  // writes made while this object lives go into whatever buffer idKeyBuffer is then pointed at.
  TempKeyState(TDataSet& aDataSet, TnxDataSetKeyBuffer*& aEdited)
      : ds_(aDataSet), edited_(aEdited), savedBuffer_(aEdited), savedState_(aDataSet.SetTempState(dsSetKey)) {}
  // Restores the buffer pointer first, then the dataset state; this also runs when an error
  // unwinds out of the caller.
  ~TempKeyState() {
    edited_ = savedBuffer_;
    ds_.RestoreState(savedState_);
  }
  // Copying is disabled because a copy would restore the pointer and state a second time.
  TempKeyState(const TempKeyState&) = delete;
  TempKeyState& operator=(const TempKeyState&) = delete;

 private:
  TDataSet& ds_;
  // A reference to the dataset's own member, so the destructor writes the saved pointer back into
  // it.
  TnxDataSetKeyBuffer*& edited_;
  TnxDataSetKeyBuffer* savedBuffer_;
  TDataSetState savedState_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Index definitions

void TnxIndexDef::Assign(const TIndexDef& aSource) {
  // After the base copy, the filter settings are copied only from another TnxIndexDef; any other
  // source resets them to a simple filter with no expression, so an earlier filter does not stay
  // behind.
  TIndexDef::Assign(aSource);
  if (auto* source = dynamic_cast<const TnxIndexDef*>(&aSource)) {
    idFilterType = source->idFilterType;
    idFilterExpression = source->idFilterExpression;
  } else {
    idFilterType = ftSimple;
    idFilterExpression.clear();
  }
}

std::unique_ptr<TIndexDef> TnxIndexDefs::CreateItem(const UnicodeString& aName, const UnicodeString& aFields,
                                                    TIndexOptions aOptions) {
  // Makes the collection hold TnxIndexDef items, which UpdateIndexDefs relies on when it casts the
  // result of Add.
  return std::make_unique<TnxIndexDef>(aName, aFields, aOptions);
}

// ---------------------------------------------------------------------------
// Life

TnxIndexDataSet::TnxIndexDataSet(TComponent* aOwner)
    : TnxDataset(aOwner), idIndexDefs(std::make_unique<TnxIndexDefs>()) {
  // The dataset owns the master link; the link's change and disable events drive idMasterChanged
  // and idMasterDisabled.
  idMasterLink = TnxOwned<TMasterDataLink>(create<TMasterDataLink>(this));
  idMasterLink->OnMasterChange = TnxMethod<TMasterDataLink*>::Of<&TnxIndexDataSet::idMasterChanged>(this);
  idMasterLink->OnMasterDisable = TnxMethod<TMasterDataLink*>::Of<&TnxIndexDataSet::idMasterDisabled>(this);
}

// Key buffers are raw allocations and are not released by anything else at destruction.
TnxIndexDataSet::~TnxIndexDataSet() { idFreeKeyBuffers(); }

void TnxIndexDataSet::beforeDestruction() {
  TnxDataset::beforeDestruction();
  idFreeLookupCursor();
  // Detaching from the master source ignores errors, so teardown continues past a failing link.
  if (idMasterLink) nxdb_int::ignoringErrors([this] { idMasterLink->SetDataSource(nullptr); });
}

// ---------------------------------------------------------------------------
// Index definitions of the table

TnxIndexDefs& TnxIndexDataSet::IndexDefs() { return *idIndexDefs; }

void TnxIndexDataSet::SetIndexDefs(const TIndexDefs& aValue) { idIndexDefs->Assign(aValue); }

// The collection is cached behind its Updated flag; DataEvent on a property change and
// InternalClose clear that flag so the next call rebuilds it.
void TnxIndexDataSet::UpdateIndexDefs() {
  if (idIndexDefs->Updated()) return;
  if (!dsTableDescriptor) {
    // Closed: open the cursor for information only; resolving the index
    // name while opening fills the collection.
    try {
      OpenCursor(true);
    } catch (...) {
      // The cursor is closed with its own errors suppressed so the original open error is the one
      // that propagates.
      nxdb_int::ignoringErrors([this] { CloseCursor(); });
      throw;
    }
    CloseCursor();
    return;
  }
  // With a descriptor present, the collection is rebuilt from scratch in descriptor order.
  idIndexDefs->Clear();
  if (TnxMainIndicesDescriptor* indices = dsTableDescriptor->IndicesDescriptor()) {
    for (std::int32_t i = 0; i < indices->IndexCount(); ++i) {
      TnxIndexDescriptor* index = indices->Indices(i);
      // Three semicolon-separated lists in key-field order; for example, key fields A (ignore
      // case) and B (descending) give fields "A;B", caseIns "A" and desc "B".
      nxString fields, caseIns, desc;
      auto append = [](nxString& aList, const nxString& aName) {
        if (!aList.empty()) aList += u';';
        aList += aName;
      };
      if (auto* comp = objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())) {
        for (std::int32_t k = 0; k < comp->KeyFieldCount(); ++k) {
          TnxKeyFieldDescriptor* keyField = comp->KeyFields(k);
          TnxFieldDescriptor* field = keyField->Field();
          // A key field without a field descriptor contributes an empty name, so the three lists
          // keep the same positions.
          const nxString name = field ? field->fdName : nxString();
          append(fields, name);
          if (auto* text = objectAs<TnxTextKeyFieldDescriptor>(keyField); text && text->IgnoreCase())
            append(caseIns, name);
          if (!keyField->Ascend()) append(desc, name);
        }
      }
      TIndexOptions options;
      // Unique unless the index accepts duplicates for all keys (idAll).
      if (index->Dups() != idAll) options.add(ixUnique);
      // The descriptor's default index is the one reported as primary.
      if (i == indices->DefaultIndex()) options.add(ixPrimary);
      // Equal lists: an index without key fields has both options.
      if (caseIns == fields) options.add(ixCaseInsensitive);
      // With fields "A;B" and desc "B" the lists differ, so ixDescending is set only when every
      // key field descends.
      if (desc == fields) options.add(ixDescending);
      // The cast holds because CreateItem makes every item a TnxIndexDef.
      auto& def = static_cast<TnxIndexDef&>(idIndexDefs->Add(index->Name(), fields, options));
      def.SetCaseInsFields(caseIns);
      def.SetDescFields(desc);
      // A filter of any other kind, or no key descriptor, leaves the definition's filter at its
      // defaults.
      TnxBaseFilterDescriptor* filter = index->KeyDescriptor() ? index->KeyDescriptor()->Filter() : nullptr;
      if (auto* simple = objectAs<TnxBaseSimpleExpressionFilterDescriptor>(filter)) {
        def.SetFilterType(ftSimple);
        def.SetFilterExpression(simple->FilterText());
      } else if (auto* sql = objectAs<TnxBaseSqlFilterDescriptor>(filter)) {
        def.SetFilterType(ftSqlWhere);
        def.SetFilterExpression(sql->Expression());
      }
    }
  }
  idIndexDefs->SetUpdated(true);
}

void TnxIndexDataSet::GetIndexNames(TStringList& aList) {
  // Refreshes the definitions first, which may open and close the cursor when the dataset is
  // closed.
  UpdateIndexDefs();
  aList.clear();
  for (int i = 0; i < idIndexDefs->Count(); ++i) aList.add(idIndexDefs->Items(i).Name());
}

void TnxIndexDataSet::DataEvent(TDataEvent aEvent, std::intptr_t aInfo) {
  // Any property change may alter the table or index, so the cached definitions are dropped.
  if (aEvent == dePropertyChange) idIndexDefs->SetUpdated(false);
  TnxDataset::DataEvent(aEvent, aInfo);
}

void TnxIndexDataSet::InternalClose() {
  TnxDataset::InternalClose();
  // The next open may be on a different table, so the definitions are rebuilt on demand.
  idIndexDefs->SetUpdated(false);
}

// ---------------------------------------------------------------------------
// Opening the cursor and choosing the index

TnxResult TnxIndexDataSet::idOpenCursor(const nxString& aTableName, const nxString& aPassword, bool aAllowOptions,
                                        bool aExclusive, bool aReadOnly) {
  TnxDatabase* db = Database();
  // Failures are returned as engine result codes rather than raised; the caller checks them.
  if (!db || !db->AbstractDatabase()) return nxErrUnknownDatabase;
  const bool reduce = !dsMessageReductionOff();
  dsInternalState.exclude(disIndexInvalid);
  // A plain index name is passed straight to CursorOpen so the cursor opens on it; default and
  // field-list indexes need the dictionary to resolve, so they open with no name and are switched
  // to later.
  const nxString indexName = reduce && !idDefaultIndex && !idFieldsIndex ? idIndexName : nxString();

  TnxCursorOpenOptions options;
  TnxOwned<TStringList> markedBlobs;
  const bool masterLimits = idMasterLink->Active() && !idMasterLink->Fields().empty();
  // The multipart-get options are requested only when nothing else shapes the record flow: no
  // client filter, no block reads, no active master range, and not write-only.
  if (reduce && aAllowOptions && !dsWriteOnly && Filter().empty() && BlockReadSize() == 0 && !masterLimits) {
    options = {cooRequestMultipartRecordGet, cooRecordGetFollowedByGetBookmark};
    if (dsFlipOrder) options.include(cooFlipOrder);
    if (dsOptions.contains(dsoPreCacheMarkedBlobs) && dsMarkedBlobsByFieldName && !dsMarkedBlobsByFieldName->empty()) {
      markedBlobs = TnxOwned<TStringList>(create<TStringList>());
      for (const nxString& name : *dsMarkedBlobsByFieldName) markedBlobs->add(name);
    }
  }
  // With message reduction off, a fixed 500 is used in place of dsFilterTimeout.
  const std::uint32_t filterTimeout = reduce ? dsFilterTimeout : 500;
  TnxAbstractDatabase* engineDb = db->AbstractDatabase();
  TnxAbstractCursor* cursor = nullptr;
  const TnxResult result = engineDb->CursorOpen(
      cursor, aTableName, aPassword, aReadOnly ? omReadOnly : omReadWrite, aExclusive ? smExclusive : smShared,
      static_cast<std::uint32_t>(dsEffectiveTimeout()), indexName, -1, engineDb->ExplicitAllowSystem(), options,
      filterTimeout, markedBlobs.get());
  if (result != 0) {
    // Any cursor the engine handed back on failure is freed, and the dictionary is cleared, so no
    // half-open state remains.
    if (cursor) TObject::free(cursor);
    dsClearDictionary();
    return result;
  }
  dsAbstractCursor = cursor;
  if (reduce) dsInternalState.include(disJustOpenedCursor);
  if (options.contains(cooRequestMultipartRecordGet)) dsInternalState.include(disFirstRecordGetNextPriorAfterOpen);
  dsReadDictionary();

  // Resolved only after dsReadDictionary, because idResolveIndexName reads the table and index
  // descriptors.
  if (idDefaultIndex)
    idIndexName = idResolveIndexName(nxString(), false);
  else if (idFieldsIndex)
    idIndexName = idResolveIndexName(idIndexFieldNames, true);
  else
    idIndexName = idResolveIndexName(idIndexName, false);

  // Without reduction the cursor was opened with no index name, so it is always marked invalid.
  // With reduction it is marked only if the cursor's index id differs from the resolved one.
  // dsAfterBuffersAllocated then switches to idIndexName.
  if (!reduce) {
    dsInternalState.include(disIndexInvalid);
  } else {
    std::int32_t indexID = -1;
    const std::int32_t wanted = dsTableDescriptor ? dsTableDescriptor->GetIndexFromName(idIndexName) : -1;
    if (dsAbstractCursor->GetIndexID(indexID) != 0 || indexID != wanted) dsInternalState.include(disIndexInvalid);
  }
  return 0;
}

// An empty name yields the descriptor's default index name, or empty when there is no descriptor
// or the default is out of range. Field names go through FindIndexForFields. Any other name must
// exist in the definitions or nxErrNoSuchIndex is raised.
nxString TnxIndexDataSet::idResolveIndexName(const nxString& aName, bool aIsFieldNames) {
  UpdateIndexDefs();
  if (aName.empty()) {
    TnxMainIndicesDescriptor* indices = dsTableDescriptor ? dsTableDescriptor->IndicesDescriptor() : nullptr;
    if (!indices) return {};
    const std::int32_t def = indices->DefaultIndex();
    if (def < 0 || def >= indices->IndexCount()) return {};
    return indices->Indices(def)->Name();
  }
  if (aIsFieldNames) return idIndexDefs->FindIndexForFields(aName).Name();
  if (!idIndexDefs->Find(aName)) dsRaise(nxErrNoSuchIndex);
  return aName;
}

void TnxIndexDataSet::dsCalcBookmarkSize() {
  // The per-index maps and direct-key state are cleared first, so an unknown index leaves them
  // empty.
  idIndexFieldMap.clear();
  idIndexFieldMapNC.clear();
  idIndexDirectKey = false;
  idDirectKeySetFields = nullptr;
  TnxMainIndicesDescriptor* indices = dsTableDescriptor ? dsTableDescriptor->IndicesDescriptor() : nullptr;
  const std::int32_t inx = indices ? indices->GetIndexFromName(idIndexName) : -1;
  // When no index matches, the key size is 0 and the bookmark size is that of index 0, or -1
  // without a table descriptor.
  if (inx < 0) {
    idIndexKeySize = 0;
    SetBookmarkSize(dsTableDescriptor ? dsTableDescriptor->tdGetBookmarkSize(0) : -1);
    return;
  }
  SetBookmarkSize(dsTableDescriptor->tdGetBookmarkSize(inx));
  TnxBaseKeyDescriptor* key = indices->Indices(inx)->KeyDescriptor();
  idIndexKeySize = key ? static_cast<std::int32_t>(key->KeyLen()) : 0;
  if (auto* comp = objectAs<TnxCompKeyDescriptor>(key)) {
    for (std::int32_t k = 0; k < comp->KeyFieldCount(); ++k) {
      TnxKeyFieldDescriptor* keyField = comp->KeyFields(k);
      // Stores 1-based field numbers (descriptor number + 1), the form TField::FieldNo uses, which
      // IndexFields and IsIndexField compare against; descriptor field 0 becomes 1.
      idIndexFieldMap.push_back(keyField->FieldNumber() + 1);
      auto* text = objectAs<TnxTextKeyFieldDescriptor>(keyField);
      // A parallel flag per key field, true for case-insensitive text key fields.
      idIndexFieldMapNC.push_back(text && text->IgnoreCase());
    }
  } else if (objectAs<TnxMainIndexTokenKeyDescriptor>(key)) {
    idIndexDirectKey = true;
    idDirectKeySetFields = &TnxIndexDataSet::idSetTokenKeyFields;
  } else if (objectAs<TnxRefKeyDescriptor>(key)) {
    idIndexDirectKey = true;
    idDirectKeySetFields = &TnxIndexDataSet::idSetRefKeyFields;
  }
}

void TnxIndexDataSet::dsAfterBuffersAllocated() {
  // Buffers are allocated here because their size depends on dsRecordLength and the key size
  // computed above.
  idAllocKeyBuffers();
  if (dsInternalState.contains(disIndexInvalid)) {
    // The flag is cleared before the switch so a failing switch does not leave it set for the next
    // allocation.
    dsInternalState.exclude(disIndexInvalid);
    idSwitchToIndex(idIndexName);
  }
}

void TnxIndexDataSet::dsAfterInternalClose() {
  // The edit pointers point into the freed buffers, so they are cleared as well.
  idFreeKeyBuffers();
  idKeyBuffer = nullptr;
  idKeyBufferEditQueued = nullptr;
}

void TnxIndexDataSet::idSwitchToIndex(const nxString& aName) {
  // Any range belongs to the old index and is reset before the switch; the key buffers are freed
  // because their size changes with the index.
  idResetCursorRange(false);
  UpdateCursorPos();
  idFreeKeyBuffers();
  TnxResult result = 0;
  try {
    if (dsMessageReductionOff()) {
      // porTrue asks to stay on the current record; when there is none, the switch is retried
      // without positioning.
      result = dsAbstractCursor->SwitchToIndex(aName, -1, porTrue);
      // No current record to stay on.
      if (result == nxErrBOF || result == nxErrEOF || result == nxErrKeyOrRecDeleted ||
          result == nxErrNoCurrentRecord)
        result = dsAbstractCursor->SwitchToIndex(aName, -1, porFalse);
      if (result == 0 && dsOptions.contains(dsoSwitchToIndexImplicitFirst)) InternalFirst();
    } else {
      // When the caller goes to the first record anyway, or the cursor was just opened, no
      // position is kept; otherwise the cursor only tries to stay where it was.
      const TnxPosnOnRec posn =
          dsOptions.contains(dsoSwitchToIndexImplicitFirst) || dsInternalState.contains(disJustOpenedCursor)
              ? porFalse
              : porTry;
      result = dsAbstractCursor->SwitchToIndex(aName, -1, posn);
      // An unpositioned switch leaves the cursor at its start, so the dataset reports BOF.
      if (posn == porFalse && result == 0) FBOF = true;
    }
    dsCheck(result);
    idIndexName = aName;
    dsInternalState.exclude(disIndexInvalid);
    // The record buffers are emptied before the bookmark size is recalculated, then initialised at
    // the new size.
    ClearBuffers();
    SetBufListSize(0);
    dsCalcBookmarkSize();
    dsInitRecordBuffers();
  } catch (...) {
    // On failure the key buffers are rebuilt before the error propagates, so later key operations
    // do not meet freed slots.
    nxdb_int::ignoringErrors([this] { idAllocKeyBuffers(); });
    throw;
  }
  idAllocKeyBuffers();
  try {
    // A failure to regrow the record buffer list leaves the dataset inactive and closes the
    // cursor.
    SetBufListSize(FBufferCount + 1);
  } catch (...) {
    SetState(dsInactive);
    nxdb_int::ignoringErrors([this] { CloseCursor(); });
    throw;
  }
}

void TnxIndexDataSet::idSetIndex(const nxString& aText, bool aIsFieldNames) {
  // Setting the same mode and text again does nothing; for example, setting IndexFieldNames to "A"
  // twice.
  if (aIsFieldNames == idFieldsIndex && aText == (aIsFieldNames ? idIndexFieldNames : idIndexName)) return;
  // While a master range is active, implicit-first positioning is suspended for the switch, and
  // this method decides on First itself after the master range is reapplied.
  const bool restoreImplicitFirst = !dsMessageReductionOff() && idMasterLink->Active() &&
                                    !idMasterLink->Fields().empty() &&
                                    dsOptions.contains(dsoSwitchToIndexImplicitFirst);
  bool goFirst = restoreImplicitFirst;
  if (restoreImplicitFirst) dsOptions.exclude(dsoSwitchToIndexImplicitFirst);
  try {
    if (Active()) {
      CheckBrowseMode();
      idSwitchToIndex(idResolveIndexName(aText, aIsFieldNames));
      idDefaultIndex = aText.empty();
      // The master keys are rebuilt for the new index; a range that actually changed calls for a
      // move to the first record.
      if (dsCheckMasterRange(true)) goFirst = true;
    } else {
      // While closed, only the request is recorded; resolution happens in idOpenCursor.
      idDefaultIndex = aText.empty();
      idIndexName = aIsFieldNames ? nxString() : aText;
    }
    idFieldsIndex = aIsFieldNames;
    idIndexFieldNames = aIsFieldNames ? aText : nxString();
  } catch (...) {
    if (restoreImplicitFirst) dsOptions.include(dsoSwitchToIndexImplicitFirst);
    throw;
  }
  // The suspended option is restored on both the normal path and the error path.
  if (restoreImplicitFirst) dsOptions.include(dsoSwitchToIndexImplicitFirst);
  if (!Active()) return;
  if (goFirst)
    First();
  else
    Resync({});
}

// Empty while the index is chosen by field list or is the table default.
nxString TnxIndexDataSet::IndexName() const { return idFieldsIndex || idDefaultIndex ? nxString() : idIndexName; }

void TnxIndexDataSet::SetIndexName(const nxString& aValue) { idSetIndex(aValue, false); }

nxString TnxIndexDataSet::IndexFieldNames() const {
  return idFieldsIndex && !idDefaultIndex ? idIndexFieldNames : nxString();
}

// An empty list takes the name path with empty text, which selects the default index.
void TnxIndexDataSet::SetIndexFieldNames(const nxString& aValue) { idSetIndex(aValue, !aValue.empty()); }

TField* TnxIndexDataSet::IndexFields(std::int32_t aInx) {
  // aInx is checked against IndexFieldCount, so values beyond the current index's fields raise
  // SFieldIndexError.
  if (aInx < 0 || aInx >= IndexFieldCount()) DatabaseError(dbmsg::SFieldIndexError);
  const std::int32_t fieldNo = idIndexFieldMap[static_cast<std::size_t>(aInx)];
  TField* field = Fields().FieldByNumber(fieldNo);
  // A key field without a TField object is reported by its field-def name; if several defs share
  // the number, the last one wins.
  if (!field) {
    nxString name;
    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (FieldDefs().Items(i).FieldNo() == fieldNo) name = FieldDefs().Items(i).Name();
    DatabaseErrorFmt(dbmsg::SIndexFieldMissing, {name});
  }
  return field;
}

void TnxIndexDataSet::SetIndexFields(std::int32_t aInx, TField* aValue) {
  TField* field = IndexFields(aInx);
  // A null source clears the index field instead of copying.
  if (aValue)
    field->AssignValue(*aValue);
  else
    field->Clear();
}

bool TnxIndexDataSet::IsIndexField(TField* aField) {
  // Direct-key indexes have an empty map, so every field tests false for them.
  return aField && std::find(idIndexFieldMap.begin(), idIndexFieldMap.end(), aField->FieldNo()) != idIndexFieldMap.end();
}

// ---------------------------------------------------------------------------
// Key buffers

TnxDataSetKeyBuffer* TnxIndexDataSet::KeyBuffer(int aSlot) const {
  // An out-of-range slot returns null instead of raising.
  if (aSlot < 0 || aSlot >= nxKeyBufferSlotCount) return nullptr;
  return idKeyBuffers[aSlot];
}

void TnxIndexDataSet::idAllocKeyBuffers() {
  idFreeKeyBuffers();
  // For example, with header size H, a 200-byte record and a 34-byte direct key give slots of 34+H
  // bytes, except the queued-edit slot, which stays at 200+H.
  idKeyBufferSizeRec = dsRecordLength + static_cast<std::int32_t>(nxDataSetKeyBufferHeaderSize);
  idKeyBufferSizeKey = idIndexKeySize + static_cast<std::int32_t>(nxDataSetKeyBufferHeaderSize);
  idKeyBufferSize = idIndexDirectKey ? idKeyBufferSizeKey : idKeyBufferSizeRec;
  try {
    for (int slot = 0; slot < nxKeyBufferSlotCount; ++slot) {
      // The queued-key work buffer is always in record form.
      const std::int32_t size = slot == kbsQueuedEdit ? idKeyBufferSizeRec : idKeyBufferSize;
      auto* buffer = static_cast<TnxDataSetKeyBuffer*>(nxAllocMem(static_cast<std::size_t>(size)));
      idKeyBuffers[slot] = buffer;
      if (slot == kbsQueuedEdit) {
        std::memset(buffer, 0, nxDataSetKeyBufferHeaderSize);
        // The queued-edit slot gets only an initial record, without insert defaults or the
        // direct-key flag that idInitKeyBuffer sets.
        if (dsFieldsDescriptor) dsFieldsDescriptor->InitRecord(keyData(buffer));
      } else {
        idInitKeyBuffer(buffer);
      }
    }
  } catch (...) {
    // idFreeKeyBuffers at the start nilled every slot, so this frees just the slots allocated
    // before the failure.
    idFreeKeyBuffers();
    throw;
  }
}

void TnxIndexDataSet::idFreeKeyBuffers() {
  // Slots are nilled as they are freed, so a second call is harmless; queued keys are freed and
  // the queue emptied.
  for (auto*& buffer : idKeyBuffers)
    if (buffer) nxFreeMemAndNil(buffer);
  for (PnxKeyBuffer& key : idKeyBufferQueue)
    if (key) nxFreeMem(key);
  idKeyBufferQueue.clear();
}

void TnxIndexDataSet::idInitKeyBuffer(TnxDataSetKeyBuffer* aBuffer) {
  // Clearing the header leaves zero fields, not modified, not exclusive and no partial length;
  // only the direct-key flag is then set.
  std::memset(aBuffer, 0, nxDataSetKeyBufferHeaderSize);
  aBuffer->kbDirectKey = idIndexDirectKey;
  if (idIndexDirectKey) {
    std::memset(keyData(aBuffer), 0, static_cast<std::size_t>(idIndexKeySize));
  } else if (dsFieldsDescriptor) {
    // Record-form keys start from an initial record plus insert defaults, so fields not set by the
    // caller hold those defaults.
    dsFieldsDescriptor->InitRecord(keyData(aBuffer));
    if (dsDefaultValueHandler) dsDefaultValueHandler->SetDefaultValuesInsert(keyData(aBuffer));
  }
}

TRecordBuffer TnxIndexDataSet::dsGetKeyRecBuf() {
  // The base class reads and writes field values in dsSetKey through this record; direct-key
  // buffers have none, so null is returned.
  if (!idKeyBuffer || idKeyBuffer->kbDirectKey) return nullptr;
  return keyData(idKeyBuffer);
}

std::int32_t TnxIndexDataSet::idCursorFieldCount(const TnxDataSetKeyBuffer* aBuffer) const {
  // A field count of 0 means all index fields. A partial length means the last counted field is
  // matched partially and is not counted; for example, 3 fields with a partial match give 2.
  std::int32_t count = aBuffer->kbFieldCount != 0 ? aBuffer->kbFieldCount : IndexFieldCount();
  if (aBuffer->kbPartialLen > 0) --count;
  return count;
}

// ---------------------------------------------------------------------------
// Key editing

void TnxIndexDataSet::idBeginKeyEdit(int aSlot, bool aClear) {
  CheckBrowseMode();
  idKeyBuffer = idKeyBuffers[aSlot];
  // A copy of the slot is kept in kbsSaved so idEndKeyEdit can restore it on Cancel.
  std::memcpy(idKeyBuffers[kbsSaved], idKeyBuffer, static_cast<std::size_t>(idKeyBufferSize));
  if (aClear) idInitKeyBuffer(idKeyBuffer);
  SetState(dsSetKey);
  // The modified flag stored with the buffer is restored, so reopening a key edit shows whether it
  // was changed before.
  SetModified(idKeyBuffer->kbModified);
  DataEvent(deDataSetChange, 0);
}

void TnxIndexDataSet::idEndKeyEdit(bool aPost) {
  // Pending field edits are flushed into the buffer before it is kept or restored.
  DataEvent(deCheckBrowseMode, 0);
  if (idKeyBufferEditQueued) {
    // A key-form queued entry: Cancel leaves it as it was.
    if (aPost) idPostQueuedKeyEdit();
  } else if (aPost)
    idKeyBuffer->kbModified = Modified();
  else
    std::memcpy(idKeyBuffer, idKeyBuffers[kbsSaved], static_cast<std::size_t>(idKeyBufferSize));
  SetState(dsBrowse);
  idKeyBuffer = nullptr;
  idKeyBufferEditQueued = nullptr;
  DataEvent(deDataSetChange, 0);
}

void TnxIndexDataSet::SetKey() { idBeginKeyEdit(kbsSearch, true); }
void TnxIndexDataSet::EditKey() { idBeginKeyEdit(kbsSearch, false); }
void TnxIndexDataSet::SetRangeStart() { idBeginKeyEdit(kbsRangeStart, true); }
void TnxIndexDataSet::EditRangeStart() { idBeginKeyEdit(kbsRangeStart, false); }
void TnxIndexDataSet::SetRangeEnd() { idBeginKeyEdit(kbsRangeEnd, true); }
void TnxIndexDataSet::EditRangeEnd() { idBeginKeyEdit(kbsRangeEnd, false); }

void TnxIndexDataSet::Post() {
  // The base Post runs first; a key edit is still in dsSetKey after it and is then ended by
  // posting the key.
  TnxDataset::Post();
  if (State() == dsSetKey) idEndKeyEdit(true);
}

void TnxIndexDataSet::Cancel() {
  TnxDataset::Cancel();
  if (State() == dsSetKey) idEndKeyEdit(false);
}

TnxDataSetKeyBuffer* TnxIndexDataSet::idCheckSetKeyMode() {
  // The six key accessors below work only during a key edit; outside one they raise SNotEditing.
  if (State() != dsSetKey || !idKeyBuffer) DatabaseError(dbmsg::SNotEditing);
  return idKeyBuffer;
}

bool TnxIndexDataSet::KeyExclusive() { return idCheckSetKeyMode()->kbExclusive; }
void TnxIndexDataSet::SetKeyExclusive(bool aValue) { idCheckSetKeyMode()->kbExclusive = aValue; }
std::int32_t TnxIndexDataSet::KeyFieldCount() { return idCheckSetKeyMode()->kbFieldCount; }
void TnxIndexDataSet::SetKeyFieldCount(std::int32_t aValue) { idCheckSetKeyMode()->kbFieldCount = aValue; }
std::int32_t TnxIndexDataSet::KeyPartialLen() { return idCheckSetKeyMode()->kbPartialLen; }
void TnxIndexDataSet::SetKeyPartialLen(std::int32_t aValue) { idCheckSetKeyMode()->kbPartialLen = aValue; }

void TnxIndexDataSet::SetFieldData(TField* aField, const void* aBuffer) {
  // During a key edit only data fields of the current index are accepted; with an empty field map,
  // as for direct keys, any data field passes.
  if (State() == dsSetKey && (!aField->IsDataField() || (!idIndexFieldMap.empty() && !IsIndexField(aField))))
    DatabaseErrorFmt(dbmsg::SNotIndexField, {aField->DisplayName()});
  TnxDataset::SetFieldData(aField, aBuffer);
}

// ---------------------------------------------------------------------------
// Filling key buffers from values

void TnxIndexDataSet::idSetKeyFields(int aBufferSlot, TnxConstArgs aValues1, TnxConstArgs aValues2,
                                     TnxSetKeyOptions aOptions) {
  // Raises SNoFieldIndexes when the current index has neither a field map nor a direct-key setter.
  if (!idDirectKeySetFields && idIndexFieldMap.empty()) DatabaseError(dbmsg::SNoFieldIndexes);
  TempKeyState temp(*this, idKeyBuffer);
  idKeyBuffer = idKeyBuffers[aBufferSlot];
  // The target slot is reset first, so fields not given below keep only initial and default
  // values.
  idInitKeyBuffer(idKeyBuffer);
  if (idDirectKeySetFields) {
    (this->*idDirectKeySetFields)(aValues1, aValues2, aOptions);
    return;
  }
  std::int32_t assigned = 0;
  // Values fill index fields in order across both lists; shared [10] and start [20, 30] fill
  // fields 0 to 2 and give a field count of 3. More values than index fields raise in IndexFields.
  for (TnxConstArgs values : {aValues1, aValues2})
    for (const TnxConstArg& value : values) assignFieldFromArg(*IndexFields(assigned++), value);
  idKeyBuffer->kbFieldCount = assigned;
  idKeyBuffer->kbExclusive = aOptions.contains(skoExclusive);
  idKeyBuffer->kbModified = Modified();
  idKeyBuffer->kbPartialLen = 0;
  // A partial match applies only when the last assigned field is a string type; idCursorFieldCount
  // then leaves that field out of the count.
  if (aOptions.contains(skoPartialMatch) && assigned > 0) {
    const TFieldType type = IndexFields(assigned - 1)->DataType();
    if (type == ftString || type == ftFixedChar || type == ftWideString) idKeyBuffer->kbPartialLen = nxPartialMatchAllLen;
  }
}

void TnxIndexDataSet::idSetRefKeyFields(TnxConstArgs aValues1, TnxConstArgs aValues2, TnxSetKeyOptions) {
  // Without a value the buffer stays as initialised: all zeros and not modified.
  const TnxConstArg* value = singleDirectKeyValue(aValues1, aValues2, u"<RefNr>");
  if (!value) return;
  std::int64_t refNr = 0;
  auto refuse = [] { DatabaseErrorFmt(dbmsg::SFieldValueError, {UnicodeString(u"<RefNr>")}); };
  switch (value->kind) {
    case TnxConstArg::cakString: refNr = strToInt64(decodeText(value->text, ansiCodePage())); break;
    // A nil pointer is converted from empty text; a non-nil one raises.
    case TnxConstArg::cakPointer:
      if (value->pointer) refuse();
      refNr = strToInt64(u"");
      break;
    case TnxConstArg::cakWideString:
    case TnxConstArg::cakWideChar: refNr = strToInt64(value->wide); break;
    case TnxConstArg::cakVariant:
      // A null or empty variant leaves the key unset.
      if (value->variant.isNullOrEmpty()) return;
      refNr = strToInt64(value->variant.toString());
      break;
    case TnxConstArg::cakInt64: refNr = value->int64; break;
    default: refuse();
  }
  // The reference number is stored as 8 raw bytes at the start of the key.
  std::memcpy(keyData(idKeyBuffer), &refNr, sizeof refNr);
  // Zero counts as no key, so for example a range bound of 0 stays open.
  idKeyBuffer->kbModified = refNr != 0;
}

void TnxIndexDataSet::idSetTokenKeyFields(TnxConstArgs aValues1, TnxConstArgs aValues2, TnxSetKeyOptions aOptions) {
  const TnxConstArg* value = singleDirectKeyValue(aValues1, aValues2, u"<Token>");
  if (!value) return;
  // The key is stored as a 16-bit unit count followed by the UTF-16 units; an integer becomes its
  // decimal text.
  nxString text;
  switch (value->kind) {
    case TnxConstArg::cakInteger: {
      const std::string digits = std::to_string(static_cast<std::int32_t>(value->int64));
      text.assign(digits.begin(), digits.end());
      break;
    }
    case TnxConstArg::cakChar:
    case TnxConstArg::cakString: text = decodeText(value->text, ansiCodePage()); break;
    case TnxConstArg::cakPointer:
      if (value->pointer) DatabaseErrorFmt(dbmsg::SFieldValueError, {UnicodeString(u"<Token>")});
      break;
    case TnxConstArg::cakWideString:
    case TnxConstArg::cakWideChar: text = value->wide; break;
    case TnxConstArg::cakVariant:
      if (value->variant.isNullOrEmpty()) return;
      text = value->variant.toString();
      break;
    default: DatabaseErrorFmt(dbmsg::SFieldValueError, {UnicodeString(u"<Token>")});
  }
  // The key holds a 16-bit count and at most idIndexKeySize div 2 - 1 units;
  // a cut never splits a surrogate pair.
  const std::size_t limit = static_cast<std::size_t>(std::max(idIndexKeySize / 2 - 1, 0));
  // With idIndexKeySize 34 the limit is 16 units; a 17-unit text is cut to 16, and to 15 when unit
  // 16 is a high surrogate.
  if (text.size() > limit) {
    text.resize(limit);
    if (!text.empty() && isHighSurrogate(text.back())) text.pop_back();
  }
  const auto length = static_cast<std::uint16_t>(text.size());
  idKeyBuffer->kbModified = length > 0;
  // Empty text leaves the key unmodified, with zero fields and no exclusive or partial settings.
  if (length == 0) return;
  idKeyBuffer->kbFieldCount = 1;
  std::uint8_t* key = keyData(idKeyBuffer);
  std::memcpy(key, &length, sizeof length);
  std::memcpy(key + sizeof length, text.data(), text.size() * sizeof(char16_t));
  idKeyBuffer->kbExclusive = aOptions.contains(skoExclusive);
  if (aOptions.contains(skoPartialMatch)) idKeyBuffer->kbPartialLen = nxPartialMatchAllLen;
}

// ---------------------------------------------------------------------------
// Key searches

bool TnxIndexDataSet::GotoKey() {
  CheckBiDirectional();
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  TnxDataSetKeyBuffer* key = idKeyBuffers[kbsSearch];
  // The cursor hint is requested only with message reduction and is removed on both the normal
  // path and the error path.
  const bool hint = !dsMessageReductionOff() && dsAbstractCursor->AddCursorOption(acoRecordGetForKeyFollowedByRecordGet);
  TnxResult result = 0;
  idBeforeKeyOperation();
  try {
    bool firstCall = true;
    for (;;) {
      // A filter timeout repeats the call with firstCall false until it stops timing out or
      // OnServerFilterTimeout sets cancel.
      result = dsAbstractCursor->RecordGetForKey(idCursorFieldCount(key), key->kbPartialLen, idIndexDirectKey,
                                                 keyData(key), nullptr, !dsFlipOrder, firstCall);
      if (result != nxErrFilterTimeout) break;
      bool cancel = false;
      if (OnServerFilterTimeout) OnServerFilterTimeout(this, cancel);
      if (cancel) break;
      firstCall = false;
    }
  } catch (...) {
    idAfterKeyOperation();
    if (hint) dsAbstractCursor->RemoveCursorOption(acoRecordGetForKeyFollowedByRecordGet);
    // On an exception the operation ends with false instead of true.
    dsEndOperation(false);
    throw;
  }
  idAfterKeyOperation();
  if (hint) dsAbstractCursor->RemoveCursorOption(acoRecordGetForKeyFollowedByRecordGet);
  if (result == nxErrRecordNotFound) {
    // No scroll happened: the operation ends without after-scroll.
    dsEndOperation(true);
    dsInsideScroll = false;
    return false;
  }
  // Other errors end the operation the same way, then raise.
  if (result != 0) {
    dsEndOperation(true);
    dsInsideScroll = false;
    dsRaise(result);
  }
  // The found record is placed exactly and centred in the buffers before after-scroll fires.
  Resync({rmExact, rmCenter});
  DoAfterScroll();
  return true;
}

void TnxIndexDataSet::idGotoNearest(bool aBackward) {
  CheckBiDirectional();
  CheckBrowseMode();
  CursorPosChanged();
  // A write-only dataset has nothing to position on, so the call does nothing.
  if (dsInternalWriteOnly) return;
  TnxDataSetKeyBuffer* key = idKeyBuffers[kbsSearch];
  // flip is the exclusive-or of the stored order and the requested direction; for example, normal
  // order searched backward gives skaSmallerEqual, or skaSmaller for an exclusive key.
  const bool flip = dsFlipOrder != aBackward;
  TnxSearchKeyAction action = key->kbExclusive ? skaGreater : skaGreaterEqual;
  if (flip) action = key->kbExclusive ? skaSmaller : skaSmallerEqual;
  const bool hint = !dsMessageReductionOff() && dsAbstractCursor->AddCursorOption(acoSetToKeyFollowedBySync);
  // The order is inverted on the cursor only for the search itself.
  const bool flipChanged = aBackward && (flip ? dsAbstractCursor->AddCursorOption(acoFlipOrder)
                                              : dsAbstractCursor->RemoveCursorOption(acoFlipOrder));
  auto restoreOptions = [&] {
    // Undoes the order change only when the earlier call reported that it changed an option.
    if (flipChanged) {
      if (flip)
        dsAbstractCursor->RemoveCursorOption(acoFlipOrder);
      else
        dsAbstractCursor->AddCursorOption(acoFlipOrder);
    }
    if (hint) dsAbstractCursor->RemoveCursorOption(acoSetToKeyFollowedBySync);
  };
  TnxResult result = 0;
  bool onRecord = false;
  idBeforeKeyOperation();
  try {
    result = dsAbstractCursor->SetToKey(action, idCursorFieldCount(key), key->kbPartialLen, idIndexDirectKey,
                                        keyData(key));
    // On a filter timeout that is not cancelled, the next record in the search direction is read
    // instead, and onRecord skips the extra step below.
    if (result == nxErrFilterTimeout) {
      bool cancel = false;
      if (OnServerFilterTimeout) OnServerFilterTimeout(this, cancel);
      if (!cancel) {
        result = dsRecordGetNextPrior(flip, nxltNoLock, TempBuffer());
        onRecord = true;
      }
    }
  } catch (...) {
    idAfterKeyOperation();
    restoreOptions();
    throw;
  }
  idAfterKeyOperation();
  restoreOptions();
  dsCheck(result);
  if (aBackward && !onRecord) {
    // The search leaves the cursor before the key in the inverted order; the
    // buffers are filled in the dataset's own order, so step onto the record
    // found first.
    const TnxResult step = dsRecordGetNextPrior(flip, nxltNoLock, TempBuffer());
    // Running off either end is tolerated; Resync then positions on what is available.
    if (step != 0 && step != nxErrBOF && step != nxErrEOF) dsRaise(step);
  }
  Resync({rmCenter});
}

void TnxIndexDataSet::GotoNearest() { idGotoNearest(false); }

void TnxIndexDataSet::GotoNearestBackward() { idGotoNearest(true); }

bool TnxIndexDataSet::FindKey(TnxConstArgs aKeyValues, TnxSetKeyOptions aOptions) {
  CheckBiDirectional();
  CheckBrowseMode();
  // The search slot is filled from the values with the dataset temporarily in key state, then
  // searched as if SetKey and GotoKey had been used.
  idSetKeyFields(kbsSearch, aKeyValues, {}, aOptions);
  return GotoKey();
}

void TnxIndexDataSet::FindNearest(TnxConstArgs aKeyValues, TnxSetKeyOptions aOptions) {
  CheckBiDirectional();
  CheckBrowseMode();
  idSetKeyFields(kbsSearch, aKeyValues, {}, aOptions);
  GotoNearest();
}

// ---------------------------------------------------------------------------
// Ranges

void TnxIndexDataSet::SetRange(TnxConstArgs aStartValues, TnxConstArgs aEndValues) {
  // Both bounds use default options.
  SetRange(aStartValues, aEndValues, TnxSetKeyOptions{}, TnxSetKeyOptions{});
}

void TnxIndexDataSet::SetRange(TnxConstArgs aStartValues, TnxConstArgs aEndValues, TnxSetKeyOptions aOptions) {
  SetRange(aStartValues, aEndValues, aOptions, aOptions);
}

void TnxIndexDataSet::SetRange(TnxConstArgs aStartValues, TnxConstArgs aEndValues, TnxSetKeyOptions aStartOptions,
                               TnxSetKeyOptions aEndOptions) {
  CheckBrowseMode();
  idSetKeyFields(kbsRangeStart, aStartValues, {}, aStartOptions);
  idSetKeyFields(kbsRangeEnd, aEndValues, {}, aEndOptions);
  ApplyRange();
}

void TnxIndexDataSet::SetRangeSimple(TnxConstArgs aValue, TnxSetKeyOptions aOptions) {
  // The same values bound both ends, so the range covers the records matching that key, or its
  // prefix when fewer fields are given.
  SetRange(aValue, aValue, aOptions, aOptions);
}

void TnxIndexDataSet::SetRangeShared(TnxConstArgs aSharedValue, TnxConstArgs aStartValues, TnxConstArgs aEndValues,
                                     TnxSetKeyOptions aOptions) {
  SetRangeShared(aSharedValue, aStartValues, aEndValues, aOptions, aOptions);
}

void TnxIndexDataSet::SetRangeShared(TnxConstArgs aSharedValue, TnxConstArgs aStartValues, TnxConstArgs aEndValues,
                                     TnxSetKeyOptions aStartOptions, TnxSetKeyOptions aEndOptions) {
  CheckBrowseMode();
  // The shared values lead both bounds, followed by the bound's own values.
  idSetKeyFields(kbsRangeStart, aSharedValue, aStartValues, aStartOptions);
  idSetKeyFields(kbsRangeEnd, aSharedValue, aEndValues, aEndOptions);
  ApplyRange();
}

void TnxIndexDataSet::ApplyRange() {
  CheckBrowseMode();
  // Moves to the first record only when the cursor range actually changed.
  if (idSetCursorRange(true)) First();
}

bool TnxIndexDataSet::idSetCursorRange(bool aFirst) {
  if (dsInternalWriteOnly) return false;
  const auto size = static_cast<std::size_t>(idKeyBufferSize);
  // Buffers identical to the applied copies, byte for byte, mean the range is already in place, so
  // no cursor call is made.
  if (std::memcmp(idKeyBuffers[kbsRangeStart], idKeyBuffers[kbsAppliedRangeStart], size) == 0 &&
      std::memcmp(idKeyBuffers[kbsRangeEnd], idKeyBuffers[kbsAppliedRangeEnd], size) == 0)
    return false;
  TnxDataSetKeyBuffer* low = idKeyBuffers[kbsRangeStart];
  TnxDataSetKeyBuffer* high = idKeyBuffers[kbsRangeEnd];
  // In flipped order the cursor's low bound is the dataset's range end.
  if (dsFlipOrder) std::swap(low, high);
  TnxAbstractCursorOptions hints;
  if (dsMessageReductionOff()) {
    hints.include(acoRangeSetFollowedBySetToBegin);
  } else if (BlockReadSize() == 0 && aFirst) {
    hints.include(acoRangeSetFollowedByRecordGetNext);
    hints.include(acoRangeSetFollowedBySetToBegin);
    if (dsInternalState.contains(disJustOpenedCursor)) dsInternalState.include(disFirstRecordGetNextPriorAfterOpen);
  }
  if (!hints.empty()) dsAbstractCursor->AddCursorOptions(hints);
  TnxResult result = 0;
  try {
    // An unmodified bound is passed as null, leaving that side open; a bound is inclusive unless
    // marked exclusive.
    result = dsAbstractCursor->RangeSet(idCursorFieldCount(low), low->kbPartialLen, idIndexDirectKey,
                                        low->kbModified ? keyData(low) : nullptr, !low->kbExclusive,
                                        idCursorFieldCount(high), high->kbPartialLen, idIndexDirectKey,
                                        high->kbModified ? keyData(high) : nullptr, !high->kbExclusive);
  } catch (...) {
    if (!hints.empty()) dsAbstractCursor->RemoveCursorOptions(hints);
    throw;
  }
  if (!hints.empty()) dsAbstractCursor->RemoveCursorOptions(hints);
  dsCheck(result);
  // The applied copies are updated only after the cursor accepted the range.
  std::memcpy(idKeyBuffers[kbsAppliedRangeStart], idKeyBuffers[kbsRangeStart], size);
  std::memcpy(idKeyBuffers[kbsAppliedRangeEnd], idKeyBuffers[kbsRangeEnd], size);
  dsBeforeFilterChange();
  return true;
}

void TnxIndexDataSet::CancelRange() {
  CheckBrowseMode();
  if (!dsMessageReductionOff()) {
    // With message reduction, the call does nothing without an active range; with block reads the
    // range is dropped and the dataset goes to First instead of resyncing.
    if (dsInternalWriteOnly || !HasActiveRange()) return;
    if (BlockReadSize() > 0) {
      idResetCursorRange(false);
      First();
      return;
    }
  }
  UpdateCursorPos();
  if (idResetCursorRange(true)) Resync({});
}

bool TnxIndexDataSet::idResetCursorRange(bool aSync) {
  if (dsInternalWriteOnly) return false;
  TnxDataSetKeyBuffer* start = idKeyBuffers[kbsAppliedRangeStart];
  TnxDataSetKeyBuffer* end = idKeyBuffers[kbsAppliedRangeEnd];
  // Nothing is applied when neither applied bound is modified, so the cursor is not called.
  if (!start || !end || (!start->kbModified && !end->kbModified)) return false;
  const bool hint = aSync && !dsMessageReductionOff() && dsAbstractCursor->AddCursorOption(acoRangeResetFollowedBySync);
  const TnxResult result = dsAbstractCursor->RangeReset();
  if (hint) dsAbstractCursor->RemoveCursorOption(acoRangeResetFollowedBySync);
  dsCheck(result);
  // Only the applied copies are cleared; the editable range buffers keep their keys, so reapplying
  // the same range later differs from the cleared copies and is sent again.
  idInitKeyBuffer(start);
  idInitKeyBuffer(end);
  dsBeforeFilterChange();
  return true;
}

bool TnxIndexDataSet::HasActiveRangeStart() const {
  // Tests the applied copies, not the buffers being edited.
  return Active() && idKeyBuffers[kbsAppliedRangeStart] && idKeyBuffers[kbsAppliedRangeStart]->kbModified;
}

bool TnxIndexDataSet::HasActiveRangeEnd() const {
  return Active() && idKeyBuffers[kbsAppliedRangeEnd] && idKeyBuffers[kbsAppliedRangeEnd]->kbModified;
}

bool TnxIndexDataSet::HasActiveRange() const { return HasActiveRangeStart() || HasActiveRangeEnd(); }

// ---------------------------------------------------------------------------
// Master/detail

TDataSource* TnxIndexDataSet::MasterSource() const { return idMasterLink->DataSource(); }

void TnxIndexDataSet::SetMasterSource(TDataSource* aValue) {
  // A source already linked to this dataset is refused before the link is changed.
  if (aValue && IsLinkedTo(aValue)) dsRaiseMessage(format(kIndexCircularDataLink, {aValue->Name()}));
  idMasterLink->SetDataSource(aValue);
}

UnicodeString TnxIndexDataSet::MasterFields() const { return idMasterLink->FieldNames(); }

void TnxIndexDataSet::SetMasterFields(const UnicodeString& aValue) { idMasterLink->SetFieldNames(aValue); }

void TnxIndexDataSet::idSetMasterRangeKeys() {
  TempKeyState temp(*this, idKeyBuffer);
  // Master field i fills index field i. For example, MasterFields "A;B" set the first two index
  // fields, and the range covers records whose first two keys match the master record.
  idKeyBuffer = idKeyBuffers[kbsRangeStart];
  idInitKeyBuffer(idKeyBuffer);
  idKeyBuffer->kbModified = true;
  const std::vector<TField*>& masterFields = idMasterLink->Fields();
  for (std::size_t i = 0; i < masterFields.size(); ++i)
    IndexFields(static_cast<std::int32_t>(i))->AssignValue(*masterFields[i]);
  idKeyBuffer->kbFieldCount = static_cast<std::int32_t>(masterFields.size());
  // The end bound is a byte copy of the start, including the modified flag and the field count.
  std::memcpy(idKeyBuffers[kbsRangeEnd], idKeyBuffers[kbsRangeStart], static_cast<std::size_t>(idKeyBufferSize));
}

void TnxIndexDataSet::idMasterChanged(TMasterDataLink*) {
  // A master record change rebuilds both bounds and applies them, moving to First if the range
  // changed.
  CheckBrowseMode();
  idSetMasterRangeKeys();
  ApplyRange();
}

// Disabling the master link drops the detail range.
void TnxIndexDataSet::idMasterDisabled(TMasterDataLink*) { CancelRange(); }

bool TnxIndexDataSet::dsCheckMasterRange(bool aFirst) {
  // Returns true only when a master range exists and differs from the one already applied.
  if (!idMasterLink->Active() || idMasterLink->Fields().empty()) return false;
  idSetMasterRangeKeys();
  return idSetCursorRange(aFirst);
}

void TnxIndexDataSet::DoOnNewRecord() {
  // The master values are copied into the leading index fields before the base handler runs, so
  // handlers of the new record already see them.
  if (idMasterLink->Active()) {
    const std::vector<TField*>& masterFields = idMasterLink->Fields();
    for (std::size_t i = 0; i < masterFields.size(); ++i)
      IndexFields(static_cast<std::int32_t>(i))->AssignValue(*masterFields[i]);
  }
  TnxDataset::DoOnNewRecord();
}
