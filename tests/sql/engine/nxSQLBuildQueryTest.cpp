// The query-expression builder: SELECT clauses, TOP forms, FROM items of
// every kind, join chains, set operations, GROUP BY and ORDER BY items and
// VALUES rows, each compiled from SQL text; then a corpus whose trees must
// agree in text, node stream, Equals and Clone. The library's start-up
// registers the query, expression and data-change builders.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSQLBuildQuery.h"
#include "nxSQLBuildTestSupport.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlTableExp.h"

namespace {

using sqltest::u8;

// Fixture that compiles SQL texts and keeps every result in `compiled` until TearDown, so the node
// pointers that Query and Select return stay valid for the whole test body.
class QueryBuildTest : public ::testing::Test {
 protected:
  // Initialization and finalization bracket the whole suite rather than each test, so builder
  // registrations persist from test to test, and a test that replaces one must put it back itself.
  static void SetUpTestSuite() { nxSQLLibraryInitialize(); }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }
  // Clearing after each test releases the compiled blocks, which own every node the test
  // inspected.
  void TearDown() override { compiled.clear(); }
  // The table expression of the one statement of aText.
  TnxSqlTableExp* Query(std::u16string_view aText) {
    // compile runs before push_back, so a text that throws adds no entry; Failure relies on this
    // and finds `compiled` unchanged after an error.
    compiled.push_back(compile(aText));
    TnxSqlBlock* block = compiled.back().block.get();
    // EXPECT rather than ASSERT, because ASSERT cannot return a value from a non-void helper; the
    // empty check on the next line then keeps the index in range.
    EXPECT_EQ(block->StatementList().size(), 1u);
    return block->StatementList().empty() ? nullptr : platform::objectAs<TnxSqlTableExp>(block->StatementList()[0]);
  }
  // The SELECT of a plain query block.
  TnxSqlSELECT* Select(std::u16string_view aText) {
    // Walks TableExp, NonJoinTableExp, NonJoinTableTerm, NonJoinTablePrimary, SelectSt; only the
    // first two links are checked for null, so the tests call it only with texts that are one
    // plain query block.
    TnxSqlTableExp* e = Query(aText);
    if (!e || !e->NonJoinTableExp()) return nullptr;
    return e->NonJoinTableExp()->NonJoinTableTerm()->NonJoinTablePrimary()->SelectSt();
  }
  // Returns the builder's error text, or an empty string when the text compiles; only
  // EnxBaseException is caught, so any other exception reaches the test framework.
  std::string Failure(std::u16string_view aText) {
    try {
      Query(aText);
    } catch (const EnxBaseException& e) {
      return u8(e.ErrorString());
    }
    return "";
  }

  // One entry per Query call, in call order; compiled.back() is the most recent one, and the
  // round-trip tests use its block as the owner of loaded and cloned nodes.
  std::vector<Compiled> compiled;
};

