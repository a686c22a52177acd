// Grouping and aggregates of a query block. A GROUP BY query builds a
// grouping-table row of its group columns and aggregate arguments per source
// row; when the key hashes soundly the rows are grouped by a hash on it in
// memory (only one row per group is sorted, for the order of the groups;
// when the result needs of a group only its key and its plain aggregates,
// each group keeps its own counters and its last row instead of its rows),
// else the grouping table is filled and sorted on the group columns (or
// read along an index that gives the groups as runs). One result row is
// written per group; an aggregate
// query without GROUP BY updates its counters while the row builder reads
// (COUNT(*) alone comes from the record count).
#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <numeric>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "nxsqlCondExpHash.h"
#include "nxsqlCondExpTyped.h"

#include "nxsdDataDictionaryKeys.h"
#include "nxsdKeyEngineBase.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpExecute.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"
#include "nxsrTimeoutHandling.h"
#include "plOs.h"

using namespace nxsqlte;

namespace {

bool grpIsText(TnxFieldType aType) {
  return aType == nxtChar || aType == nxtWideChar || aType == nxtShortString || aType == nxtNullString ||
         aType == nxtWideString;
}

// A field name: characters outside letters, digits, "_" and "$" become "_".
nxString grpSafeName(const nxString& aName) {
  nxString s = aName;
  for (char16_t& c : s)
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
          c == u'$' || c > 127))
      c = u'_';
  return s;
}

TnxSqlFieldRef* grpColumnRef(TnxSqlSimpleExpression* e) {
  if (!e || e->TermCount() != 1 || e->Term(0)->FactorCount() != 1) return nullptr;
  auto* fac = platform::objectAs<TnxSqlFacColumn>(e->Term(0)->Factor(0));
  return fac ? fac->FieldRef() : nullptr;
}

// The units of a UTF-16 text before its first zero unit, at most aCapacity;
// four units a step.
std::size_t grpWideUnits(const std::uint8_t* p, std::size_t aCapacity) {
  std::size_t u = 0;
  for (; u + 4 <= aCapacity; u += 4) {
    std::uint64_t v;
    std::memcpy(&v, p + 2 * u, 8);
    // The lowest zero unit sets its lane's top bit first (little-endian).
    const std::uint64_t zero = (v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull;
    if (zero) return u + std::size_t(std::countr_zero(zero)) / 16;
  }
  for (; u < aCapacity; ++u) {
    std::uint16_t c;
    std::memcpy(&c, p + 2 * u, 2);
    if (c == 0) break;
  }
  return u;
}

// aSource and aTarget hold their values in the same bytes: same type, size,
// decimals, buffer length and code page, neither computed nor a BLOB.
bool grpStoredAlike(TnxSqlFieldProxy* aSource, TnxSqlFieldProxy* aTarget) {
  return aSource->GetType() == aTarget->GetType() && aSource->FieldBufferLength() == aTarget->FieldBufferLength() &&
         aSource->GetSize() == aTarget->GetSize() && aSource->GetDecimals() == aTarget->GetDecimals() &&
         aSource->GetCodepage() == aTarget->GetCodepage() && !aSource->CalculatedField() &&
         !aTarget->CalculatedField() && !aSource->IsBlob() && !aTarget->IsBlob();
}

// The stored field of an aggregate's argument that is a plain column of a
// table, of a number or date kind, when a byte copy of it into aTarget is
// the value the argument's evaluation would store there; else null.
TnxSqlFieldProxy* grpPlainColumn(TnxSqlContext* Context, TnxSqlSimpleExpression* e, TnxSqlFieldProxy* aTarget) {
  TnxSqlFieldRef* ref = grpColumnRef(e);
  TnxSqlFieldProxy* f = nullptr;
  if (!ref || ref->IsExternal() || !e->IsField(Context, f) || !f) return nullptr;
  if (platform::objectAs<TnxSqlDicField>(f) || f->CalculatedField() || f->IsBlob() || !f->OwnerTable() ||
      f->OwnerTable()->IsMetaTable() || !f->Descriptor())
    return nullptr;
  switch (f->GetType()) {
    case nxtByte:
    case nxtWord16:
    case nxtWord32:
    case nxtInt8:
    case nxtInt16:
    case nxtInt32:
    case nxtInt64:
    case nxtSingle:
    case nxtDouble:
    case nxtDate:
      break;
    default:
      return nullptr;
  }
  if (aTarget->GetType() != f->GetType() || aTarget->FieldBufferLength() != f->FieldBufferLength() ||
      aTarget->GetSize() != f->GetSize() || aTarget->GetDecimals() != f->GetDecimals() || aTarget->CalculatedField())
    return nullptr;
  return f;
}

// The result columns of a query of aggregates without GROUP BY. When every
// column is a pure aggregate expression, a column of a type outside the
// kept ones takes its type from the next aggregate in order (COUNT a 64-bit
// integer, MIN and MAX the column's, others the column's with 8 bytes);
// otherwise integer columns are 64-bit integers. The next aggregate need
// not be the column's own (a column of two aggregates takes one, a kept
// column none): COUNT makes only an integer column a 64-bit one and no
// size shrinks a column whose values need it (decimals, byte arrays), so
// that no value is cut.
void grpTypeAggregateColumns(TnxSqlFieldDefList& aDefs, TnxSqlAggregateList& aAggs, bool aPure) {
  std::int32_t next = 0;
  for (std::int32_t i = 0; i < aDefs.Count(); ++i) {
    TnxSqlFieldDefProxyRec& d = *aDefs.GetField(i);
    const TnxFieldType t = d.fdType;
    if (!aPure) {
      if ((t >= nxtByte && t <= nxtAutoInc) || t == nxtRecRev || t == nxtRefNr) d.fdType = nxtInt64;
      continue;
    }
    if (t == nxtBoolean || t == nxtChar || t == nxtWideChar || (t >= nxtDouble && t <= nxtDateTime) ||
        (t >= nxtShortString && t <= nxtWideString))
      continue;
    if (t == nxtBCD || t == nxtFmtBCD) {
      d.fdUnits = std::max(d.fdUnits, 20 - d.fdDecimals);
      continue;
    }
    if (next >= aAggs.Count()) continue;
    const TnxSQLAggFunction f = aAggs.GetItem(next++)->AgFunction();
    if (f == agCount) {
      if (t < nxtByte || t > nxtAutoInc) continue;
      d.fdType = nxtInt64;
      d.fdUnits = 0;
      d.fdDecimals = 0;
    } else if (f != agMin && f != agMax && t != nxtByteArray) {
      d.fdUnits = 8;
    }
  }
}

// Deletes the counters of a list of aggregates on every exit.
struct GrpCounters {
  TnxSqlAggregateList* List;
  ~GrpCounters() {
    for (std::int32_t i = 0; i < List->Count(); ++i) List->GetItem(i)->DeleteCounter();
  }
};

// The column references that are pointed at the grouping table for the
// grouping pass, and their own fields to restore.
struct GrpRebinds {
  std::vector<std::pair<TnxSqlFieldRef*, TnxSqlFieldProxy*>> Refs;
  ~GrpRebinds() {
    for (auto& [ref, field] : Refs) ref->SetField(field);
  }
};

// Every field reference under the aggregates of aList.
std::unordered_set<TnxSqlNode*> grpRefsInAggregates(TnxSqlAggregateList* aList) {
  std::unordered_set<TnxSqlNode*> set;
  for (std::int32_t i = 0; i < aList->Count(); ++i)
    aList->GetItem(i)->Traverse(
        [&set](TnxSqlNode* n, platform::TObject*) {
          if (platform::objectAs<TnxSqlFieldRef>(n)) set.insert(n);
        },
        nullptr, true);
  return set;
}

// The name of an index of aTable whose walk gives the rows of every group
// one after another: its leading key fields are exactly the group fields
// (in any order), ascending, keeping every record, none of them text (a
// text key may order what grouping calls different among what it calls
// equal). Empty when there is none.
nxString grpGroupOrderIndex(TnxSqlTableProxy* aTable, const std::vector<TnxSqlFieldProxy*>& aSources) {
  if (!aTable || aTable->IsTemp() || !aTable->Cursor()) return nxString();
  std::vector<std::int32_t> wanted;
  for (TnxSqlFieldProxy* f : aSources) {
    if (!f || f->OwnerTable() != aTable || f->CalculatedField() || grpIsText(f->GetType())) return nxString();
    wanted.push_back(f->Index());
  }
  std::sort(wanted.begin(), wanted.end());
  if (std::adjacent_find(wanted.begin(), wanted.end()) != wanted.end()) return nxString();
  TnxBaseTableDescriptor* table = aTable->Cursor()->GetTableDescriptor();
  TnxMainIndicesDescriptor* indices = table ? table->IndicesDescriptor() : nullptr;
  if (!indices) return nxString();
  for (std::int32_t i = 0; i < indices->IndexCount(); ++i) {
    TnxIndexDescriptor* index = indices->Indices(i);
    auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
    if (!key || key->KeyFieldCount() < std::int32_t(wanted.size())) continue;
    std::vector<std::int32_t> leading;
    bool usable = true;
    for (std::int32_t k = 0; k < std::int32_t(wanted.size()) && usable; ++k) {
      TnxKeyFieldDescriptor* field = key->KeyFields(k);
      const TnxNullBehaviour nulls = field->NullBehaviour();
      usable = field->Ascend() && (nulls == nbTop || nulls == nbBottom || nulls == nbAsAscend) &&
               field->className() == "TnxKeyFieldDescriptor";
      leading.push_back(field->FieldNumber());
    }
    std::sort(leading.begin(), leading.end());
    if (usable && leading == wanted) return index->Name();
  }
  return nxString();
}

// Whether the group columns (the first aGroups fields of aTable) can be
// grouped by hashing: numbers, dates (whole days) and text compared by code
// units. Text under a locale may collate different strings as equal, and
// other kinds have no sound hash: those keep the sort.
bool grpHashable(TnxSqlTableProxy* aTable, std::int32_t aGroups) {
  for (std::int32_t i = 0; i < aGroups; ++i) {
    TnxSqlFieldProxy* f = aTable->FieldNC(i);
    const TnxFieldType t = f->GetType();
    if (grpIsText(t)) {
      if (f->GetLocaleDesc()) return false;
    } else if (t > nxtCurrency && t != nxtDate) {
      return false;
    }
  }
  return true;
}

// Hash of a group key value, consistent with the grouping's equality
// (nxSqlCompareVariantsNullEqual without a locale): text by its code units,
// numbers by value, NULL alike.
std::uint32_t grpHashValue(const platform::Variant& aValue) {
  if (aValue.isNullOrEmpty()) return 0x9e3779b9u;
  if (aValue.type() == platform::varOleStr || aValue.type() == platform::varUString)
    return std::uint32_t(std::hash<std::u16string_view>{}(std::u16string_view(aValue.ustring())));
  if (aValue.isString()) {
    const nxString text = nxSqlVariantText(aValue);
    return std::uint32_t(std::hash<std::u16string_view>{}(std::u16string_view(text)));
  }
  return nxSqlHashVariant(aValue, nullptr);
}

// The index of the sort on the first aGroups fields of aTable, which makes
// the groups runs: text case-sensitive, every record kept.
TnxIndexDescriptor* grpGroupSortIndex(TnxBaseTableDescriptor* aTable, std::int32_t aGroups) {
  TnxOwned<TnxIndexDescriptor> index(TnxIndexDescriptor::CreateStandalone(0, u"GroupByIndex", 0));
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  TnxFieldsDescriptor* fields = aTable->FieldsDescriptor();
  for (std::int32_t i = 0; i < aGroups; ++i) {
    if (grpIsText(fields->Fields(i)->fdType)) {
      auto* text = static_cast<TnxTextKeyFieldDescriptor*>(key->Add(i, &TnxTextKeyFieldDescriptor::staticClassInfo()));
      text->SetIgnoreCase(false);
    } else {
      key->Add(i);
    }
  }
  index->SetDups(idAll);
  return index.release();
}

// aTable is a temporary table without indexes whose fields have the
// names, types, sizes and decimals of aDefs.
bool grpSameFields(TnxSqlTableProxy* aTable, const TnxSqlFieldDefList& aDefs) {
  if (!aTable->IsTemp() || aTable->GetIndexCount() != 0 || aTable->FieldCount() != aDefs.Count()) return false;
  for (std::int32_t i = 0; i < aDefs.Count(); ++i) {
    const TnxSqlFieldDefProxyRec* def = aDefs.GetField(i);
    TnxSqlFieldProxy* field = aTable->FieldNC(i);
    // A def of no units takes its type's own (a COUNT's integer: 20), which
    // the made field holds.
    if (!def || !field || field->GetType() != def->fdType || (def->fdUnits != 0 && field->GetSize() != def->fdUnits) ||
        field->GetDecimals() != def->fdDecimals || field->Name() != def->fdName)
      return false;
  }
  return true;
}

}  // namespace

