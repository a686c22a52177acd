// Result tables of the table proxy: indices added on the fly, sorting, the
// copies that reshape a result (DISTINCT, TOP, sorted, renamed, cloned),
// cursor transplants and external indices.
//
// Every copy that runs in its own transaction rolls it back, and frees the
// table it was filling, before an exception leaves.
#include <algorithm>
#include <span>
#include <utility>

#include "nxsdDataDictionaryFields.h"
#include "nxsdDataDictionaryIndices.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsdDataDictionaryTables.h"
#include "nxsdServerEngineNames.h"
#include "nxsqlBaseVariantList.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesCopier.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlProxiesTable.h"
#include "nxsrTimeoutHandling.h"
#include "plCaseFold.h"
#include "plCollation.h"

namespace {

// Placeholder for CurIndex meaning no named index is current. DeleteIndex and Sort set it when
// they move the cursor off every index, and TransplantCursorFrom turns it back into the empty
// index name.
const char16_t kResultUnknownIndex[] = u"$$$UnKnOwN$$$";
// A thin CloneTable gives a persistent copy this reference-key index in place of the source's
// indices; the same text serves as the key name.
const char16_t kSequentialIndex[] = u"Sequential Access Index";
// Last column of an external index table; FillExternalIndex puts the owning table's record ID of
// each row in it.
const char16_t kExternalRecField[] = u"$$REC#";
// The key columns of CreateTemporaryTableWithIndex.
constexpr std::int32_t kMaxSortFields = std::int32_t(std::tuple_size_v<TnxSqlSortArray>);

// These types never enter a sort or index key: BuildIndexOnAllFields, CopySortedOnAllFields and
// the column-list AddIndex skip them or raise.
bool resultIsLargeType(TnxFieldType aType) {
  return aType == nxtBlob || aType == nxtBlobMemo || aType == nxtBlobGraphic || aType == nxtByteArray ||
         aType == nxtBlobWideMemo;
}

// Null for a null index, and also null when the key is not a composite key, since objectAs answers
// null on a type mismatch.
TnxCompKeyDescriptor* resultCompKey(TnxIndexDescriptor* aIndex) {
  return aIndex ? platform::objectAs<TnxCompKeyDescriptor>(aIndex->KeyDescriptor()) : nullptr;
}

// The key length of a key field measured against aFields (a stand-alone
// descriptor has no dictionary to ask).
std::int32_t resultKeyFieldLength(TnxKeyFieldDescriptor* aKeyField, TnxFieldsDescriptor* aFields) {
  // Out-of-range field numbers count zero bytes. Examples: a ByteArray of length 16 with an 8-byte
  // override gives 8; a WideString of 20 units with a 10-char override gives 2*(10+1)=22; a narrow
  // string with a 10-char override gives 11, or the byte override if larger; non-string types give
  // fdLength.
  const std::int32_t number = aKeyField->FieldNumber();
  if (number < 0 || number >= aFields->FieldCount()) return 0;
  TnxFieldDescriptor* f = aFields->Fields(number);
  const std::int32_t length = f->fdLength;
  const std::int32_t bytes = aKeyField->OverrideLengthBytes(), chars = aKeyField->OverrideLengthChars();
  if (f->fdType == nxtByteArray) return bytes > 0 && bytes < length ? bytes : length;
  if (!nxFieldTypeIn(f->fdType, nxStringFieldTypes)) return length;
  const bool wide = f->fdType == nxtWideString;
  std::int32_t k = length;
  if (chars > 0 && chars < f->fdUnits) k = wide ? 2 * (chars + 1) : chars + 1;
  return wide ? k : std::max(k, bytes);
}

// True when any key field that does not filter nulls lies on a field that is not required or whose
// number is out of range; a key whose fields all filter nulls answers false.
bool resultKeyCanHoldNulls(TnxCompKeyDescriptor* aKey, TnxFieldsDescriptor* aFields) {
  for (std::int32_t k = 0; k < aKey->KeyFieldCount(); ++k) {
    TnxKeyFieldDescriptor* kf = aKey->KeyFields(k);
    if (kf->NullBehaviour() == nbFilterNull) continue;
    const std::int32_t number = kf->FieldNumber();
    if (number < 0 || number >= aFields->FieldCount() || !aFields->Fields(number)->fdRequired) return true;
  }
  return false;
}

// Frees a half-built result table when its filling fails.
struct ResultTableGuard {
  // Null once released, and the destructor then does nothing.
  TnxSqlTableProxy* table;
  // Runs on every exit of a scope that did not call release, success included, so a table the
  // caller keeps must be released before returning.
  ~ResultTableGuard() {
    if (!table) return;
    // A throw out of a destructor during unwinding would end the program, so the free's own
    // exception is swallowed.
    try {
      platform::TObject::free(table);
    } catch (...) {
      // Already failing: the original exception is reported.
    }
  }
  // Hands ownership to the caller; call it only after the last step that can throw.
  TnxSqlTableProxy* release() { return std::exchange(table, nullptr); }
};

// The cursor, when it is a cursor over one table (the schema operations
// need one).
TnxSqlAbstractCursor* resultTableCursor(TnxSqlAbstractCursor* aCursor) {
  // Adding, dropping, rebuilding and sorting all pass through here, which raises nxErrNotSupported
  // for a null cursor or one not over a single table.
  if (!aCursor || !aCursor->sacIsTableCursor()) throw EnxSqlTableProxyException(nxErrNotSupported);
  return aCursor;
}

}  // namespace

