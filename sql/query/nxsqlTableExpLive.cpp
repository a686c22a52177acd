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
#include "nxsqlTableExpInt.h"

using namespace nxsqlte;

namespace {

constexpr const char16_t* kLiveUnknownIndexName = u"$$$UnKnOwN$$$";

void liveNormal(TnxSqlBlock* aBlock, const nxString& aText) {
  if (aBlock) aBlock->LogNormal(aText);
}

void liveVerbose(TnxSqlBlock* aBlock, const nxString& aText) {
  if (aBlock) aBlock->LogVerbose(aText);
}

nxString liveNum(std::int32_t aValue) { return nxIntToStr(aValue); }

// A select item whose expression starts with a scalar sub-query.
bool liveStartsWithSubQuery(TnxSqlSimpleExpression* aExp) {
  return aExp && aExp->TermCount() > 0 && aExp->Term(0)->FactorCount() > 0 &&
         platform::objectAs<TnxSqlFacSub>(aExp->Term(0)->Factor(0)) != nullptr;
}

// A factor of some OR term of aCond is IN over a sub-query.
bool liveHasInSubQuery(TnxSqlCondExp* aCond) {
  if (!aCond) return false;
  for (std::int32_t t = 0; t < aCond->CondTermCount(); ++t) {
    TnxSqlCondTerm* term = aCond->GetCondTerm(t);
    for (std::int32_t f = 0; f < term->CondFactorCount(); ++f) {
      auto* in = platform::objectAs<TnxSqlCPIn>(term->GetCondFactor(f)->CondPrimary());
      if (in && platform::objectAs<TnxSqlInSub>(in->InClause())) return true;
    }
  }
  return false;
}

// A segment a value range may use: no locale, locale 0, no text key, or
// case-insensitive.
bool liveSegmentUsable(const TnxSqlIndexSegmentInfo& aSegment) {
  return !aSegment.siLocale || aSegment.siLocale->Locale() == 0 || !aSegment.IsTextKey || aSegment.IgnoreCase;
}

nxString liveSegmentFieldName(TnxSqlTableProxy* aTable, const TnxSqlIndexSegmentInfo& aSegment) {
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
  std::int32_t n = 0;
  while (n < aCount && std::size_t(n) < aValues.size() && !aValues[std::size_t(n)].isEmpty()) ++n;
  return n;
}

// A function: a function factor, or a call written as a name with an
// argument list (UPPER(a)), which the tree keeps as a column reference.
bool liveIsFunction(TnxSqlContext* Context, TnxSqlSimpleExpression* aExp) {
  TnxSqlFac* func = nullptr;
  if (aExp->IsFunction(Context, func)) return true;
  if (aExp->TermCount() != 1 || aExp->Term(0)->FactorCount() != 1) return false;
  auto* column = platform::objectAs<TnxSqlFacColumn>(aExp->Term(0)->Factor(0));
  return column && column->FieldRef() && column->FieldRef()->HasArgs();
}

}  // namespace

bool TnxSqlSELECT::FindClosingRelation(TnxSqlContext* Context, TnxSqlTableProxy* aTable, std::int32_t aDepth,
                                       TnxSqlBlock* aBlock, TnxSqlVariantArray& aValues,
                                       std::vector<TnxSqlCondFactor*>& aFactors, TnxSqlRelOp aWanted,
                                       TnxSqlCondTerm* aTerm, const TnxSqlIndexSegmentInfoArray& aSegments) {
  liveVerbose(aBlock, u"  Looking for closure expression");
  const nxString segmentField = liveSegmentFieldName(aTable, aSegments[std::size_t(aDepth)]);
  for (std::int32_t i = 0; i < aTerm->CondFactorCount(); ++i) {
    TnxSqlCondFactor* factor = aTerm->GetCondFactor(i);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    if (!factor->IsRelationTo(Context, aTable, field, op, arg, sameCase, nullTest, false)) continue;
    auto* simple = platform::objectAs<TnxSqlSimpleExpression>(arg);
    const bool rightField = field && sameText(field->Name(), segmentField);
    if (simple && rightField && op == aWanted) {
      aFactors.push_back(factor);
      platform::Variant value;
      simple->GetValue(Context, value);
      aValues[std::size_t(aDepth)] = value;
      liveVerbose(aBlock, u"  Range closed!");
      return true;
    }
    liveVerbose(aBlock, simple && rightField ? u"  not the right operator" : u"  key does not match conditions");
  }
  liveVerbose(aBlock, u"  none found");
  return false;
}

