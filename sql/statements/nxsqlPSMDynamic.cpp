// EXECUTE IMMEDIATE, OPEN, FETCH and CLOSE.
#include "nxsqlPSMDynamic.h"

#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllBde.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlPSMBlock.h"
#include "nxsqlPSMInt.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesSchema.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExp.h"
#include "nxsrTimeoutHandling.h"

// Implements the dynamic SQL and explicit cursor statement nodes. EXECUTE IMMEDIATE evaluates its
// character expression, then tokenizes, parses and compiles the text through the database proxy's
// Compile hook. It simplifies, binds and runs the resulting block in a fresh context that holds
// only the text's own locals. OPEN, FETCH and CLOSE share TnxSqlCursorStatement, which resolves
// the cursor name to a TnxSqlParmDef local carrying the query, the open result table and the
// query's lock, so the statements must run as OPEN, then any FETCHes, then CLOSE. Each of the
// three writes its outcome to the context's FetchStatus.
NX_SQL_NODE_CLASS_IMPL(TnxSqlExecuteStatement, TnxSqlRootNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlCursorStatement, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlOpenStatement, TnxSqlCursorStatement)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCloseStatement, TnxSqlCursorStatement)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFetchStatement, TnxSqlCursorStatement)

namespace {

// Clones aNode under aParent and passes null through, so an absent optional child copies as
// absent.
template <class T>
T* dynClone(const T* aNode, TnxSqlNode* aParent) {
  return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

// Reads a node owned by aOwner and requires it to be a T; a node of another class is freed before
// the stream is reported corrupt. With aOptional an absent node yields null.
template <class T>
T* dynRead(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner, bool aOptional) {
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(aOwner) : Stream.ReadNode(aOwner);
  if (!n) return nullptr;
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  Stream.Corrupt(u"unexpected node");
}

// The types whose values EXECUTE IMMEDIATE accepts as its text: fixed, null-terminated, short and
// memo kinds, both narrow and wide.
bool dynIsCharacterType(TnxFieldType aType) {
  return aType == nxtChar || aType == nxtWideChar || aType == nxtBlobMemo || aType == nxtShortString ||
         aType == nxtNullString || aType == nxtWideString || aType == nxtBlobWideMemo;
}

// The types accepted for the ABSOLUTE and RELATIVE offset, signed and unsigned; nxtAutoInc counts
// as one of them.
bool dynIsIntegerType(TnxFieldType aType) {
  return aType == nxtByte || aType == nxtWord16 || aType == nxtWord32 || aType == nxtInt8 || aType == nxtInt16 ||
         aType == nxtInt32 || aType == nxtInt64 || aType == nxtAutoInc;
}

// What one compiled text needs alive while it runs; the tree goes first.
struct DynCompiled {
  // Declared first so that it is destroyed last, after the tokens and the block built from it.
  nxString Text;
  TTokenListPtr Tokens;
  TnxOwned<TnxSqlBlock> Block;
};

// Fills c.Tokens and c.Block from c.Text and throws an internal SQL exception at the first stage
// that fails: tokenizing, parsing, a missing compiler, or a compiler that returns no block.
void dynCompile(const TnxSqlEngineHooks& aHooks, DynCompiled& c) {
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  if (!tokenizer->Tokenize(c.Text.data(), std::int32_t(c.Text.size()), false, false, c.Tokens)) {
    const std::int32_t last = c.Tokens ? c.Tokens->TokenCount() - 1 : -1;
    if (last < 0) throw EnxInternalSQLException(u"Invalid token: error at line 1 pos 1");
    throw EnxInternalSQLException(u"Invalid token: error at line %d pos %d",
                                  {platform::FormatArg(c.Tokens->GetTokenEndLine(last)),
                                   platform::FormatArg(c.Tokens->GetTokenEndPos(last))});
  }
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(c.Tokens.get()));
  if (!parser->Parse()) throw EnxInternalSQLException(nxSqlSyntaxErrorMessage(*parser, false));
  parser->SetSource(c.Text);
  // The compiler comes from the engine hooks of the proxy; without one, dynamic SQL is reported as
  // not supported.
  const TnxSqlCompileFunc compile = aHooks.Compile;
  if (!compile) throw EnxInternalSQLException(nxErrNotSupported);
  // Rewinds the parser so that the compile function walks the parsed text from its first code and
  // token.
  parser->CodePtr = 0;
  parser->TokenPtr = 0;
  c.Block.reset(compile(*parser));
  // A null block from the compiler is reported the same way as a missing compiler.
  if (!c.Block) throw EnxInternalSQLException(nxErrNotSupported);
}

}  // namespace

