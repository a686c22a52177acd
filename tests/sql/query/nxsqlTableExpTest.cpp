// The query nodes as structure: the text they regenerate, their node stream
// (written, read back, Equals, Clone), the TOP layout of older streams,
// result column names, ORDER BY items given by position, the FROM list's
// flattening of joins, VALUES rows, the aggregate list and the order-by
// scope. Expressions and conditions come from the test builder with the
// real factor classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CondBuilder.h"
#include "nxllStreams.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseStream.h"
#include "nxsqlTableExp.h"
#include "nxsqlTableExpRuns.h"

namespace {

using sqltest::u8;

// Each test builds query nodes by hand under a fresh root; expressions and conditions are parsed
// once by the builder and then cloned under the node that will hold them.
class TableExpTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the condition modules and the table-expression module are both
  // started before any test makes a node.
  static void SetUpTestSuite() {
    sqltest::startCondModules();
    nxsqlTableExpInitialize();
  }
  void SetUp() override {
    // A new root per test, so the statements that Select makes under it never carry over between
    // tests.
    root = nxCreateOwned<sqltest::TnxTestExprRoot>(nullptr);
  }

  // A clone (under aParent) of the expression or condition built from aText.
  template <class T>
  T* Built(std::u16string_view aText, std::string_view aRule, TnxSqlNode* aParent) {
    // The parsed tree stays in trees until the test ends; the caller only gets a clone placed
    // under aParent.
    trees.push_back(b.Build(aText, aRule));
    T* n = trees.back().As<T>();
    // When the parsed root is not a T, the failure names the source text and nullptr is handed
    // back.
    EXPECT_NE(n, nullptr) << u8(nxString(aText));
    return n ? static_cast<T*>(n->Clone(aParent)) : nullptr;
  }
  TnxSqlSimpleExpression* Exp(std::u16string_view aText, TnxSqlNode* aParent) {
    return Built<TnxSqlSimpleExpression>(aText, "SimpleExpression", aParent);
  }
  TnxSqlCondExp* Cond(std::u16string_view aText, TnxSqlNode* aParent) {
    return Built<TnxSqlCondExp>(aText, "CondExp", aParent);
  }

  // The name and alias go in through their setters; the database name is left for the caller to
  // set, as FromItemsPrintEachKind does.
  TnxSqlTableRef* Ref(TnxSqlNode* aParent, const nxString& aName, const nxString& aAlias = nxString()) {
    auto* r = platform::create<TnxSqlTableRef>(aParent);
    r->SetTablenameStr(aName);
    r->SetAliasStr(aAlias);
    return r;
  }
  // A FROM item over the join of aLeft and aRight.
  TnxSqlTableRef* JoinRef(TnxSqlNode* aParent, TnxSqlJoinType aType, const nxString& aLeft, const nxString& aRight,
                          std::u16string_view aOn) {
    // Nests FROM item, table expression and join, each created under the node that holds it. The
    // ON condition is set only for non-empty text, so the CROSS cases get none.
    auto* item = platform::create<TnxSqlTableRef>(aParent);
    auto* exp = platform::create<TnxSqlTableExp>(item);
    item->SetTableExp(exp);
    auto* join = platform::create<TnxSqlJoinTableExp>(exp);
    exp->SetJoinTableExp(join);
    join->SetJoinType(aType);
    join->SetTableRef1(Ref(join, aLeft));
    join->SetTableRef2(Ref(join, aRight));
    if (!aOn.empty()) join->SetCondExp(Cond(aOn, join));
    return item;
  }
  // SELECT aItems FROM aTables (each "name" or "name alias").
  TnxOwned<TnxSqlSELECT> Select(const std::vector<std::u16string_view>& aItems,
                                const std::vector<std::pair<nxString, nxString>>& aTables) {
    // The statement sits under root and is owned by the returned handle; every selection wraps a
    // cloned expression, and every FROM pair gives a named item.
    auto s = nxCreateOwned<TnxSqlSELECT>(root.get());
    auto* list = platform::create<TnxSqlSelectionList>(s.get());
    s->SetSelectionList(list);
    for (std::u16string_view item : aItems) {
      auto* sel = platform::create<TnxSqlSelection>(list);
      sel->SetSimpleExpression(Exp(item, sel));
      list->Add(sel);
    }
    auto* from = platform::create<TnxSqlTableRefList>(s.get());
    s->SetTableRefList(from);
    for (const auto& [name, alias] : aTables) from->Add(Ref(from, name, alias));
    return s;
  }

