/*
 * Opens an engine cursor on one named table and runs that table's maintenance operations through
 * the database component. Every maintenance operation goes through tbWithCursorActive. That helper
 * opens the cursor component for the work when it was closed and closes it again afterwards, also
 * on failure. Table creation builds a data dictionary from the field and index definitions, and
 * AddIndex builds one standalone index descriptor. Both build their composite keys from
 * semicolon-separated field lists through tbAddKeyField. Engine result codes are raised through
 * dsCheck or dsRaise, except in the Ex forms, which return them together with any task the engine
 * started.
 */
#include <cstring>
#include <vector>

#include "nxdbInt.h"
#include "nxsdDataDictionaryIndices.h"
#include "nxsdDataDictionaryKeys.h"
#include "plOs.h"

using namespace platform;

PL_CLASS_INFO_IMPL(TnxTable, TnxIndexDataSet, "TnxTable", nullptr)

namespace {

// Engine result codes this file raises or tests; dsOpenEngineCursor treats the two read-only codes
// as a refused write and retries read-only.
constexpr TnxResult kTbUnsupportedFieldType = 10000;
constexpr TnxResult kTbInvalidFieldName = 10038;
constexpr TnxResult kTbInvalidTableName = 10039;
constexpr TnxResult kTbDatabaseReadOnly = 10501;
constexpr TnxResult kTbTableReadOnly = 10763;
// Index definitions under this name, compared ignoring case, are passed over by tbAddIndexDefs, so
// they never become engine indices.
constexpr char16_t kTbSequentialAccessIndex[] = u"Sequential Access Index";

// The ";"-separated names of aList (a trailing ";" adds none).
std::vector<nxString> tbNamesOf(const nxString& aList) {
  // Empty pieces are dropped, so "Name;City;" yields two names, Name and City, in their listed
  // order.
  std::vector<nxString> names;
  for (const UnicodeString& n : splitFieldNames(aList))
    if (!n.empty()) names.push_back(n);
  return names;
}

// Compares by ASCII case-insensitive rules, so "city" matches "City"; a plain linear scan over the
// list.
bool tbContainsName(const std::vector<nxString>& aNames, const nxString& aName) {
  for (const nxString& n : aNames)
    if (sameTextAscii(n, aName)) return true;
  return false;
}

// Engine field types that tbAddIndexDefs keys with the text key field class, so their key parts
// can honour the case-insensitive options.
bool tbIsEngineTextType(TnxFieldType aType) {
  return aType == nxtChar || aType == nxtWideChar || aType == nxtShortString || aType == nxtNullString ||
         aType == nxtWideString;
}

// The framework field types that AddIndex treats as text, the counterpart of tbIsEngineTextType
// for names resolved through FieldDefs.
bool tbIsFrameworkTextType(TFieldType aType) {
  return aType == ftString || aType == ftFixedChar || aType == ftWideString;
}

// Appends one key field per name to aKey: text fields ignore case by the
// options or the case-insensitive list; every field ascends unless the
// options or the descending list say otherwise.
void tbAddKeyField(TnxCompKeyDescriptor& aKey, std::int32_t aFieldNumber, bool aText, const nxString& aName,
                 TIndexOptions aOptions, const std::vector<nxString>& aCaseIns, const std::vector<nxString>& aDesc) {
  // Text fields get a TnxExtTextKeyFieldDescriptor; other fields get the key's default field
  // class, which the objectAs test below leaves without a case setting.
  TnxKeyFieldDescriptor* keyField =
      aText ? aKey.Add(aFieldNumber, &TnxExtTextKeyFieldDescriptor::staticClassInfo()) : aKey.Add(aFieldNumber);
  // The case setting applies only to text key fields: ixCaseInsensitive ignores case in every text
  // field, while aCaseIns {"Name"} ignores it in Name only.
  if (auto* text = objectAs<TnxTextKeyFieldDescriptor>(keyField))
    text->SetIgnoreCase(aOptions.contains(ixCaseInsensitive) || tbContainsName(aCaseIns, aName));
  // Example: options {ixDescending} make every field descend; no options with aDesc {"City"} make
  // only City descend and the rest ascend.
  keyField->SetAscend(!aOptions.contains(ixDescending) && !tbContainsName(aDesc, aName));
}

}  // namespace

// ---------------------------------------------------------------------------
// Properties

