/*
 * Defines the base of temporary block storages and a storage that refuses every block operation. A
 * storage class is instantiated through the create function in the TnxTempStorageClassFuncs table
 * its class info carries. One process-wide pointer records which class is registered. The base
 * also supplies statistics as two parallel lists, captions and values, and a default batch peek
 * built on single peeks.
 */
#include "nxsrTemporaryStorageBase.h"

#include <atomic>

#include "nxllComponent.h"

NX_IMPLEMENT_EXCEPTION(EnxBaseTempStorageException, EnxServerException)
PL_CLASS_INFO_IMPL(TnxBaseTempStorage, TnxObject, "TnxBaseTempStorage", nullptr)
PL_CLASS_INFO_IMPL(TnxNullTempStorage, TnxBaseTempStorage, "TnxNullTempStorage", nullptr)

namespace {
// Written with release and read with acquire, so a thread that loads a non-null pointer also sees
// the class info it points to.
std::atomic<const platform::ClassInfo*> gRegisteredClass{nullptr};
}  // namespace

TnxBaseTempStorage::TnxBaseTempStorage(const nxString&) {}

void TnxBaseTempStorage::GetStatsCaptions(platform::TStringList& aList) {
  aList.add(u"Temporary Storage Total Size");
  aList.add(u"Temporary Storage Used Size");
}

void TnxBaseTempStorage::GetStatsValues(platform::TStringList& aList) {
  // Integer division truncates: 1536 bytes are reported as 1 kbyte and 1023 bytes as 0.
  aList.add(nxFormatInt64(Size() / 1024) + u" kbyte");
  aList.add(nxFormatInt64(InUse() / 1024) + u" kbyte");
}

// Gives the same two lines fixed at zero, for use where no storage instance exists; the order must
// match GetStatsCaptions.
void TnxBaseTempStorage::GetStatsValuesStatic(platform::TStringList& aList) {
  aList.add(u"0 kbyte");
  aList.add(u"0 kbyte");
}

const platform::ClassInfo* TnxBaseTempStorage::RegisteredClass() {
  return gRegisteredClass.load(std::memory_order_acquire);
}

void TnxBaseTempStorage::RegisterClass(const platform::ClassInfo* aClass) {
  // Only classes that carry the function table may be registered, so a later CreateOf on the
  // registered class finds its create function.
  nxAssert(!aClass || aClass->table<TnxTempStorageClassFuncs>(), "Temporary storage class without class functions");
  gRegisteredClass.store(aClass, std::memory_order_release);
}

TnxBaseTempStorage* TnxBaseTempStorage::CreateOf(const platform::ClassInfo& aClass, const nxString& aDir) {
  const auto* funcs = aClass.table<TnxTempStorageClassFuncs>();
  nxAssert(funcs != nullptr, "Temporary storage class without class functions");
  return funcs->create(aDir);
}

void TnxBaseTempStorage::PeekBlocks(std::size_t aCount, const TnxBlockTmpNum* aBlockNums, TnxBlockSizeAll aBlockSize,
                                    void* const* aBlocks) {
  // The default peeks each block separately in index order; a subclass may override it to share
  // reads among the blocks.
  for (std::size_t i = 0; i < aCount; ++i) PeekBlock(aBlockNums[i], aBlockSize, aBlocks[i]);
}

void TnxNullTempStorage::NotSupported(const char16_t* aOperation) {
  // Raises EnxServerException with nxErrNotSupported, naming both the operation and the runtime
  // class, so the message shows which storage refused.
  throw EnxServerException(nxErrNotSupported, u"%s is not supported by %s",
                           {nxString(aOperation), platform::fromUtf8(className())});
}

void TnxNullTempStorage::ReadBlock(TnxBlockTmpNum, TnxBlockSizeAll, void*) { NotSupported(u"ReadBlock"); }
void TnxNullTempStorage::PeekBlock(TnxBlockTmpNum, TnxBlockSizeAll, void*) { NotSupported(u"PeekBlock"); }
void TnxNullTempStorage::ReleaseBlock(TnxBlockTmpNum, TnxBlockSizeAll) { NotSupported(u"ReleaseBlock"); }
// No return statement is needed because NotSupported is declared noreturn.
TnxBlockTmpNum TnxNullTempStorage::WriteBlock(const void*, TnxBlockSizeAll) { NotSupported(u"WriteBlock"); }
