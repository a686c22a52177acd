// Damaged stored routines: node streams of CREATE FUNCTION and CREATE VIEW
// as the compiler writes them, damaged, are refused with the node stream's
// error when they are read, and never crash or assert on any road that
// reads them (calls, views, the reference checks of DROP and ALTER).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsrTimeoutHandling.h"

namespace {

using platform::Variant;
using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;
using Bytes = std::vector<std::uint8_t>;

// The errors a damaged stream is refused with: the reader's own, and the
// class checks of the routine loaders.
bool isStreamError(const std::string& aText) {
  for (const char* form : {"Node stream is corrupt", "is not registered with the PSM streaming system",
                           "Invalid class typecast", "Invalid node stream", "Invalid aggregate function code"})
    if (aText.find(form) != std::string::npos) return true;
  return false;
}

struct Routine {
  const char16_t* Name;
  bool View;
  const char16_t* Create;
  const char16_t* Use;  // a statement that runs it
};

const Routine kRoutines[] = {
    {u"R1", false,
     u"CREATE FUNCTION R1(x INTEGER) RETURNS INTEGER READS SQL DATA BEGIN DECLARE r INTEGER DEFAULT 0;"
     u" IF x > 2 AND NOT x = 5 THEN SET r = x * 2 + 1;"
     u" ELSEIF x BETWEEN 0 AND 1 OR x IS NULL THEN SET r = CASE WHEN x = 0 THEN 10 ELSE 11 END;"
     u" ELSE SET r = COALESCE(NULLIF(x, 3), 7); END IF;"
     u" WHILE r > 100 DO SET r = r - 100; END WHILE;"
     u" RETURN r + (SELECT COUNT(*) FROM bt WHERE ID IN (1, 2, 3) AND NAME LIKE 'a%'); END",
     u"SELECT R1(ID) FROM bt"},
    {u"R2", false, u"CREATE FUNCTION R2(x INTEGER) RETURNS INTEGER RETURN CASE x WHEN 1 THEN 2 ELSE x END",
     u"SELECT R2(ID) FROM bt"},
    {u"R3", false,
     u"CREATE FUNCTION R3(x INTEGER) RETURNS INTEGER READS SQL DATA BEGIN DECLARE n INTEGER DEFAULT 0;"
     u" REPEAT SET n = n + 1; UNTIL n >= x END REPEAT;"
     u" TRY IF n > 3 THEN SIGNAL 'big'; END IF; CATCH TRUE SET n = 3; END;"
     u" RETURN n + (SELECT MAX(V) FROM bt WHERE NAME IS NOT NULL AND EXISTS (SELECT * FROM other WHERE other.ID = "
     u"bt.ID)); END",
     u"SELECT R3(ID) FROM bt"},
    {u"RT", false,
     u"CREATE FUNCTION RT(m INTEGER) RETURNS TABLE READS SQL DATA BEGIN IF m IS NULL THEN RETURN SELECT ID FROM bt; "
     u"END IF;"
     u" RETURN SELECT ID, NAME FROM bt WHERE ID > m AND NAME NOT LIKE 'z%' ORDER BY ID DESC; END",
     u"SELECT * FROM TABLE(RT(0)) t"},
    {u"R4", false,
     u"CREATE FUNCTION R4(x INTEGER) RETURNS INTEGER MODIFIES SQL DATA BEGIN DELETE FROM log WHERE V >= 0;"
     u" INSERT INTO log (V) VALUES (x), (x + 1); INSERT INTO log SELECT ID FROM bt WHERE ID > x;"
     u" UPDATE log SET V = V + 1 WHERE V > 100; RETURN x; END",
     u"DECLARE v INTEGER; SET v = R4(1)"},
    {u"RS", false,
     u"CREATE FUNCTION RS() RETURNS TABLE READS SQL DATA RETURN (SELECT ID FROM bt WHERE ID MATCH (SELECT ID FROM "
     u"other))",
     u"SELECT * FROM TABLE(RS()) s"},
    {u"V1", true,
     u"CREATE VIEW V1 AS SELECT b.ID, COUNT(*) AS N, MAX(o.W) AS M FROM bt b JOIN other o ON o.ID = b.ID"
     u" WHERE b.ID > 0 GROUP BY b.ID HAVING COUNT(*) > 0",
     u"SELECT * FROM V1"},
    {u"V2", true,
     u"CREATE VIEW V2 (A, B) AS SELECT ID, V FROM bt WHERE ID IN (SELECT ID FROM other) UNION ALL"
     u" SELECT ID, W FROM other EXCEPT SELECT ID, V FROM bt WHERE V < 0 INTERSECT SELECT ID, V FROM bt",
     u"SELECT * FROM V2"},
    {u"V3", true,
     u"CREATE VIEW V3 AS SELECT DISTINCT TOP 5 CAST(V AS VARCHAR(10)) AS C, SUBSTRING(NAME FROM 1 FOR 2) AS S,"
     u" TRIM(BOTH ' ' FROM NAME) AS T, CHAR_LENGTH(NAME) AS L, POSITION('a' IN NAME) AS P"
     u" FROM bt LEFT OUTER JOIN other USING (ID) WHERE V = ANY (SELECT W FROM other) AND V <= ALL (SELECT W + 9 FROM "
     u"other)"
     u" ORDER BY C DESC",
     u"SELECT * FROM V3"},
    {u"V4", true,
     u"CREATE VIEW V4 AS SELECT t.ID, (SELECT COUNT(*) FROM other o WHERE o.ID = t.ID) AS K,"
     u" COALESCE(NULLIF(t.ID, 2), -1) AS Z FROM TABLE(RT(0)) t, (SELECT ID, W FROM other) AS d"
     u" WHERE t.ID = d.ID OR t.ID IN (SELECT ID FROM bt) AND t.ID NOT BETWEEN 5 AND 9",
     u"SELECT * FROM V4"},
    {u"V5", true, u"CREATE VIEW V5 AS SELECT ID, NAME FROM bt UNION TABLE(RT(1))", u"SELECT * FROM V5"},
};

class StoredStreamTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"bt", {{u"ID", nxtInt32}, {u"NAME", nxtNullString, 20}, {u"V", nxtInt32}},
              {{Variant(std::int32_t(1)), Variant(u"ab"), Variant(std::int32_t(5))},
               {Variant(std::int32_t(2)), Variant(u" b "), Variant(std::int32_t(7))}});
    MakeTable(u"other", {{u"ID", nxtInt32}, {u"W", nxtInt32}}, {{Variant(std::int32_t(1)), Variant(std::int32_t(5))}});
    MakeTable(u"log", {{u"V", nxtInt32}}, {});
    for (const Routine& r : kRoutines) {
      const TSqlOutcome out = Run(r.Create);
      ASSERT_EQ(out.Code, 0) << platform::toUtf8(r.Create) << ": " << out.Message;
    }
    proxy_ = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
    dictionary_ = proxy_->PsmDictionary();
    ASSERT_NE(dictionary_, nullptr);
  }
  void TearDown() override {
    if (proxy_) nxReleaseDatabaseProxy(proxy_);
    proxy_ = nullptr;
    SqlHarness::TearDown();
  }

  Bytes Load(const Routine& r) {
    TnxSqlPSMLock lock(*dictionary_);
    TnxMemoryStream* s = r.View ? dictionary_->ViewLoadBegin(r.Name) : dictionary_->FunctionLoadBegin(r.Name);
    Bytes b(std::size_t(s->Size()));
    if (!b.empty()) s->ReadBuffer(b.data(), std::int32_t(b.size()));
    r.View ? dictionary_->ViewLoadEnd(s) : dictionary_->FunctionLoadEnd(s);
    return b;
  }
  void Store(const Routine& r, const Bytes& b) {
    TnxSqlPSMLock lock(*dictionary_);
    if (r.View) dictionary_->ViewDrop(r.Name);
    TnxMemoryStream* s = r.View ? dictionary_->ViewAddBegin(r.Name) : dictionary_->FunctionAddBegin(r.Name, true);
    if (!b.empty()) s->WriteBuffer(b.data(), std::int32_t(b.size()));
    if (r.View)
      dictionary_->ViewAddEnd(r.Name, u"", r.Create, s);
    else
      dictionary_->FunctionAddEnd(r.Name, u"", r.Create, s, true);
  }

  TnxSqlDatabaseProxy* proxy_ = nullptr;
  TnxSqlPSMDictionary* dictionary_ = nullptr;
};