void TnxTable::SetTableName(const nxString& aValue) {
  // The same name in other letter case is stored even while open, with no inactive check and no
  // property-change event.
  if (sameTextAscii(aValue, tbTableName)) {
    tbTableName = aValue;
    return;
  }
  // A real rename needs a closed dataset: CheckInactive raises before the name changes.
  CheckInactive();
  tbTableName = aValue;
  DataEvent(dePropertyChange, 0);
}

void TnxTable::SetPassword(const nxString& aValue) {
  // Unlike a case-only change of the table name, the password is never taken while the dataset is
  // open.
  CheckInactive();
  tbPassword = aValue;
  DataEvent(dePropertyChange, 0);
}

void TnxTable::SetReadOnly(bool aValue) {
  // An unchanged value returns early, so setting the current value is allowed while open.
  if (aValue == tbReadOnly) return;
  CheckInactive();
  tbReadOnly = aValue;
}

void TnxTable::SetExclusive(bool aValue) {
  if (aValue == tbExclusive) return;
  CheckInactive();
  tbExclusive = aValue;
}

void TnxTable::SetWriteOnly(bool aValue) {
  if (aValue == dsWriteOnly) return;
  CheckInactive();
  dsWriteOnly = aValue;
  // Both write-only flags always change together.
  dsInternalWriteOnly = aValue;
}

bool TnxTable::CanModify() const {
  const TnxDatabase* db = dsGetDatabase();
  // A missing database component counts as writable; a closed dataset never counts as modifiable.
  return Active() && !tbReadOnly && !(db && db->ReadOnly());
}

void TnxTable::PSSetCommandText(UnicodeStringView aText) {
  // Empty text leaves the table name untouched.
  if (!aText.empty()) SetTableName(nxString(aText));
}

// The framework offers the definitions only through non-const accessors.
bool TnxTable::idStoreFieldDefs() const {
  // Definitions are stored only when StoreDefs is set and at least one definition exists.
  return tbStoreDefs && const_cast<TnxTable*>(this)->FieldDefs().Count() > 0;
}

bool TnxTable::idStoreIndexDefs() const {
  return tbStoreDefs && const_cast<TnxTable*>(this)->IndexDefs().Count() > 0;
}

// ---------------------------------------------------------------------------
// Opening

void TnxTable::dsOpenEngineCursor() {
  // At most one retry happens on a read-only refusal: the first refusal sets tbReadOnly and loops,
  // while a second refusal or any other non-zero code reaches dsRaise.
  for (;;) {
    const TnxDatabase* db = dsGetDatabase();
    // Opens read-only when either the table flag or its database says so.
    const bool readOnly = tbReadOnly || (db && db->ReadOnly());
    const TnxResult result = idOpenCursor(tbTableName, tbPassword, true, tbExclusive, readOnly);
    if (result == 0) return;
    // The engine refused writing: the table stays read-only from now on.
    if ((result == kTbDatabaseReadOnly || result == kTbTableReadOnly) && !tbReadOnly) {
      tbReadOnly = true;
      continue;
    }
    dsRaise(result);
  }
}

// ---------------------------------------------------------------------------
// The frame of the maintenance operations

template <class Work>
auto TnxTable::tbWithCursorActive(Work&& aWork) -> decltype(aWork()) {
  TnxCursor* cursor = CursorComponent();
  // Only a cursor that this call opened is closed again; a cursor the caller already had active
  // stays open.
  const bool wasActive = cursor->Active();
  if (!wasActive) cursor->Open();
  try {
    // Void work needs its own branch because there is no result to hold across Close.
    if constexpr (std::is_void_v<decltype(aWork())>) {
      aWork();
      if (!wasActive) cursor->Close();
    } else {
      auto result = aWork();
      if (!wasActive) cursor->Close();
      return result;
    }
  } catch (...) {
    // Closing after a failure ignores its own errors, so the original exception is the one
    // rethrown.
    if (!wasActive) nxdb_int::ignoringErrors([cursor] { cursor->Close(); });
    throw;
  }
}

TnxDatabase& TnxTable::tbDatabase() {
  // Raises instead of returning null, so callers can use the reference directly.
  TnxDatabase* db = Database();
  if (!db) dsRaiseMessage(u"DataSet cannot open its database");
  return *db;
}

