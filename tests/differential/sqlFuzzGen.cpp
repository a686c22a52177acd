#include "sqlFuzzGen.h"

#include <algorithm>
#include <functional>
#include <set>

#include "plString.h"

namespace sqlfuzz {

namespace {

// ---------------------------------------------------------------- values

// Edge values per column kind, as SQL text of our dialect. Extremes stay far
// enough from the type limits for the arithmetic the generator writes
// (difference "integer-range"); decimals have at most the column's scale
// ("numeric-scale"); no two doubles are closer than our equality tolerance.
const std::vector<const char*> kInt32Values = {"0",  "1",   "-1",        "2",         "3",  "5",
                                               "7",  "9",   "10",        "100",       "-2", "2147483647",
                                               "-2147483647"};
const std::vector<const char*> kInt64Values = {"0", "1", "-1", "2", "3", "9", "576460752303423488",
                                               "-576460752303423488", "9007199254740993", "4294967296",
                                               "1000000000000000", "-123456789012345678"};
const std::vector<const char*> kDoubleValues = {"0.0", "1.25", "-1.5", "2.5",      "0.1",  "3.0",
                                                "-0.25", "1000000.5", "9.0", "2.0", "0.5", "-2.0"};
const std::vector<const char*> kBcdValues = {"0",  "0.1",      "1.25", "-1.5", "3",    "2.5",
                                             "0.01", "99999.99", "-0.5", "9",    "2", "1"};
const std::vector<const char*> kFmtBcdValues = {"0", "0.1", "1.25", "-1.5", "3", "0.000001", "123456.789012", "9",
                                                "2"};
const std::vector<const char*> kTextValues = {"",    "a",   "A",      "ab",   "abc",    "abc ", " abc",
                                              "b",   "B",   "x%y",    "x_y",  "日本",   "日本語", "にほん",
                                              "テスト", "漢字", "ｱｲｳ", "abc日本", "O'Brien", "ba",
                                              "Ａ",   "カナ"};
const std::vector<const char*> kDateValues = {"2020-01-31", "2020-02-29", "2020-03-01", "2019-12-31",
                                              "2021-02-28", "2000-01-01", "2020-01-30", "2024-02-29"};
// Texts of fixed-length columns (at most 6 bytes): blanks at either end,
// half- and full-width, Japanese.
const std::vector<const char*> kCharValues = {"abc",  "abc ", " abc", "ab  ", "ab", " x", "x",  "x ",
                                              "カナ", "ｶﾅ",   "カナ ", "Ａ",   "Ａ ", "ａ", "A",  " "};
// Fractional bounds for integer columns.
const std::vector<const char*> kFractions = {"1.25", "8.5", "-0.5", "2.75", "0.5", "9.5", "3.75"};
const std::vector<const char*> kLikePatterns = {"a%",  "%b%", "ab_",  "%",   "_",    "abc", "日%", "%本%",
                                                "x\\%y", "%c",  "A%",   "_b%", "%語", "a%c", "x\\_%"};

const std::vector<const char*>& valuesOf(TKind aKind) {
  switch (aKind) {
    case TKind::Int32:
      return kInt32Values;
    case TKind::Int64:
      return kInt64Values;
    case TKind::Double:
    case TKind::Extended:
      return kDoubleValues;
    case TKind::Bcd:
      return kBcdValues;
    case TKind::FmtBcd:
      return kFmtBcdValues;
    case TKind::Text:
      return kTextValues;
    case TKind::Date:
      return kDateValues;
    case TKind::Bool:
      break;
  }
  static const std::vector<const char*> kBools = {"TRUE", "FALSE"};
  return kBools;
}

std::string quoted(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

bool hasDot(const std::string& aText) { return aText.find('.') != std::string::npos; }

// The value type of a literal as our engine reads it.
TType literalType(TKind aColumnKind, const std::string& aText) {
  switch (aColumnKind) {
    case TKind::Int32:
    case TKind::Int64: {
      const long long v = std::stoll(aText);
      return {(v >= -2147483647 && v <= 2147483647) ? TKind::Int32 : TKind::Int64, 0};
    }
    case TKind::Double:
    case TKind::Extended:
    case TKind::Bcd:
    case TKind::FmtBcd:
      return hasDot(aText) ? TType{TKind::Double, 0} : literalType(TKind::Int32, aText);
    default:
      return {aColumnKind, 0};
  }
}

TExprP literal(TKind aKind, const std::string& aText) {
  switch (aKind) {
    case TKind::Text:
      return makeExpr(EOp::Lit, {TKind::Text, 0}, {}, quoted(aText), quoted(aText));
    case TKind::Date:
      return makeExpr(EOp::Lit, {TKind::Date, 0}, {}, "DATE '" + aText + "'", "'" + aText + "'");
    case TKind::Bool:
      return makeExpr(EOp::Lit, {TKind::Bool, 0}, {}, aText, aText == "TRUE" ? "1" : "0");
    default:
      return makeExpr(EOp::Lit, literalType(aKind, aText), {}, aText, aText);
  }
}

// A text literal with a blank at either end, whose fixed length makes those
// blanks not count where it is compared ("padded-literal").
bool edgeBlankLiteral(const TExprP& aExpr) {
  return aExpr->op == EOp::Lit && aExpr->type.kind == TKind::Text && aExpr->a.size() >= 3 &&
         (aExpr->a[aExpr->a.size() - 2] == ' ' || aExpr->a[1] == ' ');
}

// Every such literal of aExpr, also in the items of its sub-queries, made
// 'abc'.
void unpadLiterals(TExprP& aExpr) {
  if (!aExpr) return;
  if (edgeBlankLiteral(aExpr)) {
    aExpr = literal(TKind::Text, "abc");
    return;
  }
  for (TExprP& kid : aExpr->kids) unpadLiterals(kid);
  if (!aExpr->sub) return;
  for (TSelItem& item : aExpr->sub->items) unpadLiterals(item.expr);
  for (auto& op : aExpr->sub->setOps)
    for (TSelItem& item : op.second->items) unpadLiterals(item.expr);
}

const char* castTypeOurs(const TType& aType) {
  switch (aType.kind) {
    case TKind::Int32:
      return "INTEGER";
    case TKind::Int64:
      return "BIGINT";
    case TKind::Double:
    case TKind::Extended:
      return "DOUBLE PRECISION";
    case TKind::Bcd:
      return "NUMERIC(10,2)";
    case TKind::FmtBcd:
      return "NUMERIC(18,6)";
    case TKind::Text:
      return "VARCHAR(40)";
    case TKind::Date:
      return "DATE";
    case TKind::Bool:
      return "BOOLEAN";
  }
  return "INTEGER";
}

const char* castTypeLite(const TType& aType) {
  switch (aType.kind) {
    case TKind::Int32:
    case TKind::Int64:
      return "INTEGER";
    case TKind::Double:
    case TKind::Extended:
      return "REAL";
    case TKind::Bcd:
    case TKind::FmtBcd:
    case TKind::Bool:
      return "NUMERIC";
    case TKind::Text:
    case TKind::Date:
      return "TEXT";
  }
  return "INTEGER";
}

TExprP typedNull(const TType& aType) {
  TExprP e = makeExpr(EOp::Cast, aType, {}, castTypeOurs(aType), castTypeLite(aType));
  return e;
}

// The type an aggregate gives (our rules).
TType aggregateType(const std::string& aFunction, const TType& aArg) {
  if (aFunction == "COUNT") return {TKind::Int64, 0};
  // SUM of integers answers a double ("sum-double").
  if (aFunction == "SUM") {
    if (isIntegral(aArg.kind)) return {TKind::Double, 0};
    return aArg;
  }
  return aArg;
}

// RIGHT and FULL joins of a FROM item become LEFT joins.
void leftJoinsOnly(const TFromP& aFrom) {
  if (!aFrom || aFrom->kind != TFrom::Join) return;
  if (aFrom->join == TJoin::Right || aFrom->join == TJoin::Full) aFrom->join = TJoin::Left;
  leftJoinsOnly(aFrom->left);
  leftJoinsOnly(aFrom->right);
}

// Is a CASE, COALESCE or NULLIF of type aOwn accepted where aExpected is
// expected? (difference "case-type")
bool fitsExpected(EOp aOp, const TType& aOwn, const TType* aExpected) {
  if (!aExpected) return true;
  const TKind e = aExpected->kind;
  const TKind o = aOwn.kind;
  if (e == TKind::Text) return o == TKind::Text;
  if (e == TKind::Date) return o == TKind::Date;
  const auto intOrFloat = [](TKind k) {
    return k == TKind::Int32 || k == TKind::Int64 || k == TKind::Double || k == TKind::Extended;
  };
  if (aOp == EOp::Case && intOrFloat(e)) return intOrFloat(o);
  if (aOp == EOp::Coalesce && isNumeric(e)) return isNumeric(o);
  return aOwn == *aExpected;
}

bool readsColumn(const TExprP& aExpr) {
  if (aExpr->op == EOp::Col || aExpr->sub) return true;
  for (const TExprP& k : aExpr->kids)
    if (readsColumn(k)) return true;
  return false;
}

// Whether a join in aFrom (not in its derived tables) null-extends one of
// its sides: a LEFT, RIGHT or FULL JOIN.
bool hasOuterJoin(const TFromP& aFrom) {
  if (!aFrom || aFrom->kind != TFrom::Join) return false;
  return aFrom->join == TJoin::Left || aFrom->join == TJoin::Right || aFrom->join == TJoin::Full ||
         hasOuterJoin(aFrom->left) || hasOuterJoin(aFrom->right);
}

bool hasRightOrFullJoin(const TFromP& aFrom) {
  if (!aFrom || aFrom->kind != TFrom::Join) return false;
  return aFrom->join == TJoin::Right || aFrom->join == TJoin::Full || hasRightOrFullJoin(aFrom->left) ||
         hasRightOrFullJoin(aFrom->right);
}

// SUM and AVG over doubles or decimals in an operand of a comparison become
// MAX: ours adds them exactly and rounds once, SQLite's double sum rounds at
// each step, so an equality with the exact value may hold on one side only
// ("exact-sum"). A decimal sum or difference with a BIGINT operand becomes
// its decimal operand likewise: ours keeps every digit, SQLite adds in
// doubles, which lose the fraction beside a BIGINT beyond 2^53; so does one
// with a decimal sum as an operand, as ((a + b) - a) <= b holds exactly with
// 1.25 and 0.1 but not in doubles.
void exactSums(const TExprP& aExpr) {
  if (!aExpr) return;
  if (aExpr->op == EOp::Agg && (aExpr->a == "SUM" || aExpr->a == "AVG") && !aExpr->kids.empty() &&
      !isIntegral(aExpr->kids[0]->type.kind))
    aExpr->a = "MAX";
  while (aExpr->op == EOp::Arith && (aExpr->a == "+" || aExpr->a == "-") && aExpr->kids.size() == 2 &&
         (aExpr->type.kind == TKind::Bcd || aExpr->type.kind == TKind::FmtBcd)) {
    const TExprP& l = aExpr->kids[0];
    const TExprP& r = aExpr->kids[1];
    const auto decimalSum = [](const TExprP& e) {
      return e->op == EOp::Arith && (e->a == "+" || e->a == "-") &&
             (e->type.kind == TKind::Bcd || e->type.kind == TKind::FmtBcd);
    };
    if (l->type.kind != TKind::Int64 && r->type.kind != TKind::Int64 && !decimalSum(l) && !decimalSum(r)) break;
    const TExprP keep = l->type == aExpr->type ? l : r->type == aExpr->type ? r : nullptr;
    if (!keep) break;
    *aExpr = TExpr(*keep);
  }
  for (const TExprP& k : aExpr->kids) exactSums(k);
  if (aExpr->op == EOp::Scalar && aExpr->sub) {
    for (const TSelItem& i : aExpr->sub->items) exactSums(i.expr);
    for (const auto& op : aExpr->sub->setOps)
      for (const TSelItem& i : op.second->items) exactSums(i.expr);
  }
}

// A derived table with a select item (of any of its set operation's
// members) that is a scalar sub-query.
bool hasScalarItem(const TFromP& aFrom) {
  if (!aFrom || aFrom->kind != TFrom::Derived || !aFrom->derived) return false;
  const auto scalar = [](const std::vector<TSelItem>& aItems) {
    return std::any_of(aItems.begin(), aItems.end(), [](const TSelItem& i) { return i.expr->op == EOp::Scalar; });
  };
  if (scalar(aFrom->derived->items)) return true;
  return std::any_of(aFrom->derived->setOps.begin(), aFrom->derived->setOps.end(),
                     [&scalar](const auto& op) { return scalar(op.second->items); });
}

// A derived table whose own FROM holds an outer join.
bool isDerivedWithOuterJoin(const TFromP& aFrom) {
  if (!aFrom || aFrom->kind != TFrom::Derived || !aFrom->derived) return false;
  return std::any_of(aFrom->derived->from.begin(), aFrom->derived->from.end(),
                     [](const TFromP& f) { return hasOuterJoin(f); });
}

// A condition, or a part of its AND, that reads no column.
bool hasConstantPart(const TExprP& aExpr) {
  if (aExpr->op != EOp::And) return !readsColumn(aExpr);
  for (const TExprP& k : aExpr->kids)
    if (hasConstantPart(k)) return true;
  return false;
}

// A condition that is an OR, or has one as a part of its AND.
bool hasOrPart(const TExprP& aExpr) {
  if (aExpr->op == EOp::Or) return true;
  if (aExpr->op != EOp::And) return false;
  for (const TExprP& k : aExpr->kids)
    if (hasOrPart(k)) return true;
  return false;
}

bool hasBareColumn(const TExprP& aExpr) {
  if (aExpr->op == EOp::Col && aExpr->a.empty()) return true;
  for (const TExprP& k : aExpr->kids)
    if (hasBareColumn(k)) return true;
  return false;
}

// Is aExpr accepted where aExpected is expected? Our type check hands the
// expected type through sums and products to every factor.
bool accepts(const TExprP& aExpr, const TType& aExpected) {
  switch (aExpr->op) {
    case EOp::Arith:
    case EOp::Neg:
      for (const TExprP& k : aExpr->kids)
        if (!accepts(k, aExpected)) return false;
      return true;
    case EOp::Case:
    case EOp::Coalesce:
    case EOp::NullIf:
      return fitsExpected(aExpr->op, aExpr->type, &aExpected);
    case EOp::Func:
      if (aExpr->a == "CHAR_LENGTH" || aExpr->a == "POSITION") return aExpected.kind == TKind::Int32;
      return true;
    default:
      return true;
  }
}

// ---------------------------------------------------------------- scopes

struct TSrcCol {
  std::string qual, name;
  TType type;
  bool nullable = true;
};

struct TScope {
  std::vector<TSrcCol> cols;
  const TScope* outer = nullptr;
};

struct TSource {
  TFromP from;
  std::vector<TSrcCol> cols;
  bool plain = true;  // no USING or NATURAL inside (a star lists these columns)
};

enum class TShape : std::uint8_t { Plain, Grouped, Aggregate };

// The columns without the bare names that another column shares (those
// would be ambiguous).
std::vector<TSrcCol> unambiguous(const std::vector<TSrcCol>& aCols) {
  std::vector<TSrcCol> out;
  for (const TSrcCol& c : aCols) {
    int same = 0;
    for (const TSrcCol& d : aCols) same += d.name == c.name ? 1 : 0;
    if (!c.qual.empty() || same == 1) out.push_back(c);
  }
  return out;
}

// Sets a flag for its scope and puts the old value back.
// The USING names of a SELECT's joins (not of its derived tables).
void usingNames(const TFromP& aFrom, std::vector<std::string>& aNames) {
  if (!aFrom || aFrom->kind != TFrom::Join) return;
  aNames.insert(aNames.end(), aFrom->using_.begin(), aFrom->using_.end());
  usingNames(aFrom->left, aNames);
  usingNames(aFrom->right, aNames);
}

bool selectUses(const TSelect& aSelect, const std::vector<std::string>& aNames);

// Whether a join inside aExpr's sub-queries has one of aNames in its USING.
bool exprUses(const TExprP& aExpr, const std::vector<std::string>& aNames) {
  if (!aExpr) return false;
  if (aExpr->sub && selectUses(*aExpr->sub, aNames)) return true;
  for (const TExprP& k : aExpr->kids)
    if (exprUses(k, aNames)) return true;
  return false;
}

bool fromUses(const TFromP& aFrom, const std::vector<std::string>& aNames) {
  if (!aFrom) return false;
  if (aFrom->kind == TFrom::Derived) return aFrom->derived && selectUses(*aFrom->derived, aNames);
  for (const std::string& n : aFrom->using_)
    if (std::find(aNames.begin(), aNames.end(), n) != aNames.end()) return true;
  return exprUses(aFrom->on, aNames) || fromUses(aFrom->left, aNames) || fromUses(aFrom->right, aNames);
}

bool selectUses(const TSelect& aSelect, const std::vector<std::string>& aNames) {
  for (const TFromP& f : aSelect.from)
    if (fromUses(f, aNames)) return true;
  for (const TSelItem& i : aSelect.items)
    if (exprUses(i.expr, aNames)) return true;
  if (exprUses(aSelect.where, aNames) || exprUses(aSelect.having, aNames)) return true;
  for (const auto& member : aSelect.setOps)
    if (selectUses(*member.second, aNames)) return true;
  return false;
}

// While a SELECT's items are made: its USING names join those of the
// enclosing items ("using-qualified").
class TItemUsing {
 public:
  TItemUsing(std::vector<std::string>& aNames, const TSelect& aSelect) : fNames(aNames), fSize(aNames.size()) {
    for (const TFromP& f : aSelect.from) usingNames(f, fNames);
  }
  ~TItemUsing() { fNames.resize(fSize); }
  TItemUsing(const TItemUsing&) = delete;
  TItemUsing& operator=(const TItemUsing&) = delete;

 private:
  std::vector<std::string>& fNames;
  std::size_t fSize;
};

class TNoBare {
 public:
  explicit TNoBare(bool& aFlag) : fFlag(aFlag), fOld(aFlag) { fFlag = true; }
  ~TNoBare() { fFlag = fOld; }
  TNoBare(const TNoBare&) = delete;
  TNoBare& operator=(const TNoBare&) = delete;

 private:
  bool& fFlag;
  bool fOld;
};

// A generated function or procedure and the plain SQL it equals.
struct TRoutineDef {
  std::string name;
  bool procedure = false;
  std::string create;  // CREATE FUNCTION / PROCEDURE ...
  // The plain expression over the argument, with "$" for it (a function).
  std::string plainOurs, plainLite;
  TSelectP query;      // a procedure's: the plain query, with "$" in a literal for its argument
};

class TGen {
 public:
  TGen(std::uint64_t aSeed, const TGenOptions& aOptions) : fRng(aSeed), fOptions(aOptions) { fCase.seed = aSeed; }
  TCase Run();

 private:
  // schema and data
  void MakeSchema();
  void MakeData();
  TExprP DataValue(const TColumn& aColumn);
  std::string PoolValue(TKind aKind);
  std::string AnyValue(TKind aKind);

  // expressions
  TExprP Literal(const TType& aType);
  TExprP Column(const TScope& aScope, int aFamily, bool aOuter, const TType* aExact = nullptr);
  TExprP Value(const TScope& aScope, int aFamily, int aDepth, const TType* aExpected);
  TExprP NumericValue(const TScope& aScope, int aDepth, const TType* aExpected);
  TExprP TextValue(const TScope& aScope, int aDepth, const TType* aExpected);
  TExprP Conditional(const TScope& aScope, int aFamily, int aDepth, const TType* aExpected);
  TExprP ValueOfType(const TScope& aScope, const TType& aWant, int aDepth);
  TExprP Condition(const TScope& aScope, int aDepth);
  TExprP Comparison(const TScope& aScope, int aDepth);
  TExprP Plain(const TScope& aScope, int aFamily, const TType& aLike);
  TExprP Subject(const TScope& aScope, int aFamily, int aDepth);
  void Agree(const TScope& aScope, int aFamily, TExprP& aLeft, TExprP& aRight);
  TExprP JoinTerm(const std::vector<TSrcCol>& aLeft, const std::vector<TSrcCol>& aRight);
  TExprP Aggregate(const TScope& aScope, int aDepth, int aFamily = -1);
  int Family(const TScope& aScope);

  // queries
  std::string Alias() { return "a" + std::to_string(++fAliases); }
  // aBudget: the tables the FROM clause may still read (the rows of a
  // query are the product of its tables').
  TSource Source(int aDepth, int& aBudget, bool aAfterItem);
  TSource TableSource(bool aAllowView);
  TSource DerivedSource(int aDepth);
  TSource JoinSource(int aDepth, int& aBudget, bool aAfterItem);
  TScope FromScope(TSelect& aSelect, const TScope* aOuter, int aDepth, int aMaxTables, bool* aPlain);
  TSelectP Query(const TScope* aOuter, int aDepth, bool aTop);
  TSelectP SubQuery(const TScope& aOuter, int aDepth, int aFamily, const TType* aExpected, bool aScalar);
  TSelectP SetMember(const TScope* aOuter, const std::vector<TType>& aTypes);
  TSelectP PairJoin();
  void Order(TSelect& aSelect, bool aAllItems);
  TOracles Oracles(const TSelect& aSelect);

  // data changes
  TDml Change();
  TExprP FitLiteral(const TColumn& aColumn);

  // the new roads
  std::vector<TRowValues> BigRows(const TTable& aTable, int aCount);
  void MarkParams(const TExprP& aExpr, bool aSubject, int& aSlot);
  void MarkFromParams(const std::vector<TFromP>& aFrom, int& aSlot);
  void MakeRoutines();
  TStep Fulltext(TRng& aRng, int aNumber);
  void RoutineQuery(const TRoutineDef& aRoutine);

  TRng fRng;
  TGenOptions fOptions;
  TCase fCase;
  std::vector<TIndex> fIndexes;
  // The case's own values per kind: a few, so that joins and IN find equal values.
  std::vector<std::vector<std::string>> fPool;
  int fAliases = 0;
  bool fHasIndex = false;
  bool fExtremes = false;  // the case's values include the integer extremes
  // False inside an aggregate's argument: an outer column there would make
  // the aggregate the outer query's.
  bool fOuterAllowed = true;
  // True while select items are made: a bare USING column there is refused
  // beside the join's other columns ("using-qualified").
  bool fNoBare = false;
  // The aliases of derived tables: a double column of one may hold a sum
  // beyond INTEGER's range ("integer-range").
  std::set<std::string> fDerivedAliases;
  // The USING names of the SELECTs whose items are being made: a join in
  // such an item names none of them in its own USING ("using-qualified").
  std::vector<std::string> fItemUsing;
  // The TLP predicate of the last query, made in its scope.
  TExprP fTlp;
  // The table a data change changes: its sub-queries read the others.
  std::string fExcluded;
  // The case's large table, if any: a query reads it once, never in a
  // sub-query (its rows times its rows would be too many to check).
  std::string fBig;
  bool fBigUsed = false;  // no further read of the large table
  bool fBigRead = false;  // the statement reads the large table
  int fSubDepth = 0;
  std::vector<TRoutineDef> fRoutines;
};


std::string TGen::PoolValue(TKind aKind) {
  const auto& pool = fPool[std::size_t(aKind)];
  if (!pool.empty() && fRng.chance(80)) return pool[std::size_t(fRng.below(int(pool.size())))];
  return AnyValue(aKind);
}

// One of the edge values; the extremes of the integer types only in the
// cases that have them.
std::string TGen::AnyValue(TKind aKind) {
  const auto& all = valuesOf(aKind);
  for (;;) {
    const std::string v = all[std::size_t(fRng.below(int(all.size())))];
    const bool extreme = (aKind == TKind::Int32 || aKind == TKind::Int64) && v.size() > 6;
    if (!extreme || fExtremes) return v;
  }
}

// ---------------------------------------------------------------- schema

void TGen::MakeSchema() {
  fPool.assign(9, {});
  fExtremes = fRng.chance(25);
  for (int k = 0; k <= int(TKind::Bool); ++k) {
    const int n = 2 + fRng.below(4);
    for (int i = 0; i < n; ++i) fPool[std::size_t(k)].push_back(AnyValue(TKind(k)));
  }
  // A quarter of the cases (by the seed's bits, so the rest of the case
  // stays as the seed made it before) hold in their texts a full-width
  // letter and a Japanese word, whose order in code page 932 bytes
  // ("text-order") is not their order in UTF-16: joins on such keys meet
  // both orders.
  if ((fCase.seed >> 9) % 4 == 0) {
    static const char* const kJapanese[] = {"カナ", "テスト", "にほん", "日本", "漢字"};
    auto& texts = fPool[std::size_t(TKind::Text)];
    texts[0] = "Ａ";
    texts[1] = kJapanese[(fCase.seed >> 11) % 5];
  }
  const int tables = 2 + fRng.below(3);
  for (int t = 0; t < tables; ++t) {
    TTable table;
    table.name = "t" + std::to_string(t);
    const int columns = 2 + fRng.below(4);
    std::set<std::string> names;
    for (int c = 0; c < columns; ++c) {
      TColumn col;
      // Integers and texts are the common join columns.
      const int roll = fRng.below(23);
      col.kind = roll < 6 ? 0 : roll < 8 ? 1 : roll < 10 ? 2 : roll < 12 ? 3 : roll < 13 ? 4 : roll < 17 ? 5 : roll < 19 ? 6 : roll < 20 ? 7 : 8;
      col.name = std::string(kColumnKinds[col.kind].prefix) + std::to_string(fRng.below(2));
      if (!names.insert(col.name).second) continue;
      col.notNull = fRng.chance(15);
      // Narrow texts now and then ("text-width").
      static const int kWidths[] = {4, 6, 10};
      if (col.kind == 5 && fRng.chance(25)) col.width = kWidths[fRng.below(3)];
      // CHAR(8), now and then CHAR(6): a Japanese text of six bytes (eight
      // in code page 932) meets the width where it is padded.
      if (col.type().fixed) col.width = fRng.chance(25) ? 6 : 8;
      table.columns.push_back(col);
    }
    fCase.tables.push_back(table);
  }
  // A large table now and then, on an engine of little memory: sorts,
  // grouping, hash joins and result tables pass their limits.
  if (fRng.chance(10)) {
    fBig = "t0";
    fCase.memory.maxRam = fRng.chance(50) ? 1 : 4;
    fCase.memory.groupHashLimit = fRng.chance(50) ? 32768 : 0;
    // Half of them with a temporary storage (any size above 0 makes one):
    // images of temporary files can leave memory. From the seed's bits, so
    // the rest of the case stays as the seed made it before.
    fCase.memory.tempStore = (fCase.seed >> 7) & 1 ? 1 : 0;
  }
  // A CHECK over a table's own columns now and then: each row is inserted
  // alone, so both engines refuse exactly the rows for which it is false.
  for (TTable& table : fCase.tables) {
    if (table.name == fBig || !fRng.chance(15)) continue;
    // SQLite checks a fixed-length column's value before its trigger strips
    // it ("char-stored").
    if (std::any_of(table.columns.begin(), table.columns.end(), [](const TColumn& c) { return c.type().fixed; }))
      continue;
    TScope scope;
    for (const TColumn& c : table.columns) scope.cols.push_back({"", c.name, c.type(), !c.notNull});
    table.check = Condition(scope, 0);
  }
}

TExprP TGen::FitLiteral(const TColumn& aColumn) {
  const TKind kind = aColumn.type().kind;
  std::string v = PoolValue(kind);
  for (int i = 0; i < 8 && aColumn.width > 0 && int(v.size()) > aColumn.width; ++i) v = PoolValue(kind);
  if (aColumn.width > 0 && int(v.size()) > aColumn.width) v = "a";
  return literal(kind, v);
}

std::vector<TRowValues> TGen::BigRows(const TTable& aTable, int aCount) {
  struct TSpread {
    int modulus, offset;
  };
  std::vector<TSpread> spread;
  for (std::size_t c = 0; c < aTable.columns.size(); ++c) {
    static const int kModuli[] = {7, 60, 1000, 0};
    const int m = kModuli[fRng.below(4)];
    spread.push_back({m ? m : aCount, fRng.below(1000)});
  }
  std::vector<TRowValues> rows(static_cast<std::size_t>(aCount));
  for (int r = 0; r < aCount; ++r) {
    TRowValues& row = rows[std::size_t(r)];
    for (std::size_t c = 0; c < aTable.columns.size(); ++c) {
      const TColumn& col = aTable.columns[c];
      if (!col.notNull && fRng.chance(8)) {
        row.values.push_back(makeExpr(EOp::Lit, col.type(), {}, "NULL", "NULL"));
        continue;
      }
      const long long v = (static_cast<long long>(r) * 7919 + spread[c].offset) % spread[c].modulus - spread[c].modulus / 4;
      const TKind kind = col.type().kind;
      std::string text;
      switch (kind) {
        case TKind::Int32: text = std::to_string(v); break;
        case TKind::Int64: text = std::to_string(v * 1000003); break;
        case TKind::Double: case TKind::Extended: text = std::to_string(v) + ".5"; break;
        case TKind::Bcd: text = std::to_string(v % 99999) + ".25"; break;
        case TKind::FmtBcd: text = std::to_string(v) + ".125"; break;
        case TKind::Text:
          if (fRng.chance(50)) {
            row.values.push_back(FitLiteral(col));
            continue;
          }
          text = "k" + std::to_string((v % 1000 + 1000) % 1000);
          break;
        case TKind::Date: text = kDateValues[std::size_t((v % 8 + 8) % 8)]; break;
        case TKind::Bool: text = (v & 1) ? "TRUE" : "FALSE"; break;
      }
      row.values.push_back(literal(kind, text));
    }
  }
  return rows;
}

TExprP TGen::DataValue(const TColumn& aColumn) {
  if (!aColumn.notNull && fRng.chance(15)) return makeExpr(EOp::Lit, aColumn.type(), {}, "NULL", "NULL");
  // A fixed-length column meets texts that differ only in their blanks,
  // full- and half-width and Japanese ones ("char-stored").
  if (aColumn.type().fixed && fRng.chance(45)) return literal(TKind::Text, kCharValues[std::size_t(fRng.below(int(kCharValues.size())))]);
  return FitLiteral(aColumn);
}

void TGen::MakeData() {
  for (const TTable& table : std::vector<TTable>(fCase.tables)) {
    TStep create;
    create.kind = TStep::Setup;
    create.ours = renderCreateTable(table, TDialect::Ours);
    create.lite = renderCreateTable(table, TDialect::Lite);
    fCase.steps.push_back(create);

    const int rows = fRng.below(9);
    std::vector<TRowValues> data;
    if (table.name == fBig) {
      const int most = std::max(1000, fOptions.bigRows);
      data = BigRows(table, fRng.chance(20) ? std::min(most, 5000 + fRng.below(15001))
                                            : std::min(most, 1000 + fRng.below(3000)));
    } else {
      for (int r = 0; r < rows; ++r) {
        TRowValues row;
        for (const TColumn& c : table.columns) row.values.push_back(DataValue(c));
        data.push_back(row);
      }
    }

    // Indices of one and several columns, unique when the data allows it,
    // descending parts, made before or after the rows.
    std::vector<TStep> after;
    const int indexes = fRng.below(3);
    for (int i = 0; i < indexes; ++i) {
      TIndex index;
      index.name = table.name + "x" + std::to_string(i);
      index.table = table.name;
      const int parts = 1 + (fRng.chance(30) ? 1 : 0);
      std::vector<int> cols;
      for (int p = 0; p < parts; ++p) {
        const int c = fRng.below(int(table.columns.size()));
        if (std::find(cols.begin(), cols.end(), c) != cols.end()) continue;
        cols.push_back(c);
        index.columns.push_back(table.columns[std::size_t(c)].name);
        index.descending.push_back(fRng.chance(25));
      }
      if (fRng.chance(25)) {
        std::set<std::string> seen;
        bool unique = true;
        for (const TRowValues& row : data) {
          std::string key;
          for (int c : cols) {
            std::string v = row.values[std::size_t(c)]->a;
            // A fixed-length column stores its text without trailing blanks.
            if (table.columns[std::size_t(c)].type().fixed)
              while (v.size() >= 3 && v[v.size() - 2] == ' ') v.erase(v.size() - 2, 1);
            key += v + "|";
          }
          unique = unique && seen.insert(key).second;
        }
        index.unique = unique;
      }
      TStep step;
      step.kind = TStep::Setup;
      step.ours = renderCreateIndex(index, TDialect::Ours);
      step.lite = renderCreateIndex(index, TDialect::Lite);
      if (fRng.chance(50))
        fCase.steps.push_back(step);
      else
        after.push_back(step);
      fIndexes.push_back(index);
      fHasIndex = true;
    }
    // One INSERT of several rows, or several of one.
    if (!data.empty()) {
      if ((fRng.chance(50) || table.name == fBig) && !table.check) {
        TStep insert;
        insert.kind = TStep::Insert;
        insert.table = table.name;
        insert.rows = data;
        fCase.steps.push_back(insert);
      } else {
        for (const TRowValues& row : data) {
          TStep insert;
          insert.kind = TStep::Insert;
          insert.table = table.name;
          insert.rows = {row};
          fCase.steps.push_back(insert);
        }
      }
    }
    for (const TStep& s : after) fCase.steps.push_back(s);
  }

  // A view now and then, read like a table.
  if (fRng.chance(20)) {
    const TTable& base = fCase.tables[std::size_t(fRng.below(int(fCase.tables.size())))];
    TTable view;
    view.name = "v0";
    view.isView = true;
    view.viewBase = base.name;
    auto select = std::make_shared<TSelect>();
    auto from = std::make_shared<TFrom>();
    from->kind = TFrom::Table;
    from->table = base.name;
    from->alias = "w";
    select->from = {from};
    TScope scope;
    for (const TColumn& c : base.columns) {
      scope.cols.push_back({"w", c.name, c.type(), !c.notNull});
      if (fRng.chance(70) || view.columns.empty()) {
        view.columns.push_back(c);
        select->items.push_back({makeExpr(EOp::Col, c.type(), {}, "w", c.name), {}});
      }
    }
    if (fRng.chance(60)) select->where = Condition(scope, 0);
    view.viewOurs = render(select, TDialect::Ours);
    view.viewLite = render(select, TDialect::Lite);
    {
      TTwinNames twin;
      view.viewOursTwin = render(select, TDialect::Ours);
    }
    TStep create;
    create.kind = TStep::Setup;
    create.ours = renderCreateTable(view, TDialect::Ours);
    create.lite = renderCreateTable(view, TDialect::Lite);
    fCase.steps.push_back(create);
    fCase.tables.push_back(view);
  }

  // The copies without indices for the index oracle.
  if (fHasIndex) {
    for (const TTable& table : fCase.tables) {
      TTable twin = table;
      twin.name = twinName(table.name);
      TStep create;
      create.kind = TStep::Setup;
      if (table.isView) {
        create.ours = "CREATE VIEW " + twin.name + " AS " + table.viewOursTwin;
        create.lite = create.ours;  // never run on SQLite
        create.oursOnly = true;
        fCase.steps.push_back(create);
        continue;
      }
      create.ours = renderCreateTable(twin, TDialect::Ours);
      create.oursOnly = true;
      fCase.steps.push_back(create);
      TStep copy;
      copy.kind = TStep::Setup;
      copy.ours = "INSERT INTO " + twin.name + " SELECT * FROM " + table.name;
      copy.oursOnly = true;
      fCase.steps.push_back(copy);
    }
  }
}

// ---------------------------------------------------------------- expressions

TExprP TGen::Literal(const TType& aType) {
  switch (aType.kind) {
    case TKind::Int32:
    case TKind::Int64:
      // Integer columns meet fractional bounds often.
      if (fRng.chance(25)) return literal(TKind::Double, kFractions[std::size_t(fRng.below(int(kFractions.size())))]);
      return literal(aType.kind, PoolValue(aType.kind));
    case TKind::Double:
    case TKind::Extended:
      if (fRng.chance(20)) return literal(TKind::Int32, PoolValue(TKind::Int32));
      return literal(TKind::Double, PoolValue(TKind::Double));
    case TKind::Bcd:
    case TKind::FmtBcd:
      if (fRng.chance(20)) return literal(TKind::Double, PoolValue(TKind::Double));
      return literal(aType.kind, PoolValue(aType.kind));
    default:
      return literal(aType.kind, PoolValue(aType.kind));
  }
}

int TGen::Family(const TScope& aScope) {
  // Mostly the families the columns have; texts only with a text column.
  if (!aScope.cols.empty() && fRng.chance(85))
    return family(aScope.cols[std::size_t(fRng.below(int(aScope.cols.size())))].type.kind);
  const int f = fRng.below(4);
  if (f != 1) return f;
  for (const TSrcCol& c : aScope.cols)
    if (c.type.kind == TKind::Text) return 1;
  return 0;
}

TExprP TGen::Column(const TScope& aScope, int aFamily, bool aOuter, const TType* aExact) {
  std::vector<const TSrcCol*> candidates;
  const auto add = [&](const TScope& s) {
    for (const TSrcCol& c : s.cols)
      if ((aFamily < 0 || family(c.type.kind) == aFamily) && (!aExact || c.type == *aExact) &&
          !(fNoBare && c.qual.empty()))
        candidates.push_back(&c);
  };
  add(aScope);
  if (aOuter && fOuterAllowed && aScope.outer && (candidates.empty() || fRng.chance(35))) {
    candidates.clear();
    add(*aScope.outer);
    // A bare outer name may mean a column of the inner tables.
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [](const TSrcCol* c) { return c->qual.empty(); }),
                     candidates.end());
    if (candidates.empty()) add(aScope);
  }
  if (candidates.empty()) return nullptr;
  const TSrcCol& c = *candidates[std::size_t(fRng.below(int(candidates.size())))];
  return makeExpr(EOp::Col, c.type, {}, c.qual, c.name);
}

TExprP TGen::Conditional(const TScope& aScope, int aFamily, int aDepth, const TType* aExpected) {
  const int form = fRng.below(3);
  if (form == 0) {
    // CASE WHEN c THEN v ... [ELSE v] END; the branches of one exact type
    // (so that our combined type is known), a typed NULL now and then.
    TExprP first = Value(aScope, aFamily, aDepth - 1, nullptr);
    const TType t = first->type;
    std::vector<TExprP> kids = {Condition(aScope, aDepth - 1), first};
    const int whens = fRng.below(2);
    for (int i = 0; i < whens; ++i) {
      kids.push_back(Condition(aScope, aDepth - 1));
      TExprP v = Column(aScope, -1, true, &t);
      kids.push_back(v ? v : (fRng.chance(20) ? typedNull(t) : Literal(t)));
      if (kids.back()->type != t) kids.back() = typedNull(t);
    }
    TExprP e = makeExpr(EOp::Case, t, kids);
    if (fRng.chance(70)) {
      e->flag = true;
      TExprP v = fRng.chance(50) ? Column(aScope, -1, true, &t) : nullptr;
      if (!v) v = Literal(t);
      if (v->type != t) v = typedNull(t);
      e->kids.push_back(v);
    }
    return fitsExpected(EOp::Case, t, aExpected) ? e : nullptr;
  }
  if (form == 1) {
    TExprP a = Value(aScope, aFamily, aDepth - 1, nullptr);
    TExprP b = Column(aScope, -1, true, &a->type);
    if (!b) b = Literal(a->type);
    if (b->type != a->type) b = typedNull(a->type);
    TExprP e = makeExpr(EOp::Coalesce, a->type, {a, b});
    return fitsExpected(EOp::Coalesce, a->type, aExpected) ? e : nullptr;
  }
  TExprP a = Value(aScope, aFamily, aDepth - 1, nullptr);
  TExprP b = Value(aScope, aFamily, aDepth - 1, &a->type);
  // NULLIF's result has no decimals ("nullif-decimals").
  if (a->type.kind == TKind::Bcd || a->type.kind == TKind::FmtBcd) return nullptr;
  TExprP e = makeExpr(EOp::NullIf, a->type, {a, b});
  return fitsExpected(EOp::NullIf, a->type, aExpected) ? e : nullptr;
}

TExprP TGen::NumericValue(const TScope& aScope, int aDepth, const TType* aExpected) {
  const int roll = fRng.below(100);
  if (aDepth <= 0 && roll >= 95 && (!aExpected || aExpected->kind == TKind::Int32)) {
    // MOD of a column (an outer one now and then) where only columns and
    // literals go: the conditions of correlated sub-queries ("mod").
    const TType int32{TKind::Int32, 0};
    if (TExprP a = Column(aScope, 0, true, &int32)) {
      static const char* const kDivisors[] = {"2", "3", "-3", "5", "7"};
      return makeExpr(EOp::Func, int32, {a, literal(TKind::Int32, kDivisors[fRng.below(5)])}, "MOD");
    }
  }
  if (roll < 45 || aDepth <= 0) {
    if (roll < 35 || aDepth <= 0)
      if (TExprP c = Column(aScope, 0, true)) return c;
    const TType want = aExpected && isNumeric(aExpected->kind) ? *aExpected : TType{TKind::Int32, 0};
    return Literal(fRng.chance(70) ? want : TType{TKind::Double, 0});
  }
  if (roll < 62) {
    // a + b, a - b, a * k, a / k (divisors are literals other than 0)
    TExprP left = NumericValue(aScope, aDepth - 1, aExpected);
    const int op = fRng.below(4);
    if (op < 2) {
      TExprP right = NumericValue(aScope, aDepth - 1, aExpected);
      const TType t = promote(left->type, right->type);
      // A NUMERIC(10,2) sum holds a BIGINT column or literal of up to 18
      // digits (its 20 digits); NUMERIC(18,6) and a BIGINT's sums do not
      // ("integer-range").
      const auto plainBig = [](const TExprP& e) {
        return e->type.kind != TKind::Int64 || e->op == EOp::Col || e->op == EOp::Lit;
      };
      if ((t.kind == TKind::Bcd || t.kind == TKind::FmtBcd) &&
          (left->type.kind == TKind::Int64 || right->type.kind == TKind::Int64) &&
          (t.kind == TKind::FmtBcd || !plainBig(left) || !plainBig(right)))
        return left;
      return makeExpr(EOp::Arith, t, {left, right}, op == 0 ? "+" : "-");
    }
    // The factor of a product is a column or a literal, so that BIGINT
    // extremes stay in range.
    if (left->op == EOp::Arith || left->op == EOp::Neg) left = Column(aScope, 0, true);
    if (!left) left = Literal({TKind::Int32, 0});
    static const char* const kFactors[] = {"2", "3", "-1", "-2", "4", "1.5", "0.5"};
    TExprP k = literal(TKind::Double, kFactors[fRng.below(7)]);
    if (!hasDot(k->a)) k = literal(TKind::Int32, k->a);
    const TType t = promote(left->type, k->type);
    // A decimal quotient keeps only its type's scale ("decimal-scale").
    if (op == 3 && (t.kind == TKind::Bcd || t.kind == TKind::FmtBcd)) return left;
    return makeExpr(EOp::Arith, t, {left, k}, op == 2 ? "*" : "/");
  }
  if (roll < 68) {
    TExprP inner = NumericValue(aScope, aDepth - 1, aExpected);
    return makeExpr(EOp::Neg, inner->type, {inner});
  }
  if (roll < 74 && (!aExpected || aExpected->kind == TKind::Int32)) {
    // Their type check accepts only INTEGER where a type is expected.
    const int f = fRng.below(4);
    if (f == 3) {
      // MOD of integers by a literal other than 0 ("mod").
      const TType int32{TKind::Int32, 0};
      TExprP a = Column(aScope, 0, true, &int32);
      if (!a) a = literal(TKind::Int32, PoolValue(TKind::Int32));
      static const char* const kDivisors[] = {"2", "3", "-3", "5", "7", "10"};
      TExprP k = literal(TKind::Int32, kDivisors[fRng.below(6)]);
      return makeExpr(EOp::Func, int32, {a, k}, "MOD");
    }
    if (f == 0) {
      TExprP inner = NumericValue(aScope, aDepth - 1, nullptr);
      return makeExpr(EOp::Func, inner->type, {inner}, "ABS");
    }
    if (f == 1) return makeExpr(EOp::Func, {TKind::Int32, 0}, {TextValue(aScope, aDepth - 1, nullptr)}, "CHAR_LENGTH");
    return makeExpr(EOp::Func, {TKind::Int32, 0},
                    {TextValue(aScope, aDepth - 1, nullptr), TextValue(aScope, aDepth - 1, nullptr)}, "POSITION");
  }
  if (roll < 84) {
    if (TExprP e = Conditional(aScope, 0, aDepth, aExpected)) return e;
    return NumericValue(aScope, aDepth - 1, aExpected);
  }
  if (roll < 90) {
    // Casts between the numeric types whose results both engines agree on.
    TExprP arg = Column(aScope, 0, true);
    if (!arg) return Literal({TKind::Int32, 0});
    if (isIntegral(arg->type.kind) && fRng.chance(50)) {
      const TType t = fRng.chance(50) ? TType{TKind::Double, 0} : TType{TKind::Int64, 0};
      return makeExpr(EOp::Cast, t, {arg}, castTypeOurs(t), castTypeLite(t));
    }
    const bool baseDouble = arg->type.kind == TKind::Double && !arg->a.empty() && !fDerivedAliases.count(arg->a);
    if (arg->type.kind == TKind::Int32 || baseDouble) {
      const TType t = {TKind::Int32, 0};
      return makeExpr(EOp::Cast, t, {arg}, castTypeOurs(t), castTypeLite(t));
    }
    return arg;
  }
  // A scalar sub-query: an aggregate, one row.
  TExprP e = makeExpr(EOp::Scalar, {TKind::Int64, 0});
  e->sub = SubQuery(aScope, aDepth - 1, 0, nullptr, true);
  e->type = e->sub->items[0].expr->type;
  return e;
}

TExprP TGen::TextValue(const TScope& aScope, int aDepth, const TType* aExpected) {
  const int roll = fRng.below(100);
  if (roll < 50 || aDepth <= 0) {
    if (roll < 38 || aDepth <= 0)
      if (TExprP c = Column(aScope, 1, true)) return c;
    return Literal({TKind::Text, 0});
  }
  if (roll < 70) {
    static const char* const kFunctions[] = {"UPPER", "LOWER", "TRIM", "SUBSTRING"};
    const char* f = kFunctions[fRng.below(4)];
    TExprP arg = TextValue(aScope, aDepth - 1, nullptr);
    if (std::string(f) == "SUBSTRING")
      return makeExpr(EOp::Func, {TKind::Text, 0},
                      {arg, literal(TKind::Int32, std::to_string(1 + fRng.below(3))),
                       literal(TKind::Int32, std::to_string(fRng.below(4)))},
                      f);
    return makeExpr(EOp::Func, {TKind::Text, 0}, {arg}, f);
  }
  if (roll < 78)
    return makeExpr(EOp::Arith, {TKind::Text, 0}, {TextValue(aScope, aDepth - 1, nullptr), TextValue(aScope, aDepth - 1, nullptr)},
                    "||");
  if (roll < 84) {
    // CAST of an integer or a date to text ("cast-text", "cast-date-text").
    TExprP arg = fRng.chance(50) ? Column(aScope, 2, true) : Column(aScope, 0, true);
    if (!arg || !(isIntegral(arg->type.kind) || arg->type.kind == TKind::Date)) return Literal({TKind::Text, 0});
    return makeExpr(EOp::Cast, {TKind::Text, 0}, {arg}, "VARCHAR(40)", "TEXT");
  }
  if (roll < 94) {
    if (TExprP e = Conditional(aScope, 1, aDepth, aExpected)) return e;
    return TextValue(aScope, aDepth - 1, aExpected);
  }
  TExprP e = makeExpr(EOp::Scalar, {TKind::Text, 0});
  e->sub = SubQuery(aScope, aDepth - 1, 1, nullptr, true);
  // A text the sub-query makes of a literal (MIN('abc ')) keeps the
  // literal's fixed length: compared with a VARCHAR its trailing blanks do
  // not count ("padded-literal").
  unpadLiterals(e->sub->items[0].expr);
  e->type = e->sub->items[0].expr->type;
  return e;
}

TExprP TGen::Value(const TScope& aScope, int aFamily, int aDepth, const TType* aExpected) {
  if (aFamily == 0) return NumericValue(aScope, aDepth, aExpected);
  if (aFamily == 1) return TextValue(aScope, aDepth, aExpected);
  const int roll = fRng.below(100);
  if (roll < 60 || aDepth <= 0)
    if (TExprP c = Column(aScope, aFamily, true)) return c;
  if (roll < 80 || aDepth <= 0) return Literal({aFamily == 2 ? TKind::Date : TKind::Bool, 0});
  if (roll < 92)
    if (TExprP e = Conditional(aScope, aFamily, aDepth, aExpected)) return e;
  if (aFamily == 2) {
    TExprP e = makeExpr(EOp::Scalar, {TKind::Date, 0});
    e->sub = SubQuery(aScope, aDepth - 1, 2, nullptr, true);
    e->type = e->sub->items[0].expr->type;
    return e;
  }
  return Literal({TKind::Bool, 0});
}

// A value of (nearly) the given type: the columns of a set operation and of
// an INSERT ... SELECT.
TExprP TGen::ValueOfType(const TScope& aScope, const TType& aWant, int aDepth) {
  const auto compatible = [&](const TType& t) {
    if (isIntegral(aWant.kind) && aWant.kind == TKind::Int32) return t.kind == TKind::Int32;
    if (aWant.kind == TKind::Int64) return isIntegral(t.kind);
    if (aWant.kind == TKind::Double || aWant.kind == TKind::Extended)
      return t.kind == TKind::Double || isIntegral(t.kind);
    return t == aWant;
  };
  for (int attempt = 0; attempt < 4; ++attempt) {
    TExprP e = (attempt < 2 && fRng.chance(50)) ? Column(aScope, family(aWant.kind), false, &aWant)
                                               : Value(aScope, family(aWant.kind), aDepth, &aWant);
    if (e && compatible(e->type)) return e;
  }
  if (aWant.kind == TKind::Bcd || aWant.kind == TKind::FmtBcd) {
    TExprP lit = literal(aWant.kind, PoolValue(aWant.kind));
    return makeExpr(EOp::Cast, aWant, {lit}, castTypeOurs(aWant), castTypeLite(aWant));
  }
  if (aWant.kind == TKind::Int32) return literal(TKind::Int32, PoolValue(TKind::Int32));
  return literal(aWant.kind == TKind::Extended ? TKind::Double : aWant.kind, PoolValue(aWant.kind));
}

TExprP TGen::Plain(const TScope& aScope, int aFamily, const TType& aLike) {
  if (TExprP c = Column(aScope, aFamily, true)) return c;
  return Literal(aLike);
}

TExprP TGen::Subject(const TScope& aScope, int aFamily, int aDepth) {
  if (aFamily != 1) return Value(aScope, aFamily, aDepth, nullptr);
  // A text literal counts as fixed-length: where it is tested its trailing
  // blanks do not count (difference "padded-literal"). Texts under test
  // begin with a column.
  TExprP c = Column(aScope, 1, true);
  if (!c) return Literal({TKind::Text, 0});
  const int roll = fRng.below(100);
  if (roll < 70 || aDepth <= 0) return c;
  if (roll < 85) {
    static const char* const kFunctions[] = {"UPPER", "LOWER", "TRIM"};
    return makeExpr(EOp::Func, {TKind::Text, 0}, {c}, kFunctions[fRng.below(3)]);
  }
  if (roll < 92)
    return makeExpr(EOp::Func, {TKind::Text, 0},
                    {c, literal(TKind::Int32, std::to_string(1 + fRng.below(3))),
                     literal(TKind::Int32, std::to_string(fRng.below(4)))},
                    "SUBSTRING");
  return makeExpr(EOp::Arith, {TKind::Text, 0}, {c, TextValue(aScope, aDepth - 1, nullptr)}, "||");
}

// Two operands that meet in a comparison, a BETWEEN or an IN list: each is
// type-checked against the other's type (our rewrites may swap them).
void TGen::Agree(const TScope& aScope, int aFamily, TExprP& aLeft, TExprP& aRight) {
  if (!accepts(aRight, aLeft->type)) aRight = Plain(aScope, aFamily, aLeft->type);
  if (!accepts(aLeft, aRight->type)) {
    aLeft = Plain(aScope, aFamily, aRight->type);
    if (!accepts(aRight, aLeft->type)) aRight = Plain(aScope, aFamily, aLeft->type);
  }
}

TExprP TGen::Comparison(const TScope& aScope, int aDepth) {
  const int fam = Family(aScope);
  TExprP left = Subject(aScope, fam, aDepth);
  TExprP right = Value(aScope, fam, std::max(0, aDepth - 1), &left->type);
  // Our type check reads either operand against the other's type. A CASE,
  // COALESCE or NULLIF on the right checks it strictly, and a left operand
  // that is no column (a literal, a negation, a sum) may have a type of our
  // reading other than the one modelled here ("case-type").
  Agree(aScope, fam, left, right);
  const bool strict = right->op == EOp::Case || right->op == EOp::NullIf || right->op == EOp::Coalesce;
  if (strict && left->op != EOp::Col) right = Plain(aScope, fam, left->type);
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
  const char* op = fam == 3 ? kOps[fRng.below(2)] : kOps[fRng.below(6)];
  exactSums(left);
  exactSums(right);
  return makeExpr(EOp::Cmp, {TKind::Bool, 0}, {left, right}, op);
}

TExprP TGen::JoinTerm(const std::vector<TSrcCol>& aLeft, const std::vector<TSrcCol>& aRight) {
  std::vector<std::pair<const TSrcCol*, const TSrcCol*>> pairs;
  for (const TSrcCol& l : aLeft)
    for (const TSrcCol& r : aRight)
      if (family(l.type.kind) == family(r.type.kind) && family(l.type.kind) != 3) pairs.emplace_back(&l, &r);
  if (pairs.empty()) return nullptr;
  const auto& [l, r] = pairs[std::size_t(fRng.below(int(pairs.size())))];
  TExprP a = makeExpr(EOp::Col, l->type, {}, l->qual, l->name);
  TExprP b = makeExpr(EOp::Col, r->type, {}, r->qual, r->name);
  if (fRng.chance(50)) std::swap(a, b);
  // A minus in front of both sides now and then.
  if (isNumeric(a->type.kind) && fRng.chance(8)) {
    a = makeExpr(EOp::Neg, a->type, {a});
    b = makeExpr(EOp::Neg, b->type, {b});
  }
  const char* op = fRng.chance(85) ? "=" : (fRng.chance(50) ? "<" : ">=");
  return makeExpr(EOp::Cmp, {TKind::Bool, 0}, {a, b}, op);
}

TExprP TGen::Condition(const TScope& aScope, int aDepth) {
  const int roll = fRng.below(100);
  if (aDepth > 0 && roll < 16) {
    std::vector<TExprP> kids;
    const int n = 2 + (fRng.chance(25) ? 1 : 0);
    for (int i = 0; i < n; ++i) kids.push_back(Condition(aScope, aDepth - 1));
    return makeExpr(fRng.chance(55) ? EOp::And : EOp::Or, {TKind::Bool, 0}, kids);
  }
  if (aDepth > 0 && roll < 22) return makeExpr(EOp::Not, {TKind::Bool, 0}, {Condition(aScope, aDepth - 1)});
  if (roll < 48) return Comparison(aScope, aDepth > 0 ? aDepth - 1 : 0);
  if (roll < 54) {
    TExprP v = Value(aScope, Family(aScope), 0, nullptr);
    TExprP e = makeExpr(EOp::IsNull, {TKind::Bool, 0}, {v});
    e->flag = fRng.chance(40);
    return e;
  }
  if (roll < 60) {
    const int fam = Family(aScope);
    TExprP v = Subject(aScope, fam, aDepth > 0 ? 1 : 0);
    TExprP low = Value(aScope, fam, 0, &v->type), high = Value(aScope, fam, 0, &v->type);
    Agree(aScope, fam, v, low);
    Agree(aScope, fam, v, high);
    Agree(aScope, fam, v, low);
    for (const TExprP& k : {v, low, high}) exactSums(k);
    TExprP e = makeExpr(EOp::Between, {TKind::Bool, 0}, {v, low, high});
    e->flag = fRng.chance(25);
    return e;
  }
  if (roll < 67) {
    const int fam = Family(aScope);
    TExprP v = Subject(aScope, fam, aDepth > 0 ? 1 : 0);
    if (!accepts(v, v->type) || v->op == EOp::Case || v->op == EOp::NullIf || v->op == EOp::Coalesce ||
        v->op == EOp::Func)
      v = Plain(aScope, fam, v->type);
    std::vector<TExprP> kids = {v};
    const int n = 1 + fRng.below(4);
    for (int i = 0; i < n; ++i) {
      TExprP item = fRng.chance(75) ? Literal(v->type) : Value(aScope, fam, 0, &v->type);
      if (!accepts(item, v->type)) item = Literal(v->type);
      kids.push_back(item);
    }
    for (const TExprP& k : kids) exactSums(k);
    TExprP e = makeExpr(EOp::InList, {TKind::Bool, 0}, kids);
    e->flag = fRng.chance(25);
    return e;
  }
  if (aDepth > 0 && roll < 75) {
    const int fam = Family(aScope);
    TExprP v = Subject(aScope, fam, 0);
    TExprP e = makeExpr(EOp::InSub, {TKind::Bool, 0}, {v});
    e->sub = SubQuery(aScope, aDepth - 1, fam, &v->type, false);
    exactSums(v);
    exactSums(e->sub->items[0].expr);
    e->flag = fRng.chance(25);
    return e;
  }
  if (aDepth > 0 && roll < 80) {
    TExprP e = makeExpr(EOp::Exists, {TKind::Bool, 0});
    e->sub = SubQuery(aScope, aDepth - 1, -1, nullptr, false);
    e->flag = fRng.chance(25);
    return e;
  }
  if (aDepth > 0 && roll < 84) {
    int fam = Family(aScope);
    if (fam == 3) fam = 0;
    // SQLite reads the left operand inside EXISTS: a bare name there could
    // mean an inner column.
    TExprP v = Value(aScope, fam, 0, nullptr);
    if (hasBareColumn(v)) v = Literal(v->type);
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    // A quantified comparison compares like the plain one: a literal's
    // fixed length on either side makes trailing blanks not count against
    // a VARCHAR ("padded-literal").
    if (v->type.kind == TKind::Text) unpadLiterals(v);
    TExprP e = makeExpr(EOp::Quant, {TKind::Bool, 0}, {v}, kOps[fRng.below(6)], fRng.chance(50) ? "ANY" : "ALL");
    e->sub = SubQuery(aScope, aDepth - 1, fam, &v->type, false);
    if (v->type.kind == TKind::Text) unpadLiterals(e->sub->items[0].expr);
    exactSums(v);
    exactSums(e->sub->items[0].expr);
    return e;
  }
  bool texts = false;
  for (const TSrcCol& c : aScope.cols) texts = texts || c.type.kind == TKind::Text;
  // A LIKE needs a text column to test ("padded-literal"); at depth 0 the
  // rolls of the sub-query forms come here too.
  if (roll < 93 && !texts) return Comparison(aScope, 0);
  if (roll < 90) {
    TExprP subject = Subject(aScope, 1, 0);
    if (subject->op == EOp::Lit) return Comparison(aScope, 0);
    if (fRng.chance(25)) subject = makeExpr(EOp::Func, {TKind::Text, 0}, {subject}, "UPPER");
    std::string pattern = kLikePatterns[std::size_t(fRng.below(int(kLikePatterns.size())))];
    TExprP e = makeExpr(EOp::Like, {TKind::Bool, 0}, {subject, literal(TKind::Text, pattern)});
    if (pattern.find('\\') != std::string::npos) e->b = "\\";
    e->flag = fRng.chance(25);
    return e;
  }
  if (roll < 93) {
    TExprP subject = Subject(aScope, 1, 0);
    if (subject->op == EOp::Lit) return Comparison(aScope, 0);
    return makeExpr(EOp::BeginsWith, {TKind::Bool, 0}, {subject, TextValue(aScope, 0, nullptr)});
  }
  if (roll < 96) {
    // (condition) IS [NOT] TRUE / FALSE / UNKNOWN
    static const char* const kWhat[] = {"TRUE", "FALSE", "UNKNOWN"};
    TExprP e = makeExpr(EOp::IsBool, {TKind::Bool, 0}, {Comparison(aScope, 0)}, kWhat[fRng.below(3)]);
    e->flag = fRng.chance(30);
    return e;
  }
  if (TExprP b = Column(aScope, 3, true)) {
    TExprP e = makeExpr(EOp::Bare, {TKind::Bool, 0}, {b});
    return fRng.chance(30) ? makeExpr(EOp::Not, {TKind::Bool, 0}, {e}) : e;
  }
  return Comparison(aScope, 0);
}

TExprP TGen::Aggregate(const TScope& aScope, int aDepth, int aFamily) {
  static const char* const kFunctions[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "COUNT"};
  std::string f = kFunctions[fRng.below(6)];
  if (f == "COUNT" && aFamily <= 0 && fRng.chance(40)) return makeExpr(EOp::Agg, {TKind::Int64, 0}, {}, "COUNT");
  int fam = aFamily >= 0 ? aFamily : Family(aScope);
  if (aFamily > 0) f = fRng.chance(50) ? "MIN" : "MAX";
  if ((f == "SUM" || f == "AVG") && fam != 0) fam = 0;
  if (fam == 3) f = "COUNT";
  const bool outer = fOuterAllowed;
  fOuterAllowed = false;
  TExprP arg = Value(aScope, fam, aDepth, nullptr);
  fOuterAllowed = outer;
  // AVG of decimals keeps only their scale ("decimal-scale").
  if (f == "AVG" && (arg->type.kind == TKind::Bcd || arg->type.kind == TKind::FmtBcd)) f = "SUM";
  // AVG of BIGINTs sums exactly, SQLite's in a double ("avg-integer").
  if (f == "AVG" && arg->type.kind == TKind::Int64) f = "SUM";
  TExprP e = makeExpr(EOp::Agg, aggregateType(f, arg->type), {arg}, f);
  e->flag = fRng.chance(15);
  return e;
}

// ---------------------------------------------------------------- queries

TSource TGen::TableSource(bool aAllowView) {
  std::vector<const TTable*> tables;
  for (const TTable& t : fCase.tables)
    if ((aAllowView || !t.isView) && (fExcluded.empty() || (t.name != fExcluded && t.viewBase != fExcluded)))
      tables.push_back(&t);
  if (!fBig.empty() && (fBigUsed || fSubDepth > 0)) {
    std::vector<const TTable*> small;
    for (const TTable* t : tables)
      if (t->name != fBig && t->viewBase != fBig) small.push_back(t);
    if (!small.empty()) tables = small;
  }
  if (tables.empty()) tables.push_back(&fCase.tables[0]);
  const TTable& table = *tables[std::size_t(fRng.below(int(tables.size())))];
  if (!fBig.empty() && (table.name == fBig || table.viewBase == fBig)) fBigUsed = fBigRead = true;
  TSource s;
  s.from = std::make_shared<TFrom>();
  s.from->kind = TFrom::Table;
  s.from->table = table.name;
  s.from->alias = Alias();
  for (const TColumn& c : table.columns) s.cols.push_back({s.from->alias, c.name, c.type(), !c.notNull});
  return s;
}

// A derived table reads no outer column (SQLite has no lateral tables).
TSource TGen::DerivedSource(int aDepth) {
  TSource s;
  s.from = std::make_shared<TFrom>();
  s.from->kind = TFrom::Derived;
  TSelectP q = Query(nullptr, aDepth, false);
  s.from->derived = q;
  s.from->alias = Alias();
  // A column made of a text literal keeps the literal's fixed length, whose
  // blanks at the ends do not count as an IN's tested value and trailing
  // ones nowhere ("padded-literal"): no such literal begins or ends with a
  // blank.
  // A text column that such a literal reaches through an expression or a
  // scalar sub-query (MAX('abc ')) keeps the fixed length too.
  const std::function<bool(const TExprP&)> padded = [&padded](const TExprP& e) {
    if (!e) return false;
    if (e->op == EOp::Lit)
      return e->type.kind == TKind::Text && e->a.size() >= 3 && (e->a[e->a.size() - 2] == ' ' || e->a[1] == ' ');
    if (std::any_of(e->kids.begin(), e->kids.end(), padded)) return true;
    if (!e->sub) return false;
    const auto anyItem = [&padded](const TSelect& aSelect) {
      return std::any_of(aSelect.items.begin(), aSelect.items.end(),
                         [&padded](const TSelItem& i) { return padded(i.expr); });
    };
    if (anyItem(*e->sub)) return true;
    return std::any_of(e->sub->setOps.begin(), e->sub->setOps.end(),
                       [&anyItem](const auto& op) { return anyItem(*op.second); });
  };
  const auto unpad = [&padded](TSelect& aSelect) {
    for (TSelItem& item : aSelect.items)
      if (item.expr->type.kind == TKind::Text && padded(item.expr)) item.expr = literal(TKind::Text, "abc");
  };
  unpad(*q);
  for (auto& op : q->setOps) unpad(*op.second);
  // A column of a derived table may be compared later (in an ON or a
  // WHERE) where the exact-sum rule does not see the sum it holds: a decimal
  // sum or difference with a BIGINT or a decimal sum as an operand becomes
  // its decimal operand here, whatever its size ("exact-sum").
  const std::function<void(const TExprP&)> decimalOperands = [&decimalOperands](const TExprP& e) {
    if (!e) return;
    const auto decimal = [](const TExprP& x) { return x->type.kind == TKind::Bcd || x->type.kind == TKind::FmtBcd; };
    const auto decimalSum = [&decimal](const TExprP& x) {
      return x->op == EOp::Arith && (x->a == "+" || x->a == "-") && x->kids.size() == 2 && decimal(x);
    };
    while (decimalSum(e)) {
      const TExprP& l = e->kids[0];
      const TExprP& r = e->kids[1];
      if (l->type.kind != TKind::Int64 && r->type.kind != TKind::Int64 && !decimalSum(l) && !decimalSum(r)) break;
      const TExprP keep = decimal(l) ? l : decimal(r) ? r : nullptr;
      if (!keep) break;
      *e = TExpr(*keep);
    }
    for (const TExprP& k : e->kids) decimalOperands(k);
  };
  for (TSelItem& item : q->items) decimalOperands(item.expr);
  for (auto& op : q->setOps)
    for (TSelItem& item : op.second->items) decimalOperands(item.expr);
  const std::function<bool(const TExprP&)> fixed = [&fixed](const TExprP& e) {
    if (!e || e->type.kind != TKind::Text) return false;
    switch (e->op) {
      case EOp::Lit: return true;
      case EOp::Col: return e->type.fixed;
      case EOp::Agg: return (e->a == "MIN" || e->a == "MAX") && !e->kids.empty() && fixed(e->kids[0]);
      case EOp::Func: return (e->a == "UPPER" || e->a == "LOWER") && !e->kids.empty() && fixed(e->kids[0]);
      // COALESCE of fixed-length operands is fixed-length (CASE and NULLIF are not).
      case EOp::Coalesce: return !e->kids.empty() && std::all_of(e->kids.begin(), e->kids.end(), fixed);
      case EOp::Scalar:
        return e->sub && !e->sub->items.empty() && fixed(e->sub->items[0].expr) &&
               std::all_of(e->sub->setOps.begin(), e->sub->setOps.end(), [&fixed](const auto& op) {
                 return !op.second->items.empty() && fixed(op.second->items[0].expr);
               });
      default: return false;
    }
  };
  fDerivedAliases.insert(s.from->alias);
  for (std::size_t i = 0; i < q->items.size(); ++i) {
    q->items[i].alias = "c" + std::to_string(i);
    TType type = q->items[i].expr->type;
    // Wide when the item of any operand of a set operation is wide (VARCHAR
    // with NVARCHAR unites to NVARCHAR).
    type.wide = wideText(q->items[i].expr) ||
                std::any_of(q->setOps.begin(), q->setOps.end(), [i](const auto& op) {
                  return i < op.second->items.size() && wideText(op.second->items[i].expr);
                });
    type.fixed = fixed(q->items[i].expr) && std::all_of(q->setOps.begin(), q->setOps.end(), [&](const auto& op) {
                   return i < op.second->items.size() && fixed(op.second->items[i].expr);
                 });
    s.cols.push_back({s.from->alias, q->items[i].alias, type, true});
  }
  return s;
}

TSource TGen::JoinSource(int aDepth, int& aBudget, bool aAfterItem) {
  TSource left = fRng.chance(85) || aDepth <= 0 ? TableSource(true) : DerivedSource(aDepth - 1);
  --aBudget;
  const int joins = std::min(aBudget, 1 + (fRng.chance(30) ? 1 : 0));
  aBudget -= joins;
  for (int j = 0; j < joins; ++j) {
    TSource right = fRng.chance(85) || aDepth <= 0 ? TableSource(true) : DerivedSource(aDepth - 1);
    // SQLite 3.40 keeps rows that a join's ON refuses when it joins a derived
    // table holding an outer join to a RIGHT or FULL JOIN
    // ("sqlite-right-join-derived").
    if (hasRightOrFullJoin(left.from) && isDerivedWithOuterJoin(right.from)) right = TableSource(true);
    auto join = std::make_shared<TFrom>();
    join->kind = TFrom::Join;
    join->left = left.from;
    join->right = right.from;
    const int kind = fRng.below(100);
    join->join = kind < 40 ? TJoin::Inner : kind < 62 ? TJoin::Left : kind < 74 ? TJoin::Right : kind < 88 ? TJoin::Full : TJoin::Cross;
    // SQLite 3.40 loses the preserved rows of a RIGHT or FULL JOIN whose left
    // operand is a join on a condition with a part that reads no column
    // ("sqlite-right-join"); and when that condition has an OR, a WHERE
    // ... IS NULL over the left operand's columns keeps a row it should not
    // ("sqlite-right-join-or").
    if ((join->join == TJoin::Right || join->join == TJoin::Full) && left.from->kind == TFrom::Join &&
        left.from->on && (hasConstantPart(left.from->on) || hasOrPart(left.from->on)))
      join->join = TJoin::Left;
    // SQLite 3.40 reads NULL for the scalar sub-query item of a derived
    // table in the matched rows of a LEFT JOIN after another FROM item
    // ("sqlite-left-join-scalar").
    if (join->join == TJoin::Left && (aAfterItem || left.from->kind == TFrom::Join) &&
        hasScalarItem(right.from)) {
      right = TableSource(true);
      join->right = right.from;
    }
    std::vector<TSrcCol> cols = left.cols;
    cols.insert(cols.end(), right.cols.begin(), right.cols.end());
    cols = unambiguous(cols);
    // Names both sides share once, of one family: USING and NATURAL.
    std::vector<std::string> common;
    bool naturalOk = true;
    const bool leftOuter = hasOuterJoin(left.from);
    for (const TSrcCol& r : right.cols) {
      int onLeft = 0;
      const TSrcCol* match = nullptr;
      for (const TSrcCol& l : left.cols)
        if (l.name == r.name) {
          ++onLeft;
          match = &l;
        }
      if (onLeft == 0) continue;
      // SQLite 3.40 matches a NOT NULL column of an outer join's operand as
      // IS, so its null-extended NULL meets the other side's
      // ("sqlite-using-not-null").
      if (onLeft == 1 && !match->nullable && leftOuter) {
        naturalOk = false;
        continue;
      }
      if (onLeft == 1 && family(match->type.kind) == family(r.type.kind))
        common.push_back(r.name);
      else
        naturalOk = false;
    }
    // A USING name of an enclosing SELECT whose items these are would read
    // as a reference of those items to that SELECT's USING column.
    // NATURAL would take them all.
    if (std::erase_if(common, [&](const std::string& aName) {
          return std::find(fItemUsing.begin(), fItemUsing.end(), aName) != fItemUsing.end();
        }) > 0)
      naturalOk = false;
    if (join->join != TJoin::Cross) {
      const int how = fRng.below(100);
      if (how < 12 && !common.empty()) {
        const std::size_t n = 1 + std::size_t(fRng.below(int(common.size())));
        join->using_.assign(common.begin(), common.begin() + std::ptrdiff_t(n));
      } else if (how < 20 && !common.empty() && naturalOk && left.from->kind != TFrom::Join) {
        join->natural = true;
        join->using_.clear();
      } else {
        TScope scope;
        scope.cols = cols;
        // A bare name of the left side that the right side has too is
        // ambiguous in ON.
        std::vector<TSrcCol> leftCols;
        for (const TSrcCol& c : left.cols) {
          bool clash = false;
          for (const TSrcCol& r : right.cols) clash = clash || r.name == c.name;
          if (!c.qual.empty() || !clash) leftCols.push_back(c);
        }
        TExprP on = JoinTerm(leftCols, right.cols);
        // No sub-query in ON: it could not read the join's tables
        // (difference "on-subquery").
        if (!on || fRng.chance(15)) on = Condition(scope, 0);
        if (fRng.chance(35)) on = makeExpr(fRng.chance(60) ? EOp::And : EOp::Or, {TKind::Bool, 0}, {on, Condition(scope, 0)});
        join->on = on;
      }
    }
    TSource merged;
    merged.from = join;
    merged.plain = left.plain && right.plain && !join->natural && join->using_.empty();
    const auto isShared = [&](const std::string& aName) {
      const std::vector<std::string>& shared = join->natural ? common : join->using_;
      return std::find(shared.begin(), shared.end(), aName) != shared.end();
    };
    // The merged columns are read without a qualifier; a qualified name of
    // a USING column is refused, and so is every qualified name through a
    // NATURAL join (our binding rules).
    // A number's type is that of the side whose type the promotion of both
    // gives (the right one when the promotion is neither), the right side's
    // for a NATURAL RIGHT JOIN: CHAR_LENGTH is refused beside a NUMERIC one.
    for (const std::string& name : join->natural ? common : join->using_)
      for (const TSrcCol& r : right.cols) {
        if (r.name != name) continue;
        TType type = r.type;
        if (isNumeric(r.type.kind) && !(join->natural && join->join == TJoin::Right))
          for (const TSrcCol& l : left.cols)
            if (l.name == name && isNumeric(l.type.kind) &&
                (l.type == r.type || promote(l.type, r.type).kind == l.type.kind))
              type = l.type;
        merged.cols.push_back({"", name, type, true});
      }
    for (const TSrcCol& c : cols) {
      if (isShared(c.name)) continue;
      // A NOT NULL column keeps saying so through a NATURAL join: a later
      // USING over it after this outer join meets "sqlite-using-not-null".
      if (join->natural)
        merged.cols.push_back({"", c.name, c.type, c.nullable});
      else
        merged.cols.push_back(c);
    }
    merged.cols = unambiguous(merged.cols);
    left = merged;
  }
  return left;
}

TSource TGen::Source(int aDepth, int& aBudget, bool aAfterItem) {
  const int roll = fRng.below(100);
  if (aBudget > 1 && roll < 40) return JoinSource(aDepth, aBudget, aAfterItem);
  --aBudget;
  if (aDepth > 0 && roll < 50) return DerivedSource(aDepth - 1);
  return TableSource(true);
}

TScope TGen::FromScope(TSelect& aSelect, const TScope* aOuter, int aDepth, int aMaxTables, bool* aPlain) {
  TScope scope;
  scope.outer = aOuter;
  int budget = aMaxTables;
  const int items = 1 + fRng.below(aMaxTables);
  bool plain = true;
  std::vector<std::vector<TSrcCol>> itemCols;
  for (int i = 0; i < items && budget > 0; ++i) {
    TSource s = Source(aDepth, budget, i > 0);
    aSelect.from.push_back(s.from);
    plain = plain && s.plain;
    itemCols.push_back(s.cols);
  }
  // Unqualified merged columns are unique only within their item.
  for (const auto& cols : itemCols) scope.cols.insert(scope.cols.end(), cols.begin(), cols.end());
  scope.cols = unambiguous(scope.cols);
  if (aPlain) *aPlain = plain;
  // A comma list is joined in WHERE most of the time.
  if (itemCols.size() > 1 && fRng.chance(75)) {
    // Bare names only where the whole FROM clause keeps them.
    const auto kept = [&](const std::vector<TSrcCol>& aCols) {
      std::vector<TSrcCol> out;
      for (const TSrcCol& c : aCols) {
        bool ok = !c.qual.empty();
        for (const TSrcCol& d : scope.cols) ok = ok || (d.qual.empty() && d.name == c.name);
        if (ok) out.push_back(c);
      }
      return out;
    };
    TExprP term = JoinTerm(kept(itemCols[0]), kept(itemCols[1]));
    if (term) aSelect.where = term;
  }
  return scope;
}

void TGen::Order(TSelect& aSelect, bool aAllItems) {
  const int n = int(aSelect.items.size());
  std::vector<int> ordinals;
  for (int i = 1; i <= n; ++i) ordinals.push_back(i);
  for (int i = n - 1; i > 0; --i) std::swap(ordinals[std::size_t(i)], ordinals[std::size_t(fRng.below(i + 1))]);
  const int count = aAllItems ? n : 1 + fRng.below(std::min(n, 2));
  for (int i = 0; i < count; ++i) aSelect.orderBy.push_back({ordinals[std::size_t(i)], fRng.chance(40)});
}

TSelectP TGen::Query(const TScope* aOuter, int aDepth, bool aTop) {
  auto q = std::make_shared<TSelect>();
  bool plain = true;
  TScope scope = FromScope(*q, aOuter, aDepth, aTop ? 3 : 2, &plain);
  if (fRng.chance(70)) {
    TExprP w = Condition(scope, aDepth + 1);
    q->where = q->where ? makeExpr(EOp::And, {TKind::Bool, 0}, {q->where, w}) : w;
  }
  const int roll = fRng.below(100);
  const TShape shape = roll < 68 ? TShape::Plain : roll < 88 ? TShape::Grouped : TShape::Aggregate;
  if (shape == TShape::Plain) {
    if (aTop && plain && fRng.chance(8)) {
      q->star = true;
      for (const TSrcCol& c : scope.cols) q->items.push_back({makeExpr(EOp::Col, c.type, {}, c.qual, c.name), {}});
    } else {
      const int n = 1 + fRng.below(4);
      TNoBare noBare(fNoBare);
      TItemUsing itemUsing(fItemUsing, *q);
      for (int i = 0; i < n; ++i) q->items.push_back({Value(scope, Family(scope), aDepth + 1, nullptr), {}});
    }
    q->distinct = fRng.chance(20);
  } else if (shape == TShape::Grouped) {
    TNoBare noBare(fNoBare);
    TItemUsing itemUsing(fItemUsing, *q);
    const int groups = 1 + (fRng.chance(30) ? 1 : 0);
    for (int i = 0; i < groups; ++i) {
      TExprP g = Column(scope, -1, false);
      if (!g) break;
      bool dup = false;
      for (const TExprP& h : q->groupBy) dup = dup || (h->a == g->a && h->b == g->b);
      if (dup) continue;
      q->groupBy.push_back(g);
      if (fRng.chance(85)) q->items.push_back({g, {}});
    }
    const int aggs = 1 + fRng.below(3);
    for (int i = 0; i < aggs; ++i) q->items.push_back({Aggregate(scope, 0), {}});
    if (fRng.chance(35)) {
      TExprP agg = Aggregate(scope, 0, 0);
      exactSums(agg);
      static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
      q->having = makeExpr(EOp::Cmp, {TKind::Bool, 0}, {agg, Literal(agg->type)}, kOps[fRng.below(6)]);
    }
    q->distinct = fRng.chance(10);
  } else {
    TNoBare noBare(fNoBare);
    TItemUsing itemUsing(fItemUsing, *q);
    const int aggs = 1 + fRng.below(3);
    for (int i = 0; i < aggs; ++i) q->items.push_back({Aggregate(scope, 0), {}});
  }
  if (aTop) {
    fTlp = fRng.chance(45) ? Condition(scope, 1) : nullptr;
    if (fRng.chance(40)) Order(*q, false);
    if (fRng.chance(18)) {
      q->top = fRng.below(5);
      if (fRng.chance(20)) q->topStart = 1 + fRng.below(3);
    }
    // A chain of set operations.
    if (shape != TShape::Aggregate && q->orderBy.empty() && q->top < 0 && !q->star && fRng.chance(14)) {
      std::vector<TType> types;
      for (const TSelItem& i : q->items) types.push_back(i.expr->type);
      const int members = 1 + (fRng.chance(35) ? 1 : 0);
      for (int m = 0; m < members; ++m) {
        static const TSetOp kOps[] = {TSetOp::Union, TSetOp::UnionAll, TSetOp::Except,
                                      TSetOp::ExceptAll, TSetOp::Intersect, TSetOp::IntersectAll};
        q->setOps.emplace_back(kOps[fRng.below(6)], SetMember(aOuter, types));
        // SQLite 3.40 drops an earlier branch's WHERE in a UNION ALL (which
        // it gets as a derived table when EXCEPT ALL or INTERSECT ALL
        // follows) whose later branch has a RIGHT or FULL JOIN
        // ("sqlite-union-all-right-join").
        if (q->setOps.back().first == TSetOp::UnionAll)
          for (const TFromP& f : q->setOps.back().second->from) leftJoinsOnly(f);
      }
      // A CHAR column meets only CHAR columns in a set operation: their
      // rows then match as stored values ("char-stored").
      const auto charColumn = [](const TExprP& e) { return e->op == EOp::Col && e->type.fixed; };
      bool mixed = false;
      for (const auto& op : q->setOps)
        for (std::size_t i = 0; i < q->items.size() && i < op.second->items.size(); ++i)
          mixed = mixed || (q->items[i].expr->type.kind == TKind::Text &&
                            charColumn(q->items[i].expr) != charColumn(op.second->items[i].expr));
      if (mixed) q->setOps.clear();
    }
  } else if (fRng.chance(10)) {
    // TOP inside a derived table: ordered on every column, so that its rows
    // are the same in both engines whatever the ties.
    Order(*q, true);
    q->top = fRng.below(4);
  }
  return q;
}

// Two tables joined on one equality of columns of one type and size, the
// shape the merge join takes when the hash join is switched off: its
// oracles always include the join switches.
TSelectP TGen::PairJoin() {
  TSource left = TableSource(true);
  TSource right = TableSource(false);
  // Now and then the left side is a derived table of the left table's
  // columns (c0, c1 ...), whose columns keep their types and sizes.
  std::string base = left.from->table;
  std::vector<std::string> baseNames;
  if (fRng.chance(30)) {
    auto inner = std::make_shared<TSelect>();
    auto from = std::make_shared<TFrom>();
    from->kind = TFrom::Table;
    from->table = base;
    from->alias = Alias();
    inner->from = {from};
    TSource derived;
    derived.from = std::make_shared<TFrom>();
    derived.from->kind = TFrom::Derived;
    derived.from->alias = Alias();
    derived.from->derived = inner;
    for (std::size_t i = 0; i < left.cols.size(); ++i) {
      const std::string name = "c" + std::to_string(i);
      inner->items.push_back({makeExpr(EOp::Col, left.cols[i].type, {}, from->alias, left.cols[i].name), name});
      derived.cols.push_back({derived.from->alias, name, left.cols[i].type, true});
      baseNames.push_back(left.cols[i].name);
    }
    fDerivedAliases.insert(derived.from->alias);
    left = derived;
  }
  const auto column = [&](const TFromP& aFrom, const std::string& aName) -> const TColumn* {
    const std::string table = aFrom->kind == TFrom::Derived ? base : aFrom->table;
    std::string name = aName;
    if (aFrom->kind == TFrom::Derived) name = baseNames[std::size_t(std::stoi(aName.substr(1)))];
    for (const TTable& t : fCase.tables)
      if (t.name == table)
        for (const TColumn& c : t.columns)
          if (c.name == name) return &c;
    return nullptr;
  };
  std::vector<std::pair<const TSrcCol*, const TSrcCol*>> pairs;
  for (const TSrcCol& l : left.cols)
    for (const TSrcCol& r : right.cols) {
      const TColumn* lc = column(left.from, l.name);
      const TColumn* rc = column(right.from, r.name);
      if (lc && rc && lc->kind == rc->kind && lc->width == rc->width && l.type.kind != TKind::Bool)
        pairs.emplace_back(&l, &r);
    }
  if (pairs.empty()) return nullptr;
  const auto& [l, r] = pairs[std::size_t(fRng.below(int(pairs.size())))];
  auto join = std::make_shared<TFrom>();
  join->kind = TFrom::Join;
  join->join = TJoin::Inner;
  join->left = left.from;
  join->right = right.from;
  join->on = makeExpr(EOp::Cmp, {TKind::Bool, 0},
                      {makeExpr(EOp::Col, l->type, {}, l->qual, l->name), makeExpr(EOp::Col, r->type, {}, r->qual, r->name)},
                      "=");
  auto q = std::make_shared<TSelect>();
  q->from = {join};
  TScope scope;
  scope.cols = left.cols;
  scope.cols.insert(scope.cols.end(), right.cols.begin(), right.cols.end());
  // A simple inner join of the FROM list is read as its WHERE: as the left
  // operand of a LEFT JOIN it stays a join, which the merge join takes.
  if (fRng.chance(70)) {
    TSource third = TableSource(false);
    if (TExprP on = JoinTerm(scope.cols, third.cols)) {
      auto outer = std::make_shared<TFrom>();
      outer->kind = TFrom::Join;
      outer->join = TJoin::Left;
      outer->left = join;
      outer->right = third.from;
      outer->on = on;
      q->from = {outer};
      for (TSrcCol c : third.cols) {
        c.nullable = true;
        scope.cols.push_back(c);
      }
    }
  }
  if (fRng.chance(60)) q->where = Condition(scope, 1);
  // An equality of the left side's column with the right side's and a
  // range on that column beside it.
  if (fRng.chance(30)) {
    const auto& [l2, r2] = pairs[std::size_t(fRng.below(int(pairs.size())))];
    if (isNumeric(l2->type.kind)) {
      TExprP lc = makeExpr(EOp::Col, l2->type, {}, l2->qual, l2->name);
      TExprP both = makeExpr(EOp::And, {TKind::Bool, 0},
                             {makeExpr(EOp::Cmp, {TKind::Bool, 0}, {lc, makeExpr(EOp::Col, r2->type, {}, r2->qual, r2->name)}, "="),
                              makeExpr(EOp::Cmp, {TKind::Bool, 0}, {lc, Literal(l2->type)}, fRng.chance(50) ? ">" : "<=")});
      q->where = q->where ? makeExpr(EOp::And, {TKind::Bool, 0}, {q->where, both}) : both;
    }
  }
  if (fRng.chance(25)) {
    // Grouped by the join column.
    TExprP g = makeExpr(EOp::Col, l->type, {}, l->qual, l->name);
    q->groupBy.push_back(g);
    q->items.push_back({g, {}});
    q->items.push_back({makeExpr(EOp::Agg, {TKind::Int64, 0}, {}, "COUNT"), {}});
  } else {
    TNoBare noBare(fNoBare);
    const int n = 1 + fRng.below(3);
    for (int i = 0; i < n; ++i) q->items.push_back({Value(scope, Family(scope), 1, nullptr), {}});
    q->distinct = fRng.chance(20);
  }
  fTlp = fRng.chance(40) ? Condition(scope, 1) : nullptr;
  if (fRng.chance(30)) Order(*q, false);
  return q;
}

TSelectP TGen::SetMember(const TScope* aOuter, const std::vector<TType>& aTypes) {
  auto q = std::make_shared<TSelect>();
  TScope scope = FromScope(*q, aOuter, 0, 2, nullptr);
  if (fRng.chance(60)) {
    TExprP w = Condition(scope, 1);
    q->where = q->where ? makeExpr(EOp::And, {TKind::Bool, 0}, {q->where, w}) : w;
  }
  TNoBare noBare(fNoBare);
  TItemUsing itemUsing(fItemUsing, *q);
  for (const TType& t : aTypes) q->items.push_back({ValueOfType(scope, t, 1), {}});
  q->distinct = fRng.chance(15);
  return q;
}

TSelectP TGen::SubQuery(const TScope& aOuter, int aDepth, int aFamily, const TType* aExpected, bool aScalar) {
  struct TDeeper {
    int& depth;
    explicit TDeeper(int& aDepth) : depth(aDepth) { ++depth; }
    ~TDeeper() { --depth; }
  } deeper(fSubDepth);
  auto q = std::make_shared<TSelect>();
  // Beside the large table a sub-query reads no outer column: evaluated
  // once, not once for each of thousands of rows.
  TScope scope = FromScope(*q, fBigRead ? nullptr : &aOuter, std::max(0, aDepth), 2, nullptr);
  if (fRng.chance(75)) {
    // Correlated now and then: the condition may read the outer columns.
    TExprP w = Condition(scope, std::max(0, aDepth));
    q->where = q->where ? makeExpr(EOp::And, {TKind::Bool, 0}, {q->where, w}) : w;
  }
  TNoBare noBare(fNoBare);
  TItemUsing itemUsing(fItemUsing, *q);
  if (aScalar) {
    q->items.push_back({Aggregate(scope, 0, aFamily), {}});
    return q;
  }
  if (aFamily < 0) {
    q->items.push_back({Value(scope, Family(scope), 0, nullptr), {}});
  } else {
    TExprP item = fRng.chance(70) ? Column(scope, aFamily, false) : nullptr;
    if (!item) item = Value(scope, aFamily, 0, aExpected);
    q->items.push_back({item, {}});
  }
  q->distinct = fRng.chance(30);
  return q;
}

TOracles TGen::Oracles(const TSelect& aSelect) {
  TOracles o;
  const bool simple = aSelect.setOps.empty() && aSelect.top < 0 && !aSelect.star;
  bool avg = false;
  for (const TSelItem& i : aSelect.items) avg = avg || (i.expr->op == EOp::Agg && i.expr->a == "AVG");
  for (const TSelItem& i : aSelect.items)
    avg = avg || (i.expr->op == EOp::Agg && i.expr->flag && i.expr->a != "MIN" && i.expr->a != "MAX");
  bool aggregates = !aSelect.groupBy.empty();
  for (const TSelItem& i : aSelect.items) aggregates = aggregates || i.expr->op == EOp::Agg;
  bool oneSource = aSelect.from.size() == 1 && aSelect.from[0]->kind != TFrom::Join;
  if (simple && !avg && !aSelect.having) o.tlp = fTlp;
  // NoREC moves WHERE into the select list, where a bare USING column is
  // refused, and so is a sub-query's USING join on a name of this SELECT's
  // ("using-qualified", "using-nested").
  std::vector<std::string> usingHere;
  for (const TFromP& f : aSelect.from) usingNames(f, usingHere);
  o.norec = simple && !aggregates && aSelect.where && !hasBareColumn(aSelect.where) &&
            !exprUses(aSelect.where, usingHere) && fRng.chance(35);
  o.switches = !oneSource && fRng.chance(35);
  o.twin = fHasIndex && fRng.chance(45);
  o.again = fRng.chance(20);
  o.live = fRng.chance(20);
  o.grouping = aggregates && fRng.chance(fBig.empty() ? 40 : 80);
  return o;
}

// Marks literals of a WHERE as parameters: those compared with a column
// through AND, OR, NOT, comparisons, BETWEEN and IN lists, whose "?" come
// in the same order in both dialects' texts.
void TGen::MarkParams(const TExprP& aExpr, bool aSubject, int& aSlot) {
  if (!aExpr || aSlot >= 4) return;
  switch (aExpr->op) {
    case EOp::And:
    case EOp::Or:
    case EOp::Not:
      for (const TExprP& k : aExpr->kids) MarkParams(k, false, aSlot);
      return;
    case EOp::Cmp:
    case EOp::Between:
    case EOp::InList:
      if (aExpr->kids[0]->op != EOp::Col) return;
      for (std::size_t i = 1; i < aExpr->kids.size(); ++i) MarkParams(aExpr->kids[i], true, aSlot);
      return;
    case EOp::Lit: {
      if (!aSubject || aExpr->a == "NULL" || fRng.chance(30)) return;
      const TKind kind = aExpr->type.kind;
      if (!(kind == TKind::Int32 && !hasDot(aExpr->a)) && kind != TKind::Text) return;
      aExpr->param = ++aSlot;
      for (int i = 0; i < 2; ++i) aExpr->alts.push_back(literal(kind, PoolValue(kind))->a);
      return;
    }
    default:
      return;
  }
}

// Marks literals of the derived tables' WHEREs and the joins' ONs.
void TGen::MarkFromParams(const std::vector<TFromP>& aFrom, int& aSlot) {
  for (const TFromP& f : aFrom) {
    if (!f) continue;
    if (f->kind == TFrom::Derived && f->derived && f->derived->setOps.empty()) {
      MarkParams(f->derived->where, false, aSlot);
      MarkFromParams(f->derived->from, aSlot);
    }
    if (f->kind == TFrom::Join) {
      MarkParams(f->on, false, aSlot);
      MarkFromParams({f->left, f->right}, aSlot);
    }
  }
}

// ---------------------------------------------------------------- routines

// Functions of one INTEGER and a procedure, each with the plain SQL it
// equals ("routines"): loops, IF, CASE, a cursor over a query, TRY/CATCH.
void TGen::MakeRoutines() {
  const auto number = [&](int aFrom, int aCount) { return std::to_string(aFrom + fRng.below(aCount)); };
  const int count = 1 + fRng.below(3);
  for (int n = 0; n < count; ++n) {
    TRoutineDef r;
    r.name = "r" + std::to_string(n);
    const std::string head = "CREATE FUNCTION " + r.name + "(p INTEGER) RETURNS INTEGER ";
    const std::string c = number(-3, 9), k = number(1, 4);
    switch (fRng.below(6)) {
      case 0:
        r.create = head + "BEGIN DECLARE r INTEGER; DECLARE i INTEGER; SET r = " + c + "; SET i = 0; WHILE i < " + k +
                   " DO SET r = r + p; SET i = i + 1; END WHILE; RETURN r; END";
        r.plainOurs = r.plainLite = "(" + c + " + $ * " + k + ")";
        break;
      case 1:
        r.create = head + "BEGIN DECLARE r INTEGER; DECLARE i INTEGER; SET r = p; SET i = 0; REPEAT SET r = r * 2; "
                          "SET i = i + 1; UNTIL i >= " + k + " END REPEAT; RETURN r; END";
        r.plainOurs = r.plainLite = "($ * " + std::to_string(1 << std::stoi(k)) + ")";
        break;
      case 2:
        r.create = head + "BEGIN IF p IS NULL THEN RETURN " + k + "; END IF; IF p > " + c + " THEN RETURN p - " + c +
                   "; ELSE RETURN " + c + " - p; END IF; END";
        r.plainOurs = r.plainLite = "(CASE WHEN $ IS NULL THEN " + k + " WHEN $ > " + c + " THEN $ - " + c + " ELSE " +
                                    c + " - $ END)";
        break;
      case 3:
        r.create = head + "RETURN CASE WHEN MOD(p, 2) = 0 THEN p + " + c + " ELSE p * 3 END";
        r.plainOurs = r.plainLite = "(CASE WHEN ($ % 2) = 0 THEN $ + " + c + " ELSE $ * 3 END)";
        break;
      case 4: {
        // A cursor over a query that reads the argument.
        const TTable* source = nullptr;
        std::string col;
        for (const TTable& t : fCase.tables)
          for (const TColumn& tc : t.columns)
            if (!source && !t.isView && t.name != fBig && tc.type().kind == TKind::Int32) {
              source = &t;
              col = tc.name;
            }
        if (!source) continue;
        r.create = "CREATE FUNCTION " + r.name + "(p INTEGER) RETURNS INTEGER READS SQL DATA BEGIN DECLARE v INTEGER; "
                   "DECLARE c CURSOR FOR SELECT COUNT(*) FROM " + source->name + " q WHERE q." + col + " < p; OPEN c; "
                   "FETCH NEXT FROM c INTO v; CLOSE c; RETURN v; END";
        r.plainOurs = r.plainLite = "(SELECT COUNT(*) FROM " + source->name + " q WHERE q." + col + " < $)";
        break;
      }
      default:
        r.create = head + "BEGIN DECLARE r INTEGER; SET r = " + c + "; TRY SIGNAL 'x'; SET r = 0; CATCH TRUE SET r = r + p; "
                          "END; RETURN r; END";
        r.plainOurs = r.plainLite = "(" + c + " + $)";
        break;
    }
    fRoutines.push_back(r);
  }
  for (const TRoutineDef& r : fRoutines) {
    TStep step;
    step.kind = TStep::Setup;
    step.ours = step.lite = r.create;
    step.oursOnly = true;
    step.routine = true;
    fCase.steps.push_back(step);
  }
  // A procedure whose loop runs its SELECT once: CALL gives the query's rows.
  const TTable& t = fCase.tables[std::size_t(fRng.below(int(fCase.tables.size())))];
  if (t.isView || t.name == fBig) return;
  TRoutineDef p;
  p.name = "pr0";
  p.procedure = true;
  auto q = std::make_shared<TSelect>();
  auto from = std::make_shared<TFrom>();
  from->kind = TFrom::Table;
  from->table = t.name;
  from->alias = "a1";
  q->from = {from};
  TScope scope;
  for (const TColumn& c : t.columns) scope.cols.push_back({"a1", c.name, c.type(), !c.notNull});
  for (const TColumn& c : t.columns) q->items.push_back({makeExpr(EOp::Col, c.type(), {}, "a1", c.name), {}});
  q->where = Condition(scope, 0);
  p.query = q;
  p.create = "CREATE PROCEDURE pr0() READS SQL DATA BEGIN DECLARE i INTEGER; SET i = 0; WHILE i < 1 DO " +
             render(q, TDialect::Ours) + "; SET i = i + 1; END WHILE; END";
  TStep step;
  step.kind = TStep::Setup;
  step.ours = step.lite = p.create;
  step.oursOnly = true;
  step.routine = true;
  fCase.steps.push_back(step);
  fRoutines.push_back(p);
}

// A query that calls a routine; SQLite runs the plain SQL it equals.
void TGen::RoutineQuery(const TRoutineDef& aRoutine) {
  TStep step;
  step.kind = TStep::Query;
  if (aRoutine.procedure) {
    step.query = aRoutine.query;
    step.call = "CALL " + aRoutine.name + "()";
    fCase.steps.push_back(step);
    return;
  }
  auto q = std::make_shared<TSelect>();
  TScope scope = FromScope(*q, nullptr, 0, 1, nullptr);
  const TType int32{TKind::Int32, 0};
  TExprP arg = Column(scope, 0, false, &int32);
  if (!arg) arg = literal(TKind::Int32, PoolValue(TKind::Int32));
  const auto fill = [&](std::string aText, TDialect aDialect) {
    const std::string x = render(arg, aDialect);
    for (std::size_t at = aText.find('$'); at != std::string::npos; at = aText.find('$', at + x.size()))
      aText.replace(at, 1, x);
    return aText;
  };
  TExprP plain = makeExpr(EOp::Lit, int32, {}, fill(aRoutine.plainOurs, TDialect::Ours),
                          fill(aRoutine.plainLite, TDialect::Lite));
  TExprP call = makeExpr(EOp::Routine, int32, {plain, arg}, aRoutine.name);
  q->items.push_back({arg, {}});
  q->items.push_back({call, {}});
  if (fRng.chance(50))
    q->where = makeExpr(EOp::Cmp, {TKind::Bool, 0}, {call, literal(TKind::Int32, PoolValue(TKind::Int32))}, ">");
  step.query = q;
  step.oracles.again = fRng.chance(30);
  fCase.steps.push_back(step);
}

// ---------------------------------------------------------------- data changes

TDml TGen::Change() {
  TDml d;
  fBigUsed = false;
  // Inside a transaction now and then, ended by COMMIT or ROLLBACK, with a
  // statement both refuse (a NULL for a NOT NULL column) before the end.
  if (fRng.chance(25)) d.txn = fRng.chance(50) ? 1 : 2;
  std::vector<const TTable*> targets;
  for (const TTable& t : fCase.tables)
    if (!t.isView || fRng.chance(10)) targets.push_back(&t);
  const TTable* chosen = targets[std::size_t(fRng.below(int(targets.size())))];
  // The sub-queries of a change read other tables than its own; when only
  // the large one is left they would read it again and again (a read of
  // thousands of rows for each row of the change): the large table is
  // the one changed then.
  if (!fBig.empty() && chosen->name != fBig && chosen->viewBase != fBig) {
    bool other = false;
    for (const TTable& t : fCase.tables)
      other = other || (t.name != chosen->name && t.viewBase != chosen->name && t.name != chosen->viewBase &&
                        t.name != fBig && t.viewBase != fBig);
    if (!other)
      for (const TTable& t : fCase.tables)
        if (t.name == fBig) chosen = &t;
  }
  const TTable& table = *chosen;
  d.table = table.name;
  // A change reads the large table only as its own target: an INSERT ...
  // SELECT from it would make a small table large.
  fBigRead = !fBig.empty() && (table.name == fBig || table.viewBase == fBig);
  fBigUsed = !fBig.empty();
  if (d.txn && !table.isView)
    for (const TColumn& c : table.columns)
      if (c.notNull && d.failing.empty() && fRng.chance(70))
        d.failing = "INSERT INTO " + table.name + " (" + c.name + ") VALUES (NULL)";
  TScope scope;
  for (const TColumn& c : table.columns) scope.cols.push_back({table.name, c.name, c.type(), !c.notNull});
  // SQLite's UPDATE lets a sub-query see the rows it has changed already
  // ("sqlite-self-update"): the sub-queries of a change read other tables.
  struct TExclude {
    std::string& name;
    ~TExclude() { name.clear(); }
  } exclude{fExcluded};
  fExcluded = table.isView ? table.viewBase : table.name;
  if (!table.isView && !d.txn && fRng.chance(12)) {
    // Every row of a live result deleted through its cursor.
    d.kind = TDml::LiveDelete;
    auto q = std::make_shared<TSelect>();
    auto from = std::make_shared<TFrom>();
    from->kind = TFrom::Table;
    from->table = table.name;
    from->alias = Alias();  // the sub-queries of its WHERE name theirs after it
    q->from = {from};
    TScope own;
    for (const TColumn& c : table.columns) {
      own.cols.push_back({from->alias, c.name, c.type(), !c.notNull});
      q->items.push_back({makeExpr(EOp::Col, c.type(), {}, from->alias, c.name), {}});
    }
    q->star = true;
    q->where = Condition(own, fRng.below(2));
    d.source = q;
    return d;
  }
  const int roll = fRng.below(100);
  if (roll < 40) {
    d.kind = TDml::Update;
    const int n = 1 + (fRng.chance(30) ? 1 : 0);
    std::set<std::string> done;
    for (int i = 0; i < n; ++i) {
      const TColumn& c = table.columns[std::size_t(fRng.below(int(table.columns.size())))];
      if (!done.insert(c.name).second) continue;
      const TType t = c.type();
      TExprP v;
      const int how = fRng.below(100);
      if (how < 60) {
        v = FitLiteral(c);
      } else if (how < 75) {
        v = Column(scope, -1, false, &t);
      } else if (how < 88 && (t.kind == TKind::Int32 || t.kind == TKind::Text || t.kind == TKind::Date ||
                              t.kind == TKind::Double || t.kind == TKind::Int64)) {
        TExprP col = makeExpr(EOp::Col, t, {}, table.name, c.name);
        TExprP lit = literal(t.kind, PoolValue(t.kind));
        if (lit->type == t || (isIntegral(t.kind) && isIntegral(lit->type.kind)) || t.kind == TKind::Double)
          v = makeExpr(EOp::Case, t, {Condition(scope, 1), lit, col});
        if (v) v->flag = true;
      } else if (!c.notNull) {
        v = makeExpr(EOp::Lit, t, {}, "NULL", "NULL");
      }
      if (!v) v = FitLiteral(c);
      d.sets.emplace_back(c.name, v);
    }
    if (fRng.chance(85)) d.where = Condition(scope, 2);
    return d;
  }
  if (roll < 70) {
    d.kind = TDml::Delete;
    if (fRng.chance(90)) d.where = Condition(scope, 2);
    return d;
  }
  d.kind = TDml::InsertSelect;
  fExcluded.clear();  // SQLite reads its source before it inserts
  auto q = std::make_shared<TSelect>();
  TScope from = FromScope(*q, nullptr, 0, 2, nullptr);
  if (fRng.chance(60)) {
    TExprP w = Condition(from, 2);
    q->where = q->where ? makeExpr(EOp::And, {TKind::Bool, 0}, {q->where, w}) : w;
  }
  std::vector<const TColumn*> columns;
  for (const TColumn& c : table.columns) columns.push_back(&c);
  if (fRng.chance(25) && columns.size() > 1) {
    columns.resize(1 + std::size_t(fRng.below(int(columns.size()) - 1)));
    for (const TColumn* c : columns) d.columns.push_back(c->name);
  }
  TNoBare noBare(fNoBare);
  for (const TColumn* c : columns) {
    const TType t = c->type();
    TExprP v = fRng.chance(60) ? Column(from, -1, false, &t) : nullptr;
    if (!v) v = FitLiteral(*c);
    q->items.push_back({v, {}});
  }
  // Too few values for the columns now and then: both engines must refuse.
  if (!d.columns.empty() && d.columns.size() > 1 && fRng.chance(10)) q->items.pop_back();
  q->distinct = fRng.chance(10);
  d.source = q;
  return d;
}

// Words of the full-text steps: letter case, prefixes of one another,
// punctuation inside a word, Japanese and full-width forms, and an
// ideographic space, which is no blank.
const std::vector<const char*> kFulltextWords = {"red", "Red", "apple", "app", "apricot", "sky", "a", "x-y",
                                                 "a.b", "O'Brien", "日本", "日本語", "テスト", "Ａ", "カナ", "Ａ　Ｂ"};

TStep TGen::Fulltext(TRng& aRng, int aNumber) {
  const auto word = [&] { return std::string(kFulltextWords[std::size_t(aRng.below(int(kFulltextWords.size())))]); };
  const auto text = [&]() -> std::optional<std::string> {
    if (aRng.chance(8)) return std::nullopt;
    std::string t = aRng.chance(10) ? " " : "";
    for (int n = aRng.below(5), i = 0; i < n; ++i) t += (i ? (aRng.chance(15) ? "  " : " ") : "") + word();
    if (aRng.chance(10)) t += " ";
    return t;
  };
  TStep step;
  step.kind = TStep::Fulltext;
  TFulltext& f = step.fulltext;
  f.table = "ft" + std::to_string(aNumber);
  f.indexFirst = aRng.chance(50);
  const int rows = aRng.below(13);
  for (int i = 1; i <= rows; ++i) f.rows.emplace_back(i, text());
  for (int n = 2 + aRng.below(4), i = 0; i < n; ++i) {
    TSearch search;
    if (aRng.chance(3)) {
      f.searches.push_back(search);  // CONTAINS(Tokens, ): no term
      continue;
    }
    for (int terms = aRng.chance(25) ? 2 : 1, t = 0; t < terms; ++t) {
      std::vector<TSearchWord> term;
      for (int factors = 1 + aRng.below(aRng.chance(30) ? 3 : 1), k = 0; k < factors; ++k) {
        TSearchWord w;
        w.word = word();
        w.prefix = aRng.chance(25);
        if (w.prefix && aRng.chance(50)) {
          // A prefix of the word, cut between characters.
          const std::u16string u = platform::fromUtf8(w.word);
          w.word = platform::toUtf8(u.substr(0, std::size_t(1 + aRng.below(int(u.size())))));
        }
        w.negated = aRng.chance(20);
        w.split = aRng.chance(10);
        term.push_back(w);
      }
      search.terms.push_back(term);
    }
    if (aRng.chance(15)) search.above = aRng.below(rows + 1);
    f.searches.push_back(search);
  }
  int next = rows + 1;
  for (int n = aRng.chance(60) ? 1 + aRng.below(3) : 0, i = 0; i < n; ++i) {
    TFulltextChange c;
    c.kind = rows == 0 ? TFulltextChange::Insert : TFulltextChange::Kind(aRng.below(3));
    c.loc = c.kind == TFulltextChange::Insert ? next++ : 1 + aRng.below(rows);
    if (c.kind != TFulltextChange::Delete) c.words = text();
    f.changes.push_back(c);
  }
  return step;
}

TCase TGen::Run() {
  MakeSchema();
  MakeData();
  // Routines over small values: their sums stay within INTEGER. Whether a
  // case has them comes from numbers of their own, so that the schema's
  // draws do not decide it.
  TRng routines(fCase.seed ^ 0x526F7574ull);
  if (!fExtremes && routines.chance(20)) MakeRoutines();
  std::vector<std::size_t> queries;
  for (int i = 0; i < fOptions.queries; ++i) {
    fAliases = 0;
    fBigUsed = fBigRead = false;
    if (!fRoutines.empty() && fRng.chance(15)) {
      RoutineQuery(fRoutines[std::size_t(fRng.below(int(fRoutines.size())))]);
      continue;
    }
    if (fRng.chance(5)) {
      // A condition over a table's bare column names as the SQL filter of
      // the table's cursor: the rows of SELECT * with that WHERE.
      const TTable& t = fCase.tables[std::size_t(fRng.below(int(fCase.tables.size())))];
      if (!t.isView) {
        auto q = std::make_shared<TSelect>();
        auto from = std::make_shared<TFrom>();
        from->kind = TFrom::Table;
        from->table = t.name;
        q->from = {from};
        q->star = true;
        TScope scope;
        for (const TColumn& c : t.columns) {
          scope.cols.push_back({"", c.name, c.type(), !c.notNull});
          q->items.push_back({makeExpr(EOp::Col, c.type(), {}, "", c.name), {}});
        }
        q->where = Condition(scope, 0);
        TStep step;
        step.kind = TStep::Query;
        step.query = q;
        step.oracles.filter = true;
        fCase.steps.push_back(step);
        continue;
      }
    }
    TStep step;
    step.kind = TStep::Query;
    step.query = fRng.chance(12) ? PairJoin() : nullptr;
    const bool pair = step.query != nullptr;
    if (!pair) step.query = Query(nullptr, fRng.below(3), true);
    step.oracles = Oracles(*step.query);
    if (pair) step.oracles.switches = true;
    // TOP's numbers as markers beside the WHERE's (TOP's come first in
    // the text), and now and then those of derived tables and joins.
    const bool top = step.query->top >= 0 && !topIgnored(*step.query);
    if (fRng.chance(top ? 40 : 25)) {
      int slot = 0;
      MarkParams(step.query->where, false, slot);
      if (fRng.chance(50)) MarkFromParams(step.query->from, slot);
      step.query->topParams = top;
      step.oracles.params = slot > 0 || top;
    }
    queries.push_back(fCase.steps.size());
    fCase.steps.push_back(step);
  }
  for (int i = 0; i < fOptions.changes; ++i) {
    fAliases = 0;
    TStep step;
    step.kind = TStep::Dml;
    step.dml = Change();
    fCase.steps.push_back(step);
    // A query run before, once more after the change: its kept tree meets
    // the changed table.
    if (!queries.empty() && fRng.chance(50)) {
      TStep again = fCase.steps[queries[std::size_t(fRng.below(int(queries.size())))]];
      again.oracles = {};
      again.oracles.rerun = true;
      fCase.steps.push_back(again);
    }
  }
  // A full-text step now and then, from numbers of its own: the rest of a
  // seed's case stays as it was.
  TRng fulltext(fCase.seed ^ 0x46756C6C74657874ull);
  if (fulltext.chance(20)) fCase.steps.push_back(Fulltext(fulltext, 0));
  // A kept statement now and then, from numbers of its own too; first, on
  // tables of its own, so that no finding of the case's tables stops it.
  TRng kept(fCase.seed ^ 0x4B657075ull);
  if (kept.chance(50)) {
    TStep step;
    step.kind = TStep::Kept;
    step.kept = makeKept(kept);
    fCase.steps.insert(fCase.steps.begin(), step);
  }
  return fCase;
}

}  // namespace

