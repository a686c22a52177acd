#include "TessBankCheck.h"

#include "TessBankSchema.h"

using namespace platform;

namespace {

// Every record of aTable along each index (each holds every record), or in
// stored order where it has none.
void tessReadEveryRecord(TnxDatabase& aDatabase, const char16_t* aName, const char16_t* aTable) {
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
    for (table->First(); !table->Eof(); table->Next()) {
    }
    table->Close();
  }
}

}  // namespace

void tessCheckBank(TnxDatabase& aDatabase) {
  tessReadEveryRecord(aDatabase, u"qbnk", kTessBankTable);
  tessReadEveryRecord(aDatabase, u"qzrecord", kTessRecordTable);
  tessReadEveryRecord(aDatabase, u"gcount", kTessRunLogTable);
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
