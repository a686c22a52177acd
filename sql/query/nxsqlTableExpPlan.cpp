// The plan values of the row builder and of a query block, and their
// printed form.
#include "nxsqlTableExpPlan.h"

#include "nxsqlCondExpPred.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpRowBuilder.h"

// These are defined here rather than in the header because TnxSqlJoinPlan holds a unique_ptr to
// its own type (AlternativePlan), and its destructor and move operations need the complete type.
TnxSqlJoinPlan::TnxSqlJoinPlan() = default;
TnxSqlJoinPlan::~TnxSqlJoinPlan() = default;
TnxSqlJoinPlan::TnxSqlJoinPlan(TnxSqlJoinPlan&&) noexcept = default;
TnxSqlJoinPlan& TnxSqlJoinPlan::operator=(TnxSqlJoinPlan&&) noexcept = default;

// The plan is made again when no inputs are kept yet, when aInputs differ field by field from the
// kept ones, or when the kept plan's Family is still sfNone (after Drop, or when aMake left it
// unset). For example, a first Take with inputs A makes the plan (Made 1), a second with A returns
// it unchanged, and one with B makes it again (Made 2).
const TnxSqlSelectPlan& TnxSqlBlockPlan::Take(TnxSqlSelectPlanInputs aInputs,
                                              const std::function<void(TnxSqlSelectPlan&)>& aMake) {
  if (!FInputs || !(*FInputs == aInputs) || FPlan.Family == sfNone) {
    // The kept inputs are cleared before aMake runs. If aMake throws, the next Take makes the plan
    // again instead of pairing the old inputs with a half-made plan.
    FInputs.reset();
    // The plan is reset to its defaults so that aMake never sees fields left over from the
    // previous plan.
    FPlan = TnxSqlSelectPlan();
    aMake(FPlan);
    FInputs = std::move(aInputs);
    ++FMade;
  }
  return FPlan;
}

// Unlike Forget, which keeps the plan and only clears the inputs, this clears both. Plan() then
// reports Family sfNone.
void TnxSqlBlockPlan::Drop() {
  FPlan = TnxSqlSelectPlan();
  FInputs.reset();
}

// Any value without a case of its own, jsNone included, reads as "none".
const char16_t* nxSqlJoinStrategyText(TnxSqlJoinStrategy aStrategy) {
  switch (aStrategy) {
    case jsHashJoin: return u"hash join";
    case jsMergeJoin: return u"merge join";
    case jsNestedLoop: return u"nested loop";
    case jsNone: break;
  }
  return u"none";
}

TnxList* TnxSqlJoinRun::SideFilters(std::int32_t aSide) const {
  // A side outside 0..1, or a list that MakeFilters has not made or Release has freed, gives
  // nullptr.
  if (aSide < 0 || aSide > 1 || !Filters[std::size_t(aSide)]) return nullptr;
  return Filters[std::size_t(aSide)]->get();
}

// Only missing lists are made. A list the planning already filled is kept with its contents for
// the run that follows.
void TnxSqlJoinRun::MakeFilters() {
  for (auto& f : Filters)
    if (!f) f = std::make_unique<nxsqlte::TFilterList>();
}

void TnxSqlJoinRun::Release() {
  for (auto& f : Filters) f.reset();
}

// Term and EditTerm check the same bounds and return nullptr for a negative term or one at or past
// TermCount.
const TnxSqlRowRangeList* TnxSqlJoinPlan::Term(std::int32_t aTerm) const {
  if (aTerm < 0 || aTerm >= TermCount()) return nullptr;
  return FTerms[std::size_t(aTerm)].get();
}

TnxSqlRowRangeList* TnxSqlJoinPlan::EditTerm(std::int32_t aTerm) {
  if (aTerm < 0 || aTerm >= TermCount()) return nullptr;
  return FTerms[std::size_t(aTerm)].get();
}

