// The access-path planner of the row builder: ordered sources per OR term,
// key relations and their comparison, the driver choice, the transfer of
// WHERE filters, the shape of two-source joins and the automatic join
// indexes. What it decides goes into the builder's plan (TnxSqlJoinPlan).
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "nxllList.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpNames.h"
#include "nxsqlTableExpPlan.h"
#include "nxsqlTableExpRowBuilder.h"
#include "plOs.h"

namespace {

using nxsqlte::numText;

// Maps a null behaviour to its log text by its position in the enum; a value past the table prints
// "?" instead of reading out of range.
const char16_t* planNullsText(TnxNullBehaviour aNulls) {
  static constexpr const char16_t* kNulls[] = {u"nulls at top", u"nulls at bottom", u"nulls as ascend", u"no nulls",
                                               u"nulls only"};
  const auto n = std::size_t(aNulls);
  return n < std::size(kNulls) ? kNulls[n] : u"?";
}

// Works like planNullsText for duplicate handling, indexing the texts by the enum's value.
const char16_t* planDupsText(TnxIndexDups aDups) {
  static constexpr const char16_t* kDups[] = {u"Unique", u"Unique (ignore nulls)", u"Allow Dups"};
  const auto d = std::size_t(aDups);
  return d < std::size(kDups) ? kDups[d] : u"?";
}

// The plan log's listing of every source's indices (verbose only).
void planLogIndexListing(TnxSqlRowBuilder& aBuilder, TnxSqlRowRangeList& aSources) {
  // For the verbose log only, lists each source's indexes with their duplicate rule, filter and
  // segments. A source with no table is skipped, and a table without indexes says so.
  aBuilder.LogVerbose(u"Indices");
  aBuilder.LogVerbose(u"-------");
  for (std::int32_t s = 0; s < aSources.Count(); ++s) {
    TnxSqlTableProxy* table = aSources.GetItem(s)->Table();
    if (!table) continue;
    aBuilder.LogVerbose(nxsqlte::cat({u"Table: ", TnxSqlRowBuilder::TableLogName(table)}));
    const std::int32_t count = table->GetIndexCount();
    if (count <= 0) {
      aBuilder.LogVerbose(u"No indices");
      continue;
    }
    aBuilder.LogVerbose(u"Indices:");
    for (std::int32_t i = 0; i < count; ++i) {
      const nxString name = table->IndexName(i);
      TnxIndexDups dups{};
      bool filtered = false;
      std::int32_t fieldCount = 0;
      TnxSqlIndexSegmentInfoArray info;
      nxString constraint;
      table->GetIndexProperties(name, dups, filtered, fieldCount, info, constraint, nullptr);
      aBuilder.LogVerbose(nxsqlte::cat({u"ix#:", numText(i), u" (", name, u"), ", planDupsText(dups), u", ",
                                        filtered ? u"Filtered" : u"Unfiltered", u", segments:",
                                        numText(std::int64_t(info.size()))}));
      if (info.empty()) aBuilder.LogVerbose(u"no segments");
      for (std::size_t k = 0; k < info.size(); ++k) {
        TnxSqlFieldProxy* column = table->FieldNC(info[k].FieldNo);
        aBuilder.LogVerbose(nxsqlte::cat({u"seg#:", numText(std::int64_t(k)), u", ", column ? column->Name() : nxString(),
                                          u", ", info[k].Ascending ? u"ascending" : u"descending", u", ",
                                          info[k].IgnoreCase ? u"case-insensitive" : u"case-sensitive", u", ",
                                          planNullsText(info[k].NullBehaviour)}));
      }
    }
  }
  aBuilder.LogVerbose(u"=======");
}

// A missing argument prints as empty text, so log lines stay whole.
nxString planArgText(TnxSqlNode* aArg) { return aArg ? aArg->ToString() : nxString(); }

// A key relation as the verbose log lists it while relations are compared.
void planLogKeyRelation(TnxSqlRowBuilder& aBuilder, const TnxSqlKeyRelation& aRelation) {
  // Prints a relation's factor, index, key width and each segment; a secondary relation appears
  // only when a second bound closes the segment.
  aBuilder.LogVerbose(u"---------------");
  aBuilder.LogVerbose(u"Conditional factor:" + (aRelation.FCondF ? aRelation.FCondF->ToString() : nxString()));
  aBuilder.LogVerbose(u"Index name:" + aRelation.FIndexName);
  aBuilder.LogVerbose(u"Columns in the key:" + numText(aRelation.FRelationKeyFieldCount));
  aBuilder.LogVerbose(u"Columns in the relation:" + numText(aRelation.RelationFieldCount()));
  for (std::int32_t k = 0; k < aRelation.RelationFieldCount(); ++k) {
    const TnxSqlKeyRelationSegmentData& seg = aRelation.Segment(k);
    const nxString column = seg.RelationField ? seg.RelationField->Name() : nxString();
    aBuilder.LogVerbose(nxsqlte::cat(
        {u"Primary relation:", column, u" ", nxSqlRelOpText(seg.RelationOperator), u" ", planArgText(seg.ArgExpression)}));
    if (seg.RelationOperatorB != roNone)
      aBuilder.LogVerbose(nxsqlte::cat({u"Secondary relation:", column, u" ", nxSqlRelOpText(seg.RelationOperatorB), u" ",
                                        planArgText(seg.ArgExpressionB)}));
  }
  aBuilder.LogVerbose(u"===============");
}

// An ordered source list (inner to outer) under aTitle, each source with
// its key relation.
void planLogOrderedList(TnxSqlRowBuilder& aBuilder, const char16_t* aTitle, TnxSqlRowRangeList& aOrdered) {
  aBuilder.LogVerbose(aTitle);
  for (std::int32_t i = 0; i < aOrdered.Count(); ++i) {
    TnxSqlRowRange* source = aOrdered.GetItem(i);
    aBuilder.LogVerbose(TnxSqlRowBuilder::TableLogName(source->Table()));
    // A source read whole has no key relation.
    const TnxSqlKeyRelation* rel = source->KeyRelation();
    if (!rel) {
      aBuilder.LogVerbose(u"No relation found");
      continue;
    }
    aBuilder.LogVerbose(u"Number of columns in relation: " + numText(rel->RelationFieldCount()));
    nxString line = u"(";
    for (std::int32_t k = 0; k < rel->RelationFieldCount(); ++k) {
      const TnxSqlKeyRelationSegmentData& seg = rel->Segment(k);
      line += nxsqlte::cat({u" Column name:", seg.RelationField ? seg.RelationField->Name() : nxString(),
                            u" Primary argument expression:", planArgText(seg.ArgExpression), u" Operator:",
                            nxSqlRelOpText(seg.RelationOperator)});
      if (seg.RelationOperatorB != roNone)
        line += nxsqlte::cat({u" Secondary argument expression:", planArgText(seg.ArgExpressionB), u" Operator:",
                              nxSqlRelOpText(seg.RelationOperatorB)});
    }
    aBuilder.LogVerbose(line + u")");
    aBuilder.LogVerbose(u"Index name:" + rel->FIndexName);
  }
}

// Why a new key relation replaced the best one, as the verbose log says it.
nxString planNewKeyReason(const TnxSqlKeyRelation& N, const TnxSqlKeyRelation& O) {
  // Gives the verbose log a reason for a replacement that IsBetterKeyRelation has already decided.
  // It makes no choice itself, and empty text means none of its tests names one.
  const bool nUnique = N.UniqueValue(), oUnique = O.UniqueValue();
  if (nUnique && !oUnique) return u"New key is unique";
  const bool nClosed = N.ClosedSegment(), oClosed = O.ClosedSegment();
  if (nClosed && !oClosed) return u"New key is a closed interval";
  if (nClosed && oClosed) {
    if (O.EqualKeyDepth() < N.EqualKeyDepth()) return u"New key has more equal segments";
    if (O.RelationFieldCount() < N.RelationFieldCount()) return u"New key has more segments";
  }
  if (N.FRelationKeyIsUnique && !O.FRelationKeyIsUnique) return u"New key is unique";
  return nxString();
}

// Only these operators can position or bound an index range; a factor with any other operator is
// skipped when relations are built.
bool planUsableOp(TnxSqlRelOp aOp) {
  return aOp == roEQ || aOp == roLE || aOp == roL || aOp == roG || aOp == roGE || aOp == roBeginsWith ||
         aOp == roInList;
}

// Upper and lower bounds: a segment holding one needs a factor from the other group to close its
// interval.
bool planIsUpper(TnxSqlRelOp aOp) { return aOp == roLE || aOp == roL; }
bool planIsLower(TnxSqlRelOp aOp) { return aOp == roG || aOp == roGE; }

// Asks the argument's own kind whether it reads aTable; a nil argument or a node of another kind
// counts as independent.
bool planDependsOn(TnxSqlContext* aContext, TnxSqlNode* aArg, TnxSqlTableProxy* aTable) {
  if (!aArg) return false;
  if (auto* e = platform::objectAs<TnxSqlSimpleExpression>(aArg)) return e->DependsOn(aContext, aTable);
  if (auto* l = platform::objectAs<TnxSqlSimpleExpressionList>(aArg)) return l->DependsOn(aContext, aTable);
  if (auto* s = platform::objectAs<TnxSqlSelectBase>(aArg)) return s->DependsOn(aTable, aContext);
  return false;
}

bool planIsNullLiteral(TnxSqlNode* aArg) {
  auto* e = platform::objectAs<TnxSqlSimpleExpression>(aArg);
  return e && e->IsNullLiteral();
}

// Argument first segments that never change during the statement.
bool planStaticArg(TnxSqlContext* aContext, const TnxSqlKeyRelation& aRelation) {
  // Looks only at the first segment's argument. A list counts as static when every item surely is
  // (an empty list does), and a single expression when it surely is. Any other argument, or a
  // relation with no segments, is not static.
  if (aRelation.RelationFieldCount() == 0) return false;
  TnxSqlNode* arg = aRelation.Segment(0).ArgExpression;
  if (auto* l = platform::objectAs<TnxSqlSimpleExpressionList>(arg)) {
    for (std::int32_t i = 0; i < l->Count(); ++i)
      if (l->GetItem(i)->HasStaticValue(aContext) != hsvYes) return false;
    return true;
  }
  auto* e = platform::objectAs<TnxSqlSimpleExpression>(arg);
  return e && e->HasStaticValue(aContext) == hsvYes;
}

bool planTextType(TnxFieldType aType) { return nxSqlIsStringType(aType); }

// The column types an automatic join index is made on.
bool planJoinKeyType(TnxFieldType aType) {
  // Only columns of these types get an automatic join index; PlanJoinIndexes and
  // AddCorrelatedIndex skip relations on any other type.
  switch (aType) {
    case nxtChar: case nxtWideChar: case nxtByte: case nxtWord16: case nxtWord32: case nxtInt8:
    case nxtInt16: case nxtInt32: case nxtInt64: case nxtAutoInc: case nxtDate: case nxtTime:
    case nxtDateTime: case nxtShortString: case nxtNullString: case nxtWideString: case nxtRecRev:
    case nxtGuid: case nxtRefNr:
      return true;
    default:
      return false;
  }
}

// The index's first key field sorts 8-bit texts by bytes in which no bound
// parts the values as comparisons do.
bool planByteOrderedLead(TnxSqlTableProxy* aTable, const nxString& aIndex) {
  // True when the index's first segment is byte-ordered text whose bounds do not keep order, and
  // OrderSources then drops the index for range operators. An index without segments gives false.
  TnxIndexDups dups{};
  bool filtered = false;
  std::int32_t fieldCount = 0;
  TnxSqlIndexSegmentInfoArray info;
  nxString constraint;
  aTable->GetIndexProperties(aIndex, dups, filtered, fieldCount, info, constraint, nullptr);
  return !info.empty() && info[0].ByteOrderedText && !info[0].AsciiBoundsKeepOrder;
}

}  // namespace

