// The character, text, date-time, session and maintenance built-ins.
#include <cmath>

#include "nxllWideStringList.h"
#include "nxsdDataDictionary.h"
#include "nxsdServerEngine.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlFunctionsInt.h"
#include "nxsqlProxies.h"
#include "plCodePage.h"

// Evaluates the character, case-mapping, text-conversion, date-time, session, statement-state and
// maintenance built-ins, each macro line pairing a function class with the base class named beside
// it. Argument-driven functions read the typed list with arg; state functions read the
// TnxSqlContext, and CURRENTUSER, IDENTITY and OPTION reach the database proxy through
// sfDatabaseOf, which tries the calling node's root before the context. The CalcReturnSize
// overrides give a declared result size from the argument nodes before any row is evaluated,
// falling back to GetReturnSize when nothing better is known. SYS_REPARSEALL returns the fixed
// script built by nxSqlReparseAllScript.
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfCHR, TsfOneChar)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNCHR, TsfOneWChar)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfORD, TsfOneInt32)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfEQUIVALENT, TsfTwoBoolean)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfLOWER, TsfOneAsFirst)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfUPPER, TsfOneAsFirst)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfTOSTRING, TsfOneString)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfTOSTRINGLEN, TsfTwoString)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfISODATETOSTRING, TsfOneString)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNEWGUID, TsfNoneGuid)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfCURRENTDATE, TsfNoneDate)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfCURRENTTIME, TsfNoneTime)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfCURRENTDATETIME, TsfNoneDateTime)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfCURRENTUSER, TsfNoneString)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfIDENTITY, TsfNoneWord32)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfINSERTING, TsfNoneBoolean)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfUPDATING, TsfNoneBoolean)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfDELETING, TsfNoneBoolean)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfEXCEPTIONMESSAGE, TsfNoneString)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfEXCEPTIONErrorCode, TsfNoneInt32)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfFETCH_STATUS, TsfNoneInt32)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfROWSAFFECTED, TsfNoneInt64)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfROWSREAD, TsfNoneInt64)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOPTION, TsfOneString)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfSYS_REPARSEALL, TnxSqlBuiltinFunc)

using platform::Variant;
using namespace nxsqlfn;