TCase generateCase(std::uint64_t aSeed, const TGenOptions& aOptions) { return TGen(aSeed, aOptions).Run(); }

bool readsInside(const TDml& aDml) { return aDml.txn == 1 && aDml.failing.empty(); }

std::string renderDml(const TDml& aDml, TDialect aDialect) {
  if (aDml.txn) {
    // The statements of the transaction, as a repro shows them.
    TDml plain = aDml;
    plain.txn = 0;
    return std::string(aDialect == TDialect::Ours ? "START TRANSACTION" : "BEGIN") + "; " +
           renderDml(plain, aDialect) + "; " + (aDml.failing.empty() ? "" : aDml.failing + "; ") +
           (readsInside(aDml) ? "SELECT * FROM " + aDml.table + "; " : std::string()) +
           (aDml.txn == 1 ? "COMMIT" : "ROLLBACK");
  }
  switch (aDml.kind) {
    case TDml::Update: {
      std::string text = "UPDATE " + aDml.table + " SET ";
      for (std::size_t i = 0; i < aDml.sets.size(); ++i)
        text += (i ? ", " : "") + aDml.sets[i].first + " = " + render(aDml.sets[i].second, aDialect);
      if (aDml.where) text += " WHERE " + render(aDml.where, aDialect);
      return text;
    }
    case TDml::Delete:
      return "DELETE FROM " + aDml.table + (aDml.where ? " WHERE " + render(aDml.where, aDialect) : std::string());
    case TDml::LiveDelete:
      if (aDialect == TDialect::Ours)
        return "-- opened as a live result cursor, each of its rows deleted through it:\n" + render(aDml.source, aDialect);
      return "DELETE FROM " + aDml.table + " AS " + aDml.source->from[0]->alias +
             (aDml.source->where ? " WHERE " + render(aDml.source->where, aDialect) : std::string());
    case TDml::InsertSelect: {
      std::string text = "INSERT INTO " + aDml.table;
      if (!aDml.columns.empty()) {
        text += " (";
        for (std::size_t i = 0; i < aDml.columns.size(); ++i) text += (i ? ", " : "") + aDml.columns[i];
        text += ")";
      }
      return text + " " + render(aDml.source, aDialect);
    }
  }
  return {};
}

