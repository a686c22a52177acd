// Start-up and finalisation of the SQL library as a whole: the server
// library below it (and through it every engine library), then the
// tokenizer and the parser's grammar, then the built-in functions (with the
// node base, expressions and resolvers they start), finalised backward.
// Each module's own start-up is counted. The module lives in the top SQL
// folder, since it starts the folders below; a new top folder's modules are
// appended to its table (and the module moves up with it).
// Thread safety: call from the main thread, before other threads use the
// library and after they have stopped.
#pragma once

#include <span>

#include "nxllLockedFuncs.h"

// Counted: only the first start-up and the last finalisation do the work.
void nxSQLLibraryInitialize();
void nxSQLLibraryFinalize();

// The table, in start-up order.
std::span<const TnxModuleDependency> nxSQLModules();