TnxResult TnxTable::tbWaitForTask(TnxAbstractTaskInfo* aTask) {
  // Polls until the task reports completion, sleeping TaskPollInterval milliseconds between polls,
  // 250 unless changed. A failing GetStatus ends the wait with its own code.
  for (;;) {
    bool completed = false;
    TnxTaskStatus status{};
    if (const TnxResult result = aTask->GetStatus(completed, status)) return result;
    // The finished task's error code is the result, zero when it succeeded.
    if (completed) return status.tsErrorCode;
    sleepMs(TaskPollInterval());
  }
}

// ---------------------------------------------------------------------------
// Creating

void TnxTable::CreateTable(TnxTableScope aTableScope, bool aNoIndices) {
  // The plain form always creates the table with the nxbs4k block size.
  CreateTableEx(nxbs4k, aTableScope, aNoIndices);
}

void TnxTable::CreateTableEx(TnxBlockSize aBlockSize, TnxTableScope aTableScope, bool aNoIndices) {
  CheckInactive();
  // An empty name raises kTbInvalidTableName before anything reaches the engine.
  if (tbTableName.empty()) dsRaise(kTbInvalidTableName);
  // Without field definitions the current fields supply them, so a table can be created from
  // persistent fields alone.
  if (FieldDefs().Count() == 0) FieldDefs().AddFromFields(Fields());
  tbWithCursorActive([&] {
    // The dictionary is owned here and freed when the work ends, also after a failure; the
    // database receives it only by pointer.
    TnxOwned<TnxDataDictionary> dict(create<TnxDataDictionary>());
    // The block size is set on the first file descriptor only, and only when one exists.
    if (dict->FilesDescriptor() && dict->FilesDescriptor()->FileCount() > 0)
      dict->FilesDescriptor()->Files(0)->SetBlockSize(aBlockSize);
    TnxFieldsDescriptor& fields = *dict->FieldsDescriptor();
    for (int i = 0; i < FieldDefs().Count(); ++i) {
      const TFieldDef& def = FieldDefs().Items(i);
      // A definition with no engine mapping stops creation with kTbUnsupportedFieldType; a type
      // named Foo is quoted as "ftFoo", together with the field name.
      if (!TnxBaseVclFieldMapper::AddDescriptorForFieldDef(fields, def))
        dsRaiseCodeMessage(kTbUnsupportedFieldType,
                           format(u"Field type \"%s\" specified for field \"%s\" is not supported",
                                  {u"ft" + fieldTypeName(def.DataType()), def.Name()}));
    }
    // aNoIndices removes the indices descriptor from the dictionary altogether; otherwise index
    // definitions are added only when there are any.
    if (aNoIndices)
      dict->RemoveIndicesDescriptor();
    else if (IndexDefs().Count() > 0)
      tbAddIndexDefs(*dict);
    // The handler runs after fields and indices are filled in, so whatever it changes in the
    // dictionary is what the database creates.
    if (OnCreateTable) OnCreateTable(this, dict.get());
    tbDatabase().CreateTable(true, tbTableName, tbPassword, dict.get(), aTableScope);
  });
}

void TnxTable::tbAddIndexDefs(TnxDataDictionary& aDictionary) {
  // EnsureIndicesDescriptor supplies the descriptor when the dictionary has none.
  TnxMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
  const TnxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDef& def = IndexDefs().Items(i);
    if (sameTextAscii(def.Name(), kTbSequentialAccessIndex) || def.Fields().empty()) continue;
    // All names are resolved before AddIndex, so an unknown field raises kTbInvalidFieldName
    // before this index enters the dictionary.
    const std::vector<nxString> names = tbNamesOf(def.Fields());
    std::vector<std::int32_t> numbers;
    for (const nxString& name : names) {
      const std::int32_t number = fields.GetFieldFromName(name);
      if (number < 0) dsRaise(kTbInvalidFieldName);
      numbers.push_back(number);
    }
    const TIndexOptions options = def.Options();
    // Unique indices allow no duplicates (idNone) and others allow all (idAll). The composite key
    // class lets each listed field become one key part.
    TnxIndexDescriptor* index = indices->AddIndex(def.Name(), 0, options.contains(ixUnique) ? idNone : idAll, u"",
                                                  &TnxCompKeyDescriptor::staticClassInfo());
    auto& key = *objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
    const std::vector<nxString> caseIns = tbNamesOf(def.CaseInsFields());
    const std::vector<nxString> desc = tbNamesOf(def.DescFields());
    for (std::size_t k = 0; k < names.size(); ++k)
      tbAddKeyField(key, numbers[k], tbIsEngineTextType(fields.Fields(numbers[k])->GetFieldType()), names[k], options,
                  caseIns, desc);
    // A primary index becomes the dictionary's default index; when several definitions are
    // primary, the last one processed wins.
    if (options.contains(ixPrimary)) indices->SetDefaultIndex(index->Number());
  }
}

