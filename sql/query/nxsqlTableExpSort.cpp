// DISTINCT, ORDER BY and TOP of a query block: the SELECT's hidden ORDER BY
// columns and ORDER BY descriptor, and the executor's sort of the result on
// the ORDER BY items, the TOP window cut after ordering and the duplicate
// removal (by a unique key, an index walk or a copy); the bounded sorter
// of TOP over an ORDER BY no index gives.
#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "nxsdDataDictionaryIndices.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsdDataDictionaryTables.h"
#include "nxsdKeyEngineBase.h"
#include "nxsdKeyEngineComp.h"
#include "nxsdKeyFieldEngineBase.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlTableExpExecute.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

namespace {

bool srtIsText(TnxFieldType aType) {
  return aType == nxtChar || aType == nxtWideChar || aType == nxtShortString || aType == nxtNullString ||
         aType == nxtWideString;
}

// The ORDER BY name of a column item: table.field or field, unquoted.
nxString srtItemName(const TnxSqlOrderColumn& aColumn) {
  const nxString t = aColumn.TableNameStr();
  return t.empty() ? aColumn.FieldNameStr() : cat({t, u".", aColumn.FieldNameStr()});
}

// A column whose expression is a reference to aTable.aField (aTable empty:
// any table) ; -1 when none.
std::int32_t srtColumnOfReference(TnxColumnList* aColumns, const nxString& aTable, const nxString& aField) {
  for (std::int32_t i = 0; i < aColumns->Count(); ++i) {
    TnxSqlFieldRef* ref = aColumns->Column(i)->FieldRef();
    if (!ref || !sameText(ref->FieldNameStr(), aField)) continue;
    if (aTable.empty() || sameText(ref->TableNameStr(), aTable)) return i;
  }
  return -1;
}

// A column whose upper-cased name contains aNeedle (upper-cased); -1 when none.
std::int32_t srtColumnContaining(TnxColumnList* aColumns, const nxString& aNeedle) {
  const nxString needle = upperAscii(aNeedle);
  for (std::int32_t i = 0; i < aColumns->Count(); ++i)
    if (upperAscii(aColumns->Column(i)->Name()).find(needle) != nxString::npos) return i;
  return -1;
}

}  // namespace

std::vector<nxString> TnxSqlSELECT::OrderColumnsNotSelected() {
  std::vector<nxString> result;
  if (!FOrderList) return result;
  TnxColumnList* columns = Columns();
  for (std::int32_t i = 0; i < FOrderList->Count(); ++i) {
    TnxSqlOrderColumn* c = FOrderList->GetItem(i)->Column();
    if (!c) continue;
    const nxString name = srtItemName(*c);
    bool selected = columns->IndexOf(name) >= 0;
    if (!selected && c->TableNameStr().empty()) {
      selected = srtColumnContaining(columns, cat({u".", name})) >= 0;
    } else if (!selected) {
      const nxString table = c->TableNameStr(), field = c->FieldNameStr();
      selected = srtColumnOfReference(columns, table, field) >= 0;
      if (!selected && TableAliasIndex(table) >= 0) {
        const std::int32_t entry = TableAliasIndex(table);
        TnxInternalTableRefList& list = *FTablesReferencedByOrder;
        const nxString entryName = entry < list.Count() ? list.GetItem(entry)->Name : nxString();
        selected = columns->IndexOf(field) >= 0 ||
                   (!entryName.empty() && srtColumnOfReference(columns, entryName, field) >= 0);
      }
    }
    if (selected) continue;
    const nxString key = upperAscii(name);
    auto it = std::lower_bound(result.begin(), result.end(), key,
                               [](const nxString& a, const nxString& b) { return upperAscii(a) < b; });
    if (it == result.end() || upperAscii(*it) != key) result.insert(it, name);
  }
  return result;
}

void TnxSqlSELECT::AddHiddenOrderColumns() {
  const std::vector<nxString> missing = OrderColumnsNotSelected();
  if (missing.empty()) return;
  if (FDistinct) StatementError(u"For DISTINCT queries, ORDER BY can list only items present in the selection list");
  for (const nxString& name : missing) {
    const std::size_t dot = name.find(u'.');
    auto exp = nxCreateOwned<TnxSqlSimpleExpression>(this);
    TnxSqlTerm* term = exp->AddTerm(platform::create<TnxSqlTerm>(exp.get()));
    auto* fac = static_cast<TnxSqlFacColumn*>(term->AddFactor(platform::create<TnxSqlFacColumn>(term)));
    auto* ref = platform::create<TnxSqlFieldRef>(fac);
    fac->SetFieldRef(ref);
    if (dot == nxString::npos) {
      ref->SetFieldNameStr(name);
    } else {
      ref->SetTableNameStr(name.substr(0, dot));
      ref->SetFieldNameStr(name.substr(dot + 1));
    }
    Columns()->AddColumn(name, exp.release(), true);
  }
}