void TnxSqlSELECT::CollectAggregates(TnxSqlContext* Context, TnxSqlAggregateList* aList) {
  aList->Clear();
  (void)Context;
  const auto visit = [&](TnxSqlNode* aNode, platform::TObject*) {
    auto* agg = platform::objectAs<TnxSqlAggregate>(aNode);
    if (!agg) return;
    for (std::int32_t i = 0; i < aList->Count(); ++i)
      if (aList->GetItem(i) == agg) return;
    aList->Add(agg);
  };
  if (FSelectionList) FSelectionList->Traverse(visit, nullptr, false);
  if (FCondExpHaving) FCondExpHaving->Traverse(visit, nullptr, false);
}

void TnxSqlSELECT::CheckGroupedSelection(TnxSqlContext* Context) {
  if (!FSelectionList) return;
  for (std::int32_t i = 0; i < FSelectionList->Count(); ++i) {
    TnxSqlSelection* item = FSelectionList->GetItem(i);
    TnxSqlSimpleExpression* e = item->SimpleExpression();
    if (!e) continue;
    e->GetType(Context);
    if (e->IsAggregateExpression(false)) continue;
    if (TnxSqlFieldRef* ref = grpColumnRef(e)) {
      if (ref->IsFunction() || FGroupColumnList->Contains(Context, ref->FieldNameStr())) continue;
      StatementError(cat({u"Column references must either be in aggregate functions or grouped on: \"",
                          trimmed(item->ToString()), u"\""}));
    }
  }
}

void TnxSqlSELECT::CheckAggregateSelection(TnxSqlContext* Context) {
  if (!FSelectionList) return;
  for (std::int32_t i = 0; i < FSelectionList->Count(); ++i) {
    TnxSqlSelection* item = FSelectionList->GetItem(i);
    TnxSqlSimpleExpression* e = item->SimpleExpression();
    if (!e || e->IsAggregateExpression(false)) continue;
    TnxSqlFieldRef* ref = grpColumnRef(e);
    if (ref && !ref->IsFunction() && !ref->IsOuterReference(Context))
      StatementError(cat({u"Column references must either be in aggregate functions or grouped on: \"",
                          trimmed(item->ToString()), u"\""}));
  }
}

// ---------------------------------------------------------------- the grouped family

// What every grouping road shares: the grouping table (the group columns,
// then one field per aggregate argument), the group columns' fields, the
// aggregates, the road planned for them and the writing of one result row
// per group; each step named as the algorithm numbers it. The roads are
// operators over it (GroupingOperator), made from the plan.
struct TnxSqlSelectExecutor::GroupingTable {
  TnxSqlSelectExecutor& E;
  TnxSqlSELECT& S;
  TnxSqlContext* Context;
  // The hashed road keeps every source row (or, accumulating, every group)
  // in memory; beyond the plan's GroupingMemoryBound bytes (the switches'
  // GroupByHashMemoryLimit when planned; by the sources' sizes, or by the
  // groups as they come) the grouping table, which can leave the cache for
  // temporary storage, is taken instead. The switches are read by planning.
  const TnxSqlSwitches Switches;
  TnxOwned<TnxSqlAggregateList> Aggs;
  std::vector<TnxSqlFieldProxy*> Sources;  // the group columns' fields
  TnxOwned<TnxSqlFieldDefList> Defs{platform::create<TnxSqlFieldDefList>()};
  std::int32_t Groups = 0;
  TOwnedTable Grouping;
  std::uint64_t GroupingStarted = 0;

  explicit GroupingTable(TnxSqlSelectExecutor& aExecutor)
      : E(aExecutor),
        S(aExecutor.S),
        Context(aExecutor.Context),
        Switches(Context ? Context->Switches() : TnxSqlSwitches{}),
        Aggs(nxCreateOwned<TnxSqlAggregateList>(&S)) {}
  ~GroupingTable() {
    for (std::int32_t j = 0; j < Aggs->Count(); ++j) Aggs->GetItem(j)->ShareValueOf(nullptr);
  }
  GroupingTable(const GroupingTable&) = delete;
  GroupingTable& operator=(const GroupingTable&) = delete;

  // Equal aggregates over COUNT(*) or a plain column (the program's
  // "count(id)" written three times in one select list) accumulate once:
  // the later ones answer the first one's value.
  void ShareEqualAggregates() {
    for (std::int32_t j = 0; j < Aggs->Count(); ++j) {
      TnxSqlAggregate* a = Aggs->GetItem(j);
      nxString table, column;
      if (a->SimpleExpression() && !a->SimpleExpression()->IsColumn(table, column)) continue;
      for (std::int32_t k = 0; k < j; ++k) {
        TnxSqlAggregate* primary = Aggs->GetItem(k);
        if (primary != a && !primary->SharedWith() && primary->Equals(a)) {
          a->ShareValueOf(primary);
          break;
        }
      }
    }
  }

  // 2. the grouping table: the group columns (each valid, bound and named
  // once), then one field per aggregate argument
  void DefineGroupingTable() {
    TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
    std::vector<nxString> names;
    for (std::int32_t i = 0; i < S.GroupColumnList()->Count(); ++i) {
      TnxSqlGroupColumn* gc = S.GroupColumnList()->GetItem(i);
      const nxString table = gc->TableNameStr();
      // A table inside a joined FROM item is valid through the join's columns.
      if (!table.empty() && list.IndexOf(nxString(), table) < 0 && S.TableAliasIndex(table) < 0 &&
          !(S.TableRefList() && S.TableRefList()->FieldByQualifiedName(Context, nxString(), table, gc->FieldNameStr())))
        TnxSqlNode::StatementError(cat({u"Grouping field \"", trimmed(gc->ToString()),
                                        u"\" references a table that is not valid in this context."}));
      bool outer = false;
      TnxSqlFieldProxy* f = S.BindColumn(Context, false, nxString(), table, gc->FieldNameStr(), gc->FieldNameLoc(),
                                         nullptr, bsNormal, outer, true);
      if (!f) TnxSqlNode::ErrorInvalidColumnReference(cat({table, u".", gc->FieldNameStr(), gc->FieldNameLoc()}));
      Sources.push_back(f);
      const nxString name = grpSafeName(gc->QualifiedName(Context));
      for (const nxString& n : names)
        if (sameText(n, name)) TnxSqlNode::StatementError(u"Duplicate Group by item: " + name);
      names.push_back(name);
      Defs->AddField(name, nxString(), f->GetType(), f->GetSize(), f->GetDecimals(), 1, 1, false, dtNull,
                     platform::Variant(), false, f->GetLocaleDesc(), false, nullptr);
    }
    S.CollectAggregates(Context, Aggs.get());
    Groups = std::int32_t(Sources.size());
    for (std::int32_t j = 0; j < Aggs->Count(); ++j) {
      TnxSqlAggregate* a = Aggs->GetItem(j);
      TnxSqlSimpleExpression* arg = a->SimpleExpression();
      nxString name = grpSafeName(cat({a->GetTitle(false), u"$", nxIntToStr(j)}));
      if (!arg) {
        Defs->AddField(name, nxString(), nxtDouble, 0, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr,
                       true, nullptr);
        continue;
      }
      const TnxFieldType t = arg->GetType(Context);
      if (!a->ValidType(t))
        TnxSqlNode::StatementError(nxString(u"The ") + nxSqlAggFunctionName(a->AgFunction()) +
                                   u" aggregate function requires a numeric expression as its argument.");
      // AVG keeps doubles, but an integer or decimal argument keeps its own
      // type: its mean is exact (a BIGINT past 2^53 would lose its units).
      if (a->AgFunction() == agAvg && !nxSqlIsIntegerType(t) && t != nxtBCD && t != nxtFmtBCD)
        Defs->AddField(name, nxString(), nxtDouble, 0, 2, 1, 1, false, dtNull, platform::Variant(), false, nullptr,
                       true, nullptr);
      else {
        // As the argument's result column would be (a wide decimal sum's digits).
        TnxFieldType type{};
        std::int32_t size = 0;
        arg->ResultColumnType(Context, type, size);
        Defs->AddField(name, nxString(), type, size, arg->GetDecimals(Context), 1, 1, false, dtNull,
                       platform::Variant(), false, arg->GetLocaleDesc(Context), true, nullptr);
      }
    }
    S.CheckGroupedSelection(Context);
    Grouping.reset(S.Database()->CreateTemporaryTableWithoutIndex(*Defs));
    Grouping->DebugComment = cat({u"grouping table for \"", S.ToString(), u"\""});
  }

