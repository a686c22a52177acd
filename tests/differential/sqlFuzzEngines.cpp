/*
 * Runs SQL on the two engines of the differential tester and turns their answers into TValue rows,
 * so that the same outcome shape (rows, changed count, error, live flag, text widths) comes from
 * either side. TOurEngine drives our server engine in-process, on a fault file system, through one
 * TState (file system, SQL engine, server engine, session, current and second database, kept
 * statements); Start builds these in order and Stop frees them in reverse, while Fresh gives each
 * case a new database folder and restarts the engine every two hundred cases or when its memory
 * settings change. Each of its runs allocates a statement, prepares it, may set parameters,
 * executes it and reads the cursor through a table proxy; a failure is read as text from the
 * stream of the phase that failed. TLiteEngine opens in-memory SQLite databases set up to follow
 * our rules: case-sensitive LIKE, a code page 932 collation and a progress handler that stops
 * statements running too long.
 */
#include "sqlFuzzEngines.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "nxSQLLibrary.h"
#include "nxllBdeStrings.h"
#include "nxllStreams.h"
#include "nxsqlEngine.h"
#include "nxsdDataDictionaryFulltext.h"
#include "nxsdFilterEngineSQL.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlProxies.h"
#include "nxsqlTableExpSelect.h"
#include "nxsrFieldMapper.h"
#include "nxsrServerEngine.h"
#include "nxsrTimeoutHandling.h"
#include "plCodePage.h"
#include "plDateTime.h"
#include "plFaultFileSystem.h"
#include "plMemoryStatus.h"

