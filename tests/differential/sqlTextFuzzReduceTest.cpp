// The text fuzzer's reducer: a finding reduced keeps the batch's set-up
// whole and first (a valid text that calls the set-up's function is refused
// without it too, so dropping it would print a repro of another fault),
// while the texts after it still shrink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlTextFuzzReduce.h"

namespace {

using sqltextfuzz::TText;

TText T(const std::string& aSql) { return TText{aSql, false, {}}; }

std::vector<std::string> sqlOf(const std::vector<TText>& aTexts) {
  std::vector<std::string> out;
  for (const TText& t : aTexts) out.push_back(t.sql);
  return out;
}

const char* const kTable = "CREATE TABLE t1 (i INTEGER, s VARCHAR(24))";
const char* const kFunction = "CREATE FUNCTION fnest(a INTEGER) RETURNS INTEGER RETURN a + 1";

TEST(TextFuzzReduce, TheSetUpStaysWholeAndFirst) {
  // The finding shows whenever the last text calls fnest: with the set-up
  // or without it, as "a valid text refused" does.
  const auto stillFails = [](const std::vector<TText>& aTexts) {
    return !aTexts.empty() && aTexts.back().sql.find("fnest(") != std::string::npos;
  };
  const std::vector<TText> ran = {T(kTable), T(kFunction), T("INSERT INTO t1 VALUES (1, 'a')"),
                                  T("SELECT 1 FROM #DUMMY"), T("SELECT   fnest(fnest(1))   FROM #DUMMY")};
  for (std::size_t setUp : {std::size_t(1), std::size_t(2)}) {
    SCOPED_TRACE(setUp);
    const std::vector<std::string> got = sqlOf(sqltextfuzz::reduceTexts(ran, stillFails, 500, setUp));
    ASSERT_EQ(got.size(), setUp + 1);
    for (std::size_t i = 0; i < setUp; ++i) EXPECT_EQ(got[i], ran[i].sql);
    // The text of the finding shrank.
    EXPECT_NE(got.back().find("fnest("), std::string::npos);
    EXPECT_LT(got.back().size(), ran.back().sql.size());
  }
}

TEST(TextFuzzReduce, TextsAfterTheSetUpThatTheFindingNeedsStay) {
  // The finding needs a CREATE made after the set-up and the text after it.
  const auto stillFails = [](const std::vector<TText>& aTexts) {
    bool made = false;
    for (const TText& t : aTexts) {
      if (t.sql.find("CREATE VIEW vx") != std::string::npos) made = true;
      if (made && t.sql.find("boom") != std::string::npos) return true;
    }
    return false;
  };
  const std::vector<TText> ran = {T(kTable), T("SELECT 2 FROM #DUMMY"), T("CREATE VIEW vx AS SELECT i FROM t1"),
                                  T("SELECT 3 FROM #DUMMY"), T("SELECT boom FROM vx")};
  const std::vector<std::string> got = sqlOf(sqltextfuzz::reduceTexts(ran, stillFails, 500, 1));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], kTable);
  EXPECT_NE(got[1].find("CREATE VIEW vx"), std::string::npos);
  EXPECT_NE(got[2].find("boom"), std::string::npos);
}

}  // namespace
