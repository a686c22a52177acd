// Row ranges over a real indexed table: the rows a key relation reads, and
// which of them the condition then accepts, against a plain scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "nxsqlCondExpRowRange.h"
#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;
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
  TnxSqlKeyRelation* Relation(TnxSqlCondExp* aCond, const nxString& aIndex, bool aAsc = true) {
    auto* rel = new TnxSqlKeyRelation;
    rel->FIndexName = aIndex;
    TnxSqlCondTerm* term = aCond->GetCondTerm(0);
    rel->FCondF = term->GetCondFactor(0);
    for (std::int32_t i = 0; i < term->CondFactorCount(); ++i) {
      TnxSqlFieldProxy* field = nullptr;
      TnxSqlRelOp op = roNone;
      TnxSqlNode* arg = nullptr;
      bool sameCase = false, nullTest = false;
      EXPECT_TRUE(term->GetCondFactor(i)->IsRelationTo(ctx.get(), r, field, op, arg, sameCase, nullTest, true));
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
    range->ApplyRange(
        ctx.get(),
        [&](void*) {
          ++ctx->RecordsRead;
          const std::int32_t id = std::int32_t(r->FieldNC(kId)->GetValue().toInt64());
          o.read.insert(id);
          if (c->AsBoolean(ctx.get()) == tsbTrue) o.accepted.insert(id);
          return true;
        },
        nullptr, false);
    o.lookups = range->IterateCalled;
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
    range->ApplyRange(
        ctx.get(),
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
  EXPECT_EQ(Failure([&] {
              range->ApplyRange(
                  ctx.get(), [&](void*) -> bool { throw EnxInternalSQLException(u"stop"); }, nullptr, false);
            }),
            "stop");
  EXPECT_EQ(f->KnownValue(), kvUnknown);
  EXPECT_FALSE(r->InSetRange());
  std::int32_t n = 0;
  r->SetIndex(u"");
  for (bool ok = r->First(); ok && !r->Eof(); ok = r->Next()) ++n;
  EXPECT_EQ(n, 9);
}

}  // namespace
