/*
 * Counts start-ups and finalisations of the server library. nxUseCountStart and nxUseCountFinish
 * are handed the two-entry table (index library first, then the server engine) and an empty
 * lambda, so no work of their own is added.
 */
#include "nxsrServerLibrary.h"

#include "nxseIndexLibrary.h"
#include "nxsrServerEngine.h"

namespace {

constexpr TnxModuleDependency kModules[] = {
    {nxseIndexLibraryInitialize, nxseIndexLibraryFinalize},
    {nxsrServerEngineInitialize, nxsrServerEngineFinalize},
};

TnxUseCount gServerLibraryUseCount{0};

}  // namespace

void nxsrServerLibraryInitialize() { nxUseCountStart(gServerLibraryUseCount, kModules, [] {}); }

void nxsrServerLibraryFinalize() { nxUseCountFinish(gServerLibraryUseCount, kModules, [] {}); }

std::span<const TnxModuleDependency> nxsrServerModules() { return kModules; }