namespace sqlfuzz {

std::string TValue::show() const {
  char buf[64];
  switch (kind) {
    case Null:
      return "NULL";
    case Int:
      return std::to_string(i);
    case Real:
      // Our decimal by its digits: its double may stand for several.
      if (!exact.empty()) return exact;
      // Seventeen significant digits are enough that two different doubles never print alike.
      std::snprintf(buf, sizeof buf, "%.17g", r);
      return buf;
    case Text:
      break;
  }
  return "'" + s + "'";
}

namespace {

// A fixed machine size, so that the engine's cache sizing never depends on
// the machine the tester runs on.
bool fuzzMemoryFigures(platform::MemoryFigures& aFigures) {
  // Every other figure is zeroed first; the machine then reads as 8192 MB of physical memory (8192
  // << 20 bytes), half of it available.
  aFigures = {};
  aFigures.totalPhysical = std::uint64_t(8192) << 20;
  aFigures.availablePhysical = aFigures.totalPhysical / 2;
  return true;
}

std::int32_t readInt32(TStream& aStream) {
  std::int32_t v = 0;
  // Four raw bytes in the host's byte order, as the engine's streams write lengths and counts.
  aStream.ReadBuffer(&v, 4);
  return v;
}

}  // namespace

// As toUtf8, but a lone surrogate (a text the fuzzer sent, quoted in a
// message) is written as its three bytes instead of failing.
std::string looseUtf8(std::u16string_view aText) {
  std::string out;
  // Each UTF-16 unit gives at least one byte, so the size is a lower bound for the output.
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    std::uint32_t c = aText[i];
    // A high surrogate joins the low one after it into one code point: D83D followed by DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner stays below
    // 0x10000 and falls to the three-byte branch.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (aText[++i] - 0xDC00);
    // The UTF-8 forms of one to four bytes, chosen by the code point's range.
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// The failure text of a result stream, as the client shows it.
std::string failureText(TStream& aStream, TnxResult aCode) {
  // A result code without an exception comes without the failure form: the
  // code's own text.
  if (aStream.Size() < 4) return "code " + std::to_string(aCode) + ": " + looseUtf8(nxGetErrorString(aCode));
  // The failure form starts with the message's length in bytes, then the message.
  const std::int32_t n = readInt32(aStream);
  // A negative length, or one longer than what is left in the stream, means no readable message:
  // the code alone is the text.
  if (n < 0 || n > aStream.Size() - aStream.Position()) return "code " + std::to_string(aCode);
  std::string text(std::size_t(n), '\0');
  if (n > 0) aStream.ReadBuffer(text.data(), n);
  // Everything from the "<[--" marker on is dropped from the message.
  if (const std::size_t at = text.find("<[--"); at != std::string::npos) text.resize(at);
  nxString message = platform::decodeText(text, 0);
  const nxString org = nxGetOrgPlaceholder();
  const nxString standard = nxGetErrorString(aCode);
  // Each placeholder becomes the code's standard text; the search resumes after the inserted text,
  // so a standard text that holds the placeholder itself cannot be replaced again without end.
  for (std::size_t at = message.find(org); at != nxString::npos; at = message.find(org, at + standard.size()))
    message.replace(at, org.size(), standard);
  std::string out = looseUtf8(nxUnescapeMarkers(message));
  if (out.empty()) out = "code " + std::to_string(aCode) + " (no message)";
  return out;
}

TValue ourValue(const platform::Variant& aValue) {
  // Null and empty variants both become NULL, as SQLite has no empty value.
  if (aValue.isNullOrEmpty()) return TValue::null();
  // The mask strips the flag bits, leaving the base variant type the cases below test.
  const auto type = static_cast<platform::VarType>(aValue.type() & platform::varTypeMask);
  if (nxSqlIsSignedIntegerVar(type)) return TValue::integer(aValue.toInt64());
  switch (type) {
    case platform::varBoolean:
      // Booleans become 1 and 0, the integers SQLite gives for TRUE and FALSE.
      return TValue::integer(aValue.toBoolean() ? 1 : 0);
    case platform::varDate: {
      int y = 0, m = 0, d = 0;
      platform::decodeDate(aValue.toDateTime(), y, m, d);
      char buf[16];
      // A date becomes SQLite's date text, such as 2024-03-07 for the seventh of March, so the two
      // answers compare as texts.
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      return TValue::text(buf);
    }
    default:
      break;
  }
  if (aValue.isString()) return TValue::text(platform::toUtf8(aValue.toString()));
  if (aValue.isNumeric()) {
    TValue v = TValue::real(aValue.toDouble());
    // FmtBcd and currency values keep their digits in exact beside the double, so comparisons that
    // need exactness can use them.
    if (type == platform::varFmtBcd || type == platform::varCurrency) {
      v.exact = platform::toUtf8(aValue.toString());
      // Trailing zeros are cut only where there is a decimal separator, so "100" stays whole:
      // "12.500" becomes "12.5", and "3.000" becomes "3." and then "3".
      if (v.exact.find_first_of(".,") != std::string::npos) {
        while (v.exact.back() == '0') v.exact.pop_back();
        if (v.exact.back() == '.' || v.exact.back() == ',') v.exact.pop_back();
      }
    }
    return v;
  }
  // Any other type is taken as its text.
  return TValue::text(platform::toUtf8(aValue.toString()));
}

// A filtered read (a live result's WHERE, a cursor's SQL filter) ends its
// step with "The filter timed out" once the cursor's filter time-out has
// passed, in real time, without a row; the cursor stays where the search
// stopped, so the step is taken again: the rows never depend on the load.
bool readOn(TnxSqlTableProxy& aTable, bool aFromStart) {
  // After a time-out the step goes on with Next from where the search stopped; starting over with
  // First would throw away the filter's progress and could time out again and again.
  bool fromStart = aFromStart;
  for (;;) {
    try {
      return fromStart ? aTable.First() : aTable.Next();
    } catch (const EnxBaseException& e) {
      // Only the filter time-out is retried; every other failure reaches the caller.
      if (e.ErrorCode() != nxErrFilterTimeout) throw;
      fromStart = false;
    }
  }
}

}  // namespace

struct TOurEngine::TState {
  platform::FaultFileSystem fs;
  // The file system that was current before Start, put back by Stop.
  platform::FileSystem* previousFs = nullptr;
  TnxSqlEngine* sql = nullptr;
  TnxServerEngine* engine = nullptr;
  TnxAbstractSession* session = nullptr;
  TnxServerDatabase* db = nullptr;
  // Made by the first SwapDatabase and exchanged with db at each swap after that.
  TnxServerDatabase* other = nullptr;  // the second database, once made
  // Statements Keep has prepared, addressed by their index here; they stay allocated until
  // FreeKept.
  std::vector<TnxAbstractStatement*> kept;
};

TOurEngine::TOurEngine() {
  // The fixed memory figures are installed before the library is initialized, and removed again
  // only after it is finalized.
  platform::setMemoryFiguresSource(&fuzzMemoryFigures);
  nxSQLLibraryInitialize();
  nxSetTimeout(0, true);
  // The switches' own hash limit: SetGrouping falls back to it when neither the call nor the case
  // gives one.
  fDefaultGroupLimit = TnxSqlSwitches().GroupByHashMemoryLimit;
  fGroupLimit = fDefaultGroupLimit;
  Start();
}

TOurEngine::~TOurEngine() {
  Stop();
  nxSQLLibraryFinalize();
  platform::setMemoryFiguresSource(nullptr);
}

void TOurEngine::Start() {
  fState = std::make_unique<TState>();
  TState& s = *fState;
  // The temp store and the case folders live on the fault file system, which is made current just
  // below so that the engine's files go there.
  s.fs.makeDirectory("/tmp");
  s.fs.makeDirectory("/db");
  s.previousFs = platform::setCurrentFileSystem(&s.fs);
  s.sql = platform::create<TnxSqlEngine>(nullptr);
  // The grouping switches are applied as soon as the SQL engine exists, because a new engine
  // starts with its own switches.
  ApplyGrouping();
  s.engine = platform::create<TnxServerEngine>(nullptr);
  s.engine->SetTempStorePath(u"/tmp");
  s.engine->SetSqlEngine(s.sql);
  s.engine->SetMaxRAM(fMaxRam);
  s.engine->SetTempStoreSize(fTempStore);
  s.engine->SetActive(true);
  // The SQL engine is activated here only if activating the server engine has not started it
  // already.
  if (s.sql->State() != nxsStarted) s.sql->SetActive(true);
  // A session that cannot be opened leaves no usable engine, so the tester stops with an
  // exception.
  if (s.engine->SessionOpenEx(s.session, u"user", u"pw", u"fuzz", 0, 47501) != 0)
    throw std::runtime_error("our engine: no session");
  fCasesSinceStart = 0;
}

void TOurEngine::Stop() {
  if (!fState) return;
  // Kept statements are freed first, then the databases and the session, while the server engine
  // is still active; only then is it deactivated and freed.
  FreeKept();
  TState& s = *fState;
  if (s.db) TnxAbstractServerObject::Free(s.db);
  s.db = nullptr;
  if (s.other) TnxAbstractServerObject::Free(s.other);
  s.other = nullptr;
  if (s.session) TnxAbstractServerObject::Free(s.session);
  s.engine->SetActive(false);
  s.engine->SetSqlEngine(nullptr);
  platform::TObject::free(s.sql);
  platform::TObject::free(s.engine);
  platform::setCurrentFileSystem(s.previousFs == &platform::posixFileSystem() ? nullptr : s.previousFs);
  fState.reset();
}

void TOurEngine::SetGrouping(bool aHash, bool aAccumulate, std::uint64_t aHashLimit) {
  fGroupByHashing = aHash;
  fGroupByAccumulating = aAccumulate;
  // The limit comes from the call, else the case's, else the engine's default: SetGrouping(true,
  // true, 0) in a case with a limit of 65536 bytes uses 65536.
  fGroupLimit = aHashLimit ? aHashLimit : fCaseGroupLimit ? fCaseGroupLimit : fDefaultGroupLimit;
  ApplyGrouping();
}

// The switches are the engine's own: a new engine takes them again.
void TOurEngine::ApplyGrouping() {
  if (!fState || !fState->sql) return;
  TnxSqlSwitches& w = fState->sql->Switches();
  w.GroupByHashing = fGroupByHashing;
  w.GroupByAccumulating = fGroupByAccumulating;
  w.GroupByHashMemoryLimit = fGroupLimit;
}

void TOurEngine::Fresh(int aMaxRam, std::uint64_t aGroupHashLimit, int aTempStore) {
  // The case's limit is recorded before SetGrouping, which reads it when given no limit of its
  // own.
  fCaseGroupLimit = aGroupHashLimit;
  // Every case starts with hashing and accumulation on; the grouping oracle changes them later
  // through SetGrouping.
  SetGrouping(true, true, 0);
  // The engine keeps closed folders and idle tables for hours: a new engine
  // every few hundred cases keeps the memory flat.
  if (++fCasesSinceStart > 200 || aMaxRam != fMaxRam || aTempStore != fTempStore) {
    fMaxRam = aMaxRam;
    fTempStore = aTempStore;
    Stop();
    Start();
    // Start resets the count to zero; this case is counted as the first of the new engine.
    ++fCasesSinceStart;
  }
  // Statements kept from the last case are freed before the databases they were prepared on.
  FreeKept();
  TState& s = *fState;
  if (s.db) TnxAbstractServerObject::Free(s.db);
  s.db = nullptr;
  if (s.other) TnxAbstractServerObject::Free(s.other);
  s.other = nullptr;
  // Each case gets a folder of its own (/db/c1, /db/c2 ...), so no table of an earlier case is
  // seen.
  const std::string folder = "/db/c" + std::to_string(++fFolder);
  s.fs.makeDirectory(folder);
  TnxAbstractDatabase* db = nullptr;
  if (s.session->DatabaseOpen(db, u"Path", platform::fromUtf8(folder), nullptr, omReadWrite, smShared, 0) != 0)
    throw std::runtime_error("our engine: no database");
  s.db = static_cast<TnxServerDatabase*>(db);
}

namespace {

// Frees a server statement on every way out.
struct TFreeStatement {
  TnxAbstractStatement* statement;
  // Frees the statement on every return path, whether its run succeeded or failed.
  ~TFreeStatement() { TnxAbstractServerObject::Free(statement); }
};

// A value of ours as parameter bytes: integers as INTEGER or BIGINT, texts
// as the wide strings a client sends.
TnxSqlParamDesc paramOf(const TValue& aValue) {
  TnxSqlParamDesc p;
  p.piParamType = nxptInput;
  switch (aValue.kind) {
    case TValue::Int:
      // A value that fits 32 bits goes as INTEGER, anything wider as BIGINT: 2147483647 is Int32,
      // 2147483648 is Int64.
      p.piDataType = (aValue.i >= INT32_MIN && aValue.i <= INT32_MAX) ? nxtInt32 : nxtInt64;
      nxVariantToBytes(p.piDataType, 0, 0, 0,
                       p.piDataType == nxtInt32 ? platform::Variant(std::int32_t(aValue.i))
                                                : platform::Variant(static_cast<long long>(aValue.i)),
                       p.piData);
      break;
    case TValue::Real:
      p.piDataType = nxtDouble;
      nxVariantToBytes(p.piDataType, 0, 0, 0, platform::Variant(aValue.r), p.piData);
      break;
    case TValue::Text:
      // A narrow text goes as a null-terminated string, any other as a wide string.
      p.piDataType = aValue.narrow ? nxtNullString : nxtWideString;
      nxVariantToBytes(p.piDataType, 0, 0, 0, platform::Variant(platform::fromUtf8(aValue.s)), p.piData);
      break;
    case TValue::Null:
      // A NULL carries no data bytes: only its type is set, a null-terminated string when narrow,
      // else INTEGER.
      p.piDataType = aValue.narrow ? nxtNullString : nxtInt32;
      break;
  }
  return p;
}

}  // namespace

TOutcome TOurEngine::Run(const std::string& aSql, bool aLive) {
  TOutcome out;
  TState& s = *fState;
  TnxAbstractStatement* abstract = nullptr;
  if (s.db->StatementAlloc(abstract, 0) != 0) {
    out.error = "statement alloc failed";
    return out;
  }
  // The statement is freed on every return below, including the error returns.
  TFreeStatement freeStatement{abstract};
  auto* statement = platform::objectAs<TnxSqlStatement>(abstract);
  TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
  TnxResult code = statement->ssPrepare(stQuery, platform::fromUtf8(aSql), prep.get());
  if (code != 0) {
    // The prepare's failure form is in the prep stream from its start.
    prep->SetPosition(0);
    out.error = failureText(*prep, code);
    return out;
  }
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  TnxAbstractCursor* cursor = nullptr;
  // A live run asks for a read-write cursor, which the engine may give as a live result.
  code = statement->ssExec(cursor, aLive ? omReadWrite : omReadOnly, stream.get());
  if (code != 0) {
    stream->SetPosition(0);
    out.error = failureText(*stream, code);
    return out;
  }
  // The statement stays allocated until the guard frees it, after ReadExecuted has read the
  // cursor.
  return ReadExecuted(cursor, *stream, std::move(out));
}

TOutcome TOurEngine::ReadExecuted(TnxAbstractCursor* aCursor, TStream& aStream, TOutcome aOut) {
  aOut.ok = true;
  if (!aCursor) {
    // The stream is left at the rows affected.
    if (aStream.Size() - aStream.Position() >= 4) aOut.changed = readInt32(aStream);
    return aOut;
  }
  // After a cursor the stream may hold one byte saying whether the result is live.
  if (aStream.Size() - aStream.Position() >= 1) {
    std::uint8_t live = 0;
    aStream.ReadBuffer(&live, 1);
    aOut.live = live != 0;
  }
  return Read(aCursor, std::move(aOut));
}

TOutcome TOurEngine::DeleteLive(const std::string& aSql) {
  TOutcome out;
  TState& s = *fState;
  TnxAbstractStatement* abstract = nullptr;
  if (s.db->StatementAlloc(abstract, 0) != 0) {
    out.error = "statement alloc failed";
    return out;
  }
  TFreeStatement freeStatement{abstract};
  auto* statement = platform::objectAs<TnxSqlStatement>(abstract);
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  TnxResult code = statement->ssPrepare(stQuery, platform::fromUtf8(aSql), stream.get());
  TnxAbstractCursor* cursor = nullptr;
  if (code == 0) {
    // The stream is cleared between the phases, so a failure text read from position 0 is the
    // execution's, not the prepare's.
    stream->SetSize(0);
    code = statement->ssExec(cursor, omReadWrite, stream.get());
  }
  if (code != 0) {
    stream->SetPosition(0);
    out.error = failureText(*stream, code);
    return out;
  }
  out.ok = true;
  // A statement with no cursor succeeds with no rows to delete.
  if (!cursor) return out;
  if (stream->Size() - stream->Position() >= 1) {
    std::uint8_t live = 0;
    stream->ReadBuffer(&live, 1);
    out.live = live != 0;
  }
  // The database proxy is released only after the block below has freed the table proxy that uses
  // it.
  auto* proxyDb = nxAcquireDatabaseProxy(s.db, 0, dmDisabled);
  {
    TnxOwned<TnxSqlTableProxy> t(
        platform::create<TnxSqlTableProxy>(proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result",
                                           nxString(), out.live ? somWriteShared : somReadOnly, false));
    if (out.live) {
      // Each time the first row the cursor still shows, until none is left.
      // Each row the cursor shows, read on with Next after each delete: going back to the start
      // after every delete made the filter pass again over every leading row it skips (rows
      // squared). A pass that ends goes back to the start for the rows a Next may have stepped over.
      out.changed = 0;
      bool more = readOn(*t, true);
      // The guard ends the loop after a million deletes.
      for (std::int64_t guard = 0; guard < 1000000 && more && !t->Eof(); ++guard) {
        const TnxResult deleted = t->Delete();
        // A failing delete ends the step with ok false; the rows deleted before it stay counted in
        // changed.
        if (deleted != 0) {
          out.ok = false;
          out.error = "delete through the live cursor: code " + std::to_string(deleted) + " " +
                      platform::toUtf8(nxGetErrorString(deleted));
          break;
        }
        ++out.changed;
        more = readOn(*t, false);
        // A pass that reaches the end starts again at the first row; the loop ends only when a
        // pass from the start finds none left.
        if (!more || t->Eof()) more = readOn(*t, true);
      }
    }
  }
  nxReleaseDatabaseProxy(proxyDb);
  return out;
}

TOutcome TOurEngine::ReadFiltered(const std::string& aTable, const std::string& aFilter) {
  TOutcome out;
  TState& s = *fState;
  TnxAbstractStatement* abstract = nullptr;
  if (s.db->StatementAlloc(abstract, 0) != 0) {
    out.error = "statement alloc failed";
    return out;
  }
  TFreeStatement freeStatement{abstract};
  auto* statement = platform::objectAs<TnxSqlStatement>(abstract);
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  // The table is read through a plain SELECT *, and the predicate is added below as the cursor's
  // own filter rather than as a WHERE.
  TnxResult code = statement->ssPrepare(stQuery, platform::fromUtf8("SELECT * FROM " + aTable), stream.get());
  TnxAbstractCursor* cursor = nullptr;
  if (code == 0) {
    stream->SetSize(0);
    code = statement->ssExec(cursor, omReadWrite, stream.get());
  }
  // A statement that succeeds without a cursor has no rows to filter, and is reported as a
  // failure.
  if (code != 0 || !cursor) {
    stream->SetPosition(0);
    out.error = code ? failureText(*stream, code) : "no cursor";
    return out;
  }
  TnxOwned<TnxSqlFilterDescriptor> filter(platform::create<TnxSqlFilterDescriptor>(platform::fromUtf8(aFilter)));
  TnxFilterID id = 0;
  code = cursor->FilterAddCustom(filter.get(), id, true);
  if (code != 0) {
    // On a refused filter no proxy takes the cursor, so it is freed here.
    TnxAbstractServerObject::Free(cursor);
    out.error = "the filter is refused: code " + std::to_string(code) + " " + platform::toUtf8(nxGetErrorString(code));
    return out;
  }
  out.ok = true;
  // Read meets filter time-outs through readOn, so the rows never depend on the load.
  return Read(cursor, std::move(out));
}

TOutcome asTheClientReads(TOutcome aOutcome) {
  // Only columns with a known width are padded; the other columns and rows are left as they are.
  for (TRow& row : aOutcome.rows)
    for (std::size_t k = 0; k < row.size() && k < aOutcome.widths.size(); ++k) {
      TValue& v = row[k];
      if (v.kind != TValue::Text || aOutcome.widths[k] == 0) continue;
      // The length is taken in UTF-16 code units, as the width is: width 5 turns 'ab' into 'ab
      // ', while a text of 5 units or more stays as it is.
      const std::size_t units = platform::fromUtf8(v.s).size();
      if (units < std::size_t(aOutcome.widths[k])) v.s.append(std::size_t(aOutcome.widths[k]) - units, ' ');
    }
  return aOutcome;
}

namespace {

// Loc (the location the full-text index needs: unique, 32-bit unsigned)
// and Words; with aIndexed the full-text index "Body" over Words, split at
// blanks (the default separator), its tokens in the main index "Tokens".
TnxServerDataDict* fulltextDictionary(bool aIndexed) {
  // The caller owns the dictionary and frees it; the two callers hold it in TnxOwned.
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  dict->FieldsDescriptor()->AddField(u"Loc", u"", nxtWord32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"Words", u"", nxtWideString, 100, 0, false);
  TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  // The default sequential index is replaced by ByLoc over field 0, so Loc is the table's key.
  indices->RemoveIndex(u"Sequential Access Index");
  platform::objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByLoc", 0, idNone, u"")->KeyDescriptor())->Add(0);
  if (!aIndexed) return dict;
  // The Tokens main index and the full-text descriptor are added only for an indexed table; a
  // table without them can get them later through AddFulltextIndex.
  indices->AddIndex(u"Tokens", 0, idAll, u"", &TnxMainIndexTokenKeyDescriptor::staticClassInfo());
  auto* ft = static_cast<TnxFulltextDescriptor*>(
      dict->CustomDescsDescriptor()->AddCustom(nxFulltextDescriptorName, &TnxFulltextDescriptor::staticClassInfo()));
  // The full-text data is kept in blobs of the nx1xSimple blob engine.
  ft->AddBlobDescriptor(&TnxBaseBlobDescriptor::staticClassInfo())->SetBlobEngine(u"nx1xSimple");
  TnxFulltextIndexDescriptor* body = ft->AddFulltextIndex(u"Body");
  // Tokens come from field 1 (Words), are split by the Blank filter, and the token index Main
  // writes them into the main index Tokens, found by its name.
  body->AddFieldTokenExtractor(1);
  body->AddTokenFilter(u"Blank");
  static_cast<TnxMainIndexTokenIndexDescriptor*>(
      body->AddTokenIndex(u"Main", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()))
      ->SetMainIndexNumber(indices->GetIndexFromName(u"Tokens"));
  return dict;
}

std::string codeText(const char* aWhat, TnxResult aCode) {
  // The failing call's name, the code and the code's standard text, in one line.
  return std::string(aWhat) + ": code " + std::to_string(aCode) + " " + platform::toUtf8(nxGetErrorString(aCode));
}

}  // namespace

std::string TOurEngine::MakeFulltextTable(const std::string& aTable, bool aIndexed) {
  try {
    // The empty text means success; a dictionary that throws while built or used is reported as a
    // refusal, not passed on.
    TnxOwned<TnxServerDataDict> dict(fulltextDictionary(aIndexed));
    const TnxResult code =
        fState->db->TableBuild(false, platform::fromUtf8(aTable), u"", dict.get(), tsPersistent, false);
    return code ? codeText("TableBuild", code) : std::string();
  } catch (const std::exception& e) {
    return std::string("the dictionary is refused: ") + e.what();
  }
}

std::string TOurEngine::AddFulltextIndex(const std::string& aTable) {
  TState& s = *fState;
  const nxString name = platform::fromUtf8(aTable);
  try {
    TnxOwned<TnxServerDataDict> old(platform::create<TnxServerDataDict>());
    // The table's present dictionary is the source of the field mapping, so the restructure keeps
    // the rows already in Loc and Words.
    TnxResult code = s.db->TableGetDictionary(name, u"", old.get());
    if (code) return codeText("TableGetDictionary", code);
    TnxOwned<TnxServerDataDict> dict(fulltextDictionary(true));
    TnxOwned<TnxTableMapperDescriptor> mapper(platform::create<TnxTableMapperDescriptor>());
    // Fields are mapped by name between the old and the indexed dictionary; dlaFail is passed for
    // what cannot be mapped.
    mapper->MapAllTablesAndFieldsByName(old.get(), dict.get(), dlaFail);
    TnxAbstractTaskInfo* task = nullptr;
    code = s.db->TableRestructure(name, u"", dict.get(), mapper.get(), false, task);
    if (code) return codeText("TableRestructure", code);
    // The task runs on a thread of its own: its end is a state it reports.
    TnxTaskStatus status{};
    bool completed = false;
    while (task->GetStatus(completed, status) == 0 && !completed) std::this_thread::yield();
    TnxAbstractServerObject::Free(task);
    // The restructure's own failure is reported through the task's status, not through
    // TableRestructure's code.
    if (status.tsErrorCode) return codeText("the restructure task", TnxResult(status.tsErrorCode));
    return {};
  } catch (const std::exception& e) {
    return std::string("the restructure is refused: ") + e.what();
  }
}

TOutcome TOurEngine::Read(TnxAbstractCursor* aCursor, TOutcome aOut) {
  TState& s = *fState;
  auto* proxyDb = nxAcquireDatabaseProxy(s.db, 0, dmDisabled);
  {
    TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
        proxyDb, platform::objectAs<TnxSqlAbstractCursor>(aCursor), u"result", nxString(), somReadOnly, false));
    std::vector<std::int32_t> visible;
    for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
      TnxSqlFieldProxy* field = t->FieldNC(i);
      // Hidden fields, such as an ORDER BY key that is not a select item, are left out, so the
      // row's columns are the select items.
      if (field->IsHidden()) continue;
      visible.push_back(i);
      const TnxFieldType type = field->GetType();
      // Only string fields get a width, taken from GetDecimals and never below 0; asTheClientReads
      // pads their texts to it.
      const bool fixed = type == nxtShortString || type == nxtNullString || type == nxtWideString;
      aOut.widths.push_back(fixed ? std::max(field->GetDecimals(), 0) : 0);
    }
    // A row a live cursor calculates may fail as it is read: the client sees
    // that failure, so the outcome does.
    try {
      // The row loop goes through readOn, so a filter time-out continues the scan instead of
      // ending it.
      for (bool more = readOn(*t, true); more && !t->Eof(); more = readOn(*t, false)) {
        TRow row;
        row.reserve(visible.size());
        for (std::int32_t i : visible) row.push_back(ourValue(t->FieldNC(i)->GetValue()));
        aOut.rows.push_back(std::move(row));
      }
    } catch (const EnxBaseException& e) {
      aOut.ok = false;
      // A read that fails part way leaves no rows, so a partial answer is never compared.
      aOut.rows.clear();
      aOut.error = "reading the rows: " + platform::toUtf8(nxUnescapeMarkers(e.ErrorString()));
    }
  }
  nxReleaseDatabaseProxy(proxyDb);
  return aOut;
}

