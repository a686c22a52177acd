// The typed road of comparisons against the Variant road: the same WHERE
// over generated rows of every type (NULLs, padded CHAR, Japanese text,
// code page 932, a collating locale, tolerant doubles and dates, Word32
// values beyond Int32) must keep and drop the same rows either way, under
// every operator, column against literal, literal against column and
// column against column.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpTyped.h"
#include "nxsqlEngine.h"
#include "plDateTime.h"

namespace typedtest {

using platform::Variant;
using sqlharness::SqlHarness;

class TypedRoadTest : public SqlHarness {
 protected:
  void MakeTypedTable(int aRows);
  void TearDown() override {
    TnxSqlTypedComparison::SetEnabled(true);
    SqlHarness::TearDown();
  }
};

std::uint64_t typedMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Column name, type, units, decimals (non-zero: a padded CHAR), locale id
// and storage code page of its own locale (0: none).
struct Column {
  const char16_t* Name;
  TnxFieldType Type;
  std::int32_t Units;
  std::int32_t Decimals;
  std::uint32_t Locale;
  std::uint16_t CodePage;
  const char* Family;  // "int", "float", "date", "text": the values it takes
};

const std::vector<Column> kColumns = {
    {u"B", nxtByte, 0, 0, 0, 0, "int"},
    {u"W16", nxtWord16, 0, 0, 0, 0, "int"},
    {u"W32", nxtWord32, 0, 0, 0, 0, "int"},
    {u"I8", nxtInt8, 0, 0, 0, 0, "int"},
    {u"I16", nxtInt16, 0, 0, 0, 0, "int"},
    {u"I32", nxtInt32, 0, 0, 0, 0, "int"},
    {u"I64", nxtInt64, 0, 0, 0, 0, "int"},
    {u"SG", nxtSingle, 0, 0, 0, 0, "float"},
    {u"DB", nxtDouble, 0, 0, 0, 0, "float"},
    {u"CU", nxtCurrency, 0, 0, 0, 0, "float"},  // not on the typed road
    {u"DT", nxtDate, 0, 0, 0, 0, "date"},
    {u"TM", nxtTime, 0, 0, 0, 0, "time"},
    {u"DTT", nxtDateTime, 0, 0, 0, 0, "stamp"},
    {u"CH", nxtChar, 1, 0, 0, 0, "char"},
    {u"WC", nxtWideChar, 1, 0, 0, 0, "char"},
    {u"SS", nxtShortString, 8, 0, 0, 0, "text"},
    {u"NS", nxtNullString, 12, 0, 1041, 932, "jtext"},
    {u"NSP", nxtNullString, 6, 6, 0, 0, "text"},
    {u"WS", nxtWideString, 8, 0, 0, 0, "jtext"},
    {u"WSP", nxtWideString, 6, 6, 0, 0, "text"},
    {u"WSL", nxtWideString, 8, 0, 1041, 0, "jtext"},
};

const std::vector<std::u16string> kTexts = {u"", u"a", u"a  ", u"B", u"b", u"ab", u"abc ", u" a", u"Z"};
const std::vector<std::u16string> kJapanese = {u"ア", u"ｱ", u"あ", u"漢字", u"漢", u"a", u"A", u"カナ", u""};

Variant typedValue(const Column& aColumn, std::uint64_t h) {
  if (h % 6 == 0) return Variant::null();
  h >>= 3;
  const std::string family = aColumn.Family;
  if (family == "int") {
    static const std::int64_t pool[] = {0, 1, 2, -1, -3, 5, 100, 127};
    std::int64_t v = pool[h % 8];
    if (aColumn.Type == nxtByte || aColumn.Type == nxtWord16) v = v < 0 ? -v : v;
    if (aColumn.Type == nxtWord32) {
      if (v < 0) v = -v;
      if (h % 5 == 0) v = 3000000000LL;  // reads as a double
    }
    return aColumn.Type == nxtInt64 || aColumn.Type == nxtWord32 ? Variant(static_cast<long long>(v))
                                                                 : Variant(static_cast<int>(v));
  }
  if (family == "float") {
    static const double pool[] = {0.1, 0.1 + 1e-12, 0.5, -1.5, 2, 1, 0};
    return Variant(pool[h % 7]);
  }
  if (family == "date" || family == "stamp") {
    static const double pool[] = {45000, 45000.5, 45000.5 + 0.0004 / 86400, 45001, 30000.25, 45000};
    return Variant::fromDate(aColumn.Type == nxtDate ? std::trunc(pool[h % 6]) : pool[h % 6]);
  }
  if (family == "time") {
    static const double pool[] = {0.25, 0.5, 0.5 + 0.0004 / 86400, 0.75, 0};
    return Variant::fromDate(pool[h % 5]);
  }
  if (family == "char") {
    static const char16_t* pool[] = {u"a", u"b", u"B", u" ", u"Z"};
    return Variant(nxString(pool[h % 5]));
  }
  const auto& pool = family == "jtext" ? kJapanese : kTexts;
  return Variant(pool[h % pool.size()]);
}

// Table t: ID 1 .. aRows and one column of each kind of kColumns, with
// generated values.
void TypedRoadTest::MakeTypedTable(int aRows) {
  std::vector<nxtest::ProxyTestField> fields{{u"ID", nxtInt32}};
  for (const Column& c : kColumns) fields.push_back({c.Name, c.Type, c.Units, c.Decimals});
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary(fields));
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (!kColumns[i].Locale) continue;
    TnxLocaleDescriptor* l = dict->FieldsDescriptor()->Fields(std::int32_t(i + 1))->AddLocaleDescriptor();
    l->SetLocale(kColumns[i].Locale);
    if (kColumns[i].CodePage) l->SetOverrideStorageCodepage(kColumns[i].CodePage);
  }
  std::vector<std::vector<Variant>> rows;
  for (int id = 1; id <= aRows; ++id) {
    std::vector<Variant> row{Variant(id)};
    for (std::size_t c = 0; c < kColumns.size(); ++c)
      row.push_back(typedValue(kColumns[c], typedMix(std::uint64_t(id) * 131 + c)));
    rows.push_back(std::move(row));
  }
  MakeTable(u"t", dict.get(), rows);
}