  // aNode written and read back under aOwner; the bytes in aBytes.
  TnxOwned<TnxSqlNode> RoundTrip(const TnxSqlNode* aNode, TnxSqlNode* aOwner) {
    // savedNode writes the node to bytes and loadedNode reads them back under aOwner; the caller
    // owns the node that is read.
    return TnxOwned<TnxSqlNode>(sqltest::loadedNode(sqltest::savedNode(aNode), aOwner));
  }
  // Text, stream, Equals and Clone agree.
  void ExpectRoundTrip(const TnxSqlNode* aNode) {
    // Round trip through the stream: the text must match and Equals must hold both ways, which
    // also checks that Equals is symmetric.
    TnxOwned<TnxSqlNode> back = RoundTrip(aNode, root.get());
    ASSERT_TRUE(back);
    EXPECT_EQ(u8(back->ToString()), u8(aNode->ToString()));
    EXPECT_TRUE(back->Equals(aNode));
    EXPECT_TRUE(aNode->Equals(back.get()));
    // The clone must match in text and Equals, and also write the very same bytes, so any field
    // that is streamed but left out of Clone shows here.
    TnxOwned<TnxSqlNode> copy(aNode->Clone(root.get()));
    EXPECT_TRUE(copy->Equals(aNode));
    EXPECT_EQ(u8(copy->ToString()), u8(aNode->ToString()));
    EXPECT_EQ(sqltest::savedNode(copy.get()), sqltest::savedNode(aNode));
  }

  sqltest::CondBuilder b;
  std::vector<sqltest::TExprTree> trees;
  TnxOwned<sqltest::TnxTestExprRoot> root;
};

// ---------------------------------------------------------------- SELECT

