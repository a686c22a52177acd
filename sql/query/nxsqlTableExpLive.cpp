// Live results: a SELECT over one base table answered by a cursor on that
// table itself (a duplicate of its cursor, set to a suitable index, narrowed
// to a key range drawn from WHERE, wrapped in a mapping cursor that filters
// by WHERE and presents the selected columns), so edits through the cursor
// change the table. Every refusal is a log line and a False answer; the
// caller then copies the rows as usual.
#include "nxsqlBaseBlock.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlTableExpExecute.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

namespace {

// An index name RunLive treats like an empty one: when the table's first index carries this name,
// the non-star duplicate gets no index set.
constexpr const char16_t* kLiveUnknownIndexName = u"$$$UnKnOwN$$$";

// Logging does nothing when the executor has no block, so the live helpers can run without one.
void liveNormal(TnxSqlBlock* aBlock, const nxString& aText) {
  if (aBlock) aBlock->LogNormal(aText);
}

void liveVerbose(TnxSqlBlock* aBlock, const nxString& aText) {
  if (aBlock) aBlock->LogVerbose(aText);
}

nxString liveNum(std::int32_t aValue) { return nxIntToStr(aValue); }

// A select item whose expression starts with a scalar sub-query.
bool liveStartsWithSubQuery(TnxSqlSimpleExpression* aExp) {
  // Only the first factor of the first term is looked at, so a sub-query in any later factor or
  // term of the item is not seen here.
  return aExp && aExp->TermCount() > 0 && aExp->Term(0)->FactorCount() > 0 &&
         platform::objectAs<TnxSqlFacSub>(aExp->Term(0)->Factor(0)) != nullptr;
}

// aCond holds a sub-query anywhere: an IN, EXISTS, UNIQUE, MATCH, ALL/ANY
// or scalar one. The live cursor's filter cannot run a sub-query, so a row
// that reaches one would be dropped whatever its value (under NOT or an IS
// test that is a wrong row), inside parentheses or NOT as well.
bool liveHasSubQuery(TnxSqlCondExp* aCond) {
  if (!aCond) return false;
  bool found = false;
  aCond->Traverse(
      [&found](TnxSqlNode* aNode, platform::TObject*) {
        // Each visited node is tested, and the flag stays raised once set.
        auto* in = platform::objectAs<TnxSqlCPIn>(aNode);
        // An IN counts only when its list is a sub-query: a IN (1, 2) leaves the flag down.
        if ((in && platform::objectAs<TnxSqlInSub>(in->InClause())) || platform::objectAs<TnxSqlCPExists>(aNode) ||
            platform::objectAs<TnxSqlCPUnique>(aNode) || platform::objectAs<TnxSqlCPMatch>(aNode) ||
            platform::objectAs<TnxSqlAllOrAnyClause>(aNode) || platform::objectAs<TnxSqlFacSub>(aNode))
          found = true;
      },
      nullptr, false);
  return found;
}

// A segment a value range may use: no locale, locale 0, no text key, or
// case-insensitive.
bool liveSegmentUsable(const TnxSqlIndexSegmentInfo& aSegment) {
  // One holding condition is enough, so the only segment refused is a case-sensitive text key with
  // a nonzero locale.
  return !aSegment.siLocale || aSegment.siLocale->Locale() == 0 || !aSegment.IsTextKey || aSegment.IgnoreCase;
}

nxString liveSegmentFieldName(TnxSqlTableProxy* aTable, const TnxSqlIndexSegmentInfo& aSegment) {
  // The name is empty when aTable has no field at the segment's field number.
  TnxSqlFieldProxy* f = aTable->FieldNC(aSegment.FieldNo);
  return f ? f->Name() : nxString();
}

// The lines of a relation that does not fit the segment.
void liveLogMismatch(TnxSqlBlock* aBlock, bool aCaseOk, bool aSimple, bool aColumnOk, const nxString& aField,
                     const nxString& aSegmentField) {
  liveVerbose(aBlock, u"  key does not match conditions:");
  if (!aCaseOk) liveVerbose(aBlock, u"    case mismatch");
  if (!aSimple) liveVerbose(aBlock, u"    argument is not a simple expression");
  if (!aColumnOk)
    liveVerbose(aBlock, cat({u"    not the right column name (\"", aField, u"\" vs \"", aSegmentField, u"\")"}));
}

// Entries up to the first unassigned one.
std::int32_t liveAssignedCount(const TnxSqlVariantArray& aValues, std::int32_t aCount) {
  // Counting stops at the first empty entry, at aCount, or at the array's end, whichever comes
  // first: with Start = [5, empty, 7] and aCount 3 the answer is 1.
  std::int32_t n = 0;
  while (n < aCount && std::size_t(n) < aValues.size() && !aValues[std::size_t(n)].isEmpty()) ++n;
  return n;
}

// A function: a function factor, or a call written as a name with an
// argument list (UPPER(a)), which the tree keeps as a column reference.
bool liveIsFunction(TnxSqlContext* Context, TnxSqlSimpleExpression* aExp) {
  TnxSqlFac* func = nullptr;
  if (aExp->IsFunction(Context, func)) return true;
  // The fallback takes a lone factor only; an expression of more terms or factors that IsFunction
  // rejects counts as no function.
  if (aExp->TermCount() != 1 || aExp->Term(0)->FactorCount() != 1) return false;
  auto* column = platform::objectAs<TnxSqlFacColumn>(aExp->Term(0)->Factor(0));
  return column && column->FieldRef() && column->FieldRef()->HasArgs();
}

}  // namespace