// ---------------------------------------------------------------- EXECUTE IMMEDIATE

TnxSqlExecuteStatement::~TnxSqlExecuteStatement() = default;

// Takes ownership of aValue and frees any previous expression.
void TnxSqlExecuteStatement::SetSimplex(TnxSqlSimpleExpression* aValue) { FSimplex.reset(aValue); }

// Copies only the expression, cloning it under this node; FLocation is not copied, and assigning
// the node to itself keeps the current expression.
void TnxSqlExecuteStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlExecuteStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source != this) FSimplex.reset(dynClone(source->FSimplex.get(), this));
}

TnxSqlNode* TnxSqlExecuteStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Only the expressions are compared; FLocation plays no part.
bool TnxSqlExecuteStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlExecuteStatement>(ANode);
  return other && NodesIdentical(FSimplex.get(), other->FSimplex.get());
}

void TnxSqlExecuteStatement::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteNode(FSimplex.get()); }

// Uses the required read to match the unconditional WriteNode in SaveToStream; FLocation is not
// streamed and stays as it was.
void TnxSqlExecuteStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FSimplex.reset(dynRead<TnxSqlSimpleExpression>(Stream, this, false));
}

// With no expression the keyword is printed alone.
nxString TnxSqlExecuteStatement::ToString() const {
  return u"EXECUTE IMMEDIATE " + (FSimplex ? FSimplex->ToString() : nxString());
}

void TnxSqlExecuteStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                      bool IncludeNested) {
  Callback(this, UserData);
  if (FSimplex) FSimplex->Traverse(Callback, UserData, IncludeNested);
}

// Evaluates the text, compiles it, and runs the compiled block with this call's output arguments,
// so the block's cursor and counts reach the caller directly.
TnxResult TnxSqlExecuteStatement::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                          std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  // Names the nesting level after the statement and, when a token is known, its source location,
  // so messages raised inside carry it.
  TnxSqlNestingLevel level(u"EXECUTE IMMEDIATE" + (FLocation ? TokenRecLocation(FLocation) : nxString()));
  TnxSqlNodeUse use(*this);
  // The statement's boundary: the text's script answers its code once.
  return nxsqlAnswerCode([&] {
    // The type is checked before any evaluation, so a non-character expression fails without being
    // run; a missing expression fails the same way.
    if (!FSimplex || !dynIsCharacterType(FSimplex->GetType(Context)))
      throw EnxSqlPSMException(u"Expression passed to EXECUTE IMMEDIATE must be of one of the character types");
    platform::Variant value;
    FSimplex->GetValue(Context, value);
    DynCompiled compiled;
    // A NULL or empty value becomes empty text, which the blank check below rejects.
    compiled.Text = value.isNullOrEmpty() ? nxString() : value.toString();
    bool blank = true;
    // The text counts as blank when every character is at or below the space (code 32); text made
    // only of spaces, tabs and newlines is rejected like empty text.
    for (char16_t ch : compiled.Text)
      if (ch >= 33) {
        blank = false;
        break;
      }
    if (blank) {
      throw EnxInternalSQLException(u"EXECUTE IMMEDIATE: Query argument is empty " +
                                    (FLocation ? TokenRecLocation(FLocation) : nxString()));
    }
    // The node's own database wins over the caller's; this one proxy supplies the compiler,
    // creates the new context and binds the block.
    TnxSqlDatabaseProxy* proxy = Database() ? Database() : Context->DatabaseProxy();
    dynCompile(nxSqlHooksOf(proxy), compiled);
    // The text's own locals, set to their defaults once.
    const std::vector<TnxSqlLocalItem> locals = nxsqlPSMCollectLocals(compiled.Block.get());
    // The fresh context defines none of the caller's locals, and its start time is taken now
    // instead of from the caller; only the string literal locale is inherited.
    TnxOwned<TnxSqlContext> context(
        platform::create<TnxSqlContext>(proxy, platform::now(), Context->DefaultStringLiteralLocale()));
    context->DefineLocals(locals);
    // Simplifies again and again until a pass reports no change.
    while (compiled.Block->Simplify(context.get())) {
    }
    // Binding comes after simplification and uses the caller's default string literal locale.
    compiled.Block->BindDatabase(proxy, Context->DefaultStringLiteralLocale());
    // Note the script block's order: rows affected before records read.
    nxsqlCheckResult(compiled.Block->Execute(context.get(), aLiveResult, aCursor, RowsAffected, RecordsRead));
  });
}

