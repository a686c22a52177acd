// Row ranges over a real indexed table: the rows a key relation reads, and
// which of them the condition then accepts, against a plain scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nxSqlHarness.h"
#include "nxTestClock.h"
#include "nxsqlCondExpRowRange.h"
#include "nxsqlCondTestSupport.h"
#include "nxsqlTableExp.h"


namespace {

using condtest::CondTest;

// A sub-query with a real, ordered result table.
class RangeSelect : public sqltest::FakeSubquery {
 public:
  using FakeSubquery::FakeSubquery;
  TnxSqlTableProxy* Result = nullptr;
  TnxSqlTableProxy* GetResultTable(TnxSqlContext*, bool) override { return Result; }
};
using platform::Variant;

enum : std::int32_t { kId, kK, kX, kY, kS, kD };

class RowRangeTableTest : public CondTest {
 protected:
  void SetUp() override {
    CondTest::SetUp();
    TnxServerDataDict* dict = nxtest::proxyDictionary(
        {{u"id", nxtInt32}, {u"k", nxtByte}, {u"x", nxtInt32}, {u"y", nxtInt32}, {u"s2", nxtNullString, 4},
         {u"dd", nxtDouble}});
    nxtest::addIndex(dict, u"ByK", idAll, {kK});
    nxtest::addIndex(dict, u"ByX", idAll, {kX});
    TnxIndexDescriptor* desc = nxtest::addIndex(dict, u"ByXDesc", idAll, {kX});
    platform::objectAs<TnxCompKeyDescriptor>(desc->KeyDescriptor())->KeyFields(0)->SetAscend(false);
    nxtest::addIndex(dict, u"ByXYS", idAll, {kX, kY, kS});
    nxtest::addIndex(dict, u"ByS", idAll, {kS});
    nxtest::addIndex(dict, u"ByD", idAll, {kD});
    // A prefix on a key field that is not the index's last.
    TnxIndexDescriptor* sx = nxtest::addIndex(dict, u"BySXDesc", idAll, {kS, kX});
    platform::objectAs<TnxCompKeyDescriptor>(sx->KeyDescriptor())->KeyFields(1)->SetAscend(false);
    Build(u"r", dict);
    r = Open(u"r");
    ASSERT_NE(r, nullptr);
    const std::vector<std::vector<Variant>> rows = {
        {Variant(1), Variant(0), Variant(1), Variant(1), Variant(nxString(u"ab")), Variant(0.1)},
        {Variant(2), Variant(5), Variant(1), Variant(2), Variant(nxString(u"abc")), Variant(0.3)},
        {Variant(3), Variant(7), Variant(2), Variant(1), Variant(nxString(u"b")), Variant(1.5)},
        {Variant(4), Variant(10), Variant(2), Variant(2), Variant(nxString(u"abcd")), Variant(2.0)},
        {Variant(5), Variant(200), Variant(3), Variant(1), Variant(nxString(u"zz")), Variant(-1.0)},
        {Variant(6), Variant(255), Variant(5), Variant(2), Variant::null(), Variant::null()},
        {Variant(7), Variant(12), Variant(10), Variant(3), Variant(nxString(u"ab")), Variant(0.3)},
        {Variant(8), Variant(3), Variant(11), Variant(1), Variant(nxString(u"abd")), Variant(7.0)},
        {Variant(9), Variant(4), Variant(2), Variant(2), Variant(nxString(u"abd")), Variant(8.0)}};
    for (const auto& row : rows) {
      r->Insert();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (!row[i].isNull()) r->FieldNC(std::int32_t(i))->SetValue(row[i], false, true);
      ASSERT_EQ(r->Post(), 0);
    }
    const char16_t* names[] = {u"id", u"k", u"x", u"y", u"s2", u"dd"};
    for (std::int32_t i = 0; i < 6; ++i) b.Fields[names[i]] = r->FieldNC(i);
  }

