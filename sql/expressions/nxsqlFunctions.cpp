/*
 * Implements the argument checks, the shared base classes and helpers used by the built-in SQL
 * functions, RAND's process-wide generator, and the table that maps each function name to a
 * factory. The intermediate classes only set the argument count and how the result type is found;
 * the concrete functions build on them. RegisterBuiltinSqlFunctions walks kSfBuiltins and adds one
 * fresh instance per name that the resolver does not already know. A counted start-up and finish
 * pair runs the dependency list: the expression and organizer modules, then RAND seeding, then
 * registration into the hub's internal resolver.
 */
#include "nxsqlFunctions.h"

#include <atomic>
#include <functional>

#include "nxllLockedFuncs.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpCalendar.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlFunctionsInt.h"
#include "plFormat.h"
#include "plGuid.h"
#include "plOs.h"

NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOneAsFirst, TnxSqlBuiltinFunc)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfTwoAsSecond, TnxSqlBuiltinFunc)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfExplicit, TnxSqlBuiltinFunc)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneBoolean, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOneBoolean, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfTwoBoolean, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneGuid, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneFloat, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOneFloat, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfTwoFloat, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneWord32, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneInt32, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOneInt32, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneInt64, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneString, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOneString, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfTwoString, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneChar, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOneChar, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneWChar, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfOneWChar, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneDate, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneTime, TsfExplicit)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfNoneDateTime, TsfExplicit)

// ---- argument checks

void nxSqlCheckNumericArg(TnxFieldType aDeclaredType, const nxString& aName) {
  // Only the declared type is judged here, never a value.
  if (!nxSqlIsNumericType(aDeclaredType))
    throw EnxInternalSQLException(u"The %s function only accepts numeric argument values", {aName});
}

void nxSqlCheckIntegerArg(const nxString& aName, long double aValue) {
  // Written as a negated conjunction so that a NaN, which fails both comparisons, also throws; the
  // range is inclusive, so 2147483647 passes and 2147483647.5 throws.
  if (!(aValue <= 2147483647.0L && aValue >= -2147483648.0L))
    throw EnxInternalSQLException(u"The %s function only accepts argument values in the INTEGER range", {aName});
}

void nxSqlCheckWordArg(std::int64_t aValue, const nxString& aName) {
  // Inclusive 0..65535: 65535 passes, 65536 and -1 throw.
  if (aValue < 0 || aValue > 65535)
    throw EnxInternalSQLException(u"The %s function only accepts argument values in the WORD range", {aName});
}

void nxSqlCheckPositiveArg(std::int64_t aValue, const nxString& aName) {
  // Any value below 1 throws, negatives included, even though the message names only 0.
  if (aValue < 1) throw EnxInternalSQLException(u"The %s function does not accept 0 as an argument.", {aName});
}

void nxSqlCheckNonNegativeArg(const nxString& aName, long double aValue) {
  // A NaN or -0.0 does not compare below zero, so both pass.
  if (aValue < 0)
    throw EnxInternalSQLException(u"The %s function only accepts argument values greater or equal to zero", {aName});
}

// ---- intermediate classes

TsfOneAsFirst::TsfOneAsFirst(TnxSqlNode* AParent) : TnxSqlBuiltinFunc(AParent) {
  FArgCount = 1;
  // The result type follows argument 1; CalcReturnSize below supplies the matching size.
  FReturnTypeType = rttAsArg1x;
}

TsfTwoAsSecond::TsfTwoAsSecond(TnxSqlNode* AParent) : TnxSqlBuiltinFunc(AParent) {
  FArgCount = 2;
  FReturnTypeType = rttAsArg2x;
}

std::int32_t TsfOneAsFirst::CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) {
  // With no arguments or a null first node, the size falls back to the declared return size.
  return !Args.empty() && Args[0] ? Args[0]->GetSize(Context) : GetReturnSize();
}

std::int32_t TsfTwoAsSecond::CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) {
  // Needs at least two arguments and a non-null second node; otherwise the declared size is used.
  return Args.size() > 1 && Args[1] ? Args[1]->GetSize(Context) : GetReturnSize();
}

TsfExplicit::TsfExplicit(TnxSqlNode* AParent, std::int32_t aArgs, TnxFieldType aType, std::int32_t aSize,
                         std::int32_t aDecimals)
    : TnxSqlBuiltinFunc(AParent) {
  FArgCount = aArgs;
  // Type, size and decimals are fixed for every call, whatever the arguments are.
  FReturnTypeType = rttExplicit;
  FReturnType = aType;
  FReturnSize = aSize;
  FReturnDecimals = aDecimals;
}

// ---- helpers

double nxSqlRoundHalfAwayFromZero(double aValue) {
  // Negative values mirror the positive path so ties move away from zero: 2.5 gives trunc(3.0) =
  // 3, -2.5 gives -trunc(3.0) = -3, and -2.4 gives -trunc(2.9) = -2.
  return aValue >= 0 ? std::trunc(aValue + 0.5) : -std::trunc(0.5 - aValue);
}

