/*
 * TnxSqlTableProxy gives the SQL layer one table through a server cursor. It keeps a record buffer
 * and two key buffers, each the record length plus 4 bytes, and one field proxy per field
 * descriptor. Reads, writes, ranges and index questions go to the cursor. Extra index tables in
 * ExternalIndices are numbered after the table's own indices and can stand in for the active
 * index. The cursor's lifetime is watched through its monitor, and FCursorGeneration rises each
 * time the proxy drops its cursor. Batch inserts need BeginBatchPostMode, then Post for each
 * record, then EndBatchPostMode.
 */
#include "nxsqlProxiesTable.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "nxllBde.h"
#include "nxllStreams.h"
#include "nxsdDataDictionaryFulltext.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsrTimeoutHandling.h"
#include "plCodePage.h"
#include "plErrors.h"
#include "plFormat.h"

PL_CLASS_INFO_IMPL(TnxSqlTableProxy, TnxLifetimeTrackedObject, "TnxSqlTableProxy", nullptr)

namespace {

// Sentinel index name. CurIndex holds it until SetIndex succeeds, so the first SetIndex with any
// other name always asks the cursor to switch. IndexName returns it for a number out of range, and
// CurrentIndexKnown compares against it.
const char16_t kUnknownIndex[] = u"$$$UnKnOwN$$$";
// Records per sbcRecordInsertBatch call.
constexpr std::int32_t kBatchRecords = 512;
// The batch stream's header: inner error code and entry count.
constexpr std::int64_t kBatchHeader = 8;

// Deleter that BatchPostStream's owning pointer uses, so the stream is freed through the platform
// object model.
void freeStream(TnxMemoryStream* aStream) { platform::TObject::free(aStream); }

// A key field counts as text only when it is a TnxTextKeyFieldDescriptor.
bool isTextKey(TnxKeyFieldDescriptor* aKeyField) {
  return platform::objectAs<TnxTextKeyFieldDescriptor>(aKeyField) != nullptr;
}

// False for every non-text key field, whatever its settings.
bool ignoresCase(TnxKeyFieldDescriptor* aKeyField) {
  auto* text = platform::objectAs<TnxTextKeyFieldDescriptor>(aKeyField);
  return text && text->IgnoreCase();
}

// The locale id a text key field compares with; 0 for other key fields.
std::uint32_t keyLocale(TnxKeyFieldDescriptor* aKeyField) {
  // A non-text key returns 0 here, so callers that compare against 0 treat it like a text key
  // without a locale.
  if (!isTextKey(aKeyField)) return 0;
  TnxLocaleDescriptor* locale = aKeyField->UsedLocaleDescriptor();
  return locale ? locale->Locale() : 0;
}

// The key engine orders 8-bit texts by their bytes unless a locale orders
// them.
bool byteOrderedText(TnxKeyFieldDescriptor* aKeyField) {
  // Only char, short string and null string fields can be byte ordered. A key field with no field
  // descriptor also returns false.
  TnxFieldDescriptor* field = aKeyField->Field();
  if (!field || (field->fdType != nxtChar && field->fdType != nxtShortString && field->fdType != nxtNullString))
    return false;
  TnxLocaleDescriptor* locale = aKeyField->UsedLocaleDescriptor();
  return !locale || locale->Locale() == 0;
}

// The code pages that write ASCII as itself and begin every other
// character with a byte of 128 or more.
bool asciiKeepsByteOrder(TnxKeyFieldDescriptor* aKeyField) {
  // The code page comes from the field's storage code page, not the key field's locale. Without a
  // locale, 0 is passed to resolveCodePage.
  TnxFieldDescriptor* field = aKeyField->Field();
  TnxLocaleDescriptor* locale = field ? field->UsedLocaleDescriptor() : nullptr;
  const std::uint16_t codePage = platform::resolveCodePage(locale ? locale->StorageCodepage() : 0);
  switch (codePage) {
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
    case 20127:
    case 65001: return true;
    default: return (codePage >= 1250 && codePage <= 1258) || (codePage >= 28591 && codePage <= 28605);
  }
}

// Null for a null index, and for a key descriptor that is not a composite key.
TnxCompKeyDescriptor* compKeyOf(TnxIndexDescriptor* aIndex) {
  return aIndex ? platform::objectAs<TnxCompKeyDescriptor>(aIndex->KeyDescriptor()) : nullptr;
}

// The caller must pass a non-null index whose key descriptor is set. An index with a key filter
// indexes only some records, so the index searches below skip it.
bool hasKeyFilter(TnxIndexDescriptor* aIndex) { return aIndex->KeyDescriptor()->Filter() != nullptr; }

// The error text for a result code, used in SetIndex's message.
nxString tableMessageOf(TnxResult aCode) { return EnxBaseException::ErrorCodeString(aCode); }

// True when a step found a record, False at the end of the data; any other
// code (a lock time-out, a damaged table) raises, so that a query fails
// instead of answering from a walk that stopped early.
bool stepFound(TnxResult aCode) {
  if (aCode == 0) return true;
  if (aCode == nxErrEOF || aCode == nxErrBOF) return false;
  throw EnxSqlTableProxyException(aCode);
}

// Unlike stepFound, every non-zero code raises, including end of data. It is used for walks and
// counts that report a single result when they finish.
void checkWalk(TnxResult aCode) {
  if (aCode != 0) throw EnxSqlTableProxyException(aCode);
}

}  // namespace