TEST_F(TypedRoadTest, KeepsTheRowsOfTheVariantRoad) {
  MakeTypedTable(60);

  // Literals per family, and the other columns each column meets.
  const std::vector<std::pair<std::string, std::vector<std::u16string>>> literals = {
      {"int", {u"1", u"-1", u"127", u"3000000000", u"0.5", u"2.0"}},
      {"float", {u"0.1", u"2", u"-1.5", u"0.1000000000001"}},
      {"date", {u"DATE '2023-03-15'", u"DATE '2023-03-16'"}},
      {"stamp", {u"TIMESTAMP '2023-03-15 12:00:00'", u"TIMESTAMP '2023-03-15 00:00:00'"}},
      {"time", {u"TIME '12:00:00'", u"TIME '06:00:00'"}},
      {"char", {u"'a'", u"'B'", u"' '"}},
      {"text", {u"'a'", u"'a   '", u"''", u"'B'", u"'abc'"}},
      {"jtext", {u"'ア'", u"'ｱ'", u"'漢字'", u"'a'", u"''"}},
  };
  const std::vector<std::pair<const char16_t*, const char16_t*>> pairs = {
      {u"I32", u"W32"}, {u"B", u"I8"},   {u"I64", u"DB"},   {u"SG", u"DB"},   {u"W32", u"SG"},  {u"DTT", u"DTT"},
      {u"CU", u"DB"},   {u"SS", u"NSP"}, {u"WS", u"NS"},    {u"WSP", u"NSP"}, {u"WSL", u"WS"},  {u"CH", u"WC"},
      {u"I16", u"I16"}, {u"WS", u"WS"},  {u"TM", u"TM"},
  };
  const std::vector<std::u16string> ops = {u"=", u"<>", u"<", u"<=", u">", u">="};
  std::vector<std::u16string> conditions;
  for (const Column& c : kColumns) {
    const auto found =
        std::find_if(literals.begin(), literals.end(), [&](const auto& l) { return l.first == c.Family; });
    for (const std::u16string& lit : found->second)
      for (const std::u16string& op : ops) {
        conditions.push_back(std::u16string(c.Name) + u" " + op + u" " + lit);
        conditions.push_back(lit + u" " + op + u" " + c.Name);
      }
  }
  for (const auto& [a, b] : pairs)
    for (const std::u16string& op : ops) conditions.push_back(std::u16string(a) + u" " + op + u" " + b);
  // In AND and OR, and a bare condition in parentheses.
  conditions.push_back(u"WS = 'ア' AND (I32 = 1 OR DB < 1)");
  conditions.push_back(u"(NS = '漢字' OR WSL = 'ｱ') AND NOT (DT > DATE '2023-03-15')");

  const auto rowsOf = [&](const std::u16string& aWhere, bool aTyped) {
    TnxSqlTypedComparison::SetEnabled(aTyped);
    // The roads run different texts: a tree kept from the other road would
    // bring its own choice along.
    const std::u16string tail = aTyped ? u" ORDER BY ID" : u" ORDER BY ID ";
    const sqlharness::TSqlOutcome yes = Run(u"SELECT ID FROM t WHERE " + aWhere + tail);
    const sqlharness::TSqlOutcome no = Run(u"SELECT ID FROM t WHERE NOT (" + aWhere + u")" + tail);
    return std::vector<std::string>{yes.Message, no.Message, ::testing::PrintToString(yes.Rows),
                                    ::testing::PrintToString(no.Rows)};
  };
  std::int32_t refused = 0;
  for (const std::u16string& where : conditions) {
    SCOPED_TRACE(platform::toUtf8(where));
    const auto variantRoad = rowsOf(where, false);
    const std::int64_t before = TnxSqlTypedComparison::Answered();
    const auto typedRoad = rowsOf(where, true);
    const bool wentTyped = TnxSqlTypedComparison::Answered() > before;
    EXPECT_EQ(typedRoad, variantRoad);
    // Every comparison that ran went the typed way, but those of the
    // currency column and = and <> of two columns whose stored bytes decide
    // (the native comparers take those).
    const bool ran = variantRoad[0].empty();
    if (!ran) ++refused;
    const bool native = where == u"I16 = I16" || where == u"I16 <> I16" || where == u"WS = WS" || where == u"WS <> WS";
    EXPECT_EQ(wentTyped, ran && !native && where.find(u"CU") == std::u16string::npos);
  }
  // Only literals out of a column's range are refused.
  EXPECT_LT(refused, std::int32_t(conditions.size()) / 10);
}

