/*
 * Implements the server-side table tree. A root table owns a folder entry, a data dictionary, its
 * files, a stream engine and the block accesses over those files. Nested child tables reuse the
 * root's files through their own block accesses, and each table keeps per-table engines, its
 * cursor chain and special-field rules for LSN, record revision and reference number.
 * srtCreateFiles and srtOpenFiles build everything in the same order: files, root block accesses,
 * stream engine and dictionary, then engines and children. srtCloseFiles tears it down in reverse.
 * Three padlocks guard the shared state: the folder's table list, the engine's inactive-table list
 * and each table's cursor chain.
 */
#include "nxsrServerEngineInt.h"

#include <algorithm>
#include <string>

#include "nxllException.h"
#include "nxllStreams.h"
#include "nxsdDataDictionaryFulltext.h"
#include "nxseBlobEngineSegmented.h"
#include "nxsrEncryptionEngineBase.h"
#include "nxsrFileHandling.h"
#include "nxsrFileImplWin32.h"
#include "nxsrTableLockContainer.h"
#include "plDateTime.h"
#include "plFileSystem.h"
#include "plString.h"

PL_CLASS_INFO_IMPL(TnxServerBaseTable, TnxLockedOptionsExtendableServerObject, "TnxServerBaseTable", nullptr)
PL_CLASS_INFO_IMPL(TnxServerRootTable, TnxServerBaseTable, "TnxServerRootTable", nullptr)
PL_CLASS_INFO_IMPL(nxsr_server_engine_int::TnxServerFileTransaction, TnxBaseTransaction,
                   "TnxServerFileTransaction", nullptr)

using namespace nxsr_server_engine_int;

namespace {

// Set per thread through nxsrSetRecoveryMode. While it is true, sbtCreateEngines on that thread
// builds only the blob, record and autoinc engines, leaving out the indices, internal indices and
// fulltext engines.
thread_local bool tlsRecoveryMode = false;

// Process-wide counter of unnamed tables.
std::atomic<std::int64_t> gUnnamedTableCounter{0};

TnxServerEngine* engineOf(TnxServerFolder* aFolder) { return aFolder->ServerEngine(); }

// The field's value as an unsigned number of aBytes (0 when null).
std::uint64_t readUnsigned(TnxFieldsDescriptor* aFields, std::int32_t aField, PnxRecordBuffer aRecord, int aBytes,
                           bool* aIsNull = nullptr) {
  // GetRecordField decides nullness. Only a non-null field's bytes are then assembled.
  bool isNull = true;
  std::uint8_t value[8] = {};
  aFields->GetRecordField(aField, aRecord, isNull, value);
  if (aIsNull) *aIsNull = isNull;
  if (isNull) return 0;
  std::uint64_t result = 0;
  // Little-endian: value[0] is the least significant byte and bytes past aBytes are ignored. For
  // example {0x02, 0x01, 0, 0} with aBytes 4 gives 0x0102. aBytes must not exceed 8, the buffer
  // size; callers here pass 4 or 8.
  for (int i = aBytes - 1; i >= 0; --i) result = (result << 8) | value[i];
  return result;
}

// Stores the low aBytes bytes of aValue little-endian in an 8-byte zeroed buffer and drops higher
// bits. For example aBytes 4 with aValue 0x100000002 stores 02 00 00 00.
void writeUnsigned(TnxFieldsDescriptor* aFields, std::int32_t aField, PnxRecordBuffer aRecord, int aBytes,
                   std::uint64_t aValue) {
  std::uint8_t value[8] = {};
  for (int i = 0; i < aBytes; ++i, aValue >>= 8) value[i] = static_cast<std::uint8_t>(aValue);
  aFields->SetRecordField(aField, aRecord, value);
}

// The field index of a special field kind, or -1 when the table has no special-fields info. Every
// caller treats a negative index as "this table has no such field".
std::int32_t specialField(const TnxSpecialFieldsInfo* aSFI, TnxSpecialFieldType aKind) {
  return aSFI ? aSFI->sfiFields[aKind] : -1;
}

}  // namespace

// Affects only the calling thread; engines already built keep what they have.
void nxsrSetRecoveryMode(bool aValue) { tlsRecoveryMode = aValue; }
bool nxsrInRecoveryMode() { return tlsRecoveryMode; }

// ---- Private transactions -------------------------------------------------------------

namespace nxsr_server_engine_int {

// A transaction bound only to the buffer manager. srtOpenFiles uses it to rewrite the dictionary
// when the caller passed no transaction.
TnxServerFileTransaction::TnxServerFileTransaction(TnxBufferManager* aBufferManager)
    : TnxBaseTransaction(aBufferManager, nullptr, false, false) {}

// Acts on the innermost level only. With no level it returns 0. When StopNested reports false,
// nothing is committed and the level stays. A level above 0 commits without a flush list. Level 0
// collects the committed blocks in a flush list and flushes them right after the commit. The level
// is freed in both cases, and the result is always 0.
TnxResult TnxServerFileTransaction::Commit() {
  TnxBaseTransactionLevel* level = btTransLevelsTail;
  if (!level) return 0;
  if (!level->StopNested()) return 0;
  if (level->tlLevel > 0) {
    btBufferManager->CommitTransaction(this, nullptr, false);
  } else {
    TnxOwned<TnxFlushList> list(platform::create<TnxFlushList>());
    btBufferManager->CommitTransaction(this, list.get(), false);
    list->Flush(false);
  }
  platform::TObject::free(level);
  return 0;
}

// When StopNested reports false, the level is marked corrupted and kept rather than rolled back.
// Otherwise the buffer manager rolls the transaction back and the level is freed.
TnxResult TnxServerFileTransaction::Rollback() {
  TnxBaseTransactionLevel* level = btTransLevelsTail;
  if (!level) return 0;
  if (!level->StopNested()) {
    level->MarkCorrupted();
    return 0;
  }
  btBufferManager->RollbackTransaction(this);
  platform::TObject::free(level);
  return 0;
}

}  // namespace nxsr_server_engine_int

// ---- Base table -----------------------------------------------------------------------

TnxServerBaseTable::TnxServerBaseTable(TnxExtendableServerObject* aParent, const nxString& aName,
                                       TnxBaseTableDescriptor* aTableDescriptor)
    : TnxLockedOptionsExtendableServerObject(aParent), sbtNameInScope(aName), sbtTableDescriptor(aTableDescriptor) {
  // Sorted, with duplicates raising an error. GetChild needs the sorted order for find, and two
  // nested tables of the same name in one parent fail in sbtCreateChildren.
  sbtChildNames.reset(platform::create<platform::TStringList>(platform::Duplicates::error, false));
  sbtChildNames->setSorted(true);
  // A child inherits the root pointer from its table parent. A root's parent is a folder, so
  // sbtRoot stays unset here until the root constructor sets it to itself.
  if (auto* parent = platform::objectAs<TnxServerBaseTable>(aParent)) {
    sbtParent = parent;
    sbtRoot = parent->sbtRoot;
  }
  sbtCursorsPadlock.reset(platform::create<TnxPadlock>());
  sbtLocks.reset(platform::create<TnxTableLockContainer>());
  // Only the fields descriptor is taken here. The record pool and special-fields info come later
  // from sbtSetDescriptor.
  if (aTableDescriptor) sbtFieldsDescriptor = aTableDescriptor->FieldsDescriptor();
}

