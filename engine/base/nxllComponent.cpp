/*
 * Provides the engine's component base: persistent objects answer interface queries without
 * reference counting, and component exceptions name the component in their message. TnxComponent
 * keeps two-way dependent links over which notifications, iterations and broadcasts travel, and it
 * registers in a handle table for lookup by id. Registerable classes go into a class registry made
 * on first use, and loggable components route messages to a linked event log. TnxStateComponent
 * steps between Inactive, Unsupported, Stopped and Started through fixed tables; each step runs a
 * transition hook, and dependents may refuse it or follow.
 */
#include "nxllComponent.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "nxllBdeStrings.h"
#include "nxllConfigSettings.h"
#include "nxllConvertException.h"
#include "nxllBde.h"
#include "nxllSync.h"
#include "nxllUtils.h"
#include "plCollation.h"
#include "plFormat.h"
#include "plLocale.h"
#include "plOs.h"
#include "plString.h"

namespace {

// Kind tag of component ids in the handle table.
constexpr char kComponentHandleKind = 0;

// Sorted with the same comparison that TnxIterationData::Ignores searches with; any other order
// would make that binary search miss names.
std::vector<std::string> sortedClassNames(std::span<const std::string_view> aNames) {
  std::vector<std::string> result(aNames.begin(), aNames.end());
  std::sort(result.begin(), result.end(),
            [](const std::string& a, const std::string& b) { return platform::compareClassNames(a, b) < 0; });
  return result;
}

TnxIterationListPtr newIterationList(const platform::ClassInfo* aClass) {
  // A null class gives a plain TnxIterationList; any other class must construct to a
  // TnxIterationList, or the object is freed and a RuntimeError is thrown.
  if (!aClass) return TnxIterationListPtr(platform::create<TnxIterationList>());
  platform::TObject* obj = aClass->construct();
  auto* list = platform::objectAs<TnxIterationList>(obj);
  if (!list) {
    platform::TObject::free(obj);
    throw platform::RuntimeError("Iteration list class expected");
  }
  return TnxIterationListPtr(list);
}

// Created by the first Register and deleted by the Unregister that empties it.
platform::ClassRegistry* gComponentClasses = nullptr;  // nil while empty

}  // namespace

// ---------------------------------------------------------------------------
// Persistent objects

PL_CLASS_INFO_IMPL(TnxPersistent, TnxObject, "TnxPersistent", nullptr)
PL_CLASS_INFO_IMPL(TnxLifetimeTrackedPersistent, TnxPersistent, "TnxLifetimeTrackedPersistent", nullptr)

namespace {
// Interface queries of objects whose owner frees them (no reference count).
std::int32_t queryUncounted(void* aSelf, InxExceptionData* aData, const platform::Guid& aIID, void** aObj) {
  // The object-cast GUID yields the object itself, and the interfaced-object and exception-data
  // IIDs yield aData. Anything else yields null with nxE_NOINTERFACE, and no reference is taken in
  // any case.
  if (aIID == nxObjectCastGUID) {
    *aObj = aSelf;
    return nxS_OK;
  }
  if (aIID == TnxInterfacedObject::IID || aIID == InxExceptionData::IID) {
    *aObj = aData;
    return nxS_OK;
  }
  *aObj = nullptr;
  return nxE_NOINTERFACE;
}
}  // namespace

std::int32_t TnxPersistent::QueryInterface(const platform::Guid& aIID, void** aObj) {
  return queryUncounted(this, this, aIID, aObj);
}

std::int32_t TnxComponent::QueryInterface(const platform::Guid& aIID, void** aObj) {
  return queryUncounted(this, this, aIID, aObj);
}

void TnxPersistent::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer, bool) {
  // The full address: a 32-bit cut of a 64-bit address would name nothing.
  aContainer->AddInt64(u"SelfPtr", static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this)));
  aContainer->AddString(u"ClassName", platform::fromUtf8(className()));
}

void TnxPersistent::Assign(TnxPersistent* aSource) {
  // Base Assign always throws a ConvertError naming both classes; assigning from null reports
  // "nil" as the source.
  const nxString source = aSource ? platform::fromUtf8(aSource->className()) : nxString(u"nil");
  throw platform::ConvertError(
      platform::toUtf8(platform::format(u"Cannot assign a %s to a %s", {source, platform::fromUtf8(className())})));
}

TnxResult TnxPersistent::NotSupported(const nxString& aMethodName) const {
  // An empty method name reads "Method"; the message is recorded with nxErrNotSupported, and that
  // code is returned for the caller to pass on.
  return EnxBaseException::nxSetMessage(nxErrNotSupported, u"%s not supported by %s",
                                        {aMethodName.empty() ? nxString(u"Method") : aMethodName,
                                         platform::fromUtf8(className())});
}

TnxIntfPtr<InxLifetimeMonitorRef> TnxLifetimeTrackedPersistent::GetLifetimeMonitor() {
  // The monitor is made on the first request and kept, so later calls hand out the same one.
  return nxSupports<InxLifetimeMonitorRef>(ltpLifetimeMonitor.getOrCreate(nxNewLifetimeMonitor));
}

void TnxLifetimeTrackedPersistent::beforeDestruction() {
  // Marks the monitor dead before the base class's own teardown runs.
  if (InxLifetimeMonitorObject* monitor = ltpLifetimeMonitor.get()) monitor->Dead();
  TnxPersistent::beforeDestruction();
}

TnxLifetimeTrackedPersistent::~TnxLifetimeTrackedPersistent() = default;  // the monitor's reference goes with the member

// ---------------------------------------------------------------------------
// Exceptions

PL_CLASS_INFO_IMPL(EnxComponentException, EnxBaseException, "EnxComponentException", nullptr)
NX_IMPLEMENT_EXCEPTION(EnxRegisterableComponentException, EnxComponentException)
NX_IMPLEMENT_EXCEPTION(EnxBaseLogException, EnxRegisterableComponentException)
NX_IMPLEMENT_EXCEPTION(EnxLoggableComponentException, EnxRegisterableComponentException)
NX_IMPLEMENT_EXCEPTION(EnxStateComponentException, EnxLoggableComponentException)

EnxComponentException::EnxComponentException(const TnxComponent* aComponent, TnxResult aErrorCode)
    : EnxBaseException(aErrorCode) {
  // Forms with a code end the message with the code; the text-only forms below end it with "[no
  // error code]" instead.
  BuildComponentMessage(aComponent, true);
}

EnxComponentException::EnxComponentException(const TnxComponent* aComponent, TnxResult aErrorCode,
                                             platform::UnicodeStringView aAltMsg)
    : EnxBaseException(aErrorCode, aAltMsg) {
  BuildComponentMessage(aComponent, true);
}

EnxComponentException::EnxComponentException(const TnxComponent* aComponent, TnxResult aErrorCode,
                                             platform::UnicodeStringView aAltMsg, TnxFormatArgs aArgs)
    : EnxBaseException(aErrorCode, aAltMsg, aArgs) {
  BuildComponentMessage(aComponent, true);
}

EnxComponentException::EnxComponentException(const TnxComponent* aComponent, platform::UnicodeStringView aMsg)
    : EnxBaseException(aMsg) {
  BuildComponentMessage(aComponent, false);
}

EnxComponentException::EnxComponentException(const TnxComponent* aComponent, platform::UnicodeStringView aMsg,
                                             TnxFormatArgs aArgs)
    : EnxBaseException(aMsg, aArgs) {
  BuildComponentMessage(aComponent, false);
}

void EnxComponentException::BuildComponentMessage(const TnxComponent* aComponent, bool aHasCode) {
  const TnxResult code = ErrorCode();
  // The message joins the component description, the processed error text and, with a code, that
  // code in hex after $ and in decimal.
  if (aHasCode)
    ecMessage = platform::format(u"DazavAV: %s: %s [$%x/%d]",
                                 {ComponentDescription(aComponent), ProcessedErrorString(), code, code});
  else
    ecMessage = platform::format(u"DazavAV: %s: %s [no error code]",
                                 {ComponentDescription(aComponent), ProcessedErrorString()});
  // A UTF-8 copy is kept inside the exception, so the pointer what() returns lives as long as the
  // exception.
  ecWhat = platform::toUtf8(ecMessage);
}

