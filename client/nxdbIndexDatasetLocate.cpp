// Locate and Lookup of the index dataset through an index (see
// nxdbIndexDataset.h), the prefix search on integer keys, and the answers
// the dataset gives to data providers.
#include <cstring>
#include <utility>
#include <vector>
#include <limits>
#include <string>

#include "nxdbIndexDataset.h"
#include "nxdbInt.h"
#include "nxllBde.h"
#include "plErrors.h"
#include "plCaseFold.h"
#include "plFormat.h"

using namespace platform;

namespace {

// Name of the index that PSGetIndexDefs removes from the index definitions given to providers.
constexpr char16_t kSequentialAccessIndex[] = u"Sequential Access Index";

// Dataset field types treated as text: only these carry a case-insensitive comparison and a
// partial key.
bool isTextType(TFieldType aType) { return aType == ftString || aType == ftFixedChar || aType == ftWideString; }

// Engine field types treated as text when a lookup index is chosen: only for these does the key
// field's IgnoreCase have to equal the requested case option.
bool isEngineTextType(TnxFieldType aType) {
  return aType == nxtChar || aType == nxtWideChar || aType == nxtShortString || aType == nxtNullString ||
         aType == nxtWideString;
}

// The element for field aIndex of aCount: the array's element, or the plain
// value for a single field.
Variant locateValue(const Variant& aValues, std::size_t aIndex, std::size_t aCount) {
  // A byte array counts as one value, not as one element per field.
  if (aValues.isArray() && !aValues.isByteArray())
    return aValues.arrayGet(aValues.arrayLowBound() + static_cast<std::int32_t>(aIndex));
  (void)aCount;
  return aValues;
}

// std::to_string gives ASCII digits, so widening each char gives the same text in char16_t, e.g.
// -42 becomes u"-42".
std::u16string decimalText(std::int64_t aValue) {
  const std::string digits = std::to_string(aValue);
  return {digits.begin(), digits.end()};
}

// A temporary dsFilter state whose record is aRecord, restored on every path.
class TempFilterState {
 public:
  // Members are initialised in declaration order, so savedRecord_ takes the pointer before the
  // body overwrites it. While the object lives, field reads and writes go to aRecord.
  TempFilterState(TDataSet& aDataSet, void*& aRecordToFilter, void* aRecord)
      : ds_(aDataSet), record_(aRecordToFilter), savedRecord_(aRecordToFilter), savedState_(aDataSet.SetTempState(dsFilter)) {
    record_ = aRecord;
  }
  // Runs on every exit, including an exception from a field write. It puts the record pointer back
  // before the state.
  ~TempFilterState() {
    record_ = savedRecord_;
    ds_.RestoreState(savedState_);
  }
  // A copy would restore the saved pointer and state a second time.
  TempFilterState(const TempFilterState&) = delete;
  TempFilterState& operator=(const TempFilterState&) = delete;

