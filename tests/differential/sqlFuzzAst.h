// The statements of the random SQL tester as trees, so that the generator
// builds them once, each engine gets its own text from them, and the reducer
// can drop parts and still write valid SQL.
//
// Every place where our dialect and SQLite's differ is written once, in the
// table kDifferences (sqlFuzzAst.cpp): what our rule is, and whether the
// generator avoids the construct or the SQLite text translates it. Render()
// applies the translations; the generator reads the table's avoid rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sqlfuzz {

enum class TDialect : std::uint8_t { Ours, Lite };

struct TExpr;
using TExprP = std::shared_ptr<TExpr>;

// Our value types, as far as the generator follows them (exact, because our
// type checks compare exact types in a few places).
enum class TKind : std::uint8_t { Int32, Int64, Double, Bcd, FmtBcd, Extended, Text, Date, Bool };

struct TType {
  TKind kind = TKind::Int32;
  std::int8_t scale = 0;  // decimals of Bcd and FmtBcd
  // A derived table's text column made of wide text (NVARCHAR): ORDER BY
  // sorts it by code units. Not part of type equality: both are texts.
  bool wide = false;
  // A derived table's text column that we keep fixed-length (made of text
  // literals, alone or through MIN, MAX, UPPER, LOWER or a scalar sub-query,
  // in every operand of a set operation): its trailing blanks do not count
  // where it is compared, nor its leading ones as an IN's tested value. Not
  // part of type equality either.
  bool fixed = false;
  bool operator==(const TType& aOther) const { return kind == aOther.kind && scale == aOther.scale; }
};

bool isNumeric(TKind aKind);
bool isIntegral(TKind aKind);
bool isFloat(TKind aKind);  // DOUBLE PRECISION or extended
// The class of values that compare with each other: integers, reals
// (Double, Extended), decimals, texts, dates, Booleans.
int family(TKind aKind);
// The type of a + b, a * b ... (our promotion of numeric types).
TType promote(const TType& aLeft, const TType& aRight);

// ---- the columns of a schema

// One column kind: the SQL type, its name prefix and value type.
struct TColumnKind {
  const char* prefix;   // column names are prefix + digit: i0, s1 ...
  const char* ourType;  // INTEGER, VARCHAR(24) ...
  const char* liteType;
  TType type;
};
extern const TColumnKind kColumnKinds[];
extern const int kColumnKindCount;

struct TColumn {
  std::string name;
  int kind = 0;  // index into kColumnKinds
  bool notNull = false;
  int width = 0;  // a VARCHAR's size; 0: the kind's own
  TType type() const { return kColumnKinds[kind].type; }
};

struct TTable {
  std::string name;
  std::vector<TColumn> columns;
  bool isView = false;
  std::string viewOurs, viewLite;  // the view's query texts
  std::string viewOursTwin;        // the same over the tables' copies
  std::string viewBase;            // the table a view reads
  TExprP check;                    // a CHECK constraint over the bare column names
};

struct TIndex {
  std::string name, table;
  std::vector<std::string> columns;
  std::vector<bool> descending;
  bool unique = false;
};

// ---- expressions and conditions

struct TSelect;
using TSelectP = std::shared_ptr<TSelect>;

enum class EOp : std::uint8_t {
  // values
  Lit,       // a = our text, b = SQLite text
  Col,       // a = qualifier (may be empty), b = column
  Neg,       // -x
  Arith,     // kids joined by a (" + ", " * " ...): x op y
  Func,      // a = function: UPPER, LOWER, CHAR_LENGTH, ABS, TRIM, SUBSTRING
  Case,      // kids: when1, then1, when2, then2 ..., [else] (flag: has else)
  Coalesce,  // kids
  NullIf,    // kids[0], kids[1]
  Cast,      // kids[0] or none (CAST(NULL AS ...)); a = our type, b = SQLite type
  Agg,       // a = COUNT, SUM ...; kids[0] or none (COUNT(*)); flag = DISTINCT
  Scalar,    // (sub-query)
  // conditions
  And, Or, Not,
  Cmp,        // kids[0] a kids[1], a = "=", "<" ...
  BeginsWith, // kids[0] % kids[1]
  IsNull,     // flag = NOT
  IsBool,     // kids[0] IS [NOT] TRUE|FALSE|UNKNOWN; a = TRUE ...; flag = NOT
  Between,    // flag = NOT
  InList,     // kids[0] [NOT] IN (kids[1..]); flag = NOT
  InSub,      // kids[0] [NOT] IN (sub); flag = NOT
  Exists,     // [NOT] EXISTS (sub); flag = NOT
  Quant,      // kids[0] a ANY|ALL (sub); b = "ANY" / "ALL"
  Like,       // kids[0] [NOT] LIKE kids[1] [ESCAPE '\']; flag = NOT; b = "\\" when escaped
  Bare,       // a Boolean value as a condition
  Routine,    // a = our function; kids[0] = the plain expression SQLite gets, kids[1..] = the call's arguments
};