TEST_F(TableExpTest, SelectTextFollowsTheClauseOrder) {
  // top and start at -1 print no TOP (third case), while 0 still prints TOP 0 (fourth case);
  // percent adds PERCENT, and a start prints as ", 3" after it.
  struct Case {
    bool distinct;
    std::int32_t top, start;
    bool percent;
    const char* text;
  };
  const Case cases[] = {
      {true, 10, 3, true, "SELECT DISTINCT TOP 10 PERCENT, 3 a FROM t"},
      {false, 5, -1, false, "SELECT TOP 5 a FROM t"},
      {false, -1, -1, false, "SELECT a FROM t"},
      {true, 0, -1, false, "SELECT DISTINCT TOP 0 a FROM t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = Select({u"a"}, {{u"t", u""}});
    s->SetDistinct(c.distinct);
    s->SetFixedLimitInt(c.top);
    s->SetFixedLimitStart(c.start);
    s->SetLimitPercent(c.percent);
    EXPECT_EQ(u8(s->ToString()), c.text);
    ExpectRoundTrip(s.get());
  }
}

// The expected text keeps the spacing ToString gives: two spaces before COUNT(*), after AND, and
// before the ORDER BY position.
TEST_F(TableExpTest, SelectWithEveryClauseRoundTrips) {
  auto s = Select({u"a", u"COUNT(*)"}, {{u"t", u"x"}, {u"u", u""}});
  s->SetCondExpWhere(Cond(u"x.a = u.b AND a > 1", s.get()));
  auto* group = platform::create<TnxSqlGroupColumnList>(s.get());
  auto* g = platform::create<TnxSqlGroupColumn>(group);
  g->SetFieldNameStr(u"a");
  group->Add(g);
  s->SetGroupColumnList(group);
  s->SetCondExpHaving(Cond(u"COUNT(*) > 1", s.get()));
  auto* order = platform::create<TnxSqlOrderList>(s.get());
  auto* byPosition = platform::create<TnxSqlOrderItem>(order);
  // A position with no column prints as " 2", which is how an ORDER BY item given by number
  // appears.
  byPosition->SetIndex(2);
  byPosition->SetDescending(true);
  order->Add(byPosition);
  s->SetOrderList(order);
  s->SetTargetTablestr(u"res");
  s->SetTargetDatabasestr(u"db");
  EXPECT_EQ(u8(s->ToString()),
            "SELECT a,  COUNT(*) INTO db.res FROM t AS x, u WHERE x.a = u.b AND  a > 1 GROUP BY a HAVING "
            "COUNT(*) > 1 ORDER BY  2 DESC");
  ExpectRoundTrip(s.get());
  // Two FROM items, t AS x and u; FromItemNames counts from zero, so index 1 answers u.
  EXPECT_EQ(s->FromItemCount(), 2);
  nxString db, name;
  s->FromItemNames(1, db, name);
  EXPECT_EQ(u8(name), "u");
  EXPECT_EQ(s->SelectionCount(), 2);
  EXPECT_NE(s->WhereCondition(), nullptr);
  EXPECT_FALSE(s->IsAutoFilterAlias(u"x"));
}

// Adding TOP 7 keeps the two statements equal, while DISTINCT, a different FROM item or a
// different selection each make them differ.
TEST_F(TableExpTest, SelectEqualsIgnoresTopAndSeesTheRest) {
  auto a = Select({u"a"}, {{u"t", u""}});
  auto same = Select({u"a"}, {{u"t", u""}});
  same->SetFixedLimitInt(7);
  EXPECT_TRUE(a->Equals(same.get()));
  auto distinct = Select({u"a"}, {{u"t", u""}});
  distinct->SetDistinct(true);
  EXPECT_FALSE(a->Equals(distinct.get()));
  // Both name and alias differ here (T AS z against t), so this case alone does not show which of
  // the two Equals compares.
  auto otherFrom = Select({u"a"}, {{u"T", u"z"}});
  EXPECT_FALSE(a->Equals(otherFrom.get()));
  auto otherItem = Select({u"b"}, {{u"t", u""}});
  EXPECT_FALSE(a->Equals(otherItem.get()));
}

// Field 2 of an older stream is the TOP count itself and nothing follows
// the ORDER BY; a stream written now holds -102 there.
TEST_F(TableExpTest, OlderStreamHoldsTheTopCountInTheMarker) {
  auto s = Select({u"a"}, {{u"t", u""}});
  s->SetFixedLimitInt(9);
  std::vector<std::uint8_t> bytes = sqltest::savedNode(s.get());
  // header: 0xFF, Int version, PString class name; then Bool DISTINCT, Int marker
  const std::size_t marker = 1 + 4 + 1 + std::string("TnxSqlSELECT").size() + 1;
  std::int32_t written;
  std::memcpy(&written, &bytes[marker], 4);
  // The value read in the count's place is the marker the test expects from a stream written now,
  // even though TOP 9 was set.
  EXPECT_EQ(written, -102);
  // The older layout: the count in the marker, the three TOP fields cut off.
  std::vector<std::uint8_t> older(bytes.begin(), bytes.end() - (1 + 4 + 1));
  const std::int32_t five = 5;
  std::memcpy(&older[marker], &five, 4);
  // The marker now holds 5, so the reader takes it as the TOP count itself, and the text shows TOP
  // 5.
  TnxOwned<TnxSqlNode> back(sqltest::loadedNode(older, root.get()));
  auto* read = platform::objectAs<TnxSqlSELECT>(back.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->FixedLimitInt(), 5);
  EXPECT_EQ(u8(read->ToString()), "SELECT TOP 5 a FROM t");
}

TEST_F(TableExpTest, TraverseAndRefersTo) {
  auto s = Select({u"a"}, {{u"x", u"t"}});
  std::int32_t visits = 0;
  // With false the callback is never called for this tree.
  s->Traverse([&](TnxSqlNode*, platform::TObject*) { ++visits; }, nullptr, false);
  EXPECT_EQ(visits, 0);
  // With true the callback is counted only when it gets the statement itself, and that happens
  // exactly once.
  s->Traverse([&](TnxSqlNode* n, platform::TObject*) { visits += n == s.get(); }, nullptr, true);
  EXPECT_EQ(visits, 1);
  // The item is table x under alias t, so only the name matches, and the lower-case x matches as
  // X.
  EXPECT_FALSE(s->RefersTo(u"T"));  // the alias hides the name
  EXPECT_TRUE(s->RefersTo(u"X"));
}

// ---------------------------------------------------------------- result columns

TEST_F(TableExpTest, ResultColumnsGetNumberedSuffixes) {
  // Names come out in selection order: repeats of PRICE get _2 and _3, while x stays as it is.
  auto s = Select({u"PRICE", u"PRICE", u"PRICE", u"x", u"y"}, {{u"t", u""}});
  // The fifth item y is renamed X, which clashes with x without regard to case and so becomes X_2.
  auto* asX = platform::create<TnxSqlColumn>(s->SelectionList()->GetItem(4));
  asX->SetColumnNameStr(u"X");
  s->SelectionList()->GetItem(4)->SetColumn(asX);
  // AddColumnDef is called per item in order, so every name is checked against the columns already
  // defined before it.
  for (std::int32_t i = 0; i < s->SelectionList()->Count(); ++i) s->SelectionList()->GetItem(i)->AddColumnDef(s.get());
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < s->Columns()->Count(); ++i) names.push_back(u8(s->Columns()->Column(i)->Name()));
  EXPECT_EQ(names, (std::vector<std::string>{"PRICE", "PRICE_2", "PRICE_3", "x", "X_2"}));

  // A 128-character name keeps 126 characters before "_2".
  const nxString longName(128, u'N');
  auto t = Select({longName, longName}, {{u"t", u""}});
  for (std::int32_t i = 0; i < 2; ++i) t->SelectionList()->GetItem(i)->AddColumnDef(t.get());
  // The suffixed name is still 128 characters long: 126 N plus "_2".
  EXPECT_EQ(u8(t->Columns()->Column(1)->Name()), std::string(126, 'N') + "_2");
}

