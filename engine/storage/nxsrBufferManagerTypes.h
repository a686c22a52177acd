// The names the headers of the buffer manager share: its classes declared
// ahead and the exceptions of files, header formats and journals.
// Part of the buffer manager module: include nxsrBufferManager.h, not this header.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "nxllBase.h"
#include "nxllComponent.h"
#include "nxllHandleTable.h"
#include "nxllList.h"
#include "nxllSync.h"
#include "nxsrEncryptionEngineBase.h"
#include "nxsrTemporaryStorageBase.h"
#include "nxsrTypes.h"
#include "plDateTime.h"

class TnxBufferManager;
class TnxBlockObject;
class TnxFileSnapShotLink;
class TnxBlockSnapShot;
class TnxBlockSnapShotLink;
class TnxBaseFile;
class TnxBaseTransaction;
class TnxBaseTransactionLevel;
class TnxReadOnlyBlock;
class TnxModifiedBlock;
class TnxBlockAccess;
class TnxBaseFileHeaderAccess;
class TnxBaseFileHeaderAccessFactory;
class TnxBaseJournalEngine;
class TnxBaseReplicationLog;
class TnxFlushList;
class TnxDataDictionary;
struct TnxBlockContainer;

NX_DECLARE_EXCEPTION(EnxBaseFileException, EnxServerOSException)
NX_DECLARE_EXCEPTION(EnxFileHeaderAccessException, EnxServerException)
NX_DECLARE_EXCEPTION(EnxBaseJournalEngineException, EnxBaseException)
