/*
 * Implements the literal leaves of the SQL expression tree: NULL, Boolean, integer, float,
 * character and Unicode-escaped strings, binary, date, ISO date, time, timestamp and GUID. Most
 * text-based literals keep their source either as a lexer token pointer or as a plain string, with
 * the token taking priority, and turn it into a typed value lazily on the first GetValue, GetType,
 * GetSize or MatchType. The result is cached behind FConverted, and every setter of the source
 * text clears that flag. Assign, Clone and Equals work only between nodes of the same runtime
 * class. Streams carry the source text rather than the converted value, and ToString rebuilds SQL
 * text that parses back to the same literal.
 */
#include "nxsqlCondExpLiteral.h"

#include <algorithm>
#include <string>

#include "nxllUtils.h"
#include "nxsdDateTimeParser.h"
#include "nxsdFmtBcd.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxies.h"
#include "plErrors.h"

using platform::Variant;

NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlLiteral, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlNullLiteral, TnxSqlLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlBooleanLiteral, TnxSqlLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlIntegerLiteral, TnxSqlLiteral)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlTextLiteral, TnxSqlLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFloatLiteral, TnxSqlTextLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSQLStringLiteral, TnxSqlLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlUnicodeLiteral, TnxSQLStringLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlBlobLiteral, TnxSqlLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDateLiteral, TnxSqlTextLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlISODateLiteral, TnxSqlDateLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTimeLiteral, TnxSqlTextLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTimestampLiteral, TnxSqlTextLiteral)
NX_SQL_NODE_CLASS_IMPL(TnxSqlGuidLiteral, TnxSqlTextLiteral)

namespace {

// Tests whether the field type's integer value lies in any of the inclusive ranges. The
// type-matching methods below use it to list the field types each literal accepts.
bool literalTypeIn(TnxFieldType t, std::initializer_list<std::pair<int, int>> aRanges) {
  for (auto [lo, hi] : aRanges)
    if (int(t) >= lo && int(t) <= hi) return true;
  return false;
}

// Strips one pair of enclosing single quotes, and only when both ends are quotes. A lone "'" or an
// unquoted text comes back unchanged, and doubled quotes inside stay doubled.
nxString literalUnquote(const nxString& s) {
  if (s.size() >= 2 && s.front() == u'\'' && s.back() == u'\'') return s.substr(1, s.size() - 2);
  return s;
}

// Each pair of adjacent quotes becomes one (left to right, not overlapping).
nxString literalUndoubleQuotes(const nxString& s) {
  nxString r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    r.push_back(s[i]);
    // Skipping the second quote keeps pairs from overlapping. For example, "a''''b" becomes "a''b"
    // and "'''" becomes "''".
    if (s[i] == u'\'' && i + 1 < s.size() && s[i + 1] == u'\'') ++i;
  }
  return r;
}

// Appends instead of operator+ on a literal, which trips a false
// -Wrestrict of the compiler's string inlining.
nxString literalCat(const char16_t* a, const nxString& b) {
  nxString r(a);
  r += b;
  return r;
}

// Wraps the text in quotes and doubles every quote inside, so it reads back as one SQL string. For
// example, it's becomes 'it''s'.
nxString literalQuoted(const nxString& s) {
  nxString r = u"'";
  for (char16_t c : s) {
    r.push_back(c);
    if (c == u'\'') r.push_back(c);
  }
  r.push_back(u'\'');
  return r;
}

// Gives the digit value of a hex character in either case, or -1 for any other character. Callers
// use the negative result to reject the input.
int literalHexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

template <class T>
T* literalClone(const T& aSource, TnxSqlNode* AParent) {
  // Creates a node of the source's runtime class, not of T, so a subclass clones as itself. Assign
  // then copies the state, and the static_cast holds because the class is taken from the source.
  auto* n = static_cast<T*>(TnxSqlNode::CreateOfClass(aSource.classInfo(), AParent));
  n->Assign(aSource);
  return n;
}

bool literalNonStrictAssignment(TnxSqlContext* Context) {
  // Follows context, database proxy, server database and session in turn. A null at any step
  // leaves value empty, so the option counts as off.
  TnxSqlDatabaseProxy* db = Context ? Context->DataBase() : nullptr;
  TnxSqlAbstractDatabase* database = db ? db->ServerDatabase() : nullptr;
  TnxAbstractSession* session = database ? database->Session() : nullptr;
  nxString value;
  if (session) session->OptionGetEffective(u"NONSTRICTASSIGNMENT", value);
  // Only the exact text "1" turns the option on.
  return value == u"1";
}

}  // namespace

