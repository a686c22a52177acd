/*
 * Runs the interactive and scripted SQL shell on top of the engine. Run opens the folder, checking
 * an existing one through a separate read-only engine first. It then feeds lines from the
 * command-line statements, the terminal's line editor or a stream into FeedLine. FeedLine sends
 * dot commands to Command and everything else to a statement splitter, whose finished statements
 * go to Execute. Execute binds the stored parameters, opens the query, writes its rows through the
 * formatters in the current mode and reports failures with source, line and column. A Ctrl+C watch
 * and the statement loop share flags guarded by shMutex, so a cancel reaches only the statement
 * that is running.
 */
#include "dzShell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "dzResultFormat.h"
#include "dzStatementSplitter.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "nxdbClientLibrary.h"
#include "nxllBdeStrings.h"
#include "nxllException.h"
#include "nxsqlEngine.h"
#include "nxsrServerEngine.h"
#include "plDbConsts.h"
#include "plFileSystem.h"
#include "plLineEditor.h"
#include "plTerminal.h"

using platform::fromUtf8;
using platform::toUtf8;

namespace {

// The engine's code for the cancelled call.
constexpr TnxResult kDzCancelled = 15461;
// The engine's code for a table file another process holds.
constexpr TnxResult kDzFileAccess = 9221;
// What a table cell shows of a memo and a BLOB.
constexpr std::size_t kDzMemoChars = 40;
constexpr std::size_t kDzBlobBytes = 16;
// Put in front of every statement while .log is on. Its length is taken off engine positions
// reported on the statement's first line.
constexpr const char16_t kDzLogPragma[] = u"#L+ ";

// Engine exceptions carry their own code; any other exception maps to 0, and Failed leaves a 0
// code out of the message.
TnxResult dzCode(const std::exception& aFailure) {
  const auto* engine = dynamic_cast<const InxBaseException*>(&aFailure);
  return engine ? engine->ErrorCode() : 0;
}

std::string dzTrimText(const std::string& aText) {
  const std::size_t b = aText.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const std::size_t e = aText.find_last_not_of(" \t\r\n");
  return aText.substr(b, e - b + 1);
}

// The engine's message on one line: the client's "DazavAV: " prefixes, the
// code the shell prints beside it and empty "[no error code]" marks left out.
std::string dzMessage(const std::exception& aFailure) {
  std::string text = toUtf8(nxExceptionMessage(aFailure));
  // Removes every occurrence. The search restarts at the same index because the erase shifted the
  // rest of the text left.
  auto drop = [&](const std::string& aPart) {
    for (std::size_t at = text.find(aPart); at != std::string::npos; at = text.find(aPart, at))
      text.erase(at, aPart.size());
  };
  drop("DazavAV: ");
  drop("dazsql: ");
  drop(" [no error code]");
  // A trailing " [$" mark is cut off, with everything after it, only when the message ends in ']'.
  if (const std::size_t mark = text.rfind(" [$"); mark != std::string::npos && text.back() == ']') text.erase(mark);
  std::string out;
  // Folds the text onto one line: CRs are dropped, LFs become spaces and runs of spaces collapse
  // to one.
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return dzTrimText(out);
}

// Flushed on every call, so results appear at once even when stdout is a pipe.
void dzOut(const std::string& aText) {
  std::fwrite(aText.data(), 1, aText.size(), stdout);
  std::fflush(stdout);
}
// Flushes stdout first, so an error comes after the output before it when both streams go to the
// same place.
void dzErr(const std::string& aText) {
  std::fflush(stdout);
  std::fwrite(aText.data(), 1, aText.size(), stderr);
  std::fflush(stderr);
}

std::string dzTrim(const std::string& aText) { return dzTrimText(aText); }

// A name as an SQL string literal.
std::u16string dzSqlString(const std::string& aText) {
  // Each apostrophe is doubled, so it's becomes 'it''s' inside the catalog queries.
  std::u16string out = u"'";
  for (char16_t c : fromUtf8(aText)) {
    out += c;
    if (c == u'\'') out += c;
  }
  return out + u"'";
}

// "... at line L, pos P" in an engine message: its place in the statement.
bool dzEnginePlace(const std::string& aMessage, std::int32_t& aLine, std::int32_t& aPos) {
  const std::size_t at = aMessage.rfind("line ");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  const long line = std::strtol(aMessage.c_str() + at + 5, &end, 10);
  if (end == aMessage.c_str() + at + 5) return false;
  const char* rest = end;
  if (*rest == ',') ++rest;
  if (std::string_view(rest).substr(0, 5) != " pos ") return false;
  rest += 5;
  const long column = std::strtol(rest, &end, 10);
  if (end == rest || line < 1 || column < 1) return false;
  aLine = static_cast<std::int32_t>(line);
  aPos = static_cast<std::int32_t>(column);
  return true;
}

// The kind decides table alignment and whether JSON writes the value bare. The listed integer,
// float, currency and BCD types are numbers, boolean is its own kind, and every other type, dates
// included, is text.
TdzKind dzKindOf(platform::TFieldType aType) {
  using namespace platform;
  switch (aType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftExtended:
    case ftSingle:
      return TdzKind::number;
    case ftBoolean:
      return TdzKind::boolean;
    default:
      return TdzKind::text;
  }
}

// CellOf checks this before IsBlob, so memo types are read as strings and cut by characters in
// table mode rather than shown as hex.
bool dzIsMemo(platform::TFieldType aType) {
  using namespace platform;
  return aType == ftMemo || aType == ftWideMemo || aType == ftFmtMemo || aType == ftOraClob;
}

// Where statements come from: a name for messages and whether lines are
// typed at a terminal.
struct TdzSource {
  std::string name;
  bool terminal = false;
};

// Owns the engine components in the order they must go.
struct TdzEngine {
  // Both client libraries are initialized before any component is made, and the destructor
  // finalizes them after every component is gone.
  TdzEngine() {
    nxdbClientLibraryInitialize();
    nxSQLLibraryInitialize();
  }
  ~TdzEngine() {
    // Errors from closing are swallowed because the destructor goes on. The components are then
    // reset in the reverse order of Start: database first, SQL engine last.
    if (database) {
      try {
        database->Close();
      } catch (const std::exception&) {
      }
    }
    database.reset();
    session.reset();
    engine.reset();
    sqlEngine.reset();
    nxSQLLibraryFinalize();
    nxdbClientLibraryFinalize();
  }
  TdzEngine(const TdzEngine&) = delete;
  TdzEngine& operator=(const TdzEngine&) = delete;

