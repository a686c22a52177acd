// The built-in scalar functions called by name (ABS ... ISODATETOSTRING):
// one class per function, one shared instance per registered name, added at
// start-up to the internal resolver of the process-wide hub.
//
// Each class fixes its argument count and declared result in its
// constructor (through the intermediate classes TsfOneAsFirst ...
// TsfNoneDateTime) and evaluates in GetValue from the typed argument list the
// calling reference fills. A NULL argument gives NULL unless the function's
// own rule says otherwise (TOSTRING, EQUIVALENT, OPTION).
//
// Thread safety: the instances are shared by every statement of the process
// and hold no mutable state; a result size that depends on the arguments is
// handed back by CalcReturnSize. RAND advances one process-wide 32-bit
// generator by compare-exchange.
//
// Arithmetic: there are no floating-point traps; the functions check domain,
// overflow and zero divisors themselves and raise platform::ArithmeticError
// with the runtime's texts, never answering NaN or an infinity; an integer
// overflow (ABS of the smallest BIGINT) is the engine's "Integer overflow".
//
// Life: nxsqlFunctionsInitialize / nxsqlFunctionsFinalize are counted; the
// start-up starts the expression and resolver modules, seeds RAND from the
// monotonic clock and registers the functions; the last finalisation lets
// the resolver module free the process-wide hub with every instance.
#pragma once

#include <cstdint>
#include <span>

#include "nxsqlBaseFunc.h"
#include "plDateTime.h"

class TnxInternalSqlFunctionResolver;

// ---- argument checks (each names the function in its message)
void nxSqlCheckNumericArg(TnxFieldType aDeclaredType, const nxString& aName);
void nxSqlCheckIntegerArg(const nxString& aName, long double aValue);
void nxSqlCheckWordArg(std::int64_t aValue, const nxString& aName);
void nxSqlCheckPositiveArg(std::int64_t aValue, const nxString& aName);
void nxSqlCheckNonNegativeArg(const nxString& aName, long double aValue);

// ---- helpers
// Halves away from zero.
double nxSqlRoundHalfAwayFromZero(double aValue);
// "<null>" for NULL, "[0AFF]" for bytes, dates by the declared type, else
// the value's text.
nxString nxSqlValueToText(const platform::Variant& aValue, TnxFieldType aDeclaredType);
// A new random GUID, braced, upper case, 38 characters.
nxString nxSqlNewGuidString();
// ISO 8601 week date of the day holding aDate: "2020-W53-5".
nxString nxSqlIsoWeekDateText(platform::DateTime aDate);
// The maintenance script SYS_REPARSEALL answers.
const nxString& nxSqlReparseAllScript();

// ---- RAND's generator: seed := seed * 134775813 + 1 (mod 2^32)
// Seeded once at start-up; tests may set a known seed.
void nxSqlRandSeed(std::uint32_t aSeed);
// One step; the new seed times 2^-32, in [0, 1).
double nxSqlRandNext();

// ---- intermediate classes: argument count and declared result

class TsfOneAsFirst : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  explicit TsfOneAsFirst(TnxSqlNode* AParent = nullptr);
  // The size of argument 1.
  std::int32_t CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) override;
};
class TsfTwoAsSecond : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  explicit TsfTwoAsSecond(TnxSqlNode* AParent = nullptr);
  // The size of argument 2.
  std::int32_t CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) override;
};

// A fixed result type, size and decimals with aArgs arguments.
class TsfExplicit : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  TsfExplicit(TnxSqlNode* AParent, std::int32_t aArgs, TnxFieldType aType, std::int32_t aSize,
              std::int32_t aDecimals = 0);
};

#define NX_SQL_SF_INTERMEDIATE(Cls, Args, Type, Size, Decimals)                                 \
  class Cls : public TsfExplicit {                                                              \
    PL_CLASS_INFO_DECL()                                                                        \
   public:                                                                                      \
    explicit Cls(TnxSqlNode* AParent = nullptr) : TsfExplicit(AParent, Args, Type, Size, Decimals) {} \
  };
NX_SQL_SF_INTERMEDIATE(TsfNoneBoolean, 0, nxtBoolean, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfOneBoolean, 1, nxtBoolean, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfTwoBoolean, 2, nxtBoolean, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneGuid, 0, nxtGuid, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneFloat, 0, nxtDouble, 0, 5)
NX_SQL_SF_INTERMEDIATE(TsfOneFloat, 1, nxtDouble, 0, 5)
NX_SQL_SF_INTERMEDIATE(TsfTwoFloat, 2, nxtDouble, 0, 5)
NX_SQL_SF_INTERMEDIATE(TsfNoneWord32, 0, nxtWord32, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneInt32, 0, nxtInt32, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfOneInt32, 1, nxtInt32, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneInt64, 0, nxtInt64, 0, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneString, 0, nxtNullString, 256, 0)
NX_SQL_SF_INTERMEDIATE(TsfOneString, 1, nxtNullString, 8192, 0)
NX_SQL_SF_INTERMEDIATE(TsfTwoString, 2, nxtNullString, 8192, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneChar, 0, nxtChar, 1, 0)
NX_SQL_SF_INTERMEDIATE(TsfOneChar, 1, nxtChar, 1, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneWChar, 0, nxtWideChar, 2, 0)
NX_SQL_SF_INTERMEDIATE(TsfOneWChar, 1, nxtWideChar, 2, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneDate, 0, nxtDate, 1, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneTime, 0, nxtTime, 1, 0)
NX_SQL_SF_INTERMEDIATE(TsfNoneDateTime, 0, nxtDateTime, 1, 0)
#undef NX_SQL_SF_INTERMEDIATE