// =================================================================== base

double TnxSqlLiteral::AddIntervalTo(TnxSqlContext*, double) { StatementError(u"Type mismatch"); }
double TnxSqlLiteral::SubtractIntervalFrom(TnxSqlContext*, double) { StatementError(u"Type mismatch"); }

// A literal has no children, so the callback sees only this node.
void TnxSqlLiteral::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) {
  Callback(this, UserData);
}

// =================================================================== NULL

void TnxSqlNullLiteral::GetValue(TnxSqlContext*, Variant& Value) { Value = Variant::null(); }
void TnxSqlNullLiteral::MatchType(TnxSqlContext*, TnxFieldType) {}
TnxFieldType TnxSqlNullLiteral::GetType(TnxSqlContext* Context) {
  // NULL is allowed only where the context permits it. When it is, NULL reports Boolean as a
  // placeholder type.
  if (!Context || !Context->AllowNull)
    throw EnxInternalSQLException(u"Literal NULL cannot be used in this context");
  return nxtBoolean;
}
void TnxSqlNullLiteral::Assign(const TnxSqlNode& Source) {
  if (!Source.is<TnxSqlNullLiteral>()) ErrorNotCompatible(Source);
}
TnxSqlNode* TnxSqlNullLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
bool TnxSqlNullLiteral::Equals(const TnxSqlNode* ANode) const { return ANode && ANode->is<TnxSqlNullLiteral>(); }
void TnxSqlNullLiteral::LoadFromStream(TnxSqlPSMReader&) {}
void TnxSqlNullLiteral::SaveToStream(TnxSqlPSMWriter&) const {}
// A literal's text that starts with a letter or a digit starts with a blank:
// it may follow a keyword directly (SELECT, THEN) once the simplifier has
// taken away the parentheses around it.
nxString TnxSqlNullLiteral::ToString() const { return u" NULL"; }
// Unlike the base Traverse, this one does not call the callback, so traversals never visit a NULL
// literal.
void TnxSqlNullLiteral::Traverse(const TnxSqlCallback&, platform::TObject*, bool) {}

// =================================================================== Boolean

void TnxSqlBooleanLiteral::GetValue(TnxSqlContext*, Variant& Value) { Value = FValue; }
void TnxSqlBooleanLiteral::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  if (ExpectedType != nxtBoolean) ErrorTypeMismatch(u"");
}
TnxFieldType TnxSqlBooleanLiteral::GetType(TnxSqlContext*) { return nxtBoolean; }
void TnxSqlBooleanLiteral::Assign(const TnxSqlNode& Source) {
  if (!Source.is<TnxSqlBooleanLiteral>()) ErrorNotCompatible(Source);
  FValue = static_cast<const TnxSqlBooleanLiteral&>(Source).FValue;
}
TnxSqlNode* TnxSqlBooleanLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
// Two UNKNOWN values compare equal, UNKNOWN never equals TRUE or FALSE, and two known values
// compare by their Boolean.
bool TnxSqlBooleanLiteral::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlBooleanLiteral>(ANode);
  return o && o->FValue.isNull() == FValue.isNull() && (FValue.isNull() || o->FValue.toBoolean() == FValue.toBoolean());
}
// UNKNOWN has no Boolean of its own in the stream; it is written as False.
void TnxSqlBooleanLiteral::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(!FValue.isNull() && FValue.toBoolean());
}
// The value read back is always a known Boolean.
void TnxSqlBooleanLiteral::LoadFromStream(TnxSqlPSMReader& Stream) { FValue = Variant(Stream.ReadBool()); }
nxString TnxSqlBooleanLiteral::ToString() const {
  // " NULL" would read back as the NULL literal, which has no type of its own.
  if (FValue.isNull()) return u" UNKNOWN";
  return FValue.toBoolean() ? u" TRUE" : u" FALSE";
}

// =================================================================== integer