std::int32_t TnxSqlSELECT::OrderFieldIndex(TnxSqlContext*, TnxBaseTableDescriptor*, const nxString& aName) {
  TnxColumnList* columns = Columns();
  std::int32_t at = columns->IndexOf(aName);
  const std::size_t dot = aName.find(u'.');
  if (at < 0 && dot != nxString::npos) {
    const nxString table = aName.substr(0, dot), field = aName.substr(dot + 1);
    at = srtColumnOfReference(columns, table, field);
    if (at < 0) at = columns->IndexOf(field);
  }
  if (at < 0 && dot == nxString::npos) at = srtColumnContaining(columns, cat({u".", aName}));
  if (at < 0) StatementError(u"Unknown column: " + aName);
  return at;
}

TnxIndexDescriptor* TnxSqlSELECT::BuildOrderByIndexDescriptor(TnxSqlContext* Context, TnxBaseTableDescriptor* Dict) {
  TnxOwned<TnxIndexDescriptor> index(TnxIndexDescriptor::CreateStandalone(0, u"OrderByIndex", 0));
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  if (!key) StatementError(u"Assertion failed in nxsqlTableExp: order index without a composite key");
  TnxFieldsDescriptor* fields = Dict->FieldsDescriptor();
  for (std::int32_t i = 0; i < FOrderList->Count(); ++i) {
    TnxSqlOrderItem* item = FOrderList->GetItem(i);
    std::int32_t number = 0;
    if (TnxSqlOrderColumn* c = item->Column()) {
      const nxString name = srtItemName(*c);
      number = OrderFieldIndex(Context, Dict, name);
      if (number < 0 || number >= fields->FieldCount())
        StatementError(cat({u"Can't resolve order column '", name, u"' at ", c->FieldNameLoc()}));
    } else {
      number = item->Index() - 1;
      if (number < 0 || number >= fields->FieldCount())
        StatementError(u"Column index in ORDER BY out of range: " + nxIntToStr(item->Index()));
    }
    TnxFieldDescriptor* field = fields->Fields(number);
    TnxKeyFieldDescriptor* keyField = nullptr;
    if (srtIsText(field->fdType)) {
      auto* text = static_cast<TnxExtTextKeyFieldDescriptor*>(
          key->Add(number, &TnxExtTextKeyFieldDescriptor::staticClassInfo()));
      TnxLocaleDescriptor* fieldLocale = field->UsedLocaleDescriptor();
      if (item->LocaleInt() != 0 || !item->CollationNameStr().empty()) {
        TnxLocaleDescriptor* locale = text->AddLocaleDescriptor();
        locale->SetLocale(item->Locale());
        if (TnxSqlCompareFlags* flags = item->CompareFlags()) {
          locale->SetIgnoreKanaType(flags->FIgnoreKanaType);
          locale->SetIgnoreNonSpace(flags->FIgnoreNonSpace);
          locale->SetIgnoreSymbols(flags->FIgnoreSymbols);
          locale->SetIgnoreWidth(flags->FIgnoreWidth);
          locale->SetUseStringSort(flags->FUseStringSort);
        }
      } else if (fieldLocale) {
        TnxLocaleDescriptor* locale = text->AddLocaleDescriptor();
        locale->SetLocale(fieldLocale->Locale());
        locale->SetFlags(fieldLocale->Flags());
      }
      text->SetIgnoreCase(item->IgnoreCase());
      keyField = text;
    } else {
      keyField = key->Add(number);
    }
    keyField->SetAscend(!item->Descending());
    keyField->SetNullBehaviour(item->NullBehaviour());
  }
  return index.release();
}

