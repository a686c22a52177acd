// Start-up and finalisation of the client library as a whole: the server
// library below it (and through it every engine library), then the client's
// field conversions, finalised backward. Each module's own start-up is
// counted. The dataset framework needs no start-up.
// Thread safety: call from the main thread, before other threads use the
// library and after they have stopped.
#pragma once

#include <span>

#include "nxllLockedFuncs.h"

// Counted: only the first start-up and the last finalisation do the work.
void nxdbClientLibraryInitialize();
void nxdbClientLibraryFinalize();

// The table, in start-up order.
std::span<const TnxModuleDependency> nxdbClientModules();
