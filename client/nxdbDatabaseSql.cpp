// The database component's SQL routines and the catalogue of stored
// routines; part of the database family (nxdbDatabase.h).
#include <string>

#include "nxdbInt.h"
#include "nxllStreams.h"
#include "plCodePage.h"
#include "plFormat.h"

using namespace platform;

namespace {

// Block size that dbGetRoutineNames and dbGetRoutineParams pass to OpenQuery, which stores it as
// the query's BlockReadSize before opening.
constexpr std::int32_t kCatalogueBlockReadSize = 524288;

// Never returns, because it always ends in DatabaseErrorFmt. An unnamed parameter is reported by
// its position, so a bad value for the unnamed parameter at index 2 gives "Invalid value for param
// '<UnnamedParam:2>'".
[[noreturn]] void nxRaiseInvalidParamValue(const TParam& aParam, int aIndex) {
  const UnicodeString name =
      aParam.Name().empty() ? format(u"<UnnamedParam:%d>", {aIndex}) : aParam.Name();
  DatabaseErrorFmt(u"Invalid value for param '%s'", {name});
}

// The text of the bytes that remain in aStream: UTF-8 or UTF-16 (little
// endian) after a byte-order mark, else the ANSI code page.
UnicodeString streamText(TStream& aStream) {
  // Only the bytes from the current position to the end are read. If the position is at or past
  // the size, the buffer is empty and the text decodes from no bytes.
  const std::int64_t remaining = aStream.Size() - aStream.Position();
  std::string bytes(static_cast<std::size_t>(remaining > 0 ? remaining : 0), '\0');
  if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  // The three mark bytes are skipped before decoding, so the mark never shows up in the text.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return decodeText(std::string_view(bytes).substr(3), 65001);
  // Two bytes are taken per character, low byte first. For example, FF FE 41 00 gives one
  // character 0x41. An odd byte left at the end is dropped by the halving: 5 bytes give (5-2)/2 =
  // 1 character.
  if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == 0xFF && static_cast<std::uint8_t>(bytes[1]) == 0xFE) {
    UnicodeString text((bytes.size() - 2) / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 + 2 * i]) |
                                      static_cast<std::uint8_t>(bytes[3 + 2 * i]) << 8);
    return text;
  }
  // With no recognised mark, the whole buffer is decoded with the ANSI code page. This is the same
  // decoding nxSetParamFromArg uses for narrow strings.
  return decodeText(bytes, ansiCodePage());
}

