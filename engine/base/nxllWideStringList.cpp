/*
 * Keeps a list of UTF-16 strings whose lookups and sorting use a swappable comparer. A swappable
 * transformer reshapes every string before TnxWideStringList stores it. Comparers either compare
 * raw code units or ask the platform for a locale comparison. Transformers copy, fold to
 * precomposed form, map case for a locale, truncate, or run a chain of others. TnxWideStrings
 * builds text, stream, file, name=value and assignment operations from a few per-item accessors,
 * and wraps bulk work in BeginUpdate/EndUpdate. TnxWideStringList stores items in a vector that
 * grows in steps and holds a live count below its size, searches sorted lists by binary search,
 * and holds back change events while an update is open.
 */
#include "nxllWideStringList.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "nxllList.h"
#include "nxllUtils.h"
#include "nxllWideString.h"
#include "plCollation.h"
#include "plErrors.h"
#include "plNormalize.h"
#include "plString.h"

// Raised by the locale mapping transformer's constructor when it is given flags it refuses.
NX_IMPLEMENT_EXCEPTION(EnxWideStringLocaleMappingTransformerException, EnxBaseException)

namespace {

// Class table entry whose Create builds a T from a locale and flags; bound into a comparer's class
// info so CreateOfClass can construct that class knowing only its ClassInfo.
template <class T>
const TnxWideStringCompareStringComparerClassFuncs compareStringFuncs{
    [](TnxWord32 aLocale, TnxWord32 aFlags) -> TnxBaseWideStringCompareStringComparer* {
      return platform::create<T>(aLocale, aFlags);
    }};

// The view points into s's own buffer, so it must not outlive s.
platform::UnicodeStringView viewOf(const TnxWideString& s) { return {s.data(), s.size()}; }

TnxWideString wideOf(platform::UnicodeStringView s) { return TnxWideString(s.begin(), s.end()); }

// The list's default code page marker is handed to the conversion helpers as 0; every other code
// page passes through unchanged.
TnxWord32 listCodePage(TnxWord32 aCodePage) { return aCodePage == nxWideStringsDefaultCodePage ? 0 : aCodePage; }

// Replaces the first "%d" in the text with the value in decimal and throws; "item %d" with -3
// becomes "item -3".
[[noreturn]] void formattedListError(const char* aText, std::int32_t aValue) {
  std::string text = aText;
  text.replace(text.find("%d"), 2, std::to_string(aValue));
  throw platform::StringListError(text);
}

// NUL, LF, VT, FF, CR, U+2028 and U+2029 each end a line when SetText splits text.
bool isLineBreak(char16_t c) {
  return c == 0 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x2028 || c == 0x2029;
}

// Index checks are unsigned: a negative index is out of range too.
bool outOfRange(std::int32_t aIndex, std::int32_t aLimit) {
  // With aLimit 3, index -1 casts to 4294967295 and index 3 equals the limit, so both fail in one
  // comparison.
  return static_cast<std::uint32_t>(aIndex) >= static_cast<std::uint32_t>(aLimit);
}

}  // namespace

// ---------------------------------------------------------------- comparers

PL_CLASS_INFO_IMPL(TnxWideStringComparer, TnxInterfacedObject, "TnxWideStringComparer", nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringByteComparer, TnxWideStringComparer, "TnxWideStringByteComparer",
                   &platform::factoryFor<TnxWideStringByteComparer>)
PL_CLASS_INFO_IMPL(TnxBaseWideStringCompareStringComparer, TnxWideStringComparer,
                   "TnxBaseWideStringCompareStringComparer", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxWideStringCompareStringWComparer, TnxBaseWideStringCompareStringComparer,
                         "TnxWideStringCompareStringWComparer", nullptr,
                         platform::bindClassTable(compareStringFuncs<TnxWideStringCompareStringWComparer>))

const TnxInterfaceEntry* TnxWideStringComparer::interfaceTable() const {
  // Maps InxWideStringComparer's IID to a cast of the object; the null pair ends the table.
  static const TnxInterfaceEntry table[] = {
      {&InxWideStringComparer::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         // Casting through TnxWideStringComparer first lets the compiler adjust the pointer to the
         // interface subobject.
         return static_cast<InxWideStringComparer*>(static_cast<TnxWideStringComparer*>(o));
       }},
      {nullptr, nullptr},
  };
  return table;
}

// Compares the shared prefix as raw bytes, then breaks ties by length, so "ab" against "abc" finds
// the 4 prefix bytes equal and puts the shorter string first.
std::int8_t TnxWideStringByteComparer::Compare(const TnxWideString& a, const TnxWideString& b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (std::int8_t r = nxCompareBytes(a.data(), b.data(), common * sizeof(char16_t)); r != 0) return r;
  return nxCompareInteger(static_cast<std::int32_t>(a.size()), static_cast<std::int32_t>(b.size()));
}

// Only classes registered with a compareStringFuncs table, such as
// TnxWideStringCompareStringWComparer, can be built this way; any other class fails the assert.
TnxBaseWideStringCompareStringComparer* TnxBaseWideStringCompareStringComparer::CreateOfClass(
    const platform::ClassInfo& aClass, TnxWord32 aLocale, TnxWord32 aFlags) {
  const auto* funcs = aClass.table<TnxWideStringCompareStringComparerClassFuncs>();
  nxAssert(funcs, "class without a CompareString constructor");
  return funcs->Create(aLocale, aFlags);
}