void TnxSqlSelectExecutor::SortByOrderList(TnxSqlTableProxy* aResult) {
  if (!S.OrderList() || S.OrderList()->Count() == 0) return;
  TnxSqlSELECT& select = S;
  const TnxSqlIndexDescBuilder builder = [&select](TnxSqlContext* c, TnxBaseTableDescriptor* d,
                                                   const TnxSqlColumnResolver&, bool, bool, bool) {
    return select.BuildOrderByIndexDescriptor(c, d);
  };
  if (const TnxResult r = aResult->Sort(Context, builder, nullptr, true, false))
    throw EnxSqlException(r, u"Unable to sort the result", {});
}

void TnxSqlSelectExecutor::SortResultIfNeeded(TnxSqlTableProxy* aResult) {
  if (!S.OrderList() || S.OrderList()->Count() == 0) return;
  // Rows count as ordered only when the row builder matched an order to them.
  TnxSqlRowBuilder* builder = S.FRowBuilder.get();
  if (builder && builder->OrderByDescriptor() &&
      (builder->SortedState == ssOrdered || (builder->SortedState == ssReversed && builder->ReadReversed)))
    return;
  S.LogNormal(u"No existing index that matched the ORDER BY clause was found - sorting results");
  SortByOrderList(aResult);
}

void TnxSqlSelectExecutor::ApplyLimit(TnxSqlTableProxy* aResult) {
  const std::int32_t limit = S.LimitInt();
  if (limit < 0) return;
  const std::int64_t count = aResult->GetRecordCount();
  const std::int64_t n = S.LimitPercent() ? std::int64_t(limit) * count / 100 : limit;
  const std::int64_t start = S.LimitStart();
  if (start > count) {
    aResult->Empty();
    return;
  }
  if (start <= 0 && n >= count) return;
  // The copy skips by moving from where the cursor stands: before the first
  // row, whatever the fill or the sort left it on.
  aResult->GetCursor()->sbcSetToBegin();
  aResult->TransplantCursorFrom(aResult->CopyLimited(n, start > 1 ? start : 0, S.CopyBlobs(), S.IsView()));
}

// One stored FROM table, only plain field columns of it, and a unique key
// on exactly those fields: the rows are distinct already.
bool TnxSqlSelectExecutor::DistinctByUniqueKey() {
  TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
  if (list.Count() != 1) return false;
  TnxSqlTableProxy* table = list.GetItem(0)->Table();
  if (!table || table->IsTemp()) return false;
  std::vector<nxString> fields;
  TnxColumnList* columns = S.Columns();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
    TnxSqlFieldProxy* f = nullptr;
    if (!e || !e->IsField(Context, f) || !f || f->OwnerTable() != table) return false;
    fields.push_back(f->Name());
  }
  return table->HasUniqueKeyOn(fields, S.SpecialDistinct());
}

bool TnxSqlSELECT::InKeyValues() const { return FSpecialInSubquery && LimitInt() < 0; }

void TnxSqlSelectExecutor::FinishResult(TnxSqlTableProxy* aResult, bool aDistinctDone, bool aApplyLimit) {
  if (!NeedData) return;
  const bool distinct = S.Distinct() || S.InKeyValues();
  if (distinct && !aDistinctDone && DistinctByUniqueKey()) aDistinctDone = true;
  if (distinct && !aDistinctDone) {
    S.LogVerbose(u"*** Distinct query");
    aResult->TransplantCursorFrom(aResult->CopyUnique(Context, true, S.CopyBlobs(), true, S.IsView(), false));
  }
  // Key lookups need the values, not an order of rows.
  if (S.InKeyValues()) return;
  SortResultIfNeeded(aResult);
  if (aApplyLimit) ApplyLimit(aResult);
  // TOP chose the rows in their order; the lookups want equal values adjacent.
  if (S.SpecialInSubquery()) aResult->TransplantCursorFrom(aResult->CopySortedOnAllFields());
}