// The name takes the cursor's root-name spelling when the two match ignoring ASCII case, e.g.
// "orders" against root "Orders" gives "Orders". FieldsDescriptor reads through stpCursor, so
// stpCursor is set before it is called.
TnxSqlTableProxy::TnxSqlTableProxy(TnxSqlDatabaseProxy* aDataBase, TnxSqlAbstractCursor* aCursor, const nxString& aName,
                                   const nxString& aAlias, TnxSqlOpenmode aOpenMode, bool aOwnDatabase)
    : FDataBase(aDataBase), FOwnDatabase(aOwnDatabase), stpOpenMode(aOpenMode) {
  assert(aCursor && "a table proxy needs a cursor");
  const nxString root = aCursor->sbcGetRootName();
  FName = platform::sameTextAscii(aName, root) ? root : aName;
  FAlias = aAlias;
  stpCursor = aCursor;
  stpCursorMonitor = aCursor->GetLifetimeMonitor();
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  FRecordLen = fields->RecordLength();
  // SetRange copies FRecordLen + 4 bytes from the record buffer into a key buffer, so all three
  // buffers have this same size.
  const std::size_t size = std::size_t(FRecordLen) + 4;
  FRecordBufferData.assign(size, 0);
  KeyBuffer1Data.assign(size, 0);
  KeyBuffer2Data.assign(size, 0);
  FRecordBuffer = FRecordBufferOrg = FRecordBufferData.data();
  KeyBuffer1 = KeyBuffer1Data.data();
  KeyBuffer2 = KeyBuffer2Data.data();
  FieldList = std::make_unique<TnxSQLFieldList>(this);
  // The engine's FieldProxy hook creates each field proxy, and proxy i belongs to field descriptor
  // i.
  const TnxSqlFieldProxyMaker makeField = nxSqlHooksOf(FDataBase).FieldProxy;
  FieldList->Reserve(fields->FieldCount());
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) FieldList->AddField(makeField(this, i));
  // Every field starts null, so a fresh proxy holds no record values.
  for (std::int32_t i = 0; i < FieldList->Count(); ++i) FieldList->GetItem(i)->SetFieldToNull();
  CurIndex = kUnknownIndex;
  FIsReadOnly = aCursor->sacGetOpenMode() == omReadOnly;
}

// Metatable proxy: no cursor, no buffers, no field proxies beyond the empty list, and always
// read-only. ClearRange and GetIndexCount check for a missing cursor; most other methods
// dereference GetCursor() directly.
TnxSqlTableProxy::TnxSqlTableProxy(TnxSqlDatabaseProxy* aDataBase, const nxString& aName)
    : FName(aName), FDataBase(aDataBase), FHasMetaTableBase(true) {
  FieldList = std::make_unique<TnxSQLFieldList>(this);
  CurIndex = kUnknownIndex;
  FIsReadOnly = true;
}

TnxSqlTableProxy::~TnxSqlTableProxy() = default;

// Teardown order: the mapping cursor first, then dead-cursor detection, close handler, destroy
// notifications, external index tables, batch stream and field proxies, then closing the cursor,
// and last releasing an owned database proxy.
void TnxSqlTableProxy::beforeDestruction() {
  if (FMappingCursor) {
    // A live result: the mapping cursor owns its handler and the base
    // cursor; left open, it is the caller's.
    TnxSqlAbstractCursor* mapping = std::exchange(FMappingCursor, nullptr);
    LiveCursorMappingHandler = nullptr;
    stpCursor = nullptr;
    stpCursorMonitor = nullptr;
    if (!FLeaveOpen) TnxAbstractServerObject::Free(mapping);
  }
  ForgetDeadCursor();
  if (stpCursor) stpCursor->sbcSetOnRequestClose(nullptr);
  // The list is moved out before the handlers run, so a handler that adds or removes notifications
  // does not change the list being walked.
  std::vector<DestroyEntry> notifications = std::move(FDestroyNotification);
  FDestroyNotification.clear();
  for (const DestroyEntry& entry : notifications) entry.Code(entry.Data, this);
  // External index tables belong to this proxy and are freed with it.
  for (auto& external : ExternalIndices) platform::TObject::free(external.second);
  ExternalIndices.clear();
  ExternalIndicesDue.clear();
  FPendingRange = {};
  ExternalIndexTable = nullptr;
  if (BatchPostStream) BatchPostStream.reset();
  FieldList.reset();
  FRecordBuffer = FRecordBufferOrg = KeyBuffer1 = KeyBuffer2 = nullptr;
  if (stpCursor) {
    // A registered temporary table's cursor stays the registry's: the
    // database proxy frees it with the registry.
    if (FDataBase && FDataBase->TempTableCursor(FName) == stpCursor) FLeaveOpen = true;
    if (!FLeaveOpen) {
      // A failing Close is logged and not rethrown, because teardown must continue. The cursor
      // pointers are cleared so nothing later touches that cursor.
      try {
        Close();
      } catch (const std::exception& e) {
        if (TnxBaseServerEngine* engine = stpCursor ? stpCursor->GetServerEngine() : nullptr)
          engine->lcLog(u"Exception when closing TnxSqlTableProxy: %s",
                        std::initializer_list<platform::FormatArg>{nxExceptionMessage(e)});
        stpCursor = nullptr;
        stpCursorMonitor = nullptr;
      }
    }
  }
  if (FOwnDatabase) nxReleaseDatabaseProxy(FDataBase);
  TnxLifetimeTrackedObject::beforeDestruction();
}

// The monitor reports a cursor freed elsewhere. The proxy then forgets it and raises the
// generation, the same as Close and ReleaseCursor do.
void TnxSqlTableProxy::ForgetDeadCursor() {
  if (stpCursor && stpCursorMonitor && !stpCursorMonitor->IsAlive()) {
    ++FCursorGeneration;
    stpCursor = nullptr;
    stpCursorMonitor = nullptr;
  }
}

// The close handler is cleared before the cursor is freed. A cursor that is already destroying
// itself is only forgotten, not freed a second time.
void TnxSqlTableProxy::Close() {
  ForgetDeadCursor();
  if (stpCursor && !stpCursor->Destroying()) {
    TnxSqlAbstractCursor* cursor = stpCursor;
    cursor->sbcSetOnRequestClose(nullptr);
    TnxAbstractServerObject::Free(cursor);
  }
  ++FCursorGeneration;
  stpCursor = nullptr;
  stpCursorMonitor = nullptr;
}

// Drops the cursor without freeing it, so another owner keeps it.
void TnxSqlTableProxy::ReleaseCursor() {
  ++FCursorGeneration;
  stpCursor = nullptr;
  stpCursorMonitor = nullptr;
}

// Null once the cursor has died or been released. Most methods below dereference the result
// without a check.
TnxSqlAbstractCursor* TnxSqlTableProxy::GetCursor() {
  ForgetDeadCursor();
  return stpCursor;
}

// Reads stpCursor directly, so it needs a live cursor. GetCursor's dead-cursor check does not run
// here.
TnxFieldsDescriptor* TnxSqlTableProxy::FieldsDescriptor() {
  return stpCursor->GetTableDescriptor()->FieldsDescriptor();
}

bool TnxSqlTableProxy::IsWrapper() { return GetCursor()->sacIsWrapper(); }

