/*
 * Provides the module's shared text helpers, locale-descriptor merging, qualified-name splitting,
 * the call-argument wrapper and the module's counted start-up. Text helpers fold case and trim by
 * ASCII code only. TFilterList owns the filter nodes it holds and frees them when it is destroyed.
 * Start-up starts the expressions module first and then registers each node class in the
 * null-terminated table unless a class of that name is already registered. Finalisation only
 * counts down.
 */
#include "nxsqlTableExp.h"

#include <algorithm>

#include "nxllLockedFuncs.h"
#include "nxsdDataDictionary.h"
#include "nxsqlCondExp.h"
#include "nxsqlProxies.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpNames.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpPlanTree.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"
#include "nxsqlTableExpValues.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlGroupColumn, TnxSqlBaseColumn)
NX_SQL_NODE_CLASS_IMPL(TnxSqlGroupColumnList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlJoinTableExp, TnxSqlLockNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlNonJoinTableExp, TnxSqlLockNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlNonJoinTablePrimary, TnxSqlLockNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlNonJoinTableTerm, TnxSqlLockNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlOrderColumn, TnxSqlBaseColumn)
NX_SQL_NODE_CLASS_IMPL(TnxSqlOrderItem, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlOrderList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSELECT, TnxSqlSelectBase)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSelection, TnxSqlColumnDefiner)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSelectionList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTableExp, TnxSqlTableExpBase)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTableRef, TnxSqlLockNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTableRefList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlUsingItem, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlUsingList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlValueItem, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlValueList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlValueListList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlAggregateList, TnxSqlNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlEXPLAIN, TnxSqlRootNode)
PL_CLASS_INFO_IMPL(TnxSqlExecParm, TnxObject, "TnxSqlExecParm", nullptr)
PL_CLASS_INFO_IMPL(TnxInternalTableRef, TnxObject, "TnxInternalTableRef", nullptr)
PL_CLASS_INFO_IMPL(TnxInternalTableRefList, TnxObject, "TnxInternalTableRefList", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlOrderByScope, TnxObject, "TnxSqlOrderByScope", nullptr)

namespace nxsqlte {

// Only ASCII a-z are folded, so "abc" matches "ABC" but accented letters must match exactly. Texts
// of different lengths fail at once.
bool sameText(platform::UnicodeStringView a, platform::UnicodeStringView b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

nxString upperAscii(platform::UnicodeStringView a) {
  nxString s(a);
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return s;
}

nxString trimmed(const nxString& s) {
  // Every unit at or below the space, control characters included, is stripped from both ends; an
  // all-blank text gives an empty one.
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return s.substr(b, e - b);
}

nxString cat(std::initializer_list<platform::UnicodeStringView> aParts) {
  nxString s;
  for (platform::UnicodeStringView p : aParts) s.append(p);
  return s;
}

nxString numText(std::int64_t aValue) {
  const std::string s = std::to_string(aValue);
  return nxString(s.begin(), s.end());
}

// Inserts a comma before each group of three digits counted from the right. For 1234567 the digit
// count is 7, so commas go before index 1 and index 4, giving "1,234,567". A negative value gets
// its sign put back in front.
nxString countText(std::int64_t aValue) {
  std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (aValue < 0) out.insert(out.begin(), '-');
  return nxString(out.begin(), out.end());
}

TFilterList::TFilterList() : FList(platform::create<TnxList>()) {}

// Each item is freed as a TnxSqlNode, so the list owns every node placed in it.
TFilterList::~TFilterList() {
  for (std::int32_t i = 0; i < FList->Count(); ++i) platform::TObject::free(static_cast<TnxSqlNode*>(FList->Items(i)));
}

// An empty list gives true. A filter whose answer is false or unknown stops the walk and gives
// false.
bool allTrue(TnxSqlContext* aContext, TnxList* aFilters) {
  for (std::int32_t i = 0; i < aFilters->Count(); ++i)
    if (static_cast<TnxSqlCondFactor*>(aFilters->Items(i))->AsBoolean(aContext) != tsbTrue) return false;
  return true;
}

}  // namespace nxsqlte

using namespace nxsqlte;

// ---------------------------------------------------------------- routines

bool nxSqlCommonLocaleDescriptor(TnxLocaleDescriptor* D1, TnxLocaleDescriptor* D2, TnxLocaleDescriptor*& Common) {
  // A descriptor counts as having a locale only when it is non-null and its Locale() is non-zero.
  auto hasLocale = [](const TnxLocaleDescriptor* D) { return D && D->Locale() != 0; };
  bool ok;
  // When D1 has a locale, the two are compatible if D2 has none or equals D1; a mismatch gives
  // false and a null Common. Without a locale on D1 the result is always compatible and D2 is the
  // candidate.
  if (hasLocale(D1)) {
    ok = !hasLocale(D2) || D2->IsEqual(D1);
    Common = ok ? D1 : nullptr;
  } else {
    ok = true;
    Common = D2;
  }
  // Common is left either null or a descriptor that has a locale, never one whose locale is zero.
  if (!hasLocale(Common)) Common = nullptr;
  return ok;
}

bool nxSqlLocaleDescriptorsCompatible(TnxLocaleDescriptor* D1, TnxLocaleDescriptor* D2) {
  TnxLocaleDescriptor* common = nullptr;
  return nxSqlCommonLocaleDescriptor(D1, D2, common);
}

// Splits at the first occurrence of the separator and uppercases both parts. For separator "." and
// name "s.T" this gives Qualifier "S" and Rest "T". An empty separator, or one not found, leaves
// Qualifier empty and Rest as the whole name.
void nxSqlSplitQualifiedNameUpper(const nxString& Separator, const nxString& Name, nxString& Rest,
                                  nxString& Qualifier) {
  const std::size_t p = Separator.empty() ? nxString::npos : Name.find(Separator);
  if (p == nxString::npos) {
    Qualifier.clear();
    Rest = Name;
  } else {
    Qualifier = Name.substr(0, p);
    Rest = Name.substr(p + Separator.size());
  }
  Qualifier = upperAscii(Qualifier);
  Rest = upperAscii(Rest);
}

// For alias "x" this gives " (x)"; an empty alias gives an empty text.
nxString nxSqlAliasSuffix(const nxString& Alias) { return Alias.empty() ? nxString() : cat({u" (", Alias, u")"}); }

// ---------------------------------------------------------------- call arguments

TnxSqlExecParm::TnxSqlExecParm(TnxSqlSimpleExpression* aValueExp) : FValueExp(aValueExp) {
  nxAssert(aValueExp != nullptr, "call argument without expression");
}
bool TnxSqlExecParm::RefersTo(const nxString& aTableName) { return FValueExp->RefersTo(aTableName); }
bool TnxSqlExecParm::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return FValueExp->RefersTo(aTableName, aColumnName);
}
nxString TnxSqlExecParm::ToString() const { return FValueExp->ToString(); }
void TnxSqlExecParm::Unbind() { FValueExp->Unbind(); }