// An empty side is ordered by length alone: two empties are equal, and an empty string sorts
// before any non-empty one, without calling the platform.
std::int8_t TnxWideStringCompareStringWComparer::Compare(const TnxWideString& a, const TnxWideString& b) {
  if (a.empty() || b.empty())
    return nxCompareInteger(static_cast<std::int32_t>(a.size()), static_cast<std::int32_t>(b.size()));
  // The platform's result is narrowed to int8 and returned as is.
  try {
    return static_cast<std::int8_t>(platform::compareString(bwscscLocale, bwscscFlags, viewOf(a), viewOf(b)));
  } catch (const platform::OsError& e) {
    // A failed comparison must not pass for an order.
    nxRaiseOSError(e.code(), 0, u"TnxWideStringCompareStringWComparer.Compare/CompareStringW");
  }
}

// ------------------------------------------------------------- transformers

PL_CLASS_INFO_IMPL(TnxWideStringTransformer, TnxInterfacedObject, "TnxWideStringTransformer", nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringNullTransformer, TnxWideStringTransformer, "TnxWideStringNullTransformer",
                   &platform::factoryFor<TnxWideStringNullTransformer>)
PL_CLASS_INFO_IMPL(TnxWideStringFoldStringTransformer, TnxWideStringTransformer,
                   "TnxWideStringFoldStringTransformer", nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringPreComposeTransformer, TnxWideStringFoldStringTransformer,
                   "TnxWideStringPreComposeTransformer", &platform::factoryFor<TnxWideStringPreComposeTransformer>)
PL_CLASS_INFO_IMPL(TnxWideStringLocaleMappingTransformer, TnxWideStringTransformer,
                   "TnxWideStringLocaleMappingTransformer", nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringLowerCaseTransformer, TnxWideStringLocaleMappingTransformer,
                   "TnxWideStringLowerCaseTransformer", nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringUpperCaseTransformer, TnxWideStringLocaleMappingTransformer,
                   "TnxWideStringUpperCaseTransformer", nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringTruncateTransformer, TnxWideStringTransformer, "TnxWideStringTruncateTransformer",
                   nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringTransformerHub, TnxWideStringTransformer, "TnxWideStringTransformerHub", nullptr)

const TnxInterfaceEntry* TnxWideStringTransformer::interfaceTable() const {
  // Same scheme as the comparer table, for InxWideStringTransformer.
  static const TnxInterfaceEntry table[] = {
      {&InxWideStringTransformer::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         return static_cast<InxWideStringTransformer*>(static_cast<TnxWideStringTransformer*>(o));
       }},
      {nullptr, nullptr},
  };
  return table;
}

// Used as the list default, so a list built without a transformer stores strings unchanged.
void TnxWideStringNullTransformer::Transform(const TnxWideString& aInput, TnxWideString& aOutput) {
  aOutput = aInput;
}

// Empty input gives empty output without calling the platform.
void TnxWideStringFoldStringTransformer::Transform(const TnxWideString& aInput, TnxWideString& aOutput) {
  if (aInput.empty()) {
    aOutput.clear();
    return;
  }
  // Below U+0300, the first combining mark, every character is composed and
  // no two compose: such text, most words, stays as it is.
  if (wsfstFlags == platform::MAP_PRECOMPOSED &&
      std::all_of(aInput.begin(), aInput.end(), [](char16_t c) { return c < 0x300; })) {
    // The address check lets a caller pass one string as both input and output.
    if (&aOutput != &aInput) aOutput = aInput;
    return;
  }
  // The platform folds in one step; any failure is the measuring step's.
  platform::UnicodeString folded;
  try {
    folded = platform::foldString(wsfstFlags, viewOf(aInput));
  } catch (const platform::OsError& e) {
    nxRaiseOSError(e.code(), 0, u"TnxWideStringFoldStringTransformer.Transform/FoldStringW/1");
  }
  // Reached only when folding succeeded.
  aOutput = wideOf(folded);
}

// Fixing the flags to MAP_PRECOMPOSED is what enables the below-U+0300 fast path in Transform.
TnxWideStringPreComposeTransformer::TnxWideStringPreComposeTransformer()
    : TnxWideStringFoldStringTransformer(platform::MAP_PRECOMPOSED) {}

// LCMAP_SORTKEY is rejected here, so Transform never runs with it.
TnxWideStringLocaleMappingTransformer::TnxWideStringLocaleMappingTransformer(TnxWord32 aLocale, TnxWord32 aFlags)
    : wslmtLocale(aLocale), wslmtFlags(aFlags) {
  if (aFlags & platform::LCMAP_SORTKEY)
    throw EnxWideStringLocaleMappingTransformerException(
        nxErrNotSupported, u"LCMAP_SORTKEY is not supported by TnxWideStringLocaleMappingTransformer");
}

// Empty input is cleared without a mapping call; any other input is replaced by the locale mapping
// of the whole string.
void TnxWideStringLocaleMappingTransformer::Transform(const TnxWideString& aInput, TnxWideString& aOutput) {
  if (aInput.empty()) {
    aOutput.clear();
    return;
  }
  aOutput = wideOf(nxWideLCMapString(viewOf(aInput), wslmtLocale, wslmtFlags));
}

