// The schema statement nodes as the tree builder makes them from text:
// fields, SQL texts, node streams, copies and comparison, and the refusals
// that come before any table is touched.
#include <gtest/gtest.h>

#include "ExprBuilder.h"
#include "nxSQLBuild.h"
#include "nxSQLLibrary.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllStreams.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseStream.h"
#include "nxsqlDataDef.h"

namespace {

// Holds everything a compiled text needs. The text sits behind a unique_ptr, so moving this struct
// out of compileText does not move the characters whose pointer was handed to Tokenize.
struct DataDefCompiled {
  std::unique_ptr<std::u16string> text;
  TTokenListPtr tokens;
  TnxOwned<TnxSqlBlock> block;
  // For the single-statement texts used here, the last statement is the only one.
  TnxSqlRootNode* Statement() const { return block->GetLastStatement(); }
};

// Compiles text in three steps: tokenize, parse, then compile into a block. A tokenizer failure
// throws EnxInternalSQLException with a fixed message; a parse failure throws the parser's syntax
// message.
DataDefCompiled compileText(std::u16string_view aText) {
  DataDefCompiled c;
  c.text = std::make_unique<std::u16string>(aText);
  TnxOwned<TnxSQLTokenizer> tok(platform::create<TnxSQLTokenizer>());
  if (!tok->Tokenize(c.text->data(), std::int32_t(c.text->size()), false, false, c.tokens))
    throw EnxInternalSQLException(u"Invalid token");
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(c.tokens.get()));
  if (!parser->Parse()) throw EnxInternalSQLException(nxSqlSyntaxErrorMessage(*parser, true));
  c.block = nxSqlCompile(*parser);
  return c;
}

// On a type mismatch this records a non-fatal failure and still returns nullptr, so callers that
// dereference the result need their own ASSERT.
template <class T>
T* nodeAs(TnxSqlNode* aNode) {
  T* n = platform::objectAs<T>(aNode);
  EXPECT_NE(n, nullptr);
  return n;
}

class DataDefNodeTest : public ::testing::Test {
 protected:
  // The SQL library is set up once for the suite and shut down after it.
  static void SetUpTestSuite() { nxSQLLibraryInitialize(); }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }
};

// Each statement is saved and loaded back. The two nodes must be equal both ways, and saving the
// loaded one must give the same bytes. A clone must be equal and print the same SQL text.
TEST_F(DataDefNodeTest, EveryStatementRoundTripsThroughItsStreamAndItsCopy) {
  // The texts between them cover most table, index and ALTER options, so a field left out of
  // streaming, cloning or Equals shows up here.
  const char16_t* texts[] = {
      u"CREATE TABLE t DESCRIPTION 'd' BLOCKSIZE 8 INITIALSIZE 10 GROWSIZE 2 STORAGE 'Variable' "
      u"DEFAULT CODEPAGE 932 DEFAULT LOCALE 1041 "
      u"(a INT NOT NULL PRIMARY KEY DESCRIPTION 'x', b VARCHAR(20) LOCALE 1041 IGNORE KANA TYPE UNIQUE, "
      u"c AUTOINC(5, 2), d DECIMAL(10, 2) REFERENCES m (k) ON DELETE CASCADE ON UPDATE SET NULL, LIKE s, "
      u"CONSTRAINT u1 UNIQUE (b, c), FOREIGN KEY (c, d) REFERENCES n (x, y) ON DELETE SET DEFAULT, "
      u"CONSTRAINT f2 FOREIGN KEY (a) REFERENCES o)",
      u"CREATE UNIQUE INDEX i ENGINE 'ex' ON t (a DESC, b LOCALE 1041 IGNORE SYMBOLS NULLS LAST, c NO NULLS)",
      u"CREATE PRIMARY INDEX i ON t (a)",
      u"DROP INDEX IF EXISTS d.t.i",
      u"DROP TABLE IF EXISTS t",
      u"ALTER TABLE t ADD COLUMN x SMALLINT UNIQUE",
      u"ALTER TABLE t ADD CONSTRAINT c PRIMARY KEY (a, b)",
      u"ALTER TABLE t ALTER a DROP DEFAULT",
      u"ALTER TABLE t ALTER a SET DEFAULT CURRENT_USER",
      u"ALTER TABLE t ALTER a CAST AS NVARCHAR(5) LOCALE 1041 RESTRICT WITH BESTFIT",
      u"ALTER TABLE t ALTER a RENAME TO b RESTRICT",
      u"ALTER TABLE t DROP CONSTRAINT IF EXISTS c",
      u"ALTER TABLE t DROP COLUMN IF EXISTS a RESTRICT",
      u"ALTER TABLE t SET DESCRIPTION TO 'new'",
      u"ALTER TABLE t RENAME TO u IGNORE",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::toUtf8(text));
    DataDefCompiled c = compileText(text);
    TnxSqlRootNode* node = c.Statement();
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->IsDDLStatement());
    const std::vector<std::uint8_t> bytes = sqltest::savedNode(node);
    // The loaded node is tied to the same block as the original.
    TnxOwned<TnxSqlNode> loaded(sqltest::loadedNode(bytes, c.block.get()));
    EXPECT_TRUE(loaded->Equals(node));
    EXPECT_TRUE(node->Equals(loaded.get()));
    EXPECT_EQ(sqltest::savedNode(loaded.get()), bytes);
    TnxOwned<TnxSqlNode> copy(node->Clone(c.block.get()));
    EXPECT_TRUE(copy->Equals(node));
    EXPECT_EQ(sqltest::u8(copy->ToString()), sqltest::u8(node->ToString()));
  }
}