nxString nxSqlValueToText(const platform::Variant& aValue, TnxFieldType aDeclaredType) {
  // NULL is tested before the byte-array and date branches, so a NULL of any kind prints as the
  // marker.
  if (aValue.isNull()) return u"<null>";
  if (aValue.isByteArray()) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const std::span<const std::uint8_t> bytes = aValue.bytes();
    nxString text;
    // Two hex digits per byte plus the two brackets; an empty array gives "[]".
    text.reserve(bytes.size() * 2 + 2);
    text.push_back(u'[');
    for (const std::uint8_t b : bytes) {
      // High nibble first: byte 0x3C gives '3' then 'C'.
      text.push_back(kHex[b >> 4]);
      text.push_back(kHex[b & 0x0F]);
    }
    text.push_back(u']');
    return text;
  }
  if (aValue.type() == platform::varDate) {
    const platform::DateTime dt = aValue.toDateTime();
    // A date value whose declared type is not a date, time or timestamp gives an empty string, not
    // the value's own text.
    switch (aDeclaredType) {
      case nxtDate:
        return platform::formatDateTime(u"yyyy-mm-dd", dt);
      case nxtTime:
        return platform::formatDateTime(u"hh:nn:ss.zzz", dt);
      case nxtDateTime:
        return platform::formatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", dt);
      default:
        return nxString();
    }
  }
  return aValue.toString();
}

nxString nxSqlNewGuidString() { return platform::guidToString(platform::newGuid()); }

nxString nxSqlIsoWeekDateText(platform::DateTime aDate) {
  int year = 0, week = 0, weekday = 0;
  nxSqlDecodeIsoWeekDate(nxSqlDayNumberOf(aDate), year, week, weekday);
  // The year is padded to four digits and the week to two, so week 5 of year 812 reads
  // "0812-W05-...".
  return platform::format(u"%.4d-W%.2d-%d", {year, week, weekday});
}

// ---- RAND

namespace {

// Shared by every thread; it stays 0 until sfSeedRand runs at start-up.
std::atomic<std::uint32_t> gSfRandSeed{0};

}  // namespace

void nxSqlRandSeed(std::uint32_t aSeed) { gSfRandSeed.store(aSeed, std::memory_order_relaxed); }

