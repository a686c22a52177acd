/*
 * Builds and runs the engines that fill a field with its default value when a record is inserted
 * or modified. A default value descriptor's class name is turned into an engine name, looked up in
 * the engine class list and instantiated through that class's function table.
 * TnxDefaultValueHandler gathers one engine per field whose descriptor applies at the requested
 * point and sorts them into insert and modify lists. It then marks each field null or not null by
 * whether its engine wrote a value. Initialize registers the six concrete engine classes under a
 * use count, and Finalize unregisters them.
 */
#include "nxsdDefaultValueEngine.h"

#include <algorithm>
#include <cstring>

#include "nxllBde.h"
#include "nxllLockedFuncs.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsdServerEngine.h"
#include "plDateTime.h"
#include "plGuid.h"
#include "plString.h"
#include "plVariant.h"

NX_IMPLEMENT_EXCEPTION(EnxBaseDefaultValueEngineException, EnxBaseException)

PL_CLASS_INFO_IMPL(TnxBaseDefaultValueEngine, TnxBaseRegisterableEngine, "TnxBaseDefaultValueEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxCursorDefaultValueEngine, TnxBaseDefaultValueEngine, "TnxCursorDefaultValueEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxConstDefaultValueEngine, TnxBaseDefaultValueEngine, "TnxConstDefaultValueEngine",
                         nullptr, platform::bindClassTable(nxDefaultValueEngineFuncs<TnxConstDefaultValueEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxCurrentDateTimeDefaultValueEngine, TnxBaseDefaultValueEngine,
                         "TnxCurrentDateTimeDefaultValueEngine", nullptr,
                         platform::bindClassTable(nxDefaultValueEngineFuncs<TnxCurrentDateTimeDefaultValueEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxCurrentUserDefaultValueEngine, TnxBaseDefaultValueEngine,
                         "TnxCurrentUserDefaultValueEngine", nullptr,
                         platform::bindClassTable(nxDefaultValueEngineFuncs<TnxCurrentUserDefaultValueEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxAutoGuidDefaultValueEngine, TnxBaseDefaultValueEngine, "TnxAutoGuidDefaultValueEngine",
                         nullptr, platform::bindClassTable(nxDefaultValueEngineFuncs<TnxAutoGuidDefaultValueEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxEmptyDefaultValueEngine, TnxBaseDefaultValueEngine, "TnxEmptyDefaultValueEngine",
                         nullptr, platform::bindClassTable(nxDefaultValueEngineFuncs<TnxEmptyDefaultValueEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxNextLSNDefaultValueEngine, TnxCursorDefaultValueEngine, "TnxNextLSNDefaultValueEngine",
                         nullptr, platform::bindClassTable(nxDefaultValueEngineFuncs<TnxNextLSNDefaultValueEngine>))
PL_CLASS_INFO_IMPL(TnxDefaultValueHandler, TnxObject, "TnxDefaultValueHandler", nullptr)

namespace {

// The engine class list that GetList hands out and CreateFor searches by engine name.
TnxClassList gEngineClasses = nullptr;

// Throws nxErrUnsupportedSubEngine naming the DefaultValue family and the engine asked for. It is
// used both when no class has the name and when a found class has no function table.
[[noreturn]] void unknownEngine(const std::string& aName) {
  throw EnxBaseDefaultValueEngineException(nxErrUnsupportedSubEngine, u"Unknown %s engine: \"%s\"",
                                           {nxString(u"DefaultValue"), platform::fromUtf8(aName)});
}

// The user name of the session the cursor works in; empty when the cursor
// belongs to no database or session.
nxString cursorUserName(TnxAbstractCursor* aCursor) {
  TnxAbstractDatabase* database = aCursor->Database();
  TnxAbstractSession* session = database ? database->Session() : nullptr;
  return session ? session->UserName() : nxString();
}

}  // namespace

// ---------------------------------------------------------------------------
// TnxBaseDefaultValueEngine

TnxBaseDefaultValueEngine::TnxBaseDefaultValueEngine(TnxBaseDefaultValueDescriptor* aDescriptor,
                                                     TnxAbstractCursor* /*aCursor*/)
    : bdceDescriptor(aDescriptor), bdceFieldDescriptor(aDescriptor ? aDescriptor->Field() : nullptr) {
  // A null descriptor or one without a field throws nxErrObjectNotFound, so every engine below can
  // use bdceFieldDescriptor without checking it.
  if (!bdceFieldDescriptor) throw EnxBaseDefaultValueEngineException(nxErrObjectNotFound);
}

TnxClassList& TnxBaseDefaultValueEngine::GetList() { return gEngineClasses; }

TnxBaseDefaultValueEngine* TnxBaseDefaultValueEngine::CreateFor(TnxBaseDefaultValueDescriptor* aDescriptor,
                                                                TnxAbstractCursor* aCursor) {
  // The name lookup runs once per descriptor: the class found is cached on the descriptor, and
  // later calls go straight to InstantiateFor. An unknown name throws before anything is cached.
  const platform::ClassInfo* cls = aDescriptor->CachedEngineClass();
  if (!cls) {
    const std::string name = nxDescriptorToEngineName(aDescriptor->classInfo().name);
    cls = nxFindClassIn(GetList(), name);
    if (!cls) unknownEngine(name);
    aDescriptor->SetCachedEngineClass(cls);
  }
  return InstantiateFor(*cls, aDescriptor, aCursor);
}

TnxBaseDefaultValueEngine* TnxBaseDefaultValueEngine::InstantiateFor(const platform::ClassInfo& aClass,
                                                                     TnxBaseDefaultValueDescriptor* aDescriptor,
                                                                     TnxAbstractCursor* aCursor) {
  // Only classes registered with a bound function table have one; a name that finds the base or
  // cursor engine class ends here with unknownEngine.
  const auto* funcs = aClass.table<TnxDefaultValueEngineClassFuncs>();
  if (!funcs) unknownEngine(std::string(aClass.name));
  return funcs->instantiateFor(aDescriptor, aCursor);
}

TnxCursorDefaultValueEngine::TnxCursorDefaultValueEngine(TnxBaseDefaultValueDescriptor* aDescriptor,
                                                         TnxAbstractCursor* aCursor)
    : TnxBaseDefaultValueEngine(aDescriptor, aCursor), cdceCursor(aCursor) {}

// ---------------------------------------------------------------------------
// The engines

bool TnxConstDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  // Copies min(stored size, fdLength) bytes. For example, 10 stored bytes into an 8-byte field
  // copy 8, and 5 bytes copy 5 and leave the rest of the field as it was. It returns true even for
  // an empty value, so the field is marked not null.
  const std::vector<std::uint8_t>& value = static_cast<TnxConstDefaultValueDescriptor*>(bdceDescriptor)->DefaultValue();
  // The stored bytes were fitted to the field; never write past it.
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(bdceFieldDescriptor->fdLength));
  if (n) std::memcpy(aFieldValue, value.data(), n);
  return true;
}

bool TnxCurrentDateTimeDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  // Date and time are each copied as 4 bytes; nxtDateTime becomes a double of date times
  // kMSecsPerDay plus time, e.g. date 2 and time 500 give 2·kMSecsPerDay + 500.
  const platform::TimeStamp now = platform::dateTimeToTimeStamp(platform::now());
  switch (bdceFieldDescriptor->fdType) {
    case nxtDate:
      std::memcpy(aFieldValue, &now.date, 4);
      break;
    case nxtTime:
      std::memcpy(aFieldValue, &now.time, 4);
      break;
    case nxtDateTime: {
      const double msecs = static_cast<double>(now.date) * platform::kMSecsPerDay + now.time;
      std::memcpy(aFieldValue, &msecs, 8);
      break;
    }
    // Any other field type is left unwritten, yet the true result still marks the field not null.
    default:
      break;
  }
  return true;
}

TnxCurrentUserDefaultValueEngine::TnxCurrentUserDefaultValueEngine(TnxBaseDefaultValueDescriptor* aDescriptor,
                                                                   TnxAbstractCursor* aCursor)
    : TnxBaseDefaultValueEngine(aDescriptor, aCursor) {
  nxString user;
  // The user name is read once, when the engine is built, so every record this engine fills gets
  // the same name.
  if (aCursor) user = cursorUserName(aCursor);
  TnxFieldDescriptor* field = bdceFieldDescriptor;
  // The buffer is the field's length, with a negative length taken as 0, and zero-filled. A
  // missing user therefore leaves zeros that SetDefaultValue still copies.
  cudveUserName.assign(static_cast<std::size_t>(std::max(field->fdLength, 0)), 0);
  if (user.empty()) return;
  // A name longer than the field is cut to fit: refusing it would make every
  // cursor on the table fail to open for that user.
  nxVariantToFieldBufferEx(platform::defaultFormatSettings(), field->fdType, field->UsedStorageCodePage(), true,
                           cudveUserName.size(), cudveUserName.data(), platform::Variant::fromOleStr(user),
                           field->fdDecPl, field->fdUnits);
}

bool TnxCurrentUserDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  // A zero-length field leaves the buffer empty, and nothing is copied.
  if (!cudveUserName.empty()) std::memcpy(aFieldValue, cudveUserName.data(), cudveUserName.size());
  return true;
}

bool TnxAutoGuidDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  platform::Guid guid;
  try {
    guid = platform::newGuid();
  } catch (const platform::OsError&) {
    return false;
  }
  // Writes sizeof(Guid) bytes whatever the field's length.
  std::memcpy(aFieldValue, &guid, sizeof guid);
  return true;
}

