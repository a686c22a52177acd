/*
 * Starts and stops the whole storage layer as one unit. kModules pairs each module's start-up with
 * its finalisation, and a module sits after every module it uses. nxsrStorageLibraryInitialize and
 * nxsrStorageLibraryFinalize pass that same table, together with the shared counter gUseCount, to
 * nxUseCountStart and nxUseCountFinish. nxsrStorageModules hands the table itself to callers.
 */
#include "nxsrStorageLibrary.h"

#include "nxllBaseLibrary.h"
#include "nxsdDataDictionary.h"
#include "nxsdDictionaryLibrary.h"
#include "nxseAutoIncEngineSimple.h"
#include "nxseBlobEngineSegmented.h"
#include "nxseBlobEngineSimple.h"
#include "nxseBlockHeapEngineNonfragmenting.h"
#include "nxseEncryptionEngineBlowfishRC4.h"
#include "nxseHeaderAccess.h"
#include "nxseHeapEngineCached.h"
#include "nxseJournalEngine.h"
#include "nxseRecordCompressionEngineCompressor.h"
#include "nxseRecordCompressionEngineSmart.h"
#include "nxseRecordEngineStatic.h"
#include "nxseRecordEngineVariable.h"
#include "nxseRecordEngineVariableVersioned.h"
#include "nxseStreamEngine.h"
#include "nxseTemporaryStorageChunked.h"
#include "nxsrBufferManager.h"
#include "nxsrEncryptionEngineBase.h"
#include "nxsrEngineBases.h"
#include "nxsrFileImplWin32.h"
#include "nxsrRecordCompressionEngineBase.h"
#include "nxsrSubEngineBase.h"
#include "nxsrTimeoutHandling.h"

namespace {

// The empty half of a pair, for modules that have only one side: registries that need no start-up,
// and file classes that need no undo.
void nothing() {}

// Setting the default file classes only fills empty slots: nothing to undo.
void startFiles() { nxsrFileImplWin32Initialize(); }

// A module comes after every module it uses. The registries of the engine
// bases need no start-up; they are freed last. The indices engine and its
// base start with the index library: a registered indices engine makes
// every table name index engines, which live there.
constexpr TnxModuleDependency kModules[] = {
    {nxllBaseLibraryInitialize, nxllBaseLibraryFinalize},
    {nxsdDictionaryLibraryInitialize, nxsdDictionaryLibraryFinalize},
    {nothing, nxsrEngineBasesFinalize},
    {nothing, nxsrEncryptionEngineBaseFinalize},
    {nxsrTimeoutHandlingInitialize, nxsrTimeoutHandlingFinalize},
    {nxsrBufferManagerInitialize, nxsrBufferManagerFinalize},
    {startFiles, nothing},
    {nxseHeaderAccessInitialize, nxseHeaderAccessFinalize},
    {nxseJournalEngineInitialize, nxseJournalEngineFinalize},
    {nxseTemporaryStorageChunkedInitialize, nxseTemporaryStorageChunkedFinalize},
    {nxsrSubEngineBaseInitialize, nxsrSubEngineBaseFinalize},
    {nxseStreamEngineInitialize, nxseStreamEngineFinalize},
    {nxseRecordEngineStaticInitialize, nxseRecordEngineStaticFinalize},
    {nxseBlockHeapEngineNonfragmentingInitialize, nxseBlockHeapEngineNonfragmentingFinalize},
    {nxseHeapEngineCachedInitialize, nxseHeapEngineCachedFinalize},
    {nxseBlobEngineSegmentedInitialize, nxseBlobEngineSegmentedFinalize},
    {nxseBlobEngineSimpleInitialize, nxseBlobEngineSimpleFinalize},
    {nxsrRecordCompressionEngineBaseInitialize, nxsrRecordCompressionEngineBaseFinalize},
    {nxseRecordCompressionEngineSmartInitialize, nxseRecordCompressionEngineSmartFinalize},
    {nxseRecordCompressionEngineCompressorInitialize, nxseRecordCompressionEngineCompressorFinalize},
    {nxseRecordEngineVariableInitialize, nxseRecordEngineVariableFinalize},
    {nxseRecordEngineVariableVersionedInitialize, nxseRecordEngineVariableVersionedFinalize},
    {nxseAutoIncEngineSimpleInitialize, nxseAutoIncEngineSimpleFinalize},
    {nxseEncryptionEngineBlowfishRC4Initialize, nxseEncryptionEngineBlowfishRC4Finalize},
};

// Start counter shared by both entry points below, so repeated and nested library starts are
// counted against the one table.
TnxUseCount gUseCount{0};

}  // namespace

// Initialize and Finalize hand over the same kModules table, so the modules that are started and
// the modules that are finished stay the same list; the lambda passed here does nothing.
void nxsrStorageLibraryInitialize() { nxUseCountStart(gUseCount, kModules, [] {}); }

void nxsrStorageLibraryFinalize() { nxUseCountFinish(gUseCount, kModules, [] {}); }

// The span points at static constexpr storage, so it stays valid for the whole program run.
std::span<const TnxModuleDependency> nxsrStorageModules() { return kModules; }
