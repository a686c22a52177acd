// Start-up and finalisation of the server library as a whole: the index
// library below it (and through it storage, mapping, the data dictionary and
// the base library), then the server engine's modules (merge sort, the
// engine component class, the BLOB caches), finalised backward. Each
// module's own start-up is counted.
// Thread safety: call from the main thread, before other threads use the
// library and after they have stopped.
#pragma once

#include <span>

#include "nxllLockedFuncs.h"

// Counted: only the first start-up and the last finalisation do the work.
void nxsrServerLibraryInitialize();
void nxsrServerLibraryFinalize();

// The table, in start-up order.
std::span<const TnxModuleDependency> nxsrServerModules();