TEST_F(QueryBuildTest, SelectClauses) {
  // One statement exercises DISTINCT, an alias, a star, a qualified and aliased FROM item, WHERE,
  // GROUP BY with COLLATE, HAVING and ORDER BY with null placement.
  TnxSqlSELECT* s = Select(u"SELECT DISTINCT a, b AS x, * FROM db.t tt WHERE a = 1 GROUP BY t.a COLLATE 'de-DE' "
                           u"HAVING COUNT(*) > 1 ORDER BY x DESC NULLS LAST");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->Distinct());
  ASSERT_EQ(s->SelectionCount(), 3);
  // Item 1 is "b AS x": the alias, not the source column, becomes the item's column name.
  EXPECT_EQ(u8(s->SelectionList()->GetItem(1)->Column()->ColumnNameStr()), "x");
  // A star mixed with other items does not make the list a star selection.
  EXPECT_TRUE(s->SelectionList()->IsStarSelection() == false);
  EXPECT_EQ(u8(s->SelectionList()->GetItem(2)->ToString()), " ");  // "*": an empty column reference
  nxString db, name;
  // FromItemNames splits FROM item 0 into database and table: "db.t" gives "db" and "t", while the
  // alias "tt" is held apart on the table ref.
  s->FromItemNames(0, db, name);
  EXPECT_EQ(u8(db), "db");
  EXPECT_EQ(u8(name), "t");
  EXPECT_EQ(u8(s->TableRefList()->GetItem(0)->AliasStr()), "tt");
  ASSERT_NE(s->GroupColumnList(), nullptr);
  TnxSqlGroupColumn* g = s->GroupColumnList()->GetItem(0);
  // The group column keeps the qualifier as written, "t", even though the FROM item is aliased
  // "tt".
  EXPECT_EQ(u8(g->QualifiedName(nullptr)), "t.a");
  EXPECT_EQ(u8(g->CollationNameStr()), "de-DE");
  // A COLLATE clause gives the group column a set of compare flags.
  EXPECT_NE(g->CompareFlags(), nullptr);
  TnxSqlOrderItem* o = s->OrderList()->GetItem(0);
  EXPECT_EQ(u8(o->ToString()), "x DESC NULLS LAST");
  EXPECT_NE(s->CondExpHaving(), nullptr);
  EXPECT_NE(s->CondExpWhere(), nullptr);
}

TEST_F(QueryBuildTest, TopForms) {
  TnxSqlSELECT* s = Select(u"SELECT TOP 10 PERCENT, 5 a FROM t");
  ASSERT_NE(s, nullptr);
  // "TOP 10 PERCENT, 5" reads as limit 10, percent on, and 5 as the start, the number after the
  // comma.
  EXPECT_EQ(s->FixedLimitInt(), 10);
  EXPECT_TRUE(s->LimitPercent());
  EXPECT_EQ(s->FixedLimitStart(), 5);
  // ToString prints each selection with a leading space inside parentheses, giving "( a)".
  EXPECT_EQ(u8(s->ToString()), "SELECT TOP 10 PERCENT, 5 ( a) FROM t");
  s = Select(u"SELECT TOP ? a FROM t");
  ASSERT_NE(s, nullptr);
  // A parameter marker as limit is held as a factor, not as a fixed number.
  EXPECT_NE(s->LimitIntFactor(), nullptr);
  s = Select(u"SELECT TOP x a FROM t");
  ASSERT_NE(s, nullptr);
  // A column name as limit is held as an expression, and FixedLimitInt is then -1 because no
  // literal limit exists.
  EXPECT_NE(s->LimitIntExp(), nullptr);
  EXPECT_EQ(s->FixedLimitInt(), -1);
}

TEST_F(QueryBuildTest, OrderItems) {
  TnxSqlSELECT* s = Select(u"SELECT a, b FROM t ORDER BY 2 DESC NO NULLS, t.name NULLS ONLY, a IGNORE CASE ASC");
  ASSERT_NE(s, nullptr);
  TnxSqlOrderItem* byPosition = s->OrderList()->GetItem(0);
  // "ORDER BY 2" names the second selection by position: the item has no column, only Index 2.
  EXPECT_EQ(byPosition->Column(), nullptr);
  EXPECT_EQ(byPosition->Index(), 2);
  EXPECT_TRUE(byPosition->Descending());
  // NO NULLS maps to nbFilterNull, and NULLS ONLY on the next item maps to nbFilterNonNull.
  EXPECT_EQ(byPosition->NullBehaviour(), nbFilterNull);
  EXPECT_EQ(s->OrderList()->GetItem(1)->NullBehaviour(), nbFilterNonNull);
  EXPECT_EQ(u8(s->OrderList()->GetItem(1)->Column()->QualifiedName()), "t.name");
  // IGNORE CASE and ASC are both kept on the same item; ASC leaves Descending false.
  EXPECT_TRUE(s->OrderList()->GetItem(2)->IgnoreCase());
  EXPECT_FALSE(s->OrderList()->GetItem(2)->Descending());
}