bool TnxEmptyDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  // Zeroes the whole field and returns true, so the field counts as not null.
  std::memset(aFieldValue, 0, static_cast<std::size_t>(bdceFieldDescriptor->fdLength));
  return true;
}

bool TnxNextLSNDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  // Without a cursor, or when the cursor gives no next LSN, the field stays unwritten and is
  // marked null.
  if (!cdceCursor) return false;
  TnxLSN lsn = 0;
  if (!cdceCursor->GetNextLSN(lsn)) return false;
  std::memcpy(aFieldValue, &lsn, sizeof lsn);
  return true;
}

// ---------------------------------------------------------------------------
// TnxDefaultValueHandler

TnxDefaultValueHandler::TnxDefaultValueHandler(TnxFieldsDescriptor* aFieldsDescriptor)
    : dvhFieldsDescriptor(aFieldsDescriptor),
      dvhEnginesByIndex(static_cast<std::size_t>(aFieldsDescriptor->FieldCount()), nullptr) {}

TnxDefaultValueHandler* TnxDefaultValueHandler::CreateFor(TnxFieldsDescriptor* aFieldsDescriptor,
                                                          TnxApplyAt aApplyAt, TnxAbstractCursor* aCursor) {
  // Most results have no default that applies here: no handler is built to find that out.
  bool any = false;
  // This first pass only looks for one applying descriptor and stops at the first it finds.
  for (std::int32_t i = 0; !any && i < aFieldsDescriptor->FieldCount(); ++i) {
    const TnxBaseDefaultValueDescriptor* descriptor = aFieldsDescriptor->Fields(i)->fdDefaultValue;
    any = descriptor && (descriptor->ApplyAt() & nxApplyAtBit(aApplyAt));
  }
  if (!any) return nullptr;
  // The handler stays owned until release, so an exception from CreateFor frees it and the engines
  // built so far.
  auto handler = nxCreateOwned<TnxDefaultValueHandler>(aFieldsDescriptor);
  for (std::int32_t i = 0; i < aFieldsDescriptor->FieldCount(); ++i) {
    TnxBaseDefaultValueDescriptor* descriptor = aFieldsDescriptor->Fields(i)->fdDefaultValue;
    if (!descriptor || !(descriptor->ApplyAt() & nxApplyAtBit(aApplyAt))) continue;
    TnxOwned<TnxBaseDefaultValueEngine> engine(TnxBaseDefaultValueEngine::CreateFor(descriptor, aCursor));
    if (!engine) continue;
    TnxBaseDefaultValueEngine* e = engine.get();
    // dvhEngines owns the engines; the insert, modify and by-index lists only hold pointers into
    // it.
    handler->dvhEngines.push_back(std::move(engine));
    const bool overwrite = descriptor->OverwriteNonNull();
    // Lists are indexed by OverwriteNonNull: [false] fills only null fields, [true] always writes.
    // One engine may sit in both the insert and modify lists.
    if (descriptor->ApplyOnInsert()) handler->dvhEnginesInsert[overwrite].push_back(e);
    if (descriptor->ApplyOnModify()) handler->dvhEnginesModify[overwrite].push_back(e);
    // Indexed by field position so that SetDefaultValue can apply one field's default on its own.
    handler->dvhEnginesByIndex[static_cast<std::size_t>(i)] = e;
  }
  // When every descriptor yielded no engine, no handler is returned, just as when none applied.
  if (handler->dvhEngines.empty()) return nullptr;
  return handler.release();
}

