// The node streams of the syntax functions: round trips, stored layouts of
// the older versions, and damaged streams.
#include "nxllStreams.h"
#include "nxsqlBaseStream.h"
#include "nxsqlSyntaxFuncTestSupport.h"

namespace synfunctest {
namespace {

// Fixture that adds stream helpers to SyntaxFuncTest. Each node it loads is owned by the root of
// the most recently built tree, so a test builds an expression, such as Expr(u"0"), before it
// loads anything.
class SyntaxFuncStreamTest : public SyntaxFuncTest {
 protected:
  // aNode read back from aBytes, owned by the last tree's root.
  TnxSqlNode* Load(const std::vector<std::uint8_t>& aBytes) {
    // The loaded node is parented to the last tree's root, and pushing it onto Kids keeps it until
    // TearDown clears the trees. If loadedNode throws, nothing is pushed.
    TnxSqlNode* n = sqltest::loadedNode(aBytes, trees.back().Root.get());
    trees.back().Root->Kids.push_back(n);
    return n;
  }
  // A stored node written field by field: header, then what aFields writes.
  template <class F>
  static std::vector<std::uint8_t> Stored(std::int32_t aVersion, std::string_view aClass, F aFields) {
    TnxMemoryStream ms;
    TnxSqlPSMWriter w(ms);
    // The header is a 0xFF byte, the version and then the class name. As the SUBSTRING cases show,
    // the version decides which field layout must follow.
    w.WriteByte(0xFF);
    w.WriteInt(aVersion);
    w.WritePString(aClass);
    aFields(w);
    // The bytes are copied out of the memory stream, so the vector outlives ms.
    const auto* p = static_cast<const std::uint8_t*>(ms.Memory());
    return std::vector<std::uint8_t>(p, p + ms.Size());
  }
  // Evaluates a loaded node in the fixture context. Failures come back as "ERR ..." text through
  // Failing instead of as exceptions. The cast assumes the node is a TnxSqlSimpleFunc.
  std::string Value(TnxSqlNode* aFunc) {
    return Failing([&] {
      Variant v;
      static_cast<TnxSqlSimpleFunc*>(aFunc)->GetValue(ctx.get(), v);
      return shown(v);
    });
  }
};

TEST_F(SyntaxFuncStreamTest, EveryClassRoundTrips) {
  const char16_t* texts[] = {
      u"CAST(2.9 AS INTEGER)",
      u"CAST(NULL AS DATE)",
      u"CAST('ab' AS CHAR(5) CHARACTER SET 'x' COLLATE 'y' IGNORE WIDTH USE STRING SORT)",
      u"CAST('ab' AS NVARCHAR(5) LOCALE 1041 IGNORE KANA TYPE IGNORE NONSPACE IGNORE SYMBOLS)",
      u"CHAR_LENGTH(s USING OCTETS)",
      u"OCTET_LENGTH(j)",
      u"CASE WHEN k = 1 THEN 'a' WHEN k IS NULL THEN NULL ELSE s END",
      u"CASE four WHEN 1 THEN 'a' WHEN 2 THEN NULL END",
      u"COALESCE(nl, k, 3)",
      u"NULLIF(s, 'abc')",
      u"POSITION('b' IN s USING OCTETS)",
      u"SUBSTRING(s FROM 2 FOR 3)",
      u"SUBSTRING(s FROM RIGHT 2 TO LEFT 1 USING OCTETS)",
      u"SUBSTRING(s SIMILAR TO '[a-z]' IGNORE CASE GROUP 0)",
      u"OVERLAY(s PLACING 'x' FROM 2)",
      u"OVERLAY(z PLACING 3 IN MONTH)",
      u"TRIM(TRAILING 'x' FROM s)",
      u"TRIM(s)",
  };
  // Each text goes through a save and a load. The loaded node must have the same class, compare
  // equal in both directions and print the same text.
  for (const char16_t* text : texts) {
    auto* func = FuncOf<TnxSqlSimpleFunc>(Expr(text));
    ASSERT_NE(func, nullptr) << sqltest::u8(text);
    TnxSqlNode* back = Load(sqltest::savedNode(func));
    EXPECT_EQ(back->className(), func->className()) << sqltest::u8(text);
    EXPECT_TRUE(func->Equals(back)) << sqltest::u8(text);
    EXPECT_TRUE(back->Equals(func)) << sqltest::u8(text);
    EXPECT_EQ(sqltest::u8(back->ToString()), sqltest::u8(func->ToString()));
    // Clones are equal too, and a changed node is not.
    TnxSqlNode* copy = func->Clone(trees.back().Root.get());
    trees.back().Root->Kids.push_back(copy);
    EXPECT_TRUE(copy->Equals(func)) << sqltest::u8(text);
  }
  // The FOR and TO forms are unequal, and they report different versions (1 and 2). The version a
  // node reports depends on the syntax it uses.
  auto* sub = FuncOf<TnxSqlsfSubString>(Expr(u"SUBSTRING(s FROM 2 FOR 3)"));
  auto* other = FuncOf<TnxSqlsfSubString>(Expr(u"SUBSTRING(s FROM 2 TO 3)"));
  EXPECT_FALSE(sub->Equals(other));
  EXPECT_EQ(sub->GetVersion(), 1);
  EXPECT_EQ(other->GetVersion(), 2);
}

// Stored layouts: SUBSTRING of versions 1 to 3 and both forms of CAST.
TEST_F(SyntaxFuncStreamTest, StoredLayoutsLoad) {
  TnxSqlSimpleExpression* text = Expr(u"'abc123def'");
  TnxSqlSimpleExpression* two = Expr(u"2");
  TnxSqlSimpleExpression* three = Expr(u"3");
  TnxSqlSimpleExpression* pattern = Expr(u"'[0-9]+'");
  TnxSqlSimpleExpression* real = Expr(u"2.9");
  // The nodes loaded below are owned by this tree. The operand trees above are only written into
  // the streams.
  Expr(u"0");  // the owner of the loaded nodes

  // The version 1 layout is source, start, optional length and unit. 'abc123def' FROM 2 FOR 3
  // gives 'bc1'.
  TnxSqlNode* v1 = Load(Stored(1, "TnxSqlsfSubString", [&](TnxSqlPSMWriter& w) {
    w.WriteNode(text);
    w.WriteNode(two);
    w.WriteNodeOpt(three);
    w.WriteInt(0);  // USING CHARACTERS
  }));
  EXPECT_EQ(Value(v1), "STR 'bc1'");
  // Version 2 appends the start side, the FOR/TO flag and the length side. Here the start is 3
  // from the right and the length is 2.
  TnxSqlNode* v2 = Load(Stored(2, "TnxSqlsfSubString", [&](TnxSqlPSMWriter& w) {
    w.WriteNode(text);
    w.WriteNode(three);
    w.WriteNodeOpt(two);
    w.WriteInt(0);
    w.WriteInt(1);       // FROM RIGHT
    w.WriteBool(false);  // FOR
    w.WriteInt(1);       // RIGHT
  }));
  EXPECT_EQ(Value(v2), "STR '3d'");
  EXPECT_EQ(sqltest::u8(v2->ToString()), " SUBSTRING('abc123def' FROM RIGHT  3 FOR  2)");
  // Version 3 appends the SIMILAR and IGNORE CASE flags. With SIMILAR set and no length, the
  // second operand acts as a pattern: '[0-9]+' picks '123' out of 'abc123def'.
  TnxSqlNode* v3 = Load(Stored(3, "TnxSqlsfSubString", [&](TnxSqlPSMWriter& w) {
    w.WriteNode(text);
    w.WriteNode(pattern);
    w.WriteNodeOpt(nullptr);
    w.WriteInt(0);
    w.WriteInt(0);
    w.WriteBool(false);
    w.WriteInt(0);
    w.WriteBool(true);   // SIMILAR
    w.WriteBool(false);  // IGNORE CASE
  }));
  EXPECT_EQ(Value(v3), "STR '123'");
  // The OVERLAY layout puts the date-part int between the replacement and the start. Positions 2
  // to 4 ('bc1') are replaced by the pattern's text as plain characters.
  TnxSqlNode* overlay = Load(Stored(1, "TnxSqlsfOverlay", [&](TnxSqlPSMWriter& w) {
    w.WriteNode(text);
    w.WriteNode(pattern);  // the replacement
    w.WriteInt(0);         // no date part
    w.WriteNode(two);
    w.WriteNodeOpt(three);
    w.WriteInt(0);
  }));
  EXPECT_EQ(Value(overlay), "STR 'a[0-9]+23def'");

  // This CAST layout is target type, an int, the optional operand and an int. 2.9 cast to INTEGER
  // comes back as 2.
  TnxSqlNode* older = Load(Stored(1, "TnxSqlsfCast", [&](TnxSqlPSMWriter& w) {
    w.WriteInt(nxtInt32);
    w.WriteInt(0);
    w.WriteNodeOpt(real);
    w.WriteInt(0);
  }));
  EXPECT_EQ(Value(older), "I4 2");
  // This layout has 2147483647 where the other has the type. After it come an int, the type, an
  // int, the operand, size 4 and the locale fields. Size 4 cuts 'abc123def' to 'abc1'.
  TnxSqlNode* current = Load(Stored(1, "TnxSqlsfCast", [&](TnxSqlPSMWriter& w) {
    w.WriteInt(2147483647);
    w.WriteInt(1);
    w.WriteInt(nxtNullString);
    w.WriteInt(0);
    w.WriteNodeOpt(text);
    w.WriteInt(4);
    w.WriteWString(u"");
    w.WriteInt(0);
    w.WriteWString(u"");
    w.WriteInt(1041);
    w.WriteBool(true);
    // The flags are checked below through the locale descriptor: kana and width true, symbols
    // false.
    for (bool f : {true, false, false, true, false}) w.WriteBool(f);  // kana, non-space, symbols, width, sort
  }));
  EXPECT_EQ(Value(current), "STR 'abc1'");
  TnxLocaleDescriptor* d = static_cast<TnxSqlsfCast*>(current)->GetLocaleDesc(ctx.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Locale(), 1041u);
  EXPECT_TRUE(d->IgnoreKanaType());
  EXPECT_TRUE(d->IgnoreWidth());
  EXPECT_FALSE(d->IgnoreSymbols());
}

// TRIM(LEADING FROM s) has no first operand; it is stored with a blank and
// gives the same value and locale after loading.
TEST_F(SyntaxFuncStreamTest, TrimWithoutCharacterLoads) {
  // With no trim character given, the loaded node prints a blank as its character. The original
  // and the loaded node trim alike.
  auto* lit = FuncOf<TnxSqlsfTrim>(Expr(u"TRIM(LEADING FROM '  a  ')"));
  TnxSqlNode* back = Load(sqltest::savedNode(lit));
  EXPECT_EQ(Value(back), "STR 'a  '");
  EXPECT_EQ(Value(lit), "STR 'a  '");
  EXPECT_EQ(sqltest::u8(back->ToString()), " TRIM(LEADING ' ' FROM '  a  ')");

  auto* col = FuncOf<TnxSqlsfTrim>(Expr(u"TRIM(LEADING FROM j)"));
  // The column name 'j' refers to field 5 of the table.
  auto* loaded = static_cast<TnxSqlsfTrim*>(Load(sqltest::savedNode(col)));
  // The stream keeps a column's name only: bind it again.
  loaded->Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        // Rebinding to field 5, the code page 932 column, makes the value and the locale
        // descriptor come from the same field as col.
        if (auto* f = platform::objectAs<sqltest::TnxTestFieldFac>(aNode)) f->Field = table->FieldNC(5);
      },
      nullptr, true);
  EXPECT_EQ(Value(loaded), Value(col));
  EXPECT_EQ(loaded->GetLocaleDesc(ctx.get()), table->FieldNC(5)->GetLocaleDesc());
  // The result type follows the VARCHAR column.
  EXPECT_EQ(loaded->GetType(ctx.get()), nxtNullString);
}