namespace {

// The size of an argument node; 0 when there is none.
std::int32_t sfArgSize(std::span<TnxSqlNode* const> aArgs, std::size_t aIndex, TnxSqlContext* aContext) {
  // An index past the end or a null node gives 0, so LOWER or UPPER without an argument node
  // declares size 0.
  return aIndex < aArgs.size() && aArgs[aIndex] ? aArgs[aIndex]->GetSize(aContext) : 0;
}

// The text of a string argument, an 8-bit one through its code page.
nxString sfTextOf(const Variant& aValue) {
  // An 8-bit string is converted with ansiToUnicode so that case mapping and ORD work on UTF-16
  // units like every other string.
  if (aValue.type() == platform::varString) return platform::ansiToUnicode(aValue.astring());
  return aValue.toString();
}

// Only ASCII letters change without a locale.
nxString sfMapAscii(nxString aText, bool aUpper) {
  // Each UTF-16 unit is handled alone; 32 is the distance between 'a' and 'A', and anything
  // outside the two ASCII letter ranges, accented letters included, is left as is.
  for (char16_t& c : aText) {
    if (aUpper && c >= u'a' && c <= u'z') c = char16_t(c - 32);
    else if (!aUpper && c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  }
  return aText;
}

template <class TTransformer>
Variant sfCaseMapped(InxTypedVariantList* aArgs, bool aUpper) {
  const Variant& v = arg(aArgs, 0);
  if (isNullValue(v)) return Variant::null();
  // The locale belongs to argument 0; without one only ASCII letters change.
  TnxLocaleDescriptor* locale = aArgs->GetLocale(0);
  nxString text = sfTextOf(v);
  if (!locale) return Variant(sfMapAscii(std::move(text), aUpper));
  // A new transformer is built for each call from the argument's locale, and the result is always
  // a wide string even when the input was 8-bit.
  TnxWideStringTransformerPtr transformer = nxNewWideStringTransformer<TTransformer>(locale->Locale());
  TnxWideString output;
  transformer->Transform(TnxWideString(text.begin(), text.end()), output);
  return Variant(nxString(output.begin(), output.end()));
}

// The statement's database proxy: the calling reference's owner, else the
// context's.
TnxSqlDatabaseProxy* sfDatabaseOf(platform::TObject* aOwner, TnxSqlContext* aContext) {
  TnxSqlDatabaseProxy* database = nullptr;
  // An owner that is not a node skips the tree and falls through to the context's proxy.
  if (auto* node = platform::objectAs<TnxSqlNode>(aOwner)) {
    // A root node is used itself; any other node goes to its Owner(), which may be null.
    TnxSqlRootNode* root = node->is<TnxSqlRootNode>() ? static_cast<TnxSqlRootNode*>(node) : node->Owner();
    // The root's own Database wins; BindingDatabase is only used when it has none.
    if (root) database = root->Database() ? root->Database() : root->BindingDatabase();
  }
  if (!database && aContext) database = aContext->DatabaseProxy();
  return database;
}

}  // namespace

// ---- characters

Variant TsfCHR::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  const Variant& v = arg(Args, 0);
  if (isNullValue(v)) return Variant::null();
  // Only the low byte is used after the positivity check: CHR(321) takes 321 & 0xFF = 65 and
  // decodes that byte through the ANSI code page.
  const std::int64_t n = v.toInt64();
  nxSqlCheckPositiveArg(n, u"CHR");
  const char byte = char(std::uint8_t(n & 0xFF));
  return Variant(platform::decodeText(std::string_view(&byte, 1), platform::ansiCodePage()));
}

Variant TsfNCHR::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  const Variant& v = arg(Args, 0);
  if (isNullValue(v)) return Variant::null();
  const std::int64_t n = v.toInt64();
  nxSqlCheckWordArg(n, u"NCHR");
  // The value becomes exactly one UTF-16 unit, so no surrogate pair is ever produced.
  return Variant(nxString(1, char16_t(n)));
}

Variant TsfORD::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  const Variant& v = arg(Args, 0);
  if (isNullValue(v)) return Variant::null();
  // NULL is tested before the type, so ORD(NULL) gives NULL; any non-string value raises the
  // error.
  if (!v.isString()) throw EnxInternalSQLException(u"Error in argument to ORD standard function. String type expected");
  const nxString text = sfTextOf(v);
  // Length is counted in UTF-16 units after conversion, so a one-byte ANSI string yields the
  // Unicode value of its character, not the raw byte.
  if (text.size() != 1)
    throw EnxInternalSQLException(u"Error in argument to ORD standard function. A string with length 1 expected");
  return Variant(static_cast<int>(text.front()));
}

Variant TsfEQUIVALENT::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  TnxLocaleDescriptor* la = nullptr;
  TnxLocaleDescriptor* lb = nullptr;
  Variant a, b;
  // GetValue also fills each argument's locale, which the comparison below needs for string
  // collation.
  Args->GetValue(0, la, a);
  Args->GetValue(1, lb, b);
  // Two NULLs are equivalent and a NULL against a value is not, so EQUIVALENT always answers true
  // or false, never NULL.
  if (isNullValue(a)) return Variant(isNullValue(b));
  if (isNullValue(b)) return Variant(false);
  return Variant(nxSqlCompareByRelOp(roEQ, a, b, la, lb, false, false, false));
}

// ---- case mapping

Variant TsfLOWER::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  return sfCaseMapped<TnxWideStringLowerCaseTransformer>(Args, false);
}

std::int32_t TsfLOWER::CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) {
  // The declared size is the argument node's size, taken unchanged.
  return sfArgSize(Args, 0, Context);
}

Variant TsfUPPER::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  return sfCaseMapped<TnxWideStringUpperCaseTransformer>(Args, true);
}

