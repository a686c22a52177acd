/*
 * Counts start-ups and finalisations of the client library over the two-module table kModules,
 * with no work of its own beyond the modules' start-up and finalisation.
 */
#include "nxdbClientLibrary.h"

#include "nxdbConversion.h"
#include "nxsrServerLibrary.h"

namespace {

constexpr TnxModuleDependency kModules[] = {
    {nxsrServerLibraryInitialize, nxsrServerLibraryFinalize},
    {nxdbConversionInitialize, nxdbConversionFinalize},
};

TnxUseCount gClientLibraryUseCount{0};

}  // namespace

void nxdbClientLibraryInitialize() { nxUseCountStart(gClientLibraryUseCount, kModules, [] {}); }

void nxdbClientLibraryFinalize() { nxUseCountFinish(gClientLibraryUseCount, kModules, [] {}); }

std::span<const TnxModuleDependency> nxdbClientModules() { return kModules; }