// Every failure a damaged routine may cause on one road: the stream error
// when it is read, any statement error once it was read; never an assertion.
struct Outcome {
  bool Read = false;    // the stream was read into a node
  std::string Failure;  // empty: no failure
};

Outcome readDirectly(const Bytes& b) {
  Outcome o;
  TnxMemoryStream s;
  if (!b.empty()) s.WriteBuffer(b.data(), std::int32_t(b.size()));
  s.SetPosition(0);
  TnxSqlPSMReader reader(s);
  try {
    TnxOwned<TnxSqlNode> node(reader.ReadNode(nullptr));
    o.Read = true;
    // What the dictionary, the logs and the callers ask of a read routine.
    (void)node->ToString();
    if (auto* root = platform::objectAs<TnxSqlRootNode>(node.get())) {
      (void)root->RefersTo(u"bt");
      (void)root->RefersTo2(u"bt", u"ID");
    }
    TnxOwned<TnxSqlNode> copy(node->Clone(nullptr));
    (void)copy->Equals(node.get());
  } catch (const std::exception& e) {
    o.Failure = platform::toUtf8(nxExceptionMessage(e));
    if (o.Failure.empty()) o.Failure = "?";
  }
  return o;
}

// Where each node of a stream lies in it, in stream order: every node
// header, read from there on its own (under a stand-in statement) to find
// its end.
struct Subtree {
  std::size_t At;
  std::size_t Size;
  std::string Class;
};
std::vector<Subtree> subtreesOf(const Bytes& aStream) {
  TnxMemoryStream s;
  s.WriteBuffer(aStream.data(), std::int32_t(aStream.size()));
  TnxOwned<TnxSqlNode> owner(CreateSqlNodeByClassName("TnxSqlStatementBlock", nullptr));
  std::vector<Subtree> found;
  for (std::size_t at = 1; at + 6 < aStream.size(); ++at) {
    if (aStream[at] != 0xFF || at + 6 + aStream[at + 5] > aStream.size()) continue;
    const std::string name(aStream.begin() + std::ptrdiff_t(at + 6),
                           aStream.begin() + std::ptrdiff_t(at + 6 + aStream[at + 5]));
    if (!FindSqlNodeClass(name)) continue;
    s.SetPosition(std::int64_t(at));
    TnxSqlPSMReader reader(s);
    try {
      TnxOwned<TnxSqlNode> node(reader.ReadNode(owner.get()));
      found.push_back({at, std::size_t(s.Position()) - at, name});
    } catch (const EnxBaseException&) {
      // Not a node that stands alone (or no header after all).
    }
  }
  return found;
}