  // Makes and opens the components on aFolder; raises what the engine raised.
  void Start(const std::string& aFolder, bool aReadOnly) {
    // Each component is wired to the one made before it: the SQL engine into the server engine,
    // the server engine into the session, the session into the database. Open comes last; if any
    // step throws, the components already made are left for the destructor.
    sqlEngine.reset(platform::create<TnxSqlEngine>(nullptr));
    engine.reset(platform::create<TnxServerEngine>(nullptr));
    engine->SetSqlEngine(sqlEngine.get());
    if (aReadOnly) {
      // The folder itself read-only: not even the transaction counter's file is written.
      TnxServerEngineOptions options = engine->Options();
      options.include(seoReadOnly);
      engine->SetOptions(options);
    }
    engine->SetActive(true);
    session.reset(platform::create<TnxSession>(nullptr));
    session->SetServerEngine(engine.get());
    // No deadline: a long statement ends by itself or by Ctrl+C.
    session->SetTimeout(0);
    database.reset(platform::create<TnxDatabase>(nullptr));
    database->SetSession(session.get());
    database->SetAliasPath(fromUtf8(aFolder));
    database->SetReadOnly(aReadOnly);
    database->Open();
  }

  TnxOwned<TnxSqlEngine> sqlEngine;
  TnxOwned<TnxServerEngine> engine;
  TnxOwned<TnxSession> session;
  TnxOwned<TnxDatabase> database;
};

class TdzShell {
 public:
  // Keeps a reference to the options, so they must outlive the shell; dzRunShell holds them for
  // the whole of Run.
  explicit TdzShell(const TdzOptions& aOptions) : shOptions(aOptions) {}
  int Run();

 private:
  // Start: the folder, the engine, the read-only look at every table.
  bool Open();
  bool CheckTables();
  // Input.
  void RunText(const std::string& aText, const TdzSource& aSource);
  void RunStream(std::FILE* aFile, const TdzSource& aSource);
  void RunTerminal();
  // One line of a source: a dot command or a piece of SQL.
  void FeedLine(TdzStatementSplitter& aSplitter, const std::string& aLine, std::int32_t aLine1,
                const TdzSource& aSource);
  void RunStatements(TdzStatementSplitter& aSplitter, bool aAtEnd, const TdzSource& aSource);
  bool Command(const std::string& aLine, const TdzSource& aSource, std::int32_t aLineNo);
  // Statements.
  void Execute(const TdzStatement& aStatement, const TdzSource& aSource);
  bool BindParams(TnxQuery& aQuery, std::string& aMissing);
  void ShowResult(TnxQuery& aQuery);
  TdzCell CellOf(platform::TField& aField);
  // Runs aSql for a dot command; the rows, or nullopt after a failure it reported.
  std::optional<std::vector<TdzRow>> Rows(const std::u16string& aSql, std::vector<TdzColumn>* aColumns = nullptr);
  void Failed(const TdzSource& aSource, std::int32_t aLine, std::int32_t aColumn, TnxResult aCode,
              const std::string& aMessage);
  // Commands.
  void Tables();
  void Schema(const std::string& aTable);
  void Indexes(const std::string& aTable, bool aUnderSchema);
  void Help();
  // Ctrl+C.
  void OnInterrupt();
  void StatementStarts();
  void StatementEnds();