TOutcome TOurEngine::RunText(const std::u16string& aSql, const TParams* aParams) {
  TOutcome out;
  TState& s = *fState;
  TnxAbstractStatement* abstract = nullptr;
  if (s.db->StatementAlloc(abstract, 0) != 0) {
    out.error = "statement alloc failed";
    return out;
  }
  TFreeStatement freeStatement{abstract};
  auto* statement = platform::objectAs<TnxSqlStatement>(abstract);
  TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
  TnxResult code = statement->ssPrepare(stQuery, aSql, prep.get());
  if (code != 0) {
    prep->SetPosition(0);
    out.error = failureText(*prep, code);
    return out;
  }
  // told follows the stream of the latest phase run, so a failure is read from the phase that
  // failed: prepare, setting the parameters or executing.
  TStream* told = prep.get();
  TnxOwned<TnxMemoryStream> set(platform::create<TnxMemoryStream>());
  if (aParams) {
    TnxSqlParamList params;
    for (const TValue& v : *aParams) params.push_back(paramOf(v));
    code = statement->ssSetParams(params, set.get());
    told = set.get();
  }
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  TnxAbstractCursor* cursor = nullptr;
  if (code == 0) {
    code = statement->ssExec(cursor, omReadOnly, stream.get());
    told = stream.get();
  }
  if (code != 0) {
    told->SetPosition(0);
    out.error = failureText(*told, code);
    return out;
  }
  out.ok = true;
  // Every field of every row is fetched, the hidden ones too, as a client may fetch them.
  if (cursor) ReadEveryField(cursor, out);
  return out;
}

