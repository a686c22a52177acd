// Aggregates: the node of one aggregate call (COUNT, MIN, MAX, SUM, AVG, MED,
// STD, LIST and the three winsorized means, each optionally DISTINCT) and the
// accumulators (counters) the query executor drives per group. Family of the
// module nxsqlCondExp.
//
// Life of a counter: CreateCounter once per execution (from the source field
// or the argument expression), then per group ResetCounters, Update once per
// row, GetAggregateValue at the group's end; DeleteCounter at the end of the
// execution. A DISTINCT aggregate filters repeated values through a value set
// (TnxSqlUniqueVariantList) before they reach the counter.
//
// Arithmetic: SUM and AVG add integer values in 64 bits and raise "Integer
// overflow" rather than wrap; floating values in double; the first decimal
// value switches the counter to exact decimal arithmetic for the rest of the
// group. MED and STD over decimal arguments (BCD and FmtBCD) keep decimals.
//
// Ownership: the node owns its argument, counter and value set; the source
// field and source expression are not owned.
//
// Node stream (version 1): Int function code, Bool DISTINCT, Bool argument
// present, then the argument node when present.
//
// Thread safety: as every expression node, one thread per tree.
#pragma once

#include <cstdint>
#include <vector>

#include "nxllList.h"
#include "nxllOwners.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpHash.h"

class TnxSqlFieldProxy;
class TnxSqlNodeList;
class TnxSqlSelectBase;

enum TnxSQLAggFunction : std::int32_t {
  agCount = 0,
  agMin = 1,
  agMax = 2,
  agSum = 3,
  agAvg = 4,
  agMed = 5,
  agSTD = 6,
  agList = 7,
  agWinsorizedMean = 8,
  agWinsorizedMeanTop = 9,
  agWinsorizedMeanBottom = 10,
};
inline constexpr std::int32_t nxSqlAggFunctionCount = 11;

// "COUNT", "MIN", ... by code.
const char16_t* nxSqlAggFunctionName(TnxSQLAggFunction aFunction);

// ---------------------------------------------------------------- counters

// The accumulator base: every result operation raises "Not implemented"
// unless the subclass provides it. FCount counts every value given to Add
// or Increment.
class TAggCounter : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TAggCounter() = default;
  ~TAggCounter() override = default;
  TAggCounter(const TAggCounter&) = delete;
  TAggCounter& operator=(const TAggCounter&) = delete;
  void beforeDestruction() override;

  virtual platform::Variant MaxValue();
  virtual platform::Variant MinValue();
  virtual platform::Variant SumValue();
  virtual platform::Variant AvgValue();
  virtual platform::Variant MedianValue();
  virtual platform::Variant WinsorizedMeanValue();
  virtual platform::Variant StdDevValue();
  virtual nxString ListValue();
  virtual void Add(const platform::Variant& Value) = 0;
  virtual void Increment();
  virtual void Reset();

  std::int64_t FCount = 0;
  bool FDistinct = false;
  // Names the aggregate in overflow messages.
  nxString FText;
};

class TAggCounterCount : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  void Add(const platform::Variant& Value) override;
  void Increment() override;
  void Reset() override;
};

class TAggCounterMin : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  platform::Variant MinValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  platform::Variant FMin;
};

class TAggCounterMax : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  platform::Variant MaxValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  platform::Variant FMax;
};

class TAggCounterSum : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  platform::Variant SumValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  // Every summed value was an integer kind (and none was decimal).
  bool IntegerOnly() const { return !FSumAsVariant && FHasInteger && !FHasFloat; }
  // Add of an integer or a double value read without a Variant; False
  // (nothing counted) in decimal mode, where only Add sums.
  bool AddInteger(std::int64_t aValue) {
    if (FSumAsVariant) return false;
    ++FCount;
    FSumInteger += aValue;
    FHasInteger = true;
    return true;
  }
  bool AddDouble(double aValue) {
    if (FSumAsVariant) return false;
    ++FCount;
    FSum = nxSqlFloatSum(FSum, aValue);
    FHasFloat = true;
    return true;
  }

  bool FSumAsVariant = false;
  double FSum = 0;
  // Exact: no count of 64-bit integers a counter meets outgrows it, so a sum
  // that passes the 64-bit range on its way and comes back keeps its units.
  __int128 FSumInteger = 0;
  bool FHasInteger = false;
  bool FHasFloat = false;
  platform::Variant FSumVariant;
};

class TAggCounterAvg : public TAggCounterSum {
  PL_CLASS_INFO_DECL()
 public:
  platform::Variant SumValue() override { return TAggCounter::SumValue(); }
  platform::Variant AvgValue() override;
};

class TAggCounterMed : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  platform::Variant MedianValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  std::vector<double> Values;
};

class TAggCounterMedVar : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  platform::Variant MedianValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  std::vector<platform::Variant> Values;
};

// Decimal values are kept as the doubles nearest to them (there is no
// decimal form of this counter).
class TAggCounterWinsorizedMean : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  TAggCounterWinsorizedMean(bool aNotTop, bool aNotBottom) : NotTop(aNotTop), NotBottom(aNotBottom) {}
  platform::Variant WinsorizedMeanValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  bool NotTop;
  bool NotBottom;
  std::vector<double> Values;
};

class TAggCounterStd : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  platform::Variant StdDevValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  double FSum = 0;
  std::vector<double> Values;
};