// Frees a dataset the routine made unless it is handed over.
template <class T>
struct DataSetOwner {
  // Owned dataset, or null once it has been handed over by release.
  T* dataSet;
  // Runs when the owning routine leaves scope, including when a step such as Open or ExecSQL
  // throws. A dataset that fails half way is therefore freed rather than left behind.
  ~DataSetOwner() {
    if (dataSet) TObject::free(dataSet);
  }
  // Hands the pointer to the caller and nulls the member, so the destructor frees nothing. The
  // Open* routines call this only after Open succeeded.
  T* release() { return std::exchange(dataSet, nullptr); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Arguments

void nxSetParamFromArg(TParam& aParam, int aIndex, const TnxConstArg& aArg) {
  // Each argument kind goes to the setter that matches it. The three kinds at the end are always
  // rejected through nxRaiseInvalidParamValue.
  switch (aArg.kind) {
    // The 64-bit payload is narrowed to 32 bits for SetAsInteger. Arguments of kind cakInt64 go
    // through ftLargeint instead.
    case TnxConstArg::cakInteger: aParam.SetAsInteger(static_cast<std::int32_t>(aArg.int64)); break;
    case TnxConstArg::cakBoolean: aParam.SetAsBoolean(aArg.boolean); break;
    case TnxConstArg::cakChar:
    case TnxConstArg::cakString: aParam.SetAsString(decodeText(aArg.text, ansiCodePage())); break;
    case TnxConstArg::cakExtended: aParam.SetAsFloat(static_cast<double>(aArg.extended)); break;
    // Only a null pointer is accepted, and it leaves the parameter as it was. Any other pointer
    // raises.
    case TnxConstArg::cakPointer:
      if (aArg.pointer) nxRaiseInvalidParamValue(aParam, aIndex);
      break;
    // A null object leaves the parameter untouched. A field is copied with AssignField, and a
    // string list becomes a memo built from its text. Any other class raises.
    case TnxConstArg::cakObject:
      if (!aArg.object) break;
      if (auto* field = objectAs<TField>(aArg.object))
        aParam.AssignField(*field);
      else if (auto* lines = objectAs<TStringList>(aArg.object))
        aParam.SetAsMemo(lines->text());
      else
        nxRaiseInvalidParamValue(aParam, aIndex);
      break;
    // The data type is set before the value so that the variant is taken as a wide string.
    case TnxConstArg::cakWideString:
      aParam.SetDataType(ftWideString);
      aParam.SetValue(Variant(aArg.wide));
      break;
    case TnxConstArg::cakCurrency: aParam.SetAsCurrency(aArg.currency); break;
    // An empty variant clears the parameter instead of assigning an empty value.
    case TnxConstArg::cakVariant:
      if (aArg.variant.isEmpty())
        aParam.Clear();
      else
        aParam.SetValue(aArg.variant);
      break;
    case TnxConstArg::cakInt64:
      aParam.SetDataType(ftLargeint);
      aParam.SetValue(Variant(static_cast<long long>(aArg.int64)));
      break;
    case TnxConstArg::cakClass:
    case TnxConstArg::cakWideChar:
    case TnxConstArg::cakInterface: nxRaiseInvalidParamValue(aParam, aIndex);
  }
}

// Arguments are bound by position, skipping parameters of type ptOutput and ptResult, which take
// no input. Input-output parameters do take an argument. For example, with parameters (Result, A,
// Out B, C) and two arguments, the first goes to A at index 1 and the second to C at index 3.
void nxSetParamsFromArgs(TParams& aParams, TnxConstArgs aArgs) {
  int index = 0;
  for (const TnxConstArg& arg : aArgs) {
    while (index < aParams.Count() &&
           (aParams.Items(index).ParamType() == ptOutput || aParams.Items(index).ParamType() == ptResult))
      ++index;
    // The parameter's own index, not the argument's, is passed on so that an error names the right
    // parameter.
    nxSetParamFromArg(aParams.Items(index), index, arg);
    ++index;
  }
}

// Collects the values of output, input-output and result parameters in parameter order, leaving
// out pure inputs. Parameters (Result, A, InOut B) give [Result, B].
TnxDynVariantArray nxGetOutputParamValues(const TParams& aParams) {
  TnxDynVariantArray values;
  for (int i = 0; i < aParams.Count(); ++i) {
    const TParam& param = aParams.Items(i);
    if (param.ParamType() == ptOutput || param.ParamType() == ptInputOutput || param.ParamType() == ptResult)
      values.push_back(param.Value());
  }
  return values;
}

// ---------------------------------------------------------------------------
// SQL routines

template <class Body>
TnxDynVariantArray TnxDatabase::dbExecQueryWith(Body&& aLoadText, TnxConstArgs aParams) {
  // Shared path of the three ExecQuery routines. A query with no owner is bound to this database
  // and the callback fills its SQL text. Only then are arguments bound, so nxSetParamsFromArgs
  // works on the parameter list as it stands after the text is set.
  DataSetOwner<TnxQuery> query{create<TnxQuery>(nullptr)};
  query.dataSet->SetDatabase(this);
  aLoadText(query.dataSet->SQL());
  nxSetParamsFromArgs(query.dataSet->Params(), aParams);
  // Output values are read after ExecSQL. The query is freed on return or on a throw.
  query.dataSet->ExecSQL();
  return nxGetOutputParamValues(query.dataSet->Params());
}

TnxDynVariantArray TnxDatabase::ExecQuery(const nxString& aQuery, TnxConstArgs aParams) {
  return dbExecQueryWith([&](TStringList& aSql) { aSql.setText(aQuery); }, aParams);
}

TnxDynVariantArray TnxDatabase::ExecQueryFromFile(const nxString& aFileName, TnxConstArgs aParams) {
  return dbExecQueryWith(
      [&](TStringList& aSql) {
        // The whole file is loaded into a memory stream that TnxOwned frees when the callback
        // returns.
        TnxOwned<TnxMemoryStream> file(create<TnxMemoryStream>());
        file->LoadFromFile(toUtf8(aFileName));
        // Rewinds because streamText reads only from the current position.
        file->SetPosition(0);
        aSql.setText(streamText(*file));
      },
      aParams);
}

TnxDynVariantArray TnxDatabase::ExecQueryFromStream(TStream& aStream, TnxConstArgs aParams) {
  // The caller's stream is not rewound: it is read from where it stands to its end.
  return dbExecQueryWith([&](TStringList& aSql) { aSql.setText(streamText(aStream)); }, aParams);
}

TnxDynVariantArray TnxDatabase::ExecStoredProc(const nxString& aStoredProcName, TnxConstArgs aParams) {
  // RefreshParam runs before the arguments are bound, so positional binding works on the list it
  // leaves for the named routine.
  DataSetOwner<TnxStoredProc> proc{create<TnxStoredProc>(nullptr)};
  proc.dataSet->SetDatabase(this);
  proc.dataSet->SetStoredProcName(aStoredProcName);
  proc.dataSet->RefreshParam();
  nxSetParamsFromArgs(proc.dataSet->Params(), aParams);
  proc.dataSet->ExecProc();
  return nxGetOutputParamValues(proc.dataSet->Params());
}

// Unlike ExecQuery, this opens the dataset and returns it, and the caller must then free it. If
// any step up to Open throws, the query is freed here instead. The block read size and live
// request are set before Open.
TnxQuery* TnxDatabase::OpenQuery(const nxString& aQuery, TnxConstArgs aParams, std::int32_t aBlockReadSize,
                                 bool aRequestLive) {
  DataSetOwner<TnxQuery> query{create<TnxQuery>(nullptr)};
  query.dataSet->SetDatabase(this);
  query.dataSet->SQL().setText(aQuery);
  nxSetParamsFromArgs(query.dataSet->Params(), aParams);
  query.dataSet->SetBlockReadSize(aBlockReadSize);
  query.dataSet->SetRequestLive(aRequestLive);
  query.dataSet->Open();
  return query.release();
}

TnxStoredProc* TnxDatabase::OpenStoredProc(const nxString& aStoredProcName, TnxConstArgs aParams,
                                           std::int32_t aBlockReadSize) {
  // Same order as ExecStoredProc, RefreshParam before binding, but the routine is opened and
  // handed to the caller.
  DataSetOwner<TnxStoredProc> proc{create<TnxStoredProc>(nullptr)};
  proc.dataSet->SetDatabase(this);
  proc.dataSet->SetStoredProcName(aStoredProcName);
  proc.dataSet->RefreshParam();
  nxSetParamsFromArgs(proc.dataSet->Params(), aParams);
  proc.dataSet->SetBlockReadSize(aBlockReadSize);
  proc.dataSet->Open();
  return proc.release();
}

TnxTable* TnxDatabase::OpenTable(const nxString& aTableName, const nxString& aIndexName,
                                 std::int32_t aBlockReadSize) {
  // Table and index names are set before Open, and the open table is handed to the caller.
  DataSetOwner<TnxTable> table{create<TnxTable>(nullptr)};
  table.dataSet->SetDatabase(this);
  table.dataSet->SetTableName(aTableName);
  table.dataSet->SetIndexName(aIndexName);
  table.dataSet->SetBlockReadSize(aBlockReadSize);
  table.dataSet->Open();
  return table.release();
}

// ---------------------------------------------------------------------------
// Catalogue of stored routines

void TnxDatabase::dbGetRoutineNames(TStringList* aList, const char16_t* aQuery, const char16_t* aField) {
  // Checks CheckStarted first. A null list raises error 9986 before anything is touched.
  CheckStarted();
  if (!aList) throw EnxDatabaseError(this, 9986);
  // Every beginUpdate is matched by one endUpdate, on the normal path and on the rethrow. The list
  // is cleared first, so a failing query leaves it empty or partly filled.
  aList->beginUpdate();
  try {
    aList->clear();
    // OpenQuery hands the query over, and it is owned again here so that it is freed after the
    // loop or on a throw.
    DataSetOwner<TnxQuery> query{OpenQuery(aQuery, {}, kCatalogueBlockReadSize, false)};
    TField* field = query.dataSet->FieldByName(aField);
    // The field is looked up by name once, and each row appends its value in the order read.
    for (query.dataSet->First(); !query.dataSet->Eof(); query.dataSet->Next()) aList->add(field->AsString());
  } catch (...) {
    aList->endUpdate();
    throw;
  }
  aList->endUpdate();
}

void TnxDatabase::GetStoredProcNames(TStringList* aList) {
  dbGetRoutineNames(aList, u"SELECT * from #PROCEDURES", u"PROCEDURE_NAME");
}

void TnxDatabase::GetStoredFuncNames(TStringList* aList) {
  dbGetRoutineNames(aList, u"SELECT * from #FUNCTIONS", u"FUNCTION_NAME");
}

TnxStoredProcParamList TnxDatabase::dbGetRoutineParams(const nxString& aName, bool aFunction) {
  CheckStarted();
  // The prefix picks both the catalogue table and its column names. For a function, the text
  // becomes "SELECT * FROM #FUNCTION_ARGUMENTS WHERE FUNCTION_NAME = :name".
  const nxString prefix = aFunction ? u"FUNCTION" : u"PROCEDURE";
  // The routine name is bound to :name as a parameter rather than written into the SQL text.
  const TnxConstArg args[] = {TnxConstArg(aName)};
  DataSetOwner<TnxQuery> query{OpenQuery(u"SELECT * FROM #" + prefix + u"_ARGUMENTS WHERE " + prefix + u"_NAME = :name",
                                         args, kCatalogueBlockReadSize, false)};
  TnxDataset& rows = *query.dataSet;
  TField* name = rows.FieldByName(prefix + u"_ARGUMENT_NAME");
  TField* type = rows.FieldByName(prefix + u"_ARGUMENT_TYPE");
  TField* kind = rows.FieldByName(prefix + u"_ARGUMENT_KIND");
  TField* units = rows.FieldByName(prefix + u"_ARGUMENT_UNITS");
  TnxStoredProcParamList params;
  // One entry per catalogue row, in the order the query returns them. The kind and type are
  // converted from their text names.
  for (rows.First(); !rows.Eof(); rows.Next())
    params.push_back({name->AsString(), nxParamTypeFromName(kind->AsString()), nxSqlTypeNameToFieldType(type->AsString()),
                      units->AsInteger()});
  return params;
}

TnxStoredProcParamList TnxDatabase::GetStoredProcParams(const nxString& aStoredProcName) {
  return dbGetRoutineParams(aStoredProcName, false);
}

TnxStoredProcParamList TnxDatabase::GetStoredFuncParams(const nxString& aStoredFuncName) {
  return dbGetRoutineParams(aStoredFuncName, true);
}