// ---------------------------------------------------------------- ORDER BY, GROUP BY

TEST_F(TableExpTest, OrderItemsPrintAndRoundTrip) {
  TnxOwned<TnxSqlOrderList> list(platform::create<TnxSqlOrderList>(root.get()));
  auto* named = platform::create<TnxSqlOrderItem>(list.get());
  auto* col = platform::create<TnxSqlOrderColumn>(named);
  col->SetTableNameStr(u"t");
  col->SetFieldNameStr(u"name");
  named->SetColumn(col);
  named->SetDescending(true);
  // nbBottom prints NULLS LAST and nbFilterNull prints NO NULLS, as the two texts below show.
  named->SetNullBehaviour(nbBottom);
  list->Add(named);
  auto* position = platform::create<TnxSqlOrderItem>(list.get());
  position->SetIndex(2);
  position->SetDescending(true);
  position->SetNullBehaviour(nbFilterNull);
  list->Add(position);
  EXPECT_EQ(u8(named->ToString()), "t.name DESC NULLS LAST");
  EXPECT_EQ(u8(position->ToString()), " 2 DESC NO NULLS");
  ExpectRoundTrip(list.get());
  // Read back alone, the position item still has no column, index 2 and its null behaviour.
  TnxOwned<TnxSqlNode> back = RoundTrip(position, root.get());
  auto* p = platform::objectAs<TnxSqlOrderItem>(back.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Column(), nullptr);
  EXPECT_EQ(p->Index(), 2);
  EXPECT_EQ(p->NullBehaviour(), nbFilterNull);
  // The table and field match here without regard to case.
  EXPECT_TRUE(list->RefersTo(u"T", u"NAME"));
  EXPECT_FALSE(list->RefersTo(u"u", u"name"));
}

TEST_F(TableExpTest, QuotedNamesAndUnknownCollation) {
  TnxOwned<TnxSqlOrderColumn> col(platform::create<TnxSqlOrderColumn>(root.get()));
  col->SetTableNameStr(u"t");
  col->SetFieldNameStr(u"first name");
  // The order column quotes a field name that holds a space, while the group column below gives
  // the same name unquoted.
  EXPECT_EQ(u8(col->QualifiedName()), "t.\"first name\"");
  TnxOwned<TnxSqlGroupColumn> g(platform::create<TnxSqlGroupColumn>(root.get()));
  g->SetFieldNameStr(u"first name");
  EXPECT_EQ(u8(g->QualifiedName(nullptr)), "first name");
  g->SetCollationNameStr(u"no-such-locale");
  try {
    // Locale throws EnxInternalSQLException for a collation name it does not know, and the message
    // names it.
    g->Locale();
    ADD_FAILURE() << "an unknown collation is accepted";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_EQ(u8(e.ErrorString()), "Unknown collation:no-such-locale");
  }
  TnxOwned<TnxSqlGroupColumnList> empty(platform::create<TnxSqlGroupColumnList>(root.get()));
  // An empty group list answers true for "*" and false for a named column.
  EXPECT_TRUE(empty->Contains(nullptr, u"*"));
  EXPECT_FALSE(empty->Contains(nullptr, u"a"));
}