  // A key relation on aIndex from the factors of aText's only term, in
  // order; a factor on the same field as the previous one bounds it from the
  // other side.
  TnxSqlKeyRelation* Relation(TnxSqlCondExp* aCond, const nxString& aIndex, bool aAsc = true,
                              TnxSqlTableProxy* aTable = nullptr, std::int32_t aFirst = 0, std::int32_t aLast = -1) {
    auto* rel = new TnxSqlKeyRelation;
    rel->FIndexName = aIndex;
    TnxSqlCondTerm* term = aCond->GetCondTerm(0);
    rel->FCondF = term->GetCondFactor(aFirst);
    if (aLast < 0) aLast = term->CondFactorCount() - 1;
    for (std::int32_t i = aFirst; i <= aLast; ++i) {
      TnxSqlFieldProxy* field = nullptr;
      TnxSqlRelOp op = roNone;
      TnxSqlNode* arg = nullptr;
      bool sameCase = false, nullTest = false;
      EXPECT_TRUE(term->GetCondFactor(i)->IsRelationTo(ctx.get(), aTable ? aTable : r, field, op, arg, sameCase,
                                                       nullTest, true));
      TnxSqlKeyRelationSegmentData* last = rel->BottomSegment();
      if (last && last->RelationField == field) {
        last->RelationB = term->GetCondFactor(i);
        last->RelationOperatorB = op;
        last->ArgExpressionB = arg;
        continue;
      }
      TnxSqlKeyRelationSegmentData& s = rel->AddSegment();
      s.RelationOperator = op;
      s.ArgExpression = arg;
      s.RelationField = field;
      s.SameCase = sameCase;
      s.IsNullTest = nullTest;
      s.RelationKeyIndexAsc = aAsc;
      s.RelationKeyFieldIsAlpha = field->GetType() == nxtNullString;
    }
    return rel;
  }

  struct Outcome {
    std::set<std::int32_t> read;      // ids the range read
    std::set<std::int32_t> accepted;  // of those, the ids the condition accepts
    std::int32_t lookups = 0;
    bool operator==(const Outcome&) const = default;
  };
  // Reads r through aText's key relation on aIndex.
  Outcome ThroughIndex(std::u16string_view aText, const nxString& aIndex, bool aAsc = true) {
    TnxSqlCondExp* c = Cond(aText);
    TnxOwned<TnxSqlRowRange> range(platform::create<TnxSqlRowRange>(r));
    range->SetKeyRelation(Relation(c, aIndex, aAsc));
    Outcome o;
    TnxSqlRowRangeRun run;
    range->ApplyRange(
        ctx.get(), run,
        [&](void*) {
          ++ctx->RecordsRead;
          const std::int32_t id = std::int32_t(r->FieldNC(kId)->GetValue().toInt64());
          o.read.insert(id);
          if (c->AsBoolean(ctx.get()) == tsbTrue) o.accepted.insert(id);
          return true;
        },
        nullptr, false);
    o.lookups = run.IterateCalled;
    EXPECT_EQ(c->GetCondTerm(0)->GetCondFactor(0)->KnownValue(), kvUnknown) << "known value left set";
    return o;
  }
  // The ids a plain scan accepts.
  std::set<std::int32_t> Scan(std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    std::set<std::int32_t> ids;
    r->SetIndex(u"");
    for (bool ok = r->First(); ok && !r->Eof(); ok = r->Next()) {
      ++ctx->RecordsRead;
      if (c->AsBoolean(ctx.get()) == tsbTrue) ids.insert(std::int32_t(r->FieldNC(kId)->GetValue().toInt64()));
    }
    return ids;
  }