// ------------------------------------------------------------------- indices

bool TnxSqlTableProxy::IndexFitsBlockSize(TnxIndexDescriptor* anIndexDescriptor) {
  TnxBaseTableDescriptor* table = GetCursor()->GetTableDescriptor();
  TnxBaseKeyDescriptor* key = anIndexDescriptor->KeyDescriptor();
  // Reference keys skip the extra 8 bytes per entry in the second estimate below and never take
  // the duplicates allowance.
  const bool isRefKey = platform::objectAs<TnxRefKeyDescriptor>(key) != nullptr;
  std::int64_t keyLen = 0;
  bool canHoldNulls = false;
  if (TnxCompKeyDescriptor* comp = platform::objectAs<TnxCompKeyDescriptor>(key)) {
    // Composite keys are measured field by field against the table's own fields, starting from one
    // null bit per key field rounded up to whole bytes: 9 key fields give 2 bytes.
    keyLen = (comp->KeyFieldCount() + 7) / 8;  // the key's null bitmap
    for (std::int32_t k = 0; k < comp->KeyFieldCount(); ++k)
      keyLen += resultKeyFieldLength(comp->KeyFields(k), table->FieldsDescriptor());
    canHoldNulls = resultKeyCanHoldNulls(comp, table->FieldsDescriptor());
  } else {
    // Other key kinds report their own length and null capacity.
    keyLen = key->KeyLen();
    canHoldNulls = key->CanContainNulls();
  }
  // Keys above 32 bytes round up to a multiple of 4: 33 becomes 36, while 32 stays 32.
  if (keyLen > 32) keyLen = (keyLen + 3) / 4 * 4;
  // The duplicates allowance applies to any setting but idNone, except that idNull counts only
  // when the key can actually hold a null.
  const bool dupFlag =
      anIndexDescriptor->Dups() != idNone && !isRefKey && (anIndexDescriptor->Dups() != idNull || canHoldNulls);
  // Example: a 36-byte composite key with duplicates needs max(36*4+60+32, (36+8)*3+40) = max(236,
  // 172) = 236 bytes, which must be strictly below the usable block size.
  const std::int64_t need =
      std::max(keyLen * 4 + 60 + (dupFlag ? 32 : 0), (isRefKey ? keyLen : keyLen + 8) * 3 + 40);
  std::int64_t usable = 0;
  // A full data dictionary is asked with the block size of its first file, or 4 KB when it lists
  // no files; any other descriptor is asked with 4 KB.
  if (auto* dict = platform::objectAs<TnxDataDictionary>(table)) {
    TnxFilesDescriptor* files = dict->FilesDescriptor();
    usable = dict->UsableBlockSize(files && files->FileCount() > 0 ? files->Files(0)->BlockSize() : nxbs4k);
  } else {
    usable = table->DictionaryUsableBlockSize(nxbs4k);
  }
  return need < usable;
}

namespace {

// Adds the built index by name with the rebuild task; a failed build drops
// it again and raises.
void resultBuildAddedIndex(TnxSqlTableProxy* aTable, const nxString& aName) {
  // Runs right after sacAddIndex and finds the index again by name, because the table assigns its
  // number.
  const std::int32_t number = aTable->GetIndexIndex(aName);
  const TnxResult result = resultTableCursor(aTable->Cursor())->sacRebuildIndex(number);
  if (result != 0) {
    // A half-built index is dropped so none is left unfilled; a failure of that drop is ignored
    // and the build error is raised.
    try {
      aTable->DeleteIndex(aName);
    } catch (...) {
      // The build failure is the one to report.
    }
    throw EnxSqlTableProxyException(result);
  }
}

}  // namespace