// One damage of a stream, chosen by aRng: bytes, counts, flags and cuts as
// a disk or a careless tool makes them, and whole nodes left out or put in
// the place of another, as a confused writer would.
void damage(Bytes& b, const std::vector<Subtree>& aSubtrees, const Bytes& aOriginal, std::mt19937& aRng) {
  switch (aRng() % 7) {
    case 0:
      b[aRng() % b.size()] = std::uint8_t(aRng());
      break;
    case 1:
      b.resize(aRng() % b.size());
      break;
    case 2: {
      const std::size_t at = aRng() % b.size();
      const std::uint32_t v = (aRng() % 2) ? 0x7FFFFFFF : std::uint32_t(aRng() % 4);
      for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = std::uint8_t(v >> (8 * i));
      break;
    }
    case 3: {
      std::vector<std::size_t> flags;
      for (std::size_t i = 0; i < b.size(); ++i)
        if (b[i] <= 1) flags.push_back(i);
      if (!flags.empty()) b[flags[aRng() % flags.size()]] ^= 1;
      break;
    }
    case 4: {  // an optional node (a Bool or an Int 1 before it) left out
      if (b != aOriginal || aSubtrees.empty()) break;
      const Subtree t = aSubtrees[aRng() % aSubtrees.size()];
      b.erase(b.begin() + std::ptrdiff_t(t.At), b.begin() + std::ptrdiff_t(t.At + t.Size));
      if (t.At >= 4 && b[t.At - 4] == 1 && b[t.At - 3] == 0 && b[t.At - 2] == 0 && b[t.At - 1] == 0)
        b[t.At - 4] = 0;
      else if (t.At >= 1 && b[t.At - 1] == 1)
        b[t.At - 1] = 0;
      break;
    }
    default: {  // another node of the stream in a node's place
      if (b != aOriginal || aSubtrees.empty()) break;
      const Subtree into = aSubtrees[aRng() % aSubtrees.size()];
      const Subtree from = aSubtrees[aRng() % aSubtrees.size()];
      const Bytes piece(aOriginal.begin() + std::ptrdiff_t(from.At),
                        aOriginal.begin() + std::ptrdiff_t(from.At + from.Size));
      b.erase(b.begin() + std::ptrdiff_t(into.At), b.begin() + std::ptrdiff_t(into.At + into.Size));
      b.insert(b.begin() + std::ptrdiff_t(into.At), piece.begin(), piece.end());
    }
  }
}