// A client may read any field, the hidden ones (an ORDER BY key) as well:
// each value is fetched as the client fetches it, and only counted.
void TOurEngine::ReadEveryField(TnxAbstractCursor* aCursor, TOutcome& aOut) {
  TState& s = *fState;
  auto* proxyDb = nxAcquireDatabaseProxy(s.db, 0, dmDisabled);
  // The proxy is released on every way out; t, declared after it, is freed first.
  struct TRelease {
    TnxSqlDatabaseProxy* db;
    ~TRelease() { nxReleaseDatabaseProxy(db); }
  } release{proxyDb};
  TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
      proxyDb, platform::objectAs<TnxSqlAbstractCursor>(aCursor), u"result", nxString(), somReadOnly, false));
  try {
    std::int64_t rows = 0;
    // At most 100000 rows are read, and their count is what changed reports.
    for (bool more = readOn(*t, true); more && !t->Eof() && rows < 100000; more = readOn(*t, false), ++rows) {
      TRow first;
      for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
        const platform::Variant value = t->FieldNC(i)->GetValue();
        // Each value is fetched so that a failing one surfaces, but only the first row's visible
        // values are kept.
        if (rows > 0 || t->FieldNC(i)->IsHidden()) continue;
        // The first row's values, where the neutral form holds them.
        try {
          first.push_back(ourValue(value));
        } catch (const std::exception&) {
          // A value ourValue cannot convert is kept as the text '?', so the count still stands.
          first.push_back(TValue::text("?"));
        }
      }
      if (rows == 0) aOut.rows.push_back(std::move(first));
    }
    aOut.changed = rows;
  } catch (const EnxBaseException& e) {
    aOut.ok = false;
    aOut.error = "reading the rows: " + looseUtf8(nxUnescapeMarkers(e.ErrorString()));
  }
}