const char* EnxComponentException::what() const noexcept {
  // An empty built message falls back to the base exception's text.
  return ecMessage.empty() ? EnxBaseException::what() : ecWhat.c_str();
}

const nxString& EnxComponentException::Message() const {
  return ecMessage.empty() ? EnxBaseException::Message() : ecMessage;
}

nxString EnxComponentException::ComponentDescription(const TnxComponent* aComponent) {
  // Null gives "<nil pointer>", a named component its name, and an unnamed one its class name
  // inside "<unnamed ... instance>".
  if (!aComponent) return u"<nil pointer>";
  if (!aComponent->Name().empty()) return aComponent->Name();
  return platform::format(u"<unnamed %s instance>", {platform::fromUtf8(aComponent->className())});
}

namespace {
// Throws the exception class of aClass built from aArgs.
template <class... A>
[[noreturn]] void raiseOfClass(TnxComponentExceptionClass aClass, const A&... aArgs) {
  // The component kind, and any value not listed, fall through to the plain EnxComponentException
  // after the switch.
  switch (aClass) {
    case TnxComponentExceptionClass::registerable: throw EnxRegisterableComponentException(aArgs...);
    case TnxComponentExceptionClass::baseLog: throw EnxBaseLogException(aArgs...);
    case TnxComponentExceptionClass::loggable: throw EnxLoggableComponentException(aArgs...);
    case TnxComponentExceptionClass::state: throw EnxStateComponentException(aArgs...);
    case TnxComponentExceptionClass::component: break;
  }
  throw EnxComponentException(aArgs...);
}
}  // namespace

void nxRaiseComponentError(TnxComponentExceptionClass aClass, bool aComponentForm, const TnxComponent* aComponent,
                           TnxResult aCode, const nxString& aText) {
  const platform::UnicodeStringView text(aText);
  // aComponentForm chooses the constructors that take the component. Then a zero code selects the
  // text form, empty text the code form, and otherwise the code-and-text form. Example: component
  // form, code 0, text "Busy" gives a message ending in "[no error code]".
  if (!aComponentForm) {
    if (aCode == 0) raiseOfClass(aClass, text);
    if (aText.empty()) raiseOfClass(aClass, static_cast<std::int64_t>(aCode));
    raiseOfClass(aClass, static_cast<std::int64_t>(aCode), text);
  }
  if (aCode == 0) raiseOfClass(aClass, aComponent, text);
  if (aText.empty()) raiseOfClass(aClass, aComponent, aCode);
  raiseOfClass(aClass, aComponent, aCode, text);
}

nxString nxFormatInt64(std::int64_t aValue) {
  // Formats through long double with the n format and no decimal places.
  return platform::format(u"%.0n", {static_cast<long double>(aValue)});
}

// ---------------------------------------------------------------------------
// Iteration list

PL_CLASS_INFO_IMPL(TnxIterationList, TnxSortedList, "TnxIterationList", &platform::factoryFor<TnxIterationList>)

bool TnxIterationList::AcceptItem(TnxComponent*) { return true; }

std::int8_t TnxIterationList::Compare(void* aItem1, void* aItem2) {
  const auto* a = static_cast<const TnxComponent*>(aItem1);
  const auto* b = static_cast<const TnxComponent*>(aItem2);
  // Display names compare ignoring case under the system default locale; equal names fall back to
  // the base list's order.
  const int r = platform::compareString(platform::systemDefaultLocale(), platform::NORM_IGNORECASE,
                                        a->DisplayName(), b->DisplayName());
  if (r != 0) return r < 0 ? -1 : 1;
  return TnxSortedList::Compare(aItem1, aItem2);
}

std::int32_t TnxIterationList::Add(void* aItem) {
  // A refused item is not stored and yields -1, which ProcessNotification takes as a signal to
  // stop the walk at that component.
  if (!AcceptItem(static_cast<TnxComponent*>(aItem))) return -1;
  return TnxSortedList::Add(aItem);
}

namespace {
[[noreturn]] void incompatibleStream() {
  nxRaiseComponentError(TnxComponentExceptionClass::component, false, nullptr, nxErrIncompatibleStream, nxString());
}
}  // namespace

void TnxIterationList::SaveSettingsToStream(TnxWriter& aWriter) {
  // Version 2 layout is a list of entries, each holding the component name, the block size as a
  // 64-bit integer and the block's bytes.
  aWriter.WriteInteger(std::int32_t{2});
  aWriter.WriteListBegin();
  for (std::int32_t i = 0; i < Count(); ++i) {
    TnxComponent* c = Items(i);
    // Unnamed components are left out because loading finds components by name.
    if (c->Name().empty()) continue;
    aWriter.WriteString(c->Name());
    TnxMemoryStream block;
    {
      // The block writer is flushed and leaves scope before the size is read, so the size covers
      // every byte it wrote.
      TnxWriter blockWriter(block);
      c->SaveSettingsToStream(blockWriter);
      blockWriter.FlushBuffer();
    }
    const auto size = static_cast<std::int32_t>(block.Size());
    aWriter.WriteInteger(std::int64_t{size});
    aWriter.Write(block.Memory(), size);
  }
  aWriter.WriteListEnd();
}

void TnxIterationList::LoadSetttingsFromStream(TnxReader& aReader) {
  const std::int32_t version = aReader.ReadInteger();
  // Version 2 entries carry their size, so unknown components can be skipped; version 1 carries
  // none, so every name there must match a component.
  if (version == 2) {
    platform::TStringList byName;  // case ignored
    for (std::int32_t i = 0; i < Count(); ++i) byName.addObject(Items(i)->Name(), Items(i));
    byName.sort();
    aReader.ReadListBegin();
    while (!aReader.EndOfList()) {
      const nxString name = aReader.ReadString();
      const std::int64_t size = aReader.ReadInt64();
      // A size below zero or above INT32_MAX marks the stream incompatible before anything is read
      // or skipped.
      if (size < 0 || size > INT32_MAX) incompatibleStream();
      int index;
      if (byName.find(name, index)) {
        // Copied in pieces: a length beyond the stream fails on the missing
        // bytes before much memory is taken.
        TnxMemoryStream block;
        std::uint8_t piece[4096];
        for (std::int64_t left = size; left > 0;) {
          // Example: a 10000-byte block is read as 4096, 4096 and 1808 bytes.
          const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, sizeof piece));
          aReader.Read(piece, n);
          block.WriteBuffer(piece, n);
          left -= n;
        }
        block.SetPosition(0);
        TnxReader blockReader(block);
        // Each component reads only its own block, so one that reads too little or too much cannot
        // shift the entries that follow.
        static_cast<TnxComponent*>(byName.objects(index))->LoadSettingsFromStream(blockReader);
      } else {
        aReader.SetPosition(aReader.Position() + size);  // a component that no longer exists
      }
    }
    aReader.ReadListEnd();
  } else if (version == 1) {
    platform::TStringList names;
    // Version 1 starts with the component names as line-separated text, followed by each
    // component's settings in that order.
    names.setText(aReader.ReadString());
    for (int i = 0; i < names.count(); ++i) {
      TnxComponent* found = nullptr;
      for (std::int32_t j = 0; j < Count() && !found; ++j)
        if (Items(j)->Name() == names.strings(i)) found = Items(j);
      if (!found) incompatibleStream();
      found->LoadSettingsFromStream(aReader);
    }
  } else {
    incompatibleStream();
  }
}

bool TnxIterationData::Ignores(std::string_view aClassName) const {
  // The binary search holds only because IgnoreIterateClasses was sorted by compareClassNames.
  return std::binary_search(
      IgnoreIterateClasses.begin(), IgnoreIterateClasses.end(), aClassName,
      [](std::string_view a, std::string_view b) { return platform::compareClassNames(a, b) < 0; });
}