  TnxSqlTableProxy* r = nullptr;
};

std::string show(const std::set<std::int32_t>& aIds) {
  std::string s;
  for (std::int32_t id : aIds) s += (s.empty() ? "" : ",") + std::to_string(id);
  return s;
}

// Every range accepts exactly the rows a scan accepts; the rows read and the
// lookups show how the index was used.
TEST_F(RowRangeTableTest, RangesAcceptWhatAScanAccepts) {
  struct Case {
    const char16_t* text;
    const char16_t* index;
    bool asc;
    const char* read;  // nullptr: not checked
    std::int32_t lookups;
  };
  const Case cases[] = {
      {u"x IN (1, 2, 2, n)", u"ByX", true, "1,2,3,4,9", 2},
      {u"x IN (1, 1.0)", u"ByX", true, "1,2", 1},
      {u"x = 2", u"ByX", true, "3,4,9", 1},
      {u"x = n", u"ByX", true, "", 0},
      {u"k = 300", u"ByK", true, "", 0},
      {u"k < 300", u"ByK", true, "1,2,3,4,5,6,7,8,9", 1},
      {u"k > -1", u"ByK", true, "1,2,3,4,5,6,7,8,9", 1},
      {u"k >= 200", u"ByK", true, "5,6", 1},
      {u"x >= 2 AND x <= 5", u"ByX", true, "3,4,5,6,9", 1},
      {u"x >= 2 AND x <= 5", u"ByXDesc", false, "3,4,5,6,9", 1},
      {u"x > 2 AND x < 10", u"ByXDesc", false, "5,6", 1},
      {u"x < 3", u"ByXDesc", false, "1,2,3,4,9", 1},
      {u"x > 3", u"ByX", true, "6,7,8", 1},
      {u"x = 2 AND y = 2 AND s2 LIKE 'ab%'", u"ByXYS", true, "4,9", 1},
      {u"x = 1 AND y = 2", u"ByXYS", true, "2", 1},
      {u"dd = 0.1 + 0.2", u"ByD", true, nullptr, 1},
      {u"s2 < 'abcde'", u"ByS", true, nullptr, 1},
      {u"s2 <= 'abcdzzz'", u"ByS", true, nullptr, 1},
      {u"s2 > 'abcde'", u"ByS", true, nullptr, 1},
      {u"s2 = 'abcde'", u"ByS", true, "", 0},
      // A fractional bound of an integer key reads from the next whole value
      // inside it.
      {u"x > 1.25", u"ByX", true, "3,4,5,6,7,8,9", 1},
      {u"1.25 < x", u"ByX", true, "3,4,5,6,7,8,9", 1},
      {u"x >= 1.5 AND x <= 2.5", u"ByX", true, "3,4,9", 1},
      {u"x < 2.75", u"ByX", true, "1,2,3,4,9", 1},
      {u"NOT 1.25 < x", u"ByX", true, "1,2", 1},
      {u"x >= -0.5 AND x <= 1.5", u"ByX", true, "1,2", 1},
      {u"x > 1.25 AND x < 2.75", u"ByXDesc", false, "3,4,9", 1},
      {u"x > 2.5", u"ByXDesc", false, "5,6,7,8", 1},
      {u"k > 4.5 AND k < 10.5", u"ByK", true, "2,3,4", 1},
      {u"x = 1.5", u"ByX", true, "", 0},
      {u"s2 % 'ab'", u"BySXDesc", true, "1,2,4,7,8,9", 1},
      {u"s2 % 'abd'", u"BySXDesc", true, "8,9", 1},
      {u"s2 % 'abcde'", u"BySXDesc", true, "", 0},
      {u"s2 % ''", u"BySXDesc", true, nullptr, 1},
      {u"s2 % ''", u"ByS", true, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(c.text));
    const Outcome o = ThroughIndex(c.text, c.index, c.asc);
    EXPECT_EQ(show(o.accepted), show(Scan(c.text)));
    if (c.read) {
      EXPECT_EQ(show(o.read), c.read);
    }
    EXPECT_EQ(o.lookups, c.lookups);
  }
}

// A tolerant equality reads a widened range and leaves the factor to decide;
// an exact integer equality marks the factor known while it reads.
TEST_F(RowRangeTableTest, KnownValuesOnlyForExactRanges) {
  struct Case {
    const char16_t* text;
    const char16_t* index;
    TnxSqlKnownValue during;
  };
  const Case cases[] = {{u"x = 2", u"ByX", kvTrue},
                        {u"dd = 0.3", u"ByD", kvUnknown},
                        {u"s2 = 'ab'", u"ByS", kvUnknown},
                        {u"x > 2", u"ByX", kvUnknown}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(c.text));
    TnxSqlCondExp* cond = Cond(c.text);
    TnxSqlCondFactor* f = cond->GetCondTerm(0)->GetCondFactor(0);
    TnxOwned<TnxSqlRowRange> range(platform::create<TnxSqlRowRange>(r));
    range->SetKeyRelation(Relation(cond, c.index));
    std::vector<TnxSqlKnownValue> seen;
    TnxSqlRowRangeRun run;
    range->ApplyRange(
        ctx.get(), run,
        [&](void*) {
          seen.push_back(f->KnownValue());
          return true;
        },
        nullptr, false);
    ASSERT_FALSE(seen.empty());
    for (TnxSqlKnownValue v : seen) EXPECT_EQ(v, c.during);
    EXPECT_EQ(f->KnownValue(), kvUnknown);
  }
}

