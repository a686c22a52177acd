// Full-text cursor engines: token extractors and token filters.
#include <cerrno>
#include <cstring>

#include "nxllStreams.h"
#include "nxllWideString.h"
#include "nxsdServerBaseCursor.h"
#include "nxseFulltextEngineCursorInt.h"
#include "nxsrTimeoutHandling.h"
#include "plCodePage.h"
#include "plNormalize.h"
#include "plString.h"

using namespace nxFulltextCursor;

namespace {

// Class table whose create entry constructs a T from the index, the parent hub and the table
// engine. Each concrete extractor binds its own instance below, and EngineFuncs later fetches it
// by class name to build the cursor engine for a table engine.
template <class T>
constexpr TnxTokenExtractorCursorClassFuncs kExtractorFuncs{
    [](TnxFulltextIndexCursorEngine* aIndex, TnxTokenExtractorHubCursorEngine* aParent,
       TnxBaseTokenExtractorTableEngine* aTableEngine) -> TnxBaseTokenExtractorCursorEngine* {
      return platform::create<T>(aIndex, aParent, aTableEngine);
    }};
// Same as kExtractorFuncs, but for token filters, whose create entry also takes the token source
// the new filter reads from.
template <class T>
constexpr TnxTokenFilterCursorClassFuncs kFilterFuncs{
    [](TnxFulltextIndexCursorEngine* aIndex, TnxTokenFilterHubCursorEngine* aParent,
       TnxBaseTokenSourceCursorEngine* aSource,
       TnxBaseTokenFilterTableEngine* aTableEngine) -> TnxBaseTokenFilterCursorEngine* {
      return platform::create<T>(aIndex, aParent, aSource, aTableEngine);
    }};

}  // namespace

// The registered names must match the table engine class names with "TableEngine" swapped for
// "CursorEngine", because EngineFuncs finds cursor classes by that swapped name. The entries built
// with a table (the hubs, the field extractor and every filter made by NX_FILTER_CLASS) carry the
// create function that EngineFuncs needs.
PL_CLASS_INFO_IMPL(TnxBaseTokenSourceCursorEngine, TnxBaseRegisterableEngine, "TnxBaseTokenSourceCursorEngine",
                   nullptr)