// A damaged routine may loop for ever: each statement of it runs under a
// deadline on a clock that advances by a tick at each reading, so the loop
// is cancelled after the same work in every run.
std::atomic<std::uint64_t> gStreamTestClock{0};
struct SteppedClock {
  SteppedClock() : previous(nxSetTickSource([] { return gStreamTestClock.fetch_add(1) + 1; })) {}
  ~SteppedClock() { nxSetTickSource(previous); }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;
  TnxTickSource previous;
};

TEST_F(StoredStreamTest, MutatedRoutinesAreRefusedOrRunButNeverCrash) {
  SteppedClock clock;
  std::vector<Bytes> originals;
  std::vector<std::vector<Subtree>> subtrees;
  for (const Routine& r : kRoutines) {
    originals.push_back(Load(r));
    subtrees.push_back(subtreesOf(originals.back()));
    ASSERT_GT(subtrees.back().size(), 10u) << platform::toUtf8(r.Name);
  }
  std::mt19937 rng(20260611);
  int refused = 0, read = 0;
  const int rounds = 3000;
  for (int round = 0; round < rounds; ++round) {
    const std::size_t which = rng() % std::size(kRoutines);
    const Routine& r = kRoutines[which];
    Bytes b = originals[which];
    for (int m = 1 + int(rng() % 2); m > 0 && !b.empty(); --m) damage(b, subtrees[which], originals[which], rng);
    if (b == originals[which]) continue;
    SCOPED_TRACE(testing::Message() << "round " << round << " of " << platform::toUtf8(r.Name));
    const Outcome direct = readDirectly(b);
    if (!direct.Read) {
      EXPECT_TRUE(isStreamError(direct.Failure)) << direct.Failure;
      // Every road reads the stream the same way: a sample suffices.
      if (++refused % 16 != 0) continue;
    } else {
      EXPECT_EQ(direct.Failure.find("Assertion failed"), std::string::npos) << direct.Failure;
      ++read;
    }
    Store(r, b);
    // The reference checks of DROP TABLE and ALTER TABLE read every routine.
    for (const bool column : {false, true}) {
      nxString name;
      try {
        TnxSqlPSMLock lock(*dictionary_);
        if (r.View)
          column ? dictionary_->AnyViewRefersTo(u"bt", u"ID", name) : dictionary_->AnyViewRefersTo(u"bt", name);
        else
          column ? dictionary_->AnyFunctionRefersTo(u"bt", u"ID", name) : dictionary_->AnyFunctionRefersTo(u"bt", name);
      } catch (const std::exception& e) {
        const std::string text = platform::toUtf8(nxExceptionMessage(e));
        EXPECT_TRUE(isStreamError(text)) << text;
      }
    }
    const TSqlOutcome out = Run(r.Use, omReadOnly, 50000);
    EXPECT_EQ(out.Message.find("Assertion failed"), std::string::npos) << out.Message;
    if (!direct.Read) {
      EXPECT_TRUE(isStreamError(out.Message)) << out.Message;
    }
    Store(r, originals[which]);
  }
  EXPECT_GT(refused, rounds / 4);
  EXPECT_GT(read, rounds / 20);
  // The originals work again.
  for (const Routine& r : kRoutines) EXPECT_EQ(Run(r.Use).Code, 0) << platform::toUtf8(r.Use);
}

