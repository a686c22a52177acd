#include "nxsqlCondExpTyped.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "nxsdDataDictionaryItems.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesMeta.h"
#include "plCollation.h"
#include "plDateTime.h"

using platform::Variant;

// Named (not file-local): the operand, a member type of the class, holds them.
namespace nxsqltyped {

// The kinds a value takes on this road, each standing for the Variant kind
// the Variant road would hold: integers of any width (compared as Int64),
// doubles (varDouble), dates (varDate) and UTF-16 text.
// Raw: a UTF-16 column's text where it stands in the record (Raw, at most
// RawUnits units up to the first zero), compared in place.
enum class TypedKind : std::uint8_t { Null, Int, Float, Date, Text, Raw };

struct TypedValue {
  TypedKind Kind = TypedKind::Null;
  std::int64_t I = 0;
  double D = 0;
  platform::UnicodeStringView T;
  const std::uint8_t* Raw = nullptr;
  std::int32_t RawUnits = 0;
};

}  // namespace nxsqltyped

using nxsqltyped::TypedKind;
using nxsqltyped::TypedValue;

namespace {

std::atomic<bool> gTypedRoadOn{true};
thread_local std::int64_t gTypedAnswered = 0;

template <class T>
T typedLoad(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool typedColumnType(TnxFieldType aType) {
  switch (aType) {
    case nxtByte:
    case nxtWord16:
    case nxtWord32:
    case nxtAutoInc:
    case nxtRecRev:
    case nxtInt8:
    case nxtInt16:
    case nxtInt32:
    case nxtInt64:
    case nxtRefNr:
    case nxtSingle:
    case nxtDouble:
    case nxtDate:
    case nxtTime:
    case nxtDateTime:
    case nxtChar:
    case nxtWideChar:
    case nxtShortString:
    case nxtNullString:
    case nxtWideString:
      return true;
    default:
      return false;
  }
}

platform::UnicodeStringView typedTrimmed(platform::UnicodeStringView s) {
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

constexpr std::int32_t kTypedLess = 0, kTypedEqual = 1, kTypedGreater = 2;

template <class T>
std::int32_t typedThreeWay(T a, T b) {
  return a < b ? kTypedLess : (b < a ? kTypedGreater : kTypedEqual);
}

bool typedApply(TnxSqlRelOp aRelOp, std::int32_t aResult) {
  switch (aRelOp) {
    case roEQ: return aResult == kTypedEqual;
    case roLE: return aResult == kTypedLess || aResult == kTypedEqual;
    case roL: return aResult == kTypedLess;
    case roG: return aResult == kTypedGreater;
    case roGE: return aResult == kTypedEqual || aResult == kTypedGreater;
    default: return aResult == kTypedLess || aResult == kTypedGreater;
  }
}

// Ordinal three-way of a record's UTF-16 text (up to its first zero or its
// capacity) against a text, as nxSqlCompareWideOrdinal orders them.
std::int32_t typedCompareRaw(const std::uint8_t* aRaw, std::int32_t aUnits, platform::UnicodeStringView b) {
  for (std::size_t i = 0;; ++i) {
    char16_t a = 0;
    const bool aEnd = std::int32_t(i) >= aUnits || (a = typedLoad<char16_t>(aRaw + 2 * i)) == 0;
    const bool bEnd = i >= b.size();
    if (aEnd || bEnd) return aEnd && bEnd ? kTypedEqual : (aEnd ? kTypedLess : kTypedGreater);
    if (a != b[i]) return std::uint16_t(a) < std::uint16_t(b[i]) ? kTypedLess : kTypedGreater;
  }
}

bool typedIsNumber(TypedKind k) { return k == TypedKind::Int || k == TypedKind::Float || k == TypedKind::Date; }

}  // namespace

struct TnxSqlTypedComparison::Operand {
  bool Padded = false;
  // ---- a stored column
  bool IsColumn = false;
  bool InPlace = false;  // a UTF-16 column compared where it stands (ordinal, not padded)
  TnxSqlFieldRef* Ref = nullptr;
  TnxSqlFieldProxy* Field = nullptr;
  TnxIntfPtr<InxLifetimeMonitorRef> Monitor;
  TnxSqlNativeFieldAccess Access;
  TnxFieldType Type = nxtInt32;
  std::uint16_t CodePage = 0;
  std::int32_t Units = 0;
  std::int32_t Length = 0;
  nxString Text;    // the last row's text
  Variant Decoded;  // the last row's 8-bit text, decoded
  // ---- a constant, read at its first use
  TnxSqlSimpleExpression* Exp = nullptr;
  bool Fetched = false;
  bool Unusable = false;  // a kind this road does not compare: always the Variant road
  TypedValue Constant;
  nxString ConstantText;
  TypedValue Current;  // the column's value in the current row

  // Null: the Variant road must read it.
  const TypedValue* Read(TnxSqlContext* Context) {
    if (IsColumn) return ReadColumn(Current) ? &Current : nullptr;
    if (!Fetched) Fetch(Context);
    return Unusable ? nullptr : &Constant;
  }
  bool ReadColumn(TypedValue& aValue);
  void Fetch(TnxSqlContext* Context);
};

void TnxSqlTypedComparison::Operand::Fetch(TnxSqlContext* Context) {
  Variant v;
  Exp->GetValue(Context, v);
  Fetched = true;
  Constant = TypedValue{};
  if (nxSqlIsSignedIntegerVar(v.type())) {
    Constant.Kind = TypedKind::Int;
    Constant.I = v.toInt64();
    return;
  }
  switch (v.type()) {
    case platform::varEmpty:
    case platform::varNull:
      break;
    case platform::varDouble:
    case platform::varDate:
      Constant.Kind = v.type() == platform::varDouble ? TypedKind::Float : TypedKind::Date;
      Constant.D = v.toDouble();
      Unusable = std::isnan(Constant.D);
      break;
    case platform::varOleStr:
    case platform::varUString:
    case platform::varString:
      ConstantText = nxSqlVariantText(v);
      Constant.Kind = TypedKind::Text;
      Constant.T = Padded ? typedTrimmed(ConstantText) : platform::UnicodeStringView(ConstantText);
      break;
    default:
      Unusable = true;
      break;
  }
}

bool TnxSqlTypedComparison::Operand::ReadColumn(TypedValue& aValue) {
  // The table proxy's life first: the slot of its record buffer lives in it.
  // The reference may have been pointed at another field since (a grouping
  // table's, say): the Variant road reads that one.
  if ((Monitor && !Monitor->IsAlive()) || Ref->IsExternal() || Ref->BoundField() != Field) return false;
  const std::uint8_t* record = *Access.RecordBuffer;
  if (!record) return false;
  if (record[Access.NullOffset] & Access.NullMask) {
    aValue.Kind = TypedKind::Null;
    return true;
  }
  const std::uint8_t* p = record + Access.FieldOffset;
  // Each kind as the field proxy's reading gives it (nxFieldBufferToVariant).
  switch (Type) {
    case nxtByte: aValue.Kind = TypedKind::Int, aValue.I = p[0]; break;
    case nxtWord16: aValue.Kind = TypedKind::Int, aValue.I = typedLoad<std::uint16_t>(p); break;
    case nxtInt8: aValue.Kind = TypedKind::Int, aValue.I = static_cast<std::int8_t>(p[0]); break;
    case nxtInt16: aValue.Kind = TypedKind::Int, aValue.I = typedLoad<std::int16_t>(p); break;
    case nxtInt32: aValue.Kind = TypedKind::Int, aValue.I = typedLoad<std::int32_t>(p); break;
    case nxtInt64:
    case nxtRefNr: aValue.Kind = TypedKind::Int, aValue.I = typedLoad<std::int64_t>(p); break;
    case nxtWord32:
    case nxtAutoInc:
    case nxtRecRev: {
      // Above the Int32 range the field reads as a double.
      const std::uint32_t v = typedLoad<std::uint32_t>(p);
      if (v < 2147483648u) {
        aValue.Kind = TypedKind::Int, aValue.I = v;
      } else {
        aValue.Kind = TypedKind::Float, aValue.D = double(v);
      }
      break;
    }
    case nxtSingle: aValue.Kind = TypedKind::Float, aValue.D = double(typedLoad<float>(p)); break;
    case nxtDouble: aValue.Kind = TypedKind::Float, aValue.D = typedLoad<double>(p); break;
    case nxtDate:
      aValue.Kind = TypedKind::Date, aValue.D = platform::DateTime(typedLoad<std::int32_t>(p) - platform::kDateDelta);
      break;
    case nxtTime:
      aValue.Kind = TypedKind::Date;
      aValue.D = typedLoad<std::int32_t>(p) / static_cast<double>(platform::kMSecsPerDay);
      break;
    case nxtDateTime: {
      const double ms = std::round(typedLoad<double>(p));
      if (!(std::fabs(ms) < 9e18)) return false;
      const auto whole = static_cast<std::int64_t>(ms);
      platform::TimeStamp ts;
      ts.date = static_cast<std::int32_t>(whole / platform::kMSecsPerDay);
      ts.time = static_cast<std::int32_t>(whole % platform::kMSecsPerDay);
      aValue.Kind = TypedKind::Date, aValue.D = platform::timeStampToDateTime(ts);
      break;
    }
    case nxtWideString: {
      if (InPlace) {
        aValue.Kind = TypedKind::Raw, aValue.Raw = p, aValue.RawUnits = Length / 2;
        return true;
      }
      std::int32_t n = 0;
      while (2 * n + 1 < Length && typedLoad<char16_t>(p + 2 * n) != 0) ++n;
      Text.resize(std::size_t(n));
      if (n) std::memcpy(Text.data(), p, std::size_t(n) * 2);
      aValue.Kind = TypedKind::Text, aValue.T = Text;
      break;
    }
    case nxtWideChar:
      Text.assign(1, typedLoad<char16_t>(p));
      aValue.Kind = TypedKind::Text, aValue.T = Text;
      break;
    default:
      // 8-bit text through its code page, as the field proxy decodes it.
      nxFieldBufferToVariant(Type, CodePage, Units, 0, p, std::size_t(Length), Decoded);
      aValue.Kind = TypedKind::Text, aValue.T = Decoded.ustring();
      break;
  }
  if (aValue.Kind == TypedKind::Text && Padded) aValue.T = typedTrimmed(aValue.T);
  if ((aValue.Kind == TypedKind::Float || aValue.Kind == TypedKind::Date) && std::isnan(aValue.D)) return false;
  return true;
}

TnxSqlTypedComparison::TnxSqlTypedComparison() = default;
TnxSqlTypedComparison::~TnxSqlTypedComparison() = default;

void TnxSqlTypedComparison::SetEnabled(bool aOn) { gTypedRoadOn = aOn; }
bool TnxSqlTypedComparison::Enabled() { return gTypedRoadOn; }
std::int64_t TnxSqlTypedComparison::Answered() { return gTypedAnswered; }

namespace {

// A plain stored column of a base table with a layout in its record, of a
// covered type: its operand, else null.
std::unique_ptr<TnxSqlTypedComparison::Operand> typedColumnOperand(TnxSqlContext* Context,
                                                                   TnxSqlSimpleExpression* aExp) {
  if (aExp->TermCount() != 1 || aExp->Term(0)->FactorCount() != 1) return nullptr;
  auto* fac = platform::objectAs<TnxSqlFacColumn>(aExp->Term(0)->Factor(0));
  TnxSqlFieldProxy* f = nullptr;
  if (!fac || !fac->FieldRef() || fac->FieldRef()->IsExternal() || !fac->IsField(Context, f) || !f) return nullptr;
  if (platform::objectAs<TnxSqlDicField>(f) || f->CalculatedField() || f->IsBlob() || !f->OwnerTable() ||
      f->OwnerTable()->IsMetaTable() || !typedColumnType(f->GetType()) || !f->Descriptor())
    return nullptr;
  auto op = std::make_unique<TnxSqlTypedComparison::Operand>();
  if (!f->NativeAccess(op->Access) || !op->Access.RecordBuffer) return nullptr;
  op->IsColumn = true;
  op->Ref = fac->FieldRef();
  op->Field = f;
  op->Monitor = f->OwnerTable()->GetLifetimeMonitor();
  op->Type = f->GetType();
  // The code page the field proxy decodes with: its own locale's, else the table's.
  TnxLocaleDescriptor* locale = f->GetLocaleDesc();
  op->CodePage = locale ? locale->StorageCodepage() : 0;
  op->Units = f->NativeUnits();
  op->Length = f->FieldBufferLength();
  return op;
}

}  // namespace

std::unique_ptr<TnxSqlTypedComparison> TnxSqlTypedComparison::Make(
    TnxSqlContext* Context, TnxSqlRelOp aRelOp, TnxSqlSimpleExpression* aLeft, TnxSqlSimpleExpression* aRight,
    TnxLocaleDescriptor* aLeftLocale, TnxLocaleDescriptor* aRightLocale, bool aLeftPadded, bool aRightPadded) {
  if (!gTypedRoadOn || !aLeft || !aRight) return nullptr;
  if (aRelOp < roEQ || aRelOp > roNE) return nullptr;
  std::unique_ptr<Operand> left = typedColumnOperand(Context, aLeft);
  std::unique_ptr<Operand> right = typedColumnOperand(Context, aRight);
  if (!left && !right) return nullptr;
  for (auto* side : {&left, &right}) {
    if (*side) continue;
    TnxSqlSimpleExpression* e = side == &left ? aLeft : aRight;
    if (e->HasStaticValue(Context) != hsvYes) return nullptr;
    *side = std::make_unique<Operand>();
    (*side)->Exp = e;
  }
  left->Padded = aLeftPadded;
  right->Padded = aRightPadded;
  std::unique_ptr<TnxSqlTypedComparison> c(new TnxSqlTypedComparison());
  c->FRelOp = aRelOp;
  nxSqlComparisonLocale(aLeftLocale, aRightLocale, c->FLocale, c->FFlags);
  // A UTF-16 column against a constant under the ordinal order compares in
  // place, without copying its text out.
  for (Operand* op : {left.get(), right.get()}) {
    Operand* other = op == left.get() ? right.get() : left.get();
    op->InPlace = op->IsColumn && !other->IsColumn && op->Type == nxtWideString && !op->Padded && c->FLocale == 0;
  }
  c->FLeft = std::move(left);
  c->FRight = std::move(right);
  return c;
}

bool TnxSqlTypedComparison::Evaluate(TnxSqlContext* Context, TnxSqlTriStateBool& aResult) {
  // A grouped walk reads its columns from the index key, not the record.
  if ((Context && Context->fIteratorData) || !gTypedRoadOn.load(std::memory_order_relaxed)) return false;
  const TypedValue* pl = FLeft->Read(Context);
  if (!pl) return false;
  if (pl->Kind == TypedKind::Null) {
    aResult = tsbUnknown;
    ++gTypedAnswered;
    return true;
  }
  const TypedValue* pr = FRight->Read(Context);
  if (!pr) return false;
  if (pr->Kind == TypedKind::Null) {
    aResult = tsbUnknown;
    ++gTypedAnswered;
    return true;
  }
  const TypedValue& l = *pl;
  const TypedValue& r = *pr;
  std::int32_t c;
  if (l.Kind == TypedKind::Raw || r.Kind == TypedKind::Raw) {
    // In place against a constant text: locale 0, no padding.
    if (l.Kind == TypedKind::Raw) {
      if (r.Kind != TypedKind::Text) return false;
      c = typedCompareRaw(l.Raw, l.RawUnits, r.T);
    } else {
      if (l.Kind != TypedKind::Text) return false;
      c = 2 - typedCompareRaw(r.Raw, r.RawUnits, l.T);
    }
  } else if (l.Kind == TypedKind::Text || r.Kind == TypedKind::Text) {
    if (l.Kind != r.Kind) return false;
    c = FLocale == 0 ? nxSqlCompareWideOrdinal(l.T, r.T) : platform::compareString(FLocale, FFlags, l.T, r.T) + 1;
  } else if (l.Kind == TypedKind::Int && r.Kind == TypedKind::Int) {
    c = typedThreeWay(l.I, r.I);
  } else if (l.Kind == r.Kind) {
    // Two doubles or two dates: = and <> within the tolerance.
    if (FRelOp == roEQ || FRelOp == roNE) {
      const double tolerance = l.Kind == TypedKind::Float ? nxSqlFloatTolerance() : nxSqlDateTolerance();
      const bool equal = std::fabs(l.D - r.D) < tolerance;
      aResult = equal == (FRelOp == roEQ) ? tsbTrue : tsbFalse;
      ++gTypedAnswered;
      return true;
    }
    c = typedThreeWay(l.D, r.D);
  } else {
    if (!typedIsNumber(l.Kind) || !typedIsNumber(r.Kind)) return false;
    // Mixed numbers by exact value, without a tolerance.
    const long double x = l.Kind == TypedKind::Int ? static_cast<long double>(l.I) : static_cast<long double>(l.D);
    const long double y = r.Kind == TypedKind::Int ? static_cast<long double>(r.I) : static_cast<long double>(r.D);
    c = typedThreeWay(x, y);
  }
  aResult = typedApply(FRelOp, c) ? tsbTrue : tsbFalse;
  ++gTypedAnswered;
  return true;
}
