/*
 * Implements the three node classes of a full-text CONTAINS predicate. The predicate holds an
 * ordered list of terms, each term an ordered list of factors, and each factor one owned value
 * expression with NOT and STARTS WITH flags. Simplify, Unbind and Traverse pass straight down this
 * tree. Assign and Clone rebuild it by cloning each child into the new parent, and Equals compares
 * children pairwise in order. Streams write each level as a count or value followed by child
 * nodes, and reading checks the class of every child. Evaluation yields true only while the
 * calling thread's current search, kept in a thread-local pointer, is this very predicate.
 */
#include "nxsqlCondExpContains.h"

#include "nxsqlBaseStream.h"
#include "nxsqlCondExpExpr.h"
#include "plCaseFold.h"

using platform::Variant;

NX_SQL_NODE_CLASS_IMPL(TnxSqlFullTextSearchFactor, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFullTextSearchTerm, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPContains, TnxSqlCP)

thread_local TnxSqlCPContains* nxSqlCurrentContainsSearch = nullptr;

namespace {

// The module named in the internal error of a typeless search node.
constexpr std::string_view kModule = "nxsqlCondExp";

// Reads the next node with aOwner as its parent and returns it as a T. A node of any other class
// is freed before the stream is reported corrupt, so it is not left hanging under aOwner.
template <class T>
T* containsRead(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner) {
  TnxSqlNode* n = Stream.ReadNode(aOwner);
  T* r = platform::objectAs<T>(n);
  if (!r) {
    platform::TObject::free(n);
    Stream.Corrupt(u"full-text search node of an unexpected class");
  }
  return r;
}

}  // namespace

// =================================================================== factor

TnxSqlFullTextSearchFactor::~TnxSqlFullTextSearchFactor() { FExpr.reset(); }

void TnxSqlFullTextSearchFactor::SetExpr(TnxSqlSimpleExpression* aExpr) {
  // Setting the expression already held does nothing; without this check the reset below would
  // free aExpr just before taking it over.
  if (FExpr.get() == aExpr) return;
  FExpr.reset();
  FExpr.reset(aExpr);
}

// False when there is no expression; otherwise the expression's own answer.
bool TnxSqlFullTextSearchFactor::Simplify(TnxSqlContext* Context) { return FExpr && FExpr->Simplify(Context); }

void TnxSqlFullTextSearchFactor::Unbind() {
  if (FExpr) FExpr->Unbind();
}

TnxFieldType TnxSqlFullTextSearchFactor::GetType(TnxSqlContext*) {
  // Any call here is an internal error, reported with kModule as the module.
  nxAssertionFailed("full-text search factor has no type", kModule, __LINE__);
}

void TnxSqlFullTextSearchFactor::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlFullTextSearchFactor>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // The source expression is cloned with this node as parent and replaces the current one; a
  // source without expression leaves none here either.
  SetExpr(s->FExpr ? static_cast<TnxSqlSimpleExpression*>(s->FExpr->Clone(this)) : nullptr);
  FNegated = s->FNegated;
  FStartsWith = s->FStartsWith;
}

TnxSqlNode* TnxSqlFullTextSearchFactor::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlFullTextSearchFactor>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlFullTextSearchFactor::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlFullTextSearchFactor>(ANode);
  // Factors match only with identical expressions by NodesIdentical and equal NOT and STARTS WITH
  // flags.
  return o && NodesIdentical(FExpr.get(), o->FExpr.get()) && FNegated == o->FNegated && FStartsWith == o->FStartsWith;
}

void TnxSqlFullTextSearchFactor::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetExpr(containsRead<TnxSqlSimpleExpression>(Stream, this));
  FNegated = Stream.ReadBool();
  // The STARTS WITH flag exists only in layout 2; the && keeps ReadBool from being called on a
  // version 1 stream, where the flag stays false.
  FStartsWith = Stream.Version() >= 2 && Stream.ReadBool();
}

void TnxSqlFullTextSearchFactor::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FExpr.get());
  Stream.WriteBool(FNegated);
  // Layout 2 (GetVersion) only with a prefix search: other streams stay as they were.
  if (FStartsWith) Stream.WriteBool(true);
}