// This is called after a one-sided bound was set at aDepth, to close the other side from the same
// AND term. The first relation on the segment's field with operator aWanted whose value keeps the
// key's text order is stored in aValues at aDepth, and its factor is appended to aFactors. False
// leaves that side of the range open.
bool TnxSqlSelectExecutor::FindClosingRelation(TnxSqlTableProxy* aTable, std::int32_t aDepth,
                                               TnxSqlVariantArray& aValues, std::vector<TnxSqlCondFactor*>& aFactors,
                                               TnxSqlRelOp aWanted, TnxSqlCondTerm* aTerm,
                                               const TnxSqlIndexSegmentInfoArray& aSegments) {
  TnxSqlBlock* aBlock = Block;
  liveVerbose(aBlock, u"  Looking for closure expression");
  const nxString segmentField = liveSegmentFieldName(aTable, aSegments[std::size_t(aDepth)]);
  for (std::int32_t i = 0; i < aTerm->CondFactorCount(); ++i) {
    TnxSqlCondFactor* factor = aTerm->GetCondFactor(i);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    // Factors that are no relation to aTable are passed over.
    if (!factor->IsRelationTo(Context, aTable, field, op, arg, sameCase, nullTest, false)) continue;
    auto* simple = platform::objectAs<TnxSqlSimpleExpression>(arg);
    const bool rightField = field && sameText(field->Name(), segmentField);
    if (simple && rightField && op == aWanted) {
      platform::Variant value;
      // The argument is evaluated now, against Context, so the bound is the value it has when the
      // range is built.
      simple->GetValue(Context, value);
      if (!nxSqlTextBoundKeepsOrder(aSegments[std::size_t(aDepth)], value)) {
        liveVerbose(aBlock, u"  bound out of the key's text order");
        continue;
      }
      aFactors.push_back(factor);
      aValues[std::size_t(aDepth)] = value;
      liveVerbose(aBlock, u"  Range closed!");
      return true;
    }
    // This only logs; the search goes on with the next factor.
    liveVerbose(aBlock, simple && rightField ? u"  not the right operator" : u"  key does not match conditions");
  }
  liveVerbose(aBlock, u"  none found");
  return false;
}