namespace {

// The walk's state: the key engine that reads the fields from the key, the
// previous key and the row target.
struct TnxSqlKeyIterateInfo {
  TnxSqlContext* Context = nullptr;
  TnxBaseKeyEngine* KeyEngine = nullptr;
  TnxCompKeyDescriptor* IndexDescriptor = nullptr;
  TnxSqlTableProxy* DestinationTable = nullptr;
  std::vector<TnxSqlFieldProxy*> SourceFields;  // per result field
  std::int32_t LastField = 0;                   // leading key fields that make a row distinct
  std::vector<std::uint8_t> OldIteratorValue;
  std::size_t KeyLength = 0;
  bool fIsUniqueKeyIteration = true;
  std::int64_t RowLimit = -1;  // -1: every key
  std::int64_t Written = 0;
};

void srtWriteKeyRow(TnxSqlKeyIterateInfo& aInfo) {
  TnxSqlIndexWalkData walk{aInfo.IndexDescriptor, aInfo.KeyEngine};
  TnxSqlContext* context = aInfo.Context;
  void* savedData = std::exchange(context->fIteratorData, &walk);
  const std::uint8_t* savedValues = std::exchange(context->fIteratorValues, aInfo.OldIteratorValue.data());
  struct Restore {
    TnxSqlContext* context;
    void* data;
    const std::uint8_t* values;
    ~Restore() {
      context->fIteratorData = data;
      context->fIteratorValues = values;
    }
  } restore{context, savedData, savedValues};
  TnxSqlTableProxy* dest = aInfo.DestinationTable;
  dest->Insert();
  for (std::size_t i = 0; i < aInfo.SourceFields.size(); ++i) {
    const platform::Variant value = aInfo.SourceFields[i]->GetValue(context);
    if (!value.isNull()) dest->FieldNC(std::int32_t(i))->SetValue(value, false, false);
  }
  const TnxResult code = dest->Post();
  if (code != 0) throw EnxSqlException(code, u"Unable to write a distinct row", {});
  ++aInfo.Written;
}

// One key of the walk: a key that differs from the stored one on the
// distinct fields writes the stored key's row; aKey null closes the last one.
bool KeyIterateCallback(TnxSqlKeyIterateInfo& aInfo, const std::uint8_t* aKey) {
  if (aInfo.fIsUniqueKeyIteration) {
    aInfo.fIsUniqueKeyIteration = false;
    std::copy_n(aKey, aInfo.KeyLength, aInfo.OldIteratorValue.begin());
    return true;
  }
  if (aKey && aInfo.KeyEngine->CompareKey(aInfo.OldIteratorValue.data(), aKey, aInfo.LastField, 0) == 0)
    return true;
  srtWriteKeyRow(aInfo);
  if (aInfo.RowLimit >= 0 && aInfo.Written >= aInfo.RowLimit) return false;
  if (aKey) std::copy_n(aKey, aInfo.KeyLength, aInfo.OldIteratorValue.begin());
  return true;
}

}  // namespace

nxString TnxSqlSelectExecutor::FindIterationIndex(TnxSqlTableProxy*& aTable) {
  aTable = nullptr;
  TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
  if (list.Count() != 1 || S.CondExpWhere() || S.CondExpHaving() || !S.UseIndexes()) return nxString();
  S.LogVerbose(u"Looking for index to iterate grouping");
  TnxSqlTableProxy* table = list.GetItem(0)->Table();
  // Metatables and live views have no server index to walk.
  if (!table || table->className() != "TnxSqlTableProxy" || !table->GetCursor()) return nxString();
  std::vector<TnxSqlFieldProxy*> fields;
  std::vector<nxString> names;
  TnxColumnList* columns = S.Columns();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
    TnxSqlFieldProxy* f = nullptr;
    if (!e || !e->IsField(Context, f) || !f || f->OwnerTable() != table) return nxString();
    fields.push_back(f);
    names.push_back(f->Name());
  }
  // Distinct rows compare exactly: the key must keep NULL rows, tell cases
  // apart and carry no locale that folds different texts together.
  TnxSqlStringArray refs;
  nxString index = table->IndexOnFields(fields, false, true, true, refs, true);
  if (index.empty()) {
    S.LogVerbose(u"No current index found");
    if (!table->IsTemp()) return nxString();
    S.LogVerbose(u"Table is temp result - creating index for grouping!");
    if (!table->IndexExists(u"tempdistinctindex"))
      table->AddIndex(u"tempdistinctindex", nxString(), names, idAll, false, false);
    index = table->IndexOnFields(fields, false, true, true, refs, true);
    if (index.empty()) return nxString();
  }
  aTable = table;
  return index;
}

nxString TnxSqlSelectExecutor::PlanDistinctWalk() {
  TnxSqlTableProxy* table = nullptr;
  const nxString index = FindIterationIndex(table);
  if (index.empty()) return index;
  TnxCompKeyDescriptor* key = WalkKey(table, index);
  if (!key) return nxString();
  TnxOwned<TnxBaseKeyEngine> engine(TnxBaseKeyEngine::CreateFor(key));
  // The row's values are read from the key: each walked key field must hold
  // the field as the record does.
  auto* comp = platform::objectAs<TnxCompKeyEngine>(engine.get());
  TnxColumnList* columns = S.Columns();
  if (!comp || comp->KeyFieldCount() < columns->Count()) return nxString();
  for (std::int32_t i = 0; i < columns->Count(); ++i)
    if (!comp->GetKeyFieldEngine(i)->KeySameAsRecordFormat) return nxString();
  S.LogNormal(cat({u"Using index \"", index, u"\" to iterate."}));
  return index;
}