bool TnxSqlTableProxy::IsForceNested() { return GetCursor()->UseNestedTransaction(); }

bool TnxSqlTableProxy::HasMetaTableBase() { return FHasMetaTableBase; }

// Returns the previous buffer, so a caller can restore it by swapping back.
std::uint8_t* TnxSqlTableProxy::SwapRecordBuffer(std::uint8_t* NewBuffer) {
  return std::exchange(FRecordBuffer, NewBuffer);
}

// Without a live cursor the handler is silently not installed.
void TnxSqlTableProxy::SetCloseNotification(const TnxIntfPtr<InxRequestCloseHandler>& aRequestCloseHandler) {
  if (TnxSqlAbstractCursor* cursor = GetCursor()) cursor->sbcSetOnRequestClose(aRequestCloseHandler);
}

// Entries are not de-duplicated. Each entry runs once at destruction with its own data pointer.
void TnxSqlTableProxy::AddDestroyNotifification(TnxSqlDestroyNotification OnRequestDestroy, void* aData) {
  FDestroyNotification.push_back({OnRequestDestroy, aData});
}

void TnxSqlTableProxy::RemoveDestroyNotifification(TnxSqlDestroyNotification OnRequestDestroy) {
  // Removes every entry with this code, whatever data pointer it carries.
  std::erase_if(FDestroyNotification, [&](const DestroyEntry& e) { return e.Code == OnRequestDestroy; });
}

// ------------------------------------------------------------------- fields

std::int32_t TnxSqlTableProxy::FieldCount() const { return FieldList->Count(); }

TnxSqlFieldProxy* TnxSqlTableProxy::FieldNC(std::int32_t Index) const { return FieldList->GetItem(Index); }

// Checked access. Out of range, e.g. index 5 on a 5-field table, raises a RangeError. FieldNC does
// no check.
TnxSqlFieldProxy* TnxSqlTableProxy::FieldC(std::int32_t Index) const {
  if (Index < 0 || Index >= FieldCount())
    throw platform::RangeError("Field Index out of range (" + std::to_string(Index) + ")");
  return FieldList->GetItem(Index);
}

TnxSqlFieldProxy* TnxSqlTableProxy::FieldByName(const nxString& Name) const { return FieldList->FieldByName(Name); }

std::int32_t TnxSqlTableProxy::VisibleFieldCount() {
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < FieldCount(); ++i)
    if (!FieldNC(i)->IsHidden()) ++count;
  return count;
}

// Raises when the table has no fields or all of its fields are hidden.
TnxSqlFieldProxy* TnxSqlTableProxy::FirstVisibleField() {
  for (std::int32_t i = 0; i < FieldCount(); ++i)
    if (!FieldNC(i)->IsHidden()) return FieldNC(i);
  throw EnxInternalSQLException(u"No visible fields in table");
}

// The caller owns the returned list. If adding any field throws, the list is freed before the
// exception goes on.
TnxSqlFieldDefList* TnxSqlTableProxy::ExtractFieldDef() {
  auto* list = platform::create<TnxSqlFieldDefList>();
  try {
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      TnxSqlFieldProxy* field = FieldNC(i);
      TnxFieldDescriptor* d = field->Descriptor();
      if (!d) {
        // A calculated column (a metatable's) has only its name, type and size.
        list->AddField(field->Name(), field->Description(), field->GetType(), field->GetSize(),
                       field->GetDecimals(), 1, 1, false, dtNull, platform::Variant(), false, nullptr, false,
                       nullptr);
        continue;
      }
      list->AddField(d->fdName, d->fdDesc, d->fdType, d->fdUnits, d->fdDecPl, 1, 1, false, dtNull,
                     platform::Variant(), d->fdNoClientAccess, d->UsedLocaleDescriptor(), false, nullptr);
    }
  } catch (...) {
    platform::TObject::free(list);
    throw;
  }
  return list;
}

// The session option is read once and cached in FUseNonstrict. Only the value "1" means on. When
// no session is reachable, the cache stays empty and the option is read again on the next call.
bool TnxSqlTableProxy::GetUseNonStrictAssignment() {
  if (FUseNonstrict.empty()) {
    TnxSqlAbstractDatabase* database = FDataBase ? FDataBase->ServerDatabase() : nullptr;
    if (TnxAbstractSession* session = database ? database->Session() : nullptr)
      session->OptionGetEffective(u"NONSTRICTASSIGNMENT", FUseNonstrict);
  }
  return FUseNonstrict == u"1";
}

// ------------------------------------------------------- navigation, reading

bool TnxSqlTableProxy::First() {
  GetCursor()->sbcSetToBegin();
  return Next();
}

// Positions after the last record and steps back.
bool TnxSqlTableProxy::Last() {
  GetCursor()->sbcSetToEnd();
  return Prior();
}

bool TnxSqlTableProxy::Next() {
  ClaimRecordBuffer();
  // NoRecord is set before the step, so a step that raises leaves the proxy marked as having no
  // record.
  NoRecord = true;
  const bool found = stepFound(GetCursor()->sbcRecordGetNext(nxltNoLock, FRecordBuffer));
  NoRecord = !found;
  return found;
}

bool TnxSqlTableProxy::Prior() {
  ClaimRecordBuffer();
  NoRecord = true;
  const bool found = stepFound(GetCursor()->sbcRecordGetPrior(nxltNoLock, FRecordBuffer));
  NoRecord = !found;
  return found;
}

bool TnxSqlTableProxy::Eof() { return GetCursor()->sbcGetPosition() == ippEof; }

// Steps one record with no buffer: nothing is copied, and the cursor moves forward. NoRecord stays
// true afterwards, even when a record exists.
bool TnxSqlTableProxy::RangeIsEmpty() {
  NoRecord = true;
  return !stepFound(GetCursor()->sbcRecordGetNext(nxltNoLock, nullptr));
}

void TnxSqlTableProxy::NullRecord() {
  ClaimRecordBuffer();
  for (std::int32_t i = 0; i < FieldCount(); ++i) FieldNC(i)->SetFieldToNull();
  NoRecord = true;
}

std::int64_t TnxSqlTableProxy::GetCurrentRecordID() {
  // While an external index iteration is running, the id comes from the index row and not from the
  // cursor's position.
  if (ExternalIndexIterationID != 0) return ExternalIndexIterationID;
  if (NoRecord) return 0;
  return GetCursor()->sacGetRefNr();
}