nxString TnxSqlFullTextSearchFactor::ToString() const {
  // The text opens with a space, or " NOT " when negated, then "STARTS WITH " for a prefix search
  // and the expression's text.
  nxString s = FNegated ? u" NOT " : u" ";
  if (FStartsWith) s += u"STARTS WITH ";
  return s + (FExpr ? FExpr->ToString() : nxString());
}

void TnxSqlFullTextSearchFactor::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                          bool IncludeNested) {
  // The factor is reported before its expression, in pre-order.
  Callback(this, UserData);
  if (FExpr) FExpr->Traverse(Callback, UserData, IncludeNested);
}

// ===================================================================== term

TnxSqlFullTextSearchTerm::~TnxSqlFullTextSearchTerm() { Clear(); }

TnxSqlFullTextSearchFactor* TnxSqlFullTextSearchTerm::AddFactor(TnxSqlFullTextSearchFactor* aFactor) {
  // The vector takes ownership; the pointer is handed back to the caller unchanged.
  Factors.emplace_back(aFactor);
  return aFactor;
}

void TnxSqlFullTextSearchTerm::Clear() {
  Factors.clear();
}

bool TnxSqlFullTextSearchTerm::Simplify(TnxSqlContext* Context) {
  // Stops at the first factor whose Simplify reports true; later factors are not visited in that
  // call.
  for (TnxSqlFullTextSearchFactor* f : nxOwnedItems(Factors))
    if (f->Simplify(Context)) return true;
  return false;
}

void TnxSqlFullTextSearchTerm::Unbind() {
  for (TnxSqlFullTextSearchFactor* f : nxOwnedItems(Factors)) f->Unbind();
}

TnxFieldType TnxSqlFullTextSearchTerm::GetType(TnxSqlContext*) {
  nxAssertionFailed("full-text search term has no type", kModule, __LINE__);
}

void TnxSqlFullTextSearchTerm::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlFullTextSearchTerm>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // Self-assignment returns early, since Clear would otherwise free the very factors about to be
  // copied.
  if (s == this) return;
  Clear();
  for (const TnxSqlFullTextSearchFactor* f : nxOwnedItems(s->Factors))
    AddFactor(static_cast<TnxSqlFullTextSearchFactor*>(f->Clone(this)));
}

TnxSqlNode* TnxSqlFullTextSearchTerm::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlFullTextSearchTerm>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlFullTextSearchTerm::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlFullTextSearchTerm>(ANode);
  // Factors are compared position by position, so the same factors in another order do not match.
  if (!o || o->Factors.size() != Factors.size()) return false;
  for (std::size_t i = 0; i < Factors.size(); ++i)
    if (!NodesIdentical(Factors[i].get(), o->Factors[i].get())) return false;
  return true;
}

void TnxSqlFullTextSearchTerm::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  // The count is read with kMinNodeBytes as the smallest size of each node that follows it.
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) AddFactor(containsRead<TnxSqlFullTextSearchFactor>(Stream, this));
}

void TnxSqlFullTextSearchTerm::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // Layout: factor count as Int, then each factor as a node, the order LoadFromStream reads back.
  Stream.WriteInt(std::int32_t(Factors.size()));
  for (const TnxSqlFullTextSearchFactor* f : nxOwnedItems(Factors)) Stream.WriteNode(f);
}

nxString TnxSqlFullTextSearchTerm::ToString() const {
  nxString s;
  for (std::size_t i = 0; i < Factors.size(); ++i) {
    // "AND " goes only between factors, never before the first.
    if (i > 0) s += u"AND ";
    s += Factors[i]->ToString();
  }
  return s;
}

void TnxSqlFullTextSearchTerm::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                        bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlFullTextSearchFactor* f : nxOwnedItems(Factors)) f->Traverse(Callback, UserData, IncludeNested);
}

// ================================================================ predicate

TnxSqlCPContains::~TnxSqlCPContains() { TnxSqlCPContains::Clear(); }

TnxSqlFullTextSearchTerm* TnxSqlCPContains::AddTerm(TnxSqlFullTextSearchTerm* aTerm) {
  Terms.emplace_back(aTerm);
  return aTerm;
}