// Clones must keep the fields that decide what the statement does, not only compare equal.
TEST_F(DataDefNodeTest, CopiesKeepWhatTheStatementDoes) {
  DataDefCompiled rename = compileText(u"ALTER TABLE d.t ALTER a RENAME TO b RESTRICT");
  TnxOwned<TnxSqlNode> renameCopy(rename.Statement()->Clone(rename.block.get()));
  auto* a = nodeAs<TnxSqlALTERTABLE>(renameCopy.get());
  EXPECT_TRUE(a->FChangeName);
  // The qualified name d.t keeps d as the database name in the copy.
  EXPECT_EQ(sqltest::u8(a->FNewName.Get() + u"|" + a->FDatabaseName.Get()), "b|d");
  EXPECT_EQ(a->AccessQualifier, aqRestrict);
  DataDefCompiled cast = compileText(u"ALTER TABLE t ALTER a CAST AS VARCHAR(7) IGNORE WITH BESTFIT");
  TnxOwned<TnxSqlNode> castCopy(cast.Statement()->Clone(cast.block.get()));
  auto* c = nodeAs<TnxSqlALTERTABLE>(castCopy.get());
  EXPECT_TRUE(c->FChangeType && c->BestFit);
  // VARCHAR is held in the node as nxtNullString.
  EXPECT_EQ(c->FDataType, nxtNullString);
  EXPECT_EQ(c->FSize, 7);
  DataDefCompiled like = compileText(u"CREATE TABLE d.t (x INT, LIKE s)");
  TnxOwned<TnxSqlNode> likeCopy(like.Statement()->Clone(like.block.get()));
  auto* t = nodeAs<TnxSqlCREATETABLE>(likeCopy.get());
  ASSERT_EQ(t->CloneNameCount(), 1);
  // LIKE s comes after column x, so its element index is 1.
  EXPECT_EQ(t->GetCloneName(0)->FIndex, 1);
  EXPECT_EQ(sqltest::u8(t->FDatabaseName.Get()), "d");
}