void TnxSqlIntegerLiteral::GetValue(TnxSqlContext*, Variant& Value) { Value = Variant(FValue); }
void TnxSqlIntegerLiteral::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  // Any type in the listed ranges is accepted. A Boolean target is allowed only under the
  // session's NONSTRICTASSIGNMENT option, and any other target fails with a plain type mismatch.
  if (literalTypeIn(ExpectedType, {{3, 14}, {23, 25}, {28, 28}, {30, 30}})) return;
  if (ExpectedType == nxtBoolean) {
    if (literalNonStrictAssignment(Context)) return;
    ErrorTypeMismatch(u"(Boolean is not compatible with integer. Use NONSTRICTASSIGNMENT option for query if needed.)");
  }
  ErrorTypeMismatch(u"");
}
TnxFieldType TnxSqlIntegerLiteral::GetType(TnxSqlContext*) {
  // The range is symmetric, so 2147483647 is Int32 while -2147483648 reports Int64.
  return FValue >= -2147483647 && FValue <= 2147483647 ? nxtInt32 : nxtInt64;
}
void TnxSqlIntegerLiteral::Assign(const TnxSqlNode& Source) {
  if (!Source.is<TnxSqlIntegerLiteral>()) ErrorNotCompatible(Source);
  FValue = static_cast<const TnxSqlIntegerLiteral&>(Source).FValue;
}
TnxSqlNode* TnxSqlIntegerLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
bool TnxSqlIntegerLiteral::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlIntegerLiteral>(ANode);
  return o && o->FValue == FValue;
}
void TnxSqlIntegerLiteral::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteInt64(FValue); }
void TnxSqlIntegerLiteral::LoadFromStream(TnxSqlPSMReader& Stream) { FValue = Stream.ReadInt64(); }
// The leading blank follows the rule given for NULL above. For example, -5 becomes " -5".
nxString TnxSqlIntegerLiteral::ToString() const { return literalCat(u" ", platform::fromUtf8(std::to_string(FValue))); }

// =================================================================== text literals

void TnxSqlTextLiteral::SetValue(PTokenRecord aToken) {
  // A token replaces the string source. TextChanged lets subclasses drop state tied to the old
  // text.
  FValue = aToken;
  TextChanged();
}

// While a token is set, the text comes from it and FValueStr is ignored.
nxString TnxSqlTextLiteral::ValueStr() const { return FValue ? TokenRecToStr(FValue) : FValueStr; }

void TnxSqlTextLiteral::SetValueStr(const nxString& aText) {
  // Setting the same text again is a no-op that keeps the token and any cached conversion. A new
  // text drops the token, so LocationStr becomes empty.
  if (aText == ValueStr()) return;
  FValueStr = aText;
  FValue = nullptr;
  TextChanged();
}

nxString TnxSqlTextLiteral::LocationStr() const { return FValue ? TokenRecToLocation(FValue) : nxString(); }

nxString TnxSqlTextLiteral::UnquotedText() const { return literalUnquote(ValueStr()); }

void TnxSqlTextLiteral::Assign(const TnxSqlNode& Source) {
  // Compares class identity, so a date literal cannot take over the text of an ISO date literal
  // even though one derives from the other.
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
  SetValueStr(static_cast<const TnxSqlTextLiteral&>(Source).ValueStr());
}

bool TnxSqlTextLiteral::Equals(const TnxSqlNode* ANode) const {
  return ANode && &ANode->classInfo() == &classInfo() &&
         static_cast<const TnxSqlTextLiteral*>(ANode)->ValueStr() == ValueStr();
}

// Only the source text is streamed. Loading sets it through SetValueStr, which drops any token.
void TnxSqlTextLiteral::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteLString(ValueStr()); }
void TnxSqlTextLiteral::LoadFromStream(TnxSqlPSMReader& Stream) { SetValueStr(Stream.ReadLString()); }

// =================================================================== float

void TnxSqlFloatLiteral::TextChanged() {
  TnxSqlTextLiteral::TextChanged();
  // Negated counts only together with a token, so it is cleared when the text comes from a string.
  // Such a text must carry its own sign.
  if (!FValue) Negated = false;
}

// A negated token gives its text a leading minus. For example, token "1.5" with Negated gives
// "-1.5".
nxString TnxSqlFloatLiteral::Text() const { return FValue && Negated ? literalCat(u"-", ValueStr()) : ValueStr(); }

bool TnxSqlFloatLiteral::ExactDecimal(TnxFmtBcd& aValue) {
  // Runs the conversion and reports whether the text parsed as an exact decimal. aValue is set
  // only in that case.
  Convert();
  if (FmtBcdValueValid) aValue = FmtBcdValue;
  return FmtBcdValueValid;
}