PL_CLASS_INFO_IMPL(TnxTokenExtractorSourceRedirectorCursorEngine, TnxBaseTokenSourceCursorEngine,
                   "TnxTokenExtractorSourceRedirectorCursorEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseTokenExtractorCursorEngine, TnxBaseTokenSourceCursorEngine,
                   "TnxBaseTokenExtractorCursorEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxTokenExtractorHubCursorEngine, TnxBaseTokenExtractorCursorEngine,
                         "TnxTokenExtractorHubCursorEngine", nullptr,
                         platform::bindClassTable(kExtractorFuncs<TnxTokenExtractorHubCursorEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxFieldTokenExtractorCursorEngine, TnxBaseTokenExtractorCursorEngine,
                         "TnxFieldTokenExtractorCursorEngine", nullptr,
                         platform::bindClassTable(kExtractorFuncs<TnxFieldTokenExtractorCursorEngine>))
PL_CLASS_INFO_IMPL(TnxBaseTokenFilterCursorEngine, TnxBaseTokenSourceCursorEngine, "TnxBaseTokenFilterCursorEngine",
                   nullptr)
PL_CLASS_INFO_IMPL(TnxBaseSeparatorTokenFilterCursorEngine, TnxBaseTokenFilterCursorEngine,
                   "TnxBaseSeparatorTokenFilterCursorEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxTransformerTokenFilterCursorEngine, TnxBaseTokenFilterCursorEngine,
                   "TnxTransformerTokenFilterCursorEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseLocaleMappingTokenFilterCursorEngine, TnxTransformerTokenFilterCursorEngine,
                   "TnxBaseLocaleMappingTokenFilterCursorEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseFoldStringTokenFilterCursorEngine, TnxTransformerTokenFilterCursorEngine,
                   "TnxBaseFoldStringTokenFilterCursorEngine", nullptr)
#define NX_FILTER_CLASS(Cls, Base) \
  PL_CLASS_INFO_IMPL_TABLE(Cls, Base, #Cls, nullptr, platform::bindClassTable(kFilterFuncs<Cls>))
NX_FILTER_CLASS(TnxTokenFilterHubCursorEngine, TnxBaseTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxWideCharSeparatorTokenFilterCursorEngine, TnxBaseSeparatorTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxCategorySeparatorTokenFilterCursorEngine, TnxBaseSeparatorTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxLowercaseLocaleMappingTokenFilterCursorEngine, TnxBaseLocaleMappingTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxUppercaseLocaleMappingTokenFilterCursorEngine, TnxBaseLocaleMappingTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxCustomLocaleMappingTokenFilterCursorEngine, TnxBaseLocaleMappingTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxPreComposeFoldStringTokenFilterCursorEngine, TnxBaseFoldStringTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxDecomposeFoldStringTokenFilterCursorEngine, TnxBaseFoldStringTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxCustomFoldStringTokenFilterCursorEngine, TnxBaseFoldStringTokenFilterCursorEngine)
NX_FILTER_CLASS(TnxStringReplaceTokenFilterCursorEngine, TnxBaseTokenFilterCursorEngine)
#undef NX_FILTER_CLASS

// ===========================================================================
// Extractors

TnxBaseTokenExtractorCursorEngine::TnxBaseTokenExtractorCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                                     TnxTokenExtractorHubCursorEngine* aParent,
                                                                     TnxBaseTokenExtractorTableEngine* aTableEngine)
    : TnxBaseTokenSourceCursorEngine(aIndex), bteceParent(aParent), bteceTokenExtractorTableEngine(aTableEngine) {}

// The hub is freed before the redirector it was built on, so the hub never holds a pointer to a
// source that is already gone.
TnxBaseTokenExtractorCursorEngine::~TnxBaseTokenExtractorCursorEngine() {
  nxFreeAndNil(bteceTokenFilterHub);
  nxFreeAndNil(bteceTokenFilterHubSource);
}

// Registry searched by the family's lookups, the same list that CreateFor searches.
TnxClassList& TnxBaseTokenExtractorCursorEngine::GetList() { return ExtractorClasses(); }

// Chooses the cursor class from the table engine's class name, then runs that class's constructor
// through its bound create entry. For example, a TnxFieldTokenExtractorTableEngine yields a
// TnxFieldTokenExtractorCursorEngine. A name missing from the registry throws
// EnxBaseTokenExtractorCursorEngineException with nxErrUnsupportedSubEngine.
TnxBaseTokenExtractorCursorEngine* TnxBaseTokenExtractorCursorEngine::CreateFor(
    TnxFulltextIndexCursorEngine* aIndex, TnxTokenExtractorHubCursorEngine* aParent,
    TnxBaseTokenExtractorTableEngine* aTableEngine) {
  return EngineFuncs<EnxBaseTokenExtractorCursorEngineException, TnxTokenExtractorCursorClassFuncs>(
             ExtractorClasses(), aTableEngine->classInfo(), u"TokenExtractor")
      .create(aIndex, aParent, aTableEngine);
}

// Only table engines that configure a filter hub get one. The redirector wraps this extractor, and
// the hub's chain of filters is built on top of it as its first source. Both concrete extractors
// call this from their constructors, the field extractor only after its converter has been chosen.
void TnxBaseTokenExtractorCursorEngine::CreateOwnFilterHub() {
  if (!bteceTokenExtractorTableEngine->bteteTokenFilterHub) return;
  bteceTokenFilterHubSource.reset(
      platform::create<TnxTokenExtractorSourceRedirectorCursorEngine>(btsceParentFulltextIndexCursorEngine, this));
  bteceTokenFilterHub.reset(TnxTokenFilterHubCursorEngine::CreateHub(
      btsceParentFulltextIndexCursorEngine, bteceTokenFilterHubSource.get(),
      bteceTokenExtractorTableEngine->bteteTokenFilterHub.get()));
}

// With a hub, the reset goes to the hub rather than straight to ResetInternal, so the filters'
// pending state is cleared along with the extractor's. Without a hub, only the extractor's own
// state is reset.
void TnxBaseTokenExtractorCursorEngine::Reset() {
  if (bteceTokenFilterHub)
    bteceTokenFilterHub->Reset();
  else
    ResetInternal();
}

// With a hub, callers receive filtered tokens, and the raw tokens from NextTokenInternal enter the
// chain at the redirector. Without a hub they are returned as they are.
TnxTokenPtr TnxBaseTokenExtractorCursorEngine::NextToken() {
  return bteceTokenFilterHub ? bteceTokenFilterHub->NextToken() : NextTokenInternal();
}

TnxTokenExtractorHubCursorEngine::TnxTokenExtractorHubCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                                   TnxTokenExtractorHubCursorEngine* aParent,
                                                                   TnxBaseTokenExtractorTableEngine* aTableEngine)
    : TnxBaseTokenExtractorCursorEngine(aIndex, aParent, aTableEngine),
      tehceTokenExtractorHubTableEngine(CastOrRaise<TnxTokenExtractorHubTableEngine>(aTableEngine)) {
  // The filter hub is built before the children. If a child throws, the base destructor still
  // frees the hub, but this class's destructor does not run, so the children made so far are freed
  // here before rethrowing.
  CreateOwnFilterHub();
  try {
    CreateChildEngines();
  } catch (...) {
    FreeAll(tehceTokenExtractors);
    throw;
  }
}

// Frees the child extractors; the base destructor then frees the filter hub and its redirector.
TnxTokenExtractorHubCursorEngine::~TnxTokenExtractorHubCursorEngine() { FreeAll(tehceTokenExtractors); }

// Makes one cursor engine per table child, in the same order, so index i here matches child i of
// the table hub. The empty slot is appended before CreateFor runs, so a newly created engine is
// owned by the list the moment it exists.
void TnxTokenExtractorHubCursorEngine::CreateChildEngines() {
  for (TnxBaseTokenExtractorTableEngine* child :
       nxOwnedItems(tehceTokenExtractorHubTableEngine->tehteTokenExtractors)) {
    tehceTokenExtractors.emplace_back();
    tehceTokenExtractors.back().reset(
        TnxBaseTokenExtractorCursorEngine::CreateFor(btsceParentFulltextIndexCursorEngine, this, child));
  }
}