// Positions by reference number and then reads with the given lock. Failures come back as a code,
// not an exception.
TnxResult TnxSqlTableProxy::GetRecordByID(std::int64_t ID, TnxLockType LockType) {
  ClaimRecordBuffer();
  TnxSqlAbstractCursor* cursor = GetCursor();
  cursor->sacSetRefNr(ID);
  return cursor->sbcRecordGet(LockType, FRecordBuffer);
}

TnxResult TnxSqlTableProxy::GetRecordByIDDirect(std::int64_t ID) {
  ClaimRecordBuffer();
  // The server raises for a record that is gone; the caller decides on codes.
  try {
    return GetCursor()->sacGetRecordByID(ID, FRecordBuffer);
  } catch (const EnxBaseException& e) {
    // An exception carrying code 0 is rethrown, so the caller never gets 0 for a failure.
    if (e.ErrorCode() == 0) throw;
    return e.ErrorCode();
  }
}

// Counts with the client filter applied. Any non-zero code raises.
std::uint32_t TnxSqlTableProxy::GetRecordCount() {
  std::uint32_t count = 0;
  checkWalk(GetCursor()->sbcGetRecordCount(rcoClientFilteredKeyCount, count, false));
  return count;
}

// ------------------------------------------------------------------ writing

void TnxSqlTableProxy::Insert() {
  ClaimRecordBuffer();
  // Fills the buffer with an initialized blank record, which defaults and field values then
  // overwrite.
  FieldsDescriptor()->InitRecord(FRecordBuffer);
}

void TnxSqlTableProxy::SetDefaults() {
  ClaimRecordBuffer();
  GetCursor()->sacSetDefaultsInsert(FRecordBuffer);
}

void TnxSqlTableProxy::ReadAutoInc(std::uint32_t& aValue) {
  // Cleared first, so it reads 0 when the cursor sets nothing.
  aValue = 0;
  GetCursor()->sbcAutoIncGet(aValue);
}

TnxResult TnxSqlTableProxy::Post(bool ResultChecked) {
  ClaimRecordBuffer();
  // In batch mode each record is appended as an int32 length and then its bytes, and the server is
  // not asked, so 0 is returned. The 513th post flushes the full batch of 512 first. For example,
  // 1200 posts flush at posts 513 and 1025, leaving 176 records for EndBatchPostMode.
  if (BatchPostMode && BatchPostStream) {
    if (BatchPostCount == kBatchRecords) {
      FlushBatch();
      nxCheckTimeout();
    }
    const std::int32_t length = FRecordLen;
    BatchPostStream->Write(&length, sizeof length);
    BatchPostStream->Write(FRecordBuffer, length);
    ++BatchPostCount;
    return 0;
  }
  // Raises on failure only when the caller will not check the result.
  return InsertRecord({ioSetDefault, ioSetAutoInc, ioValidate}, !ResultChecked);
}

TnxResult TnxSqlTableProxy::PostNoDefaults() {
  ClaimRecordBuffer();
  // No defaults are set, and a failure is returned, never raised.
  return InsertRecord({ioSetAutoInc, ioValidate}, false);
}

TnxResult TnxSqlTableProxy::InsertRecord(TnxInsertOptions aOptions, bool aRaise) {
  // The auto-inc counter is read before and after the insert to see whether the insert used a
  // value. For example, before 41 and after 42 sets LASTAUTOINC to 42, while equal values leave it
  // as it was.
  std::uint32_t before = 0, after = 0;
  ReadAutoInc(before);
  const TnxResult result = GetCursor()->sbcRecordInsert(nxltNoLock, aOptions, FRecordBuffer, nullptr);
  ReadAutoInc(after);
  if (result != 0 && aRaise) throw EnxSqlDatabaseProxyException(result);
  NoRecord = false;
  // The value LASTAUTOINC reads, through this proxy's database and the
  // server's.
  if (after != before) {
    if (FDataBase) FDataBase->SetLastAutoInc(after);
    if (auto* database = platform::objectAs<TnxSqlAbstractDatabase>(GetCursor()->Database()))
      database->SetLastAutoInc(after);
  }
  return result;
}

TnxResult TnxSqlTableProxy::Update() {
  ClaimRecordBuffer();
  return GetCursor()->sbcRecordModify(FRecordBuffer, true, nullptr);
}

TnxResult TnxSqlTableProxy::Delete() {
  ClaimRecordBuffer();
  return GetCursor()->sbcRecordDelete(FRecordBuffer, 0);
}

void TnxSqlTableProxy::Empty() {
  // Deletes all records the cursor reaches and raises on any failure.
  const TnxResult result = GetCursor()->sbcDeleteRecords();
  if (result != 0) throw EnxSqlTableProxyException(result);
}

void TnxSqlTableProxy::StartBatchStream() {
  TnxMemoryStream* stream = platform::create<TnxMemoryStream>();
  BatchPostStream = {stream, &freeStream};
  // Room for a full batch of records plus slack. The 4-byte length before each record is covered
  // by that slack.
  stream->SetCapacity(std::int64_t(FRecordLen) * kBatchRecords + 2056);
  const std::int32_t header[2] = {0, 0};
  // The 8-byte header: a zero inner error code and an entry count that FlushBatch fills in.
  stream->Write(header, sizeof header);
  BatchPostCount = 0;
}

void TnxSqlTableProxy::FlushBatch() {
  TnxMemoryStream* stream = BatchPostStream.get();
  // The count goes into the header's second int32 at byte offset 4. With 512 records of 100 bytes,
  // the stream holds 8 + 512 × 104 = 53256 bytes.
  std::memcpy(static_cast<std::uint8_t*>(stream->Memory()) + 4, &BatchPostCount, sizeof BatchPostCount);
  stream->SetPosition(0);
  const TnxResult result = GetCursor()->sbcRecordInsertBatch(stream);
  BatchPostCount = 0;
  // The stream is cut back to the header whether or not the insert succeeded, so a failed batch is
  // dropped and not sent again.
  stream->SetSize(kBatchHeader);
  stream->SetPosition(kBatchHeader);
  if (result != 0) throw EnxSqlDatabaseProxyException(result);
}