void TnxSqlFloatLiteral::Convert() {
  // Each request after a successful conversion returns the cached result. A failed parse leaves
  // FConverted false, so the work repeats on the next call.
  if (FConverted) return;
  const nxString text = Text();
  FmtBcdValueValid = false;
  FType = nxtDouble;
  // A text with an exponent never becomes a decimal, and neither does a text of two characters or
  // fewer. For example, ".5" goes straight to the double parse.
  if (text.find_first_of(u"Ee") == nxString::npos && text.size() > 2) {
    TnxFmtBcd bcd;
    if (nxTryStrToBcd(text, bcd, u'.')) {
      FmtBcdValue = bcd;
      FmtBcdValueValid = true;
      // A decimal with precision below 19 still reports Double, and only the exact value stays
      // available through ExactDecimal. A precision of 19 or more makes the literal itself a
      // FmtBCD.
      if (bcd.Precision >= 19) FType = nxtFmtBCD;
    }
  }
  double d = 0;
  try {
    d = Variant(text).toDouble(nxInvariantFormatSettings());
  } catch (const platform::RuntimeError&) {
    return;  // tried again on the next request
  }
  DoubleValue = d;
  FConverted = true;
}

void TnxSqlFloatLiteral::GetValue(TnxSqlContext*, Variant& Value) {
  Convert();
  // The value follows FType: an exact decimal for FmtBCD, otherwise the double parsed with
  // invariant format settings.
  if (FType == nxtFmtBCD) Value = nxBcdToVariant(FmtBcdValue);
  else Value = Variant(DoubleValue);
}

void TnxSqlFloatLiteral::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  Convert();
  if (!literalTypeIn(ExpectedType, {{3, 14}, {26, 26}, {28, 28}, {30, 30}})) ErrorTypeMismatch(u"");
}

TnxFieldType TnxSqlFloatLiteral::GetType(TnxSqlContext*) {
  Convert();
  return FType;
}

std::int32_t TnxSqlFloatLiteral::GetSize(TnxSqlContext*) {
  Convert();
  // A Double reports a fixed size of 4. A FmtBCD reports its precision.
  return FType == nxtFmtBCD ? FmtBcdValue.Precision : 4;
}

std::int32_t TnxSqlFloatLiteral::GetDecimals(TnxSqlContext*) {
  Convert();
  // For a FmtBCD, the decimals are the low six bits of SignSpecialPlaces.
  return FType == nxtFmtBCD ? FmtBcdValue.SignSpecialPlaces & 0x3F : 4;
}

TnxSqlNode* TnxSqlFloatLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
nxString TnxSqlFloatLiteral::ToString() const { return literalCat(u" ", Text()); }

// =================================================================== character string

void TnxSQLStringLiteral::AddValue(PTokenRecord aToken) {
  // Adjacent string tokens are collected here and joined lazily. The first token is kept for error
  // locations.
  if (Tokens.empty()) FirstToken = aToken;
  Tokens.push_back(aToken);
  FConverted = false;
}

void TnxSQLStringLiteral::JoinTokens() const {
  if (Tokens.empty()) return;
  nxString s;
  // Each token is unquoted before joining, so 'ab' 'cd' gives abcd. Clearing Tokens makes the join
  // happen only once, with FValueStr holding the result.
  for (PTokenRecord t : Tokens) s += literalUnquote(TokenRecToStr(t));
  FValueStr = s;
  Tokens.clear();
}

nxString TnxSQLStringLiteral::ValueStr() const {
  JoinTokens();
  return FValueStr;
}

void TnxSQLStringLiteral::SetValueStr(const nxString& aText) {
  // Reading ValueStr first forces pending tokens to join, so the comparison sees the full current
  // text.
  if (aText == ValueStr()) return;
  FValueStr = aText;
  FirstToken = nullptr;
  FConverted = false;
}

nxString TnxSQLStringLiteral::LocationStr() const { return FirstToken ? TokenRecToLocation(FirstToken) : nxString(); }

const nxString& TnxSQLStringLiteral::Converted() {
  if (!FConverted) {
    // The stored text keeps the doubled quotes of the source. The value undoes them, so 'it''s'
    // gives it's, four units long. FNonAscii records any unit above 0x7F, which GetType reads.
    FConvertedValue = literalUndoubleQuotes(ValueStr());
    FNonAscii = std::any_of(FConvertedValue.begin(), FConvertedValue.end(), [](char16_t c) { return c > 0x7F; });
    FConverted = true;
  }
  return FConvertedValue;
}

void TnxSQLStringLiteral::GetValue(TnxSqlContext*, Variant& Value) { Value = Variant(Converted()); }

void TnxSQLStringLiteral::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  Converted();
  // The literal's own type, wide or 8-bit, always matches. Other targets must lie in the listed
  // ranges, and a failure reports where the literal was written.
  if (ExpectedType == GetType(Context)) return;
  if (!literalTypeIn(ExpectedType, {{1, 2}, {19, 21}, {23, 25}, {29, 29}})) ErrorTypeMismatch(LocationStr());
}