  const TdzOptions& shOptions;
  TdzEngine shEngine;
  // Current output mode. Rows switches it to csv while it builds cells, so catalog values come
  // back uncut.
  TdzMode shMode = TdzMode::table;
  // Text shown for NULL in table and CSV output; empty until .nullvalue sets it.
  std::string shNull;
  bool shTimer = false;
  bool shLog = false;
  bool shQuit = false;
  // Once set by a failed statement or command, this flag stays set, and Run then returns 1.
  bool shFailed = false;
  // How many .read files are nested; Command caps it at 16.
  std::int32_t shReadDepth = 0;
  std::map<std::u16string, std::string> shParams;  // name (upper case) -> value as typed
  // Ctrl+C: guarded by shMutex.
  std::mutex shMutex;
  // True between StatementStarts and StatementEnds; a Ctrl+C can cancel only then.
  bool shRunning = false;
  // Set once a cancel has been sent for the current statement. A second Ctrl+C then sends nothing,
  // and StatementEnds knows it must absorb the cancel.
  bool shCancelled = false;
  // The watch's interrupt count when the last input line was taken. A higher count at
  // StatementStarts means a Ctrl+C came in between.
  std::uint64_t shInterruptsAtInput = 0;
  // Run sets this to its local watch around the input loop and clears it again before the watch is
  // destroyed.
  platform::InterruptWatch* shWatch = nullptr;
};

// --- start --------------------------------------------------------------------------

bool TdzShell::Open() {
  // found is 0 when the path exists; info is read only in that case.
  platform::FileSystem& fs = platform::currentFileSystem();
  platform::PathInfo info;
  const std::string& folder = shOptions.folder;
  const int found = fs.pathInfo(folder, info);
  // A path that is a file is refused before any engine starts.
  if (found == 0 && !info.isDirectory) {
    dzErr("dazsql: '" + folder + "' is a file, not a database folder; nothing was written\n");
    return false;
  }
  // A missing folder is made only with --create, and the table check is then skipped because the
  // folder holds nothing yet.
  if (found != 0) {
    if (!shOptions.create) {
      dzErr("dazsql: there is no database folder '" + folder + "' (--create makes a new one); nothing was written\n");
      return false;
    }
    if (const int made = fs.createDirectories(folder); made != 0) {
      dzErr("dazsql: cannot make the database folder '" + folder + "': error " + std::to_string(made) + "\n");
      return false;
    }
  }
  // An existing folder is first looked at through a read-only engine of its
  // own, which writes nothing: a folder that cannot be used stays as it was.
  if (found == 0 && !CheckTables()) return false;
  try {
    shEngine.Start(folder, shOptions.readOnly);
  } catch (const std::exception& e) {
    dzErr("dazsql: cannot open the database folder '" + folder + "': error " + std::to_string(dzCode(e)) + ": " +
          dzMessage(e) + "\n");
    return false;
  }
  return true;
}

bool TdzShell::CheckTables() {
  const std::string& folder = shOptions.folder;
  // A separate, short-lived engine, torn down when this method returns and so before shEngine
  // starts on the same folder.
  TdzEngine look;
  TnxOwned<platform::TStringList> names(platform::create<platform::TStringList>());
  try {
    look.Start(folder, true);
    look.database->GetTableNames(names.get());
  } catch (const std::exception& e) {
    dzErr("dazsql: cannot open the database folder '" + folder + "': error " + std::to_string(dzCode(e)) + ": " +
          dzMessage(e) + "; nothing was written\n");
    return false;
  }
  // Each table is opened read-only and shared, then freed at once; the first one that fails stops
  // the check. A failure without an engine code still counts, as -1.
  for (int i = 0; i < names->count(); ++i) {
    const std::u16string name = names->strings(i);
    TnxAbstractCursor* cursor = nullptr;
    TnxResult code = 0;
    std::string text;
    try {
      code = look.database->AbstractDatabase()->CursorOpen(cursor, name, u"", omReadOnly, smShared, 0, u"", 0, false,
                                                           {}, 0, nullptr);
    } catch (const std::exception& e) {
      code = dzCode(e);
      text = dzMessage(e);
      if (code == 0) code = -1;
    }
    if (cursor) platform::TObject::free(cursor);
    if (code == 0) continue;
    // Without an engine message, the text is looked up from the code in the engine's error
    // strings.
    if (text.empty()) text = toUtf8(nxGetErrorString(code));
    // The file-access code gets its own advice, because another program holds the table open.
    if (code == kDzFileAccess) {
      dzErr("dazsql: the database folder '" + folder + "' is in use by another program (table '" + toUtf8(name) +
            "' is held open): error " + std::to_string(code) + ": " + text +
            "\ndazsql: end that program first; nothing was written\n");
    } else {
      dzErr("dazsql: '" + folder + "' holds a file that is not a readable database table ('" + toUtf8(name) +
            "'): error " + std::to_string(code) + ": " + text + "; nothing was written\n");
    }
    return false;
  }
  return true;
}

// --- input --------------------------------------------------------------------------

int TdzShell::Run() {
  // Exit status: 2 when the folder cannot be opened, 1 when anything later failed, 0 otherwise.
  if (!Open()) return 2;
  // While it exists, the watch calls OnInterrupt on each Ctrl+C. shWatch points at it only until
  // the input loop ends.
  platform::InterruptWatch watch([this] { OnInterrupt(); });
  shWatch = &watch;
  // Command-line statements take the place of terminal and stdin input. Each argument is its own
  // source, so an error reads "argument 2:LINE:COL".
  if (!shOptions.statements.empty()) {
    for (std::size_t i = 0; i < shOptions.statements.size() && !shQuit; ++i)
      RunText(shOptions.statements[i], {"argument " + std::to_string(i + 1), false});
  } else if (platform::isTerminal(platform::StandardStream::input)) {
    RunTerminal();
  } else {
    RunStream(stdin, {"stdin", false});
  }
  shWatch = nullptr;
  return shFailed ? 1 : 0;
}

void TdzShell::RunText(const std::string& aText, const TdzSource& aSource) {
  TdzStatementSplitter splitter;
  std::int32_t lineNo = 0;
  std::size_t at = 0;
  // Splits on LF only. at <= size lets text ending in a newline feed a final empty line, and the
  // loop breaks after a last piece without a newline. For example, "a;\nb;" feeds "a;" and then
  // "b;".
  while (at <= aText.size() && !shQuit) {
    std::size_t end = aText.find('\n', at);
    const std::string line = aText.substr(at, end == std::string::npos ? std::string::npos : end - at);
    ++lineNo;
    {
      // Each line resets the interrupt baseline, so only a Ctrl+C pressed after this line was
      // taken can cancel the statements it completes.
      std::lock_guard<std::mutex> lock(shMutex);
      shInterruptsAtInput = shWatch ? shWatch->Count() : 0;
    }
    FeedLine(splitter, line, lineNo, aSource);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // A final call with aAtEnd set follows the last line, unless .quit or -bail stopped the input
  // first.
  if (!shQuit) RunStatements(splitter, true, aSource);
}

void TdzShell::RunStream(std::FILE* aFile, const TdzSource& aSource) {
  TdzStatementSplitter splitter;
  std::int32_t lineNo = 0;
  std::string line;
  while (!shQuit) {
    {
      std::lock_guard<std::mutex> lock(shMutex);
      shInterruptsAtInput = shWatch ? shWatch->Count() : 0;
    }
    line.clear();
    bool got = false;
    for (;;) {
      // Reads byte by byte up to LF. A read cut short by a signal, such as a Ctrl+C arriving, is
      // retried rather than taken as the end of input.
      const int c = std::fgetc(aFile);
      if (c == EOF) {
        if (std::ferror(aFile) && errno == EINTR) {
          std::clearerr(aFile);
          continue;
        }
        break;
      }
      got = true;
      if (c == '\n') break;
      line += static_cast<char>(c);
    }
    // got is false only when EOF came before any byte, so a last line without an LF is still fed.
    if (!got) break;
    // A CR before the LF is dropped, so CRLF files split the same way as LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FeedLine(splitter, line, ++lineNo, aSource);
  }
  if (!shQuit) RunStatements(splitter, true, aSource);
}

void TdzShell::RunTerminal() {
  std::string history;
  // History goes to a file in HOME only when HOME is set and not empty; otherwise the editor gets
  // an empty path.
  if (const char* home = std::getenv("HOME"); home && *home) history = std::string(home) + "/.dazsql_history";
  platform::LineEditor editor("dazsql", history);
  const TdzSource source{"input", true};
  dzOut("dazsql: " + shOptions.folder + (shOptions.readOnly ? " (read-only)" : "") +
        "; .help lists the commands, Ctrl+D ends\n");
  TdzStatementSplitter splitter;
  std::int32_t lineNo = 0;
  std::string line;
  while (!shQuit) {
    {
      std::lock_guard<std::mutex> lock(shMutex);
      shInterruptsAtInput = shWatch->Count();
    }
    // The continuation prompt shows while the splitter holds part of a statement.
    const auto outcome = editor.ReadLine(splitter.Blank() ? "dazsql> " : "   ...> ", line);
    if (outcome == platform::LineEditor::Outcome::end) break;
    // A Ctrl+C at the prompt throws away the half-typed statement instead of ending the shell.
    if (outcome == platform::LineEditor::Outcome::interrupted) {
      splitter.Clear();
      continue;
    }
    editor.Remember(line);
    FeedLine(splitter, line, ++lineNo, source);
  }
  // On Ctrl+D a newline moves past the prompt before any leftover statement runs.
  if (!shQuit) {
    dzOut("\n");
    RunStatements(splitter, true, source);
  }
}

void TdzShell::FeedLine(TdzStatementSplitter& aSplitter, const std::string& aLine, std::int32_t aLineNo,
                        const TdzSource& aSource) {
  // A line that starts with '.' is a command only when no statement is pending; inside a statement
  // the same line is SQL text. The splitter is cleared before the command runs.
  if (aSplitter.Blank()) {
    const std::string trimmed = dzTrim(aLine);
    if (!trimmed.empty() && trimmed[0] == '.') {
      aSplitter.Clear();
      // A failed command counts as a failure, and with -bail it also stops the input.
      if (!Command(trimmed, aSource, aLineNo)) {
        shFailed = true;
        if (shOptions.bail) shQuit = true;
      }
      return;
    }
  }
  // The line's LF is put back so that the splitter sees line breaks, with aLineNo marking where
  // the line starts. Any statements the line completes run at once.
  aSplitter.Append(fromUtf8(aLine + "\n"), aLineNo);
  RunStatements(aSplitter, false, aSource);
}

void TdzShell::RunStatements(TdzStatementSplitter& aSplitter, bool aAtEnd, const TdzSource& aSource) {
  for (const TdzStatement& statement : aSplitter.Take(aAtEnd)) {
    if (shQuit) return;
    Execute(statement, aSource);
  }
}

// --- statements ---------------------------------------------------------------------

void TdzShell::Failed(const TdzSource& aSource, std::int32_t aLine, std::int32_t aColumn, TnxResult aCode,
                      const std::string& aMessage) {
  shFailed = true;
  // The location has the form source:line:column, e.g. "stdin:3:14: error: ...", and the code is
  // added only when it is not 0.
  std::string where = aSource.name + ":" + std::to_string(aLine) + ":" + std::to_string(aColumn) + ": error";
  if (aCode != 0) where += " " + std::to_string(aCode);
  dzErr(where + ": " + aMessage + "\n");
  if (shOptions.bail) shQuit = true;
}

bool TdzShell::BindParams(TnxQuery& aQuery, std::string& aMissing) {
  platform::TParams& params = aQuery.Params();
  // Every parameter in the query must have a stored value; the first one without a value stops the
  // binding and is reported by its name as written.
  for (int i = 0; i < params.Count(); ++i) {
    platform::TParam& param = params.Items(i);
    std::u16string key = param.Name();
    // Names are matched in ASCII upper case, the same folding .param set applies to its keys, so
    // :id and :ID share one value.
    for (char16_t& c : key)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    const auto found = shParams.find(key);
    if (found == shParams.end()) {
      aMissing = toUtf8(param.Name());
      return false;
    }
    const std::string& value = found->second;
    char* end = nullptr;
    // Values are tried in this order: NULL or null, a quoted string, a whole number, a real
    // number, and last the text as typed. For example, '12' binds the string 12, 12 an integer,
    // 1e3 a float and abc the string abc.
    if (value == "NULL" || value == "null") {
      param.SetAsWideString(u"");
      param.Clear();
      continue;
    }
    // Inside the quotes a doubled apostrophe becomes one, so 'it''s' binds it's.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      std::string text;
      for (std::size_t k = 1; k + 1 < value.size(); ++k) {
        text += value[k];
        if (value[k] == '\'' && k + 2 < value.size() && value[k + 1] == '\'') ++k;
      }
      param.SetAsWideString(fromUtf8(text));
      continue;
    }
    // strtoll must use up the whole value for it to count as an integer; 1.5 or 1e3 falls through
    // to strtod, and 12abc falls through to the plain string.
    const long long whole = std::strtoll(value.c_str(), &end, 10);
    if (!value.empty() && end == value.c_str() + value.size()) {
      param.SetAsLargeInt(whole);
      continue;
    }
    const double real = std::strtod(value.c_str(), &end);
    if (!value.empty() && end == value.c_str() + value.size()) {
      param.SetAsFloat(real);
      continue;
    }
    param.SetAsWideString(fromUtf8(value));
  }
  return true;
}

TdzCell TdzShell::CellOf(platform::TField& aField) {
  TdzCell cell;
  if (aField.IsNull()) {
    cell.null = true;
    return cell;
  }
  const platform::TFieldType type = aField.DataType();
  // Only table mode shortens memos and BLOBs; Rows switches to csv so that catalog values come
  // back whole.
  const bool cut = shMode == TdzMode::table;
  if (dzIsMemo(type)) {
    const std::u16string text = aField.AsString();
    cell.text = cut ? dzCutMemo(text, kDzMemoChars) : toUtf8(text);
  } else if (aField.IsBlob() || type == platform::ftBytes || type == platform::ftVarBytes) {
    // Byte values become an X'..' hex literal; in table mode only the first 16 bytes are shown,
    // followed by the byte count.
    const std::vector<std::uint8_t> bytes = aField.AsBytes();
    cell.text = cut ? dzCutBlob(bytes, kDzBlobBytes) : "X'" + dzHex(bytes) + "'";
  } else if (type == platform::ftBoolean) {
    cell.text = aField.AsBoolean() ? "true" : "false";
  } else {
    cell.text = toUtf8(aField.AsString());
  }
  return cell;
}

void TdzShell::ShowResult(TnxQuery& aQuery) {
  std::vector<TdzColumn> columns;
  std::vector<platform::TField*> fields;
  for (int i = 0; i < aQuery.FieldCount(); ++i) {
    platform::TField* field = aQuery.Fields().Fields(i);
    // A column hidden from clients (an ORDER BY column not selected) is no
    // part of the answer.
    if (!field->Visible()) continue;
    fields.push_back(field);
    columns.push_back({toUtf8(field->FieldName()), dzKindOf(field->DataType())});
  }
  std::vector<TdzRow> rows;
  std::int64_t count = 0;
  // CSV and JSON rows are written as they are read. Table mode must gather every row first,
  // because the column widths depend on all the cells.
  if (shMode == TdzMode::csv) dzOut(dzFormatCsvHeader(columns));
  for (aQuery.First(); !aQuery.Eof(); aQuery.Next()) {
    TdzRow row;
    for (platform::TField* field : fields) row.push_back(CellOf(*field));
    ++count;
    if (shMode == TdzMode::table)
      rows.push_back(std::move(row));
    else if (shMode == TdzMode::csv)
      dzOut(dzFormatCsvRow(row, shNull));
    else
      dzOut(dzFormatJsonRow(columns, row));
  }
  if (shMode == TdzMode::table) {
    // The count line follows the table: "(1 row)" or "(N rows)".
    dzOut(dzFormatTable(columns, rows, shNull) + "(" + std::to_string(count) + (count == 1 ? " row)\n" : " rows)\n"));
  }
}

void TdzShell::Execute(const TdzStatement& aStatement, const TdzSource& aSource) {
  TnxOwned<TnxQuery> query(platform::create<TnxQuery>(nullptr));
  query->SetName(u"dazsql");
  query->SetDatabase(shEngine.database.get());
  const std::u16string prefix = shLog ? kDzLogPragma : u"";
  const auto started = std::chrono::steady_clock::now();
  bool ran = false;
  try {
    query->SQL().setText(prefix + aStatement.text);
    std::string missing;
    // Binding comes before StatementStarts, so a missing parameter fails without a running flag to
    // clear.
    if (!BindParams(*query, missing)) {
      Failed(aSource, aStatement.line, aStatement.column, 0,
             "the parameter :" + missing + " has no value (.param set :" + missing + " VALUE gives it one)");
      return;
    }
    StatementStarts();
    bool hasResult = true;
    // Open raising EAbort is taken as a statement without a result set; that case succeeds with no
    // rows to show.
    try {
      query->Open();
    } catch (const platform::EAbort&) {
      hasResult = false;  // a statement without a result set
    }
    if (hasResult) ShowResult(*query);
    ran = true;
    StatementEnds();
    if (shLog) {
      for (int i = 0; i < query->Log().count(); ++i) dzOut("-- log: " + toUtf8(query->Log().strings(i)) + "\n");
    }
    // Affected-row counts are shown only in table mode, and only when the count is positive.
    if (!hasResult && shMode == TdzMode::table && query->RowsAffected() > 0)
      dzOut("(" + std::to_string(query->RowsAffected()) + (query->RowsAffected() == 1 ? " row" : " rows") +
            " affected)\n");
  } catch (const std::exception& e) {
    // Clears the running state unless the query already got that far. When setText throws before
    // StatementStarts, this call only resets the flags.
    if (!ran) StatementEnds();
    const std::string message = dzMessage(e);
    std::int32_t line = aStatement.line, column = aStatement.column;
    std::int32_t at = 0, pos = 0;
    if (dzEnginePlace(message, at, pos)) {
      if (at == 1) pos -= static_cast<std::int32_t>(prefix.size());
      line = aStatement.line + at - 1;
      column = at == 1 ? aStatement.column + pos - 1 : pos;
      if (column < 1) column = 1;
    }
    TnxResult code = dzCode(e);
    std::string text = message;
    // A cancelled statement is marked as such, so the message shows it was stopped by Ctrl+C.
    if (code == kDzCancelled) text = "interrupted (Ctrl+C): " + message;
    Failed(aSource, line, column, code, text);
    if (shLog) {
      for (int i = 0; i < query->Log().count(); ++i) dzOut("-- log: " + toUtf8(query->Log().strings(i)) + "\n");
    }
  }
  if (shTimer) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "Run Time: %.3f s\n", seconds);
    dzOut(buf);
  }
}

