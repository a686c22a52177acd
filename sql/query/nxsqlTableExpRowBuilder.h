// The row builder of the query nodes: it produces every qualifying
// combination of rows of its sources (one TnxSqlRowRange per FROM item),
// either as a row of the target table or as a call of the owner's loop
// procedure. Family of the module nxsqlTableExp.
//
// Planning and running: each Execute plans first (MakePlan, before any row
// is read) and then runs the plan (RunPlan), which reads its decisions from
// the plan only. The plan (TnxSqlJoinPlan, nxsqlTableExpPlan.h) names the
// strategy and what it runs on; Plan() shows the last one. Strategy order:
// hash join, merge join, nested loop. The first two serve joins of two
// sources whose condition is one AND term of column equalities between them
// plus constant filters (the shape the planner finds once per execution),
// and decline otherwise (or when a nested loop is likely cheaper). The
// nested loop is planned (each OR term over its ordered sources, inner
// sources read by key) when the planner placed a source through a key
// relation, else unplanned (FROM order, each level testing what it can). A
// hash join whose pools cannot be had runs the plan's alternative, planned
// with it (what the planner takes without the hash join).
//
// Limits: Limit -1 means none; the first LimitStart qualifying rows are
// counted but not written; the limit is reached when RecordsWritten >=
// Limit + LimitStart (64-bit signed arithmetic).
//
// Ownership: the builder owns its sources, its record copier, its order
// descriptor and its last plan; the condition, target table and column
// expressions are the owner's. Life: made with
// platform::create<TnxSqlRowBuilder>, freed with platform::TObject::free;
// one builder serves every execution of its owner until the owner unbinds.
//
// Thread safety: used by the thread executing the statement only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlCondExpRowRange.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlProxiesCopier.h"
#include "nxsqlTableExpPlan.h"

class TnxSqlBlock;
class TnxSqlContext;
class TnxSqlDatabaseProxy;
class TnxSqlJoinTableExp;
class TnxSqlOrderByScope;
class TnxSqlSimpleExpression;
class TnxSqlTopKeeper;
class TnxIndexDescriptor;

enum TnxSqlOuterJoinMode : std::uint8_t { jmNone, jmLeft, jmRight, jmFull };

// What one execution of a row build makes: the plan it runs (the kept one,
// or the hash join's alternative once the hash join refused), each side's
// filters cloned and bound to the sources, the loop's level and OR-term
// marks, the record hashes of outer joins and OR terms, the row handlers
// and the records read. Each Execute makes one on its stack (a plan made
// only to be printed makes its own) and it goes when the execution ends:
// nothing a run makes is kept in the builder, so nothing of one run (the
// alternative it took, its filters) reaches the next.
struct TnxSqlRowBuildRun {
  TnxSqlJoinRun Join;
  TnxSqlOuterJoinMode OuterJoinMode = jmNone;
  TnxSqlRowBuilderCallback RowHandler;
  TnxSqlRowBuilderCallback InnerRowHandler;
  std::int64_t RecordRead = 0;
  // The unplanned loop: the level being read (inner 0) and the one AND
  // term it tests factor by factor at the level that completes it (nil:
  // the whole condition at every level, as for OR terms and outer joins).
  std::int32_t Level = 0;
  TnxSqlCondTerm* LevelTerm = nullptr;
  // The planned loop over OR terms: which term runs.
  bool FirstCondTerm = false;
  bool LastCondTerm = false;
  std::unique_ptr<TnxNRecordHash> RecListL, RecListR, DupList;
  std::uint64_t LoopStarted = 0;  // tick at the nested loop's start
};

