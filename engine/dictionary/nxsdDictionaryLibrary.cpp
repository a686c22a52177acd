/*
 * Starts and stops the dictionary library through a use count over two module pairs, the base
 * library and then the data dictionary, which nxsdDictionaryModules also exposes.
 */
#include "nxsdDictionaryLibrary.h"

#include "nxllBaseLibrary.h"
#include "nxsdDataDictionary.h"

namespace {

// Adapts the data dictionary initializer to the module table's start function.
void startDataDictionary() { nxsdDataDictionaryInitialize(); }

constexpr TnxModuleDependency kModules[] = {
    {nxllBaseLibraryInitialize, nxllBaseLibraryFinalize},
    {startDataDictionary, nxsdDataDictionaryFinalize},
};

TnxUseCount gDictionaryLibraryUseCount{0};

}  // namespace

void nxsdDictionaryLibraryInitialize() { nxUseCountStart(gDictionaryLibraryUseCount, kModules, [] {}); }

void nxsdDictionaryLibraryFinalize() { nxUseCountFinish(gDictionaryLibraryUseCount, kModules, [] {}); }

std::span<const TnxModuleDependency> nxsdDictionaryModules() { return kModules; }