TnxLocaleDescriptor* TnxSQLStringLiteral::GetLocaleDesc(TnxSqlContext* Context) {
  return Context ? Context->DefaultStringLiteralLocale() : nullptr;
}

// Its size counts UTF-16 units, so an 8-bit field of that size holds one byte
// per unit: text beyond ASCII (two bytes a character in a multi-byte code
// page) is kept in a wide field.
TnxFieldType TnxSQLStringLiteral::GetType(TnxSqlContext*) {
  Converted();
  return FIsUnicode || FNonAscii ? nxtWideString : nxtNullString;
}
// The size is counted on the converted text, after doubled quotes are undone.
std::int32_t TnxSQLStringLiteral::GetSize(TnxSqlContext*) { return std::int32_t(Converted().size()); }
std::int32_t TnxSQLStringLiteral::GetDecimals(TnxSqlContext*) { return std::int32_t(Converted().size()); }

void TnxSQLStringLiteral::Assign(const TnxSqlNode& Source) {
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
  const auto& s = static_cast<const TnxSQLStringLiteral&>(Source);
  SetValueStr(s.ValueStr());
  // Copies the national flag too, so a clone keeps its wide type even when the text is pure ASCII.
  FIsUnicode = s.FIsUnicode;
}

TnxSqlNode* TnxSQLStringLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }

bool TnxSQLStringLiteral::Equals(const TnxSqlNode* ANode) const {
  return ANode && &ANode->classInfo() == &classInfo() &&
         static_cast<const TnxSQLStringLiteral*>(ANode)->ValueStr() == ValueStr();
}

void TnxSQLStringLiteral::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The flag is streamed after the text, and LoadFromStream reads both in the same order.
  Stream.WriteWString(ValueStr());
  Stream.WriteBool(FIsUnicode);
}

void TnxSQLStringLiteral::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetValueStr(Stream.ReadWString());
  FIsUnicode = Stream.ReadBool();
}

// N keeps a national literal wide when the text is read back.
nxString TnxSQLStringLiteral::ToString() const {
  // Undoing and redoing the quote doubling gives exactly one level of doubling. For example, the
  // stored it''s prints as 'it''s'.
  const nxString quoted = literalQuoted(literalUndoubleQuotes(ValueStr()));
  return FIsUnicode ? literalCat(u" N", quoted) : quoted;
}

// =================================================================== Unicode string

nxString TnxSqlUnicodeLiteral::EscapeStr() const {
  // Priority order is the UESCAPE token, then a set string, then backslash when neither is given.
  if (FEscape) return literalUnquote(TokenRecToStr(FEscape));
  return FEscapeStr.empty() ? nxString(u"\\") : FEscapeStr;
}

void TnxSqlUnicodeLiteral::SetEscapeStr(const nxString& aText) {
  if (aText == EscapeStr()) return;
  FEscapeStr = aText;
  FEscape = nullptr;
  FConverted = false;
}

const nxString& TnxSqlUnicodeLiteral::ConvertUnicode() {
  if (FConverted) return FConvertedValue;
  const nxString esc = EscapeStr();
  // Any escape longer or shorter than one character is rejected before the text is scanned.
  if (esc.size() != 1) throw EnxSqlException(u"A Unicode escape sequence must be a single character");
  const char16_t e = esc[0];
  // Within the first 256 code points, control characters, blank, both quote kinds, plus and hex
  // digits are refused, since they would clash with the escape syntax. For example, "!" is
  // accepted and "A" is rejected.
  if (e <= 0xFF && (e < 0x20 || e == u' ' || e == u'"' || e == u'\'' || e == u'+' || literalHexValue(e) >= 0))
    throw EnxSqlException(u"Invalid Unicode escape character specified");
  const nxString text = ValueStr();
  auto syntax = [] { throw EnxSqlException(u"Syntax error in Unicode escape sequence"); };
  // Reads exactly aCount hex digits starting at aAt. Running past the end or meeting a non-hex
  // character raises the syntax error.
  auto hexRun = [&](std::size_t aAt, std::size_t aCount) -> std::uint32_t {
    if (aAt + aCount > text.size()) syntax();
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < aCount; ++k) {
      const int h = literalHexValue(text[aAt + k]);
      if (h < 0) syntax();
      v = v * 16 + std::uint32_t(h);
    }
    return v;
  };
  nxString r;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != e) {
      r.push_back(text[i++]);
      continue;
    }
    // The escape followed by "+" takes six hex digits and covers the whole code point range. The
    // value 0 and anything above 0x10FFFF are rejected.
    if (i + 1 < text.size() && text[i + 1] == u'+') {
      const std::uint32_t cp = hexRun(i + 2, 6);
      if (cp < 1 || cp > 0x10FFFF) syntax();
      if (cp <= 0xFFFF) {
        r.push_back(char16_t(cp));
      } else {
        // Code points above 0xFFFF become a UTF-16 surrogate pair. For example, 0x1F600 gives
        // (0x7D + 0xD7C0) = 0xD83D and (0x200 + 0xDC00) = 0xDE00.
        r.push_back(char16_t((cp >> 10) + 0xD7C0));
        r.push_back(char16_t((cp & 0x3FF) + 0xDC00));
      }
      i += 8;
    } else if (i + 1 < text.size() && text[i + 1] == e) {
      r.push_back(e);
      i += 2;
    } else {
      // Otherwise exactly four hex digits must follow, and 0000 is rejected. For example, with the
      // backslash escape, \0041 gives A.
      const std::uint32_t v = hexRun(i + 1, 4);
      if (v < 1) syntax();
      r.push_back(char16_t(v));
      i += 5;
    }
  }
  // Quote doubling is undone only after the escapes are decoded.
  if (r.find(u'\'') != nxString::npos) r = literalUndoubleQuotes(r);
  FConvertedValue = r;
  FConverted = true;
  return FConvertedValue;
}

