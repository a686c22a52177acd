#include "plRegEx.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <string>

namespace platform {

namespace {

std::string regExPatternText(const UnicodeString& aPattern) { return "\"" + toUtf8(aPattern) + "\""; }

std::string regExErrorText(int aCode) {
  PCRE2_UCHAR16 buffer[256];
  const int n = pcre2_get_error_message_16(aCode, buffer, sizeof buffer / sizeof buffer[0]);
  if (n < 0) return "error " + std::to_string(aCode);
  return toUtf8(UnicodeStringView(reinterpret_cast<const char16_t*>(buffer), std::size_t(n)));
}

}  // namespace

struct RegEx::Impl {
  pcre2_code_16* Code = nullptr;
  pcre2_match_data_16* Data = nullptr;
  pcre2_match_context_16* Context = nullptr;
  pcre2_jit_stack_16* JitStack = nullptr;

  ~Impl() {
    if (JitStack) pcre2_jit_stack_free_16(JitStack);
    if (Context) pcre2_match_context_free_16(Context);
    if (Data) pcre2_match_data_free_16(Data);
    if (Code) pcre2_code_free_16(Code);
  }
};

RegEx::RegEx(UnicodeStringView aPattern, RegExOptions aOptions) : FPattern(aPattern), FImpl(new Impl) {
  try {
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (aOptions & roIgnoreCase) options |= PCRE2_CASELESS;
    int code = 0;
    PCRE2_SIZE offset = 0;
    FImpl->Code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(FPattern.data()), FPattern.size(), options, &code,
                                   &offset, nullptr);
    if (!FImpl->Code)
      throw RegExError("Error in regular expression " + regExPatternText(FPattern) + " at offset " +
                       std::to_string(offset) + ": " + regExErrorText(code));
    FImpl->Data = pcre2_match_data_create_from_pattern_16(FImpl->Code, nullptr);
    FImpl->Context = pcre2_match_context_create_16(nullptr);
    if (!FImpl->Data || !FImpl->Context) throw RegExError("Out of memory for regular expression");
    pcre2_set_match_limit_16(FImpl->Context, kMatchLimit);
    pcre2_set_depth_limit_16(FImpl->Context, kDepthLimit);
    pcre2_set_heap_limit_16(FImpl->Context, kHeapLimitKiB);
    // Where JIT is not available the interpreter runs the same pattern.
    if ((aOptions & roCompiled) && pcre2_jit_compile_16(FImpl->Code, PCRE2_JIT_COMPLETE) == 0) {
      FImpl->JitStack = pcre2_jit_stack_create_16(32 * 1024, 1024 * 1024, nullptr);
      if (FImpl->JitStack) {
        pcre2_jit_stack_assign_16(FImpl->Context, nullptr, FImpl->JitStack);
        FJit = true;
      }
    }
  } catch (...) {
    delete FImpl;
    throw;
  }
}

RegEx::~RegEx() { delete FImpl; }

bool RegEx::Search(UnicodeStringView aSubject, std::vector<RegExSpan>& aGroups) {
  aGroups.clear();
  // An empty view may carry no address; PCRE wants one.
  static const char16_t kEmpty[1] = {0};
  const char16_t* subject = aSubject.empty() ? kEmpty : aSubject.data();
  const int rc = pcre2_match_16(FImpl->Code, reinterpret_cast<PCRE2_SPTR16>(subject), aSubject.size(), 0,
                                0, FImpl->Data, FImpl->Context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_JIT_STACKLIMIT)
    throw RegExError("Regular expression " + regExPatternText(FPattern) +
                     " exceeded its matching limit: " + regExErrorText(rc));
  if (rc < 0) throw RegExError("Regular expression " + regExPatternText(FPattern) + " failed: " + regExErrorText(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer_16(FImpl->Data);
  const std::int32_t groups = GroupCount() + 1;
  aGroups.resize(std::size_t(groups));
  for (std::int32_t i = 0; i < groups; ++i) {
    // Groups past rc took no part; their slots are unset.
    if (i >= rc || ov[2 * i] == PCRE2_UNSET) continue;
    aGroups[std::size_t(i)].Start = std::int32_t(ov[2 * i]);
    aGroups[std::size_t(i)].Length = std::int32_t(ov[2 * i + 1] - ov[2 * i]);
  }
  return true;
}

std::int32_t RegEx::GroupCount() const {
  std::uint32_t n = 0;
  pcre2_pattern_info_16(FImpl->Code, PCRE2_INFO_CAPTURECOUNT, &n);
  return std::int32_t(n);
}

std::int32_t RegEx::GroupNumber(UnicodeStringView aName) const {
  const UnicodeString name(aName);
  const int n = pcre2_substring_number_from_name_16(FImpl->Code, reinterpret_cast<PCRE2_SPTR16>(name.c_str()));
  if (n < 0)
    throw RegExError("Regular expression " + regExPatternText(FPattern) + " has no group named \"" + toUtf8(name) +
                     "\"");
  return n;
}

}  // namespace platform