// Index -1 stands for the hub itself. Any other index goes through at(), which throws
// std::out_of_range when it is out of range, including other negative values, since they become
// huge size_t values.
TnxBaseTokenExtractorCursorEngine* TnxTokenExtractorHubCursorEngine::tehceGetTokenExtractor(
    std::int32_t aIndex) const {
  if (aIndex == -1) return const_cast<TnxTokenExtractorHubCursorEngine*>(this);
  return tehceTokenExtractors.at(static_cast<std::size_t>(aIndex)).get();
}

// The hub keeps no record itself; it only passes the record and its ID on to each child.
void TnxTokenExtractorHubCursorEngine::Initialize(PnxRecordBuffer aRecord, const TnxRecID& aRecID, bool aReadOrg) {
  for (TnxBaseTokenExtractorCursorEngine* child : nxOwnedItems(tehceTokenExtractors))
    child->Initialize(aRecord, aRecID, aReadOrg);
}

// Resets every child and restarts the walk at the first child.
void TnxTokenExtractorHubCursorEngine::ResetInternal() {
  for (TnxBaseTokenExtractorCursorEngine* child : nxOwnedItems(tehceTokenExtractors)) child->Reset();
  tehceCurrentExtractor = 0;
}

// Drains the children in order and moves to the next child when one returns no token. Each token
// is stamped with the child's index as its field: if child 2 yields a token with field 0, a new
// token with the same text and distance but field 2 is returned. A token whose field already
// matches passes through without a copy. A null result means every child is exhausted.
TnxTokenPtr TnxTokenExtractorHubCursorEngine::NextTokenInternal() {
  while (tehceCurrentExtractor < TokenExtractorCount()) {
    TnxTokenPtr token = tehceTokenExtractors[static_cast<std::size_t>(tehceCurrentExtractor)]->NextToken();
    if (!token) {
      ++tehceCurrentExtractor;
      continue;
    }
    if (token->GetField() == tehceCurrentExtractor) return token;
    return TnxToken::Make(token->GetToken(), token->GetDistance(), static_cast<std::int16_t>(tehceCurrentExtractor));
  }
  return {};
}

// ---- field extractor

TnxFieldTokenExtractorCursorEngine::TnxFieldTokenExtractorCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                                       TnxTokenExtractorHubCursorEngine* aParent,
                                                                       TnxBaseTokenExtractorTableEngine* aTableEngine)
    : TnxBaseTokenExtractorCursorEngine(aIndex, aParent, aTableEngine),
      fteceFieldTokenExtractorTableEngine(CastOrRaise<TnxFieldTokenExtractorTableEngine>(aTableEngine)),
      fteceFieldsDescriptor(nullptr),
      fteceField(fteceFieldTokenExtractorTableEngine->fteteFieldTokenExtractorDescriptor->Field()) {
  // Without a field descriptor, fteceFieldToToken stays unset and NextTokenInternal yields
  // nothing.
  if (fteceField) {
    fteceFieldsDescriptor = static_cast<TnxFieldsDescriptor*>(
        fteceFieldTokenExtractorTableEngine->fteteFieldTokenExtractorDescriptor->GetRelatedDescriptorOfType(
            TnxFieldsDescriptor::staticClassInfo()));
    // A storage codepage is taken only from a locale descriptor. Widen reads fteceCodepage to
    // choose how bytes become text.
    if (TnxLocaleDescriptor* locale = fteceField->UsedLocaleDescriptor()) fteceCodepage = locale->StorageCodepage();
    // Only these five storage types get a converter. Any other type leaves fteceFieldToToken
    // unset, so that field produces no tokens.
    switch (fteceField->fdType) {
      case nxtBlobMemo:
        fteceFieldToToken = &TnxFieldTokenExtractorCursorEngine::BlobMemoToToken;
        break;
      case nxtBlobWideMemo:
        fteceFieldToToken = &TnxFieldTokenExtractorCursorEngine::BlobWideMemoToToken;
        break;
      case nxtShortString:
        fteceFieldToToken = &TnxFieldTokenExtractorCursorEngine::ShortStringToToken;
        break;
      case nxtNullString:
        fteceFieldToToken = &TnxFieldTokenExtractorCursorEngine::NullStringToToken;
        break;
      case nxtWideString:
        fteceFieldToToken = &TnxFieldTokenExtractorCursorEngine::WideStringToToken;
        break;
      default:
        break;
    }
  }
  // Called last, after fteceFieldToToken is set, because the redirector feeding the hub draws
  // tokens from this extractor.
  CreateOwnFilterHub();
}

// Only records where to read. The record buffer is held by pointer, so it must stay valid while
// tokens are drawn.
void TnxFieldTokenExtractorCursorEngine::Initialize(PnxRecordBuffer aRecord, const TnxRecID& aRecID, bool aReadOrg) {
  fteceRecord = aRecord;
  fteceRecID = aRecID;
  fteceReadOrg = aReadOrg;
}

