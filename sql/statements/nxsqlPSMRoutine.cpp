// Stored functions and procedures, CALL and the function-call statement,
// DROP ROUTINE.
#include "nxsqlPSMRoutine.h"

#include <algorithm>

#include "nxsdDataDictionaryItems.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlDataManip.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlPSMInt.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExp.h"

// Implements stored functions, stored procedures, the CALL statement and DROP ROUTINE. CREATE
// FUNCTION and CREATE PROCEDURE check their SQL-data access and their names under the routine
// dictionary's lock, then hand the node to the stored procedure resolver. A run goes through
// RtRun, which gives it its own context holding the parameters and DECLAREd locals, and restores
// the routine database's default name when it ends. TnxSqlExecStatement resolves and caches its
// target, checks the argument count and types, passes values in and copies OUT and INOUT values
// back. DROP ROUTINE removes a routine by kind and can refuse while other objects refer to it.
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEFUNC, TnxSqlAbstractFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEPROC, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlExecStatement, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDROPROUTINE, TnxSqlDROP)

namespace {

// The shared message for a routine that has no body of any kind: no block, value expression or
// query.
const char16_t kRtExternal[] = u"EXTERNAL routine bodies are not supported";
// The name of the hidden local that holds a function's result; the scalar path reads it after the
// block has run.
const char16_t kRtResult[] = u"$$RESULT$$";

// Empty when no token is known, so the message just goes without the location suffix.
nxString rtLocation(PTokenRecord aToken) { return aToken ? TokenRecLocation(aToken) : nxString(); }

// Strips leading and trailing characters at or below the space: "  a.b " gives "a.b", and text
// that is all blanks gives empty text.
nxString rtTrim(const nxString& aText) {
  std::size_t b = 0;
  std::size_t e = aText.size();
  while (b < e && aText[b] <= u' ') ++b;
  while (e > b && aText[e - 1] <= u' ') --e;
  return aText.substr(b, e - b);
}

// Clones aNode under aParent and passes null through, so an absent body slot copies as absent.
template <class T>
T* rtClone(const T* aNode, TnxSqlNode* aParent) {
  return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

// Always uses the optional read, because every node slot read through it is written with
// WriteNodeOpt; a node of the wrong class is freed before the stream is reported corrupt.
template <class T>
T* rtRead(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner) {
  TnxSqlNode* n = Stream.ReadNodeOpt(aOwner);
  if (!n) return nullptr;
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  Stream.Corrupt(u"unexpected node");
}

// Throws when the proxy is null or has no routine dictionary, so callers can use the returned
// reference directly.
TnxSqlPSMDictionary& rtDictionary(TnxSqlDatabaseProxy* aDatabase) {
  TnxSqlPSMDictionary* dictionary = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  if (!dictionary) throw EnxInternalSQLException(u"No routine dictionary for this database");
  return *dictionary;
}

// Throws when the dictionary has no resolver, so the returned reference can be used directly.
TnxStoredProcsResolver& rtResolver(TnxSqlPSMDictionary& aDictionary) {
  TnxStoredProcsResolver* resolver = aDictionary.StoredProcsResolver();
  if (!resolver) throw EnxInternalSQLException(u"No stored procedure resolver for this database");
  return *resolver;
}

// The parameter record of both routine streams; procedures add the mode.
void rtWriteParm(TnxSqlPSMWriter& S, const TnxSqlParmDef& p, bool aWithMode) {
  S.WriteLString(p.FNameStr);
  S.WriteInt(std::int32_t(p.FDataType));
  S.WriteInt(p.FSize);
  S.WriteInt(p.FDecimals);
  // The mode is written only for procedures; function parameters are always created as pmIn.
  if (aWithMode) S.WriteInt(std::int32_t(p.FMode));
  S.WriteLString(p.FCharacterSet);
  S.WriteLString(p.FCollationName);
  S.WriteInt(p.FLocale);
  S.WriteInt(p.FCodePage);
}

// One parameter as read from a stream, before AddParam turns it into a TnxSqlParmDef; the defaults
// fill the fields a function record lacks, such as Mode.
struct RtParmRecord {
  nxString Name;
  TnxFieldType Type = nxtInt32;
  std::int32_t Size = 0;
  std::int32_t Decimals = 0;
  TnxSqlParmMode Mode = pmIn;
  nxString CharacterSet;
  nxString Collation;
  std::int32_t Locale = 0;
  std::int32_t CodePage = 0;
};

// Reads the fields in the order rtWriteParm writes them; the type must lie in
// 0..nxFieldTypeCount-1 and the mode in pmIn..pmInOut, or the stream is corrupt.
RtParmRecord rtReadParm(TnxSqlPSMReader& S, bool aWithMode) {
  RtParmRecord p;
  p.Name = S.ReadLString();
  const std::int32_t type = S.ReadInt();
  if (type < 0 || type >= nxFieldTypeCount) S.Corrupt(u"parameter type out of range");
  p.Type = TnxFieldType(type);
  p.Size = S.ReadInt();
  p.Decimals = S.ReadInt();
  if (aWithMode) {
    const std::int32_t mode = S.ReadInt();
    if (mode < pmIn || mode > pmInOut) S.Corrupt(u"parameter mode out of range");
    p.Mode = TnxSqlParmMode(mode);
  }
  p.CharacterSet = S.ReadLString();
  p.Collation = S.ReadLString();
  p.Locale = S.ReadInt();
  p.CodePage = S.ReadInt();
  return p;
}

void rtWriteCharacteristics(TnxSqlPSMWriter& S, const TnxSqlRoutineCharacteristics& c) {
  S.WriteInt(std::int32_t(c.NullBehavior));
  S.WriteInt(std::int32_t(c.SqlAccess));
}

// Both values are validated before either is stored, so a corrupt record leaves c unchanged.
void rtReadCharacteristics(TnxSqlPSMReader& S, TnxSqlRoutineCharacteristics& c) {
  const std::int32_t nb = S.ReadInt();
  const std::int32_t sa = S.ReadInt();
  if (nb < nbNone || nb > nbCalledWithNulls || sa < saNoSQL || sa > saModifiesData)
    S.Corrupt(u"routine characteristics out of range");
  c.NullBehavior = TnxSqlNullBehavior(nb);
  c.SqlAccess = TnxSqlAccessIndicator(sa);
}

// Whether a routine node (other than aRoot) lies between aNode and aRoot.
bool rtInNestedRoutine(TnxSqlNode* aNode, TnxSqlNode* aRoot) {
  // Starts at the parent, so aNode itself never counts, and stops at aRoot without testing it; the
  // callers use this to skip a RETURN that sits inside a routine nested in the body.
  for (TnxSqlNode* n = aNode ? aNode->Parent() : nullptr; n && n != aRoot; n = n->Parent())
    if (n->is<TnxSqlCREATE>()) return true;
  return false;
}

// The SQL-data access rules shared by CREATE FUNCTION and PROCEDURE.
void rtCheckAccess(TnxSqlNode& aRoutine, const TnxSqlRoutineCharacteristics& c) {
  if (c.SqlAccess == saNoSQL && !c.IsCLR)
    throw EnxInternalSQLException(u"Only CLR routines may specify NO SQL as SQL-data access indication");
  // Scans the body with nested nodes included: any INSERT, UPDATE or DELETE needs saModifiesData,
  // and any SELECT needs saReadsData or saModifiesData.
  bool modifies = false;
  bool reads = false;
  aRoutine.Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        if (aNode->is<TnxSqlINSERT>() || aNode->is<TnxSqlUPDATE>() || aNode->is<TnxSqlDELETE>()) modifies = true;
        if (aNode->is<TnxSqlSELECT>()) reads = true;
      },
      nullptr, true);
  if (modifies && c.SqlAccess != saModifiesData)
    throw EnxInternalSQLException(
        u"Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke INSERT, UPDATE, "
        u"DELETE or SELECT INTO");
  if (reads && c.SqlAccess != saReadsData && c.SqlAccess != saModifiesData)
    throw EnxInternalSQLException(
        u"Only routines with READS or MODIFIES SQL DATA in their SQL-data access indicator may invoke SELECT");
}

// The locals of a routine run: the parameters first (they win over a
// DECLARE of the same name), then the body's DECLAREs outside nested
// routines.
template <class Parms>
std::vector<TnxSqlLocalItem> rtCollectLocals(const Parms& aParms, TnxSqlNode* aBody) {
  std::vector<TnxSqlLocalItem> items;
  for (const auto& p : aParms) items.push_back({p->NameStr(), p.get()});
  // A routine without a block contributes only its parameters.
  if (aBody)
    for (const TnxSqlLocalItem& item : nxsqlPSMCollectLocals(aBody)) items.push_back(item);
  return items;
}