// Lower-case mapping with the given locale.
TnxWideStringLowerCaseTransformer::TnxWideStringLowerCaseTransformer(TnxWord32 aLocale)
    : TnxWideStringLocaleMappingTransformer(aLocale, platform::LCMAP_LOWERCASE) {}

// Upper-case mapping with the given locale.
TnxWideStringUpperCaseTransformer::TnxWideStringUpperCaseTransformer(TnxWord32 aLocale)
    : TnxWideStringLocaleMappingTransformer(aLocale, platform::LCMAP_UPPERCASE) {}

// Copies, then cuts to wsttMaxLength code units. If the last kept unit is a high surrogate, that
// unit goes too, so the result may be one unit shorter than the limit. With limit 3, "ab" plus a
// surrogate pair (4 units) keeps "ab".
void TnxWideStringTruncateTransformer::Transform(const TnxWideString& aInput, TnxWideString& aOutput) {
  if (&aOutput != &aInput) aOutput = aInput;
  const auto max = static_cast<std::size_t>(wsttMaxLength);
  if (aOutput.size() <= max) return;
  std::size_t keep = max;
  // Never keep half of a surrogate pair.
  if (keep > 0 && aOutput[keep - 1] >= 0xD800 && aOutput[keep - 1] <= 0xDBFF) --keep;
  aOutput.resize(keep);
}

// Null entries are skipped and the others kept in the given order, so Transform never meets a null
// part.
TnxWideStringTransformerHub::TnxWideStringTransformerHub(std::span<const TnxWideStringTransformerPtr> aTransformers) {
  wsthTransformers.reserve(aTransformers.size());
  for (const auto& t : aTransformers)
    if (t) wsthTransformers.push_back(t);
}

// Runs the parts in order, each reading the previous part's output. With parts A and B, A writes
// next from aInput and next swaps into current; B then reads current into next and swaps again,
// and the result is moved out.
void TnxWideStringTransformerHub::Transform(const TnxWideString& aInput, TnxWideString& aOutput) {
  // The first part reads the input itself, which is not copied; no part
  // is asked to write over its own input.
  const TnxWideString* from = &aInput;
  TnxWideString current, next;
  for (const auto& t : wsthTransformers) {
    // next is always a different object from *from, which is either aInput or current.
    t->Transform(*from, next);
    current.swap(next);
    from = &current;
  }
  // With no parts, from still points at aInput and the input is copied unchanged.
  if (from == &aInput) {
    if (&aOutput != &aInput) aOutput = aInput;
    return;
  }
  aOutput = std::move(current);
}

// ------------------------------------------------------------- TnxWideStrings

PL_CLASS_INFO_IMPL(TnxWideStrings, TnxObject, "TnxWideStrings", nullptr)
PL_CLASS_INFO_IMPL(TnxWideStringList, TnxWideStrings, "TnxWideStringList",
                   &platform::factoryFor<TnxWideStringList>)

TnxWideStrings::TnxWideStrings(TnxWideStringComparerPtr aComparer, TnxWideStringTransformerPtr aTransformer)
    : wsComparer(std::move(aComparer)), wsTransformer(std::move(aTransformer)) {
  // Defaults keep both members non-null, so CompareStrings and TransformString never check them.
  if (!wsComparer) wsComparer = nxNewWideStringComparer<TnxWideStringByteComparer>();
  if (!wsTransformer) wsTransformer = nxNewWideStringTransformer<TnxWideStringNullTransformer>();
}

// Opens an update on construction and closes it on destruction, recording how many exceptions were
// already in flight so the destructor can tell whether it runs during unwinding.
TnxWideStrings::UpdateBracket::UpdateBracket(TnxWideStrings& aList)
    : ubList(aList), ubExceptions(std::uncaught_exceptions()) {
  ubList.BeginUpdate();
}

// noexcept(false) lets a failure inside EndUpdate, such as a throwing change handler, reach the
// caller when nothing else is unwinding.
TnxWideStrings::UpdateBracket::~UpdateBracket() noexcept(false) {
  if (std::uncaught_exceptions() > ubExceptions) {
    // Unwinding already: the first failure is the one to report.
    try {
      ubList.EndUpdate();
    } catch (...) {
    }
  } else {
    ubList.EndUpdate();
  }
}

void TnxWideStrings::IndexError(std::int32_t aIndex) { formattedListError(platform::kListIndexErrorText, aIndex); }

void TnxWideStrings::SortedListError() { throw platform::StringListError(platform::kSortedListErrorText); }

void TnxWideStrings::DuplicateError() { throw platform::StringListError(platform::kDuplicateStringText); }

// Runs the list's transformer into a fresh string.
TnxWideString TnxWideStrings::Transformed(const TnxWideString& s) const {
  TnxWideString t;
  TransformString(s, t);
  return t;
}

// Base hooks do nothing: update state is ignored, capacity hints are dropped and no item carries
// an object. TnxWideStringList supplies its own versions.
void TnxWideStrings::SetUpdateState(bool) {}

void TnxWideStrings::SetCapacity(std::int32_t) {}

platform::TObject* TnxWideStrings::wsGetObject(std::int32_t) const { return nullptr; }

// Items are joined with nxWideLineSeparator, with no separator after the last one.
TnxWideString TnxWideStrings::GetText() const { return GetSeparatedText(nxWideLineSeparator); }