// A row the road cannot read (a NaN) and an operand it does not cover (a
// parameter) go the Variant way; a constant that fails is read only where
// the Variant road reads it, after a non-NULL left operand.
TEST_F(TypedRoadTest, FallsBackWhereItCannotReadExactly) {
  MakeTable(u"t", {{u"ID", nxtInt32}, {u"D", nxtDouble}, {u"N", nxtInt32}},
            {{Variant(1), Variant(std::nan("")), Variant::null()}, {Variant(2), Variant(1.0), Variant::null()}});
  TnxSqlTypedComparison::SetEnabled(false);
  const std::vector<std::string> variantRows = Run(u"SELECT ID FROM t WHERE D = D ").Rows;
  TnxSqlTypedComparison::SetEnabled(true);
  std::int64_t before = TnxSqlTypedComparison::Answered();
  EXPECT_EQ(Run(u"SELECT ID FROM t WHERE D = D").Rows, variantRows);
  EXPECT_EQ(TnxSqlTypedComparison::Answered() - before, 1);  // row 2 only
  before = TnxSqlTypedComparison::Answered();
  EXPECT_EQ(Run(u"SELECT ID FROM t WHERE D > :p").Rows.size(), 0u);
  EXPECT_EQ(TnxSqlTypedComparison::Answered(), before);
  EXPECT_EQ(Run(u"SELECT ID FROM t WHERE N = 1 / 0").Message, "");
  EXPECT_NE(Run(u"SELECT ID FROM t WHERE ID = 1 / 0").Message, "");
}

}  // namespace typedtest