// The result is the deepest segment the range covers, aDepth - 1 when this segment adds nothing,
// or -1 for a NULL equality. Equalities (= and BEGINS WITH) are sought first at each depth, and
// only = recurses to the next segment. Example on an index (a, b) with WHERE a = 1 AND b > 5 AND b
// < 9: depth 0 stores 1 in both arrays and recurses. Depth 1 finds no equality, stores 5 as start,
// closes with 9 as end and returns 1.
std::int32_t TnxSqlSelectExecutor::BuildKeyRange(TnxSqlTableProxy* aTable, std::int32_t aDepth,
                                                 std::int32_t& aPartialLength, TnxSqlVariantArray& aEndValues,
                                                 TnxSqlVariantArray& aStartValues,
                                                 std::vector<TnxSqlCondFactor*>& aFactors, TnxSqlCondTerm* aTerm,
                                                 const TnxSqlIndexSegmentInfoArray& aSegments,
                                                 std::int32_t aSegmentCount) {
  TnxSqlBlock* aBlock = Block;
  // Past the last segment, the range ends at the previous depth; at depth 0 that is -1, no range.
  if (aDepth >= aSegmentCount || std::size_t(aDepth) >= aSegments.size()) {
    liveVerbose(aBlock, u"Not enough columns in index key");
    return aDepth - 1;
  }
  const TnxSqlIndexSegmentInfo& segment = aSegments[std::size_t(aDepth)];
  const nxString segmentField = liveSegmentFieldName(aTable, segment);
  // This is computed once per depth: an unusable segment turns every relation away in both passes.
  const bool usable = liveSegmentUsable(segment);
  struct Relation {
    TnxSqlCondFactor* Factor;
    TnxSqlFieldProxy* Field;
    TnxSqlRelOp Op;
    TnxSqlSimpleExpression* Arg;
    bool SameCase;
  };
  // The factor as a relation to aTable (logged), or False.
  const auto relation = [&](std::int32_t aIndex, Relation& r) {
    r.Factor = aTerm->GetCondFactor(aIndex);
    TnxSqlNode* arg = nullptr;
    bool nullTest = false;
    r.Field = nullptr;
    r.Op = roNone;
    r.SameCase = false;
    // A relation whose argument is no simple expression still gives True with Arg null; the passes
    // below log it as a mismatch.
    if (!r.Factor->IsRelationTo(Context, aTable, r.Field, r.Op, arg, r.SameCase, nullTest, false)) return false;
    r.Arg = platform::objectAs<TnxSqlSimpleExpression>(arg);
    liveVerbose(aBlock, cat({u"  Found relation:\"", r.Factor->ToString(), u"\""}));
    return true;
  };
  const auto fieldName = [](const Relation& r) { return r.Field ? r.Field->Name() : nxString(); };
  const auto argValue = [&](const Relation& r) {
    platform::Variant value;
    r.Arg->GetValue(Context, value);
    return value;
  };

  for (std::int32_t i = 0; i < aTerm->CondFactorCount(); ++i) {
    liveVerbose(aBlock, u"Considering equality expressions (if any)");
    Relation r{};
    if (!relation(i, r)) continue;
    // For equality, a case-insensitive segment also accepts a comparison of different case. The
    // inequality pass below demands SameCase whatever the segment.
    const bool caseOk = r.SameCase || segment.IgnoreCase;
    const bool columnOk = sameText(fieldName(r), segmentField);
    if (!caseOk || !r.Arg || !columnOk || !usable) {
      liveLogMismatch(aBlock, caseOk, r.Arg != nullptr, columnOk, fieldName(r), segmentField);
      continue;
    }
    // The factor is recorded before the NULL test, so a -1 answer can leave it in aFactors.
    if (r.Op == roEQ) {
      aFactors.push_back(r.Factor);
      const platform::Variant value = argValue(r);
      // A NULL key value drops the whole range, not only this segment. The -1 goes back up through
      // every recursion level, so BuildLiveRange reports no range even when earlier segments were
      // fixed.
      if (value.isNullOrEmpty()) {
        liveVerbose(aBlock, u"  NULL value argument");
        return -1;
      }
      aStartValues[std::size_t(aDepth)] = value;
      aEndValues[std::size_t(aDepth)] = value;
      liveVerbose(aBlock, u"  equal range found");
      return BuildKeyRange(aTable, aDepth + 1, aPartialLength, aEndValues, aStartValues, aFactors, aTerm, aSegments,
                           aSegmentCount);
    }
    if (r.Op == roBeginsWith) {
      aFactors.push_back(r.Factor);
      const platform::Variant value = argValue(r);
      if (value.isNullOrEmpty()) {
        liveVerbose(aBlock, u"  NULL value argument");
        return -1;
      }
      aStartValues[std::size_t(aDepth)] = value;
      aEndValues[std::size_t(aDepth)] = value;
      // Partial is the prefix's length in characters: BEGINS WITH 'ab' gives Partial 2. No later
      // segment is tried.
      aPartialLength = std::int32_t(value.toString().size());
      liveVerbose(aBlock, u"  partial key equal range found");
      return aDepth;
    }
  }

  // This pass is reached only when no equality fits this segment; the first fitting one-sided
  // bound ends the range at this depth.
  for (std::int32_t i = 0; i < aTerm->CondFactorCount(); ++i) {
    liveVerbose(aBlock, u"Considering non-equality expressions (if any)");
    Relation r{};
    if (!relation(i, r)) continue;
    const bool columnOk = sameText(fieldName(r), segmentField);
    // Descending segments are refused here, so a <, <=, > or >= bound is only set on an ascending
    // key.
    if (!r.SameCase || !r.Arg || !columnOk || !segment.Ascending || !usable) {
      liveLogMismatch(aBlock, r.SameCase, r.Arg != nullptr, columnOk, fieldName(r), segmentField);
      continue;
    }
    // 8-bit text keys sort by their bytes: only a bound that parts them as
    // comparisons do makes a range.
    if ((r.Op == roLE || r.Op == roL || r.Op == roG || r.Op == roGE) &&
        !nxSqlTextBoundKeepsOrder(segment, argValue(r))) {
      liveVerbose(aBlock, u"  bound out of the key's text order");
      continue;
    }
    switch (r.Op) {
      case roLE:
        aEndValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  <= sub-range found");
        // The closing search's answer is not checked. At depth 0 without a closing >=, End holds
        // the bound and Start stays empty, which Apply turns into a start count of 0. <= is closed
        // by >=, and < by >.
        FindClosingRelation(aTable, aDepth, aStartValues, aFactors, roGE, aTerm, aSegments);
        return aDepth;
      case roL:
        aEndValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  < sub-range found");
        FindClosingRelation(aTable, aDepth, aStartValues, aFactors, roG, aTerm, aSegments);
        return aDepth;
      case roG:
        aStartValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  > sub-range found");
        FindClosingRelation(aTable, aDepth, aEndValues, aFactors, roL, aTerm, aSegments);
        return aDepth;
      case roGE:
        aStartValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  >= sub-range found");
        FindClosingRelation(aTable, aDepth, aEndValues, aFactors, roLE, aTerm, aSegments);
        return aDepth;
      case roEQ: break;
      default: liveVerbose(aBlock, u"  unsupported operator"); break;
    }
  }
  // No relation fitted this segment, so the range ends one segment up.
  return aDepth - 1;
}