// --- Ctrl+C -------------------------------------------------------------------------

void TdzShell::OnInterrupt() {
  // Runs on the watch's side. A Ctrl+C while no statement runs, or after a cancel has already been
  // sent, does nothing here; the interrupt-count check in StatementStarts catches one that lands
  // just before a statement.
  std::lock_guard<std::mutex> lock(shMutex);
  if (!shRunning || shCancelled) return;
  shCancelled = true;
  shEngine.session->CancelProcessing();
}

void TdzShell::StatementStarts() {
  std::lock_guard<std::mutex> lock(shMutex);
  // The cancel flag starts clear for each new statement.
  shRunning = true;
  shCancelled = false;
  // A Ctrl+C after the statement's last line was read and before now.
  if (shWatch && shWatch->Count() != shInterruptsAtInput) {
    shCancelled = true;
    shEngine.session->CancelProcessing();
  }
}

void TdzShell::StatementEnds() {
  bool absorb = false;
  {
    std::lock_guard<std::mutex> lock(shMutex);
    shRunning = false;
    absorb = shCancelled;
    shCancelled = false;
    // The new baseline stops a Ctrl+C already counted during this statement from cancelling the
    // next one.
    shInterruptsAtInput = shWatch ? shWatch->Count() : 0;
  }
  // A cancel that came after the statement's last engine call would hit the
  // next statement: one harmless call takes it.
  if (absorb) {
    try {
      shEngine.database->InTransaction();
    } catch (const std::exception&) {
    }
  }
}

