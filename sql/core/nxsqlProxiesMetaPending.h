// The routine, server, session, user and environment metatables, for the
// registry. Part of nxsqlProxies: include nxsqlProxies.h, not this header.
#pragma once

#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesMetaRoutines.h"
#include "nxsqlProxiesMetaServer.h"
