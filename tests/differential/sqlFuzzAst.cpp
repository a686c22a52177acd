/*
 * Turns the fuzzer's query trees into SQL text for two dialects: our engine's text and an SQLite
 * text meant to give the same rows, following the rules kept in kDifferences. The render overloads
 * for expressions and for SELECTs call each other, and through them operand, renderFunc, renderAgg
 * and renderOne. promote and wideText compute types and text width, and deepCopy clones a tree so
 * it can be changed without touching the original. Three guards set shared state during a render:
 * TTwinNames switches table names, TParamMarks turns parameter literals into "?" and collects
 * their marks in gMarks (taken with Take afterwards), and TFuncDepth tracks how many function
 * calls enclose the current expression. The remaining functions write the CREATE TABLE, CREATE
 * INDEX and INSERT statements for each dialect.
 */
#include "sqlFuzzAst.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace sqlfuzz {

// Our rules that SQLite does not share, each with what the tester does about
// it. The generator and Render() name the rows they follow by id.
const TDifference kDifferences[] = {
    {"nulls-first", "NULL sorts before every value in ascending and in descending order",
     "translated: NULLS FIRST on every SQLite ORDER BY item"},
    {"text-order",
     "ORDER BY sorts a VARCHAR by its bytes in the stored code page 932, not by code points (comparisons, "
     "MIN and MAX compare code units)",
     "translated: SQLite orders texts with the collation cp932, which compares the code page 932 bytes"},
    {"wide-literal",
     "a text literal beyond ASCII is typed NVARCHAR: a text made with one (||, CASE, COALESCE, and functions "
     "and NULLIF of such a text) is wide and ORDER BY sorts it by code units, also as a derived table's column",
     "translated: such ORDER BY items get no cp932 collation"},
    {"avg-integer",
     "AVG of an integer argument is an integer, truncated towards zero, and 0 over no rows; it sums exactly "
     "while the sum fits in 64 bits, SQLite in a double",
     "translated: COALESCE(CAST(AVG(x) AS INTEGER), 0); avoided: AVG takes no BIGINT argument, whose values "
     "a double cannot hold exactly"},
    {"sum-double",
     "SUM's value is a double (no integer overflow; integers are added exactly) and is typed DOUBLE PRECISION; "
     "SUM of decimals adds them exactly and keeps their type",
     "translated: integers as CAST(SUM(x / 1048576) * 1048576 + SUM(x % 1048576) AS REAL) (exact, a double past 64 "
     "bits), a decimal column as the sum of its scaled integers divided once, others as SUM(CAST(x AS REAL)); "
     "the generator types SUM of integers as a double; the tlp oracle takes the combined partitions of such a SUM "
     "within a few units of the partitions' last place (each was rounded on its own)"},
    {"top", "TOP n [, start] instead of LIMIT", "translated: LIMIT n OFFSET start - 1"},
    {"having-alone",
     "HAVING without GROUP BY makes the whole table one group also when no select item is an aggregate (SQLite "
     "3.40 refuses \"HAVING clause on a non-aggregate query\")",
     "translated: SQLite's first item becomes CASE WHEN COUNT(*) >= 0 THEN item END, an aggregate of the same value"},
    {"order-group-items", "ORDER BY and GROUP BY take columns or column numbers, no expressions",
     "avoided: the generator orders by column numbers and groups by columns"},
    {"null-literal", "the NULL literal has no type outside VALUES, SET and function arguments",
     "avoided: a typed NULL is written CAST(NULL AS type)"},
    {"percent", "a % b tests that a begins with b (no modulo)",
     "translated: substr(a, 1, length(b)) = b"},
    {"upper-like",
     "UPPER(x) LIKE p is read as x LIKE p IGNORE CASE: the pattern is upper-cased too; not inside the argument of "
     "a built-in function call (LOWER(CASE WHEN UPPER(x) LIKE p ...)), where it stays a case-sensitive LIKE; "
     "POSITION, SUBSTRING, TRIM and CHAR_LENGTH are syntax, no calls: the reading reaches into them",
     "translated: UPPER(x) LIKE UPPER(p), and left as it is inside a function's argument (a sub-query there is "
     "a SELECT of its own, read as outside)"},
    {"like-case", "LIKE compares UTF-16 code units: letter case matters",
     "translated: PRAGMA case_sensitive_like = ON"},
    {"case-type",
     "CASE, COALESCE and NULLIF take the type of their branches; where a value of another exact type is "
     "expected (a NUMERIC or BIGINT column, say) the type check refuses them",
     "avoided: the generator gives them only places that expect their own type"},
    {"decimal-division", "a division with a decimal or float operand divides as real numbers",
     "translated: SQLite stores whole NUMERIC values as integers, so CAST(a AS REAL) / b"},
    {"division-by-zero", "a division by zero fails", "avoided: divisors are literals other than 0"},
    {"concat-number", "|| takes texts only", "avoided: the generator concatenates texts"},
    {"scalar-rows", "a scalar sub-query that gives two rows fails",
     "avoided: scalar sub-queries are aggregates without GROUP BY"},
    {"position-null", "POSITION(a IN b) is 0 when a or b is NULL", "translated: COALESCE(instr(b, a), 0)"},
    {"quantified", "x op ANY / ALL (sub-query) exist (SQLite has neither)",
     "translated: the three-valued answer spelled out with EXISTS"},
    {"is-unknown", "IS [NOT] UNKNOWN tests a Boolean for NULL", "translated: IS [NOT] NULL"},
    {"date-literal", "DATE 'yyyy-mm-dd' literals; dates are values of their own",
     "translated: SQLite stores the text 'yyyy-mm-dd', whose order is the dates' order"},
    {"cast-date-text", "CAST(date AS VARCHAR(n)) gives the literal text DATE'yyyy-mm-dd'",
     "translated: 'DATE''' || d || ''''"},
    {"cast-text", "CAST of a float, decimal or Boolean to text writes its own number and Boolean texts",
     "avoided: only integers and dates are cast to text"},
    {"except-all", "EXCEPT ALL and INTERSECT ALL exist (SQLite has neither)",
     "translated: the copies of a row numbered (ROW_NUMBER() OVER (PARTITION BY all columns)), then the plain "
     "operation"},
    {"intersect-first", "INTERSECT binds tighter than UNION and EXCEPT",
     "translated: the INTERSECT operands of a chain become a derived table in SQLite"},
    {"integer-range",
     "arithmetic on BIGINT stays within 64 bits, CAST to INTEGER checks the 32-bit range",
     "avoided: extreme values are far enough from the limits for the arithmetic the generator writes"},
    {"numeric-scale", "NUMERIC(p,s) keeps s decimals (more are dropped)",
     "avoided: values and results stored in NUMERIC columns have at most s decimals"},
    {"top-aggregate", "a query of aggregates without GROUP BY has no TOP step: its one row is given whatever TOP says",
     "translated: SQLite gets no LIMIT for such a query"},
    {"top-minus", "TOP takes an expression: TOP 2 -x reads as TOP (2 - x)",
     "translated: a first item that begins with a minus is written in parentheses"},
    {"padded-literal",
     "a text literal counts as a fixed-length text: as a LIKE subject, an IN's tested value or a "
     "comparison with another literal its trailing blanks do not count, nor in the column of a derived table "
     "or the value of a scalar sub-query that it makes, nor in a quantified comparison (ANY, ALL) on either side",
     "avoided: the texts under test begin with a column, and no derived table's text column, text scalar "
     "sub-query nor text quantified comparison holds a literal beginning or ending with a blank, itself or through an expression or a sub-query; "
     "translated: an IN "
     "whose tested value is a text literal (ours then compares it and every list item, or every value of the "
     "sub-query, as trimmed texts) as trim(x) IN (trim(a), ...) or trim(x) IN (SELECT trim(c0) FROM (sub-query)), "
     "the same for a tested column of a derived table that is fixed-length (made of text literals or a COALESCE of "
     "fixed-length operands); "
     "in a comparison or a NULLIF (which compares as = does) each side that ours trims as rtrim(x) (a "
     "fixed-length side; a text literal as the other side, two literals both unless the second is empty), a NULLIF "
     "so as CASE WHEN rtrim(a) = b THEN NULL ELSE a END; a fixed-length column there is also UPPER or LOWER of one, "
     "a COALESCE or a concatenation of such columns and text literals that are not empty (ours types it "
     "fixed-length)"},
    {"double-equality",
     "= and <> of two doubles are tolerant: values closer than 1e-10 are equal (ordering comparisons are exact)",
     "translated: abs(l - r) < 1e-10 (>= 1e-10 for <>) when both sides are doubles"},
    {"setop-widening",
     "a set operation's column that is BIGINT in one operand and a double in another is a double: its BIGINTs "
     "are rounded to doubles before rows are matched, merged or told apart",
     "translated: SQLite gets such BIGINT columns as CAST(x AS REAL)"},
    {"decimal-merge",
     "COALESCE and the merged column of a USING join take the decimal (Currency) type of a NUMERIC side, so a "
     "BIGINT beyond its range is refused",
     "tolerated: the refusal \"value out of range for type (Currency)\" where SQLite answers counts as refused by "
     "rule",
     "value out of range for type (Currency)"},
    {"decimal-merge-digits",
     "COALESCE and the merged column of a USING join take a NUMERIC side's type and its digits when the other side "
     "is an integer, so an integer with more digits before the point is refused",
     "tolerated: the refusal \"BCD overflow\" of a COALESCE where SQLite answers counts as refused by rule",
     "BCD overflow [ COALESCE("},
    {"sqlite-union-all-right-join",
     "(SQLite's, not ours) SQLite 3.40.1 ignores an earlier branch's WHERE in a UNION ALL it reads as a derived "
     "table (before EXCEPT ALL or INTERSECT ALL) when a later branch has a RIGHT or FULL JOIN",
     "avoided: the joins of a UNION ALL operand become LEFT joins"},
    {"sqlite-using-not-null",
     "(SQLite's, not ours) SQLite 3.40.1 matches a USING column declared NOT NULL on the left operand as IS when "
     "that operand holds an outer join: the NULL of a row it null-extended meets a NULL of the right side "
     "(t0 a1 FULL JOIN t1 a2 ON ... JOIN t2 a3 USING (s1) with t0 empty and t0.s1 NOT NULL gives a row; so does "
     "t0 a1 LEFT JOIN t2 a2 ON ... LEFT JOIN t1 a3 USING (i1) with t2 empty and t2.i1 NOT NULL)",
     "avoided: USING and NATURAL after a LEFT, RIGHT or FULL JOIN name no NOT NULL column of its side"},
    {"nullif-decimals", "NULLIF's result has no decimals: a NUMERIC first argument loses its fraction",
     "avoided: NULLIF of decimals is not generated"},
    {"decimal-scale",
     "a decimal result keeps the scale its type gives it (4 for NUMERIC(10,2) quotients, 6 for NUMERIC(18,6)): "
     "the digits of a quotient or an average beyond it are cut",
     "avoided: no division or AVG over decimals"},
    {"decimal-exact",
     "arithmetic on decimals is exact: one NUMERIC value however it was reached (SQLite's doubles of it may "
     "differ in their last digits, and two decimals that close may be one double)",
     "tolerated: under DISTINCT, or a chain of UNION, EXCEPT and INTERSECT without ALL, over a select item that "
     "computes with decimals (in any operand), rows a relative 1e-12 apart but "
     "not the same count as one row on both sides before they are compared (SQLite's integers as much as its "
     "doubles, and an integer is the same as a double only where the double holds its every digit; a row ours "
     "gives twice stays twice); in a plain query (no DISTINCT, grouping or set operation), a value of such an item within 1e-14 of its "
     "work's magnitude on SQLite (the item over its operands' absolute values, a - b as |a| + |b|, a scalar "
     "sub-query's SUM as the SUM of its argument's magnitudes, its MIN or MAX as their MAX, read by SQLite beside "
     "it), so a double's cancellation is no finding"},
    {"exact-sum",
     "SUM and AVG add doubles and decimals exactly and round once (the AVG of three 0.1 is 0.1); SQLite's double "
     "sum rounds at each step (0.30000000000000004 / 3), so an equality, IN or BETWEEN with the exact value holds "
     "on our side alone",
     "avoided: a SUM or AVG over doubles or decimals in an operand of a comparison, BETWEEN, IN or HAVING becomes "
     "MAX; a decimal sum or difference with a BIGINT operand there becomes its decimal operand (ours keeps every "
     "digit of -576460752303423488 + 2.5, SQLite's double drops the fraction)"},
    {"sqlite-self-update",
     "(SQLite's, not ours) a sub-query in SQLite's UPDATE that reads the updated table sees the rows the "
     "statement has changed already",
     "avoided: the sub-queries of UPDATE and DELETE read other tables"},
    {"sqlite-right-join",
     "(SQLite's, not ours) SQLite 3.40 gives no row for a RIGHT or FULL JOIN whose left operand is a join on a "
     "condition with a part (of its AND) that reads no column, though the right operand's rows are preserved",
     "avoided: such a join becomes a LEFT JOIN"},
    {"sqlite-right-join-or",
     "(SQLite's, not ours) SQLite 3.40 keeps a row of a RIGHT JOIN whose left operand is a join on a condition "
     "with an OR over an indexed column when the WHERE asks IS NULL of a column of that left operand, though "
     "the row's column is not NULL (t0 a1 JOIN t0 a2 ON (a2.d < a1.d OR a1.d = a2.d) RIGHT JOIN t1 a3 ON ... "
     "WHERE a1.d IS NULL)",
     "avoided: such a join becomes a LEFT JOIN"},
    {"sqlite-right-join-derived",
     "(SQLite's, not ours) SQLite 3.40 keeps a row that a join's ON refuses when the join's left operand holds a "
     "RIGHT or FULL JOIN and its right operand is a derived table whose FROM holds an outer join (SELECT DISTINCT "
     "a3.c0 FROM t1 a1 RIGHT JOIN t0 a2 ON a2.i0 < a1.n1 JOIN (SELECT a4.i0 AS c0 FROM t0 a4 LEFT JOIN t1 a5 ON "
     "1 = 1) AS a3 ON a1.s1 = 'x' with t1 empty gives a row)",
     "avoided: such a right operand becomes a table"},
    {"sqlite-left-join-scalar",
     "(SQLite's, not ours) SQLite 3.40 reads NULL for a matched row's column of a LEFT JOIN that follows another "
     "FROM item (a comma or a join) when its right operand is a derived table whose select item is a scalar "
     "sub-query and ON compares that item with the left side (t0 a1, t0 a2 LEFT JOIN (SELECT (SELECT MIN(a5.m1) "
     "FROM t0 a5) AS c0 FROM t0 a3) AS a9 ON a9.c0 = a2.m1, t0 holding NULL and 0, gives a9.c0 NULL in the "
     "matched rows of every a1 row but the first)",
     "avoided: such a right operand becomes a table"},
    {"comma-join", "in FROM a, b JOIN c the join binds first: a, (b JOIN c)",
     "translated: SQLite, which reads (a, b) JOIN c, gets the join in parentheses"},
    {"on-subquery", "a sub-query in a join's ON condition cannot read the tables of that join",
     "avoided: ON conditions hold no sub-query"},
    {"using-qualified",
     "a USING column is read only unqualified (a.x is refused), no column is read qualified through a NATURAL "
     "join, and a select item that reads a bare USING column and a column of the join's tables is refused",
     "avoided: the generator reads those columns by their bare names, and not in select items"},
    {"using-nested",
     "a select item that reads a column of a USING join's table is refused when a join inside the item (in a "
     "sub-query) has a USING column of the same name: a USING list counts as a reference to its columns of any "
     "table",
     "avoided: a join inside a select item names no USING column of the SELECTs whose items enclose it"},
    {"length-type", "CHAR_LENGTH and POSITION are accepted only where an INTEGER or no type is expected",
     "avoided: the generator gives them only such places"},
    {"text-width",
     "a text longer than the VARCHAR it is stored in is refused, never cut (\"Source string data is too wide\"); "
     "the merged column of a RIGHT or FULL JOIN's USING or NATURAL takes the left column's size, so a longer "
     "text of the right side is refused there too",
     "tolerated: a statement we refuse with that text where SQLite answers counts as refused by rule (a data "
     "change so refused ends its case: the tables differ from there); generated rows fit their columns",
     "Source string data is too wide"},
    {"char-stored",
     "a CHAR(n) column stores a text without its trailing blanks (U+0020), so 'abc' and 'abc ' are one stored "
     "value on every road (=, ranges, index keys, joins, grouping, DISTINCT, set operations); a CHAR(n) operand "
     "compares without trailing blanks, a VARCHAR one with them",
     "translated: SQLite's column is a TEXT whose triggers rtrim every value written into it (INSERT, UPDATE, "
     "INSERT ... SELECT), so its stored values are ours"},
    {"mod", "MOD(a, b) of integers is the remainder of the truncating division (the sign of a)",
     "translated: (a % b); avoided: MOD takes integer arguments and a divisor other than 0"},
    {"routines",
     "stored functions and procedures, with loops, IF, cursors and TRY/CATCH (SQLite has none)",
     "translated: SQLite gets the plain expression or query the routine computes"},
    {"transaction-text",
     "START TRANSACTION holds for the rest of its statement text, so COMMIT or ROLLBACK comes in the same text; a "
     "statement that fails inside ends the text and the whole transaction is rolled back",
     "translated: SQLite runs BEGIN, the statements one by one, and COMMIT or ROLLBACK, or ROLLBACK after a "
     "failure; a text that ends with COMMIT reads the table before it, and that read (the text's answer) is "
     "compared with SQLite's read inside its transaction"},
};
// Derived from the array's size, so adding a row to kDifferences updates the count without further
// edits.
const int kDifferenceCount = int(sizeof kDifferences / sizeof kDifferences[0]);