// --- dot commands -------------------------------------------------------------------

std::optional<std::vector<TdzRow>> TdzShell::Rows(const std::u16string& aSql, std::vector<TdzColumn>* aColumns) {
  TnxOwned<TnxQuery> query(platform::create<TnxQuery>(nullptr));
  query->SetName(u"dazsql");
  query->SetDatabase(shEngine.database.get());
  // With parameter checking off, the catalog text is not searched for :names, so there is nothing
  // to bind.
  query->SetParamCheck(false);
  std::vector<TdzRow> rows;
  try {
    query->SQL().setText(aSql);
    query->Open();
    std::vector<platform::TField*> fields;
    for (int i = 0; i < query->FieldCount(); ++i)
      if (query->Fields().Fields(i)->Visible()) fields.push_back(query->Fields().Fields(i));
    if (aColumns) {
      aColumns->clear();
      for (platform::TField* f : fields) aColumns->push_back({toUtf8(f->FieldName()), dzKindOf(f->DataType())});
    }
    // Switches to csv only while the cells are built, so memos and BLOBs come back uncut.
    const TdzMode mode = std::exchange(shMode, TdzMode::csv);  // uncut values
    for (query->First(); !query->Eof(); query->Next()) {
      TdzRow row;
      for (platform::TField* f : fields) row.push_back(CellOf(*f));
      rows.push_back(std::move(row));
    }
    shMode = mode;
  } catch (const std::exception& e) {
    // Reported without a source place; each caller decides whether the failure marks the command
    // failed.
    dzErr("dazsql: error " + std::to_string(dzCode(e)) + ": " + dzMessage(e) + "\n");
    return std::nullopt;
  }
  return rows;
}