// Adds a declared index or constraint from full per-column definitions, raises on every refusal,
// and builds it at once.
void TnxSqlTableProxy::AddIndex(const nxString& Name, const nxString& Engine, TnxIndexDups aDups, bool Default,
                                const std::vector<TnxIndexFieldDef>& ColumnList, const nxString& aIndexProperty) {
  if (FIsReadOnly) throw EnxSqlTableProxyException(nxErrTableReadOnly);
  TnxBaseTableDescriptor* table = GetCursor()->GetTableDescriptor();
  // A non-empty constraint name must not already be used by one of the table's constraints.
  if (!aIndexProperty.empty() && table->GetConstraintByName(aIndexProperty))
    throw EnxInternalSQLException(u"Constraint name already in use: \"%s\"", {platform::FormatArg(aIndexProperty)});
  // Default marks the primary key, and a table holds at most one.
  if (Default && HasDefaultIndex())
    throw EnxInternalSQLException(u"Table %s already has a primary key", {platform::FormatArg(FName)});
  // Standalone descriptor numbered after the current indices; the TnxOwned holder keeps it for the
  // whole method, so every throw below releases it.
  TnxOwned<TnxIndexDescriptor> index(TnxIndexDescriptor::CreateStandalone(GetIndexCount(), Name, 0));
  if (!Engine.empty()) index->SetIndexEngine(Engine);
  index->SetDups(aDups);
  auto* key = resultCompKey(index.get());
  for (const TnxIndexFieldDef& def : ColumnList) {
    TnxKeyFieldDescriptor* field = nullptr;
    // The definition picks the key field kind: plain, simple text with a case flag, or extended
    // text that can carry locale options.
    switch (def.DescriptorTypeNeeded()) {
      case kfdtPlain:
        field = key->Add(def.ifdFieldIndex);
        break;
      case kfdtSimpleText: {
        auto* text = static_cast<TnxTextKeyFieldDescriptor*>(
            key->Add(def.ifdFieldIndex, &TnxTextKeyFieldDescriptor::staticClassInfo()));
        text->SetIgnoreCase(def.ifdIgnoreCase);
        field = text;
        break;
      }
      case kfdtExtendedText: {
        auto* text = static_cast<TnxExtTextKeyFieldDescriptor*>(
            key->Add(def.ifdFieldIndex, &TnxExtTextKeyFieldDescriptor::staticClassInfo()));
        text->SetIgnoreCase(def.ifdIgnoreCase);
        // A locale descriptor is attached only when the locale is other than 0 or 2048 or an
        // ignore or string-sort option is set.
        if ((def.ifdLocale != 0 && def.ifdLocale != 2048) || def.ifdIgnoreKanaType || def.ifdIgnoreNonSpace ||
            def.ifdIgnoreSymbols || def.ifdIgnoreWidth || def.ifdUseStringSort) {
          TnxLocaleDescriptor* locale = text->AddLocaleDescriptor();
          locale->SetLocale(def.ifdLocale);
          locale->SetIgnoreKanaType(def.ifdIgnoreKanaType);
          locale->SetIgnoreNonSpace(def.ifdIgnoreNonSpace);
          locale->SetIgnoreSymbols(def.ifdIgnoreSymbols);
          locale->SetIgnoreWidth(def.ifdIgnoreWidth);
          locale->SetUseStringSort(def.ifdUseStringSort);
        }
        field = text;
        break;
      }
    }
    field->SetAscend(!def.ifdDescending);
    field->SetNullBehaviour(def.ifdNullBehaviour);
  }
  if (!aIndexProperty.empty()) index->SetConstraintName(aIndexProperty);
  // Checked before the table is touched, so a key too wide leaves it unchanged and raises a
  // readable error.
  if (!IndexFitsBlockSize(index.get()))
    throw EnxSqlProxyException(
        u"Failed to add index \"%s\" to table \"%s\". The key definition is too wide to fit in the current table "
        u"page size",
        {platform::FormatArg(Name), platform::FormatArg(FName)});
  // This call only declares the index; resultBuildAddedIndex fills it next and removes it again if
  // the fill fails.
  if (const TnxResult result = resultTableCursor(GetCursor())->sacAddIndex(index.get(), Default))
    throw EnxSqlTableProxyException(result);
  resultBuildAddedIndex(this, Name);
}

// Adds a helper index from column names and replaces a same-named one; unlike the overload above
// it raises only on a second primary key or an unknown column.
void TnxSqlTableProxy::AddIndex(const nxString& Name, const nxString& Engine, const std::vector<nxString>& ColumnList,
                                TnxIndexDups aDups, bool Default, bool CaseInsensitive) {
  if (Default && HasDefaultIndex())
    throw EnxInternalSQLException(u"Table %s already has a primary key", {platform::FormatArg(FName)});
  // Dropping an existing index of the name first makes the call a replace.
  if (IndexExists(Name)) DeleteIndex(Name);
  TnxOwned<TnxIndexDescriptor> index(TnxIndexDescriptor::CreateStandalone(GetIndexCount(), Name, 0));
  if (!Engine.empty()) index->SetIndexEngine(Engine);
  index->SetDups(aDups);
  auto* key = resultCompKey(index.get());
  for (const nxString& column : ColumnList) {
    TnxSqlFieldProxy* field = FieldByName(column);
    if (!field)
      throw EnxInternalSQLException(u"Error in AddIndex list. Unknown column:%s", {platform::FormatArg(column)});
    const TnxFieldType type = field->Descriptor()->fdType;
    // Large-object columns are left out of the key without error.
    if (resultIsLargeType(type)) continue;
    if (nxSqlIsTextType(type)) {
      static_cast<TnxTextKeyFieldDescriptor*>(key->Add(field->Index(), &TnxTextKeyFieldDescriptor::staticClassInfo()))
          ->SetIgnoreCase(CaseInsensitive);
    } else {
      key->Add(field->Index());
    }
  }
  // A key too wide for a page, or a refused add: no index, no error.
  if (!IndexFitsBlockSize(index.get())) return;
  // The add passes false for the primary-key flag; here Default only gates the check at the top.
  if (resultTableCursor(GetCursor())->sacAddIndex(index.get(), false) != 0) return;
  resultBuildAddedIndex(this, Name);
}

// Takes ownership of IndexDescriptor on every path; false means the key is too wide and nothing
// changed.
bool TnxSqlTableProxy::AddAndSetIndex(TnxIndexDescriptor* IndexDescriptor) {
  TnxOwned<TnxIndexDescriptor> index(IndexDescriptor);
  if (!IndexFitsBlockSize(index.get())) return false;
  const nxString name = index->Name();
  TnxMainIndicesDescriptor* indices = GetCursor()->GetTableDescriptor()->IndicesDescriptor();
  // When the table already has an index of this name, the passed descriptor is only freed and the
  // existing index is used.
  if (!indices || indices->GetIndexFromName(name) < 0) {
    // Adding the index fills it: no second fill.
    if (const TnxResult result = resultTableCursor(GetCursor())->sacAddIndex(index.get(), true))
      throw EnxSqlTableProxyException(result);
  }
  SetIndex(name);
  return true;
}

