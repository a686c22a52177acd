// The dependency tests of DROP TABLE, column drop and column rename against
// stored triggers, functions, procedures and views, all made from SQL
// text; references inside WHILE bodies and CATCH handlers count. (An
// INSERT refers to its target table and its VALUES rows only, so the
// referrers read the table through SELECT.)
#include <gtest/gtest.h>

#include <string>

#include "nxSqlHarness.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

class DependencyTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"T", {{u"A", nxtInt32}, {u"B", nxtInt32}}, {{platform::Variant(std::int32_t(1)), platform::Variant()}});
    MakeTable(u"U", {{u"A", nxtInt32}}, {});
  }
  void Ok(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
  }
  std::string Failure(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_NE(out.Code, 0) << platform::toUtf8(nxString(aText));
    return out.Message;
  }
};

struct Referrer {
  const char* Kind;  // as the messages name it
  const char* Name;
  const char16_t* Create;
  const char16_t* Drop;
  bool Columns;  // a stored function protects its tables, not their columns
};

TEST_F(DependencyTest, StoredReferrersKeepTheTableAndItsColumns) {
  const Referrer referrers[] = {
      {"view", "RV", u"CREATE VIEW RV AS SELECT B FROM T", u"DROP VIEW RV", true},
      {"trigger", "RT", u"CREATE TRIGGER RT AFTER INSERT ON U BEGIN SELECT B FROM T; END",
       u"DROP TRIGGER RT", true},
      {"stored procedure", "RP",
       u"CREATE PROCEDURE RP() READS SQL DATA BEGIN DECLARE n INTEGER DEFAULT 0;"
       u" WHILE n < 1 DO SELECT B FROM T; SET n = n + 1; END WHILE; END",
       u"DROP PROCEDURE RP", true},
      {"stored procedure", "RC",
       u"CREATE PROCEDURE RC() READS SQL DATA BEGIN TRY SIGNAL 'x'; CATCH TRUE SELECT B FROM T; END; END",
       u"DROP PROCEDURE RC", true},
      {"user-defined function", "RF",
       u"CREATE FUNCTION RF() RETURNS TABLE READS SQL DATA BEGIN RETURN SELECT B FROM T; END", u"DROP FUNCTION RF", false},
  };
  for (const Referrer& r : referrers) {
    SCOPED_TRACE(r.Name);
    Ok(r.Create);
    const std::string from = std::string("It is referred to from the ") + r.Kind + " \"" + r.Name + "\"";
    const std::string table = Failure(u"DROP TABLE T");
    EXPECT_NE(table.find("The table \"T\" cannot be dropped. " + from), std::string::npos) << table;
    if (r.Columns) {
      const std::string dropped = Failure(u"ALTER TABLE T DROP COLUMN B RESTRICT");
      EXPECT_NE(dropped.find("The column \"T.B\" cannot be dropped. " + from), std::string::npos) << dropped;
      const std::string renamed = Failure(u"ALTER TABLE T ALTER COLUMN B RENAME TO C RESTRICT");
      EXPECT_NE(renamed.find("The column \"T.B\" cannot be renamed. " + from), std::string::npos) << renamed;
    }
    // A column the referrer does not name is free.
    Ok(u"ALTER TABLE T ALTER COLUMN A RENAME TO A2 RESTRICT");
    Ok(u"ALTER TABLE T ALTER COLUMN A2 RENAME TO A RESTRICT");
    Ok(r.Drop);
  }
  Ok(u"ALTER TABLE T ALTER COLUMN B RENAME TO C RESTRICT");
  Ok(u"DROP TABLE T");
}

TEST_F(DependencyTest, DropViewNamesTheProcedureThatSelectsFromIt) {
  Ok(u"CREATE VIEW V AS SELECT A FROM T");
  Ok(u"CREATE PROCEDURE P() READS SQL DATA BEGIN SELECT A FROM V; END");
  const std::string message = Failure(u"DROP VIEW V");
  EXPECT_NE(message.find("The view \"V\" cannot be dropped. It is referred to from the stored procedure \"P\""),
            std::string::npos)
      << message;
  Ok(u"CALL P()");
  Ok(u"DROP PROCEDURE P");
  Ok(u"DROP VIEW V");
}

}  // namespace