// Returns the first row, in table order, whose refusal text occurs anywhere in aError, or nullptr.
// Rows written with three texts leave refusal unset, so they never match. For example "BCD
// overflow [ COALESCE(" matches only that refusal when it comes from a COALESCE.
const TDifference* toleratedRefusal(const std::string& aError) {
  for (const TDifference& d : kDifferences)
    if (d.refusal && aError.find(d.refusal) != std::string::npos) return &d;
  return nullptr;
}

// Each row gives the prefix of a generated column's name, our type, SQLite's type and the TType
// that the generator and the renderers read. The "n" and "m" rows keep scales 2 and 6, which
// promote and the SUM translation use.
const TColumnKind kColumnKinds[] = {
    {"i", "INTEGER", "INTEGER", {TKind::Int32, 0}},
    {"b", "BIGINT", "INTEGER", {TKind::Int64, 0}},
    {"f", "DOUBLE PRECISION", "REAL", {TKind::Double, 0}},
    {"n", "NUMERIC(10,2)", "NUMERIC", {TKind::Bcd, 2}},
    {"m", "NUMERIC(18,6)", "NUMERIC", {TKind::FmtBcd, 6}},
    {"s", "VARCHAR(24)", "TEXT", {TKind::Text, 0}},
    {"d", "DATE", "TEXT", {TKind::Date, 0}},
    {"o", "BOOLEAN", "BOOLEAN", {TKind::Bool, 0}},
    // Fixed-length: a stored value loses its trailing blanks ("char-stored").
    {"h", "CHAR(8)", "TEXT", {TKind::Text, 0, false, true}},
};
// Derived from the array's size, like kDifferenceCount.
const int kColumnKindCount = int(sizeof kColumnKinds / sizeof kColumnKinds[0]);