std::vector<TOutcome> TOurEngine::RunPrepared(const std::string& aSql, const std::vector<TParams>& aRuns) {
  std::vector<TOutcome> outs;
  TState& s = *fState;
  TnxAbstractStatement* abstract = nullptr;
  // When no statement can be allocated, no outcome is given for any run: the vector is empty.
  if (s.db->StatementAlloc(abstract, 0) != 0) return outs;
  TFreeStatement freeStatement{abstract};
  auto* statement = platform::objectAs<TnxSqlStatement>(abstract);
  TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
  TnxResult code = statement->ssPrepare(stQuery, platform::fromUtf8(aSql), prep.get());
  for (const TParams& values : aRuns) {
    TOutcome out;
    // A failed prepare gives each run the same failure, so the outcomes still pair with the runs
    // one by one.
    if (code != 0) {
      prep->SetPosition(0);
      out.error = failureText(*prep, code);
      outs.push_back(out);
      continue;
    }
    TnxSqlParamList params;
    for (const TValue& v : values) params.push_back(paramOf(v));
    TnxOwned<TnxMemoryStream> set(platform::create<TnxMemoryStream>());
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    // The parameters are set anew for each run on the one prepared statement.
    TnxResult run = statement->ssSetParams(params, set.get());
    TnxAbstractCursor* cursor = nullptr;
    TStream* told = set.get();
    if (run == 0) {
      run = statement->ssExec(cursor, omReadOnly, stream.get());
      told = stream.get();
    }
    if (run != 0) {
      told->SetPosition(0);
      out.error = failureText(*told, run);
      outs.push_back(out);
      continue;
    }
    out.ok = true;
    // A run with no cursor keeps ok with no rows and no changed count.
    outs.push_back(cursor ? Read(cursor, std::move(out)) : out);
  }
  return outs;
}