// Rebuilds the list inside one update. CR LF counts as one break, two breaks in a row give an
// empty line, and a break at the very end adds no empty last line. u"a\r\nb\n" gives "a" and "b";
// u"a\n\nb" gives "a", "" and "b"; empty text gives an empty list.
void TnxWideStrings::SetText(const TnxWideString& aText) {
  UpdateBracket bracket(*this);
  Clear();
  const std::size_t n = aText.size();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    if (!isLineBreak(aText[i])) {
      ++i;
      continue;
    }
    Add(TnxWideString(aText.begin() + static_cast<std::ptrdiff_t>(start), aText.begin() + static_cast<std::ptrdiff_t>(i)));
    // Skips the LF of a CR LF pair so it does not produce an extra empty line.
    if (aText[i] == 0x0D && i + 1 < n && aText[i + 1] == 0x0A) ++i;
    start = ++i;
  }
  // Text after the last break becomes the final line.
  if (start < n) Add(TnxWideString(aText.begin() + static_cast<std::ptrdiff_t>(start), aText.end()));
}

std::int8_t TnxWideStrings::CompareStrings(const TnxWideString& a, const TnxWideString& b) const {
  return wsComparer->Compare(a, b);
}

void TnxWideStrings::TransformString(const TnxWideString& s, TnxWideString& t) const {
  wsTransformer->Transform(s, t);
}

// Appends through Insert and returns the index it used; TnxWideStringList's Add may choose another
// index when sorted.
std::int32_t TnxWideStrings::Add(const TnxWideString& s) {
  const std::int32_t index = GetCount();
  Insert(index, s);
  return index;
}

std::int32_t TnxWideStrings::AddObject(const TnxWideString& s, platform::TObject* aObject) {
  const std::int32_t before = GetCount();
  const std::int32_t index = Add(s);
  // A string the duplicates rule dropped keeps the existing entry's object.
  if (GetCount() > before) wsPutObject(index, aObject);
  return index;
}

// One update spans the whole batch, so TnxWideStringList fires a single OnChanging/OnChange pair
// for it.
void TnxWideStrings::AddStrings(const platform::TStringList& aStrings, TnxWord32) {
  UpdateBracket bracket(*this);
  for (int i = 0; i < aStrings.count(); ++i) AddObject(wideOf(aStrings.strings(i)), aStrings.objects(i));
}

void TnxWideStrings::AddStrings(const TnxWideStrings& aStrings) {
  UpdateBracket bracket(*this);
  if (&aStrings == this) {
    // Adding to itself: take the items as they are before the first add.
    std::vector<TnxWideStringItem> items;
    for (std::int32_t i = 0; i < GetCount(); ++i) items.push_back({wsGetString(i), wsGetObject(i)});
    for (auto& item : items) AddObject(item.wsiString, item.wsiObject);
    return;
  }
  // Each source string goes through this list's transformer and duplicate rules, so the result can
  // hold fewer or different strings.
  for (std::int32_t i = 0; i < aStrings.GetCount(); ++i) AddObject(aStrings.wsGetString(i), aStrings.wsGetObject(i));
}

// Swaps through the put accessors, so each write passes the subclass's own checks and transformer.
void TnxWideStrings::Exchange(std::int32_t aIndex1, std::int32_t aIndex2) {
  UpdateBracket bracket(*this);
  const TnxWideString s1 = wsGetString(aIndex1);
  platform::TObject* o1 = wsGetObject(aIndex1);
  const TnxWideString s2 = wsGetString(aIndex2);
  platform::TObject* o2 = wsGetObject(aIndex2);
  wsPutString(aIndex1, s2);
  wsPutObject(aIndex1, o2);
  wsPutString(aIndex2, s1);
  wsPutObject(aIndex2, o1);
}

void TnxWideStrings::Move(std::int32_t aCurIndex, std::int32_t aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  // Checked first: a failing insert after the delete would lose the item.
  if (outOfRange(aCurIndex, GetCount())) IndexError(aCurIndex);
  // Checking aNewIndex against the count before the delete is enough: after it the insert also
  // accepts index == count, so moving 0 to 2 in a 3-item list deletes, then appends at 2.
  if (outOfRange(aNewIndex, GetCount())) IndexError(aNewIndex);
  UpdateBracket bracket(*this);
  const TnxWideString s = wsGetString(aCurIndex);
  platform::TObject* o = wsGetObject(aCurIndex);
  Delete(aCurIndex);
  InsertObject(aNewIndex, s, o);
}

// Separators go only between items; an empty list gives empty text.
TnxWideString TnxWideStrings::GetSeparatedText(const TnxWideString& aSeparators) const {
  TnxWideString result;
  const std::int32_t n = GetCount();
  for (std::int32_t i = 0; i < n; ++i) {
    if (i > 0) result.insert(result.end(), aSeparators.begin(), aSeparators.end());
    const TnxWideString s = wsGetString(i);
    result.insert(result.end(), s.begin(), s.end());
  }
  return result;
}

TnxWideString TnxWideStrings::GetSeparatedText(char16_t aSeparator) const {
  return GetSeparatedText(TnxWideString{aSeparator});
}

