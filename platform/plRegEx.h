// Regular expressions over UTF-16 text in PCRE syntax (PCRE2, 16-bit code
// units). Patterns are compiled in UTF mode with Unicode properties, so \w,
// \d and caseless matching know non-ASCII letters.
//
// Options: roIgnoreCase matches caselessly; roCompiled asks for the pattern
// to be compiled to machine code where the platform allows it (the
// interpreter runs otherwise, with the same results).
//
// Limits: a match gives up after kMatchLimit backtracking steps, kDepthLimit
// nested backtracking points or kHeapLimitKiB of working memory, so a
// pattern such as "(a+)+$" or a very long subject cannot run for ever or
// exhaust the stack; giving up raises RegExError naming the pattern.
//
// Failures raise RegExError: a pattern that does not compile (with the
// offset and reason), an exceeded limit, an unknown group name.
//
// Ownership and threads: a RegEx owns its compiled pattern and its match
// buffers; one thread at a time may call Search on it.
#pragma once

#include "plErrors.h"
#include "plString.h"

#include <cstdint>
#include <vector>

namespace platform {

class RegExError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

enum RegExOption : std::uint32_t { roIgnoreCase = 1, roCompiled = 2 };
using RegExOptions = std::uint32_t;

// A group's place in the subject: 0-based start and length in code units;
// Start is -1 for a group that took no part in the match.
struct RegExSpan {
  std::int32_t Start = -1;
  std::int32_t Length = 0;
};

class RegEx {
 public:
  static constexpr std::uint32_t kMatchLimit = 5'000'000;
  static constexpr std::uint32_t kDepthLimit = 100'000;
  static constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

  RegEx(UnicodeStringView aPattern, RegExOptions aOptions);
  ~RegEx();
  RegEx(const RegEx&) = delete;
  RegEx& operator=(const RegEx&) = delete;

  // The first match anywhere in aSubject (unanchored). False when there is
  // none; else aGroups holds the whole match at 0 and group i at i, for every
  // group the pattern defines.
  bool Search(UnicodeStringView aSubject, std::vector<RegExSpan>& aGroups);
  // Capturing groups the pattern defines (the whole match not counted).
  std::int32_t GroupCount() const;
  // The number of the named group; RegExError when the pattern has none of
  // that name.
  std::int32_t GroupNumber(UnicodeStringView aName) const;
  const UnicodeString& Pattern() const { return FPattern; }
  // True when the pattern runs as machine code.
  bool IsJitCompiled() const { return FJit; }

 private:
  struct Impl;
  UnicodeString FPattern;
  Impl* FImpl = nullptr;
  bool FJit = false;
};

}  // namespace platform