// 1. to 10.: the refusals in their order.
const char16_t* TnxSqlSelectExecutor::LiveRefusal(TnxSqlTableProxy* aTable) {
  // A sub-query in WHERE or at the head of any select item refuses first; the loop stops at the
  // first item found.
  bool subQuery = liveHasSubQuery(S.CondExpWhere());
  for (std::int32_t i = 0; !subQuery && S.SelectionList() && i < S.SelectionList()->Count(); ++i)
    subQuery = liveStartsWithSubQuery(S.SelectionList()->GetItem(i)->SimpleExpression());
  if (subQuery) return u"Query has sub query, live request cannot be satisfied";
  if (!S.TargetTablestr().empty()) return u"Query has INTO clause, live request cannot be satisfied";
  // The refusals that follow come in this order: a null aTable, a system table, two or more
  // sources, then a temporary or unnamed table.
  TnxInternalTableRefList& from = *S.TablesReferencedByOrder();
  if (!aTable) return u"Outermost table is an intermediate result, live request cannot be satisfied";
  if (platform::objectAs<TnxSqlDicTable>(aTable)) return u"Request is for a system table, live request cannot be satisfied";
  if (from.Count() >= 2) return u"Request is for multi-table query, live request cannot be satisfied";
  if (aTable->IsTemp() || aTable->Name().empty())
    return u"Outermost table is an intermediate result, live request cannot be satisfied";
  if ((S.GroupColumnList() && S.GroupColumnList()->Count() > 0) || S.CondExpHaving())
    return u"Query is grouped, live request cannot be satisfied";
  // A negative LimitInt means no limit; a limit of 0 or more refuses.
  if (S.LimitInt() >= 0) return u"Request is limited, live request cannot be satisfied";
  if (S.Distinct()) return u"Request is for distinct values, live request cannot be satisfied";
  if (aTable->Database() != S.Database())
    return u"Table is not part of the current default database, live request cannot be satisfied";
  if (aTable->IsWrapper()) return u"Table is a cursor wrapper, live request cannot be satisfied";
  return nullptr;
}