void TnxSqlUnicodeLiteral::GetValue(TnxSqlContext*, Variant& Value) { Value = Variant(ConvertUnicode()); }

void TnxSqlUnicodeLiteral::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  ConvertUnicode();
  if (!literalTypeIn(ExpectedType, {{1, 2}, {19, 21}, {23, 25}, {29, 29}})) ErrorTypeMismatch(LocationStr());
}

TnxFieldType TnxSqlUnicodeLiteral::GetType(TnxSqlContext*) { return nxtWideString; }
std::int32_t TnxSqlUnicodeLiteral::GetSize(TnxSqlContext*) { return std::int32_t(ConvertUnicode().size()); }
std::int32_t TnxSqlUnicodeLiteral::GetDecimals(TnxSqlContext*) { return std::int32_t(ConvertUnicode().size()); }

void TnxSqlUnicodeLiteral::Assign(const TnxSqlNode& Source) {
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
  const auto& s = static_cast<const TnxSqlUnicodeLiteral&>(Source);
  SetValueStr(s.ValueStr());
  SetEscapeStr(s.EscapeStr());
}

TnxSqlNode* TnxSqlUnicodeLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }

bool TnxSqlUnicodeLiteral::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlUnicodeLiteral>(ANode);
  return o && o->ValueStr() == ValueStr() && o->EscapeStr() == EscapeStr();
}

void TnxSqlUnicodeLiteral::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteWString(ValueStr());
  Stream.WriteWString(EscapeStr());
}

void TnxSqlUnicodeLiteral::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetValueStr(Stream.ReadWString());
  SetEscapeStr(Stream.ReadWString());
}

// The escaped text as written, with its escape character: plain quotes
// would read the escapes back as characters.
nxString TnxSqlUnicodeLiteral::ToString() const {
  nxString s = literalCat(u" U&", literalQuoted(literalUndoubleQuotes(ValueStr())));
  const nxString escape = EscapeStr();
  // The default backslash escape is left out, so the text reads back with the same escape.
  if (escape != u"\\") s += literalCat(u" UESCAPE ", literalQuoted(escape));
  return s;
}

// =================================================================== binary

void TnxSqlBlobLiteral::AddValueNewFormat(PTokenRecord aToken) {
  // New-format tokens are collected, then joined and unquoted on first read, just as string tokens
  // are.
  ValueNewFormatList.push_back(aToken);
  FConverted = false;
}

nxString TnxSqlBlobLiteral::ValueNewFormatStr() const {
  // Joins only when tokens are pending. Clearing the list keeps the joined text as the single
  // cached source.
  if (!ValueNewFormatList.empty()) {
    nxString s;
    for (PTokenRecord t : ValueNewFormatList) s += literalUnquote(TokenRecToStr(t));
    FValueNewFormatStr = s;
    ValueNewFormatList.clear();
  }
  return FValueNewFormatStr;
}

void TnxSqlBlobLiteral::SetValueNewFormatStr(const nxString& aText) {
  if (aText == ValueNewFormatStr()) return;
  FValueNewFormatStr = aText;
  FConverted = false;
}

void TnxSqlBlobLiteral::SetValueOldFormat(PTokenRecord aToken) {
  FValueOldFormat = aToken;
  FConverted = false;
}