void TnxSqlTableProxy::DeleteIndex(const nxString& IndexName) {
  // ASCII case-insensitive; dropping the current index first moves the cursor to no index.
  if (platform::sameTextAscii(CurIndex, IndexName)) {
    // The cursor may not stand on the index it drops.
    GetCursor()->sbcSwitchToIndex(nxString(), 0, porFalse);
    CurIndex = kResultUnknownIndex;
  }
  if (const TnxResult result = resultTableCursor(GetCursor())->sacDropIndex(IndexName, -1))
    throw EnxSqlTableProxyException(result);
}

// Builds a standalone index over every field in descriptor order, nulls first; the caller owns the
// result. The context, resolver and standalone flag are unused.
TnxIndexDescriptor* TnxSqlTableProxy::BuildIndexOnAllFields(TnxSqlContext* /*Context*/, TnxBaseTableDescriptor* Dict,
                                                            const TnxSqlColumnResolver& /*ResolveColumn*/,
                                                            bool CaseSensitive, bool IgnoreComposites,
                                                            bool /*BuildStandalone*/) {
  TnxOwned<TnxIndexDescriptor> index(
      TnxIndexDescriptor::CreateStandalone(GetIndexCount(), u"IndexOnAllFields", 0));
  auto* key = resultCompKey(index.get());
  TnxFieldsDescriptor* fields = Dict->FieldsDescriptor();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    TnxFieldDescriptor* field = fields->Fields(i);
    TnxKeyFieldDescriptor* keyField = nullptr;
    // Large fields are skipped when IgnoreComposites is set and raise otherwise.
    if (resultIsLargeType(field->fdType)) {
      if (IgnoreComposites) continue;
      throw EnxSqlTableProxyException(
          0, u"Columns of large object type are not allowed in contexts where ordering is required: %s.",
          {platform::FormatArg(field->fdName)});
    }
    if (nxSqlIsTextType(field->fdType)) {
      auto* text =
          static_cast<TnxTextKeyFieldDescriptor*>(key->Add(i, &TnxTextKeyFieldDescriptor::staticClassInfo()));
      text->SetIgnoreCase(!CaseSensitive);
      keyField = text;
    } else {
      keyField = key->Add(i);
    }
    // Every key field puts nulls at the top, so null rows gather at one end.
    keyField->SetNullBehaviour(nbTop);
  }
  return index.release();
}

// Orders a temporary table by the index InxBuilder makes: by an added index when the key fits a
// page, else by reordering the records. Answers an engine code, 0 on success.
TnxResult TnxSqlTableProxy::Sort(TnxSqlContext* Context, const TnxSqlIndexDescBuilder& InxBuilder,
                                 const TnxSqlColumnResolver& ResolveColumn, bool CaseSensitive,
                                 bool IgnoreComposites) {
  nxAssert(bool(InxBuilder), "InxBuilder not specified.");
  TnxOwned<TnxIndexDescriptor> index(InxBuilder(Context, GetCursor()->GetTableDescriptor(), ResolveColumn,
                                                CaseSensitive, IgnoreComposites, true));
  // Only temporary tables may be sorted; on this throw the holder frees the built descriptor.
  if (!FIsTemp) throw EnxInternalSQLException(u"Error setting sorting index");
  // Duplicates allowed, so equal rows all stay.
  index->SetDups(idAll);
  if (IndexFitsBlockSize(index.get())) {
    // AddAndSetIndex repeats the width check and adds the index only when no index of that name
    // exists.
    AddAndSetIndex(index.release());
    return 0;
  }
  // Too wide for an index page: reorder the records themselves.
  try {
    // The cursor leaves every index before its records are reordered.
    GetCursor()->sbcSwitchToIndex(nxString(), 0, porFalse);
    CurIndex = kResultUnknownIndex;
    return resultTableCursor(GetCursor())->sacSortRecords(index.get());
  } catch (...) {
    // Exceptions turn into an engine result code, so callers see only a code.
    return GetCursor()->asoConvertException(std::current_exception());
  }
}

// -------------------------------------------------------------- result copies

bool TnxSqlTableProxy::HasDuplicates(TnxSqlContext* Context, bool CaseSensitive) {
  // Forwards to BuildIndexOnAllFields, so the sort covers every field; a large-object column makes
  // it raise, because IgnoreComposites is false.
  const TnxSqlIndexDescBuilder builder = [this](TnxSqlContext* c, TnxBaseTableDescriptor* d,
                                                const TnxSqlColumnResolver& r, bool cs, bool ic, bool sa) {
    return BuildIndexOnAllFields(c, d, r, cs, ic, sa);
  };
  if (const TnxResult result = Sort(Context, builder, nullptr, CaseSensitive, false))
    throw EnxSqlTableProxyException(result);
  std::vector<platform::Variant> previous(static_cast<std::size_t>(FieldCount()));
  bool havePrevious = false;
  for (bool ok = First(); ok; ok = Next()) {
    // Neighbouring rows count as duplicates only when every field is non-null on both sides and
    // compares equal (1 is the equal answer of nxSqlCompareVariants). Rows (1,'a') twice give
    // true; (1,null) twice do not.
    bool duplicate = havePrevious;
    for (std::int32_t i = 0; i < FieldCount(); ++i) {
      platform::Variant value = FieldNC(i)->GetValue();
      if (duplicate) {
        const platform::Variant& before = previous[std::size_t(i)];
        duplicate = !value.isNull() && !before.isNull() &&
                    nxSqlCompareVariants(value, before, 0, 0) == 1;
      }
      // Stored even after a mismatch, so the next row compares with this one.
      previous[std::size_t(i)] = std::move(value);
    }
    if (duplicate) return true;
    havePrevious = true;
  }
  return false;
}