// A failing read clears the range and resets the factor.
TEST_F(RowRangeTableTest, RaisingIterationClearsRangeAndFactor) {
  TnxSqlCondExp* cond = Cond(u"x = 2");
  TnxSqlCondFactor* f = cond->GetCondTerm(0)->GetCondFactor(0);
  TnxOwned<TnxSqlRowRange> range(platform::create<TnxSqlRowRange>(r));
  range->SetKeyRelation(Relation(cond, u"ByX"));
  TnxSqlRowRangeRun run;
  EXPECT_EQ(Failure([&] {
              range->ApplyRange(
                  ctx.get(), run, [&](void*) -> bool { throw EnxInternalSQLException(u"stop"); }, nullptr, false);
            }),
            "stop");
  EXPECT_EQ(f->KnownValue(), kvUnknown);
  EXPECT_FALSE(r->InSetRange());
  std::int32_t n = 0;
  r->SetIndex(u"");
  for (bool ok = r->First(); ok && !r->Eof(); ok = r->Next()) ++n;
  EXPECT_EQ(n, 9);
}

// Without a key relation the filters of a table turn into the range of the
// index they use best; the rows joined are those a scan accepts.
TEST_F(RowRangeTableTest, FiltersBecomeTheRangeOfTheBestIndex) {
  struct Case {
    const char16_t* text;
    const char* index;  // the index read, "" for none
  };
  const Case cases[] = {
      {u"x = 2 AND y = 2", "ByXYS"},  {u"y = 2 AND x = 1", "ByXYS"}, {u"x = 2", "ByX"},
      {u"x >= 2 AND x <= 5", "ByX"},  {u"x > 3", "ByX"},             {u"y = 2", ""},
      {u"dd = 0.1 + 0.2", "ByD"},     {u"s2 < 'abcde'", "ByS"},       {u"s2 >= 'abcde'", "ByS"},
      {u"k = 300", ""},               {u"k < 300", "ByK"},            {u"s2 = 'ab' AND y = 3", "ByS"},
  };
  TnxSqlCondExp* always = Cond(u"1 = 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(c.text));
    TnxSqlCondExp* cond = Cond(c.text);
    TnxSqlCondTerm* term = cond->GetCondTerm(0);
    auto* filters = platform::create<TnxList>();
    for (std::int32_t i = 0; i < term->CondFactorCount(); ++i)
      filters->Add(term->GetCondFactor(i)->Clone(term));
    TnxSqlRowRangeList list;
    list.Add(platform::create<TnxSqlRowRange>(r));
    TnxSqlRowRangeJoin join(list);
    join.Source(0).SetGlobalFilters(filters);
    std::set<std::int32_t> joined;
    std::string index = "?";
    join.Join(ctx.get(), always->GetCondTerm(0), false, nullptr, nxSqlRowCallback([&](void*) {
      joined.insert(std::int32_t(r->FieldNC(kId)->GetValue().toInt64()));
      const std::int32_t at = r->GetCurrentIndexIndex();
      index = at < 0 ? "" : sqltest::u8(r->IndexName(at));
      return true;
    }));
    EXPECT_EQ(show(joined), show(Scan(c.text)));
    if (!joined.empty()) {
      EXPECT_EQ(index == "Sequential Access Index" ? std::string() : index, c.index);
    }
    EXPECT_FALSE(r->InSetRange());
    EXPECT_EQ(ctx->GlobalFilters, nullptr);
  }
}

// An IN sub-query's ordered result: one lookup per distinct non-NULL value.
TEST_F(RowRangeTableTest, InSubqueryLooksUpEachDistinctValueOnce) {
  Build(u"q", nxtest::proxyDictionary({{u"qv", nxtInt32}}));
  TnxSqlTableProxy* q = Open(u"q");
  for (const Variant& v : {Variant::null(), Variant(1), Variant(2), Variant(2), Variant(10), Variant(10)}) {
    q->Insert();
    if (!v.isNull()) q->FieldNC(0)->SetValue(v, false, true);
    ASSERT_EQ(q->Post(), 0);
  }
  TnxOwned<RangeSelect> select(platform::create<RangeSelect>(nullptr));
  select->Result = q;
  TnxSqlCondExp* cond = Cond(u"x IN (1, 2, 10)");
  auto* rel = new TnxSqlKeyRelation;
  rel->FIndexName = u"ByX";
  rel->FCondF = cond->GetCondTerm(0)->GetCondFactor(0);
  TnxSqlKeyRelationSegmentData& seg = rel->AddSegment();
  seg.RelationOperator = roInList;
  seg.ArgExpression = select.get();
  seg.RelationField = r->FieldNC(kX);
  seg.RelationKeyIndexAsc = true;
  TnxOwned<TnxSqlRowRange> range(platform::create<TnxSqlRowRange>(r));
  range->SetKeyRelation(rel);
  std::set<std::int32_t> read;
  TnxSqlRowRangeRun run;
  range->ApplyRange(
      ctx.get(), run,
      [&](void*) {
        read.insert(std::int32_t(r->FieldNC(kId)->GetValue().toInt64()));
        return true;
      },
      nullptr, false);
  EXPECT_EQ(run.IterateCalled, 3);
  EXPECT_EQ(show(read), show(Scan(u"x IN (1, 2, 10)")));
  EXPECT_FALSE(r->InSetRange());
}