void TOurEngine::FreeKept() {
  if (!fState) return;
  for (TnxAbstractStatement* k : fState->kept) TnxAbstractServerObject::Free(k);
  fState->kept.clear();
}

int TOurEngine::Keep(const std::string& aSql, std::string& aError) {
  // Returns the statement's index for RunKept, or -1 with aError set; a statement that fails to
  // prepare is freed at once.
  TState& s = *fState;
  TnxAbstractStatement* abstract = nullptr;
  if (s.db->StatementAlloc(abstract, 0) != 0) {
    aError = "statement alloc failed";
    return -1;
  }
  auto* statement = platform::objectAs<TnxSqlStatement>(abstract);
  TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
  const TnxResult code = statement->ssPrepare(stQuery, platform::fromUtf8(aSql), prep.get());
  if (code != 0) {
    prep->SetPosition(0);
    aError = failureText(*prep, code);
    TnxAbstractServerObject::Free(abstract);
    return -1;
  }
  // On success the statement belongs to kept and is freed only by FreeKept.
  s.kept.push_back(abstract);
  return int(s.kept.size()) - 1;
}

TOutcome TOurEngine::RunKept(int aKept, const TParams& aValues, const std::function<void()>& aBetween) {
  TOutcome out;
  auto* statement = platform::objectAs<TnxSqlStatement>(fState->kept[std::size_t(aKept)]);
  TnxSqlParamList params;
  for (const TValue& v : aValues) params.push_back(paramOf(v));
  TnxOwned<TnxMemoryStream> set(platform::create<TnxMemoryStream>());
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  // A statement without markers is run without setting parameters.
  TnxResult run = params.empty() ? 0 : statement->ssSetParams(params, set.get());
  TnxAbstractCursor* cursor = nullptr;
  TStream* told = set.get();
  if (run == 0) {
    run = statement->ssExec(cursor, omReadOnly, stream.get());
    told = stream.get();
  }
  // aBetween runs after execution and before the cursor is read, even when the run failed: a
  // change or a rollback there comes between the execution and the reading of its rows.
  if (aBetween) aBetween();
  if (run != 0) {
    told->SetPosition(0);
    out.error = failureText(*told, run);
    return out;
  }
  out.ok = true;
  if (!cursor) {
    // Without a cursor the stream gives the count of rows changed, if four bytes are left.
    if (stream->Size() - stream->Position() >= 4) out.changed = readInt32(*stream);
    return out;
  }
  return Read(cursor, std::move(out));
}

