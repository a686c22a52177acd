// Kept statements: one prepared statement run again after its view was
// defined anew or dropped, its table altered or made again with other
// types, with parameters of other types, after a rolled-back transaction,
// with its cursor held across a rollback, and the same text on a second
// database. The oracle is a fresh preparation of the same text given the
// same values (and SQLite where the text and the schema are portable).
#include <algorithm>

#include "sqlFuzzCompare.h"
#include "sqlFuzzGen.h"
#include "sqlFuzzRun.h"

namespace sqlfuzz {

namespace {

// Makes a text value with the narrow flag set; valuesText then labels it "ANSI" rather than
// "wide", so a report shows which kind of text was bound.
TValue narrowText(std::string aText) {
  TValue v = TValue::text(std::move(aText));
  v.narrow = true;
  return v;
}

// A default-made value with the narrow flag set. valuesText prints a Null kind with this flag as
// "NULL (untyped)", and one without it, such as TValue::null(), as "NULL (INTEGER)".
TValue untypedNull() {
  TValue v;
  v.narrow = true;
  return v;
}

// Joins the values with ", " and labels each by how it was bound. For example, an integer 1 and an
// untyped null give the shown integer followed by ", NULL (untyped)". A real gets " (float)"
// appended, and a text is prefixed "ANSI " or "wide ".
std::string valuesText(const std::vector<TValue>& aValues) {
  std::string out;
  for (const TValue& v : aValues) {
    std::string one = v.show();
    if (v.kind == TValue::Text) one = (v.narrow ? "ANSI " : "wide ") + one;
    if (v.kind == TValue::Real) one += " (float)";
    if (v.kind == TValue::Null) one = v.narrow ? "NULL (untyped)" : "NULL (INTEGER)";
    out += (out.empty() ? "" : ", ") + one;
  }
  return out;
}

// What kind of refusal an error is: its text up to the first detail.
std::string refusalKind(const std::string& aError) {
  // Cuts the shape at the earliest of " (", " [" or ": ", where ": " is only sought from position
  // 10 on, so a colon in the first ten characters never cuts. When none is found, min is npos and
  // substr keeps the whole shape. For example, "type mismatch (INTEGER, VARCHAR)" becomes "type
  // mismatch".
  const std::string shape = errorShape(aError);
  return shape.substr(0, std::min({shape.find(" ("), shape.find(" ["), shape.find(": ", 10)}));
}

template <typename T>
const T& pick(TRng& aRng, const std::vector<T>& aFrom) {
  // Precondition: aFrom is not empty. below returns 0 for a size of 1, and every caller here
  // passes a fixed, non-empty list.
  return aFrom[std::size_t(aRng.below(int(aFrom.size())))];
}

// A step run on ours and on SQLite with its own text for each. An empty aLite means ours only:
// KeptStep then skips SQLite, and keptText marks the step "ours only".
TKeptAction both(const std::string& aOurs, const std::string& aLite) {
  TKeptAction a;
  a.kind = TKeptAction::Both;
  a.ours = aOurs;
  a.lite = aLite;
  return a;
}

TKeptAction both(const std::string& aSql) { return both(aSql, aSql); }

// A run of the kept statement with these values. aPortable false keeps KeptStep from comparing
// that run with SQLite.
TKeptAction run(std::vector<TValue> aValues, bool aPortable = true) {
  TKeptAction a;
  a.kind = TKeptAction::Run;
  a.values = std::move(aValues);
  a.portable = aPortable;
  return a;
}

// A step with no SQL: Begin, Rollback, Held or Swap.
TKeptAction plain(TKeptAction::Kind aKind) {
  TKeptAction a;
  a.kind = aKind;
  return a;
}

// A value of one of the kinds a client binds, for a parameter compared
// with integers and texts of digits.
TValue anyKind(TRng& aRng) {
  // n is 1..3, the same range as k1's a values (1, 2, 3) and c texts ('1', '2', '3'), so each kind
  // can match a row.
  const int n = 1 + aRng.below(3);
  // Six kinds are drawn with equal odds: integer, wide text, narrow text, real, NULL typed as
  // INTEGER, and untyped NULL.
  switch (aRng.below(6)) {
    case 0: return TValue::integer(n);
    case 1: return TValue::text(std::to_string(n));
    case 2: return narrowText(std::to_string(n));
    case 3: return TValue::real(n);
    case 4: return TValue::null();
    default: return untypedNull();
  }
}

}  // namespace

// Sets up k0 and k1 on both engines, then adds the steps of one scenario chosen by kind. It
// records the text to keep, a road name for statistics, and for data changes the table and the
// statements that restore it. It may also put schema changes that alter no answer before the last
// run.
TKept makeKept(TRng& aRng) {
  TKept k;
  std::vector<TKeptAction>& a = k.actions;
  // Kinds 0..3 are single scenarios, 4 and 5 share the rollback scenario (so it is drawn twice as
  // often), and 6 is the second-database scenario.
  const int kind = aRng.below(7);
  // A CHECK over y with a default and NOT NULL on x, but not where the
  // scenario alters k0: a renamed column keeps the CHECK reading its old
  // name (a finding of its own).
  a.push_back(both(kind == 1 || aRng.chance(70) ? "CREATE TABLE k0 (x VARCHAR(5), y INTEGER)"
                                   : "CREATE TABLE k0 (x VARCHAR(5) DEFAULT 'z' NOT NULL, y INTEGER, "
                                     "CONSTRAINT k0y CHECK (y > -100))"));
  // k0 holds either three rows with y 1..3, or two rows (no 'r', and so no y = 3).
  a.push_back(both(aRng.chance(50) ? "INSERT INTO k0 VALUES ('p', 1), ('q', 2), ('r', 3)"
                                   : "INSERT INTO k0 VALUES ('q', 2), ('p', 1)"));
  a.push_back(both("CREATE TABLE k1 (a INTEGER, c VARCHAR(5))"));
  a.push_back(both("INSERT INTO k1 VALUES (1, '1'), (3, '3'), (2, '2')"));
  switch (kind) {
    case 0: {
      k.road = "kept, view defined anew";
      // The views differ in column count, names, order and types, so defining kv anew changes the
      // shape under a statement prepared against the first view.
      static const std::vector<const char*> kViews = {
          "SELECT y AS a, y AS b FROM k0",       "SELECT y AS a, x AS b FROM k0",
          "SELECT x AS a FROM k0",               "SELECT y AS a FROM k0",
          "SELECT y AS a, x AS b, y + 10 AS c FROM k0", "SELECT x AS b, y AS a FROM k0 WHERE y > 1",
          "SELECT CAST(y AS DOUBLE PRECISION) AS a, x AS b FROM k0"};
      const int first = aRng.below(int(kViews.size()));
      // second is drawn from one fewer choice and stepped past first, so it never equals first.
      // With 7 views and first = 3, a draw of 3 becomes 4 and a draw of 5 becomes 6.
      int second = aRng.below(int(kViews.size()) - 1);
      if (second >= first) ++second;
      static const std::vector<const char*> kQueries = {
          "SELECT * FROM kv ORDER BY 1", "SELECT d.a FROM (SELECT a FROM kv WHERE a > ?) d ORDER BY 1",
          "SELECT COUNT(*) FROM kv", "SELECT a FROM kv ORDER BY a", "SELECT v.a, k1.c FROM kv v JOIN k1 ON v.a = k1.a"};
      k.text = pick(aRng, kQueries);
      // Only the derived-table query has a marker; it gets an integer 0 or 1. The same values go
      // to both runs, so only the view differs between them.
      const std::vector<TValue> values =
          k.text.find('?') != std::string::npos ? std::vector<TValue>{TValue::integer(aRng.below(2))} : std::vector<TValue>{};
      a.push_back(both(std::string("CREATE VIEW kv AS ") + kViews[std::size_t(first)]));
      a.push_back(run(values));
      a.push_back(both("DROP VIEW kv"));
      // One time in five the view stays dropped and the road is renamed. The later run then meets
      // a missing kv on both the kept and the fresh side.
      if (aRng.chance(80)) a.push_back(both(std::string("CREATE VIEW kv AS ") + kViews[std::size_t(second)]));
      else k.road = "kept, view dropped";
      a.push_back(run(values));
      break;
    }
    case 1: {
      k.road = "kept, table altered";
      static const std::vector<const char*> kQueries = {"SELECT * FROM k0 ORDER BY y",
                                                        "SELECT x, y FROM k0 WHERE y >= ? ORDER BY y",
                                                        "SELECT COUNT(*) FROM k0 WHERE y <> ?",
                                                        "SELECT k0.y, k1.c FROM k0 JOIN k1 ON k0.y = k1.a ORDER BY 1"};
      k.text = pick(aRng, kQueries);
      const std::vector<TValue> values =
          k.text.find('?') != std::string::npos ? std::vector<TValue>{TValue::integer(1 + aRng.below(2))} : std::vector<TValue>{};
      // The first run prepares the kept statement against the unaltered k0, since KeptStep keeps a
      // statement at its first run on a database.
      a.push_back(run(values));
      bool portable = true;
      switch (aRng.below(4)) {
        case 0:
          a.push_back(both(aRng.chance(50) ? "ALTER TABLE k0 ADD COLUMN z INTEGER" : "ALTER TABLE k0 ADD COLUMN z INTEGER DEFAULT 7"));
          if (aRng.chance(50)) a.push_back(both("UPDATE k0 SET z = y * 2"));
          a.push_back(run(values));
          // z is dropped again before the final run, so that run sees the starting columns once
          // more.
          a.push_back(both("ALTER TABLE k0 DROP COLUMN z"));
          break;
        case 1:
          // The middle run sees k0 without x. Then x returns as an INTEGER holding y + 100, so the
          // final run meets x with another type and other values.
          a.push_back(both("ALTER TABLE k0 DROP COLUMN x"));
          a.push_back(run(values));
          a.push_back(both("ALTER TABLE k0 ADD COLUMN x INTEGER"));
          a.push_back(both("UPDATE k0 SET x = y + 100"));
          break;
        case 2:
          // Ours and SQLite write a column rename differently. The middle run sees w in place of
          // y, and the rename back restores y for the last run.
          a.push_back(both("ALTER TABLE k0 ALTER COLUMN y RENAME TO w RESTRICT", "ALTER TABLE k0 RENAME COLUMN y TO w"));
          a.push_back(run(values));
          a.push_back(both("ALTER TABLE k0 ALTER COLUMN w RENAME TO y RESTRICT", "ALTER TABLE k0 RENAME COLUMN w TO y"));
          break;
        default:
          // Another type of the same column: SQLite has no such change.
          a.push_back(both(aRng.chance(50) ? "ALTER TABLE k0 ALTER COLUMN y CAST AS BIGINT RESTRICT"
                                           : "ALTER TABLE k0 ALTER COLUMN x CAST AS VARCHAR(20) RESTRICT",
                           ""));
          // SQLite ran nothing here (empty text), so its k0 no longer matches ours and the last
          // run is kept from SQLite.
          portable = false;
          break;
      }
      a.push_back(run(values, portable));
      break;
    }
    case 2: {
      k.road = "kept, table made again";
      a.push_back(both("CREATE TABLE kw (a INTEGER)"));
      a.push_back(both("INSERT INTO kw VALUES (1)"));
      static const std::vector<const char*> kQueries = {"SELECT a FROM k1 WHERE a IN (SELECT a FROM kw) ORDER BY a",
                                                        "SELECT a FROM k1 WHERE a = (SELECT MAX(a) FROM kw)",
                                                        "SELECT COUNT(*) FROM k1 WHERE a IN (SELECT a FROM kw)",
                                                        "DELETE FROM k1 WHERE a IN (SELECT a FROM kw)"};
      k.text = pick(aRng, kQueries);
      // A DELETE changes k1. Setting table and restore makes KeptStep put k1 back to its starting
      // rows around each fresh run, so the kept and fresh runs delete from the same rows.
      if (k.text[0] == 'D') {
        k.table = "k1";
        k.restore = {"DELETE FROM k1", "INSERT INTO k1 VALUES (1, '1'), (3, '3'), (2, '2')"};
      }
      a.push_back(run({}));
      a.push_back(both("DROP TABLE kw"));
      // Each pair is a column list and one row whose first value is 2, so the query's comparison
      // of k1.a with kw.a meets a column of another type after kw is made again.
      static const std::vector<std::pair<const char*, const char*>> kRemade = {
          {"a VARCHAR(5)", "'2'"}, {"a BIGINT", "2"}, {"a DOUBLE PRECISION", "2.0"}, {"a INTEGER, b INTEGER", "2, 5"}};
      const auto& remade = pick(aRng, kRemade);
      a.push_back(both(std::string("CREATE TABLE kw (") + remade.first + ")"));
      a.push_back(both(std::string("INSERT INTO kw VALUES (") + remade.second + ")"));
      // SQLite compares a text with an integer by its own affinities.
      a.push_back(run({}, remade.second[0] != '\''));
      break;
    }
    case 3: {
      k.road = "kept, parameters of other types";
      static const std::vector<const char*> kQueries = {
          "SELECT a FROM k1 WHERE c = ?", "SELECT COUNT(*) FROM k1 WHERE a > ?", "SELECT COALESCE(?, 'none') FROM k0",
          "SELECT a FROM k1 WHERE a = ? OR c = ?", "INSERT INTO k2 (a, b, c) VALUES (?, ?, ?)"};
      k.text = pick(aRng, kQueries);
      // The number of markers sets how many values each run binds. For example, "WHERE a = ? OR c
      // = ?" gives 2.
      const int markers = int(std::count(k.text.begin(), k.text.end(), '?'));
      // Only the INSERT text needs k2. It is made here, and restore empties it around each fresh
      // run.
      if (k.text[0] == 'I') {
        k.table = "k2";
        k.restore = {"DELETE FROM k2"};
        a.push_back(both("CREATE TABLE k2 (a INTEGER, b VARCHAR(10), c INTEGER)"));
      }
      const bool coalesce = k.text.find("COALESCE") != std::string::npos;
      // 2..4 runs, each with newly drawn values, so one kept statement meets several binding types
      // in a row.
      const int runs = 2 + aRng.below(3);
      for (int r = 0; r < runs; ++r) {
        std::vector<TValue> values;
        for (int m = 0; m < markers; ++m) {
          // For COALESCE, 60% of markers get a wide text, including a non-ASCII one, instead of a
          // value from anyKind.
          if (coalesce && aRng.chance(60)) {
            static const std::vector<const char*> kTexts = {"x", "longer text", "ab", "日本語のテキスト"};
            values.push_back(TValue::text(pick(aRng, kTexts)));
          } else {
            values.push_back(anyKind(aRng));
          }
        }
        // Between the first and second run, half the time, b is made again as an INTEGER, so later
        // texts bound to b meet a column of another type.
        if (k.table == "k2" && r == 1 && aRng.chance(50)) {
          a.push_back(both("ALTER TABLE k2 DROP COLUMN b"));
          a.push_back(both("ALTER TABLE k2 ADD COLUMN b INTEGER"));
        }
        a.push_back(run(values, false));
      }
      break;
    }
    case 4:
    case 5: {
      // held chooses between reading a cursor across the rollback and running inside the
      // transaction before the rollback.
      const bool held = aRng.chance(50);
      k.road = held ? "kept, cursor held across a rollback" : "kept, first run rolled back";
      static const std::vector<const char*> kQueries = {"SELECT a FROM k1 ORDER BY a",
                                                        "SELECT a, c FROM k1 WHERE a > ? ORDER BY a",
                                                        "SELECT c, COUNT(*) FROM k1 GROUP BY c"};
      k.text = pick(aRng, kQueries);
      const std::vector<TValue> values =
          k.text.find('?') != std::string::npos ? std::vector<TValue>{TValue::integer(aRng.below(2))} : std::vector<TValue>{};
      a.push_back(plain(TKeptAction::Begin));
      // The row with 9 is inserted only on ours, inside the transaction, and the rollback removes
      // it again before the last run.
      if (aRng.chance(50)) a.push_back(both("INSERT INTO k1 VALUES (9, '9')", ""));
      if (held) {
        TKeptAction h = plain(TKeptAction::Held);
        h.values = values;
        a.push_back(h);
      } else {
        // The run inside the transaction is not portable, and KeptStep also skips SQLite while a
        // transaction is open.
        a.push_back(run(values, false));
        a.push_back(plain(TKeptAction::Rollback));
      }
      a.push_back(run(values));
      break;
    }
    default: {
      k.road = "kept, same text on a second database";
      static const std::vector<const char*> kQueries = {"SELECT x, y FROM k0 ORDER BY 1", "SELECT COUNT(*) FROM k0 WHERE y > ?",
                                                        "SELECT y FROM k0 WHERE x = ?", "SELECT MAX(x) FROM k0"};
      k.text = pick(aRng, kQueries);
      // The kept statement is first prepared on the first database, with the value 1 when the text
      // has a marker.
      a.push_back(run(k.text.find('?') != std::string::npos ? std::vector<TValue>{TValue::integer(1)}
                                                             : std::vector<TValue>{}));
      // After the swap, k0 is made on the second database with other types. The run there is not
      // portable. Swapping back, the last run repeats on the first database, and KeptStep keeps
      // one statement per database.
      a.push_back(plain(TKeptAction::Swap));
      static const std::vector<std::pair<const char*, const char*>> kOther = {
          {"x INTEGER, y VARCHAR(5)", "(7, 'a'), (8, 'b')"},
          {"x VARCHAR(20), y DOUBLE PRECISION", "('long text here', 1.5), ('b', 2.5)"},
          {"y INTEGER, x INTEGER", "(5, 6)"}};
      const auto& other = pick(aRng, kOther);
      a.push_back(both(std::string("CREATE TABLE k0 (") + other.first + ")"));
      a.push_back(both(std::string("INSERT INTO k0 VALUES ") + other.second));
      a.push_back(run(k.text.find('?') != std::string::npos ? std::vector<TValue>{TValue::integer(1)}
                                                             : std::vector<TValue>{}, false));
      a.push_back(plain(TKeptAction::Swap));
      a.push_back(run(k.text.find('?') != std::string::npos ? std::vector<TValue>{TValue::integer(1)}
                                                             : std::vector<TValue>{}));
      break;
    }
  }
  // Before the last run, now and then, changes of the schema that change
  // no answer: an index made or dropped, a default, a constraint, a
  // trigger (ours only where SQLite has no such statement). Not inside a
  // transaction, nor between runs with parameters of other types (a
  // changed table makes the statement bind again, which would hide what
  // the types alone do).
  if ((kind <= 2 || kind == 6) && aRng.chance(60)) {
    // Collected apart and inserted just before the last run, so the earlier runs see the schema
    // unchanged.
    std::vector<TKeptAction> schema;
    if (aRng.chance(50)) {
      schema.push_back(both("CREATE INDEX k0x ON k0 (y)"));
      // The index is dropped with ours' table-qualified name or SQLite's plain one.
      if (aRng.chance(40)) schema.push_back(both("DROP INDEX k0.k0x", "DROP INDEX k0x"));
    }
    if (aRng.chance(40)) schema.push_back(both("CREATE INDEX k1x ON k1 (a)"));
    // Each group is run on ours only. Where a group has two statements, the second undoes the
    // first.
    static const std::vector<std::vector<const char*>> kOurs = {
        {"ALTER TABLE k0 ALTER COLUMN y SET DEFAULT 5"},
        {"ALTER TABLE k0 ALTER COLUMN x DROP DEFAULT"},
        {"ALTER TABLE k0 ALTER COLUMN x SET DEFAULT 'q'"},
        {"ALTER TABLE k0 ADD CONSTRAINT k0c CHECK (y < 1000)"},
        {"ALTER TABLE k0 ADD CONSTRAINT k0c CHECK (y < 1000)", "ALTER TABLE k0 DROP CONSTRAINT k0c"},
        {"CREATE TRIGGER k1t BEFORE INSERT ON k1 REFERENCING NEW ROW AS n FOR EACH ROW WHEN (n.a > 100) SET n.c = '0'"},
        {"CREATE TRIGGER k1t AFTER DELETE ON k1 FOR EACH ROW SET x = 1", "DROP TRIGGER k1t"}};
    // (x may be an INTEGER again in an altered k0: no text default then.)
    if (aRng.chance(60))
      for (const char* sql : pick(aRng, kOurs))
        if (kind != 1 || std::string(sql).find("'q'") == std::string::npos) schema.push_back(both(sql, ""));
    // Changes SQLite shares, undone before the run.
    if (aRng.chance(40)) {
      // A column added with a default and dropped again, so the run sees k0 as it was.
      schema.push_back(both("ALTER TABLE k0 ADD COLUMN w2 INTEGER DEFAULT 3"));
      schema.push_back(both("ALTER TABLE k0 DROP COLUMN w2"));
    }
    if (aRng.chance(30)) {
      schema.push_back(both("CREATE VIEW kq AS SELECT y FROM k0 WHERE y > 1"));
      schema.push_back(both("DROP VIEW kq"));
    }
    // SQLite's copy of the index has no DESC.
    if (aRng.chance(30)) schema.push_back(both("CREATE INDEX k0xy ON k0 (x, y DESC)", "CREATE INDEX k0xy ON k0 (x, y)"));
    // Finds the last Run from the end. base() - 1 turns the reverse iterator into one pointing at
    // that Run, so the schema steps go just before it. Each scenario pushes at least one Run, so
    // none is expected to be missing.
    const auto last = std::find_if(a.rbegin(), a.rend(), [](const TKeptAction& x) { return x.kind == TKeptAction::Run; });
    if (last != a.rend()) a.insert(last.base() - 1, schema.begin(), schema.end());
  }
  // SQLite is given the same text as ours.
  k.lite = k.text;
  return k;
}

// Writes the case as a readable script: the kept text, then each step as SQL or a comment line.
std::string keptText(const TKept& aKept) {
  std::string text = "-- a kept statement (" + aKept.road + "); prepared at its first run:\n--   " + aKept.text;
  for (const TKeptAction& a : aKept.actions) {
    switch (a.kind) {
      case TKeptAction::Both:
        text += "\n" + a.ours + ";" + (a.lite.empty() ? " -- ours only" : "");
        break;
      case TKeptAction::Run:
        text += "\n-- run the kept statement with (" + valuesText(a.values) + ")";
        break;
      case TKeptAction::Begin:
        text += "\n-- the database's transaction starts";
        break;
      case TKeptAction::Rollback:
        text += "\n-- the transaction is rolled back";
        break;
      case TKeptAction::Held:
        text += "\n-- run the kept statement with (" + valuesText(a.values) +
                "), the transaction rolled back, then its cursor read";
        break;
      case TKeptAction::Swap:
        text += "\n-- the other database of the session becomes the current one";
        break;
    }
  }
  return text;
}

// Plays the actions in order. At each run it compares the kept statement with a fresh preparation,
// with the text sent directly twice, and where portable with SQLite. It returns the first finding.
// Before returning, it rolls back any open transaction and swaps back to the first database, so
// the session is left as it started.
std::optional<TFinding> TRunner::KeptStep(const TKept& aKept, std::size_t aIndex) {
  // The kept statement of each database, made at its first run there.
  int kept[2] = {-1, -1};
  int db = 0;
  bool inside = false;
  // Before building a finding, undoes the open transaction and the swap, so the next step starts
  // on the first database and outside a transaction.
  const auto fail = [&](const std::string& aSignature, const std::string& aDetail) {
    if (inside) fOurs.Rollback();
    if (db) {
      fOurs.SwapDatabase();
      fLite.SwapDatabase();
    }
    TFinding f;
    f.step = aIndex;
    f.oracle = "kept";
    f.signature = aSignature;
    f.detail = aDetail;
    return std::optional<TFinding>(f);
  };
  // Only the DELETE and INSERT scenarios set a table. For them the table is read and compared
  // instead of the answer rows.
  const bool change = !aKept.table.empty();
  const std::string read = change ? "SELECT * FROM " + aKept.table : std::string();
  // When the text sorts by its first column, the first column is given to compareOutcomes as the
  // order key.
  TOrderSpec spec;
  if (aKept.text.find("ORDER BY 1") != std::string::npos || aKept.text.find("ORDER BY a") != std::string::npos ||
      aKept.text.find("ORDER BY y") != std::string::npos)
    spec.keys = {0};
  for (std::size_t i = 0; i < aKept.actions.size(); ++i) {
    const TKeptAction& a = aKept.actions[i];
    const std::string at = "action " + std::to_string(i + 1) + ": ";
    switch (a.kind) {
      case TKeptAction::Both: {
        if (fHook) fHook->Before(aIndex);
        const TOutcome ours = fOurs.Run(a.ours);
        if (fHook) fHook->After();
        // A set-up or schema step refused by ours is a finding of its own; SQLite's outcome for it
        // is not checked.
        if (!ours.ok) return fail("ours fails: " + errorShape(ours.error), at + a.ours + "\n  ours: " + ours.error);
        if (!a.lite.empty()) fLite.Run(a.lite);
        break;
      }
      case TKeptAction::Begin:
        if (std::string e = fOurs.StartTransaction(); !e.empty()) return fail("no transaction", e);
        inside = true;
        break;
      case TKeptAction::Rollback:
        if (std::string e = fOurs.Rollback(); !e.empty()) return fail("rollback fails", e);
        inside = false;
        break;
      case TKeptAction::Swap:
        fOurs.SwapDatabase();
        fLite.SwapDatabase();
        // db flips between 0 and 1 and selects which kept statement is in use.
        db = 1 - db;
        ++fStats.checks["kept, second database"];
        break;
      case TKeptAction::Run:
      case TKeptAction::Held: {
        if (fHook) fHook->Before(aIndex);
        std::string prepared;
        // Prepared once per database at its first run and reused by every later run there, across
        // the schema changes between them.
        if (kept[db] < 0) kept[db] = fOurs.Keep(aKept.text, prepared);
        // The fresh statement; a data change starts from the same rows for
        // both, and its table is read after each.
        const auto restore = [&] {
          for (const std::string& r : aKept.restore) fOurs.Run(r);
        };
        TOutcome fresh, freshRead;
        // Restore, run fresh, read the table, then restore again, so the kept run below starts
        // from the same rows the fresh one did.
        if (change) restore();
        std::string refused;
        // A new preparation at every run is the oracle. Its refusal text stands in as fresh's
        // error.
        if (const int once = fOurs.Keep(aKept.text, refused); once >= 0) {
          fresh = fOurs.RunKept(once, a.values);
        } else {
          fresh.error = refused;
        }
        if (change) {
          freshRead = fOurs.Run(read);
          restore();
        }
        TOutcome ours;
        if (kept[db] < 0) {
          // A kept statement that was never made reports its preparation refusal as its outcome,
          // which is then compared with fresh's.
          ours.error = prepared;
        } else if (a.kind == TKeptAction::Held) {
          // The callback rolls the transaction back while the cursor is open, so the read happens
          // after the rollback. The transaction is over afterwards, hence inside is set to false.
          ours = fOurs.RunKept(kept[db], a.values, [&] { fOurs.Rollback(); });
          inside = false;
        } else {
          ours = fOurs.RunKept(kept[db], a.values);
        }
        if (fHook) fHook->After();
        ++fStats.checks["kept"];
        ++fStats.checks[aKept.road];
        const std::string what = at + "run with (" + valuesText(a.values) + ")\n  ";
        // The text sent directly, as a client sends a text it does not
        // prepare, twice: the second send takes what the first left kept
        // (after the changes before this run, on this database).
        for (int send = 0; !change && a.kind == TKeptAction::Run && send < 2; ++send) {
          const TOutcome sent = fOurs.RunSent(aKept.text, a.values);
          ++fStats.checks["kept, sent"];
          if (sent.ok != fresh.ok)
            return fail(sent.ok ? "sent answers, fresh refuses" : "sent refuses, fresh answers: " + errorShape(sent.error),
                        what + "sent: " + (sent.ok ? showRows(sent.rows) : sent.error) +
                            "\n  fresh: " + (fresh.ok ? showRows(fresh.rows) : fresh.error));
          if (!sent.ok) {
            // Both sends refused, so only the kind of refusal must match fresh's; there are no
            // rows to compare.
            if (refusalKind(sent.error) != refusalKind(fresh.error))
              return fail("sent refusals differ", what + "sent: " + sent.error + "\n  fresh: " + fresh.error);
            continue;
          }
          if (auto f = compareOutcomes(aIndex, "kept", sent, fresh, spec, "fresh")) {
            f->detail = what + "sent " + std::to_string(send + 1) + ": " + f->detail;
            // The same undoing as fail, for a finding built by compareOutcomes.
            if (inside) fOurs.Rollback();
            if (db) {
              fOurs.SwapDatabase();
              fLite.SwapDatabase();
            }
            return f;
          }
        }
        // At least one side refused. If both refused with the same kind of refusal, the run passes
        // and nothing more is compared.
        if (!ours.ok || !fresh.ok) {
          if (ours.ok != fresh.ok)
            return fail(ours.ok ? "kept answers, fresh refuses" : "kept refuses, fresh answers: " + errorShape(ours.error),
                        what + "kept: " + (ours.ok ? showRows(ours.rows) : ours.error) +
                            "\n  fresh: " + (fresh.ok ? showRows(fresh.rows) : fresh.error));
          // The same kind of refusal (the first of several faults of a
          // text may differ: which comparison a type check meets first).
          if (refusalKind(ours.error) != refusalKind(fresh.error))
            return fail("refusals differ", what + "kept: " + ours.error + "\n  fresh: " + fresh.error);
          break;
        }
        if (change) {
          const TOutcome keptRead = fOurs.Run(read);
          // Both the number of changed rows and the table's rows as a multiset must match. With a
          // DELETE on k1, for example, both sides start from rows 1, 3, 2.
          if (ours.changed != fresh.changed || !sameMultiset(keptRead.rows, freshRead.rows))
            return fail("the table differs", what + "kept changed " + std::to_string(ours.changed) + ": " +
                                                 showRows(keptRead.rows) + "\n  fresh changed " +
                                                 std::to_string(fresh.changed) + ": " + showRows(freshRead.rows));
          break;
        }
        if (auto f = compareOutcomes(aIndex, "kept", ours, fresh, spec, "fresh")) {
          f->detail = what + f->detail;
          if (inside) fOurs.Rollback();
          if (db) {
            fOurs.SwapDatabase();
            fLite.SwapDatabase();
          }
          return f;
        }
        // SQLite is only asked for portable Run steps outside a transaction. Held runs and runs
        // inside a transaction never reach it.
        if (a.portable && !inside && a.kind == TKeptAction::Run) {
          // RunPrepared takes a list of value sets; this passes one set and takes its one outcome.
          const TOutcome lite = fLite.RunPrepared(aKept.lite, {a.values})[0];
          // A refusal from SQLite is not a finding; only its answers are compared.
          if (lite.ok) {
            ++fStats.checks["kept, sqlite"];
            if (auto f = compareOutcomes(aIndex, "kept", ours, lite, spec, "sqlite")) {
              f->detail = what + f->detail;
              if (db) {
                fOurs.SwapDatabase();
                fLite.SwapDatabase();
              }
              return f;
            }
          }
        }
        break;
      }
    }
  }
  // Any transaction still open at the end is rolled back, so the next step starts outside one.
  if (inside) fOurs.Rollback();
  return std::nullopt;
}

}  // namespace sqlfuzz
