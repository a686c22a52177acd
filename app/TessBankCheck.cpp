#include "TessBankCheck.h"

#include <cstdint>
#include <vector>

#include "TessBankSchema.h"
#include "nxllStreams.h"
#include "nxsdServerEngineStatement.h"
#include "nxsrServerEngine.h"
#include "plFileSystem.h"

using namespace platform;

namespace {

// Every text (wide memo) of the records aCursor lent, whole: a damaged
// block of a text fails here as any other.
class TTextReader {
 public:
  explicit TTextReader(TnxAbstractCursor* aCursor) : trCursor(aCursor) {
    TnxFieldsDescriptor* fields = aCursor->FieldsDescriptor();
    for (std::int32_t i = 0; fields && i < fields->FieldCount(); ++i)
      if (fields->Fields(i)->GetFieldType() == nxtBlobWideMemo) trFields.push_back(i);
  }
  // Notes the texts of one lent record (read later: the engine lends the
  // records under its lock).
  void Note(TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
    TnxFieldsDescriptor* fields = trCursor->FieldsDescriptor();
    for (const std::int32_t field : trFields) {
      bool isNull = true;
      TnxBlobNr blob = 0;
      fields->GetRecordField(field, aRecord, isNull, &blob);
      if (!isNull && blob != 0) trTexts.push_back({aRefNr, field, blob});
    }
  }
  TnxResult ReadAll() {
    TnxAnsiStringStream bytes;
    for (const Text& t : trTexts) {
      bytes.SetSize(0);
      bytes.Seek(0, soBeginning);
      const TnxResult result = trCursor->BlobRead(TnxRecID{t.refNr, 0}, t.field, t.blob, 0, 0xFFFFFFFFu, bytes,
                                                  false, nullptr);
      if (result != 0) return result;
    }
    return 0;
  }

