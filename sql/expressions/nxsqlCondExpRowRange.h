// Key relations: condition factors of the form column relop value matched to
// the leading segments of one index, made by the planner for a row source.
// Family of the module nxsqlCondExp.
//
// Thread safety: used only by the thread executing the statement.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "nxsqlCondExpCond.h"
#include "nxllOwners.h"
#include "nxsqlProxiesTable.h"

class TnxSqlContext;
class TnxSqlFieldProxy;
class TnxList;
class TnxSqlSelectBase;

// One index segment restricted by a relation (and maybe bounded from the
// other side by a second one).
struct TnxSqlKeyRelationSegmentData {
  TnxSqlRelOp RelationOperator = roNone;
  bool RelationKeyIsCaseInsensitive = false;
  bool RelationKeyFieldIsAlpha = false;
  bool RelationKeyIndexAsc = false;
  TnxSqlNode* ArgExpression = nullptr;  // not owned
  TnxSqlFieldProxy* RelationField = nullptr;
  bool SameCase = false;
  bool IsNullTest = false;  // IS NULL: a NULL value is a real key value
  TnxSqlCondFactor* RelationB = nullptr;  // not owned
  TnxSqlRelOp RelationOperatorB = roNone;
  TnxSqlNode* ArgExpressionB = nullptr;  // not owned
  bool SameCaseB = false;
  // The key field's text order (TnxSqlIndexSegmentInfo): bounds that do not
  // keep it are left to the factors.
  bool ByteOrderedText = false;
  bool AsciiBoundsKeepOrder = false;
};

class TnxSqlKeyRelation {
 public:
  TnxSqlCondFactor* FCondF = nullptr;  // not owned
  nxString FIndexName;
  std::int32_t FRelationKeyFieldCount = 0;
  bool FRelationKeyIsUnique = false;
  std::int32_t FDepIndex = -1;

  // A zeroed segment appended as the bottom one.
  TnxSqlKeyRelationSegmentData& AddSegment();
  // "Index out of range" outside 0 .. count-1.
  TnxSqlKeyRelationSegmentData& Segment(std::int32_t Index) {
    if (std::uint32_t(Index) >= SegmentData.size()) OutOfRange();
    return SegmentData[std::size_t(Index)];
  }
  const TnxSqlKeyRelationSegmentData& Segment(std::int32_t Index) const {
    if (std::uint32_t(Index) >= SegmentData.size()) OutOfRange();
    return SegmentData[std::size_t(Index)];
  }
  std::int32_t RelationFieldCount() const { return std::int32_t(SegmentData.size()); }
  TnxSqlKeyRelationSegmentData* BottomSegment() { return SegmentData.empty() ? nullptr : &SegmentData.back(); }

  // Leading segments compared with = or IN.
  std::int32_t EqualKeyDepth() const;
  // The last segment is bounded on both sides.
  bool ClosedSegment() const;
  // The last segment is compared with = or IN.
  bool UniqueValue() const;
  // The first segment's value is a constant or a parameter (every item of a list).
  bool StartsWithLiterals(TnxSqlContext* Context) const;
  static bool IsEqual(const TnxSqlKeyRelationSegmentData& Segment1, const TnxSqlKeyRelationSegmentData& Segment2);

 private:
  [[noreturn]] static void OutOfRange();

  std::deque<TnxSqlKeyRelationSegmentData> SegmentData;  // stable references
};

// What one walk of a row range writes: the key values of the range it
// sets, the constant filters a run attached to the source (freed with
// their factors), and how many reads it started (one per IN value).
struct TnxSqlRowRangeRun {
  TnxSqlRowRangeRun() = default;
  TnxSqlRowRangeRun(TnxSqlRowRangeRun&&) = default;
  ~TnxSqlRowRangeRun() { SetGlobalFilters(nullptr); }

  TnxList* GlobalFilters() const { return FGlobalList.get(); }
  // Frees the old list with its factors and takes aList over.
  void SetGlobalFilters(TnxList* aList);
  // Frees the list's factors; the empty list stays for the next walk.
  void ClearGlobalFilters();

  TnxSqlVariantArray PrimaryValues;
  TnxSqlVariantArray SecondaryValues;
  std::int32_t IterateCalled = 0;

 private:
  TnxOwned<TnxList> FGlobalList;  // with its factors
};