// 11. a plain field column goes by its field name; any other column is
// calculated by its expression.
bool TnxSqlSelectExecutor::LiveColumns(TnxSqlTableProxy* aTable, std::vector<TnxSqlMappedColumn>& aColumns) {
  // One mapped column is built per select column, in order. False comes at the first column that
  // cannot be mapped, and the columns mapped so far stay in aColumns.
  TnxColumnList* columns = S.Columns();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    TnxColumn* column = columns->Column(i);
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(column->Info());
    if (!e) {
      liveNormal(Block, cat({u"A Column requested (", column->Name(),
                             u") is not all simple source columns, live request cannot be satisfied"}));
      return false;
    }
    const nxString text = e->ToString();
    // This is tested before the field test, so a function over one of aTable's own fields also
    // refuses.
    if (liveIsFunction(Context, e)) {
      liveNormal(Block,
                 cat({u"Column expression \"", text, u"\" is a function expression, live request cannot be satisfied"}));
      return false;
    }
    TnxSqlFieldProxy* field = nullptr;
    // A column is mapped by field name only when it is aTable's field under that same name. SELECT
    // a AS b fails the name test and becomes a calculated column b over the expression a.
    if (e->IsField(Context, field) && field && field->OwnerTable() == aTable && sameText(field->Name(), column->Name())) {
      aColumns.push_back({field->Name(), nullptr});
      continue;
    }
    // The BLOB and correlated sub-query tests apply only to calculated columns; a plain field has
    // already passed above.
    if (e->IsBLOBExpression(Context)) {
      liveNormal(Block, cat({u"Column expression \"", text, u"\" is a BLOB expression, live request cannot be satisfied"}));
      return false;
    }
    if (e->IsCorrelatedSubquery(Context)) {
      liveNormal(Block, cat({u"Column expression \"", text,
                             u"\" contains a correlated subquery, live request cannot be satisfied"}));
      return false;
    }
    // An unnamed column takes the expression's title; its type and size come from ResultColumnType
    // and its decimals from the expression.
    TnxSqlMappedColumn computed{column->Name().empty() ? e->GetTitle(false) : column->Name(), e};
    ResultColumnType(e, computed.Type, computed.Size);
    computed.Decimals = e->GetDecimals(Context);
    aColumns.push_back(computed);
  }
  return true;
}