// Only the text expression is examined; tables named inside the dynamic text are unknown until it
// has been compiled at run time.
bool TnxSqlExecuteStatement::RefersTo(const nxString& aTableName) {
  return FSimplex && FSimplex->RefersTo(aTableName);
}

bool TnxSqlExecuteStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimplex && FSimplex->RefersTo(aTableName, aColumnName);
}

// Simplifying and unbinding reach only the expression, because the compiled block exists only
// while Execute runs.
bool TnxSqlExecuteStatement::Simplify(TnxSqlContext* Context) { return FSimplex && FSimplex->Simplify(Context); }

void TnxSqlExecuteStatement::Unbind() {
  if (FSimplex) FSimplex->Unbind();
}

// ---------------------------------------------------------------- cursors

nxString TnxSqlCursorStatement::CursorNameStr() const {
  return FCursorName.Get();
}

void TnxSqlCursorStatement::SetCursorNameStr(const nxString& aValue) {
  FCursorName.Set(aValue);
}

// Looks the name up among the context's locals and requires a TnxSqlParmDef that has a cursor
// query; a missing local and a local that is not a cursor give two different errors.
TnxSqlParmDef& TnxSqlCursorStatement::CursorDef(TnxSqlContext* Context) const {
  const nxString name = CursorNameStr();
  InxSqlLocalDef* def = nullptr;
  if (!Context->LookUpLocal(name, def) || !def) throw EnxSqlPSMException(u"Cursor %s is not defined", {name});
  auto* parm = dynamic_cast<TnxSqlParmDef*>(def);
  if (!parm || !parm->CursorSelect())
    throw EnxSqlPSMException(u"Cursor variable expected in line %d: %s", {FSourceLine, name});
  return *parm;
}

// Copies the name as text only, without the source token, together with the source line used in
// error messages.
void TnxSqlOpenStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlOpenStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  FCursorName = TnxSqlNameRef{nullptr, source->CursorNameStr()};
  FSourceLine = source->FSourceLine;
}

TnxSqlNode* TnxSqlOpenStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Cursor names match case-insensitively in ASCII; the source line is ignored.
bool TnxSqlOpenStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlOpenStatement>(ANode);
  return other && platform::sameTextAscii(CursorNameStr(), other->CursorNameStr());
}

void TnxSqlOpenStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(CursorNameStr());
  Stream.WriteInt(FSourceLine);
}

void TnxSqlOpenStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCursorName = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  FSourceLine = Stream.ReadInt();
}

// Opening a cursor whose result table is still set fails; CLOSE must clear the table first.
TnxResult TnxSqlOpenStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                       std::int32_t&) {
  TnxSqlParmDef& def = CursorDef(Context);
  if (def.CursorTable) throw EnxSqlPSMException(u"Cursor is already open");
  // Only a SELECT can be opened; any other query kind fails with the cursor error.
  auto* select = platform::objectAs<TnxSqlSELECT>(def.CursorSelect());
  if (!select) throw EnxSqlPSMException(u"Cursor variable expected in line %d: %s", {FSourceLine, CursorNameStr()});
  // The lock held for the open period is released by CLOSE through FCursorSelectLocked and
  // snEndUse.
  def.LockCursorSelect();
  // Rows are built anew at each OPEN: by a kept binding, its result table
  // refilled, or by a new one.
  if (nxsqlPSMKeepsBinding(Context))
    select->ParametersChanged();
  else
    select->Unbind();
  // Fetched = false makes the next FETCH NEXT start with First rather than Next, and makes FETCH
  // CURRENT and PRIOR report no row.
  def.CursorTable = select->GetResultTable(Context, true);
  if (def.CursorTable) def.CursorTable->Fetched = false;
  // Status 0 marks a successful OPEN before any row has been fetched.
  Context->FetchStatus = 0;
  return 0;
}

