/*
 * A dataset component built on the framework's TDataSet that reads an engine cursor through a
 * cursor component, which connects it to a session and database. Opening runs OpenCursor, which
 * opens the cursor component and engine cursor and builds per-column mappers, then InternalOpen,
 * which builds or keeps field definitions, binds fields to mappers, and sets out each record
 * buffer as record, bookmark, calculated fields and record info. GetFieldData finds the buffer for
 * the current state and converts a column through its mapper at the column's offset. Stored active
 * flags, one for design time and one for run time, are kept in step with Active after every
 * change. When the columns of a reopen match the last open, field definitions and default fields
 * are reused.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "nxdbInt.h"
#include "nxsdDefaultValueEngine.h"
#include "nxsdValidationEngine.h"

PL_CLASS_INFO_IMPL(TnxDataset, platform::TDataSet, "TnxDataset", nullptr)

using namespace platform;

namespace {

// Version prints this with four decimals, giving "4.7501" followed by a space and the build
// description.
constexpr double kEngineVersion = 4.7501;
constexpr char16_t kEngineBuildDescription[] = u"DazavAV in-process engine";

// Without the leading and trailing characters up to code 32.
nxString trimmedControl(const nxString& aValue) {
  std::size_t b = 0, e = aValue.size();
  while (b < e && aValue[b] <= u' ') ++b;
  while (e > b && aValue[e - 1] <= u' ') --e;
  return aValue.substr(b, e - b);
}

// A date or time in the framework's layout that the framework can decode: a
// stored value out of range (a damaged record) is then the database's error
// on reading, not the platform's.
bool dsTemporalReadable(TFieldType aType, const void* aData) {
  // Parts of the time stamp that a case does not write keep these starting values. Types other
  // than the four temporal ones are always taken as readable.
  TimeStamp ts{0, kDateDelta};
  switch (aType) {
    case ftDate: std::memcpy(&ts.date, aData, 4); ts.time = 0; break;
    case ftTime: std::memcpy(&ts.time, aData, 4); break;
    case ftDateTime:
    case ftTimeStamp: {
      double ms = 0;
      std::memcpy(&ms, aData, 8);
      // NaN and infinities fail this comparison and are rejected. The bound keeps llround inside
      // the 64-bit range.
      if (!(std::fabs(ms) < 9e18)) return false;
      const auto total = static_cast<std::int64_t>(std::llround(ms));
      // The day number is clamped before the 32-bit cast, so an extreme value lands just outside
      // 1..kMaxDateNumber instead of wrapping. For example, total = 3*kMSecsPerDay + 5 gives date
      // 3 and time 5. A negative total leaves a negative remainder, and the time check rejects it.
      ts.date = static_cast<std::int32_t>(std::clamp<std::int64_t>(total / kMSecsPerDay, -1, kMaxDateNumber + 1));
      ts.time = static_cast<std::int32_t>(total % kMSecsPerDay);
      break;
    }
    default: return true;
  }
  return ts.date >= 1 && ts.date <= kMaxDateNumber && ts.time >= 0 && ts.time < kMSecsPerDay;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

TnxDataset::TnxDataset(TComponent* aOwner) : TDataSet(aOwner) {}

TnxDataset::~TnxDataset() = default;

void TnxDataset::afterConstruction() {
  // The cursor component must exist before the base class runs, since SetName and the session code
  // reach it. When loading, the session and database are set up later, by Loaded.
  dsCursor.reset(create<TnxCursor>(this));
  TDataSet::afterConstruction();
  if (!Loading()) dsInitSessionAndDatabase();
}

void TnxDataset::beforeDestruction() {
  // Kept fields are freed before the base class tears down. The free notification is then dropped
  // so that the session cannot call back into a dataset being destroyed.
  dsFreeKeptFields();
  TDataSet::beforeDestruction();
  if (dsSession) dsSession->RemoveFreeNotification(this);
  dsCursor.reset();
  dsFreeBatchAppendBlobs();
  dsFreeBlockReadAccess();
  dsBatchAppendData.reset();
  dsBatchAppendSpare.reset();
  dsFreeMappers();
  nxReleaseSpecialFieldsInfo(dsSFI);
}

void TnxDataset::Loaded() {
  TDataSet::Loaded();
  dsInitSessionAndDatabase();
  // Applies the stored flag for the current mode once streaming ends. At design time, an open that
  // fails goes to InternalHandleException, which does nothing here, instead of propagating.
  const bool stored = Designing() ? dsActiveDesigntime : dsActiveRuntime;
  if (!stored) return;
  try {
    SetActive(true);
  } catch (...) {
    if (!Designing()) throw;
    InternalHandleException();
  }
}

void TnxDataset::SetName(const UnicodeString& aName) {
  TDataSet::SetName(aName);
  // The cursor component's name follows the dataset's name: "Orders" gives "Orders_Cursor", and an
  // empty name clears it.
  if (dsCursor) dsCursor->SetName(aName.empty() ? UnicodeString() : aName + u"_Cursor");
}

void TnxDataset::InternalHandleException() {}

// ---------------------------------------------------------------------------
// Errors

void TnxDataset::dsCheck(TnxResult aResult) const {
  // Zero means success; any other result raises an error that carries the code.
  if (aResult != 0) dsRaise(aResult);
}

void TnxDataset::dsRaise(TnxResult aResult) const { throw EnxDatabaseError(this, aResult); }

void TnxDataset::dsRaiseMessage(const nxString& aMessage) const { throw EnxDatabaseError(this, aMessage); }

void TnxDataset::dsRaiseCodeMessage(TnxResult aResult, const nxString& aMessage) const {
  throw EnxDatabaseError(this, aResult, aMessage);
}

// ---------------------------------------------------------------------------
// Active state

void TnxDataset::dsCopyActiveToStored() {
  // Copies Active into the stored flag for the current mode. SetActive and DataEvent call this
  // after each change, including after a failed open or close.
  if (Designing())
    dsActiveDesigntime = Active();
  else
    dsActiveRuntime = Active();
}

void TnxDataset::SetActiveRuntime(bool aValue) {
  // The stored flag always changes. The dataset itself opens or closes only at run time and not
  // while loading, so Loaded applies a streamed value later.
  dsActiveRuntime = aValue;
  if (!Loading() && !Designing()) SetActive(aValue);
}

void TnxDataset::SetActiveDesigntime(bool aValue) {
  dsActiveDesigntime = aValue;
  if (Designing() && !Loading()) SetActive(aValue);
}

void TnxDataset::SetActive(bool aValue) {
  // An edit or insert still pending is cancelled, not posted, before closing. dsDeactivating is
  // set for the duration and reset on both paths.
  if (!aValue && Active()) {
    dsDeactivating = true;
    try {
      if (State() == dsEdit || State() == dsInsert) Cancel();
      TDataSet::SetActive(false);
    } catch (...) {
      dsDeactivating = false;
      dsCopyActiveToStored();
      throw;
    }
    dsDeactivating = false;
  } else if (aValue && !Active()) {
    try {
      // On a failed open, dsAbandonOpen undoes this class's part of the open before the exception
      // goes on.
      TDataSet::SetActive(true);
    } catch (...) {
      // The framework closes only its own part of a failed open.
      dsAbandonOpen();
      dsCopyActiveToStored();
      throw;
    }
  } else {
    TDataSet::SetActive(aValue);
  }
  dsCopyActiveToStored();
}

// Each step ignores its own errors, so one failure does not skip the steps after it. disClosing
// marks the cursor component's close as the dataset's own, which makes dsCursorShutdown return at
// once instead of closing again.
void TnxDataset::dsAbandonOpen() {
  if (dsAbstractCursor) nxdb_int::ignoringErrors([this] { dsCloseEngineCursor(); });
  nxdb_int::ignoringErrors([this] { dsFreeMappers(); });
  nxdb_int::ignoringErrors([this] { dsClearDictionary(); });
  if (dsCursor && dsCursor->Active()) {
    dsInternalState.include(disClosing);
    nxdb_int::ignoringErrors([this] { dsCursor->Close(); });
    dsInternalState.exclude(disClosing);
  }
}

// ---------------------------------------------------------------------------
// Session, database, alias

TnxDatabase* TnxDataset::dsGetDatabase() const { return dsCursor ? dsCursor->Database() : nullptr; }

TnxBaseSession* TnxDataset::Session() {
  // Follows the database's session whenever it differs from the one held, moving the free
  // notification over to it.
  TnxDatabase* db = dsGetDatabase();
  if (db && db->Session() && db->Session() != dsSession) {
    if (dsSession) dsSession->RemoveFreeNotification(this);
    dsSession = db->Session();
    dsSession->FreeNotification(this);
  }
  return dsSession;
}

void TnxDataset::SetSession(TnxBaseSession* aValue) {
  if (aValue == dsSession) return;
  TnxDatabase* db = dsGetDatabase();
  // Taking the database's own session only swaps the reference, and this is allowed while open.
  // Any other session needs the dataset closed and resets the database.
  if (aValue && db && db->Session() == aValue) {
    if (dsSession) dsSession->RemoveFreeNotification(this);
    dsSession = aValue;
    dsSession->FreeNotification(this);
    return;
  }
  CheckInactive();
  if (dsSession) dsSession->RemoveFreeNotification(this);
  dsSession = aValue;
  if (dsSession) dsSession->FreeNotification(this);
  if (!(db && db->Session() == aValue)) {
    // With an alias set, the database is cleared and dsResolveAliasDatabase later finds it in the
    // new session. Without one, the session's default database is taken.
    TnxDatabase* next = dsAliasName.empty() && aValue ? aValue->DefaultDatabase() : nullptr;
    dsCursor->SetDatabase(next);
    // An alias stays to be resolved through the new session.
    if (next) dsAliasName = next->Implicit() ? next->AliasName() : nxString();
  }
  DataEvent(dePropertyChange, 0);
}

void TnxDataset::dsResolveAliasDatabase() {
  // Runs lazily on each call to Database. It does nothing while the current database already has
  // the alias, compared case-insensitively in ASCII. Otherwise the session finds or creates a
  // database for the alias.
  if (dsAliasName.empty() || !dsSession) return;
  TnxDatabase* db = dsGetDatabase();
  if (db && sameTextAscii(db->AliasName(), dsAliasName)) return;
  dsCursor->SetDatabase(dsSession->bsFindOrCreateDatabase(dsAliasName, true));
}

TnxDatabase* TnxDataset::Database() {
  dsResolveAliasDatabase();
  return dsGetDatabase();
}

void TnxDataset::SetDatabase(TnxDatabase* aValue) {
  // Setting the same database does nothing; any other value needs the dataset closed. The session
  // follows the database, and an alias is remembered only for an implicit database.
  if (aValue == dsGetDatabase()) return;
  CheckInactive();
  if (aValue) {
    if (aValue->Session() != dsSession) {
      if (dsSession) dsSession->RemoveFreeNotification(this);
      dsSession = aValue->Session();
      if (dsSession) dsSession->FreeNotification(this);
    }
    dsAliasName = aValue->Implicit() ? aValue->AliasName() : nxString();
  } else {
    dsAliasName.clear();
  }
  dsCursor->SetDatabase(aValue);
  DataEvent(dePropertyChange, 0);
}

void TnxDataset::SetAliasName(const nxString& aValue) {
  const nxString alias = trimmedControl(aValue);
  if (alias == dsAliasName) return;
  CheckInactive();
  // SetDatabase(nullptr) clears dsAliasName, so the new alias must be assigned after it. Database
  // then resolves the alias when asked.
  if (!alias.empty()) SetDatabase(nullptr);
  dsAliasName = alias;
  DataEvent(dePropertyChange, 0);
}

void TnxDataset::dsInitSessionAndDatabase() {
  // The default session is attached only when there is none. Its default database is taken only
  // when there is neither an alias nor a database.
  if (!dsSession) {
    TnxBaseSession* session = TnxBaseSession::DefaultSession();
    if (session) {
      dsSession = session;
      dsSession->FreeNotification(this);
    }
  }
  if (dsAliasName.empty() && dsSession && !dsGetDatabase() && dsSession->DefaultDatabase())
    SetDatabase(dsSession->DefaultDatabase());
}

void TnxDataset::Notification(TComponent* aComponent, TOperation aOperation) {
  TDataSet::Notification(aComponent, aOperation);
  // Reacts only to the removal of its own session. It closes and then detaches the database; at
  // design time a failed close is swallowed.
  if (aOperation != opRemove || !aComponent || aComponent != dsSession) return;
  try {
    Close();
  } catch (...) {
    if (!Designing()) throw;
    InternalHandleException();
  }
  dsSession = nullptr;
  if (dsCursor) dsCursor->SetDatabase(nullptr);
}

// ---------------------------------------------------------------------------
// Time-outs

void TnxDataset::SetTimeout(std::int32_t aValue) {
  dsTimeout = aValue;
  dsApplyTimeout();
}

std::int32_t TnxDataset::dsEffectiveTimeout() {
  // A negative value means inherit, looked up in order from the database, then the session, then
  // nxDefaultClientTimeout. Zero and positive values are used as they stand.
  if (dsTimeout >= 0) return dsTimeout;
  if (TnxDatabase* db = dsGetDatabase()) return db->soEffectiveTimeout();
  if (dsSession) return dsSession->bsEffectiveTimeout();
  return nxDefaultClientTimeout;
}

void TnxDataset::dsApplyTimeout() {
  // Reaches only an open engine cursor; while closed, the value is only stored.
  if (Active() && dsAbstractCursor) dsAbstractCursor->SetTimeout(static_cast<TnxWord32>(dsEffectiveTimeout()));
}

// ---------------------------------------------------------------------------
// Options

void TnxDataset::SetOptions(TnxDataSetOptions aValue) {
  if (aValue == dsOptions) return;
  // Switching optimistic locks is refused while editing, inserting or setting a key. Switching the
  // key field needs a closed dataset, because CreateFields adds that field. Pre-caching of marked
  // blobs is pushed to an open cursor at once.
  if (aValue.contains(dsoOptimisticLocks) != dsOptions.contains(dsoOptimisticLocks) &&
      (State() == dsEdit || State() == dsInsert || State() == dsSetKey))
    dsRaiseMessage(u"DataSet in editing mode");
  if (aValue.contains(dsoAddKeyAsVariantField) != dsOptions.contains(dsoAddKeyAsVariantField)) CheckInactive();
  const bool preCacheChanged = aValue.contains(dsoPreCacheMarkedBlobs) != dsOptions.contains(dsoPreCacheMarkedBlobs);
  dsOptions = aValue;
  if (preCacheChanged && dsAbstractCursor) {
    if (dsOptions.contains(dsoPreCacheMarkedBlobs))
      dsAbstractCursor->AddCursorOption(acoPreCacheMarkedBlobs);
    else
      dsAbstractCursor->RemoveCursorOption(acoPreCacheMarkedBlobs);
  }
}

bool TnxDataset::AddDataSetOption(TnxDataSetOption aOption) { return AddDataSetOptions({aOption}); }

bool TnxDataset::RemoveDataSetOption(TnxDataSetOption aOption) { return RemoveDataSetOptions({aOption}); }

bool TnxDataset::AddDataSetOptions(TnxDataSetOptions aOptions) {
  TnxDataSetOptions next = dsOptions;
  // A byte-wise union with the current options. It returns false, and calls nothing, when every
  // bit was already set.
  for (std::size_t i = 0; i < next.Bytes.size(); ++i) next.Bytes[i] |= aOptions.Bytes[i];
  if (next == dsOptions) return false;
  SetOptions(next);
  return true;
}

bool TnxDataset::RemoveDataSetOptions(TnxDataSetOptions aOptions) {
  TnxDataSetOptions next = dsOptions;
  // Clears the given bits byte by byte. It returns false when none of them were set.
  for (std::size_t i = 0; i < next.Bytes.size(); ++i) next.Bytes[i] &= static_cast<std::uint8_t>(~aOptions.Bytes[i]);
  if (next == dsOptions) return false;
  SetOptions(next);
  return true;
}

bool TnxDataset::AddBlockReadOptions(TnxRecordGetBatchExOptions aOptions) {
  const TnxRecordGetBatchExOptions old = dsBlockReadOptions;
  // Block read options are only stored here, with no call to the cursor. The result tells whether
  // any bit changed.
  dsBlockReadOptions.Bits = static_cast<std::uint8_t>(dsBlockReadOptions.Bits | aOptions.Bits);
  return !(old == dsBlockReadOptions);
}

bool TnxDataset::RemoveBlockReadOptions(TnxRecordGetBatchExOptions aOptions) {
  const TnxRecordGetBatchExOptions old = dsBlockReadOptions;
  dsBlockReadOptions.Bits = static_cast<std::uint8_t>(dsBlockReadOptions.Bits & ~aOptions.Bits);
  return !(old == dsBlockReadOptions);
}

bool TnxDataset::HasAnyBlockReadOptions(TnxRecordGetBatchExOptions aOptions) const {
  return (dsBlockReadOptions.Bits & aOptions.Bits) != 0;
}

bool TnxDataset::HasAllBlockReadOptions(TnxRecordGetBatchExOptions aOptions) const {
  // An empty set of options counts as all present.
  return (dsBlockReadOptions.Bits & aOptions.Bits) == aOptions.Bits;
}

bool TnxDataset::HasAnyDataSetOptions(TnxDataSetOptions aOptions) const {
  // An empty set of options counts as none present.
  for (std::size_t i = 0; i < aOptions.Bytes.size(); ++i)
    if (dsOptions.Bytes[i] & aOptions.Bytes[i]) return true;
  return false;
}

bool TnxDataset::HasAllDataSetOptions(TnxDataSetOptions aOptions) const {
  for (std::size_t i = 0; i < aOptions.Bytes.size(); ++i)
    if ((dsOptions.Bytes[i] & aOptions.Bytes[i]) != aOptions.Bytes[i]) return false;
  return true;
}

nxString TnxDataset::Version() const {
  return format(u"%5.4f", {kEngineVersion}) + u" " + kEngineBuildDescription;
}

// ---------------------------------------------------------------------------
// Cursor component hooks

void TnxDataset::dsCursorCheckInactive() { CheckInactive(); }

void TnxDataset::dsCursorShutdown() {
  // A close that the dataset started itself returns at once, which breaks the cycle between the
  // dataset and the cursor component. disShutdownFromCursor makes CloseCursor skip closing the
  // cursor component again, and it is cleared on both paths.
  if (dsInternalState.contains(disClosing)) return;
  dsInternalState.include(disShutdownFromCursor);
  try {
    Close();
  } catch (...) {
    dsInternalState.exclude(disShutdownFromCursor);
    throw;
  }
  dsInternalState.exclude(disShutdownFromCursor);
}

// ---------------------------------------------------------------------------
// Opening and closing

void TnxDataset::OpenCursor(bool aInfoQuery) {
  dsCursor->Open();
  // If no engine cursor results, the open is undone and Abort ends it without an error message.
  dsOpenEngineCursor();
  if (!dsAbstractCursor) {
    // A statement without result set: the dataset stays closed, silently.
    dsAbandonOpen();
    Abort();
  }
  // A fresh cursor stands at its beginning: under reduction the first
  // positioning is left out.
  if (!dsMessageReductionOff()) dsInternalState.include(disJustOpenedCursor);
  try {
    // Mappers are built before the base open so that they are ready for InternalOpen, which binds
    // fields through dsMappers. If the open fails, the engine cursor and mappers are released and
    // the error goes on.
    dsCreateMappers();
    TDataSet::OpenCursor(aInfoQuery);
  } catch (...) {
    nxdb_int::ignoringErrors([this] { dsCloseEngineCursor(); });
    nxdb_int::ignoringErrors([this] { dsFreeMappers(); });
    throw;
  }
}

void TnxDataset::dsReadDictionary() {
  // The special-fields info is released before it is filled again, so nothing is left from a
  // previous open. A bookmark is always requested after a record read. Pre-caching of marked blobs
  // follows dsOptions.
  ds_Dictionary = dsAbstractCursor->Get_Dictionary();
  dsTableDescriptor = dsAbstractCursor->GetTableDescriptor();
  dsFieldsDescriptor = dsTableDescriptor ? dsTableDescriptor->FieldsDescriptor() : nullptr;
  nxReleaseSpecialFieldsInfo(dsSFI);
  if (dsFieldsDescriptor) dsFieldsDescriptor->GetSpecialFieldsInfo(dsSFI);
  dsAbstractCursor->AddCursorOption(acoRecordGetFollowedByGetBookmark);
  if (dsOptions.contains(dsoPreCacheMarkedBlobs))
    dsAbstractCursor->AddCursorOption(acoPreCacheMarkedBlobs);
  else
    dsAbstractCursor->RemoveCursorOption(acoPreCacheMarkedBlobs);
}

void TnxDataset::dsClearDictionary() {
  ds_Dictionary = nullptr;
  dsTableDescriptor = nullptr;
  dsFieldsDescriptor = nullptr;
  nxReleaseSpecialFieldsInfo(dsSFI);
}

void TnxDataset::dsCloseEngineCursor() {
  // Clears the dictionary pointers, the open-time and read-loop flags and both filter handles
  // before freeing the engine cursor. After that, dsBeforeFilterChange runs.
  dsClearDictionary();
  for (auto s : {disJustOpenedCursor, disFirstRecordGetNextPriorAfterOpen, disGetBookmarkAfterFirst, disInGetRecords,
                 disInMoveBy, disInFilterClientBlockRead, disDelayedBufferFillingOnOpen})
    dsInternalState.exclude(s);
  dsExprFilter = 0;
  dsFuncFilter = 0;
  TObject::free(std::exchange(dsAbstractCursor, nullptr));
  dsBeforeFilterChange();
}

void TnxDataset::dsCreateMappers() {
  dsFreeMappers();
  // The tables are indexed by field number, which starts at 1, so slot 0 stays empty. Three
  // columns give four slots, and column i=0 fills slot 1. A column with no mapper keeps a null
  // slot, and only mappers that exist go into dsMapperList.
  const std::int32_t n = dsFieldsDescriptor ? dsFieldsDescriptor->FieldCount() : 0;
  const auto size = static_cast<std::size_t>(n + 1);
  dsMapperVadurToVcl.assign(size, {});
  dsMapperVclToVadur.assign(size, {});
  dsMapperFieldOffset.assign(size, 0);
  dsMappers.assign(size, nullptr);
  dsMapperList.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    TnxFieldDescriptor* fd = dsFieldsDescriptor->Fields(i);
    const auto at = static_cast<std::size_t>(i + 1);
    TnxBaseVclFieldMapper* mapper =
        TnxBaseVclFieldMapper::GetMapperForDescriptor(*fd, dsMapperVadurToVcl[at], dsMapperVclToVadur[at]);
    if (mapper) dsMapperList.emplace_back(mapper);
    dsMappers[at] = mapper;
    dsMapperFieldOffset[at] = fd->fdOffset;
  }
  if (dsFieldsDescriptor) {
    // Default-value and validation handlers exist only when there is a fields descriptor.
    // dsFreeMappers resets them.
    dsDefaultValueHandler.reset(TnxDefaultValueHandler::CreateFor(dsFieldsDescriptor, aaClient, dsAbstractCursor));
    dsValidationsHandler.reset(TnxValidationsHandler::CreateFor(dsFieldsDescriptor, aaClient, dsAbstractCursor));
  }
}

void TnxDataset::dsFreeMappers() {
  dsDefaultValueHandler.reset();
  dsValidationsHandler.reset();
  dsMapperVadurToVcl.clear();
  dsMapperVclToVadur.clear();
  dsMapperFieldOffset.clear();
  dsMappers.clear();
  std::exchange(dsMapperList, {});  // taken out first, then freed
}

void TnxDataset::dsCalcBookmarkSize() {
  // With indices, the size comes from the cursor's current index. Without indices it comes from
  // index 0, and with no table descriptor it is -1, which dsInitRecordBuffers counts as 0.
  std::int32_t size = -1;
  if (dsTableDescriptor && dsTableDescriptor->IndicesDescriptor()) {
    std::int32_t indexID = 0;
    dsCheck(dsAbstractCursor->GetIndexID(indexID));
    size = dsTableDescriptor->tdGetBookmarkSize(indexID);
  } else if (dsTableDescriptor) {
    size = dsTableDescriptor->tdGetBookmarkSize(0);
  }
  SetBookmarkSize(size);
}

void TnxDataset::InternalOpen() {
  // The flip-order option is set on the cursor for each open to match dsFlipOrder.
  if (dsFlipOrder)
    dsAbstractCursor->AddCursorOption(acoFlipOrder);
  else
    dsAbstractCursor->RemoveCursorOption(acoFlipOrder);
  dsRecordLength = dsFieldsDescriptor->RecordLength();
  dsCalcBookmarkSize();
  InternalInitFieldDefs();
  // Default fields are reused from the last close when they fit, and created otherwise. Persistent
  // string fields take their size from the current definitions, and data fields are bound to their
  // mappers by field number.
  if (DefaultFields()) {
    if (!dsReuseKeptFields()) CreateFields();
  } else {
    for (int i = 0; i < Fields().Count(); ++i) {
      TField* f = Fields().Fields(i);
      if (f->FieldKind() != fkData) continue;
      const TFieldDef* def = FieldDefs().Find(f->FieldName());
      if (!def) continue;
      if (auto* s = objectAs<TStringField>(f)) s->SetSize(def->Size());
      const auto no = static_cast<std::size_t>(def->FieldNo());
      if (no < dsMappers.size() && dsMappers[no]) dsMappers[no]->Bind(f);
    }
  }
  // Buffers are laid out only after fields are bound, because the layout needs CalcFieldsSize and
  // BookmarkSize.
  dsBindFields(true);
  dsInitRecordBuffers();
  dsAfterBuffersAllocated();
  if (dsMessageReductionOff() && dsFilterTimeout != 500) dsCheck(dsAbstractCursor->FilterSetTimeout(dsFilterTimeout));
  dsOpenFilters();
  dsCheckMasterRange(true);
  // Reading by blocks starts write-only; DoAfterOpen then sets dsInternalWriteOnly back from
  // dsWriteOnly.
  if (BlockReadSize() > 0) dsInternalWriteOnly = true;
  InternalFirst();
  dsInternalState.exclude(disJustOpenedCursor);
}

namespace {

// The settings dsAddFieldDef and dsAdjustFieldDef give the definition of
// aField (type ftUnknown: none).
struct FieldDefShape {
  // ftUnknown means the column has no definition and is skipped.
  TFieldType type = ftUnknown;
  std::uint16_t size = 0;
  int precision = 0;
  TFieldAttributes attributes;
  bool internalCalc = false;
};

// Applies the rules of dsAddFieldDef and dsAdjustFieldDef without building a definition, so that
// dsFieldDefsMatchDescriptor compares like with like. A change to either of those methods must
// also be made here.
FieldDefShape fieldDefShape(TnxFieldDescriptor& aField) {
  FieldDefShape shape;
  TnxBaseVclFieldMapper::MapVadurDescriptorToVcl(aField, shape.type, shape.size, shape.attributes);
  if (aField.fdRequired) shape.attributes.add(faRequired);
  switch (aField.fdType) {
    case nxtRecRev:
    case nxtRefNr: shape.internalCalc = true; break;
    case nxtInt64: shape.internalCalc = objectAs<TnxNextLSNDefaultValueDescriptor>(aField.fdDefaultValue) != nullptr; break;
    default: break;
  }
  if (shape.type == ftBCD || shape.type == ftFMTBcd) {
    shape.precision = aField.fdUnits;
    // For BCD, precision comes from the units and size from the decimal places. Units 10 and 2
    // decimal places give precision 10 and size 2.
    shape.size = static_cast<std::uint16_t>(aField.fdDecPl);
  }
  return shape;
}

// Exact spelling, compared as bytes: this runs for every column of every open.
bool sameSpelling(const UnicodeString& a, const UnicodeString& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

}  // namespace

// Definitions must follow the mapped columns in order. If the second of three columns has no
// mapping, there must be exactly two definitions, with field numbers 1 and 3.
bool TnxDataset::dsFieldDefsMatchDescriptor() {
  const std::int32_t n = dsFieldsDescriptor ? dsFieldsDescriptor->FieldCount() : 0;
  int at = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    TnxFieldDescriptor& fd = *dsFieldsDescriptor->Fields(i);
    const FieldDefShape shape = fieldDefShape(fd);
    if (shape.type == ftUnknown) continue;
    if (at >= FieldDefs().Count()) return false;
    const TFieldDef& def = FieldDefs().Items(at++);
    if (!sameSpelling(def.Name(), fd.fdName) || !sameSpelling(def.DisplayName(), fd.fdName) ||
        def.DataType() != shape.type ||
        def.Size() != shape.size || def.Precision() != shape.precision || def.FieldNo() != i + 1 ||
        def.Attributes() != shape.attributes || def.InternalCalcField() != shape.internalCalc)
      return false;
  }
  // Extra definitions left over also count as a mismatch.
  return at == FieldDefs().Count();
}

void TnxDataset::InternalInitFieldDefs() {
  // A result with the columns of the last open keeps its definitions.
  dsFieldDefsKept = FieldDefs().Count() > 0 && dsFieldDefsMatchDescriptor();
  // dsReuseKeptFields reads dsFieldDefsKept to decide whether kept fields can come back.
  if (dsFieldDefsKept) {
    FieldDefs().SetUpdated(false);
    return;
  }
  // Definitions are cleared before BeginUpdate, and EndUpdate runs on the normal path and on a
  // throw.
  FieldDefs().Clear();
  FieldDefs().BeginUpdate();
  try {
    const std::int32_t n = dsFieldsDescriptor ? dsFieldsDescriptor->FieldCount() : 0;
    for (std::int32_t i = 0; i < n; ++i) dsAddFieldDef(*dsFieldsDescriptor->Fields(i), i + 1);
  } catch (...) {
    FieldDefs().EndUpdate();
    throw;
  }
  FieldDefs().EndUpdate();
}

void TnxDataset::dsAddFieldDef(TnxFieldDescriptor& aFieldDescriptor, std::int32_t aFieldNo) {
  TFieldType type = ftUnknown;
  std::uint16_t size = 0;
  TFieldAttributes attributes;
  TnxBaseVclFieldMapper::MapVadurDescriptorToVcl(aFieldDescriptor, type, size, attributes);
  // A column with no field type gets no definition, though its field number is still counted by
  // position.
  if (type == ftUnknown) return;
  TFieldDef& def = FieldDefs().Add(aFieldDescriptor.fdName, type, size, aFieldDescriptor.fdRequired, aFieldNo);
  def.SetDisplayName(aFieldDescriptor.fdName);
  def.SetAttributes(attributes);
  if (aFieldDescriptor.fdRequired) def.SetRequired(true);
  dsAdjustFieldDef(aFieldDescriptor, def);
}

void TnxDataset::dsAdjustFieldDef(TnxFieldDescriptor& aFieldDescriptor, TFieldDef& aFieldDef) {
  switch (aFieldDescriptor.fdType) {
    case nxtRecRev:
    case nxtRefNr:
      aFieldDef.SetInternalCalcField(true);
      break;
    case nxtInt64:
      if (objectAs<TnxNextLSNDefaultValueDescriptor>(aFieldDescriptor.fdDefaultValue))
        aFieldDef.SetInternalCalcField(true);
      break;
    default:
      break;
  }
  if (aFieldDef.DataType() == ftBCD || aFieldDef.DataType() == ftFMTBcd) {
    aFieldDef.SetPrecision(aFieldDescriptor.fdUnits);
    aFieldDef.SetSize(aFieldDescriptor.fdDecPl);
  }
}

// These field types use the engine's own field classes; all other types use the base class's
// choice.
const ClassInfo* TnxDataset::GetFieldClass(TFieldType aFieldType) {
  switch (aFieldType) {
    case ftString:
    case ftFixedChar: return &TnxStringField::staticClassInfo();
    case ftBlob: return &TnxBlobField::staticClassInfo();
    case ftMemo: return &TnxMemoField::staticClassInfo();
    case ftWideMemo: return &TnxWideMemoField::staticClassInfo();
    case ftGraphic: return &TnxGraphicField::staticClassInfo();
    case ftLargeint: return &TnxLargeintField::staticClassInfo();
    default: return TDataSet::GetFieldClass(aFieldType);
  }
}

void TnxDataset::CreateFields() {
  TDataSet::CreateFields();
  if (!dsOptions.contains(dsoAddKeyAsVariantField)) return;
  // Adds a field named "_Key" after the default fields when the option is set. If naming or
  // attaching it throws, it is freed here.
  TField* key = createField(TnxKeyAsVariantField::staticClassInfo(), this);
  try {
    key->SetFieldName(u"_Key");
    key->SetDataSet(this);
  } catch (...) {
    TObject::free(key);
    throw;
  }
}

void TnxDataset::BindFields(bool aBinding) {
  TDataSet::BindFields(aBinding);
  dsBindEngineFieldClasses(aBinding);
}

void TnxDataset::CheckFieldCompatibility(TField* aField, const TFieldDef& aFieldDef) {
  TDataSet::CheckFieldCompatibility(aField, aFieldDef);
}

void TnxDataset::dsBindFields(bool aBinding) {
  // Framework binding comes first, then the blob field list, then the mappers.
  BindFields(aBinding);
  dsBuildBlobFieldList(aBinding);
  dsBindFieldMappers(aBinding);
}

void TnxDataset::dsBindFieldMappers(bool aBinding) {
  // Unbinding does nothing here. Fields whose number is outside the table or has no mapper are
  // skipped.
  if (!aBinding) return;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields().Fields(i);
    const int no = f->FieldNo();
    if (no > 0 && static_cast<std::size_t>(no) < dsMappers.size() && dsMappers[static_cast<std::size_t>(no)])
      dsMappers[static_cast<std::size_t>(no)]->Bind(f);
  }
}

void TnxDataset::dsInitRecordBuffers() {
  // The record comes first, then the bookmark, the calculated fields and the record info. Length
  // 100, bookmark 8 and calculated fields 20 put the bookmark at 100, calculated fields at 108,
  // record info at 128, and make the size 128 + nxRecInfoSize. The layout may not change while
  // buffers are still allocated.
  dsOffsetBookmark = dsRecordLength;
  dsOffsetCalcFlds = dsOffsetBookmark + std::max(BookmarkSize(), 0);
  dsOffsetRecInfos = dsOffsetCalcFlds + CalcFieldsSize();
  dsRecordBufferSize = dsOffsetRecInfos + nxRecInfoSize;
  if (dsRecordBufferCount != 0) dsRaiseMessage(u"Record buffers are still in use");
  dsRecordBufferPool = nxGetPool(static_cast<std::size_t>(dsRecordBufferSize));
}

void TnxDataset::CloseCursor() {
  dsForgetRowBlobs();
  dsSpareRowBlobStreams.clear();
  // The block read size is taken before the block read access is freed and the base close runs. It
  // is set back at the end.
  const int blockReadSize = BlockReadSize();
  dsFreeBlockReadAccess();
  TDataSet::CloseCursor();
  dsCloseEngineCursor();
  dsFreeMappers();
  // When the close came from the cursor component, it is not closed again.
  if (!dsInternalState.contains(disShutdownFromCursor)) {
    dsInternalState.include(disClosing);
    try {
      dsCursor->Close();
    } catch (...) {
      dsInternalState.exclude(disClosing);
      throw;
    }
    dsInternalState.exclude(disClosing);
  }
  // The framework forgets the size at close; the dataset keeps it.
  if (blockReadSize > 0) TDataSet::SetBlockReadSize(blockReadSize);
}

void TnxDataset::InternalClose() {
  dsBindFields(false);
  if (DefaultFields()) {
    // Default fields are kept only if the class keeps them, the dataset is inactive and there is
    // no key field; otherwise they are destroyed.
    if (dsKeepsDefaultFields() && !Active() && !dsOptions.contains(dsoAddKeyAsVariantField))
      dsKeepFields();
    else
      DestroyFields();
  }
  dsAfterInternalClose();
}

void TnxDataset::dsKeepFields() {
  dsFreeKeptFields();
  dsKeptFields = TakeFields();
}

bool TnxDataset::dsReuseKeptFields() {
  // Kept fields come back only when the definitions were kept, the counts match and each
  // definition accepts its field. Otherwise all of them are freed and the caller creates new
  // fields.
  std::vector<TField*> kept = std::exchange(dsKeptFields, {});
  bool fits = dsFieldDefsKept && static_cast<int>(kept.size()) == FieldDefs().Count();
  for (std::size_t i = 0; fits && i < kept.size(); ++i)
    fits = FieldDefs().Items(static_cast<int>(i)).ReuseField(*kept[i]);
  if (!fits) {
    dsKeptFields = std::move(kept);
    dsFreeKeptFields();
    return false;
  }
  PutBackFields(kept);
  return true;
}

void TnxDataset::dsFreeKeptFields() {
  for (TField* f : std::exchange(dsKeptFields, {})) TObject::free(f);
}

void TnxDataset::DoAfterOpen() {
  dsInternalWriteOnly = dsWriteOnly;
  // Applying the size again after the base open sets up block reading. The write-only flag set
  // during InternalOpen gives way to the value the user chose.
  if (BlockReadSize() > 0) SetBlockReadSize(BlockReadSize());
  dsEndOperation(true);
  TDataSet::DoAfterOpen();
}

// ---------------------------------------------------------------------------
// Record buffers

TRecordBuffer TnxDataset::AllocRecordBuffer() {
  // Buffers come out zeroed and counted. The count must be back to zero before dsInitRecordBuffers
  // runs again.
  auto* buffer = static_cast<TRecordBuffer>(dsRecordBufferPool.Alloc());
  std::memset(buffer, 0, static_cast<std::size_t>(dsRecordBufferSize));
  ++dsRecordBufferCount;
  return buffer;
}

void TnxDataset::FreeRecordBuffer(TRecordBuffer& aBuffer) {
  if (!aBuffer) return;
  dsForgetRowBlobs(aBuffer);
  // A pointer to a freed buffer is cleared so that it does not dangle.
  if (aBuffer == dsFreshBookmarkBuffer) dsFreshBookmarkBuffer = nullptr;
  void* p = std::exchange(aBuffer, nullptr);
  dsRecordBufferPool.Dispose(p);
  --dsRecordBufferCount;
}

void TnxDataset::dsClearRecInfoWord(TRecordBuffer aBuffer) const {
  // The record info holds a 4-byte word at its start and the bookmark flag byte at offset 4.
  std::memset(aBuffer + dsOffsetRecInfos, 0, 4);
}

std::uint8_t& TnxDataset::dsRecInfoFlag(TRecordBuffer aBuffer) const { return aBuffer[dsOffsetRecInfos + 4]; }

void TnxDataset::ClearCalcFields(TRecordBuffer aBuffer) {
  if (aBuffer && CalcFieldsSize() > 0) std::memset(aBuffer + dsOffsetCalcFlds, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

TBookmarkFlag TnxDataset::GetBookmarkFlag(TRecordBuffer aBuffer) {
  // Batch records carry no flag, so every block-read entry counts as current.
  if (State() == dsBlockRead) return bfCurrent;
  return static_cast<TBookmarkFlag>(dsRecInfoFlag(aBuffer));
}

void TnxDataset::SetBookmarkFlag(TRecordBuffer aBuffer, TBookmarkFlag aValue) {
  dsForgetRowBlobs(aBuffer);
  // Ignored while closed, except during opening, and in block read, where buffers are batch
  // records. Row blobs are forgotten in every case.
  if (!Active() && State() != dsOpening) return;
  if (State() == dsBlockRead) return;
  dsRecInfoFlag(aBuffer) = static_cast<std::uint8_t>(aValue);
}

// ---------------------------------------------------------------------------
// Field access

bool TnxDataset::dsGetActiveRecBuf(TRecordBuffer& aBuffer) {
  // The block-read error is reset on every call and replaced only by the error of a block-read
  // entry. A state with no record gives null and false.
  dsBlockReadCurrentError = 10756;
  aBuffer = nullptr;
  switch (State()) {
    case dsBrowse:
      if (!IsEmpty()) aBuffer = ActiveBuffer();
      break;
    case dsEdit:
    case dsInsert:
      aBuffer = ActiveBuffer();
      break;
    case dsSetKey:
      aBuffer = dsGetKeyRecBuf();
      break;
    case dsCalcFields:
    case TDataSetState::dsInternalCalc:
      aBuffer = dsLookupBuffer ? dsLookupBuffer : CalcBuffer();
      break;
    case dsFilter:
      aBuffer = static_cast<TRecordBuffer>(dsRecordToFilter);
      break;
    case dsOldValue:
      aBuffer = dsOldValuesBuffer;
      break;
    case dsBlockRead:
      // The current entry's record, in place in the batch.
      if (!IsEmpty() && dsBlockReadAccess && dsBlockReadEntry.bseEntryBase) {
        dsBlockReadCurrentError = static_cast<std::int32_t>(dsBlockReadEntry.bseResult);
        if (dsBlockReadEntry.bseResult != 0)
          dsGetBlockReadErrorRecBuf(aBuffer);
        else
          aBuffer = dsBlockReadEntry.bseRecord;
      }
      break;
    default:
      break;
  }
  return aBuffer != nullptr;
}

bool TnxDataset::GetFieldData(TField* aField, void* aBuffer) {
  TRecordBuffer record = nullptr;
  if (!dsGetActiveRecBuf(record)) return false;
  const int no = aField->FieldNo();
  if (no > 0) {
    // A null column returns false and leaves aBuffer untouched. With a null aBuffer, the call only
    // tests whether a value is present.
    if (dsFieldsDescriptor->IsRecordFieldNullFast(no - 1, record)) return false;
    if (aBuffer) {
      const TnxVclMapperMethod& toVcl = dsMapperVadurToVcl[static_cast<std::size_t>(no)];
      // A column hidden from clients (an ORDER BY column not selected) has
      // no conversion: its destination would keep whatever it held.
      if (!toVcl.Assigned())
        throw EnxDatabaseError(aField, nxErrInsufficientRights, u"The column is hidden from clients");
      toVcl(record + dsMapperFieldOffset[static_cast<std::size_t>(no)], aBuffer);
      if (!dsTemporalReadable(aField->DataType(), aBuffer))
        throw EnxDatabaseError(aField, nxErrInvalidFieldXform, u"Invalid time stamp");
    }
    return true;
  }
  // Calculated fields can be read only in these states.
  switch (State()) {
    case dsBrowse:
    case dsEdit:
    case dsInsert:
    case dsCalcFields:
    case dsBlockRead:
      break;
    default:
      return false;
  }
  // A block-read record has no calculated part: they live in the spare buffer.
  if (State() == dsBlockRead) record = dsBlockReadCalcBuffer();
  if (!record) return false;
  // Each calculated slot holds a flag byte followed by its data. A field at offset 4 has its flag
  // at calc+4 and its data from calc+5.
  const TRecordBuffer calc = record + dsOffsetCalcFlds + aField->Offset();
  const bool has = (calc[0] & 1) != 0;
  if (has && aBuffer) std::memcpy(aBuffer, calc + 1, static_cast<std::size_t>(aField->DataSize()));
  return has;
}

void TnxDataset::dsFreeOldValues() {
  if (dsOldValuesBuffer) FreeRecordBuffer(dsOldValuesBuffer);
}

void TnxDataset::DataEvent(TDataEvent aEvent, std::intptr_t aInfo) {
  // Entering edit copies the whole active buffer as the old values; any other state frees that
  // copy. Blobs for batch append are kept only while inserting.
  if (aEvent == deUpdateState) {
    dsForgetRowBlobs();
    dsCopyActiveToStored();
    if (State() == dsEdit) {
      dsFreeOldValues();
      if (TRecordBuffer active = ActiveBuffer()) {
        dsOldValuesBuffer = AllocRecordBuffer();
        std::memcpy(dsOldValuesBuffer, active, static_cast<std::size_t>(dsRecordBufferSize));
      }
    } else {
      dsFreeOldValues();
    }
    if (State() != dsInsert) dsFreeBatchAppendBlobs();
  }
  // With events ignored, the bookkeeping above still runs, but the framework is not told.
  if (dsIgnoreDataEvents) return;
  TDataSet::DataEvent(aEvent, aInfo);
}
