#include "plCaseFold.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace platform {

char16_t toLowerSimple(char16_t aUnit) {
  return U16_IS_SURROGATE(aUnit) ? aUnit : static_cast<char16_t>(u_tolower(aUnit));
}

void toLowerSimple(UnicodeString& aText) {
  for (char16_t& c : aText) c = toLowerSimple(c);
}

int compareFoldCase(UnicodeStringView a, UnicodeStringView b) {
  // Names are mostly ASCII: there folding lowers A-Z and nothing else, so the
  // converter is not asked. A non-ASCII unit anywhere takes the full fold.
  const auto ascii = [](UnicodeStringView s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x80; });
  };
  if (ascii(a) && ascii(b)) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      const char16_t x = lower(a[i]);
      const char16_t y = lower(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
  }
  UErrorCode status = U_ZERO_ERROR;
  return u_strCaseCompare(a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()),
                          U_FOLD_CASE_DEFAULT, &status);
}

}  // namespace platform
