/*
 * Starts and stops the modules this library depends on, listed in kModules, under one shared use
 * count. The empty callbacks add no work of their own, and nxsrMappingModules exposes the same
 * list.
 */
#include "nxsrMappingLibrary.h"

#include "nxllBaseLibrary.h"
#include "nxsdDataDictionary.h"
#include "nxsdDictionaryLibrary.h"
#include "nxsdFieldMapper.h"
#include "nxsrFieldMapper.h"

namespace {

constexpr TnxModuleDependency kModules[] = {
    {nxllBaseLibraryInitialize, nxllBaseLibraryFinalize},
    {nxsdDictionaryLibraryInitialize, nxsdDictionaryLibraryFinalize},
    {nxsdFieldMapperInitialize, nxsdFieldMapperFinalize},
    {nxsrFieldMapperInitialize, nxsrFieldMapperFinalize},
};

TnxUseCount gMappingLibraryUseCount{0};

}  // namespace

void nxsrMappingLibraryInitialize() { nxUseCountStart(gMappingLibraryUseCount, kModules, [] {}); }

void nxsrMappingLibraryFinalize() { nxUseCountFinish(gMappingLibraryUseCount, kModules, [] {}); }

std::span<const TnxModuleDependency> nxsrMappingModules() { return kModules; }