TnxCompKeyDescriptor* TnxSqlSelectExecutor::WalkKey(TnxSqlTableProxy* aTable, const nxString& aIndex) {
  TnxMainIndicesDescriptor* indices = aTable->GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i)
    if (platform::sameTextAscii(indices->Indices(i)->Name(), aIndex))
      return platform::objectAs<TnxCompKeyDescriptor>(indices->Indices(i)->KeyDescriptor());
  return nullptr;
}

void TnxSqlSelectExecutor::DistinctByIndexWalk(TnxSqlTableProxy* aResult, bool aFirstRowsOnly) {
  const nxString index = Plan().WalkIndex;
  TnxSqlTableProxy* table = S.TablesReferencedByOrder()->GetItem(0)->Table();
  TnxCompKeyDescriptor* key = WalkKey(table, index);
  if (!key) TnxSqlNode::StatementError(cat({u"Assertion failed in nxsqlTableExp: no index \"", index, u"\" to walk"}));
  TnxOwned<TnxBaseKeyEngine> engine(TnxBaseKeyEngine::CreateFor(key));
  TnxColumnList* columns = S.Columns();
  TnxSqlKeyIterateInfo info;
  info.Context = Context;
  info.KeyEngine = engine.get();
  info.IndexDescriptor = key;
  info.DestinationTable = aResult;
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    TnxSqlFieldProxy* f = nullptr;
    platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info())->IsField(Context, f);
    info.SourceFields.push_back(f);
  }
  info.LastField = std::int32_t(info.SourceFields.size());
  info.KeyLength = key->KeyLen();
  info.OldIteratorValue.assign(info.KeyLength + 4, 0);
  // A first-rows-only build keeps two rows, so that a scalar sub-query
  // still sees a second value; the SELECT's own limit is not touched.
  info.RowLimit = aFirstRowsOnly ? 2 : -1;
  table->SetIndex(index);
  bool open = true;
  Fill(aResult,
       [&] {
         table->IterateIndex(
             [&](void*, std::int64_t, const std::uint8_t* aKey) {
               open = KeyIterateCallback(info, aKey);
               return open;
             },
             nullptr);
         if (open && !info.fIsUniqueKeyIteration) KeyIterateCallback(info, nullptr);
       },
       {}, [&] { table->SetIndex(nxString()); });
  table->SetIndex(nxString());
}

// ---------------------------------------------------------------- TOP over an unindexed ORDER BY

std::atomic<bool> nxSqlTopKeeperOn{true};

TnxSqlTopKeeper::TnxSqlTopKeeper(TnxSqlTableProxy* aTarget, TnxDataDictionary* aDictionary, TnxIndexDescriptor* aIndex,
                                 TnxSqlRecordCopier* aKeyCopier, std::uint64_t aCapacity)
    : FTarget(aTarget), FDictionary(aDictionary), FKeyCopier(aKeyCopier), FCapacity(aCapacity) {
  TnxOwned<TnxIndexDescriptor> index(aIndex);
  // The key engine of the result sort's index, over the result's fields.
  FDictionary->RemoveIndicesDescriptor();
  FDictionary->AddIndicesDescriptor()->AddIndex(index.get());
  FEngine.reset(TnxBaseKeyEngine::CreateFor(FDictionary->IndicesDescriptor()->Indices(0)->KeyDescriptor()));
  FSlotSize = (std::size_t(FEngine->KeyLength()) + 15) & ~std::size_t(7);
  FKeys.assign(FSlotSize, 0);
}

TnxSqlTopKeeper::~TnxSqlTopKeeper() = default;

bool TnxSqlTopKeeper::Less(std::uint32_t a, std::uint32_t b) { return FEngine->CompareKey(Slot(a), Slot(b)) < 0; }