// The WHERE of a join's SELECT gives the table its constant filters.
TEST_F(RowRangeTableTest, GlobalFiltersComeFromTheJoinsWhere) {
  TnxOwned<RangeSelect> select(platform::create<RangeSelect>(nullptr));
  TnxSqlTableProxy* rj = proxy_->TableByName(nxString(), u"r", nxString(), somWriteShared, true, nxString());
  ASSERT_NE(rj, nullptr);
  tables_.push_back(rj);
  TnxOwned<TnxSqlRowRange> range(platform::create<TnxSqlRowRange>(rj));
  range->SetJoinQuery(select.get());
  struct Case {
    const char16_t* where;
    const char* filters;
  };
  const Case cases[] = {{u"x = 2 AND y > 1 AND a = 3", "x = 2|y > 1"},
                        {u"x = 2 OR y = 1", ""},
                        {u"a = 3", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(c.where));
    b.Fields[u"x"] = rj->FieldNC(kX);
    b.Fields[u"y"] = rj->FieldNC(kY);
    select->Where = Cond(c.where);
    auto* list = platform::create<TnxList>();
    range->GetGlobalFilter(ctx.get(), list);
    std::string shown;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
      auto* f = static_cast<TnxSqlCondFactor*>(list->Items(i));
      shown += (shown.empty() ? "" : "|") + sqltest::u8(f->ToString());
      platform::TObject::free(f);
    }
    platform::TObject::free(list);
    EXPECT_EQ(shown, c.filters);
  }
  select->Where = nullptr;
}

// The global filters of an operand of a USING or NATURAL join are not
// applied per record; the join's condition still gives the right rows.
TEST_F(RowRangeTableTest, UsingJoinOperandGetsNoGlobalFiltersInTheContext) {
  struct Case {
    bool usingJoin;
    bool filtersSeen;
    std::int64_t recordsRead;
  };
  const Case cases[] = {{false, true, 4}, {true, false, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usingJoin ? "USING" : "CROSS");
    // SELECT ... FROM r JOIN r AS r2 USING (id), or r CROSS JOIN r AS r2:
    // the real query answers whether r is an operand joined with USING.
    TnxOwned<TnxSqlSELECT> select(platform::create<TnxSqlSELECT>(nullptr));
    select->SetDatabase(proxy_);
    auto* from = platform::create<TnxSqlTableRefList>(select.get());
    select->SetTableRefList(from);
    auto* item = platform::create<TnxSqlTableRef>(from);
    from->Add(item);
    auto* exp = platform::create<TnxSqlTableExp>(item);
    item->SetTableExp(exp);
    auto* join = platform::create<TnxSqlJoinTableExp>(exp);
    exp->SetJoinTableExp(join);
    auto* left = platform::create<TnxSqlTableRef>(join);
    left->SetTablenameStr(u"r");
    join->SetTableRef1(left);
    auto* right = platform::create<TnxSqlTableRef>(join);
    right->SetTablenameStr(u"r");
    right->SetAliasStr(u"r2");
    join->SetTableRef2(right);
    if (c.usingJoin) {
      auto* list = platform::create<TnxSqlUsingList>(join);
      auto* id = platform::create<TnxSqlUsingItem>(list);
      id->SetColumnNameStr(u"id");
      list->Add(id);
      join->SetUsingList(list);
    } else {
      join->SetJoinType(jtCross);
    }
    join->Bind(ctx.get());
    TnxSqlTableProxy* rj = join->LeftTable();
    ASSERT_NE(rj, nullptr);
    EXPECT_EQ(select->IsUsingOrNaturalJoinOperand(rj), c.usingJoin);
    b.Fields[u"y"] = rj->FieldNC(kY);
    // y leads no index: the filter cannot become a range.
    TnxSqlCondExp* cond = Cond(u"y = 2");
    auto* filters = platform::create<TnxList>();
    filters->Add(cond->GetCondTerm(0)->GetCondFactor(0)->Clone(cond->GetCondTerm(0)));
    TnxSqlRowRangeList list;
    TnxSqlRowRange* range = platform::create<TnxSqlRowRange>(rj);
    range->SetJoinQuery(select.get());  // as the join's row builder marks its operands
    list.Add(range);
    TnxSqlRowRangeJoin walk(list);
    walk.Source(0).SetGlobalFilters(filters);
    std::set<std::int32_t> joined;
    bool filtersSeen = false;
    walk.Join(ctx.get(), cond->GetCondTerm(0), false, nullptr, nxSqlRowCallback([&](void*) {
      filtersSeen = ctx->GlobalFilters != nullptr;
      joined.insert(std::int32_t(rj->FieldNC(kId)->GetValue().toInt64()));
      return true;
    }));
    EXPECT_EQ(show(joined), "2,4,6,9");
    EXPECT_EQ(filtersSeen, c.filtersSeen);
    EXPECT_EQ(walk.FRecordsRead, c.recordsRead);
    EXPECT_EQ(ctx->GlobalFilters, nullptr);
    // The condition's column goes with the operand table.
    cond->Unbind();
    b.Fields[u"y"] = r->FieldNC(kY);
  }
}