// Compiles each text and compares only the start of its ToString with the expected prefix.
TEST_F(DataDefNodeTest, StatementTexts) {
  struct Case {
    const char16_t* sql;
    const char* text;
  };
  // ToString drops the constraint name and the RESTRICT, adds NULLS AT TOP to DESC, and prints
  // BLOCKSIZE as ": 16 K". The CHECK case is also allowed to fail to compile.
  const Case cases[] = {
      {u"ALTER TABLE t DROP CONSTRAINT c", "ALTER TABLE t DROP CONSTRAINT"},
      {u"DROP TABLE IF EXISTS t RESTRICT", "DROP TABLE IF EXISTS t"},
      {u"DROP INDEX d.t.i", "DROP INDEX d.t.i"},
      {u"CREATE UNIQUE INDEX i ENGINE 'ex' ON t (a DESC)", "CREATE UNIQUE INDEX i ENGINE 'ex' ON t ( a DESC NULLS AT TOP)"},
      {u"CREATE TABLE t BLOCKSIZE 16 (a DECIMAL(10, 2) NOT NULL, c CHAR(4), CHECK (a > 0))",
       "CREATE TABLE t BLOCKSIZE: 16 K ( a DECIMAL(10, 2) NOT NULL,  c CHAR(4)) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    // A compile error becomes an empty struct, so the loop can tell a refused text from a compiled
    // one.
    DataDefCompiled compiled = [&] {
      try {
        return compileText(c.sql);
      } catch (const EnxBaseException&) {
        return DataDefCompiled{};
      }
    }();
    if (!compiled.block) {
      // CHECK conditions wait for the expression builder.
      EXPECT_TRUE(std::u16string(c.sql).find(u"CHECK") != std::u16string::npos);
      continue;
    }
    EXPECT_EQ(sqltest::u8(compiled.Statement()->ToString()).substr(0, std::string(c.text).size()), c.text);
  }
}

// Checks the fields the builder fills, including those left unset in the text.
TEST_F(DataDefNodeTest, BuilderFillsTheFields) {
  DataDefCompiled c = compileText(
      u"CREATE TABLE db.t (a INT PRIMARY KEY, b INT REFERENCES m, c INT, FOREIGN KEY (c) REFERENCES n)");
  auto* t = nodeAs<TnxSqlCREATETABLE>(c.Statement());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(sqltest::u8(t->FDatabaseName.Get()), "db");
  EXPECT_EQ(sqltest::u8(t->FTableName.Get()), "t");
  // With no BLOCKSIZE, INITIALSIZE or GROWSIZE given, the sizes come out as 4, 4 and 1.
  EXPECT_EQ(t->FBlockSize, 4);
  EXPECT_EQ(t->FInitialSize, 4);
  EXPECT_EQ(t->FGrowSize, 1);
  // Elements are the three columns. The table-level FOREIGN KEY is counted as a constraint
  // instead.
  ASSERT_EQ(t->ElementCount(), 3);
  EXPECT_TRUE(t->GetElement(0)->FRequired) << "a PRIMARY KEY column is required";
  EXPECT_TRUE(t->GetElement(0)->FPrimaryKey);
  EXPECT_TRUE(t->GetElement(1)->FForeignKey);
  // REFERENCES with no ON clauses is given restrict for both actions.
  EXPECT_EQ(t->GetElement(1)->FUpdateAction, raRestrict);
  EXPECT_EQ(t->GetElement(1)->FDeleteAction, raRestrict);
  ASSERT_EQ(t->ConstraintCount(), 1);
  EXPECT_TRUE(t->GetConstraint(0)->IsForeignKey());
  EXPECT_EQ(t->GetConstraint(0)->FUpdateAction, raRestrict);
  EXPECT_EQ(t->GetConstraint(0)->FDeleteAction, raRestrict);

  DataDefCompiled two = compileText(u"DROP INDEX t.i");
  auto* d2 = nodeAs<TnxSqlDROPINDEX>(two.Statement());
  // A two-part name leaves the database name empty.
  EXPECT_EQ(sqltest::u8(d2->FTableName.Get() + u"|" + d2->FIndexName.Get() + u"|" + d2->FDatabaseName.Get()), "t|i|");
  DataDefCompiled three = compileText(u"DROP INDEX d.t.i");
  auto* d3 = nodeAs<TnxSqlDROPINDEX>(three.Statement());
  EXPECT_EQ(sqltest::u8(d3->FTableName.Get() + u"|" + d3->FIndexName.Get() + u"|" + d3->FDatabaseName.Get()),
            "t|i|d");
  // GLOBAL TEMPORARY on a # name is refused while compiling; LOCAL is accepted.
  EXPECT_THROW(compileText(u"CREATE GLOBAL TEMPORARY TABLE #t (a INT)"), EnxBaseException);
  EXPECT_NO_THROW(compileText(u"CREATE LOCAL TEMPORARY TABLE #t (a INT)"));
}

// Loads a constraint from bytes written by hand, following the layout the test name calls version
// one. The compiled constraint only supplies its column node.
TEST_F(DataDefNodeTest, AVersionOneConstraintStreamHasNoReferencedColumnsAndCascades) {
  DataDefCompiled c = compileText(u"ALTER TABLE t ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES m (k) ON DELETE SET NULL");
  auto* alter = nodeAs<TnxSqlALTERTABLE>(c.Statement());
  ASSERT_NE(alter->ConstraintToAdd(), nullptr);
  // The compiled constraint holds SET NULL, which never reaches the hand-written stream.
  EXPECT_EQ(alter->ConstraintToAdd()->FDeleteAction, raSetNull);
  TnxMemoryStream ms;
  TnxSqlPSMWriter w(ms);
  w.WriteByte(0xFF);
  w.WriteInt(1);
  w.WritePString("TnxSqlTableConstraint");
  w.WriteNodeOpt(nullptr);
  w.WriteLString(u"fk");
  w.WriteInt(1);
  w.WriteNode(alter->ConstraintToAdd()->GetCol(0));
  w.WriteBool(false);
  w.WriteBool(false);
  w.WriteLString(u"m");
  const auto* p = static_cast<const std::uint8_t*>(ms.Memory());
  // The bytes are copied out of the memory stream for the loader.
  TnxOwned<TnxSqlNode> n(sqltest::loadedNode(std::vector<std::uint8_t>(p, p + ms.Size()), c.block.get()));
  auto* loaded = nodeAs<TnxSqlTableConstraint>(n.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(loaded->IsForeignKey());
  EXPECT_EQ(loaded->ColCount(), 1);
  // The loaded constraint has its one column but no referenced columns, and both actions come back
  // as cascade.
  EXPECT_EQ(loaded->ForeignColCount(), 0);
  EXPECT_EQ(loaded->FUpdateAction, raCascade);
  EXPECT_EQ(loaded->FDeleteAction, raCascade);
  EXPECT_EQ(sqltest::u8(loaded->FName.Get()), "fk");
}

TEST_F(DataDefNodeTest, ConstraintsCompareWithoutNamesAndCopiesAreUnnamed) {
  // c1 and c2 differ only in name. UNIQUE (b) differs in its column.
  DataDefCompiled c = compileText(u"CREATE TABLE t (a INT, CONSTRAINT c1 UNIQUE (a), CONSTRAINT c2 UNIQUE (a), UNIQUE (b))");
  auto* t = nodeAs<TnxSqlCREATETABLE>(c.Statement());
  ASSERT_EQ(t->ConstraintCount(), 3);
  // Equals ignores constraint names.
  EXPECT_TRUE(t->GetConstraint(0)->Equals(t->GetConstraint(1)));
  EXPECT_FALSE(t->GetConstraint(0)->Equals(t->GetConstraint(2)));
  TnxOwned<TnxSqlNode> copy(t->GetConstraint(0)->Clone(t));
  // The clone loses the name yet still compares equal.
  EXPECT_TRUE(nodeAs<TnxSqlTableConstraint>(copy.get())->FName.Get().empty());
  EXPECT_TRUE(copy->Equals(t->GetConstraint(0)));
}

// An unknown collation is not resolved at compile time. It is checked each time the locale is
// read.
TEST_F(DataDefNodeTest, UnknownCollationsRaiseOnEveryRead) {
  DataDefCompiled c = compileText(u"CREATE INDEX i ON t (a COLLATE 'nosuch')");
  auto* index = nodeAs<TnxSqlCREATEINDEX>(c.Statement());
  // Two reads check that the first failure does not leave a value that a later read returns
  // quietly.
  for (int read = 0; read < 2; ++read) {
    try {
      index->GetElement(0)->GetLocale();
      ADD_FAILURE() << "no error on read " << read;
    } catch (const EnxBaseException& e) {
      EXPECT_NE(sqltest::u8(e.ErrorString()).find("Unknown collation:nosuch"), std::string::npos);
    }
  }
  DataDefCompiled t = compileText(u"CREATE TABLE t (a VARCHAR(5) COLLATE 'nosuch')");
  auto* element = nodeAs<TnxSqlCREATETABLE>(t.Statement())->GetElement(0);
  // A table element with a bad collation raises EnxInternalSQLException.
  EXPECT_THROW(element->GetLocale(), EnxInternalSQLException);
}

// Every schema statement must refuse in no-processing mode and inside an ATOMIC block, before it
// touches any table.
TEST_F(DataDefNodeTest, NoProcessingModeAndAtomicBlocksRefuseEveryStatement) {
  struct Case {
    const char16_t* sql;
    const char* noProcessing;
  };
  const Case cases[] = {
      {u"CREATE TABLE t (a INT)", "CREATE TABLE not supported in no processing mode"},
      {u"CREATE INDEX i ON t (a)", "CREATE INDEX not supported in no processing mode"},
      {u"DROP INDEX t.i", "DROP INDEX not supported in no processing mode"},
      {u"DROP TABLE t", "DROP TABLE not supported in no processing mode"},
      {u"ALTER TABLE t DROP a", "ALTER TABLE not supported in no processing mode"},
  };
  // Runs the statement with a null first argument and returns the error text, or an empty string
  // if nothing was thrown.
  auto message = [](TnxSqlRootNode* aNode) {
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    std::int32_t read = 0, affected = 0;
    try {
      aNode->Execute(nullptr, live, cursor, read, affected);
    } catch (const EnxBaseException& e) {
      return sqltest::u8(e.ErrorString());
    }
    return std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    DataDefCompiled compiled = compileText(c.sql);
    // The global count is set only around this one Execute. It is cleared again before the atomic
    // check, so that check sees the ATOMIC refusal instead.
    NoProcessingCount = 1;
    const std::string refused = message(compiled.Statement());
    NoProcessingCount = 0;
    EXPECT_NE(refused.find(c.noProcessing), std::string::npos) << refused;
    // Marks the statement's block atomic; no-processing mode is off again by now.
    compiled.block->SetAtomic(true);
    const std::string atomic = message(compiled.Statement());
    EXPECT_NE(atomic.find("DDL statements not allowed in ATOMIC blocks"), std::string::npos) << atomic;
  }
}

}  // namespace