// One table of a join: read through an index range from its key relation, or
// whole with filters. A plan's range is only read by a run: what a walk
// writes is the run's (TnxSqlRowRangeRun).
class TnxSqlRowRange : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlRowRange(TnxSqlTableProxy* aTable);
  ~TnxSqlRowRange() override;
  TnxSqlRowRange(const TnxSqlRowRange&) = delete;
  TnxSqlRowRange& operator=(const TnxSqlRowRange&) = delete;

  // Table, key relation reference, outer flag and opposite table.
  void Assign(const TnxSqlRowRange& Source);

  TnxSqlTableProxy* Table() const { return FTable; }
  // The query whose join expression opened this table as an operand (by
  // name); nil for every other table.
  TnxSqlSelectBase* JoinQuery() const { return FJoinQuery; }
  void SetJoinQuery(TnxSqlSelectBase* aQuery) { FJoinQuery = aQuery; }
  TnxSqlKeyRelation* KeyRelation() { return FKeyRelation.get(); }
  const TnxSqlKeyRelation* KeyRelation() const { return FKeyRelation.get(); }
  // Takes aRelation over (the old one is freed).
  void SetKeyRelation(TnxSqlKeyRelation* aRelation);

  // The walk reads a range of its key relation's index, not the table with
  // filters: a run's filters for this table go unread.
  bool WalksKeyRange() const;
  // Walks the table's current range, each record read where the cursor
  // lends it (TnxSqlTableProxy::IterateLent).
  void Iterate(void* Cookie, bool ReadReversed, const TnxSqlTableIterator& Iterator) const;
  // Reads the table's records (the key range, or the whole table with
  // aRun's filters), calling aStep per record until it answers False.
  void ApplyRange(TnxSqlContext* Context, TnxSqlRowRangeRun& aRun, const TnxSqlTableIterator& aStep, void* aCookie,
                  bool ReadReversed) const;
  // Turns equality filters (and one range filter) into a range of the index
  // with the most usable segments; False when none. aLog, when given, takes
  // the plan log's lines of the choice; aExact, when given, whether the
  // range stands for all the filters (they need no test per record).
  bool ApplyFilterRange(TnxSqlContext* Context, TnxSqlTableProxy* Source, TnxList* JoinFilters,
                        const std::function<void(const nxString&)>& aLog = {}, bool* aExact = nullptr) const;
  // For a table of a join expression whose query's WHERE is one AND-term:
  // adds to FilterList a clone of every factor of that term that filters
  // one of the table's columns by constants (no context variables).
  void GetGlobalFilter(TnxSqlContext* Context, TnxList* FilterList) const;

  const void* FKeyRelationRef = nullptr;
  void* FRelations = nullptr;
  bool FOuter = false;
  TnxSqlTableProxy* FOpposite = nullptr;
  std::int64_t fEstimatedRangeCount = 0;

 private:
  void IterateInList(TnxSqlContext* Context, TnxSqlRowRangeRun& aRun, const TnxSqlTableIterator& aStep,
                     void* aCookie, bool ReadReversed) const;
  void IterateKeyRange(TnxSqlContext* Context, TnxSqlRowRangeRun& aRun, const TnxSqlTableIterator& aStep,
                       void* aCookie, bool ReadReversed) const;
  // Sets [aValue, aValue] on the single segment and walks it.
  void IterateOneValue(TnxSqlRowRangeRun& aRun, const platform::Variant& aValue, const TnxSqlTableIterator& aStep,
                       void* aCookie, bool ReadReversed) const;
  // Counts the read in aRun and walks the current range.
  void IterateCounted(TnxSqlRowRangeRun& aRun, void* aCookie, bool ReadReversed,
                      const TnxSqlTableIterator& aStep) const;

  TnxSqlTableProxy* FTable;
  TnxSqlSelectBase* FJoinQuery = nullptr;
  std::unique_ptr<TnxSqlKeyRelation> FKeyRelation;  // a plain class: not made by create<T>
};

// Called for every joined row; answers True to go on. A two-word delegate
// (code and object): the join loops call it once per combination.
struct TnxSqlRowBuilderCallback {
  bool (*Code)(void* aSelf, void* aUserData) = nullptr;
  void* Self = nullptr;
  explicit operator bool() const { return Code != nullptr; }
  bool operator()(void* aUserData) const { return Code(Self, aUserData); }
};

// A delegate calling aFunctor with the user data. REQUIRES: aFunctor
// outlives the delegate (a temporary lives to the end of the call it is
// passed to).
template <class F>
TnxSqlRowBuilderCallback nxSqlRowCallback(F&& aFunctor) {
  using Fn = std::remove_reference_t<F>;
  return {[](void* aSelf, void* aUserData) { return static_cast<bool>((*static_cast<Fn*>(aSelf))(aUserData)); },
          const_cast<void*>(static_cast<const void*>(&aFunctor))};
}