// ---------------------------------------------------------------------------
// TnxComponent

namespace {
// A call this thread makes from NotifyDependents; gone once the component
// called frees itself within the call (nothing may touch it then).
struct TnxComponentCall {
  const TnxComponent* target;
  bool gone;
};
// This thread's calls, innermost last.
thread_local std::vector<TnxComponentCall> componentCallsOfThread;

// The components one notification has called, sorted by address: in place
// for the few a component usually has, on the heap past that.
class TnxSmallSortedSet {
 public:
  // Searches whichever storage is in use; both are kept sorted by address.
  bool contains(const TnxComponent* c) const {
    const TnxComponent* const* b = begin();
    const TnxComponent* const* e = b + size();
    return std::binary_search(b, e, c, std::less<const TnxComponent*>());
  }
  void insert(TnxComponent* c) {
    // Up to eight components stay in the in-place array; the ninth insert copies them into the
    // heap vector, which then holds every later one too.
    if (heap.empty() && count < kInPlace) {
      TnxComponent** at = std::lower_bound(inPlace, inPlace + count, c, std::less<TnxComponent*>());
      std::move_backward(at, inPlace + count, inPlace + count + 1);
      *at = c;
      ++count;
      return;
    }
    if (heap.empty()) heap.assign(inPlace, inPlace + count);
    heap.insert(std::lower_bound(heap.begin(), heap.end(), c, std::less<TnxComponent*>()), c);
  }

 private:
  static constexpr std::size_t kInPlace = 8;
  const TnxComponent* const* begin() const { return heap.empty() ? inPlace : heap.data(); }
  std::size_t size() const { return heap.empty() ? count : heap.size(); }
  TnxComponent* inPlace[kInPlace] = {};
  std::size_t count = 0;
  std::vector<TnxComponent*> heap;
};
}  // namespace

PL_CLASS_INFO_IMPL(TnxComponent, platform::TComponent, "TnxComponent", nullptr)

TnxComponent::TnxComponent(platform::TComponent* aOwner)
    : platform::TComponent(aOwner), nxcDependentLock(nxCreateOwned<TnxPadlock>()) {
  // Registers the component in the handle table under its own kind tag; LookupByComponentID finds
  // it by this id until the id is released.
  componentID_ = nxHandleTable().Add(this, &kComponentHandleKind);
}

TnxComponent::~TnxComponent() {
  // The id goes first, so the component can no longer be looked up while it is torn down.
  releaseComponentID();
  // Normally empty here (beforeDestruction freed them); not so when
  // construction failed after owned components were made.
  while (ComponentCount() > 0) {
    platform::TComponent* child = platform::TComponent::Components(ComponentCount() - 1);
    try {
      // A child whose free throws is discarded instead, so the loop still shrinks the list and
      // ends.
      platform::TObject::free(child);
    } catch (...) {
      platform::TObject::discard(child);  // it must go with its owner
    }
  }
  // Links left behind when beforeDestruction did not run.
  for (TnxComponent* d : Dependents()) d->RemoveDependent(this);
  // An info object a monitor still holds must not reach this component.
  if (TnxIntfPtr<InxInterface> info = nxcComponentInfo.exchange(nullptr))
    if (TnxIntfPtr<InxComponentInfoDisconnect> disconnect = nxSupports<InxComponentInfoDisconnect>(info.get()))
      disconnect->Disconnect();
  nxcLifetimeMonitor.reset();
  // The class library's component leaves its owner's list.
  nxcDependentLock.reset();
}

void TnxComponent::releaseComponentID() {
  // Zero marks a released id, so a second release does nothing.
  if (componentID_ != 0) {
    nxHandleTable().Remove(componentID_, &kComponentHandleKind);
    componentID_ = 0;
  }
}

void TnxComponent::startDestroying() {
  SetDestroying();
  releaseComponentID();
}

void TnxComponent::beforeDestruction() {
  // The id goes first: nobody may look up a component that is going away.
  releaseComponentID();
  // Every dependent hears that the component goes away, and the base handling of each one unlinks
  // it. The first pass also marks this component, so a later going-away notification returns at
  // once.
  NotifyDependents(nxnDestroying, nullptr, nullptr);
  // Unlinked everywhere now: no call can start; those running end first.
  waitForCallsIn();
  // Holders of the lifetime monitor learn that the component is dead only after no other thread's
  // call is running into it.
  if (InxLifetimeMonitorObject* monitor = nxcLifetimeMonitor.get()) monitor->Dead();
  startDestroying();
  // Free-notification partners, owned components (last first), the owner's list.
  platform::TComponent::beforeDestruction();
}

nxString TnxComponent::Version() const {
  const nxString v = platform::format(u"%0.4f", {4.7501});
  return u"4." + v.substr(v.size() - 4);
}

nxString TnxComponent::DisplayName() const {
  // Falls back in order: the set display name, then Name, then the class name.
  if (!nxcDisplayName.empty()) return nxcDisplayName;
  if (!Name().empty()) return Name();
  return platform::fromUtf8(className());
}

bool TnxComponent::DisplayNameStored() const {
  // Stored only when it adds something: a display name equal to Name or the class name, ignoring
  // case, is not stored.
  return !nxcDisplayName.empty() && !platform::sameTextAscii(nxcDisplayName, Name()) &&
         !platform::sameTextAscii(nxcDisplayName, platform::fromUtf8(className()));
}

void TnxComponent::CheckError(TnxResult aErrorCode) const {
  if (aErrorCode != 0) RaiseError(aErrorCode);
}

// Every RaiseError form funnels into raiseComponentError; the forms with arguments format the text
// first and pass code 0 when no code is given.
void TnxComponent::RaiseError(TnxResult aErrorCode) const { raiseComponentError(aErrorCode, nxString()); }

void TnxComponent::RaiseError(const nxString& aMsg) const { raiseComponentError(0, aMsg); }

void TnxComponent::RaiseError(TnxResult aErrorCode, const nxString& aAltMsg) const {
  raiseComponentError(aErrorCode, aAltMsg);
}

void TnxComponent::RaiseError(const nxString& aMsg, TnxFormatArgs aArgs) const {
  // nxFormatMarkerSafe fills in the arguments before the message is raised.
  raiseComponentError(0, nxFormatMarkerSafe(aMsg, std::span(aArgs.begin(), aArgs.size())));
}

void TnxComponent::RaiseError(TnxResult aErrorCode, const nxString& aAltMsg, TnxFormatArgs aArgs) const {
  raiseComponentError(aErrorCode, nxFormatMarkerSafe(aAltMsg, std::span(aArgs.begin(), aArgs.size())));
}

void TnxComponent::RaiseComponentError(TnxResult aErrorCode, const nxString& aText) const {
  // The overridable step: a subclass may raise its own exception here, while the base raises
  // through nxRaiseComponentError with the component's exception class.
  nxRaiseComponentError(ExceptionClass(), true, this, aErrorCode, aText);
}

void TnxComponent::raiseComponentError(TnxResult aErrorCode, const nxString& aText) const {
  RaiseComponentError(aErrorCode, aText);
  // An override must raise; one that returned gets the base form.
  nxRaiseComponentError(ExceptionClass(), true, this, aErrorCode, aText);
}

void TnxComponent::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer, bool) {
  aContainer->AddInt64(u"SelfPtr", static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this)));
  aContainer->AddString(u"ClassName", platform::fromUtf8(className()));
  // Display name and category are added only when they carry more than the defaults.
  if (DisplayNameStored()) aContainer->AddString(u"DisplayName", nxcDisplayName);
  if (!nxcDisplayCategory.empty()) aContainer->AddString(u"DisplayCategory", nxcDisplayCategory);
  TnxIntfPtr<InxExceptionDataContainer> stats = aContainer->AddContainer(u"Stats");
  platform::TStringList captions;
  GetStatsCaptions(captions);
  // Values are not asked for when there are no captions, and pairs stop at the shorter of the two
  // lists.
  if (captions.count() == 0) return;
  platform::TStringList values;
  GetStatsValues(values);
  for (int i = 0; i < captions.count() && i < values.count(); ++i)
    stats->AddString(captions.strings(i), values.strings(i));
}