// Returns a new temporary table holding each distinct row once, owned by the caller. With
// IsPresorted the rows must already be ordered so that equal rows sit together.
TnxSqlTableProxy* TnxSqlTableProxy::CopyUnique(TnxSqlContext* Context, bool CaseSensitive, bool aCopyBlobs,
                                               bool IgnoreComposites, bool aIsView, bool IsPresorted) {
  if (!IsPresorted) {
    const TnxSqlIndexDescBuilder builder = [this](TnxSqlContext* c, TnxBaseTableDescriptor* d,
                                                  const TnxSqlColumnResolver& r, bool cs, bool ic, bool sa) {
      return BuildIndexOnAllFields(c, d, r, cs, ic, sa);
    };
    if (const TnxResult result = Sort(Context, builder, nullptr, CaseSensitive, IgnoreComposites))
      throw EnxSqlTableProxyException(result);
  }
  TnxOwned<TnxSqlFieldDefList> defs(ExtractFieldDef());
  // The guard frees the new table if anything below throws.
  ResultTableGuard target{FDataBase->CreateTemporaryTableWithoutIndex(*defs)};
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(aCopyBlobs, aIsView));
  for (std::int32_t i = 0; i < FieldCount(); ++i) copier->Add(FieldNC(i), target.table->FieldNC(i));
  const std::int32_t count = FieldCount();
  // Per field: its locale and compare flags, so equal means what the sort
  // index took as equal.
  std::vector<std::uint32_t> locales(static_cast<std::size_t>(count)), flags(static_cast<std::size_t>(count));
  // Non-text fields get locale 0 and no flags. Text fields get their own locale, plus the
  // ignore-case flag when case is ignored, so equality matches the sort index.
  for (std::int32_t i = 0; i < count; ++i) {
    TnxSqlFieldProxy* field = FieldNC(i);
    const bool text = nxSqlIsTextType(field->GetType());
    locales[std::size_t(i)] = text ? field->GetLocale() : 0;
    flags[std::size_t(i)] = text && !CaseSensitive ? platform::NORM_IGNORECASE : 0;
  }
  std::vector<platform::Variant> previous(static_cast<std::size_t>(count));
  std::vector<platform::Variant> current(static_cast<std::size_t>(count));
  FDataBase->RunInTransaction([&] {
    target.table->BeginBatchPostMode();
    try {
      bool first = true;
      Iterate(
          [&](void*) {
            for (std::int32_t i = 0; i < count; ++i) current[std::size_t(i)] = FieldNC(i)->GetValue();
            // The first row is always copied; later rows only when some field differs from the row
            // before.
            bool differs = first;
            for (std::int32_t i = 0; i < count && !differs; ++i) {
              const platform::Variant& a = current[std::size_t(i)];
              const platform::Variant& b = previous[std::size_t(i)];
              // Unlike HasDuplicates, two nulls are equal here, so rows with nulls in the same
              // places fold into one.
              if (a.isNull() || b.isNull()) {
                differs = a.isNull() != b.isNull();
              } else if (nxSqlIsTextType(FieldNC(i)->GetType()) && !CaseSensitive &&
                         locales[std::size_t(i)] == 0) {
                // Text without a locale, with case ignored, uses plain case folding.
                differs = platform::compareFoldCase(a.toString(), b.toString()) != 0;
              } else {
                differs = nxSqlCompareVariants(a, b, locales[std::size_t(i)], flags[std::size_t(i)]) != 1;
              }
            }
            if (differs) {
              target.table->Insert();
              copier->Execute();
              // A row that fails to post raises instead of dropping out of the result.
              if (const TnxResult result = target.table->Post(true)) throw EnxSqlTableProxyException(result);
            }
            // After the swap, current holds stale values, which the next row overwrites before any
            // compare.
            previous.swap(current);
            first = false;
            return true;
          },
          nullptr, false, false);
    } catch (...) {
      // Batch mode ends with the abort flag before the exception leaves the transaction.
      try {
        target.table->EndBatchPostMode(true);
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    target.table->EndBatchPostMode(false);
  });
  return target.release();
}

// Returns a new temporary table with at most RecordCount rows, starting LimitBegin rows on, owned
// by the caller.
TnxSqlTableProxy* TnxSqlTableProxy::CopyLimited(std::int64_t RecordCount, std::int64_t LimitBegin, bool aCopyBlobs,
                                                bool aIsView) {
  TnxOwned<TnxSqlFieldDefList> defs(ExtractFieldDef());
  ResultTableGuard target{FDataBase->CreateTemporaryTableWithoutIndex(*defs)};
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(aCopyBlobs, aIsView));
  for (std::int32_t i = 0; i < FieldCount(); ++i) copier->Add(FieldNC(i), target.table->FieldNC(i));
  FDataBase->RunInTransaction([&] {
    // A count of zero or less gives an empty table.
    if (RecordCount <= 0) return;
    bool positioned = false;
    // With an offset the cursor steps Next LimitBegin times and copies nothing if it runs out
    // first. Example: RecordCount 3 and LimitBegin 2 take the row reached after two steps and up
    // to two more.
    if (LimitBegin > 0) {
      std::int64_t moved = 0;
      while (moved < LimitBegin && Next()) ++moved;
      positioned = moved == LimitBegin;
    } else {
      // Without an offset copying starts at the first row; an empty source copies nothing.
      positioned = First();
    }
    if (!positioned) return;
    std::int64_t copied = 0;
    do {
      target.table->Insert();
      copier->Execute();
      // A row that does not post must not silently go missing from TOP.
      if (const TnxResult result = target.table->Post(true)) throw EnxSqlTableProxyException(result);
      ++copied;
    } while (copied < RecordCount && Next());
  });
  return target.release();
}

