// The merge join's record-reference lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "nxsqlTableExpMerge.h"
#include "plObject.h"

namespace {

// Frees the list through platform::TObject::free, the release matching platform::create, rather
// than unique_ptr's default delete.
struct RecPosDeleter {
  void operator()(TnxSqlRecPosList* p) const { platform::TObject::free(p); }
};

TEST(MergeJoinRecPosList, GrowsBy512KeepingEveryReferenceAndClearKeepsTheBuffer) {
  std::unique_ptr<TnxSqlRecPosList, RecPosDeleter> list(platform::create<TnxSqlRecPosList>());
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 0);
  struct Step {
    std::int32_t count, capacity;
  };
  // Capacity steps at the 1st, 513th and 1025th reference.
  const Step steps[] = {{1, 512}, {512, 512}, {513, 1024}, {1024, 1024}, {1025, 1536}};
  std::int32_t added = 0;
  for (const Step& s : steps) {
    while (added < s.count) {
      // 64-bit references: values beyond 32 bits must survive.
      list->Add((std::int64_t(added) << 33) + 7);
      ++added;
    }
    EXPECT_EQ(list->Count(), s.count);
    EXPECT_EQ(list->Capacity(), s.capacity);
  }
  // Each value is distinct and needs more than 32 bits: for i = 1 it is 2^33 + 7 = 8589934599. A
  // truncated or reordered buffer fails at the printed index.
  for (std::int32_t i = 0; i < added; ++i) ASSERT_EQ(list->Buffer()[i], (std::int64_t(i) << 33) + 7) << i;

  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Capacity(), 1536);
  // After Clear, the next Add writes slot 0 of the kept buffer, and a negative reference is stored
  // as it is.
  list->Add(-1);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Buffer()[0], -1);
}

}  // namespace