// Extended counts as numeric even though no column kind uses it: promote returns it for mixed
// numeric types.
bool isNumeric(TKind aKind) {
  switch (aKind) {
    case TKind::Int32:
    case TKind::Int64:
    case TKind::Double:
    case TKind::Bcd:
    case TKind::FmtBcd:
    case TKind::Extended:
      return true;
    default:
      return false;
  }
}

bool isIntegral(TKind aKind) { return aKind == TKind::Int32 || aKind == TKind::Int64; }

bool isFloat(TKind aKind) { return aKind == TKind::Double || aKind == TKind::Extended; }

// Puts kinds into four groups: numeric 0, text 1, date 2, and 3 for every other kind (Boolean
// among them), so any two numeric kinds fall into the same group.
int family(TKind aKind) {
  if (isNumeric(aKind)) return 0;
  if (aKind == TKind::Text) return 1;
  if (aKind == TKind::Date) return 2;
  return 3;
}

// The result type of an arithmetic or merge of two operands. Examples: Int32 with Int64 gives
// Int64; Bcd scale 2 with Bcd scale 6 gives Bcd scale 6; Int32 with Double gives Double; Double
// with Bcd, or Bcd with FmtBcd, gives Extended.
TType promote(const TType& aLeft, const TType& aRight) {
  // Any two integers widen to Int64, even two Int32s, so a sum of INTEGER columns is typed BIGINT.
  if (isIntegral(aLeft.kind) && isIntegral(aRight.kind)) return {TKind::Int64, 0};
  if (aLeft == aRight) return aLeft;
  // Same kind with different scales keeps the larger scale, so no decimal digit is lost.
  if (aLeft.kind == aRight.kind) return {aLeft.kind, std::max(aLeft.scale, aRight.scale)};
  if (isIntegral(aLeft.kind)) return aRight;
  if (isIntegral(aRight.kind)) return aLeft;
  // Two different non-integer kinds have no common exact type and fall back to Extended.
  return {TKind::Extended, 0};
}

// Builds one node. The meaning of a and b depends on op: for Lit they are our text and SQLite's
// text, for Col the qualifier and the column name, for Cast our type name and SQLite's, and for
// Quant the operator and ANY or ALL.
TExprP makeExpr(EOp aOp, TType aType, std::vector<TExprP> aKids, std::string aA, std::string aB) {
  auto e = std::make_shared<TExpr>();
  e->op = aOp;
  e->type = aType;
  e->kids = std::move(aKids);
  e->a = std::move(aA);
  e->b = std::move(aB);
  return e;
}

// Every EOp value at or after And counts as a condition, so the order of the enum's members
// decides this test.
bool isCondition(EOp aOp) { return aOp >= EOp::And; }

// Copies the node, then replaces its kids and its sub-query with fresh copies. This recursion
// calls the TSelect overload for sub, so the clone shares no expression or SELECT node with the
// original.
TExprP deepCopy(const TExprP& aExpr) {
  if (!aExpr) return nullptr;
  auto e = std::make_shared<TExpr>(*aExpr);
  for (TExprP& k : e->kids) k = deepCopy(k);
  e->sub = deepCopy(aExpr->sub);
  return e;
}

namespace {

// The same for a FROM tree: derived tables, ON conditions and both sides of a join are all copied
// anew.
TFromP copyFrom(const TFromP& aFrom) {
  if (!aFrom) return nullptr;
  auto f = std::make_shared<TFrom>(*aFrom);
  f->derived = deepCopy(aFrom->derived);
  f->on = deepCopy(aFrom->on);
  f->left = copyFrom(aFrom->left);
  f->right = copyFrom(aFrom->right);
  return f;
}

}  // namespace

// Clones every part that holds expressions or FROM items, set-operation members included.
// Everything else, the ORDER BY ordinals among it, is copied by value along with the struct.
TSelectP deepCopy(const TSelectP& aSelect) {
  if (!aSelect) return nullptr;
  auto s = std::make_shared<TSelect>(*aSelect);
  for (TSelItem& i : s->items) i.expr = deepCopy(i.expr);
  for (TFromP& f : s->from) f = copyFrom(f);
  s->where = deepCopy(aSelect->where);
  for (TExprP& g : s->groupBy) g = deepCopy(g);
  s->having = deepCopy(aSelect->having);
  // The first of each pair is only the operator; only the member SELECT needs a fresh copy.
  for (auto& op : s->setOps) op.second = deepCopy(op.second);
  return s;
}

// ---------------------------------------------------------------- rendering

namespace {
// A counter rather than a flag, so nested TTwinNames guards keep the names switched until the
// outermost one is destroyed.
int gTwinDepth = 0;
}  // namespace

// For example "t0" becomes "t0x". While any TTwinNames is alive, renderFrom writes every table
// under this name.
std::string twinName(const std::string& aTable) { return aTable + "x"; }
TTwinNames::TTwinNames() { ++gTwinDepth; }
TTwinNames::~TTwinNames() { --gTwinDepth; }
bool TTwinNames::active() { return gTwinDepth > 0; }

namespace {
int gParamDepth = 0;
}  // namespace

// Filled by render while a TParamMarks guard is alive. A literal's mark holds a pointer to its
// TExpr node, so the tree must outlive the marks. TOP's marks hold no expression.
std::vector<TMark> gMarks;
TParamMarks::TParamMarks() { ++gParamDepth; }
TParamMarks::~TParamMarks() { --gParamDepth; }
bool TParamMarks::active() { return gParamDepth > 0; }
// Hands over the collected marks and leaves the list empty for the next statement.
std::vector<TMark> TParamMarks::Take() { return std::exchange(gMarks, {}); }

namespace {
// Looks only through kids, not into sub-queries, so an aggregate inside a scalar sub-query does
// not count.
bool exprHasAggregate(const TExprP& aExpr) {
  if (!aExpr) return false;
  if (aExpr->op == EOp::Agg) return true;
  for (const TExprP& k : aExpr->kids)
    if (exprHasAggregate(k)) return true;
  return false;
}
}  // namespace

// True for a query that always gives exactly one row, so that our engine has no TOP step for it
// ("top-aggregate"). renderOne then gives SQLite no LIMIT, because TOP 0 COUNT(*) still gives ours
// one row.
bool topIgnored(const TSelect& aSelect) {
  // Grouping or a set operation can give any number of rows, so TOP applies to them.
  if (!aSelect.groupBy.empty() || !aSelect.setOps.empty()) return false;
  // HAVING without GROUP BY makes the whole table one group ("having-alone").
  if (aSelect.having) return true;
  for (const TSelItem& i : aSelect.items)
    if (exprHasAggregate(i.expr)) return true;
  return false;
}