 private:
  TDataSet& ds_;
  // A reference to the dataset's own member, so the restore writes that member and not a copy.
  void*& record_;
  void* savedRecord_;
  TDataSetState savedState_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Locate through an index

bool TnxIndexDataSet::idActiveIndexMatches(const std::vector<TField*>& aFields, bool aCaseIns) const {
  // The active index serves only if the located fields are its leading fields in the same order.
  // For example, an index on (A,B,C) serves a locate on A,B but not one on B or on A,C. A list
  // longer than the index's field map never matches.
  if (idIndexFieldMap.size() < aFields.size()) return false;
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    if (aFields[i]->FieldNo() != idIndexFieldMap[i]) return false;
    // For a non-text field the case option does not matter.
    if (isTextType(aFields[i]->DataType()) && idIndexFieldMapNC[i] != aCaseIns) return false;
  }
  return true;
}

void TnxIndexDataSet::dsBeforeFilterChange() {
  TnxDataset::dsBeforeFilterChange();
  // The cached lookup cursor was duplicated from the dataset's cursor before the filter changed,
  // so it is freed and the next locate makes a new one.
  idFreeLookupCursor();
}

void TnxIndexDataSet::idFreeLookupCursor() {
  // std::exchange clears the member before the free, so no freed pointer stays behind.
  if (idLookupCursorID) TObject::free(std::exchange(idLookupCursorID, nullptr));
  // Clearing the cache key as well stops idGetLookupCursor from taking a later call as a cache
  // hit.
  idLookupFieldNames.clear();
  idLookupCaseIns = false;
  idLookupSingleMatch = false;
}

TnxAbstractCursor* TnxIndexDataSet::idGetLookupCursor(const nxString& aFieldNames, const std::vector<TField*>& aFields,
                                                      bool aCaseIns) {
  // Cache hit: same field names and case option. A previous call that found no index left a null
  // cursor, so that case scans again.
  if (idLookupCursorID && aFieldNames == idLookupFieldNames && aCaseIns == idLookupCaseIns) return idLookupCursorID;
  idFreeLookupCursor();
  // Under an active range no lookup cursor is made; the null result sends the caller to the base
  // dataset locate.
  if (HasActiveRange()) return nullptr;
  TnxMainIndicesDescriptor* indices = dsTableDescriptor ? dsTableDescriptor->IndicesDescriptor() : nullptr;
  nxString indexName;
  bool singleMatch = false;
  // The scan takes the first qualifying index in descriptor order and stops once indexName is set.
  for (std::int32_t i = 0; indices && i < indices->IndexCount() && indexName.empty(); ++i) {
    TnxIndexDescriptor* index = indices->Indices(i);
    auto* comp = objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
    // Only composite keys with at least as many key fields as located fields can lead with them.
    if (!comp || comp->KeyFieldCount() < static_cast<std::int32_t>(aFields.size())) continue;
    bool leads = true;
    for (std::size_t k = 0; k < aFields.size() && leads; ++k) {
      TnxKeyFieldDescriptor* keyField = comp->KeyFields(static_cast<std::int32_t>(k));
      // Engine field numbers start at 0 and FieldNo starts at 1: key field number 2 matches
      // FieldNo 3.
      if (keyField->FieldNumber() + 1 != aFields[k]->FieldNo()) {
        leads = false;
        break;
      }
      TnxFieldDescriptor* field = keyField->Field();
      if (field && isEngineTextType(field->fdType)) {
        auto* text = objectAs<TnxTextKeyFieldDescriptor>(keyField);
        // A text key field that is not a text key descriptor counts as case-sensitive.
        leads = (text && text->IgnoreCase()) == aCaseIns;
      }
    }
    if (leads) {
      indexName = index->Name();
      // Single match: the index forbids duplicates and its key has exactly the located fields. A
      // unique index on (A,B) gives a single match for a locate on A,B, but not for one on A
      // alone.
      singleMatch = index->Dups() != idAll && comp->KeyFieldCount() == static_cast<std::int32_t>(aFields.size());
    }
  }
  // The copy is read-only and switched to the chosen index. On an exception or an engine error it
  // is freed before the error leaves, so only a working cursor is cached.
  if (!indexName.empty()) {
    TnxAbstractCursor* copy = nullptr;
    TnxResult result = 0;
    try {
      result = dsAbstractCursor->Duplicate(omReadOnly, copy);
      if (result == 0) result = copy->SwitchToIndex(indexName, -1, porFalse);
    } catch (...) {
      if (copy) TObject::free(copy);
      throw;
    }
    if (result != 0) {
      if (copy) TObject::free(copy);
      dsRaise(result);
    }
    idLookupCursorID = copy;
    idLookupSingleMatch = singleMatch;
  }
  // The names and case option are stored even when no index qualified.
  idLookupFieldNames = aFieldNames;
  idLookupCaseIns = aCaseIns;
  return idLookupCursorID;
}

// The active index is used when it matches. Otherwise a cached duplicate cursor on another index
// is used, or the base dataset locate when neither exists. In write-only mode the method answers
// false without searching.
bool TnxIndexDataSet::dsLocateRecord(UnicodeStringView aKeyFields, const Variant& aKeyValues, bool aLocateOnly,
                                     TLocateOptions aOptions) {
  CheckBrowseMode();
  CursorPosChanged();
  if (dsInternalWriteOnly) return false;
  const std::vector<TField*> fields = GetFieldList(aKeyFields);
  if (fields.empty()) return TnxDataset::dsLocateRecord(aKeyFields, aKeyValues, aLocateOnly, aOptions);
  const bool caseIns = aOptions.contains(loCaseInsensitive);
  const bool activeMatches = idActiveIndexMatches(fields, caseIns);
  TnxAbstractCursor* cursor =
      activeMatches ? dsAbstractCursor : idGetLookupCursor(nxString(aKeyFields), fields, caseIns);
  if (!cursor) return TnxDataset::dsLocateRecord(aKeyFields, aKeyValues, aLocateOnly, aOptions);

  // The key values are written through the fields into this temporary record, which then serves as
  // the search key.
  TRecordBuffer record = TempBuffer();
  std::int32_t partialLen = 0;
  bool anyNull = false;
  {
    TempFilterState filterState(*this, dsRecordToFilter, record);
    dsFieldsDescriptor->InitRecord(record);
    for (std::size_t i = 0; i < fields.size(); ++i)
      nxSetFieldFromVariant(*fields[i], locateValue(aKeyValues, i, fields.size()));
    for (TField* field : fields) anyNull = anyNull || field->IsNull();
  }
  // A partial key applies only when the last located field is text.
  if (aOptions.contains(loPartialKey) && isTextType(fields.back()->DataType())) partialLen = nxPartialMatchAllLen;
  // The integer prefix search is a fallback, tried only after the exact search fails.
  const bool integerPrefix =
      dsOptions.contains(dsoAllowPartialMatchIndexedLocateForIntegers) && aOptions.contains(loPartialKey);
  // When aLocateOnly is set and the record was found on the lookup cursor, the dataset's own
  // cursor is moved onto it. Engine "not found" answers become false; any other code is raised.
  auto finish = [&](TnxResult aResult) {
    if (aResult == 0 && aLocateOnly && cursor != dsAbstractCursor) aResult = dsAbstractCursor->SetToCursor(cursor);
    switch (aResult) {
      case 0:
        return true;
      case nxErrNoCurrentRecord:
      case nxErrRecordNotFound:
        return false;
      default:
        dsRaise(aResult);
    }
  };
  // Another index orders equal keys its own way, so its first match is the
  // first in the dataset's order only when it is the one match. Otherwise the
  // filter search in the dataset's order decides, and the other index serves
  // only the integer prefix search.
  if (!activeMatches && (!idLookupSingleMatch || anyNull || partialLen > 0)) {
    // The base locate runs first. The integer prefix search through the other index runs only when
    // the base locate finds nothing.
    if (TnxDataset::dsLocateRecord(aKeyFields, aKeyValues, aLocateOnly, aOptions)) return true;
    if (!integerPrefix) return false;
    return finish(idLocateIntegerPrefix(cursor, fields, caseIns, aKeyValues));
  }
  // With a partial key the last field is not counted as a full match: two located fields give
  // fieldCount 1, and partialLen covers the second.
  const auto fieldCount = static_cast<std::int32_t>(fields.size()) - (partialLen > 0 ? 1 : 0);
  TnxResult result = 0;
  bool firstCall = true;
  for (;;) {
    result = cursor->RecordGetForKey(fieldCount, partialLen, false, record, record, !dsFlipOrder, firstCall);
    // A filter time-out repeats the search with firstCall false. If OnServerFilterTimeout cancels,
    // result stays nxErrFilterTimeout, and finish raises it.
    if (result != nxErrFilterTimeout) break;
    bool cancel = false;
    if (OnServerFilterTimeout) OnServerFilterTimeout(this, cancel);
    if (cancel) break;
    firstCall = false;
  }
  if (result != 0 && integerPrefix) result = idLocateIntegerPrefix(cursor, fields, caseIns, aKeyValues);
  return finish(result);
}

// Finds a record whose leading fields equal the given values and whose last, integer field starts
// with the given digits. It searches one power of ten at a time: for 12 it first seeks keys at or
// above 120 and checks the first record read, then tries 1200, and so on until the value leaves
// the field's range.
TnxResult TnxIndexDataSet::idLocateIntegerPrefix(TnxAbstractCursor* aCursor, const std::vector<TField*>& aFields,
                                                 bool aCaseIns,
                                                 const Variant& aKeyValues) {
  TField* last = aFields.back();
  std::int64_t low = 0;
  std::int64_t high = 0;
  if (auto* integer = dynamic_cast<TIntegerField*>(last)) {
    low = integer->MinValue();
    high = integer->MaxValue();
    const TFieldType type = last->DataType();
    // A MinValue or MaxValue of 0 means no bound was set, so the type's own limit applies. For
    // ftWord and ftByte the low bound stays 0.
    if (low == 0) {
      if (type == ftSmallint) low = std::numeric_limits<std::int16_t>::min();
      if (type == ftInteger) low = std::numeric_limits<std::int32_t>::min();
      if (type == ftShortint) low = std::numeric_limits<std::int8_t>::min();
    }
    if (high == 0) {
      if (type == ftSmallint) high = std::numeric_limits<std::int16_t>::max();
      if (type == ftInteger) high = std::numeric_limits<std::int32_t>::max();
      if (type == ftWord) high = std::numeric_limits<std::uint16_t>::max();
      if (type == ftShortint) high = std::numeric_limits<std::int8_t>::max();
      if (type == ftByte) high = std::numeric_limits<std::uint8_t>::max();
    }
  } else if (auto* large = dynamic_cast<TLargeintField*>(last)) {
    low = large->MinValue() != 0 ? large->MinValue() : std::numeric_limits<std::int64_t>::min();
    high = large->MaxValue() != 0 ? large->MaxValue() : std::numeric_limits<std::int64_t>::max();
  } else {
    return nxErrRecordNotFound;
  }
  // The bounds are divided by 10 so that multiplying a value inside them by 10 stays within the
  // field's range. For example, ftSmallint's high bound of 32767 becomes 3276, so 32760 is the
  // largest key tried.
  low /= 10;
  high /= 10;

  std::u16string searched;
  std::int64_t value = 0;
  try {
    const Variant given = locateValue(aKeyValues, aFields.size() - 1, aFields.size());
    if (given.isNullOrEmpty()) return nxErrRecordNotFound;
    if (given.isString()) {
      searched = given.toString();
      // Text that does not parse as an integer cannot match, so the result is not found rather
      // than an error.
      if (!tryStrToInt64(searched, value)) return nxErrRecordNotFound;
    } else {
      value = given.toInt64();
      searched = decimalText(value);
    }
  } catch (const RuntimeError&) {
    return nxErrRecordNotFound;
  }

  const bool ownCursor = aCursor == dsAbstractCursor;
  TnxSearchKeyAction action = skaGreaterEqual;
  // The dataset's own cursor reads backward under FlipOrder: the search
  // starts below the first value past the prefix.
  if (ownCursor && dsFlipOrder) {
    action = skaSmaller;
    // For example, 12 becomes 13, so the first key tried is below 130, and reading backward
    // reaches 129 down to 120.
    ++value;
  }
  TRecordBuffer record = TempBuffer();
  try {
    for (;;) {
      // The range check comes before the multiplication, so the value can never overflow.
      if (value < low || value > high) return nxErrRecordNotFound;
      value *= 10;
      {
        TempFilterState filterState(*this, dsRecordToFilter, record);
        dsFieldsDescriptor->InitRecord(record);
        for (std::size_t i = 0; i + 1 < aFields.size(); ++i)
          nxSetFieldFromVariant(*aFields[i], locateValue(aKeyValues, i, aFields.size()));
        last->SetAsLargeInt(value);
      }
      TnxResult result = aCursor->SetToKey(action, static_cast<std::int32_t>(aFields.size()), 0, false, record);
      if (result == nxErrFilterTimeout) {
        bool cancel = false;
        if (OnServerFilterTimeout) OnServerFilterTimeout(this, cancel);
        // A time-out that is not cancelled lets the read go on from wherever the cursor stands; a
        // cancelled one is returned as nxErrFilterTimeout.
        if (!cancel) result = nxErrNoCurrentRecord;
      }
      if (result != 0 && result != nxErrNoCurrentRecord) return result;
      // Only the dataset's own cursor honours FlipOrder; the lookup cursor always reads forward.
      const TnxResult read = ownCursor ? dsRecordGetNextPrior(dsFlipOrder, nxltNoLock, record)
                                       : aCursor->RecordGetNext(nxltNoLock, record);
      // No record after the key: the next power of ten is tried.
      if (read != 0) continue;
      std::u16string found;
      bool leadingMatch = true;
      {
        TempFilterState filterState(*this, dsRecordToFilter, record);
        // A record past the searched leading values may start with the digits too.
        for (std::size_t i = 0; i + 1 < aFields.size() && leadingMatch; ++i) {
          const Variant want = locateValue(aKeyValues, i, aFields.size());
          // For a non-text field an empty string counts as null. A null on either side matches
          // only a null on both sides.
          const bool wantNull = want.isNullOrEmpty() ||
                                (want.isString() && !isTextType(aFields[i]->DataType()) && want.toString().empty());
          if (aFields[i]->IsNull() || wantNull) {
            leadingMatch = aFields[i]->IsNull() && wantNull;
          } else if (isTextType(aFields[i]->DataType())) {
            const UnicodeString have = aFields[i]->AsString();
            const UnicodeString given = want.toString();
            leadingMatch = aCaseIns ? compareFoldCase(have, given) == 0 : have == given;
          } else {
            // A non-text field matches when its value or its text equals the given value.
            leadingMatch = aFields[i]->Value() == want || aFields[i]->AsString() == want.toString();
          }
        }
        found = decimalText(last->AsLargeInt());
      }
      // Only the first record at each power of ten is checked. If it does not match, the search
      // moves to the next power.
      if (leadingMatch && found.substr(0, searched.size()) == searched) return 0;
    }
  } catch (const RuntimeError&) {
    return nxErrRecordNotFound;
  }
}

// ---------------------------------------------------------------------------
// Provider support

UnicodeString TnxIndexDataSet::PSGetKeyFields() {
  // The base answer wins. Otherwise the first unique index with fields is taken, and only if every
  // field it names exists, or without that check when the dataset has no fields yet.
  UnicodeString result = TnxDataset::PSGetKeyFields();
  if (!result.empty()) return result;
  // Marking the definitions as not updated makes UpdateIndexDefs read them again.
  idIndexDefs->SetUpdated(false);
  UpdateIndexDefs();
  for (int i = 0; i < idIndexDefs->Count(); ++i) {
    const TIndexDef& def = idIndexDefs->Items(i);
    // An index without key fields (the sequential access index) names no key.
    if (!def.Options().contains(ixUnique) || def.Fields().empty()) continue;
    if (FieldCount() == 0) return def.Fields();
    bool allExist = true;
    for (const UnicodeString& name : splitFieldNames(def.Fields()))
      if (!FindField(name)) allExist = false;
    if (allExist) return def.Fields();
  }
  return {};
}

std::unique_ptr<TIndexDef> TnxIndexDataSet::PSGetDefaultOrder() {
  idIndexDefs->SetUpdated(false);
  UpdateIndexDefs();
  // A definition counts only if GetFieldList accepts its field list without throwing.
  auto resolves = [this](const TIndexDef* aDef) {
    if (!aDef) return false;
    try {
      GetFieldList(aDef->Fields());
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // Order of choice: the definition named by IndexName or matching IndexFieldNames, then the first
  // primary index that resolves, then the first unique index, which is not checked. The caller
  // owns the returned copy.
  const TIndexDef* chosen = nullptr;
  if (!IndexName().empty()) {
    chosen = idIndexDefs->Find(IndexName());
  } else if (!IndexFieldNames().empty()) {
    try {
      chosen = idIndexDefs->GetIndexForFields(IndexFieldNames(), false);
    } catch (const std::exception&) {
      chosen = nullptr;
    }
  }
  if (!resolves(chosen)) chosen = nullptr;
  for (int i = 0; !chosen && i < idIndexDefs->Count(); ++i)
    if (idIndexDefs->Items(i).Options().contains(ixPrimary) && resolves(&idIndexDefs->Items(i)))
      chosen = &idIndexDefs->Items(i);
  for (int i = 0; !chosen && i < idIndexDefs->Count(); ++i)
    if (idIndexDefs->Items(i).Options().contains(ixUnique)) chosen = &idIndexDefs->Items(i);
  if (!chosen) return nullptr;
  return std::make_unique<TIndexDef>(*chosen);
}

std::vector<std::unique_ptr<TIndexDef>> TnxIndexDataSet::PSGetIndexDefs(TIndexOptions aTypes) {
  std::vector<std::unique_ptr<TIndexDef>> defs = TnxDataset::PSGetIndexDefs(aTypes);
  // Letter case counts here, unlike when tables are made.
  std::erase_if(defs, [](const std::unique_ptr<TIndexDef>& aDef) { return aDef->Name() == kSequentialAccessIndex; });
  return defs;
}

void TnxIndexDataSet::PSSetParams(const TParams& aParams) {
  // The same parameter values are written to both range ends, so the range holds only records
  // equal to them.
  if (aParams.Count() > 0) {
    Open();
    SetRangeStart();
    idAssignPSParams(aParams);
    SetRangeEnd();
    idAssignPSParams(aParams);
    ApplyRange();
  } else if (Active() && !dsOptions.contains(dsoKeepExistingRangeForPSSetParams)) {
    CancelRange();
  }
  PSReset();
}

void TnxIndexDataSet::idAssignPSParams(const TParams& aParams) {
  for (int i = 0; i < aParams.Count(); ++i) {
    const TParam& param = aParams.Items(i);
    // An unnamed parameter goes to the index field at its position: parameter 0 to index field 0.
    TField* field = param.Name().empty() ? IndexFields(i) : FieldByName(param.Name());
    if (param.IsNull())
      field->Clear();
    else
      field->SetValue(param.Value());
  }
  if (!dsOptions.contains(dsoSetKeyFieldCountForPSSetParams)) return;
  // The key field count becomes one past the last non-null index field. With index fields (A,B,C),
  // where A and B are set and C is null, it becomes 2. When every field is null the count stays as
  // it was.
  for (std::int32_t k = IndexFieldCount() - 1; k >= 0; --k) {
    if (!IndexFields(k)->IsNull()) {
      SetKeyFieldCount(k + 1);
      return;
    }
  }
}
