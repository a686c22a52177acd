// EXECUTE IMMEDIATE and the cursor statements, as scripts on a small table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

// One gives a single row (K = 1) for the final SELECT that reads locals back; Three holds two
// rows, and NoRows is empty.
class PSMDynamicTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"One", {{u"K", nxtInt32}}, {{platform::Variant(std::int32_t(1))}});
    MakeTable(u"Three", {{u"A", nxtInt32}, {u"B", nxtInt32}, {u"C", nxtInt32}},
              {{platform::Variant(std::int32_t(1)), platform::Variant(std::int32_t(10)),
                platform::Variant(std::int32_t(100))},
               {platform::Variant(std::int32_t(2)), platform::Variant(std::int32_t(20)),
                platform::Variant(std::int32_t(200))}});
    MakeTable(u"NoRows", {{u"A", nxtInt32}}, {});
  }
};

// Each case: the FETCH statements after OPEN, then the fetch status and the
// target read back ("NULL" when nothing was assigned).
TEST_F(PSMDynamicTest, FetchPositions) {
  const struct {
    const char* Name;
    const char16_t* Table;
    const char16_t* Fetches;
    // Row is "fetch status|x" as the final SELECT prints it.
    const char* Row;
  } cases[] = {
      {"no orientation right after OPEN", u"Three", u"FETCH FROM c INTO x;", "1|NULL"},
      {"NEXT gives the first row", u"Three", u"FETCH NEXT FROM c INTO x;", "0|1"},
      {"NEXT twice", u"Three", u"FETCH NEXT FROM c INTO x; FETCH NEXT FROM c INTO x;", "0|2"},
      {"NEXT on empty, then NEXT again", u"NoRows", u"FETCH NEXT FROM c INTO x; FETCH NEXT FROM c INTO x;",
       "1|NULL"},
      {"PRIOR right after OPEN", u"Three", u"FETCH PRIOR FROM c INTO x;", "1|NULL"},
      {"LAST then PRIOR", u"Three", u"FETCH LAST FROM c INTO x; FETCH PRIOR FROM c INTO x;", "0|1"},
      {"ABSOLUTE 0", u"Three", u"FETCH ABSOLUTE 0 FROM c INTO x;", "1|NULL"},
      {"ABSOLUTE -1", u"Three", u"FETCH ABSOLUTE -1 FROM c INTO x;", "0|2"},
      {"ABSOLUTE 3 on two rows", u"Three", u"FETCH ABSOLUTE 3 FROM c INTO x;", "1|NULL"},
      {"RELATIVE 2 right after OPEN", u"Three", u"FETCH RELATIVE 2 FROM c INTO x;", "0|2"},
      {"RELATIVE 0 re-reads the current row", u"Three",
       u"FETCH FIRST FROM c INTO x; SET x = 9; FETCH RELATIVE 0 FROM c INTO x;", "0|1"},
      {"RELATIVE -1 right after OPEN", u"Three", u"FETCH RELATIVE -1 FROM c INTO x;", "1|NULL"},
      {"CURRENT after FIRST", u"Three", u"FETCH FIRST FROM c INTO x; SET x = 7; FETCH CURRENT FROM c INTO x;",
       "0|1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    // Each script declares x and cursor c over the case's table, opens c, runs the case's fetches,
    // then reads @@FETCH_STATUS and x from One, so exactly one row comes back.
    const std::u16string text = u"DECLARE x INTEGER; DECLARE c CURSOR FOR SELECT * FROM " + std::u16string(k.Table) +
                                u"; OPEN c; " + k.Fetches + u" SELECT @@FETCH_STATUS, x FROM One";
    const TSqlOutcome out = Run(text);
    EXPECT_EQ(out.Code, 0) << out.Message;
    // For example, ABSOLUTE -1 over two rows lands on row 2, ABSOLUTE 3 is beyond them (status 1,
    // x untouched), and RELATIVE 0 re-reads row 1 over the SET x = 9.
    EXPECT_EQ(out.Rows, std::vector<std::string>{k.Row});
  }
}

TEST_F(PSMDynamicTest, CursorLoopOverATable) {
  // Over rows (1, 10) and (2, 20): s = 1 + 10 + 2 + 20 = 33 and n = 2; after the loop and CLOSE,
  // @@FETCH_STATUS reads -1.
  const TSqlOutcome out = Run(
      u"DECLARE a, b INTEGER; DECLARE s INTEGER DEFAULT 0; DECLARE n INTEGER DEFAULT 0;"
      u"DECLARE c CURSOR FOR SELECT A, B, C FROM Three;"
      u"OPEN c; FETCH FIRST FROM c INTO a, b;"
      u"WHILE @@FETCH_STATUS = 0 DO SET s = s + a + b; SET n = n + 1; FETCH NEXT FROM c INTO a, b; END WHILE;"
      u"CLOSE c; SELECT s, n, @@FETCH_STATUS FROM One");
  ASSERT_EQ(out.Code, 0) << out.Message;
  // Two targets for three columns: the third is ignored.
  EXPECT_EQ(out.Rows, std::vector<std::string>{"33|2|-1"});
}

TEST_F(PSMDynamicTest, CursorAndDynamicFailures) {
  const struct {
    const char* Name;
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {"undeclared cursor", u"OPEN nothere", "Cursor nothere is not defined"},
      {"not a cursor", u"DECLARE x INTEGER; OPEN x", "Cursor variable expected in line 1: x"},
      {"OPEN twice", u"DECLARE c CURSOR FOR SELECT * FROM One; OPEN c; OPEN c", "Cursor is already open"},
      {"FETCH from a closed cursor", u"DECLARE x INTEGER; DECLARE c CURSOR FOR SELECT * FROM One; FETCH FROM c INTO x",
       "Cursor is not open"},
      {"CLOSE twice", u"DECLARE c CURSOR FOR SELECT * FROM One; OPEN c; CLOSE c; CLOSE c", "Cursor is already closed"},
      {"too many targets", u"DECLARE x, y INTEGER; DECLARE c CURSOR FOR SELECT * FROM One; OPEN c;"
                           u"FETCH NEXT FROM c INTO x, y",
       "Too many fields specified in FETCH (more than source cursor has)"},
      {"ABSOLUTE of a text", u"DECLARE x INTEGER; DECLARE c CURSOR FOR SELECT * FROM One; OPEN c;"
                             u"FETCH ABSOLUTE 'a' FROM c INTO x",
       "Integer expression as argument to FETCH ABSOLUTE"},
      {"blank dynamic text", u"EXECUTE IMMEDIATE '  \r\n  '", "EXECUTE IMMEDIATE: Query argument is empty"},
      {"dynamic text of a number", u"EXECUTE IMMEDIATE 12",
       "Expression passed to EXECUTE IMMEDIATE must be of one of the character types"},
      {"the caller's local is not visible", u"DECLARE mine INTEGER DEFAULT 1; EXECUTE IMMEDIATE 'SET mine = 2'",
       "Could not resolve \"mine\""},
      {"a syntax error in the text", u"EXECUTE IMMEDIATE 'SELEC 1'", "Syntax error at line 1 pos 7"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    const TSqlOutcome out = Run(k.Text);
    EXPECT_NE(out.Code, 0);
    // The brackets in the failure output show any leading or trailing spaces in the message.
    EXPECT_NE(out.Message.find(k.Message), std::string::npos) << "[" << out.Message << "]";
  }
}

TEST_F(PSMDynamicTest, ExecuteImmediateRunsItsTextWithItsOwnLocals) {
  // The dynamic text declares its own local v = 4, so v * 2 gives 8, and K comes from One's single
  // row.
  const TSqlOutcome out = Run(u"EXECUTE IMMEDIATE 'DECLARE v INTEGER DEFAULT 4; SELECT v * 2, K FROM One'");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"8|1"});
  // In a run with no cursor at all, @@FETCH_STATUS also reads -1.
  const TSqlOutcome status = Run(u"CLOSE INACTIVE TABLES; SELECT @@FETCH_STATUS FROM One");
  ASSERT_EQ(status.Code, 0) << status.Message;
  EXPECT_EQ(status.Rows, std::vector<std::string>{"-1"});
}

}  // namespace