namespace {

bool ours(TDialect aDialect) { return aDialect == TDialect::Ours; }

std::string paren(const std::string& aText) { return "(" + aText + ")"; }

// A value operand: parenthesised unless it is a single factor.
std::string operand(const TExprP& aExpr, TDialect aDialect) {
  // The operand is rendered before the check, so markers and depth effects happen whether or not
  // parentheses are added.
  const std::string text = render(aExpr, aDialect);
  // Each kind listed is a single factor that reads the same in any surrounding expression.
  // Example: b + c under a minus becomes a - (b + c).
  switch (aExpr->op) {
    case EOp::Lit:
      // A negative literal would give "a - -1", which both read.
      return text;
    case EOp::Col:
    case EOp::Routine:
    case EOp::Func:
    case EOp::Case:
    case EOp::Coalesce:
    case EOp::NullIf:
    case EOp::Cast:
    case EOp::Agg:
    case EOp::Scalar:
      return text;
    // Arithmetic, negation and every condition get parentheses, so precedence differences between
    // the two dialects cannot regroup them.
    default:
      return paren(text);
  }
}

// How many built-in function calls (not the syntax functions) enclose the
// expression being rendered, within its own SELECT: our Simplify leaves
// UPPER(x) LIKE p as it is inside a call's argument ("upper-like").
thread_local int gFuncDepth = 0;

// Sets the depth for the rendering of a nested part and restores it after.
class TFuncDepth {
 public:
  // Stores the depth that was in place and restores it in the destructor. Copying is deleted,
  // because a copy would restore the depth twice.
  explicit TFuncDepth(int aDepth) : fSaved(gFuncDepth) { gFuncDepth = aDepth; }
  ~TFuncDepth() { gFuncDepth = fSaved; }
  TFuncDepth(const TFuncDepth&) = delete;
  TFuncDepth& operator=(const TFuncDepth&) = delete;

 private:
  int fSaved;
};

// Assumes sub holds a SELECT with at least one item and a FROM, and that kids[0] is the tested
// value.
std::string renderQuantLite(const TExpr& aExpr) {
  // x op ANY (SELECT e FROM f WHERE w): true when some row compares true,
  // else unknown when some row compares unknown, else false; ALL the other
  // way round. Both over no rows as the standard says.
  const TSelect& sub = *aExpr.sub;
  // The left side is rendered before the guard below, so it keeps the enclosing function depth of
  // the outer expression.
  const std::string left = operand(aExpr.kids[0], TDialect::Lite);
  // The sub-query's parts are simplified as a SELECT of their own.
  const TFuncDepth subQuery(0);
  // Only the first select item is compared. It is rendered at depth 0, like any SELECT of its own.
  const std::string item = operand(sub.items[0].expr, TDialect::Lite);
  std::string from;
  for (std::size_t i = 0; i < sub.from.size(); ++i) {
    // A SELECT with one FROM item and the literal 1 as its only item, so the first " FROM " in its
    // text comes straight before the FROM item.
    TSelect probe;
    probe.from = {sub.from[i]};
    // The FROM text alone: render a SELECT and cut its head.
    probe.items = {{makeExpr(EOp::Lit, {}, {}, "1", "1"), {}}};
    const std::string text = render(std::make_shared<TSelect>(probe), TDialect::Lite);
    // Six is the length of " FROM ". The FROM items are rendered one at a time and joined with
    // commas.
    from += (i ? ", " : "") + text.substr(text.find(" FROM ") + 6);
  }
  // The sub-query's own WHERE is parenthesised and joined with AND to the comparison, so an OR
  // inside it cannot absorb the comparison. Without a WHERE, head ends with "WHERE " and the
  // comparison follows directly.
  const std::string where = sub.where ? paren(render(sub.where, TDialect::Lite)) + " AND " : std::string();
  const std::string cmp = paren(left + " " + aExpr.a + " " + item);
  // head is left open: each branch appends its condition and the closing parenthesis of EXISTS.
  const std::string head = "EXISTS (SELECT 1 FROM " + from + " WHERE " + where;
  // Trace of a = ANY over the values 1 and NULL: for a 1 the first EXISTS finds 1 = 1 and gives 1.
  // For a 5 no row is true, 5 = NULL IS NULL holds, so the result is NULL. Over no rows the result
  // is 0.
  if (aExpr.b == "ANY")
    return "(CASE WHEN " + head + cmp + ") THEN 1 WHEN " + head + cmp + " IS NULL) THEN NULL ELSE 0 END)";
  // ALL checks for a false row first. For a 2 over 1 and 3, NOT (2 > 3) holds, so 2 > ALL gives 0.
  // For a 4 over 1 and NULL no row is false, a NULL row exists, so the result is NULL. Over no
  // rows the result is 1.
  return "(CASE WHEN " + head + "NOT " + cmp + ") THEN 0 WHEN " + head + cmp +
         " IS NULL) THEN NULL ELSE 1 END)";
}

// Declared here because the InSub case of render needs it before its definition.
std::string renderOne(const TSelect& s, TDialect aDialect, bool aAliasAll);

// Only a direct UPPER call as LIKE's subject triggers the "upper-like" translation in the Like
// case.
bool isUpperCall(const TExprP& aExpr) { return aExpr->op == EOp::Func && aExpr->a == "UPPER"; }

// The functions of the syntax itself, whose arguments our Simplify reaches.
bool isSyntaxFunc(const std::string& aName) {
  return aName == "POSITION" || aName == "SUBSTRING" || aName == "TRIM" || aName == "CHAR_LENGTH";
}

// A text literal of the text; one that renders as a parameter marker is a
// parameter, which keeps its trailing blanks beside a fixed-length column as
// a VARCHAR does ("char-stored").
bool textLiteral(const TExpr& aExpr) {
  // A text literal of either width counts, wide ones too, since both have kind Text.
  return aExpr.op == EOp::Lit && aExpr.type.kind == TKind::Text && !(aExpr.param > 0 && TParamMarks::active());
}

// A fixed-length text made of a column: the column itself, UPPER or LOWER of
// one, a COALESCE or a concatenation whose every operand is fixed-length
// (such a column, or a text literal that is not empty), as ours types them.
bool fixedColumn(const TExpr& aExpr) {
  // Trace: h (a CHAR column) is fixed, so UPPER(h) is fixed, COALESCE(h, 'x') is fixed, and h ||
  // 'x' is fixed. s || 'x' is not, and neither is h || '' because of the empty literal.
  if (aExpr.type.kind != TKind::Text) return false;
  if (aExpr.op == EOp::Col) return aExpr.type.fixed;
  if (aExpr.op == EOp::Func && (aExpr.a == "UPPER" || aExpr.a == "LOWER") && aExpr.kids.size() == 1)
    return fixedColumn(*aExpr.kids[0]);
  // All operands must qualify, so COALESCE('a', 'b') of literals alone also counts as fixed, but
  // COALESCE(h, s) does not.
  if (aExpr.op == EOp::Coalesce) {
    // A COALESCE of literals only is a literal's equal beside a column.
    return !aExpr.kids.empty() && std::all_of(aExpr.kids.begin(), aExpr.kids.end(), [](const TExprP& k) {
             return fixedColumn(*k) || (textLiteral(*k) && k->a != "''" && k->a != "N''");
           });
  }
  // Only the concatenation operator qualifies. Any other arithmetic gives a text of no fixed
  // length.
  if (aExpr.op != EOp::Arith || aExpr.a != "||") return false;
  // A concatenation must hold at least one fixed column, so 'a' || 'b' of literals alone gives
  // false.
  bool column = false;
  for (const TExprP& k : aExpr.kids) {
    if (fixedColumn(*k))
      column = true;
    else if (!textLiteral(*k) || k->a == "''" || k->a == "N''")
      return false;
  }
  return column;
}

// An IN's tested value that meets the values trimmed at both ends: a text
// literal or a fixed-length column ("padded-literal").
bool fixedTested(const TExpr& aExpr) { return textLiteral(aExpr) || fixedColumn(aExpr); }

// The sides of a comparison (or of a NULLIF) that drop their trailing
// blanks, as ours decides: a fixed-length operand does, and a text literal
// does as the other side does, so two literals both do unless the second is
// empty ('abc' < 'abc ' is false, '' = '  ' true, '  ' = '' false). A stored
// fixed-length value has no trailing blanks on either side: trimming it
// changes nothing.
std::pair<bool, bool> paddedSides(const TExpr& aCmp) {
  // Assumes two kids. The side rules come from own: a fixed column, or a text literal that is not
  // empty.
  const TExpr& l = *aCmp.kids[0];
  const TExpr& r = *aCmp.kids[1];
  const auto own = [](const TExpr& e) { return fixedColumn(e) || (textLiteral(e) && e.a != "''" && e.a != "N''"); };
  // With a literal on the left, both sides follow the right side. Trace: '' = '  ' gives own('  ')
  // true, so both are trimmed and the comparison holds. '  ' = '' gives own('') false, so neither
  // is trimmed.
  if (textLiteral(l)) return {own(r), own(r)};
  // With a literal only on the right, both follow the left. For h = 'ab ' both are trimmed. For s
  // = 'ab ' with s a VARCHAR neither is, so the blank counts.
  if (textLiteral(r)) return {own(l), own(l)};
  // Neither side is a literal: each side trims only when it is fixed itself.
  return {own(l), own(r)};
}

std::string renderFunc(const TExpr& aExpr, TDialect aDialect) {
  // The syntax functions keep the caller's depth, so UPPER(x) LIKE p inside SUBSTRING is still
  // translated. A real call raises the depth by one for its arguments.
  const TFuncDepth inside(isSyntaxFunc(aExpr.a) ? gFuncDepth : gFuncDepth + 1);
  const auto arg = [&](std::size_t i) { return render(aExpr.kids[i], aDialect); };
  // SQLite's substr takes the same start and length, both counted from 1.
  if (aExpr.a == "SUBSTRING")
    return ours(aDialect) ? "SUBSTRING(" + arg(0) + " FROM " + arg(1) + " FOR " + arg(2) + ")"
                          : "substr(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
  // instr takes its arguments in the other order and gives NULL on NULL input, which COALESCE
  // turns into ours' 0 ("position-null").
  if (aExpr.a == "POSITION")
    return ours(aDialect) ? "POSITION(" + arg(0) + " IN " + arg(1) + ")"
                          : "COALESCE(instr(" + arg(1) + ", " + arg(0) + "), 0)";
  if (aExpr.a == "CHAR_LENGTH" && !ours(aDialect)) return "length(" + arg(0) + ")";
  // SQLite's % keeps the sign of the dividend, matching MOD's truncating division ("mod").
  // Example: -7 % 3 gives -1 on both.
  if (aExpr.a == "MOD")
    return ours(aDialect) ? "MOD(" + arg(0) + ", " + arg(1) + ")"
                          : "(" + operand(aExpr.kids[0], aDialect) + " % " + operand(aExpr.kids[1], aDialect) + ")";
  // Every other function is written with its first argument only, under the same name in both
  // dialects.
  return aExpr.a + "(" + arg(0) + ")";
}

std::string renderAgg(const TExpr& aExpr, TDialect aDialect) {
  // An aggregate with no argument is COUNT(*) or a similar star form, written the same in both
  // dialects.
  if (aExpr.kids.empty()) return aExpr.a + "(*)";
  // flag marks DISTINCT.
  const std::string distinct = aExpr.flag ? "DISTINCT " : "";
  std::string arg = render(aExpr.kids[0], aDialect);
  if (ours(aDialect)) return aExpr.a + "(" + distinct + arg + ")";
  const TKind argKind = aExpr.kids[0]->type.kind;
  if (aExpr.a == "SUM") {
    // A decimal column adds up exactly ("sum-double"): SQLite adds the
    // scaled integers and divides once, which gives the nearest double.
    const TExpr& k = *aExpr.kids[0];
    // A decimal column with 1 to 6 digits of scale. Example: scale 2 gives the factor 100, so 0.10
    // and 0.20 add up as 10 + 20 = 30, divided once by 100.0.
    if (k.op == EOp::Col && (argKind == TKind::Bcd || argKind == TKind::FmtBcd) && k.type.scale > 0 &&
        k.type.scale <= 6) {
      // Builds the text "1" followed by scale zeros: 100 for scale 2, 1000000 for scale 6.
      const std::string scale = "1" + std::string(std::size_t(k.type.scale), '0');
      return "(SUM(" + distinct + "CAST(ROUND(" + arg + " * " + scale + ") AS INTEGER)) / " + scale + ".0)";
    }
    // Integers add up exactly, and the sum is a double: SQLite's SUM fails
    // past 64 bits, its arithmetic goes on as a double, so it adds parts of
    // 2^20 and remainders (parts of 1024 of extreme values over a few
    // thousand rows would pass 64 bits themselves).
    if (isIntegral(argKind)) {
      // Splitting the value into quotient and remainder would apply DISTINCT to each part on its
      // own and drop equal parts of different values, so DISTINCT sums stay whole.
      if (aExpr.flag) return "CAST(SUM(DISTINCT " + arg + ") AS REAL)";
      // Parenthesised, because x appears inside / and % and an arithmetic argument must stay in
      // one piece there.
      const std::string x = operand(aExpr.kids[0], aDialect);
      // For each row quotient * 1048576 + remainder gives x back exactly. Example: 3000000 /
      // 1048576 is 2, 3000000 % 1048576 is 902848, and 2 * 1048576 + 902848 = 3000000.
      return "CAST(SUM(" + x + " / 1048576) * 1048576 + SUM(" + x + " % 1048576) AS REAL)";
    }
    // Any other argument (doubles, or decimals that are not plain columns) is summed as REAL.
    return "SUM(" + distinct + "CAST(" + arg + " AS REAL))";
  }
  // CAST truncates towards zero, as ours does: an AVG of 1 and 2 (1.5) gives 1, of -1 and -2 gives
  // -1. AVG over no rows is NULL, which COALESCE turns into ours' 0.
  if (aExpr.a == "AVG" && isIntegral(argKind)) return "COALESCE(CAST(AVG(" + distinct + arg + ") AS INTEGER), 0)";
  return aExpr.a + "(" + distinct + arg + ")";
}

}  // namespace