// ---------------------------------------------------------------- key relations

bool TnxSqlRowBuilder::IsBetterKeyRelation(TnxSqlContext* Context, const TnxSqlKeyRelation& N,
                                           const TnxSqlKeyRelation& O, nxString* aReason) {
  // Decides whether N replaces the best relation O, with tests in this order. When the shared
  // segments match, the deeper relation wins. Next, a closed interval beats an open one, and
  // between two closed ones deeper equality and then more segments win. After that a unique value,
  // a relation to a changing value and a unique index key decide. Example: O on (a = 1) and N on
  // (a = 1, b = 2) share their first segment, and N wins as the deeper one.
  const auto say = [&](bool aAnswer, const char16_t* aText) {
    if (aReason) *aReason = aText;
    return aAnswer;
  };
  const std::int32_t nSegs = N.RelationFieldCount(), oSegs = O.RelationFieldCount();
  const std::int32_t common = std::min(nSegs, oSegs);
  bool same = true;
  // Compares only the common prefix, so relations of 1 and 3 segments that agree on the first
  // count as the same path, one just deeper.
  for (std::int32_t i = 0; i < common && same; ++i) same = TnxSqlKeyRelation::IsEqual(N.Segment(i), O.Segment(i));
  if (same) {
    if (nSegs > oSegs) return say(true, u"new is deeper");
    if (oSegs > nSegs) return say(false, u"old is deeper");
    // With the same segments and the same depth, O is kept when its index has fewer key columns or
    // when only O's index is unique; otherwise the later candidate wins the tie.
    if (O.FRelationKeyFieldCount < N.FRelationKeyFieldCount || (O.FRelationKeyIsUnique && !N.FRelationKeyIsUnique))
      return say(false, u"old is more specific, keep old.");
    return say(true, u"old and new are same, chose new.");
  }
  const bool nClosed = N.ClosedSegment(), oClosed = O.ClosedSegment();
  if (nClosed && !oClosed) return say(true, u"new is closed");
  if (nClosed && oClosed) {
    if (N.EqualKeyDepth() > O.EqualKeyDepth()) return say(true, u"new has deeper equal depth");
    if (N.EqualKeyDepth() < O.EqualKeyDepth()) return say(false, u"old has deeper equal depth");
    if (nSegs > oSegs) return say(true, u"new is deeper");
    if (nSegs < oSegs) return say(false, u"old is deeper");
  }
  if (oClosed && !nClosed) return say(false, u"old is closed");
  if (N.UniqueValue() && !O.UniqueValue()) return say(true, u"new is unique value");
  if (O.UniqueValue() && !N.UniqueValue()) return say(false, u"new is not unique value but best is");
  const bool nStatic = planStaticArg(Context, N), oStatic = planStaticArg(Context, O);
  // A relation to a changing value (a join column) beats one to a constant.
  if (nStatic && !oStatic) return say(false, u"new is literal");
  if (oStatic && !nStatic) return say(true, u"old is literal");
  if (N.FRelationKeyIsUnique && !O.FRelationKeyIsUnique) return say(true, u"new is unique relation key");
  if (O.FRelationKeyIsUnique && !N.FRelationKeyIsUnique) return say(false, u"old is unique relation key");
  // When nothing tells them apart the current best stays, so among candidates that tie on every
  // test the one built first is kept.
  return say(false, u"relations have similar properties");
}

std::int32_t TnxSqlRowBuilder::ArgDependency(TnxSqlNode* Arg, TnxSqlRowRangeList& Ordered) {
  // Gives the position of the last ordered source the argument reads, or -1 when it reads none:
  // with Ordered [A, B, C] and an argument reading A and C the result is 2.
  std::int32_t d = -1;
  for (std::int32_t i = 0; i < Ordered.Count(); ++i)
    if (planDependsOn(FContext, Arg, Ordered.GetItem(i)->Table())) d = i;
  return d;
}