  // Whether every aggregate keeps a fixed state per group and the result
  // needs of a group only its key and its aggregates (no subquery reads
  // the group's rows): then the groups accumulate instead of keeping rows.
  bool CanAccumulate() {
    if (!Switches.GroupByAccumulating) return false;
    for (std::int32_t j = 0; j < Aggs->Count(); ++j) {
      const TnxSQLAggFunction f = Aggs->GetItem(j)->AgFunction();
      if (f != agCount && f != agMin && f != agMax && f != agSum && f != agAvg) return false;
    }
    bool plain = true;
    const auto visit = [&plain](TnxSqlNode* aNode, platform::TObject*) {
      if (platform::objectAs<TnxSqlTableExp>(aNode) || platform::objectAs<TnxSqlSELECT>(aNode)) plain = false;
    };
    TnxColumnList* columns = S.Columns();
    for (std::int32_t i = 0; i < columns->Count() && plain; ++i) {
      auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
      if (e) e->Traverse(visit, nullptr, false);
    }
    if (S.CondExpHaving()) S.CondExpHaving()->Traverse(visit, nullptr, false);
    return plain;
  }

  // 5. the row builder fills the grouping table (or, grouping by hash, the
  // rows in memory). One source read along an index on the group fields
  // writes the groups as runs already: the grouping table needs no sort then.
  // The grouping's road, planned before a row is read: by a hash on the
  // group key when it hashes soundly and no index gives the groups as runs
  // (every row kept in memory, or one set of counters per group when the
  // aggregates allow it, then also along an index that gives the runs);
  // else the grouping table, read along such an index or sorted. When no
  // row is read no road is planned: the empty grouping table is still
  // sorted, which refuses group columns that cannot be sorted.
  void PlanGrouping(TnxSqlSelectPlan& plan, bool aStaticFalse) {
    if (aStaticFalse || !E.NeedData) return;
    plan.GroupingMemoryBound = Switches.GroupByHashMemoryLimit;
    bool byHash = Groups > 0 && Switches.GroupByHashing && grpHashable(Grouping.get(), Groups);
    TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
    TnxSqlRowBuilder& builder = E.RowBuilder();
    // The search keeps the index's order only when it walks the source as
    // it stands (no key range of the planner).
    TnxSqlTableProxy* source =
        list.Count() == 1 && builder.Sources()->Count() == 1 ? builder.Sources()->GetItem(0)->Table() : nullptr;
    const nxString orderIndex = Groups > 0 ? grpGroupOrderIndex(source, Sources) : nxString();
    const bool accumulate = CanAccumulate();
    const bool alongIndex = byHash && !orderIndex.empty() && accumulate;
    byHash = byHash && (orderIndex.empty() || alongIndex);
    if (byHash && !accumulate && RowsOutgrow(plan.GroupingMemoryBound)) byHash = false;
    plan.GroupIndex = orderIndex;
    plan.Accumulate = byHash && accumulate;
    if (plan.Accumulate) {
      // Along the index the groups stay in its order; counters that outgrow
      // memory fill the grouping table instead.
      plan.Grouping = alongIndex ? sgIndexRuns : sgHash;
      plan.GroupingAlternative = sgSort;
    } else if (byHash) {
      plan.Grouping = sgHash;
    } else if (!orderIndex.empty()) {
      plan.Grouping = sgIndexRuns;
      plan.GroupingAlternative = sgSort;
    } else {
      plan.Grouping = Groups > 0 ? sgSort : sgNone;
    }
  }

  // Whether the sources' rows, each kept whole, may take more than aBound
  // bytes (at most the product of the sources' sizes).
  bool RowsOutgrow(std::uint64_t aBound) {
    TnxSqlRowBuilder& builder = E.RowBuilder();
    double rows = 1;
    for (std::int32_t s = 0; s < builder.Sources()->Count(); ++s)
      rows *= double(builder.Sources()->GetItem(s)->Table()->GetRecordCount());
    const double stride = double((std::size_t(Grouping->RecordLen()) + 4 + 7) / 8 * 8);
    return rows * stride > double(aBound);
  }

  // The operator of the planned road (aAlternative: of the road that takes
  // over when it gave up); aRead: the rows are read.
  std::unique_ptr<GroupingOperator> Road(bool aAlternative, bool aRead);

  // A grouping road's input, owned by the road: the block's rows as the row
  // builder reads them for a grouping (no order, limit or columns of its
  // own), along the plan's group index when it names one. Open sets the
  // read up; Each hands every row to a function, IntoGroupingTable writes
  // them to the grouping table; InOrder: they came in the index's order.
  // Close leaves the builder writing nowhere and the source as it stands
  // (Reading opens and closes around one read).
  class Input {
   public:
    explicit Input(GroupingTable& aTable) : T(aTable) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    void Open(const nxString& aIndex) {
      TnxSqlRowBuilder& builder = T.E.RowBuilder();
      builder.ClearColumnList();
      builder.Limit = -1;
      builder.LimitStart = 0;
      builder.LimitDependsOnMatchingSort = false;
      builder.SetOrderByDescriptor(nullptr);
      builder.ContainsSearch = T.S.CondExpWhere() ? T.S.CondExpWhere()->GetContainsPrimary() : nullptr;
      builder.SortedState = ssUnordered;
      Builder = &builder;
      if (aIndex.empty()) return;
      Source = builder.Sources()->GetItem(0)->Table();
      Source->SetIndex(aIndex);
      IndexNumber = Source->GetCurrentIndexIndex();
    }
    template <class PerRow>
    void Each(const PerRow& aPerRow) {
      T.E.Fill(nullptr, [&] {
        Builder->Execute(T.Context, T.S.UseIndexes(), nxSqlRowCallback(aPerRow), jmNone, nullptr, T.E.RecordsRead);
      });
    }
    void IntoGroupingTable() {
      TnxSqlTableProxy* gtable = T.Grouping.get();
      for (std::int32_t i = 0; i < T.Groups; ++i)
        Builder->AddColumnField(T.Sources[std::size_t(i)], gtable->FieldNC(i));
      for (std::int32_t j = 0; j < T.Aggs->Count(); ++j)
        Builder->AddColumnExpression(T.Aggs->GetItem(j)->SimpleExpression(), gtable->FieldNC(T.Groups + j));
      Builder->SetTargetTable(gtable);
      T.E.Fill(gtable, [&] { Builder->Execute(T.Context, T.S.UseIndexes(), {}, jmNone, nullptr, T.E.RecordsRead); });
    }
    // The read gave the rows in the index's order. (The unplanned walk
    // answers ssOrdered: it read the source along the index, which is still
    // the current one.)
    bool InOrder() const {
      return IndexNumber >= 0 && Builder->SortedState == ssOrdered && Source->GetCurrentIndexIndex() == IndexNumber;
    }
    void Close() {
      if (!Builder) return;
      Builder->SetTargetTable(nullptr);
      if (Source) Source->SetIndex(nxString());
      Builder = nullptr;
      Source = nullptr;
      IndexNumber = -1;
    }

   private:
    GroupingTable& T;
    TnxSqlRowBuilder* Builder = nullptr;
    TnxSqlTableProxy* Source = nullptr;
    std::int32_t IndexNumber = -1;
  };
  struct Reading {
    Input& In;
    Reading(Input& aInput, const nxString& aIndex) : In(aInput) { In.Open(aIndex); }
    ~Reading() { In.Close(); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
  };

  // The sort on the group columns (text case-sensitive) makes groups runs.
  void SortOnGroups(TnxSqlTableProxy* aTable) {
    const std::int32_t groups = Groups;
    const TnxSqlIndexDescBuilder builder = [groups](TnxSqlContext*, TnxBaseTableDescriptor* d,
                                                    const TnxSqlColumnResolver&, bool, bool, bool) {
      return grpGroupSortIndex(d, groups);
    };
    const TnxResult r = aTable->Sort(Context, builder, nullptr, true, false);
    if (r == 12289) TnxSqlNode::StatementError(u"Not all columns specified in GROUP BY clause are sortable");
    if (r != 0) throw EnxSqlException(r, u"Unable to sort the grouping table", {});
  }