// ---------------------------------------------------------------------------
// Operations through the database component

void TnxTable::DeleteTable() {
  CheckInactive();
  tbWithCursorActive([this] { CursorComponent()->Database()->DeleteTable(tbTableName, tbPassword); });
}

void TnxTable::EmptyTable() {
  // A closed dataset is emptied directly and stays closed.
  if (!Active()) {
    tbWithCursorActive([this] { CursorComponent()->Database()->EmptyTable(tbTableName, tbPassword); });
    return;
  }
  // An open dataset must be in browse mode, with no pending edit, and is closed for the call.
  CheckBrowseMode();
  Close();
  try {
    tbWithCursorActive([this] { CursorComponent()->Database()->EmptyTable(tbTableName, tbPassword); });
  } catch (...) {
    // Reopens even after a failure, ignoring the reopen's own errors, so the caller gets the
    // dataset back together with the emptying error.
    nxdb_int::ignoringErrors([this] { Open(); });
    throw;
  }
  Open();
}

void TnxTable::RenameTable(const nxString& aNewTableName) {
  CheckInactive();
  tbWithCursorActive(
      [&] { CursorComponent()->Database()->RenameTable(tbTableName, aNewTableName, tbPassword); });
  // TableName changes only after the database renamed the table; a failure leaves it as it was.
  SetTableName(aNewTableName);
}

TnxResult TnxTable::PackTableEx(TnxAbstractTaskInfo*& aTaskInfo) {
  // The out task is cleared first, so it is null whenever the call fails before the database fills
  // it.
  aTaskInfo = nullptr;
  CheckInactive();
  return tbWithCursorActive([&] { return tbDatabase().PackTableEx(tbTableName, tbPassword, aTaskInfo); });
}

TnxAbstractTaskInfo* TnxTable::PackTable() {
  TnxAbstractTaskInfo* task = nullptr;
  // dsCheck raises a non-zero result; otherwise the task, possibly null, goes to the caller.
  dsCheck(PackTableEx(task));
  return task;
}

TnxResult TnxTable::ReIndexTableEx(std::int32_t aIndexNum, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  CheckInactive();
  return tbWithCursorActive(
      [&] { return tbDatabase().ReIndexTableEx(tbTableName, tbPassword, aIndexNum, aTaskInfo); });
}

TnxResult TnxTable::ReIndexTableEx(const nxString& aIndexName, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  CheckInactive();
  return tbWithCursorActive(
      [&] { return tbDatabase().ReIndexTableEx(tbTableName, tbPassword, aIndexName, aTaskInfo); });
}

TnxAbstractTaskInfo* TnxTable::ReIndexTable(std::int32_t aIndexNum) {
  TnxAbstractTaskInfo* task = nullptr;
  dsCheck(ReIndexTableEx(aIndexNum, task));
  return task;
}

TnxAbstractTaskInfo* TnxTable::ReIndexTable(const nxString& aIndexName) {
  TnxAbstractTaskInfo* task = nullptr;
  dsCheck(ReIndexTableEx(aIndexName, task));
  return task;
}

TnxResult TnxTable::RestructureTableEx(TnxDataDictionary* aDictionary, TnxBaseTableMapperDescriptor* aMapperDesc,
                                       TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  CheckInactive();
  return tbWithCursorActive([&] {
    // The dictionary and mapper descriptor are passed on as given, and the result code is returned
    // rather than raised.
    return tbDatabase().RestructureTableEx(tbTableName, tbPassword, aDictionary, aMapperDesc, aTaskInfo);
  });
}