std::int32_t TsfUPPER::CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) {
  return sfArgSize(Args, 0, Context);
}

// ---- text of values

Variant TsfTOSTRING::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  // A copy is taken so an empty value can be replaced by NULL before formatting; the argument's
  // type steers nxSqlValueToText.
  Variant v = arg(Args, 0);
  if (v.isEmpty()) v = Variant::null();
  return Variant(nxSqlValueToText(v, Args->GetType(0)));
}

std::int32_t TsfTOSTRING::CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) {
  TnxSqlNode* node = Args.empty() ? nullptr : Args[0];
  if (!node) return GetReturnSize();
  const TnxFieldType type = node->GetType(Context);
  // A constant argument is formatted now, so the declared size is the exact length of its text.
  if (auto* expr = platform::objectAs<TnxSqlSimpleExpression>(node); expr && expr->HasStaticValue(Context) == hsvYes) {
    Variant v;
    expr->GetValue(Context, v);
    if (v.isEmpty()) v = Variant::null();
    return std::int32_t(nxSqlValueToText(v, type).size());
  }
  // Non-constant arguments get estimates: the string's own size, 40 for numbers, 30 for
  // date-times, else the function's default.
  if (nxSqlIsStringType(type)) return node->GetSize(Context);
  if (nxSqlIsNumericType(type)) return 40;
  if (nxSqlIsDateTimeType(type)) return 30;
  return GetReturnSize();
}

Variant TsfTOSTRINGLEN::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  Variant v = arg(Args, 0);
  if (v.isEmpty()) v = Variant::null();
  nxString text = nxSqlValueToText(v, Args->GetType(0));
  const Variant& n = arg(Args, 1);
  // A NULL length keeps the whole text and a negative one empties it: for "abcdef", 3 gives "abc"
  // and 10 leaves it unchanged.
  const std::int64_t length = isNullValue(n) ? std::int64_t(text.size()) : n.toInt64();
  if (length < std::int64_t(text.size())) text.resize(std::size_t(std::max<std::int64_t>(length, 0)));
  return Variant(std::move(text));
}

// The size is the second argument's value, computed now: each caller gets
// its own answer, nothing stays in the shared instance.
std::int32_t TsfTOSTRINGLEN::CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) {
  // Only a simple expression as the second argument is evaluated at sizing time; any other node
  // keeps the default size.
  auto* expr = Args.size() > 1 ? platform::objectAs<TnxSqlSimpleExpression>(Args[1]) : nullptr;
  if (!expr) return GetReturnSize();
  Variant v;
  expr->GetValue(Context, v);
  if (isNullValue(v)) return GetReturnSize();
  // The length is clamped to the int32 range: -5 declares 0 and 5000000000 declares INT32_MAX.
  return std::int32_t(std::clamp<std::int64_t>(v.toInt64(), 0, INT32_MAX));
}

Variant TsfISODATETOSTRING::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  const Variant& v = arg(Args, 0);
  if (isNullValue(v)) return Variant::null();
  return Variant(nxSqlIsoWeekDateText(v.toDateTime()));
}

// The week-date text always gets a fixed size of 10.
std::int32_t TsfISODATETOSTRING::CalcReturnSize(std::span<TnxSqlNode* const>, TnxSqlContext*) { return 10; }

Variant TsfNEWGUID::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) {
  return Variant(nxSqlNewGuidString());
}

// ---- the statement's start time

Variant TsfCURRENTDATE::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  // All three date-time functions read StartDateTime, so every call within one statement sees the
  // same moment; trunc drops the fraction and keeps the day.
  return Variant::fromDate(std::trunc(Context->StartDateTime()));
}

Variant TsfCURRENTTIME::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  const platform::DateTime start = Context->StartDateTime();
  // trunc rounds toward zero, so for a negative value the fraction is negative; fabs turns -1.25 -
  // (-1) = -0.25 into 0.25.
  return Variant::fromDate(std::fabs(start - std::trunc(start)));
}