  // 3. column references outside aggregates read the grouping table (their
  // own fields come back with aRebinds); the result's column expressions in
  // aExps.
  void RebindToGroupingTable(GrpRebinds& aRebinds, std::vector<TnxSqlSimpleExpression*>& aExps) {
    const std::unordered_set<TnxSqlNode*> inAggregates = grpRefsInAggregates(Aggs.get());
    const auto rebind = [&](TnxSqlNode* aNode, platform::TObject*) {
      auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode);
      if (!ref || ref->IsFunction() || inAggregates.count(ref)) return;
      TnxSqlFieldProxy* f = ref->GetField(Context, false);
      if (!f) return;
      for (std::size_t i = 0; i < Sources.size(); ++i)
        if (Sources[i] == f) {
          aRebinds.Refs.emplace_back(ref, f);
          ref->SetField(Grouping->FieldNC(std::int32_t(i)));
          return;
        }
      if (ref->IsOuterReference(Context)) return;
      TnxSqlNode::StatementError(cat({u"The column reference \"", ref->FieldNameStr(),
                                      u"\" must either appear in the grouping list or in an aggregate expression"}));
    };
    // A sub-query's reference to a group column reads the group's value too;
    // its other references are its own.
    std::unordered_set<TnxSqlNode*> seen;
    const auto rebindNested = [&](TnxSqlNode* aNode, platform::TObject*) {
      auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode);
      if (!ref || ref->IsFunction() || inAggregates.count(ref) || !seen.insert(ref).second) return;
      TnxSqlFieldProxy* f = ref->GetField(Context, false);
      for (std::size_t i = 0; f && i < Sources.size(); ++i)
        if (Sources[i] == f) {
          aRebinds.Refs.emplace_back(ref, f);
          ref->SetField(Grouping->FieldNC(std::int32_t(i)));
          return;
        }
    };
    const auto rebindAll = [&](TnxSqlNode* aNode) {
      aNode->Traverse(
          [&](TnxSqlNode* n, platform::TObject* u) {
            if (seen.insert(n).second) rebind(n, u);
          },
          nullptr, false);
      aNode->Traverse(rebindNested, nullptr, true);
    };
    TnxColumnList* columns = S.Columns();
    for (std::int32_t i = 0; i < columns->Count(); ++i) {
      auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
      aExps.push_back(e);
      if (e) rebindAll(e);
    }
    if (S.CondExpHaving()) rebindAll(S.CondExpHaving());
  }

  // 4. to 6. one result row per group that HAVING accepts, the groups
  // handed on by aRoad
  void WriteGroups(TnxSqlTableProxy* aResult, GroupingOperator& aRoad);
};

// A grouping road: Open reads the rows into groups and puts the groups in
// order, answering False when it gives up while reading (the plan names
// the road that takes over); Fill hands the groups on in order, each
// standing in the grouping table's buffer and the aggregates while
// WriteGroup writes it; Close gives back the memory Open took.
struct TnxSqlSelectExecutor::GroupingOperator : TnxSqlRowOperator {
  GroupingTable& T;
  const bool Read;  // the rows are read (a WHERE false for every row reads none)
  GroupingTable::Input In;  // the block's rows, this road's
  std::function<void()> WriteGroup;

  GroupingOperator(GroupingTable& aTable, bool aRead) : T(aTable), Read(aRead), In(aTable) {}
  virtual ~GroupingOperator() = default;
  void Close() override {}
};

namespace {

// The grouping table's own record buffer comes back however a write of
// the groups ends: the writes lend it each kept row in turn.
struct GrpBufferLoan {
  TnxSqlTableProxy* Table;
  std::uint8_t* Own;
  explicit GrpBufferLoan(TnxSqlTableProxy* aTable) : Table(aTable), Own(aTable->RecordBuffer()) {}
  ~GrpBufferLoan() { Table->SwapRecordBuffer(Own); }
  GrpBufferLoan(const GrpBufferLoan&) = delete;
  GrpBufferLoan& operator=(const GrpBufferLoan&) = delete;
};

}  // namespace

// Named (not file-local): a member of the hashed roads holds it.
namespace nxsqlgroup {

// The groups by the bytes of their key fields: open addressing on a 64-bit
// hash of the bytes, the keys kept one after another in one buffer.
class GrpBytesIndex {
 public:
  static std::uint64_t Hash(std::string_view aKey) {
    const char* p = aKey.data();
    std::size_t n = aKey.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    const auto mix = [&h](std::uint64_t v) {
      h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 29;
    };
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      mix(v);
    }
    if (n) {
      std::uint64_t v = 0;
      std::memcpy(&v, p, n);
      mix(v);
    }
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
  }
  // The group of aKey, -1 when none.
  std::int32_t Find(std::string_view aKey, std::uint64_t aHash) const {
    if (FSlots.empty()) return -1;
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t i = aHash & mask;; i = (i + 1) & mask) {
      const Slot& s = FSlots[i];
      if (s.Group < 0) return -1;
      if (s.Hash == aHash && s.Length == aKey.size() && std::memcmp(FKeys.data() + s.Offset, aKey.data(), aKey.size()) == 0)
        return s.Group;
    }
  }
  void Add(std::string_view aKey, std::uint64_t aHash, std::int32_t aGroup) {
    if (2 * (FCount + 1) > FSlots.size()) Grow();
    Place(Slot{aHash, FKeys.size(), aKey.size(), aGroup});
    FKeys.append(aKey);
    ++FCount;
  }
  void Clear() {
    std::vector<Slot>().swap(FSlots);
    std::string().swap(FKeys);
    FCount = 0;
  }

 private:
  struct Slot {
    std::uint64_t Hash = 0;
    std::size_t Offset = 0;
    std::size_t Length = 0;
    std::int32_t Group = -1;
  };
  void Place(const Slot& aSlot) {
    const std::size_t mask = FSlots.size() - 1;
    std::size_t i = aSlot.Hash & mask;
    while (FSlots[i].Group >= 0) i = (i + 1) & mask;
    FSlots[i] = aSlot;
  }
  void Grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * FSlots.size()));
    old.swap(FSlots);
    for (const Slot& s : old)
      if (s.Group >= 0) Place(s);
  }
  std::vector<Slot> FSlots;
  std::string FKeys;
  std::size_t FCount = 0;
};

}  // namespace nxsqlgroup

using nxsqlgroup::GrpBytesIndex;

// What the two hashed roads share: each row staged in the grouping table's
// buffer and its group found by a hash on the key; the groups put in the
// order the sort on the group columns gives them.
struct TnxSqlSelectExecutor::HashedGroupsBase : GroupingOperator {
  // The groups: every kept row's record in Rows (Stride bytes each), the
  // rows of group g at Order[Start[g]] .. Order[Start[g + 1]] (in reading
  // order), the groups in the order the sort on the group columns gives
  // them in GroupOrder.
  struct HashedRows {
    std::size_t Stride = 0;
    std::vector<std::uint8_t> Rows;
    std::vector<std::int32_t> Start;
    std::vector<std::int32_t> Order;
    std::vector<std::int32_t> GroupOrder;
    std::vector<std::vector<platform::Variant>> Keys;
    std::unordered_multimap<std::uint32_t, std::int32_t> Index;
    std::vector<std::int32_t> RowGroup;  // each row's group, in reading order

    // Finds the group of aKey; adds it when aAdd, else answers -1.
    std::int32_t FindGroup(const std::vector<platform::Variant>& aKey, bool aAdd) {
      std::uint32_t h = 0;
      for (const platform::Variant& v : aKey) h = (h * 0x01000193u) ^ grpHashValue(v);
      auto [first, last] = Index.equal_range(h);
      for (auto it = first; it != last; ++it) {
        const std::vector<platform::Variant>& k = Keys[std::size_t(it->second)];
        bool same = true;
        for (std::size_t i = 0; i < k.size() && same; ++i) same = nxSqlCompareVariantsNullEqual(aKey[i], k[i], 0, 0) == 1;
        if (same) return it->second;
      }
      if (!aAdd) return -1;
      const std::int32_t g = std::int32_t(Keys.size());
      Keys.push_back(aKey);
      Index.emplace(h, g);
      return g;
    }
  };

  HashedRows Hashed;
  std::vector<platform::Variant> HashKey;
  TnxOwned<TnxSqlRecordCopier> GroupCopier;  // made at the first staged row
  // The aggregates' arguments the copier does not stage, each with its field
  // (no expression: COUNT(*)); an aggregate that answers another's value
  // reads none.
  std::vector<std::pair<TnxSqlSimpleExpression*, TnxSqlFieldProxy*>> Evaluated;
  GrpBytesIndex GroupsByBytes;  // group fields' bytes -> group
  std::string RawKey;  // room for the longest key, written in place
  struct KeyField {
    TnxSqlNativeFieldAccess Access;
    std::int32_t Length = 0;
    bool Wide = false;
  };
  std::vector<KeyField> KeyFields;  // the group fields where they stand in the staged row
  std::uint64_t Bytes = 0;  // the memory the groups hold

  HashedGroupsBase(GroupingTable& aTable, bool aRead)
      : GroupingOperator(aTable, aRead), HashKey(std::size_t(aTable.Groups)) {}

  void Close() override {
    Hashed = HashedRows{};
    GroupsByBytes.Clear();
  }

  // One source row as the grouping table would hold it, in its buffer.
  void StageRow() {
    TnxSqlTableProxy* gtable = T.Grouping.get();
    TnxSqlAggregateList* aggs = T.Aggs.get();
    if (!GroupCopier) {
      // The group columns copied as the grouping table's fill copies them:
      // field to field, without a value in between; so are the aggregates'
      // arguments that are plain columns stored alike.
      GroupCopier.reset(platform::create<TnxSqlRecordCopier>(false, T.S.IsView()));
      for (std::int32_t i = 0; i < T.Groups; ++i) GroupCopier->Add(T.Sources[std::size_t(i)], gtable->FieldNC(i));
      Evaluated.clear();
      for (std::int32_t j = 0; j < aggs->Count(); ++j) {
        TnxSqlAggregate* a = aggs->GetItem(j);
        if (a->SharedWith()) continue;
        TnxSqlFieldProxy* target = gtable->FieldNC(T.Groups + j);
        if (TnxSqlFieldProxy* source =
                TnxSqlTypedComparison::Enabled() ? grpPlainColumn(T.Context, a->SimpleExpression(), target) : nullptr)
          GroupCopier->Add(source, target);
        else
          Evaluated.emplace_back(a->SimpleExpression(), target);
      }
    }
    gtable->Insert();
    GroupCopier->Execute();
    for (const auto& [e, target] : Evaluated) {
      if (e) {
        e->StoreValue(T.Context, target);
      } else {
        target->SetValue(platform::Variant(1), false, false);
      }
    }
  }