namespace typedtest {

// Whole statements whose comparisons meet columns outside a plain scan:
// grouped rows (HAVING reads the grouping table through the same
// references), joins, correlated and derived sub-queries. Both roads give
// the same rows.
TEST_F(TypedRoadTest, StatementsGiveTheRowsOfTheVariantRoad) {
  MakeTable(u"q", {{u"ID", nxtInt32}, {u"CAT", nxtWideString, 10}, {u"HANTEI", nxtWideString, 2}, {u"D", nxtDate}},
            {{Variant(1), Variant(u"基礎理論"), Variant(u"○"), Variant::fromDate(45000)},
             {Variant(2), Variant(u"基礎理論"), Variant(u"×"), Variant::fromDate(45001)},
             {Variant(3), Variant(u"ソフト"), Variant::null(), Variant::fromDate(45001)},
             {Variant(4), Variant::null(), Variant(u"○"), Variant::null()},
             {Variant(5), Variant(u"ソフト"), Variant(u"○"), Variant::fromDate(45002)}});
  MakeTable(u"a", {{u"QID", nxtInt32}, {u"HANTEI", nxtWideString, 2}},
            {{Variant(1), Variant(u"○")}, {Variant(1), Variant(u"×")}, {Variant(3), Variant(u"○")},
             {Variant(5), Variant::null()}});
  const std::vector<std::u16string> statements = {
      u"SELECT count(*) FROM q WHERE CAT = '基礎理論' AND (HANTEI = '○' OR HANTEI = '×')",
      u"SELECT CAT, count(*) FROM q GROUP BY CAT HAVING CAT = 'ソフト' OR CAT < 'a'",
      u"SELECT CAT, max(D) FROM q WHERE D >= DATE '2023-03-16' GROUP BY CAT HAVING max(D) > DATE '2023-03-15'",
      u"SELECT q.ID, a.HANTEI FROM q JOIN a ON a.QID = q.ID WHERE a.HANTEI <> q.HANTEI OR q.HANTEI = '○'",
      u"SELECT ID FROM q WHERE EXISTS (SELECT * FROM a WHERE a.QID = q.ID AND a.HANTEI = q.HANTEI)",
      u"SELECT ID FROM q WHERE HANTEI = (SELECT max(HANTEI) FROM a WHERE a.QID = q.ID)",
      u"SELECT x.ID FROM (SELECT ID, CAT FROM q WHERE ID > 1) x WHERE x.CAT = 'ソフト'",
      u"SELECT ID FROM q WHERE NOT (CAT = 'ソフト') OR D = DATE '2023-03-15'",
  };
  for (const std::u16string& text : statements) {
    SCOPED_TRACE(platform::toUtf8(text));
    TnxSqlTypedComparison::SetEnabled(false);
    const sqlharness::TSqlOutcome variantRoad = Run(text + u" ");
    TnxSqlTypedComparison::SetEnabled(true);
    const sqlharness::TSqlOutcome typedRoad = Run(text);
    EXPECT_EQ(typedRoad.Message, variantRoad.Message);
    EXPECT_EQ(sqlharness::sorted(typedRoad.Rows), sqlharness::sorted(variantRoad.Rows));
    EXPECT_FALSE(typedRoad.Rows.empty());
  }
}

}  // namespace typedtest