// The state of one routine run: a context of its own, the scope pushed on
// it, and the routine database's default name put back on every exit.
class RtRun {
 public:
  // Saves the routine database's default name before the run can change it; the context is created
  // on aContextDatabase, which may differ from the routine's own database.
  RtRun(TnxSqlDatabaseProxy* aRoutineDatabase, TnxSqlDatabaseProxy* aContextDatabase, TnxLocaleDescriptor* aLocale,
        platform::DateTime aStart)
      : rrDatabase(aRoutineDatabase),
        rrSaved(aRoutineDatabase ? aRoutineDatabase->DefaultDatabaseStr() : nxString()),
        rrContext(platform::create<TnxSqlContext>(aContextDatabase, aStart, aLocale)) {}
  // Pops any scope still pushed, for example when an exception skipped Pop, while the context
  // still exists; then frees the context and restores the saved default name.
  ~RtRun() {
    if (rrPushed) rrContext->PopExecScope(false);
    rrContext.reset();
    if (rrDatabase) rrDatabase->SetDefaultDatabaseStr(rrSaved);
  }
  RtRun(const RtRun&) = delete;
  RtRun& operator=(const RtRun&) = delete;

  TnxSqlContext* Context() const { return rrContext.get(); }
  void Push(TnxSqlExecScope& aScope) {
    rrContext->PushExecScope(aScope);
    rrPushed = true;
  }
  // Calling it again after a pop does nothing.
  void Pop() {
    if (!rrPushed) return;
    rrPushed = false;
    rrContext->PopExecScope(false);
  }

 private:
  // Null when there is no routine database, and then nothing is restored.
  TnxSqlDatabaseProxy* rrDatabase;
  nxString rrSaved;
  TnxOwned<TnxSqlContext> rrContext;
  // Tells Pop and the destructor whether a scope still has to be popped.
  bool rrPushed = false;
};

// Runs aBody on aRun's context inside aScope.
TnxResult rtRunBody(RtRun& aRun, TnxSqlRootNode& aBody, TnxSqlExecScopeType aScopeType, bool& aLiveResult,
                    TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  // Pops on a normal return; when Execute throws, RtRun's destructor pops instead.
  TnxSqlExecScope scope(aScopeType);
  aRun.Push(scope);
  const TnxResult r = aBody.Execute(aRun.Context(), aLiveResult, aCursor, RecordsRead, RowsAffected);
  aRun.Pop();
  return r;
}

// Nulls the caller's pointer before freeing, so calling it again does nothing.
void rtFreeCursor(TnxAbstractCursor*& aCursor) {
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
}

}  // namespace

// ================================================================ functions

TnxSqlCREATEFUNC::TnxSqlCREATEFUNC(TnxSqlNode* AParent) : TnxSqlAbstractFunc(AParent) {
  // A function always has an explicit return type.
  FReturnTypeType = rttExplicit;
}

TnxSqlCREATEFUNC::~TnxSqlCREATEFUNC() { Clear(); }

void TnxSqlCREATEFUNC::AddParam(const nxString& ParamName, TnxFieldType DataType, std::int32_t DecimalPlaces,
                                std::int32_t Size, const nxString& CharacterSet, std::int32_t CodePage,
                                const nxString& CollationName, std::int32_t Locale, TnxSqlDefaultType aDefaultType,
                                TnxSqlNode* aDefaultValue) {
  // Takes ownership of aDefaultValue at once, so the value is freed if the duplicate check throws.
  TnxOwned<TnxSqlNode> value(aDefaultValue);
  // Names compare with nxCompareText; a name that is already present throws, giving the function
  // name's location.
  for (std::int32_t i = 0; i < ParmDefCount(); ++i)
    if (nxCompareText(GetParm(i)->NameStr(), ParamName) == 0)
      throw EnxInternalSQLException(u"Duplicate name in parameter list:\"%s\" %s",
                                    {ParamName, rtLocation(FuncName())});
  AddParmDef(platform::create<TnxSqlParmDef>(ParamName, DataType, DecimalPlaces, Size, CharacterSet, CodePage,
                                             CollationName, Locale, pmIn, aDefaultType, value.release()));
}

// Resets the body, parameters, cached locals and result definition; FLocalsBuilt false makes the
// next run rebuild the locals from the new parameters.
void TnxSqlCREATEFUNC::Clear() {
  FBlock.reset();
  FValueExp.reset();
  FSelect.reset();
  FParmList.clear();
  FLocals.clear();
  FLocalsBuilt = false;
  FResultDef.reset();
  FIsTableFunction = false;
  FCharacteristics.Clear();
}

void TnxSqlCREATEFUNC::SetBlock(TnxSqlStatementBlock* aBlock) { FBlock.reset(aBlock); }
void TnxSqlCREATEFUNC::SetValueExp(TnxSqlCondExp* aExp) { FValueExp.reset(aExp); }
void TnxSqlCREATEFUNC::SetSelect(TnxSqlRootNode* aSelect) { FSelect.reset(aSelect); }

// An explicit database name wins; otherwise the bound database's default name is used, or empty
// text when the node is unbound.
nxString TnxSqlCREATEFUNC::DatabaseNameStr() const {
  if (!FDatabaseName.Empty()) return FDatabaseName.Get();
  return Database() ? Database()->DefaultDatabaseStr() : nxString();
}

void TnxSqlCREATEFUNC::SetDatabaseNameStr(const nxString& aValue) {
  FDatabaseName = TnxSqlNameRef{nullptr, aValue};
}

// A query body makes a table function; a value expression or a missing body does not; for a block,
// the first RETURN found outside nested routines decides.
bool TnxSqlCREATEFUNC::ReturnsTable() const {
  if (FSelect) return true;
  if (!FBlock) return false;
  // The first RETURN decides.
  bool found = false;
  bool query = false;
  FBlock->Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        if (found) return;
        // A RETURN inside a nested routine belongs to that routine and is skipped.
        if (auto* r = platform::objectAs<TnxSqlRETURN>(aNode); r && !rtInNestedRoutine(r, FBlock.get())) {
          found = true;
          query = r->Select() != nullptr;
        }
      },
      nullptr, true);
  return query;
}

// With no block, the table flag must match whether the body is a query. With a block, each direct
// RETURN must carry a value, at least one must exist, and the flag must equal whether all of them
// return queries; a table function whose block has both a RETURN SELECT and a RETURN 1 fails the
// type-mismatch check.
void TnxSqlCREATEFUNC::CheckBody() {
  const nxString name = FuncNameStr();
  const auto mismatch = [&] {
    throw EnxSqlPSMException(u"Semantic error on function \"%s\" : Type mismatch between RETURNS and RETURN statement",
                             {name});
  };
  if (!FBlock) {
    if (FIsTableFunction != (FSelect.get() != nullptr)) mismatch();
    return;
  }
  std::int32_t returns = 0;
  bool allQueries = true;
  FBlock->Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        auto* r = platform::objectAs<TnxSqlRETURN>(aNode);
        if (!r || rtInNestedRoutine(r, FBlock.get())) return;
        if (!r->CondExp() && !r->Select())
          throw EnxSqlPSMException(u"Semantic error: Return of function \"%s\" must return a value", {name});
        ++returns;
        if (!r->Select()) allQueries = false;
      },
      nullptr, true);
  if (returns == 0) throw EnxSqlPSMException(u"Semantic error: Function \"%s\" must return a value", {name});
  if (FIsTableFunction != allQueries) mismatch();
  // Every top-level SELECT or table expression in the block must contain a SELECT with a target
  // table; a bare query throws. The search stays out of nested routines.
  for (TnxSqlRootNode* s : FBlock->StatementList()) {
    if (!s->is<TnxSqlTableExp>() && !s->is<TnxSqlSELECT>()) continue;
    bool into = false;
    s->Traverse(
        [&](TnxSqlNode* aNode, platform::TObject*) {
          if (auto* select = platform::objectAs<TnxSqlSELECT>(aNode); select && !select->TargetTablestr().empty())
            into = true;
        },
        nullptr, false);
    if (!into)
      throw EnxSqlPSMException(
          u"Semantic error on function \"%s\" : Stand-alone table expressions cannot appear in functions", {name});
  }
}