// Children go first, then the engines, because both use the block accesses; only then are the
// block accesses freed.
TnxServerBaseTable::~TnxServerBaseTable() {
  sbtFreeChildren();
  sbtFreeEngines();
  sbtFreeBlockAccess();
  platform::TObject::free(sbtLocks.release());
  platform::TObject::free(sbtCursorsPadlock.release());
  platform::TObject::free(sbtChildNames.release());
}

// The flag records that this table was counted, so beforeDestruction decrements seTableCount once,
// and only when this increment happened.
void TnxServerBaseTable::afterConstruction() {
  TnxLockedOptionsExtendableServerObject::afterConstruction();
  if (auto* engine = static_cast<TnxServerEngine*>(GetServerEngine())) {
    engine->seTableCount.fetch_add(1, std::memory_order_acq_rel);
    sbtStates.include(stsLockedIncDone);
  }
}

// The usage counter must be back to 0 before the table goes.
void TnxServerBaseTable::beforeDestruction() {
  nxAssert(sbtLockIsInactive.load(std::memory_order_acquire) == 0,
           "nxsrServerEngine: table freed while its usage counter is not 0");
  if (sbtStates.contains(stsLockedIncDone)) {
    sbtStates.exclude(stsLockedIncDone);
    if (auto* engine = static_cast<TnxServerEngine*>(GetServerEngine()))
      engine->seTableCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  TnxLockedOptionsExtendableServerObject::beforeDestruction();
}

// Joins the names up the parent chain with colons. A root "Orders" with child "Lines" and
// grandchild "Notes" gives "Orders:Lines:Notes".
nxString TnxServerBaseTable::FullName() const {
  return sbtParent ? sbtParent->FullName() + u":" + sbtNameInScope : sbtNameInScope;
}

// Walks a colon-separated path from this table. "." stays put, ".." moves to the parent, and any
// other segment is looked up among the current table's children. For example, from "Orders",
// "Lines:..:Lines" ends at "Orders:Lines". A trailing colon adds nothing, and an empty path yields
// this table. On failure aTable stays null and nxErrNoSuchTable is returned.
TnxResult TnxServerBaseTable::GetChild(const nxString& aChildName, TnxServerBaseTable*& aTable) {
  aTable = nullptr;
  TnxServerBaseTable* table = this;
  nxString rest = aChildName;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(u':');
    const nxString head = rest.substr(0, colon);
    rest = colon == nxString::npos ? nxString() : rest.substr(colon + 1);
    if (head == u".") continue;
    if (head == u"..") {
      if (!table->sbtParent)
        return EnxBaseException::nxSetMessage(
            nxErrNoSuchTable, nxGetOrgPlaceholder() + u" No parent for table \"" + table->sbtRoot->FullName() + u"\"");
      table = table->sbtParent;
      continue;
    }
    int index = 0;
    if (!table->sbtChildNames->find(head, index))
      return EnxBaseException::nxSetMessage(nxErrNoSuchTable, nxGetOrgPlaceholder() + u" No child table called \"" + head +
                                                       u"\" in table \"" + table->FullName() + u"\"");
    table = static_cast<TnxServerBaseTable*>(table->sbtChildNames->objects(index));
  }
  aTable = table;
  return 0;
}

// Splits at the first dot and matches the head case-insensitively: "<Table>" recurses on this
// table and "<Root>" goes to the root. "<Folder>" goes to the folder, but only when this table is
// the root; from a child it falls through to the base with the full name. A missing remainder
// becomes "<Self>", so "<Root>" alone asks the root for "<Self>".
std::int32_t TnxServerBaseTable::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                   InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                   void** aInterface) {
  const std::size_t dot = aName.find(u'.');
  const nxString head = aName.substr(0, dot);
  nxString rest = dot == nxString::npos ? nxString() : aName.substr(dot + 1);
  if (rest.empty()) rest = u"<Self>";
  if (platform::sameTextAscii(head, u"<Table>"))
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (platform::sameTextAscii(head, u"<Root>") && sbtRoot)
    return sbtRoot->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (platform::sameTextAscii(head, u"<Folder>") && sbtRoot == this)
    return sbtRoot->Folder()->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TnxLockedOptionsExtendableServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                                   aInterface);
}

void TnxServerBaseTable::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                      bool aIncludeChildren) {
  TnxLockedOptionsExtendableServerObject::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddString(u"FullName", FullName());
  // Only children link to their root; a root would list itself.
  if (sbtParent && sbtRoot) aContainer->AddObject(u"Root", sbtRoot, false);
  const std::int32_t cursors = CursorCount();
  aContainer->AddString(u"OpenCursors", cursors == 0 ? u"None" : cursors == 1 ? u"One" : u"Multiple");
  if (aIncludeChildren) {
    TnxIntfPtr<InxExceptionDataContainer> children = aContainer->AddContainer(u"Children");
    for (std::size_t i = 0; i < sbtChildren.size(); ++i)
      children->AddObject(nxsr_server_engine_int::indexLabel(static_cast<std::size_t>(i)), sbtChildren[i].get(), true);
  }
}

// The main file's block access answers for the whole table, so at least one block access must
// exist.
TnxLSN TnxServerBaseTable::sbtCurrentLSN(TnxBaseTransaction* aTrans) {
  nxAssert(!sbtBlockAccess.empty(), "nxsrServerEngine: table without files");
  return sbtBlockAccess.front()->baGetCurrentLSN(aTrans);
}

// The header access sits in its own scope so it is released before the file properties are read.
// Databases and sessions are counted by distinct pointer over the cursor chain while the cursors
// padlock is held. Named streams come only from the root's stream engine.
void TnxServerBaseTable::sbtGetStats(TnxBaseTransaction* aTrans, TnxServerTableStats& aStats) {
  aStats = {};
  nxAssert(!sbtBlockAccess.empty(), "nxsrServerEngine: table without files");
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(sbtBlockAccess.front()->HeaderAccess(aTrans, false));
    aStats.UsedBlocks = header->UsedBlocks();
    aStats.AvailableBlocks = header->AvailableBlocks();
  }
  TnxBaseFile* file = sbtBlockAccess.front()->baFile;
  aStats.HeaderSignature = file->HeaderSignature();
  aStats.MainFileName = file->FileName();
  aStats.MainFileSize = file->FileSize();
  aStats.FileVersion = file->VadurVersion();
  {
    TnxPadlockGuard guard(*sbtCursorsPadlock);
    aStats.OpenCursors = CursorCount();
    std::vector<const void*> databases, sessions;
    for (TnxServerTableCursor* cursor = sbtCursorsHead; cursor; cursor = cursor->TableNext()) {
      if (std::find(databases.begin(), databases.end(), cursor->Database()) == databases.end())
        databases.push_back(cursor->Database());
      if (std::find(sessions.begin(), sessions.end(), cursor->Session()) == sessions.end())
        sessions.push_back(cursor->Session());
    }
    aStats.Databases = static_cast<std::int32_t>(databases.size());
    aStats.Sessions = static_cast<std::int32_t>(sessions.size());
  }
  if (sbtRoot && sbtRoot->StreamEngine()) sbtRoot->StreamEngine()->GetNamedStreamCount(aTrans, aStats.NamedStreams);
}

