// The predicates x [NOT] LIKE p [ESCAPE e] [IGNORE CASE] and
// x [NOT] SIMILAR TO p [IGNORE CASE]. Family of the module nxsqlCondExp.
//
// LIKE compiles its pattern into a fixed lead, a fixed trail and the
// floating parts between the "%" signs, with "_" positions as masks, and
// matches without backtracking: lead and trail are anchored, each floating
// part is placed left-most after the previous one. The escape character
// makes the next character literal (scanned from the left; an escape at the
// very end stays a literal). IGNORE CASE upper-cases pattern and text under
// their locales; comparison is by UTF-16 code unit.
//
// A fixed-length subject (CHARACTER(n)) loses its trailing blanks before
// matching, unless it is blank only; leading blanks stay.
//
// SIMILAR TO searches the subject anywhere with the pattern as a regular
// expression as written; a pattern that does not compile, or a match that
// exceeds the search limits, is the statement's error.
//
// NULL subject, pattern or escape: the predicate is NULL.
//
// Node stream (version 1): LIKE: optional escape node, Bool IGNORE CASE,
// Bool NOT, pattern node, subject node; SIMILAR: Bool IGNORE CASE, Bool NOT,
// pattern node, subject node.
//
// Thread safety: a tree is evaluated by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nxsqlCondExpCond.h"
#include "nxllOwners.h"
#include "plRegEx.h"

class TnxSqlFieldProxy;

// One part between two "%" signs; Mask is empty when the part has no "_".
struct TnxSqlFloatPattern {
  nxString Pattern;
  nxString Mask;
};

// A compiled LIKE pattern.
class TnxSqlLikePattern {
 public:
  TnxSqlLikePattern(platform::UnicodeStringView aPattern, bool aIgnoreCase, platform::UnicodeStringView aEscape,
                    TnxLocaleDescriptor* aLocale);

  // Whether aValue matches; a byte array raises "Type mismatch". Under
  // IGNORE CASE the text is upper-cased under aLocale.
  bool Find(const platform::Variant& aValue, TnxLocaleDescriptor* aLocale) const;
  // Whether aText (already upper-cased under IGNORE CASE) matches.
  bool Matches(platform::UnicodeStringView aText) const;

  bool MatchAll() const { return FMatchAll; }
  bool FullMask() const { return FFullMask; }
  bool IgnoreCase() const { return FIgnoreCase; }
  const nxString& Lead() const { return FLeadPattern; }
  const nxString& LeadMask() const { return FLeadMask; }
  const nxString& Trail() const { return FTrailPattern; }
  const std::vector<TnxSqlFloatPattern>& FloatPatterns() const { return FFloatPatterns; }
  // The lead up to its first "_": the key prefix of the planner.
  nxString KeyPrefix() const;

  // Compilations since start (test hook).
  static std::int64_t CompileCount();

 private:
  nxString FSearchPattern;
  nxString FLeadPattern, FLeadMask;
  nxString FTrailPattern, FTrailMask;
  std::vector<TnxSqlFloatPattern> FFloatPatterns;
  bool FFullMask = false;
  bool FMatchAll = false;
  bool FIgnoreCase = false;
};

// Common operands and answers of LIKE and SIMILAR TO.
class TnxSqlCPPattern : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPPattern() override;

  TnxSqlSimpleExpression* SimpleExp() const { return FSimpleExp.get(); }
  bool IgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool aValue) { FIgnoreCase = aValue; }
  bool Negated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  bool Padded() const { return FPadded; }
  // Each takes the node over (the old one is freed).
  void SetSimpleExp(TnxSqlSimpleExpression* aExp);
  void SetPatternExp(TnxSqlSimpleExpression* aExp);

  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext* aContext) override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  // ---- planner answers
  // The subject is a column of aTableName and no other operand is a column.
  bool IsRelationOnlyTo(const nxString& aTableName) override;
  bool IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool IsConstantFilterOnTable(TnxSqlContext* Context, TnxSqlTableProxy* Table) override {
    return IsConstantFilterOn(Context, Table);
  }
  bool IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table, nxString& aColumnName) override;

 protected:
  // The subject type check shared by both; aMessage has one %s for the type.
  void CheckSubjectType(TnxSqlContext* Context, const char16_t* aMessage);
  virtual TnxSqlSimpleExpression* EscapeOperand() const { return nullptr; }
  void CopyOperands(const TnxSqlCPPattern& aSource);
  bool SameOperands(const TnxSqlCPPattern& aOther) const;
  // A parameter marker somewhere in aExp.
  static bool HasParameter(TnxSqlSimpleExpression* aExp);

  TnxOwned<TnxSqlSimpleExpression> FSimpleExp;
  TnxOwned<TnxSqlSimpleExpression> FPatternExp;
  bool FIgnoreCase = false;
  bool FNegated = false;
  bool FPadded = false;
  bool HasParam = false;
};

class TnxSqlCPLike : public TnxSqlCPPattern {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCPPattern::TnxSqlCPPattern;
  ~TnxSqlCPLike() override;

  TnxSqlSimpleExpression* EscapeExp() const { return FEscapeExp.get(); }
  void SetEscapeExp(TnxSqlSimpleExpression* aExp);
  // The compiled pattern while it is kept (nil otherwise).
  const TnxSqlLikePattern* LikePattern() const { return FLikePattern.get(); }

  void CheckType(TnxSqlContext* Context) override;
  void Clear() override;
  nxString GetTitle(bool) override { return u"LIKE"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool RequiresTableScan(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

  // The key relation of the subject's column of Table: (roBeginsWith, prefix)
  // or (roEQ, whole pattern), negated under NOT; False without a prefix.
  bool IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                    TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                    bool RaiseExceptions) override;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

 protected:
  TnxSqlSimpleExpression* EscapeOperand() const override { return FEscapeExp.get(); }

 private:
  // Compiles from the current pattern and escape values; False when either is NULL.
  bool Compile(TnxSqlContext* Context);
  bool PatternIsConstant(TnxSqlContext* Context);
  TnxLocaleDescriptor* SubjectLocale(TnxSqlContext* Context);

  TnxOwned<TnxSqlSimpleExpression> FEscapeExp;
  TnxOwned<TnxSqlSimpleExpression> FArgExpression;  // the key prefix literal
  std::unique_ptr<TnxSqlLikePattern> FLikePattern;
  TnxLocaleDescriptor* SimpleExpLocaleDesc = nullptr;
  TnxIntfPtr<InxLifetimeMonitorRef> SimpleExpLocaleDescLifetimeMonitor;
};

class TnxSqlCPSimilar : public TnxSqlCPPattern {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCPPattern::TnxSqlCPPattern;
  ~TnxSqlCPSimilar() override;

  void CheckType(TnxSqlContext* Context) override;
  void Clear() override;
  nxString GetTitle(bool) override { return u"SIMILAR"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool RequiresTableScan(TnxSqlContext*) override { return true; }
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  // Never a key range.
  bool IsRelationTo(TnxSqlContext*, TnxSqlTableProxy*, TnxSqlFieldProxy*&, TnxSqlRelOp&, TnxSqlNode*& ArgExpression,
                    bool&, bool&, bool) override {
    ArgExpression = nullptr;
    return false;
  }
  // The cached expression of a constant pattern (nil otherwise).
  const platform::RegEx* RegEx() const { return FRegEx.get(); }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

 private:
  std::unique_ptr<platform::RegEx> FRegEx;
};

void nxsqlCondExpLikeRegister();
void nxsqlCondExpLikeUnregister();