double nxSqlRandNext() {
  std::uint32_t seed = gSfRandSeed.load(std::memory_order_relaxed);
  std::uint32_t next = 0;
  // Unsigned multiplication wraps modulo 2^32: seed 0 gives 1, and seed 1 gives 134775814.
  do {
    next = seed * 134775813u + 1u;
  } while (!gSfRandSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  // next = 1 gives about 2.3e-10; the largest next, 4294967295, gives just under 1.
  return double(next) * (1.0 / 4294967296.0);
}

// ---- registration

namespace {

using TsfBuiltinFactory = TnxSqlAbstractFunc* (*)();

template <class T>
TnxSqlAbstractFunc* sfMakeBuiltin() {
  // Each call makes a new, parentless instance, so aliases of one class never share an object.
  return platform::create<T>(nullptr);
}

struct TsfBuiltinEntry {
  const char16_t* Name;
  TsfBuiltinFactory Make;
};

// Table order is registration order. Several names map to one class (ATAN2 and ATN2, the
// CURRENT_USER aliases, IDENTITY and LASTAUTOINC), and each name still gets its own instance.
constexpr TsfBuiltinEntry kSfBuiltins[] = {
    {u"ABS", sfMakeBuiltin<TsfABS>},
    {u"ATAN", sfMakeBuiltin<TsfARCTAN>},
    {u"ATAN2", sfMakeBuiltin<TsfARCTAN2>},
    {u"ATN2", sfMakeBuiltin<TsfARCTAN2>},
    {u"CEILING", sfMakeBuiltin<TsfCEILING>},
    {u"CHR", sfMakeBuiltin<TsfCHR>},
    {u"CURRENT_DATE", sfMakeBuiltin<TsfCURRENTDATE>},
    {u"CURRENT_TIME", sfMakeBuiltin<TsfCURRENTTIME>},
    {u"@@FETCH_STATUS", sfMakeBuiltin<TsfFETCH_STATUS>},
    {u"LOCALTIME", sfMakeBuiltin<TsfCURRENTTIME>},
    {u"CURRENT_TIMESTAMP", sfMakeBuiltin<TsfCURRENTDATETIME>},
    {u"LOCALTIMESTAMP", sfMakeBuiltin<TsfCURRENTDATETIME>},
    {u"CURRENT_DATETIME", sfMakeBuiltin<TsfCURRENTDATETIME>},
    {u"LOCALDATETIME", sfMakeBuiltin<TsfCURRENTDATETIME>},
    {u"CURRENT_USER", sfMakeBuiltin<TsfCURRENTUSER>},
    {u"COS", sfMakeBuiltin<TsfCOS>},
    {u"DELETING", sfMakeBuiltin<TsfDELETING>},
    {u"EQUIVALENT", sfMakeBuiltin<TsfEQUIVALENT>},
    {u"ERROR_MESSAGE", sfMakeBuiltin<TsfEXCEPTIONMESSAGE>},
    {u"ERROR_CODE", sfMakeBuiltin<TsfEXCEPTIONErrorCode>},
    {u"EXP", sfMakeBuiltin<TsfEXP>},
    {u"FLOOR", sfMakeBuiltin<TsfFLOOR>},
    {u"IDENTITY", sfMakeBuiltin<TsfIDENTITY>},
    {u"LASTAUTOINC", sfMakeBuiltin<TsfIDENTITY>},
    {u"INSERTING", sfMakeBuiltin<TsfINSERTING>},
    {u"LN", sfMakeBuiltin<TsfLN>},
    {u"LOG", sfMakeBuiltin<TsfLOG>},
    {u"LOWER", sfMakeBuiltin<TsfLOWER>},
    {u"MOD", sfMakeBuiltin<TsfMOD>},
    {u"NCHR", sfMakeBuiltin<TsfNCHR>},
    {u"NEWGUID", sfMakeBuiltin<TsfNEWGUID>},
    {u"ODD", sfMakeBuiltin<TsfODD>},
    {u"ORD", sfMakeBuiltin<TsfORD>},
    {u"PI", sfMakeBuiltin<TsfPI>},
    {u"POWER", sfMakeBuiltin<TsfPOWER>},
    {u"RAND", sfMakeBuiltin<TsfRAND>},
    {u"BROUND", sfMakeBuiltin<TsfBROUND>},
    {u"ROUND", sfMakeBuiltin<TsfROUND>},
    {u"ROWSAFFECTED", sfMakeBuiltin<TsfROWSAFFECTED>},
    {u"ROWSREAD", sfMakeBuiltin<TsfROWSREAD>},
    {u"SESSION_USER", sfMakeBuiltin<TsfCURRENTUSER>},
    {u"SIN", sfMakeBuiltin<TsfSIN>},
    {u"SQRT", sfMakeBuiltin<TsfSQRT>},
    {u"TOSTRING", sfMakeBuiltin<TsfTOSTRING>},
    {u"TOSTRINGLEN", sfMakeBuiltin<TsfTOSTRINGLEN>},
    {u"UPPER", sfMakeBuiltin<TsfUPPER>},
    {u"UPDATING", sfMakeBuiltin<TsfUPDATING>},
    {u"USER", sfMakeBuiltin<TsfCURRENTUSER>},
    {u"OPTION", sfMakeBuiltin<TsfOPTION>},
    {u"SYS_REPARSEALL", sfMakeBuiltin<TsfSYS_REPARSEALL>},
    {u"ISODATETOSTRING", sfMakeBuiltin<TsfISODATETOSTRING>},
};

// Built at compile time from kSfBuiltins, so the name list always matches the table in length and
// order.
constexpr auto kSfBuiltinNames = [] {
  std::array<const char16_t*, std::size(kSfBuiltins)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kSfBuiltins[i].Name;
  return names;
}();

// Counts nested initialisations so that the start-up and finish work runs through nxUseCountStart
// and nxUseCountFinish.
TnxUseCount gFunctionsUseCount{0};

// Only the low 32 bits of the counter are kept as the seed.
void sfSeedRand() { nxSqlRandSeed(std::uint32_t(std::uint64_t(platform::performanceCounter()))); }

void sfRegisterAll() { RegisterBuiltinSqlFunctions(*nxGetServerWideResolverHub()->InternalFunctions()); }

// Finaliser for steps that leave nothing to undo.
void sfNothing() {}

// The resolver module's finalisation frees the process-wide hub with the
// instances when this module held its last count.
constexpr TnxModuleDependency kSfDependencies[] = {
    {nxsqlCondExpInitialize, nxsqlCondExpFinalize},
    {nxsqlFunctionOrganizerInitialize, nxsqlFunctionOrganizerFinalize},
    {sfSeedRand, sfNothing},
    {sfRegisterAll, sfNothing},
};

}  // namespace

std::span<const char16_t* const> nxSqlBuiltinFunctionNames() { return kSfBuiltinNames; }

void RegisterBuiltinSqlFunctions(TnxInternalSqlFunctionResolver& aResolver) {
  const TnxInternalSqlFunctionAdder add = aResolver.GetInternalFunctionAdder();
  for (const TsfBuiltinEntry& entry : kSfBuiltins)
    if (!aResolver.FindFunction(entry.Name)) add(nullptr, entry.Name, entry.Make());
}

// The dependency list puts the expression and organizer modules ahead of seeding and registration,
// so the hub's resolver is set up before sfRegisterAll reaches it.
void nxsqlFunctionsInitialize() { nxUseCountStart(gFunctionsUseCount, kSfDependencies, [] {}); }

void nxsqlFunctionsFinalize() { nxUseCountFinish(gFunctionsUseCount, kSfDependencies, [] {}); }