void TdzShell::Tables() {
  const auto rows = Rows(u"SELECT TABLE_NAME FROM #TABLES ORDER BY TABLE_NAME");
  if (!rows) {
    shFailed = true;
    return;
  }
  // One name per line, with no table frame, whatever the mode is.
  for (const TdzRow& row : *rows) dzOut(row[0].text + "\n");
}

void TdzShell::Indexes(const std::string& aTable, bool aUnderSchema) {
  const auto indices = Rows(u"SELECT INDEX_NAME, INDEX_ALLOWSDUPS, INDEX_ISDEFAULT FROM #INDICES WHERE TABLE_NAME = " +
                            dzSqlString(aTable) + u" ORDER BY INDEX_INDEX");
  // Both catalog queries run even when the first one fails. Segments are matched to their index by
  // name, in segment order.
  const auto segments = Rows(
      u"SELECT INDEX_NAME, SEGMENT_FIELD, SEGMENT_ASCENDING, SEGMENT_IGNORECASE FROM #INDEXFIELDS WHERE "
      u"TABLE_NAME = " +
      dzSqlString(aTable) + u" ORDER BY INDEX_INDEX, SEGMENT_INDEX");
  if (!indices || !segments) {
    shFailed = true;
    return;
  }
  for (const TdzRow& index : *indices) {
    std::string fields;
    for (const TdzRow& segment : *segments) {
      if (segment[0].text != index[0].text) continue;
      if (!fields.empty()) fields += ", ";
      fields += segment[1].text;
      // SEGMENT_ASCENDING false adds DESC and SEGMENT_IGNORECASE true adds IGNORE CASE; a
      // descending index on NAME prints "IDX (NAME DESC)".
      if (segment[2].text == "false") fields += " DESC";
      if (segment[3].text == "true") fields += " IGNORE CASE";
    }
    if (fields.empty()) continue;  // the sequential access index: no key
    std::string line = aUnderSchema ? "  INDEX " : "";
    line += index[0].text + " (" + fields + ")";
    // INDEX_ALLOWSDUPS text that begins with NO marks the index as unique.
    if (index[1].text.rfind("NO", 0) == 0) line += " UNIQUE";
    if (index[2].text == "true") line += " DEFAULT";
    dzOut(line + "\n");
  }
}