nxString TnxSqlBlobLiteral::ValueOldFormatStr() const {
  // A token, when set, takes priority over the old-format string.
  return FValueOldFormat ? TokenRecToStr(FValueOldFormat) : FValueOldFormatStr;
}

void TnxSqlBlobLiteral::SetValueOldFormatStr(const nxString& aText) {
  if (aText == ValueOldFormatStr()) return;
  FValueOldFormatStr = aText;
  FValueOldFormat = nullptr;
  FConverted = false;
}

void TnxSqlBlobLiteral::Convert() {
  if (FConverted) return;
  const nxString old = ValueOldFormatStr();
  nxString digits;
  // A non-empty old-format text wins over the new format. A trailing odd digit is dropped, so
  // "[ABC]" gives the digits AB and one byte.
  if (!old.empty()) {
    // [hexdigits]: (length - 2) div 2 bytes.
    digits = old.size() >= 2 ? old.substr(1, ((old.size() - 2) / 2) * 2) : nxString();
  } else {
    digits = ValueNewFormatStr();
    // The new format must be non-empty and hold whole bytes. For example, "ABC" fails with the
    // even-number error.
    if (digits.empty()) throw EnxInternalSQLException(u"BLOB literal can't be empty");
    if (digits.size() % 2 != 0)
      throw EnxInternalSQLException(u"BLOB literal does not have an even number of characters");
  }
  std::vector<std::uint8_t> bytes;
  // Reads two digits per byte, high nibble first. For example, "A5" gives 0xA5.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int hi = literalHexValue(digits[i]), lo = literalHexValue(digits[i + 1]);
    // The error names the first bad character of the pair.
    if (hi < 0 || lo < 0)
      throw EnxInternalSQLException(u"Invalid character in BLOB literal: %s",
                                    {nxString(1, hi < 0 ? digits[i] : digits[i + 1])});
    bytes.push_back(std::uint8_t(hi * 16 + lo));
  }
  RawValue = std::move(bytes);
  FConverted = true;
}

void TnxSqlBlobLiteral::GetValue(TnxSqlContext*, Variant& Value) {
  Convert();
  Value = Variant::byteArray(RawValue);
}

// Any target type is accepted. MatchType only forces the conversion, so bad digits surface while
// types are checked.
void TnxSqlBlobLiteral::MatchType(TnxSqlContext*, TnxFieldType) { Convert(); }
TnxFieldType TnxSqlBlobLiteral::GetType(TnxSqlContext*) { return nxtBlob; }
std::int32_t TnxSqlBlobLiteral::GetSize(TnxSqlContext*) {
  Convert();
  return std::int32_t(RawValue.size());
}

void TnxSqlBlobLiteral::Assign(const TnxSqlNode& Source) {
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
  const auto& s = static_cast<const TnxSqlBlobLiteral&>(Source);
  SetValueNewFormatStr(s.ValueNewFormatStr());
  SetValueOldFormatStr(s.ValueOldFormatStr());
}

TnxSqlNode* TnxSqlBlobLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }

bool TnxSqlBlobLiteral::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlBlobLiteral>(ANode);
  // Equality compares both source texts, not the decoded bytes.
  return o && o->ValueNewFormatStr() == ValueNewFormatStr() && o->ValueOldFormatStr() == ValueOldFormatStr();
}

void TnxSqlBlobLiteral::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(ValueNewFormatStr());
  Stream.WriteLString(ValueOldFormatStr());
}

void TnxSqlBlobLiteral::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetValueNewFormatStr(Stream.ReadLString());
  SetValueOldFormatStr(Stream.ReadLString());
}

nxString TnxSqlBlobLiteral::ToString() const {
  // The text must not fail: convert a copy of the bytes' source when possible.
  static const char16_t kHex[] = u"0123456789ABCDEF";
  // Starts from the cached bytes. When they are stale, a conversion on this same node refreshes
  // them. If it fails, the output is the empty "[]".
  std::vector<std::uint8_t> bytes = RawValue;
  if (!FConverted) {
    try {
      const_cast<TnxSqlBlobLiteral*>(this)->Convert();
      bytes = RawValue;
    } catch (const EnxBaseException&) {
      bytes.clear();
    }
  }
  nxString s = u"[";
  for (std::uint8_t b : bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  s.push_back(u']');
  return s;
}

// =================================================================== date, time, timestamp

void TnxSqlDateLiteral::Convert() {
  if (FConverted) return;
  const nxString text = UnquotedText();
  // The error text carries the literal's location when it came from a token.
  if (!nxIsValidDateStr(text)) StatementError(literalCat(u"Syntax error in date literal", LocationStr()));
  DateValue = nxDateStrToDate(text);
  FConverted = true;
}

void TnxSqlDateLiteral::GetValue(TnxSqlContext*, Variant& Value) {
  Convert();
  Value = Variant::fromDate(DateValue);
}

void TnxSqlDateLiteral::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  // A date fits a DATE or DATETIME target only. The target is checked before the text is parsed.
  if (ExpectedType != nxtDate && ExpectedType != nxtDateTime) ErrorTypeMismatch(u"");
  Convert();
}

