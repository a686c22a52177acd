// Private to the module nxsqlCondExp: helpers its syntax-function families
// (nxsqlCondExpCast, nxsqlCondExpCase, nxsqlCondExpString) share.
#pragma once

#include <algorithm>

#include "nxllOwners.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpExpr.h"
#include "plVariant.h"

// The static-value class of a node over its parts: the smallest part's
// class, hsvNo as soon as one part is below hsvRow.
struct TnxSqlStaticFold {
  TnxSqlHasStaticValue Level = hsvYes;
  void Add(TnxSqlHasStaticValue aPart) {
    if (aPart < hsvRow) aPart = hsvNo;
    Level = std::min(Level, aPart);
  }
  void Add(TnxSqlExprNode* aPart, TnxSqlContext* Context) {
    if (aPart) Add(aPart->HasStaticValue(Context));
  }
};

// A node of class T read from the stream; another class is corrupt.
template <class T>
T* nxSqlReadNodeAs(TnxSqlPSMReader& Stream, TnxSqlNode* AOwner, bool aOptional) {
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(AOwner) : Stream.ReadNode(AOwner);
  if (!n) return nullptr;
  T* t = platform::objectAs<T>(n);
  if (!t) {
    platform::TObject::free(n);
    Stream.Corrupt(u"node of an unexpected class");
  }
  return t;
}

// Frees the old child and keeps the new one.
template <class T>
void nxSqlReplaceChild(TnxOwned<T>& aSlot, T* aNew) {
  if (aSlot.get() != aNew) aSlot.reset(aNew);
}

// The clone of an optional child under aParent.
template <class T>
T* nxSqlCloneChild(const T* aSource, TnxSqlNode* aParent) {
  return aSource ? static_cast<T*>(aSource->Clone(aParent)) : nullptr;
}

// The text of a value: a byte array one character per byte, anything else
// by the runtime's conversion.
inline nxString nxSqlValueText(const platform::Variant& V);

// The text of V without a copy when V holds UTF-16 text; else converted into aBuffer.
inline const nxString& nxSqlValueTextRef(const platform::Variant& V, nxString& aBuffer) {
  if (V.type() == platform::varUString || V.type() == platform::varOleStr) return V.ustring();
  aBuffer = nxSqlValueText(V);
  return aBuffer;
}

inline nxString nxSqlValueText(const platform::Variant& V) {
  if (V.isByteArray()) {
    nxString s;
    nxVarBytesToString(V, s);
    return s;
  }
  return platform::varToStr(V);
}