void TnxSqlTableProxy::BeginBatchPostMode() {
  assert(!BatchPostMode && "batch mode is already on");
  bool hasBlob = false;
  // A table with any blob field gets no stream. Post then inserts each record on its own, even in
  // batch mode.
  for (std::int32_t i = 0; i < FieldCount() && !hasBlob; ++i) hasBlob = FieldNC(i)->IsBlob();
  if (!hasBlob) StartBatchStream();
  BatchPostMode = true;
}

// Cancel drops the queued records unsent. The stream is freed whether the final flush succeeds or
// raises.
void TnxSqlTableProxy::EndBatchPostMode(bool aCancel) {
  assert(BatchPostMode && "batch mode is off");
  BatchPostMode = false;
  if (!BatchPostStream) return;
  try {
    if (!aCancel && BatchPostCount > 0) FlushBatch();
  } catch (...) {
    BatchPostStream.reset();
    BatchPostCount = 0;
    throw;
  }
  BatchPostStream.reset();
  BatchPostCount = 0;
}

// ---------------------------------------------------------------- iteration

void TnxSqlTableProxy::Iterate(const TnxSqlTableIterator& Iterator, void* Cookie, bool Backward, bool CopyData) {
  // The external index table is walked with copying. Each of its rows ends with a field holding a
  // record id, and the record with that id is read into this table's buffer.
  if (ExternalIndexTable) {
    TnxSqlTableProxy* index = ReadyExternalIndex();
    TnxSqlFieldProxy* recField = index->FieldNC(index->FieldCount() - 1);
    index->Iterate(
        [&](void* aCookie) {
          const std::int64_t id = recField->GetValue().toInt64();
          checkWalk(GetRecordByIDDirect(id));
          // Lets GetCurrentRecordID report the index row's record during the callback. It is reset
          // on both the normal and the exception path.
          ExternalIndexIterationID = id;
          bool goOn = false;
          try {
            goOn = Iterator(aCookie);
          } catch (...) {
            ExternalIndexIterationID = 0;
            throw;
          }
          ExternalIndexIterationID = 0;
          return goOn;
        },
        Cookie, Backward, true);
    return;
  }
  NoRecord = false;
  std::uint8_t* saved = FRecordBuffer;
  // Without a copy the buffer pointer is null, so the cursor copies nothing and the callback
  // points FRecordBuffer at the cursor's record. Restore puts the original buffer back and sets
  // NoRecord on every exit.
  if (!CopyData) FRecordBuffer = nullptr;
  struct Restore {
    TnxSqlTableProxy* self;
    std::uint8_t* buffer;
    ~Restore() {
      self->FRecordBuffer = buffer;
      self->NoRecord = true;
    }
  } restore{this, saved};
  const TnxRecordIterator records = [&](void* aCookie, TnxRefNr, PnxRecordBuffer aRecord) -> TnxRecordIteratorResult {
    // Without a copy the fields read the record where the cursor put it.
    if (!CopyData) FRecordBuffer = aRecord;
    return Iterator(aCookie) ? rirContinue : rirStop;
  };
  // The cursor gets the address of FRecordBuffer, so it sees the null set above when no copy is
  // wanted.
  checkWalk(GetCursor()->sbcIterate(&FRecordBuffer, nullptr, records, Backward, Cookie, false));
}

void TnxSqlTableProxy::IterateLent(const TnxSqlTableIterator& Iterator, void* Cookie, bool Backward) {
  // External indices, and proxies without a buffer, fall back to a copying Iterate.
  if (ExternalIndexTable || !FRecordBuffer) {
    Iterate(Iterator, Cookie, Backward, true);
    return;
  }
  ClaimRecordBuffer();
  NoRecord = false;
  // FRecordBuffer goes back to the home buffer only if it still points at a lent record.
  // CopyLentRecord, or the early stop below, may already have moved it home.
  struct Restore {
    TnxSqlTableProxy* self;
    std::uint8_t* home;
    ~Restore() {
      if (self->FRecordBuffer == self->FLentRecord) self->FRecordBuffer = home;
      self->FLentRecord = nullptr;
      self->FLentHome = nullptr;
      self->NoRecord = true;
    }
  } restore{this, FRecordBuffer};
  FLentHome = FRecordBuffer;
  const auto visit = [&](void* aCookie, TnxRefNr, PnxRecordBuffer aRecord) -> TnxRecordIteratorResult {
    // Each record is lent: the fields read the cursor's memory directly until the callback
    // returns.
    FRecordBuffer = FLentRecord = aRecord;
    if (Iterator(aCookie)) return rirContinue;
    // A walk stopped early leaves its last record in the table's buffer, as
    // a copying walk does.
    ClaimRecordBuffer();
    return rirStop;
  };
  checkWalk(GetCursor()->sacIterateLent(visit, Backward, Cookie));
}

// Meant for use inside an IterateLent callback, where FLentHome and FLentRecord are set. It copies
// the lent record home and points the fields at the copy.
void TnxSqlTableProxy::CopyLentRecord() {
  std::memcpy(FLentHome, FLentRecord, std::size_t(FRecordLen));
  FRecordBuffer = FLentHome;
  FLentRecord = nullptr;
}

void TnxSqlTableProxy::IterateIndex(const TnxSqlIndexIterator& Iterator, void* Cookie) {
  // Walks keys only. No record buffer is passed, and each key reaches the caller with its
  // reference number.
  const TnxKeyIterator keys = [&](void* aCookie, TnxRefNr aRefNr, PnxKeyBuffer aKey) -> TnxKeyIteratorResult {
    return Iterator(aCookie, aRefNr, aKey) ? kirContinue : kirStop;
  };
  checkWalk(GetCursor()->sbcIterate(nullptr, keys, nullptr, false, Cookie, false));
}

// ------------------------------------------------------------------- ranges

