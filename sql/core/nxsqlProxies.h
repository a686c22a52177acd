// The SQL proxies: the database proxy (one per statement), the table proxy
// over one server cursor and the field proxies over one field of its
// record. The module is split into the families nxsqlProxiesDatabase,
// nxsqlProxiesTable and nxsqlProxiesField; callers include this header.
#pragma once

#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"
#if __has_include("nxsqlProxiesDatabase.h")
#include "nxsqlProxiesDatabase.h"
#endif
#if __has_include("nxsqlProxiesPSMDictionary.h")
#include "nxsqlProxiesPSMDictionary.h"
#endif