Variant TsfCURRENTDATETIME::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  return Variant::fromDate(Context->StartDateTime());
}

// ---- session and statement state

Variant TsfCURRENTUSER::GetValue(InxTypedVariantList*, platform::TObject* Owner, TnxSqlContext* Context) {
  TnxSqlDatabaseProxy* database = sfDatabaseOf(Owner, Context);
  // Without any proxy the result is NULL, not an error.
  return database ? Variant(database->User()) : Variant::null();
}

Variant TsfIDENTITY::GetValue(InxTypedVariantList*, platform::TObject* Owner, TnxSqlContext* Context) {
  TnxSqlDatabaseProxy* database = sfDatabaseOf(Owner, Context);
  // The proxy's last autoinc value is returned as it is, without conversion.
  return database ? database->LastAutoincValue() : Variant::null();
}

Variant TsfINSERTING::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  return Variant(Context->TriggerAction() == taInserting);
}

Variant TsfUPDATING::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  return Variant(Context->TriggerAction() == taUpdating);
}

Variant TsfDELETING::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  return Variant(Context->TriggerAction() == taDeleting);
}

Variant TsfEXCEPTIONMESSAGE::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  // An empty message is what marks the call as being outside a CATCH block, and that case raises
  // instead of returning empty text.
  if (Context->ExceptionMessage().empty())
    throw EnxInternalSQLException(u"The ERROR_MESSAGE function may only be called from within a CATCH phrase");
  return Variant(Context->ExceptionMessage());
}

Variant TsfEXCEPTIONErrorCode::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  return Variant(static_cast<int>(Context->ExceptionErrorCode()));
}

Variant TsfFETCH_STATUS::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  // The reparse script's WHILE @@FETCH_STATUS = 0 loop reads this field after each FETCH.
  return Variant(static_cast<int>(Context->FetchStatus));
}

Variant TsfROWSAFFECTED::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  return Variant(static_cast<long long>(Context->RowsAffected()));
}

Variant TsfROWSREAD::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext* Context) {
  return Variant(static_cast<long long>(Context->RowsRead()));
}

// The session's own option, else the one of the object above it.
Variant TsfOPTION::GetValue(InxTypedVariantList* Args, platform::TObject* Owner, TnxSqlContext* Context) {
  const nxString name = arg(Args, 0).toString();  // NULL fails with the conversion error
  TnxSqlDatabaseProxy* database = sfDatabaseOf(Owner, Context);
  TnxSqlAbstractDatabase* server = database ? database->ServerDatabase() : nullptr;
  TnxAbstractSession* session = server ? server->Session() : nullptr;
  nxString value;
  // A missing session or a nonzero result from OptionGetEffective both give an empty string, never
  // NULL.
  if (!session || session->OptionGetEffective(name, value) != 0) value.clear();
  return Variant(std::move(value));
}

// ---- maintenance

TsfSYS_REPARSEALL::TsfSYS_REPARSEALL(TnxSqlNode* AParent) : TnxSqlBuiltinFunc(AParent) {
  // The function takes no arguments and declares an explicit wide-memo result whose size is left
  // at 0.
  FArgCount = 0;
  FReturnTypeType = rttExplicit;
  FReturnType = nxtBlobWideMemo;
  FReturnSize = 0;
}

Variant TsfSYS_REPARSEALL::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) {
  // The function yields the text of the script only.
  return Variant(nxSqlReparseAllScript());
}