// Returns a new temporary table with the same rows, read through an index on every non-large
// column in field order; the caller owns it.
TnxSqlTableProxy* TnxSqlTableProxy::CopySortedOnAllFields() {
  // Key column numbers; only the first keyFields entries are used.
  TnxSqlSortArray columns{};
  std::int32_t keyFields = 0;
  for (std::int32_t i = 0; i < FieldCount(); ++i) {
    if (resultIsLargeType(FieldNC(i)->Descriptor()->fdType)) continue;
    // The sort key has room for a fixed number of columns.
    if (keyFields == kMaxSortFields)
      throw EnxSqlTableProxyException(0, u"Too many columns to sort on: more than %d columns of table %s",
                                      {platform::FormatArg(kMaxSortFields), platform::FormatArg(FName)});
    columns[std::size_t(keyFields++)] = i;
  }
  TnxOwned<TnxSqlFieldDefList> defs(ExtractFieldDef());
  ResultTableGuard target{FDataBase->CreateTemporaryTableWithIndex(*defs, keyFields, columns, u"#SORTINDEX")};
  // The cursor's bulk copy fills the indexed table; a non-zero code raises and the guard frees the
  // target.
  const TnxResult result = GetCursor()->sbcCopyRecords(target.table->Cursor(), nxbcmCreateLink, 0, true);
  if (result != 0) throw EnxSqlTableProxyException(result);
  target.table->SetIndex(u"#SORTINDEX");
  return target.release();
}

// Returns a new temporary table whose columns take the new names by position: extra names are
// ignored and columns past the list keep theirs. With aRows false it stays empty.
TnxSqlTableProxy* TnxSqlTableProxy::RenameColumns(const std::vector<nxString>& NewNameList, bool aIsView,
                                                  bool aRows) {
  TnxOwned<TnxSqlFieldDefList> defs(ExtractFieldDef());
  for (std::size_t i = 0; i < NewNameList.size() && std::int32_t(i) < defs->Count(); ++i)
    defs->GetField(std::int32_t(i))->fdName = NewNameList[i];
  ResultTableGuard target{FDataBase->CreateTemporaryTableWithoutIndex(*defs)};
  if (!aRows) return target.release();
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(false, aIsView));
  for (std::int32_t i = 0; i < FieldCount(); ++i) copier->Add(FieldNC(i), target.table->FieldNC(i));
  FDataBase->RunInTransaction([&] {
    // Every row is copied in one transaction; a row that fails to post raises.
    for (bool ok = First(); ok; ok = Next()) {
      target.table->Insert();
      copier->Execute();
      if (const TnxResult result = target.table->Post(true)) throw EnxSqlTableProxyException(result);
    }
  });
  return target.release();
}

// Opens a second cursor on the same table in the same open mode and wraps it in a new proxy marked
// temporary, owned by the caller.
TnxSqlTableProxy* TnxSqlTableProxy::Duplicate() {
  TnxAbstractCursor* cursor = nullptr;
  const TnxResult result = GetCursor()->sbcDuplicate(GetCursor()->sacGetOpenMode(), cursor, true);
  if (result != 0) throw EnxSqlTableProxyException(result);
  auto* sqlCursor = platform::objectAs<TnxSqlAbstractCursor>(cursor);
  // A duplicate that is not an SQL cursor cannot back a proxy, so it is freed before raising.
  if (!sqlCursor) {
    TnxAbstractServerObject::Free(cursor);
    throw EnxSqlTableProxyException(nxErrNotSupported);
  }
  TnxSqlTableProxy* copy = nullptr;
  try {
    copy = platform::create<TnxSqlTableProxy>(FDataBase, sqlCursor, FName, FAlias, stpOpenMode, false);
  } catch (...) {
    // When the proxy cannot be built the new cursor is freed here.
    TnxAbstractServerObject::Free(sqlCursor);
    throw;
  }
  copy->SetIsTemp(true);
  return copy;
}