void TnxComponent::GetConfigSettings(TnxBaseSettings&) {}
void TnxComponent::LoadConfig(TnxBaseComponentConfiguration&) {}
void TnxComponent::SaveConfig(TnxBaseComponentConfiguration&) {}

void TnxComponent::DoLoadConfig(TnxBaseComponentConfiguration& aConfig) {
  LoadConfig(aConfig);
  // The settings-loaded handler runs after LoadConfig, so it sees the loaded values.
  if (nxcOnSettingsLoaded) nxcOnSettingsLoaded(this);
}

TnxIntfPtr<InxInterface> TnxComponent::CreateComponentInfo() {
  return TnxIntfPtr<InxInterface>(static_cast<InxComponentInfo31000*>(platform::create<TnxComponentInfo>(this)));
}

TnxIntfPtr<InxInterface> TnxComponent::GetComponentInfo() {
  // Created once through the overridable CreateComponentInfo and then shared; the destructor
  // disconnects it.
  return TnxIntfPtr<InxInterface>(nxcComponentInfo.getOrCreate([this] { return CreateComponentInfo(); }));
}

std::int32_t TnxComponent::nxcCreateInstance(InxInterface*, const platform::Guid& aClassID, InxInterface* aOuter,
                                             const platform::Guid& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  // Only the component-info class id without an outer object is served; anything else yields
  // nxE_NOTIMPL with *aInterface left null.
  if (aClassID != nxComponentInfoClassID || aOuter) return nxE_NOTIMPL;
  return GetComponentInfo()->QueryInterface(aInterfaceID, aInterface);
}

TnxIntfPtr<InxLifetimeMonitorRef> TnxComponent::GetLifetimeMonitor() {
  return nxSupports<InxLifetimeMonitorRef>(nxcLifetimeMonitor.getOrCreate(nxNewLifetimeMonitor));
}

void TnxComponent::AddDependent(TnxComponent* aComponent) {
  // Null and the component itself are ignored.
  if (!aComponent || aComponent == this) return;
  TnxPadlockGuard lock(*nxcDependentLock);
  // The list stays sorted by address, so lower_bound finds a duplicate to skip; each real change
  // bumps the generation counter.
  auto pos = std::lower_bound(nxcDependentList.begin(), nxcDependentList.end(), aComponent,
                              std::less<TnxComponent*>());
  if (pos != nxcDependentList.end() && *pos == aComponent) return;
  nxcDependentList.insert(pos, aComponent);
  ++nxcDependentGeneration;
}

void TnxComponent::RemoveDependent(TnxComponent* aComponent) {
  if (!aComponent) return;
  TnxPadlockGuard lock(*nxcDependentLock);
  auto pos = std::lower_bound(nxcDependentList.begin(), nxcDependentList.end(), aComponent,
                              std::less<TnxComponent*>());
  if (pos == nxcDependentList.end() || *pos != aComponent) return;
  nxcDependentList.erase(pos);
  ++nxcDependentGeneration;
}

std::vector<TnxComponent*> TnxComponent::Dependents() const {
  TnxPadlockGuard lock(*nxcDependentLock);
  // Returns a copy taken under the lock, so callers can walk it while other threads link and
  // unlink.
  return nxcDependentList;
}

void TnxComponent::LinkDependent(TnxComponent* aComponent) {
  // No link is made while either side is going away; otherwise each side records the other.
  if (!aComponent || aComponent->nxcDestroying || nxcDestroying) return;
  aComponent->AddDependent(this);
  AddDependent(aComponent);
}

void TnxComponent::UnlinkDependent(TnxComponent* aComponent) {
  if (!aComponent) return;
  // Both directions are removed; a side that never held the link ignores the removal.
  aComponent->RemoveDependent(this);
  RemoveDependent(aComponent);
}

void TnxComponent::NotifyDependents(TnxNotifyOp aOp, void* aParam, TnxComponent* aExclude) {
  // Each dependent is called outside the list's lock: one that notifies
  // back from another thread would otherwise take the two locks in the other
  // order. The one being called is counted (nxcCallsIn), so it cannot finish
  // going away under the call; the list is read again after every call, so
  // links made or broken meanwhile count and nobody is told twice.
  // Sorted by address; most components have a few dependents, so the list
  // starts in place and takes the heap only past that.
  // The first pass also marks a component going away, under the same lock:
  // a state change notifies several times per open and close.
  TnxSmallSortedSet notified;
  bool first = true;
  for (;;) {
    TnxComponent* next = nullptr;
    {
      TnxPadlockGuard lock(*nxcDependentLock);
      if (first) {
        // A second going-away notification returns at once, so dependents hear it a single time.
        if (nxcDestroying && aOp == nxnDestroying) return;  // going away is told once
        nxcDestroying = aOp == nxnDestroying;
        first = false;
      }
      // Scans from the highest address down and takes the first dependent that is neither excluded
      // nor already called; with none left, the notification ends.
      for (std::size_t i = nxcDependentList.size(); i-- > 0;) {
        TnxComponent* c = nxcDependentList[i];
        if (c == aExclude || notified.contains(c)) continue;
        next = c;
        break;
      }
      if (!next) return;
      notified.insert(next);
      // Counted while still under the lock, so waitForCallsIn cannot see zero between choosing the
      // dependent and calling it.
      next->nxcCallsIn.fetch_add(1, std::memory_order_acq_rel);
    }
    // The call is recorded for this thread, so a handler that frees its own component marks the
    // call gone instead of waiting for itself.
    componentCallsOfThread.push_back({next, false});
    struct CallEnd {
      TnxComponent* target;
      // Runs also when ProcessNotification throws; the exception then ends the notification, and
      // later dependents are not called.
      ~CallEnd() {
        const bool gone = componentCallsOfThread.back().gone;
        componentCallsOfThread.pop_back();
        if (!gone) target->nxcCallsIn.fetch_sub(1, std::memory_order_acq_rel);
      }
    } end{next};
    next->ProcessNotification(this, aOp, aParam);
  }
}

void TnxComponent::waitForCallsIn() {
  // Calls this thread is making into the component (a handler frees its own
  // component) are not waited for; they end without touching it.
  for (TnxComponentCall& call : componentCallsOfThread)
    if (call.target == this && !call.gone) {
      call.gone = true;
      nxcCallsIn.fetch_sub(1, std::memory_order_acq_rel);
    }
  while (nxcCallsIn.load(std::memory_order_acquire) > 0) platform::yieldThread();
}

void TnxComponent::ProcessNotification(TnxComponent* aSender, TnxNotifyOp aOp, void* aParam) {
  switch (aOp) {
    case nxnDestroying:
      // UnlinkDependent removes the link in both directions.
      UnlinkDependent(aSender);
      break;
    case nxnIterate:
    case nxnBroadcast: {
      auto* data = static_cast<TnxIterationData*>(aParam);
      if (!data) break;
      // A component already in the list is skipped. Links made by LinkDependent run both ways, so
      // this check is what ends a walk that reaches its start again.
      if (data->IteratonList->IndexOf(this) >= 0) break;
      if (data->Ignores(className())) break;
      if (data->IteratonList->Add(this) < 0) break;
      // The same data is passed on, so the walk spreads depth first over the whole linked graph.
      NotifyDependents(aOp, aParam, nullptr);
      if (aOp == nxnBroadcast) {
        auto* bd = static_cast<TnxBroadcastData*>(data);
        // A broadcast also delivers the carried notification to this component, after its
        // dependents have been reached.
        ProcessNotification(bd->bdSender, bd->bdNotifyOp, bd->bdParam);
      }
      break;
    }
    default:
      break;
  }
}