// Registers the function rather than running it: the body, access and name checks run under the
// dictionary lock, and then the resolver stores this node with its source and description.
TnxResult TnxSqlCREATEFUNC::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                    std::int32_t&) {
  TnxSqlNodeUse use(*this);
  if (NoProcessingCount > 0)
    throw EnxInternalSQLException(u"CREATE FUNCTION not supported in no processing mode");
  if (!FBlock && !FValueExp && !FSelect) throw EnxInternalSQLException(kRtExternal);
  rtCheckAccess(*this, FCharacteristics);
  // The node's own database is preferred, and the target is the database that DatabaseNameStr
  // names through it.
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : Context->DatabaseProxy();
  TnxSqlDatabaseProxy* database = proxy->GetDatabase(DatabaseNameStr());
  TnxSqlPSMDictionary& dictionary = rtDictionary(database);
  TnxSqlPSMLock lock(dictionary);
  const nxString name = FuncNameStr();
  // ALTER may replace an existing function, but no form may take a procedure's name.
  if (!IsAlter && dictionary.FunctionExists(name))
    throw EnxSqlPSMException(u"A function with the name %s already exists", {name});
  if (dictionary.ProcedureExists(name))
    throw EnxSqlPSMException(u"A procedure with the name %s already exists", {name});
  CheckBody();
  rtResolver(dictionary).AddFunction(database, name, IsAlter, true, this, nxsft_Stored, nxString(), nxString(),
                                     nxString(), FSource, DescriptionStr());
  return 0;
}

// Keeps the block's binding only while the schema generation, the routine's database and the
// caller's database are all unchanged; any change unbinds the block and records the new three
// values. It returns the current generation for the run context, and the caller makes sure FBlock
// is present.
std::uint64_t TnxSqlCREATEFUNC::KeepOrUnbindBody(TnxSqlDatabaseProxy* aOwn, TnxSqlDatabaseProxy* aCaller) {
  const std::uint64_t generation = nxSchemaGeneration();
  if (FBodyGeneration != generation || FBodyDatabase != aOwn || FBodyCaller != aCaller) {
    FBlock->Unbind();
    FBodyGeneration = generation;
    FBodyDatabase = aOwn;
    FBodyCaller = aCaller;
  }
  return generation;
}

// Unbinds the block and resets its recorded generation to 0.
void TnxSqlCREATEFUNC::ForgetBody() {
  FBodyGeneration = 0;
  if (FBlock) FBlock->Unbind();
}

// Built once and cached until Clear or a load: the parameters, the body's DECLAREs, and then the
// hidden result local as a pmOut definition of the declared return type.
void TnxSqlCREATEFUNC::BuildLocals() {
  if (FLocalsBuilt) return;
  TnxSqlNode* body = FBlock ? static_cast<TnxSqlNode*>(FBlock.get()) : nullptr;
  std::vector<TnxSqlLocalItem> items = rtCollectLocals(FParmList, body);
  FResultDef.reset(platform::create<TnxSqlParmDef>(kRtResult, FReturnType, FReturnDecimals, FReturnSize, nxString(),
                                                   0, nxString(), 0, pmOut, dtNull, nullptr));
  items.push_back({kRtResult, FResultDef.get()});
  FLocals = std::move(items);
  FLocalsBuilt = true;
}

// The scalar path runs the body in a new context and returns its value. Arguments are bound to
// parameters by position, each with its locale; with NullBehavior nbNullOnNull, any NULL argument
// returns NULL without the body being run.
platform::Variant TnxSqlCREATEFUNC::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext* Context) {
  TnxSqlNestingLevel level(u"function " + FuncNameStr());
  BuildLocals();
  TnxSqlDatabaseProxy* own = Database() ? Database() : Context->DatabaseProxy();
  // The run context uses the caller's database, while RtRun restores the routine database's
  // default name afterwards; the start time and locale come from the caller.
  RtRun run(own, Context->DatabaseProxy(), Context->DefaultStringLiteralLocale(), Context->StartDateTime());
  TnxSqlContext* context = run.Context();
  context->DefineLocals(FLocals);
  bool anyNull = false;
  if (Args) {
    for (std::int32_t i = 0; i < ParmDefCount(); ++i) {
      TnxLocaleDescriptor* locale = nullptr;
      platform::Variant value;
      Args->GetValue(i, locale, value);
      if (value.isNull()) anyNull = true;
      context->SetValue(GetParm(i)->NameStr(), value, locale);
    }
  }
  // The check comes after binding, so every argument is read even when the body is skipped.
  if (anyNull && FCharacteristics.NullBehavior == nbNullOnNull) return platform::Variant::null();
  if (FBlock) {
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    std::int32_t read = 0;
    std::int32_t affected = 0;
    // A function called per row runs the same body again: its binding and
    // its cursors' plans and result tables serve while the schema holds.
    context->KeptBindingsGeneration = KeepOrUnbindBody(own, Context->DatabaseProxy());
    TnxResult r = 0;
    try {
      r = rtRunBody(run, *FBlock, estMainBlock, live, cursor, read, affected);
    } catch (...) {
      rtFreeCursor(cursor);
      // A call that failed leaves nothing half-run for the next one.
      ForgetBody();
      throw;
    }
    // Any cursor the block returned is freed; a scalar call keeps only the result local.
    rtFreeCursor(cursor);
    // A non-zero code also drops the kept binding and then becomes an exception.
    if (r != 0) {
      ForgetBody();
      throw EnxSqlDatabaseProxyException(r);
    }
    return context->GetValue(kRtResult);
  }
  if (FValueExp) {
    platform::Variant value;
    // AllowNull lets the expression produce NULL, as CheckArgumentType also relies on.
    context->AllowNull = true;
    FValueExp->GetValue(context, value);
    return value;
  }
  if (!FSelect) throw EnxInternalSQLException(kRtExternal);
  // A query body answers its cursor's handle-table id as text. Nothing reads
  // the cursor back, so it is not kept.
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0;
  std::int32_t affected = 0;
  TnxResult r = 0;
  try {
    r = FSelect->Execute(context, live, cursor, read, affected);
  } catch (...) {
    rtFreeCursor(cursor);
    throw;
  }
  if (r != 0) {
    rtFreeCursor(cursor);
    throw EnxSqlDatabaseProxyException(r);
  }
  const std::uint32_t id = cursor ? std::uint32_t(cursor->GetRemoteID()) : 0;
  rtFreeCursor(cursor);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  nxString text = u"$$ENCAPSULATED$$CURSOR";
  // The shifts 28, 24, ... 0 take one nibble each, most significant first, as eight uppercase hex
  // digits; for example id 0x1A2B appends 00001A2B.
  for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(id >> shift) & 0xF];
  return platform::Variant(text);
}

// The cursor-returning path runs in a context on the routine's own database and hands the body's
// cursor and counts straight back to the caller. Unlike GetValue, arguments carry no locale and
// the block is always unbound first, so no binding is kept between calls.
TnxResult TnxSqlCREATEFUNC::ExecuteBody(TnxSqlContext* Context, InxVariantList* Args, bool& aLiveResult,
                                        TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead,
                                        std::int32_t& RowsAffected) {
  TnxSqlNestingLevel level(u"function " + FuncNameStr());
  TnxSqlNodeUse use(*this);
  BuildLocals();
  TnxSqlDatabaseProxy* own = Database() ? Database() : Context->DatabaseProxy();
  RtRun run(own, own, Context->DefaultStringLiteralLocale(), Context->StartDateTime());
  TnxSqlContext* context = run.Context();
  context->DefineLocals(FLocals);
  bool anyNull = false;
  if (Args) {
    for (std::int32_t i = 0; i < ParmDefCount(); ++i) {
      platform::Variant value;
      Args->GetValue(i, value);
      if (value.isNull()) anyNull = true;
      context->SetValue(GetParm(i)->NameStr(), value, nullptr);
    }
  }
  // NULL input with nbNullOnNull frees any incoming cursor and reports success with no live
  // result.
  if (anyNull && FCharacteristics.NullBehavior == nbNullOnNull) {
    rtFreeCursor(aCursor);
    aLiveResult = false;
    return 0;
  }
  if (FBlock) {
    FBlock->Unbind();
    return rtRunBody(run, *FBlock, estMainBlock, aLiveResult, aCursor, RecordsRead, RowsAffected);
  }
  // A query body's cursor goes directly to the caller.
  if (FSelect) {
    aLiveResult = false;
    return FSelect->Execute(context, aLiveResult, aCursor, RecordsRead, RowsAffected);
  }
  // A value-expression function is evaluated only for its effects here, and success is returned.
  if (FValueExp) {
    // A scalar function runs; its value is no result code.
    platform::Variant value;
    context->AllowNull = true;
    FValueExp->GetValue(context, value);
    return 0;
  }
  throw EnxInternalSQLException(kRtExternal);
}

