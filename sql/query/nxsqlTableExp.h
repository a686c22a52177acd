// The query nodes, module nxsqlTableExp: a header per concept, each with
// its contract, and the module's start-up here.
//
//   nxsqlTableExpNames.h     name and locale routines
//   nxsqlTableExpValues.h    VALUES rows and call arguments
//   nxsqlTableExpTableRef.h  FROM items, the FROM list, resolved FROM entries
//   nxsqlTableExpJoin.h      joined tables
//   nxsqlTableExpOrder.h     GROUP BY and ORDER BY items, aggregate list,
//                            order-by scope
//   nxsqlTableExpSetOp.h     table expressions and set operations
//   nxsqlTableExpSelect.h    the SELECT and its select list
//   nxsqlTableExpPlanTree.h  the plan tree of a whole statement, EXPLAIN
//
// Behind them: the row builder (nxsqlTableExpRowBuilder.h) with the plan its
// planner returns (nxsqlTableExpPlan.h), the hash join's pools
// (nxsqlTableExpHash.h), the merge join's position lists
// (nxsqlTableExpMerge.h) and the CONTAINS rows (nxsqlTableExpContains.h);
// the families share the private nxsqlTableExpInt.h.
//
// Life: nxsqlTableExpInitialize registers the node classes under their
// exact names (counted start-up; it starts the expressions module first);
// the finalisation only counts down.
// Thread safety: a node tree is used by one thread at a time.
#pragma once

#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpNames.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpPlanTree.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"
#include "nxsqlTableExpValues.h"

// Counted start-up: registers the node classes in this order.
void nxsqlTableExpInitialize();
void nxsqlTableExpFinalize();
const platform::ClassInfo* const* nxsqlTableExpClasses();