bool TnxServerBaseTable::IsCache() const {
  return sbtTableDescriptor && sbtTableDescriptor->CachingState() == tcsIsCache;
}

// ---- Special fields --------------------------------------------------------------------

void TnxServerBaseTable::sbtInitLSNFields(const TnxNextLSNFunc& aNextLSN, PnxRecordBuffer aRecord) {
  // Cache tables and missing records are skipped. Both LSN fields get the same value. A missing
  // function or a returned 0 becomes 1, so an initialised record never holds LSN 0.
  if (IsCache() || !aRecord) return;
  const std::int32_t modify = specialField(sbtSFI, sftModifyLSN), insert = specialField(sbtSFI, sftInsertLSN);
  if (modify < 0 && insert < 0) return;
  TnxLSN lsn = aNextLSN ? aNextLSN() : 0;
  if (lsn == 0) lsn = 1;
  for (std::int32_t field : {modify, insert})
    if (field >= 0) writeUnsigned(sbtFieldsDescriptor, field, aRecord, 8, static_cast<std::uint64_t>(lsn));
}

// Optimistic check on modify: the modify-LSN in aNew must still equal the stored one, or
// nxErrRecordChangedByOther is returned. aNew then gets the next LSN, or stored + 1 without one;
// stored 41 gives 42. The insert-LSN must be unchanged on modify. That check runs after aNew's
// modify-LSN has already been rewritten. On insert no comparison is made.
TnxResult TnxServerBaseTable::sbtCheckLSNFields(const TnxNextLSNFunc& aNextLSN, PnxRecordBuffer aStored,
                                                bool aInsert, PnxRecordBuffer aNew) {
  if (IsCache() || !aStored || !aNew) return 0;
  const std::int32_t modify = specialField(sbtSFI, sftModifyLSN), insert = specialField(sbtSFI, sftInsertLSN);
  if (modify >= 0) {
    const std::uint64_t stored = readUnsigned(sbtFieldsDescriptor, modify, aStored, 8);
    if (!aInsert && readUnsigned(sbtFieldsDescriptor, modify, aNew, 8) != stored) return nxErrRecordChangedByOther;
    TnxLSN next = aNextLSN ? aNextLSN() : 0;
    writeUnsigned(sbtFieldsDescriptor, modify, aNew, 8, next != 0 ? static_cast<std::uint64_t>(next) : stored + 1);
  }
  if (insert >= 0 && !aInsert &&
      readUnsigned(sbtFieldsDescriptor, insert, aNew, 8) != readUnsigned(sbtFieldsDescriptor, insert, aStored, 8))
    return nxErrRecordChangedByOther;
  return 0;
}

// A null revision starts at 0; a non-null one supplied by the caller is left as it is.
void TnxServerBaseTable::sbtInitRecRev(PnxRecordBuffer aRecord) {
  const std::int32_t field = specialField(sbtSFI, sftRecRev);
  if (IsCache() || field < 0 || !aRecord) return;
  if (sbtFieldsDescriptor->IsRecordFieldNull(field, aRecord)) writeUnsigned(sbtFieldsDescriptor, field, aRecord, 4, 0);
}

// On insert, current is compared with itself, so it always passes. On modify, aNew's revision must
// equal the stored one: stored 7 and new 7 become 8. The 32-bit value wraps, so 0xFFFFFFFF becomes
// 0.
TnxResult TnxServerBaseTable::sbtCheckRecRev(PnxRecordBuffer aStored, PnxRecordBuffer aNew, bool aInsert) {
  const std::int32_t field = specialField(sbtSFI, sftRecRev);
  if (IsCache() || field < 0 || !aNew || !aStored) return 0;
  const auto current = static_cast<std::uint32_t>(readUnsigned(sbtFieldsDescriptor, field, aNew, 4));
  const auto stored =
      aInsert ? current : static_cast<std::uint32_t>(readUnsigned(sbtFieldsDescriptor, field, aStored, 4));
  if (current != stored) return nxErrRecordChangedByOther;
  writeUnsigned(sbtFieldsDescriptor, field, aNew, 4, static_cast<std::uint32_t>(stored + 1u));
  return 0;
}

// Nulled so that sbtCheckRefNr fills in the table's reference number on the first write.
void TnxServerBaseTable::sbtInitRefNr(PnxRecordBuffer aRecord) {
  const std::int32_t field = specialField(sbtSFI, sftRefNr);
  if (IsCache() || field < 0 || !aRecord) return;
  sbtFieldsDescriptor->SetRecordFieldNull(field, aRecord, true);
}

// On insert, or when aNew's field is null, aRefNr is written and the check passes. Otherwise aNew
// must hold the stored value, or aRefNr when the stored field is null. For example: stored null,
// aRefNr 15, new 15 passes unchanged, while new 16 gives nxErrInvalidModifyRequest with both
// numbers.
TnxResult TnxServerBaseTable::sbtCheckRefNr(PnxRecordBuffer aStored, PnxRecordBuffer aNew, bool aInsert,
                                            TnxRefNr aRefNr) {
  const std::int32_t field = specialField(sbtSFI, sftRefNr);
  if (IsCache() || field < 0 || !aNew || !aStored) return 0;
  bool storedNull = true, newNull = true;
  const auto stored = static_cast<std::int64_t>(readUnsigned(sbtFieldsDescriptor, field, aStored, 8, &storedNull));
  const TnxRefNr expected = storedNull ? aRefNr : stored;
  const auto found = static_cast<std::int64_t>(readUnsigned(sbtFieldsDescriptor, field, aNew, 8, &newNull));
  if (newNull || aInsert) {
    writeUnsigned(sbtFieldsDescriptor, field, aNew, 8, static_cast<std::uint64_t>(aRefNr));
    return 0;
  }
  if (found != expected)
    return EnxBaseException::nxSetMessage(
        nxErrInvalidModifyRequest, u"Invalid modify request. RefNr has changed.\r\nExpected: [%d]\r\nFound: [%d]",
        {platform::FormatArg(static_cast<long long>(expected)), platform::FormatArg(static_cast<long long>(found))});
  return 0;
}

// ---- Tree-wide hooks ------------------------------------------------------------------

void TnxServerBaseTable::sbtRollback(TnxBaseTransaction* aTrans) {
  // Blob engine before record engine, then each child depth-first, so the whole tree drops the
  // transaction.
  if (sbtBlobEngine) sbtBlobEngine->Rollback(aTrans);
  if (sbtRecordEngine) sbtRecordEngine->Rollback(aTrans);
  for (TnxServerBaseTable* child : nxOwnedItems(sbtChildren)) child->sbtRollback(aTrans);
}

void TnxServerBaseTable::sbtEndTransaction(TnxBaseTransaction* aTrans) {
  // Ends the transaction on this table's locks, then on every child's, depth-first.
  sbtEndTransactionOnLocks(aTrans);
  for (TnxServerBaseTable* child : nxOwnedItems(sbtChildren)) child->sbtEndTransaction(aTrans);
}

void TnxServerBaseTable::sbtEndTransactionOnLocks(TnxBaseTransaction* aTrans) {
  if (sbtLocks) sbtLocks->EndTransaction(aTrans);
}