void TnxSqlTableProxy::SetRange(const TnxSqlVariantArray& StartValues, const TnxSqlVariantArray& EndValues,
                                std::int32_t LowCount, std::int32_t HighCount, bool IncludeLowLimit,
                                bool IncludeHighLimit, std::int32_t PartialLength) {
  // FInSetRange stays true for the whole call, and Leave clears it on every exit.
  FInSetRange = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{FInSetRange};
  if (ExternalIndexTable) {
    // An index table still in ExternalIndicesDue has no rows yet. The range is kept in
    // FPendingRange, with a flag for whether both sides came from one array.
    if (std::find(ExternalIndicesDue.begin(), ExternalIndicesDue.end(), ExternalIndexTable) !=
        ExternalIndicesDue.end()) {
      // Kept until a read copies the rows: a range alone reads nothing.
      FPendingRange = {ExternalIndexTable, StartValues,     EndValues,       LowCount, HighCount,
                       PartialLength,      IncludeLowLimit, IncludeHighLimit, &StartValues == &EndValues};
      return;
    }
    ExternalIndexTable->SetRange(StartValues, EndValues, LowCount, HighCount, IncludeLowLimit, IncludeHighLimit,
                                 PartialLength);
    return;
  }
  // Value counts are capped at the active key's segments. A partial length adds one more field to
  // place for the prefix.
  const std::int32_t segments = GetSegments();
  const std::int32_t lowFields = std::min(segments, LowCount);
  const std::int32_t highFields = std::min(segments, HighCount);
  const std::int32_t extra = PartialLength > 0 ? 1 : 0;
  TnxCompKeyDescriptor* key = ActiveCompKey();
  // Places the values of one side; nil when the side stays open.
  const auto place = [&](const TnxSqlVariantArray& aValues, std::int32_t n, std::uint8_t* aKeyBuffer) -> void* {
    if (n <= 0 || !key) return nullptr;
    n = std::min(n, key->KeyFieldCount());
    Insert();
    for (std::int32_t i = n - 1; i >= 0; --i) {
      const platform::Variant value = std::size_t(i) < aValues.size() ? aValues[std::size_t(i)] : platform::Variant();
      const bool placed = FieldNC(key->KeyFields(i)->FieldNumber())->SetValue(value, true, false);
      if (!placed && i == n - 1 && (value.isEmpty() || n > 1)) --n;
    }
    if (n <= 0) return nullptr;
    std::memcpy(aKeyBuffer, FRecordBuffer, std::size_t(FRecordLen) + 4);
    return aKeyBuffer;
  };
  // A prefix on the first segment is a key of no whole field plus the part.
  void* lowKey = place(StartValues, lowFields + extra, KeyBuffer1);
  void* highKey = nullptr;
  // Only the same array object with equal counts counts as an equality range, e.g. SetRange1. The
  // high key is then a byte copy of the low key.
  if (&EndValues == &StartValues && highFields == lowFields) {
    // One array for both sides (an equality range): the same key.
    if (lowKey) highKey = std::memcpy(KeyBuffer2, KeyBuffer1, std::size_t(FRecordLen) + 4);
  } else {
    highKey = place(EndValues, highFields + extra, KeyBuffer2);
  }
  const TnxResult result = GetCursor()->sbcRangeSet(lowFields, PartialLength, false, lowKey, IncludeLowLimit,
                                                    highFields, PartialLength, false, highKey, IncludeHighLimit);
  if (result != 0) throw EnxSqlTableProxyException(result);
}

void TnxSqlTableProxy::SetRange1(const platform::Variant& Value) {
  // One value is used for both limits, both inclusive, on the first segment.
  const TnxSqlVariantArray values{Value};
  SetRange(values, values, 1, 1, true, true, 0);
}

void TnxSqlTableProxy::ClearRange() {
  if (ExternalIndexTable) {
    // A range pending for the current external index is dropped too.
    if (FPendingRange.Index == ExternalIndexTable) FPendingRange = {};
    ExternalIndexTable->ClearRange();
    return;
  }
  // A metatable that keeps no rows of its own has no cursor and no range.
  if (TnxSqlAbstractCursor* cursor = GetCursor()) cursor->sbcRangeReset();
}

// ------------------------------------------------------------------ indexes

TnxIndexDescriptor* TnxSqlTableProxy::OwnIndex(std::int32_t aIndex) {
  // Null when the table has no indices or the number is out of range.
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  if (!indices || aIndex < 0 || aIndex >= indices->IndexCount()) return nullptr;
  return indices->Indices(aIndex);
}

TnxCompKeyDescriptor* TnxSqlTableProxy::ActiveCompKey() {
  std::int32_t id = -1;
  // Null when the cursor cannot report its index, or when that index has no composite key.
  if (GetCursor()->sbcGetIndexID(id) != 0) return nullptr;
  return compKeyOf(OwnIndex(id));
}

// Own indices first, then external ones, matching IndexName's numbering. With 3 own and 2 external
// indices, numbers 3 and 4 are the external ones.
std::int32_t TnxSqlTableProxy::GetIndexCount() {
  TnxSqlAbstractCursor* cursor = GetCursor();
  TnxMainIndicesDescriptor* indices = cursor ? cursor->GetTableDescriptor()->IndicesDescriptor() : nullptr;
  return (indices ? indices->IndexCount() : 0) + std::int32_t(ExternalIndices.size());
}

bool TnxSqlTableProxy::CurrentIndexKnown() const { return CurIndex != kUnknownIndex; }

nxString TnxSqlTableProxy::IndexName(std::int32_t aIndex) {
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  const std::int32_t own = indices ? indices->IndexCount() : 0;
  if (aIndex >= 0 && aIndex < own) return indices->Indices(aIndex)->Name();
  if (aIndex >= own && aIndex - own < std::int32_t(ExternalIndices.size()))
    return ExternalIndices[std::size_t(aIndex - own)].first;
  return kUnknownIndex;
}

// Searches only the table's own indices. IndexExists treats a negative result as no such index.
std::int32_t TnxSqlTableProxy::GetIndexIndex(const nxString& IndexName) {
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  assert(indices && "the table has an indices descriptor");
  return indices->GetIndexFromName(IndexName);
}

std::int32_t TnxSqlTableProxy::GetCurrentIndexIndex() {
  std::int32_t id = -1;
  const TnxResult result = GetCursor()->sbcGetIndexID(id);
  if (result != 0) throw EnxSqlTableProxyException(result);
  return id;
}

std::int32_t TnxSqlTableProxy::GetSegments() {
  TnxCompKeyDescriptor* key = ActiveCompKey();
  return key ? key->KeyFieldCount() : 0;
}

bool TnxSqlTableProxy::CurrentIndexIsFulltext() {
  std::int32_t id = -1;
  if (GetCursor()->sbcGetIndexID(id) != 0) return false;
  TnxIndexDescriptor* index = OwnIndex(id);
  return index && platform::objectAs<TnxMainIndexTokenKeyDescriptor>(index->KeyDescriptor());
}