  // The group of the staged row. Group fields' bytes seen before (a NULL
  // mark, or the field's bytes) name their group without the key's values
  // being read: equal bytes are equal values. New bytes take the values'
  // road, where equal values written in other bytes (0.0 and -0.0) meet.
  std::int32_t FindStagedGroup() {
    TnxSqlTableProxy* gtable = T.Grouping.get();
    if (KeyFields.empty()) {
      std::size_t most = 0;
      for (std::int32_t i = 0; i < T.Groups; ++i) {
        TnxSqlFieldProxy* f = gtable->FieldNC(i);
        KeyField k;
        f->NativeAccess(k.Access);
        k.Length = f->FieldBufferLength();
        k.Wide = f->GetType() == nxtWideString;
        KeyFields.push_back(k);
        most += 1 + sizeof(std::size_t) + std::size_t(k.Length);
      }
      RawKey.resize(most);
    }
    const std::uint8_t* record = gtable->RecordBuffer();
    char* const start = RawKey.data();
    char* w = start;
    for (const KeyField& k : KeyFields) {
      if (record[k.Access.NullOffset] & k.Access.NullMask) {
        *w++ = '\0';
        continue;
      }
      // A UTF-16 text's value ends at its first zero unit: what follows it
      // in the field names no other value.
      const std::uint8_t* p = record + k.Access.FieldOffset;
      std::size_t n = std::size_t(k.Length);
      if (k.Wide) {
        const std::size_t units = grpWideUnits(p, n / 2);
        n = 2 * units;
        *w++ = '\2';
        std::memcpy(w, &units, sizeof units);
        w += sizeof units;
      } else {
        *w++ = '\1';
      }
      std::memcpy(w, p, n);
      w += n;
    }
    const std::string_view key(start, std::size_t(w - start));
    const std::uint64_t hash = GrpBytesIndex::Hash(key);
    if (const std::int32_t known = GroupsByBytes.Find(key, hash); known >= 0) return known;
    for (std::int32_t i = 0; i < T.Groups; ++i) HashKey[std::size_t(i)] = gtable->FieldNC(i)->GetValue(T.Context);
    const std::int32_t g = Hashed.FindGroup(HashKey, true);
    GroupsByBytes.Add(key, hash, g);
    Bytes += key.size() + 64;
    return g;
  }

  // A record of group g as the grouping table holds it: one of its rows.
  virtual std::uint8_t* GroupRecord(std::int32_t g) = 0;

  // The groups ordered in memory by the keys the sort on the group columns
  // builds of them, so compared as it compares them (padding, code pages,
  // the place of NULLs); groups whose keys compare equal keep the order they
  // were found in, as the sort's ties keep the order of its rows. False when
  // the keys would outgrow the grouping's memory: a temporary table takes
  // them.
  bool OrderGroupsInMemory(std::size_t aGroupCount) {
    if (aGroupCount < 2) {
      Hashed.GroupOrder.assign(aGroupCount, 0);
      return true;
    }
    auto* dict = platform::objectAs<TnxDataDictionary>(T.Grouping->GetCursor()->GetTableDescriptor());
    if (!dict) return false;
    TnxOwned<TnxDataDictionary> copy(dict->Duplicate());
    copy->RemoveIndicesDescriptor();
    // The indices take a copy of the sort's index.
    const TnxOwned<TnxIndexDescriptor> sortIndex(grpGroupSortIndex(copy.get(), T.Groups));
    copy->AddIndicesDescriptor()->AddIndex(sortIndex.get());
    const TnxOwned<TnxBaseKeyEngine> engine(
        TnxBaseKeyEngine::CreateFor(copy->IndicesDescriptor()->Indices(0)->KeyDescriptor()));
    const std::size_t length = engine->KeyLength();
    if (double(aGroupCount) * double(length + 2 * sizeof(std::int32_t)) > double(T.E.Plan().GroupingMemoryBound))
      return false;
    std::vector<std::uint8_t> keys(aGroupCount * length);
    for (std::size_t g = 0; g < aGroupCount; ++g) {
      const TnxResult r = engine->BuildKey(GroupRecord(std::int32_t(g)), keys.data() + g * length, 0, true);
      if (r != 0) throw EnxSqlException(r, u"Unable to write a group key", {});
      if ((g + 1) % 4096 == 0) nxCheckTimeout();
    }
    Hashed.GroupOrder.resize(aGroupCount);
    std::iota(Hashed.GroupOrder.begin(), Hashed.GroupOrder.end(), 0);
    std::stable_sort(Hashed.GroupOrder.begin(), Hashed.GroupOrder.end(), [&](std::int32_t a, std::int32_t b) {
      return engine->CompareKey(keys.data() + std::size_t(a) * length, keys.data() + std::size_t(b) * length) < 0;
    });
    return true;
  }

  // The groups in the order the sort of every row would give (one row per
  // group is sorted for it); grouped by rows, each group's rows one after
  // another.
  void OrderHashedGroups() {
    const std::size_t groupCount = Hashed.Keys.size();
    Hashed.Start.assign(groupCount + 1, 0);
    for (std::int32_t g : Hashed.RowGroup) ++Hashed.Start[std::size_t(g) + 1];
    for (std::size_t g = 0; g < groupCount; ++g) Hashed.Start[g + 1] += Hashed.Start[g];
    Hashed.Order.resize(Hashed.RowGroup.size());
    {
      std::vector<std::int32_t> next(Hashed.Start.begin(), Hashed.Start.end() - 1);
      for (std::size_t r = 0; r < Hashed.RowGroup.size(); ++r)
        Hashed.Order[std::size_t(next[std::size_t(Hashed.RowGroup[r])]++)] = std::int32_t(r);
    }
    if (OrderGroupsInMemory(groupCount)) return;
    // One row per group: its key fields copied from one of its rows as they
    // stand, and its number, by which the sorted rows name their groups.
    TnxOwned<TnxSqlFieldDefList> defs{platform::create<TnxSqlFieldDefList>()};
    for (std::int32_t i = 0; i < T.Groups; ++i) defs->AddField(*T.Defs->GetField(i));
    // Named with a blank, which no group field's safe name holds.
    defs->AddField(u"$GROUP NUMBER", nxString(), nxtInt32, 0, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr,
                   false, nullptr);
    TOwnedTable keys(T.S.Database()->CreateTemporaryTableWithoutIndex(*defs));
    TnxSqlTableProxy* gtable = T.Grouping.get();
    TnxSqlFieldProxy* number = keys->FieldNC(T.Groups);
    T.E.Fill(keys.get(), [&] {
      const GrpBufferLoan loan(gtable);
      TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(false, false));
      for (std::int32_t i = 0; i < T.Groups; ++i) copier->Add(gtable->FieldNC(i), keys->FieldNC(i));
      for (std::size_t g = 0; g < groupCount; ++g) {
        gtable->SwapRecordBuffer(GroupRecord(std::int32_t(g)));
        keys->Insert();
        copier->Execute();
        number->SetValue(platform::Variant(std::int32_t(g)), false, false);
        const TnxResult r = keys->Post();
        if (r != 0) throw EnxSqlException(r, u"Unable to write a group key", {});
      }
    });
    if (groupCount > 1) T.SortOnGroups(keys.get());
    T.E.Fill(nullptr, [&] {
      for (bool ok = keys->First(); ok && !keys->Eof(); ok = keys->Next()) {
        const platform::Variant v = number->GetValue(T.Context);
        const std::int64_t g = v.isNullOrEmpty() ? -1 : v.toInt64();
        if (g < 0 || std::uint64_t(g) >= groupCount) throw EnxSqlException(0, u"A group key was lost while grouping", {});
        Hashed.GroupOrder.push_back(std::int32_t(g));
      }
    });
    if (Hashed.GroupOrder.size() != groupCount) throw EnxSqlException(0, u"A group key was lost while grouping", {});
  }
};

// Grouped by a hash on the group key: every row is built in the grouping
// table's buffer and kept in memory under its group, and only one row per
// group is sorted, to hand the groups on in the order the sort of every row
// would give.
struct TnxSqlSelectExecutor::HashGroups final : HashedGroupsBase {
  using HashedGroupsBase::HashedGroupsBase;

  bool Open() override {
    if (Read) {
      // Planned by the counts of its moment: sources that have outgrown
      // the bound since give up before a row is read.
      if (T.RowsOutgrow(T.E.Plan().GroupingMemoryBound)) return false;
      const GroupingTable::Reading reading(In, T.E.Plan().GroupIndex);
      T.S.LogVerbose(u"Grouping by hash");
      Hashed.Stride = (std::size_t(T.Grouping->RecordLen()) + 4 + 7) / 8 * 8;
      const auto perRow = [&](void*) { return HashRow(); };
      In.Each(perRow);
    }
    OrderHashedGroups();
    return true;
  }

  std::uint8_t* GroupRecord(std::int32_t g) override {
    return Hashed.Rows.data() + std::size_t(Hashed.Order[std::size_t(Hashed.Start[std::size_t(g)])]) * Hashed.Stride;
  }

  // One source row, kept in memory under its group.
  bool HashRow() {
    TnxSqlTableProxy* gtable = T.Grouping.get();
    const std::size_t len = std::size_t(gtable->RecordLen());
    StageRow();
    Hashed.RowGroup.push_back(FindStagedGroup());
    Hashed.Rows.resize(Hashed.Rows.size() + Hashed.Stride);
    std::copy_n(gtable->RecordBuffer(), len, Hashed.Rows.end() - std::ptrdiff_t(Hashed.Stride));
    if (Hashed.RowGroup.size() % 4096 == 0) nxCheckTimeout();
    return true;
  }

