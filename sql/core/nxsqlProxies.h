// The proxies through which SQL reaches stored data: the database proxy
// (databases, tables, transactions), the table proxy (one server cursor and
// its record buffer) and the field proxies (one field of that buffer).
#pragma once

#include "nxsqlProxiesDatabase.h"