namespace {

// The words of a text as the full-text index keeps them: the pieces
// between blanks (U+0020 only), none empty; no case folding, as the index
// has no locale. Texts and words stay within the 20 units a token keeps.
std::set<std::u16string> modelWords(const std::string& aText) {
  const std::u16string text = platform::fromUtf8(aText);
  std::set<std::u16string> words;
  std::u16string word;
  for (char16_t c : text) {
    if (c == u' ') {
      if (!word.empty()) words.insert(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.insert(word);
  return words;
}

bool modelHas(const std::set<std::u16string>& aWords, const TSearchWord& aWord) {
  const std::u16string w = platform::fromUtf8(aWord.word);
  if (!aWord.prefix) return aWords.count(w) > 0;
  for (const std::u16string& x : aWords)
    if (x.compare(0, w.size(), w) == 0 && x.size() >= w.size()) return true;
  return false;
}

}  // namespace

std::vector<int> modelSearch(const std::vector<std::pair<int, std::optional<std::string>>>& aRows,
                             const TSearch& aSearch) {
  std::vector<int> found;
  for (const auto& [loc, text] : aRows) {
    const std::set<std::u16string> words = text ? modelWords(*text) : std::set<std::u16string>();
    // A negated first word starts from every record the index holds: one
    // without words is not among them.
    bool any = false;
    for (const auto& term : aSearch.terms) {
      bool in = !term.empty();
      for (std::size_t i = 0; i < term.size() && in; ++i) {
        const bool has = modelHas(words, term[i]);
        in = term[i].negated ? !has && (i > 0 || !words.empty()) : has;
      }
      any = any || in;
    }
    if (any && loc > aSearch.above) found.push_back(loc);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string renderSearch(const std::string& aTable, const TSearch& aSearch) {
  std::string text = "SELECT Loc FROM " + aTable + " WHERE CONTAINS(Tokens, ";
  for (std::size_t t = 0; t < aSearch.terms.size(); ++t) {
    if (t) text += " OR ";
    for (std::size_t f = 0; f < aSearch.terms[t].size(); ++f) {
      const TSearchWord& w = aSearch.terms[t][f];
      if (f) text += " AND ";
      if (w.negated) text += "NOT ";
      if (w.prefix) text += "STARTS WITH ";
      const std::u16string u = platform::fromUtf8(w.word);
      if (w.split && u.size() > 1)
        text += quoted(platform::toUtf8(u.substr(0, 1))) + " || " + quoted(platform::toUtf8(u.substr(1)));
      else
        text += quoted(w.word);
    }
  }
  text += ")";
  if (aSearch.above >= 0) text += " AND Loc > " + std::to_string(aSearch.above);
  return text;
}

std::string renderFulltextChange(const std::string& aTable, const TFulltextChange& aChange) {
  const std::string words = aChange.words ? quoted(*aChange.words) : "NULL";
  switch (aChange.kind) {
    case TFulltextChange::Insert:
      return "INSERT INTO " + aTable + " VALUES (" + std::to_string(aChange.loc) + ", " + words + ")";
    case TFulltextChange::Update:
      return "UPDATE " + aTable + " SET Words = " + words + " WHERE Loc = " + std::to_string(aChange.loc);
    case TFulltextChange::Delete:
      break;
  }
  return "DELETE FROM " + aTable + " WHERE Loc = " + std::to_string(aChange.loc);
}

std::string fulltextRowsText(const TFulltext& aFulltext) {
  std::string text = "INSERT INTO " + aFulltext.table + " VALUES ";
  for (std::size_t i = 0; i < aFulltext.rows.size(); ++i)
    text += (i ? ", (" : "(") + std::to_string(aFulltext.rows[i].first) + ", " +
            (aFulltext.rows[i].second ? quoted(*aFulltext.rows[i].second) : std::string("NULL")) + ")";
  return text;
}

std::string stepText(const TStep& aStep, TDialect aDialect) {
  switch (aStep.kind) {
    case TStep::Fulltext: {
      if (aDialect != TDialect::Ours) return {};
      const TFulltext& f = aStep.fulltext;
      std::string text = "-- " + f.table +
                         " made through the dictionary: Loc (32-bit unsigned, unique index ByLoc), Words (wide text "
                         "of 100); the full-text index Body splits Words at blanks, its words in the main index "
                         "Tokens, made " + (f.indexFirst ? "before" : "after (a restructure)") + " the rows\n";
      if (!f.rows.empty()) text += fulltextRowsText(f) + ";\n";
      for (const TSearch& s : f.searches) text += renderSearch(f.table, s) + ";\n";
      for (const TFulltextChange& c : f.changes) text += renderFulltextChange(f.table, c) + ";\n";
      if (!f.changes.empty())
        for (const TSearch& s : f.searches) text += renderSearch(f.table, s) + ";\n";
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (!text.empty() && text.back() == ';') text.pop_back();
      return text;
    }
    case TStep::Setup:
      return aDialect == TDialect::Ours ? aStep.ours : aStep.lite;
    case TStep::Insert:
      return renderInsert(aStep.table, aStep.rows, aDialect);
    case TStep::Query:
      if (!aStep.call.empty() && aDialect == TDialect::Ours) return aStep.call;
      if (aStep.oracles.filter && aDialect == TDialect::Ours)
        return "-- the table's cursor with the SQL filter of this WHERE:\n" + render(aStep.query, aDialect);
      return render(aStep.query, aDialect);
    case TStep::Dml:
      return renderDml(aStep.dml, aDialect);
    case TStep::Kept:
      return aDialect == TDialect::Ours ? keptText(aStep.kept) : std::string();
  }
  return {};
}

}  // namespace sqlfuzz