std::int32_t TnxSqlSELECT::BuildKeyRange(TnxSqlContext* Context, TnxSqlTableProxy* aTable, std::int32_t aDepth,
                                         std::int32_t& aPartialLength, TnxSqlBlock* aBlock,
                                         TnxSqlVariantArray& aEndValues, TnxSqlVariantArray& aStartValues,
                                         std::vector<TnxSqlCondFactor*>& aFactors, TnxSqlCondTerm* aTerm,
                                         const TnxSqlIndexSegmentInfoArray& aSegments, std::int32_t aSegmentCount) {
  if (aDepth >= aSegmentCount || std::size_t(aDepth) >= aSegments.size()) {
    liveVerbose(aBlock, u"Not enough columns in index key");
    return aDepth - 1;
  }
  const TnxSqlIndexSegmentInfo& segment = aSegments[std::size_t(aDepth)];
  const nxString segmentField = liveSegmentFieldName(aTable, segment);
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
    const bool caseOk = r.SameCase || segment.IgnoreCase;
    const bool columnOk = sameText(fieldName(r), segmentField);
    if (!caseOk || !r.Arg || !columnOk || !usable) {
      liveLogMismatch(aBlock, caseOk, r.Arg != nullptr, columnOk, fieldName(r), segmentField);
      continue;
    }
    if (r.Op == roEQ) {
      aFactors.push_back(r.Factor);
      const platform::Variant value = argValue(r);
      if (value.isNullOrEmpty()) {
        liveVerbose(aBlock, u"  NULL value argument");
        return -1;
      }
      aStartValues[std::size_t(aDepth)] = value;
      aEndValues[std::size_t(aDepth)] = value;
      liveVerbose(aBlock, u"  equal range found");
      return BuildKeyRange(Context, aTable, aDepth + 1, aPartialLength, aBlock, aEndValues, aStartValues, aFactors,
                           aTerm, aSegments, aSegmentCount);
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
      aPartialLength = std::int32_t(value.toString().size());
      liveVerbose(aBlock, u"  partial key equal range found");
      return aDepth;
    }
  }

  for (std::int32_t i = 0; i < aTerm->CondFactorCount(); ++i) {
    liveVerbose(aBlock, u"Considering non-equality expressions (if any)");
    Relation r{};
    if (!relation(i, r)) continue;
    const bool columnOk = sameText(fieldName(r), segmentField);
    if (!r.SameCase || !r.Arg || !columnOk || !segment.Ascending || !usable) {
      liveLogMismatch(aBlock, r.SameCase, r.Arg != nullptr, columnOk, fieldName(r), segmentField);
      continue;
    }
    switch (r.Op) {
      case roLE:
        aEndValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  <= sub-range found");
        FindClosingRelation(Context, aTable, aDepth, aBlock, aStartValues, aFactors, roGE, aTerm, aSegments);
        return aDepth;
      case roL:
        aEndValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  < sub-range found");
        FindClosingRelation(Context, aTable, aDepth, aBlock, aStartValues, aFactors, roG, aTerm, aSegments);
        return aDepth;
      case roG:
        aStartValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  > sub-range found");
        FindClosingRelation(Context, aTable, aDepth, aBlock, aEndValues, aFactors, roL, aTerm, aSegments);
        return aDepth;
      case roGE:
        aStartValues[std::size_t(aDepth)] = argValue(r);
        liveVerbose(aBlock, u"  >= sub-range found");
        FindClosingRelation(Context, aTable, aDepth, aBlock, aEndValues, aFactors, roLE, aTerm, aSegments);
        return aDepth;
      case roEQ: break;
      default: liveVerbose(aBlock, u"  unsupported operator"); break;
    }
  }
  return aDepth - 1;
}

