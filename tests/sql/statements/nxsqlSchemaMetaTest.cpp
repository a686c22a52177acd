// The schema metatables over tables made by CREATE TABLE text: the keys,
// checks and references the statements made are listed under the names
// the statements gave them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

class SchemaMetaTest : public SqlHarness {
 protected:
  std::vector<std::string> Rows(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
    return sqlharness::sorted(out.Rows);
  }
};

TEST_F(SchemaMetaTest, KeysChecksAndReferencesOfCreateTableAreListed) {
  for (const char16_t* text :
       {u"CREATE TABLE M (ID INTEGER PRIMARY KEY, CODE VARCHAR(10) UNIQUE)",
        u"CREATE TABLE D (ID INTEGER PRIMARY KEY, M_ID INTEGER REFERENCES M (ID), Q INTEGER CHECK (Q > 0))"}) {
    TSqlOutcome out = Run(text);
    ASSERT_EQ(out.Code, 0) << out.Message;
  }
  EXPECT_EQ(Rows(u"SELECT TABLE_NAME, INDEX_NAME, INDEX_ALLOWSDUPS, INDEX_ISDEFAULT FROM #INDICES"),
            (std::vector<std::string>{"D|$SQL$FOREIGNKEY$DETAIL$INDEX#0$M|YES|FALSE",
                                      "D|$SQL$PRIMARYKEY$INDEX#0|NO (NULLS IGNORED)|TRUE",
                                      "D|Sequential Access Index|NO|FALSE",
                                      "M|$SQL$PRIMARYKEY$INDEX#0|NO (NULLS IGNORED)|TRUE",
                                      "M|$SQL$UNIQUE$INDEX#0|NO (NULLS IGNORED)|FALSE",
                                      "M|Sequential Access Index|NO|FALSE"}));
  EXPECT_EQ(Rows(u"SELECT CHECK_CONSTRAINT_TABLE_NAME, CHECK_CONSTRAINT_CHECK_CLAUSE FROM #CHECK_CONSTRAINTS"),
            std::vector<std::string>{"D|Q > 0"});
  EXPECT_EQ(Rows(u"SELECT FK_CONSTRAINT_TABLE_NAME, FK_CONSTRAINT_REFERENCES_TABLE_NAME,"
                 u" FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME, FK_CONSTRAINT_UPDATE_RULE, FK_CONSTRAINT_DELETE_RULE"
                 u" FROM #FOREIGNKEY_CONSTRAINTS"),
            std::vector<std::string>{"D|M|$SQL$PRIMARYKEY$INDEX#0|RESTRICT|RESTRICT"});
  EXPECT_EQ(Rows(u"SELECT FIELD_NAME, FIELD_TYPE_SQL, FIELD_REQUIRED FROM #FIELDS WHERE TABLE_NAME = 'D'"),
            (std::vector<std::string>{"ID|INTEGER|TRUE", "M_ID|INTEGER|FALSE", "Q|INTEGER|FALSE"}));
  // With the plan log on, the access path of a metatable that keeps no rows
  // of its own is logged too.
  const TSqlOutcome logged = Run(u"#L+ SELECT FIELD_NAME FROM #FIELDS WHERE TABLE_NAME = 'D'");
  ASSERT_EQ(logged.Code, 0) << logged.Message;
  EXPECT_EQ(sqlharness::sorted(logged.Rows), (std::vector<std::string>{"ID", "M_ID", "Q"}));
  EXPECT_NE(logged.Log.find("Using access path:"), std::string::npos) << logged.Log;
  // Dropping the detail table takes its reference and check from the lists.
  TSqlOutcome drop = Run(u"DROP TABLE D");
  ASSERT_EQ(drop.Code, 0) << drop.Message;
  EXPECT_TRUE(Rows(u"SELECT FK_CONSTRAINT_NAME FROM #FOREIGNKEY_CONSTRAINTS").empty());
  EXPECT_TRUE(Rows(u"SELECT CHECK_CONSTRAINT_NAME FROM #CHECK_CONSTRAINTS").empty());
}

}  // namespace