TnxFieldType TnxSqlDateLiteral::GetType(TnxSqlContext*) { return nxtDate; }
TnxSqlNode* TnxSqlDateLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
nxString TnxSqlDateLiteral::ToString() const { return literalCat(u" DATE ", ValueStr()); }

void TnxSqlISODateLiteral::Convert() {
  if (FConverted) return;
  platform::DateTime d = 0;
  // ISO dates use their own parser and otherwise share the date literal's value, type and checks.
  if (!nxTryISODateStrToDate(UnquotedText(), d)) StatementError(literalCat(u"Syntax error in iso date literal", LocationStr()));
  DateValue = d;
  FConverted = true;
}

TnxSqlNode* TnxSqlISODateLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
nxString TnxSqlISODateLiteral::ToString() const { return literalCat(u" ISODATE ", ValueStr()); }

void TnxSqlTimeLiteral::Convert() {
  if (FConverted) return;
  const nxString text = UnquotedText();
  if (!nxIsValidTimeStr(text)) StatementError(u"Syntax error in time literal");
  TimeValue = nxTimeStrToTime(text);
  FConverted = true;
}

void TnxSqlTimeLiteral::GetValue(TnxSqlContext*, Variant& Value) {
  Convert();
  Value = Variant::fromDate(TimeValue);
}

void TnxSqlTimeLiteral::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  if (ExpectedType != nxtTime && ExpectedType != nxtDateTime) ErrorTypeMismatch(u"");
  Convert();
}

TnxFieldType TnxSqlTimeLiteral::GetType(TnxSqlContext*) { return nxtTime; }
TnxSqlNode* TnxSqlTimeLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
nxString TnxSqlTimeLiteral::ToString() const { return literalCat(u" TIME ", ValueStr()); }

void TnxSqlTimestampLiteral::Convert() {
  if (FConverted) return;
  const nxString text = UnquotedText();
  if (!nxIsValidDateTimeStr(text)) StatementError(u"Syntax error in time stamp literal");
  DateTimeValue = nxDateTimeStrToDateTime(text);
  FConverted = true;
}

void TnxSqlTimestampLiteral::GetValue(TnxSqlContext*, Variant& Value) {
  Convert();
  Value = Variant::fromDate(DateTimeValue);
}

void TnxSqlTimestampLiteral::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  // A timestamp accepts TIME or DATETIME targets, the same as a TIME literal.
  if (ExpectedType != nxtTime && ExpectedType != nxtDateTime) ErrorTypeMismatch(u"");
  Convert();
}

TnxFieldType TnxSqlTimestampLiteral::GetType(TnxSqlContext*) { return nxtDateTime; }
TnxSqlNode* TnxSqlTimestampLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
nxString TnxSqlTimestampLiteral::ToString() const { return literalCat(u" TIMESTAMP ", ValueStr()); }

// =================================================================== GUID

nxString TnxSqlGuidLiteral::UpperText() const {
  // With or without its quotes: a streamed text keeps the token's quotes.
  nxString s = UnquotedText();
  // Only ASCII letters are upper-cased. Other characters pass unchanged.
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return s;
}

void TnxSqlGuidLiteral::Convert() {
  if (FConverted) return;
  // The text is parsed into the native GUID here, while the value handed out stays text.
  FNativeValue = platform::stringToGuid(UpperText());
  FConverted = true;
}

void TnxSqlGuidLiteral::GetValue(TnxSqlContext*, Variant& Value) {
  Convert();
  // Conversion runs first, but the value returned is the upper-cased text, not FNativeValue.
  Value = Variant(UpperText());
}

void TnxSqlGuidLiteral::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  if (ExpectedType != nxtGuid) ErrorTypeMismatch(u"");
  Convert();
}

TnxFieldType TnxSqlGuidLiteral::GetType(TnxSqlContext*) { return nxtGuid; }
TnxSqlNode* TnxSqlGuidLiteral::Clone(TnxSqlNode* AParent) const { return literalClone(*this, AParent); }
nxString TnxSqlGuidLiteral::ToString() const { return literalCat(u" GUID ", literalQuoted(UpperText())); }