// The query is transformed first so it is compared in the same form the list stores; this is a
// linear scan that returns the first match or -1.
std::int32_t TnxWideStrings::IndexOf(const TnxWideString& s) const {
  const TnxWideString t = Transformed(s);
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (CompareStrings(wsGetString(i), t) == 0) return i;
  return -1;
}

// The Free guard releases the memory stream on every exit, including a throw from loading or
// parsing.
void TnxWideStrings::LoadFromFile(const std::string& aFileName, bool aForceUnicode, TnxWord32 aCodePage) {
  auto* stream = platform::create<TnxMemoryStream>();
  struct Free {
    TnxMemoryStream* s;
    ~Free() { platform::TObject::free(s); }
  } free{stream};
  stream->LoadFromFile(aFileName);
  LoadFromStream(*stream, aForceUnicode, aCodePage);
}

// Reads from the current position to the end. FF FE marks UTF-16 in host byte order and FE FF the
// swapped order, and either BOM is skipped. Without a BOM, aForceUnicode picks UTF-16; otherwise
// the bytes convert through the code page.
void TnxWideStrings::LoadFromStream(TStream& aStream, bool aForceUnicode, TnxWord32 aCodePage) {
  UpdateBracket bracket(*this);
  const std::int64_t n = aStream.Size() - aStream.Seek(0, soCurrent);
  // Nothing left to read yields an empty list instead of a zero-sized read.
  if (n <= 0) {
    SetText({});
    return;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(n));
  std::size_t offset = 0;
  bool unicode = aForceUnicode;
  bool swap = false;
  if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    unicode = true;
    offset = 2;
  } else if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    unicode = swap = true;
    offset = 2;
  }
  TnxWideString text;
  if (unicode) {
    // With a BOM and 7 bytes, 5 remain and give 2 units; the last byte is dropped.
    text.resize((bytes.size() - offset) / 2);  // an odd last byte is no unit
    std::copy_n(bytes.data() + offset, text.size() * 2, reinterpret_cast<std::uint8_t*>(text.data()));
    if (swap) nxSwapByteOrder(text.data(), text.size());
  } else {
    text = nxStringToWideString(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), listCodePage(aCodePage));
  }
  // SetText splits the decoded text into lines exactly as for text set directly.
  SetText(text);
}

// The whole text is built in memory and written in one step; the Free guard releases the stream on
// every exit.
void TnxWideStrings::SaveToFile(const std::string& aFileName, bool aUnicode, bool aWithBOM, TnxWord32 aCodePage) {
  auto* stream = platform::create<TnxMemoryStream>();
  struct Free {
    TnxMemoryStream* s;
    ~Free() { platform::TObject::free(s); }
  } free{stream};
  SaveToStream(*stream, aUnicode, aWithBOM, aCodePage);
  stream->SaveToFile(aFileName);
}

// The Unicode form writes an optional FF FE mark, then GetText's units; an empty list with
// aWithBOM writes only the mark.
void TnxWideStrings::SaveToStream(TStream& aStream, bool aUnicode, bool aWithBOM, TnxWord32 aCodePage) {
  if (aUnicode) {
    const TnxWideString text = GetText();
    if (aWithBOM) {
      const std::uint8_t bom[2] = {0xFF, 0xFE};
      aStream.WriteBuffer(bom, 2);
    }
    // x86-64: the units are little-endian in memory already.
    if (!text.empty()) aStream.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size() * 2));
    return;
  }
  // 8-bit code pages mostly lack U+2028 (it would become '?' and merge the
  // lines): their text breaks lines with CR LF, which loading splits alike.
  const std::string bytes = nxWideStringToString(GetSeparatedText(TnxWideString{u'\r', u'\n'}),
                                                 listCodePage(aCodePage));
  // An empty result writes nothing at all.
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Only the outermost call switches the state, and it does so before the counter rises, so
// TnxWideStringList's Changing still sees a count of 0 and fires.
void TnxWideStrings::BeginUpdate() {
  if (wsUpdateCount == 0) SetUpdateState(true);
  ++wsUpdateCount;
}

// An unmatched EndUpdate is ignored. The outermost close lowers the count to 0 first, so Changed
// fires its event.
void TnxWideStrings::EndUpdate() {
  if (wsUpdateCount <= 0) return;
  if (--wsUpdateCount == 0) SetUpdateState(false);
}

// These overloads convert views and 8-bit strings (through listCodePage) to TnxWideString and
// forward, so every check lives in the TnxWideString versions.
std::int32_t TnxWideStrings::Add(platform::UnicodeStringView s) { return Add(wideOf(s)); }

std::int32_t TnxWideStrings::Add(std::string_view s, TnxWord32 aCodePage) {
  return Add(nxStringToWideString(s, listCodePage(aCodePage)));
}

std::int32_t TnxWideStrings::AddObject(platform::UnicodeStringView s, platform::TObject* aObject) {
  return AddObject(wideOf(s), aObject);
}

std::int32_t TnxWideStrings::AddObject(std::string_view s, TnxWord32 aCodePage, platform::TObject* aObject) {
  return AddObject(nxStringToWideString(s, listCodePage(aCodePage)), aObject);
}

void TnxWideStrings::Insert(std::int32_t aIndex, platform::UnicodeStringView s) { Insert(aIndex, wideOf(s)); }

void TnxWideStrings::Insert(std::int32_t aIndex, std::string_view s, TnxWord32 aCodePage) {
  Insert(aIndex, nxStringToWideString(s, listCodePage(aCodePage)));
}