// Yields at most one token per read. fteceUsed is set before the null check and the conversion, so
// a null field, a failed conversion or empty text also ends the extractor. The token carries the
// whole field text, and later filters split it.
TnxTokenPtr TnxFieldTokenExtractorCursorEngine::NextTokenInternal() {
  if (fteceUsed || !fteceFieldToToken || !fteceRecord) return {};
  fteceUsed = true;
  if (fteceFieldsDescriptor->IsRecordFieldNull(fteceField->fdNumber, fteceRecord)) return {};
  TnxWideString text;
  if (!(this->*fteceFieldToToken)(text) || text.empty()) return {};
  return TnxToken::Make(std::move(text), fteceDistance, fteceFieldNumber);
}

// Codepage 0 maps each byte to the unit with the same value; for example, byte 0xE9 becomes
// U+00E9. Without an action name the library converter is used. With one, the OS conversion runs
// twice, first to size the text and then to fill it, and an OsError is rethrown as the extractor
// exception that names aAction.
TnxWideString TnxFieldTokenExtractorCursorEngine::Widen(const std::uint8_t* aBytes, std::size_t aCount,
                                                        const char* aAction) const {
  TnxWideString text;
  if (aCount == 0) return text;
  if (fteceCodepage == 0) {
    text.assign(aBytes, aBytes + aCount);
    return text;
  }
  if (!aAction) return nxBytesToWideString(aBytes, aCount, fteceCodepage);
  const std::string_view bytes(reinterpret_cast<const char*>(aBytes), aCount);
  try {
    const std::size_t n = platform::multiByteToWide(fteceCodepage, bytes, nullptr, 0);
    text.resize(n);
    const std::size_t written = platform::multiByteToWide(fteceCodepage, bytes, text.data(), n);
    text.resize(written);
  } catch (const platform::OsError& e) {
    errno = e.code();
    throw nxCreateOSErrorException<EnxBaseTokenExtractorCursorEngineException>(nxErrOsUnknown, {},
                                                                               platform::fromUtf8(aAction));
  }
  return text;
}

// The first byte holds the length and the text follows it. The length is capped at fdLength - 1:
// with fdLength 21 and a length byte of 50, only 20 bytes are read.
bool TnxFieldTokenExtractorCursorEngine::ShortStringToToken(TnxWideString& aText) {
  const std::uint8_t* field = fteceRecord + fteceField->fdOffset;
  // The length byte never reaches past the field.
  const std::size_t length = std::min<std::size_t>(field[0], static_cast<std::size_t>(fteceField->fdLength - 1));
  aText = Widen(field + 1, length, "TnxFieldTokenExtractorCursorEngine.fteceShortStringConvert/MultiByteToWideChar");
  return true;
}

// Reads up to the first zero byte, or the whole field when none is found. A 10-byte field holding
// "abc" followed by zeros gives 3 bytes.
bool TnxFieldTokenExtractorCursorEngine::NullStringToToken(TnxWideString& aText) {
  const std::uint8_t* field = fteceRecord + fteceField->fdOffset;
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(field, 0, static_cast<std::size_t>(fteceField->fdLength)));
  const std::size_t length = end ? static_cast<std::size_t>(end - field) : static_cast<std::size_t>(fteceField->fdLength);
  aText = Widen(field, length, "TnxFieldTokenExtractorCursorEngine.fteceNullStringConvert/MultiByteToWideChar");
  return true;
}

// The field holds fdLength / 2 UTF-16 units, so fdLength 20 allows at most 10. The text stops at
// the first unit whose two bytes are both zero. Units are copied raw, in the byte order in which
// they are stored.
bool TnxFieldTokenExtractorCursorEngine::WideStringToToken(TnxWideString& aText) {
  const std::uint8_t* field = fteceRecord + fteceField->fdOffset;
  const std::size_t units = static_cast<std::size_t>(fteceField->fdLength) / 2;
  std::size_t length = 0;
  while (length < units && (field[2 * length] != 0 || field[2 * length + 1] != 0)) ++length;
  aText.resize(length);
  if (length > 0) std::memcpy(aText.data(), field, length * 2);
  return true;
}

// The blob number is copied out with memcpy because the record offset need not be aligned for
// TnxBlobNr. Number 0 means there is no blob, and the result is false. CastOrRaise throws if the
// cursor is of another type and gives null only when there is no cursor. Any nonzero status from
// the server, or a zero length, also gives false.
bool TnxFieldTokenExtractorCursorEngine::ReadBlob(std::vector<std::uint8_t>& aBytes) {
  TnxBlobNr blobNr;
  std::memcpy(&blobNr, fteceRecord + fteceField->fdOffset, sizeof blobNr);
  if (blobNr == 0) return false;
  TnxAbstractCursor* cursor = btsceParentFulltextIndexCursorEngine->ficeParentFulltextCursorEngine->ftceFulltextCursor;
  auto* server = CastOrRaise<TnxServerBaseCursor>(cursor);
  if (!server) return false;
  // Brackets both server calls in a timeout nesting level; the destructor leaves that level even
  // when a read throws.
  struct Nesting {
    Nesting() { nxEnterTimeoutNesting(); }
    ~Nesting() { nxLeaveTimeoutNesting(); }
  } nesting;
  std::uint32_t length = 0;
  if (server->sbcBlobGetLength(fteceRecID, fteceField->fdNumber, blobNr, length, fteceReadOrg, nullptr) != 0 ||
      length == 0)
    return false;
  TnxMemoryStream stream;
  if (server->sbcBlobRead(fteceRecID, fteceField->fdNumber, blobNr, 0, length, stream, fteceReadOrg, nullptr) != 0)
    return false;
  const auto* data = static_cast<const std::uint8_t*>(stream.Memory());
  aBytes.assign(data, data + stream.Size());
  return true;
}