// Creates aNewTableName in the named database with this table's structure, optionally with renamed
// columns, with indices stripped (aThinCopy) and with the rows copied.
void TnxSqlTableProxy::CloneTable(const nxString& aTargetDatabase, const nxString& aNewTableName, bool aCopyData,
                                  const std::vector<nxString>* aNewColumnNames, bool aThinCopy) {
  TnxSqlDatabaseProxy* target = FDataBase->GetDatabase(aTargetDatabase);
  nxAssert(!aNewTableName.empty(), "a clone needs a name");
  // Any table of that name is deleted first, so a clone replaces it.
  target->DeleteTableEx(aNewTableName);
  auto* source = platform::objectAs<TnxDataDictionary>(GetCursor()->GetTableDescriptor());
  if (!source) throw EnxSqlTableProxyException(nxErrNotSupported);
  TnxOwned<TnxDataDictionary> dict(source->Duplicate());
  const bool localTemp = nxIsLocalTempTableName(aNewTableName);
  // A thin copy drops every index and every RefIntegrity custom descriptor; a persistent one gets
  // the sequential reference-key index in their place.
  if (aThinCopy) {
    dict->RemoveIndicesDescriptor();
    if (TnxCustomDescsDescriptor* customs = dict->CustomDescsDescriptor()) {
      // Walks backwards so a removal does not shift the entries still to visit.
      for (std::int32_t i = customs->CustomCount() - 1; i >= 0; --i)
        if (platform::sameTextAscii(customs->Customs(i)->Name(), u"RefIntegrity")) customs->RemoveCustom(i);
    }
    if (!localTemp)
      dict->EnsureIndicesDescriptor()->AddIndex(kSequentialIndex, 0, idNone, kSequentialIndex,
                                                &TnxRefKeyDescriptor::staticClassInfo());
  }
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    if (aNewColumnNames && std::size_t(i) < aNewColumnNames->size()) fields->Fields(i)->fdName = (*aNewColumnNames)[std::size_t(i)];
    // Descriptions are cleared on every column, renamed or not.
    fields->Fields(i)->fdDesc.clear();
  }
  if (localTemp) {
    // Local temporary tables become result sets registered under the new name; a reserved name or
    // a name already in use raises.
    if (nxIsMetaTableName(aNewTableName))
      throw EnxSqlProxyException(u"\"%s\" is a reserved table name", {platform::FormatArg(aNewTableName)});
    if (target->TempTableCursor(aNewTableName))
      throw EnxSqlProxyException(u"Temporary table \"%s\" already exists", {platform::FormatArg(aNewTableName)});
    TnxSqlAbstractCursor* cursor =
        target->ServerDatabase()->sadCreateResultSet(dict.get(), std::uint32_t(nxRemainingTimeout()));
    target->MakeTempFromCursor(aNewTableName, cursor);
  } else {
    // Other tables are built persistent, and a failure raises with the code's text and the table
    // name.
    const TnxResult result =
        target->ServerDatabase()->TableBuild(false, aNewTableName, nxString(), dict.get(), tsPersistent, false);
    if (result != 0)
      throw EnxSqlDatabaseProxyException(result, u"%s (Tablename: %s)",
                                         {platform::FormatArg(EnxBaseException::ErrorCodeString(result)),
                                          platform::FormatArg(aNewTableName)});
  }
  if (!aCopyData) return;
  // Local temporary copies open shared, persistent ones exclusive.
  TnxSqlTableProxy* copy = target->TableByName(nxString(), aNewTableName, nxString(),
                                               localTemp ? somWriteShared : somWriteExclusive, false, nxString());
  if (!copy) {
    nxSqlRaiseTableOpenCause(u"Internal error: Unable to open newly created table \"" + aNewTableName + u"\"");
    throw EnxInternalSQLException(u"Internal error: Unable to open newly created table \"%s\"",
                                  {platform::FormatArg(aNewTableName)});
  }
  // Never released: the opened proxy is freed when the method ends, on success as on failure.
  ResultTableGuard guard{copy};
  const TnxResult result = GetCursor()->sbcCopyRecords(copy->Cursor(), nxbcmCopyFull, 0, false);
  if (result != 0) throw EnxSqlDatabaseProxyException(result);
}

// Swaps cursors and monitors with SourceTable, then frees SourceTable, which then holds this
// proxy's old cursor.
void TnxSqlTableProxy::TransplantCursorFrom(TnxSqlTableProxy* SourceTable) {
  // Both cursors lose their close-request hooks before changing owners.
  if (stpCursor) stpCursor->sbcSetOnRequestClose(nullptr);
  if (SourceTable->stpCursor) SourceTable->stpCursor->sbcSetOnRequestClose(nullptr);
  std::swap(stpCursor, SourceTable->stpCursor);
  std::swap(stpCursorMonitor, SourceTable->stpCursorMonitor);
  ++FCursorGeneration;
  // Read before the free ends SourceTable's lifetime.
  const nxString sourceIndex = SourceTable->CurIndex;
  platform::TObject::free(SourceTable);
  // Fields rebind to the new cursor's record.
  for (std::int32_t i = 0; i < FieldCount(); ++i) FieldNC(i)->Rebind();
  // Leaves CurIndex matching neither the source's index nor the empty name while SetIndex runs;
  // kResultUnknownIndex maps to the empty name, no index.
  CurIndex = u"MustMatchNoIndex";
  SetIndex(sourceIndex == kResultUnknownIndex ? nxString() : sourceIndex);
}

// ----------------------------------------------------------- external indices