TOutcome TOurEngine::RunSent(const std::string& aSql, const TParams& aValues) {
  TOutcome out;
  TnxSqlParamList params;
  for (const TValue& v : aValues) params.push_back(paramOf(v));
  TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
  TnxOwned<TnxMemoryStream> set(platform::create<TnxMemoryStream>());
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  TnxAbstractCursor* cursor = nullptr;
  TnxStatementExecDirectPhase phase = sedAlloc;
  // Allocation, prepare, parameters and execution run in one call; phase reports where it stopped.
  const TnxResult code = fState->db->StatementExecDirect(0, stQuery, platform::fromUtf8(aSql), prep.get(), params,
                                                         set.get(), cursor, omReadOnly, stream.get(), nullptr, phase);
  if (code != 0) {
    if (cursor) TnxAbstractServerObject::Free(std::exchange(cursor, nullptr));
    // The failure text is read from the stream of the phase that failed; a failure in any other
    // phase has only its code.
    TStream* told = phase == sedPrepare ? prep.get() : phase == sedSetParams ? set.get() : stream.get();
    if (phase == sedPrepare || phase == sedSetParams || phase == sedExec) {
      told->SetPosition(0);
      out.error = failureText(*told, code);
    } else {
      out.error = codeText("StatementExecDirect", code);
    }
    return out;
  }
  // ReadExecuted reads the changed count or the live flag from the execution's stream, as Run
  // does.
  return ReadExecuted(cursor, *stream, std::move(out));
}

std::string TOurEngine::StartTransaction() {
  // The empty text means the transaction started; any other is the code's text.
  const TnxResult code = fState->db->TransactionStart(false, false);
  return code ? codeText("TransactionStart", code) : std::string();
}

std::string TOurEngine::Rollback() {
  // The empty text means the rollback succeeded.
  const TnxResult code = fState->db->TransactionRollback();
  return code ? codeText("TransactionRollback", code) : std::string();
}

void TOurEngine::SwapDatabase() {
  TState& s = *fState;
  // The second database is made on the first swap, in a folder of its own; a second swap makes the
  // first database current again.
  if (!s.other) {
    const std::string folder = "/db/c" + std::to_string(++fFolder);
    s.fs.makeDirectory(folder);
    TnxAbstractDatabase* db = nullptr;
    if (s.session->DatabaseOpen(db, u"Path", platform::fromUtf8(folder), nullptr, omReadWrite, smShared, 0) != 0)
      throw std::runtime_error("our engine: no second database");
    s.other = static_cast<TnxServerDatabase*>(db);
  }
  std::swap(s.db, s.other);
}

namespace {

// Our ORDER BY of a VARCHAR: the texts' bytes in code page 932 (difference
// "text-order").
int cp932Compare(void*, int aLeftLength, const void* aLeft, int aRightLength, const void* aRight) {
  // Both texts go from UTF-8 into code page 932 bytes, the order our engine sorts a VARCHAR by.
  const std::string left = platform::encodeText(
      platform::fromUtf8(std::string_view(static_cast<const char*>(aLeft), std::size_t(aLeftLength))), 932);
  const std::string right = platform::encodeText(
      platform::fromUtf8(std::string_view(static_cast<const char*>(aRight), std::size_t(aRightLength))), 932);
  // memcmp orders the bytes as unsigned values; where one text is a prefix of the other, the
  // shorter comes first: 'ab' before 'abc'.
  const int c = std::memcmp(left.data(), right.data(), std::min(left.size(), right.size()));
  if (c != 0) return c;
  return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
}

// Called every kProgressSteps virtual machine steps; stops the statement
// after kProgressLimit calls (some hundred million steps).
constexpr int kProgressSteps = 1000;
// 300000 calls of 1000 steps each let a statement run 300 million steps before it is stopped.
constexpr std::int64_t kProgressLimit = 300000;

int onProgress(void* aCounter) {
  std::int64_t& counter = *static_cast<std::int64_t*>(aCounter);
  // A nonzero return makes SQLite interrupt the statement, which callers report as gaveUp.
  return ++counter > kProgressLimit ? 1 : 0;
}

}  // namespace

TLiteEngine::TLiteEngine() { Fresh(); }

// sqlite3_close does nothing for a null handle, so a database never made needs no test.
TLiteEngine::~TLiteEngine() {
  sqlite3_close(fDb);
  sqlite3_close(fOther);
}