TnxSqlNode* TnxSqlCloseStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Like OPEN's Assign, but the CLOSE INACTIVE kind is copied as well.
void TnxSqlCloseStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlCloseStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  FCursorName = TnxSqlNameRef{nullptr, source->CursorNameStr()};
  FSourceLine = source->FSourceLine;
  FCloseInactive = source->FCloseInactive;
}

// Two nodes are equal only if both the cursor name and the INACTIVE kind match.
bool TnxSqlCloseStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlCloseStatement>(ANode);
  return other && platform::sameTextAscii(CursorNameStr(), other->CursorNameStr()) &&
         FCloseInactive == other->FCloseInactive;
}

// The kind is written only at version 2, which GetVersion reports for the INACTIVE forms; a plain
// CLOSE streams just its name.
void TnxSqlCloseStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(CursorNameStr());
  if (GetVersion() == 2) Stream.WriteInt(std::int32_t(FCloseInactive));
}

// A version 1 stream has no kind and loads as a plain CLOSE; a version 2 kind outside
// ciaNone..ciaFolders marks the stream corrupt.
void TnxSqlCloseStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCursorName = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  FCloseInactive = ciaNone;
  if (Stream.Version() == 2) {
    const std::int32_t kind = Stream.ReadInt();
    if (kind < ciaNone || kind > ciaFolders) Stream.Corrupt(u"unknown CLOSE kind");
    FCloseInactive = TnxSqlCloseInactiveType(kind);
  }
}

// The INACTIVE forms print without any cursor name.
nxString TnxSqlCloseStatement::ToString() const {
  switch (FCloseInactive) {
    case ciaTables:
      return u"CLOSE INACTIVE TABLES";
    case ciaFolders:
      return u"CLOSE INACTIVE FOLDERS";
    default:
      return u"CLOSE " + CursorNameStr();
  }
}

// A CLOSE INACTIVE form needs no cursor; a plain CLOSE clears the cursor's table and ends the lock
// that OPEN took.
TnxResult TnxSqlCloseStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                        std::int32_t&) {
  // Enters the timeout nesting on construction and leaves it on destruction, so every exit path
  // keeps the two balanced.
  struct Nesting {
    Nesting() { nxEnterTimeoutNesting(); }
    ~Nesting() { nxLeaveTimeoutNesting(); }
  } nesting;
  // Sets FetchStatus to -1 when the function exits, whether the close succeeded, failed or threw.
  struct StatusReset {
    TnxSqlContext* c;
    ~StatusReset() { c->FetchStatus = -1; }
  } reset{Context};
  // The statement's boundary: a session that cannot close its inactive
  // tables or folders answers its code.
  return nxsqlAnswerCode([&] {
    if (FCloseInactive != ciaNone) {
      TnxSqlDatabaseProxy* proxy = Database() ? Database() : Context->DatabaseProxy();
      TnxSqlAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr;
      TnxAbstractSession* session = database ? database->Session() : nullptr;
      // Without a session to ask, the INACTIVE forms do nothing and return success.
      if (!session) return;
      nxsqlCheckResult(FCloseInactive == ciaTables ? session->CloseInactiveTables()
                                                   : session->CloseInactiveFolders());
      return;
    }
    TnxSqlParmDef& def = CursorDef(Context);
    // Closing a cursor that is not open fails.
    if (!def.CursorTable) throw EnxSqlPSMException(u"Cursor is already closed");
    // With no table the cursor counts as closed: FETCH refuses it and OPEN accepts it again.
    def.CursorTable = nullptr;
    // Ends the query's use only if OPEN locked it, clearing the flag before the use is ended.
    if (def.FCursorSelectLocked) {
      def.FCursorSelectLocked = false;
      def.CursorSelect()->snEndUse();
    }
  });
}