bool TnxSqlTableProxy::AddExternalIndex(const nxString& Name, const std::vector<nxString>& ColumnList) {
  // A name clash raises; every other refusal answers false.
  if (IndexExists(Name))
    throw EnxInternalSQLException(u"An index named %s already exists on this table", {platform::FormatArg(Name)});
  // Takes one to three columns only.
  if (ColumnList.empty() || ColumnList.size() >= 4) return false;
  // Keys on these columns, as HasKeyOn and HasUniqueKeyOn report them, make the call answer false.
  if (HasKeyOn(ColumnList, 2)) return false;
  if (HasUniqueKeyOn({ColumnList.front()}, true)) return false;
  // One column per listed column, with the same name, type, size and locale, then the Int64
  // record-ID column: FillExternalIndex relies on that layout.
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  std::vector<TnxSqlFieldProxy*> columns;
  for (const nxString& name : ColumnList) {
    TnxSqlFieldProxy* field = FieldByName(name);
    if (!field)
      throw EnxInternalSQLException(u"Error in AddIndex list. Unknown column:%s", {platform::FormatArg(name)});
    TnxFieldDescriptor* d = field->Descriptor();
    defs->AddField(d->fdName, d->fdDesc, d->fdType, d->fdUnits, d->fdDecPl, 1, 1, false, dtNull, platform::Variant(),
                   false, d->UsedLocaleDescriptor(), false, nullptr);
    columns.push_back(field);
  }
  defs->AddField(kExternalRecField, nxString(), nxtInt64, 0, 0, 1, 1, false, dtNull, platform::Variant(), false,
                 nullptr, false, nullptr);
  ResultTableGuard index{FDataBase->CreateTemporaryTableWithoutIndex(*defs)};
  // The column-list overload adds a non-unique index, and skips it without error when the key is
  // too wide.
  index.table->AddIndex(Name, nxString(), ColumnList, idAll, false, false);
  index.table->SetIndex(Name);
  // Listed in ExternalIndices and marked due, so ReadyExternalIndex fills it on first use.
  ExternalIndices.emplace_back(Name, index.table);
  // Released last, once both lists hold it.
  ExternalIndicesDue.push_back(index.release());
  return true;
}

// Answers ExternalIndexTable, filling it first if it is due; a table not in the due list, null
// included, comes back unchanged.
TnxSqlTableProxy* TnxSqlTableProxy::ReadyExternalIndex() {
  TnxSqlTableProxy* index = ExternalIndexTable;
  const auto due = std::find(ExternalIndicesDue.begin(), ExternalIndicesDue.end(), index);
  if (due == ExternalIndicesDue.end()) return index;
  // While the external index is current no read goes through this table's
  // own range: the copy takes every row.
  if (TnxSqlAbstractCursor* cursor = GetCursor()) cursor->sbcRangeReset();
  FillExternalIndex(index);
  // Taken off the due list only after a successful fill, so a failed fill runs again next time.
  ExternalIndicesDue.erase(due);
  // A range recorded for this index before it was filled is applied now and cleared; with
  // SameArray, Start serves as both bounds.
  if (FPendingRange.Index == index) {
    const PendingRange r = std::exchange(FPendingRange, {});
    index->SetRange(r.Start, r.SameArray ? r.Start : r.End, r.LowCount, r.HighCount, r.IncludeLow, r.IncludeHigh,
                    r.PartialLength);
  }
  return index;
}

// Rebuilds aIndex from this table in one transaction under batch posting: each row's key columns,
// matched by name, plus its record ID.
void TnxSqlTableProxy::FillExternalIndex(TnxSqlTableProxy* aIndex) {
  // The index table's columns are this table's of the same names, then the
  // record reference.
  const std::int32_t keys = aIndex->FieldCount() - 1;
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(false, false));
  for (std::int32_t i = 0; i < keys; ++i) {
    TnxSqlFieldProxy* column = FieldByName(aIndex->FieldNC(i)->Name());
    // A key column missing from this table raises.
    if (!column)
      throw EnxInternalSQLException(u"Error in AddIndex list. Unknown column:%s", {aIndex->FieldNC(i)->Name()});
    copier->Add(column, aIndex->FieldNC(i));
  }
  TnxSqlFieldProxy* recField = aIndex->FieldNC(keys);
  FDataBase->RunInTransaction([&] {
    // Emptied first so a refill keeps no rows from the previous fill.
    aIndex->Empty();
    aIndex->BeginBatchPostMode();
    try {
      for (bool ok = First(); ok; ok = Next()) {
        aIndex->Insert();
        copier->Execute();
        recField->SetValue(platform::Variant(GetCurrentRecordID()), false, true);
        if (const TnxResult result = aIndex->Post(true)) throw EnxSqlTableProxyException(result);
      }
    } catch (...) {
      try {
        // Batch mode ends with the abort flag before the exception leaves the transaction.
        aIndex->EndBatchPostMode(true);
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
    aIndex->EndBatchPostMode(false);
  });
}

// Marks every external index due, so each refills on its next ReadyExternalIndex; ranges on the
// copies and any pending range are cleared.
void TnxSqlTableProxy::RefreshExternalIndices() {
  for (auto& external : ExternalIndices) {
    // The copy's range of the last run goes with its rows.
    external.second->ClearRange();
    // A table already due is not added twice.
    if (std::find(ExternalIndicesDue.begin(), ExternalIndicesDue.end(), external.second) == ExternalIndicesDue.end())
      ExternalIndicesDue.push_back(external.second);
  }
  FPendingRange = {};
}

void TnxSqlTableProxy::RemoveExternalIndices() {
  // The list moves out and all state is cleared before any table is freed, so the proxy is already
  // empty while they are freed.
  std::vector<std::pair<nxString, TnxSqlTableProxy*>> indices = std::move(ExternalIndices);
  ExternalIndices.clear();
  ExternalIndicesDue.clear();
  FPendingRange = {};
  ExternalIndexTable = nullptr;
  for (auto& external : indices) platform::TObject::free(external.second);
}