// The object is set at the same index the string went to; a sorted TnxWideStringList throws in
// Insert before anything changes.
void TnxWideStrings::InsertObject(std::int32_t aIndex, const TnxWideString& s, platform::TObject* aObject) {
  Insert(aIndex, s);
  wsPutObject(aIndex, aObject);
}

void TnxWideStrings::InsertObject(std::int32_t aIndex, platform::UnicodeStringView s, platform::TObject* aObject) {
  InsertObject(aIndex, wideOf(s), aObject);
}

void TnxWideStrings::InsertObject(std::int32_t aIndex, std::string_view s, TnxWord32 aCodePage,
                                  platform::TObject* aObject) {
  InsertObject(aIndex, nxStringToWideString(s, listCodePage(aCodePage)), aObject);
}

// Same count and each pair equal under this list's comparer, in order; objects are not compared.
bool TnxWideStrings::Equals(const TnxWideStrings* aStrings) const {
  nxAssert(aStrings, "Equals needs a list");
  const std::int32_t n = GetCount();
  if (aStrings->GetCount() != n) return false;
  for (std::int32_t i = 0; i < n; ++i)
    if (CompareStrings(wsGetString(i), aStrings->wsGetString(i)) != 0) return false;
  return true;
}

// A name is the text before a line's first '='. Lines without '=' never match, and the stored name
// part is compared as stored, without transforming it again; "key=v" matches "key".
std::int32_t TnxWideStrings::IndexOfName(const TnxWideString& aName) const {
  const TnxWideString t = Transformed(aName);
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    const TnxWideString s = wsGetString(i);
    const auto eq = std::find(s.begin(), s.end(), u'=');
    if (eq == s.end()) continue;  // no name at all
    if (CompareStrings(TnxWideString(s.begin(), eq), t) == 0) return i;
  }
  return -1;
}

// Compares pointers only and returns the first match, so nullptr finds the first item without an
// object.
std::int32_t TnxWideStrings::IndexOfObject(const platform::TObject* aObject) const {
  for (std::int32_t i = 0; i < GetCount(); ++i)
    if (wsGetObject(i) == aObject) return i;
  return -1;
}

// Empty when the line has no '='.
TnxWideString TnxWideStrings::wsGetName(std::int32_t aIndex) const {
  const TnxWideString s = wsGetString(aIndex);
  const auto eq = std::find(s.begin(), s.end(), u'=');
  return eq == s.end() ? TnxWideString{} : TnxWideString(s.begin(), eq);
}

// IndexOfName only returns lines that contain '=', so eq + 1 never passes the end; a missing name
// gives an empty value.
TnxWideString TnxWideStrings::wsGetValue(const TnxWideString& aName) const {
  const std::int32_t i = IndexOfName(aName);
  if (i < 0) return {};
  const TnxWideString s = wsGetString(i);
  const auto eq = std::find(s.begin(), s.end(), u'=');
  return TnxWideString(eq + 1, s.end());
}