bool TnxDefaultValueHandler::ApplyOne(TnxBaseDefaultValueEngine* aEngine, void* aRecord) {
  TnxFieldDescriptor* field = aEngine->FieldDescriptor();
  // The engine writes at the field's offset in the record, and the field's null flag becomes the
  // opposite of its result.
  const bool written = aEngine->SetDefaultValue(static_cast<std::uint8_t*>(aRecord) + field->fdOffset);
  dvhFieldsDescriptor->SetRecordFieldNull(field->fdNumber, aRecord, !written);
  return written;
}

void TnxDefaultValueHandler::Apply(const TnxEngineList (&aLists)[2], void* aRecord) {
  // Non-overwriting engines run first and only where the record's field is null; a field already
  // holding a value keeps it. Overwriting engines then always write.
  for (TnxBaseDefaultValueEngine* engine : aLists[false])
    if (dvhFieldsDescriptor->IsRecordFieldNull(engine->FieldDescriptor()->fdNumber, aRecord))
      ApplyOne(engine, aRecord);
  for (TnxBaseDefaultValueEngine* engine : aLists[true]) ApplyOne(engine, aRecord);
}

void TnxDefaultValueHandler::SetDefaultValuesInsert(void* aRecord) { Apply(dvhEnginesInsert, aRecord); }