nxString TnxSqlCPContains::IndexNameStr() const {
  return FIndexName.Get();
}

void TnxSqlCPContains::SetIndexNameStr(const nxString& aValue) {
  FIndexName.Set(aValue);
}

void TnxSqlCPContains::Clear() {
  Terms.clear();
}

void TnxSqlCPContains::GetValue(TnxSqlContext*, Variant& Value) {
  // Only a row builder that set nxSqlCurrentContainsSearch to this predicate may evaluate it;
  // evaluation under any other current search, or none, raises.
  if (nxSqlCurrentContainsSearch != this)
    throw EnxInternalSQLException(u"CONTAINS cannot be called in this context");
  // The row builder hands over exactly the rows the search found.
  Value = Variant(true);
}

bool TnxSqlCPContains::Simplify(TnxSqlContext* Context) {
  // Stops at the first term whose Simplify reports true; later terms are not visited in that call.
  for (TnxSqlFullTextSearchTerm* t : nxOwnedItems(Terms))
    if (t->Simplify(Context)) return true;
  return false;
}

void TnxSqlCPContains::Unbind() {
  for (TnxSqlFullTextSearchTerm* t : nxOwnedItems(Terms)) t->Unbind();
}

void TnxSqlCPContains::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPContains>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // Self-assignment returns early so Clear cannot free the terms about to be copied; the index
  // name is copied as a plain string.
  if (s == this) return;
  Clear();
  SetIndexNameStr(s->IndexNameStr());
  for (const TnxSqlFullTextSearchTerm* t : nxOwnedItems(s->Terms)) AddTerm(static_cast<TnxSqlFullTextSearchTerm*>(t->Clone(this)));
}

TnxSqlNode* TnxSqlCPContains::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPContains>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlCPContains::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPContains>(ANode);
  // Index names compare ignoring case; terms must then match pairwise in order.
  if (!o || platform::compareFoldCase(IndexNameStr(), o->IndexNameStr()) != 0 || o->Terms.size() != Terms.size())
    return false;
  for (std::size_t i = 0; i < Terms.size(); ++i)
    if (!NodesIdentical(Terms[i].get(), o->Terms[i].get())) return false;
  return true;
}

void TnxSqlCPContains::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  // Layout: LString index name, Int term count, then each term as a node.
  SetIndexNameStr(Stream.ReadLString());
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) AddTerm(containsRead<TnxSqlFullTextSearchTerm>(Stream, this));
}

void TnxSqlCPContains::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(IndexNameStr());
  Stream.WriteInt(std::int32_t(Terms.size()));
  for (const TnxSqlFullTextSearchTerm* t : nxOwnedItems(Terms)) Stream.WriteNode(t);
}

nxString TnxSqlCPContains::ToString() const {
  nxString s = u"CONTAINS(" + IndexNameStr() + u",";
  for (std::size_t i = 0; i < Terms.size(); ++i) {
    // "OR " goes only between terms, after the comma that follows the index name.
    if (i > 0) s += u"OR ";
    s += Terms[i]->ToString();
  }
  return s + u")";
}

void TnxSqlCPContains::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlFullTextSearchTerm* t : nxOwnedItems(Terms)) t->Traverse(Callback, UserData, IncludeNested);
}

// ============================================================= registration

namespace {
// One null-terminated list shared by registration and unregistration, so both walk the same
// classes.
const platform::ClassInfo* const* containsStreamedClasses() {
  static const platform::ClassInfo* const classes[] = {&TnxSqlCPContains::staticClassInfo(),
                                                       &TnxSqlFullTextSearchTerm::staticClassInfo(),
                                                       &TnxSqlFullTextSearchFactor::staticClassInfo(), nullptr};
  return classes;
}
}  // namespace

void nxsqlCondExpContainsRegister() {
  for (const platform::ClassInfo* const* c = containsStreamedClasses(); *c; ++c) RegisterSqlNodeClass(**c);
}
void nxsqlCondExpContainsUnregister() {
  for (const platform::ClassInfo* const* c = containsStreamedClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}