class TAggCounterStdVar : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  TAggCounterStdVar();
  platform::Variant StdDevValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  platform::Variant FSum;
  std::vector<platform::Variant> Values;
};

class TAggCounterList : public TAggCounter {
  PL_CLASS_INFO_DECL()
 public:
  nxString ListValue() override;
  void Add(const platform::Variant& Value) override;
  void Reset() override;
  TnxOwned<TnxFastStringListIC> StringValues;  // created on first use
};

// ---------------------------------------------------------------- the node

class TnxSqlAggregate : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlAggregate() override;

  TnxSQLAggFunction AgFunction() const { return FAgFunction; }
  void SetAgFunction(TnxSQLAggFunction aFunction) { FAgFunction = aFunction; }
  bool Distinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }
  TnxSqlSimpleExpression* SimpleExpression() const { return FSimpleExpression.get(); }
  // Takes the argument over (the old one is freed); nil for COUNT(*).
  void SetSimpleExpression(TnxSqlSimpleExpression* aExpression);
  TAggCounter* Counter() const { return FCounter.get(); }
  TnxSqlUniqueVariantList* ValueList() const { return FValueList.get(); }
  TnxSqlFieldProxy* SourceField() const { return FSourceField; }
  TnxSqlSimpleExpression* SourceExpression() const { return FSourceExpression; }

  // ---- accumulation (the executor's protocol)
  void CreateCounter(TnxSqlFieldProxy* aSourceField);
  // The field holds the argument in another type (the grouping table keeps
  // AVG's argument as a double); the result is typed by aArgumentType.
  void CreateCounter(TnxSqlFieldProxy* aSourceField, TnxFieldType aArgumentType);
  void CreateCounter(TnxSqlSimpleExpression* aSourceExpression, TnxSqlContext* Context);
  void DeleteCounter();
  // Exchanges the counter and value set with aCounter and aValues: groups
  // accumulated side by side each keep their own and lend them in turn.
  void SwapCounter(TnxOwned<TAggCounter>& aCounter, TnxOwned<TnxSqlUniqueVariantList>& aValues);
  void ResetCounters();
  // While set, this aggregate accumulates nothing and answers aPrimary's
  // value: the grouping found them equal (same function, DISTINCT and
  // argument), so one counter serves both. nil ends the sharing.
  void ShareValueOf(TnxSqlAggregate* aPrimary) { FSharedWith = aPrimary; }
  TnxSqlAggregate* SharedWith() const { return FSharedWith; }
  void Update(TnxSqlContext* Context) { UpdateWith(Context, FCounter.get(), FValueList.get()); }
  // Update into a counter and value set of a group kept aside (as if
  // SwapCounter had lent them): groups accumulated side by side feed their
  // own without an exchange per row.
  void UpdateWith(TnxSqlContext* Context, TAggCounter* aCounter, TnxSqlUniqueVariantList* aValues);
  // The rows this thread's aggregates read on the typed road (the tests
  // compare it with the Variant road).
  static std::int64_t TypedUpdates();
  void GetAggregateValue(platform::Variant& Result);
  void AddAggregate(TnxSqlNodeList* Target);
  // Marks Select (nil: the SELECT owning this node) as having aggregates.
  void FlagAggregate(TnxSqlSelectBase* Select);

  // ---- types and presentation
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context);
  nxString GetTitle(bool Qualified);
  nxString ToString() const override;
  bool ValidType(TnxFieldType aType) const;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);

  // ---- questions answered by the argument
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsColumnRefExpr();
  bool IsOuterAggregate(TnxSqlContext* Context);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();

  // The factor's value: the group's result.
  void GetValue(TnxSqlContext* Context, platform::Variant& Value);

  // ---- node protocol
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  bool IsAggregate(bool) override { return true; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  // Frees any old counter and makes the one for the function over aType.
  void NewCounter(TnxFieldType aType, const TnxLocaleDescriptor* aLocale, bool aValueSet);
  // The source field's kind when Update reads it where it stands in its
  // record (COUNT, SUM and AVG without DISTINCT over a stored column of a
  // plain kind); None: through a Variant.
  enum class TypedSource : std::uint8_t { None, Present, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, Single, Double };
  void ChooseTypedSource(TnxSqlFieldProxy* aSourceField);
  // The typed road's Update; False: the Variant road must read the row.
  bool UpdateTyped(TnxSqlContext* Context, TAggCounter* aCounter);

  TnxSQLAggFunction FAgFunction = agCount;
  TnxOwned<TnxSqlSimpleExpression> FSimpleExpression;
  bool FDistinct = false;
  TnxOwned<TAggCounter> FCounter;
  TnxOwned<TnxSqlUniqueVariantList> FValueList;
  TnxSqlFieldProxy* FSourceField = nullptr;         // not owned
  TnxSqlSimpleExpression* FSourceExpression = nullptr;  // not owned
  bool FIntegerAverage = false;  // AVG typed as its integer argument
  platform::Variant FRowValue;   // the current row's value
  TnxSqlAggregate* FSharedWith = nullptr;  // not owned
  TypedSource FTypedSource = TypedSource::None;
  TnxSqlNativeFieldAccess FTypedAccess;
  // The counters' title, made once per execution (DeleteCounter forgets it):
  // groups accumulated side by side make a counter each.
  nxString FCounterTitle;
  bool FCounterTitled = false;
};

// Registers TnxSqlAggregate for node streaming (module start-up).
void nxsqlCondExpAggregateRegister();
void nxsqlCondExpAggregateUnregister();