// Recompiles every stored procedure, function and trigger from its stored
// source ("CREATE ..." becomes "CREATE OR ALTER ...") and answers one row
// per routine with its outcome.
const nxString& nxSqlReparseAllScript() {
  // The script is built once on first call. SUBSTRING(lSOURCE FROM 7) drops the six letters of
  // "CREATE", so "CREATE PROCEDURE P" becomes "CREATE OR ALTER PROCEDURE P"; lSUCCESS and
  // lERROR_MSG are reset each row so one routine's outcome cannot carry into the next, and
  // ERROR_MESSAGE inside CATCH reads the message the TsfEXCEPTIONMESSAGE code returns.
  static const nxString kScript =
      u"CREATE OR ALTER FUNCTION SYS_REPARSEALL_IMPLEMENTATION()\r\n"
      u"RETURNS TABLE\r\n"
      u"MODIFIES SQL DATA\r\n"
      u"BEGIN\r\n"
      u"  CREATE LOCAL TEMPORARY TABLE #ROUTINES (\r\n"
      u"    TYPE NVARCHAR(9),\r\n"
      u"    NAME NVARCHAR(255),\r\n"
      u"    SOURCE NCLOB,\r\n"
      u"    SUCCESS BOOLEAN,\r\n"
      u"    ERROR_MSG NCLOB,\r\n"
      u"    PRIMARY KEY (TYPE, NAME)\r\n"
      u"  );\r\n"
      u"  INSERT INTO #ROUTINES (TYPE, NAME, SOURCE)\r\n"
      u"    SELECT 'PROCEDURE', PROCEDURE_NAME, PROCEDURE_SOURCE FROM #PROCEDURES;\r\n"
      u"  INSERT INTO #ROUTINES (TYPE, NAME, SOURCE)\r\n"
      u"    SELECT 'FUNCTION', FUNCTION_NAME, FUNCTION_SOURCE FROM #FUNCTIONS;\r\n"
      u"  INSERT INTO #ROUTINES (TYPE, NAME, SOURCE)\r\n"
      u"    SELECT 'TRIGGER', TRIGGER_NAME, TRIGGER_SOURCE FROM #TRIGGERS;\r\n"
      u"  DECLARE lTYPE NVARCHAR(9);\r\n"
      u"  DECLARE lNAME NVARCHAR(255);\r\n"
      u"  DECLARE lSOURCE NCLOB;\r\n"
      u"  DECLARE lSOURCEAlter NCLOB;\r\n"
      u"  DECLARE lSUCCESS BOOLEAN;\r\n"
      u"  DECLARE lERROR_MSG NCLOB;\r\n"
      u"  DECLARE cRoutines CURSOR FOR SELECT TYPE, NAME, SOURCE FROM #ROUTINES ORDER BY TYPE, NAME;\r\n"
      u"  OPEN cRoutines;\r\n"
      u"  FETCH FROM cRoutines INTO lTYPE, lNAME, lSOURCE;\r\n"
      u"  WHILE @@FETCH_STATUS = 0 DO\r\n"
      u"    SET lSOURCEAlter = 'CREATE OR ALTER' || SUBSTRING(lSOURCE FROM 7);\r\n"
      u"    SET lSUCCESS = NULL;\r\n"
      u"    SET lERROR_MSG = NULL;\r\n"
      u"    TRY\r\n"
      u"      EXECUTE IMMEDIATE lSOURCEAlter;\r\n"
      u"      SET lSUCCESS = TRUE;\r\n"
      u"    CATCH TRUE\r\n"
      u"      SET lSUCCESS = FALSE;\r\n"
      u"      SET lERROR_MSG = ERROR_MESSAGE;\r\n"
      u"    END;\r\n"
      u"    UPDATE #ROUTINES SET SUCCESS = lSUCCESS, ERROR_MSG = lERROR_MSG\r\n"
      u"      WHERE TYPE = lTYPE AND NAME = lNAME;\r\n"
      u"    FETCH FROM cRoutines INTO lTYPE, lNAME, lSOURCE;\r\n"
      u"  END WHILE;\r\n"
      u"  CLOSE cRoutines;\r\n"
      u"  RETURN SELECT * FROM #ROUTINES;\r\n"
      u"END;\r\n"
      u"SELECT * FROM TABLE(SYS_REPARSEALL_IMPLEMENTATION()) AS R;\r\n";
  // The reference points to a static string, so callers may keep it for the life of the program.
  return kScript;
}
