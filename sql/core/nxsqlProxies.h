// The SQL proxies: the database proxy (one per statement), the table proxy
// over one server cursor and the field proxies over one field of its
// record. The module is split into the families nxsqlProxiesDatabase,
// nxsqlProxiesTable (with nxsqlProxiesSchema for its schema changes) and
// nxsqlProxiesField; callers include this header.
#pragma once

#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesSchema.h"