// An empty value deletes the named line. Otherwise the line becomes "name=value", replacing the
// first line with that name or a newly appended one.
void TnxWideStrings::wsSetValue(const TnxWideString& aName, const TnxWideString& aValue) {
  std::int32_t i = IndexOfName(aName);
  if (aValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  bool added = false;
  if (i < 0) {
    const std::int32_t before = GetCount();
    // A sorted list that ignores duplicates may return an existing empty line's index without
    // adding, hence the count check.
    i = Add(TnxWideString{});
    added = GetCount() > before;
  }
  TnxWideString line = aName;
  line.push_back(u'=');
  line.insert(line.end(), aValue.begin(), aValue.end());
  try {
    wsPutString(i, line);
  } catch (...) {
    // A list that refuses the line keeps no empty one in its place.
    if (added) Delete(i);
    throw;
  }
}

// Copies strings and objects from another TnxWideStrings, or from a TStringList using the default
// code page. Anything else, nil included, throws a ConvertError naming both classes. The strings
// pass this list's transformer and duplicate rules.
void TnxWideStrings::Assign(const platform::TObject* aSource) {
  if (aSource == this) return;  // clearing first would empty the source
  if (const auto* wide = platform::objectAs<TnxWideStrings>(aSource)) {
    UpdateBracket bracket(*this);
    Clear();
    AddStrings(*wide);
    return;
  }
  if (const auto* list = platform::objectAs<platform::TStringList>(aSource)) {
    UpdateBracket bracket(*this);
    Clear();
    AddStrings(*list, nxWideStringsDefaultCodePage);
    return;
  }
  throw platform::ConvertError("Cannot assign a " + std::string(aSource ? aSource->className() : "nil") + " to a " +
                               std::string(className()));
}

// Into a TStringList, strings are converted with nxWideStringToStr. The End guard pairs
// beginUpdate with endUpdate even when an add throws. Into another TnxWideStrings, the target is
// cleared and refilled inside its own update.
void TnxWideStrings::AssignTo(platform::TObject* aDest) const {
  if (aDest == this) return;
  if (auto* list = platform::objectAs<platform::TStringList>(aDest)) {
    list->beginUpdate();
    struct End {
      platform::TStringList* l;
      ~End() { l->endUpdate(); }
    } end{list};
    list->clear();
    for (std::int32_t i = 0; i < GetCount(); ++i) list->addObject(nxWideStringToStr(wsGetString(i)), wsGetObject(i));
    return;
  }
  if (auto* wide = platform::objectAs<TnxWideStrings>(aDest)) {
    UpdateBracket bracket(*wide);
    wide->Clear();
    wide->AddStrings(*this);
    return;
  }
  throw platform::ConvertError("Cannot assign a " + std::string(className()) + " to a " +
                               std::string(aDest ? aDest->className() : "nil"));
}

// With no ancestor the list is stored when non-empty; against another TnxWideStrings only when
// they differ; against anything else always.
bool TnxWideStrings::WideStringsStored(const platform::TObject* aAncestor) const {
  if (!aAncestor) return GetCount() > 0;
  if (const auto* wide = platform::objectAs<TnxWideStrings>(aAncestor)) return !Equals(wide);
  return true;
}

// The whole list goes out as one string joined by nxWideLineSeparator, which ReadWideStrings
// splits back through SetText.
void TnxWideStrings::WriteWideStrings(TnxWriter& aWriter) const {
  const TnxWideString text = GetText();
  aWriter.WriteWideString_(viewOf(text));
}

// The one string read is split back into lines by SetText.
void TnxWideStrings::ReadWideStrings(TnxReader& aReader) {
  // ReadString takes exactly the four text kinds and refuses the rest.
  SetText(wideOf(aReader.ReadString()));
}

// ---------------------------------------------------------- TnxWideStringList

void TnxWideStringList::CheckIndex(std::int32_t aIndex) const {
  // Valid indexes are 0 to wslCount - 1; negative ones fail through the unsigned check.
  if (outOfRange(aIndex, wslCount)) IndexError(aIndex);
}

// Opening an update fires Changing and closing it fires Changed; both only reach handlers while
// wsUpdateCount is 0.
void TnxWideStringList::SetUpdateState(bool aUpdating) {
  if (aUpdating)
    Changing();
  else
    Changed();
}

void TnxWideStringList::Changed() {
  if (wsUpdateCount == 0 && OnChange) OnChange(this);
}

void TnxWideStringList::Changing() {
  if (wsUpdateCount == 0 && OnChanging) OnChanging(this);
}

// A negative capacity throws. A capacity below the count drops the trailing items, so 10 items
// with capacity 4 leave 4.
void TnxWideStringList::SetCapacity(std::int32_t aCapacity) {
  if (aCapacity < 0) formattedListError(nxListCapacityErrorText, aCapacity);
  wslList.resize(static_cast<std::size_t>(aCapacity));
  if (wslCount > aCapacity) wslCount = aCapacity;
}

// Returns a copy, unlike StringRef.
TnxWideString TnxWideStringList::wsGetString(std::int32_t aIndex) const { return StringRef(aIndex); }

// The reference stays valid only until the item or the vector changes.
const TnxWideString& TnxWideStringList::StringRef(std::int32_t aIndex) const {
  CheckIndex(aIndex);
  return wslList[static_cast<std::size_t>(aIndex)].wsiString;
}

// A sorted list refuses puts. The transform runs before Changing, so a failing transformer leaves
// no unmatched Changing event.
void TnxWideStringList::wsPutString(std::int32_t aIndex, const TnxWideString& s) {
  if (wslSorted) SortedListError();
  CheckIndex(aIndex);
  TnxWideString t = Transformed(s);
  Changing();
  wslList[static_cast<std::size_t>(aIndex)].wsiString = std::move(t);
  Changed();
}

platform::TObject* TnxWideStringList::wsGetObject(std::int32_t aIndex) const {
  CheckIndex(aIndex);
  return wslList[static_cast<std::size_t>(aIndex)].wsiObject;
}

void TnxWideStringList::wsPutObject(std::int32_t aIndex, platform::TObject* aObject) {
  CheckIndex(aIndex);
  Changing();
  wslList[static_cast<std::size_t>(aIndex)].wsiObject = aObject;
  Changed();
}

// An empty list does nothing and fires no events; swapping with a temporary vector releases the
// capacity as well.
void TnxWideStringList::Clear() {
  if (wslCount == 0) return;
  Changing();
  std::vector<TnxWideStringItem>().swap(wslList);
  wslCount = 0;
  Changed();
}

// Binary search over the live items. A comparer result other than -1 or 1 counts as equal, and
// with duplicates any equal item may be found. On a miss, aIndex is the insertion point: in
// "a","c", searching "b" ends with lo 1.
bool TnxWideStringList::FindTransformed(const TnxWideString& t, std::int32_t& aIndex) const {
  std::int32_t lo = 0;
  std::int32_t hi = wslCount - 1;
  while (lo <= hi) {
    const std::int32_t mid = (lo + hi) / 2;
    const std::int8_t c = CompareStrings(wslList[static_cast<std::size_t>(mid)].wsiString, t);
    if (c == -1) {
      lo = mid + 1;
    } else if (c == 1) {
      hi = mid - 1;
    } else {
      aIndex = mid;
      return true;
    }
  }
  aIndex = lo;
  return false;
}

// The query is transformed first, matching the stored form.
bool TnxWideStringList::Find(const TnxWideString& s, std::int32_t& aIndex) const {
  return FindTransformed(Transformed(s), aIndex);
}

// An unsorted list appends. A sorted one inserts at the found position; a duplicate returns the
// existing index under ignore, throws under error, and is otherwise inserted beside its equal.
std::int32_t TnxWideStringList::Add(const TnxWideString& s) {
  TnxWideString t = Transformed(s);
  std::int32_t index = wslCount;
  if (wslSorted && FindTransformed(t, index)) {
    if (wslDuplicates == platform::Duplicates::ignore) return index;
    if (wslDuplicates == platform::Duplicates::error) DuplicateError();
  }
  InsertItem(index, std::move(t));
  return index;
}

// Grows a full vector by 4 up to size 8, by 16 up to 64, then by a quarter: 0 becomes 4, 8 becomes
// 12, 12 becomes 28, 100 becomes 125.
void TnxWideStringList::InsertItem(std::int32_t aIndex, TnxWideString t) {
  Changing();
  if (static_cast<std::size_t>(wslCount) == wslList.size()) {
    const auto capacity = static_cast<std::int32_t>(wslList.size());
    const std::int32_t delta = capacity > 64 ? capacity / 4 : capacity > 8 ? 16 : 4;
    wslList.resize(static_cast<std::size_t>(capacity + delta));
  }
  const auto at = wslList.begin() + aIndex;
  // Shifts the items at aIndex and beyond up by one; the slot at wslCount exists because the
  // vector is larger than the count here.
  std::move_backward(at, wslList.begin() + wslCount, wslList.begin() + wslCount + 1);
  *at = TnxWideStringItem{std::move(t), nullptr};
  ++wslCount;
  Changed();
}

// Index may equal the count to append: with 3 items, 0 to 3 pass, while 4 and -1 fail.
void TnxWideStringList::Insert(std::int32_t aIndex, const TnxWideString& s) {
  if (wslSorted) SortedListError();
  if (static_cast<std::uint32_t>(aIndex) > static_cast<std::uint32_t>(wslCount)) IndexError(aIndex);
  InsertItem(aIndex, Transformed(s));
}

// Shifts later items down and resets the vacated last slot, releasing its string and clearing its
// object; the vector keeps its size.
void TnxWideStringList::Delete(std::int32_t aIndex) {
  CheckIndex(aIndex);
  Changing();
  const auto at = wslList.begin() + aIndex;
  std::move(at + 1, wslList.begin() + wslCount, at);
  --wslCount;
  wslList[static_cast<std::size_t>(wslCount)] = TnxWideStringItem{};
  Changed();
}

// Swaps whole items, strings and objects together, without calling the transformer.
void TnxWideStringList::Exchange(std::int32_t aIndex1, std::int32_t aIndex2) {
  CheckIndex(aIndex1);
  CheckIndex(aIndex2);
  Changing();
  std::swap(wslList[static_cast<std::size_t>(aIndex1)], wslList[static_cast<std::size_t>(aIndex2)]);
  Changed();
}

// A sorted list refuses any real move; moving an item onto itself stays a no-op.
void TnxWideStringList::Move(std::int32_t aCurIndex, std::int32_t aNewIndex) {
  if (aCurIndex != aNewIndex && wslSorted) SortedListError();
  TnxWideStrings::Move(aCurIndex, aNewIndex);
}

// Sorted lists use the binary search; others fall back to the linear scan.
std::int32_t TnxWideStringList::IndexOf(const TnxWideString& s) const {
  if (!wslSorted) return TnxWideStrings::IndexOf(s);
  std::int32_t index = -1;
  return Find(s, index) ? index : -1;
}

void TnxWideStringList::QuickSort(std::int32_t aLeft, std::int32_t aRight) {
  // Hoare partitioning around the middle item; the pivot index follows the
  // item when it is swapped. Recursing into the smaller part bounds the depth.
  while (aLeft < aRight) {
    std::int32_t i = aLeft;
    std::int32_t j = aRight;
    // Computing the middle from the span keeps aLeft + aRight from being summed.
    std::int32_t p = aLeft + (aRight - aLeft) / 2;
    auto str = [this](std::int32_t k) -> const TnxWideString& { return wslList[static_cast<std::size_t>(k)].wsiString; };
    do {
      while (CompareStrings(str(i), str(p)) < 0) ++i;
      while (CompareStrings(str(j), str(p)) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(wslList[static_cast<std::size_t>(i)], wslList[static_cast<std::size_t>(j)]);
        // After a swap the pivot item sits at the other index, so p follows it and later
        // comparisons use the same value.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurses into the smaller side and loops on the larger one.
    if (j - aLeft < aRight - i) {
      if (aLeft < j) QuickSort(aLeft, j);
      aLeft = i;
    } else {
      if (i < aRight) QuickSort(i, aRight);
      aRight = j;
    }
  }
}

// A list already marked sorted is in order, and fewer than two items need no work; otherwise the
// sort fires one Changing/Changed pair.
void TnxWideStringList::Sort() {
  if (wslSorted || wslCount < 2) return;
  Changing();
  QuickSort(0, wslCount - 1);
  Changed();
}

// Sort runs while wslSorted is still false, since Sort returns early for a sorted list. Turning
// sorting off leaves the current order.
void TnxWideStringList::SetSorted(bool aSorted) {
  if (aSorted == wslSorted) return;
  if (aSorted) Sort();
  wslSorted = aSorted;
}