void TdzShell::Schema(const std::string& aTable) {
  std::vector<std::string> tables;
  // Without a name, every table in the catalog is listed, in name order.
  if (aTable.empty()) {
    const auto rows = Rows(u"SELECT TABLE_NAME FROM #TABLES ORDER BY TABLE_NAME");
    if (!rows) {
      shFailed = true;
      return;
    }
    for (const TdzRow& row : *rows) tables.push_back(row[0].text);
  } else {
    tables.push_back(aTable);
  }
  for (const std::string& table : tables) {
    const auto fields = Rows(
        u"SELECT FIELD_NAME, FIELD_TYPE_SQL, FIELD_REQUIRED, FIELD_DEFAULTVALUE, FIELD_UNITS, FIELD_DECIMALS FROM "
        u"#FIELDS WHERE TABLE_NAME = " +
        dzSqlString(table) + u" ORDER BY FIELD_INDEX");
    if (!fields) {
      shFailed = true;
      return;
    }
    // A table with no fields is taken as absent, and the first such table stops the listing.
    if (fields->empty()) {
      dzErr("dazsql: no table '" + table + "'\n");
      shFailed = true;
      return;
    }
    dzOut("TABLE " + table + "\n");
    for (const TdzRow& f : *fields) {
      std::string line = "  " + f[0].text + " " + f[1].text;
      // Character types with their length, exact numbers with their scale.
      const bool character = f[1].text.find("CHAR") != std::string::npos;
      const bool exact =
          f[1].text.find("NUMERIC") != std::string::npos || f[1].text.find("DECIMAL") != std::string::npos;
      // FIELD_UNITS gives a character type its length and NUMERIC/DECIMAL its precision, with
      // FIELD_DECIMALS as the scale; nothing is added when the units are 0. For example, NUMERIC
      // with 10 and 2 prints NUMERIC(10,2).
      if (character && f[4].text != "0") line += "(" + f[4].text + ")";
      if (exact && f[4].text != "0") line += "(" + f[4].text + "," + f[5].text + ")";
      if (f[2].text == "true") line += " NOT NULL";
      if (!f[3].null && !f[3].text.empty()) line += " DEFAULT " + f[3].text;
      dzOut(line + "\n");
    }
    Indexes(table, true);
    const auto checks = Rows(
        u"SELECT CHECK_CONSTRAINT_NAME, CHECK_CONSTRAINT_CHECK_CLAUSE FROM #CHECK_CONSTRAINTS WHERE "
        u"CHECK_CONSTRAINT_TABLE_NAME = " +
        dzSqlString(table));
    // When a constraint query fails, Rows reports it and that section is left out, but the command
    // is not marked failed.
    if (checks)
      for (const TdzRow& c : *checks) dzOut("  CONSTRAINT " + c[0].text + " CHECK (" + c[1].text + ")\n");
    const auto keys = Rows(
        u"SELECT FK_CONSTRAINT_NAME, FK_CONSTRAINT_REFERENCES_TABLE_NAME, FK_CONSTRAINT_UPDATE_RULE, "
        u"FK_CONSTRAINT_DELETE_RULE FROM #FOREIGNKEY_CONSTRAINTS WHERE FK_CONSTRAINT_TABLE_NAME = " +
        dzSqlString(table));
    const auto from = Rows(
        u"SELECT FK_CONSTRAINT_NAME, FK_CONSTRAINT_REFERENCING_COLUMNS_NAME FROM "
        u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS WHERE FK_CONSTRAINT_TABLE_NAME = " +
        dzSqlString(table) + u" ORDER BY FK_CONSTRAINT_REFERENCING_COLUMNS_INDEX");
    const auto to = Rows(
        u"SELECT FK_CONSTRAINT_NAME, FK_CONSTRAINT_REFERENCED_COLUMNS_NAME FROM "
        u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS WHERE FK_CONSTRAINT_TABLE_NAME = " +
        dzSqlString(table) + u" ORDER BY FK_CONSTRAINT_REFERENCED_COLUMNS_INDEX");
    // The columns of one constraint, in order.
    auto columnsOf = [](const std::optional<std::vector<TdzRow>>& aRows, const std::string& aName) {
      // When a column query fails, the list is empty.
      std::string list;
      if (!aRows) return list;
      for (const TdzRow& row : *aRows) {
        if (row[0].text != aName) continue;
        if (!list.empty()) list += ", ";
        list += row[1].text;
      }
      return list;
    };
    if (keys)
      for (const TdzRow& k : *keys)
        dzOut("  CONSTRAINT " + k[0].text + " FOREIGN KEY (" + columnsOf(from, k[0].text) + ") REFERENCES " +
              k[1].text + " (" + columnsOf(to, k[0].text) + ") ON UPDATE " + k[2].text + " ON DELETE " + k[3].text +
              "\n");
  }
}

void TdzShell::Help() {
  dzOut(
      "Statements end with ';' and may span lines. Commands:\n"
      ".help                    this list\n"
      ".quit                    end the shell (Ctrl+D does too)\n"
      ".tables                  the tables of the database\n"
      ".schema [TABLE]          columns with types, indices and constraints\n"
      ".indexes TABLE           the indices of a table with their fields\n"
      ".mode table|csv|json     how results are written (csv: RFC 4180; json: one object per row)\n"
      ".nullvalue TEXT          what a NULL shows as (table and csv)\n"
      ".timer on|off            the time of each statement\n"
      ".log on|off              the statement's log lines (the plan's choices), marked '-- log:'\n"
      ".param set :NAME VALUE   a parameter for the next statements ('text', 12, 1.5, NULL)\n"
      ".param clear             forget every parameter\n"
      ".read FILE               run the statements and commands of a file\n"
      "Ctrl+C stops a running statement.\n");
}