// Only COUNT(*) can ride the index walk over the groups.
TEST_F(TableExpTest, NeedToReadRecords) {
  struct Case {
    std::vector<std::u16string_view> aggregates;
    bool need;
  };
  // Needs no records only for a list made of COUNT(*) alone or an empty list; any other aggregate,
  // even next to COUNT(*), needs them.
  const Case cases[] = {{{u"COUNT(*)"}, false},     {{u"COUNT(a)"}, true},
                        {{u"COUNT(DISTINCT a)"}, true}, {{u"COUNT(b)"}, true},
                        {{u"MAX(a)"}, true},        {{u"COUNT(*)", u"MIN(a)"}, true},
                        {{}, false}};
  for (const Case& c : cases) {
    TnxOwned<TnxSqlAggregateList> list(platform::create<TnxSqlAggregateList>(root.get()));
    // keep holds the parsed expressions until the case ends, while their aggregates sit in the
    // list.
    std::vector<TnxOwned<TnxSqlNode>> keep;
    for (std::u16string_view text : c.aggregates) {
      keep.emplace_back(Exp(text, root.get()));
      auto* e = static_cast<TnxSqlSimpleExpression*>(keep.back().get());
      // Each text is one aggregate, so its first term's first factor is the aggregate factor.
      auto* fac = platform::objectAs<TnxSqlFacAgg>(e->Term(0)->Factor(0));
      ASSERT_NE(fac, nullptr) << u8(nxString(text));
      list->Add(fac->Aggregate());
    }
    EXPECT_EQ(list->NeedToReadRecords(nullptr), c.need) << c.aggregates.size();
  }
}

TEST_F(TableExpTest, OrderByScopeKeepsFirstPositions) {
  TnxOwned<TnxSqlOrderByScope> scope = nxCreateOwned<TnxSqlOrderByScope>();
  scope->AddColumn(u"a");
  scope->AddColumn(u"b");
  // "A" repeats "a" without regard to case, so the count stays at 2 and "A" is found at 0, the
  // first position.
  scope->AddColumn(u"A");
  EXPECT_EQ(scope->Count(), 2);
  EXPECT_EQ(scope->FindColumn(u"A", false), 0);
  EXPECT_EQ(scope->FindColumn(u"b", false), 1);
  // With false an unknown column gives -1; with true it throws, and the message names the column.
  EXPECT_EQ(scope->FindColumn(u"c", false), -1);
  try {
    scope->FindColumn(u"c", true);
    ADD_FAILURE() << "an unknown column is found";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_EQ(u8(e.ErrorString()), "Unknown column in ORDER BY clause:c");
  }
}

// ---------------------------------------------------------------- FROM list

TEST_F(TableExpTest, FromItemsPrintEachKind) {
  TnxOwned<TnxSqlTableRefList> from(platform::create<TnxSqlTableRefList>(root.get()));
  // The name contains a colon; it prints as is, after the database name and before the alias.
  auto* named = Ref(from.get(), u"qbnk:qzrecord", u"r");
  named->SetDatabaseNameStr(u"db");
  from->Add(named);
  auto* func = platform::create<TnxSqlTableRef>(from.get());
  func->SetFuncNameStr(u"f");
  func->AddParm(Exp(u"1", func));
  func->AddParm(Exp(u"2", func));
  func->SetAliasStr(u"r2");
  from->Add(func);
  from->Add(JoinRef(from.get(), jtLeftOuter, u"a", u"b", u"a.x = b.y"));
  EXPECT_EQ(u8(named->ToString()), " db.qbnk:qzrecord AS r");
  EXPECT_EQ(u8(func->ToString()), " TABLE(f(1, 2) ) AS r2");
  // Each printed item starts with a space; the join item is wrapped in parentheses, with the kind
  // spelled LEFT OUTER JOIN.
  EXPECT_EQ(u8(from->GetItem(2)->ToString()), " (  a LEFT OUTER JOIN b ON a.x = b.y)");
  ExpectRoundTrip(from.get());
  // The alias lookup ignores case, and a function item's SQL name is its alias.
  EXPECT_TRUE(from->HasSuchAlias(u"R"));
  EXPECT_EQ(u8(func->SQLName()), "r2");
}

