// What an SQL engine hands the layers below it: the up-calls by which a lower
// SQL folder reaches a higher one, and the switches of its query planning.
//
// Who fills what: each module that provides an up-call writes it into the
// library's table (nxSqlLibraryHooks) at its start-up and clears it at its
// finalisation; nothing else writes that table. A TnxSqlEngine copies the
// table when it is made and keeps its copy (its own switches included); a
// database proxy shares the table of the engine that acquired it (a proxy
// acquired without an engine reads the library's table), and every node
// reaches the up-calls through its context's or its table's proxy. So two
// engines in one process may differ, and a change to an engine reaches its
// statements at their next execution.
//
// Switches for one statement: the context locals "$SQL$NO_HASH_GROUP_BY",
// "$SQL$NO_GROUP_BY_ACCUMULATORS" and "$SQL$HASH_GROUP_BY_MEMORY_LIMIT"
// (TnxSqlContext::Switches) override the engine's values while they hold a
// value; NULL (their start) keeps the engine's.
//
// Thread safety: the library's table is written only by the start-ups and
// finalisations, which run before and after any statement; a copy belongs to
// its engine or proxy and is changed only while no statement of it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nxllOwners.h"
#include "nxllTypes.h"
#include "plVariant.h"

class TnxSqlNode;
class TnxSqlRootNode;
class TnxSqlContext;
class TnxSqlBlock;
class TnxSQLParser;
class TnxSqlTableProxy;
class TnxSqlFieldProxy;
class TnxSqlDatabaseProxy;
class TnxSqlAbstractColumnCalculator;
class TnxSqlAbstractCursor;
class TnxFieldsDescriptor;
class TnxSqlFac;

// The value of a literal node (null answers NULL).
using TnxSqlLiteralValueFunc = platform::Variant (*)(TnxSqlNode* aLiteral, TnxSqlContext& aContext);
// Builds the script block of aParser's accepted record (Parse answered
// True, Source set); the caller owns the block.
using TnxSqlCompileFunc = TnxSqlBlock* (*)(TnxSQLParser& aParser);
// Makes the calculator for aSqlText over the base table's fields and cursor
// (the caller owns it); while none is set a computed column cannot be mapped.
using TnxSqlColumnCalculatorMaker = std::function<TnxSqlAbstractColumnCalculator*(
    TnxFieldsDescriptor* aFieldsDescriptor, TnxSqlAbstractCursor* aCursor, const nxString& aSqlText)>;
// The constants a SELECT's condition compares aColumn with (alone or under
// UPPER or LOWER; names compared without regard to ASCII case), in order;
// without one a metatable lists every table.
using TnxSqlMetaFilterFinder = std::vector<platform::Variant> (*)(TnxSqlNode* aSelect, const nxString& aColumn);
// The metatable aName, the caller's, or nil when aName is none.
using TnxSqlOpenMetaTableFunc = TnxSqlTableProxy* (*)(TnxSqlDatabaseProxy* aDataBase, const nxString& aName);
// The factor holding a Boolean literal of aValue under aTerm. Without one,
// the rewrite of NOT flag to flag = FALSE does not happen.
using TnxSqlLiteralFactorMaker = TnxSqlFac* (*)(TnxSqlNode* aTerm, const platform::Variant& aValue);
// Loads view aName of aDatabase for one FROM reference, whose table it is
// from then on (null when there is no such view): with its rows, else
// (aRows false) its columns alone, counted by its query's estimate.
using TnxSqlViewLoader = TnxOwned<TnxSqlTableProxy> (*)(TnxSqlNode* aParent, TnxSqlContext* aContext,
                                                        const nxString& aName, TnxSqlDatabaseProxy* aDatabase,
                                                        bool aRows);
// The rows of a routine call statement as a table.
using TnxSqlCallTableSource = TnxSqlTableProxy* (*)(TnxSqlRootNode* aCall, TnxSqlContext* Context);
// Makes the field proxy of field aIndex of a table proxy.
using TnxSqlFieldProxyMaker = TnxSqlFieldProxy* (*)(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex);

TnxSqlFieldProxy* nxCreateDefaultSqlFieldProxy(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex);

// How GROUP BY may build its groups.
struct TnxSqlSwitches {
  // Group by a hash on the group key where it hashes soundly; off, every
  // grouped query sorts its grouping table.
  bool GroupByHashing = true;
  // Grouping by hash keeps one accumulator per group and aggregate where it
  // can; off, it keeps every source row.
  bool GroupByAccumulating = true;
  // The most memory (bytes, estimated from the sources' sizes, or from the
  // groups when accumulating) grouping by hash may hold; beyond it the
  // grouping table, which can leave the cache for temporary storage, is used.
  std::uint64_t GroupByHashMemoryLimit = std::uint64_t(128) << 20;
};

// Seams through which a test makes a run meet what a machine rarely gives
// it; an engine's own, off unless a test sets them on its engine.
struct TnxSqlTestSeams {
  // The hash join's pools cannot be had (as when address space is short):
  // the run takes the plan's alternative.
  bool RefuseHashJoinPools = false;
};

struct TnxSqlEngineHooks {
  TnxSqlLiteralValueFunc LiteralValue = nullptr;          // TnxSqlParmDef::LocalDefaultValue
  TnxSqlCompileFunc Compile = nullptr;                    // condition texts, EXECUTE IMMEDIATE
  TnxSqlColumnCalculatorMaker ColumnCalculator;           // TnxSqlTableProxy::SetMappingCursor
  TnxSqlMetaFilterFinder MetaFilterFinder = nullptr;      // TnxSqlDicTable::TryToLimit
  TnxSqlOpenMetaTableFunc OpenMetaTable = nullptr;        // nxSqlOpenMetaTable
  TnxSqlLiteralFactorMaker LiteralFactor = nullptr;       // NOT flag, IS TRUE as key relations
  TnxSqlViewLoader ViewLoader = nullptr;                  // TnxSqlTableRef::LoadView
  TnxSqlCallTableSource CallTableSource = nullptr;        // a CALL as a FROM item
  TnxSqlFieldProxyMaker FieldProxy = &nxCreateDefaultSqlFieldProxy;  // table proxies' field lists
  TnxSqlSwitches Switches;
  TnxSqlTestSeams Seams;
};

// An engine's table, shared by the database proxies of its statements, which
// may outlive it.
using TnxSqlSharedHooks = std::shared_ptr<const TnxSqlEngineHooks>;

// The table the SQL modules fill at their start-up.
TnxSqlEngineHooks& nxSqlLibraryHooks();
// The hooks aDatabase carries; the library's table for nil.
const TnxSqlEngineHooks& nxSqlHooksOf(const TnxSqlDatabaseProxy* aDatabase);
// The hooks of aContext's database proxy; the library's table for nil.
const TnxSqlEngineHooks& nxSqlHooksOf(const TnxSqlContext* aContext);
