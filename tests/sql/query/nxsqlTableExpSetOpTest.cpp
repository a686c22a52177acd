// UNION, EXCEPT and INTERSECT with and without ALL from SQL text on the real
// server: duplicates, NULLs and letter case, precedence and nesting, type
// widening, the refusals with their messages, the transaction level of a set
// operation inside an explicit transaction, INSERT from a set operation and
// the filter refusals of a table expression.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlEngine.h"
#include "nxsqlTableExp.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

const Variant kNull;

class SetOpTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    const auto row = [](const Variant& a, const Variant& s) { return std::vector<Variant>{a, s}; };
    const Variant n1(std::int32_t(1)), n2(std::int32_t(2)), n3(std::int32_t(3)), n4(std::int32_t(4)),
        n5(std::int32_t(5)), n6(std::int32_t(6));
    const Variant a(u"a"), b(u"b"), e(u"e"), f(u"f"), n(u"n"), bigA(u"A");
    // x: (1,a) three times, (2,b) twice, (NULL,n) twice, (3,A), (4,NULL).
    MakeTable(u"x", {{u"a", nxtInt32}, {u"s", nxtNullString, 10}},
              {row(n1, a), row(n1, a), row(n1, a), row(n2, b), row(n2, b), row(kNull, n), row(kNull, n),
               row(n3, bigA), row(n4, kNull)});
    // y: (1,a), (2,b) three times, (NULL,n), (3,a), (5,e).
    MakeTable(u"y", {{u"a", nxtInt32}, {u"s", nxtNullString, 10}},
              {row(n1, a), row(n2, b), row(n2, b), row(n2, b), row(kNull, n), row(n3, a), row(n5, e)});
    // z: (2,b) twice, (5,e), (6,f), (NULL,n).
    MakeTable(u"z", {{u"a", nxtInt32}, {u"s", nxtNullString, 10}},
              {row(n2, b), row(n2, b), row(n5, e), row(n6, f), row(kNull, n)});
    MakeTable(u"m", {{u"a", nxtInt32}, {u"doc", nxtBlob}}, {row(n1, kNull), row(n2, kNull)});
    MakeTable(u"bo", {{u"b", nxtBoolean}},
              {{Variant(true)}, {Variant(true)}, {Variant(false)}, {kNull}, {kNull}});
    MakeTable(u"w", {{u"a", nxtInt32}}, {});
    MakeTable(u"ws", {{u"s", nxtNullString, 10}}, {});
  }

  std::vector<std::string> Rows(std::u16string_view aQuery) {
    const TSqlOutcome out = Run(aQuery);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return sorted(out.Rows);
  }
};