// The table path runs the block or query and wraps its cursor in a read-only table proxy named
// after the function. Value-expression functions are refused, NullBehavior is not checked, and a
// body that yields no cursor, or a cursor that is not a TnxSqlAbstractCursor, fails after it is
// freed.
TnxOwned<TnxSqlTableProxy> TnxSqlCREATEFUNC::GetResultTable(TnxSqlContext* Context, InxVariantList* Args) {
  TnxSqlNestingLevel level(u"function " + FuncNameStr());
  TnxSqlNodeUse use(*this);
  if (FValueExp) throw EnxInternalSQLException(u"Invalid function call");
  if (!FBlock && !FSelect) throw EnxInternalSQLException(kRtExternal);
  BuildLocals();
  TnxSqlDatabaseProxy* own = Database() ? Database() : Context->DatabaseProxy();
  RtRun run(own, own, Context->DefaultStringLiteralLocale(), Context->StartDateTime());
  TnxSqlContext* context = run.Context();
  context->DefineLocals(FLocals);
  if (Args)
    for (std::int32_t i = 0; i < ParmDefCount(); ++i) {
      platform::Variant value;
      Args->GetValue(i, value);
      context->SetValue(GetParm(i)->NameStr(), value, nullptr);
    }
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0;
  std::int32_t affected = 0;
  TnxResult r = 0;
  try {
    if (FBlock) {
      FBlock->Unbind();
      r = rtRunBody(run, *FBlock, estMainBlock, live, cursor, read, affected);
    } else {
      r = FSelect->Execute(context, live, cursor, read, affected);
    }
  } catch (...) {
    rtFreeCursor(cursor);
    throw;
  }
  if (r != 0) {
    rtFreeCursor(cursor);
    throw EnxSqlDatabaseProxyException(r);
  }
  if (!cursor) throw EnxInternalSQLException(u"Function \"%s\" returned no table", {FuncNameStr()});
  auto* sqlCursor = platform::objectAs<TnxSqlAbstractCursor>(cursor);
  if (!sqlCursor) {
    rtFreeCursor(cursor);
    throw EnxInternalSQLException(u"Invalid class typecast");
  }
  return nxCreateOwned<TnxSqlTableProxy>(own, sqlCursor, FuncNameStr(), nxString(), somReadOnly, false);
}

// After Clear, only the first body kind present is cloned, in the order block, expression, query,
// and each parameter is cloned into the emptied list; the cached locals are rebuilt on the next
// run.
void TnxSqlCREATEFUNC::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlCREATEFUNC>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  Clear();
  SetFuncNameStr(source->FuncNameStr());
  // Copies only the explicit name, so an unset name still falls back to the bound database's
  // default.
  FDatabaseName = TnxSqlNameRef{nullptr, source->FDatabaseName.Get()};
  FReturnType = source->FReturnType;
  FReturnDecimals = source->FReturnDecimals;
  FReturnSize = source->FReturnSize;
  FIsTableFunction = source->FIsTableFunction;
  if (source->FBlock)
    FBlock.reset(rtClone(source->FBlock.get(), this));
  else if (source->FValueExp)
    FValueExp.reset(rtClone(source->FValueExp.get(), this));
  else if (source->FSelect)
    FSelect.reset(rtClone(source->FSelect.get(), this));
  for (std::int32_t i = 0; i < source->ParmDefCount(); ++i) AddParmDef(source->GetParm(i)->Clone());
  FSource = source->FSource;
  FCharacteristics = source->FCharacteristics;
}

TnxSqlNode* TnxSqlCREATEFUNC::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Names and databases compare with nxCompareText; the return type, source, description and
// characteristics are not compared.
bool TnxSqlCREATEFUNC::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlCREATEFUNC>(ANode);
  if (!other || nxCompareText(FuncNameStr(), other->FuncNameStr()) != 0 ||
      nxCompareText(DatabaseNameStr(), other->DatabaseNameStr()) != 0 ||
      FIsTableFunction != other->FIsTableFunction || ParmDefCount() != other->ParmDefCount())
    return false;
  if (!NodesIdentical(FValueExp.get(), other->FValueExp.get()) || !NodesIdentical(FSelect.get(), other->FSelect.get()) ||
      !NodesIdentical(FBlock.get(), other->FBlock.get()))
    return false;
  for (std::int32_t i = 0; i < ParmDefCount(); ++i)
    if (!GetParm(i)->Equals(other->GetParm(i))) return false;
  return true;
}

// This order is exactly the one LoadFromStream reads; all three body slots are written, and absent
// ones are written as empty optional nodes.
void TnxSqlCREATEFUNC::SaveToStream(TnxSqlPSMWriter& S) const {
  S.WriteInt(kNxSqlRoutineStreamVersion);
  S.WriteLString(FuncNameStr());
  S.WriteWString(DescriptionStr());
  S.WriteInt(ParmDefCount());
  for (std::int32_t i = 0; i < ParmDefCount(); ++i) rtWriteParm(S, *GetParm(i), false);
  S.WriteInt(std::int32_t(FReturnType));
  S.WriteInt(FReturnSize);
  S.WriteInt(FReturnDecimals);
  S.WriteNodeOpt(FBlock.get());
  S.WriteNodeOpt(FValueExp.get());
  S.WriteNodeOpt(FSelect.get());
  S.WriteWString(FSource);
  rtWriteCharacteristics(S, FCharacteristics);
  S.WriteBool(FCharacteristics.IsDeterministic);
}

// Parameters go through AddParam, so duplicate names in a stream throw just as they would at parse
// time; defaults are not streamed and load as dtNull.
void TnxSqlCREATEFUNC::LoadFromStream(TnxSqlPSMReader& S) {
  Clear();
  FIntrinsic = false;
  StreamVersion = S.ReadInt();
  SetFuncNameStr(S.ReadLString());
  SetDescriptionStr(S.ReadWString());
  for (std::int32_t n = S.ReadCount(32); n > 0; --n) {
    const RtParmRecord p = rtReadParm(S, false);
    AddParam(p.Name, p.Type, p.Decimals, p.Size, p.CharacterSet, p.CodePage, p.Collation, p.Locale, dtNull, nullptr);
  }
  const std::int32_t type = S.ReadInt();
  if (type < 0 || type >= nxFieldTypeCount) S.Corrupt(u"result type out of range");
  FReturnType = TnxFieldType(type);
  FReturnSize = S.ReadInt();
  FReturnDecimals = S.ReadInt();
  FReturnTypeType = rttExplicit;
  FBlock.reset(rtRead<TnxSqlStatementBlock>(S, this));
  FValueExp.reset(rtRead<TnxSqlCondExp>(S, this));
  FSelect.reset(rtRead<TnxSqlRootNode>(S, this));
  // A stored query slot must hold a SELECT or a table expression.
  if (FSelect && !nxsqlPSMIsQuery(*FSelect)) S.Corrupt(u"function returning a statement that is no query");
  FSource = S.ReadWString();
  rtReadCharacteristics(S, FCharacteristics);
  FCharacteristics.IsDeterministic = S.ReadBool();
  // The table flag is derived from the loaded body rather than read from the stream.
  FIsTableFunction = ReturnsTable();
}

nxString TnxSqlCREATEFUNC::ToString() const { return u"TnxSqlCREATEFUNC.ToString - not impl"; }

// Only the first body kind present is visited, in the same order that Assign uses.
void TnxSqlCREATEFUNC::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FBlock)
    FBlock->Traverse(Callback, UserData, IncludeNested);
  else if (FValueExp)
    FValueExp->Traverse(Callback, UserData, IncludeNested);
  else if (FSelect)
    FSelect->Traverse(Callback, UserData, IncludeNested);
}

// Asks only the first body kind present; parameters are not examined.
bool TnxSqlCREATEFUNC::RefersTo(const nxString& aTableName) {
  if (FBlock) return FBlock->RefersTo(aTableName);
  if (FValueExp) return FValueExp->RefersTo(aTableName);
  return FSelect && FSelect->RefersTo(aTableName);
}

