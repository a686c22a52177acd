#include "nxSQLLibrary.h"

#include "nxSQLBuild.h"
#include "nxSQLBuildAdmin.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxsqlDataDef.h"
#include "nxsqlEngine.h"
#include "nxsqlFunctions.h"
#include "nxsqlTableExp.h"
#include "nxsqlViews.h"
#include "nxsrServerLibrary.h"

namespace {

constexpr TnxModuleDependency kModules[] = {
    // Every engine library: tables are built, opened and read through the server.
    {nxsrServerLibraryInitialize, nxsrServerLibraryFinalize},
    {nxSQLTokInitialize, nxSQLTokFinalize},
    {nxSQLParseInitialize, nxSQLParseFinalize},
    // Starts the node base, the expressions and the resolvers it builds on.
    {nxsqlFunctionsInitialize, nxsqlFunctionsFinalize},
    // The modules of the higher SQL folders, each after those it uses.
    {nxsqlTableExpInitialize, nxsqlTableExpFinalize},
    {nxsqlDataDefInitialize, nxsqlDataDefFinalize},
    {nxsqlViewsInitialize, nxsqlViewsFinalize},
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxsqlEngineInitialize, nxsqlEngineFinalize},
    // Builds its own forms of CREATE, ALTER and DROP and hands the others to
    // the builders started before it.
    {nxSQLBuildAdminInitialize, nxSQLBuildAdminFinalize},
    // Builds DROP TRIGGER, VIEW and ASSEMBLY and hands the other DROP forms on.
    {nxSQLBuildTrigViewInitialize, nxSQLBuildTrigViewFinalize},
};

TnxUseCount gLibraryUseCount{0};

}  // namespace

void nxSQLLibraryInitialize() { nxUseCountStart(gLibraryUseCount, kModules, [] {}); }

void nxSQLLibraryFinalize() { nxUseCountFinish(gLibraryUseCount, kModules, [] {}); }

std::span<const TnxModuleDependency> nxSQLModules() { return kModules; }