TEST_F(QueryBuildTest, FromItemsAndJoinChains) {
  // The commas split the FROM list into four items: the a-b-c join chain, the table function, the
  // derived table and the e-g cross join.
  TnxSqlSELECT* s = Select(u"SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c USING (y, z), TABLE(f(1, 2)) AS r, "
                           u"(SELECT q FROM u) AS d (k), e CROSS JOIN g");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->FromItemCount(), 4);
  // Joins are left-nested: the outermost node is the last join written, LEFT JOIN c, and its first
  // operand is a table ref wrapping the earlier join.
  TnxSqlJoinTableExp* outer = s->TableRefList()->GetItem(0)->TableExp()->JoinTableExp();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->JoinType(), jtLeftOuter);
  ASSERT_NE(outer->UsingList(), nullptr);
  // USING (y, z) keeps both column names.
  EXPECT_EQ(outer->UsingList()->Count(), 2);
  EXPECT_EQ(u8(outer->TableRef2()->TablenameStr()), "c");
  // the earlier join is the derived first operand
  TnxSqlJoinTableExp* inner = outer->TableRef1()->TableExp()->JoinTableExp();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->JoinType(), jtInner);
  EXPECT_EQ(u8(inner->TableRef1()->TablenameStr()), "a");
  EXPECT_NE(inner->CondExp(), nullptr);
  // TABLE(f(1, 2)) AS r becomes a function FROM item with two parameters and alias r.
  TnxSqlTableRef* func = s->TableRefList()->GetItem(1);
  EXPECT_EQ(u8(func->FuncNameStr()), "f");
  EXPECT_EQ(func->ParmCount(), 2);
  EXPECT_EQ(u8(func->AliasStr()), "r");
  // A derived table keeps its column list "(k)" as well as its nested query expression.
  TnxSqlTableRef* derived = s->TableRefList()->GetItem(2);
  EXPECT_EQ(u8(derived->AliasStr()), "d");
  ASSERT_NE(derived->ColumnList(), nullptr);
  EXPECT_EQ(derived->ColumnList()->Count(), 1);
  ASSERT_NE(derived->TableExp()->NestedTableExp(), nullptr);
  EXPECT_NE(derived->TableExp()->NestedTableExp()->NonJoinTableExp(), nullptr);
  EXPECT_EQ(s->TableRefList()->GetItem(3)->TableExp()->JoinTableExp()->JoinType(), jtCross);
}

// Compiled CROSS joins and INNER joins whose ON is one AND term become plain
// FROM items (the ON joins the WHERE); an ON with a top-level OR stays.
TEST_F(QueryBuildTest, CompiledJoinsFlatten) {
  struct Case {
    std::u16string_view text;
    std::int32_t items;  // FROM items after simplifying
    const char* where;   // the WHERE then ("" none)
  };
  // Each expected WHERE shows the ON condition AND-ed after any WHERE already written, and every
  // operand printed with a leading space: WHERE c = 1 plus ON a.x = b.y gives " c = 1 AND  a.x =
  // b.y".
  const Case cases[] = {
      {u"SELECT c FROM a CROSS JOIN b", 2, ""},
      {u"SELECT c FROM a INNER JOIN b ON a.x = b.y AND a.z = 1", 2, " a.x = b.y AND  a.z = 1"},
      {u"SELECT c FROM a JOIN b ON a.x = b.y WHERE c = 1", 2, " c = 1 AND  a.x = b.y"},
      {u"SELECT c FROM a INNER JOIN b ON a.x = b.y OR a.z = 1", 1, ""},
      {u"SELECT c FROM a LEFT JOIN b ON a.x = b.y", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(nxString(c.text)));
    TnxSqlSELECT* s = Select(c.text);
    ASSERT_NE(s, nullptr);
    // Before simplifying, each case is one FROM item: the join itself.
    ASSERT_EQ(s->FromItemCount(), 1);
    // Simplify is called until it returns false, so every rewrite it can make is applied before
    // the count is checked.
    while (s->TableRefList()->Simplify(nullptr)) {
    }
    // The OR case and the LEFT join stay one item, and their WHERE stays empty.
    EXPECT_EQ(s->FromItemCount(), c.items);
    EXPECT_EQ(s->WhereCondition() ? u8(s->WhereCondition()->ToString()) : std::string(), c.where);
  }
}