// ---- damaged streams, one damage each

// A stream of a routine with its nodes, and the edits that damage it.
struct Stored {
  Bytes B;
  std::vector<Subtree> Nodes;

  // The aNth node of class aClass in stream order.
  const Subtree& Node(const char* aClass, int aNth = 0) const {
    for (const Subtree& t : Nodes)
      if (t.Class == aClass && aNth-- == 0) return t;
    ADD_FAILURE() << "no " << aClass;
    return Nodes.front();
  }
  // The node that starts at aAt.
  const Subtree& At(std::size_t aAt) const {
    for (const Subtree& t : Nodes)
      if (t.At == aAt) return t;
    ADD_FAILURE() << "no node at " << aAt;
    return Nodes.front();
  }
  Bytes Piece(const Subtree& t) const {
    return Bytes(B.begin() + std::ptrdiff_t(t.At), B.begin() + std::ptrdiff_t(t.At + t.Size));
  }
  // Where a node's own fields begin: behind its marker, version and name.
  std::size_t Fields(const Subtree& t) const { return t.At + 6 + B[t.At + 5]; }
  Bytes Replaced(const Subtree& t, const Bytes& aPiece) const {
    Bytes b = B;
    b.erase(b.begin() + std::ptrdiff_t(t.At), b.begin() + std::ptrdiff_t(t.At + t.Size));
    b.insert(b.begin() + std::ptrdiff_t(t.At), aPiece.begin(), aPiece.end());
    return b;
  }
  // An optional node left out: the node gone, its presence flag (a Boolean
  // or the Int 1 of a comparison) cleared.
  Bytes Without(const Subtree& t) const {
    Bytes b = Replaced(t, {});
    const bool intFlag = t.At >= 4 && B[t.At - 4] == 1 && B[t.At - 3] == 0 && B[t.At - 2] == 0 && B[t.At - 1] == 0;
    EXPECT_TRUE(intFlag || B[t.At - 1] == 1) << "no presence flag before " << t.Class;
    b[t.At - (intFlag ? 4 : 1)] = 0;
    return b;
  }
};

// A node of aClass with a count of 0 as its only field: an empty list.
Bytes emptyNode(const std::string& aClass) {
  Bytes b{0xFF, 1, 0, 0, 0, std::uint8_t(aClass.size())};
  b.insert(b.end(), aClass.begin(), aClass.end());
  b.insert(b.end(), {0, 0, 0, 0});
  return b;
}

