// The type rule of assigning an expression to a column (INSERT and UPDATE).
#include "nxsqlCondExpExpr.h"
#include "nxsqlDataManipInt.h"
#include "nxsqlProxiesField.h"

namespace {

// Sorts field types into families, decides from those families whether a value of one type may be
// assigned to a column of another, and raises the type-mismatch error with both SQL type names
// when it may not. nxsqlCheckAssignment first applies the strict or non-strict family rule. Only
// when that fails, and only in strict mode, does it give a parameter the date, GUID and NULL
// exceptions. Types that dmFamily does not list fall into Alone, so under the strict rule they
// match only themselves.
enum class TDmFamily : std::uint8_t { Character, Blob, Numeric, Alone };

TDmFamily dmFamily(TnxFieldType aType) {
  switch (aType) {
    case nxtChar:
    case nxtWideChar:
    case nxtBlobMemo:
    case nxtShortString:
    case nxtNullString:
    case nxtWideString:
    case nxtBlobWideMemo:
      return TDmFamily::Character;
    case nxtBlob:
    case nxtBlobGraphic:
    case nxtByteArray:
      return TDmFamily::Blob;
    case nxtByte:
    case nxtWord16:
    case nxtWord32:
    case nxtInt8:
    case nxtInt16:
    case nxtInt32:
    case nxtInt64:
    case nxtAutoInc:
    case nxtSingle:
    case nxtDouble:
    case nxtExtended:
    case nxtCurrency:
    case nxtRecRev:
    case nxtBCD:
    case nxtFmtBCD:
    case nxtRefNr:
      return TDmFamily::Numeric;
    default:
      return TDmFamily::Alone;
  }
}

// The SQL name of a type, in its varying form when aDecimals is 0.
nxString dmTypeName(TnxFieldType aType, std::int32_t aDecimals) {
  // A type past the end of nxFieldTypeSqlNames yields "UNKNOWN". Otherwise entry 2 is used when
  // aDecimals is 0 and entry 1 in every other case.
  if (std::size_t(aType) >= nxFieldTypeSqlNames.size()) return u"UNKNOWN";
  return nxString(nxFieldTypeSqlNames[std::size_t(aType)][aDecimals == 0 ? 2 : 1]);
}

}  // namespace

bool nxsqlAssignmentCompatible(TnxFieldType aSource, TnxFieldType aTarget, bool aNonStrict) {
  const TDmFamily source = dmFamily(aSource);
  const TDmFamily target = dmFamily(aTarget);
  // Strict examples: nxtInt32 into nxtDouble passes because both are Numeric; nxtDate into
  // nxtDateTime fails because both are Alone and differ.
  if (!aNonStrict) return aSource == aTarget || (source == target && source != TDmFamily::Alone);
  // A non-strict blob-family source goes only to the nine target types listed here, and is refused
  // for every other target.
  if (source == TDmFamily::Blob) {
    switch (aTarget) {
      case nxtChar:
      case nxtWideChar:
      case nxtBlob:
      case nxtBlobMemo:
      case nxtBlobGraphic:
      case nxtByteArray:
      case nxtShortString:
      case nxtNullString:
      case nxtWideString:
        return true;
      default:
        return false;
    }
  }
  // Memo sources go only to character-family targets. Every other non-strict pair, Alone types
  // included, is accepted.
  if (aSource == nxtBlobMemo || aSource == nxtBlobWideMemo) return target == TDmFamily::Character;
  return true;
}

bool nxsqlParameterAssignable(TnxFieldType aSource, TnxFieldType aTarget, bool aValueIsNull) {
  // A NULL value makes any pair acceptable, whatever the two types.
  if ((aTarget == nxtDate || aTarget == nxtTime || aTarget == nxtDateTime) && aSource == nxtDateTime) return true;
  if (aTarget == nxtGuid && dmFamily(aSource) == TDmFamily::Character) return true;
  return aValueIsNull;
}

void nxsqlCheckAssignment(TnxSqlContext* aContext, TnxSqlSimpleExpression& aExpression, TnxSqlFieldProxy& aField,
                          bool aNonStrict) {
  const TnxFieldType source = aExpression.GetType(aContext);
  const TnxFieldType target = aField.GetType();
  if (nxsqlAssignmentCompatible(source, target, aNonStrict)) return;
  if (!aNonStrict && aExpression.IsParameter() &&
      nxsqlParameterAssignable(source, target, aExpression.IsNull(aContext)))
    return;
  // The source name is built from the expression's decimals and the target name from the column's,
  // so each can show a different form of its type.
  throw EnxInternalSQLException(
      u"Type mismatch: The source value type (%s) and the target site type (column: %s, [%s]) are not assignment "
      u"compatible",
      {dmTypeName(source, aExpression.GetDecimals(aContext)), aField.Name(),
       dmTypeName(target, aField.GetDecimals())});
}