// CROSS joins and INNER joins with an ON of one AND term become plain FROM
// items, their factors ANDed into every OR term of the WHERE; others stay.
TEST_F(TableExpTest, FromListFlattensSimpleJoins) {
  struct Case {
    TnxSqlJoinType type;
    std::u16string_view on;
    std::u16string_view where;
    const char* text;
  };
  // CROSS moves a and b to the end of the list; an INNER join with one AND term puts them where
  // the join stood and ANDs its factors into every OR term of the WHERE; an OR in the ON, or an
  // outer join, leaves the text unchanged.
  const Case cases[] = {
      {jtCross, u"", u"", "SELECT c FROM t, a, b"},
      {jtInner, u"a.x = b.y AND a.z = 1", u"", "SELECT c FROM a, b, t WHERE a.x = b.y AND  a.z = 1"},
      {jtInner, u"a.x = b.y", u"c = 1 OR c = 2",
       "SELECT c FROM a, b, t WHERE c = 1 AND  a.x = b.y OR  c = 2 AND  a.x = b.y"},
      {jtInner, u"a.x = b.y OR a.z = 1", u"", ""},
      {jtLeftOuter, u"a.x = b.y", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(nxString(c.on)));
    auto s = Select({u"c"}, {});
    TnxSqlTableRefList* from = s->TableRefList();
    TnxSqlTableRef* join = JoinRef(from, c.type, u"a", u"b", c.on);
    // the join after t for CROSS (its items go to the end), before it otherwise
    if (c.type != jtCross) from->Add(join);
    from->Add(Ref(from, u"t"));
    if (c.type == jtCross) from->Add(join);
    if (!c.where.empty()) s->SetCondExpWhere(Cond(c.where, s.get()));
    const std::string before = u8(s->ToString());
    // Simplify is called until it reports no change, and changed records whether any call changed
    // the list.
    bool changed = false;
    while (s->TableRefList()->Simplify(nullptr)) changed = true;
    // An empty expected text marks a case that must stay exactly as it was printed before.
    if (*c.text) {
      EXPECT_TRUE(changed);
      EXPECT_EQ(u8(s->ToString()), c.text);
    } else {
      EXPECT_FALSE(changed);
      EXPECT_EQ(u8(s->ToString()), before);
    }
  }
}

// ---------------------------------------------------------------- table expressions

TEST_F(TableExpTest, SetOperationsRoundTrip) {
  TnxOwned<TnxSqlTableExp> exp(platform::create<TnxSqlTableExp>(root.get()));
  // The select is built as a temporary, and only its clone placed under the primary stays in the
  // tree.
  auto primaryOf = [&](TnxSqlNode* aParent, std::u16string_view aItem, const nxString& aTable) {
    auto* p = platform::create<TnxSqlNonJoinTablePrimary>(aParent);
    auto s = Select({aItem}, {{aTable, u""}});
    p->SetSelectSt(static_cast<TnxSqlSELECT*>(s->Clone(p)));
    return p;
  };
  auto* body = platform::create<TnxSqlNonJoinTableExp>(exp.get());
  auto* first = platform::create<TnxSqlNonJoinTableTerm>(body);
  first->SetNonJoinTablePrimary(primaryOf(first, u"a", u"t"));
  // The flag true prints the term as INTERSECT ALL with the first select.
  first->AddSetPrimary(primaryOf(first, u"a", u"u"), true);
  body->SetNonJoinTableTerm(first);
  exp->SetNonJoinTableExp(body);
  auto* second = platform::create<TnxSqlNonJoinTableTerm>(exp.get());
  second->SetNonJoinTablePrimary(primaryOf(second, u"b", u"v"));
  // SetTerm counts only the terms added here, so index 0 is this UNION ALL and index 1 is the
  // EXCEPT.
  exp->AddSetTerm(second, soUnion, true);
  auto* third = platform::create<TnxSqlNonJoinTableTerm>(exp.get());
  third->SetNonJoinTablePrimary(primaryOf(third, u"c", u"w"));
  exp->AddSetTerm(third, soExcept, false);
  EXPECT_EQ(u8(exp->ToString()),
            "SELECT a FROM t INTERSECT ALL SELECT a FROM u UNION ALL SELECT b FROM v EXCEPT SELECT c FROM w");
  EXPECT_TRUE(exp->SetTerm(0)->All());
  EXPECT_EQ(exp->SetTerm(1)->SetOp(), soExcept);
  ExpectRoundTrip(exp.get());
  // RefersTo ignores case, so table w is found as W.
  EXPECT_TRUE(exp->RefersTo(u"W"));
  EXPECT_FALSE(exp->RefersTo(u"x"));
}

