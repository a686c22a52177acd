// Value hashing and sets of distinct values: the one hash function that the
// hash join, DISTINCT aggregates and IN-list key ranges share, and the chained
// hash set that remembers which values were seen. Family of the module
// nxsqlCondExp.
//
// Hashing: numbers hash by value, so that every pair the variant equality
// calls equal meets in one bucket: a value that is an integer (any integer
// kind, Boolean, an integral floating value, currency or decimal) hashes as
// that integer, any other number by the double nearest to it. An integer that
// fits 32 bits (signed or unsigned) hashes to its low 32 bits, a wider one
// (or a double) to the XOR of its two 32-bit halves. Strings hash through
// their locale sort key (the descriptor's locale and flags, locale 0 and
// flags 0 without one), so strings that collate as equal meet as well.
// NULL, byte arrays and other kinds hash to 0.
//
// The set hashes numbers as above and text by its UTF-16 code units (its
// equality compares text exactly, so the locale sort key would only cost).
// It starts at 967 buckets and rehashes into a table about twice as
// large whenever it holds more than four entries per bucket; nothing reads
// the order inside the set.
//
// Thread safety: the functions keep no state; a set belongs to one node of
// one statement and is used by the thread executing it (no lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "nxllBase.h"
#include "plVariant.h"

class TnxLocaleDescriptor;

// h = c XOR (h rotated left by one) over the bytes up to the terminating zero.
std::uint32_t nxSqlSortKeyHash(const char* aKey);
// The same over exactly the given bytes (a zero byte ends it, too).
std::uint32_t nxSqlSortKeyHash(std::string_view aKey);

// aBuffer (optional, aBufferSize bytes) is space the caller reuses for every
// key it hashes; without it the routine finds its own. The answer does not
// depend on the buffer.
std::uint32_t nxSqlHashVariant(const platform::Variant& aValue, const TnxLocaleDescriptor* aLocale,
                               char* aBuffer = nullptr, std::size_t aBufferSize = 0);

class TnxSqlUniqueVariantList : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  static constexpr std::uint32_t kInitialBuckets = 967;

  // aLocaleDesc is not owned and may be nil.
  explicit TnxSqlUniqueVariantList(const TnxLocaleDescriptor* aLocaleDesc);
  ~TnxSqlUniqueVariantList() override;
  TnxSqlUniqueVariantList(const TnxSqlUniqueVariantList&) = delete;
  TnxSqlUniqueVariantList& operator=(const TnxSqlUniqueVariantList&) = delete;

  // True when aValue was not in the set (a copy is kept), False when an
  // equal value was.
  bool AddValue(const platform::Variant& aValue);
  // The same, taking the value over when it is kept.
  bool AddValue(platform::Variant&& aValue);
  void Clear();
  std::size_t Count() const { return FEntries.size(); }
  std::size_t BucketCount() const { return FHashTable.size(); }

 private:
  // Integers and doubles are kept in the entry itself, UTF-16 text in
  // FStrings, other values in FOthers (a set of a million numbers then takes
  // 24 MB, not 150).
  enum TEntryKind : std::uint8_t { ekInteger, ekDouble, ekString, ekOther };
  struct TSqlHashEntry {
    std::uint32_t Hash;
    std::int32_t Next;  // index of the next entry of the chain, -1 at its end
    TEntryKind Kind;
    union {
      std::int64_t Integer;
      double Double;
      std::int64_t Other;  // index into FStrings or FOthers
    };
  };
  bool Holds(const TSqlHashEntry& aEntry, const platform::Variant& aValue) const;
  std::uint32_t HashOf(const platform::Variant& aValue);
  template <class V>
  bool Add(V&& aValue);
  void Grow();

  const TnxLocaleDescriptor* FLocaleDesc;
  std::vector<std::int32_t> FHashTable;  // chain heads, -1 for empty
  std::vector<TSqlHashEntry> FEntries;
  std::vector<platform::Variant> FOthers;
  std::vector<nxString> FStrings;
  std::vector<char> FKeyBuffer;  // reused for string sort keys
};