bool TnxServerBaseTable::sbtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose,
                                       std::int32_t aExpectedLockCount) {
  {
    // Open cursors keep the table active unless each, asked in turn, closes
    // itself; a handler that frees its cursor unlinks it from the chain.
    TnxPadlockGuard guard(*sbtCursorsPadlock);
    // Each pass asks the first cursor to close. If it is still the head afterwards, the table
    // counts as active. The padlock is released briefly between passes so the closing cursor's
    // thread can unlink it. Without aRequestClose, any chained cursor means active.
    while (TnxServerTableCursor* first = sbtCursorsHead) {
      if (!aRequestClose) return false;
      first->RequestClose();
      if (sbtCursorsHead == first) return false;
      sbtCursorsPadlock->Unlock();
      sbtCursorsPadlock->Lock();
    }
    if (sbtCursorCount.load(std::memory_order_acquire) > 0) return false;
  }
  // A single active child keeps the whole tree active.
  for (TnxServerBaseTable* child : nxOwnedItems(sbtChildren))
    if (!child->sbtIsInactive(aIgnoreKeepInMemory, aRequestClose, aExpectedLockCount)) return false;
  return true;
}

// ---- Construction steps ---------------------------------------------------------------

void TnxServerBaseTable::sbtSetDescriptor(TnxBaseTableDescriptor* aDescriptor) {
  // The record pool's blocks are 4 bytes longer than a record; a 120-byte record uses the 124-byte
  // pool. Special-fields info is re-read, so the special-field hooks follow the new descriptor.
  sbtTableDescriptor = aDescriptor;
  sbtFieldsDescriptor = aDescriptor->FieldsDescriptor();
  sbtRecordAllocator = nxGetPool(static_cast<std::size_t>(sbtFieldsDescriptor->RecordLength()) + 4);
  sbtFieldsDescriptor->GetSpecialFieldsInfo(sbtSFI);
}

// Adds block accesses only for file indices not yet covered. srtOpenFiles can therefore call this
// once after the main file and again after the rest, without duplicates. A root's access has no
// main access and owner 0. A child wraps the root's access of the same index under its own
// descriptor ID, so the root's accesses must exist first.
void TnxServerBaseTable::sbtCreateBlockAccess() {
  TnxServerRootTable* root = sbtRoot;
  const bool isRoot = root == this;
  const std::int32_t ownerID = isRoot ? 0 : sbtTableDescriptor->ID();
  const nxString name = FullName();
  for (auto i = static_cast<std::int32_t>(sbtBlockAccess.size()); i < root->FileCount(); ++i) {
    TnxBlockAccess* main = isRoot ? nullptr : root->sbtBlockAccess.at(static_cast<std::size_t>(i));
    sbtBlockAccessOwned.push_back(nxCreateOwned<TnxBlockAccess>(root->Files(i), main, name, ownerID));
    sbtBlockAccess.push_back(sbtBlockAccessOwned.back().get());
  }
}

// Blob and record engines come before the indices engines, because those take the record engine.
// Recovery mode stops after the autoinc engine. The internal indices engine exists only when the
// descriptor has internal indices. The fulltext engine is built on top of the main indices engine.
void TnxServerBaseTable::sbtCreateEngines(TnxBaseTransaction* aTrans) {
  sbtBlobEngine.reset(TnxBaseBlobEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, aTrans));
  sbtRecordEngine.reset(TnxBaseRecordEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, aTrans));
  sbtAutoIncEngine.reset(TnxBaseAutoIncEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, aTrans));
  if (nxsrInRecoveryMode()) return;
  sbtIndicesEngine.reset(
      TnxBaseIndicesEngine::CreateEngine(sbtTableDescriptor, sbtBlockAccess, sbtRecordEngine.get(), aTrans, false));
  if (TnxInternalIndicesDescriptor* internal = sbtTableDescriptor->InternalIndicesDescriptor())
    sbtInternalIndicesEngine.reset(
        TnxBaseIndicesEngine::CreateEngine(internal, sbtBlockAccess, sbtRecordEngine.get(), aTrans, false));
  sbtFulltextEngine.reset(TnxBaseFulltextTableEngine::CreateFor(nxFindFulltextDescriptor(sbtTableDescriptor),
                                                                sbtBlockAccess, sbtIndicesEngine.get(), aTrans));
}

// Each nested descriptor yields a child. The child is registered by name first, so a duplicate
// name raises before anything is built. Then it is fully built and recurses, which gives every
// level its engines before its own children.
void TnxServerBaseTable::sbtCreateChildren(TnxBaseTransaction* aTrans) {
  TnxTablesDescriptor* tables = sbtTableDescriptor->TablesDescriptor();
  if (!tables) return;
  for (std::int32_t i = 0; i < tables->TableCount(); ++i) {
    TnxNestedTableDescriptor* nested = tables->Tables(i);
    sbtChildren.push_back(nxCreateOwned<TnxServerBaseTable>(this, nested->Name(), nested));
    TnxServerBaseTable* child = sbtChildren.back().get();
    sbtChildNames->addObject(nested->Name(), child);
    child->sbtSetDescriptor(nested);
    child->sbtCreateBlockAccess();
    child->sbtCreateEngines(aTrans);
    child->sbtCreateChildren(aTrans);
  }
}

// Each child is released from its owner before being freed, so it is freed once, last first; the
// name list is emptied to match.
void TnxServerBaseTable::sbtFreeChildren() {
  while (!sbtChildren.empty()) {
    TnxServerBaseTable* child = sbtChildren.back().release();
    sbtChildren.pop_back();
    platform::TObject::free(child);
  }
  if (sbtChildNames) sbtChildNames->clear();
}

// The fulltext engine goes first, ahead of the indices engine it was built with; the
// special-fields info is handed back last.
void TnxServerBaseTable::sbtFreeEngines() {
  platform::TObject::free(sbtFulltextEngine.release());
  platform::TObject::free(sbtBlobEngine.release());
  platform::TObject::free(sbtRecordEngine.release());
  platform::TObject::free(sbtAutoIncEngine.release());
  platform::TObject::free(sbtIndicesEngine.release());
  platform::TObject::free(sbtInternalIndicesEngine.release());
  if (sbtSFI) nxReleaseSpecialFieldsInfo(sbtSFI);
}

// The raw pointers are dropped first, so nothing reads an access that is being freed. The owned
// accesses are then freed from last to first.
void TnxServerBaseTable::sbtFreeBlockAccess() {
  sbtBlockAccess.clear();
  while (!sbtBlockAccessOwned.empty()) {
    TnxBlockAccess* access = sbtBlockAccessOwned.back().release();
    sbtBlockAccessOwned.pop_back();
    platform::TObject::free(access);
  }
}

// ---- Root table -----------------------------------------------------------------------