// Two more tables to join with r.
class RowRangeJoinTest : public RowRangeTableTest {
 protected:
  void SetUp() override {
    RowRangeTableTest::SetUp();
    TnxServerDataDict* du = nxtest::proxyDictionary({{u"uid", nxtInt32}, {u"ux", nxtInt32}});
    nxtest::addIndex(du, u"ByUX", idAll, {1});
    Build(u"u", du);
    u = Open(u"u");
    Build(u"v", nxtest::proxyDictionary({{u"vid", nxtInt32}, {u"vy", nxtInt32}}));
    v = Open(u"v");
    const std::int32_t uRows[][2] = {{1, 1}, {2, 2}, {3, 2}, {4, 10}, {5, 42}};
    for (const auto& row : uRows) Add(u, {Variant(row[0]), Variant(row[1])});
    Add(u, {Variant(6), Variant::null()});
    const std::int32_t vRows[][2] = {{1, 1}, {2, 2}, {3, 3}};
    for (const auto& row : vRows) Add(v, {Variant(row[0]), Variant(row[1])});
    b.Fields[u"uid"] = u->FieldNC(0);
    b.Fields[u"ux"] = u->FieldNC(1);
    b.Fields[u"vid"] = v->FieldNC(0);
    b.Fields[u"vy"] = v->FieldNC(1);
  }
  static void Add(TnxSqlTableProxy* aTable, const std::vector<Variant>& aRow) {
    aTable->Insert();
    for (std::size_t i = 0; i < aRow.size(); ++i)
      if (!aRow[i].isNull()) aTable->FieldNC(std::int32_t(i))->SetValue(aRow[i], false, true);
    ASSERT_EQ(aTable->Post(), 0);
  }
  static std::string Id(TnxSqlTableProxy* aTable) {
    const Variant id = aTable->FieldNC(0)->GetValue();
    return id.isNullOrEmpty() ? "-" : std::to_string(id.toInt64());
  }
  // Every combination of the tables' rows (aTables[0] outermost) the
  // condition accepts; with aOuter, an outer row without an accepted inner
  // row gives one row with the innermost table NULL.
  std::multiset<std::string> BruteForce(TnxSqlCondExp* aCond, const std::vector<TnxSqlTableProxy*>& aTables,
                                        bool aOuter) {
    std::multiset<std::string> rows;
    for (TnxSqlTableProxy* t : aTables) t->SetIndex(u"");
    std::function<void(std::size_t, std::string)> walk = [&](std::size_t aAt, std::string aPrefix) {
      TnxSqlTableProxy* t = aTables[aAt];
      bool wrote = false;
      for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
        ++ctx->RecordsRead;
        const std::string row = aPrefix + Id(t) + " ";
        if (aAt + 1 < aTables.size()) {
          walk(aAt + 1, row);
        } else if (aCond->AsBoolean(ctx.get()) == tsbTrue) {
          rows.insert(row);
          wrote = true;
        }
      }
      if (aOuter && !wrote && aAt + 1 == aTables.size()) rows.insert(aPrefix + "- ");
    };
    walk(0, "");
    return rows;
  }
  // Joins the sources (outermost first) and records the ids of every row.
  std::multiset<std::string> Joined(TnxSqlRowRangeJoin& aJoin, TnxSqlCondExp* aCond,
                                    const std::vector<TnxSqlTableProxy*>& aTables) {
    std::multiset<std::string> rows;
    aJoin.Join(ctx.get(), aCond->GetCondTerm(0), false, this, nxSqlRowCallback([&](void* aUser) {
      EXPECT_EQ(aUser, this);
      std::string row;
      for (TnxSqlTableProxy* t : aTables) row += Id(t) + " ";
      rows.insert(row);
      return true;
    }));
    return rows;
  }
  TnxSqlTableProxy* u = nullptr;
  TnxSqlTableProxy* v = nullptr;
};

