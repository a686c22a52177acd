// The SQL library's counted start-up (sql/engine), tested in a test program
// that starts nothing else of the SQL library: started twice and finalised
// twice it raises nothing, holds the keyword tree and the grammar until the last
// finalisation and frees them then (the sanitizer build checks for leaks);
// alone it starts everything a table needs.
#include "nxSQLLibrary.h"

#include <gtest/gtest.h>

#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxStartUpProbe.h"

namespace {

TEST(SqlLibraryStartUp, StartedTwiceAndFinalisedTwiceLeavesNothing) {
  ASSERT_EQ(nxSqlKeywordTree(), nullptr);
  ASSERT_FALSE(nxSqlGrammarStarted());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_THROW(nxSQLLibraryInitialize());
    ASSERT_NO_THROW(nxSQLLibraryInitialize());
    EXPECT_NE(nxSqlKeywordTree(), nullptr);
    EXPECT_TRUE(nxSqlGrammarStarted());
    nxSQLLibraryFinalize();
    EXPECT_NE(nxSqlKeywordTree(), nullptr);
    EXPECT_TRUE(nxSqlGrammarStarted());
    nxSQLLibraryFinalize();
    EXPECT_EQ(nxSqlKeywordTree(), nullptr);
    EXPECT_FALSE(nxSqlGrammarStarted());
  }
}

// The SQL library's start-up alone starts the engine libraries below it.
TEST(SqlLibraryStartUp, AloneSufficesToBuildOpenAndReadATable) {
  nxSQLLibraryInitialize();
  nxSQLLibraryInitialize();
  nxtest::buildOpenAndReadATable();
  nxSQLLibraryFinalize();
  nxtest::buildOpenAndReadATable();  // still started once
  nxSQLLibraryFinalize();
}

}  // namespace