void TLiteEngine::Fresh() {
  // Both databases are closed, so a case starts on one fresh in-memory database with no second
  // one.
  if (fDb) sqlite3_close(fDb);
  fDb = nullptr;
  if (fOther) sqlite3_close(fOther);
  fOther = nullptr;
  if (sqlite3_open(":memory:", &fDb) != SQLITE_OK) throw std::runtime_error("sqlite: open failed");
  // Our LIKE compares code units: SQLite's must not fold ASCII case.
  sqlite3_exec(fDb, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
  // The collation lets the SQLite texts ask for our text order by name.
  sqlite3_create_collation(fDb, "cp932", SQLITE_UTF8, nullptr, cp932Compare);
  // fProgress is shared by both databases and is reset before each statement runs.
  sqlite3_progress_handler(fDb, kProgressSteps, onProgress, &fProgress);
}

void TLiteEngine::SwapDatabase() {
  if (!fOther) {
    if (sqlite3_open(":memory:", &fOther) != SQLITE_OK) throw std::runtime_error("sqlite: open failed");
    sqlite3_exec(fOther, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    sqlite3_create_collation(fOther, "cp932", SQLITE_UTF8, nullptr, cp932Compare);
    sqlite3_progress_handler(fOther, kProgressSteps, onProgress, &fProgress);
  }
  std::swap(fDb, fOther);
}

bool TLiteEngine::Prepares(const std::string& aSql) {
  // Each statement of the text is prepared and finalized in turn without being run; false at the
  // first that fails.
  const char* tail = aSql.c_str();
  while (tail && *tail) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(fDb, tail, -1, &q, &tail) != SQLITE_OK) return false;
    // A null statement means only blanks or a comment were left.
    if (!q) break;
    sqlite3_finalize(q);
  }
  return true;
}

// The current row of a stepped statement, by each value's own type.
static TRow liteRow(sqlite3_stmt* q) {
  TRow row;
  for (int i = 0; i < sqlite3_column_count(q); ++i) {
    // Each value keeps its own storage class, as SQLite types values one by one, not by column.
    switch (sqlite3_column_type(q, i)) {
      case SQLITE_NULL:
        row.push_back(TValue::null());
        break;
      case SQLITE_INTEGER:
        row.push_back(TValue::integer(sqlite3_column_int64(q, i)));
        break;
      case SQLITE_FLOAT:
        row.push_back(TValue::real(sqlite3_column_double(q, i)));
        break;
      default:
        // Any other storage class is read as text.
        row.push_back(TValue::text(reinterpret_cast<const char*>(sqlite3_column_text(q, i))));
        break;
    }
  }
  return row;
}

TOutcome TLiteEngine::Step(sqlite3_stmt* q) {
  TOutcome out;
  // The progress counter starts over, so each run gets the whole step budget.
  fProgress = 0;
  int rc;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    out.rows.push_back(liteRow(q));
  }
  if (rc != SQLITE_DONE) {
    out.error = sqlite3_errmsg(fDb);
    // An interrupt from the progress handler is marked as giving up, apart from real errors.
    out.gaveUp = rc == SQLITE_INTERRUPT;
    return out;
  }
  // Only a statement without columns reports changed rows, so a query never takes over the count
  // of an earlier change.
  if (sqlite3_column_count(q) == 0) out.changed = sqlite3_changes(fDb);
  out.ok = true;
  return out;
}

std::vector<TOutcome> TLiteEngine::RunPrepared(const std::string& aSql, const std::vector<TParams>& aRuns) {
  std::vector<TOutcome> outs;
  sqlite3_stmt* q = nullptr;
  // Only the first statement of the text is prepared; a failed prepare gives each run SQLite's
  // error message.
  const bool prepared = sqlite3_prepare_v2(fDb, aSql.c_str(), -1, &q, nullptr) == SQLITE_OK && q;
  for (const TParams& values : aRuns) {
    if (!prepared) {
      TOutcome out;
      out.error = sqlite3_errmsg(fDb);
      outs.push_back(out);
      continue;
    }
    // Resetting and clearing before each run means values left from the last run never carry over,
    // and unbound slots are NULL.
    sqlite3_reset(q);
    sqlite3_clear_bindings(q);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const TValue& v = values[i];
      // SQLite's parameter slots are 1-based, as the markers' order gives them.
      const int at = int(i) + 1;
      switch (v.kind) {
        case TValue::Null:
          sqlite3_bind_null(q, at);
          break;
        case TValue::Int:
          sqlite3_bind_int64(q, at, v.i);
          break;
        case TValue::Real:
          sqlite3_bind_double(q, at, v.r);
          break;
        case TValue::Text:
          // SQLITE_TRANSIENT makes SQLite copy the text, so it need not outlive the binding.
          sqlite3_bind_text(q, at, v.s.c_str(), int(v.s.size()), SQLITE_TRANSIENT);
          break;
      }
    }
    outs.push_back(Step(q));
  }
  sqlite3_finalize(q);
  return outs;
}

TOutcome TLiteEngine::Run(const std::string& aSql) {
  TOutcome out;
  const char* tail = aSql.c_str();
  // Several statements run one after the other; the rows are the last one's.
  while (tail && *tail) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(fDb, tail, -1, &q, &tail) != SQLITE_OK) {
      out.error = sqlite3_errmsg(fDb);
      return out;
    }
    if (!q) break;  // only blanks or a comment were left
    // Rows are cleared for each statement, so those left are the last statement's.
    out.rows.clear();
    fProgress = 0;
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      out.rows.push_back(liteRow(q));
    }
    if (rc != SQLITE_DONE) {
      out.error = sqlite3_errmsg(fDb);
      out.gaveUp = rc == SQLITE_INTERRUPT;
      sqlite3_finalize(q);
      return out;
    }
    // changed keeps the count of the last statement without columns.
    if (sqlite3_column_count(q) == 0) out.changed = sqlite3_changes(fDb);
    sqlite3_finalize(q);
  }
  out.ok = true;
  return out;
}

TOutcome TLiteEngine::RunPlain(const std::string& aSql) {
  // The mask is read when a statement is prepared.
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, fDb, 0xffffffff);
  TOutcome out = Run(aSql);
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, fDb, 0);
  return out;
}

}  // namespace sqlfuzz