void TnxDefaultValueHandler::SetDefaultValuesModify(void* aRecord) { Apply(dvhEnginesModify, aRecord); }

bool TnxDefaultValueHandler::SetDefaultValue(void* aRecord, std::int32_t aField) {
  // An out-of-range index or a field without an engine returns false and leaves the record
  // untouched.
  if (aField < 0 || aField >= static_cast<std::int32_t>(dvhEnginesByIndex.size())) return false;
  TnxBaseDefaultValueEngine* engine = dvhEnginesByIndex[static_cast<std::size_t>(aField)];
  if (!engine) return false;
  return ApplyOne(engine, aRecord);
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

TnxUseCount gDefaultValueEngineUseCount{0};

// Unregisters in the reverse order of registration.
void unregisterDefaultValueEngineClasses() {
  TnxEngineClass<TnxNextLSNDefaultValueEngine>::Unregister();
  TnxEngineClass<TnxEmptyDefaultValueEngine>::Unregister();
  TnxEngineClass<TnxAutoGuidDefaultValueEngine>::Unregister();
  TnxEngineClass<TnxCurrentUserDefaultValueEngine>::Unregister();
  TnxEngineClass<TnxCurrentDateTimeDefaultValueEngine>::Unregister();
  TnxEngineClass<TnxConstDefaultValueEngine>::Unregister();
}

}  // namespace

void nxsdDefaultValueEngineInitialize() {
  // Registers only when nxUseCountEnter answers true. A failed registration unregisters all six
  // classes and gives the count back before rethrowing.
  if (!nxUseCountEnter(gDefaultValueEngineUseCount)) return;
  try {
    TnxEngineClass<TnxConstDefaultValueEngine>::Register();
    TnxEngineClass<TnxCurrentDateTimeDefaultValueEngine>::Register();
    TnxEngineClass<TnxCurrentUserDefaultValueEngine>::Register();
    TnxEngineClass<TnxAutoGuidDefaultValueEngine>::Register();
    TnxEngineClass<TnxEmptyDefaultValueEngine>::Register();
    TnxEngineClass<TnxNextLSNDefaultValueEngine>::Register();
  } catch (...) {
    unregisterDefaultValueEngineClasses();
    nxUseCountLeave(gDefaultValueEngineUseCount);
    throw;
  }
}

void nxsdDefaultValueEngineFinalize() {
  // Unregisters only when nxUseCountLeave answers true.
  if (nxUseCountLeave(gDefaultValueEngineUseCount)) unregisterDefaultValueEngineClasses();
}