// Memo bytes go through Widen with no action name, so a nonzero codepage uses the library
// converter.
bool TnxFieldTokenExtractorCursorEngine::BlobMemoToToken(TnxWideString& aText) {
  std::vector<std::uint8_t> bytes;
  if (!ReadBlob(bytes)) return false;
  aText = Widen(bytes.data(), bytes.size(), nullptr);
  return true;
}

// Two bytes make one unit, and an odd trailing byte is dropped: 7 bytes give 3 units.
bool TnxFieldTokenExtractorCursorEngine::BlobWideMemoToToken(TnxWideString& aText) {
  std::vector<std::uint8_t> bytes;
  if (!ReadBlob(bytes)) return false;
  aText.resize(bytes.size() / 2);
  if (!aText.empty()) std::memcpy(aText.data(), bytes.data(), aText.size() * 2);
  return true;
}

// ===========================================================================
// Filters

TnxBaseTokenFilterCursorEngine::TnxBaseTokenFilterCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                               TnxTokenFilterHubCursorEngine* aParent,
                                                               TnxBaseTokenSourceCursorEngine* aTokenSource,
                                                               TnxBaseTokenFilterTableEngine* aTableEngine)
    : TnxBaseTokenSourceCursorEngine(aIndex),
      btfceParent(aParent),
      btfceTokenFilterTableEngine(aTableEngine),
      btfceTokenSource(aTokenSource) {}

// Registry searched by the filter family's lookups, the same list that CreateFor searches.
TnxClassList& TnxBaseTokenFilterCursorEngine::GetList() { return FilterClasses(); }

// Same lookup as the extractor's CreateFor, but in the filter registry. The new filter reads from
// aTokenSource, and an unknown name throws EnxBaseTokenFilterCursorEngineException.
TnxBaseTokenFilterCursorEngine* TnxBaseTokenFilterCursorEngine::CreateFor(
    TnxFulltextIndexCursorEngine* aIndex, TnxTokenFilterHubCursorEngine* aParent,
    TnxBaseTokenSourceCursorEngine* aTokenSource, TnxBaseTokenFilterTableEngine* aTableEngine) {
  return EngineFuncs<EnxBaseTokenFilterCursorEngineException, TnxTokenFilterCursorClassFuncs>(
             FilterClasses(), aTableEngine->classInfo(), u"TokenFilter")
      .create(aIndex, aParent, aTokenSource, aTableEngine);
}

// Each filter resets its source, so a reset at the end of a chain travels back to the first
// source.
void TnxBaseTokenFilterCursorEngine::Reset() {
  if (btfceTokenSource) btfceTokenSource->Reset();
}

TnxTokenFilterHubCursorEngine::TnxTokenFilterHubCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                             TnxTokenFilterHubCursorEngine* aParent,
                                                             TnxBaseTokenSourceCursorEngine* aTokenSource,
                                                             TnxBaseTokenFilterTableEngine* aTableEngine)
    : TnxBaseTokenFilterCursorEngine(aIndex, aParent, aTokenSource, aTableEngine),
      tfhceTokenFilterHubTableEngine(CastOrRaise<TnxTokenFilterHubTableEngine>(aTableEngine)),
      tfhceTokenSource(aTokenSource) {
  // The destructor does not run when the constructor throws, so the filters created so far are
  // freed here.
  try {
    CreateChildEngines();
  } catch (...) {
    FreeAll(tfhceTokenFilters);
    throw;
  }
}

// Frees the filters; the source passed in is not owned by the hub.
TnxTokenFilterHubCursorEngine::~TnxTokenFilterHubCursorEngine() { FreeAll(tfhceTokenFilters); }

// The class is still chosen by the table engine's name, so the result must turn out to be a hub.
// If the cast throws, Holder frees the engine. release hands ownership to the caller. A null
// parent marks a hub that stands at the top.
TnxTokenFilterHubCursorEngine* TnxTokenFilterHubCursorEngine::CreateHub(TnxFulltextIndexCursorEngine* aIndex,
                                                                        TnxBaseTokenSourceCursorEngine* aTokenSource,
                                                                        TnxTokenFilterHubTableEngine* aTableEngine) {
  Holder<TnxBaseTokenFilterCursorEngine> engine{
      TnxBaseTokenFilterCursorEngine::CreateFor(aIndex, nullptr, aTokenSource, aTableEngine)};
  auto* hub = CastOrRaise<TnxTokenFilterHubCursorEngine>(engine.h);
  engine.release();
  return hub;
}