TnxSqlFetchStatement::~TnxSqlFetchStatement() = default;

void TnxSqlFetchStatement::SetPosExpr(TnxSqlSimpleExpression* aValue) { FPosExpr.reset(aValue); }

// Appends to the existing targets instead of replacing them; their order maps them by position to
// the cursor's fields.
void TnxSqlFetchStatement::AddTargets(const std::vector<nxString>& aNames) {
  FTargets.insert(FTargets.end(), aNames.begin(), aNames.end());
}

// Self-assignment returns early, so the position expression is not freed before it is cloned.
void TnxSqlFetchStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlFetchStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  FCursorName = TnxSqlNameRef{nullptr, source->CursorNameStr()};
  FSourceLine = source->FSourceLine;
  FPosition = source->FPosition;
  FPosExpr.reset(dynClone(source->FPosExpr.get(), this));
  FTargets = source->FTargets;
}

TnxSqlNode* TnxSqlFetchStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Targets compare exactly, element by element and with case, unlike the cursor name.
bool TnxSqlFetchStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlFetchStatement>(ANode);
  return other && platform::sameTextAscii(CursorNameStr(), other->CursorNameStr()) &&
         FPosition == other->FPosition && NodesIdentical(FPosExpr.get(), other->FPosExpr.get()) &&
         FTargets == other->FTargets;
}

void TnxSqlFetchStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(CursorNameStr());
  Stream.WriteByte(std::uint8_t(FPosition));
  // The optional write lets a FETCH that is not ABSOLUTE or RELATIVE stream without a position
  // expression.
  Stream.WriteNodeOpt(FPosExpr.get());
  Stream.WriteInt(std::int32_t(FTargets.size()));
  for (const nxString& t : FTargets) Stream.WriteLString(t);
}

void TnxSqlFetchStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCursorName = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  const std::uint8_t position = Stream.ReadByte();
  // Any byte above fpRelative, the last orientation, marks the stream corrupt.
  if (position > fpRelative) Stream.Corrupt(u"unknown FETCH position");
  FPosition = TnxSqlFetchPosition(position);
  FPosExpr.reset(dynRead<TnxSqlSimpleExpression>(Stream, this, true));
  // Clears the list first, so loading replaces any targets added earlier.
  FTargets.clear();
  const std::int32_t count = Stream.ReadCount(4);
  for (std::int32_t i = 0; i < count; ++i) FTargets.push_back(Stream.ReadLString());
}

nxString TnxSqlFetchStatement::ToString() const {
  // Indexed by FPosition for fpCurrent through fpLast, which follow the enum's order; for example
  // fpPrior (2) gives "PRIOR ". ABSOLUTE and RELATIVE take the other branch and print their
  // offset.
  static constexpr const char16_t* kWords[] = {u"CURRENT ", u"NEXT ", u"PRIOR ", u"FIRST ", u"LAST "};
  nxString s = u"FETCH ";
  if (FPosition == fpAbsolute || FPosition == fpRelative)
    s += (FPosition == fpAbsolute ? u"ABSOLUTE " : u"RELATIVE ") + (FPosExpr ? FPosExpr->ToString() : nxString()) +
         u" ";
  else
    s += kWords[FPosition];
  s += u"FROM " + CursorNameStr() + u" INTO ";
  for (std::size_t i = 0; i < FTargets.size(); ++i) {
    if (i) s += u", ";
    s += FTargets[i];
  }
  return s;
}

void TnxSqlFetchStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                    bool IncludeNested) {
  Callback(this, UserData);
  if (FPosExpr) FPosExpr->Traverse(Callback, UserData, IncludeNested);
}

// Requires an integer-typed expression; a NULL or empty value counts as offset 0.
std::int64_t TnxSqlFetchStatement::PositionValue(TnxSqlContext* Context, const char16_t* aWhat) {
  if (!FPosExpr || !dynIsIntegerType(FPosExpr->GetType(Context)))
    throw EnxSqlPSMException(nxString(u"Integer expression as argument to FETCH ") + aWhat);
  platform::Variant v;
  FPosExpr->GetValue(Context, v);
  return v.isNullOrEmpty() ? 0 : v.toInt64();
}