bool TdzShell::Command(const std::string& aLine, const TdzSource& aSource, std::int32_t aLineNo) {
  // Splits on spaces and tabs. words[0] is the command, because FeedLine sends only trimmed lines
  // that start with '.'.
  std::vector<std::string> words;
  {
    std::size_t at = 0;
    while (at < aLine.size()) {
      while (at < aLine.size() && (aLine[at] == ' ' || aLine[at] == '\t')) ++at;
      if (at >= aLine.size()) break;
      std::size_t end = at;
      while (end < aLine.size() && aLine[end] != ' ' && aLine[end] != '\t') ++end;
      words.push_back(aLine.substr(at, end - at));
      at = end;
    }
  }
  const std::string& name = words[0];
  // Finds each of the first aWord words in turn, starting where the previous one ended, then trims
  // what follows. For example, ".param set :x 'a b'" with 3 gives "'a b'", keeping the inner
  // space.
  auto rest = [&](std::size_t aWord) {
    // The text after the first aWord words, as typed.
    std::size_t at = 0;
    for (std::size_t w = 0; w < aWord; ++w) {
      at = aLine.find(words[w], at) + words[w].size();
    }
    return dzTrim(aLine.substr(std::min(at, aLine.size())));
  };
  auto onOff = [&](bool& aFlag) {
    if (words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
      aFlag = words[1] == "on";
      return true;
    }
    dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: " + name + " takes on or off\n");
    return false;
  };
  if (name == ".quit" || name == ".exit") {
    shQuit = true;
    return true;
  }
  if (name == ".help") {
    Help();
    return true;
  }
  if (name == ".tables") {
    // .tables fails only when it sets the flag itself; a failure from before it does not count
    // against it.
    const bool before = shFailed;
    Tables();
    return !shFailed || before;
  }
  if (name == ".schema") {
    // shFailed is cleared so this command's own failure can be seen, and the earlier state is then
    // put back with an OR.
    const bool before = std::exchange(shFailed, false);
    Schema(words.size() > 1 ? rest(1) : "");
    const bool ok = !shFailed;
    shFailed = shFailed || before;
    return ok;
  }
  if (name == ".indexes" || name == ".indices") {
    if (words.size() < 2) {
      dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: .indexes takes a table name\n");
      return false;
    }
    const bool before = std::exchange(shFailed, false);
    Indexes(rest(1), false);
    const bool ok = !shFailed;
    shFailed = shFailed || before;
    return ok;
  }
  if (name == ".mode") {
    if (words.size() == 2 && (words[1] == "table" || words[1] == "csv" || words[1] == "json")) {
      shMode = words[1] == "table" ? TdzMode::table : words[1] == "csv" ? TdzMode::csv : TdzMode::json;
      return true;
    }
    dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: .mode takes table, csv or json\n");
    return false;
  }
  if (name == ".nullvalue") {
    // .nullvalue with nothing after it sets the NULL text to empty.
    shNull = rest(1);
    return true;
  }
  if (name == ".timer") return onOff(shTimer);
  if (name == ".log") return onOff(shLog);
  if (name == ".param") {
    if (words.size() >= 4 && words[1] == "set" && words[2].size() > 1 && words[2][0] == ':') {
      std::u16string key = fromUtf8(words[2].substr(1));
      for (char16_t& c : key)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      // The key is upper-cased to match BindParams's lookups, and the value is kept as typed, up
      // to the end of the line.
      shParams[key] = rest(3);
      return true;
    }
    if (words.size() == 2 && words[1] == "clear") {
      shParams.clear();
      return true;
    }
    dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: .param set :NAME VALUE, or .param clear\n");
    return false;
  }
  if (name == ".read") {
    const std::string file = rest(1);
    if (file.empty()) {
      dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: .read takes a file name\n");
      return false;
    }
    // Nesting is capped at 16 files, which also stops a file that reads itself from recursing
    // without end.
    if (shReadDepth >= 16) {
      dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: .read nested too deeply\n");
      return false;
    }
    // Opened in binary mode, so RunStream sees the CR bytes and strips them itself.
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
      dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: cannot read '" + file + "'\n");
      return false;
    }
    // The depth counts only while the file runs. The file's lines go through FeedLine with the
    // file name as their source.
    ++shReadDepth;
    RunStream(f, {file, false});
    --shReadDepth;
    std::fclose(f);
    return true;  // its own failures are counted where they happen
  }
  dzErr(aSource.name + ":" + std::to_string(aLineNo) + ": error: unknown command " + name + " (.help lists them)\n");
  return false;
}

}  // namespace

std::string dzUsage() {
  return "usage: dazsql [--create] [--readonly] [-bail] FOLDER [STATEMENT ...]\n"
         "  FOLDER       the database folder\n"
         "  STATEMENT    SQL to run (each may hold several statements ended by ';');\n"
         "               without one, statements come from the terminal or standard input\n"
         "  --create     make the folder when it is missing\n"
         "  --readonly   open the database read-only\n"
         "  -bail        stop at the first failing statement\n";
}

bool dzParseArguments(int aArgc, char** aArgv, TdzOptions& aOptions, std::string& aError, bool& aHelp) {
  aHelp = false;
  bool folderSeen = false;
  // Options may stand anywhere; after the folder, any other word is SQL.
  for (int i = 1; i < aArgc; ++i) {
    const std::string arg = aArgv[i];
    // Help ends parsing at once, even when other words follow it.
    if (arg == "--help" || arg == "-h") {
      aHelp = true;
      return true;
    }
    // Flags are recognized anywhere. A dash word before the folder is an unknown option, but after
    // the folder it is a statement: "FOLDER -x" passes -x as SQL, while "-x FOLDER" fails.
    if (arg == "--create")
      aOptions.create = true;
    else if (arg == "--readonly")
      aOptions.readOnly = true;
    else if (arg == "-bail" || arg == "--bail")
      aOptions.bail = true;
    else if (!folderSeen && !arg.empty() && arg[0] == '-') {
      aError = "unknown option " + arg;
      return false;
    } else if (!folderSeen) {
      aOptions.folder = arg;
      folderSeen = true;
    } else {
      aOptions.statements.push_back(arg);
    }
  }
  if (!folderSeen) {
    aError = "no database folder given";
    return false;
  }
  // The two flags are checked only after every argument has been read, so their order does not
  // matter.
  if (aOptions.create && aOptions.readOnly) {
    aError = "--create and --readonly exclude each other";
    return false;
  }
  return true;
}

int dzRunShell(const TdzOptions& aOptions) {
  TdzShell shell(aOptions);
  return shell.Run();
}