// Every cut of a stored node and out-of-range fields fail as corrupt streams.
TEST_F(SyntaxFuncStreamTest, DamagedStreamsAreRefused) {
  for (const char16_t* text : {u"CASE four WHEN 1 THEN 'a' ELSE 'b' END", u"CAST('ab' AS CHAR(5) LOCALE 1041)",
                               u"SUBSTRING('ab' SIMILAR TO 'a' GROUP 0)", u"TRIM(LEADING FROM 'a')",
                               u"COALESCE(1, 2)"}) {
    const std::vector<std::uint8_t> bytes = sqltest::savedNode(FuncOf<TnxSqlSimpleFunc>(Expr(text)));
    // Every proper prefix, from the empty one up to one byte short, must throw. The whole stream
    // is not loaded here.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
      EXPECT_THROW(Load(cut), EnxInternalSQLException) << sqltest::u8(text) << " cut at " << n;
    }
  }
  // This is the owner of the hand-written bad streams. It is also the expression that the TRIM
  // case writes.
  Expr(u"0");
  const std::pair<const char*, std::vector<std::uint8_t>> bad[] = {
      {"CASE without lists", Stored(1, "TnxSqlsfCase", [](TnxSqlPSMWriter& w) {
         // CASE with all four optional parts absent.
         for (int i = 0; i < 4; ++i) w.WriteNodeOpt(nullptr);
       })},
      {"CAST type 99", Stored(1, "TnxSqlsfCast", [](TnxSqlPSMWriter& w) {
         w.WriteInt(99);
         w.WriteInt(0);
         w.WriteNodeOpt(nullptr);
         w.WriteInt(0);
       })},
      {"CAST size -1", Stored(1, "TnxSqlsfCast", [](TnxSqlPSMWriter& w) {
         w.WriteInt(nxtNullString);
         w.WriteInt(1);
         w.WriteNodeOpt(nullptr);
         w.WriteInt(-1);
       })},
      {"TRIM side 7", Stored(1, "TnxSqlsfTrim", [&](TnxSqlPSMWriter& w) {
         // trees.back() is the "0" tree from above, used as TRIM's source next to an out-of-range
         // side of 7.
         w.WriteNode(trees.back().As<TnxSqlSimpleExpression>());
         w.WriteNodeOpt(nullptr);
         w.WriteInt(7);
       })},
      {"COALESCE of a clause", Stored(1, "TnxSqlsfCoalesce", [](TnxSqlPSMWriter& w) {
         // A count of 1 and then a complete TnxSqlCompareFlags node header with five bools: a node
         // of another class stands where COALESCE expects an operand.
         w.WriteInt(1);
         w.WriteByte(0xFF);
         w.WriteInt(1);
         w.WritePString("TnxSqlCompareFlags");
         for (int i = 0; i < 5; ++i) w.WriteBool(false);
       })},
  };
  // Each bad stream must throw EnxInternalSQLException. The label names the failing case.
  for (const auto& [what, bytes] : bad) EXPECT_THROW(Load(bytes), EnxInternalSQLException) << what;
}

}  // namespace
}  // namespace synfunctest