// The ORDER BY, when there is one, needs an index with the same columns,
// directions, casing, locale and null placement.
bool TnxSqlSelectExecutor::LiveOrderIndex(TnxSqlTableProxy* aTable, nxString& aIndex) {
  // aIndex is cleared first, so True with an empty name means there is no ORDER BY and no index to
  // keep.
  aIndex.clear();
  if (!S.OrderList() || S.OrderList()->Count() == 0) return true;
  TnxSqlBlock* block = Block;
  TnxColumnList* columns = S.Columns();
  liveVerbose(block, u"Query is ordered - look for matching index");
  liveVerbose(block, u"  Columns:");
  // The ORDER BY scope is refilled with the select columns' names before any index is tried, even
  // when the search then fails.
  S.OrderByScope()->Clear();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    S.OrderByScope()->AddColumn(columns->Column(i)->Name());
    liveVerbose(block, u"  " + columns->Column(i)->Name());
  }
  const std::int32_t items = S.OrderList()->Count();
  // Indexes are tried in table order, and the first that matches ends the search.
  for (std::int32_t x = 0; x < aTable->GetIndexCount() && aIndex.empty(); ++x) {
    const nxString name = aTable->IndexName(x);
    liveVerbose(block, u"Considering index: " + name);
    TnxIndexDups dups{};
    bool filtered = false;
    std::int32_t segmentCount = 0;
    TnxSqlIndexSegmentInfoArray segments;
    nxString constraint;
    aTable->GetIndexProperties(name, dups, filtered, segmentCount, segments, constraint, nullptr);
    // An index may have more segments than the ORDER BY has items; only its leading segments are
    // compared, item i against segment i.
    if (segmentCount < items || std::int32_t(segments.size()) < items) {
      liveVerbose(block, u"  not all requested columns present in key");
      continue;
    }
    bool all = true;
    for (std::int32_t i = 0; i < items && all; ++i) {
      TnxSqlOrderItem* item = S.OrderList()->GetItem(i);
      const TnxSqlIndexSegmentInfo& seg = segments[std::size_t(i)];
      const nxString number = liveNum(i);
      TnxSqlOrderColumn* c = item->Column();
      const nxString segField = liveSegmentFieldName(aTable, seg);
      // Each item must match its segment in field, then direction (DESC needs a descending
      // segment), casing, locale and null placement, and the first difference rejects the index.
      // An item without a locale fits any segment; an item with one needs a segment carrying that
      // same locale.
      if (!c || !sameText(c->FieldNameStr(), segField)) {
        liveVerbose(block, cat({u"  Column \"", c ? c->FieldNameStr() : nxString(), u"\" not present in key"}));
        all = false;
      } else if (item->Descending() != !seg.Ascending) {
        liveVerbose(block, cat({u"  Column #", number, u" is sorted in the wrong direction"}));
        all = false;
      } else if (item->IgnoreCase() != seg.IgnoreCase) {
        liveVerbose(block, cat({u"  Column #", number, u" has different casing semantics"}));
        all = false;
      } else if (seg.siLocale ? (item->Locale() != 0 && item->Locale() != seg.siLocale->Locale())
                              : item->Locale() != 0) {
        liveVerbose(block, cat({u"  Column #", number, u" has different locale semantics"}));
        all = false;
      } else if (item->NullBehaviour() != seg.NullBehaviour) {
        liveVerbose(block, cat({u"  Column #", number, u" has different null behaviour"}));
        all = false;
      }
    }
    if (all) {
      aIndex = name;
      liveNormal(block, u"Found matching index:" + name);
    }
  }
  // True comes with the first matching index's name; no match refuses the live request.
  if (!aIndex.empty()) return true;
  liveNormal(block, u"Query is ordered in a way that does not match an existing index, live request cannot be satisfied");
  return false;
}

// A key range of one index: its start and end values, the partial length
// of a prefix match on its last segment and its depth (-1: none).
struct TnxSqlSelectExecutor::LiveRange {
  // Start and End hold one value per index segment; entries not set stay empty.
  TnxSqlVariantArray Start, End;
  std::int32_t Partial = 0;
  std::int32_t Depth = -1;

  void Apply(TnxSqlTableProxy* aLive) const {
    // A prefix match leaves its own segment out of the counts and passes its length as Partial.
    // With a = 1 on segment 0 and BEGINS WITH 'ab' on segment 1, Depth is 1 and count is 1, both
    // arrays give 1 leading value, and Partial is 2. Without a prefix match, Depth 1 counts two
    // segments.
    const std::int32_t count = Partial > 0 ? Depth : Depth + 1;
    const std::int32_t startCount = liveAssignedCount(Start, count);
    // The start and end counts can differ, since a one-sided bound fills only one array at the
    // last depth.
    const std::int32_t endCount = liveAssignedCount(End, count);
    aLive->SetRange(Start, End, startCount, endCount, true, true, Partial);
  }
};