bool TnxSqlCREATEFUNC::Simplify(TnxSqlContext* Context) {
  if (FBlock) return FBlock->Simplify(Context);
  if (FValueExp) return FValueExp->Simplify(Context);
  return FSelect && FSelect->Simplify(Context);
}

// Zeroing FBodyGeneration makes the next scalar call treat its binding as new and record it again.
void TnxSqlCREATEFUNC::Unbind() {
  FBodyGeneration = 0;
  if (FBlock) FBlock->Unbind();
  if (FValueExp) FValueExp->Unbind();
  if (FSelect) FSelect->Unbind();
}

// ================================================================ procedures

TnxSqlCREATEPROC::TnxSqlCREATEPROC(TnxSqlNode* AParent) : TnxSqlCREATE(AParent) {}

TnxSqlCREATEPROC::~TnxSqlCREATEPROC() {
  FLocals.clear();
  FParmList.clear();
  FBlock.reset();
  FCharacteristics.Clear();
}

// Like the function's AddParam but keeps the given mode; a duplicate name throws, giving the
// procedure name's location.
void TnxSqlCREATEPROC::AddParam(const nxString& ParamName, TnxFieldType DataType, std::int32_t DecimalPlaces,
                                std::int32_t Size, const nxString& CharacterSet, std::int32_t CodePage,
                                const nxString& CollationName, std::int32_t Locale, TnxSqlParmMode Mode,
                                TnxSqlDefaultType aDefaultType, TnxSqlNode* aDefaultValue) {
  TnxOwned<TnxSqlNode> value(aDefaultValue);
  for (const auto& p : FParmList)
    if (nxCompareText(p->NameStr(), ParamName) == 0)
      throw EnxInternalSQLException(u"Duplicate name in parameter list:\"%s\" %s", {ParamName, ProcNameLoc()});
  FParmList.emplace_back(platform::create<TnxSqlParmDef>(ParamName, DataType, DecimalPlaces, Size, CharacterSet,
                                                         CodePage, CollationName, Locale, Mode, aDefaultType,
                                                         value.release()));
}

nxString TnxSqlCREATEPROC::ProcNameLoc() const { return FProcName.Location(); }
void TnxSqlCREATEPROC::SetBlock(TnxSqlStatementBlock* aBlock) { FBlock.reset(aBlock); }
nxString TnxSqlCREATEPROC::ProcNameStr() const { return FProcName.Get(); }

void TnxSqlCREATEPROC::SetProcNameStr(const nxString& aValue) {
  FProcName = TnxSqlNameRef{nullptr, aValue};
}

nxString TnxSqlCREATEPROC::DatabaseNameStr() const {
  if (!FDatabaseName.Empty()) return FDatabaseName.Get();
  return Database() ? Database()->DefaultDatabaseStr() : nxString();
}

nxString TnxSqlCREATEPROC::DescriptionStr() const { return FDescription.Get(); }

// Sets the database on the block as well as on this node.
void TnxSqlCREATEPROC::SetDatabaseProxy(TnxSqlDatabaseProxy* aDatabase) {
  SetDatabase(aDatabase);
  if (FBlock) FBlock->SetDatabase(aDatabase);
}

// Registers the procedure. Besides the access check, a procedure rejects any null-call clause;
// ALTER may replace a procedure, but no procedure may take a function's name.
TnxResult TnxSqlCREATEPROC::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                    std::int32_t&) {
  TnxSqlNodeUse use(*this);
  if (NoProcessingCount > 0)
    throw EnxInternalSQLException(u"CREATE PROCEDURE not supported in no processing mode");
  if (!FBlock) throw EnxInternalSQLException(kRtExternal);
  rtCheckAccess(*this, FCharacteristics);
  if (FCharacteristics.NullBehavior != nbNone)
    throw EnxInternalSQLException(u"Procedures may not specify a Null-call clause");
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : Context->DatabaseProxy();
  TnxSqlDatabaseProxy* database = proxy->GetDatabase(DatabaseNameStr());
  TnxSqlPSMDictionary& dictionary = rtDictionary(database);
  TnxSqlPSMLock lock(dictionary);
  const nxString name = ProcNameStr();
  if (dictionary.FunctionExists(name))
    throw EnxSqlPSMException(u"A function with the name %s already exists", {name});
  if (!IsAlter && dictionary.ProcedureExists(name))
    throw EnxSqlPSMException(u"A procedure with the name %s already exists", {name});
  // Keeps the caller's default string literal locale when its locale number is non-zero, so later
  // runs use it instead of the calling context's; it is streamed as that number.
  FDefaultStringLocale.reset();
  if (TnxLocaleDescriptor* locale = Context->DefaultStringLiteralLocale(); locale && locale->Locale() != 0) {
    FDefaultStringLocale.reset(platform::create<TnxLocaleDescriptor>(nullptr));
    FDefaultStringLocale->SetLocale(locale->Locale());
  }
  rtResolver(dictionary).StoreProcedure(database, name, IsAlter, this, FSource, DescriptionStr());
  return 0;
}

// Runs the block with parameters bound by position, then copies each non-IN parameter's final
// value back into Args, which ExecProcedure reads after the return. The counters are zeroed before
// anything else.
TnxResult TnxSqlCREATEPROC::ExecuteBody(TnxSqlContext* Context, InxVariantList* Args, bool& aLiveResult,
                                        TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead,
                                        std::int32_t& RowsAffected) {
  RecordsRead = 0;
  RowsAffected = 0;
  if (!FBlock) throw EnxInternalSQLException(kRtExternal);
  TnxSqlNestingLevel level(u"procedure " + ProcNameStr());
  // The locale stored at CREATE time wins over the caller's.
  TnxLocaleDescriptor* locale = FDefaultStringLocale ? FDefaultStringLocale.get() : Context->DefaultStringLiteralLocale();
  TnxSqlDatabaseProxy* own = Database() ? Database() : Context->DatabaseProxy();
  RtRun run(own, Context->DatabaseProxy(), locale, Context->StartDateTime());
  // Locals are collected once and cached; unlike a function, there is no result local.
  if (!FLocalsBuilt) {
    FLocals = rtCollectLocals(FParmList, FBlock.get());
    FLocalsBuilt = true;
  }
  TnxSqlContext* context = run.Context();
  context->DefineLocals(FLocals);
  if (Args)
    for (std::int32_t i = 0; i < ProcParmCount(); ++i) {
      platform::Variant value;
      Args->GetValue(i, value);
      context->SetValue(GetParm(i)->NameStr(), value, nullptr);
    }
  const TnxResult r = rtRunBody(run, *FBlock, estMainBlock, aLiveResult, aCursor, RecordsRead, RowsAffected);
  // The copy-back happens only when the block returns; an exception skips it.
  if (Args)
    for (std::int32_t i = 0; i < ProcParmCount(); ++i)
      if (GetParm(i)->Mode() != pmIn) Args->SetValue(i, context->GetValue(GetParm(i)->NameStr()), nullptr);
  return r;
}

void TnxSqlCREATEPROC::Assign(const TnxSqlNode&) { ErrorNotImplemented(nxString()); }
TnxSqlNode* TnxSqlCREATEPROC::Clone(TnxSqlNode*) const { ErrorNotImplemented(nxString()); }
bool TnxSqlCREATEPROC::Equals(const TnxSqlNode*) const { ErrorNotImplemented(nxString()); }

// The locale number (0 when none) follows the stream version; LoadFromStream consumes it only when
// the reader's version is at least 2.
void TnxSqlCREATEPROC::SaveToStream(TnxSqlPSMWriter& S) const {
  S.WriteInt(kNxSqlRoutineStreamVersion);
  S.WriteInt(FDefaultStringLocale ? std::int32_t(FDefaultStringLocale->Locale()) : 0);
  S.WriteLString(ProcNameStr());
  S.WriteWString(DescriptionStr());
  S.WriteInt(ProcParmCount());
  for (const auto& p : FParmList) rtWriteParm(S, *p, true);
  S.WriteNodeOpt(FBlock.get());
  S.WriteWString(FSource);
  rtWriteCharacteristics(S, FCharacteristics);
}