// Chains the filters: each filter reads from the one before it. For a source S and filters A and
// B, A reads S, B reads A, and tfhceTokenSource ends at B. With no filters it stays S.
void TnxTokenFilterHubCursorEngine::CreateChildEngines() {
  for (TnxBaseTokenFilterTableEngine* child : nxOwnedItems(tfhceTokenFilterHubTableEngine->tfhteTokenFilters)) {
    tfhceTokenFilters.emplace_back();
    tfhceTokenFilters.back().reset(
        TnxBaseTokenFilterCursorEngine::CreateFor(btsceParentFulltextIndexCursorEngine, this, tfhceTokenSource, child));
    tfhceTokenSource = tfhceTokenFilters.back().get();
  }
}

// Index -1 is the hub itself, and other indexes go through at(). Note that the result is typed as
// a token source.
TnxBaseTokenSourceCursorEngine* TnxTokenFilterHubCursorEngine::tfhceGetTokenFilter(std::int32_t aIndex) const {
  if (aIndex == -1) return const_cast<TnxTokenFilterHubCursorEngine*>(this);
  return tfhceTokenFilters.at(static_cast<std::size_t>(aIndex)).get();
}

// ---- separators

TnxBaseSeparatorTokenFilterCursorEngine::TnxBaseSeparatorTokenFilterCursorEngine(
    TnxFulltextIndexCursorEngine* aIndex, TnxTokenFilterHubCursorEngine* aParent,
    TnxBaseTokenSourceCursorEngine* aTokenSource, TnxBaseTokenFilterTableEngine* aTableEngine)
    : TnxBaseTokenFilterCursorEngine(aIndex, aParent, aTokenSource, aTableEngine),
      bstfceSeparatorDistance(CastOrRaise<TnxBaseSeparatorTokenFilterDescriptor>(
                                  aTableEngine->btfteTokenFilterDescriptor)
                                  ->SeparatorDistance()) {}

// Drops the partly split token before resetting the source, so the next call starts on a fresh
// input token.
void TnxBaseSeparatorTokenFilterCursorEngine::Reset() {
  bstfceInputToken.reset();
  bstfceInputPos = 0;
  TnxBaseTokenFilterCursorEngine::Reset();
}

// Splits each input token at runs of separators. Take "ab cd" with distance 3, where space is a
// separator and the separator distance is 2. The first call yields "ab" with distance 3 and sets
// the next distance to 1. The second call skips the space, raises the distance to max(1, 2) = 2
// and yields "cd". Text with no separator is returned as the same token. Trailing separators yield
// nothing, so the loop fetches the next input.
TnxTokenPtr TnxBaseSeparatorTokenFilterCursorEngine::NextToken() {
  TnxTokenPtr result;
  while (!result) {
    if (!bstfceInputToken) {
      bstfceInputToken = btfceTokenSource->NextToken();
      if (!bstfceInputToken) return {};
      bstfceInputPos = 0;
      bstfceNextDistance = bstfceInputToken->GetDistance();
    }
    const TnxWideString& text = bstfceInputToken->GetToken();
    const std::size_t start = bstfceInputPos;
    std::size_t pos = RunEnd(text, start, true);
    if (pos > start) bstfceNextDistance = std::max(bstfceNextDistance, bstfceSeparatorDistance);
    const std::size_t wordStart = pos;
    pos = RunEnd(text, pos, false);
    bstfceInputPos = pos;
    const bool consumed = pos >= text.size();
    if (wordStart == 0 && consumed) {
      // No separator at all: the input passes unchanged.
      result = std::move(bstfceInputToken);
      bstfceInputToken.reset();
      break;
    }
    if (pos > wordStart)
      result = bstfceWords.Make(text.data() + wordStart, text.data() + pos, bstfceNextDistance,
                                bstfceInputToken->GetField());
    if (consumed)
      bstfceInputToken.reset();
    else
      bstfceNextDistance = 1;
  }
  return result;
}

// Returns the first position at or after aPos whose separator test differs from aSeparators, or
// the text length.
std::size_t TnxBaseSeparatorTokenFilterCursorEngine::RunEnd(const TnxWideString& aText, std::size_t aPos,
                                                            bool aSeparators) {
  while (aPos < aText.size() && IsSeparator(aText[aPos]) == aSeparators) ++aPos;
  return aPos;
}

// Keeps the single separator unit from the descriptor; a descriptor of another type throws
// ConvertError.
TnxWideCharSeparatorTokenFilterCursorEngine::TnxWideCharSeparatorTokenFilterCursorEngine(
    TnxFulltextIndexCursorEngine* aIndex, TnxTokenFilterHubCursorEngine* aParent,
    TnxBaseTokenSourceCursorEngine* aTokenSource, TnxBaseTokenFilterTableEngine* aTableEngine)
    : TnxBaseSeparatorTokenFilterCursorEngine(aIndex, aParent, aTokenSource, aTableEngine),
      wcstfceSeparatorChar(
          CastOrRaise<TnxWideCharSeparatorTokenFilterDescriptor>(aTableEngine->btfteTokenFilterDescriptor)
              ->SeparatorChar()) {}

