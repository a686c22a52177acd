#include "TessBankCheck.h"

#include <cstdint>
#include <vector>

#include "TessBankSchema.h"
#include "nxsdServerEngineStatement.h"

using namespace platform;

namespace {

// Every block of aTable's records and keys, each read once: the records in
// stored order (each data block once), then every index along its keys
// alone. Each walk is one call into the engine, which lends the records in
// place: a step per record through the cursor costs several times the
// reading, and records met in key order would fetch their data block once
// per record.
void tessReadEveryBlock(TnxDatabase& aDatabase, const char16_t* aName, const char16_t* aTable) {
  TnxOwned<TnxTable> table(create<TnxTable>(nullptr));
  // The name stands in the engine's message.
  table->SetName(aName);
  table->SetDatabase(&aDatabase);
  table->SetTableName(aTable);
  table->SetReadOnly(true);
  TStringList names;
  table->GetIndexNames(names);
  table->Open();
  TnxAbstractCursor* cursor = table->AbstractCursor();
  auto check = [&table](TnxResult aResult) {
    if (aResult != 0 && aResult != nxErrEOF) throw EnxDatabaseError(table.get(), aResult);
  };
  auto* walker = dynamic_cast<TnxSqlAbstractCursor*>(cursor);
  // Index -1: no index, the records as stored.
  for (int i = -1; i < names.count(); ++i) {
    check(cursor->SwitchToIndex(i < 0 ? nxString() : names.strings(i), -1, porFalse));
    if (walker && i < 0) {
      check(walker->sacIterateLent([](void*, TnxRefNr, PnxRecordBuffer) { return rirContinue; }, false, nullptr));
    } else if (walker) {
      check(walker->sbcIterate(
          nullptr, [](void*, TnxRefNr, PnxKeyBuffer) { return kirSkipKey; }, nullptr, false, nullptr, false));
    } else {
      std::vector<std::uint8_t> record;
      if (i < 0) record.resize(cursor->RecordLength());
      TnxResult result = cursor->SetToBegin();
      while (result == 0) result = cursor->RecordGetNext(nxltNoLock, record.empty() ? nullptr : record.data());
      check(result);
    }
  }
  table->Close();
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