// status starts at 1 (no row) and becomes 0 only when the requested row is reached; the table's
// Fetched flag records that the cursor has already been positioned on a row.
TnxResult TnxSqlFetchStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                        std::int32_t&) {
  TnxSqlParmDef& def = CursorDef(Context);
  TnxSqlTableProxy* t = def.CursorTable;
  if (!t) throw EnxSqlPSMException(u"Cursor is not open");
  std::int32_t status = 1;
  // Maps a movement's result to a status: a reached row gives 0 and a failed move gives 1.
  const auto to = [](bool aReached) { return aReached ? 0 : 1; };
  switch (FPosition) {
    case fpCurrent:
      // CURRENT moves nothing; it finds a row only once the cursor has been positioned.
      status = t->Fetched ? 0 : 1;
      break;
    case fpNext:
      // The first NEXT after OPEN moves to the first row instead of past it.
      if (!t->Fetched) {
        status = to(t->First());
        t->Fetched = true;
      } else {
        status = to(t->Next());
      }
      break;
    case fpPrior:
      // PRIOR before any fetch finds nothing and leaves Fetched false.
      status = t->Fetched ? to(t->Prior()) : 1;
      break;
    case fpFirst:
      status = to(t->First());
      t->Fetched = true;
      break;
    case fpLast:
      status = to(t->Last());
      t->Fetched = true;
      break;
    // A positive n counts from the first row and a negative n from the last: n = 3 runs First and
    // then Next twice, while n = -2 runs Last and then Prior once. Any failed move stops the loop
    // with status 1, and n = 0 leaves status 1.
    case fpAbsolute: {
      const std::int64_t n = PositionValue(Context, u"ABSOLUTE");
      if (n > 0) {
        status = to(t->First());
        for (std::int64_t i = 1; i < n && status == 0; ++i) status = to(t->Next());
      } else if (n < 0) {
        status = to(t->Last());
        for (std::int64_t i = -1; i > n && status == 0; --i) status = to(t->Prior());
      }
      // Fetched is set only when the target row was reached.
      if (status == 0) t->Fetched = true;
      break;
    }
    // A positive n moves forward n rows, and when nothing has been fetched the First call counts
    // as one step, so n = 2 runs First and then Next. A zero or negative n needs a positioned
    // cursor: 0 keeps the current row with status 0, and -3 runs Prior three times.
    case fpRelative: {
      const std::int64_t n = PositionValue(Context, u"RELATIVE");
      if (n > 0) {
        status = 0;
        std::int64_t steps = n;
        if (!t->Fetched) {
          status = to(t->First());
          --steps;
        }
        for (; steps > 0 && status == 0; --steps) status = to(t->Next());
        if (status == 0) t->Fetched = true;
      } else if (t->Fetched) {
        status = 0;
        for (std::int64_t i = 0; i > n && status == 0; --i) status = to(t->Prior());
      }
      break;
    }
  }
  // The status is stored before the targets are checked, so a failed move still reports 1 and
  // leaves the targets untouched.
  Context->FetchStatus = status;
  if (status != 0) return 0;
  // Fewer targets than fields is allowed and the extra fields are ignored; more targets than
  // fields throws, but only after a row was found.
  if (std::int32_t(FTargets.size()) > t->FieldCount())
    throw EnxSqlPSMException(u"Too many fields specified in FETCH (more than source cursor has)");
  // Target i receives field i and is set as a context local with no locale.
  for (std::size_t i = 0; i < FTargets.size(); ++i)
    Context->SetValue(FTargets[i], t->FieldNC(std::int32_t(i))->GetValue(), nullptr);
  return 0;
}

// Simplifying and unbinding reach only the offset expression.
bool TnxSqlFetchStatement::Simplify(TnxSqlContext* Context) { return FPosExpr && FPosExpr->Simplify(Context); }

void TnxSqlFetchStatement::Unbind() {
  if (FPosExpr) FPosExpr->Unbind();
}