// Assumes a node that is not null. kid renders a child as it is; opnd renders it through operand,
// with parentheses when it is not a single factor.
std::string render(const TExprP& aExprP, TDialect aDialect) {
  const TExpr& e = *aExprP;
  const auto kid = [&](std::size_t i) { return render(e.kids[i], aDialect); };
  const auto opnd = [&](std::size_t i) { return operand(e.kids[i], aDialect); };
  const std::string notText = e.flag ? "NOT " : "";
  switch (e.op) {
    case EOp::Lit:
      // While parameter marks are collected, every parameter literal becomes "?" in either
      // dialect, and its node is recorded in text order.
      if (e.param > 0 && TParamMarks::active()) {
        gMarks.push_back({&e, 0});
        return "?";
      }
      // Our literal text and SQLite's are kept apart, so typed literals such as DATE ones can
      // differ per dialect.
      return ours(aDialect) ? e.a : e.b;
    case EOp::Col:
      // Without a qualifier only the bare column name is written.
      return e.a.empty() ? e.b : e.a + "." + e.b;
    case EOp::Routine: {
      // kids[0] holds the expression the routine computes. SQLite gets only that; ours gets the
      // call with the remaining kids as arguments.
      if (!ours(aDialect)) return paren(kid(0));
      std::string text = e.a + "(";
      for (std::size_t i = 1; i < e.kids.size(); ++i) text += (i > 1 ? ", " : "") + kid(i);
      return text + ")";
    }
    case EOp::Neg: {
      // "--2" would begin a comment.
      const std::string inner = opnd(0);
      return inner[0] == '-' ? "-(" + inner + ")" : "-" + inner;
    }
    case EOp::Arith: {
      // A division with any operand that is not an integer is divided as real numbers
      // ("decimal-division"). Example: n / 2 with n NUMERIC becomes CAST(n AS REAL) / 2, because
      // SQLite may store n as a whole integer. Integer division stays integer on both sides.
      if (e.a == "/" && !ours(aDialect) &&
          (!isIntegral(e.kids[0]->type.kind) || !isIntegral(e.kids[1]->type.kind)))
        return "CAST(" + kid(0) + " AS REAL) / " + opnd(1);
      return opnd(0) + " " + e.a + " " + opnd(1);
    }
    case EOp::Func:
      return renderFunc(e, aDialect);
    case EOp::Case: {
      std::string text = "CASE";
      // Kids are WHEN/THEN pairs, plus a final ELSE when flag is set. Example: five kids with flag
      // give pairs (0,1) and (2,3) and ELSE kid 4.
      const std::size_t whens = e.flag ? e.kids.size() - 1 : e.kids.size();
      // i + 1 < whens writes only complete pairs, so an odd kid without ELSE would be skipped.
      for (std::size_t i = 0; i + 1 < whens; i += 2) text += " WHEN " + kid(i) + " THEN " + kid(i + 1);
      if (e.flag) text += " ELSE " + kid(e.kids.size() - 1);
      return text + " END";
    }
    case EOp::Coalesce: {
      std::string text = "COALESCE(";
      for (std::size_t i = 0; i < e.kids.size(); ++i) text += (i ? ", " : "") + kid(i);
      return text + ")";
    }
    case EOp::NullIf:
      // NULLIF compares as = does: trailing blanks of a fixed-length column,
      // and of a text literal beside one or beside another literal, do not
      // count ("padded-literal").
      if (!ours(aDialect) && e.kids[0]->type.kind == TKind::Text) {
        const auto [padLeft, padRight] = paddedSides(e);
        if (padLeft || padRight)
          return "(CASE WHEN " + (padLeft ? "rtrim(" + kid(0) + ")" : opnd(0)) + " = " +
                 (padRight ? "rtrim(" + kid(1) + ")" : opnd(1)) + " THEN NULL ELSE " + kid(0) + " END)";
      }
      return "NULLIF(" + kid(0) + ", " + kid(1) + ")";
    case EOp::Cast:
      // A date cast to text gives ours' literal form, so SQLite wraps its stored text in DATE'...'
      // ("cast-date-text").
      if (!ours(aDialect) && e.kids.size() == 1 && e.kids[0]->type.kind == TKind::Date && e.type.kind == TKind::Text)
        return "('DATE''' || " + opnd(0) + " || '''')";
      // A Cast with no child is a typed NULL ("null-literal"). a and b hold the type name for each
      // dialect.
      return "CAST(" + (e.kids.empty() ? std::string("NULL") : kid(0)) + " AS " + (ours(aDialect) ? e.a : e.b) + ")";
    case EOp::Agg:
      return renderAgg(e, aDialect);
    case EOp::Scalar:
      // A scalar sub-query is rendered as a full SELECT, which resets the function depth to 0.
      return paren(render(e.sub, aDialect));
    case EOp::And:
    // And and Or take any number of kids and always come back parenthesised, so they nest safely
    // within any other condition.
    case EOp::Or: {
      std::string text;
      for (std::size_t i = 0; i < e.kids.size(); ++i)
        text += (i ? (e.op == EOp::And ? " AND " : " OR ") : "") + kid(i);
      return paren(text);
    }
    case EOp::Not:
      return "NOT " + paren(kid(0));
    case EOp::Cmp:
      // Doubles closer than 1e-10 are equal ("double-equality").
      if (!ours(aDialect) && (e.a == "=" || e.a == "<>") && isFloat(e.kids[0]->type.kind) &&
          isFloat(e.kids[1]->type.kind))
        return "(abs(" + kid(0) + " - (" + kid(1) + ")) " + (e.a == "=" ? "<" : ">=") + " 1e-10)";
      // A fixed-length column compares without its trailing blanks, and a
      // text literal beside it likewise ("padded-literal").
      if (!ours(aDialect)) {
        // Reached for every other comparison in SQLite; when no side needs trimming it falls
        // through to the plain form.
        const auto [padLeft, padRight] = paddedSides(e);
        if (padLeft || padRight)
          return (padLeft ? "rtrim(" + kid(0) + ")" : opnd(0)) + " " + e.a + " " +
                 (padRight ? "rtrim(" + kid(1) + ")" : opnd(1));
      }
      return opnd(0) + " " + e.a + " " + opnd(1);
    case EOp::BeginsWith:
      if (ours(aDialect)) return opnd(0) + " % " + opnd(1);
      // kid(1) is written twice, so the pattern side must give the same value both times.
      return "(substr(" + kid(0) + ", 1, length(" + kid(1) + ")) = " + kid(1) + ")";
    case EOp::IsNull:
      return opnd(0) + (e.flag ? " IS NOT NULL" : " IS NULL");
    case EOp::IsBool: {
      // SQLite has no UNKNOWN truth value. The NULL of a Boolean stands in for it ("is-unknown").
      const std::string what = (!ours(aDialect) && e.a == "UNKNOWN") ? "NULL" : e.a;
      return paren(kid(0)) + " IS " + notText + what;
    }
    case EOp::Between:
      // The bounds of a tested fixed-length column compare as = does
      // ("padded-literal").
      if (!ours(aDialect) && fixedColumn(*e.kids[0])) {
        const auto bound = [&](std::size_t i) {
          const TExpr& b = *e.kids[i];
          return textLiteral(b) || fixedColumn(b) ? "rtrim(" + kid(i) + ")" : opnd(i);
        };
        return opnd(0) + " " + notText + "BETWEEN " + bound(1) + " AND " + bound(2);
      }
      return opnd(0) + " " + notText + "BETWEEN " + opnd(1) + " AND " + opnd(2);
    case EOp::InList: {
      // A tested text literal or fixed-length column and the list's items
      // meet as trimmed texts ("padded-literal").
      const bool trim = !ours(aDialect) && fixedTested(*e.kids[0]);
      const auto item = [&](std::size_t i) { return trim ? "trim(" + kid(i) + ")" : i ? kid(i) : opnd(0); };
      std::string text = item(0) + " " + notText + "IN (";
      for (std::size_t i = 1; i < e.kids.size(); ++i) text += (i > 1 ? ", " : "") + item(i);
      return text + ")";
    }
    case EOp::InSub:
      // A tested text literal or fixed-length column meets the sub-query's
      // texts as trimmed texts ("padded-literal").
      if (!ours(aDialect) && fixedTested(*e.kids[0]) && !e.sub->star) {
        // The inner SELECT is rendered at depth 0 as a SELECT of its own, even when it comes
        // through renderOne directly.
        const TFuncDepth subQuery(0);
        const TSelect& q = *e.sub;
        // Matches the name the inner text gives its first column: its alias, or c0 from aliasAll,
        // which also names every member of a set operation.
        const std::string column = q.items[0].alias.empty() ? "c0" : q.items[0].alias;
        // A plain SELECT goes through renderOne with every column aliased. A set operation goes
        // through render, whose SQLite members are aliased c0, c1 and so on.
        const std::string inner = q.setOps.empty() ? renderOne(q, aDialect, true) : render(e.sub, aDialect);
        return "trim(" + kid(0) + ") " + notText + "IN (SELECT trim(" + column + ") FROM (" + inner + "))";
      }
      return opnd(0) + " " + notText + "IN (" + render(e.sub, aDialect) + ")";
    case EOp::Exists:
      return notText + "EXISTS (" + render(e.sub, aDialect) + ")";
    case EOp::Quant:
      // Ours writes the quantified comparison as it is. SQLite gets the CASE over EXISTS built by
      // renderQuantLite.
      if (ours(aDialect)) return opnd(0) + " " + e.a + " " + e.b + " (" + render(e.sub, aDialect) + ")";
      return renderQuantLite(e);
    case EOp::Like: {
      std::string pattern = kid(1);
      // Only at depth 0: inside a built-in call's argument ours keeps a case-sensitive LIKE, so
      // the pattern stays as it is ("upper-like").
      if (!ours(aDialect) && isUpperCall(e.kids[0]) && gFuncDepth == 0) pattern = "UPPER(" + pattern + ")";
      std::string text = opnd(0) + " " + notText + "LIKE " + pattern;
      // e.b holds the escape character. Empty means no ESCAPE clause.
      if (!e.b.empty()) text += " ESCAPE '" + e.b + "'";
      return text;
    }
    case EOp::Bare:
      // A pass-through node: it writes its one child with no change.
      return kid(0);
  }
  // Reached only for an op no case names, so the text becomes unusable instead of silently wrong.
  return "?";
}