std::vector<nxString> TnxSqlJoinPlan::AccessPathLines(std::int32_t aTerm) const {
  using nxsqlte::cat;
  std::vector<nxString> lines;
  const TnxSqlRowRangeList* ordered = Term(aTerm);
  if (!ordered) return lines;
  // The sources are stored inner (0) to outer, so walking from the last index prints the outermost
  // first. Sources [A, B] print B's lines, then A's.
  for (std::int32_t i = ordered->Count() - 1; i >= 0; --i) {
    const TnxSqlRowRange* source = ordered->GetItem(i);
    lines.push_back(cat({u"Table:", TnxSqlRowBuilder::TableLogName(source->Table()), u" (Estimated records: ",
                         nxsqlte::numText(source->fEstimatedRangeCount), u")"}));
    const TnxSqlKeyRelation* rel = source->KeyRelation();
    // A source reached without a key relation gets one line and no index or segment lines.
    if (!rel) {
      lines.push_back(u"no relation");
      continue;
    }
    lines.push_back(cat({u"Index name:", rel->FIndexName}));
    for (std::int32_t k = 0; k < rel->RelationFieldCount(); ++k) {
      const TnxSqlKeyRelationSegmentData& seg = rel->Segment(k);
      const nxString column = seg.RelationField ? seg.RelationField->Name() : nxString();
      lines.push_back(cat({u"Primary relation:", column, u" ", nxSqlRelOpText(seg.RelationOperator), u" ",
                           seg.ArgExpression ? seg.ArgExpression->ToString() : nxString()}));
      // The secondary line appears only when the segment has a second operator, that is, a range
      // bounded on both ends.
      if (seg.RelationOperatorB != roNone)
        lines.push_back(cat({u"Secondary relation:", column, u" ", nxSqlRelOpText(seg.RelationOperatorB), u" ",
                             seg.ArgExpressionB ? seg.ArgExpressionB->ToString() : nxString()}));
    }
  }
  return lines;
}

namespace {

nxString planSourceName(const TnxSqlRowRangeList* aSources, std::int32_t aSide) {
  // When there is no source list, or the position is outside it, the number itself is printed. An
  // unset Driver of -1 prints "-1".
  if (!aSources || aSide < 0 || aSide >= aSources->Count()) return nxsqlte::numText(aSide);
  return TnxSqlRowBuilder::TableLogName(aSources->GetItem(aSide)->Table());
}

void planFilterLines(std::vector<nxString>& aLines, const TnxSqlJoinPlan& aPlan, const TnxSqlRowRangeList* aSources) {
  // Side 0's filters come first, then side 1's, each line tagged with its source's name.
  for (std::int32_t side = 0; side < 2; ++side)
    for (const nxString& filter : aPlan.FilterLines[std::size_t(side)])
      aLines.push_back(nxsqlte::cat({u"Filter on ", planSourceName(aSources, side), u": ", filter}));
}

}  // namespace

std::vector<nxString> TnxSqlJoinPlan::Lines(const TnxSqlRowRangeList* aSources) const {
  using nxsqlte::cat;
  std::vector<nxString> lines;
  nxString head = nxSqlJoinStrategyText(Strategy);
  // Keyed takes precedence over the level order. An unkeyed loop with LevelSource {2, 0} heads as
  // "nested loop (levels reordered)".
  if (Strategy == jsNestedLoop)
    head += Keyed ? u" (keyed)" : LevelSource.empty() ? u" (FROM order)" : u" (levels reordered)";
  lines.push_back(cat({u"Join: ", head}));
  for (const nxString& why : Declined) lines.push_back(cat({u"Declined: ", why}));
  switch (Strategy) {
    case jsHashJoin:
      lines.push_back(cat({u"Hashed (driving) source: ", planSourceName(aSources, Driver)}));
      // The probing source is the other FROM position: with Driver 0, it is position 1.
      lines.push_back(cat({u"Probing source: ", planSourceName(aSources, 1 - Driver)}));
      if (!SecondaryRangeIndex.empty())
        lines.push_back(cat({u"Probing range index: ", SecondaryRangeIndex}));
      planFilterLines(lines, *this, aSources);
      break;
    case jsMergeJoin:
      for (std::int32_t side = 0; side < 2; ++side)
        lines.push_back(cat({u"Side ", planSourceName(aSources, side), u": ",
                             SideIndex[std::size_t(side)].empty()
                                 ? nxString(u"sorted indirection table")
                                 : cat({u"join index ", SideIndex[std::size_t(side)]})}));
      planFilterLines(lines, *this, aSources);
      break;
    case jsNestedLoop:
      for (std::int32_t t = 0; t < TermCount(); ++t) {
        // Terms are numbered from 1 in the text. Their path lines are indented by two spaces,
        // which the plan tree's indent raises to four.
        lines.push_back(cat({u"Term ", nxsqlte::numText(t + 1), u":"}));
        for (const nxString& line : AccessPathLines(t)) lines.push_back(cat({u"  ", line}));
      }
      for (const TnxSqlPlannedJoinIndex& index : JoinIndexes) {
        nxString key;
        for (std::size_t k = 0; k < index.Columns.size(); ++k) key += (k ? u", " : u"") + index.Columns[k];
        lines.push_back(cat({u"Automatic index on ", TnxSqlRowBuilder::TableLogName(index.Table), u" (", key,
                             u") (Estimated keys: ", nxsqlte::numText(index.EstimatedKeys), u")"}));
      }
      if (!LevelSource.empty()) {
        nxString levels;
        // LevelSource is kept inner to outer, so it is walked backwards. The separator is skipped
        // only for the first name printed. For example, {1, 0} prints source 0, then ", " and
        // source 1.
        for (std::size_t l = LevelSource.size(); l-- > 0;)
          levels += (l + 1 < LevelSource.size() ? u", " : u"") + planSourceName(aSources, LevelSource[l]);
        lines.push_back(cat({u"Levels (outermost first): ", levels}));
      }
      break;
    default:
      break;
  }
  // Only the alternative's strategy is named. AlternativePlan's own lines are not printed.
  if (Alternative != jsNone) lines.push_back(cat({u"Alternative: ", nxSqlJoinStrategyText(Alternative)}));
  if (!OrderIndex.empty())
    lines.push_back(cat({u"Order: along index ", OrderIndex, OrderReversed ? u" (backwards)" : u""}));
  if (LimitDropped) lines.push_back(u"Limit: left to the sort");
  return lines;
}