// The range the first OR term of the WHERE gives on index aIndex; False
// when it gives none.
bool TnxSqlSelectExecutor::BuildLiveRange(TnxSqlTableProxy* aTable, const nxString& aIndex, LiveRange& aRange) {
  liveVerbose(Block, u"Trying to build range using index " + aIndex);
  TnxIndexDups dups{};
  bool filtered = false;
  std::int32_t segmentCount = 0;
  TnxSqlIndexSegmentInfoArray segments;
  nxString constraint;
  aTable->GetIndexProperties(aIndex, dups, filtered, segmentCount, segments, constraint, nullptr);
  // The arrays are sized to the index's segment count (clamped at 0) and refilled with empty
  // values, so no value from another index survives.
  aRange.Start.assign(std::size_t(std::max<std::int32_t>(segmentCount, 0)), platform::Variant());
  aRange.End.assign(aRange.Start.size(), platform::Variant());
  aRange.Partial = 0;
  std::vector<TnxSqlCondFactor*> factors;
  // Only the first OR term is read; LiveRangedTable calls this only when the WHERE has a single
  // term.
  aRange.Depth = BuildKeyRange(aTable, 0, aRange.Partial, aRange.End, aRange.Start, factors,
                               S.CondExpWhere()->GetCondTerm(0), segments,
                               std::min<std::int32_t>(segmentCount, std::int32_t(segments.size())));
  // The log shows the number of segments used, Depth + 1.
  if (aRange.Depth >= 0) liveVerbose(Block, u"Found range. Depth:" + liveNum(aRange.Depth + 1));
  return aRange.Depth >= 0;
}

// With a WHERE: the live duplicate on the ORDER BY's index, narrowed to the
// range the WHERE gives on it; without that index, on the index whose range
// reaches deepest.
TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::LiveRangedTable(TnxSqlTableProxy* aTable,
                                                                 const nxString& aOrderIndex) {
  TnxSqlBlock* block = Block;
  liveVerbose(block, u"Query has a WHERE clause");
  TOwnedTable live;
  // A WHERE of two or more OR terms gets no range: only the ORDER BY's index when there is one, or
  // a plain duplicate.
  const bool oneTerm = S.CondExpWhere()->CondTermCount() == 1;
  if (!aOrderIndex.empty()) {
    liveVerbose(block, u"Index previously selected. Looking for possible ranges on that index");
    live.reset(aTable->Duplicate());
    if (oneTerm) {
      LiveRange r;
      const bool found = BuildLiveRange(aTable, aOrderIndex, r);
      // The ORDER BY's index is set whether or not a range is found; the range, when there is one,
      // is applied after it.
      live->SetIndex(aOrderIndex);
      if (found)
        r.Apply(live.get());
      else
        liveVerbose(block, u"Did not find range");
    } else {
      live->SetIndex(aOrderIndex);
    }
    return live;
  }
  liveVerbose(block, u"No index previously selected. Looking for possible ranges on any index");
  std::int32_t best = -1;
  if (oneTerm) {
    for (std::int32_t x = 0; x < aTable->GetIndexCount(); ++x) {
      const nxString name = aTable->IndexName(x);
      LiveRange r;
      // An equal depth replaces the best so far, so among ties the later index wins: depths 0, 1,
      // 1 on indexes X, Y, Z pick Z.
      if (!BuildLiveRange(aTable, name, r) || r.Depth < best) continue;
      liveVerbose(block, u"Best so far");
      best = r.Depth;
      // Each new best gets a fresh duplicate, and reset releases the previous one.
      live.reset(aTable->Duplicate());
      live->SetIndex(name);
      r.Apply(live.get());
    }
  }
  // When no index gives a range, the result is a plain duplicate with no index set, left to the
  // WHERE filter.
  if (!live) live.reset(aTable->Duplicate());
  return live;
}

// A live cursor is wanted only when it is requested and the request is not nested in another
// statement.
bool TnxSqlSelectExecutor::LiveWanted() const { return S.LiveRequested() && !S.IsNestedInStatement(); }