TEST_F(QueryBuildTest, SetOperations) {
  struct Case {
    const char16_t* text;
    TnxSqlSetOp op;
    bool all;
  };
  // UNION with no quantifier gives the same All flag as UNION DISTINCT: false.
  const Case cases[] = {{u"SELECT a FROM t UNION ALL SELECT a FROM u", soUnion, true},
                        {u"SELECT a FROM t UNION DISTINCT SELECT a FROM u", soUnion, false},
                        {u"SELECT a FROM t UNION SELECT a FROM u", soUnion, false},
                        {u"SELECT a FROM t EXCEPT ALL SELECT a FROM u", soExcept, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    TnxSqlTableExp* e = Query(c.text);
    ASSERT_NE(e, nullptr);
    // Two operands joined by UNION or EXCEPT give one set term on the table expression.
    ASSERT_EQ(e->SetTermCount(), 1);
    EXPECT_EQ(e->SetTerm(0)->SetOp(), c.op);
    EXPECT_EQ(e->SetTerm(0)->All(), c.all);
  }
  TnxSqlTableExp* e = Query(u"SELECT a FROM t INTERSECT ALL SELECT a FROM u");
  ASSERT_NE(e, nullptr);
  // INTERSECT is held in the non-join table term as a set primary, not as a set term of the
  // expression.
  EXPECT_EQ(e->NonJoinTableExp()->NonJoinTableTerm()->SetPrimariesCount(), 1);
  EXPECT_TRUE(e->NonJoinTableExp()->NonJoinTableTerm()->SetPrimary(0)->All());
}

TEST_F(QueryBuildTest, AliasAfterATopLevelJoinFails) {
  // A join written as the whole statement, outside any FROM, may not take an alias; the error text
  // is matched exactly.
  EXPECT_EQ(Failure(u"a JOIN b ON a.x = b.x AS j"), "Table alias not allowed here");
}

// Text, node stream, Equals with the read-back tree and Clone agree.
TEST_F(QueryBuildTest, CorpusRoundTrips) {
  // Mixes hand-written forms with texts taken from an application, including quoted table names
  // that contain a colon.
  const char16_t* const corpus[] = {
      u"SELECT * FROM qbnk",
      u"SELECT id, mondai FROM qbnk WHERE id = 5 ORDER BY id",
      u"SELECT DISTINCT TOP 10 PERCENT, 3 a, b AS x FROM t tt WHERE a > 1 OR b IS NULL",
      u"SELECT chu, COUNT(*) AS cnt, SUM(seikai) FROM qbnk GROUP BY chu HAVING COUNT(*) > 2 ORDER BY 2 DESC",
      u"SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c USING (y) CROSS JOIN d",
      u"SELECT * FROM (SELECT a FROM t) AS d (k), TABLE(f(1, 2)) AS r",
      u"SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT SELECT b FROM v",
      u"SELECT a FROM t INTERSECT SELECT a FROM u",
      u"SELECT q.* FROM qbnk q WHERE q.kaisu BETWEEN 1 AND 3 ORDER BY q.id NULLS LAST",
      u"SELECT a INTO db.res FROM t",
      // the drill program's own texts
      u"select * from qbnk order by category_number,keyword,id",
      u"SELECT * FROM qbnk WHERE HANTEI is null order by exam_name desc,number ",
      u"SELECT * FROM qbnk WHERE quest_state like '%ネットワーク%'",
      u"SELECT * FROM qbnk WHERE study_date=current_date and hantei='×' order by exam_name desc,number ",
      u"SELECT * FROM qbnk WHERE cast(study_date as integer)=cast(current_date as integer)-1 and hantei='×' "
      u"order by exam_name desc,number ",
      u"SELECT count(*) FROM qbnk WHERE category='DB' and (hantei='○' or hantei='×') ",
      u"SELECT exam_name,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as misa,"
      u"round((1-sum(mis)/count(id))*100) as corate FROM \"qbnk:qzrecord\" group by exam_name order by exam_name",
      u"SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as misa,"
      u"(1-sum(mis)/count(id))*100 as corate FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
      u"order by corate,coa,category,keyword,id",
      u"SELECT study_date,sum(study_sec)/60 as studymin FROM \"qbnk:gcount\" where study_sec is not null "
      u"group by study_date",
      u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,"
      u"keyword HAVING sum(mis)=1 ) order by category_number,exam_name desc,number ",
  };
  for (const char16_t* text : corpus) {
    SCOPED_TRACE(platform::toUtf8(text));
    TnxSqlTableExp* e = Query(text);
    ASSERT_NE(e, nullptr);
    // The tree is saved to a node stream and then read back under the block that owns the
    // original.
    const std::vector<std::uint8_t> bytes = sqltest::savedNode(e);
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(bytes, compiled.back().block.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(u8(back->ToString()), u8(e->ToString()));
    EXPECT_TRUE(back->Equals(e));
    EXPECT_TRUE(e->Equals(back.get()));
    // Saving the read-back tree must give the same bytes, so nothing is lost in the stream.
    EXPECT_EQ(sqltest::savedNode(back.get()), bytes);
    // A clone made into the same block must also be Equal and save to identical bytes.
    TnxOwned<TnxSqlNode> copy(e->Clone(compiled.back().block.get()));
    EXPECT_TRUE(copy->Equals(e));
    EXPECT_EQ(sqltest::savedNode(copy.get()), bytes);
  }
}

// InWhere of the SELECT a column reference is built in, as it is built.
std::vector<bool>* gInWhere = nullptr;
// Holds the FieldReference builder that was registered before the recorder, so the real build
// still runs after each recording.
TSqlRuleBuilder gFieldReference;
// For each field reference, walks up from its parent node to the nearest enclosing SELECT and
// records that SELECT's InWhere, then delegates to the real Enter; a reference with no SELECT
// above it records nothing.
void recordInWhere(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  for (TnxSqlNode* n = b.ParentNode(f); n; n = n->Parent())
    if (auto* s = platform::objectAs<TnxSqlSELECT>(n)) {
      gInWhere->push_back(s->InWhere());
      break;
    }
  gFieldReference.Enter(b, f);
}
// Leave is forwarded unchanged to the real builder.
TnxSqlNode* leaveFieldReference(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) { return gFieldReference.Leave(b, f); }

TEST_F(QueryBuildTest, InWhereOnlyWhileTheWhereConditionIsBuilt) {
  std::vector<bool> seen;
  // The recorder writes through gInWhere, which points at this local only while the build below
  // runs.
  gInWhere = &seen;
  {
    // Restore keeps the builder that nxSqlRegisterRuleBuilder returned when the recorder was
    // installed, and registers it again in its destructor, so later tests get it back even when an
    // ASSERT leaves this block early.
    struct Restore {
      TSqlRuleBuilder real;
      ~Restore() { nxSqlRegisterRuleBuilder("FieldReference", real); }
    } restore{nxSqlRegisterRuleBuilder("FieldReference", {recordInWhere, nullptr, leaveFieldReference})};
    gFieldReference = restore.real;
    // The recorder delegates to Enter, so the builder it replaced must have one.
    ASSERT_NE(gFieldReference.Enter, nullptr);
    TnxSqlSELECT* s = Select(u"SELECT TOP 2 a FROM t WHERE b = 1 AND c IN (SELECT d FROM u WHERE e > 0) "
                             u"GROUP BY a HAVING MAX(f) > 0 ORDER BY a");
    ASSERT_NE(s, nullptr);
    // Once building has finished, the outer SELECT's InWhere is false again.
    EXPECT_FALSE(s->InWhere());
  }
  gInWhere = nullptr;
  // a; b, c in WHERE; the sub-query's d (its own SELECT), e (its WHERE); f in HAVING
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false, true, false}));
}