TnxAbstractTaskInfo* TnxTable::RestructureTable(TnxDataDictionary* aDictionary,
                                                TnxBaseTableMapperDescriptor* aMapperDesc) {
  TnxAbstractTaskInfo* task = nullptr;
  dsCheck(RestructureTableEx(aDictionary, aMapperDesc, task));
  return task;
}

// ---------------------------------------------------------------------------
// Indices

void TnxTable::tbUpdateFieldDefs() {
  // Nothing to do when the dataset is open or definitions already exist.
  if (Active() || FieldDefs().Count() > 0) return;
  // Opened for its layout only, as the framework's information open does.
  OpenCursor(true);
  CloseCursor();
}

void TnxTable::tbAddAndRebuildIndex(TnxAbstractDatabase& aDatabase, TnxIndexDescriptor& aIndexDesc,
                                    bool aNewPrimary, bool aDropOnFailure) {
  // A failed add raises at once; nothing was added then, so nothing needs dropping.
  dsCheck(aDatabase.TableAddIndex(tbTableName, tbPassword, &aIndexDesc, aNewPrimary));
  TnxResult result = 0;
  TnxAbstractTaskInfo* task = nullptr;
  try {
    result = aDatabase.TableRebuildIndex(tbTableName, tbPassword, aIndexDesc.Name(), 0, task);
    // With no task returned, the rebuild's own result stands; with one, the task's final error
    // code replaces it.
    if (result == 0 && task) result = tbWaitForTask(task);
  } catch (...) {
    // The task is freed on every path, here when the rebuild or the wait throws.
    TnxAbstractServerObject::Free(task);
    throw;
  }
  TnxAbstractServerObject::Free(task);
  // The drop's own result is ignored; the rebuild's failure is the one raised afterwards.
  if (result != 0 && aDropOnFailure) aDatabase.TableDropIndex(tbTableName, tbPassword, aIndexDesc.Name(), 0);
  dsCheck(result);
}

void TnxTable::AddIndex(const nxString& aName, const nxString& aFields, TIndexOptions aOptions,
                        const nxString& aCaseInsFields, const nxString& aDescFields, bool aNewPrimary) {
  // A closed dataset needs field definitions to resolve the names; this fills them from the table
  // when they are empty.
  tbUpdateFieldDefs();
  UpdateIndexDefs();
  // The new index takes the number equal to the current definition count, e.g. 3 when three
  // definitions exist.
  TnxOwned<TnxIndexDescriptor> desc(TnxIndexDescriptor::CreateStandalone(
      IndexDefs().Count(), aName, 0, &TnxCompKeyDescriptor::staticClassInfo()));
  desc->SetDups(aOptions.contains(ixUnique) ? idNone : idAll);
  auto& key = *objectAs<TnxCompKeyDescriptor>(desc->KeyDescriptor());
  const std::vector<nxString> caseIns = tbNamesOf(aCaseInsFields);
  const std::vector<nxString> descending = tbNamesOf(aDescFields);
  for (const nxString& name : tbNamesOf(aFields)) {
    const TFieldDef* def = FieldDefs().Find(name);
    // An unknown field name raises SFieldNotFound with that name; the owned descriptor is freed on
    // the way out.
    if (!def) DatabaseErrorFmt(dbmsg::SFieldNotFound, {name});
    // FieldNo less one gives the engine field number, e.g. FieldNo 3 becomes field 2.
    tbAddKeyField(key, def->FieldNo() - 1, tbIsFrameworkTextType(def->DataType()), name, aOptions, caseIns, descending);
  }

  if (Active()) {
    // Position and applied range are saved before Close so that reopen can restore them.
    const TBookmark bookmark = GetBookmark();
    const auto size = static_cast<std::size_t>(KeyBufferSize());
    std::vector<std::uint8_t> rangeStart, rangeEnd;
    // Only a range buffer marked modified is copied, KeyBufferSize bytes as a block; an untouched
    // slot leaves its copy empty and is not restored.
    auto save = [size](TnxDataSetKeyBuffer* aBuffer, std::vector<std::uint8_t>& aCopy) {
      if (aBuffer && aBuffer->kbModified)
        aCopy.assign(reinterpret_cast<std::uint8_t*>(aBuffer), reinterpret_cast<std::uint8_t*>(aBuffer) + size);
    };
    save(KeyBuffer(kbsAppliedRangeStart), rangeStart);
    save(KeyBuffer(kbsAppliedRangeEnd), rangeEnd);
    Close();
    auto reopen = [&] {
      Open();
      // Saved ranges go back into the pending range slots and idSetCursorRange applies them; each
      // copy is cut to the current buffer size.
      const auto restore = [this](int aSlot, const std::vector<std::uint8_t>& aCopy) {
        TnxDataSetKeyBuffer* buffer = KeyBuffer(aSlot);
        if (buffer && !aCopy.empty())
          std::memcpy(buffer, aCopy.data(), std::min(aCopy.size(), static_cast<std::size_t>(KeyBufferSize())));
      };
      restore(kbsRangeStart, rangeStart);
      restore(kbsRangeEnd, rangeEnd);
      if (!rangeStart.empty() || !rangeEnd.empty()) idSetCursorRange(false);
      // An empty bookmark leaves the reopened dataset where Open placed it.
      if (!bookmark.empty()) GotoBookmark(bookmark);
    };
    try {
      tbWithCursorActive([&] {
        // Here a failed rebuild drops the index again (aDropOnFailure true) before the dataset
        // reopens.
        tbAddAndRebuildIndex(*CursorComponent()->Database()->AbstractDatabase(), *desc, aNewPrimary, true);
      });
    } catch (...) {
      nxdb_int::ignoringErrors(reopen);
      throw;
    }
    reopen();
  } else {
    // A closed dataset passes false, so a failed rebuild leaves the added index in place while the
    // error is still raised.
    tbWithCursorActive(
        [&] { tbAddAndRebuildIndex(*tbDatabase().AbstractDatabase(), *desc, aNewPrimary, false); });
  }
  // Marks the index definitions stale, so they are read again from the table.
  IndexDefs().SetUpdated(false);
}