bool TnxSqlSELECT::TryLiveResult(TnxSqlContext* Context, TnxSqlTableProxy*& aResult) {
  aResult = nullptr;
  TnxSqlBlock* block = ParentBlock();
  const auto refuse = [&](const nxString& aText) {
    liveNormal(block, aText);
    return false;
  };
  bool subQuery = liveHasInSubQuery(FCondExpWhere.get());
  for (std::int32_t i = 0; !subQuery && FSelectionList && i < FSelectionList->Count(); ++i)
    subQuery = liveStartsWithSubQuery(FSelectionList->GetItem(i)->SimpleExpression());
  if (subQuery) return refuse(u"Query has sub query, live request cannot be satisfied");
  if (!TargetTablestr().empty()) return refuse(u"Query has INTO clause, live request cannot be satisfied");
  TnxInternalTableRefList& from = *FTablesReferencedByOrder;
  TnxSqlTableProxy* table = from.Count() > 0 ? from.GetItem(0)->Table() : nullptr;
  if (!table) return refuse(u"Outermost table is an intermediate result, live request cannot be satisfied");
  if (platform::objectAs<TnxSqlDicTable>(table))
    return refuse(u"Request is for a system table, live request cannot be satisfied");
  if (from.Count() >= 2) return refuse(u"Request is for multi-table query, live request cannot be satisfied");
  if (table->IsTemp() || table->Name().empty())
    return refuse(u"Outermost table is an intermediate result, live request cannot be satisfied");
  if ((FGroupColumnList && FGroupColumnList->Count() > 0) || FCondExpHaving)
    return refuse(u"Query is grouped, live request cannot be satisfied");
  if (LimitInt() >= 0) return refuse(u"Request is limited, live request cannot be satisfied");
  if (FDistinct) return refuse(u"Request is for distinct values, live request cannot be satisfied");
  if (table->Database() != FDatabase)
    return refuse(u"Table is not part of the current default database, live request cannot be satisfied");
  if (table->IsWrapper()) return refuse(u"Table is a cursor wrapper, live request cannot be satisfied");

  std::vector<TnxSqlMappedColumn> columnList;
  TnxColumnList* columns = Columns();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    TnxColumn* column = columns->Column(i);
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(column->Info());
    if (!e)
      return refuse(cat({u"A Column requested (", column->Name(),
                         u") is not all simple source columns, live request cannot be satisfied"}));
    const nxString text = e->ToString();
    if (liveIsFunction(Context, e))
      return refuse(cat({u"Column expression \"", text, u"\" is a function expression, live request cannot be satisfied"}));
    TnxSqlFieldProxy* field = nullptr;
    if (e->IsField(Context, field) && field && field->OwnerTable() == table && sameText(field->Name(), column->Name())) {
      columnList.push_back({field->Name(), nullptr});
      continue;
    }
    if (e->IsBLOBExpression(Context))
      return refuse(cat({u"Column expression \"", text, u"\" is a BLOB expression, live request cannot be satisfied"}));
    if (e->IsCorrelatedSubquery(Context))
      return refuse(
          cat({u"Column expression \"", text, u"\" contains a correlated subquery, live request cannot be satisfied"}));
    const nxString name = column->Name().empty() ? e->GetTitle(false) : column->Name();
    columnList.push_back({name, e});
  }

  nxString orderIndex;
  if (FOrderList && FOrderList->Count() > 0) {
    liveVerbose(block, u"Query is ordered - look for matching index");
    liveVerbose(block, u"  Columns:");
    FOrderByScope->Clear();
    for (std::int32_t i = 0; i < columns->Count(); ++i) {
      FOrderByScope->AddColumn(columns->Column(i)->Name());
      liveVerbose(block, u"  " + columns->Column(i)->Name());
    }
    const std::int32_t items = FOrderList->Count();
    for (std::int32_t x = 0; x < table->GetIndexCount() && orderIndex.empty(); ++x) {
      const nxString name = table->IndexName(x);
      liveVerbose(block, u"Considering index: " + name);
      TnxIndexDups dups{};
      bool filtered = false;
      std::int32_t segmentCount = 0;
      TnxSqlIndexSegmentInfoArray segments;
      nxString constraint;
      table->GetIndexProperties(name, dups, filtered, segmentCount, segments, constraint, nullptr);
      if (segmentCount < items || std::int32_t(segments.size()) < items) {
        liveVerbose(block, u"  not all requested columns present in key");
        continue;
      }
      bool all = true;
      for (std::int32_t i = 0; i < items && all; ++i) {
        TnxSqlOrderItem* item = FOrderList->GetItem(i);
        const TnxSqlIndexSegmentInfo& seg = segments[std::size_t(i)];
        const nxString number = liveNum(i);
        TnxSqlOrderColumn* c = item->Column();
        const nxString segField = liveSegmentFieldName(table, seg);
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
        orderIndex = name;
        liveNormal(block, u"Found matching index:" + name);
      }
    }
    if (orderIndex.empty())
      return refuse(u"Query is ordered in a way that does not match an existing index, live request cannot be satisfied");
  }

  TnxSqlCondExp* where = FCondExpWhere.get();
  if (!where || (where->HasStaticValue(Context) == hsvYes && where->AsBoolean(Context) == tsbTrue)) {
    TnxOwned<TnxSqlTableProxy> live(table->Duplicate(this));
    if (FSelectStarFromSingleTable) {
      if (!orderIndex.empty())
        live->SetIndex(orderIndex);
      else if (live->GetIndexCount() > 0)
        live->SetIndex(live->IndexName(0));
    } else {
      if (!orderIndex.empty()) {
        live->SetIndex(orderIndex);
      } else if (live->GetIndexCount() > 0) {
        const nxString first = live->IndexName(0);
        if (!first.empty() && first != kLiveUnknownIndexName) live->SetIndex(first);
      }
      live->SetMappingCursor(Context, nxString(), columnList);
    }
    aResult = live.release();
    return true;
  }

  liveVerbose(block, u"Query has a WHERE clause");
  TnxOwned<TnxSqlTableProxy> live;
  // Builds the range of index aName; the depth, -1 for none.
  struct Range {
    TnxSqlVariantArray Start, End;
    std::int32_t Partial = 0;
    std::int32_t Depth = -1;
  };
  const auto buildRange = [&](const nxString& aName, Range& r) {
    liveVerbose(block, u"Trying to build range using index " + aName);
    TnxIndexDups dups{};
    bool filtered = false;
    std::int32_t segmentCount = 0;
    TnxSqlIndexSegmentInfoArray segments;
    nxString constraint;
    table->GetIndexProperties(aName, dups, filtered, segmentCount, segments, constraint, nullptr);
    r.Start.assign(std::size_t(std::max<std::int32_t>(segmentCount, 0)), platform::Variant());
    r.End.assign(r.Start.size(), platform::Variant());
    r.Partial = 0;
    std::vector<TnxSqlCondFactor*> factors;
    r.Depth = BuildKeyRange(Context, table, 0, r.Partial, block, r.End, r.Start, factors, where->GetCondTerm(0),
                            segments, std::min<std::int32_t>(segmentCount, std::int32_t(segments.size())));
    if (r.Depth >= 0) liveVerbose(block, u"Found range. Depth:" + liveNum(r.Depth + 1));
    return r.Depth >= 0;
  };
  const auto setRange = [&](TnxSqlTableProxy* aLive, const Range& r) {
    const std::int32_t count = r.Partial > 0 ? r.Depth : r.Depth + 1;
    const std::int32_t startCount = liveAssignedCount(r.Start, count);
    const std::int32_t endCount = liveAssignedCount(r.End, count);
    aLive->SetRange(r.Start, r.End, startCount, endCount, true, true, r.Partial);
  };
  const bool oneTerm = where->CondTermCount() == 1;
  if (!orderIndex.empty()) {
    liveVerbose(block, u"Index previously selected. Looking for possible ranges on that index");
    live.reset(table->Duplicate(this));
    if (oneTerm) {
      Range r;
      const bool found = buildRange(orderIndex, r);
      live->SetIndex(orderIndex);
      if (found)
        setRange(live.get(), r);
      else
        liveVerbose(block, u"Did not find range");
    } else {
      live->SetIndex(orderIndex);
    }
  } else {
    liveVerbose(block, u"No index previously selected. Looking for possible ranges on any index");
    std::int32_t best = -1;
    if (oneTerm) {
      for (std::int32_t x = 0; x < table->GetIndexCount(); ++x) {
        const nxString name = table->IndexName(x);
        Range r;
        if (!buildRange(name, r) || r.Depth < best) continue;
        liveVerbose(block, u"Best so far");
        best = r.Depth;
        live.reset(table->Duplicate(this));
        live->SetIndex(name);
        setRange(live.get(), r);
      }
    }
    if (!live) live.reset(table->Duplicate(this));
  }
  try {
    live->SetMappingCursor(Context, where->ToString(), columnList);
  } catch (const EnxBaseException&) {
    return refuse(u"Not able to build valid SQL filter, live request cannot be satisfied");
  }
  aResult = live.release();
  return true;
}