void TnxSqlTableProxy::SetIndex(const nxString& IndexName) {
  // External index names are matched ignoring ASCII case and take precedence over own indices with
  // the same name.
  for (auto& external : ExternalIndices) {
    if (platform::sameTextAscii(external.first, IndexName)) {
      ExternalIndexTable = external.second;
      CurIndex = IndexName;
      return;
    }
  }
  // An exact match with CurIndex skips the cursor call. After a successful switch, no external
  // index is active.
  if (IndexName == CurIndex) return;
  const TnxResult result = GetCursor()->sbcSwitchToIndex(IndexName, -1, porFalse);
  if (result != 0)
    throw EnxSqlDatabaseProxyException(
        result, u"Unable to set active index to \"%s\" on table \"%s\". Reason: %s",
        {platform::FormatArg(IndexName), platform::FormatArg(FName), platform::FormatArg(tableMessageOf(result))});
  CurIndex = IndexName;
  ExternalIndexTable = nullptr;
}

void TnxSqlTableProxy::GetIndexProperties(const nxString& aIndexName, TnxIndexDups& aDups, bool& aFiltered,
                                          std::int32_t& aIndexFieldCount, TnxSqlIndexSegmentInfoArray& SegmentInfo,
                                          nxString& aConstraintName, std::int32_t* aIndex) {
  if (aIndex) *aIndex = -1;
  for (auto& external : ExternalIndices) {
    // The external table answers for itself. Its segment field numbers are then mapped by name to
    // this table's fields, with -1 when this table has no field of that name.
    if (!platform::sameTextAscii(external.first, aIndexName)) continue;
    TnxSqlTableProxy* table = external.second;
    table->GetIndexProperties(aIndexName, aDups, aFiltered, aIndexFieldCount, SegmentInfo, aConstraintName,
                              nullptr);
    // The index table's field numbers name this table's fields of the same name.
    for (TnxSqlIndexSegmentInfo& segment : SegmentInfo) {
      TnxSqlFieldProxy* own = FieldByName(table->FieldNC(segment.FieldNo)->Name());
      segment.FieldNo = own ? own->Index() : -1;
    }
    return;
  }
  const std::int32_t number = GetIndexIndex(aIndexName);
  if (aIndex) *aIndex = number;
  TnxIndexDescriptor* index = OwnIndex(number);
  SegmentInfo.clear();
  aIndexFieldCount = 0;
  // When the index is unknown, only SegmentInfo and the field count are reset. aDups, aFiltered
  // and aConstraintName keep their previous values.
  if (!index) return;
  aConstraintName = index->ConstraintName();
  aDups = index->Dups();
  aFiltered = hasKeyFilter(index);
  TnxCompKeyDescriptor* key = compKeyOf(index);
  if (!key) return;
  aIndexFieldCount = key->KeyFieldCount();
  for (std::int32_t i = 0; i < aIndexFieldCount; ++i) {
    TnxKeyFieldDescriptor* kf = key->KeyFields(i);
    TnxSqlIndexSegmentInfo segment;
    segment.FieldNo = kf->FieldNumber();
    segment.Ascending = kf->Ascend();
    segment.NullBehaviour = kf->NullBehaviour();
    segment.siLocale = kf->UsedLocaleDescriptor();
    segment.IsTextKey = isTextKey(kf);
    segment.IgnoreCase = ignoresCase(kf);
    segment.ByteOrderedText = byteOrderedText(kf);
    // ASCII bounds can keep order only on byte-ordered text.
    segment.AsciiBoundsKeepOrder = segment.ByteOrderedText && asciiKeepsByteOrder(kf);
    SegmentInfo.push_back(segment);
  }
}

bool TnxSqlTableProxy::IndexExists(const nxString& IndexName) {
  for (auto& external : ExternalIndices)
    if (platform::sameTextAscii(external.first, IndexName)) return true;
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  return indices && indices->GetIndexFromName(IndexName) >= 0;
}

nxString TnxSqlTableProxy::DefaultIndex() {
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  if (!indices) return nxString();
  TnxIndexDescriptor* index = OwnIndex(indices->DefaultIndex());
  return index ? index->Name() : nxString();
}

bool TnxSqlTableProxy::HasDefaultIndex() {
  const nxString name = DefaultIndex();
  // The sequential access index does not count as a default index.
  return !name.empty() && !platform::sameTextAscii(name, u"Sequential Access Index");
}

// Keys whose names start with "$SQL$" count as SQL keys.
bool TnxSqlTableProxy::IsSqlKey(std::int32_t aIndex) { return IndexName(aIndex).starts_with(u"$SQL$"); }

// The first index whose constraint name matches, ignoring ASCII case. Raises when none matches,
// unless AcceptFailure is set.
nxString TnxSqlTableProxy::IndexNameByProperty(const nxString& PropertyString, bool AcceptFailure) {
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i)
    if (platform::sameTextAscii(indices->Indices(i)->ConstraintName(), PropertyString))
      return indices->Indices(i)->Name();
  if (AcceptFailure) return nxString();
  throw EnxSqlProxyException(u"No such constraint found:\"%s\"", {platform::FormatArg(PropertyString)});
}

// Tries the prefix with 0, 1, 2 and so on, among own and external names. For example, with "IDX0"
// taken and "IDX1" free, the result is "IDX1".
nxString TnxSqlTableProxy::UniqueKeyName(const nxString& aPrefix) {
  for (std::int64_t n = 0;; ++n) {
    nxString name = aPrefix + platform::fromUtf8(std::to_string(n));
    if (!IndexExists(name)) return name;
  }
}