// ---------------------------------------------------------------- start-up

namespace {

// One count is shared by initialisation and finalisation, so only the first start runs the
// registration.
TnxUseCount gTableExpUseCount{0};

}  // namespace

const platform::ClassInfo* const* nxsqlTableExpClasses() {
  // The function-local static array is built once and ends with nullptr, which stops the
  // registration loop.
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlGroupColumn::staticClassInfo(),       &TnxSqlGroupColumnList::staticClassInfo(),
      &TnxSqlJoinTableExp::staticClassInfo(),      &TnxSqlNonJoinTableExp::staticClassInfo(),
      &TnxSqlNonJoinTablePrimary::staticClassInfo(), &TnxSqlNonJoinTableTerm::staticClassInfo(),
      &TnxSqlOrderColumn::staticClassInfo(),       &TnxSqlOrderItem::staticClassInfo(),
      &TnxSqlOrderList::staticClassInfo(),         &TnxSqlSELECT::staticClassInfo(),
      &TnxSqlSelection::staticClassInfo(),         &TnxSqlSelectionList::staticClassInfo(),
      &TnxSqlTableExp::staticClassInfo(),          &TnxSqlTableRef::staticClassInfo(),
      &TnxSqlTableRefList::staticClassInfo(),      &TnxSqlUsingItem::staticClassInfo(),
      &TnxSqlUsingList::staticClassInfo(),         &TnxSqlValueItem::staticClassInfo(),
      &TnxSqlValueList::staticClassInfo(),         &TnxSqlValueListList::staticClassInfo(),
      &TnxSqlEXPLAIN::staticClassInfo(),           nullptr};
  return classes;
}

void nxsqlTableExpInitialize() {
  static const TnxModuleDependency deps[] = {{nxsqlCondExpInitialize, nxsqlCondExpFinalize}};
  nxUseCountStart(gTableExpUseCount, deps, [] {
    // Classes already registered under the same name are skipped, so a later start that runs this
    // again adds no duplicates.
    for (const platform::ClassInfo* const* c = nxsqlTableExpClasses(); *c; ++c)
      if (!FindSqlNodeClass((*c)->name)) RegisterSqlNodeClass(**c);
  });
}

// The classes stay registered: statements made later may still be read.
void nxsqlTableExpFinalize() {
  static const TnxModuleDependency deps[] = {{nxsqlCondExpInitialize, nxsqlCondExpFinalize}};
  // The callback is empty, so counting down unregisters nothing.
  nxUseCountFinish(gTableExpUseCount, deps, [] {});
}
