// Private helpers shared by the files of nxseFulltextEngineCursor: engine
// classes by name and checked casts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nxllBde.h"
#include "nxseFulltextEngineCursor.h"
#include "plErrors.h"

namespace nxFulltextCursor {

// A transformer's results by input: a cursor meets the same words again and
// again, and a locale mapping or a fold costs far more than a look-up. Holds
// at most kLimit results in a table of two-way sets made at first use; a
// newcomer takes the place of the older of its set. Belongs to one cursor
// engine, so to one thread at a time; the transformer it asks must be
// deterministic.
class TnxCachedTransformer final : public TnxWideStringTransformer {
  PL_CLASS_INFO_DECL()
 public:
  static constexpr std::size_t kLimit = 4096;
  explicit TnxCachedTransformer(TnxWideStringTransformerPtr aInner) : ctInner(std::move(aInner)) {}
  void Transform(const TnxWideString& aInput, TnxWideString& aOutput) override;
  // The transformed text without a copy: aInput itself when the transformer
  // leaves it as it is, else the cached text, valid until the next call.
  const TnxWideString& Apply(const TnxWideString& aInput);

 private:
  struct Slot {
    std::uint64_t hash = 0;
    bool used = false;
    bool same = false;  // the output equals the input
    TnxWideString input, output;
  };
  // FNV-1a over the units: words are short, and a general byte hash costs
  // more than the look-up it serves.
  static std::uint64_t Hash(const TnxWideString& aText) noexcept {
    std::uint64_t h = 14695981039346656037ull;
    for (const char16_t c : aText) h = (h ^ c) * 1099511628211ull;
    return h;
  }
  TnxWideStringTransformerPtr ctInner;
  std::vector<Slot> ctSlots;
  // Per set, the slot filled last.
  std::vector<std::uint8_t> ctNewest;
};

// aTransformer behind a cache; none stays none.
inline TnxWideStringTransformerPtr Cached(TnxWideStringTransformerPtr aTransformer) {
  if (!aTransformer) return aTransformer;
  return nxNewWideStringTransformer<TnxCachedTransformer>(std::move(aTransformer));
}

// The family's registries (defined in nxseFulltextEngineCursor.cpp).
TnxClassList& IndexClasses();
TnxClassList& ExtractorClasses();
TnxClassList& FilterClasses();
TnxClassList& TokenIndexClasses();

// The cursor engine class for a table engine: "TableEngine" replaced by
// "CursorEngine" (case ignored); none: the family's exception, 15503.
template <class Exception, class Funcs>
const Funcs& EngineFuncs(TnxClassList& aList, const platform::ClassInfo& aTableClass, const char16_t* aFamily) {
  std::string name(aTableClass.name);
  for (std::size_t i = 0; i + 11 <= name.size(); ++i)
    if (platform::sameTextAscii(std::string_view(name).substr(i, 11), "TableEngine")) {
      name.replace(i, 11, "CursorEngine");
      break;
    }
  const platform::ClassInfo* cls = nxFindClassIn(aList, name);
  const Funcs* funcs = cls ? cls->template table<Funcs>() : nullptr;
  if (!funcs)
    throw Exception(nxErrUnsupportedSubEngine, u"Unknown %s engine: \"%s\"",
                    {nxString(aFamily), platform::fromUtf8(name)});
  return *funcs;
}

template <class T>
T* CastOrRaise(platform::TObject* aObject) {
  if (!aObject) return nullptr;
  auto* result = platform::objectAs<T>(aObject);
  if (!result) throw platform::ConvertError("Invalid class typecast");
  return result;
}

// Frees an engine not yet kept by its owner.
template <class T>
struct Holder {
  T* h = nullptr;
  ~Holder() { platform::TObject::free(h); }
  T* release() { return std::exchange(h, nullptr); }
};

template <class T>
void FreeAll(std::vector<TnxOwned<T>>& aItems) noexcept {
  nxFreeAllAndClear(aItems);
}

}  // namespace nxFulltextCursor