TnxIterationListPtr TnxComponent::IterateDependents(const platform::ClassInfo* aIterationListClass) {
  return IterateDependentsEx({}, aIterationListClass);
}

TnxIterationListPtr TnxComponent::IterateDependentsEx(std::span<const std::string_view> aIgnoreClasses,
                                                      const platform::ClassInfo* aIterationListClass) {
  TnxIterationListPtr list = newIterationList(aIterationListClass);
  TnxIterationData data;
  data.IteratonList = list.get();
  data.IgnoreIterateClasses = sortedClassNames(aIgnoreClasses);
  // The walk starts at this component with no sender, so it is the first entry unless its class is
  // ignored or the list refuses it.
  ProcessNotification(nullptr, nxnIterate, &data);
  return list;
}

void TnxComponent::BroadcastNotification(TnxNotifyOp aOp, void* aParam, std::span<const std::string_view> aIgnoreClasses) {
  TnxIterationListPtr list = newIterationList(nullptr);
  TnxBroadcastData data;
  data.IteratonList = list.get();
  data.IgnoreIterateClasses = sortedClassNames(aIgnoreClasses);
  data.bdSender = this;
  data.bdNotifyOp = aOp;
  data.bdParam = aParam;
  // Every component reached, this one included, receives aOp with this component as the sender.
  ProcessNotification(nullptr, nxnBroadcast, &data);
}

const platform::ClassInfo* TnxComponent::FindClassRecursive(std::string_view aSuffix) const {
  // Example: for class TnxFoo and suffix Editor it looks for TnxFooEditor, then the parent's name
  // plus Editor, up to the root; the nearest ancestor's match wins.
  for (const platform::ClassInfo* c = &classInfo(); c; c = c->parent) {
    std::string name(c->name);
    name += aSuffix;
    if (const platform::ClassInfo* found = platform::getClass(name)) return found;
  }
  return nullptr;
}

bool TnxComponent::UIStatsVisible() const {
  platform::TStringList captions;
  GetStatsCaptions(captions);
  // Stats show only when the class supplies captions.
  return captions.count() > 0;
}

void TnxComponent::GetStatsCaptions(platform::TStringList&) const {}
void TnxComponent::GetStatsValues(platform::TStringList&) const {}

nxString TnxComponent::GetDisplayOnlyValue(const nxString&) const { return u"(not implemented)"; }

void TnxComponent::SaveSettingsToStream(TnxWriter& aWriter) {
  nxAssert(!Name().empty(), "Settings of a component without Name");
  // Base settings block: version 1 and the component name; LoadSettingsFromStream checks both.
  aWriter.WriteInteger(std::int32_t{1});
  aWriter.WriteString(Name());
}

void TnxComponent::LoadSettingsFromStream(TnxReader& aReader) {
  nxAssert(!Name().empty(), "Settings of a component without Name");
  // Any version other than 1 is raised as an incompatible stream.
  if (aReader.ReadInteger() != 1)
    nxRaiseComponentError(TnxComponentExceptionClass::component, false, this, nxErrIncompatibleStream, nxString());
  const nxString name = aReader.ReadString();
  nxAssert(name == Name(), "Settings written for another component");
}

TnxComponent* TnxComponent::LookupByComponentID(TnxBaseID aID) {
  auto* c = static_cast<TnxComponent*>(nxHandleTable().Lookup(aID, &kComponentHandleKind));
  // Unknown ids and components already being destroyed both throw, so a returned component is not
  // in destruction.
  if (!c || (c->ComponentState() & csDestroying)) throw platform::RuntimeError("Invalid ComponentID");
  return c;
}

// ---------------------------------------------------------------------------
// TnxRegisterableComponent

PL_CLASS_INFO_IMPL(TnxRegisterableComponent, TnxComponent, "TnxRegisterableComponent", nullptr)

void TnxRegisterableComponent::Register(const platform::ClassInfo& aClass) {
  if (!gComponentClasses) gComponentClasses = new platform::ClassRegistry;
  // add fails for a class already present; the error then uses the exception class that instances
  // of that class would raise.
  if (gComponentClasses->add(aClass)) return;
  // The exception class of the registering class, known here from its
  // ancestry alone (there is no instance to ask).
  const TnxComponentExceptionClass kind =
      aClass.inheritsFrom(TnxStateComponent::staticClassInfo())      ? TnxComponentExceptionClass::state
      : aClass.inheritsFrom(TnxLoggableComponent::staticClassInfo()) ? TnxComponentExceptionClass::loggable
      : aClass.inheritsFrom(TnxBaseLog::staticClassInfo())           ? TnxComponentExceptionClass::baseLog
                                                                     : TnxComponentExceptionClass::registerable;
  nxRaiseComponentError(kind, true, nullptr, 0,
                        platform::format(u"The class \"%s\" is already registered", {platform::fromUtf8(aClass.name)}));
}

void TnxRegisterableComponent::Unregister(const platform::ClassInfo& aClass) {
  if (!gComponentClasses) return;
  gComponentClasses->removeClass(aClass);
  // The registry is freed with its last class, so FindRegisteredClass answers null again.
  if (gComponentClasses->empty()) {
    delete gComponentClasses;
    gComponentClasses = nullptr;
  }
}

const platform::ClassInfo* TnxRegisterableComponent::FindRegisteredClass(std::string_view aClassName) {
  return gComponentClasses ? gComponentClasses->find(aClassName) : nullptr;
}

std::vector<platform::ClassRegistry::Entry> TnxRegisterableComponent::GetRegisteredClasses(
    const platform::ClassInfo& aOf) {
  std::vector<platform::ClassRegistry::Entry> result;
  if (!gComponentClasses) return result;
  for (auto& e : gComponentClasses->entries())
    if (e.classInfo->inheritsFrom(aOf)) result.push_back(std::move(e));
  return result;
}

// ---------------------------------------------------------------------------
// Logging

PL_CLASS_INFO_IMPL(TnxBaseLog, TnxRegisterableComponent, "TnxBaseLog", nullptr)
PL_CLASS_INFO_IMPL(TnxLoggableComponent, TnxRegisterableComponent, "TnxLoggableComponent", nullptr)

bool TnxBaseLog::Enabled() const {
  // The dependent lock also guards the enabled flag.
  TnxPadlockGuard lock(dependentLock());
  return blEnabled;
}

void TnxBaseLog::SetEnabled(bool aValue) {
  TnxPadlockGuard lock(dependentLock());
  blEnabled = aValue;
}

void TnxLoggableComponent::SetEventLog(TnxBaseLog* aLog) {
  if (aLog == lcEventLog) return;
  // Unlinks from the old log and links to the new one; a null log makes LinkDependent do nothing.
  UnlinkDependent(lcEventLog);
  lcEventLog = aLog;
  LinkDependent(aLog);
}