// The row sources of one AND-term in join order: the last source is the
// outermost loop, source 0 the innermost. A plan's list is read by its runs
// (TnxSqlRowRangeJoin), never written.
class TnxSqlRowRangeList : public TnxObject, public InxSqlRowRangeList {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlRowRangeList(void* aOwner = nullptr) : FOwner(aOwner) {}
  ~TnxSqlRowRangeList() override;
  TnxSqlRowRangeList(const TnxSqlRowRangeList&) = delete;
  TnxSqlRowRangeList& operator=(const TnxSqlRowRangeList&) = delete;

  void Add(TnxSqlRowRange* aSource) { FList.emplace_back(aSource); }
  void Insert(TnxSqlRowRange* aSource) { FList.emplace(FList.begin(), aSource); }
  // Removes without freeing.
  void Delete(std::int32_t Index);
  void Clear();
  std::int32_t Count() const { return std::int32_t(FList.size()); }
  TnxSqlRowRange* GetItem(std::int32_t Index);
  const TnxSqlRowRange* GetItem(std::int32_t Index) const;
  // Fresh sources with the same tables, key relation references, outer
  // flags and opposite tables.
  void Assign(const TnxSqlRowRangeList& Source);

  std::int32_t RangeCount() const override { return Count(); }
  TnxSqlTableProxy* RangeTable(std::int32_t aIndex) const override { return GetItem(aIndex)->Table(); }

  // Some source's key relation was derived from Relation.
  bool RelationUsed(const TnxSqlCondFactor* Relation) const;
  // The first source whose key arguments depend on Table, else -1.
  std::int32_t DependencyExists(TnxSqlContext* Context, TnxSqlTableProxy* Table) const;

 private:
  std::vector<TnxOwned<TnxSqlRowRange>> FList;
  void* FOwner;
};

// The walks of a planned loop's OR terms, one state per source of each:
// kept by the loop's owner from run to run and lent to one run at a time,
// so a run sizes and resets them rather than making them.
using TnxSqlRowRangeWalks = std::vector<std::vector<TnxSqlRowRangeRun>>;

// One run of the nested-loop join of an ordered source list, calling the
// callback for every combination that satisfies the term. The list is only
// read; the walk's level, marks and counters and each source's key values
// and filters (Source) are the run's, so one list serves runs at once.
class TnxSqlRowRangeJoin {
 public:
  explicit TnxSqlRowRangeJoin(const TnxSqlRowRangeList& aSources);
  // The sources' states are aRuns, lent for this run (sized to the list).
  TnxSqlRowRangeJoin(const TnxSqlRowRangeList& aSources, std::vector<TnxSqlRowRangeRun>& aRuns);
  TnxSqlRowRangeJoin(const TnxSqlRowRangeJoin&) = delete;
  TnxSqlRowRangeJoin& operator=(const TnxSqlRowRangeJoin&) = delete;

  const TnxSqlRowRangeList& Sources() const { return FSources; }
  // The run's state of source aIndex ("Index out of range" outside).
  TnxSqlRowRangeRun& Source(std::int32_t aIndex);
  void Join(TnxSqlContext* Context, TnxSqlCondTerm* CondTerm, bool ReadReversed, void* RowBuilder,
            const TnxSqlRowBuilderCallback& Callback);

  std::int64_t FRecordsRead = 0;
  // An outer join: the innermost source gives a NULL row to an outer row
  // none of its records matched.
  bool FOuterJoin = false;
  // The innermost level makes no rows and stops at its first accepted record.
  bool FSkipInner = false;

 private:
  void JoinLevel(TnxSqlContext* Context);
  bool Step(TnxSqlContext* Context);

  const TnxSqlRowRangeList& FSources;
  std::vector<TnxSqlRowRangeRun> FOwnRuns;  // when none are lent
  std::vector<TnxSqlRowRangeRun>& FRuns;    // per source
  std::int32_t FLevel = 0;
  bool FWroteRow = false;
  bool FStopped = false;  // the callback asked to stop: every level ends
  bool FReadReversed = false;
  TnxSqlCondTerm* FCondTerm = nullptr;
  TnxSqlRowBuilderCallback FCreateResultRecord;
  void* FUserData = nullptr;
};