  // Each group's rows stand in the grouping table's buffer in turn; the
  // last one stays while the group is written.
  void Fill() override {
    TnxSqlTableProxy* gtable = T.Grouping.get();
    TnxSqlAggregateList* aggs = T.Aggs.get();
    const GrpBufferLoan loan(gtable);
    std::int64_t rows = 0;
    for (std::int32_t g : Hashed.GroupOrder) {
      for (std::int32_t k = Hashed.Start[std::size_t(g)]; k < Hashed.Start[std::size_t(g) + 1]; ++k) {
        gtable->SwapRecordBuffer(Hashed.Rows.data() + std::size_t(Hashed.Order[std::size_t(k)]) * Hashed.Stride);
        for (std::int32_t j = 0; j < aggs->Count(); ++j) aggs->GetItem(j)->Update(T.Context);
        if (++rows % 4096 == 0) nxCheckTimeout();
      }
      WriteGroup();
    }
  }
};

// Grouped with one set of counters per group (by a hash on the key, or
// along an index that gives the groups as runs): the rows are not kept,
// each feeds its group's counters as it is read, and each group keeps its
// last row. Counters that outgrow memory give up: the grouping table is
// filled instead (the plan's alternative).
struct TnxSqlSelectExecutor::AccumulatedGroups final : HashedGroupsBase {
  struct GroupSlots {
    std::vector<std::uint8_t> Records;  // each group's last row (Stride bytes)
    std::vector<TnxOwned<TAggCounter>> Counters;  // group g, aggregate j at g * aggregates + j
    std::vector<TnxOwned<TnxSqlUniqueVariantList>> Values;
    std::vector<std::exception_ptr> Failed;  // raised when the group is written, as the rows' road does
    std::int32_t Resident = -1;  // the group whose counters the aggregates hold
    bool Overflow = false;
  } Slots;
  std::int64_t AccumulatedRows = 0;
  std::vector<std::pair<TnxSqlAggregate*, std::size_t>> Feeding;  // the aggregates that accumulate, and their index

  using HashedGroupsBase::HashedGroupsBase;

  bool Open() override {
    const TnxSqlSelectPlan& plan = T.E.Plan();
    TnxSqlAggregateList* aggs = T.Aggs.get();
    T.ShareEqualAggregates();
    const GroupingTable::Reading reading(In, plan.GroupIndex);
    // Logged once the groups are known to fit.
    Hashed.Stride = (std::size_t(T.Grouping->RecordLen()) + 4 + 7) / 8 * 8;
    const std::int64_t readBefore = T.E.RecordsRead;
    {
      GrpCounters counters{aggs};
      const auto perRow = [&](void*) { return AccumulateRow(); };
      In.Each(perRow);
      EnterGroup(-1);
    }
    if (Slots.Overflow) {
      // The groups outgrew memory: nothing of this read counts.
      T.E.RecordsRead = readBefore;
      return false;
    }
    if (plan.Grouping == sgIndexRuns && In.InOrder()) {
      // Found in the index's order: the groups stay in it.
      Hashed.GroupOrder.resize(Hashed.Keys.size());
      for (std::size_t g = 0; g < Hashed.GroupOrder.size(); ++g) Hashed.GroupOrder[g] = std::int32_t(g);
      return true;
    }
    T.S.LogVerbose(u"Grouping by hash");
    T.E.Account.Grouping = sgHash;
    OrderHashedGroups();
    return true;
  }

  std::uint8_t* GroupRecord(std::int32_t g) override {
    return Slots.Records.data() + std::size_t(g) * Hashed.Stride;
  }

  // Each group's last row stands in the grouping table's buffer and its
  // counters in the aggregates while it is written.
  void Fill() override {
    TnxSqlTableProxy* gtable = T.Grouping.get();
    const GrpBufferLoan loan(gtable);
    for (std::int32_t g : Hashed.GroupOrder) {
      if (Slots.Failed[std::size_t(g)]) std::rethrow_exception(Slots.Failed[std::size_t(g)]);
      gtable->SwapRecordBuffer(Slots.Records.data() + std::size_t(g) * Hashed.Stride);
      EnterGroup(g);
      WriteGroup();
    }
    EnterGroup(-1);
  }

  // The counters an aggregate still holds (a write that failed) stay its
  // own; the rest go with the slots.
  void Close() override {
    Slots.Resident = -1;
    DropGroupSlots();
    HashedGroupsBase::Close();
  }

  // The aggregates take group g's counters (their own go to g's slots);
  // -1 gives back the ones of the group they hold.
  void EnterGroup(std::int32_t g) {
    if (Slots.Resident == g) return;
    TnxSqlAggregateList* aggs = T.Aggs.get();
    const std::size_t n = std::size_t(aggs->Count());
    const auto swap = [&](std::int32_t aGroup) {
      for (std::size_t j = 0; j < n; ++j)
        aggs->GetItem(std::int32_t(j))
            ->SwapCounter(Slots.Counters[std::size_t(aGroup) * n + j], Slots.Values[std::size_t(aGroup) * n + j]);
    };
    if (Slots.Resident >= 0) swap(Slots.Resident);
    Slots.Resident = -1;
    if (g >= 0) {
      swap(g);
      Slots.Resident = g;
    }
  }

  // Bytes of a DISTINCT value kept in a group's value set.
  std::uint64_t DistinctEntryBytes(std::int32_t j) {
    TnxSqlFieldProxy* f = T.Grouping->FieldNC(T.Groups + j);
    return 64 + (grpIsText(f->GetType()) ? 2 * std::uint64_t(std::max(f->GetSize(), 0)) : 0);
  }

  // A new group's slots: its last row, fresh counters, its memory counted.
  void AddGroupSlots() {
    TnxSqlTableProxy* gtable = T.Grouping.get();
    TnxSqlAggregateList* aggs = T.Aggs.get();
    EnterGroup(-1);
    const std::size_t n = std::size_t(aggs->Count());
    Slots.Records.resize(Slots.Records.size() + Hashed.Stride);
    Slots.Failed.emplace_back();
    std::uint64_t bytes = Hashed.Stride + 96 + std::uint64_t(T.Groups) * sizeof(platform::Variant);
    for (std::int32_t i = 0; i < T.Groups; ++i)
      if (HashKey[std::size_t(i)].isString()) bytes += 2 * nxSqlVariantText(HashKey[std::size_t(i)]).size();
    for (std::size_t j = 0; j < n; ++j) {
      TnxSqlAggregate* a = aggs->GetItem(std::int32_t(j));
      if (a->SharedWith()) {
        // Answers its primary's value: no counter of its own.
        Slots.Counters.emplace_back();
        Slots.Values.emplace_back();
        bytes += 160;
        continue;
      }
      a->CreateCounter(gtable->FieldNC(T.Groups + std::int32_t(j)));
      a->ResetCounters();
      Slots.Counters.emplace_back();
      Slots.Values.emplace_back();
      a->SwapCounter(Slots.Counters.back(), Slots.Values.back());
      bytes += 160;
      if (Slots.Values.back()) bytes += TnxSqlUniqueVariantList::kInitialBuckets * 4 + 1024 + 160;
    }
    Bytes += bytes;
  }

  // The groups' slots freed (the groups past the memory limit, or written).
  void DropGroupSlots() {
    EnterGroup(-1);
    std::vector<std::uint8_t>().swap(Slots.Records);
    std::vector<TnxOwned<TAggCounter>>().swap(Slots.Counters);
    std::vector<TnxOwned<TnxSqlUniqueVariantList>>().swap(Slots.Values);
    std::vector<std::exception_ptr>().swap(Slots.Failed);
    Bytes = 0;
    Hashed = HashedRows{};
    GroupsByBytes.Clear();
  }

  // One source row fed to its group's counters; past the memory limit the
  // rest of the rows are passed over and the groups dropped.
  bool AccumulateRow() {
    if (Slots.Overflow) return true;
    TnxSqlTableProxy* gtable = T.Grouping.get();
    TnxSqlAggregateList* aggs = T.Aggs.get();
    StageRow();
    const std::size_t before = Hashed.Keys.size();
    const std::int32_t g = FindStagedGroup();
    if (Hashed.Keys.size() != before) AddGroupSlots();
    std::copy_n(gtable->RecordBuffer(), std::size_t(gtable->RecordLen()),
                Slots.Records.data() + std::size_t(g) * Hashed.Stride);
    std::exception_ptr& failed = Slots.Failed[std::size_t(g)];
    if (!failed) {
      // The group's counters are fed where they are kept, not lent to the
      // aggregates per row; aggregates that share another's value read none.
      if (Slots.Resident >= 0) EnterGroup(-1);
      if (Feeding.empty())
        for (std::int32_t j = 0; j < aggs->Count(); ++j)
          if (!aggs->GetItem(j)->SharedWith()) Feeding.emplace_back(aggs->GetItem(j), std::size_t(j));
      const std::size_t base = std::size_t(g) * std::size_t(aggs->Count());
      try {
        for (const auto& [a, j] : Feeding) {
          TnxSqlUniqueVariantList* values = Slots.Values[base + j].get();
          const std::size_t kept = values ? values->Count() : 0;
          a->UpdateWith(T.Context, Slots.Counters[base + j].get(), values);
          if (values) Bytes += (values->Count() - kept) * DistinctEntryBytes(std::int32_t(j));
        }
      } catch (...) {
        failed = std::current_exception();
      }
    }
    if (++AccumulatedRows % 4096 == 0) nxCheckTimeout();
    if (Bytes > T.E.Plan().GroupingMemoryBound) {
      Slots.Overflow = true;
      DropGroupSlots();
    }
    return true;
  }
};

// Grouped in the grouping table: the row builder fills it (along the plan's
// index, or in no order) and, unless the rows came as the index's runs, it
// is sorted on the group columns; its rows are then walked in group order.
struct TnxSqlSelectExecutor::SortedGroups final : GroupingOperator {
  using GroupingOperator::GroupingOperator;