// Keeps the descriptor's category set, from which LoadPage builds its separator bitmap.
TnxCategorySeparatorTokenFilterCursorEngine::TnxCategorySeparatorTokenFilterCursorEngine(
    TnxFulltextIndexCursorEngine* aIndex, TnxTokenFilterHubCursorEngine* aParent,
    TnxBaseTokenSourceCursorEngine* aTokenSource, TnxBaseTokenFilterTableEngine* aTableEngine)
    : TnxBaseSeparatorTokenFilterCursorEngine(aIndex, aParent, aTokenSource, aTableEngine),
      cstfceSeparatorCategories(
          CastOrRaise<TnxCategorySeparatorTokenFilterDescriptor>(aTableEngine->btfteTokenFilterDescriptor)
              ->SeparatorCategories()) {}

// Page p covers units p*256 through p*256+255, one bit per unit in 64-bit words. Page 1, for
// example, fills words 4 to 7. Each bit is set or cleared explicitly, and then the page is marked
// in cstfcePagesKnown.
void TnxCategorySeparatorTokenFilterCursorEngine::LoadPage(std::uint32_t aPage) {
  for (std::uint32_t c = aPage << 8; c < (aPage + 1) << 8; ++c) {
    const std::uint64_t bit = std::uint64_t{1} << (c & 63);
    if (nxWideCharInCategories(static_cast<char16_t>(c), cstfceSeparatorCategories))
      cstfceSeparators[c >> 6] |= bit;
    else
      cstfceSeparators[c >> 6] &= ~bit;
  }
  cstfcePagesKnown[aPage >> 6] |= std::uint64_t{1} << (aPage & 63);
}

// ---- transformers

TnxTokenPtr TnxTransformerTokenFilterCursorEngine::NextToken() {
  // Null tokens, and filters without a transformer, pass through untouched.
  TnxTokenPtr token = btfceTokenSource->NextToken();
  if (!token || !ttfceTransformer) return token;
  // The dynamic_cast runs again only when the transformer object changes, so each token pays for
  // one pointer comparison.
  if (ttfceTransformer.get() != ttfceCachedFrom) {
    ttfceCachedFrom = ttfceTransformer.get();
    ttfceCached = dynamic_cast<TnxCachedTransformer*>(ttfceCachedFrom);
  }
  // A cached transformer returns its text without a copy; any other transformer writes into
  // ttfceText.
  const TnxWideString& input = token->GetToken();
  const TnxWideString* text = &ttfceText;
  if (ttfceCached)
    text = &ttfceCached->Apply(input);
  else
    ttfceTransformer->Transform(input, ttfceText);
  // A text the transformer leaves as it is keeps its token.
  if (text == &input || *text == input) return token;
  return ttfceTokens.Make(text->data(), text->data() + text->size(), token->GetDistance(), token->GetField());
}

namespace {
// Gives 0 when the descriptor has no locale.
std::uint32_t filterLocale(TnxBaseTokenFilterTableEngine* aTableEngine) {
  TnxLocaleDescriptor* locale = aTableEngine->btfteTokenFilterDescriptor->UsedLocaleDescriptor();
  return locale ? locale->Locale() : 0;
}
// Throws ConvertError when the descriptor is not a locale-mapping descriptor.
std::uint32_t mappingFlags(TnxBaseTokenFilterTableEngine* aTableEngine) {
  return CastOrRaise<TnxBaseLocaleMappingTokenFilterDescriptor>(aTableEngine->btfteTokenFilterDescriptor)->Flags();
}
// Throws ConvertError when the descriptor is not a fold-string descriptor.
std::uint32_t foldFlags(TnxBaseTokenFilterTableEngine* aTableEngine) {
  return CastOrRaise<TnxBaseFoldStringTokenFilterDescriptor>(aTableEngine->btfteTokenFilterDescriptor)->Flags();
}
}  // namespace

// Defines each transformer filter's constructor. Make may use aTableEngine, and its result goes
// behind a cache. A null transformer stays null, and NextToken then passes tokens through.
#define NX_TRANSFORMER_FILTER(Cls, Base, Make)                                                                \
  Cls::Cls(TnxFulltextIndexCursorEngine* aIndex, TnxTokenFilterHubCursorEngine* aParent,                      \
           TnxBaseTokenSourceCursorEngine* aTokenSource, TnxBaseTokenFilterTableEngine* aTableEngine)         \
      : Base(aIndex, aParent, aTokenSource, aTableEngine) {                                                   \
    ttfceTransformer = Cached(Make);                                                                          \
  }
// The lowercase and uppercase filters use fixed mapping flags, while the custom filters read
// theirs from the descriptor. The fold filters use no locale.
NX_TRANSFORMER_FILTER(TnxLowercaseLocaleMappingTokenFilterCursorEngine, TnxBaseLocaleMappingTokenFilterCursorEngine,
                      nxNewWideStringTransformer<TnxWideStringLocaleMappingTransformer>(filterLocale(aTableEngine),
                                                                                         nxLCMAP_LOWERCASE))