namespace {

// The WHERE holds for every row: the cursor reads the table whole.
bool liveEveryRow(TnxSqlContext* aContext, TnxSqlCondExp* aWhere) {
  // True means no WHERE, or one with a static value of true; any other, static false included,
  // needs the filter.
  return !aWhere || (aWhere->HasStaticValue(aContext) == hsvYes && aWhere->AsBoolean(aContext) == tsbTrue);
}

}  // namespace

bool TnxSqlSelectExecutor::PlanLive(TnxSqlSelectPlan& aPlan) {
  TnxInternalTableRefList& from = *S.TablesReferencedByOrder();
  // An empty FROM gives a null table, which LiveRefusal turns away as an intermediate result.
  TnxSqlTableProxy* table = from.Count() > 0 ? from.GetItem(0)->Table() : nullptr;
  // The first failing check logs its reason and ends the plan with False.
  if (const char16_t* refusal = LiveRefusal(table)) {
    liveNormal(Block, refusal);
    return false;
  }
  std::vector<TnxSqlMappedColumn> columnList;
  if (!LiveColumns(table, columnList)) return false;
  nxString orderIndex;
  if (!LiveOrderIndex(table, orderIndex)) return false;
  // The cursor filters by the WHERE's text: one it cannot take leaves the
  // rows to the copy, decided here so that the plan is the road the run takes.
  if (!liveEveryRow(Context, S.CondExpWhere())) {
    // The probe duplicate only tests that the WHERE's text builds a filter, and it is released at
    // scope end; RunLive builds the real cursor again.
    TOwnedTable probe(table->Duplicate());
    try {
      probe->SetMappingCursor(S.CondExpWhere()->ToString(), columnList);
    } catch (const EnxBaseException&) {
      liveNormal(Block, u"Not able to build valid SQL filter, live request cannot be satisfied");
      return false;
    }
  }
  // Only the family and the ORDER BY's index are kept; RunLive recomputes the columns and the
  // range.
  aPlan.Family = sfLive;
  aPlan.LiveIndex = orderIndex;
  return true;
}

bool TnxSqlSelectExecutor::RunLive(TOwnedTable& aResult) {
  // aResult is emptied first, so every False answer leaves no cursor behind.
  aResult.reset();
  TnxSqlTableProxy* table = S.TablesReferencedByOrder()->GetItem(0)->Table();
  std::vector<TnxSqlMappedColumn> columnList;
  if (!LiveColumns(table, columnList)) return false;
  // This is the index chosen by PlanLive; it is empty when there is no ORDER BY.
  const nxString orderIndex = Plan().LiveIndex;
  TnxSqlCondExp* where = S.CondExpWhere();
  if (liveEveryRow(Context, where)) {
    // Every row: the duplicate on the ORDER BY's index, else the first one.
    TOwnedTable live(table->Duplicate());
    // SELECT * over the one table gets no mapping cursor. The first index is set when the ORDER BY
    // chose none.
    if (S.SelectStarFromSingleTable()) {
      if (!orderIndex.empty())
        live->SetIndex(orderIndex);
      else if (live->GetIndexCount() > 0)
        live->SetIndex(live->IndexName(0));
    } else {
      // Other column lists go through a mapping cursor with an empty filter, set on the ORDER BY's
      // index, or else on a first index with a name that is neither empty nor the marker.
      if (!orderIndex.empty()) {
        live->SetIndex(orderIndex);
      } else if (live->GetIndexCount() > 0) {
        const nxString first = live->IndexName(0);
        if (!first.empty() && first != kLiveUnknownIndexName) live->SetIndex(first);
      }
      live->SetMappingCursor(nxString(), columnList);
    }
    aResult = std::move(live);
    return true;
  }
  TOwnedTable live = LiveRangedTable(table, orderIndex);
  try {
    // The rows are narrowed by the key range on the duplicate and then by the WHERE's text in the
    // mapping cursor.
    live->SetMappingCursor(where->ToString(), columnList);
  } catch (const EnxBaseException&) {
    liveNormal(Block, u"Not able to build valid SQL filter, live request cannot be satisfied");
    // A filter that fails here refuses after planning: the duplicate is released and aResult stays
    // empty.
    return false;
  }
  aResult = std::move(live);
  return true;
}