TnxResult TnxTable::AddIndexEx(TnxIndexDescriptor* aIndexDesc, bool aNewPrimary, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  CheckInactive();
  // A null descriptor returns nxErrInvalidParam without touching the database.
  if (!aIndexDesc) return nxErrInvalidParam;
  return tbWithCursorActive([&]() -> TnxResult {
    TnxAbstractDatabase& db = *tbDatabase().AbstractDatabase();
    // A failed add returns its code with aTaskInfo still null and the definitions not marked
    // stale.
    if (const TnxResult result = db.TableAddIndex(tbTableName, tbPassword, aIndexDesc, aNewPrimary)) return result;
    // A zero result may come with a running task in aTaskInfo, which the caller must wait for and
    // free.
    const TnxResult result = db.TableRebuildIndex(tbTableName, tbPassword, aIndexDesc->Name(), 0, aTaskInfo);
    if (result != 0) {
      // Nothing waits for an index that could not be filled.
      TnxAbstractServerObject::Free(std::exchange(aTaskInfo, nullptr));
      db.TableDropIndex(tbTableName, tbPassword, aIndexDesc->Name(), 0);
    }
    IndexDefs().SetUpdated(false);
    return result;
  });
}

void TnxTable::DeleteIndex(const nxString& aIndexName) {
  // The name is resolved before the inactive check, so an unknown name fails first even on an open
  // dataset.
  const nxString name = idResolveIndexName(aIndexName, false);
  CheckInactive();
  tbWithCursorActive(
      [&] { dsCheck(tbDatabase().AbstractDatabase()->TableDropIndex(tbTableName, tbPassword, name, 0)); });
  IndexDefs().SetUpdated(false);
}

// ---------------------------------------------------------------------------
// Password and existence

void TnxTable::ChangePassword(const nxString& aNewPassword) {
  // Unlike the other operations, this one runs on the open dataset's own engine cursor.
  CheckActive();
  dsCheck(dsAbstractCursor->ChangePassword(aNewPassword));
  // The new password is stored only after the engine accepted it.
  tbPassword = aNewPassword;
}

bool TnxTable::Exists() {
  // The base answer is taken first; only when it is false is the table looked up by name.
  if (TnxDataset::Exists()) return true;
  if (tbTableName.empty()) return false;
  try {
    TnxDatabase* db = Database();
    // Without a database component, or with one that does not exist, the table counts as missing.
    if (!db || !db->Exists()) return false;
    return tbWithCursorActive([&] { return db->TableExists(tbTableName, tbPassword); });
  } catch (...) {
    // Any exception, including an engine error while connecting, counts as not existing.
    return false;
  }
}