namespace typedtest {

// Grouped statements over generated values of every kind: keys of each
// kind (NULLs, padded text, Japanese text in UTF-16 and code page 932, a
// collating locale, tolerant doubles and dates), COUNT, SUM, AVG, MIN and
// MAX over columns of each number kind (Word32 values beyond Int32, 64-bit
// integers, singles, currency), and arguments that are not plain columns
// (a negated column, arithmetic, DISTINCT). On each grouping road
// (counters per group, rows per group, the sorted grouping table) the
// typed road gives the rows of the Variant road, in the same order.
TEST_F(TypedRoadTest, GroupedRowsKeepTheRowsOfTheVariantRoad) {
  MakeTypedTable(90);
  std::vector<std::u16string> statements;
  for (const Column& c : kColumns) {
    const std::u16string k(c.Name);
    statements.push_back(u"SELECT " + k + u", count(*), count(" + k + u"), count(I32), sum(I32), avg(DB) FROM t GROUP BY " + k);
  }
  const std::vector<std::u16string> numbers = {u"B", u"W16", u"W32", u"I8", u"I16", u"I32", u"I64", u"SG", u"DB", u"CU"};
  for (const std::u16string& n : numbers) {
    statements.push_back(u"SELECT WS, count(" + n + u"), sum(" + n + u"), avg(" + n + u"), min(" + n + u"), max(" + n +
                         u"), sum(" + n + u") + 1, count(DISTINCT " + n + u"), sum(DISTINCT " + n + u") FROM t GROUP BY WS");
    // Unsigned columns cannot hold their negation.
    const bool unsignedColumn = n == u"B" || n == u"W16" || n == u"W32";
    statements.push_back(u"SELECT I8, NS, sum(" + n + u"), count(" + n + u"), sum(" + (unsignedColumn ? u"" : u"-") + n +
                         u"), sum(" + n + u" * 2) FROM t WHERE ID > 10 GROUP BY I8, NS HAVING count(" + n +
                         u") > 0 OR sum(" + n + u") IS NULL");
  }
  statements.push_back(u"SELECT DT, WSP, count(DT), count(TM), count(DTT), count(CH), count(SS) FROM t GROUP BY DT, WSP");
  statements.push_back(u"SELECT B, (1 - sum(I32) / count(ID)) * 100 AS r FROM t GROUP BY B ORDER BY r, B");
  // Keys of several fields, where the first ones tie (padded text, NULLs,
  // dates); ORDER BY over the groups, DESC, where rows that tie on it keep
  // the groups' order.
  statements.push_back(u"SELECT SS, DB, count(*), sum(I32) FROM t GROUP BY SS, DB");
  statements.push_back(u"SELECT CH, I64, WS, DT, count(*) FROM t GROUP BY CH, I64, WS, DT");
  statements.push_back(u"SELECT NSP, WC, SG, count(*) AS n FROM t GROUP BY NSP, WC, SG ORDER BY n DESC");
  statements.push_back(u"SELECT WSP, W32, count(*) AS n, sum(I16) AS s FROM t GROUP BY WSP, W32 ORDER BY WSP DESC, s");
  statements.push_back(u"SELECT I16, SS, max(DB) AS m FROM t GROUP BY I16, SS ORDER BY m DESC, I16 DESC");

  struct Road {
    const char* Name;
    bool Hashing;
    bool Accumulating;
  };
  const Road roads[] = {{"counters", true, true}, {"rows", true, false}, {"sorted", false, true}};
  const auto run = [&](const std::u16string& aText, const Road& aRoad, bool aTyped) {
    TnxSqlTypedComparison::SetEnabled(aTyped);
    sql_->Switches().GroupByHashing = aRoad.Hashing;
    sql_->Switches().GroupByAccumulating = aRoad.Accumulating;
    // A tree kept from the other road would bring its choice along.
    const sqlharness::TSqlOutcome out = Run(aText + (aTyped ? u"" : u" "));
    sql_->Switches().GroupByHashing = true;
    sql_->Switches().GroupByAccumulating = true;
    // In order: every road hands the groups on in the sort's order.
    return std::make_pair(out.Message, out.Rows);
  };
  for (const std::u16string& text : statements) {
    SCOPED_TRACE(platform::toUtf8(text));
    const auto reference = run(text, roads[2], false);
    EXPECT_EQ(reference.first, "");
    EXPECT_FALSE(reference.second.empty());
    for (const Road& road : roads) {
      SCOPED_TRACE(road.Name);
      EXPECT_EQ(run(text, road, false), reference);
      const std::int64_t before = TnxSqlAggregate::TypedUpdates();
      EXPECT_EQ(run(text, road, true), reference);
      // COUNT over any column and SUM over I32 read it where it stands.
      if (text.find(u"count(I32)") != std::u16string::npos) {
        EXPECT_GT(TnxSqlAggregate::TypedUpdates(), before);
      }
    }
  }
}

}  // namespace typedtest
