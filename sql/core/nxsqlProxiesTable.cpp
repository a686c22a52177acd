#include "nxsqlProxies.h"