// ---------------------------------------------------------------- VALUES

TEST_F(TableExpTest, ValueRowsPrintMergeAndKeepDeterminism) {
  // "DEFAULT" sets the default flag, "NULL" leaves the item with neither an expression nor the
  // flag, and any other text becomes a cloned expression.
  auto rows = [&](std::vector<std::vector<std::u16string_view>> aRows) {
    TnxOwned<TnxSqlValueListList> list(platform::create<TnxSqlValueListList>(root.get()));
    for (const auto& r : aRows) {
      auto* row = platform::create<TnxSqlValueList>(list.get());
      for (std::u16string_view v : r) {
        auto* item = platform::create<TnxSqlValueItem>(row);
        if (v == u"DEFAULT")
          item->SetDefault(true);
        else if (v != u"NULL")
          item->SetSimplex(Exp(v, item));
        row->Add(item);
      }
      list->Add(row);
    }
    return list;
  };
  auto a = rows({{u"1", u"DEFAULT"}, {u"NULL", u"2"}});
  // Rows are split by CRLF, and the NULL item prints with a space after it.
  EXPECT_EQ(u8(a->ToString()), "VALUES ( 1, DEFAULT ),\r\n(NULL ,  2)");
  EXPECT_TRUE(a->IsDeterministic());
  EXPECT_TRUE(a->GetItem(0)->GetItem(1)->IsNull());
  ExpectRoundTrip(a.get());
  auto kinds = rows({{u"1", u"NULL", u"DEFAULT"}});
  TnxSqlValueList* row = kinds->GetItem(0);
  EXPECT_NE(row->GetItem(0)->Simplex(), nullptr);
  EXPECT_TRUE(!row->GetItem(1)->Simplex() && !row->GetItem(1)->Default());
  EXPECT_TRUE(row->GetItem(2)->Default());
  // Merge takes both rows of kinds, leaving a with three rows and kinds with none.
  a->Merge(kinds.get());
  EXPECT_EQ(a->Count(), 3);
  EXPECT_EQ(kinds->Count(), 0);
  try {
    // The row is still used after the merge; its NULL item has no type and throws "undefined".
    row->GetItem(1)->GetType(nullptr);
    ADD_FAILURE() << "a NULL item has a type";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_EQ(u8(e.ErrorString()), "undefined");
  }
}

