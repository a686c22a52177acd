/*
 * Starts and stops the SQL parser's modules as one unit, counted by use: both entry points hand
 * the kModules table to the use-count helpers with an empty extra step.
 */
#include "nxSQLLibrary.h"

#include "nxSQLBuild.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllBaseLibrary.h"
#include "nxsqlEngine.h"
#include "nxsqlFunctions.h"

namespace {

// Each module is listed after those it builds on; nxSQLModules exposes this same table.
constexpr TnxModuleDependency kModules[] = {
    {nxllBaseLibraryInitialize, nxllBaseLibraryFinalize},
    {nxSQLTokInitialize, nxSQLTokFinalize},
    {nxSQLParseInitialize, nxSQLParseFinalize},
    // Starts the node base, the expressions and the resolvers it builds on.
    {nxsqlFunctionsInitialize, nxsqlFunctionsFinalize},
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxsqlEngineInitialize, nxsqlEngineFinalize},
};

// The use count shared by Initialize and Finalize calls.
TnxUseCount gLibraryUseCount{0};

}  // namespace

void nxSQLLibraryInitialize() { nxUseCountStart(gLibraryUseCount, kModules, [] {}); }

void nxSQLLibraryFinalize() { nxUseCountFinish(gLibraryUseCount, kModules, [] {}); }

std::span<const TnxModuleDependency> nxSQLModules() { return kModules; }