namespace {

const char16_t* planFamilyText(TnxSqlSelectFamily aFamily) {
  switch (aFamily) {
    case sfPlain: return u"plain";
    case sfGrouped: return u"grouped";
    case sfAggregate: return u"aggregate-only";
    case sfLive: return u"live";
    case sfNone: break;
  }
  return u"none";
}

const char16_t* planGroupingText(TnxSqlGrouping aGrouping) {
  switch (aGrouping) {
    case sgHash: return u"by hash";
    case sgSort: return u"by sorting the grouping table";
    case sgIndexRuns: return u"along index";
    case sgNone: break;
  }
  return u"none";
}

}  // namespace

std::vector<nxString> TnxSqlSelectPlan::Lines() const {
  using nxsqlte::cat;
  std::vector<nxString> lines;
  lines.push_back(cat({u"Query: ", planFamilyText(Family)}));
  // Each "Rows:" condition is tested on its own, so several of these lines can appear together.
  if (StaticFalse) lines.push_back(u"Rows: none (WHERE is always false)");
  if (Family == sfLive)
    lines.push_back(LiveIndex.empty() ? nxString(u"Rows: a cursor on the table")
                                      : cat({u"Rows: a cursor on the table, along index ", LiveIndex}));
  if (FromRecordCount) lines.push_back(u"Rows: the record count");
  if (!MinMaxIndex.empty())
    lines.push_back(cat({MinMaxFromEnd ? u"Rows: MAX, the last value along index " : u"Rows: MIN, the first value along index ",
                         MinMaxIndex}));
  // The grouping details, and the alternative road, are printed only when some grouping was
  // planned.
  if (Grouping != sgNone) {
    nxString line = cat({u"Groups: ", planGroupingText(Grouping)});
    if (Grouping == sgIndexRuns) line += cat({u" ", GroupIndex});
    if (Accumulate) line += u", counters per group";
    lines.push_back(line);
    if (GroupingAlternative != sgNone)
      lines.push_back(cat({u"Groups alternative: ", planGroupingText(GroupingAlternative)}));
  }
  switch (Distinct) {
    case sdUniqueKey: lines.push_back(u"Distinct: by a unique key"); break;
    case sdIndexWalk: lines.push_back(cat({u"Distinct: walk of index ", WalkIndex})); break;
    case sdCopy: lines.push_back(u"Distinct: copy without duplicates"); break;
    case sdNone: break;
  }
  if (Ordered) lines.push_back(u"Order: ORDER BY");
  if (Top != stNone) {
    nxString line = cat({u"Top: ", nxsqlte::numText(TopCount)});
    if (TopPercent) line += u" percent";
    // A negative TopStart means no start was planned. TopCount 10, TopPercent, TopStart 5 and
    // stAfter print "Top: 10 percent from 5, after ordering".
    if (TopStart >= 0) line += cat({u" from ", nxsqlte::numText(TopStart)});
    line += Top == stRowBuilder ? u", by the row builder" : u", after ordering";
    lines.push_back(line);
  }
  return lines;
}

nxString nxSqlPlanText(const TnxSqlSelectPlan& aSelect, const TnxSqlJoinPlan* aRows, const TnxSqlRowRangeList* aSources) {
  nxString text;
  for (const nxString& line : aSelect.Lines()) text += line + u"\n";
  // The row builder's lines are left out when aRows is nil or was never planned (jsNone).
  // Otherwise each is indented by two spaces under the block's lines, and every line ends with a
  // newline.
  if (aRows && aRows->Strategy != jsNone)
    for (const nxString& line : aRows->Lines(aSources)) text += u"  " + line + u"\n";
  return text;
}