TnxServerRootTable::TnxServerRootTable(TnxServerFolder* aFolder, const nxString& aName, TnxOpenMode aOpenMode,
                                       TnxShareMode aShareMode, TnxTableScope aTableScope,
                                       TnxServerDataDict* aDictionary)
    : TnxServerBaseTable(aFolder, aName, aDictionary ? aDictionary : platform::create<TnxServerDataDict>()),
      srtFolder(aFolder),
      srtTableScope(aTableScope), srtName(aName), srtOpenMode(aOpenMode), srtShareMode(aShareMode) {
  // The base constructor could not find a table parent, so the root points at itself. The
  // dictionary, whether given or made in the initialiser, is now owned here.
  sbtRoot = this;
  srtDictionary.reset(static_cast<TnxServerDataDict*>(sbtTableDescriptor));
  srtCommitPadlock.reset(platform::create<TnxPadlock>());
  srtContentPortal.reset(platform::create<TnxInternalReadWritePortal>());
  srtTransLinksPadlock.reset(platform::create<TnxPadlock>());
  // Unnamed tables get a name with a leading space, the handle and a counter starting at 1. For
  // example, remote ID 42 on the third unnamed table gives " UnnamedTable_42_3".
  if (srtName.empty()) {
    // The handle is unique among live server objects, the counter across time.
    srtName = u" UnnamedTable_" + platform::fromUtf8(std::to_string(GetRemoteID())) + u"_" +
              platform::fromUtf8(std::to_string(gUnnamedTableCounter.fetch_add(1, std::memory_order_acq_rel) + 1));
    sbtNameInScope = srtName;
  }
  // The table is visible in the folder from construction on, under srtName.
  srtAddToFolder();
}

// The table leaves the folder and the inactive list before its files close, so the folder and the
// engine no longer list it during teardown. The descriptor pointers are cleared before the
// dictionary is freed, so the base destructor finds none.
TnxServerRootTable::~TnxServerRootTable() {
  srtRemoveFromFolder();
  srtRemoveFromInactiveTables();
  srtCloseFiles();
  sbtFreeChildren();
  sbtFreeEngines();
  sbtFreeBlockAccess();
  sbtTableDescriptor = nullptr;
  sbtFieldsDescriptor = nullptr;
  platform::TObject::free(srtDictionary.release());
  platform::TObject::free(srtTransLinksPadlock.release());
  platform::TObject::free(srtContentPortal.release());
  platform::TObject::free(srtCommitPadlock.release());
}

// The mode names are looked up by enum value. Open and share modes past the table give an empty
// string.
void TnxServerRootTable::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                      bool aIncludeChildren) {
  TnxServerBaseTable::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddObject(u"Folder", srtFolder, false);
  aContainer->AddBoolean(u"ForServer", srtForServer);
  static constexpr const char16_t* kScopes[] = {u"tsPersistent", u"tsTempGlobal", u"tsTempDatabase", u"tsTempUnnamed"};
  static constexpr const char16_t* kOpenModes[] = {u"omReadOnly", u"omWriteOnly", u"omReadWrite", u"omNone"};
  static constexpr const char16_t* kShareModes[] = {u"smExclusive", u"smShared", u"smShareRead"};
  aContainer->AddString(u"TableScope", kScopes[srtTableScope]);
  aContainer->AddString(u"OpenMode", srtOpenMode <= omNone ? kOpenModes[srtOpenMode] : u"");
  aContainer->AddString(u"ShareMode", srtShareMode <= smShareRead ? kShareModes[srtShareMode] : u"");
}

// Runs under the folder's tables padlock. Only non-persistent tables count towards
// sfInMemoryCount, which srtRemoveFromFolder undoes.
void TnxServerRootTable::srtAddToFolder() {
  TnxPadlockGuard guard(*srtFolder->sfTablesPadlock);
  srtFolder->sfTables->addObject(srtName, this);
  if (srtTableScope != tsPersistent) srtFolder->sfInMemoryCount.fetch_add(1, std::memory_order_acq_rel);
}

void TnxServerRootTable::srtRemoveFromFolder() {
  TnxPadlockGuard guard(*srtFolder->sfTablesPadlock);
  int index = 0;
  // Removes only when the entry under srtName is this object. A second call, or another table now
  // holding the name, is left alone, and the in-memory count is not decremented twice.
  if (!srtFolder->sfTables->find(srtName, index) || srtFolder->sfTables->objects(index) != this) return;
  srtFolder->sfTables->deleteAt(index);
  if (srtTableScope != tsPersistent) srtFolder->sfInMemoryCount.fetch_sub(1, std::memory_order_acq_rel);
}

// The guard spans the removal and re-adding, so other holders of the folder padlock never see the
// table missing. The dictionary's base name follows the new name.
void TnxServerRootTable::srtRename(const nxString& aNewName) {
  TnxPadlockGuard guard(*srtFolder->sfTablesPadlock);
  srtRemoveFromFolder();
  srtName = aNewName;
  sbtNameInScope = aNewName;
  srtDictionary->_BaseName(aNewName);
  srtAddToFolder();
}

// Index 0 takes the engine's table extension, and other files take the extension from their file
// descriptor. The name is placed in the folder's path.
nxString TnxServerRootTable::srtFileName(std::int32_t aIndex) const {
  const nxString extension = aIndex == 0 ? engineOf(srtFolder)->TableExtension()
                                         : srtDictionary->FilesDescriptor()->Files(aIndex)->Extension();
  return nxCombinePath(srtFolder->Path(), nxAddExtension(srtName, extension));
}

// Empty when no main file is open or the file has no encryption engine.
nxString TnxServerRootTable::ExtractPassword() {
  if (!srtMainFile || !srtMainFile->EncryptionEngine()) return nxString();
  return srtMainFile->EncryptionEngine()->ExtractPassword();
}

// Every file shares srtSnapshotBlockCount, which srtIsCandidate reads, and logs under the table's
// name.
TnxBaseFile* TnxServerRootTable::srtAllocFile(std::int32_t aIndex, TnxFileAttributes aFileAttributes,
                                              TnxBaseTempStorage* aTempStorage) {
  TnxBufferManager* manager = engineOf(srtFolder)->BufferManager();
  TnxBaseFile* file = TnxBaseFile::Alloc(true, srtFileName(aIndex), manager);
  file->SetSnapshotBlockCount(&srtSnapshotBlockCount);
  file->SetAttributes(aFileAttributes);
  file->SetForServer(srtForServer);
  file->SetLogTable(srtName);
  file->SetTempStore(aTempStorage);
  return file;
}

// Buffer-manager removal and close errors are converted and dropped, so the file object is always
// freed and its slot emptied.
void TnxServerRootTable::srtReleaseFile(std::int32_t aIndex) {
  TnxOwned<TnxBaseFile>& file = srtFiles.at(static_cast<std::size_t>(aIndex));
  if (!file) return;
  try {
    engineOf(srtFolder)->BufferManager()->RemoveFile(file.get());
    if (file->FileIsOpen()) file->CloseFile();
  } catch (...) {
    asoConvertException(std::current_exception());
  }
  platform::TObject::free(file.release());
}