// Resets all state first, cached locals included, so the next run rebuilds them from the loaded
// parameters.
void TnxSqlCREATEPROC::LoadFromStream(TnxSqlPSMReader& S) {
  FLocals.clear();
  FLocalsBuilt = false;
  FParmList.clear();
  FBlock.reset();
  FDefaultStringLocale.reset();
  FCharacteristics.Clear();
  StreamVersion = S.ReadInt();
  if (S.Version() >= 2) {
    const std::int32_t locale = S.ReadInt();
    if (locale != 0) {
      FDefaultStringLocale.reset(platform::create<TnxLocaleDescriptor>(nullptr));
      FDefaultStringLocale->SetLocale(std::uint32_t(locale));
    }
  }
  SetProcNameStr(S.ReadLString());
  FDescription = TnxSqlNameRef{nullptr, S.ReadWString()};
  for (std::int32_t n = S.ReadCount(36); n > 0; --n) {
    const RtParmRecord p = rtReadParm(S, true);
    AddParam(p.Name, p.Type, p.Decimals, p.Size, p.CharacterSet, p.CodePage, p.Collation, p.Locale, p.Mode, dtNull,
             nullptr);
  }
  FBlock.reset(rtRead<TnxSqlStatementBlock>(S, this));
  FSource = S.ReadWString();
  rtReadCharacteristics(S, FCharacteristics);
}

// Lists only the parameter names, without types or modes.
nxString TnxSqlCREATEPROC::ToString() const {
  nxString s = u"CREATE PROCEDURE " + ProcNameStr() + u"(";
  for (std::size_t i = 0; i < FParmList.size(); ++i) {
    if (i) s += u", ";
    s += FParmList[i]->NameStr();
  }
  s += u") AS ";
  if (FBlock) s += FBlock->ToString();
  return s;
}

void TnxSqlCREATEPROC::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FBlock) FBlock->Traverse(Callback, UserData, IncludeNested);
}

bool TnxSqlCREATEPROC::RefersTo(const nxString& aTableName) { return FBlock && FBlock->RefersTo(aTableName); }

bool TnxSqlCREATEPROC::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FBlock && FBlock->RefersTo2(aTableName, aColumnName);
}

// Stops at the first part that reports a change: the block first, then each parameter.
bool TnxSqlCREATEPROC::Simplify(TnxSqlContext* Context) {
  if (FBlock && FBlock->Simplify(Context)) return true;
  for (const auto& p : FParmList)
    if (p->Simplify(Context)) return true;
  return false;
}

void TnxSqlCREATEPROC::Unbind() {
  if (FBlock) FBlock->Unbind();
}

// ================================================================ CALL

TnxSqlExecStatement::TnxSqlExecStatement(TnxSqlNode* AParent) : TnxSqlRootNode(AParent) {}

TnxSqlExecStatement::~TnxSqlExecStatement() { Clear(); }

// Wraps the expression in an argument entry and appends it, keeping the call's argument order.
void TnxSqlExecStatement::AddParm(TnxSqlSimpleExpression* aExp) {
  FParmList.emplace_back(platform::create<TnxSqlExecParm>(aExp));
}

nxString TnxSqlExecStatement::ProcNameStr() const { return FProcName.Get(); }

void TnxSqlExecStatement::SetProcNameStr(const nxString& aValue) {
  FProcName = TnxSqlNameRef{nullptr, aValue};
}

// An explicit name wins; otherwise the default name of the own or binding database is used, or
// empty text when neither exists.
nxString TnxSqlExecStatement::DatabaseNameStr() const {
  if (!FDatabaseName.Empty()) return FDatabaseName.Get();
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : const_cast<TnxSqlExecStatement*>(this)->BindingDatabase();
  return proxy ? proxy->DefaultDatabaseStr() : nxString();
}

nxString TnxSqlExecStatement::NameLoc() const { return FProcName.Location(); }

// Frees the cached procedure, which TargetProc loaded; a cached function is released only when it
// is a TnxSqlCREATEFUNC, and other function kinds are just forgotten.
void TnxSqlExecStatement::ReleaseTargets() {
  platform::TObject::free(std::exchange(FTargetProc, nullptr));
  if (TnxSqlAbstractFunc* f = std::exchange(FTargetFunc, nullptr); f && f->is<TnxSqlCREATEFUNC>())
    TnxSqlAbstractFunc::Release(f);
}

void TnxSqlExecStatement::DropResultTable() {
  HaveData = false;
  nxFreeAndNil(FResultTable);
}

void TnxSqlExecStatement::Clear() {
  FParmList.clear();
  ReleaseTargets();
  DropResultTable();
}

// Throws when neither an own nor a binding database exists; otherwise resolves the named database
// through it.
TnxSqlDatabaseProxy* TnxSqlExecStatement::TargetDatabase() {
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : BindingDatabase();
  if (!proxy) throw EnxSqlDatabaseProxyException(u"Database is nil!!");
  return proxy->GetDatabase(DatabaseNameStr());
}

// Walks up to the nearest enclosing stored function or procedure and returns its access indicator;
// outside any routine, saModifiesData, the highest indicator, is returned, so any target is
// allowed.
TnxSqlAccessIndicator TnxSqlExecStatement::CallerSqlAccess() const {
  for (TnxSqlNode* n = FParent; n; n = n->Parent()) {
    if (auto* f = platform::objectAs<TnxSqlCREATEFUNC>(n)) return f->Characteristics().SqlAccess;
    if (auto* p = platform::objectAs<TnxSqlCREATEPROC>(n)) return p->Characteristics().SqlAccess;
  }
  return saModifiesData;
}

// Loads the procedure once and caches it in FTargetProc; the database is resolved on every call,
// so a missing database still throws even when a target is cached. A loaded node that is not a
// procedure, or whose indicator ranks above the caller's, is freed before the throw.
TnxSqlCREATEPROC* TnxSqlExecStatement::TargetProc() {
  TnxSqlDatabaseProxy* database = TargetDatabase();
  if (FTargetProc) return FTargetProc;
  TnxSqlPSMDictionary& dictionary = rtDictionary(database);
  TnxSqlCREATE* node = rtResolver(dictionary).LoadProcedure(database, ProcNameStr(), false, this);
  auto* proc = platform::objectAs<TnxSqlCREATEPROC>(node);
  if (!proc) {
    platform::TObject::free(node);
    throw EnxInternalSQLException(
        u"Only proper stored procedures (not functions) may be invoked using the CALL construct");
  }
  if (CallerSqlAccess() < proc->Characteristics().SqlAccess) {
    platform::TObject::free(proc);
    throw EnxInternalSQLException(
        u"You only call procedures and functions with SQL Data access lower or equal to that of the calling scope");
  }
  proc->SetDatabaseProxy(database);
  FTargetProc = proc;
  return proc;
}

// Looks the name up through the dictionary's function resolver hub and caches the result. A stored
// function is checked for access, given the database, reparented under this call and simplified
// until stable; any other function kind is cached as found.
TnxSqlAbstractFunc* TnxSqlExecStatement::GetTargetFunc(TnxSqlContext* Context) {
  TnxSqlDatabaseProxy* database = TargetDatabase();
  if (FTargetFunc) return FTargetFunc;
  TnxSqlPSMDictionary& dictionary = rtDictionary(database);
  TnxBaseResolverHub* hub = dictionary.FunctionResolverHub();
  TnxBaseSqlFunctionResolver* storage = nullptr;
  TnxSqlAbstractFunc* f = hub ? hub->LookupFunction(ProcNameStr(), this, storage) : nullptr;
  if (!f) throw EnxInternalSQLException(u"Unknown function:\"%s\"", {ProcNameStr()});
  if (auto* stored = platform::objectAs<TnxSqlCREATEFUNC>(f)) {
    if (CallerSqlAccess() < stored->Characteristics().SqlAccess) {
      TnxSqlAbstractFunc::Release(f);
      throw EnxInternalSQLException(
          u"You only call procedures and functions with SQL Data access lower or equal to that of the calling "
          u"scope");
    }
    stored->SetDatabase(database);
    if (stored->Block()) stored->Block()->SetDatabase(database);
    if (stored->Parent() != this) stored->Reparent(this);
    FTargetFunc = f;
    while (stored->Simplify(Context)) {
    }
  } else {
    FTargetFunc = f;
  }
  return FTargetFunc;
}