// True when the text expression is wide (typed NVARCHAR by ours, "wide-literal"). renderOne then
// leaves its ORDER BY item without the cp932 collation.
bool wideText(const TExprP& aExpr) {
  if (!aExpr || aExpr->type.kind != TKind::Text) return false;
  const TExpr& e = *aExpr;
  switch (e.op) {
    case EOp::Lit:
      // A literal is wide when our text of it has any byte at or above 0x80. 'abc' is not; a
      // literal containing any byte above ASCII is.
      return std::any_of(e.a.begin(), e.a.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    case EOp::Arith:
    case EOp::Coalesce:
      // A concatenation or COALESCE is wide when any operand is.
      return std::any_of(e.kids.begin(), e.kids.end(), [](const TExprP& k) { return wideText(k); });
    case EOp::Case: {
      // Only the THEN values and the ELSE count: the WHEN conditions are not part of the result's
      // type.
      const std::size_t whens = e.flag ? e.kids.size() - 1 : e.kids.size();
      for (std::size_t i = 0; i + 1 < whens; i += 2)
        if (wideText(e.kids[i + 1])) return true;
      return e.flag && wideText(e.kids.back());
    }
    case EOp::NullIf:
    case EOp::Func:
    case EOp::Agg:
      // These take the type of their first argument, for example UPPER of a wide text or MAX of a
      // wide column.
      return !e.kids.empty() && wideText(e.kids[0]);
    case EOp::Scalar:
      // A scalar sub-query is wide when its first select item is.
      return e.sub && !e.sub->items.empty() && wideText(e.sub->items[0].expr);
    case EOp::Col:
      return e.type.wide;
    default:
      return false;
  }
}

namespace {

std::string joinWord(const TFrom& aFrom) {
  // NATURAL is added before every join kind except CROSS, whose return ignores it.
  std::string word = aFrom.natural ? "NATURAL " : "";
  switch (aFrom.join) {
    case TJoin::Inner:
      return word + "JOIN";
    case TJoin::Left:
      return word + "LEFT JOIN";
    case TJoin::Right:
      return word + "RIGHT JOIN";
    case TJoin::Full:
      return word + "FULL JOIN";
    case TJoin::Cross:
      return "CROSS JOIN";
  }
  return "JOIN";
}

std::string renderFrom(const TFromP& aFrom, TDialect aDialect) {
  const TFrom& f = *aFrom;
  switch (f.kind) {
    case TFrom::Table:
      // Writes the table name, switched to its twin while a TTwinNames guard is alive, followed by
      // its alias.
      return (TTwinNames::active() ? twinName(f.table) : f.table) + " " + f.alias;
    case TFrom::Derived:
      return "(" + render(f.derived, aDialect) + ") AS " + f.alias;
    case TFrom::Join: {
      std::string text = renderFrom(f.left, aDialect) + " " + joinWord(f) + " ";
      // Only a join on the right needs parentheses. Left-nested chains read left to right without
      // them: a JOIN b ON ... JOIN c ON ....
      const bool nested = f.right->kind == TFrom::Join;
      text += nested ? paren(renderFrom(f.right, aDialect)) : renderFrom(f.right, aDialect);
      // ON and USING are both written when present. The generator sets at most one of them for a
      // join.
      if (f.on) text += " ON " + render(f.on, aDialect);
      if (!f.using_.empty()) {
        text += " USING (";
        for (std::size_t i = 0; i < f.using_.size(); ++i) text += (i ? ", " : "") + f.using_[i];
        text += ")";
      }
      return text;
    }
  }
  return "?";
}

// An aggregate of this SELECT (not of a sub-query) in the expression.
bool ownAggregate(const TExprP& aExpr) {
  if (!aExpr) return false;
  if (aExpr->op == EOp::Agg) return true;
  return std::any_of(aExpr->kids.begin(), aExpr->kids.end(), [](const TExprP& k) { return ownAggregate(k); });
}

// aAliasAll names each item that has no alias c0, c1 and so on. Set operations and the trimmed IN
// depend on these names to read columns from outside.
std::string renderOne(const TSelect& s, TDialect aDialect, bool aAliasAll) {
  // HAVING without GROUP BY and without an aggregate item makes one group
  // of the whole table ("having-alone"); SQLite 3.40 refuses it unless an
  // item is an aggregate: its first item reads COUNT(*) without changing.
  const bool havingAlone = !ours(aDialect) && s.having && s.groupBy.empty() && !s.star &&
                           std::none_of(s.items.begin(), s.items.end(),
                                        [](const TSelItem& i) { return ownAggregate(i.expr); });
  std::string text = "SELECT ";
  if (s.distinct) text += "DISTINCT ";
  // Applies only to ours: SQLite's LIMIT takes numbers rendered below, not markers.
  if (ours(aDialect) && s.top >= 0 && s.topParams && TParamMarks::active()) {
    // TOP's markers come first in the text: parameters 0 and 1.
    text += "TOP ?";
    // TOP's marks come before any literal's mark in the text. They carry no node, which sets them
    // apart from literal marks.
    gMarks.push_back({nullptr, 1});
    if (s.topStart > 0) {
      text += ", ?";
      gMarks.push_back({nullptr, 2});
    }
    text += " ";
  } else if (ours(aDialect) && s.top >= 0) {
    text += "TOP " + std::to_string(s.top);
    if (s.topStart > 0) text += ", " + std::to_string(s.topStart);
    text += " ";
  }
  if (s.star) {
    text += "*";
  } else {
    for (std::size_t i = 0; i < s.items.size(); ++i) {
      std::string item = render(s.items[i].expr, aDialect);
      if (i == 0 && havingAlone) item = "CASE WHEN COUNT(*) >= 0 THEN " + item + " END";
      // "TOP 2 -x" would read as TOP (2 - x) ("top-minus").
      if (i == 0 && s.top >= 0 && !item.empty() && item[0] == '-') item = paren(item);
      text += (i ? ", " : "") + item;
      std::string alias = s.items[i].alias;
      if (alias.empty() && aAliasAll) alias = "c" + std::to_string(i);
      if (!alias.empty()) text += " AS " + alias;
    }
  }
  text += " FROM ";
  for (std::size_t i = 0; i < s.from.size(); ++i) {
    // SQLite reads "a, b JOIN c" as "(a, b) JOIN c" ("comma-join").
    std::string item = renderFrom(s.from[i], aDialect);
    // Only join items among several FROM items are parenthesised. A single FROM item is written as
    // it is.
    if (!ours(aDialect) && s.from.size() > 1 && s.from[i]->kind == TFrom::Join) item = paren(item);
    text += (i ? ", " : "") + item;
  }
  if (s.where) text += " WHERE " + render(s.where, aDialect);
  if (!s.groupBy.empty()) {
    text += " GROUP BY ";
    for (std::size_t i = 0; i < s.groupBy.size(); ++i) text += (i ? ", " : "") + render(s.groupBy[i], aDialect);
  }
  if (s.having) text += " HAVING " + render(s.having, aDialect);
  if (!s.orderBy.empty()) {
    text += " ORDER BY ";
    for (std::size_t i = 0; i < s.orderBy.size(); ++i) {
      const TOrder& o = s.orderBy[i];
      // ORDER BY is always written as column numbers ("order-group-items").
      text += (i ? ", " : "") + std::to_string(o.ordinal);
      // The range check skips the collation for a star query or an ordinal outside the items,
      // since no item type can be read for it.
      if (!ours(aDialect) && o.ordinal >= 1 && o.ordinal <= int(s.items.size()) &&
          s.items[o.ordinal - 1].expr->type.kind == TKind::Text && !wideText(s.items[o.ordinal - 1].expr))
        text += " COLLATE cp932";
      if (o.desc) text += " DESC";
      // Added for every SQLite item, DESC included, because ours puts NULL first in both
      // directions ("nulls-first").
      if (!ours(aDialect)) text += " NULLS FIRST";
    }
  }
  // TOP n, start counts start from 1. Example: TOP 5, 3 becomes LIMIT 5 OFFSET 2; TOP 5, 1 and TOP
  // 5 alone both become LIMIT 5.
  if (!ours(aDialect) && s.top >= 0 && !topIgnored(s)) {
    text += " LIMIT " + std::to_string(s.top);
    if (s.topStart > 1) text += " OFFSET " + std::to_string(s.topStart - 1);
  }
  return text;
}

// A set-operation tree for SQLite: INTERSECT groups first, then the chain
// left to right.
struct TSetNode {
  // A node either points to a member SELECT (leaf) or joins left and right with op. Leaves point
  // into the members vector of render, which must stay alive until the text is built.
  const TSelect* leaf = nullptr;
  TSetOp op = TSetOp::Union;
  std::shared_ptr<TSetNode> left, right;
};
using TSetNodeP = std::shared_ptr<TSetNode>;

// Example: 3 gives "c0, c1, c2", the names aliasAll gives to each member's items.
std::string columnList(int aCount) {
  std::string text;
  for (int i = 0; i < aCount; ++i) text += (i ? ", " : "") + std::string("c") + std::to_string(i);
  return text;
}

std::string renderSetLite(const TSetNodeP& aNode, int aColumns) {
  // Each leaf aliases its items as c0, c1 and so on, so the outer SELECTs can name them.
  if (aNode->leaf) return renderOne(*aNode->leaf, TDialect::Lite, true);
  const std::string left = renderSetLite(aNode->left, aColumns);
  std::string right = renderSetLite(aNode->right, aColumns);
  const std::string cols = columnList(aColumns);
  if (aNode->op == TSetOp::ExceptAll || aNode->op == TSetOp::IntersectAll) {
    // Numbering the copies of each distinct row makes every copy distinct. Trace for EXCEPT ALL:
    // left 1, 1, 1 becomes (1,1), (1,2), (1,3); right 1 becomes (1,1); plain EXCEPT leaves (1,2)
    // and (1,3), so 1 comes out twice, as 3 - 1. INTERSECT ALL of 1, 1 and 1, 1, 1 keeps (1,1) and
    // (1,2), the smaller count.
    const auto numbered = [&](const std::string& aQuery) {
      return "SELECT " + cols + ", ROW_NUMBER() OVER (PARTITION BY " + cols + ") AS n__ FROM (" + aQuery + ")";
    };
    const char* op = aNode->op == TSetOp::ExceptAll ? " EXCEPT " : " INTERSECT ";
    // The outer SELECT keeps only the c columns, so the copy number does not appear in the result.
    return "SELECT " + cols + " FROM (" + numbered(left) + op + numbered(right) + ")";
  }
  // SQLite chains compound operators left to right without grouping. Wrapping a compound right
  // side as a derived table keeps it evaluated first.
  if (!aNode->right->leaf) right = "SELECT " + cols + " FROM (" + right + ")";
  return left + " " + setOpName(aNode->op, TDialect::Lite) + " " + right;
}

}  // namespace

// Both dialects use the same keywords. SQLite never sees the ALL forms of EXCEPT and INTERSECT,
// since renderSetLite rewrites those.
std::string setOpName(TSetOp aOp, TDialect) {
  switch (aOp) {
    case TSetOp::Union:
      return "UNION";
    case TSetOp::UnionAll:
      return "UNION ALL";
    case TSetOp::Except:
      return "EXCEPT";
    case TSetOp::ExceptAll:
      return "EXCEPT ALL";
    case TSetOp::Intersect:
      return "INTERSECT";
    case TSetOp::IntersectAll:
      return "INTERSECT ALL";
  }
  return "UNION";
}

std::string render(const TSelectP& aSelect, TDialect aDialect) {
  // Every SELECT starts at depth 0: its items are not arguments of a call in the enclosing query,
  // even when the sub-query itself is.
  const TFuncDepth subQuery(0);
  const TSelect& s = *aSelect;
  if (s.setOps.empty()) return renderOne(s, aDialect, false);
  // Ours binds INTERSECT tighter itself ("intersect-first"), so the chain is written flat, as it
  // was given.
  if (ours(aDialect)) {
    std::string text = renderOne(s, aDialect, false);
    for (const auto& [op, member] : s.setOps) text += " " + setOpName(op, aDialect) + " " + renderOne(*member, aDialect, false);
    return text;
  }
  // A column that is BIGINT in one operand and a double in another is a
  // double in all ("setop-widening"): SQLite gets the BIGINTs as REAL.
  std::vector<TSelect> members;
  members.reserve(s.setOps.size() + 1);
  // The members are copied by value, so the casts added below change only these copies. The new
  // Cast node wraps the original expression without changing it.
  members.push_back(s);
  for (const auto& op : s.setOps) members.push_back(*op.second);
  // Example: column 0 is BIGINT in the first member and DOUBLE PRECISION in the second, so the
  // first member's item becomes CAST(x AS REAL). Members with fewer items are skipped for that
  // column.
  for (std::size_t c = 0; c < s.items.size(); ++c) {
    bool wide = false, big = false;
    for (const TSelect& m : members)
      if (c < m.items.size()) {
        wide = wide || isFloat(m.items[c].expr->type.kind);
        big = big || m.items[c].expr->type.kind == TKind::Int64;
      }
    if (wide && big)
      for (TSelect& m : members)
        if (c < m.items.size() && m.items[c].expr->type.kind == TKind::Int64)
          m.items[c].expr = makeExpr(EOp::Cast, {TKind::Double, 0}, {m.items[c].expr}, "DOUBLE PRECISION", "REAL");
  }
  // Members and operators; INTERSECT first.
  std::vector<TSetNodeP> operands;
  std::vector<TSetOp> ops;
  const auto leaf = [](const TSelect* aLeaf) {
    auto n = std::make_shared<TSetNode>();
    n->leaf = aLeaf;
    return n;
  };
  // Builds the operand list so that INTERSECT folds into the last operand. Trace: A UNION B
  // INTERSECT C EXCEPT D gives operands A, (B INTERSECT C), D and operators UNION, EXCEPT, so the
  // tree is ((A UNION (B INTERSECT C)) EXCEPT D).
  std::size_t next = 0;
  operands.push_back(leaf(&members[next++]));
  for (const auto& [op, unused] : s.setOps) {
    const TSelect* member = &members[next++];
    // Several INTERSECTs in a row stack left to right inside one operand: A INTERSECT B INTERSECT
    // C becomes ((A INTERSECT B) INTERSECT C).
    if (op == TSetOp::Intersect || op == TSetOp::IntersectAll) {
      auto n = std::make_shared<TSetNode>();
      n->op = op;
      n->left = operands.back();
      n->right = leaf(member);
      operands.back() = n;
    } else {
      ops.push_back(op);
      operands.push_back(leaf(member));
    }
  }
  // The remaining operators join the operands left to right, giving a left-deep tree.
  TSetNodeP tree = operands[0];
  for (std::size_t i = 0; i < ops.size(); ++i) {
    auto n = std::make_shared<TSetNode>();
    n->op = ops[i];
    n->left = tree;
    n->right = operands[i + 1];
    tree = n;
  }
  // The first member's item count is used as the column count for every c list.
  return renderSetLite(tree, int(s.items.size()));
}

std::string renderCreateTable(const TTable& aTable, TDialect aDialect) {
  // A view uses the query text stored for each dialect rather than being rendered from a tree.
  if (aTable.isView) return "CREATE VIEW " + aTable.name + " AS " + (ours(aDialect) ? aTable.viewOurs : aTable.viewLite);
  std::string text = "CREATE TABLE " + aTable.name + " (";
  for (std::size_t i = 0; i < aTable.columns.size(); ++i) {
    const TColumn& c = aTable.columns[i];
    const TColumnKind& k = kColumnKinds[c.kind];
    // On ours, a width turns a text column into CHAR(w) or VARCHAR(w), as its type's fixed flag
    // says. SQLite always gets the kind's own type and ignores the width.
    const std::string type = ours(aDialect) && c.width > 0
                                 ? (c.type().fixed ? "CHAR(" : "VARCHAR(") + std::to_string(c.width) + ")"
                                 : (ours(aDialect) ? k.ourType : k.liteType);
    text += (i ? ", " : "") + c.name + " " + type;
    if (c.notNull) text += " NOT NULL";
  }
  // The table-level CHECK is rendered per dialect like any other condition.
  if (aTable.check) text += ", CHECK (" + render(aTable.check, aDialect) + ")";
  text += ")";
  // SQLite keeps what a fixed-length column is given: its triggers strip the
  // trailing blanks of each written value, as ours stores it ("char-stored").
  if (!ours(aDialect))
    for (const TColumn& c : aTable.columns) {
      // One pair of triggers per fixed column, named table_column_i and table_column_u. They rtrim
      // only blanks (' ') from the row just written, found by its rowid.
      if (!c.type().fixed) continue;
      const std::string name = aTable.name + "_" + c.name;
      const std::string trim = " BEGIN UPDATE " + aTable.name + " SET " + c.name + " = rtrim(" + c.name +
                               ", ' ') WHERE rowid = NEW.rowid; END";
      // The triggers are appended with "; ", so the SQLite text holds several statements that must
      // run together.
      text += "; CREATE TRIGGER " + name + "_i AFTER INSERT ON " + aTable.name + trim;
      text += "; CREATE TRIGGER " + name + "_u AFTER UPDATE OF " + c.name + " ON " + aTable.name + trim;
    }
  return text;
}

std::string renderCreateIndex(const TIndex& aIndex, TDialect aDialect) {
  std::string text = std::string("CREATE ") + (aIndex.unique ? "UNIQUE " : "") + "INDEX " + aIndex.name + " ON " +
                     aIndex.table + " (";
  // SQLite 3.40 answers x NOT IN (sub-query over a column with a descending
  // index and a NULL) with rows where there are none; the peer's indices are
  // ascending, which changes no answer of its own.
  for (std::size_t i = 0; i < aIndex.columns.size(); ++i)
    text += (i ? ", " : "") + aIndex.columns[i] + (aIndex.descending[i] && ours(aDialect) ? " DESC" : "");
  return text + ")";
}

// aRows must not be empty, or the text ends right after VALUES. Each value is rendered in its
// dialect, so literals take that dialect's form.
std::string renderInsert(const std::string& aTable, const std::vector<TRowValues>& aRows, TDialect aDialect) {
  std::string text = "INSERT INTO " + aTable + " VALUES ";
  for (std::size_t r = 0; r < aRows.size(); ++r) {
    text += r ? ", (" : "(";
    for (std::size_t i = 0; i < aRows[r].values.size(); ++i) text += (i ? ", " : "") + render(aRows[r].values[i], aDialect);
    text += ")";
  }
  return text;
}

}  // namespace sqlfuzz