// Teardown runs in reverse of building: stream engine, children, engines and block accesses, then
// the files from the last index down. With nothing open each step finds nothing to do and 0 is
// returned.
TnxResult TnxServerRootTable::srtCloseFiles() {
  try {
    platform::TObject::free(srtStreamEngine.release());
    sbtFreeChildren();
    sbtFreeEngines();
    sbtFreeBlockAccess();
    for (std::int32_t i = static_cast<std::int32_t>(srtFiles.size()) - 1; i >= 0; --i) srtReleaseFile(i);
    srtFiles.clear();
    srtMainFile = nullptr;
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Without a files descriptor, only the main file is tried. Each file is attempted on its own, so
// one failure does not stop the rest.
void TnxServerRootTable::srtDeleteFiles() {
  TnxFilesDescriptor* files = srtDictionary->FilesDescriptor();
  const std::int32_t count = files ? files->FileCount() : 1;
  for (std::int32_t i = 0; i < count; ++i) {
    try {
      nxDeleteFile(srtFileName(i));
    } catch (...) {
      // What cannot be deleted stays; the table is gone either way.
    }
  }
}

// Index 0 is the main file, already set up by srtCreateFiles. Other indices are allocated here and
// take the main file's encryption and stream engine names, so srtMainFile must be set. Opening
// read-only demotes the whole table to read-only. If AddHeader throws or returns non-zero, the
// file is released before the error propagates.
void TnxServerRootTable::srtCreateFile(TnxBaseTransaction* aTrans, std::int32_t aIndex,
                                       const TnxUnicodeStrings& aPasswords, TnxFileAttributes aFileAttributes,
                                       TnxBaseTempStorage* aTempStorage) {
  TnxFileDescriptor* descriptor = srtDictionary->FilesDescriptor()->Files(aIndex);
  TnxBaseFile* file = srtFiles.at(static_cast<std::size_t>(aIndex)).get();
  if (aIndex > 0) {
    srtFiles[static_cast<std::size_t>(aIndex)].reset(srtAllocFile(aIndex, aFileAttributes, aTempStorage));
    file = srtFiles[static_cast<std::size_t>(aIndex)].get();
    file->SetEncryptionEngineName(srtMainFile->EncryptionEngineName());
    file->SetStreamEngineName(srtMainFile->StreamEngineName());
    file->SetGrowth(static_cast<std::uint32_t>(descriptor->InitialSize()),
                    static_cast<std::uint32_t>(descriptor->GrowSize()));
    file->SetMaxID(srtDictionary->CurrentID());
  }
  file->OpenFile(srtOpenMode, srtShareMode, true, true);
  if (file->OpenMode() == omReadOnly) srtOpenMode = omReadOnly;
  file->SetBlockSize(descriptor->BlockSize());
  file->SetVadurVersion(srtDictionary->Version() < 5 ? 30000 : 47005);
  TnxResult result = 0;
  try {
    result = file->AddHeader(aTrans, aPasswords, srtDictionary->HeaderSignature());
  } catch (...) {
    srtReleaseFile(aIndex);
    throw;
  }
  if (result != 0) {
    srtReleaseFile(aIndex);
    nxCheckErrorCode(result);
  }
}

// Files first get one slot each, at least one, and the dictionary is copied in and validated with
// its ID advanced. The main file is then configured and every file created. Their file IDs are
// stored in the dictionary before it is written, which lets srtOpenFiles detect copied files
// later. Block accesses, stream engine, engines and children follow, and a given name is stored as
// the "$TableName" stream. On failure everything is closed, and only a persistent table whose file
// creation began has its files deleted.
TnxResult TnxServerRootTable::srtCreateFiles(TnxBaseTransaction* aTrans, const TnxUnicodeStrings& aPasswords,
                                             const nxString& aTableName, TnxBaseTempStorage* aTempStorage,
                                             TnxFileAttributes aFileAttributes, TnxServerDataDict* aDictionary,
                                             bool aForServer) {
  TnxResult result = srtCloseFiles();
  if (result != 0) return result;
  bool madeFiles = false;
  try {
    srtForServer = aForServer;
    srtFiles.resize(static_cast<std::size_t>(std::max<std::int32_t>(1, aDictionary->FilesDescriptor()->FileCount())));
    srtDictionary->ForceOffReadOnly();
    if (aDictionary != srtDictionary.get()) srtDictionary->Assign(aDictionary);
    // Passwords with no named encryption engine take the first available engine in the listed
    // order.
    if (!aPasswords.empty() && srtDictionary->EncryptionEngine().empty()) {
      for (const char16_t* name : {u"nxsAesCcm256", u"nxsAesCcm128", u"nx1xDefault"})
        if (TnxBaseEncryptionEngine::HasEngine(name, aForServer)) {
          srtDictionary->SetEncryptionEngine(name);
          break;
        }
    }
    srtDictionary->CheckValid(true);
    srtDictionary->IncID();
    // The original field count is recorded from the count at creation.
    srtDictionary->FieldsDescriptor()->SetOriginalFieldCount(srtDictionary->FieldsDescriptor()->FieldCount());
    // A table made now holds its fixed-length texts stripped from the start.
    if (srtTableScope == tsPersistent && nxFixedTextStrippedTables.load())
      srtDictionary->CustomStrings().setValue(nxString(kFixedTextStrippedMark), u"1");
    // Set before the files exist so the special-field info and record pool are ready. It is set
    // again after the dictionary is written.
    sbtSetDescriptor(srtDictionary.get());

    TnxFileDescriptor* first = srtDictionary->FilesDescriptor()->Files(0);
    srtFiles[0].reset(srtAllocFile(0, aFileAttributes, aTempStorage));
    srtMainFile = srtFiles[0].get();
    srtMainFile->SetEncryptionEngineName(srtDictionary->EncryptionEngine());
    if (TnxBaseStreamDescriptor* streams = srtDictionary->StreamDescriptor())
      srtMainFile->SetStreamEngineName(streams->StreamEngine());
    if (srtMainFile->StreamEngineName().empty()) srtMainFile->SetStreamEngineName(u"nx1xDefault");
    srtMainFile->SetGrowth(static_cast<std::uint32_t>(first->InitialSize()),
                           static_cast<std::uint32_t>(first->GrowSize()));
    srtMainFile->SetMaxID(srtDictionary->CurrentID());

    madeFiles = true;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(srtFiles.size()); ++i)
      srtCreateFile(aTrans, i, aPasswords, aFileAttributes, aTempStorage);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(srtFiles.size()); ++i)
      srtDictionary->FilesDescriptor()->Files(i)->SetFileID(srtFiles[static_cast<std::size_t>(i)]->GetFileID());

    sbtCreateBlockAccess();
    srtStreamEngine.reset(TnxBaseStreamEngine::CreateEngine(srtDictionary.get(), sbtBlockAccess.front(), aTrans));
    // An unnamed result table is never opened from its file again.
    if (srtTableScope == tsTempUnnamed && aTableName.empty())
      srtDictionary->DeferToFile(srtStreamEngine.get(), aTrans, kInProcessVersion);
    else
      srtDictionary->WriteToFile(srtStreamEngine.get(), aTrans, kInProcessVersion);
    sbtSetDescriptor(srtDictionary.get());
    sbtCreateEngines(aTrans);
    sbtCreateChildren(aTrans);
    // Its BLOB links need no stored segment either: they live in their numbers,
    // and so may the short values copied into it.
    if (srtTableScope == tsTempUnnamed && aTableName.empty())
      if (auto* blobs = platform::objectAs<TnxSegmentedBlobEngine>(sbtBlobEngine.get())) {
        blobs->HoldLinksInNumbers();
        blobs->HoldValuesInNumbers();
      }

    if (!aTableName.empty()) {
      TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
      {
        TnxWriter writer(*stream);
        writer.WriteString(aTableName);
      }
      stream->SetPosition(0);
      nxCheckErrorCode(srtStreamEngine->WriteNamedStream(aTrans, u"$TableName", *stream));
    }
    return 0;
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  srtCloseFiles();
  if (madeFiles && srtTableScope == tsPersistent) srtDeleteFiles();
  return result;
}

// Process-wide switch, on by default. srtCreateFiles reads it when creating each persistent table.
std::atomic<bool> nxFixedTextStrippedTables{true};

// Tests only for the mark's name among the custom strings, not its value.
bool TnxServerRootTable::srtFixedTextMarked() const {
  return srtDictionary->HasCustomStrings() &&
         srtDictionary->CustomStrings().indexOfName(nxString(kFixedTextStrippedMark)) >= 0;
}

// The main file is opened and registered with the buffer manager first, and the dictionary is read
// through a stream engine over it. The secondary files it lists are then opened with the main
// file's actual modes. Any file-ID mismatch means the files were copied, so the dictionary gets a
// new GUID and is rewritten unless read-only. On failure every file is closed. A file-access error
// becomes nxErrNoSuchTable carrying the cause, and srtHeldElsewhere records whether any file
// reported HeldElsewhere.
TnxResult TnxServerRootTable::srtOpenFiles(TnxBaseTransaction* aTrans, const TnxUnicodeStrings& aPasswords,
                                           bool aForServer, TnxFileAttributes aFileAttributes, bool& aIsReadOnly) {
  aIsReadOnly = false;
  srtFileIsLink = false;
  srtHeldElsewhere = false;
  TnxResult result = srtCloseFiles();
  if (result != 0) return result;
  TnxBufferManager* manager = engineOf(srtFolder)->BufferManager();
  nxString causeInfos;
  try {
    srtForServer = aForServer;
    srtFiles.resize(1);
    srtFiles[0].reset(srtAllocFile(0, aFileAttributes, nullptr));
    srtMainFile = srtFiles[0].get();
    srtMainFile->OpenFile(srtOpenMode, srtShareMode, aForServer, false);
    if (srtMainFile->IsLink()) srtFileIsLink = true;
    const platform::FormatArg fileArg(static_cast<const void*>(srtMainFile));
    nxCheckErrorCode(NotifyExtenders(eaOpenFile, false, TnxEngineArgs(&fileArg, 1)));

    // The disk may spell the name in another letter case: the table takes it.
    nxString diskName = platform::fromUtf8(platform::fileNameOf(platform::toUtf8(srtMainFile->Name())));
    // rfind gives npos without a dot, and min then keeps the whole name. For example "orders.ext"
    // becomes "orders", which renames a table opened as "Orders".
    diskName = diskName.substr(0, std::min(diskName.size(), diskName.rfind(u'.')));
    if (diskName != srtName && platform::sameTextAscii(diskName, srtName)) srtRename(diskName);

    bool readOnly = false;
    // AddFile checks the passwords and reports whether the file must stay read-only. Its block
    // goes to TnxPinnedBlock together with the release method.
    TnxPinnedBlock([&](TnxReleaseMethod& aRelease) {
      PnxBlock block = nullptr;
      nxCheckErrorCode(manager->AddFile(srtMainFile, aTrans, aPasswords, false, aRelease, block, readOnly));
      return block;
    });
    // Either the buffer manager or the file itself can demote the table to read-only.
    if (readOnly || srtMainFile->OpenMode() == omReadOnly) srtOpenMode = omReadOnly;

    // Only the main file has a block access at this point, which is enough to read the dictionary
    // that lists the other files.
    sbtCreateBlockAccess();
    srtStreamEngine.reset(TnxBaseStreamEngine::CreateEngine(srtDictionary.get(), sbtBlockAccess.front(), nullptr));
    // The dictionary is writable while it is read and initialised, and is made read-only again
    // only at the end.
    srtDictionary->ForceOffReadOnly();
    srtDictionary->ReadFromFile(srtStreamEngine.get(), aTrans);
    srtStreamEngine->Initialize(srtDictionary.get());
    srtDictionary->ForceOffReadOnly();
    TnxFilesDescriptor* files = srtDictionary->FilesDescriptor();
    const std::int32_t count = std::max<std::int32_t>(1, files->FileCount());
    srtFiles.resize(static_cast<std::size_t>(count));
    srtMainFile->SetGrowth(static_cast<std::uint32_t>(files->Files(0)->InitialSize()),
                           static_cast<std::uint32_t>(files->Files(0)->GrowSize()));
    srtMainFile->SetMaxID(srtDictionary->CurrentID());
    bool idChanged = false;
    if (srtMainFile->GetFileID() != files->Files(0)->FileID()) {
      files->Files(0)->SetFileID(srtMainFile->GetFileID());
      idChanged = true;
    }

    for (std::int32_t i = 1; i < count; ++i) {
      srtFiles[static_cast<std::size_t>(i)].reset(srtAllocFile(i, aFileAttributes, nullptr));
      TnxBaseFile* file = srtFiles[static_cast<std::size_t>(i)].get();
      file->SetGrowth(static_cast<std::uint32_t>(files->Files(i)->InitialSize()),
                      static_cast<std::uint32_t>(files->Files(i)->GrowSize()));
      file->SetMaxID(srtDictionary->CurrentID());
      // Secondary files follow the main file's effective open mode, share mode and write-through,
      // not the requested ones.
      file->OpenFile(srtMainFile->OpenMode(), srtMainFile->ShareMode(), srtMainFile->WriteThru(), false);
      if (file->IsLink()) srtFileIsLink = true;
      const platform::FormatArg arg(static_cast<const void*>(file));
      nxCheckErrorCode(NotifyExtenders(eaOpenFile, false, TnxEngineArgs(&arg, 1)));
      bool fileReadOnly = false;
      TnxPinnedBlock([&](TnxReleaseMethod& aRelease) {
        PnxBlock block = nullptr;
        nxCheckErrorCode(manager->AddFile(file, aTrans, aPasswords, false, aRelease, block, fileReadOnly));
        return block;
      });
      // All files must agree with the table on being read-only.
      nxAssert((fileReadOnly || file->OpenMode() == omReadOnly) == (srtOpenMode == omReadOnly),
               "nxsrServerEngine: the files of a table disagree on being read-only");
      if (file->GetFileID() != files->Files(i)->FileID()) {
        files->Files(i)->SetFileID(file->GetFileID());
        idChanged = true;
      }
    }

    aIsReadOnly = srtOpenMode == omReadOnly;
    // Extends the block accesses to the secondary files just opened.
    sbtCreateBlockAccess();
    sbtSetDescriptor(srtDictionary.get());
    sbtCreateEngines(nullptr);
    sbtCreateChildren(nullptr);
    // Without a caller transaction, the rewrite commits in a private file transaction and is
    // rolled back if it throws.
    if (idChanged) {
      // The files were copied from another table: the dictionary is this one's now.
      srtDictionary->RecreateGuid();
      if (!aIsReadOnly) {
        if (aTrans) {
          srtDictionary->WriteToFile(srtStreamEngine.get(), aTrans, kInProcessVersion);
        } else {
          TnxOwned<TnxServerFileTransaction> trans(platform::create<TnxServerFileTransaction>(manager));
          try {
            srtDictionary->WriteToFile(srtStreamEngine.get(), trans.get(), kInProcessVersion);
            trans->Commit();
          } catch (...) {
            trans->Rollback();
            throw;
          }
        }
      }
    }
    srtDictionary->ForceOnReadOnly();
    nxCheckErrorCode(NotifyExtenders(eaOpenFiles, false, TnxEngineArgs()));
    return 0;
  } catch (const EnxBaseException& e) {
    result = asoConvertException(std::current_exception());
    // The open's cause (its OS error) stays readable behind the new code.
    if (result == nxErrFileAccess && e.HasCustomInfos())
      for (int i = 0; i < e.CustomInfos().count(); ++i)
        causeInfos += nxEncodeCustomInfo(e.CustomInfos().names(i), e.CustomInfos().valueFromIndex(i));
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (result == nxErrFileAccess) {
    for (const TnxOwned<TnxBaseFile>& file : srtFiles)
      if (const auto* posix = platform::objectAs<TnxBaseWin32File>(file.get()); posix && posix->HeldElsewhere())
        srtHeldElsewhere = true;
    result = EnxBaseException::nxSetMessage(nxErrNoSuchTable, nxGetOrgPlaceholder() +
                                                                  u" Error opening files for root table \"" +
                                                                  nxEscapeMarkers(FullName()) + u"\"" + causeInfos);
  }
  srtCloseFiles();
  return result;
}

// 0 when no main file or no encryption engine; otherwise the engine's verdict, with exceptions
// converted.
TnxResult TnxServerRootTable::srtCheckPasswords(const TnxUnicodeStrings& aPasswords) {
  try {
    if (!srtMainFile || !srtMainFile->EncryptionEngine()) return 0;
    return srtMainFile->EncryptionEngine()->AuthenticatePassword(aPasswords);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Changes the password through each root block access, one per file.
TnxResult TnxServerRootTable::srtChangePassword(TnxBaseTransaction* aTrans, const nxString& aNewPassword) {
  try {
    for (TnxBlockAccess* access : sbtBlockAccess) access->ChangePassword(aTrans, aNewPassword);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Pushes the dictionary's current ID to every open file.
void TnxServerRootTable::srtUpdateMaxID() {
  for (TnxBaseFile* file : nxOwnedItems(srtFiles))
    if (file) file->SetMaxID(srtDictionary->CurrentID());
}

// The first cursor takes the table off the inactive list. Removal checks its flag under the list
// padlock, so two openers both seeing 0 do no harm.
void TnxServerRootTable::srtCursorOpened() {
  if (srtCursorCount.load(std::memory_order_acquire) == 0) srtRemoveFromInactiveTables();
  srtCursorCount.fetch_add(1, std::memory_order_acq_rel);
}

// fetch_sub returns the prior count, so 1 means the last cursor closed. Only persistent tables
// then join the inactive list.
void TnxServerRootTable::srtCursorClosed() {
  if (srtCursorCount.fetch_sub(1, std::memory_order_acq_rel) == 1 && srtTableScope == tsPersistent)
    srtAddToInactiveTables();
}

// Appends at the tail with the current time, so the list runs from the longest inactive table to
// the newest. A table already listed or being destroyed is skipped.
void TnxServerRootTable::srtAddToInactiveTables() {
  TnxServerEngine& engine = *engineOf(srtFolder);
  TnxPadlockGuard guard(*engine.seInactiveTablesPadlock);
  if (srtInServerEngineInactiveTables || Destroying()) return;
  srtInactiveSince = platform::now();
  srtServerEngineInactiveTablesPrev = engine.seInactiveTablesTail;
  srtServerEngineInactiveTablesNext = nullptr;
  if (engine.seInactiveTablesTail)
    engine.seInactiveTablesTail->srtServerEngineInactiveTablesNext = this;
  else
    engine.seInactiveTablesHead = this;
  engine.seInactiveTablesTail = this;
  engine.seInactiveTablesCount.fetch_add(1, std::memory_order_acq_rel);
  srtInServerEngineInactiveTables = true;
}

// Unlinks under the list padlock after asserting both neighbours point back at this table. The
// head and tail are patched when it sits at either end.
void TnxServerRootTable::srtRemoveFromInactiveTables() {
  TnxServerEngine& engine = *engineOf(srtFolder);
  TnxPadlockGuard guard(*engine.seInactiveTablesPadlock);
  if (!srtInServerEngineInactiveTables) return;
  TnxServerRootTable* prev = srtServerEngineInactiveTablesPrev;
  TnxServerRootTable* next = srtServerEngineInactiveTablesNext;
  nxAssert(prev ? prev->srtServerEngineInactiveTablesNext == this : engine.seInactiveTablesHead == this,
           "nxsrServerEngine: broken inactive-table link");
  nxAssert(next ? next->srtServerEngineInactiveTablesPrev == this : engine.seInactiveTablesTail == this,
           "nxsrServerEngine: broken inactive-table link");
  (prev ? prev->srtServerEngineInactiveTablesNext : engine.seInactiveTablesHead) = next;
  (next ? next->srtServerEngineInactiveTablesPrev : engine.seInactiveTablesTail) = prev;
  srtServerEngineInactiveTablesPrev = srtServerEngineInactiveTablesNext = nullptr;
  engine.seInactiveTablesCount.fetch_sub(1, std::memory_order_acq_rel);
  srtInServerEngineInactiveTables = false;
}

// No pending, granted or snapshot transaction links, no pending upgrade, no snapshot blocks in
// use, and a usage counter of exactly aExpectedLockCount. Without aIgnoreKeepInMemory, temp global
// and temp database tables are never candidates.
bool TnxServerRootTable::srtIsCandidate(bool aIgnoreKeepInMemory, std::int32_t aExpectedLockCount) {
  TnxPadlockGuard guard(*srtTransLinksPadlock);
  return !srtTransLinksPendingUpgrade && !srtTransLinksPendingHead && !srtTransLinksGrantedHead &&
         !srtTransLinksSnapshotGrantedHead && srtSnapshotBlockCount.load(std::memory_order_acquire) == 0 &&
         sbtLockIsInactive.load(std::memory_order_acquire) == aExpectedLockCount &&
         (aIgnoreKeepInMemory || srtTableScope == tsPersistent || srtTableScope == tsTempUnnamed);
}

bool TnxServerRootTable::srtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose,
                                       std::int32_t aExpectedLockCount) {
  if (!srtIsCandidate(aIgnoreKeepInMemory, aExpectedLockCount)) return false;
  // The cursor test asks the open cursors of the tree to close when asked
  // to; the tree's count covers cursors that are not in a chain yet.
  if (!sbtIsInactive(aIgnoreKeepInMemory, aRequestClose, aExpectedLockCount)) return false;
  // The root's own count, separate from the cursor chain.
  if (srtCursorCount.load(std::memory_order_acquire) > 0) return false;
  // A user may have come meanwhile: the tests must still hold.
  if (!srtIsCandidate(aIgnoreKeepInMemory, aExpectedLockCount)) return false;
  // An exclusive commit still flushing keeps the table.
  if (!srtCommitPadlock->TryLock()) return false;
  srtCommitPadlock->Unlock();
  return true;
}

// Takes the commit padlock before starting the content write.
void TnxServerRootTable::srtBeginExclusiveCommit() {
  srtCommitPadlock->Lock();
  srtContentPortal->BeginWrite();
}

// Ends the transaction on the locks of the whole tree and ends the content write. The commit
// padlock stays held, so srtUnlockCommit must follow to release it.
void TnxServerRootTable::srtEndExclusiveCommit(TnxBaseTransaction* aTrans) {
  sbtEndTransaction(aTrans);
  srtContentPortal->EndWrite();
}

void TnxServerRootTable::srtUnlockCommit() { srtCommitPadlock->Unlock(); }