// An exact type match is accepted. For integer formals, any value whose number lies in the
// formal's range is accepted, so 300 fails nxtByte but passes nxtWord16, and a value that cannot
// convert fails. Other formals defer to TnxSqlFieldRef::ArgumentTypeAccepted.
void TnxSqlExecStatement::CheckArgumentType(TnxSqlContext* Context, const TnxSqlParmDef& aParm,
                                            TnxSqlSimpleExpression& aArg, const platform::Variant& aValue) {
  const TnxFieldType formal = aParm.DataType();
  // A NULL literal is a valid argument: its type is asked with NULL allowed.
  const bool allowNull = std::exchange(Context->AllowNull, true);
  TnxFieldType actual;
  // AllowNull is restored on both the normal path and the exception path.
  try {
    actual = aArg.GetType(Context);
  } catch (...) {
    Context->AllowNull = allowNull;
    throw;
  }
  Context->AllowNull = allowNull;
  bool ok = formal == actual;
  if (!ok) {
    const auto within = [&](double aLow, double aHigh) {
      // A NULL argument passes the range checks.
      if (aValue.isNull()) return true;
      double v = 0;
      try {
        v = aValue.toDouble();
      } catch (...) {
        return false;
      }
      return v >= aLow && v <= aHigh;
    };
    switch (formal) {
      case nxtByte: ok = within(0, 255); break;
      case nxtWord16: ok = within(0, 65535); break;
      // nxtAutoInc and nxtRecRev are checked with the unsigned 32-bit range, like nxtWord32.
      case nxtWord32: case nxtAutoInc: case nxtRecRev: ok = within(0, 4294967295.0); break;
      case nxtInt8: ok = within(-128, 127); break;
      case nxtInt16: ok = within(-32768, 32767); break;
      case nxtInt32: ok = within(-2147483648.0, 2147483647.0); break;
      default: ok = TnxSqlFieldRef::ArgumentTypeAccepted(formal, actual); break;
    }
  }
  if (!ok)
    throw EnxInternalSQLException(u"Type mismatch between formal and actual argument%s (expression: \"%s\")",
                                  {NameLoc(), rtTrim(aArg.ToString())});
}

// Builds aList with one entry per formal, read through aParm so that procedures and functions
// share this code. A local-variable argument to a pmOut parameter passes NULL unchecked; other
// local variables pass their current value and locale; any other expression is evaluated. When
// aCount is 0 no list is created.
void TnxSqlExecStatement::FillArguments(TnxSqlContext* Context, std::int32_t aCount,
                                        TnxSqlParmDef* (*aParm)(void*, std::int32_t), void* aOwner,
                                        TnxIntfPtr<InxTypedVariantList>& aList) {
  if (aCount == 0) return;
  nxNewTypedVariantList(aCount, aList);
  for (std::int32_t i = 0; i < aCount; ++i) {
    TnxSqlParmDef& parm = *aParm(aOwner, i);
    // Argument i goes to formal i; both callers check that the counts match before calling.
    TnxSqlSimpleExpression* arg = GetParm(i)->ValueExp();
    nxString local;
    if (arg->IsLocalVariable(Context, local)) {
      if (parm.Mode() == pmOut) {
        aList->SetValue(i, platform::Variant::null(), nullptr);
        continue;
      }
      const platform::Variant value = Context->GetValue(local);
      CheckArgumentType(Context, parm, *arg, value);
      aList->SetValue(i, value, Context->LookUpLocalLocaleDesc(local));
      continue;
    }
    platform::Variant value;
    arg->GetValue(Context, value);
    CheckArgumentType(Context, parm, *arg, value);
    aList->SetValue(i, value, arg->GetLocaleDesc(Context));
  }
}

// After the body, each OUT or INOUT value is written back: into the local variable when the
// argument is one, otherwise into the column that the argument's trimmed text names, bound through
// the parent node. The text "t.c" splits into qualifier t and column c, while "c" has no
// qualifier; a column that cannot be bound throws.
TnxResult TnxSqlExecStatement::ExecProcedure(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                             std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlCREATEPROC* proc = TargetProc();
  if (ExecParmCount() != proc->ProcParmCount())
    throw EnxInternalSQLException(
        u"Argument count mismatch between declaration (stored procedure: %d) and use (call statement:%d) %s",
        {proc->ProcParmCount(), ExecParmCount(), NameLoc()});
  TnxIntfPtr<InxTypedVariantList> args;
  FillArguments(
      Context, proc->ProcParmCount(),
      [](void* aOwner, std::int32_t i) { return static_cast<TnxSqlCREATEPROC*>(aOwner)->GetParm(i); }, proc, args);
  const TnxResult r = proc->ExecuteBody(Context, args.get(), aLiveResult, aCursor, RecordsRead, RowsAffected);
  for (std::int32_t i = 0; i < proc->ProcParmCount(); ++i) {
    if (proc->GetParm(i)->Mode() == pmIn) continue;
    const platform::Variant value = args->GetValueFast(i);
    TnxSqlSimpleExpression* arg = GetParm(i)->ValueExp();
    nxString local;
    if (arg->IsLocalVariable(Context, local)) {
      Context->SetValue(local, value, nullptr);
      continue;
    }
    const nxString text = rtTrim(arg->ToString());
    // Splits at the first dot only, so "a.b.c" gives qualifier a and column b.c.
    const std::size_t dot = text.find(u'.');
    const nxString qualifier = dot == nxString::npos ? nxString() : text.substr(0, dot);
    const nxString column = dot == nxString::npos ? text : text.substr(dot + 1);
    bool outer = false;
    TnxSqlFieldProxy* field = FParent ? FParent->BindColumn(Context, false, nxString(), qualifier, column, NameLoc(),
                                                            this, bsNormal, outer, true)
                                      : nullptr;
    if (!field) throw EnxInternalSQLException(u"Unknown column:%s", {text});
    field->SetValue(value, false, true);
  }
  return r;
}

// Only stored functions can be called as statements; any other kind found by the hub is refused.
// The cursor from ExecuteBody is handed straight back.
TnxResult TnxSqlExecStatement::ExecFunction(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                            std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlAbstractFunc* target = GetTargetFunc(Context);
  auto* func = platform::objectAs<TnxSqlCREATEFUNC>(target);
  if (!func) throw EnxSqlPSMException(u"Only functions returning cursors may be called this way");
  if (ExecParmCount() != func->ArgCount())
    throw EnxInternalSQLException(
        u"Argument count mismatch between declaration (stored procedure: %d) and use (call statement:%d) %s",
        {func->ArgCount(), ExecParmCount(), NameLoc()});
  TnxIntfPtr<InxTypedVariantList> args;
  FillArguments(
      Context, func->ArgCount(),
      [](void* aOwner, std::int32_t i) { return static_cast<TnxSqlCREATEFUNC*>(aOwner)->GetParm(i); }, func, args);
  return func->ExecuteBody(Context, args.get(), aLiveResult, aCursor, RecordsRead, RowsAffected);
}

TnxResult TnxSqlExecStatement::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                       std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  // FFunctionCall chooses between the function path and the procedure path; both resolve and cache
  // their target on first use.
  return FFunctionCall ? ExecFunction(Context, aLiveResult, aCursor, RecordsRead, RowsAffected)
                       : ExecProcedure(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
}

// Runs the call once and keeps the table until Unbind or Clear drops it; a later call while
// HaveData is set returns the kept table. The proxy takes the cursor read-only.
TnxSqlTableProxy* TnxSqlExecStatement::GetResultTable(TnxSqlContext* Context) {
  if (FResultTable && HaveData) return FResultTable.get();
  DropResultTable();
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0;
  std::int32_t affected = 0;
  TnxResult r = 0;
  try {
    r = Execute(Context, live, cursor, read, affected);
  } catch (...) {
    rtFreeCursor(cursor);
    throw;
  }
  if (r != 0) {
    rtFreeCursor(cursor);
    throw EnxSqlDatabaseProxyException(r);
  }
  auto* sqlCursor = platform::objectAs<TnxSqlAbstractCursor>(cursor);
  if (!sqlCursor) {
    rtFreeCursor(cursor);
    throw EnxInternalSQLException(u"The call \"%s\" returned no table", {ProcNameStr()});
  }
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : Context->DatabaseProxy();
  FResultTable = nxCreateOwned<TnxSqlTableProxy>(proxy, sqlCursor, ProcNameStr(), nxString(), somReadOnly, false);
  HaveData = true;
  return FResultTable.get();
}

void TnxSqlExecStatement::Unbind() {
  // Arguments are unbound and the cached targets released, so the next run resolves them again.
  for (const auto& p : FParmList) p->Unbind();
  ReleaseTargets();
  // The rows are run once per binding, in the binding's database.
  DropResultTable();
}

void TnxSqlExecStatement::Assign(const TnxSqlNode&) { ErrorNotImplemented(nxString()); }
TnxSqlNode* TnxSqlExecStatement::Clone(TnxSqlNode*) const { ErrorNotImplemented(nxString()); }
bool TnxSqlExecStatement::Equals(const TnxSqlNode*) const { ErrorNotImplemented(nxString()); }