NX_TRANSFORMER_FILTER(TnxUppercaseLocaleMappingTokenFilterCursorEngine, TnxBaseLocaleMappingTokenFilterCursorEngine,
                      nxNewWideStringTransformer<TnxWideStringLocaleMappingTransformer>(filterLocale(aTableEngine),
                                                                                         nxLCMAP_UPPERCASE))
NX_TRANSFORMER_FILTER(TnxCustomLocaleMappingTokenFilterCursorEngine, TnxBaseLocaleMappingTokenFilterCursorEngine,
                      nxNewWideStringTransformer<TnxWideStringLocaleMappingTransformer>(filterLocale(aTableEngine),
                                                                                         mappingFlags(aTableEngine)))
NX_TRANSFORMER_FILTER(TnxPreComposeFoldStringTokenFilterCursorEngine, TnxBaseFoldStringTokenFilterCursorEngine,
                      nxNewWideStringTransformer<TnxWideStringFoldStringTransformer>(nxMAP_PRECOMPOSED))
NX_TRANSFORMER_FILTER(TnxDecomposeFoldStringTokenFilterCursorEngine, TnxBaseFoldStringTokenFilterCursorEngine,
                      nxNewWideStringTransformer<TnxWideStringFoldStringTransformer>(nxMAP_COMPOSITE))
NX_TRANSFORMER_FILTER(TnxCustomFoldStringTokenFilterCursorEngine, TnxBaseFoldStringTokenFilterCursorEngine,
                      nxNewWideStringTransformer<TnxWideStringFoldStringTransformer>(foldFlags(aTableEngine)))
#undef NX_TRANSFORMER_FILTER

// ---- string replace

TnxStringReplaceTokenFilterCursorEngine::TnxStringReplaceTokenFilterCursorEngine(
    TnxFulltextIndexCursorEngine* aIndex, TnxTokenFilterHubCursorEngine* aParent,
    TnxBaseTokenSourceCursorEngine* aTokenSource, TnxBaseTokenFilterTableEngine* aTableEngine)
    : TnxBaseTokenFilterCursorEngine(aIndex, aParent, aTokenSource, aTableEngine),
      srtfceItems(CastOrRaise<TnxStringReplaceTokenFilterDescriptor>(aTableEngine->btfteTokenFilterDescriptor)
                      ->Items()) {}

namespace {

// The platform's locale-aware upper case; it keeps lengths, so positions
// found in it are positions in the original.
nxString upper(const nxString& aText) {
  // Uses the user's default locale, not the locale of any filter descriptor.
  return nxWideLCMapString(aText, platform::LOCALE_USER_DEFAULT, platform::LCMAP_UPPERCASE);
}

// Replaces aOld by aNew in aText: the first occurrence, or all of them.
nxString replaceText(const nxString& aText, const nxString& aOld, const nxString& aNew, bool aAll, bool aIgnoreCase) {
  // An empty pattern returns the text unchanged. Take aText "aXbx", aOld "x", aAll set and case
  // ignored: search is "AXBX" and pattern is "X". Matches at 1 and 3 copy "a" then aNew, then "b"
  // then aNew, and the empty tail follows.
  if (aOld.empty()) return aText;
  const nxString search = aIgnoreCase ? upper(aText) : aText;
  const nxString pattern = aIgnoreCase ? upper(aOld) : aOld;
  nxString result;
  std::size_t from = 0;
  while (from <= search.size()) {
    const std::size_t at = search.find(pattern, from);
    if (at == nxString::npos) break;
    result.append(aText, from, at - from);
    result.append(aNew);
    from = at + pattern.size();
    if (!aAll) break;
  }
  result.append(aText, std::min(from, aText.size()), nxString::npos);
  return result;
}

}  // namespace

// Items run in order, each on the previous item's result, so later items see earlier replacements.
// srkWhole with case ignored compares ASCII only, while srkOne and srkAll use the locale upper
// case. Text that ends up equal to the input keeps the original token.
TnxTokenPtr TnxStringReplaceTokenFilterCursorEngine::NextToken() {
  TnxTokenPtr token = btfceTokenSource->NextToken();
  if (!token || srtfceItems.empty()) return token;
  const TnxWideString& text = token->GetToken();
  const nxString original(text.begin(), text.end());
  nxString s = original;
  for (const TnxStringReplaceTokenFilterItem& item : srtfceItems) {
    switch (item.srtfiReplaceKind) {
      case srkOne:
      case srkAll:
        s = replaceText(s, item.srtfiOldPattern, item.srtfiNewPattern, item.srtfiReplaceKind == srkAll,
                        item.srtfiIgnoreCase);
        break;
      case srkWhole:
        if (item.srtfiIgnoreCase ? platform::sameTextAscii(s, item.srtfiOldPattern) : s == item.srtfiOldPattern)
          s = item.srtfiNewPattern;
        break;
    }
  }
  if (s == original) return token;
  return TnxToken::Make(TnxWideString(s.begin(), s.end()), token->GetDistance(), token->GetField());
}
