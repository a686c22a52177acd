#include "TessBankCheck.h"

#include <cstdint>
#include <vector>

#include "TessBankSchema.h"
#include "nxsdServerEngineStatement.h"

using namespace platform;

namespace {

// Every block of aTable's records and keys, each read once: the records
// whole along its first index (each index holds every record; in stored
// order where it has none), every other index along its keys alone. Each
// walk is one call into the engine, which lends the records in place: a
// step per record through the cursor costs several times the reading.
void tessReadEveryBlock(TnxDatabase& aDatabase, const char16_t* aName, const char16_t* aTable) {
  TnxOwned<TnxTable> table(create<TnxTable>(nullptr));
  // The name stands in the engine's message.
  table->SetName(aName);
  table->SetDatabase(&aDatabase);
  table->SetTableName(aTable);
  table->SetReadOnly(true);
  TStringList names;
  table->GetIndexNames(names);
  if (names.empty()) names.add(u"");
  for (int i = 0; i < names.count(); ++i) {
    table->SetIndexName(names.strings(i));
    table->Open();
    TnxResult result = 0;
    if (auto* cursor = dynamic_cast<TnxSqlAbstractCursor*>(table->AbstractCursor())) {
      if (i == 0)
        result = cursor->sacIterateLent([](void*, TnxRefNr, PnxRecordBuffer) { return rirContinue; }, false, nullptr);
      else
        result = cursor->sbcIterate(
            nullptr, [](void*, TnxRefNr, PnxKeyBuffer) { return kirSkipKey; }, nullptr, false, nullptr, false);
    } else {
      TnxAbstractCursor* steps = table->AbstractCursor();
      std::vector<std::uint8_t> record;
      if (i == 0) record.resize(steps->RecordLength());
      result = steps->SetToBegin();
      while (result == 0) result = steps->RecordGetNext(nxltNoLock, record.empty() ? nullptr : record.data());
      if (result == nxErrEOF) result = 0;
    }
    if (result != 0) throw EnxDatabaseError(table.get(), result);
    table->Close();
  }
}

}  // namespace

void tessCheckBank(TnxDatabase& aDatabase) {
  tessReadEveryBlock(aDatabase, u"qbnk", kTessBankTable);
  tessReadEveryBlock(aDatabase, u"qzrecord", kTessRecordTable);
  tessReadEveryBlock(aDatabase, u"gcount", kTessRunLogTable);
}

bool tessHasAnswerOrder(TnxDatabase& aDatabase) {
  TnxOwned<TnxDataDictionary> dictionary(create<TnxDataDictionary>());
  aDatabase.GetDataDictionary(kTessBankTable, u"", dictionary.get());
  const TnxTablesDescriptor* nested = dictionary->TablesDescriptor();
  const std::int32_t at = nested ? nested->GetTableIndexFromName(u"qzrecord") : -1;
  if (at < 0) return false;
  const TnxMainIndicesDescriptor* indices = nested->Tables(at)->IndicesDescriptor();
  return indices && indices->DefaultIndex() >= 0 && indices->DefaultIndex() == indices->GetIndexFromName(u"date_time");
}

void tessAddAnswerOrder(TnxDatabase& aDatabase) {
  // The descriptor make_sample_bank builds the bank with.
  TnxOwned<TnxDataDictionary> made = tessBankDictionary();
  TnxNestedTableDescriptor* records = made->TablesDescriptor()->GetTableDescriptorFromName(u"qzrecord");
  TnxIndexDescriptor* answered = records->IndicesDescriptor()->GetDescriptorFromName(u"date_time");
  nxCheckErrorCode(aDatabase.AbstractDatabase()->TableAddIndex(kTessRecordTable, u"", answered, true));
}