// ---- the functions: only GetValue (and where said, the result size,
// CanOptimizeOn or IsDeterministic) differ from their base.

#define NX_SQL_SF_CLASS(Cls, Base, Extra)                                                         \
  class Cls : public Base {                                                                       \
    PL_CLASS_INFO_DECL()                                                                          \
   public:                                                                                        \
    using Base::Base;                                                                             \
    platform::Variant GetValue(InxTypedVariantList* Args, platform::TObject* Owner, TnxSqlContext* Context) override; \
    Extra                                                                                         \
  };

#define NX_SQL_SF_SIZED                                                                      \
  std::int32_t CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext* Context) override;

NX_SQL_SF_CLASS(TsfABS, TsfOneAsFirst, )
NX_SQL_SF_CLASS(TsfARCTAN, TsfOneFloat, )
NX_SQL_SF_CLASS(TsfARCTAN2, TsfTwoFloat, )
NX_SQL_SF_CLASS(TsfCEILING, TsfOneAsFirst, )
NX_SQL_SF_CLASS(TsfFLOOR, TsfOneAsFirst, )
NX_SQL_SF_CLASS(TsfCHR, TsfOneChar, )
NX_SQL_SF_CLASS(TsfNCHR, TsfOneWChar, )
NX_SQL_SF_CLASS(TsfCOS, TsfOneFloat, )
NX_SQL_SF_CLASS(TsfSIN, TsfOneFloat, )
NX_SQL_SF_CLASS(TsfEXP, TsfOneFloat, )
NX_SQL_SF_CLASS(TsfLN, TsfOneFloat, )
NX_SQL_SF_CLASS(TsfLOG, TsfTwoFloat, )
NX_SQL_SF_CLASS(TsfPOWER, TsfTwoFloat, )
NX_SQL_SF_CLASS(TsfSQRT, TsfOneFloat, )
NX_SQL_SF_CLASS(TsfPI, TsfNoneFloat, )
NX_SQL_SF_CLASS(TsfRAND, TsfNoneFloat, )
NX_SQL_SF_CLASS(TsfROUND, TsfOneAsFirst, )
NX_SQL_SF_CLASS(TsfBROUND, TsfOneAsFirst, )
NX_SQL_SF_CLASS(TsfMOD, TsfTwoAsSecond, )
NX_SQL_SF_CLASS(TsfODD, TsfOneBoolean, )
NX_SQL_SF_CLASS(TsfORD, TsfOneInt32, )
NX_SQL_SF_CLASS(TsfEQUIVALENT, TsfTwoBoolean, )
NX_SQL_SF_CLASS(TsfLOWER, TsfOneAsFirst, NX_SQL_SF_SIZED bool CanOptimizeOn() override { return true; })
NX_SQL_SF_CLASS(TsfUPPER, TsfOneAsFirst, NX_SQL_SF_SIZED bool CanOptimizeOn() override { return true; })
NX_SQL_SF_CLASS(TsfTOSTRING, TsfOneString, NX_SQL_SF_SIZED)
NX_SQL_SF_CLASS(TsfTOSTRINGLEN, TsfTwoString, NX_SQL_SF_SIZED)
NX_SQL_SF_CLASS(TsfISODATETOSTRING, TsfOneString, NX_SQL_SF_SIZED)
NX_SQL_SF_CLASS(TsfNEWGUID, TsfNoneGuid, )
NX_SQL_SF_CLASS(TsfCURRENTDATE, TsfNoneDate, )
NX_SQL_SF_CLASS(TsfCURRENTTIME, TsfNoneTime, )
NX_SQL_SF_CLASS(TsfCURRENTDATETIME, TsfNoneDateTime, )
NX_SQL_SF_CLASS(TsfCURRENTUSER, TsfNoneString, )
NX_SQL_SF_CLASS(TsfIDENTITY, TsfNoneWord32, )
NX_SQL_SF_CLASS(TsfINSERTING, TsfNoneBoolean, )
NX_SQL_SF_CLASS(TsfUPDATING, TsfNoneBoolean, )
NX_SQL_SF_CLASS(TsfDELETING, TsfNoneBoolean, )
NX_SQL_SF_CLASS(TsfEXCEPTIONMESSAGE, TsfNoneString, )
NX_SQL_SF_CLASS(TsfEXCEPTIONErrorCode, TsfNoneInt32, )
NX_SQL_SF_CLASS(TsfFETCH_STATUS, TsfNoneInt32, )
NX_SQL_SF_CLASS(TsfROWSAFFECTED, TsfNoneInt64, bool IsDeterministic() override { return false; })
NX_SQL_SF_CLASS(TsfROWSREAD, TsfNoneInt64, bool IsDeterministic() override { return false; })
NX_SQL_SF_CLASS(TsfOPTION, TsfOneString, bool CanOptimizeOn() override { return true; })
#undef NX_SQL_SF_SIZED
#undef NX_SQL_SF_CLASS

class TsfSYS_REPARSEALL : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  explicit TsfSYS_REPARSEALL(TnxSqlNode* AParent = nullptr);
  platform::Variant GetValue(InxTypedVariantList* Args, platform::TObject* Owner, TnxSqlContext* Context) override;
};

// The registered names, in registration order.
std::span<const char16_t* const> nxSqlBuiltinFunctionNames();
// Adds one new instance per name, in order, through the resolver's adder; a
// name already registered keeps its entry (and no instance is made for it).
void RegisterBuiltinSqlFunctions(TnxInternalSqlFunctionResolver& aResolver);

void nxsqlFunctionsInitialize();
void nxsqlFunctionsFinalize();
