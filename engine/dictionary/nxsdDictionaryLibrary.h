// Start-up and finalisation of the dictionary library as a whole: the base
// library below it, then the data dictionary (its descriptor families and
// the filter, key, default-value and validation engines), finalised
// backward. Each module's own start-up is counted.
// Thread safety: call from the main thread, before other threads use the
// library and after they have stopped.
#pragma once

#include <span>

#include "nxllLockedFuncs.h"

// Counted: only the first start-up and the last finalisation do the work.
void nxsdDictionaryLibraryInitialize();
void nxsdDictionaryLibraryFinalize();

// The table, in start-up order.
std::span<const TnxModuleDependency> nxsdDictionaryModules();