// Every statement of the sqllogictest files select1 to select5 that the
// recognizer accepts (CREATE TABLE aside: its builder is not ours) builds a
// tree whose node stream reads back to an equal tree, and whose clone is equal.
TEST_F(QueryBuildTest, SqlLogicTestCorpusRoundTrips) {
  gzFile in = gzopen(NX_SLT_DATA, "rb");
  ASSERT_NE(in, nullptr) << NX_SLT_DATA;
  std::string all;
  char buffer[65536];
  // gzread returns the byte count, 0 at end of file and a negative value on error; either of the
  // last two ends the loop.
  for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) all.append(buffer, std::size_t(n));
  gzclose(in);
  std::istringstream lines(all);
  std::int32_t built = 0, failed = 0;
  for (std::string line; std::getline(lines, line);) {
    // The statement text starts after the second tab. For "a\tb\tSELECT 1" the tabs are at 1 and
    // 3, so the text is "SELECT 1"; with no tab, npos + 1 wraps to 0, the second search finds none
    // and the line is skipped, as it is with only one tab.
    const std::size_t tab = line.find('\t', line.find('\t') + 1);
    if (tab == std::string::npos) continue;
    const std::string text = line.substr(tab + 1);
    // Only all-upper or all-lower CREATE is skipped; a mixed-case "Create" goes on to be built.
    if (text.compare(0, 6, "CREATE") == 0 || text.compare(0, 6, "create") == 0) continue;
    // Each byte becomes one char16_t code unit.
    const std::u16string wide(text.begin(), text.end());
    Compiled c;
    // c.text owns the buffer whose data pointer and size are passed to Tokenize.
    c.text = std::make_unique<std::u16string>(wide);
    TnxOwned<TnxSQLTokenizer> tok(platform::create<TnxSQLTokenizer>());
    // Texts that the tokenizer or the parser rejects are skipped without counting as built or
    // failed.
    if (!tok->Tokenize(c.text->data(), std::int32_t(c.text->size()), false, false, c.tokens)) continue;
    TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(c.tokens.get()));
    if (!parser->Parse()) continue;  // the recognizer's coverage is not this test's
    try {
      c.block = nxSqlCompile(*parser);
    } catch (const EnxBaseException& e) {
      // Only the first five failures are reported one by one, but failed counts all of them, and
      // the final check needs zero.
      if (++failed <= 5) ADD_FAILURE() << text << ": " << u8(e.ErrorString());
      continue;
    }
    ++built;
    // Every statement of the block goes through the round trip, not just the first.
    for (TnxSqlRootNode* root : c.block->StatementList()) {
      const std::vector<std::uint8_t> bytes = sqltest::savedNode(root);
      TnxOwned<TnxSqlNode> back(sqltest::loadedNode(bytes, c.block.get()));
      TnxOwned<TnxSqlNode> copy(root->Clone(c.block.get()));
      // A statement fails if its stream does not load, Equals fails in either direction, the
      // re-saved stream differs, the text differs or the clone is not Equal.
      if (!back || !back->Equals(root) || !root->Equals(back.get()) || sqltest::savedNode(back.get()) != bytes ||
          u8(back->ToString()) != u8(root->ToString()) || !copy->Equals(root)) {
        if (++failed <= 5) ADD_FAILURE() << "round trip differs: " << text;
      }
    }
  }
  EXPECT_EQ(failed, 0);
  // The lower bound makes a run fail when most lines are skipped or rejected, even though no
  // failure was recorded.
  EXPECT_GT(built, 8000);
}

}  // namespace