TEST_F(StoredStreamTest, DamagedStreamsAreRefusedWithTheStreamError) {
  std::map<std::u16string, Stored> stored;
  for (const Routine& r : kRoutines) {
    Stored& x = stored[r.Name];
    x.B = Load(r);
    x.Nodes = subtreesOf(x.B);
  }
  const Bytes statement = stored[u"R1"].Piece(stored[u"R1"].Node("TnxSqlIfStatement"));
  struct Case {
    const char* What;
    const char16_t* Routine;
    std::function<Bytes(const Stored&)> Damage;
    const char* Reason;
  };
  const Case cases[] = {
      // A node of another class in a typed list.
      {"select list", u"V1",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlSelection"), x.Piece(x.Node("TnxSqlTableRef"))); },
       "list item of an unexpected class"},
      {"FROM list", u"V1",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlTableRef"), x.Piece(x.Node("TnxSqlSelection"))); },
       "list item of an unexpected class"},
      {"GROUP BY list", u"V1",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlGroupColumn"), x.Piece(x.Node("TnxSqlSelection"))); },
       "list item of an unexpected class"},
      {"ORDER BY list", u"V3",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlOrderItem"), x.Piece(x.Node("TnxSqlSelection"))); },
       "list item of an unexpected class"},
      {"USING list", u"V3",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlUsingItem"), x.Piece(x.Node("TnxSqlOrderItem"))); },
       "list item of an unexpected class"},
      {"SET list", u"R4",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlUpdateItem"), x.Piece(x.Node("TnxSqlInsertItem"))); },
       "list item of an unexpected class"},
      {"IN list", u"R1",
       [](const Stored& x) {
         const Subtree& list = x.Node("TnxSqlSimpleExpressionList");
         return x.Replaced(x.At(x.Fields(list) + 4), x.Piece(x.Node("TnxSqlTerm")));
       },
       "list item of an unexpected class"},
      // A required node missing where the stream has room for none.
      {"comparison without its second operand", u"R1",
       [](const Stored& x) {
         const Subtree& first = x.At(x.Fields(x.Node("TnxSqlCPSimple")));
         return x.Without(x.At(first.At + first.Size + 8));
       },
       "comparison of an unknown form"},
      {"quantified comparison without ALL or ANY", u"V3",
       [](const Stored& x) { return x.Without(x.Node("TnxSqlAllOrAnyClause")); }, "comparison of an unknown form"},
      {"table expression without an operand", u"V2",
       [](const Stored& x) { return x.Without(x.At(x.Fields(x.Node("TnxSqlTableExp")) + 2)); },
       "table expression without exactly one operand"},
      {"table primary without an operand", u"V2",
       [](const Stored& x) { return x.Without(x.At(x.Fields(x.Node("TnxSqlNonJoinTablePrimary")) + 2)); },
       "table primary without exactly one operand"},
      {"MATCH without its sub-query", u"RS",
       [](const Stored& x) {
         const Subtree& value = x.At(x.Fields(x.Node("TnxSqlCPMatch")) + 6);
         return x.Without(x.At(value.At + value.Size + 1));
       },
       "MATCH without its value or its sub-query"},
      {"INSERT without rows", u"R4", [](const Stored& x) { return x.Without(x.Node("TnxSqlValueListList")); },
       "INSERT without exactly one source of rows"},
      {"condition without terms", u"V1",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlCondExp"), emptyNode("TnxSqlCondExp")); },
       "condition without terms"},
      {"condition term without factors", u"V1",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlCondTerm"), emptyNode("TnxSqlCondTerm")); },
       "condition term without factors"},
      {"IN without values", u"R1",
       [](const Stored& x) {
         return x.Replaced(x.Node("TnxSqlSimpleExpressionList"), emptyNode("TnxSqlSimpleExpressionList"));
       },
       "IN without values"},
      {"USING without columns", u"V3",
       [](const Stored& x) { return x.Replaced(x.Node("TnxSqlUsingList"), emptyNode("TnxSqlUsingList")); },
       "USING without columns"},
      // A statement where only a query may stand.
      {"RETURN of a statement", u"RT",
       [&](const Stored& x) { return x.Replaced(x.At(x.Fields(x.Node("TnxSqlRETURN")) + 4), statement); },
       "RETURN of a statement that is no query"},
      {"table function returning a statement", u"RS",
       [&](const Stored& x) { return x.Replaced(x.Node("TnxSqlSELECT"), statement); },
       "function returning a statement that is no query"},
      {"routine call as a table that is another statement", u"V5",
       [&](const Stored& x) { return x.Replaced(x.Node("TnxSqlExecStatement"), statement); },
       "table primary whose routine call is another statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const Stored& x = stored[c.Routine];
    const Bytes damaged = c.Damage(x);
    const Outcome direct = readDirectly(damaged);
    EXPECT_FALSE(direct.Read);
    EXPECT_NE(direct.Failure.find(std::string("Node stream is corrupt: ") + c.Reason), std::string::npos)
        << direct.Failure;
    // The statements that use the routine are refused the same way.
    const Routine& r = *std::find_if(std::begin(kRoutines), std::end(kRoutines),
                                     [&](const Routine& k) { return std::u16string(k.Name) == c.Routine; });
    Store(r, damaged);
    const TSqlOutcome out = Run(r.Use);
    EXPECT_NE(out.Message.find(c.Reason), std::string::npos) << out.Message;
    Store(r, x.B);
  }
  // Cut anywhere, a stream is refused.
  for (const char16_t* name : {u"R1", u"V1"}) {
    const Bytes& whole = stored[name].B;
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const Outcome cut = readDirectly(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
      ASSERT_FALSE(cut.Read) << n;
      ASSERT_TRUE(isStreamError(cut.Failure)) << n << ": " << cut.Failure;
    }
  }
}

}  // namespace