  bool Open() override {
    const TnxSqlSelectPlan& plan = T.E.Plan();
    // What ran goes into the run's account.
    TnxSqlSelectPlan& ran = T.E.Account;
    bool runs = false;
    if (Read) {
      const GroupingTable::Reading reading(In, plan.GroupIndex);
      In.IntoGroupingTable();
      runs = In.InOrder();
    }
    if (runs) {
      ran.Grouping = sgIndexRuns;
    } else if (T.Groups > 0 && T.E.NeedData) {
      ran.Grouping = sgSort;
      T.SortOnGroups(T.Grouping.get());
    }
    return true;
  }

  // A row whose key differs from the one before writes the group before it.
  void Fill() override {
    TnxSqlTableProxy* gtable = T.Grouping.get();
    TnxSqlAggregateList* aggs = T.Aggs.get();
    std::vector<platform::Variant> key(static_cast<std::size_t>(T.Groups));
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(gtable->RecordLen()) + 4);
    bool any = false;
    std::int64_t rows = 0;
    for (bool ok = gtable->First(); ok && !gtable->Eof(); ok = gtable->Next()) {
      bool same = any;
      for (std::int32_t i = 0; i < T.Groups; ++i) {
        platform::Variant v = gtable->FieldNC(i)->GetValue(T.Context);
        if (same && nxSqlCompareVariantsNullEqual(v, key[std::size_t(i)], 0, 0) != 1) same = false;
        key[std::size_t(i)] = std::move(v);
      }
      if (any && !same) {
        // The previous row's buffer stands in while the group is written.
        std::uint8_t* current = gtable->SwapRecordBuffer(previous.data());
        try {
          WriteGroup();
        } catch (...) {
          gtable->SwapRecordBuffer(current);
          throw;
        }
        gtable->SwapRecordBuffer(current);
      }
      any = true;
      for (std::int32_t j = 0; j < aggs->Count(); ++j) aggs->GetItem(j)->Update(T.Context);
      std::copy_n(gtable->RecordBuffer(), gtable->RecordLen(), previous.data());
      if (++rows % 4096 == 0) nxCheckTimeout();
    }
    if (any) WriteGroup();
  }
};

std::unique_ptr<TnxSqlSelectExecutor::GroupingOperator> TnxSqlSelectExecutor::GroupingTable::Road(bool aAlternative,
                                                                                                   bool aRead) {
  // The alternative (GroupingAlternative, or none named: the hash road that
  // keeps every row) is the grouping table, sorted or read along the plan's
  // index as the planned road was.
  const TnxSqlSelectPlan& plan = E.Plan();
  if (!aAlternative && plan.Accumulate) return std::make_unique<AccumulatedGroups>(*this, aRead);
  const TnxSqlGrouping road = aAlternative ? plan.GroupingAlternative : plan.Grouping;
  if (road == sgHash) return std::make_unique<HashGroups>(*this, aRead);
  return std::make_unique<SortedGroups>(*this, aRead);
}

void TnxSqlSelectExecutor::GroupingTable::WriteGroups(TnxSqlTableProxy* aResult, GroupingOperator& aRoad) {
  TnxSqlTableProxy* gtable = Grouping.get();
  for (std::int32_t j = 0; j < Aggs->Count(); ++j) {
    TnxSqlAggregate* a = Aggs->GetItem(j);
    TnxSqlFieldProxy* field = gtable->FieldNC(Groups + j);
    // An integer AVG keeps its integer answers though its values are kept as doubles.
    TnxSqlSimpleExpression* arg = a->SimpleExpression();
    a->CreateCounter(field, arg ? arg->GetType(Context) : field->GetType());
  }
  GrpCounters counters{Aggs.get()};
  GrpRebinds rebinds;
  std::vector<TnxSqlSimpleExpression*> exps;
  RebindToGroupingTable(rebinds, exps);
  const std::int64_t savedRead = Context->RecordsRead;
  struct RestoreRead {
    TnxSqlContext* c;
    std::int64_t v;
    ~RestoreRead() { c->RecordsRead = v; }
  } restoreRead{Context, savedRead};
  // Result columns that are group columns stored alike are copied from the
  // group's row as they stand.
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(false, S.IsView()));
  std::vector<bool> copied(exps.size(), false);
  for (std::size_t i = 0; i < exps.size(); ++i) {
    TnxSqlFieldProxy* f = nullptr;
    TnxSqlFieldProxy* target = aResult->FieldNC(std::int32_t(i));
    if (!TnxSqlTypedComparison::Enabled() || !exps[i] || !grpColumnRef(exps[i]) || !exps[i]->IsField(Context, f) ||
        !f || f->OwnerTable() != gtable || !grpStoredAlike(f, target))
      continue;
    copier->Add(f, target);
    copied[i] = true;
  }
  // Result columns that are a bare COUNT into a 64-bit integer take its
  // count as it stands in the group's counter.
  std::vector<std::pair<TnxSqlAggregate*, TnxSqlNativeFieldAccess>> counts(exps.size());
  for (std::size_t i = 0; i < exps.size(); ++i) {
    TnxSqlSimpleExpression* e = exps[i];
    TnxSqlFieldProxy* target = aResult->FieldNC(std::int32_t(i));
    if (copied[i] || !TnxSqlTypedComparison::Enabled() || !e || e->TermCount() != 1 ||
        e->Term(0)->FactorCount() != 1 || target->GetType() != nxtInt64 || target->CalculatedField())
      continue;
    auto* fac = platform::objectAs<TnxSqlFacAgg>(e->Term(0)->Factor(0));
    if (!fac || fac->UnaryMinus() || fac->Aggregate()->AgFunction() != agCount) continue;
    counts[i].first = fac->Aggregate();
    target->NativeAccess(counts[i].second);
  }
  std::int64_t written = 0;
  aRoad.WriteGroup = [&] {
    // A new stamp, so no cached value of the previous group is taken.
    ++Context->RecordsRead;
    if (!S.CondExpHaving() || S.CondExpHaving()->AsBoolean(Context) == tsbTrue) {
      aResult->Insert();
      // A walk along an index reads the group's columns from its key.
      const bool copy = !Context->fIteratorData;
      if (copy) copier->Execute();
      for (std::size_t i = 0; i < exps.size(); ++i) {
        if (copy && copied[i]) continue;
        if (TnxSqlAggregate* a = counts[i].first) {
          const TnxSqlAggregate* owner = a->SharedWith() ? a->SharedWith() : a;
          const std::int64_t n = owner->Counter() ? owner->Counter()->FCount : 0;
          const TnxSqlNativeFieldAccess& at = counts[i].second;
          std::uint8_t* record = const_cast<std::uint8_t*>(*at.RecordBuffer);
          record[at.NullOffset] &= std::uint8_t(~at.NullMask);
          std::memcpy(record + at.FieldOffset, &n, sizeof n);
          continue;
        }
        if (exps[i])
          exps[i]->StoreValue(Context, aResult->FieldNC(std::int32_t(i)));
        else
          aResult->FieldNC(std::int32_t(i))->SetFieldToNull();
      }
      const TnxResult r = aResult->Post();
      if (r != 0) throw EnxSqlException(r, u"Unable to write a result row", {});
      ++written;
    }
    for (std::int32_t j = 0; j < Aggs->Count(); ++j) Aggs->GetItem(j)->ResetCounters();
  };
  struct Unset {
    GroupingOperator& r;
    ~Unset() { r.WriteGroup = nullptr; }
  } unset{aRoad};
  for (std::int32_t j = 0; j < Aggs->Count(); ++j) Aggs->GetItem(j)->ResetCounters();
  // The groups go into the result in one transaction of its own.
  E.Fill(aResult, [&] { aRoad.Fill(); });
  if (S.VerboseLogging()) {
    S.LogVerbose(u"Groups written:" + nxIntToStr(std::int32_t(written)));
    S.LogVerbose(u"Elapsed (grouping):" + nxInt64ToStr(std::int64_t(platform::engineTickCount64() - GroupingStarted)));
  }
}

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::BuildGroupedResult() {
  // 1. logged as grouped; a grouped result is never live
  S.LogNormal(u"Grouped query");
  const std::uint64_t started = platform::engineTickCount64();
  S.LogVerbose(u"Building sorted intermediate result");
  Account.Family = sfGrouped;
  GroupingTable table(*this);
  table.DefineGroupingTable();
  const bool staticFalse = StaticFalse();
  TakePlan(PlanInputs(false, FirstRowsOnly, staticFalse), [&](TnxSqlSelectPlan& aPlan) {
    aPlan.Family = sfGrouped;
    aPlan.StaticFalse = staticFalse;
    table.PlanGrouping(aPlan, staticFalse);
  });
  // The planned road reads the rows into groups; one that gives up hands
  // over to the plan's alternative.
  const bool read = !Plan().StaticFalse && NeedData;
  std::unique_ptr<GroupingOperator> road = table.Road(false, read);
  struct Closer {
    std::unique_ptr<GroupingOperator>& r;
    ~Closer() {
      if (r) r->Close();
    }
  } closer{road};
  if (!road->Open()) {
    road->Close();
    road = table.Road(true, read);
    road->Open();
  }
  if (S.VerboseLogging())
    S.LogVerbose(u"Elapsed (intermediate result):" +
                 nxInt64ToStr(std::int64_t(platform::engineTickCount64() - started)));
  // The result: one field per column.
  S.LogVerbose(u"Grouping result");
  table.GroupingStarted = platform::engineTickCount64();
  TOwnedTable result = NewResultTable();
  if (NeedData) table.WriteGroups(result.get(), *road);
  // The groups and the grouping table go before the result is ordered.
  road->Close();
  road.reset();
  table.Grouping.reset();
  FinishResult(result.get(), false, true);
  return result;
}

void TnxSqlSelectExecutor::PlanGroupedFamily(TnxSqlSelectPlan& aPlan, bool aStaticFalse) {
  GroupingTable table(*this);
  table.DefineGroupingTable();
  table.PlanGrouping(aPlan, aStaticFalse);
}

// ---------------------------------------------------------------- the aggregate-only family

TnxOwned<TnxSqlAggregateList> TnxSqlSelectExecutor::CollectAggregates() {
  TnxOwned<TnxSqlAggregateList> aggs(nxCreateOwned<TnxSqlAggregateList>(&S));
  S.CollectAggregates(Context, aggs.get());
  return aggs;
}

