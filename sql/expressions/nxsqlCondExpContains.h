// The full-text CONTAINS predicate: CONTAINS(index, search), the search an
// OR list of terms, each term an AND list of factors, each factor a value
// expression with NOT and STARTS WITH (prefix search). Family of the module
// nxsqlCondExp.
//
// The node only describes the search. The row builder of a SELECT finds it
// with GetContainsPrimary, sets nxSqlCurrentContainsSearch of its thread to
// it while it feeds the matching rows, and restores the previous value
// afterwards. Evaluated on any thread whose current search is not this very
// predicate, it raises "CONTAINS cannot be called in this context".
//
// Node stream (versions of each node's layout):
//   predicate (1): LString index name, Int term count, each term as a node;
//   term (1):      Int factor count, each factor as a node;
//   factor (1):    the expression as a node, Bool NOT;
//   factor (2):    as version 1, then Bool STARTS WITH (written only when set,
//                  so a stream without a prefix search is unchanged).
//
// Ownership: the predicate owns its terms, a term its factors, a factor its
// expression. Thread safety: a tree is used by one thread at a time; the
// current search is per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "nxsqlCondExpCond.h"
#include "nxllOwners.h"

class TnxSqlSimpleExpression;
class TnxSqlCPContains;

// The predicate whose search the calling thread's row builder applies; nil
// otherwise.
extern thread_local TnxSqlCPContains* nxSqlCurrentContainsSearch;

class TnxSqlFullTextSearchFactor : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlFullTextSearchFactor() override;

  TnxSqlSimpleExpression* Expr() const { return FExpr.get(); }
  // Takes aExpr over (the old one is freed).
  void SetExpr(TnxSqlSimpleExpression* aExpr);
  bool Negated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  bool StartsWith() const { return FStartsWith; }
  void SetStartsWith(bool aValue) { FStartsWith = aValue; }

  bool Simplify(TnxSqlContext* Context);
  void Unbind();

  std::int32_t GetVersion() const override { return FStartsWith ? 2 : 1; }
  std::int32_t GetDecimals(TnxSqlContext*) override { return 0; }
  std::int32_t GetSize(TnxSqlContext*) override { return 0; }
  // A search factor has no type: asking is an internal error.
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FExpr;
  bool FNegated = false;
  bool FStartsWith = false;
};

class TnxSqlFullTextSearchTerm : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlFullTextSearchTerm() override;

  // Takes aFactor over.
  TnxSqlFullTextSearchFactor* AddFactor(TnxSqlFullTextSearchFactor* aFactor);
  std::int32_t FactorCount() const { return std::int32_t(Factors.size()); }
  TnxSqlFullTextSearchFactor* Factor(std::int32_t aIndex) const { return Factors[std::size_t(aIndex)].get(); }
  // Frees all factors.
  void Clear();
  bool Simplify(TnxSqlContext* Context);
  void Unbind();

  std::int32_t GetDecimals(TnxSqlContext*) override { return 0; }
  std::int32_t GetSize(TnxSqlContext*) override { return 0; }
  // A search term has no type: asking is an internal error.
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  std::vector<TnxOwned<TnxSqlFullTextSearchFactor>> Factors;
};

class TnxSqlCPContains : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPContains() override;

  // Takes aTerm over.
  TnxSqlFullTextSearchTerm* AddTerm(TnxSqlFullTextSearchTerm* aTerm);
  std::int32_t TermCount() const { return std::int32_t(Terms.size()); }
  TnxSqlFullTextSearchTerm* Term(std::int32_t aIndex) const { return Terms[std::size_t(aIndex)].get(); }
  // The unquoted token text when the name came from a statement text, else
  // the kept string.
  nxString IndexNameStr() const;
  // A different name drops the token and is kept as a string.
  void SetIndexNameStr(const nxString& aValue);
  PTokenRecord IndexName() const { return FIndexName.Tok; }
  void SetIndexName(PTokenRecord aToken) { FIndexName.Tok = aToken; }

  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  void Clear() override;
  bool DependsOn(TnxSqlContext*, TnxSqlTableProxy*) override { return false; }
  nxString GetTitle(bool) override { return u"CONTAINS"; }
  // True on the thread whose current search this predicate is; raises elsewhere.
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool IsValidFilterStatement() override { return false; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext*) override {}

  TnxSqlNode* GetContainsPrimary() override { return this; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxSqlNameRef FIndexName;
  std::vector<TnxOwned<TnxSqlFullTextSearchTerm>> Terms;
};

// Registration of the three node classes for the node stream (module start-up).
void nxsqlCondExpContainsRegister();
void nxsqlCondExpContainsUnregister();