TEST_F(TableExpTest, InternalTableRefList) {
  TnxOwned<TnxInternalTableRefList> list = nxCreateOwned<TnxInternalTableRefList>();
  try {
    // Reading from an empty list throws rather than answering nullptr.
    list->GetItem(0);
    ADD_FAILURE() << "an empty list answers an entry";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_EQ(u8(e.ErrorString()), "Index out of range");
  }
  list->Add(platform::create<TnxInternalTableRef>(u"db1", u"t", nullptr, nullptr, false, nullptr, nullptr));
  list->Add(platform::create<TnxInternalTableRef>(u"db2", u"$$UNNAMED", nullptr, nullptr, true, nullptr, nullptr));
  // Names match without regard to case. "DB2","t" finds nothing because the entry in db2 is named
  // $$UNNAMED, while "db2","$$unnamed" finds entry 1.
  EXPECT_EQ(list->IndexOf(u"", u"T"), 0);
  EXPECT_EQ(list->IndexOf(u"DB2", u"t"), -1);
  EXPECT_EQ(list->IndexOf(u"db2", u"$$unnamed"), 1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- parameter definitions

TEST_F(TableExpTest, ParameterDefinitionsCloneCompareAndDefine) {
  // Gives nullptr when the text is not a literal; otherwise the literal is cloned with no parent,
  // for the definition to hold.
  auto literal = [&](std::u16string_view aText) -> TnxSqlNode* {
    TnxOwned<TnxSqlSimpleExpression> e(Exp(aText, root.get()));
    auto* fac = platform::objectAs<TnxSqlFacLit>(e->Term(0)->Factor(0));
    return fac ? fac->Literal()->Clone(nullptr) : nullptr;
  };
  TnxOwned<TnxSqlParmDef> x(platform::create<TnxSqlParmDef>(u"x", nxtInt32, 0, 4, u"", 0, u"", 0, pmInOut,
                                                            dtLiteral, literal(u"5")));
  // The clone equals the original, and its text is just the parameter name.
  TnxOwned<TnxSqlParmDef> copy(x->Clone());
  EXPECT_TRUE(copy->Equals(x.get()));
  EXPECT_EQ(u8(copy->ToString()), "x");
  // The second test does not look at names; the default literal counts.
  TnxOwned<TnxSqlParmDef> other(platform::create<TnxSqlParmDef>(u"y", nxtInt32, 0, 4, u"", 0, u"", 0, pmInOut,
                                                                dtLiteral, literal(u"5")));
  EXPECT_TRUE(other->Equals(x.get()));
  TnxOwned<TnxSqlParmDef> six(platform::create<TnxSqlParmDef>(u"x", nxtInt32, 0, 4, u"", 0, u"", 0, pmInOut,
                                                              dtLiteral, literal(u"6")));
  // A different default literal, or mode pmOut in place of pmInOut, makes the definitions differ.
  EXPECT_FALSE(six->Equals(x.get()));
  TnxOwned<TnxSqlParmDef> out(platform::create<TnxSqlParmDef>(u"x", nxtInt32, 0, 4, u"", 0, u"", 0, pmOut, dtLiteral,
                                                              literal(u"5")));
  EXPECT_FALSE(out->Equals(x.get()));
  // As a local of the context: its type and its default's value.
  InxSqlLocalDef& local = *x;
  EXPECT_EQ(local.LocalDataType(), nxtInt32);
  EXPECT_EQ(local.LocalDefaultType(), dtLiteral);
  TnxOwned<TnxSqlContext> ctx(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr));
  // Seen as a local, the default literal is evaluated in a bare context and gives 5.
  EXPECT_EQ(local.LocalDefaultValue(*ctx).toInt64(), 5);
  // Cursor locals: same name and identical queries are equal.
  auto q1 = Select({u"a"}, {{u"t", u""}});
  auto q2 = Select({u"a"}, {{u"t", u""}});
  TnxOwned<TnxSqlParmDef> c1(platform::create<TnxSqlParmDef>(u"c", q1.get()));
  TnxOwned<TnxSqlParmDef> c2(platform::create<TnxSqlParmDef>(u"C", q2.get()));
  // The names c and C differ only in case and the queries are alike, so the cursor definitions are
  // equal; against a scalar definition they are not.
  EXPECT_TRUE(c1->Equals(c2.get()));
  EXPECT_FALSE(c1->Equals(x.get()));
  c1->LockCursorSelect();  // left again when the definition goes
  c1.reset();
  TnxSqlRoutineCharacteristics rc{nbNullOnNull, saReadsData, true, true};
  // Clear resets access to saNoSQL and the deterministic flag to false, even when both were set in
  // the initializer.
  rc.Clear();
  EXPECT_EQ(rc.SqlAccess, saNoSQL);
  EXPECT_FALSE(rc.IsDeterministic);
}

// The run states of a tree outlive each query block of it: a block's state
// goes with the block, so that one made later (at the same address, as a
// rewrite's copy may be) starts with none of it.
TEST_F(TableExpTest, ARunStateGoesWithItsQueryBlock) {
  auto dropped = Select({u"1"}, {{u"t", u""}});
  auto kept = Select({u"2"}, {{u"t", u""}});
  // Both blocks hang under the same root, so they share one run-state store.
  TnxSqlRunStates& states = nxSqlRunStatesOf(*dropped);
  ASSERT_EQ(&states, &nxSqlRunStatesOf(*kept));
  states.State(dropped.get()).BuildCount = 3;
  states.State(kept.get()).BuildCount = 5;
  // BuildCount read through each block is the count held for it in the shared store.
  EXPECT_EQ(kept->BuildCount(), 5);
  EXPECT_EQ(dropped->BuildCount(), 3);
  const TnxSqlSELECT* gone = dropped.get();
  dropped.reset();
  // Freeing the block takes its entry out of the store, so asking again for that address gets a
  // state whose count is 0, while the kept block keeps 5.
  EXPECT_EQ(states.Find(gone), nullptr);
  EXPECT_EQ(states.State(gone).BuildCount, 0);
  EXPECT_EQ(kept->BuildCount(), 5);
}

}  // namespace
