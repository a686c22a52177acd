/*
 * Implements the field classes of a dataset layer. The TField base holds each field's settings and
 * sends every read and write through its TDataSet's GetFieldData and SetFieldData. Each subclass
 * converts between the typed accessors (text, integers, floats, BCD, dates, booleans, bytes,
 * variants, BLOBs) and one fixed binary layout in that buffer, and any accessor a class does not
 * override ends in AccessError. TFields is the dataset's ordered list of attached fields and frees
 * them on Clear. TFieldDef and TFieldDefs describe columns, choose a class (the dataset's
 * GetFieldClass or defaultFieldClass), and then create a field or reset and reuse one. TIndexDefs
 * stores index definitions and matches them against semicolon-separated field lists.
 */
#include "plDbFields.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "nxllStreams.h"
#include "plCodePage.h"
#include "plDataSet.h"
#include "plFormat.h"

namespace platform {

namespace {

// Formats a 64-bit integer as decimal text through Variant, so all the integer-to-text conversions
// below share one formatting.
UnicodeString intText(std::int64_t aValue) { return Variant(static_cast<long long>(aValue)).toString(); }

// Strips only trailing U+0020 spaces, not tabs or other blanks, so "ab  " becomes "ab". It removes
// the padding of fixed-width character columns.
UnicodeString trimRight(UnicodeString aText) {
  while (!aText.empty() && aText.back() == u' ') aText.pop_back();
  return aText;
}

// How many leading bytes of aBytes fit into aMax bytes without splitting a
// character of code page aCodePage.
std::size_t fitBytes(const std::string& aBytes, std::size_t aMax, std::uint16_t aCodePage) {
  // The bytes already fit, so nothing is cut.
  if (aBytes.size() <= aMax) return aBytes.size();
  // For UTF-8 the cut moves back while the byte at the cut is a continuation byte (10xxxxxx), so
  // it lands on the start of a sequence. For example, "aé" is 61 C3 A9; with aMax 2, byte 2 is A9,
  // so the cut becomes 1 and only "a" is kept. The cut can reach 0.
  if (aCodePage == CP_UTF8) {
    std::size_t cut = aMax;
    while (cut > 0 && (static_cast<std::uint8_t>(aBytes[cut]) & 0xC0) == 0x80) --cut;
    return cut;
  }
  // Other code pages are walked one character at a time: a lead byte starts a two-byte character
  // and any other byte is a single character.
  const CodePageInfo info = codePageInfo(aCodePage);
  std::size_t i = 0;
  while (i < aMax) {
    const std::size_t len = info.isLeadByte(static_cast<std::uint8_t>(aBytes[i])) ? 2 : 1;
    // A two-byte character that would straddle the limit is dropped whole. With aMax 3 and bytes
    // lead, trail, lead, trail, i goes 0 to 2, then 2+2 > 3 stops the walk at 2.
    if (i + len > aMax) break;
    i += len;
  }
  return i;
}

// StreamPtr's deleter releases BLOB streams with TObject::free on every exit from a scope,
// including when a later DatabaseErrorFmt throws.
struct FreeStream {
  void operator()(TStream* aStream) const { TObject::free(aStream); }
};
using StreamPtr = std::unique_ptr<TStream, FreeStream>;

}  // namespace

// ---------------------------------------------------------------------------
// TField

PL_CLASS_INFO_IMPL(TField, TComponent, "TField", nullptr)

TField::TField(TComponent* aOwner) : TComponent(aOwner) {}

// Unhooks the field so the dataset's list keeps no dangling pointer. TFields::Clear and
// beforeDestruction null fDataSet first, so on those paths this is skipped.
TField::~TField() {
  if (fDataSet) fDataSet->dsFields.Remove(this);
}

// Removing and nulling here makes the destructor's own removal a no-op.
void TField::beforeDestruction() {
  if (fDataSet) {
    fDataSet->dsFields.Remove(this);
    fDataSet = nullptr;
  }
  TComponent::beforeDestruction();
}

// Both the current and the new dataset must be inactive. Passing the dataset already set returns
// at once, with no checks.
void TField::SetDataSet(TDataSet* aDataSet) {
  if (aDataSet == fDataSet) return;
  if (fDataSet) fDataSet->CheckInactive();
  if (aDataSet) {
    aDataSet->CheckInactive();
    aDataSet->dsFields.Add(this);  // refuses a duplicate name before anything changes
  }
  // The field leaves its old list only after the Add succeeded, so a failed Add leaves it attached
  // where it was.
  if (fDataSet) fDataSet->dsFields.Remove(this);
  fDataSet = aDataSet;
}

// Restores constructor defaults for name, size, label, kind, flags and events, but leaves the data
// type and dataset alone. fSize drops to 0 here, so subclasses that need a size set it again after
// calling this.
void TField::ResetSettings() {
  SetName(UnicodeString());
  fSize = 0;
  fDisplayLabel.clear();
  fFieldKind = fkData;
  fReadOnly = false;
  fRequired = false;
  fVisible = true;
  fOnValidate = {};
  fOnChange = {};
}

// Returns the position in the dataset's field list, or -1 while detached.
int TField::Index() const { return fDataSet ? fDataSet->dsFields.IndexOf(this) : -1; }

void TField::SetSize(int aSize) {
  // Only negative sizes are refused; zero is accepted.
  if (aSize < 0) DatabaseError(dbmsg::SInvalidFieldSize);
  fSize = aSize;
}

// Calculated and lookup fields are never writable. Otherwise the field needs a dataset and that
// dataset must itself allow modification.
bool TField::CanModify() const {
  return !fReadOnly && fFieldKind != fkCalculated && fFieldKind != fkLookup && fDataSet && fDataSet->CanModify();
}

bool TField::GetData(void* aBuffer) const {
  // While Validate runs, reads come from the buffer about to be written, so an OnValidate handler
  // sees the new value rather than the record's.
  if (fValidating) {
    // A null pending buffer reads as a null field.
    if (!fValidateBuffer) return false;
    // A null aBuffer only asks whether a value is present.
    if (aBuffer) {
      // A Variant is copied by assignment; every other type is copied as DataSize raw bytes.
      if (fDataType == ftVariant)
        *static_cast<Variant*>(aBuffer) = *static_cast<const Variant*>(fValidateBuffer);
      else
        std::memcpy(aBuffer, fValidateBuffer, static_cast<std::size_t>(DataSize()));
    }
    return true;
  }
  // Without a dataset there is no record to read, so this raises SNoDataSet.
  if (!fDataSet) DatabaseErrorFmt(dbmsg::SNoDataSet, {DisplayName()});
  return fDataSet->GetFieldData(const_cast<TField*>(this), aBuffer);
}

void TField::SetData(const void* aBuffer) {
  if (!fDataSet) DatabaseErrorFmt(dbmsg::SNoDataSet, {DisplayName()});
  fDataSet->SetFieldData(this, aBuffer);
}

void TField::Validate(const void* aBuffer) {
  if (!fOnValidate) return;
  // Both validation fields are set only while the handler runs. They are reset on a normal return
  // and on an exception, so later GetData calls read the record again.
  fValidating = true;
  fValidateBuffer = aBuffer;
  try {
    fOnValidate(this);
  } catch (...) {
    fValidating = false;
    fValidateBuffer = nullptr;
    throw;
  }
  fValidating = false;
  fValidateBuffer = nullptr;
}

void TField::Change() {
  if (fOnChange) fOnChange(this);
}

// A null field yields a Null variant, not the typed zero that most AsVariant overrides would give.
Variant TField::Value() const { return IsNull() ? Variant::null() : AsVariant(); }

void TField::SetValue(const Variant& aValue) {
  // Null and Empty variants both clear the field.
  if (aValue.isNullOrEmpty())
    Clear();
  else
    SetAsVariant(aValue);
}

void TField::AssignValue(const TField& aField) { SetValue(aField.Value()); }

void TField::AccessError(UnicodeStringView aTypeName) const {
  DatabaseErrorFmt(dbmsg::SFieldAccessError, {DisplayName(), aTypeName});
}

void TField::RangeError(const UnicodeString& aValue, const UnicodeString& aMin, const UnicodeString& aMax) const {
  DatabaseErrorFmt(dbmsg::SFieldRangeError, {aValue, DisplayName(), aMin, aMax});
}

// Each base accessor raises SFieldAccessError with the type's name; subclasses override the ones
// they support.
UnicodeString TField::AsString() const { AccessError(u"String"); }
void TField::SetAsString(UnicodeStringView) { AccessError(u"String"); }
std::int32_t TField::AsInteger() const { AccessError(u"Integer"); }
void TField::SetAsInteger(std::int32_t) { AccessError(u"Integer"); }
// Defaults to AsInteger, so a class that only reads 32-bit values still answers 64-bit reads.
std::int64_t TField::AsLargeInt() const { return AsInteger(); }
// Routes 64-bit writes through SetAsVariant, so classes that accept variants accept these as well.
void TField::SetAsLargeInt(std::int64_t aValue) { SetAsVariant(Variant(static_cast<long long>(aValue))); }
double TField::AsFloat() const { AccessError(u"Float"); }
void TField::SetAsFloat(double) { AccessError(u"Float"); }
// Currency goes through the float accessors in both directions by default.
Currency TField::AsCurrency() const { return Currency::fromDouble(AsFloat()); }
void TField::SetAsCurrency(Currency aValue) { SetAsFloat(aValue.toDouble()); }
bool TField::AsBoolean() const { AccessError(u"Boolean"); }
void TField::SetAsBoolean(bool) { AccessError(u"Boolean"); }
DateTime TField::AsDateTime() const { AccessError(u"DateTime"); }
void TField::SetAsDateTime(DateTime) { AccessError(u"DateTime"); }
FmtBcd TField::AsBCD() const { AccessError(u"BCD"); }
void TField::SetAsBCD(const FmtBcd&) { AccessError(u"BCD"); }
std::vector<std::uint8_t> TField::AsBytes() const { AccessError(u"Bytes"); }
void TField::SetAsBytes(const std::vector<std::uint8_t>&) { AccessError(u"Bytes"); }
Variant TField::AsVariant() const { AccessError(u"Variant"); }
void TField::SetAsVariant(const Variant&) { AccessError(u"Variant"); }

// ---------------------------------------------------------------------------
// Strings

PL_CLASS_INFO_IMPL(TStringField, TField, "TStringField", &factoryFor<TStringField>)

TStringField::TStringField(TComponent* aOwner) : TField(aOwner) {
  // New string fields start as ftString with room for 20 characters.
  SetDataType(ftString);
  TField::SetSize(20);
}

void TStringField::ResetSettings() {
  // Its size is the definition's (a GUID's its class's own).
  const int size = Size();
  TField::ResetSettings();
  TField::SetSize(size);
  sfTransliterate = true;
  // Turning FixedChar off also returns an ftFixedChar type to ftString, through SetFixedChar.
  if (sfFixedChar) SetFixedChar(false);
}

// The type changes only when it is ftString or ftFixedChar, so subclasses with other types, such
// as ftGuid or ftWideString, keep theirs.
void TStringField::SetFixedChar(bool aValue) {
  sfFixedChar = aValue;
  if (DataType() == ftString || DataType() == ftFixedChar) SetDataType(aValue ? ftFixedChar : ftString);
}

AnsiString TStringField::AsAnsiString() const {
  // Size+1 zero bytes keep a value of exactly Size bytes NUL-terminated.
  std::string buffer(static_cast<std::size_t>(Size()) + 1, '\0');
  // A null field gives an empty string in the ANSI code page.
  if (!GetData(buffer.data())) return AnsiString{{}, ansiCodePage()};
  // Translate with false converts the record's bytes in place before use; the setter uses true for
  // the opposite direction.
  if (sfTransliterate && DataSet()) DataSet()->Translate(buffer.data(), buffer.data(), false);
  // The text ends at the first NUL, so the zero padding is dropped.
  buffer.resize(std::strlen(buffer.c_str()));
  return AnsiString{std::move(buffer), ansiCodePage()};
}

void TStringField::SetAsAnsiString(const AnsiString& aValue) {
  const std::uint16_t cp = ansiCodePage();
  std::string bytes = aValue.bytes;
  // Text is recoded to the ANSI code page unless it is already there; a code page of 0 is taken as
  // already matching.
  if (aValue.codePage != 0 && aValue.codePage != cp) bytes = encodeText(decodeText(bytes, aValue.codePage), cp);
  // An embedded NUL ends the value, because readers stop at the first NUL.
  if (const auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
  std::string buffer(static_cast<std::size_t>(Size()) + 1, '\0');
  // Truncates to Size bytes without splitting a character, and the rest of the buffer stays zero.
  // With Size 20, a 25-byte ASCII value keeps its first 20 bytes.
  const std::size_t n = fitBytes(bytes, static_cast<std::size_t>(Size()), cp);
  std::memcpy(buffer.data(), bytes.data(), n);
  if (sfTransliterate && DataSet()) DataSet()->Translate(buffer.data(), buffer.data(), true);
  SetData(buffer.data());
}

// Decodes the stored bytes with their code page; fixed-width columns also lose their trailing
// space padding.
UnicodeString TStringField::AsString() const {
  const AnsiString bytes = AsAnsiString();
  UnicodeString text = decodeText(bytes.bytes, bytes.codePage);
  // Not a conditional expression: its lvalue branch would copy the text.
  if (sfFixedChar) return trimRight(std::move(text));
  return text;
}

void TStringField::SetAsString(UnicodeStringView aValue) {
  // Encodes into the ANSI code page and labels it so, so SetAsAnsiString does not recode it a
  // second time.
  SetAsAnsiString(AnsiString{encodeText(aValue, ansiCodePage()), ansiCodePage()});
}

// The numeric readers parse the text through Variant. A null field gives 0 or false instead of a
// parse error.
std::int32_t TStringField::AsInteger() const { return IsNull() ? 0 : Variant(AsString()).toInt32(); }
void TStringField::SetAsInteger(std::int32_t aValue) { SetAsString(intText(aValue)); }
std::int64_t TStringField::AsLargeInt() const { return IsNull() ? 0 : Variant(AsString()).toInt64(); }
void TStringField::SetAsLargeInt(std::int64_t aValue) { SetAsString(intText(aValue)); }
double TStringField::AsFloat() const { return IsNull() ? 0.0 : Variant(AsString()).toDouble(); }
void TStringField::SetAsFloat(double aValue) { SetAsString(floatToStr(aValue)); }
bool TStringField::AsBoolean() const { return !IsNull() && Variant(AsString()).toBoolean(); }
void TStringField::SetAsBoolean(bool aValue) { SetAsString(aValue ? u"True" : u"False"); }
DateTime TStringField::AsDateTime() const { return IsNull() ? 0.0 : Variant(AsString()).toDateTime(); }
void TStringField::SetAsDateTime(DateTime aValue) { SetAsString(dateTimeToStr(aValue)); }
// A null field gives an empty-string variant here; TField::Value is the path that maps null to
// Null.
Variant TStringField::AsVariant() const { return Variant(AsString()); }
void TStringField::SetAsVariant(const Variant& aValue) {
  // A varString variant already holds ANSI bytes with their code page, so they are stored directly
  // without a round trip through UTF-16.
  if (aValue.type() == varString)
    SetAsAnsiString(aValue.astring());
  else
    SetAsString(aValue.toString());
}

PL_CLASS_INFO_IMPL(TWideStringField, TStringField, "TWideStringField", &factoryFor<TWideStringField>)

TWideStringField::TWideStringField(TComponent* aOwner) : TStringField(aOwner) { SetDataType(ftWideString); }

UnicodeString TWideStringField::AsString() const {
  // The buffer holds Size+1 UTF-16 units, so Size counts code units, not bytes.
  UnicodeString buffer(static_cast<std::size_t>(Size()) + 1, u'\0');
  if (!GetData(buffer.data())) return {};
  // The text ends at the first NUL unit.
  buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
  if (FixedChar()) return trimRight(std::move(buffer));
  return buffer;
}

void TWideStringField::SetAsString(UnicodeStringView aValue) {
  UnicodeString buffer(static_cast<std::size_t>(Size()) + 1, u'\0');
  // The kept length is the smaller of the text length, Size and the position of the first NUL.
  // With Size 3 and "ab" followed by a surrogate pair, n starts at 3, ends on a high surrogate,
  // and drops to 2.
  std::size_t n = std::min(aValue.size(), static_cast<std::size_t>(Size()));
  if (const auto nul = aValue.find(u'\0'); nul != UnicodeStringView::npos) n = std::min(n, nul);
  // Never keep half of a surrogate pair.
  if (n > 0 && n < aValue.size() && aValue[n - 1] >= 0xD800 && aValue[n - 1] <= 0xDBFF) --n;
  std::copy_n(aValue.data(), n, buffer.data());
  SetData(buffer.data());
}

Variant TWideStringField::AsVariant() const { return Variant(AsString()); }

PL_CLASS_INFO_IMPL(TGuidField, TStringField, "TGuidField", &factoryFor<TGuidField>)

TGuidField::TGuidField(TComponent* aOwner) : TStringField(aOwner) {
  // New GUID fields get 38 characters and the ftGuid type.
  SetDataType(ftGuid);
  TField::SetSize(38);
}

// The argument is ignored, so a definition's size can never change a GUID field's width.
void TGuidField::SetSize(int) { TField::SetSize(38); }

Guid TGuidField::AsGuid() const {
  // A null field gives an all-default Guid.
  if (IsNull()) return Guid{};
  const UnicodeString text = AsString();
  try {
    return stringToGuid(UnicodeStringView(text));
  } catch (const ConvertError&) {
    // Stored text that does not parse is reported as SNotAGuid with that text, replacing the
    // ConvertError.
    DatabaseErrorFmt(dbmsg::SNotAGuid, {text});
  }
}

// Calls TStringField::SetAsString directly so as not to re-enter the parsing override below.
void TGuidField::SetAsGuid(const Guid& aValue) { TStringField::SetAsString(guidToString(aValue)); }

void TGuidField::SetAsString(UnicodeStringView aValue) {
  // Empty text clears the field instead of being parsed.
  if (aValue.empty()) {
    Clear();
    return;
  }
  Guid g;
  try {
    // Parsing and formatting again stores the GUID in guidToString's form, whatever form the input
    // had.
    g = stringToGuid(aValue);
  } catch (const ConvertError&) {
    DatabaseErrorFmt(dbmsg::SNotAGuid, {aValue});
  }
  SetAsGuid(g);
}

PL_CLASS_INFO_IMPL(TNumericField, TField, "TNumericField", nullptr)

// ---------------------------------------------------------------------------
// Integers

PL_CLASS_INFO_IMPL(TIntegerField, TNumericField, "TIntegerField", &factoryFor<TIntegerField>)

TIntegerField::TIntegerField(TComponent* aOwner) : TNumericField(aOwner) { SetDataType(ftInteger); }
void TIntegerField::ResetSettings() {
  // A min/max pair of 0 and 0 means no user range.
  TNumericField::ResetSettings();
  ifMinValue = ifMaxValue = 0;
}

// Returns 1 byte for ftShortint and ftByte, 2 for ftSmallint and ftWord, and 4 for everything
// else, including ftLongWord and ftAutoInc.
int TIntegerField::DataSize() const {
  switch (DataType()) {
    case ftShortint: case ftByte: return 1;
    case ftSmallint: case ftWord: return 2;
    default: return 4;
  }
}

// The limits are held in int64, so UINT32_MAX for ftLongWord and ftAutoInc fits without overflow.
void TIntegerField::TypeRange(std::int64_t& aMin, std::int64_t& aMax) const {
  switch (DataType()) {
    case ftShortint: aMin = INT8_MIN; aMax = INT8_MAX; break;
    case ftByte: aMin = 0; aMax = UINT8_MAX; break;
    case ftSmallint: aMin = INT16_MIN; aMax = INT16_MAX; break;
    case ftWord: aMin = 0; aMax = UINT16_MAX; break;
    case ftLongWord: case ftAutoInc: aMin = 0; aMax = UINT32_MAX; break;
    default: aMin = INT32_MIN; aMax = INT32_MAX; break;
  }
}

bool TIntegerField::ReadValue(std::int64_t& aValue) const {
  // An 8-byte zeroed scratch buffer covers every width.
  std::uint8_t b[8] = {};
  if (!GetData(b)) {
    // A null field reads as 0 and returns false.
    aValue = 0;
    return false;
  }
  // Each stored width is widened with its own signedness. The byte 0xFF reads as 255 for ftByte
  // and as -1 for ftShortint.
  switch (DataType()) {
    case ftShortint: { std::int8_t v; std::memcpy(&v, b, 1); aValue = v; break; }
    case ftByte: aValue = b[0]; break;
    case ftSmallint: { std::int16_t v; std::memcpy(&v, b, 2); aValue = v; break; }
    case ftWord: { std::uint16_t v; std::memcpy(&v, b, 2); aValue = v; break; }
    case ftLongWord: case ftAutoInc: { std::uint32_t v; std::memcpy(&v, b, 4); aValue = v; break; }
    default: { std::int32_t v; std::memcpy(&v, b, 4); aValue = v; break; }
  }
  return true;
}

void TIntegerField::WriteValue(std::int64_t aValue) {
  std::int64_t lo, hi;
  TypeRange(lo, hi);
  // The user range applies only when either bound is non-zero, and then only inside the type's
  // range. For ftByte with bounds -5 and 300 the limits become 0 and 255, so writing 256 raises
  // RangeError("256", "0", "255").
  if (ifMinValue != 0 || ifMaxValue != 0) {
    lo = std::max(lo, ifMinValue);
    hi = std::min(hi, ifMaxValue);
  }
  if (aValue < lo || aValue > hi) RangeError(intText(aValue), intText(lo), intText(hi));
  std::uint8_t b[8] = {};
  // The value has passed the range check, so the truncating cast to 1, 2 or 4 bytes keeps it;
  // negatives are stored as their two's-complement bits.
  switch (DataSize()) {
    case 1: { const auto v = static_cast<std::uint8_t>(aValue); std::memcpy(b, &v, 1); break; }
    case 2: { const auto v = static_cast<std::uint16_t>(aValue); std::memcpy(b, &v, 2); break; }
    default: { const auto v = static_cast<std::uint32_t>(aValue); std::memcpy(b, &v, 4); break; }
  }
  SetData(b);
}

UnicodeString TIntegerField::AsString() const {
  std::int64_t v;
  return ReadValue(v) ? intText(v) : UnicodeString();
}
void TIntegerField::SetAsString(UnicodeStringView aValue) {
  if (aValue.empty())
    Clear();
  else
    WriteValue(Variant(aValue).toInt64());
}
std::int32_t TIntegerField::AsInteger() const {
  // ReadValue leaves 0 for a null field. The narrowing to 32 bits is left to Variant::toInt32,
  // which matters for ftLongWord values above INT32_MAX.
  std::int64_t v;
  ReadValue(v);
  return Variant(static_cast<long long>(v)).toInt32();
}
void TIntegerField::SetAsInteger(std::int32_t aValue) { WriteValue(aValue); }
std::int64_t TIntegerField::AsLargeInt() const {
  std::int64_t v;
  ReadValue(v);
  return v;
}
void TIntegerField::SetAsLargeInt(std::int64_t aValue) { WriteValue(aValue); }
double TIntegerField::AsFloat() const { return static_cast<double>(AsLargeInt()); }
// The float is turned into an integer by Variant's conversion before the range check.
void TIntegerField::SetAsFloat(double aValue) { WriteValue(Variant(aValue).toInt64()); }
// The variant keeps the stored width and signedness, so its type matches the column's.
Variant TIntegerField::AsVariant() const {
  std::int64_t v;
  if (!ReadValue(v)) return Variant::null();
  switch (DataType()) {
    case ftShortint: return Variant::fromShortInt(static_cast<std::int8_t>(v));
    case ftByte: return Variant::fromByte(static_cast<std::uint8_t>(v));
    case ftSmallint: return Variant::fromSmallint(static_cast<std::int16_t>(v));
    case ftWord: return Variant::fromWord(static_cast<std::uint16_t>(v));
    case ftLongWord: case ftAutoInc: return Variant::fromLongWord(static_cast<std::uint32_t>(v));
    default: return Variant(static_cast<int>(v));
  }
}
void TIntegerField::SetAsVariant(const Variant& aValue) { WriteValue(aValue.toInt64()); }

// Each generated class gets class info and a constructor that only sets its data type; everything
// else comes from TIntegerField.
#define PL_INTEGER_FIELD(Cls, Type)                                            \
  PL_CLASS_INFO_IMPL(Cls, TIntegerField, #Cls, &factoryFor<Cls>)               \
  Cls::Cls(TComponent* aOwner) : TIntegerField(aOwner) { SetDataType(Type); }
PL_INTEGER_FIELD(TSmallintField, ftSmallint)
PL_INTEGER_FIELD(TShortintField, ftShortint)
PL_INTEGER_FIELD(TWordField, ftWord)
PL_INTEGER_FIELD(TByteField, ftByte)
PL_INTEGER_FIELD(TLongWordField, ftLongWord)
#undef PL_INTEGER_FIELD

PL_CLASS_INFO_IMPL(TUnsignedAutoIncField, TLongWordField, "TUnsignedAutoIncField", &factoryFor<TUnsignedAutoIncField>)
TUnsignedAutoIncField::TUnsignedAutoIncField(TComponent* aOwner) : TLongWordField(aOwner) { SetDataType(ftAutoInc); }

PL_CLASS_INFO_IMPL(TLargeintField, TNumericField, "TLargeintField", &factoryFor<TLargeintField>)

TLargeintField::TLargeintField(TComponent* aOwner) : TNumericField(aOwner) { SetDataType(ftLargeint); }
void TLargeintField::ResetSettings() {
  TNumericField::ResetSettings();
  // As with TIntegerField, bounds of 0 and 0 switch the range check off.
  lfMinValue = lfMaxValue = 0;
}

UnicodeString TLargeintField::AsString() const {
  std::int64_t v = 0;
  // The value is stored as a raw int64; a null field gives empty text.
  return GetData(&v) ? intText(v) : UnicodeString();
}
void TLargeintField::SetAsString(UnicodeStringView aValue) {
  if (aValue.empty())
    Clear();
  else
    SetAsLargeInt(Variant(aValue).toInt64());
}
std::int32_t TLargeintField::AsInteger() const { return Variant(static_cast<long long>(AsLargeInt())).toInt32(); }
void TLargeintField::SetAsInteger(std::int32_t aValue) { SetAsLargeInt(aValue); }
std::int64_t TLargeintField::AsLargeInt() const {
  std::int64_t v = 0;
  return GetData(&v) ? v : 0;
}
void TLargeintField::SetAsLargeInt(std::int64_t aValue) {
  // Only the user range is checked, because int64 already covers every value the parameter can
  // hold.
  if ((lfMinValue != 0 || lfMaxValue != 0) && (aValue < lfMinValue || aValue > lfMaxValue))
    RangeError(intText(aValue), intText(lfMinValue), intText(lfMaxValue));
  SetData(&aValue);
}
double TLargeintField::AsFloat() const { return static_cast<double>(AsLargeInt()); }
void TLargeintField::SetAsFloat(double aValue) { SetAsLargeInt(Variant(aValue).toInt64()); }
// BCD is built from the decimal text of the value.
FmtBcd TLargeintField::AsBCD() const { return strToBcd(intText(AsLargeInt())); }
void TLargeintField::SetAsBCD(const FmtBcd& aValue) { SetAsLargeInt(Variant(aValue).toInt64()); }
Variant TLargeintField::AsVariant() const {
  std::int64_t v = 0;
  return GetData(&v) ? Variant(static_cast<long long>(v)) : Variant::null();
}
void TLargeintField::SetAsVariant(const Variant& aValue) { SetAsLargeInt(aValue.toInt64()); }

// ---------------------------------------------------------------------------
// Floats

PL_CLASS_INFO_IMPL(TFloatField, TNumericField, "TFloatField", &factoryFor<TFloatField>)

TFloatField::TFloatField(TComponent* aOwner) : TNumericField(aOwner) { SetDataType(ftFloat); }
void TFloatField::ResetSettings() {
  TNumericField::ResetSettings();
  // Zeroing both bounds removes the user range.
  ffMinValue = ffMaxValue = 0;
  // As the classes' constructors set it.
  ffPrecision = DataType() == ftSingle ? 7 : DataType() == ftExtended ? 19 : 15;
}

// Returns 4 bytes for ftSingle, 10 for ftExtended, and 8 for everything else, including
// ftCurrency, which is held as a double.
int TFloatField::DataSize() const {
  switch (DataType()) {
    case ftSingle: return 4;
    case ftExtended: return 10;
    default: return 8;
  }
}

bool TFloatField::ReadValue(long double& aValue) const {
  // A 16-byte zeroed scratch buffer covers the 10-byte extended layout.
  std::uint8_t b[16] = {};
  aValue = 0;
  if (!GetData(b)) return false;
  switch (DataType()) {
    case ftSingle: { float f; std::memcpy(&f, b, 4); aValue = f; break; }
    // The extended value is an 8-byte mantissa followed by a 2-byte sign and exponent, put back
    // together by Extended::fromParts.
    case ftExtended: {
      std::uint16_t se;
      std::uint64_t m;
      std::memcpy(&m, b, 8);
      std::memcpy(&se, b + 8, 2);
      aValue = Extended::fromParts(se, m).toLongDouble();
      break;
    }
    default: { double d; std::memcpy(&d, b, 8); aValue = d; break; }
  }
  return true;
}

UnicodeString TFloatField::AsString() const {
  long double v;
  // A null field gives empty text.
  return ReadValue(v) ? floatToStr(v) : UnicodeString();
}
void TFloatField::SetAsString(UnicodeStringView aValue) {
  if (aValue.empty())
    Clear();
  else
    SetAsFloat(Variant(aValue).toDouble());
}
std::int32_t TFloatField::AsInteger() const { return Variant(AsFloat()).toInt32(); }
void TFloatField::SetAsInteger(std::int32_t aValue) { SetAsFloat(aValue); }
std::int64_t TFloatField::AsLargeInt() const { return Variant(AsFloat()).toInt64(); }
void TFloatField::SetAsLargeInt(std::int64_t aValue) { SetAsFloat(static_cast<double>(aValue)); }
double TFloatField::AsFloat() const {
  long double v;
  // A null field reads as 0.
  ReadValue(v);
  return static_cast<double>(v);
}
void TFloatField::SetAsFloat(double aValue) {
  // The user range is checked first, and only when either bound is non-zero.
  if ((ffMinValue != 0 || ffMaxValue != 0) && (aValue < ffMinValue || aValue > ffMaxValue))
    RangeError(floatToStr(aValue), floatToStr(ffMinValue), floatToStr(ffMaxValue));
  std::uint8_t b[16] = {};
  switch (DataType()) {
    case ftSingle: {
      // A finite double too large for a float raises RangeError instead of being stored as
      // infinity; infinities and NaN pass through unchanged.
      if (std::isfinite(aValue) && std::fabs(aValue) > std::numeric_limits<float>::max())
        RangeError(floatToStr(aValue), floatToStr(-std::numeric_limits<float>::max()),
                   floatToStr(std::numeric_limits<float>::max()));
      const float f = static_cast<float>(aValue);
      std::memcpy(b, &f, 4);
      break;
    }
    case ftExtended: {
      const Extended e = Extended::fromDouble(aValue);
      std::memcpy(b, &e, 10);
      break;
    }
    // ftFloat and ftCurrency store the 8 bytes of the double as they are.
    default:
      std::memcpy(b, &aValue, 8);
  }
  SetData(b);
}
Currency TFloatField::AsCurrency() const { return Currency::fromDouble(AsFloat()); }
void TFloatField::SetAsCurrency(Currency aValue) { SetAsFloat(aValue.toDouble()); }
Variant TFloatField::AsVariant() const {
  long double v;
  if (!ReadValue(v)) return Variant::null();
  // ftSingle yields a float variant and the other types yield a double variant.
  if (DataType() == ftSingle) return Variant(static_cast<float>(v));
  return Variant(static_cast<double>(v));
}
void TFloatField::SetAsVariant(const Variant& aValue) { SetAsFloat(aValue.toDouble()); }

PL_CLASS_INFO_IMPL(TCurrencyField, TFloatField, "TCurrencyField", &factoryFor<TCurrencyField>)
TCurrencyField::TCurrencyField(TComponent* aOwner) : TFloatField(aOwner) { SetDataType(ftCurrency); }
// The value is held as a double but given out as a Currency variant, converted with
// Currency::fromDouble.
Variant TCurrencyField::AsVariant() const { return IsNull() ? Variant::null() : Variant(AsCurrency()); }

PL_CLASS_INFO_IMPL(TSingleField, TFloatField, "TSingleField", &factoryFor<TSingleField>)
TSingleField::TSingleField(TComponent* aOwner) : TFloatField(aOwner) {
  SetDataType(ftSingle);
  SetPrecision(7);
}

PL_CLASS_INFO_IMPL(TExtendedField, TFloatField, "TExtendedField", &factoryFor<TExtendedField>)
TExtendedField::TExtendedField(TComponent* aOwner) : TFloatField(aOwner) {
  SetDataType(ftExtended);
  SetPrecision(19);
}

// ---------------------------------------------------------------------------
// BCD

PL_CLASS_INFO_IMPL(TBCDField, TNumericField, "TBCDField", &factoryFor<TBCDField>)

TBCDField::TBCDField(TComponent* aOwner) : TNumericField(aOwner) {
  // New BCD fields start as ftBCD with size 4; TFMTBCDField changes the type and size.
  SetDataType(ftBCD);
  TField::SetSize(4);
}
void TBCDField::ResetSettings() {
  TNumericField::ResetSettings();
  // As the classes' constructors set them.
  const bool fmt = DataType() == ftFMTBcd;
  TField::SetSize(fmt ? 8 : 4);
  bfPrecision = fmt ? 15 : 0;
}

FmtBcd TBCDField::AsBCD() const {
  FmtBcd v;
  // A null field reads as a BCD zero.
  if (!GetData(&v)) return strToBcd(u"0");
  return v;
}
void TBCDField::SetAsBCD(const FmtBcd& aValue) {
  // An invalid BCD is refused with SFieldValueError before anything is written.
  if (!aValue.isValid()) DatabaseErrorFmt(dbmsg::SFieldValueError, {DisplayName()});
  SetData(&aValue);
}
// A null field gives empty text instead of "0".
UnicodeString TBCDField::AsString() const { return IsNull() ? UnicodeString() : bcdToStr(AsBCD()); }
void TBCDField::SetAsString(UnicodeStringView aValue) {
  if (aValue.empty())
    Clear();
  else
    SetAsBCD(strToBcd(aValue));
}
std::int32_t TBCDField::AsInteger() const { return Variant(AsBCD()).toInt32(); }
void TBCDField::SetAsInteger(std::int32_t aValue) { SetAsLargeInt(aValue); }
std::int64_t TBCDField::AsLargeInt() const { return Variant(AsBCD()).toInt64(); }
void TBCDField::SetAsLargeInt(std::int64_t aValue) { SetAsBCD(strToBcd(intText(aValue))); }
double TBCDField::AsFloat() const { return Variant(AsBCD()).toDouble(); }
void TBCDField::SetAsFloat(double aValue) {
  // ftBCD values pass through Currency; ftFMTBcd values go to BCD directly through Variant.
  if (DataType() == ftBCD)
    SetAsCurrency(Currency::fromDouble(aValue));
  else
    SetAsBCD(Variant(aValue).toFmtBcd());
}
Currency TBCDField::AsCurrency() const {
  Currency c;
  // Raises SFieldValueError when the stored BCD cannot be converted to a Currency.
  if (!tryBcdToCurr(AsBCD(), c)) DatabaseErrorFmt(dbmsg::SFieldValueError, {DisplayName()});
  return c;
}
void TBCDField::SetAsCurrency(Currency aValue) {
  FmtBcd v;
  currToBcd(aValue, v, 32, 4);
  SetAsBCD(v);
}
// A non-null ftBCD value is given out as a Currency variant; TFMTBCDField overrides this to give a
// BCD variant.
Variant TBCDField::AsVariant() const { return IsNull() ? Variant::null() : Variant(AsCurrency()); }
void TBCDField::SetAsVariant(const Variant& aValue) {
  // A BCD variant is stored as it is; other variants follow the same split by type as SetAsFloat.
  if (aValue.type() == varFmtBcd)
    SetAsBCD(aValue.fmtBcd());
  else if (DataType() == ftBCD)
    SetAsCurrency(aValue.toCurrency());
  else
    SetAsBCD(aValue.toFmtBcd());
}

PL_CLASS_INFO_IMPL(TFMTBCDField, TBCDField, "TFMTBCDField", &factoryFor<TFMTBCDField>)
TFMTBCDField::TFMTBCDField(TComponent* aOwner) : TBCDField(aOwner) {
  SetDataType(ftFMTBcd);
  TField::SetSize(8);
  SetPrecision(15);
}
Variant TFMTBCDField::AsVariant() const { return IsNull() ? Variant::null() : Variant(AsBCD()); }

// ---------------------------------------------------------------------------
// Dates and times

PL_CLASS_INFO_IMPL(TDateTimeField, TField, "TDateTimeField", &factoryFor<TDateTimeField>)

TDateTimeField::TDateTimeField(TComponent* aOwner) : TField(aOwner) { SetDataType(ftDateTime); }

// Returns 8 bytes for ftDateTime and 4 for ftDate and ftTime.
int TDateTimeField::DataSize() const { return DataType() == ftDateTime ? 8 : 4; }

DateTime TDateTimeField::AsDateTime() const {
  std::uint8_t b[8] = {};
  // A null field reads as 0.0.
  if (!GetData(b)) return 0.0;
  TimeStamp ts;
  switch (DataType()) {
    case ftDate: std::memcpy(&ts.date, b, 4); break;
    // A time column stores only milliseconds since midnight, so its date part is set to kDateDelta
    // before conversion.
    case ftTime: std::memcpy(&ts.time, b, 4); ts.date = kDateDelta; break;
    default: {
      double ms;
      std::memcpy(&ms, b, 8);
      // ftDateTime stores total milliseconds as a double, which is split into days and the
      // remainder. For example, 2*kMSecsPerDay+1000 gives date 2 and time 1000.
      const auto total = static_cast<std::int64_t>(std::llround(ms));
      ts.date = static_cast<std::int32_t>(total / kMSecsPerDay);
      ts.time = static_cast<std::int32_t>(total % kMSecsPerDay);
    }
  }
  const DateTime dt = timeStampToDateTime(ts);
  return DataType() == ftTime ? dt - 0.0 : dt;
}

void TDateTimeField::SetAsDateTime(DateTime aValue) {
  const TimeStamp ts = dateTimeToTimeStamp(aValue);
  std::uint8_t b[8] = {};
  // Each type keeps only its part of the timestamp: ftDate the day and ftTime the milliseconds;
  // ftDateTime joins them as date*kMSecsPerDay+time, the inverse of the split in AsDateTime.
  switch (DataType()) {
    case ftDate: std::memcpy(b, &ts.date, 4); break;
    case ftTime: std::memcpy(b, &ts.time, 4); break;
    default: {
      const double ms = static_cast<double>(ts.date) * kMSecsPerDay + ts.time;
      std::memcpy(b, &ms, 8);
    }
  }
  SetData(b);
}

UnicodeString TDateTimeField::AsString() const {
  if (IsNull()) return {};
  const DateTime dt = AsDateTime();
  // The text format follows the column type.
  switch (DataType()) {
    case ftDate: return dateToStr(dt);
    case ftTime: return timeToStr(dt);
    default: return dateTimeToStr(dt);
  }
}
void TDateTimeField::SetAsString(UnicodeStringView aValue) {
  // Empty text clears the field instead of being parsed.
  if (aValue.empty()) {
    Clear();
    return;
  }
  // Each type has its own parser, so a date column expects date-only text.
  switch (DataType()) {
    case ftDate: SetAsDateTime(strToDate(aValue)); break;
    case ftTime: SetAsDateTime(strToTime(aValue)); break;
    default: SetAsDateTime(strToDateTime(aValue));
  }
}
// The float value is the DateTime itself, with no conversion.
double TDateTimeField::AsFloat() const { return AsDateTime(); }
void TDateTimeField::SetAsFloat(double aValue) { SetAsDateTime(aValue); }
// Non-null values are given out as date variants.
Variant TDateTimeField::AsVariant() const { return IsNull() ? Variant::null() : Variant::fromDate(AsDateTime()); }
void TDateTimeField::SetAsVariant(const Variant& aValue) { SetAsDateTime(aValue.toDateTime()); }

PL_CLASS_INFO_IMPL(TDateField, TDateTimeField, "TDateField", &factoryFor<TDateField>)
TDateField::TDateField(TComponent* aOwner) : TDateTimeField(aOwner) { SetDataType(ftDate); }
PL_CLASS_INFO_IMPL(TTimeField, TDateTimeField, "TTimeField", &factoryFor<TTimeField>)
TTimeField::TTimeField(TComponent* aOwner) : TDateTimeField(aOwner) { SetDataType(ftTime); }

// ---------------------------------------------------------------------------
// Boolean

PL_CLASS_INFO_IMPL(TBooleanField, TField, "TBooleanField", &factoryFor<TBooleanField>)

TBooleanField::TBooleanField(TComponent* aOwner) : TField(aOwner) { SetDataType(ftBoolean); }

bool TBooleanField::AsBoolean() const {
  // Stored as 16 bits; any non-zero value reads as true, and a null field reads as false.
  std::uint16_t v = 0;
  return GetData(&v) && v != 0;
}
void TBooleanField::SetAsBoolean(bool aValue) {
  // True is written as 0xFFFF, with every bit set.
  const std::uint16_t v = aValue ? 0xFFFF : 0;
  SetData(&v);
}
UnicodeString TBooleanField::AsString() const {
  if (IsNull()) return {};
  return AsBoolean() ? u"True" : u"False";
}
// Accepts only "True" or "False" in any ASCII case and clears on empty text; anything else, such
// as "1", raises SNotABoolean.
void TBooleanField::SetAsString(UnicodeStringView aValue) {
  if (aValue.empty())
    Clear();
  else if (sameTextAscii(aValue, u"True"))
    SetAsBoolean(true);
  else if (sameTextAscii(aValue, u"False"))
    SetAsBoolean(false);
  else
    DatabaseErrorFmt(dbmsg::SNotABoolean, {aValue});
}
std::int32_t TBooleanField::AsInteger() const { return AsBoolean() ? 1 : 0; }
void TBooleanField::SetAsInteger(std::int32_t aValue) { SetAsBoolean(aValue != 0); }
// A null field gives a Null variant; otherwise a boolean variant.
Variant TBooleanField::AsVariant() const { return IsNull() ? Variant::null() : Variant(AsBoolean()); }
void TBooleanField::SetAsVariant(const Variant& aValue) { SetAsBoolean(aValue.toBoolean()); }

// ---------------------------------------------------------------------------
// Bytes

PL_CLASS_INFO_IMPL(TBytesField, TField, "TBytesField", &factoryFor<TBytesField>)

TBytesField::TBytesField(TComponent* aOwner) : TField(aOwner) {
  // New byte fields start as ftBytes with size 16.
  SetDataType(ftBytes);
  TField::SetSize(16);
}

// ftVarBytes adds a 2-byte length prefix to the buffer, so Size 16 needs 18 bytes.
int TBytesField::DataSize() const { return DataType() == ftVarBytes ? Size() + 2 : Size(); }

std::vector<std::uint8_t> TBytesField::AsBytes() const {
  // A null field gives an empty vector.
  std::vector<std::uint8_t> b(static_cast<std::size_t>(DataSize()));
  if (!GetData(b.data())) return {};
  // Fixed byte columns return all Size bytes, including the zero padding.
  if (DataType() != ftVarBytes) return b;
  std::uint16_t len;
  std::memcpy(&len, b.data(), 2);
  // The stored length is limited to Size, so a bad prefix cannot read past the buffer.
  const std::size_t n = std::min<std::size_t>(len, static_cast<std::size_t>(Size()));
  return std::vector<std::uint8_t>(b.begin() + 2, b.begin() + 2 + static_cast<std::ptrdiff_t>(n));
}
void TBytesField::SetAsBytes(const std::vector<std::uint8_t>& aValue) {
  // Values are cut to Size bytes and the rest stays zero. With Size 16 and 20 input bytes, 16 are
  // kept and an ftVarBytes prefix of 16 is written.
  std::vector<std::uint8_t> b(static_cast<std::size_t>(DataSize()), 0);
  const std::size_t n = std::min(aValue.size(), static_cast<std::size_t>(Size()));
  if (DataType() == ftVarBytes) {
    const auto len = static_cast<std::uint16_t>(n);
    std::memcpy(b.data(), &len, 2);
    std::copy_n(aValue.begin(), n, b.begin() + 2);
  } else {
    std::copy_n(aValue.begin(), n, b.begin());
  }
  SetData(b.data());
}
UnicodeString TBytesField::AsString() const {
  const auto b = AsBytes();
  // The bytes are read as text in the ANSI code page.
  return decodeText(std::string(b.begin(), b.end()), ansiCodePage());
}
Variant TBytesField::AsVariant() const { return IsNull() ? Variant::null() : Variant::byteArray(AsBytes()); }
void TBytesField::SetAsVariant(const Variant& aValue) {
  // Byte-array variants are stored as they are; any other variant is stored as its text encoded in
  // the ANSI code page.
  if (aValue.isByteArray()) {
    const auto b = aValue.bytes();
    SetAsBytes(std::vector<std::uint8_t>(b.begin(), b.end()));
  } else {
    const std::string s = encodeText(aValue.toString(), ansiCodePage());
    SetAsBytes(std::vector<std::uint8_t>(s.begin(), s.end()));
  }
}

PL_CLASS_INFO_IMPL(TVarBytesField, TBytesField, "TVarBytesField", &factoryFor<TVarBytesField>)
TVarBytesField::TVarBytesField(TComponent* aOwner) : TBytesField(aOwner) { SetDataType(ftVarBytes); }

// ---------------------------------------------------------------------------
// Variant

PL_CLASS_INFO_IMPL(TVariantField, TField, "TVariantField", &factoryFor<TVariantField>)

TVariantField::TVariantField(TComponent* aOwner) : TField(aOwner) { SetDataType(ftVariant); }

Variant TVariantField::AsVariant() const {
  // GetData assigns into the Variant, as described above; a null field gives a Null variant.
  Variant v;
  return GetData(&v) ? v : Variant::null();
}
void TVariantField::SetAsVariant(const Variant& aValue) { SetData(&aValue); }
// Every accessor of this class goes through the stored variant, so conversions follow Variant's
// rules.
UnicodeString TVariantField::AsString() const { return varToStr(AsVariant()); }
void TVariantField::SetAsString(UnicodeStringView aValue) { SetAsVariant(Variant(aValue)); }
std::int32_t TVariantField::AsInteger() const { return AsVariant().toInt32(); }
void TVariantField::SetAsInteger(std::int32_t aValue) { SetAsVariant(Variant(aValue)); }
std::int64_t TVariantField::AsLargeInt() const { return AsVariant().toInt64(); }
void TVariantField::SetAsLargeInt(std::int64_t aValue) { SetAsVariant(Variant(static_cast<long long>(aValue))); }
double TVariantField::AsFloat() const { return AsVariant().toDouble(); }
void TVariantField::SetAsFloat(double aValue) { SetAsVariant(Variant(aValue)); }
bool TVariantField::AsBoolean() const { return AsVariant().toBoolean(); }
void TVariantField::SetAsBoolean(bool aValue) { SetAsVariant(Variant(aValue)); }
DateTime TVariantField::AsDateTime() const { return AsVariant().toDateTime(); }
void TVariantField::SetAsDateTime(DateTime aValue) { SetAsVariant(Variant::fromDate(aValue)); }

// ---------------------------------------------------------------------------
// BLOBs

PL_CLASS_INFO_IMPL(TBlobField, TField, "TBlobField", &factoryFor<TBlobField>)

TBlobField::TBlobField(TComponent* aOwner) : TField(aOwner) { SetDataType(ftBlob); }
// Besides the base reset, clears bfModified, which IsNull consults while a record is being edited.
void TBlobField::ResetSettings() {
  TField::ResetSettings();
  bfModified = false;
}

std::vector<std::uint8_t> TBlobField::ReadAll() const {
  if (!DataSet()) DatabaseErrorFmt(dbmsg::SNoDataSet, {DisplayName()});
  // The lent bytes are read without opening a stream and are copied out before returning.
  if (std::string_view lent; DataSet()->LendBlobBytes(const_cast<TBlobField*>(this), lent))
    return std::vector<std::uint8_t>(lent.begin(), lent.end());
  StreamPtr stream(DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead));
  // Raises SBlobNotAvailable when the dataset gives no read stream.
  if (!stream) DatabaseErrorFmt(dbmsg::SBlobNotAvailable, {DisplayName()});
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  // Reads 64 KiB chunks until Read returns zero or a negative count.
  for (;;) {
    const std::int32_t n = stream->Read(chunk, static_cast<std::int32_t>(sizeof chunk));
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

void TBlobField::WriteAll(const void* aData, std::size_t aSize) {
  if (!DataSet()) DatabaseErrorFmt(dbmsg::SNoDataSet, {DisplayName()});
  // Opens a write stream even when aSize is 0.
  StreamPtr stream(DataSet()->CreateBlobStream(this, bmWrite));
  if (!stream) DatabaseErrorFmt(dbmsg::SBlobNotAvailable, {DisplayName()});
  const auto* p = static_cast<const std::uint8_t*>(aData);
  while (aSize > 0) {
    // Each write is at most 1 MiB, so every count fits the int32 parameter that WriteBuffer takes.
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(aSize, 1 << 20));
    stream->WriteBuffer(p, n);
    p += n;
    aSize -= static_cast<std::size_t>(n);
  }
}

std::int64_t TBlobField::BlobSize() const {
  if (!DataSet()) DatabaseErrorFmt(dbmsg::SNoDataSet, {DisplayName()});
  StreamPtr stream(DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead));
  // Without a read stream the size is reported as 0.
  return stream ? stream->Size() : 0;
}

namespace {
// True only for data fields whose dataset is in the edit or insert state.
bool editingRecord(const TField& aField) {
  const TDataSet* ds = aField.DataSet();
  return ds && aField.FieldKind() == fkData && (ds->State() == dsEdit || ds->State() == dsInsert);
}
}  // namespace

bool TBlobField::IsNull() const {
  // Outside editing, or before any change, nullness comes from the record; while editing a changed
  // BLOB, empty content counts as null.
  if (!bfModified || !editingRecord(*this)) return TField::IsNull();
  return BlobSize() == 0;
}

void TBlobField::Clear() {
  if (!editingRecord(*this)) {
    TField::Clear();
    return;
  }
  // Setting the BLOB number null would leave the engine's BLOB behind.
  StreamPtr stream(DataSet()->CreateBlobStream(this, bmWrite));
  // Only when no write stream can be opened does the field fall back to the base Clear.
  if (!stream) TField::Clear();
}

void TBlobField::LoadFromStream(TStream& aStream) {
  // The whole source is buffered before WriteAll runs, so a read that throws leaves the field
  // unchanged.
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::int32_t n = aStream.Read(chunk, static_cast<std::int32_t>(sizeof chunk));
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  WriteAll(bytes.data(), bytes.size());
}

void TBlobField::SaveToStream(TStream& aStream) const {
  const auto bytes = ReadAll();
  // An empty BLOB writes nothing to the target stream.
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

UnicodeString TBlobField::AsString() const {
  // Lent bytes are decoded directly without copying them into a vector; without a dataset, ReadAll
  // raises SNoDataSet.
  if (std::string_view lent; DataSet() && DataSet()->LendBlobBytes(const_cast<TBlobField*>(this), lent))
    return decodeText(std::string(lent), ansiCodePage());
  const auto b = ReadAll();
  return decodeText(std::string(b.begin(), b.end()), ansiCodePage());
}
void TBlobField::SetAsString(UnicodeStringView aValue) {
  // The text is stored encoded in the ANSI code page.
  const std::string s = encodeText(aValue, ansiCodePage());
  WriteAll(s.data(), s.size());
}
std::vector<std::uint8_t> TBlobField::AsBytes() const { return ReadAll(); }
void TBlobField::SetAsBytes(const std::vector<std::uint8_t>& aValue) { WriteAll(aValue.data(), aValue.size()); }
// A non-null BLOB is given out as a byte-array variant.
Variant TBlobField::AsVariant() const { return IsNull() ? Variant::null() : Variant::byteArray(ReadAll()); }
void TBlobField::SetAsVariant(const Variant& aValue) {
  if (aValue.isByteArray()) {
    const auto b = aValue.bytes();
    WriteAll(b.data(), b.size());
  } else {
    SetAsString(aValue.toString());
  }
}

PL_CLASS_INFO_IMPL(TMemoField, TBlobField, "TMemoField", &factoryFor<TMemoField>)
TMemoField::TMemoField(TComponent* aOwner) : TBlobField(aOwner) { SetDataType(ftMemo); }
// Both memo accessors use TBlobField's ANSI text handling.
UnicodeString TMemoField::AsString() const { return TBlobField::AsString(); }
void TMemoField::SetAsString(UnicodeStringView aValue) { TBlobField::SetAsString(aValue); }
// A non-null memo is given out as a string variant.
Variant TMemoField::AsVariant() const { return IsNull() ? Variant::null() : Variant(AsString()); }

PL_CLASS_INFO_IMPL(TWideMemoField, TBlobField, "TWideMemoField", &factoryFor<TWideMemoField>)
TWideMemoField::TWideMemoField(TComponent* aOwner) : TBlobField(aOwner) { SetDataType(ftWideMemo); }
UnicodeString TWideMemoField::AsString() const {
  // The content is UTF-16 units in memory order; a trailing odd byte is dropped, so 5 bytes give 2
  // characters.
  if (std::string_view lent; DataSet() && DataSet()->LendBlobBytes(const_cast<TWideMemoField*>(this), lent)) {
    UnicodeString text(lent.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), lent.data(), text.size() * 2);
    return text;
  }
  const auto b = ReadAll();
  UnicodeString text(b.size() / 2, u'\0');
  // An empty memo's byte vector has no buffer; memcpy must not see its null pointer.
  if (!text.empty()) std::memcpy(text.data(), b.data(), text.size() * 2);
  return text;
}
// Stores the raw UTF-16 units, two bytes per character, with no encoding step.
void TWideMemoField::SetAsString(UnicodeStringView aValue) { WriteAll(aValue.data(), aValue.size() * 2); }
Variant TWideMemoField::AsVariant() const { return IsNull() ? Variant::null() : Variant(AsString()); }

PL_CLASS_INFO_IMPL(TGraphicField, TBlobField, "TGraphicField", &factoryFor<TGraphicField>)
TGraphicField::TGraphicField(TComponent* aOwner) : TBlobField(aOwner) { SetDataType(ftGraphic); }

// ---------------------------------------------------------------------------

const ClassInfo* defaultFieldClass(TFieldType aType) {
  // Several types share a class, and TFieldDef::ApplyTo gives the field its exact type afterwards.
  // An unlisted type returns nullptr, which CreateField reports as SUnknownFieldType.
  switch (aType) {
    case ftString: case ftFixedChar: return &TStringField::staticClassInfo();
    case ftWideString: case ftFixedWideChar: return &TWideStringField::staticClassInfo();
    case ftSmallint: return &TSmallintField::staticClassInfo();
    case ftInteger: return &TIntegerField::staticClassInfo();
    case ftWord: return &TWordField::staticClassInfo();
    case ftShortint: return &TShortintField::staticClassInfo();
    case ftByte: return &TByteField::staticClassInfo();
    case ftLongWord: return &TLongWordField::staticClassInfo();
    case ftAutoInc: return &TUnsignedAutoIncField::staticClassInfo();
    case ftLargeint: return &TLargeintField::staticClassInfo();
    case ftBoolean: return &TBooleanField::staticClassInfo();
    case ftFloat: return &TFloatField::staticClassInfo();
    case ftCurrency: return &TCurrencyField::staticClassInfo();
    case ftSingle: return &TSingleField::staticClassInfo();
    case ftExtended: return &TExtendedField::staticClassInfo();
    case ftBCD: return &TBCDField::staticClassInfo();
    case ftFMTBcd: return &TFMTBCDField::staticClassInfo();
    case ftDate: return &TDateField::staticClassInfo();
    case ftTime: return &TTimeField::staticClassInfo();
    case ftDateTime: return &TDateTimeField::staticClassInfo();
    case ftBytes: return &TBytesField::staticClassInfo();
    case ftVarBytes: return &TVarBytesField::staticClassInfo();
    case ftGuid: return &TGuidField::staticClassInfo();
    case ftVariant: return &TVariantField::staticClassInfo();
    case ftBlob: case ftTypedBinary: case ftParadoxOle: case ftDBaseOle: case ftOraBlob:
      return &TBlobField::staticClassInfo();
    case ftMemo: case ftFmtMemo: case ftOraClob: return &TMemoField::staticClassInfo();
    case ftWideMemo: return &TWideMemoField::staticClassInfo();
    case ftGraphic: return &TGraphicField::staticClassInfo();
    default: return nullptr;
  }
}

namespace {
// Counts createField calls. Relaxed ordering is enough because the value is only a tally and
// orders no other data.
std::atomic<std::uint64_t> gFieldsMade{0};
}  // namespace

std::uint64_t fieldsMade() { return gFieldsMade.load(std::memory_order_relaxed); }

TField* createField(const ClassInfo& aClass, TComponent* aOwner) {
  // The count goes up before construction, so failed attempts are counted as well.
  gFieldsMade.fetch_add(1, std::memory_order_relaxed);
  TObject* object = aClass.construct();
  TField* field = objectAs<TField>(object);
  // An object that is not a TField is freed before ConvertError is thrown, and never reaches the
  // owner.
  if (!field) {
    TObject::free(object);
    throw ConvertError("Not a field class: " + std::string(aClass.name));
  }
  if (aOwner) aOwner->InsertComponent(field);
  return field;
}

// ---------------------------------------------------------------------------
// TFields

TFields::~TFields() { Clear(); }

TField* TFields::Fields(int aIndex) const {
  // An out-of-range index raises SFieldIndexError.
  if (aIndex < 0 || aIndex >= Count()) DatabaseError(dbmsg::SFieldIndexError);
  return flFields[static_cast<std::size_t>(aIndex)];
}

TField* TFields::FindField(UnicodeStringView aName) const {
  // Names match case-insensitively in ASCII; the first match wins.
  for (TField* f : flFields)
    if (sameTextAscii(f->FieldName(), aName)) return f;
  return nullptr;
}

TField* TFields::FieldByName(UnicodeStringView aName) const {
  TField* f = FindField(aName);
  if (!f) DatabaseErrorFmt(dbmsg::SFieldNotFound, {aName});
  return f;
}

TField* TFields::FieldByNumber(int aFieldNo) const {
  for (TField* f : flFields)
    if (f->FieldNo() == aFieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* aField) const {
  const auto it = std::find(flFields.begin(), flFields.end(), aField);
  return it == flFields.end() ? -1 : static_cast<int>(it - flFields.begin());
}

void TFields::Add(TField* aField) {
  // Only non-empty names are checked, so any number of unnamed fields may coexist.
  if (!aField->FieldName().empty() && FindField(aField->FieldName()))
    DatabaseErrorFmt(dbmsg::SDuplicateFieldName, {aField->FieldName()});
  flFields.push_back(aField);
}

void TFields::Remove(TField* aField) {
  const auto it = std::find(flFields.begin(), flFields.end(), aField);
  // A field that is not in the list is ignored.
  if (it != flFields.end()) flFields.erase(it);
}

// Frees the fields from last to first; the list owns them.
void TFields::Clear() {
  while (!flFields.empty()) {
    TField* f = flFields.back();
    flFields.pop_back();
    // Each field is taken out of the list and its fDataSet nulled before it is freed, so its
    // destructor does not call Remove on this list.
    f->fDataSet = nullptr;
    TObject::free(f);
  }
}

// ---------------------------------------------------------------------------
// Field definitions

TFieldDef::TFieldDef(TFieldDefs* aOwner, const UnicodeString& aName, TFieldType aDataType, int aSize,
                     bool aRequired, int aFieldNo)
    : fdName(aName), fdDataType(aDataType), fdSize(aSize), fdFieldNo(aFieldNo), fdOwner(aOwner) {
  // Required is kept as the faRequired attribute, not as a separate flag.
  SetRequired(aRequired);
}

void TFieldDef::SetRequired(bool aValue) {
  if (aValue)
    fdAttributes.add(faRequired);
  else
    fdAttributes.remove(faRequired);
}

const ClassInfo* TFieldDef::FieldClass() const {
  // A dataset may substitute its own classes through GetFieldClass; without one, the default
  // mapping applies.
  if (fdOwner && fdOwner->DataSet()) return fdOwner->DataSet()->GetFieldClass(fdDataType);
  return defaultFieldClass(fdDataType);
}

void TFieldDef::ApplyTo(TField& aField) const {
  TField* field = &aField;
  field->SetFieldName(fdName);
  // Only strings, bytes and BCD take their size from the definition; other classes keep their own.
  switch (fdDataType) {
    case ftString: case ftFixedChar: case ftWideString: case ftFixedWideChar: case ftBytes: case ftVarBytes:
    case ftBCD: case ftFMTBcd:
      field->SetSize(fdSize);
      break;
    default:
      break;
  }
  // The precision is applied only when the definition gives a positive value.
  if (TBCDField* bcd = objectAs<TBCDField>(field); bcd && fdPrecision > 0) bcd->SetPrecision(fdPrecision);
  // ftFixedChar definitions and faFixed attributes both make a string field fixed-width; for a
  // TStringField this also sets ftFixedChar.
  if (TStringField* s = objectAs<TStringField>(field); s && (fdDataType == ftFixedChar || fdAttributes.contains(faFixed)))
    s->SetFixedChar(true);
  // Types that share a class keep the definition's own type.
  if (!objectAs<TStringField>(field) || fdDataType == ftFixedWideChar) field->SetDataType(fdDataType);
  // Internal calculated fields are never required and get the fkInternalCalc kind.
  field->SetRequired(Required() && !fdInternalCalcField);
  field->SetReadOnly(fdAttributes.contains(faReadonly));
  field->SetVisible(!fdAttributes.contains(faHiddenCol));
  if (fdInternalCalcField) field->SetFieldKind(fkInternalCalc);
}

TField* TFieldDef::CreateField(TComponent* aOwner, TDataSet* aDataSet) const {
  const ClassInfo* cls = FieldClass();
  // A definition with no class raises SUnknownFieldType before anything is created.
  if (!cls) DatabaseErrorFmt(dbmsg::SUnknownFieldType, {fdName});
  TField* field = createField(*cls, aOwner);
  try {
    ApplyTo(*field);
    // If applying settings or attaching fails, for example on a duplicate name or an active
    // dataset, the new field is freed and the error passes on.
    field->SetDataSet(aDataSet);
  } catch (...) {
    TObject::free(field);
    throw;
  }
  return field;
}

bool TFieldDef::ReuseField(TField& aField) const {
  // Only a detached field of exactly the class this definition would create can be reused;
  // otherwise false tells the caller to create a new one.
  if (aField.DataSet() || &aField.classInfo() != FieldClass()) return false;
  aField.ResetSettings();
  ApplyTo(aField);
  return true;
}

TFieldDef& TFieldDefs::Items(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) DatabaseError(dbmsg::SFieldIndexError);
  return *fdsItems[static_cast<std::size_t>(aIndex)];
}

TFieldDef& TFieldDefs::Add(const UnicodeString& aName, TFieldType aDataType, int aSize, bool aRequired,
                           int aFieldNo) {
  // Definition names must be unique, compared case-insensitively.
  if (Find(aName)) DatabaseErrorFmt(dbmsg::SDuplicateFieldName, {aName});
  fdsItems.push_back(std::make_unique<TFieldDef>(this, aName, aDataType, aSize, aRequired,
                                                 aFieldNo > 0 ? aFieldNo : Count() + 1));
  // Any change marks the definitions as not updated.
  fdsUpdated = false;
  return *fdsItems.back();
}

void TFieldDefs::AddFromFields(const TFields& aFields) {
  for (int i = 0; i < aFields.Count(); ++i) {
    const TField* f = aFields.Fields(i);
    // Only data fields become definitions, so calculated and lookup fields are skipped.
    if (f->FieldKind() != fkData) continue;
    // A duplicate name throws part way through, and the definitions added before it stay.
    TFieldDef& def = Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
    if (const TBCDField* bcd = objectAs<TBCDField>(f)) def.SetPrecision(bcd->Precision());
    // Read-only fields carry faReadonly into their definition.
    if (f->ReadOnly()) def.SetAttributes(def.Attributes().add(faReadonly));
  }
}

TFieldDef* TFieldDefs::Find(UnicodeStringView aName) const {
  const int i = IndexOf(aName);
  return i < 0 ? nullptr : fdsItems[static_cast<std::size_t>(i)].get();
}

int TFieldDefs::IndexOf(UnicodeStringView aName) const {
  for (std::size_t i = 0; i < fdsItems.size(); ++i)
    if (sameTextAscii(fdsItems[i]->Name(), aName)) return static_cast<int>(i);
  return -1;
}

void TFieldDefs::Clear() {
  // Clearing also marks the definitions as not updated.
  fdsItems.clear();
  fdsUpdated = false;
}

// ---------------------------------------------------------------------------
// Index definitions

std::vector<UnicodeString> splitFieldNames(UnicodeStringView aNames) {
  // Splits on ';', trims characters up to the space on both ends, and drops empty parts, so " A;
  // ;B;" gives ["A", "B"].
  std::vector<UnicodeString> names;
  std::size_t pos = 0;
  // The loop runs while pos <= size, so the piece after a final ';' is also checked, and dropped
  // if it is empty.
  while (pos <= aNames.size()) {
    std::size_t end = aNames.find(u';', pos);
    if (end == UnicodeStringView::npos) end = aNames.size();
    UnicodeStringView part = aNames.substr(pos, end - pos);
    while (!part.empty() && part.front() <= u' ') part.remove_prefix(1);
    while (!part.empty() && part.back() <= u' ') part.remove_suffix(1);
    if (!part.empty()) names.emplace_back(part);
    pos = end + 1;
  }
  return names;
}

TIndexDef& TIndexDefs::Items(int aIndex) const {
  // An out-of-range index raises SFieldIndexError.
  if (aIndex < 0 || aIndex >= Count()) DatabaseError(dbmsg::SFieldIndexError);
  return *ixItems[static_cast<std::size_t>(aIndex)];
}

std::unique_ptr<TIndexDef> TIndexDefs::CreateItem(const UnicodeString& aName, const UnicodeString& aFields,
                                                  TIndexOptions aOptions) {
  // Every item is created through this method, including by Add and Assign.
  return std::make_unique<TIndexDef>(aName, aFields, aOptions);
}

TIndexDef& TIndexDefs::Add(const UnicodeString& aName, const UnicodeString& aFields, TIndexOptions aOptions) {
  // Unlike field definitions, duplicate index names are accepted; Find returns the first one.
  ixItems.push_back(CreateItem(aName, aFields, aOptions));
  return *ixItems.back();
}

TIndexDef* TIndexDefs::Find(UnicodeStringView aName) const {
  const int i = IndexOf(aName);
  return i < 0 ? nullptr : ixItems[static_cast<std::size_t>(i)].get();
}

// Names match case-insensitively in ASCII; the first match wins.
int TIndexDefs::IndexOf(UnicodeStringView aName) const {
  for (std::size_t i = 0; i < ixItems.size(); ++i)
    if (sameTextAscii(ixItems[i]->Name(), aName)) return static_cast<int>(i);
  return -1;
}

TIndexDef* TIndexDefs::GetIndexForFields(UnicodeStringView aFields, bool aCaseInsensitive) const {
  const auto wanted = splitFieldNames(aFields);
  // An empty or blank field list matches no index.
  if (wanted.empty()) return nullptr;
  TIndexDef* leading = nullptr;
  for (const auto& item : ixItems) {
    // A case-insensitive search considers only indexes with ixCaseInsensitive.
    if (aCaseInsensitive && !item->Options().contains(ixCaseInsensitive)) continue;
    const auto have = splitFieldNames(item->Fields());
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < wanted.size() && match; ++i) match = sameTextAscii(have[i], wanted[i]);
    if (!match) continue;
    // An exact field list wins at once; otherwise the first index whose leading fields match is
    // kept. Asking for "A;B" among "A;B;C" and "A;B" returns "A;B"; with only "A;B;C" it returns
    // that one.
    if (have.size() == wanted.size()) return item.get();
    if (!leading) leading = item.get();
  }
  return leading;
}

TIndexDef& TIndexDefs::FindIndexForFields(UnicodeStringView aFields) const {
  TIndexDef* def = GetIndexForFields(aFields, false);
  // Raises SNoIndexForFields when no index matches the field list.
  if (!def) DatabaseErrorFmt(dbmsg::SNoIndexForFields, {aFields});
  return *def;
}

void TIndexDefs::Assign(const TIndexDefs& aSource) {
  // Assigning to itself returns early, because clearing would otherwise destroy the source's
  // items.
  if (&aSource == this) return;
  ixItems.clear();
  for (const auto& item : aSource.ixItems) {
    // Each copy is created through CreateItem, and then its Assign copies the item's remaining
    // properties.
    TIndexDef& copy = Add(item->Name(), item->Fields(), item->Options());
    copy.Assign(*item);
  }
}

}  // namespace platform