TEST_F(SetOpTest, RowsOfEachOperation) {
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // Rows that differ only in letter case stay apart; two NULLs in the
      // same column are one row.
      {u"SELECT a, s FROM x UNION SELECT a, s FROM y",
       {"1|a", "2|b", "NULL|n", "3|A", "4|NULL", "3|a", "5|e"}},
      {u"SELECT a, s FROM x UNION ALL SELECT a, s FROM y",
       {"1|a", "1|a", "1|a", "2|b", "2|b", "NULL|n", "NULL|n", "3|A", "4|NULL", "1|a", "2|b", "2|b", "2|b",
        "NULL|n", "3|a", "5|e"}},
      // EXCEPT yields distinct rows; EXCEPT ALL takes one copy per row of the
      // right side, and rows the right side lacks keep all their copies.
      {u"SELECT a, s FROM x EXCEPT SELECT a, s FROM y", {"3|A", "4|NULL"}},
      {u"SELECT a, s FROM x EXCEPT ALL SELECT a, s FROM y", {"1|a", "1|a", "NULL|n", "3|A", "4|NULL"}},
      {u"SELECT a, s FROM x EXCEPT SELECT a, s FROM x", {}},
      {u"SELECT a, s FROM x INTERSECT SELECT a, s FROM y", {"1|a", "2|b", "NULL|n"}},
      {u"SELECT a, s FROM x INTERSECT ALL SELECT a, s FROM y", {"1|a", "2|b", "2|b", "NULL|n"}},
      {u"SELECT a, s FROM y INTERSECT ALL SELECT a, s FROM x", {"1|a", "2|b", "2|b", "NULL|n"}},
      // INTERSECT binds tighter than UNION and EXCEPT.
      {u"SELECT a, s FROM x UNION SELECT a, s FROM y INTERSECT SELECT a, s FROM z",
       {"1|a", "2|b", "NULL|n", "3|A", "4|NULL", "5|e"}},
      {u"SELECT a, s FROM z EXCEPT ALL SELECT a, s FROM y INTERSECT ALL SELECT a, s FROM x", {"5|e", "6|f"}},
      // A UNION removes the duplicates an earlier UNION ALL let in; a UNION
      // ALL after a UNION keeps those it brings.
      {u"SELECT a, s FROM x UNION ALL SELECT a, s FROM y UNION SELECT a, s FROM z",
       {"1|a", "2|b", "NULL|n", "3|A", "4|NULL", "3|a", "5|e", "6|f"}},
      {u"SELECT a, s FROM x UNION SELECT a, s FROM y UNION ALL SELECT a, s FROM z",
       {"1|a", "2|b", "NULL|n", "3|A", "4|NULL", "3|a", "5|e", "2|b", "2|b", "5|e", "6|f", "NULL|n"}},
      // Left to right, and parentheses first.
      {u"SELECT a, s FROM y EXCEPT SELECT a, s FROM z UNION ALL SELECT a, s FROM z WHERE a = 6",
       {"1|a", "3|a", "6|f"}},
      {u"SELECT a, s FROM y EXCEPT (SELECT a, s FROM z INTERSECT SELECT a, s FROM x)", {"1|a", "3|a", "5|e"}},
      {u"(SELECT a FROM x INTERSECT ALL SELECT a FROM y) EXCEPT ALL SELECT a FROM z", {"1", "3"}},
      {u"(SELECT a FROM x UNION SELECT a FROM y) EXCEPT SELECT a FROM z", {"1", "3", "4"}},
      {u"(SELECT a FROM x UNION DISTINCT SELECT a FROM y)", {"1", "2", "NULL", "3", "4", "5"}},
      {u"SELECT a FROM z INTERSECT DISTINCT SELECT a FROM y EXCEPT DISTINCT SELECT a FROM x WHERE a = 2", {"NULL", "5"}},
      // Columns of other types are matched row by row.
      {u"SELECT b FROM bo EXCEPT ALL SELECT b FROM bo WHERE b = TRUE", {"FALSE", "NULL", "NULL"}},
      {u"SELECT b FROM bo INTERSECT SELECT b FROM bo WHERE b IS NULL OR b = FALSE", {"FALSE", "NULL"}},
      {u"SELECT b, a FROM bo, z WHERE a = 6 EXCEPT SELECT b, 6 FROM bo WHERE b = TRUE", {"FALSE|6", "NULL|6"}},
      // Only the column count matters: the names come from the first operand.
      {u"SELECT a, s FROM x WHERE a = 4 UNION SELECT a, s FROM x WHERE a > 3", {"4|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    EXPECT_EQ(Rows(c.sql), sorted(c.rows));
  }
}

TEST_F(SetOpTest, DerivedSetOperationsJoinWithTheirColumns) {
  // The derived table's columns are found whichever operand or term made
  // its result: "d.*" over a join lists them.
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT d.* FROM (SELECT a FROM x INTERSECT SELECT a FROM y) d JOIN z ON d.a = z.a", {"2", "2"}},
      {u"SELECT d.* FROM (SELECT a FROM x UNION SELECT a FROM y) d JOIN z ON d.a = z.a", {"2", "2", "5"}},
      {u"SELECT d.* FROM (SELECT a FROM x EXCEPT SELECT a FROM z) d JOIN y ON d.a = y.a", {"1", "3"}},
      {u"SELECT d.* FROM (SELECT a FROM y UNION SELECT a FROM x INTERSECT SELECT a FROM z) d JOIN z ON d.a = z.a",
       {"2", "2", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    EXPECT_EQ(Rows(c.sql), sorted(c.rows));
  }
}

// A derived set operation with an operand that reads the outer row is made
// anew for each outer row, whichever operand or term reads it.
TEST_F(SetOpTest, DerivedSetOperationOverAnOuterRowAnswersEachRow) {
  MakeTable(u"o", {{u"id", nxtInt32}},
            {{Variant(std::int32_t(1))}, {Variant(std::int32_t(2))}, {Variant(std::int32_t(3))}});
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT o.id, (SELECT COUNT(*) FROM (SELECT a FROM x WHERE x.a <= o.id UNION SELECT a FROM z WHERE a = 6) "
       u"AS d) FROM o",
       {"1|2", "2|3", "3|4"}},
      {u"SELECT o.id, (SELECT COUNT(*) FROM (SELECT a FROM y EXCEPT SELECT a FROM x WHERE x.a <= o.id) AS d) FROM o",
       {"1|4", "2|3", "3|2"}},
      {u"SELECT o.id, (SELECT COUNT(*) FROM (SELECT a FROM y INTERSECT SELECT a FROM x WHERE x.a <= o.id) AS d) "
       u"FROM o",
       {"1|1", "2|2", "3|3"}},
      // INTERSECT before UNION: z's rows and those of y within x's first ids.
      {u"SELECT o.id, (SELECT COUNT(*) FROM (SELECT a FROM z UNION SELECT a FROM y INTERSECT SELECT a FROM x "
       u"WHERE x.a <= o.id) AS d) FROM o",
       {"1|5", "2|5", "3|6"}},
      {u"SELECT o.id FROM o WHERE o.id IN (SELECT d.a FROM (SELECT a FROM y WHERE y.a >= o.id EXCEPT ALL "
       u"SELECT a FROM z) AS d)",
       {"1", "2", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    EXPECT_EQ(Rows(c.sql), sorted(c.rows));
  }
}

TEST_F(SetOpTest, ResultColumnsTakeTheFirstNamesAndAWidenedType) {
  const TSqlOutcome out = Run(u"SELECT a AS first, s FROM x WHERE a = 1 UNION SELECT 2.5, 'wide' FROM z WHERE a = 6");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Columns, (std::vector<std::string>{"first", "s"}));
  EXPECT_EQ(out.Types[0], nxtDouble);
  EXPECT_EQ(sorted(out.Rows), sorted({"1|a", "2.5|wide"}));
}

// The other operand of an EXCEPT or INTERSECT meets the result's rows as
// values of the widened type, as the rows copied into it do: a BIGINT beyond
// 2^53 rounds to the DOUBLE PRECISION it became in the result.
TEST_F(SetOpTest, OtherOperandsMatchAsValuesOfTheWidenedType) {
  MakeTable(u"g", {{u"b", nxtInt64}}, {{Variant(std::int64_t(1))}, {Variant(std::int64_t(9007199254740993))}});
  MakeTable(u"d", {{u"f", nxtDouble}}, {{Variant(0.5)}, {Variant(9007199254740992.0)}});
  MakeTable(u"wd", {{u"f", nxtDouble}}, {});
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT f FROM d WHERE f < 1 UNION ALL SELECT b FROM g EXCEPT ALL SELECT b FROM g", {"0.5"}},
      {u"SELECT f FROM d WHERE f < 1 UNION SELECT b FROM g EXCEPT SELECT b FROM g", {"0.5"}},
      {u"SELECT f FROM d EXCEPT SELECT b FROM g", {"0.5"}},
      {u"SELECT b FROM g EXCEPT SELECT f FROM d", {"1"}},
      {u"SELECT COUNT(*) FROM (SELECT f FROM d INTERSECT SELECT b FROM g) AS i", {"1"}},
      {u"SELECT COUNT(*) FROM (SELECT f FROM d INTERSECT ALL SELECT b FROM g) AS i", {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    EXPECT_EQ(Rows(c.sql), sorted(c.rows));
    // Again through the tree the first run left, and inside an explicit
    // transaction, where the set operation's level is a nested one.
    EXPECT_EQ(Rows(c.sql), sorted(c.rows));
    ASSERT_EQ(Run(u"DELETE FROM wd").Code, 0);
    const TSqlOutcome out = Run(u"START TRANSACTION; INSERT INTO wd " + std::u16string(c.sql) + u"; COMMIT");
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(Rows(u"SELECT f FROM wd"), sorted(c.rows));
  }
}

TEST_F(SetOpTest, RefusalsWithTheirMessages) {
  struct Case {
    const char16_t* sql;
    std::string message;
  };
  const Case cases[] = {
      {u"SELECT a FROM x UNION SELECT a, s FROM y",
       "Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"SELECT a FROM x UNION SELECT a,  s FROM y\""},
      // The text names each operation.
      {u"SELECT a FROM x EXCEPT ALL SELECT a, s FROM y INTERSECT ALL SELECT a, s FROM z",
       "Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"SELECT a FROM x EXCEPT ALL SELECT a,  s FROM y "
       "INTERSECT ALL SELECT a,  s FROM z\""},
      {u"SELECT a, s FROM x INTERSECT SELECT a FROM y",
       "Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"SELECT a,  s FROM x INTERSECT SELECT a FROM y\""},
      {u"SELECT a FROM x UNION SELECT doc FROM m",
       "Union/except/intersect error: Types INTEGER and BINARY LARGE OBJECT are not compatible. Fields a / doc"},
      {u"SELECT a, doc FROM m EXCEPT SELECT a, doc FROM m",
       "All columns participating in an EXCEPT statement must be sortable (doc)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    EXPECT_NE(out.Code, 0);
    EXPECT_NE(out.Message.find(c.message), std::string::npos) << out.Message;
  }
  // The same BLOB columns unite with ALL; without ALL the duplicates would
  // have to be sorted out.
  EXPECT_EQ(Rows(u"SELECT a, doc FROM m UNION ALL SELECT a, doc FROM m").size(), 4u);
  const TSqlOutcome distinct = Run(u"SELECT a, doc FROM m UNION SELECT a, doc FROM m");
  EXPECT_NE(distinct.Message.find("Columns of large object type are not allowed in contexts where ordering is "
                                  "required: doc."),
            std::string::npos)
      << distinct.Message;
}

// A failed set operation rolls back its own level only: the user's explicit
// transaction stays open with its changes, and its COMMIT succeeds.
TEST_F(SetOpTest, FailureInsideAnExplicitTransactionLeavesItOpen) {
  const char16_t* failing[] = {
      u"SELECT a, doc FROM m EXCEPT SELECT a, doc FROM m",  // refused while rows are removed
      u"SELECT a FROM x UNION SELECT a, s FROM y",          // refused before any row is copied
  };
  for (const char16_t* query : failing) {
    SCOPED_TRACE(platform::toUtf8(query));
    ASSERT_EQ(Run(u"DELETE FROM w").Code, 0);
    const std::u16string script = std::u16string(u"START TRANSACTION; INSERT INTO w VALUES (9); TRY ") + query +
                                  u"; CATCH TRUE END; INSERT INTO w VALUES (10); COMMIT";
    const TSqlOutcome out = Run(script);
    EXPECT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(Rows(u"SELECT a FROM w"), sorted({"9", "10"}));
  }
}

TEST_F(SetOpTest, InsertTakesTheRowsOfASetOperation) {
  const TSqlOutcome out = Run(u"INSERT INTO w SELECT a FROM x UNION SELECT a FROM z");
  EXPECT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.RowsAffected, 7);
  EXPECT_EQ(Rows(u"SELECT a FROM w"), sorted({"1", "2", "NULL", "3", "4", "5", "6"}));
  ASSERT_EQ(Run(u"DELETE FROM w").Code, 0);
  EXPECT_EQ(Run(u"INSERT INTO w SELECT a FROM x INTERSECT ALL SELECT a FROM y").RowsAffected, 5);
  EXPECT_EQ(Rows(u"SELECT a FROM w"), sorted({"1", "2", "2", "3", "NULL"}));
  // The same statement run again builds its set results again.
  ASSERT_EQ(Run(u"DELETE FROM w").Code, 0);
  const TSqlOutcome loop =
      Run(u"DECLARE i INTEGER DEFAULT 0; WHILE i < 2 DO INSERT INTO w SELECT a FROM x EXCEPT SELECT a FROM y "
          u"UNION ALL SELECT a FROM x INTERSECT SELECT a FROM z; SET i = i + 1; END WHILE");
  EXPECT_EQ(loop.Code, 0) << loop.Message;
  EXPECT_EQ(Rows(u"SELECT a FROM w"), sorted({"4", "2", "NULL", "4", "2", "NULL"}));
}

TEST_F(SetOpTest, InsertFromAQueryChecksTheTypeFamilyOnTheFirstRow) {
  const TSqlOutcome out = Run(u"INSERT INTO w SELECT s FROM y");
  EXPECT_NE(out.Code, 0);
  EXPECT_NE(out.Message.find("The type for source column 0 (column name \"s\") is incompatible with the type for  "
                             "target column 0 (column name \"a\")"),
            std::string::npos)
      << out.Message;
  EXPECT_TRUE(Rows(u"SELECT a FROM w").empty());
  // The same family passes; a NULL in the first row is not checked.
  EXPECT_EQ(Run(u"INSERT INTO w SELECT a FROM y WHERE a >= 3").RowsAffected, 2);
  EXPECT_EQ(Run(u"INSERT INTO ws SELECT a FROM x WHERE a IS NULL").RowsAffected, 2);
  EXPECT_EQ(Rows(u"SELECT s FROM ws"), sorted({"NULL", "NULL"}));
}

TEST_F(SetOpTest, UniqueAsksTheTableExpressionForDuplicates) {
  // Per row of y: a = 2 has three copies in y, the others one; NULL finds
  // no row at all.
  EXPECT_EQ(Rows(u"SELECT DISTINCT a FROM y o WHERE UNIQUE (SELECT a FROM y WHERE y.a = o.a)"),
            sorted({"1", "3", "5", "NULL"}));
  // The condition depends on o only: it waits for o's row in the join,
  // whichever table the join reads first.
  for (const char16_t* from : {u"z p, y o", u"y o, z p"}) {
    SCOPED_TRACE(platform::toUtf8(from));
    EXPECT_EQ(Rows(std::u16string(u"SELECT o.a, p.a FROM ") + from +
                   u" WHERE p.a >= o.a AND UNIQUE (SELECT a FROM x WHERE x.a = o.a)"),
              sorted({"3|5", "3|6", "5|5", "5|6"}));
  }
}

// A set operation whose operands are set operations themselves, over a
// derived table and a sub-query with a parameter: two statements of the
// text run with other values, the first one's rows held while the second
// runs, and the first run again. Each run makes every operand anew.
TEST_F(SetOpTest, NestedOperandsServeEachRunWhileAnotherIsHeld) {
  const std::u16string query =
      u"SELECT a FROM x WHERE a > ? UNION (SELECT d.a FROM (SELECT a FROM y EXCEPT SELECT a FROM z) d "
      u"INTERSECT SELECT a FROM x WHERE a IN (SELECT a FROM y WHERE a < ?))";
  const auto setInts = [](TnxSqlStatement* aStatement, std::int32_t aFirst, std::int32_t aSecond) {
    TnxSqlParamList params(2);
    for (std::size_t i = 0; i < 2; ++i) {
      const auto v = std::uint32_t(i == 0 ? aFirst : aSecond);
      params[i].piParamType = nxptInput;
      params[i].piDataType = nxtInt32;
      params[i].piData = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    ASSERT_EQ(aStatement->ssSetParams(params, nullptr), 0);
  };
  // y EXCEPT z is {1, 3}; with a < 4 the INTERSECT keeps both, with a < 2
  // only 1; x's a > 3 adds 4, a > 5 nothing.
  const std::vector<std::string> first = {"1", "3", "4"}, second = {"1"};
  struct Held {
    TnxOwned<TnxMemoryStream> Stream{platform::create<TnxMemoryStream>()};
    TnxAbstractCursor* Cursor = nullptr;
    TSqlOutcome Out;
  };
  Prepared p1, p2;
  Prepare(query, p1);
  Prepare(query, p2);
  Held held1, held2;
  setInts(p1.Statement, 3, 4);
  held1.Out.Code = p1.Statement->ssExec(held1.Cursor, omReadOnly, held1.Stream.get());
  ASSERT_EQ(held1.Out.Code, 0);
  setInts(p2.Statement, 5, 2);
  held2.Out.Code = p2.Statement->ssExec(held2.Cursor, omReadOnly, held2.Stream.get());
  ASSERT_EQ(held2.Out.Code, 0);
  ReadExecuted(db_, p2.Statement, held2.Cursor, *held2.Stream, held2.Out);
  ReadExecuted(db_, p1.Statement, held1.Cursor, *held1.Stream, held1.Out);
  EXPECT_EQ(sorted(held2.Out.Rows), second);
  EXPECT_EQ(sorted(held1.Out.Rows), first);
  for (const auto& [a, b, rows] : {std::tuple{5, 2, second}, std::tuple{3, 4, first}}) {
    setInts(p1.Statement, a, b);
    const TSqlOutcome again = RunPrepared(db_, p1.Statement);
    ASSERT_EQ(again.Code, 0) << again.Message;
    EXPECT_EQ(sorted(again.Rows), rows);
  }
}

}  // namespace

// Filter statements run one plain SELECT; a table expression refuses the rest.
TEST(SetOpFilter, RefusesAllButAPlainSelect) {
  struct Case {
    const char* what;
    TnxSqlTableExp* exp;
    const char* message;
  };
  auto* withTerm = platform::create<TnxSqlTableExp>(nullptr);
  withTerm->SetNonJoinTableExp(platform::create<TnxSqlNonJoinTableExp>(withTerm));
  withTerm->AddSetTerm(platform::create<TnxSqlNonJoinTableTerm>(withTerm), soExcept, false);
  auto* nested = platform::create<TnxSqlTableExp>(nullptr);
  nested->SetNestedTableExp(platform::create<TnxSqlTableExp>(nested));
  auto* noSelect = platform::create<TnxSqlTableExp>(nullptr);
  auto* nonJoin = platform::create<TnxSqlNonJoinTableExp>(noSelect);
  noSelect->SetNonJoinTableExp(nonJoin);
  auto* term = platform::create<TnxSqlNonJoinTableTerm>(nonJoin);
  nonJoin->SetNonJoinTableTerm(term);
  term->SetNonJoinTablePrimary(platform::create<TnxSqlNonJoinTablePrimary>(term));
  const Case cases[] = {
      {"set term", withTerm, "Set operations are not supported in this context"},
      {"nested", nested, "Only simple SELECTs are supported in SQL filters"},
      {"primary without SELECT", noSelect, "Only SELECT is allowed in SQL filter expressions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.exp->WhereIsValidFilterStatement());
    for (int first = 0; first < 2; ++first) {
      try {
        if (first)
          c.exp->EvaluateFirst(nullptr);
        else
          c.exp->EvaluateWhere(nullptr);
        ADD_FAILURE() << "no refusal";
      } catch (const EnxBaseException& e) {
        EXPECT_NE(platform::toUtf8(e.Message()).find(c.message), std::string::npos) << platform::toUtf8(e.Message());
      }
    }
    platform::TObject::free(c.exp);
  }
}