namespace {

// The field a lone MIN or MAX of a one-source query without WHERE reads,
// nil when the query is not that.
TnxSqlFieldProxy* grpMinMaxField(TnxSqlSELECT& S, TnxSqlContext* Context, TnxSqlAggregateList* aAggs) {
  TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
  if (S.CondExpWhere() || list.Count() != 1 || aAggs->Count() != 1 || !S.UseIndexes()) return nullptr;
  TnxSqlAggregate* a = aAggs->GetItem(0);
  if (a->AgFunction() != agMin && a->AgFunction() != agMax) return nullptr;
  TnxSqlSimpleExpression* arg = a->SimpleExpression();
  TnxSqlFieldProxy* field = nullptr;
  if (!arg || !list.GetItem(0)->Table() || !arg->IsField(Context, field)) return nullptr;
  return field;
}

}  // namespace

void TnxSqlSelectExecutor::PlanMinMaxByIndex(TnxSqlSelectPlan& aPlan, TnxSqlAggregateList* aAggs) {
  TnxSqlFieldProxy* field = grpMinMaxField(S, Context, aAggs);
  if (!field) return;
  aPlan.MinMaxIndex = grpGroupOrderIndex(S.TablesReferencedByOrder()->GetItem(0)->Table(), {field});
  aPlan.MinMaxFromEnd = !aPlan.MinMaxIndex.empty() && aAggs->GetItem(0)->AgFunction() == agMax;
}

void TnxSqlSelectExecutor::MinMaxByIndex(TnxSqlAggregateList* aAggs) {
  TnxSqlFieldProxy* field = grpMinMaxField(S, Context, aAggs);
  if (!field) TnxSqlNode::StatementError(u"Assertion failed in nxsqlTableExp: MIN or MAX planned along an index");
  TnxSqlAggregate* a = aAggs->GetItem(0);
  TnxSqlTableProxy* table = S.TablesReferencedByOrder()->GetItem(0)->Table();
  // The first value along the index that is not NULL decides: from the
  // start for MIN, from the end for MAX.
  table->SetIndex(Plan().MinMaxIndex);
  // The context's row stamp comes back as the row builder gives it back:
  // an enclosing query's rows are told apart by it, and a correlated
  // sub-query beside this one would take the next outer row for this one.
  struct Restore {
    TnxSqlTableProxy* t;
    TnxSqlContext* c;
    std::int64_t read;
    ~Restore() {
      t->SetIndex(nxString());
      c->RecordsRead = read;
    }
  } restore{table, Context, Context->RecordsRead};
  table->Iterate(
      [&](void*) {
        ++RecordsRead;
        ++Context->RecordsRead;
        if (field->IsNull()) return true;
        a->Update(Context);
        return false;
      },
      nullptr, Plan().MinMaxFromEnd, true);
}

TnxSqlFacAgg* TnxSqlSelectExecutor::CountAllFactor() {
  TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
  TnxSqlSelectionList* items = S.SelectionList();
  if (S.CondExpWhere() || list.Count() != 1 || S.CondExpHaving() || !items || items->Count() != 1 ||
      !list.GetItem(0)->Table())
    return nullptr;
  TnxSqlSelection* item = items->GetItem(0);
  TnxSqlSimpleExpression* e = item->SimpleExpression();
  auto* fac = e && e->TermCount() == 1 && e->Term(0)->FactorCount() == 1
                  ? platform::objectAs<TnxSqlFacAgg>(e->Term(0)->Factor(0))
                  : nullptr;
  if (!fac || fac->Aggregate()->AgFunction() != agCount || fac->Aggregate()->SimpleExpression() ||
      S.Columns()->Count() != 1)
    return nullptr;
  return fac;
}

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::CountAllResult(TnxSqlFacAgg* fac) {
  TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
  TnxSqlSelection* item = S.SelectionList()->GetItem(0);
  const nxString name = item->Column() ? item->Column()->ColumnNameStr() : nxString(u"COUNT()");
  if (const TnxSqlTableRefresher& refresh = list.GetItem(0)->RefreshFunc()) refresh(Context);
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  defs->AddField(name, nxString(), nxtInt64, 8, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr, false,
                 nullptr);
  TOwnedTable result(S.Database()->CreateTemporaryTableWithoutIndex(*defs));
  if (NeedData) {
    std::int64_t count = list.GetItem(0)->Table()->GetRecordCount();
    if (fac->UnaryMinus()) count = -count;
    Fill(nullptr, [&] {
      result->Insert();
      result->FieldNC(0)->SetValue(platform::Variant(count), false, false);
      const TnxResult r = result->Post();
      if (r != 0) throw EnxSqlException(r, u"Unable to write a result row", {});
    });
  }
  return result;
}

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::BuildAggregateResult() {
  Account.Family = sfAggregate;
  // The previous table of a query that is built again (a correlated
  // sub-query, once per outer row) is emptied and filled again when its
  // fields are the ones made now; else KeepReuseTable may still give it the
  // new table's cursor.
  if (TnxSqlFacAgg* countAll = CountAllFactor()) {
    // No WHERE: nothing static to read.
    TakePlan(PlanInputs(false, FirstRowsOnly, false), [&](TnxSqlSelectPlan& aPlan) {
      aPlan.Family = sfAggregate;
      aPlan.FromRecordCount = true;
    });
    return CountAllResult(countAll);
  }
  S.CheckAggregateSelection(Context);
  TnxOwned<TnxSqlAggregateList> aggs = CollectAggregates();
  for (std::int32_t j = 0; j < aggs->Count(); ++j) {
    TnxSqlAggregate* a = aggs->GetItem(j);
    if (TnxSqlSimpleExpression* arg = a->SimpleExpression())
      if (!a->ValidType(arg->GetType(Context)))
        TnxSqlNode::StatementError(nxString(u"The ") + nxSqlAggFunctionName(a->AgFunction()) +
                                   u" aggregate function requires a numeric expression as its argument.");
  }
  TnxSqlRowBuilder& builder = RowBuilder();
  const auto typeColumns = [&](TnxSqlFieldDefList& aDefs) {
    bool pure = true;
    TnxColumnList* columns = S.Columns();
    for (std::int32_t i = 0; i < columns->Count() && pure; ++i) {
      auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
      pure = e && e->IsPureAggregateExpression();
    }
    grpTypeAggregateColumns(aDefs, *aggs, pure);
  };
  TOwnedTable result;
  if (Reuse) {
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    BuildResultFieldDefs(*defs);
    typeColumns(*defs);
    if (grpSameFields(Reuse.get(), *defs)) {
      Reuse->Empty();
      result = std::move(Reuse);
    }
  }
  if (!result) {
    if (Reuse) Run.HaveData = false;
    result = NewResultTable(typeColumns);
  }
  if (!NeedData) {
    FinishResult(result.get(), true, false);
    return result;
  }
  for (std::int32_t j = 0; j < aggs->Count(); ++j) {
    TnxSqlAggregate* a = aggs->GetItem(j);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlSimpleExpression* arg = a->SimpleExpression();
    if (arg && arg->IsField(Context, field) && field)
      a->CreateCounter(field);
    else
      a->CreateCounter(arg, Context);
  }
  GrpCounters counters{aggs.get()};
  for (std::int32_t j = 0; j < aggs->Count(); ++j) aggs->GetItem(j)->ResetCounters();
  const bool staticFalse = StaticFalse();
  TakePlan(PlanInputs(false, FirstRowsOnly, staticFalse), [&](TnxSqlSelectPlan& aPlan) {
    aPlan.Family = sfAggregate;
    aPlan.StaticFalse = staticFalse;
    PlanMinMaxByIndex(aPlan, aggs.get());
  });
  Fill(nullptr, [&] {
    if (!Plan().MinMaxIndex.empty()) {
      MinMaxByIndex(aggs.get());
    } else if (!Plan().StaticFalse) {
      builder.ClearColumnList();
      builder.SetTargetTable(nullptr);
      builder.Limit = -1;
      builder.LimitStart = 0;
      builder.LimitDependsOnMatchingSort = false;
      builder.SetOrderByDescriptor(nullptr);
      builder.ContainsSearch = S.CondExpWhere() ? S.CondExpWhere()->GetContainsPrimary() : nullptr;
      auto perRow = [&](void*) {
        for (std::int32_t j = 0; j < aggs->Count(); ++j) aggs->GetItem(j)->Update(Context);
        return true;
      };
      builder.Execute(Context, S.UseIndexes(), nxSqlRowCallback(perRow), jmNone, nullptr, RecordsRead);
    }
    // A HAVING column outside an aggregate has no row to read.
    if (S.CondExpHaving())
      S.CondExpHaving()->Traverse(
          [&](TnxSqlNode* aNode, platform::TObject*) {
            auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode);
            if (!ref || ref->IsFunction()) return;
            for (std::int32_t j = 0; j < aggs->Count(); ++j) {
              bool inside = false;
              aggs->GetItem(j)->Traverse([&](TnxSqlNode* n, platform::TObject*) { inside |= n == ref; }, nullptr,
                                         true);
              if (inside) return;
            }
            if (ref->IsOuterReference(Context)) return;
            TnxSqlNode::StatementError(cat({u"The column reference \"", ref->FieldNameStr(),
                                            u"\" must either appear in the grouping list or in an aggregate expression"}));
          },
          nullptr, false);
    ++Context->RecordsRead;
    if (!S.CondExpHaving() || S.CondExpHaving()->AsBoolean(Context) == tsbTrue) {
      TnxColumnList* columns = S.Columns();
      result->Insert();
      for (std::int32_t i = 0; i < columns->Count(); ++i) {
        if (auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info()))
          e->StoreValue(Context, result->FieldNC(i));
        else
          result->FieldNC(i)->SetFieldToNull();
      }
      const TnxResult r = result->Post();
      if (r != 0) throw EnxSqlException(r, u"Unable to write a result row", {});
    }
    --Context->RecordsRead;
  });
  FinishResult(result.get(), true, false);
  return result;
}