TEST_F(RowRangeJoinTest, NestedLoopsGiveTheBruteForceCombinations) {
  struct Case {
    const char16_t* text;
    bool threeTables;
    bool keyed;  // the inner table u is read through ux = x (the first factor)
    bool outer;
  };
  const Case cases[] = {
      {u"ux = x AND y > 1", false, true, false},
      {u"ux = x AND y > 1", false, false, false},
      {u"ux = x", false, true, true},
      {u"ux = x AND vy = y", true, true, false},
      {u"ux = x AND vy = y", true, false, false},
      {u"ux > x AND vy < 3", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(c.text) + (c.keyed ? " keyed" : "") + (c.outer ? " outer" : ""));
    TnxSqlCondExp* cond = Cond(c.text);
    std::vector<TnxSqlTableProxy*> order = c.threeTables ? std::vector<TnxSqlTableProxy*>{v, r, u}
                                                         : std::vector<TnxSqlTableProxy*>{r, u};
    TnxSqlRowRangeList list;
    TnxSqlRowRange* inner = platform::create<TnxSqlRowRange>(u);
    if (c.keyed) inner->SetKeyRelation(Relation(cond, u"ByUX", true, u, 0, 0));
    list.Add(inner);
    list.Add(platform::create<TnxSqlRowRange>(r));
    if (c.threeTables) list.Add(platform::create<TnxSqlRowRange>(v));
    TnxSqlRowRangeJoin join(list);
    join.FOuterJoin = c.outer;
    EXPECT_EQ(list.RelationUsed(cond->GetCondTerm(0)->GetCondFactor(0)), c.keyed);
    EXPECT_EQ(list.DependencyExists(ctx.get(), r), c.keyed ? 0 : -1);
    const std::int64_t before = ctx->RecordsRead;
    const std::multiset<std::string> joined = Joined(join, cond, order);
    EXPECT_EQ(join.FRecordsRead, ctx->RecordsRead - before);
    const std::multiset<std::string> expected = BruteForce(cond, order, c.outer);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(joined, expected);
  }
}

// An outer row without a match yields exactly one row with the inner table NULL.
TEST_F(RowRangeJoinTest, OuterJoinGivesOneNullRowPerUnmatchedOuterRow) {
  TnxSqlCondExp* cond = Cond(u"ux = x");
  TnxSqlRowRangeList list;
  TnxSqlRowRange* inner = platform::create<TnxSqlRowRange>(u);
  inner->SetKeyRelation(Relation(cond, u"ByUX", true, u));
  list.Add(inner);
  list.Add(platform::create<TnxSqlRowRange>(r));
  TnxSqlRowRangeJoin join(list);
  join.FOuterJoin = true;
  std::multiset<std::string> rows = Joined(join, cond, {r, u});
  // x of r: 1,1,2,2,3,5,10,11,2 against ux: 1,2,2,10,42,NULL
  EXPECT_EQ(rows, (std::multiset<std::string>{"1 1 ", "2 1 ", "3 2 ", "3 3 ", "4 2 ", "4 3 ", "5 - ", "6 - ",
                                               "7 4 ", "8 - ", "9 2 ", "9 3 "}));
}

// Under FSkipInner the innermost level makes no rows and stops at its first
// accepted record; Assign copies the sources with their outer marks.
TEST_F(RowRangeJoinTest, SkipInnerAndAssign) {
  TnxSqlCondExp* cond = Cond(u"ux = x");
  TnxSqlRowRangeList list;
  TnxSqlRowRange* inner = platform::create<TnxSqlRowRange>(u);
  inner->SetKeyRelation(Relation(cond, u"ByUX", true, u));
  inner->FOuter = true;
  inner->FOpposite = r;
  list.Add(inner);
  list.Insert(platform::create<TnxSqlRowRange>(r));
  EXPECT_EQ(list.GetItem(0)->Table(), r);
  TnxSqlRowRange* outer = list.GetItem(0);
  list.Delete(0);
  list.Add(outer);

  TnxSqlRowRangeList copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetItem(0)->Table(), u);
  EXPECT_TRUE(copy.GetItem(0)->FOuter);
  EXPECT_EQ(copy.GetItem(0)->FOpposite, r);
  EXPECT_EQ(copy.GetItem(1)->Table(), r);

  TnxSqlRowRangeJoin join(list);
  join.FSkipInner = true;
  std::int32_t rows = 0;
  join.Join(ctx.get(), cond->GetCondTerm(0), false, nullptr, nxSqlRowCallback([&](void*) { return ++rows > 0; }));
  EXPECT_EQ(rows, 0);
  // r's 9 records, and per r row with a match in u only the first match.
  EXPECT_EQ(join.FRecordsRead, 9 + 6);
  EXPECT_EQ(Failure([&] { list.GetItem(2); }), "Index out of range");
}