 private:
  struct Text {
    TnxRefNr refNr;
    std::int32_t field;
    TnxBlobNr blob;
  };
  TnxAbstractCursor* trCursor;
  std::vector<std::int32_t> trFields;
  std::vector<Text> trTexts;
};

// Every block of aTable's records and keys (with aTexts its texts), each
// read once: the records in stored order (each data block once), then every
// index along its keys alone. Each walk is one call into the engine, which
// lends the records in place: a step per record through the cursor costs
// several times the reading, and records met in key order would fetch their
// data block once per record.
void tessReadEveryBlock(TnxDatabase& aDatabase, const char16_t* aName, const char16_t* aTable, bool aTexts) {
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
      TTextReader texts(cursor);
      check(walker->sacIterateLent(
          [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
            if (aTexts) texts.Note(aRefNr, aRecord);
            return rirContinue;
          },
          false, nullptr));
      check(texts.ReadAll());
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

// The restructure's two names beside the bank.
constexpr const char16_t* kNewBank = u"qbnk_restructured";
constexpr const char16_t* kOldBank = u"qbnk_before_restructure";

bool smallRecords(const TnxBaseTableDescriptor& aTable) {
  const TnxBaseRecordDescriptor* record = aTable.RecordDescriptor();
  return record && sameTextAscii(record->RecordEngine(), kTessRecordEngine);
}

// Every row of aFrom into aTo, BLOBs copied whole.
void copyRows(TnxDatabase& aDatabase, const nxString& aFrom, const nxString& aTo) {
  TnxOwned<TnxTable> from(create<TnxTable>(nullptr));
  from->SetDatabase(&aDatabase);
  from->SetTableName(aFrom);
  from->SetReadOnly(true);
  from->Open();
  TnxOwned<TnxTable> to(create<TnxTable>(nullptr));
  to->SetDatabase(&aDatabase);
  to->SetTableName(aTo);
  to->Open();
  to->CopyRecords(from.get(), true);
  to->Close();
  from->Close();
}

}  // namespace

void tessCheckBank(TnxDatabase& aDatabase) {
  tessReadEveryBlock(aDatabase, u"qbnk", kTessBankTable, true);
  tessReadEveryBlock(aDatabase, u"qzrecord", kTessRecordTable, false);
  tessReadEveryBlock(aDatabase, u"gcount", kTessRunLogTable, false);
}

void tessCheckBankFile(const nxString& aFolder) {
  // Components of its own, gone before the program's engine opens the
  // folder: a read-only folder creates no file and writes none back.
  TnxOwned<TnxServerEngine> engine(create<TnxServerEngine>(nullptr));
  engine->SetOptions(TnxServerEngineOptions{seoReadOnly});
  engine->SetTableExtension(kTessTableExtension);
  engine->SetActive(true);
  TnxOwned<TnxSession> session(create<TnxSession>(nullptr));
  session->SetServerEngine(engine.get());
  session->SetPassword(kTessPassword);
  TnxOwned<TnxDatabase> database(create<TnxDatabase>(nullptr));
  database->SetSession(session.get());
  database->SetAliasPath(aFolder);
  database->SetReadOnly(true);
  tessCheckBank(*database);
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

bool tessHasSmallRecords(TnxDatabase& aDatabase) {
  TnxOwned<TnxDataDictionary> dictionary(create<TnxDataDictionary>());
  aDatabase.GetDataDictionary(kTessBankTable, u"", dictionary.get());
  const TnxTablesDescriptor* nested = dictionary->TablesDescriptor();
  if (!nested || nested->TableCount() == 0) return false;
  for (std::int32_t i = 0; nested && i < nested->TableCount(); ++i)
    if (!smallRecords(*nested->Tables(i))) return false;
  return true;
}

void tessRestructureBank(TnxDatabase& aDatabase) {
  // A bank file the engine can only read stays as it is: its rename would
  // go through and the engine's write after it not.
  PathInfo info;
  const std::string file = toUtf8(aDatabase.AliasPath()) + "/" + kTessBankFileName;
  if (currentFileSystem().pathInfo(file, info) != 0 || !info.writable) nxCheckErrorCode(nxErrTableReadOnly);
  tessDropRestructureLeftovers(aDatabase);
  const nxString bank = kTessBankTable;
  TnxOwned<TnxDataDictionary> made = tessBankDictionary();
  aDatabase.CreateTable(false, kNewBank, u"", made.get());
  aDatabase.StartTransaction();
  try {
    copyRows(aDatabase, bank, kNewBank);
    for (const char16_t* nested : {u":qzrecord", u":gcount"})
      copyRows(aDatabase, bank + nested, nxString(kNewBank) + nested);
    aDatabase.Commit();
  } catch (...) {
    if (aDatabase.InTransaction()) aDatabase.Rollback();
    throw;
  }
  // Each rename is durable before the next step: a run ended between them
  // leaves both copies whole (tessFinishRestructure).
  aDatabase.RenameTable(bank, kOldBank, u"");
  aDatabase.RenameTable(kNewBank, bank, u"");
  aDatabase.DeleteTable(kOldBank, u"");
}

void tessFinishRestructure(const std::string& aFolder) {
  FileSystem& fs = currentFileSystem();
  const std::string extension = "." + toUtf8(kTessTableExtension);
  const auto path = [&](const char16_t* aTable) { return aFolder + "/" + toUtf8(aTable) + extension; };
  PathInfo info;
  if (fs.pathInfo(aFolder + "/" + kTessBankFileName, info) == 0) return;
  for (const char16_t* whole : {kNewBank, kOldBank}) {
    if (fs.pathInfo(path(whole), info) != 0) continue;
    if (fs.rename(path(whole), aFolder + "/" + kTessBankFileName) == 0) (void)fs.syncDirectory(aFolder);
    return;
  }
}

void tessDropRestructureLeftovers(TnxDatabase& aDatabase) {
  for (const char16_t* left : {kNewBank, kOldBank})
    if (aDatabase.TableExists(left)) aDatabase.DeleteTable(left, u"");
}