std::int32_t TnxSqlTableProxy::IndexesOnField(TnxSqlFieldProxy* F, bool MustBeCaseInsensitive, bool MustHaveNulls,
                                              bool MustSupportRangeIntervals, TnxSqlStringArray& IndexRefs) {
  IndexRefs.clear();
  // External tables are searched by field name first, and their index names come before the own
  // ones in IndexRefs.
  for (auto& external : ExternalIndices) {
    TnxSqlTableProxy* table = external.second;
    if (TnxSqlFieldProxy* field = table->FieldByName(F->Name())) {
      TnxSqlStringArray found;
      table->IndexesOnField(field, MustBeCaseInsensitive, MustHaveNulls, MustSupportRangeIntervals, found);
      IndexRefs.insert(IndexRefs.end(), found.begin(), found.end());
    }
  }
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  const std::uint32_t fieldLocale = F->GetLocaleDesc() ? F->GetLocale() : 0;
  for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
    TnxIndexDescriptor* index = indices->Indices(i);
    TnxCompKeyDescriptor* key = compKeyOf(index);
    // Only unfiltered composite keys whose first segment is F are considered.
    if (!key || hasKeyFilter(index) || key->KeyFieldCount() < 1) continue;
    TnxKeyFieldDescriptor* first = key->KeyFields(0);
    if (first->FieldNumber() != F->Index()) continue;
    // Case-insensitive matches also need the key's locale to equal the field's locale (0 when the
    // field has none).
    if (MustBeCaseInsensitive && (!ignoresCase(first) || keyLocale(first) != fieldLocale)) continue;
    // With MustHaveNulls, indexes whose first segment filters nulls are skipped. Without it, those
    // filtering non-nulls are skipped.
    if (MustHaveNulls ? first->NullBehaviour() == nbFilterNull : first->NullBehaviour() == nbFilterNonNull) continue;
    // For range intervals, case-sensitive text keys that have a locale are skipped.
    if (MustSupportRangeIntervals && isTextKey(first) && !ignoresCase(first) && keyLocale(first) != 0) continue;
    if (!MustHaveNulls) {
      bool filtersNull = false;
      for (std::int32_t k = 0; k < key->KeyFieldCount(); ++k)
        filtersNull = filtersNull || key->KeyFields(k)->NullBehaviour() == nbFilterNull;
      if (filtersNull) break;
    }
    IndexRefs.push_back(index->Name());
  }
  return std::int32_t(IndexRefs.size());
}

// Returns the first own index whose leading segments are exactly the listed fields in order, or an
// empty name when none is found.
nxString TnxSqlTableProxy::IndexOnFields(const std::vector<TnxSqlFieldProxy*>& aFieldList, bool MustBeCaseInsensitive,
                                         bool MustHaveNulls, bool MustSupportRangeIntervals,
                                         TnxSqlStringArray& IndexRefs, bool MustBeCaseSensitive) {
  IndexRefs.clear();
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
    TnxIndexDescriptor* index = indices->Indices(i);
    TnxCompKeyDescriptor* key = compKeyOf(index);
    if (!key || hasKeyFilter(index) || key->KeyFieldCount() < std::int32_t(aFieldList.size())) continue;
    bool match = true;
    for (std::size_t k = 0; k < aFieldList.size() && match; ++k) {
      TnxKeyFieldDescriptor* kf = key->KeyFields(std::int32_t(k));
      match = kf->FieldNumber() == aFieldList[k]->Index();
      if (match && MustBeCaseInsensitive) match = ignoresCase(kf);
      if (match && MustHaveNulls) match = kf->NullBehaviour() != nbFilterNull;
      if (match && !MustHaveNulls) match = kf->NullBehaviour() != nbFilterNonNull;
      if (match && MustSupportRangeIntervals) match = !(isTextKey(kf) && !ignoresCase(kf) && keyLocale(kf) != 0);
      // Case sensitivity is required only of text segments. Non-text segments pass this test.
      if (match && MustBeCaseSensitive && isTextKey(kf)) match = !ignoresCase(kf);
    }
    if (match) return index->Name();
  }
  return nxString();
}

// Names are compared ignoring ASCII case, and only up to StopAt segments. For example, names {A,
// B} with StopAt 1 match an index on (A, C). The key still needs at least as many segments as
// there are names.
bool TnxSqlTableProxy::HasKeyOn(const std::vector<nxString>& aFieldList, std::int32_t StopAt) {
  const auto matches = [&](TnxSqlTableProxy* aTable, TnxIndexDescriptor* aIndex) {
    TnxCompKeyDescriptor* key = compKeyOf(aIndex);
    if (!key || hasKeyFilter(aIndex) || key->KeyFieldCount() < std::int32_t(aFieldList.size())) return false;
    const std::int32_t n = std::min({StopAt, key->KeyFieldCount(), std::int32_t(aFieldList.size())});
    for (std::int32_t k = 0; k < n; ++k)
      if (!platform::sameTextAscii(aTable->FieldNC(key->KeyFields(k)->FieldNumber())->Name(),
                                   aFieldList[std::size_t(k)]))
        return false;
    return true;
  };
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i)
    if (matches(this, indices->Indices(i))) return true;
  // External index tables are asked the same question with the same arguments.
  for (auto& external : ExternalIndices)
    if (external.second->HasKeyOn(aFieldList, StopAt)) return true;
  return false;
}

bool TnxSqlTableProxy::HasUniqueKeyOn(const std::vector<nxString>& aFieldList, bool AcceptNulls) {
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
    TnxIndexDescriptor* index = indices->Indices(i);
    TnxCompKeyDescriptor* key = compKeyOf(index);
    if (!key || hasKeyFilter(index) || key->KeyFieldCount() < 1) continue;
    // Accepted only for indexes without duplicates, or with duplicates allowed only for nulls when
    // AcceptNulls is set.
    if (!(index->Dups() == idNone || (AcceptNulls && index->Dups() == idNull))) continue;
    bool all = true;
    // Every key segment's field must appear in the list, but the list may hold more. For example,
    // a key on (A) matches {A, B}.
    for (std::int32_t k = 0; k < key->KeyFieldCount() && all; ++k) {
      const nxString name = FieldNC(key->KeyFields(k)->FieldNumber())->Name();
      all = std::any_of(aFieldList.begin(), aFieldList.end(),
                        [&](const nxString& f) { return platform::sameTextAscii(f, name); });
    }
    if (all) return true;
  }
  return false;
}

// Decides whether a bound value compares in key order. Text that is not byte-ordered always does;
// a code page that does not keep ASCII order never does. Otherwise only all-ASCII text does: "abc"
// passes, "é" does not.
bool nxSqlTextBoundKeepsOrder(bool aByteOrderedText, bool aAsciiBoundsKeepOrder, const platform::Variant& aValue) {
  if (!aByteOrderedText) return true;
  if (!aAsciiBoundsKeepOrder) return false;
  const nxString text = aValue.toString();
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// The same test, reading both flags from a segment that GetIndexProperties filled.
bool nxSqlTextBoundKeepsOrder(const TnxSqlIndexSegmentInfo& aSegment, const platform::Variant& aValue) {
  return nxSqlTextBoundKeepsOrder(aSegment.ByteOrderedText, aSegment.AsciiBoundsKeepOrder, aValue);
}