// The clock is the test's from before the tables are made.
class RowRangeJoinClockTest : public RowRangeJoinTest {
 protected:
  nxtest::TestClock clock_;
};

// A deadline that passes during a long join stops it with the time-out
// error by the next 1024th record.
TEST_F(RowRangeJoinClockTest, PassedDeadlineStopsALongJoin) {
  for (std::int32_t i = 0; i < 200; ++i) Add(u, {Variant(100 + i), Variant(i)});
  nxSetTimeout(5000, true);
  TnxSqlCondExp* cond = Cond(u"ux > x");
  TnxSqlRowRangeList list;
  list.Add(platform::create<TnxSqlRowRange>(u));
  list.Add(platform::create<TnxSqlRowRange>(r));
  TnxSqlRowRangeJoin join(list);
  std::int32_t rows = 0;
  TnxResult code = 0;
  bool passed = false;
  try {
    join.Join(ctx.get(), cond->GetCondTerm(0), false, nullptr, nxSqlRowCallback([&](void*) {
      ++rows;
      if (join.FRecordsRead >= 1000 && !std::exchange(passed, true)) nxtest::TestClock::Advance(1'000'000);
      return true;
    }));
  } catch (const EnxBaseException& e) {
    code = e.ErrorCode();
  }
  nxSetTimeout(0, true);
  EXPECT_EQ(code, nxErrTimeout);
  EXPECT_GE(join.FRecordsRead, 1000);
  EXPECT_LE(join.FRecordsRead, 1024);
  EXPECT_GT(rows, 0);
}

// A filter of an outer table whose value holds a sub-query: filling that
// sub-query walks its own tables from a row of the outer one, and its rows
// are tested against its own filters only (an outer filter tested there
// filled the sub-query again from its own fill, without end).
class RowRangeSubqueryTest : public sqlharness::SqlHarness {};

TEST_F(RowRangeSubqueryTest, AnOuterTablesFilterIsNotTestedOnASubquerysRows) {
  Script(u"CREATE TABLE t0 (s1 VARCHAR(24), f0 DOUBLE PRECISION, s0 VARCHAR(24)); CREATE INDEX t0x0 ON t0 (f0); "
         u"INSERT INTO t0 VALUES ('a', 9, 'a'), ('b', 1, 'b'); "
         u"CREATE TABLE t1 (i0 INTEGER, d0 DATE NOT NULL); INSERT INTO t1 VALUES (1, DATE '2020-02-29'); "
         u"CREATE TABLE t2 (b0 BIGINT, d0 DATE, s1 VARCHAR(24)); "
         u"INSERT INTO t2 VALUES (9, DATE '2000-01-01', 'x'), (5, DATE '2030-01-01', 'y')");
  const char16_t* const queries[] = {
      u"SELECT a3.s1 FROM t2 a1, t0 a2, t2 a3 WHERE (a1.b0 = a2.f0 AND CASE WHEN a3.d0 < ANY (SELECT a4.d0 FROM "
      u"t1 a4 JOIN t0 a5 ON a4.i0 = a5.f0) THEN DATE '2024-02-29' ELSE DATE '1999-01-01' END >= a3.d0)",
      u"SELECT a3.s1 FROM t0 a2, t2 a3 WHERE (9 = a2.f0 AND CASE WHEN a3.d0 < ANY (SELECT a4.d0 FROM t1 a4, t0 a5 "
      u"WHERE a4.i0 = a5.f0) THEN DATE '2024-02-29' ELSE DATE '1999-01-01' END >= a3.d0)",
  };
  for (const char16_t* q : queries) ExpectRowsUnderEverySwitch(q, {"x"});
}

}  // namespace