// The resolved database name is written, so a default name in force at save time loads as an
// explicit one.
void TnxSqlExecStatement::SaveToStream(TnxSqlPSMWriter& S) const {
  S.WriteLString(DatabaseNameStr());
  S.WriteLString(ProcNameStr());
  S.WriteInt(ExecParmCount());
  for (const auto& p : FParmList) S.WriteNode(p->ValueExp());
  S.WriteBool(FFunctionCall);
}

// Each argument must be a simple expression; a node of another class is freed before the stream is
// reported corrupt.
void TnxSqlExecStatement::LoadFromStream(TnxSqlPSMReader& S) {
  Clear();
  FDatabaseName = TnxSqlNameRef{nullptr, S.ReadLString()};
  SetProcNameStr(S.ReadLString());
  for (std::int32_t n = S.ReadCount(4); n > 0; --n) {
    TnxSqlNode* node = S.ReadNode(this);
    auto* exp = platform::objectAs<TnxSqlSimpleExpression>(node);
    if (!exp) {
      platform::TObject::free(node);
      S.Corrupt(u"unexpected node");
    }
    AddParm(exp);
  }
  FFunctionCall = S.ReadBool();
}

nxString TnxSqlExecStatement::ToString() const {
  nxString s = u"CALL ";
  if (const nxString db = DatabaseNameStr(); !db.empty()) s += db + u".";
  s += ProcNameStr() + u"(";
  for (std::size_t i = 0; i < FParmList.size(); ++i) {
    if (i) s += u", ";
    s += FParmList[i]->ToString();
  }
  return s + u")";
}

void TnxSqlExecStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                   bool IncludeNested) {
  Callback(this, UserData);
  for (const auto& p : FParmList) p->ValueExp()->Traverse(Callback, UserData, IncludeNested);
}

// Also true when the called routine's name equals aTableName.
bool TnxSqlExecStatement::RefersTo(const nxString& aTableName) {
  for (const auto& p : FParmList)
    if (p->RefersTo(aTableName)) return true;
  return nxCompareText(ProcNameStr(), aTableName) == 0;
}

bool TnxSqlExecStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  for (const auto& p : FParmList)
    if (p->RefersTo(aTableName, aColumnName)) return true;
  return false;
}

// ================================================================ DROP ROUTINE

nxString TnxSqlDROPROUTINE::RoutineNameStr() const { return FRoutineName.Get(); }

void TnxSqlDROPROUTINE::SetRoutineNameStr(const nxString& aValue) {
  FRoutineName = TnxSqlNameRef{nullptr, aValue};
}

// An explicit name wins; otherwise the default name of the own or binding database is used, or
// empty text when neither exists.
nxString TnxSqlDROPROUTINE::DatabaseNameStr() const {
  if (!FDatabaseName.Empty()) return FDatabaseName.Get();
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : const_cast<TnxSqlDROPROUTINE*>(this)->BindingDatabase();
  return proxy ? proxy->DefaultDatabaseStr() : nxString();
}

// The name of the nearest enclosing stored procedure, or empty text outside one.
nxString TnxSqlDROPROUTINE::InsideProcedure() const {
  for (TnxSqlNode* n = FParent; n; n = n->Parent())
    if (auto* p = platform::objectAs<TnxSqlCREATEPROC>(n)) return p->ProcNameStr();
  return nxString();
}

// Refuses the drop when a trigger or a view refers to the name, or when a function or procedure
// other than the routine itself does; a referring procedure whose name is that of the procedure
// containing this DROP is also ignored.
void TnxSqlDROPROUTINE::CheckReferences(TnxSqlPSMDictionary& aDictionary, const nxString& aName) {
  nxString referrer;
  const auto refuse = [&](const char16_t* aKind) {
    throw EnxInternalSQLException(u"The routine \"%s\" cannot be dropped. It is referred to from the %s \"%s\"",
                                  {aName, nxString(aKind), referrer});
  };
  if (aDictionary.AnyTriggerRefersTo(aName, referrer)) refuse(u"trigger");
  if (aDictionary.AnyFunctionRefersTo(aName, referrer) && nxCompareText(referrer, aName) != 0)
    refuse(u"user-defined function");
  if (aDictionary.AnyProcedureRefersTo(aName, referrer) && nxCompareText(referrer, aName) != 0 &&
      nxCompareText(referrer, InsideProcedure()) != 0)
    refuse(u"stored procedure");
  if (aDictionary.AnyViewRefersTo(aName, referrer)) refuse(u"view");
}

// Drops under the dictionary lock, by kind; rtAny tries a function before a procedure.
// FCheckExists turns a missing routine into success, and FRestrict adds the reference check before
// the delete.
TnxResult TnxSqlDROPROUTINE::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                     std::int32_t&) {
  TnxSqlNodeUse use(*this);
  if (NoProcessingCount > 0)
    throw EnxInternalSQLException(u"DROP ROUTINE/PROCEDURE/FUNCTION not supported in no processing mode");
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : Context->DatabaseProxy();
  TnxSqlDatabaseProxy* database = proxy->GetDatabase(DatabaseNameStr());
  TnxSqlPSMDictionary& dictionary = rtDictionary(database);
  TnxSqlPSMLock lock(dictionary);
  const nxString name = RoutineNameStr();
  const auto dropFunction = [&] {
    if (FRestrict) CheckReferences(dictionary, name);
    rtResolver(dictionary).DeleteFunction(database, name);
  };
  const auto dropProcedure = [&] {
    if (FRestrict) CheckReferences(dictionary, name);
    rtResolver(dictionary).DeleteProcedure(database, name);
  };
  switch (FRoutineType) {
    case rtAny:
      if (dictionary.FunctionExists(name))
        dropFunction();
      else if (dictionary.ProcedureExists(name))
        dropProcedure();
      else if (!FCheckExists)
        throw EnxSqlPSMException(u"No routine found with the name \"%s\"", {name});
      break;
    case rtProcedure:
      if (dictionary.ProcedureExists(name))
        dropProcedure();
      else if (!FCheckExists)
        throw EnxSqlPSMException(u"No procedure found with the name \"%s\"", {name});
      break;
    case rtFunction:
      if (dictionary.FunctionExists(name))
        dropFunction();
      else if (!FCheckExists)
        throw EnxSqlPSMException(u"No function found with the name \"%s\"", {name});
      break;
  }
  return 0;
}

void TnxSqlDROPROUTINE::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlDROPROUTINE>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  SetRoutineNameStr(source->RoutineNameStr());
  FDatabaseName = TnxSqlNameRef{nullptr, source->FDatabaseName.Get()};
  FCheckExists = source->FCheckExists;
  FRoutineType = source->FRoutineType;
  FRestrict = source->FRestrict;
}

TnxSqlNode* TnxSqlDROPROUTINE::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Uses the resolved database names, so an unset name equals the matching default.
bool TnxSqlDROPROUTINE::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlDROPROUTINE>(ANode);
  return other && nxCompareText(RoutineNameStr(), other->RoutineNameStr()) == 0 &&
         nxCompareText(DatabaseNameStr(), other->DatabaseNameStr()) == 0 &&
         FCheckExists == other->FCheckExists && FRoutineType == other->FRoutineType && FRestrict == other->FRestrict;
}

// Writes the resolved database name; the routine kind is not written.
void TnxSqlDROPROUTINE::SaveToStream(TnxSqlPSMWriter& S) const {
  S.WriteLString(DatabaseNameStr());
  S.WriteLString(RoutineNameStr());
  S.WriteBool(FCheckExists);
  S.WriteBool(FRestrict);
}

// The kind is not streamed, so a loaded DROP always searches as rtAny, functions first.
void TnxSqlDROPROUTINE::LoadFromStream(TnxSqlPSMReader& S) {
  FDatabaseName = TnxSqlNameRef{nullptr, S.ReadLString()};
  SetRoutineNameStr(S.ReadLString());
  FCheckExists = S.ReadBool();
  FRestrict = S.ReadBool();
  FRoutineType = rtAny;
}

// Always prints ROUTINE whatever FRoutineType is, and does not print RESTRICT.
nxString TnxSqlDROPROUTINE::ToString() const {
  nxString s = u"DROP ROUTINE ";
  if (const nxString db = DatabaseNameStr(); !db.empty()) s += db + u".";
  s += RoutineNameStr();
  if (FCheckExists) s += u" IF EXISTS";
  return s;
}