void TnxSqlTopKeeper::SiftDown(std::size_t aAt) {
  const std::size_t n = FHeap.size();
  for (;;) {
    std::size_t largest = aAt;
    for (const std::size_t child : {2 * aAt + 1, 2 * aAt + 2})
      if (child < n && Less(FHeap[largest], FHeap[child])) largest = child;
    if (largest == aAt) return;
    std::swap(FHeap[aAt], FHeap[largest]);
    aAt = largest;
  }
}

void TnxSqlTopKeeper::SiftUp(std::size_t aAt) {
  while (aAt > 0) {
    const std::size_t parent = (aAt - 1) / 2;
    if (!Less(FHeap[parent], FHeap[aAt])) return;
    std::swap(FHeap[aAt], FHeap[parent]);
    aAt = parent;
  }
}

bool TnxSqlTopKeeper::Admits() {
  if (FCapacity == 0) return false;
  if (FKeyCopier) FKeyCopier->Execute();
  if (const TnxResult r = FEngine->BuildKey(FTarget->RecordBuffer(), Slot(0), 0, true))
    throw EnxSqlException(r, u"Unable to build the order key of a result row", {});
  if (FHeap.size() < FCapacity) {
    const auto slot = std::uint32_t(FHeap.size() + 1);
    FKeys.resize(FKeys.size() + FSlotSize);
    std::copy_n(Slot(0), FSlotSize, Slot(slot));
    FHeap.push_back(slot);
    SiftUp(FHeap.size() - 1);
    return true;
  }
  // Equal to the largest kept key: the sort puts this later row after it.
  if (!Less(0, FHeap[0])) return false;
  std::copy_n(Slot(0), FSlotSize, Slot(FHeap[0]));
  SiftDown(0);
  return true;
}

std::unique_ptr<TnxSqlTopKeeper> TnxSqlSelectExecutor::MakeTopKeeper(TnxSqlTableProxy* aResult, bool aFirstRowsOnly,
                                                                    bool aDistinct) {
  if (!nxSqlTopKeeperOn.load(std::memory_order_relaxed)) return nullptr;
  // PERCENT needs the count; DISTINCT rows are one only after the copy.
  if (aFirstRowsOnly || aDistinct || S.LimitInt() < 0 || S.LimitPercent() || !Plan().Ordered) return nullptr;
  if (!aResult->IsTemp() || !aResult->GetCursor()) return nullptr;
  auto* dictionary = platform::objectAs<TnxDataDictionary>(aResult->GetCursor()->GetTableDescriptor());
  if (!dictionary) return nullptr;
  TnxOwned<TnxIndexDescriptor> index(S.BuildOrderByIndexDescriptor(Context, dictionary));
  // Keys too wide for an index page are sorted by moving records, whose
  // order of ties is not the order the rows came in.
  if (!aResult->IndexFitsBlockSize(index.get())) return nullptr;
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  if (!key || key->Filter()) return nullptr;
  // NULLS ONLY and NO NULLS leave rows out of the sort's index: a row it
  // hides must not take a kept row's place.
  for (std::int32_t k = 0; k < key->KeyFieldCount(); ++k) {
    const TnxNullBehaviour nulls = key->KeyFields(k)->NullBehaviour();
    if (nulls != nbTop && nulls != nbBottom && nulls != nbAsAscend) return nullptr;
  }
  TnxColumnList* columns = S.Columns();
  const auto isKeyField = [&](std::int32_t aField) {
    for (std::int32_t k = 0; k < key->KeyFieldCount(); ++k)
      if (key->KeyFields(k)->FieldNumber() == aField) return true;
    return false;
  };
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(S.CopyBlobs(), S.IsView()));
  bool copies = false;
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    TnxSqlFieldProxy* target = aResult->FieldNC(i);
    const bool blob = (nxBlobFieldTypes & nxFieldTypeBit(target->GetType())) != 0;
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
    TnxSqlFieldProxy* source = nullptr;
    const bool field = e && e->IsField(Context, source) && source;
    // A computed BLOB is written before the row is judged: a row left out
    // would leave it behind.
    if (blob && (!field || isKeyField(i))) return nullptr;
    if (field && isKeyField(i)) {
      copier->Add(source, target);
      copies = true;
    }
  }
  const std::uint64_t capacity = std::uint64_t(S.LimitInt()) + std::uint64_t(std::max<std::int64_t>(S.LimitStart(), 0));
  TnxOwned<TnxDataDictionary> copy(dictionary->Duplicate());
  return std::make_unique<TnxSqlTopKeeper>(aResult, copy.release(), index.release(),
                                           copies ? copier.release() : nullptr, capacity);
}