struct TExpr {
  EOp op = EOp::Lit;
  TType type;
  std::vector<TExprP> kids;
  std::string a, b;
  bool flag = false;
  TSelectP sub;
  // A literal the parameter oracle binds: its slot (1-based) and the other
  // values it is run with, as literal texts of our dialect.
  int param = 0;
  std::vector<std::string> alts;
};

TExprP makeExpr(EOp aOp, TType aType, std::vector<TExprP> aKids = {}, std::string aA = {}, std::string aB = {});
TExprP deepCopy(const TExprP& aExpr);
bool isCondition(EOp aOp);

// ---- queries

struct TFrom;
using TFromP = std::shared_ptr<TFrom>;

enum class TJoin : std::uint8_t { Inner, Left, Right, Full, Cross };

struct TFrom {
  enum Kind : std::uint8_t { Table, Derived, Join } kind = Table;
  std::string table, alias;  // Table and Derived (alias)
  TSelectP derived;
  TJoin join = TJoin::Inner;
  bool natural = false;
  std::vector<std::string> using_;
  TExprP on;
  TFromP left, right;
};

struct TSelItem {
  TExprP expr;
  std::string alias;  // given to derived tables' and set operations' columns
};

struct TOrder {
  int ordinal = 1;  // 1-based select item
  bool desc = false;
};

enum class TSetOp : std::uint8_t { Union, UnionAll, Except, ExceptAll, Intersect, IntersectAll };

struct TSelect {
  bool distinct = false;
  bool star = false;  // SELECT *: items still list what the star gives
  int top = -1;
  int topStart = -1;  // TOP n, start (1-based)
  // Under TParamMarks, TOP's numbers are written as markers ("TOP ?, ?").
  bool topParams = false;
  std::vector<TSelItem> items;
  std::vector<TFromP> from;  // a comma list
  TExprP where;
  std::vector<TExprP> groupBy;  // column references
  TExprP having;
  std::vector<TOrder> orderBy;
  // A chain of set operations after this SELECT (never on a member).
  std::vector<std::pair<TSetOp, TSelectP>> setOps;
};

TSelectP deepCopy(const TSelectP& aSelect);

// A query of aggregates without GROUP BY gives its one row whatever its TOP
// says ("top-aggregate").
bool topIgnored(const TSelect& aSelect);
// A text made with a literal beyond ASCII is a wide text, ordered by its
// code units ("wide-literal").
bool wideText(const TExprP& aExpr);

// ---- statements of a case

struct TRowValues {
  std::vector<TExprP> values;  // literals
};

// Renders for one engine.
std::string render(const TExprP& aExpr, TDialect aDialect);
std::string render(const TSelectP& aSelect, TDialect aDialect);
std::string renderCreateTable(const TTable& aTable, TDialect aDialect);
std::string renderCreateIndex(const TIndex& aIndex, TDialect aDialect);
std::string renderInsert(const std::string& aTable, const std::vector<TRowValues>& aRows, TDialect aDialect);
// A table's name and column names as SQLite text (aliases of set-operation
// members are needed there).
std::string setOpName(TSetOp aOp, TDialect aDialect);

// The name of a table's copy without indices (the "twin" of the index
// oracle); queries read it when rendered with TTwinNames in scope.
std::string twinName(const std::string& aTable);
class TTwinNames {
 public:
  TTwinNames();
  ~TTwinNames();
  TTwinNames(const TTwinNames&) = delete;
  TTwinNames& operator=(const TTwinNames&) = delete;
  static bool active();
};


// One "?" a render wrote: a marked literal, or TOP's count or start.
struct TMark {
  const TExpr* literal = nullptr;
  int top = 0;  // 1: TOP's count, 2: its start (literal nullptr)
};

// While one is in scope, literals with a parameter slot render as "?", and
// each "?" is listed in the order the text has it (its parameter number).
class TParamMarks {
 public:
  TParamMarks();
  ~TParamMarks();
  TParamMarks(const TParamMarks&) = delete;
  TParamMarks& operator=(const TParamMarks&) = delete;
  static bool active();
  // The markers written since the last Take(), in text order.
  static std::vector<TMark> Take();
};

// ---- the table of differences

// One difference between our dialect and SQLite's.
struct TDifference {
  const char* id;    // short name used in the code
  const char* rule;  // our rule
  const char* how;   // "translated: ...", "avoided: ..." or "tolerated: ..."
  // A refusal of ours (a part of its text) that the rule allows where
  // SQLite answers: counted as refused by rule, no finding.
  const char* refusal = nullptr;
};
// The difference whose refusal aError is, or nullptr.
const TDifference* toleratedRefusal(const std::string& aError);
extern const TDifference kDifferences[];
extern const int kDifferenceCount;

}  // namespace sqlfuzz