class TnxSqlRowBuilder : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // REQUIRES: Context is a TnxSqlContext (asserted).
  TnxSqlRowBuilder(TnxSqlContext* Context, TnxSqlNode* aOwnerSelect, TnxSqlJoinTableExp* aOwnerJoin,
                   TnxSqlDatabaseProxy* aDatabase, TnxSqlBlock* aOwnerStatement, TnxSqlCondExp* aCondExp,
                   bool aCopyBlobs, bool aLogFirstPassOnly);
  ~TnxSqlRowBuilder() override;
  TnxSqlRowBuilder(const TnxSqlRowBuilder&) = delete;
  TnxSqlRowBuilder& operator=(const TnxSqlRowBuilder&) = delete;

  // ---- what the owner sets
  TnxSqlRowRangeList* Sources() const { return FSources.get(); }
  TnxSqlTableProxy* TargetTable() const { return FTargetTable; }
  void SetTargetTable(TnxSqlTableProxy* aTable) { FTargetTable = aTable; }
  TnxSqlCondExp* JoinCondition() const { return FJoinCondition; }
  void SetJoinCondition(TnxSqlCondExp* aCond) { FJoinCondition = aCond; }
  // Takes aDescriptor over (the previous one is freed).
  void SetOrderByDescriptor(TnxIndexDescriptor* aDescriptor);
  TnxIndexDescriptor* OrderByDescriptor() const { return fOrderByDescriptor.get(); }
  // Both non-nil (asserted).
  void AddColumnField(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField);
  // A nil expression stores the integer 1.
  void AddColumnExpression(TnxSqlSimpleExpression* SourceExpression, TnxSqlFieldProxy* TargetField);
  void ClearColumnList();
  // Changes with every change of the column list; no two lists of any row
  // builders share one (a list mapped once is known again by it).
  std::uint64_t ColumnListGeneration() const { return FColumnListGeneration; }

  // Produces the rows, planning first unless the kept plan serves these
  // inputs. Without LoopProc each combination becomes a row of the target
  // table. RecordsRead grows by the records read, saturating at
  // 2147483647. The context's generation and records read are restored on
  // every exit.
  void Execute(TnxSqlContext* aContext, bool UseIndex, TnxSqlRowBuilderCallback LoopProc,
               TnxSqlOuterJoinMode OuterJoinMode, void* UserData, std::int32_t& RecordsRead);
  // The plan of an execution with these inputs, made without reading a row
  // and kept for the executions that follow (the planner logs as it decides;
  // it may make an index current and add automatic join indexes). What the
  // planning makes for a run (the side filters) goes when it returns.
  const TnxSqlJoinPlan& MakePlan(TnxSqlContext* aContext, bool UseIndex, TnxSqlRowBuilderCallback LoopProc,
                                 TnxSqlOuterJoinMode OuterJoinMode, void* UserData);

  // ---- planner (nxsqlTableExpPlanner.cpp)
  void Optimize(bool UseIndex);
  void CopyBackKeyRelations();
  bool IsFullyOptimized();
  bool AddJoinIndexes();
  // True when source 2 is the better table to iterate first. Nil filter
  // lists are made (and freed) here.
  bool ChooseDriver(TnxSqlRowRange* Source1, TnxSqlRowRange* Source2, TnxList* Filters1, TnxList* Filters2);
  // The owner SELECT's constant filters on Table1 (and Table2) as clones
  // the lists then own.
  void TransferWhereFilters(TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2, TnxList* Filters1,
                            TnxList* Filters2);
  // Sorts the factors of an AND term of a two-table condition: simple
  // relations between the tables into JoinRelations, constant filters on one
  // table into its filter list unless that table is preserved by Mode (the
  // term's own factors: a user clones them). False, with the position of the
  // factor in FailedFactor, when another factor is met or nothing relates
  // the tables.
  bool SplitJoinTerm(TnxSqlCondTerm* Term, TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2,
                     TnxSqlOuterJoinMode Mode, std::vector<TnxSqlCondFactor*>& JoinRelations,
                     std::vector<TnxSqlCondFactor*>& Filters1, std::vector<TnxSqlCondFactor*>& Filters2,
                     std::int32_t& FailedFactor);
  // An index of Table whose leading segments are the join columns in order
  // (ascending and in the columns' locale and case when RequireAscending);
  // made current when MakeCurrent. Unique: it is unique on exactly them;
  // aName (when given): its name.
  bool FindJoinIndex(TnxSqlTableProxy* Table, const std::vector<TnxSqlFieldProxy*>& JoinColumns,
                     bool RequireAscending, bool MakeCurrent, bool& Unique, nxString* aName = nullptr);
  static bool IsBetterKeyRelation(TnxSqlContext* Context, const TnxSqlKeyRelation& New,
                                  const TnxSqlKeyRelation& Old, nxString* aReason);
  // The keys an automatic join index gets for these candidate columns.
  static std::vector<std::vector<nxString>> SuggestJoinIndexes(const std::vector<nxString>& Columns);
  // The kept plan.
  const TnxSqlJoinPlan& Plan() const { return FPlan; }
  // The plan the current run runs: the kept plan, or while the hash join's
  // alternative runs, that one.
  const TnxSqlJoinPlan& RunningPlan() const { return FRun && FRun->Join.Plan ? *FRun->Join.Plan : FPlan; }
  // How many plans this builder made: once, while its inputs stay the same.
  std::int64_t PlansMade() const { return FPlansMade; }
  // The ordered sources (inner to outer) of OR term aTerm after Optimize.
  const TnxSqlRowRangeList* OrderedSources(std::int32_t aTerm) const { return RunningPlan().Term(aTerm); }
  // "name" or "name (alias)".
  static nxString TableLogName(TnxSqlTableProxy* aTable);

  void LogNormal(const nxString& S);
  void LogVerbose(const nxString& S);
  bool LogsNormal() const;
  bool LogsVerbose() const;
  // The verbose log as a line sink for the filter ranges; empty when off.
  std::function<void(const nxString&)> FilterRangeLog();

  // ---- state the owner reads and sets
  std::int64_t Limit = -1;
  std::int64_t LimitStart = 0;
  std::int64_t RecordsWritten = 0;
  bool LimitReached = false;
  bool ReadReversed = false;
  bool LimitDependsOnMatchingSort = false;
  // Without a limit of its own the writer asks it which rows to write (the
  // owner's, for one fill).
  TnxSqlTopKeeper* TopKeeper = nullptr;
  TnxSqlSortedState SortedState = ssUnordered;
  std::int32_t fCheckedIndex = -1;
  TnxSqlOrderByScope* OrderByScope = nullptr;  // the owner's
  bool OptimizeCalled = false;
  bool NotFirstPass = false;
  TnxSqlNode* ContainsSearch = nullptr;  // the WHERE's CONTAINS predicate: its rows come from the full-text index

 private:
  // Execute's steps (nxsqlTableExpRowBuilder.cpp)
  // What a plan depends on besides the bound tree; a kept plan serves an
  // execution with the same inputs.
  struct PlanInputs {
    bool UseIndex = false;
    TnxSqlOuterJoinMode Mode = jmNone;
    bool LoopProc = false;
    bool UserData = false;
    bool Limited = false;
    bool LimitDependsOnSort = false;
    bool Ordered = false;
    TnxSqlNode* Contains = nullptr;
    bool NoHash = false;
    bool NoMerge = false;
    bool operator==(const PlanInputs&) const = default;
  };
  PlanInputs Inputs(bool UseIndex, bool aLoopProc, TnxSqlOuterJoinMode Mode, void* UserData);
  // MakePlan within the running execution.
  const TnxSqlJoinPlan& PlanRun(TnxSqlContext* aContext, bool UseIndex, TnxSqlRowBuilderCallback LoopProc,
                                TnxSqlOuterJoinMode OuterJoinMode, void* UserData);
  // Frees the running execution's side filters (clones bound to the sources).
  void ReleaseFilterClones();
  // The kept plan serves aInputs: made for them, over the cursors its
  // sources had then, and every index it names still exists.
  bool PlanServes(const PlanInputs& aInputs);
  // An execution's state: mode, context, row handler, counters.
  void StartRun(TnxSqlContext* aContext, TnxSqlRowBuilderCallback LoopProc, TnxSqlOuterJoinMode Mode);
  // The planned hash join's alternative: planned quietly, without adding
  // join indexes, the tables' current indexes as they were.
  void PlanAlternative(bool UseIndex, TnxSqlOuterJoinMode Mode, bool aLoopProc, void* UserData);
  void RunAlternative(bool UseIndex, bool aLoopProc, void* UserData, std::int32_t& RecordsRead);
  // The run's check of the plan's EmptyEnds: True (logged) when a source
  // whose emptiness ends the join has no record.
  bool EmptySideEnds();
  // Each side's constant filters, cloned for this run unless the planning
  // left them.
  void CloneSideFilters();
  void LogParticipants();
  void ResetCounters();
  void MarkOuterSources(TnxSqlOuterJoinMode Mode);
  // Step 4: the first strategy that takes the join (the hash join only
  // when aHash), into FPlan.
  void PlanStrategy(bool UseIndex, TnxSqlOuterJoinMode Mode, bool aLoopProc, void* UserData, bool aHash);
  // A strategy's refusal: logged (normal or verbose) and kept in the plan;
  // False.
  bool Decline(const char16_t* aStrategy, const char16_t* aWhy, bool aNormal);
  // The plan as the verbose log prints it.
  void LogPlan();
  // Steps 6 to 9: the nested loop's plan, with the automatic join indexes
  // it asks for added and planned again, and its output order.
  void PlanNestedLoop(bool UseIndex, TnxSqlOuterJoinMode Mode);
  void RunPlan(bool UseIndex, bool aLoopProc, void* UserData, std::int32_t& RecordsRead);
  void AddSaturated(std::int32_t& RecordsRead) const;
  void LogFinished(std::uint64_t aStarted);

  // nested loop and row output (nxsqlTableExpLoop.cpp): the loop is an
  // operator made per run from the plan it runs (read only) and the run
  // state, with one input per level of the unplanned loop.
  struct NestedLoopOperator;
  void RunNestedLoop(const TnxSqlJoinPlan& aPlan, void* UserData);
  // Result order (nxsqlTableExpLoop.cpp), planned. Whether reading the only
  // source along one of its indexes gives the rows in the ORDER BY's order:
  // in the unplanned loop any index of the table (made current), in the
  // planned loop the index of the source's key relation, whose exact
  // equalities fix their columns. ssReversed: backwards. Written to the plan.
  TnxSqlSortedState MatchOrderIndex();
  TnxSqlSortedState KeyRelationSortedState();
  // aIndex of aTable read forwards or backwards against the ORDER BY keys,
  // past its first aFixedSegments segments and the keys on aFixedFields.
  TnxSqlSortedState IndexOrder(TnxSqlTableProxy* aTable, const nxString& aIndex, std::int32_t aFixedSegments,
                               const std::vector<std::int32_t>& aFixedFields);
  // The global filters of OR term aTerm's ordered sources (the constant
  // WHERE filters on each), logged.
  void AttachGlobalFilters(TnxSqlRowRangeJoin& aJoin);
  // The planned loop's walk states its owner (join or SELECT) keeps in its
  // run state between runs; nil without an owner.
  TnxSqlRowRangeWalks* KeptWalks();
  // The unplanned loop's order of one AND term: a source that a factor
  // holding a sub-query reads alone goes outermost, so that the factor is
  // tested once per row of that source, before the joins that do not need
  // it; FROM order otherwise. Fills the plan's LevelSource (left empty for
  // FROM order).
  void OrderUnplannedLevels(TnxSqlCondTerm* aTerm);
  // The records the CONTAINS search finds in Table, each made current and
  // handed to aRecord (nxsqlTableExpContains.cpp).
  void IterateContains(TnxSqlContext* Context, TnxSqlTableProxy* Table, const std::function<void()>& aRecord);
  bool HandleRow(void* Cookie);
  bool WriteRow(void* Cookie);
  bool LimitHit() const { return Limit >= 0 && RecordsWritten >= Limit + LimitStart; }
  static bool HandleRowThunk(void* aSelf, void* aCookie);
  static bool WriteRowThunk(void* aSelf, void* aCookie);

  // The shape of a two-source join, computed at the first request of an
  // execution (nxsqlTableExpPlanner.cpp).
  const TnxSqlBinaryJoinShape& BinaryJoinShape(TnxSqlOuterJoinMode Mode);
  // The term's constant filters of a shape side, cloned into aList.
  void CloneFilters(const std::vector<TnxSqlCondFactor*>& aFilters, TnxList* aList);
  // Logs why the shape's term does not split.
  void LogSplitFailure(const TnxSqlBinaryJoinShape& Shape);

  // hash join (nxsqlTableExpHash.cpp): True when it takes the join (or
  // no row can exist); the run False when its pools cannot be had
  struct HashJoinSides;
  struct HashJoinPlanner;
  struct HashJoinOperator;
  bool PlanHashJoin(bool UseIndex, TnxSqlOuterJoinMode OuterJoinMode);
  bool PlanHashJoinRun(const TnxSqlBinaryJoinShape& Shape, TnxSqlOuterJoinMode OuterJoinMode);
  bool RunHashJoin(void* UserData, std::int32_t& RecordsRead);
  // The first join column (its position, else -1) an index of S leads with
  // in the order and collation of D's column; the index in aIndex.
  std::int32_t FindJoinRangeIndex(TnxSqlTableProxy* S, const std::vector<TnxSqlFieldProxy*>& SColumns,
                                  const std::vector<TnxSqlFieldProxy*>& DColumns, nxString& aIndex);
  // Narrows aTable to [aLow, aHigh] on aIndex when that halves it at least
  // (True).
  bool ApplyJoinRange(TnxSqlTableProxy* aTable, const nxString& aIndex, const platform::Variant& aLow,
                      const platform::Variant& aHigh);
  // merge join (nxsqlTableExpMerge.cpp): True when it takes the join (or
  // no row can exist)
  struct MergeJoinSides;
  struct MergeJoinOperator;
  bool PlanMergeJoin(bool UseIndex, TnxSqlOuterJoinMode OuterJoinMode, void* UserData, bool aLoopProc);
  bool PlanMergeJoinRun(const TnxSqlBinaryJoinShape& Shape);
  void RunMergeJoin(std::int32_t& RecordsRead);
  // The owner SELECT's WHERE factors (one AND term only) that filter Table1
  // or Table2 by constants, cloned into their lists, each with its equal
  // transition through a join relation to the other table. A side that is
  // not Preserved1/2 but null-supplying gets none: a filter there would turn
  // dropped rows into NULL-extended ones.
  void TransferJoinWhereFilters(TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2,
                                const std::vector<TnxSqlCondFactor*>& JoinRelations, bool NullSupplying1,
                                bool NullSupplying2, TnxList* Filters1, TnxList* Filters2, bool aLog);
  // The value a switch local ("$SQL$NO_HASH_JOIN") holds reads as True.
  bool SwitchIsOn(const char16_t* aName);

  // planner helpers (nxsqlTableExpPlanner.cpp)
  bool OrderSources(TnxSqlRowRangeList& Work, TnxSqlRowRangeList& Ordered, bool Multiple, TnxSqlCondTerm* Term);
  // The best key relation of Source over factor F (Best, when given, is the
  // one to beat; it is taken over).
  TnxSqlKeyRelation* BuildKeyRelation(TnxSqlKeyRelation* Best, bool Equal, TnxSqlRowRange* Source,
                                      TnxSqlRowRangeList& Ordered, TnxSqlCondTerm* Term, TnxSqlCondFactor* F,
                                      TnxSqlNode* Arg, TnxSqlFieldProxy* Column, TnxSqlRelOp Op, bool SameCase,
                                      bool NullTest, std::int32_t DepIndex, const TnxSqlStringArray& Indexes);
  TnxSqlCondFactor* FindSegmentRelation(TnxSqlCondTerm* Term, TnxSqlRowRangeList& Ordered, TnxSqlFieldProxy* Column,
                                        TnxSqlTableProxy* Table, const std::vector<TnxSqlCondFactor*>& Excluded,
                                        TnxSqlRelOp& Op, TnxSqlNode*& Arg, bool& SameCase, bool& NullTest);
  std::int32_t ArgDependency(TnxSqlNode* Arg, TnxSqlRowRangeList& Ordered);
  // The estimates of term aTerm's sources (log on or off), and the term's
  // access path in the log.
  void LogAccessPath(std::int32_t aTerm);
  bool IsOtherSourceColumn(TnxSqlCondFactor* F, TnxSqlTableProxy* Table);
  // The automatic join index keys for one source (logged); none when its
  // table is too small or no equality column of a key type relates to it.
  std::vector<std::vector<nxString>> PlanJoinIndexes(TnxSqlRowRange* aSource);
  // A sub-query whose values a planned key relation reads (IN) gives each
  // value once: its block plans its DISTINCT with this mark, as the run does.
  void MarkInKeySubqueries();
  // Adds one planned join index (named "$AUTO_JOIN_INDEX#n") to the plan's
  // list; False when the table rejects it as redundant. A base table's
  // reads no record: its keys are copied by the run that first reads it.
  bool AddJoinIndex(TnxSqlTableProxy* aTable, const std::vector<nxString>& aKey);
  // The one join index of a single-source sub-query over a temporary table
  // whose equality relates a column to the outer row (see the .cpp).
  bool AddCorrelatedIndex();

  TnxOwned<TnxIndexDescriptor> fOrderByDescriptor;
  TnxOwned<TnxSqlRowRangeList> FSources;
  TnxSqlTableProxy* FTargetTable = nullptr;  // the owner's
  TnxSqlBlock* FOwnerStatement = nullptr;
  TnxSqlDatabaseProxy* FDatabase = nullptr;
  TnxOwned<TnxSqlRecordCopier> FieldCopier;
  std::vector<TnxSqlFieldProxy*> TargetFields;
  // The plain column pairs (source, target), for the order matching.
  std::vector<std::pair<TnxSqlFieldProxy*, TnxSqlFieldProxy*>> FColumnFields;
  std::uint64_t FColumnListGeneration = 0;
  void NextColumnListGeneration();
  std::vector<TnxSqlSimpleExpression*> SourceFieldExpressions;  // the owner's
  TnxSqlCondExp* FJoinCondition = nullptr;                      // the owner's
  bool FCopyBlobs = false;
  bool FIsView = false;
  TnxSqlContext* FContext = nullptr;
  bool FLogFirstPassOnly = false;
  TnxSqlNode* FOwnerSelect = nullptr;
  TnxSqlJoinTableExp* FOwnerJoin = nullptr;
  TnxSqlJoinPlan FPlan;
  // The running execution's state (its stack's), nil between executions.
  TnxSqlRowBuildRun* FRun = nullptr;
  // Names aRun the running execution's state until the scope ends.
  struct RunScope {
    TnxSqlRowBuilder* b;
    TnxSqlRowBuildRun* before;
    RunScope(TnxSqlRowBuilder* aBuilder, TnxSqlRowBuildRun* aRun) : b(aBuilder), before(aBuilder->FRun) {
      b->FRun = aRun;
    }
    ~RunScope() { b->FRun = before; }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;
  };
  // The plan's FilterLines from the running execution's filters as planned.
  void KeepFilterLines();
  std::optional<TnxSqlBinaryJoinShape> FShape;  // the plan's, once asked for
  std::optional<PlanInputs> FPlanInputs;        // those the kept plan was made for
  std::vector<std::uint64_t> FPlanCursors;      // each source's cursor generation then
  std::int64_t FPlansMade = 0;
  bool FPlanningAlternative = false;            // no log, no join index added
};