TnxSqlCondFactor* TnxSqlRowBuilder::FindSegmentRelation(TnxSqlCondTerm* Term, TnxSqlRowRangeList& Ordered,
                                                        TnxSqlFieldProxy* Column, TnxSqlTableProxy* Table,
                                                        const std::vector<TnxSqlCondFactor*>& Excluded,
                                                        TnxSqlRelOp& Op, TnxSqlNode*& Arg, bool& SameCase,
                                                        bool& NullTest) {
  // Returns the first factor of the term, in term order, that relates Column of Table with a
  // usable operator, is neither excluded nor used by an ordered source, and has an argument that
  // reads no ordered source; nil when none fits. The out parameters are written by every factor
  // tried, so after nil they hold a rejected factor's values and must not be read.
  for (std::int32_t i = 0; i < Term->CondFactorCount(); ++i) {
    TnxSqlCondFactor* f = Term->GetCondFactor(i);
    if (std::find(Excluded.begin(), Excluded.end(), f) != Excluded.end() || Ordered.RelationUsed(f)) continue;
    TnxSqlFieldProxy* field = nullptr;
    if (!f->IsRelationTo(FContext, Table, field, Op, Arg, SameCase, NullTest, true)) continue;
    if (field != Column || !planUsableOp(Op)) continue;
    bool dependent = false;
    for (std::int32_t k = 0; k < Ordered.Count() && !dependent; ++k)
      dependent = planDependsOn(FContext, Arg, Ordered.GetItem(k)->Table());
    if (dependent) continue;
    return f;
  }
  return nullptr;
}

TnxSqlKeyRelation* TnxSqlRowBuilder::BuildKeyRelation(TnxSqlKeyRelation* Best, bool Equal, TnxSqlRowRange* Source,
                                                      TnxSqlRowRangeList& Ordered, TnxSqlCondTerm* Term,
                                                      TnxSqlCondFactor* F, TnxSqlNode* Arg, TnxSqlFieldProxy* Column,
                                                      TnxSqlRelOp Op, bool SameCase, bool NullTest,
                                                      std::int32_t DepIndex, const TnxSqlStringArray& Indexes) {
  // Makes one relation per candidate index with F as its first segment and keeps the best by
  // IsBetterKeyRelation. It takes ownership of Best, which may be nil, and hands the winner back
  // to the caller. Indexes without segments are skipped, so the result is nil when Best was nil
  // and no index has a segment.
  TnxSqlTableProxy* table = Source->Table();
  std::unique_ptr<TnxSqlKeyRelation> best(Best);
  for (const nxString& name : Indexes) {
    TnxIndexDups dups{};
    bool filtered = false;
    std::int32_t fieldCount = 0;
    TnxSqlIndexSegmentInfoArray info;
    nxString constraint;
    table->GetIndexProperties(name, dups, filtered, fieldCount, info, constraint, nullptr);
    if (info.empty()) continue;
    auto rel = std::make_unique<TnxSqlKeyRelation>();
    rel->FCondF = F;
    // Any duplicate rule other than idAll counts as a unique index.
    rel->FRelationKeyIsUnique = dups != idAll;
    rel->FRelationKeyFieldCount = std::int32_t(info.size());
    rel->FIndexName = name;
    rel->FDepIndex = DepIndex;
    TnxSqlKeyRelationSegmentData& first = rel->AddSegment();
    first.RelationField = Column;
    first.ArgExpression = Arg;
    // The null test and the text flag are kept for an equality first segment only.
    first.IsNullTest = Equal && NullTest;
    first.RelationOperator = Op;
    first.SameCase = SameCase;
    first.RelationKeyIsCaseInsensitive = info[0].IgnoreCase;
    first.RelationKeyIndexAsc = info[0].Ascending;
    first.RelationKeyFieldIsAlpha = Equal && planTextType(Column->GetType());
    first.ByteOrderedText = info[0].ByteOrderedText;
    first.AsciiBoundsKeepOrder = info[0].AsciiBoundsKeepOrder;
    // F fills the first segment, so it is excluded from the rest; each later segment's factor
    // joins this list as it is taken.
    std::vector<TnxSqlCondFactor*> excluded{F};
    // Finds the opposite bound for a range segment on the same column. A factor bounding the same
    // side is set aside in a local copy and the search goes on. For x > 5 with x >= 7 and x < 10
    // in the term, x >= 7 is passed over and x < 10 closes the interval. Without a match the
    // segment stays open.
    const auto secondBound = [&](TnxSqlKeyRelationSegmentData& aSeg, TnxSqlFieldProxy* aColumn) {
      TnxSqlRelOp op = roNone;
      TnxSqlNode* arg = nullptr;
      bool same = false, nullTest = false;
      std::vector<TnxSqlCondFactor*> ex = excluded;
      while (TnxSqlCondFactor* g = FindSegmentRelation(Term, Ordered, aColumn, table, ex, op, arg, same, nullTest)) {
        // Only a bound from the other side closes the interval.
        if ((planIsUpper(aSeg.RelationOperator) && planIsLower(op)) ||
            (planIsLower(aSeg.RelationOperator) && planIsUpper(op))) {
          aSeg.RelationB = g;
          aSeg.RelationOperatorB = op;
          aSeg.ArgExpressionB = arg;
          aSeg.SameCaseB = same;
          return;
        }
        ex.push_back(g);
      }
    };
    // After an equality, the index's next columns may extend the key, one segment each, while the
    // term has a usable factor on them.
    if (Equal) {
      for (std::size_t i = 1; i < info.size(); ++i) {
        TnxSqlFieldProxy* column = table->FieldNC(info[i].FieldNo);
        TnxSqlRelOp op = roNone;
        TnxSqlNode* arg = nullptr;
        bool same = false, nullTest = false;
        TnxSqlCondFactor* g = FindSegmentRelation(Term, Ordered, column, table, excluded, op, arg, same, nullTest);
        // The key stops at the first column without a factor, or at an IN list; only the first
        // segment may hold an IN list.
        if (!g || op == roInList) break;
        // A case-sensitive text column stops the key unless the factor compares with the same
        // case.
        if (!same && !info[i].IgnoreCase && planTextType(column->GetType())) break;
        // A range bound cannot follow on byte-ordered text whose bounds do not keep order.
        if ((planIsUpper(op) || planIsLower(op)) && info[i].ByteOrderedText && !info[i].AsciiBoundsKeepOrder) break;
        excluded.push_back(g);
        TnxSqlKeyRelationSegmentData& seg = rel->AddSegment();
        seg.RelationField = column;
        seg.RelationOperator = op;
        seg.ArgExpression = arg;
        seg.IsNullTest = nullTest;
        seg.SameCase = same;
        seg.RelationKeyIsCaseInsensitive = info[i].IgnoreCase;
        seg.RelationKeyIndexAsc = info[i].Ascending;
        seg.RelationKeyFieldIsAlpha = planTextType(column->GetType());
        seg.ByteOrderedText = info[i].ByteOrderedText;
        seg.AsciiBoundsKeepOrder = info[i].AsciiBoundsKeepOrder;
        // An equality continues to the next column; BEGINS WITH ends the key; any other range
        // takes a second bound and then ends it. Index (a, b, c) with a = 1, b = 2 and 3 < c < 9
        // gives segments a, b and c, the last one closed.
        if (op == roEQ) continue;
        if (op == roBeginsWith) break;
        secondBound(seg, column);
        break;
      }
    } else if (Op != roBeginsWith && Op != roInList) {
      secondBound(first, Column);
    }
    // The first usable index becomes the best without a comparison.
    if (!best) {
      if (LogsVerbose()) {
        LogVerbose(u"Initial key relation");
        planLogKeyRelation(*this, *rel);
      }
      best = std::move(rel);
      continue;
    }
    if (LogsVerbose()) {
      LogVerbose(u"Comparing key relations");
      planLogKeyRelation(*this, *rel);
      planLogKeyRelation(*this, *best);
    }
    nxString why;
    const bool better = IsBetterKeyRelation(FContext, *rel, *best, &why);
    LogVerbose(why);
    // A losing candidate is freed at the end of this pass; a winner replaces the previous best and
    // frees it.
    if (better) {
      if (LogsVerbose()) {
        LogVerbose(u"New best key relation");
        const nxString reason = planNewKeyReason(*rel, *best);
        if (!reason.empty()) LogVerbose(reason + u" TRUE");
      }
      best = std::move(rel);
    }
  }
  return best.release();
}