void TnxLoggableComponent::lcLog(const nxString& aMsg, TnxWord32 aMsgNumber, TnxLogPriority aPriority,
                                 const nxString& aCategory, platform::DateTime aWhen, std::int32_t aWhenBias) {
  // The message is dropped when activeLog yields no log.
  if (TnxBaseLog* log = activeLog()) log->WriteString(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TnxLoggableComponent::lcLog(const nxString& aMsg, std::span<const platform::FormatArg> aArgs,
                                 TnxWord32 aMsgNumber, TnxLogPriority aPriority, const nxString& aCategory,
                                 platform::DateTime aWhen, std::int32_t aWhenBias) {
  if (TnxBaseLog* log = activeLog())
    log->WriteString(aMsg, aArgs, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TnxLoggableComponent::lcLog(const nxString& aMsg, const void* aData, std::int32_t aDataLen,
                                 TnxWord32 aMsgNumber, TnxLogPriority aPriority, const nxString& aCategory,
                                 platform::DateTime aWhen, std::int32_t aWhenBias) {
  if (TnxBaseLog* log = activeLog())
    log->WriteBlock(aMsg, aData, aDataLen, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TnxLoggableComponent::lcLogs(std::span<const nxString> aMsgs, TnxWord32 aMsgNumber, TnxLogPriority aPriority,
                                  const nxString& aCategory, platform::DateTime aWhen, std::int32_t aWhenBias) {
  if (TnxBaseLog* log = activeLog()) log->WriteStrings(aMsgs, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
}

void TnxLoggableComponent::ProcessNotification(TnxComponent* aSender, TnxNotifyOp aOp, void* aParam) {
  TnxRegisterableComponent::ProcessNotification(aSender, aOp, aParam);
  // The log going away clears the pointer, so later logging finds no log.
  if (aOp == nxnDestroying && aSender && aSender == lcEventLog) lcEventLog = nullptr;
}

TnxIntfPtr<InxInterface> TnxLoggableComponent::CreateComponentInfo() {
  return TnxIntfPtr<InxInterface>(
      static_cast<InxComponentInfo31000*>(platform::create<TnxLoggableComponentInfo>(this)));
}

// ---------------------------------------------------------------------------
// Component-info objects

PL_CLASS_INFO_IMPL(TnxComponentInfo, TnxInterfacedObject, "TnxComponentInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxLoggableComponentInfo, TnxComponentInfo, "TnxLoggableComponentInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxStateComponentInfo, TnxLoggableComponentInfo, "TnxStateComponentInfo", nullptr)

namespace {
TnxUnicodeStrings statsLines(const TnxComponent* aComponent, bool aValues) {
  TnxUnicodeStrings result;
  // A null component gives empty lists.
  if (!aComponent) return result;
  platform::TStringList lines;
  if (aValues)
    aComponent->GetStatsValues(lines);
  else
    aComponent->GetStatsCaptions(lines);
  nxStringsToArray(lines, result);
  return result;
}

template <class Cls, class I>
InxInterface* interfaceOf(TnxInterfacedObject* aObject) {
  // Casting through the concrete class gives the right interface subobject pointer for that class.
  return static_cast<I*>(static_cast<Cls*>(aObject));
}
}  // namespace

nxString TnxComponentInfo::GetClassName() {
  return ciComponent ? platform::fromUtf8(ciComponent->className()) : nxString();
}
nxString TnxComponentInfo::GetName() { return ciComponent ? ciComponent->Name() : nxString(); }
nxString TnxComponentInfo::GetDisplayName() { return ciComponent ? ciComponent->DisplayName() : nxString(); }
nxString TnxComponentInfo::GetDisplayCategory() {
  return ciComponent ? ciComponent->DisplayCategory() : nxString();
}
TnxUnicodeStrings TnxComponentInfo::GetStatsCaptions() { return statsLines(ciComponent, false); }
TnxUnicodeStrings TnxComponentInfo::GetStatsValues() { return statsLines(ciComponent, true); }

const TnxInterfaceEntry* TnxComponentInfo::interfaceTable() const {
  // Null-terminated; each derived info class repeats its base's entries and adds its own
  // interface.
  static const TnxInterfaceEntry table[] = {
      {&InxComponentInfo31000::IID, &interfaceOf<TnxComponentInfo, InxComponentInfo31000>},
      {&InxComponentInfoDisconnect::IID, &interfaceOf<TnxComponentInfo, InxComponentInfoDisconnect>},
      {nullptr, nullptr},
  };
  return table;
}

bool TnxLoggableComponentInfo::GetLogEnabled() {
  auto* c = platform::objectAs<TnxLoggableComponent>(ciComponent);
  // False when the component is missing or not loggable.
  return c && c->EventLogEnabled();
}

TnxIntfPtr<InxComponentInfo31000> TnxLoggableComponentInfo::GetEventLogInfo() {
  auto* c = platform::objectAs<TnxLoggableComponent>(ciComponent);
  // Null when the component has no event log or the log does not serve its component info.
  if (!c || !c->EventLog()) return {};
  void* intf = nullptr;
  if (c->EventLog()->nxcCreateInstance(nullptr, nxComponentInfoClassID, nullptr, InxComponentInfo31000::IID, &intf) !=
      nxS_OK)
    return {};
  return TnxIntfPtr<InxComponentInfo31000>(static_cast<InxComponentInfo31000*>(intf), false);
}

const TnxInterfaceEntry* TnxLoggableComponentInfo::interfaceTable() const {
  static const TnxInterfaceEntry table[] = {
      {&InxComponentInfo31000::IID, &interfaceOf<TnxLoggableComponentInfo, InxComponentInfo31000>},
      {&InxComponentInfoDisconnect::IID, &interfaceOf<TnxLoggableComponentInfo, InxComponentInfoDisconnect>},
      {&InxLoggableComponentInfo31000::IID, &interfaceOf<TnxLoggableComponentInfo, InxLoggableComponentInfo31000>},
      {nullptr, nullptr},
  };
  return table;
}

TnxState TnxStateComponentInfo::GetState() {
  auto* c = platform::objectAs<TnxStateComponent>(ciComponent);
  // A missing or non-state component reads as Inactive.
  return c ? c->State() : nxsInactive;
}

const TnxInterfaceEntry* TnxStateComponentInfo::interfaceTable() const {
  static const TnxInterfaceEntry table[] = {
      {&InxComponentInfo31000::IID, &interfaceOf<TnxStateComponentInfo, InxComponentInfo31000>},
      {&InxComponentInfoDisconnect::IID, &interfaceOf<TnxStateComponentInfo, InxComponentInfoDisconnect>},
      {&InxLoggableComponentInfo31000::IID, &interfaceOf<TnxStateComponentInfo, InxLoggableComponentInfo31000>},
      {&InxStateComponentInfo31000::IID, &interfaceOf<TnxStateComponentInfo, InxStateComponentInfo31000>},
      {nullptr, nullptr},
  };
  return table;
}

// ---------------------------------------------------------------------------
// State machine tables

const TnxState nxNextState[4][4] = {
    /* Inactive    */ {nxsInactive, nxsUnsupported, nxsStopped, nxsStopped},
    /* Unsupported */ {nxsUnsupported, nxsUnsupported, nxsUnsupported, nxsUnsupported},
    /* Stopped     */ {nxsInactive, nxsInactive, nxsStopped, nxsStarted},
    /* Started     */ {nxsStopped, nxsStopped, nxsStopped, nxsStarted},
};

// Rows are the current state and columns the target, both in the order Inactive, Unsupported,
// Stopped, Started. nxNextState gives the next step, and this table the transition for a step from
// row to column. Example: Inactive toward Started goes to Stopped (Initializing), then to Started
// (Starting).
const TnxStateTransition nxStateTransitions[4][4] = {
    /* Inactive    */ {nxstNone, nxstNone, nxstInitializing, nxstInvalid},
    /* Unsupported */ {nxstInvalid, nxstNone, nxstInvalid, nxstInvalid},
    /* Stopped     */ {nxstDeactivating, nxstInvalid, nxstNone, nxstStarting},
    /* Started     */ {nxstInvalid, nxstInvalid, nxstStopping, nxstNone},
};

// Indexed in the order None, Initializing, Deactivating, Starting, Stopping, Invalid, so only
// Initializing and Starting count as upward.
const bool nxStateTransitionUpward[6] = {false, true, false, true, false, false};

nxString nxStateDisplayName(TnxState aState) {
  static const char16_t* const names[] = {u"Inactive", u"Unsupported", u"Stopped", u"Started"};
  // Values past the four states give an empty name.
  return aState < 4 ? names[aState] : u"";
}

nxString nxStateTransitionDisplayName(TnxStateTransition aTransition) {
  static const char16_t* const names[] = {u"None", u"Initializing", u"Deactivating",
                                          u"Starting", u"Stopping", u"Invalid"};
  // Only the low seven bits select the name, and values past Invalid give an empty one.
  const unsigned v = aTransition & 0x7F;
  return v < 6 ? names[v] : u"";
}

// ---------------------------------------------------------------------------
// TnxStateComponent

PL_CLASS_INFO_IMPL(TnxStateComponent, TnxLoggableComponent, "TnxStateComponent", nullptr)

namespace {
// Holds a forced deactivation for one scope.
class ForceInactive {
 public:
  // Counts nested holders; SetState forces a step toward Inactive while the counter is above zero.
  explicit ForceInactive(int& aCounter) : counter_(aCounter) { ++counter_; }
  ~ForceInactive() { --counter_; }
  ForceInactive(const ForceInactive&) = delete;
  ForceInactive& operator=(const ForceInactive&) = delete;

 private:
  int& counter_;
};
}  // namespace

TnxStateComponent::TnxStateComponent(TnxComponent* aOwner) : TnxLoggableComponent(aOwner) {}

TnxStateComponent::~TnxStateComponent() = default;

void TnxStateComponent::beforeDestruction() {
  {
    // Inactive before the dependents hear that it goes away, whatever they
    // say about the steps down.
    ForceInactive force(scForceInactive);
    Close();
  }
  TnxLoggableComponent::beforeDestruction();
}

void TnxStateComponent::SetEnabled(bool aValue) {
  if (aValue == scEnabled) return;
  // Disabling deactivates first; enabling only allows later starts.
  if (!aValue) SetActive(false);
  scEnabled = aValue;
}

bool TnxStateComponent::GetActive() const { return scState == nxsStopped || scState == nxsStarted; }

void TnxStateComponent::SetActive(bool aValue) {
  // Deactivating an Unsupported component leaves it Unsupported.
  if (aValue)
    SetState(nxsStarted);
  else if (scState != nxsUnsupported)
    SetState(nxsInactive);
}

void TnxStateComponent::SetActiveDesigntime(bool aValue) {
  scActiveDesigntime = aValue;
  // At run time or while loading, the flag is only stored. After a design-time change it reflects
  // the state actually reached, also after a failure.
  if ((ComponentState() & csDesigning) && !(ComponentState() & csLoading)) {
    try {
      SetActive(aValue);
    } catch (...) {
      scActiveDesigntime = GetActive();
      throw;
    }
    scActiveDesigntime = GetActive();
  }
}

void TnxStateComponent::SetActiveRuntime(bool aValue) {
  scActiveRuntime = aValue;
  // At design time or while loading only the flag is stored, and Loaded applies it later.
  if (!(ComponentState() & (csDesigning | csLoading))) {
    try {
      SetActive(aValue);
    } catch (...) {
      scActiveRuntime = GetActive();
      throw;
    }
    scActiveRuntime = GetActive();
  }
}

void TnxStateComponent::setTransition(TnxStateTransition aTransition) {
  scStateTransition = aTransition;
  StateTransitionChanged(aTransition);
}

void TnxStateComponent::SetState(TnxState aTarget) {
  // A new start attempt clears the previous start error.
  if (aTarget == nxsStarted && scState != aTarget) scLastStartError.clear();
  TnxState old = scState;
  TnxState next = scState;
  try {
    while (scState != aTarget) {
      old = scState;
      // One step per pass: from Started toward Inactive, the first pass moves to Stopped and the
      // next to Inactive.
      next = nxNextState[old][aTarget];
      // The transition in force before this step is restored afterwards, on failure too.
      const TnxStateTransition saved = scStateTransition;
      bool leave = false;
      try {
        try {
          setTransition(nxStateTransitions[old][next]);
          // No move is possible, e.g. from Unsupported toward anything, so the request ends
          // without a change.
          if (next == old) {
            leave = true;
          } else if (!StateChanging(old, next) && !(aTarget == nxsInactive && scForceInactive > 0)) {
            leave = true;  // a refused step ends the whole request quietly
          } else {
            // A step may not start while another transition is already in progress.
            nxAssert(saved == nxstNone, "State change from inside a transition");
            switch (scStateTransition) {
              case nxstDeactivating:
                scDeactivating();
                break;
              case nxstStopping:
                scStopping();
                break;
              case nxstInvalid:
                // Raises, so control never falls into the starting cases below.
                RaiseError(u"Invalid state transition.");
              case nxstInitializing:
              case nxstStarting:
                if (!scEnabled) RaiseError(u"The Component is disabled.");
                if (scStateTransition == nxstInitializing) {
                  try {
                    scInitializing();
                  } catch (...) {
                    // A failed initialization deactivates, and a failed start stops, before the
                    // error passes on.
                    scDeactivating();
                    throw;
                  }
                } else {
                  try {
                    scStarting();
                  } catch (...) {
                    scStopping();
                    throw;
                  }
                }
                break;
              case nxstNone:
                break;
            }
            // Hooks must leave scState alone; only this loop moves it, after the hook succeeded.
            nxAssert(scState == old, "State changed by a transition hook");
            scState = next;
            StateChanged(old, next);
            if (next == nxsStopped) scStopped();
            if (next == nxsStarted) scStarted();
          }
        } catch (...) {
          setTransition(saved);
          throw;
        }
        setTransition(saved);
      } catch (...) {
        // Toward Inactive, a failed step is taken anyway and the loop goes on; toward any other
        // target the failure passes on.
        if (aTarget != nxsInactive) throw;
        // A step that leads nowhere (unsupported) cannot be forced: forcing
        // it would repeat the same failing step for ever.
        if (next == old) return;
        scState = next;  // deactivation always completes
        scStartTime = 0;  // a forced step skips StateChanged: no uptime for a component that is down
        continue;
      }
      if (leave) return;
    }
  } catch (const std::exception& e) {
    const nxString message = nxExceptionMessage(e);
    // Only a failed start records its message, which the Last Start Error statistic shows.
    if (aTarget == nxsStarted) scLastStartError = message;
    try {
      // The converted error code becomes the logged message number.
      const TnxResult code = nxConvertException(e, nullptr, this, 0);
      lcLog(u"Error while changing state (%s -> %s): %s: %s",
            std::initializer_list<platform::FormatArg>{nxStateDisplayName(old), nxStateDisplayName(next),
                                                       platform::fromUtf8(nxExceptionClassName(e)), message},
            code, lpError, u"default", 0, nxLogNoWhenBias);
    } catch (...) {
      // A failing log must neither hide the start error nor stop the rollback.
    }
    try {
      // Rolls back to Inactive under force and ignores the rollback's failures; the original error
      // is then rethrown.
      ForceInactive force(scForceInactive);
      SetState(nxsInactive);
    } catch (...) {
    }
    throw;
  }
}

bool TnxStateComponent::StateChanging(TnxState aCurrent, TnxState aNext) {
  std::uint8_t states[2] = {aCurrent, aNext};
  try {
    // Only EnxAbortStateChange from a dependent counts as a refusal; any other exception passes up
    // into SetState.
    NotifyDependents(nxnStateChanging, states, nullptr);
  } catch (const EnxAbortStateChange&) {
    return false;
  }
  return true;
}

void TnxStateComponent::StateChanged(TnxState aOld, TnxState aNew) {
  // The design-time or runtime flag follows whether the new state is Started.
  if (ComponentState() & csDesigning)
    scActiveDesigntime = aNew == nxsStarted;
  else
    scActiveRuntime = aNew == nxsStarted;
  std::uint8_t states[2] = {aOld, aNew};
  NotifyDependents(nxnStateChanged, states, nullptr);
  if (scOnStateChanged) scOnStateChanged(this);
  // Uptime starts when Started is reached and resets on every other change.
  scStartTime = aNew == nxsStarted && aNew != aOld ? platform::now() : 0;
}

void TnxStateComponent::StateTransitionChanged(TnxStateTransition) {
  if (scOnStateTransChanged) scOnStateTransChanged(this);
}

void TnxStateComponent::ProcessNotification(TnxComponent* aSender, TnxNotifyOp aOp, void* aParam) {
  TnxLoggableComponent::ProcessNotification(aSender, aOp, aParam);
  // Only state-change notifications that come from state components and carry the two states are
  // followed.
  if ((aOp == nxnStateChanging || aOp == nxnStateChanged) && aParam) {
    auto* sender = platform::objectAs<TnxStateComponent>(aSender);
    if (!sender) return;
    const auto* states = static_cast<const std::uint8_t*>(aParam);
    FollowStateChange(sender, aOp == nxnStateChanging, static_cast<TnxState>(states[0]),
                      static_cast<TnxState>(states[1]));
  }
}

void TnxStateComponent::FollowStateChange(TnxStateComponent* aComponent, bool aChanging, TnxState aOldState,
                                          TnxState aNewState) {
  // Ignored while this component is in a transition of its own, so one change cannot start inside
  // another.
  if (scStateTransition != nxstNone) return;
  if (aOldState > nxsStarted || aNewState > nxsStarted) return;
  const TnxStateTransition t = nxStateTransitions[aOldState][aNewState];
  // No-op and invalid transitions are not followed.
  if (t == nxstNone || t == nxstInvalid) return;
  if (ShouldFollowStateChange(aComponent, aChanging, t, aNewState)) SetState(aNewState);
}

bool TnxStateComponent::ShouldFollowStateChange(TnxStateComponent* aComponent, bool aChanging,
                                                TnxStateTransition aTransition, TnxState aNewState) {
  // Only the changing notification is followed, before the sender moves. Example: when A starts
  // and A depends on B, B starts too. When B stops, A stops too.
  if (!aChanging) return false;
  const TnxStateTransition own = nxStateTransitions[scState][nxNextState[scState][aNewState]];
  if (nxStateTransitionUpward[aTransition]) return nxStateTransitionUpward[own] && aComponent->DependsOn(this);
  return !nxStateTransitionUpward[own] && DependsOn(aComponent);
}

// By default nothing depends on anything, so no component follows another.
bool TnxStateComponent::DependsOn(TnxStateComponent*) const { return false; }

void TnxStateComponent::CheckInactive() {
  if (scState == nxsInactive || scState == nxsUnsupported) return;
  // At design time or while updating, the component is deactivated instead of raising.
  if (ComponentState() & (csDesigning | csUpdating))
    SetActive(false);
  else
    RaiseError(u"This component must be inactive when performing this operation.");
}

void TnxStateComponent::CheckInactiveOrStopped() {
  if (scState == nxsInactive || scState == nxsUnsupported || scState == nxsStopped) return;
  // Stopped also passes; a started component is stopped at design time or while updating, and
  // otherwise the call raises.
  if (ComponentState() & (csDesigning | csUpdating))
    SetState(nxsStopped);
  else
    RaiseError(u"This component must be inactive or stopped when performing this operation.");
}

void TnxStateComponent::CheckStarted() {
  // At design time or while updating a start is tried first; any state other than Started then
  // raises.
  if (scState != nxsStarted && (ComponentState() & (csDesigning | csUpdating))) SetActive(true);
  if (scState != nxsStarted) RaiseError(u"This component must be started when performing this operation.");
}

void TnxStateComponent::SwitchToSavedActive() {
  // Applies the active flag saved by LoadConfig or LoadSettingsFromStream once, then clears it; a
  // saved false leaves the state alone.
  if (scSavedActive != 0) SetActive(true);
  scSavedActive = 0;
}

void TnxStateComponent::GetStatsCaptions(platform::TStringList& aList) const {
  if (UIUptimeVisible()) aList.add(u"Uptime");
  if (UILastStartErrorVisible()) aList.add(u"Last Start Error");
  TnxLoggableComponent::GetStatsCaptions(aList);
}

void TnxStateComponent::GetStatsValues(platform::TStringList& aList) const {
  if (UIUptimeVisible()) {
    if (scStartTime == 0) {
      // A component that was not started shows an empty uptime, so captions and values stay
      // paired.
      aList.add(u"");
    } else {
      // Example: a start 1.5 days ago gives 129600 seconds and the text "1.12:00:00", that is
      // days, then hours, minutes and seconds.
      const auto secs = static_cast<std::int64_t>(std::floor((platform::now() - scStartTime) * 86400.0 + 0.5));
      const std::int64_t days = secs / 86400, rest = secs % 86400;
      char text[48];
      std::snprintf(text, sizeof text, "%lld.%02d:%02d:%02d", static_cast<long long>(days),
                    static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
      aList.add(platform::fromUtf8(text));
    }
  }
  if (UILastStartErrorVisible()) aList.add(scLastStartError);
  TnxLoggableComponent::GetStatsValues(aList);
}

void TnxStateComponent::Loaded() {
  TnxLoggableComponent::Loaded();
  // An already active component keeps its state; otherwise the flag for the current mode is
  // applied.
  if (GetActive()) return;
  if (ComponentState() & csDesigning) {
    try {
      SetActive(scActiveDesigntime);
    } catch (const std::exception&) {
      // No application exception handler in the engine: dropped.
    }
  } else {
    // At run time, a failure to activate propagates out of Loaded.
    SetActive(scActiveRuntime);
  }
}

void TnxStateComponent::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer, bool aFlag) {
  TnxLoggableComponent::AddDebugInfo(aContainer, aFlag);
  aContainer->AddString(u"State", nxStateDisplayName(scState));
  aContainer->AddString(u"StateTransition", nxStateTransitionDisplayName(scStateTransition));
}

TnxIntfPtr<InxInterface> TnxStateComponent::CreateComponentInfo() {
  return TnxIntfPtr<InxInterface>(static_cast<InxComponentInfo31000*>(platform::create<TnxStateComponentInfo>(this)));
}

void TnxStateComponent::GetConfigSettings(TnxBaseSettings& aSettings) {
  TnxLoggableComponent::GetConfigSettings(aSettings);
  // Both settings are booleans that default to false and map to the properties of the same name.
  for (const char16_t* name : {u"Active", u"EventLogEnabled"}) {
    TnxBaseSetting* setting = aSettings.AddSetting(platform::create<TnxBaseSetting>());
    setting->SetName(name);
    setting->SetDefaultValue(platform::Variant(u"false"));
    setting->SetSettingType(nxstBoolean);
    setting->SetPropertyName(name);
  }
}

void TnxStateComponent::LoadConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxLoggableComponent::LoadConfig(aConfig);
  // A missing value falls back to the current setting.
  SetEventLogEnabled(aConfig.GetValue(u"EventLogEnabled", platform::Variant(EventLogEnabled())).toBoolean());
  // As a flag: a store that keeps texts answers "true"/"false", which a
  // numeric conversion would refuse.
  scSavedActive = aConfig.GetValue(u"Active", platform::Variant(scSavedActive != 0)).toBoolean() ? 1 : 0;
}

void TnxStateComponent::SaveConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxLoggableComponent::SaveConfig(aConfig);
  aConfig.SetValue(u"EventLogEnabled", platform::Variant(EventLogEnabled()));
  // The live Active state is saved; LoadConfig reads it back as the saved flag that
  // SwitchToSavedActive applies.
  aConfig.SetValue(u"Active", platform::Variant(Active()));
}

void TnxStateComponent::LoadSettingsFromStream(TnxReader& aReader) {
  TnxLoggableComponent::LoadSettingsFromStream(aReader);
  // After the base block come version 1, the event log flag and the active flag; any other version
  // is incompatible.
  if (aReader.ReadInteger() != 1) incompatibleStream();
  SetEventLogEnabled(aReader.ReadBoolean());
  // The active flag is only saved here, not applied.
  scSavedActive = aReader.ReadBoolean() ? 1 : 0;
}

void TnxStateComponent::SaveSettingsToStream(TnxWriter& aWriter) {
  TnxLoggableComponent::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(std::int32_t{1});
  aWriter.WriteBoolean(EventLogEnabled());
  aWriter.WriteBoolean(Active());
}