bool TnxSqlRowBuilder::IsOtherSourceColumn(TnxSqlCondFactor* F, TnxSqlTableProxy* Table) {
  // True when the factor reads any source of this builder other than Table, so such a factor is no
  // constant for Table.
  for (std::int32_t i = 0; i < FSources->Count(); ++i) {
    TnxSqlTableProxy* other = FSources->GetItem(i)->Table();
    if (other != Table && F->DependsOn(FContext, other)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- ordering

bool TnxSqlRowBuilder::OrderSources(TnxSqlRowRangeList& Work, TnxSqlRowRangeList& Ordered, bool Multiple,
                                    TnxSqlCondTerm* Term) {
  // Places one source per round, and each round rebuilds every remaining source's best relation
  // from the term's unused factors. With Multiple false only sources with exactly one relating
  // factor qualify; with Multiple true any source with at least one does, and ChooseDriver settles
  // between candidates. Returns true when a source was placed. While ContainsSearch is set,
  // nothing is placed and the result is false.
  if (ContainsSearch) return false;
  bool any = false;
  for (;;) {
    // Counts, per source, the factors that produced a relation this round.
    std::vector<std::int32_t> relations(std::size_t(Work.Count()), 0);
    for (std::int32_t s = 0; s < Work.Count(); ++s) {
      TnxSqlRowRange* source = Work.GetItem(s);
      TnxSqlTableProxy* table = source->Table();
      TnxSqlKeyRelation* best = nullptr;
      LogVerbose(nxsqlte::cat({u"Looking for relations on ", TableLogName(table)}));
      // A table without indexes gets no relation and a count of 0, so it is left for the
      // whole-table read.
      if (table->GetIndexCount() == 0) {
        LogVerbose(u"table has no indices");
        source->SetKeyRelation(nullptr);
        continue;
      }
      for (std::int32_t k = 0; k < Term->CondFactorCount(); ++k) {
        TnxSqlCondFactor* f = Term->GetCondFactor(k);
        if (Ordered.RelationUsed(f)) continue;
        f->ForceCheckIfStatic(FContext);
        TnxSqlFieldProxy* column = nullptr;
        TnxSqlRelOp op = roNone;
        TnxSqlNode* arg = nullptr;
        bool sameCase = false, nullTest = false;
        if (!f->IsRelationTo(FContext, table, column, op, arg, sameCase, nullTest, true) || !planUsableOp(op)) continue;
        // A source with FOuter set takes no relation from any factor, so it is never placed here
        // and ends up read whole.
        if (source->FOuter) {
          if (LogsVerbose()) {
            LogVerbose(nxsqlte::cat({f->ToString(), u" is a relation to ", TableLogName(table),
                                     u". Arg expression:", arg ? arg->ToString() : nxString()}));
            LogVerbose(u"but using would violate the outer join, so we can't use it. Skipped.");
          }
          continue;
        }
        // d is the last ordered source the argument reads; only when there is one is the ordered
        // list asked for a source depending on this table. Both found means the factor is skipped.
        const std::int32_t d = ArgDependency(arg, Ordered);
        const std::int32_t dependent = d != -1 ? Ordered.DependencyExists(FContext, table) : -1;
        if (LogsVerbose()) {
          if (d == -1)
            LogVerbose(u"No deeper dependency found on " + TableLogName(table));
          else
            LogVerbose(nxsqlte::cat({u"Deeper dependency found:", TableLogName(Ordered.GetItem(d)->Table()),
                                     u" Position:", numText(d), u" Location of dependency in ordered list:",
                                     numText(dependent)}));
        }
        if (d != -1 && dependent != -1) {
          LogVerbose(u"Can't use this - something else depends on it");
          continue;
        }
        TnxSqlStringArray indexes;
        table->IndexesOnField(column, !sameCase, planIsNullLiteral(arg), op != roEQ, indexes);
        // Range operators drop indexes whose leading byte-ordered text cannot bound them.
        if (planIsUpper(op) || planIsLower(op))
          std::erase_if(indexes, [&](const nxString& aName) { return planByteOrderedLead(table, aName); });
        if (indexes.empty()) {
          LogVerbose(u"none found");
          continue;
        }
        if (LogsVerbose()) {
          LogVerbose(nxsqlte::cat({numText(std::int64_t(indexes.size())), u" found"}));
          for (const nxString& name : indexes) {
            TnxIndexDups dups{};
            bool filtered = false;
            std::int32_t fieldCount = 0;
            TnxSqlIndexSegmentInfoArray info;
            nxString constraint;
            std::int32_t number = -1;
            table->GetIndexProperties(name, dups, filtered, fieldCount, info, constraint, &number);
            nxString columns;
            for (std::size_t c = 0; c < info.size(); ++c) {
              TnxSqlFieldProxy* segColumn = table->FieldNC(info[c].FieldNo);
              if (c > 0) columns += u", ";
              columns += segColumn ? segColumn->Name() : nxString();
            }
            LogVerbose(nxsqlte::cat({u"Index#", numText(number), u": ", u"Dups?:", planDupsText(dups),
                                     u" Segments:", numText(std::int64_t(info.size())), u"(", columns, u")"}));
          }
        }
        // best carries over from factor to factor, so the source ends with the best relation over
        // all its factors, with d as that relation's dependency position.
        best = BuildKeyRelation(best, op == roEQ, source, Ordered, Term, f, arg, column, op, sameCase, nullTest, d,
                                indexes);
        ++relations[std::size_t(s)];
      }
      source->SetKeyRelation(best);
    }
    LogVerbose(u"--------------------------------");
    LogVerbose(u"Comparing key relations (if any)");
    std::int32_t pick = -1;
    for (std::int32_t s = 0; s < Work.Count(); ++s) {
      const std::int32_t n = relations[std::size_t(s)];
      // Multiple false takes sources with exactly 1 relating factor, Multiple true any source with
      // at least 1.
      if (Multiple ? n <= 0 : n != 1) continue;
      LogVerbose(nxsqlte::cat({TableLogName(Work.GetItem(s)->Table()), u" number of relations:", numText(n)}));
      if (pick < 0) {
        LogVerbose(u"no previous relation");
        pick = s;
      } else if (ChooseDriver(Work.GetItem(s), Work.GetItem(pick), nullptr, nullptr)) {
        pick = s;
      }
    }
    // Ends when no source qualifies or the chosen one got no relation from any index.
    if (pick < 0 || !Work.GetItem(pick)->KeyRelation()) return any;
    TnxSqlRowRange* placed = Work.GetItem(pick);
    Work.Delete(pick);
    // A relation that reads no ordered source is placed with Add; one that reads an ordered source
    // is placed with Insert.
    if (placed->KeyRelation()->FDepIndex == -1)
      Ordered.Add(placed);
    else
      Ordered.Insert(placed);
    for (std::int32_t s = 0; s < Work.Count(); ++s)
      if (TnxSqlKeyRelation* r = Work.GetItem(s)->KeyRelation()) r->FCondF = nullptr;
    if (LogsVerbose()) planLogOrderedList(*this, u"Ordered list so far(inner to outer):", Ordered);
    any = true;
  }
}

void TnxSqlRowBuilder::LogAccessPath(std::int32_t aTerm) {
  // The estimates are the plan's whether or not the log is on (the plan
  // tree prints them): the whole tables'.
  TnxSqlRowRangeList* ordered = FPlan.EditTerm(aTerm);
  // Walks from outer to inner; each table's range is cleared first, so the estimate is the whole
  // table's count.
  for (std::int32_t i = ordered->Count() - 1; i >= 0; --i) {
    TnxSqlRowRange* source = ordered->GetItem(i);
    source->Table()->ClearRange();
    source->fEstimatedRangeCount = source->Table()->PlanRecordCount();
  }
  // From here on, only the log depends on the log level.
  if (!LogsNormal()) return;
  LogNormal(u"Using access path:");
  for (const nxString& line : FPlan.AccessPathLines(aTerm)) LogNormal(line);
  LogNormal(nxString(60, u'-'));
}

void TnxSqlRowBuilder::Optimize(bool UseIndex) {
  // Runs once per builder: Done sets OptimizeCalled on every way out, early returns and exceptions
  // included, after the plan has been emptied. Without a join condition, or with UseIndex false,
  // the plan has no terms. Each OR term gets its own ordered list: first the sources relating
  // through exactly one factor, then those with more, then the rest unkeyed.
  if (OptimizeCalled) return;
  FPlan.Keyed = false;
  FPlan.ClearTerms();
  struct Done {
    bool& b;
    ~Done() { b = true; }
  } done{OptimizeCalled};
  if (!FJoinCondition || !UseIndex) return;
  // The texts only when logged: each level of a nested query would write out
  // all the levels inside it.
  if (LogsNormal()) {
    LogNormal(u"");
    LogNormal(nxsqlte::cat({u"Analyzing relation ", FJoinCondition->ToString(), u";"}));
  }
  LogVerbose(u"Scanning for indexed relations");
  if (LogsVerbose()) planLogIndexListing(*this, *FSources);
  const std::int32_t terms = FJoinCondition->CondTermCount();
  for (std::int32_t t = 0; t < terms; ++t) {
    TnxSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
    if (LogsVerbose()) {
      LogVerbose(nxString(60, u'-'));
      LogVerbose(nxsqlte::cat({u"Relation term ", numText(t + 1), u" of ", numText(terms), u" : ", term->ToString()}));
    }
    // work is a copy of all sources for this term only; placed sources move from it into ordered.
    TnxOwned<TnxSqlRowRangeList> ordered(platform::create<TnxSqlRowRangeList>(this));
    TnxSqlRowRangeList work(this);
    work.Assign(*FSources);
    LogVerbose(u"Looking for relations with exactly one possible index solution");
    // Keyed turns true when any term placed a source through a key.
    if (OrderSources(work, *ordered, false, term)) FPlan.Keyed = true;
    if (LogsVerbose())
      planLogOrderedList(*this, u"Ordered list (inner to outer) after single-solution relations:", *ordered);
    LogVerbose(u"Looking for relations with more than one possible index solution");
    if (OrderSources(work, *ordered, true, term)) FPlan.Keyed = true;
    if (LogsVerbose())
      planLogOrderedList(*this, u"Ordered list (inner to outer) after multiple-solution relations:", *ordered);
    // The sources left are read whole, the first of them outermost.
    while (work.Count() > 0) {
      // Taken from the end of work and appended, so remaining [A, B, C] is added as C, B, A.
      TnxSqlRowRange* r = work.GetItem(work.Count() - 1);
      work.Delete(work.Count() - 1);
      r->SetKeyRelation(nullptr);
      ordered->Add(r);
    }
    // The ordered list moves into the plan before LogAccessPath, which reads the term back from
    // the plan.
    FPlan.AddTerm(std::move(ordered));
    LogAccessPath(t);
  }
}

void TnxSqlRowBuilder::CopyBackKeyRelations() {
  // Resets every source's FKeyRelationRef, then points each source at the relation it has in each
  // term. The last entry of each ordered list is left out, and a table keyed in several terms
  // keeps the later term's relation. AddJoinIndexes skips sources that have a reference.
  for (std::int32_t i = 0; i < FSources->Count(); ++i) FSources->GetItem(i)->FKeyRelationRef = nullptr;
  for (std::int32_t t = 0; t < FPlan.TermCount(); ++t) {
    const TnxSqlRowRangeList* ordered = FPlan.Term(t);
    for (std::int32_t i = ordered->Count() - 2; i >= 0; --i) {
      const TnxSqlRowRange* r = ordered->GetItem(i);
      if (!r->KeyRelation()) continue;
      for (std::int32_t s = 0; s < FSources->Count(); ++s)
        if (FSources->GetItem(s)->Table() == r->Table()) FSources->GetItem(s)->FKeyRelationRef = r->KeyRelation();
    }
  }
}

bool TnxSqlRowBuilder::IsFullyOptimized() {
  // False as soon as any source of any term lacks a relation, the outermost included; a plan with
  // no terms counts as fully optimized.
  for (std::int32_t t = 0; t < FPlan.TermCount(); ++t)
    for (std::int32_t i = 0; i < FPlan.Term(t)->Count(); ++i)
      if (!FPlan.Term(t)->GetItem(i)->KeyRelation()) {
        LogVerbose(u"Not fully optimized");
        return false;
      }
  return true;
}

// ---------------------------------------------------------------- driver choice and filters

void TnxSqlRowBuilder::TransferWhereFilters(TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2, TnxList* Filters1,
                                            TnxList* Filters2) {
  // A join's operands are no sources of its owner's WHERE, which reads the
  // join's result; asked while the owner still binds its FROM list, the
  // WHERE's names would bind past that list to an outer query's columns.
  if (FOwnerJoin) return;
  // The owner's WHERE supplies the filters; with no owner SELECT, or with a WHERE that has no
  // terms, there are none.
  auto* select = platform::objectAs<TnxSqlSelectBase>(FOwnerSelect);
  TnxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
  if (!where || where->CondTermCount() == 0) return;
  TnxSqlCondTerm* first = where->GetCondTerm(0);
  // A factor of the first OR term is taken only if every other term has an equal factor: for (a.x
  // = 1 AND b.y = 2) OR (a.x = 1 AND b.z = 3), only a.x = 1 can move.
  for (std::int32_t i = 0; i < first->CondFactorCount(); ++i) {
    TnxSqlCondFactor* f = first->GetCondFactor(i);
    bool everywhere = true;
    for (std::int32_t t = 1; t < where->CondTermCount() && everywhere; ++t) {
      TnxSqlCondTerm* other = where->GetCondTerm(t);
      everywhere = false;
      for (std::int32_t k = 0; k < other->CondFactorCount() && !everywhere; ++k)
        everywhere = other->GetCondFactor(k)->Equals(f);
    }
    // Unique predicates and factors that IsLocalVariable accepts are not moved.
    if (!everywhere || platform::objectAs<TnxSqlCPUnique>(f->CondPrimary())) continue;
    nxString local;
    if (f->IsLocalVariable(FContext, local)) continue;
    // A column of another source of this builder is no constant: its record
    // is stale while this table drives the loop.
    // A factor that does not resolve here (the query block is still binding
    // its FROM list) is left to the WHERE itself.
    const auto constantOn = [&](TnxSqlTableProxy* aTable) {
      try {
        return aTable && f->IsConstantFilterOn(FContext, aTable) && !IsOtherSourceColumn(f, aTable);
      } catch (const EnxBaseException&) {
        return false;
      }
    };
    // A factor goes to at most one list, Table1's first, and the clone keeps the original's
    // parent.
    if (Filters1 && constantOn(Table1))
      Filters1->Add(f->Clone(f->Parent()));
    else if (Filters2 && constantOn(Table2))
      Filters2->Add(f->Clone(f->Parent()));
  }
}

// Returns true when Source2 is the better table to iterate first. The tests run in this order: a
// join result drives; a filter range on one side only drives; a temporary table with more than 10
// estimated keys goes inside; then the smaller estimate drives, which a unique key may overturn
// when the sizes are within about tenfold.
bool TnxSqlRowBuilder::ChooseDriver(TnxSqlRowRange* Source1, TnxSqlRowRange* Source2, TnxList* Filters1,
                                    TnxList* Filters2) {
  TnxSqlTableProxy* t1 = Source1->Table();
  TnxSqlTableProxy* t2 = Source2->Table();
  const nxString n1 = TableLogName(t1), n2 = TableLogName(t2);
  LogVerbose(nxsqlte::cat({u"Deciding on better table for resolving relation between ", n1, u" and ", n2}));
  LogVerbose(u"Estimating participating keys ...");
  const auto picked = [&](bool aSecond) {
    LogVerbose(nxsqlte::cat({u"Picked table \"", aSecond ? n2 : n1, u"\" as the better table to iterate over first"}));
    return aSecond;
  };
  if (t1->IsJoinResult && !t2->IsJoinResult) return picked(false);
  if (t2->IsJoinResult && !t1->IsJoinResult) return picked(true);
  // When the caller gives no lists, the WHERE's filters are gathered into lists owned here for
  // this call only.
  std::optional<nxsqlte::TFilterList> own1, own2;
  if (!Filters1) {
    own1.emplace();
    own2.emplace();
    TransferWhereFilters(t1, t2, own1->get(), own2->get());
    Filters1 = own1->get();
    Filters2 = own2->get();
  }
  // A filter that ranges the table lowers its estimate; the range is cleared and the index reset
  // afterwards, so no range stays on the table.
  const auto estimate = [&](TnxSqlRowRange* aSource, TnxList* aFilters) {
    TnxSqlTableProxy* t = aSource->Table();
    bool ranged = false;
    if (aFilters && aFilters->Count() > 0) ranged = aSource->ApplyFilterRange(FContext, t, aFilters, FilterRangeLog());
    aSource->fEstimatedRangeCount = t->PlanRecordCount();
    if (ranged) {
      t->ClearRange();
      t->SetIndex(u"");
    }
    return ranged;
  };
  const bool ranged1 = estimate(Source1, Filters1);
  const bool ranged2 = estimate(Source2, Filters2);
  const std::int64_t k1 = Source1->fEstimatedRangeCount, k2 = Source2->fEstimatedRangeCount;
  LogVerbose(nxsqlte::cat({n1, u" has ", numText(k1), u" estimated keys"}));
  LogVerbose(nxsqlte::cat({n2, u" has ", numText(k2), u" estimated keys"}));
  const auto* block = FOwnerStatement;
  // With no owner statement, the filter and temp rules always apply.
  const bool feature =
      !block || const_cast<TnxSqlBlock*>(block)->FeatureEnabled(u"ChooseDriverTableBasedOnFilterOrTemp", true);
  if (feature) {
    // When exactly one side is ranged by a filter, that side drives.
    if (ranged1 != ranged2) {
      LogVerbose(nxsqlte::cat({ranged1 ? n1 : n2, u" chosen based on filter"}));
      return picked(ranged2);
    }
    // A temporary table with more than 10 estimated keys goes inside, with the other table
    // driving.
    if (t1->IsTemp() && !t2->IsTemp() && k1 > 10) {
      LogVerbose(nxsqlte::cat({n2, u" chosen based on the other being a temp"}));
      return picked(true);
    }
    if (t2->IsTemp() && !t1->IsTemp() && k2 > 10) {
      LogVerbose(nxsqlte::cat({n1, u" chosen based on the other being a temp"}));
      return picked(false);
    }
  }
  // The smaller estimate drives; equal estimates give Source1.
  bool second = k2 < k1;
  const std::int64_t smaller = std::min(k1, k2), larger = std::max(k1, k2);
  TnxSqlKeyRelation* r1 = Source1->KeyRelation();
  TnxSqlKeyRelation* r2 = Source2->KeyRelation();
  // The +1 keeps the ratio defined for empty tables. With k1 = 100 and k2 = 500 the ratio is 101 /
  // 501, about 0.2, so if only Source1 has a unique key, Source2 drives despite being larger. With
  // k2 = 5000 the ratio is about 0.02, and the smaller Source1 drives.
  if (double(smaller + 1) / double(larger + 1) > 0.1 && r1 && r2 && r1->FRelationKeyIsUnique != r2->FRelationKeyIsUnique) {
    // The source reached through a unique key is the better inner table.
    second = r1->FRelationKeyIsUnique;
    LogVerbose(u"2 is better, unique relation key");
  }
  return picked(second);
}

// ---------------------------------------------------------------- automatic join indexes

std::vector<std::vector<nxString>> TnxSqlRowBuilder::SuggestJoinIndexes(const std::vector<nxString>& Columns) {
  // With fewer than 4 columns, each ordered pair of two different columns becomes a key, so [a, b,
  // c] gives 6 keys from (a, b) to (c, b) and a single column gives none. With 4 or more, each of
  // the first 6 columns becomes a one-column key.
  std::vector<std::vector<nxString>> keys;
  if (Columns.size() < 4) {
    for (std::size_t a = 0; a < Columns.size(); ++a)
      for (std::size_t b = 0; b < Columns.size(); ++b)
        if (a != b) keys.push_back({Columns[a], Columns[b]});
  } else {
    for (std::size_t a = 0; a < std::min<std::size_t>(Columns.size(), 6); ++a) keys.push_back({Columns[a]});
  }
  return keys;
}

bool TnxSqlRowBuilder::AddJoinIndexes() {
  // A lone source goes to AddCorrelatedIndex; otherwise two or more sources and a join condition
  // are needed. Sources that CopyBackKeyRelations left with a relation get no index. Every
  // suggested key of the other sources is tried, and the result is true when any was added.
  if (FSources->Count() == 1 && FJoinCondition) return AddCorrelatedIndex();
  if (FSources->Count() <= 1 || !FJoinCondition) return false;
  LogVerbose(u"Looking for possible index additions");
  bool added = false;
  for (std::int32_t s = 0; s < FSources->Count(); ++s) {
    TnxSqlRowRange* source = FSources->GetItem(s);
    if (source->FKeyRelationRef) continue;
    for (std::vector<nxString>& key : PlanJoinIndexes(source))
      if (AddJoinIndex(source->Table(), key)) added = true;
  }
  return added;
}

std::vector<std::vector<nxString>> TnxSqlRowBuilder::PlanJoinIndexes(TnxSqlRowRange* aSource) {
  TnxSqlTableProxy* table = aSource->Table();
  LogVerbose(nxsqlte::cat({u"Table:", TableLogName(table)}));
  // For a meta table under a WHERE, the first source's table is asked to limit itself to the owner
  // SELECT before counts are read.
  if (table->IsMetaTable()) {
    auto* select = platform::objectAs<TnxSqlSelectBase>(FOwnerSelect);
    if (select && select->WhereCondition()) FSources->GetItem(0)->Table()->TryToLimit(FOwnerSelect);
  }
  // A table of at most 1 record gets no index.
  if (table->PlanRecordCount() <= 1) {
    LogVerbose(u"Table too small");
    return {};
  }
  // Equality columns first, IN-list columns after them, each once.
  std::vector<nxString> columns;
  for (std::int32_t t = 0; t < FJoinCondition->CondTermCount(); ++t) {
    TnxSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
    if (LogsVerbose()) LogVerbose(nxsqlte::cat({u"Term ", numText(t + 1), u" : ", term->ToString()}));
    for (std::int32_t k = 0; k < term->CondFactorCount(); ++k) {
      TnxSqlFieldProxy* column = nullptr;
      TnxSqlRelOp op = roNone;
      TnxSqlNode* arg = nullptr;
      bool sameCase = false, nullTest = false;
      TnxSqlCondFactor* factor = term->GetCondFactor(k);
      if (LogsVerbose()) LogVerbose(nxsqlte::cat({u"Factor:", numText(k + 1), u" : ", factor->ToString()}));
      // Null tests are not taken as join columns.
      if (!factor->IsRelationTo(FContext, table, column, op, arg, sameCase, nullTest, true) || nullTest) continue;
      if (LogsVerbose()) {
        LogVerbose(u"Relation:");
        LogVerbose(u"Column name, operator, arg expression, same case");
        LogVerbose(nxsqlte::cat({column->Name(), u", ", nxSqlRelOpText(op), u", ", planArgText(arg), u", ",
                                 sameCase ? u"TRUE" : u"FALSE"}));
      }
      if (!planJoinKeyType(column->GetType())) continue;
      const nxString name = column->Name();
      // Each column is taken once, compared without case; the first factor seen for it decides its
      // place.
      if (std::any_of(columns.begin(), columns.end(), [&](const nxString& c) { return nxsqlte::sameText(c, name); }))
        continue;
      // Equality columns go to the front, so later ones come first: a = ?, b IN (...), c = ? gives
      // [c, a, b]. Range operators add nothing.
      if (op == roEQ)
        columns.insert(columns.begin(), name);
      else if (op == roInList)
        columns.push_back(name);
    }
  }
  // With no columns or no cursor there is no suggestion.
  if (columns.empty() || !table->GetCursor()) return {};
  return SuggestJoinIndexes(columns);
}

// The one source is a temporary table without indexes (a derived table's
// rows, kept from one execution of the sub-query to the next) and the
// condition relates one of its columns by equality to a value of the outer
// row: an index on that column lets every later execution read only the
// key range of the outer row's value instead of the whole table.
bool TnxSqlRowBuilder::AddCorrelatedIndex() {
  TnxSqlTableProxy* table = FSources->GetItem(0)->Table();
  // Needs a temporary table that still has no indexes, one OR term, more than 1 record and a
  // cursor.
  if (!table->IsTemp() || table->GetIndexCount() != 0 || FJoinCondition->CondTermCount() != 1 ||
      table->PlanRecordCount() <= 1 || !table->GetCursor())
    return false;
  TnxSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
  for (std::int32_t k = 0; k < term->CondFactorCount(); ++k) {
    TnxSqlFieldProxy* column = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    if (!term->GetCondFactor(k)->IsRelationTo(FContext, table, column, op, arg, sameCase, nullTest, true) ||
        nullTest || op != roEQ || !planJoinKeyType(column->GetType()))
      continue;
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(arg);
    // The argument must be a simple expression that reaches an outer row; the first factor that
    // fits gets the index, and no other factor is tried.
    if (!e || !e->ContainsOuterReference(FContext)) continue;
    return AddJoinIndex(table, {column->Name()});
  }
  return false;
}

bool TnxSqlRowBuilder::AddJoinIndex(TnxSqlTableProxy* aTable, const std::vector<nxString>& aKey) {
  // Adds an index under the first free name $AUTO_JOIN_INDEX#1, #2 and so on; with #1 and #2 taken
  // it uses #3. Temporary tables get an index allowing duplicates; other tables get an external
  // index, which the table may reject. Only a successful add is recorded in the plan, with the
  // columns actually used and the table's record count.
  if (LogsVerbose()) {
    LogVerbose(u"Suggested key:");
    for (std::size_t i = 0; i < aKey.size(); ++i) LogVerbose(nxsqlte::cat({numText(std::int64_t(i)), u":", aKey[i]}));
  }
  nxString name;
  for (std::int32_t n = 1;; ++n) {
    name = nxsqlte::cat({u"$AUTO_JOIN_INDEX#", numText(n)});
    if (!aTable->IndexExists(name)) break;
  }
  const std::uint64_t started = platform::engineTickCount64();
  nxString list;
  for (const nxString& c : aKey) list = list.empty() ? c : nxsqlte::cat({list, u", ", c});
  LogNormal(nxsqlte::cat({u" Adding index to table ", TableLogName(aTable), u" (", list, u")"}));
  // A read-only dictionary may refuse the wider key: one column less may
  // still be taken.
  std::vector<nxString> columnsTried = aKey;
  bool rejected = false;
  for (;;) {
    try {
      if (aTable->IsTemp())
        aTable->AddIndex(name, nxString(), columnsTried, idAll, false, false);
      else
        rejected = !aTable->AddExternalIndex(name, columnsTried);
      break;
    } catch (const EnxBaseException& e) {
      // A read-only dictionary is recognised by its message text. The last column is dropped and
      // the add tried again while two or more columns remain, so (a, b) becomes (a). A one-column
      // key's error, like any other error, is logged and passed on.
      if (columnsTried.size() >= 2 && e.Message().find(u"data dictionary is read only") != nxString::npos) {
        columnsTried.pop_back();
        continue;
      }
      LogNormal(u"add index failed");
      throw;
    } catch (...) {
      LogNormal(u"add index failed");
      throw;
    }
  }
  // A rejected external index is no error: the builder goes on without it.
  if (rejected) {
    LogNormal(u" rejected as redundant or sub-optimal");
    return false;
  }
  FPlan.JoinIndexes.push_back({aTable, name, columnsTried, aTable->PlanRecordCount()});
  LogNormal(nxsqlte::cat({u" elapsed:", numText(std::int64_t(platform::engineTickCount64() - started))}));
  return true;
}

// ---------------------------------------------------------------- two-table joins

bool TnxSqlRowBuilder::SplitJoinTerm(TnxSqlCondTerm* Term, TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2,
                                     TnxSqlOuterJoinMode Mode, std::vector<TnxSqlCondFactor*>& JoinRelations,
                                     std::vector<TnxSqlCondFactor*>& Filters1,
                                     std::vector<TnxSqlCondFactor*>& Filters2, std::int32_t& FailedFactor) {
  // Sorts every factor of the term into a join relation between the two tables or a constant
  // filter on one of them. Table1 filters are not taken under jmLeft or jmFull, and Table2 filters
  // not under jmRight or jmFull. The first factor that fits nowhere, or throws while being
  // checked, sets FailedFactor and gives false with the lists partly filled. A true result needs
  // at least one join relation.
  JoinRelations.clear();
  Filters1.clear();
  Filters2.clear();
  FailedFactor = -1;
  for (std::int32_t i = 0; i < Term->CondFactorCount(); ++i) {
    TnxSqlCondFactor* f = Term->GetCondFactor(i);
    bool placed = false;
    try {
      TnxSqlFieldProxy* c1 = nullptr;
      TnxSqlFieldProxy* c2 = nullptr;
      if (f->IsSimpleRelationBetween(FContext, Table1, Table2, c1, c2)) {
        JoinRelations.push_back(f);
        placed = true;
      } else if (Mode != jmLeft && Mode != jmFull && f->IsConstantFilterOn(FContext, Table1) &&
                 !IsOtherSourceColumn(f, Table1)) {
        Filters1.push_back(f);
        placed = true;
      } else if (Mode != jmRight && Mode != jmFull && f->IsConstantFilterOn(FContext, Table2) &&
                 !IsOtherSourceColumn(f, Table2)) {
        Filters2.push_back(f);
        placed = true;
      }
    } catch (const EnxBaseException&) {
      placed = false;
    }
    if (!placed) {
      FailedFactor = i;
      return false;
    }
  }
  // When every factor is placed but none relates the tables, the result is false with FailedFactor
  // still -1.
  return !JoinRelations.empty();
}

const TnxSqlBinaryJoinShape& TnxSqlRowBuilder::BinaryJoinShape(TnxSqlOuterJoinMode Mode) {
  // Computed once from the first two sources and cached in FShape; later calls return it whatever
  // Mode they pass. A meta table or more than one OR term leaves it unsplit. ColumnsOk needs both
  // columns of every relation, and Columns pairs them with Table1's column first.
  if (FShape) return *FShape;
  TnxSqlBinaryJoinShape& shape = FShape.emplace();
  shape.Table1 = FSources->GetItem(0)->Table();
  shape.Table2 = FSources->GetItem(1)->Table();
  shape.MetaTable = shape.Table1->IsMetaTable() || shape.Table2->IsMetaTable();
  shape.OneTerm = FJoinCondition->CondTermCount() == 1;
  if (shape.MetaTable || !shape.OneTerm) return shape;
  shape.Split = SplitJoinTerm(FJoinCondition->GetCondTerm(0), shape.Table1, shape.Table2, Mode, shape.Relations,
                              shape.Filters1, shape.Filters2, shape.FailedFactor);
  if (!shape.Split) return shape;
  shape.ColumnsOk = true;
  for (TnxSqlCondFactor* relation : shape.Relations) {
    TnxSqlFieldProxy* c1 = nullptr;
    TnxSqlFieldProxy* c2 = nullptr;
    if (!relation->IsSimpleRelationBetween(FContext, shape.Table1, shape.Table2, c1, c2) || !c1 || !c2) {
      shape.ColumnsOk = false;
      break;
    }
    shape.Columns.emplace_back(c1, c2);
  }
  return shape;
}

void TnxSqlRowBuilder::CloneFilters(const std::vector<TnxSqlCondFactor*>& aFilters, TnxList* aList) {
  // Each list entry is a new clone with the original's parent; the original factors stay in the
  // term.
  for (TnxSqlCondFactor* f : aFilters) aList->Add(f->Clone(f->Parent()));
}

void TnxSqlRowBuilder::LogSplitFailure(const TnxSqlBinaryJoinShape& Shape) {
  if (!LogsVerbose()) return;
  TnxSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
  // FailedFactor -1 means every factor was placed but none joined the tables, so the whole term is
  // named.
  LogVerbose(nxsqlte::cat({Shape.FailedFactor >= 0 ? term->GetCondFactor(Shape.FailedFactor)->ToString()
                                                   : term->ToString(),
                           u" is not a simple relation between ", TableLogName(Shape.Table1), u" and ",
                           TableLogName(Shape.Table2)}));
}

bool TnxSqlRowBuilder::FindJoinIndex(TnxSqlTableProxy* Table, const std::vector<TnxSqlFieldProxy*>& JoinColumns,
                                     bool RequireAscending, bool MakeCurrent, bool& Unique, nxString* aName) {
  // Looks for an unfiltered index whose leading segments are the join columns in order, with nulls
  // sorted at top, at bottom or as ascending. With RequireAscending the segments must also be
  // ascending, case-sensitive and of the column's locale, and a GUID column needs a text key.
  // After a non-unique match the scan goes on, so the last match is kept unless a unique one stops
  // it. Join (a) with ix1 (a, b) allowing duplicates and ix2 (a) unique finds ix1, then ix2, and
  // stops there.
  LogVerbose(u"Looking for existing join index");
  Unique = false;
  bool found = false;
  for (std::int32_t i = 0; i < Table->GetIndexCount(); ++i) {
    const nxString name = Table->IndexName(i);
    TnxIndexDups dups{};
    bool filtered = false;
    std::int32_t fieldCount = 0;
    TnxSqlIndexSegmentInfoArray info;
    nxString constraint;
    Table->GetIndexProperties(name, dups, filtered, fieldCount, info, constraint, nullptr);
    if (filtered || info.empty()) continue;
    if (LogsVerbose()) {
      nxString line = nxsqlte::cat({u"  possible candidate key:", name, u" ( "});
      for (std::size_t k = 0; k < info.size(); ++k) {
        const TnxSqlIndexSegmentInfo& seg = info[k];
        TnxSqlFieldProxy* column = Table->FieldNC(seg.FieldNo);
        if (k > 0) line += u", ";
        const nxString locale =
            seg.siLocale ? u", locale:" + numText(seg.siLocale->Locale()) : nxString(u", no expl. locale");
        line += nxsqlte::cat({column ? column->Name() : nxString(), u" [", planNullsText(seg.NullBehaviour), locale,
                              seg.IgnoreCase ? u", ignore case" : u"", u"]"});
      }
      LogVerbose(line + u")");
    }
    if (info.size() < JoinColumns.size()) continue;
    bool suits = true;
    for (std::size_t k = 0; k < JoinColumns.size() && suits; ++k) {
      const TnxSqlIndexSegmentInfo& seg = info[k];
      TnxSqlFieldProxy* column = JoinColumns[k];
      suits = seg.FieldNo == column->Index() &&
              (seg.NullBehaviour == nbTop || seg.NullBehaviour == nbBottom || seg.NullBehaviour == nbAsAscend);
      if (suits && RequireAscending) {
        // The merge compares with the column's own collation and case.
        suits = seg.Ascending && !seg.IgnoreCase &&
                (!seg.IsTextKey || !seg.siLocale || nxSqlLocaleDescriptorsCompatible(seg.siLocale, column->GetLocaleDesc()));
        if (suits && seg.IsTextKey && seg.siLocale && column->GetLocaleDesc())
          suits = seg.siLocale->Locale() == column->GetLocaleDesc()->Locale() &&
                  seg.siLocale->Flags() == column->GetLocaleDesc()->Flags();
      }
      if (suits && column->GetType() == nxtGuid) suits = seg.IsTextKey;
    }
    if (!suits) continue;
    LogVerbose(nxsqlte::cat({u"Found suitable join index: ", name}));
    // With MakeCurrent, each match becomes the table's index in turn, so the table ends on the
    // index returned.
    if (MakeCurrent) Table->SetIndex(name);
    if (aName) *aName = name;
    found = true;
    // Unique needs a unique index with exactly the join columns, so an index with more segments
    // never counts.
    Unique = dups != idAll && info.size() == JoinColumns.size();
    if (Unique) {
      LogVerbose(u"Join index is unique");
      break;
    }
  }
  if (!found) LogVerbose(u"No suitable index found");
  return found;
}

void TnxSqlRowBuilder::TransferJoinWhereFilters(TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2,
                                                const std::vector<TnxSqlCondFactor*>& JoinRelations,
                                                bool NullSupplying1, bool NullSupplying2, TnxList* Filters1,
                                                TnxList* Filters2, bool aLog) {
  // Within a join, copies factors of the owner's one-term WHERE into the two tables' filter lists.
  // A factor constant on one table goes to that table's list unless that table supplies nulls.
  // When the other table does not supply nulls and a join relation pairs the column with one of
  // the other table, a renamed copy goes to the other list: WHERE a.x = 5 with ON a.x = b.y gives
  // a.x = 5 and b.y = 5.
  const auto log = [&](const nxString& s) {
    if (aLog) LogVerbose(s);
  };
  log(u"Attempting to clone conditions from outer WHERE");
  auto* select = platform::objectAs<TnxSqlSelectBase>(FOwnerSelect);
  TnxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
  // With no owner join, no WHERE, or more than one OR term, nothing is copied.
  if (!FOwnerJoin || !where || where->CondTermCount() != 1) return;
  TnxSqlCondTerm* term = where->GetCondTerm(0);
  for (std::int32_t i = 0; i < term->CondFactorCount(); ++i) {
    TnxSqlCondFactor* f = term->GetCondFactor(i);
    if (platform::objectAs<TnxSqlCPUnique>(f->CondPrimary())) continue;
    // Only the clone binds here: the owner's factor binds once its FROM
    // list is complete.
    TnxOwned<TnxSqlCondFactor> clone(static_cast<TnxSqlCondFactor*>(f->Clone(FOwnerJoin)));
    nxString local;
    if (clone->IsLocalVariable(FContext, local)) continue;
    log(nxsqlte::cat({u"Looking at conditional factor \"", clone->ToString(), u"\""}));
    bool placed = false;
    try {
      // Table1 is tried first; the factor is handled for the first table it is constant on, and
      // not for the other.
      for (const bool first : {true, false}) {
        TnxSqlTableProxy* table = first ? Table1 : Table2;
        TnxSqlTableProxy* other = first ? Table2 : Table1;
        nxString column;
        if (!clone->IsConstantFilterOn(FContext, table, column) || IsOtherSourceColumn(clone.get(), table)) continue;
        log(nxsqlte::cat({u"- is a constant filter on ", table->Name(), u" ( ", table->Alias(), u")"}));
        if (!(first ? NullSupplying2 : NullSupplying1)) {
          for (TnxSqlCondFactor* relation : JoinRelations) {
            TnxSqlFieldProxy* c1 = nullptr;
            TnxSqlFieldProxy* c2 = nullptr;
            if (!relation->IsSimpleRelationBetween(FContext, table, other, c1, c2) ||
                !nxsqlte::sameText(c1->Name(), column))
              continue;
            TnxOwned<TnxSqlCondFactor> transition(static_cast<TnxSqlCondFactor*>(clone->Clone(FOwnerJoin)));
            log(nxsqlte::cat({u"- equal transition to ", TableLogName(other)}));
            const nxString target = other->Alias().empty() ? other->Name() : other->Alias();
            if (transition->AlterTableRef(target, c2->Name())) {
              log(nxsqlte::cat({u"- cloned as ", transition->ToString()}));
              (first ? Filters2 : Filters1)->Add(transition.release());
            }
            // Only the first relation on the column is used, whether or not the rename succeeded.
            break;
          }
        }
        // A clone not handed to a list is freed when the loop moves on.
        if (!(first ? NullSupplying1 : NullSupplying2)) (first ? Filters1 : Filters2)->Add(clone.release());
        placed = true;
        break;
      }
    } catch (const EnxBaseException&) {
      // A factor that fails to resolve here is reported as not applicable and left to the WHERE.
      placed = false;
    }
    if (!placed) log(u"- not applicable in this context.");
  }
}

bool TnxSqlRowBuilder::SwitchIsOn(const char16_t* aName) {
  // Reads a switch from the context. It gives false with no context, with a null or empty value,
  // or when reading or converting throws a standard exception.
  if (!FContext) return false;
  try {
    const platform::Variant v = FContext->TryGetValue(aName);
    return !v.isNullOrEmpty() && v.toBoolean();
  } catch (const std::exception&) {
    return false;
  }
}
