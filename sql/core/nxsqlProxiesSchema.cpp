// Schema changes through the table proxy: the restructure procedure, the
// field and constraint changes, referential integrity, auto-increment
// values and the dependency questions asked before a drop or an alteration.
#include "nxsqlProxiesSchema.h"

#include <cassert>

#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllUtils.h"
#include "nxsdDataDictionaryRefInt.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsrFieldMapper.h"
#include "plFormat.h"

namespace {

constexpr const char16_t* kSchemaConditionPrefix = u"SELECT * FROM x WHERE ";

bool schemaSameText(const nxString& a, const nxString& b) { return nxCompareText(a, b) == 0; }

[[noreturn]] void schemaColumnNotFound(const nxString& aName) {
  throw EnxInternalSQLException(u"Column %s not found in table", {platform::FormatArg(aName)});
}

// The proxy's open cursor; a closed proxy cannot change its table.
TnxSqlAbstractCursor* schemaCursor(TnxSqlTableProxy* aTable) {
  TnxSqlAbstractCursor* cursor = aTable->GetCursor();
  if (!cursor) throw EnxSqlTableProxyException(nxErrInvalidParam);
  return cursor;
}

// One schema change: the copy of the table's dictionary, then the mapper
// from the old layout to the new one once the change is made.
class TSchemaChange {
 public:
  // Builds the working copy: old_ comes from the proxy's cursor, so a proxy without one throws
  // nxErrInvalidParam before anything is copied. Every later edit goes to dictionary_, and the
  // table itself is untouched until Run.
  explicit TSchemaChange(TnxSqlTableProxy* aTable)
      : table_(aTable), old_(schemaCursor(aTable)->GetTableDescriptor()),
        dictionary_(platform::create<TnxDataDictionary>()) {
    dictionary_->Assign(old_);
  }
  TnxDataDictionary* Dictionary() const { return dictionary_.get(); }
  TnxFieldsDescriptor* Fields() const { return dictionary_->FieldsDescriptor(); }
  // The field of that name in the copy; "Column %s not found in table" else.
  TnxFieldDescriptor* Field(const nxString& aName) const {
    // GetFieldFromName returns a negative index for an unknown name; schemaColumnNotFound does not
    // return, so Fields(index) is reached only with index >= 0.
    const std::int32_t index = Fields()->GetFieldFromName(aName);
    if (index < 0) schemaColumnNotFound(aName);
    return Fields()->Fields(index);
  }
  // Maps every field by name; aRenamed adds old name -> new name.
  void Map(TnxDataLossAction aAction, const nxString* aOldName = nullptr, const nxString* aNewName = nullptr) {
    // reset discards any mapper from an earlier Map call, so only the last call counts.
    mapper_.reset(platform::create<TnxTableMapperDescriptor>());
    mapper_->MapAllTablesAndFieldsByName(old_, dictionary_.get(), aAction);
    if (aOldName && aNewName) {
      // objectAs yields null when there is no record mapper or it is of another class; both cases
      // fall through to AddRecordMapper.
      auto* records = platform::objectAs<TnxRecordMapperDescriptor>(mapper_->RecordMapper());
      if (!records)
        records = static_cast<TnxRecordMapperDescriptor*>(
            mapper_->AddRecordMapper(TnxRecordMapperDescriptor::staticClassInfo()));
      records->AddMapping(*aOldName, *aNewName, nullptr, aAction);
    }
  }
  // Close, restructure, run the task here; the restructure's code.
  TnxResult Run() {
    // A change that never called Map is restructured with the plain by-name mapping and dlaFail.
    if (!mapper_) Map(dlaFail);
    // The table is closed before the restructure. old_ came from the cursor that Close ends, so it
    // is cleared rather than kept.
    table_->Close();
    old_ = nullptr;
    TnxSqlDatabaseProxy* database = table_->Database();
    TnxSqlAbstractDatabase* server = database ? database->ServerDatabase() : nullptr;
    // No server database gives an error code, not an exception, although the table is already
    // closed at this point.
    if (!server) return nxErrInvalidParam;
    TnxAbstractTaskInfo* task = nullptr;
    TnxResult result = 0;
    try {
      // sdTableRestructure hands the work back through task. Only a zero result goes on to run it;
      // any other code is returned as it is.
      result = server->sdTableRestructure(table_->Name(), nxString(), dictionary_.get(), mapper_.get(), task);
      if (result == 0) {
        auto* sqlTask = platform::objectAs<TnxSqlAbstractTaskInfo>(task);
        // A task that is not an SQL task cannot be run in place, so the result becomes
        // nxErrNotSupported.
        if (!sqlTask) {
          result = nxErrNotSupported;
        } else {
          bool completed = false;
          result = sqlTask->ExecuteHere(completed);
          assert(completed && "a restructure run in the calling thread has finished");
        }
      }
    } catch (const EnxBaseException& e) {
      // Engine exceptions become result codes. A zero code is replaced by nxErrInvalidParam so a
      // failure is never reported as success; other exceptions free the task and propagate.
      result = e.ErrorCode() ? e.ErrorCode() : nxErrInvalidParam;
    } catch (...) {
      if (task) TnxAbstractServerObject::Free(task);
      throw;
    }
    // The task is freed on both the normal and the engine-exception path; the catch-all above
    // frees it itself before rethrowing.
    if (task) TnxAbstractServerObject::Free(task);
    return result;
  }

 private:
  // Not owned; the proxy whose table is changed and then closed by Run.
  TnxSqlTableProxy* table_;
  // Borrowed from the cursor as the mapper's source layout; null after Run.
  TnxBaseTableDescriptor* old_;
  TnxOwned<TnxDataDictionary> dictionary_;
  // Null until Map; Run fills it if the caller did not.
  TnxOwned<TnxTableMapperDescriptor> mapper_;
};

// Zero is success; any other code is thrown as a table-proxy exception, while schemaRaiseDatabase
// throws the database-proxy kind for the same rule.
void schemaRaiseTable(TnxResult aResult) {
  if (aResult != 0) throw EnxSqlTableProxyException(aResult);
}
void schemaRaiseDatabase(TnxResult aResult) {
  if (aResult != 0) throw EnxSqlDatabaseProxyException(aResult);
}

// The target cursor of a reference from table aFrom to table aTo.
TnxReferenceDescriptor* schemaAddReference(TnxRefIntegrityDescriptor* aRefInt, const nxString& aFrom,
                                           const nxString& aTo) {
  // Three kinds of target cursor: same name gives a clone target with no table name set, a
  // nested-table pair gives a relative target, and anything else gives a plain table target. Both
  // of the last two carry aTo. The reference comes back with no sources or actions yet.
  if (schemaSameText(aFrom, aTo))
    return aRefInt->AddReference(nullptr, &TnxCloneTargetCursorDescriptor::staticClassInfo());
  if (nxIsNestedTablePair(aFrom, aTo)) {
    TnxReferenceDescriptor* reference =
        aRefInt->AddReference(nullptr, &TnxRelativeTargetCursorDescriptor::staticClassInfo());
    static_cast<TnxRelativeTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(aTo);
    return reference;
  }
  TnxReferenceDescriptor* reference =
      aRefInt->AddReference(nullptr, &TnxTableTargetCursorDescriptor::staticClassInfo());
  static_cast<TnxTableTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(aTo);
  return reference;
}

// One source per key field, in the order the caller adds them; each is marked skip-on-null.
void schemaAddSource(TnxReferenceDescriptor* aReference, std::int32_t aField) {
  auto* source = static_cast<TnxFieldSourceDescriptor*>(aReference->AddSource());
  source->SetFieldNumber(aField);
  source->SetSkipOnNull(true);
}

// Every action added through here is marked skip-on-null as well.
void schemaAddAction(TnxReferenceDescriptor* aReference, const platform::ClassInfo& aClass) {
  aReference->AddAction(&aClass)->SetSkipOnNull(true);
}

// raCascade, raSetNull and raSetDefault map to their own modify actions. raRestrict and any value
// not listed fall through to the blocking action, e.g. raRestrict gives
// TnxBlockModifyActionDescriptor.
const platform::ClassInfo& schemaModifyAction(TnxSqlReferenceAction aAction) {
  switch (aAction) {
    case raCascade:
      return TnxCascadeModifyActionDescriptor::staticClassInfo();
    case raSetNull:
      return TnxClearModifyActionDescriptor::staticClassInfo();
    case raSetDefault:
      return TnxSetDefaultModifyActionDescriptor::staticClassInfo();
    case raRestrict:
      break;
  }
  return TnxBlockModifyActionDescriptor::staticClassInfo();
}

// Same mapping as schemaModifyAction, for the delete side.
const platform::ClassInfo& schemaDeleteAction(TnxSqlReferenceAction aAction) {
  switch (aAction) {
    case raCascade:
      return TnxCascadeDeleteActionDescriptor::staticClassInfo();
    case raSetNull:
      return TnxClearDeleteActionDescriptor::staticClassInfo();
    case raSetDefault:
      return TnxSetDefaultDeleteActionDescriptor::staticClassInfo();
    case raRestrict:
      break;
  }
  return TnxBlockDeleteActionDescriptor::staticClassInfo();
}

// Null for a null index and for an index whose key is not a composite key, so callers test one
// pointer for both cases.
TnxCompKeyDescriptor* schemaCompKey(TnxIndexDescriptor* aIndex) {
  return aIndex ? platform::objectAs<TnxCompKeyDescriptor>(aIndex->KeyDescriptor()) : nullptr;
}

}  // namespace

// ---- Condition texts ---------------------------------------------------------------------

TnxSqlParsedCondition nxSqlParseCondition(const TnxSqlEngineHooks& aHooks, const nxString& aText) {
  // Text is held by pointer so the buffer given to Tokenize and SetSource keeps its address when
  // parsed is moved out on return.
  TnxSqlParsedCondition parsed;
  // A bare condition becomes a whole statement, e.g. "a > 0" becomes "SELECT * FROM x WHERE a >
  // 0;".
  parsed.Text = std::make_unique<nxString>(kSchemaConditionPrefix + aText + u";");
  const nxString& text = *parsed.Text;
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  if (!tokenizer->Tokenize(text.data(), std::int32_t(text.size()), false, false, parsed.Tokens)) {
    const std::int32_t last = parsed.Tokens ? parsed.Tokens->TokenCount() - 1 : -1;
    if (last < 0) throw EnxInternalSQLException(u"Invalid token: error at line 1 pos 1");
    throw EnxInternalSQLException(u"Invalid token: error at line %d pos %d",
                                  {platform::FormatArg(parsed.Tokens->GetTokenEndLine(last)),
                                   platform::FormatArg(parsed.Tokens->GetTokenEndPos(last))});
  }
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(parsed.Tokens.get()));
  if (!parser->Parse()) throw EnxInternalSQLException(nxSqlSyntaxErrorMessage(*parser, false));
  parser->SetSource(text);
  // Compiling depends on the caller's hook; without one the condition cannot become a block, so
  // nxErrNotSupported is thrown.
  const TnxSqlCompileFunc compile = aHooks.Compile;
  if (!compile) throw EnxInternalSQLException(nxErrNotSupported);
  // Both pointers are rewound to 0 so compile reads the parsed statement from its start.
  parser->CodePtr = 0;
  parser->TokenPtr = 0;
  parsed.Block.reset(compile(*parser));
  if (!parsed.Block) throw EnxInternalSQLException(nxErrNotSupported);
  return parsed;
}

// ---- Field changes -------------------------------------------------------------------------

TnxResult TnxSqlTableProxy::AddField(const nxString& aName, TnxFieldType aType, std::int32_t aUnit, std::int32_t aDec,
                                     std::int32_t aIncStart, std::int32_t aIncStep, const nxString& aDesc,
                                     std::int32_t aLocale, std::int32_t aCodepage, TnxSqlDefaultType aDefaultType,
                                     const platform::Variant& aDefaultValue, bool aRequired, bool aIgnoreSymbols,
                                     bool aIgnoreNonSpace, bool aIgnoreWidth, bool aIgnoreKanaType,
                                     bool aUseStringSort) {
  TSchemaChange change(this);
  TnxFieldDescriptor* field = change.Fields()->AddField(aName, aDesc, aType, aUnit, aDec, aRequired);
  // A locale descriptor is added only when some locale setting differs from zero or false; with
  // all defaults the field gets none.
  if (aLocale != 0 || aCodepage != 0 || aIgnoreSymbols || aIgnoreNonSpace || aIgnoreWidth || aIgnoreKanaType ||
      aUseStringSort) {
    TnxLocaleDescriptor* locale = field->AddLocaleDescriptor();
    locale->SetLocale(static_cast<std::uint32_t>(aLocale));
    locale->SetOverrideStorageCodepage(static_cast<std::uint16_t>(aCodepage));
    locale->SetIgnoreKanaType(aIgnoreKanaType);
    locale->SetIgnoreNonSpace(aIgnoreNonSpace);
    locale->SetIgnoreWidth(aIgnoreWidth);
    locale->SetIgnoreSymbols(aIgnoreSymbols);
    locale->SetUseStringSort(aUseStringSort);
  }
  // A literal default that is null or empty adds nothing. Every other default type goes to
  // nxsqlAddComputedDefault.
  switch (aDefaultType) {
    case dtLiteral:
      if (!aDefaultValue.isNullOrEmpty())
        platform::objectAs<TnxConstDefaultValueDescriptor>(field->AddDefaultValue())->SetAsVariant(aDefaultValue);
      break;
    default:
      nxsqlAddComputedDefault(field, aDefaultType);
  }
  // Start 1 and step 1 need no descriptor. Otherwise a zero start or step throws, e.g. start 100,
  // step 1 adds a descriptor while start 0, step 5 is refused.
  if (aType == nxtAutoInc && (aIncStart != 1 || aIncStep != 1)) {
    if (aIncStart == 0) throw EnxBaseException(u"AutoInc start needs to be larger than 0");
    if (aIncStep == 0) throw EnxBaseException(u"AutoInc step needs to be larger than 0");
    nxsqlAddAutoIncDescriptor(change.Dictionary(), aIncStart, aIncStep);
  }
  // Storage is recomputed after the field list changes, as CastField does after a type change.
  nxsqlAddFieldStorage(change.Dictionary());
  return change.Run();
}

TnxResult TnxSqlTableProxy::DeleteField(const nxString& aName) {
  TSchemaChange change(this);
  // An unknown name throws before anything is removed. Run's default by-name mapping then finds no
  // target for the dropped field.
  change.Fields()->RemoveField(change.Field(aName)->Number());
  return change.Run();
}

TnxResult TnxSqlTableProxy::RenameField(const nxString& aOldName, const nxString& aNewName) {
  TSchemaChange change(this);
  // The stored name is copied before ChangeName overwrites it, so Map can pair the old column with
  // the renamed one. The second lookup below still finds the field because the rename has not
  // happened yet.
  const nxString oldName = change.Field(aOldName)->Name();
  change.Field(aOldName)->ChangeName(aNewName);
  change.Map(dlaFail, &oldName, &aNewName);
  return change.Run();
}

TnxResult TnxSqlTableProxy::CastField(const nxString& aColumnName, TnxFieldType aNewType,
                                      std::int32_t aNewDecimalPlaces, std::int32_t aNewSize,
                                      TnxLocaleDescriptor* aNewLocaleDesc, bool aIgnore) {
  TSchemaChange change(this);
  TnxFieldDescriptor* field = change.Field(aColumnName);
  // SetupField receives these as variables, and the values it leaves are what the field gets.
  // length starts at 0 for it to fill.
  std::int32_t units = aNewSize, decimals = aNewDecimalPlaces, length = 0;
  bool required = field->fdRequired;
  TnxFieldDescriptor::SetupField(aNewType, units, decimals, required, length);
  field->fdType = aNewType;
  field->fdUnits = units;
  field->fdDecPl = decimals;
  field->fdLength = length;
  // The locale is replaced outright: the old one is removed, and with a null aNewLocaleDesc the
  // field ends with none.
  field->RemoveLocaleDescriptor();
  if (aNewLocaleDesc) field->AddLocaleDescriptor()->Assign(aNewLocaleDesc);
  // Type and size have changed, so setup and offsets of all fields are recomputed before storage
  // and mapping.
  change.Fields()->UpdateSetupAndOffsets();
  nxsqlAddFieldStorage(change.Dictionary());
  // aIgnore lets values that do not fit be converted as best they can; without it the mapping uses
  // dlaFail.
  change.Map(aIgnore ? dlaBestFit : dlaFail);
  return change.Run();
}

TnxResult TnxSqlTableProxy::ClearDefaultValue(const nxString& AFieldName) {
  TSchemaChange change(this);
  TnxFieldDescriptor* field = change.Field(AFieldName);
  // A field without a default returns 0 with no restructure.
  if (!field->DefaultValue()) return 0;
  field->RemoveDefaultValue();
  return change.Run();
}

TnxResult TnxSqlTableProxy::AlterRequiredConstraint(const nxString& AFieldName, bool aNewRequired) {
  TSchemaChange change(this);
  TnxFieldDescriptor* field = change.Field(AFieldName);
  // An unchanged flag returns 0 without restructuring the table.
  if (field->fdRequired == aNewRequired) return 0;
  field->fdRequired = aNewRequired;
  return change.Run();
}

TnxResult TnxSqlTableProxy::SetDefaultValue(const nxString& AFieldName, const platform::Variant& AValue) {
  TSchemaChange change(this);
  platform::objectAs<TnxConstDefaultValueDescriptor>(change.Field(AFieldName)->AddDefaultValue())
      ->SetAsVariant(AValue);
  return change.Run();
}

TnxResult TnxSqlTableProxy::SetDefaultSpecial(const nxString& AFieldName, bool Empty, bool Date, bool Time,
                                              bool Datetime, bool NewGuid, bool CurrentUser, bool NextLSN) {
  TSchemaChange change(this);
  TnxFieldDescriptor* field = change.Field(AFieldName);
  // Only one default is set, in this priority: Empty, NextLSN, NewGuid, CurrentUser, then
  // date-time. For example, Empty and NewGuid both true give the empty default.
  if (Empty) {
    field->AddDefaultValue(&TnxEmptyDefaultValueDescriptor::staticClassInfo());
  } else if (NextLSN) {
    field->AddDefaultValue(&TnxNextLSNDefaultValueDescriptor::staticClassInfo());
  } else if (NewGuid) {
    field->AddDefaultValue(&TnxAutoGuidDefaultValueDescriptor::staticClassInfo());
  } else if (CurrentUser) {
    field->AddDefaultValue(&TnxCurrentUserDefaultValueDescriptor::staticClassInfo());
  } else {
    // Date, Time or Datetime: the current date-time default.
    assert((Date || Time || Datetime) && "one special default is asked for");
    (void)Date, (void)Time, (void)Datetime;
    // Date, Time and Datetime all produce the same current date-time default class.
    field->AddDefaultValue(&TnxCurrentDateTimeDefaultValueDescriptor::staticClassInfo());
  }
  return change.Run();
}

TnxResult TnxSqlTableProxy::SetColumnDescription(const nxString& aFieldName, const nxString& aNewDescription) {
  TSchemaChange change(this);
  change.Field(aFieldName)->fdDesc = aNewDescription;
  return change.Run();
}

TnxResult TnxSqlTableProxy::SetDescription(const nxString& aNewDescription) {
  TSchemaChange change(this);
  // The table description lives on the first files entry.
  change.Dictionary()->FilesDescriptor()->Files(0)->SetDesc(aNewDescription);
  return change.Run();
}

// ---- CHECK constraints, default index, required fields ---------------------------------

void TnxSqlTableProxy::AddCheckConstraint(const nxString& aName, const nxString& aExpression) {
  TSchemaChange change(this);
  // An unnamed check gets the fixed name $SQL$DEFAULTCHECK.
  const nxString name = aName.empty() ? nxString(u"$SQL$DEFAULTCHECK") : aName;
  auto* check = static_cast<TnxSqlCheckValidationDescriptor*>(change.Fields()->EnsureValidations()->AddValidation(
      name, &TnxSqlCheckValidationDescriptor::staticClassInfo()));
  check->SetConstraint(aExpression);
  // The message quotes the expression, e.g. "a > 0" gives: CHECK CONSTRAINT "a > 0" failed.
  check->SetErrorMessage(u"CHECK CONSTRAINT \"" + aExpression + u"\" failed");
  schemaRaiseTable(change.Run());
}

bool TnxSqlTableProxy::DropCheckConstraintByName(const nxString& aName) {
  TSchemaChange change(this);
  TnxFieldsValidationsDescriptor* checks = change.Fields()->Validations();
  // Walks from the last validation backwards and skips those that are not SQL checks. Only the
  // first match found is removed and run; with no match it returns false without restructuring.
  for (std::int32_t i = checks ? checks->ValidationCount() - 1 : -1; i >= 0; --i) {
    auto* check = platform::objectAs<TnxSqlCheckValidationDescriptor>(checks->Validations(i));
    if (!check || !schemaSameText(check->Name(), aName)) continue;
    checks->RemoveValidation(i);
    schemaRaiseTable(change.Run());
    return true;
  }
  return false;
}

void TnxSqlTableProxy::SetDefaultIndex(const nxString& aIndexName) {
  TSchemaChange change(this);
  // Without an indices descriptor nothing is set, but the restructure still runs. Failures here
  // raise the database-proxy exception.
  if (TnxMainIndicesDescriptor* indices = change.Dictionary()->IndicesDescriptor())
    indices->SetDefaultIndex(indices->GetIndexFromName(aIndexName));
  schemaRaiseDatabase(change.Run());
}

// Only fields not yet required whose name is in the list are changed, and the table is
// restructured only if one was. For example, with list {a, b} and a already required, only b
// changes.
void TnxSqlTableProxy::EnsureRequired(const std::vector<nxString>& aFieldList) {
  TSchemaChange change(this);
  bool changed = false;
  for (std::int32_t i = 0; i < change.Fields()->FieldCount(); ++i) {
    TnxFieldDescriptor* field = change.Fields()->Fields(i);
    if (field->fdRequired) continue;
    for (const nxString& name : aFieldList) {
      if (!schemaSameText(name, field->Name())) continue;
      field->fdRequired = true;
      changed = true;
      break;
    }
  }
  if (changed) schemaRaiseDatabase(change.Run());
}

// ---- Referential integrity -----------------------------------------------------------------

void TnxSqlTableProxy::AddMasterConstraint2(const nxString& aDetailTableName, const nxString& aDetailIndexName,
                                            const std::vector<nxString>& aFieldList, bool aListHasMasterFields,
                                            TnxSqlReferenceAction aUpdateAction,
                                            TnxSqlReferenceAction aDeleteAction, TnxDataDictionary* aDictionary) {
  // Works on the master side. It edits aDictionary, the master's working copy, and leaves running
  // the change to the caller.
  TnxFieldsDescriptor* fields = aDictionary->FieldsDescriptor();
  std::vector<nxString> keyColumns;
  bool allFields = true;
  // allFields becomes true only if every listed name exists in the master.
  for (const nxString& name : aFieldList) allFields = allFields && fields->GetFieldFromName(name) >= 0;
  // A table that refers to itself always has the referring columns, but they
  // are not the key its rows are referred by: take the unique key instead.
  if (schemaSameText(Name(), aDetailTableName)) allFields = false;
  // The listed columns are used as they stand; otherwise the first unfiltered composite key with
  // Dups idNull and the same field count supplies them. For example, two detail columns unknown to
  // the master pick the first such two-field key.
  if (aListHasMasterFields || allFields) {
    keyColumns = aFieldList;
  } else if (TnxMainIndicesDescriptor* indices = aDictionary->IndicesDescriptor()) {
    for (std::int32_t i = 0; i < indices->IndexCount() && keyColumns.empty(); ++i) {
      TnxIndexDescriptor* index = indices->Indices(i);
      TnxCompKeyDescriptor* key = schemaCompKey(index);
      if (index->Dups() != idNull || !key || key->Filter() ||
          key->KeyFieldCount() != std::int32_t(aFieldList.size()))
        continue;
      for (std::int32_t k = 0; k < key->KeyFieldCount(); ++k)
        keyColumns.push_back(fields->Fields(key->KeyFields(k)->FieldNumber())->Name());
    }
  }
  // No usable key leaves keyColumns empty, which is refused.
  if (keyColumns.empty())
    throw EnxInternalSQLException(
        u"The master table in a references clause must have a unique or primary key that matches the referenced "
        u"columns");
  std::vector<std::int32_t> keyFields;
  // Listed names may not exist in the master when aListHasMasterFields is set, so each is checked
  // here before any reference is added.
  for (const nxString& name : keyColumns) {
    const std::int32_t field = fields->GetFieldFromName(name);
    if (field < 0)
      throw EnxInternalSQLException(u"Invalid master column (%s) in REFERENCES clause", {platform::FormatArg(name)});
    keyFields.push_back(field);
  }
  // The reference goes from this master to the detail and targets the detail's index. Its sources
  // are the master key fields in key order, followed by the update action and then the delete
  // action.
  TnxReferenceDescriptor* reference =
      schemaAddReference(nxEnsureRefIntegrityDescriptor(aDictionary), Name(), aDetailTableName);
  reference->SetTargetIndex(aDetailIndexName);
  for (std::int32_t field : keyFields) schemaAddSource(reference, field);
  schemaAddAction(reference, schemaModifyAction(aUpdateAction));
  schemaAddAction(reference, schemaDeleteAction(aDeleteAction));
}

void TnxSqlTableProxy::AddMasterConstraint(const nxString& aDetailTableName, const nxString& aDetailIndexName,
                                           const std::vector<nxString>& aFieldList, bool aListHasMasterFields,
                                           TnxSqlReferenceAction aUpdateAction,
                                           TnxSqlReferenceAction aDeleteAction) {
  TSchemaChange change(this);
  AddMasterConstraint2(aDetailTableName, aDetailIndexName, aFieldList, aListHasMasterFields, aUpdateAction,
                       aDeleteAction, change.Dictionary());
  schemaRaiseTable(change.Run());
}

void TnxSqlTableProxy::AddForeignKeyConstraint(const TnxSqlForeignKeyConstraint& aConstraint,
                                               TnxSqlTableProxy* aMasterTable) {
  // The name is read before TSchemaChange closes nothing yet; it is used for both the reference
  // and the self test.
  const nxString detailName = Name();
  TSchemaChange change(this);
  // Kept to put the detail back when the master refuses its side.
  TnxOwned<TnxDataDictionary> previous(platform::create<TnxDataDictionary>());
  previous->Assign(GetCursor()->GetTableDescriptor());
  TnxDataDictionary* dictionary = change.Dictionary();
  TnxFieldsDescriptor* fields = change.Fields();

  // The detail's reference to the master: its sources are the constraint's columns, with the
  // target-required action that the one-argument RefersTo looks for.
  TnxReferenceDescriptor* reference =
      schemaAddReference(nxEnsureRefIntegrityDescriptor(dictionary), detailName, aConstraint.TableName);
  reference->SetTargetIndex(aConstraint.IndexName);
  for (std::int32_t c = 0; c < aConstraint.ColumnCount(); ++c) schemaAddSource(reference, aConstraint.GetColumn(c));
  schemaAddAction(reference, TnxTargetRequiredActionDescriptor::staticClassInfo());

  TnxMainIndicesDescriptor* indices = dictionary->EnsureIndicesDescriptor();
  nxString indexName;
  // Picks the first free generated name. For example, with #0 already taken for master T, the name
  // is $SQL$FOREIGNKEY$DETAIL$INDEX#1$T.
  for (std::int32_t n = 0;; ++n) {
    indexName = u"$SQL$FOREIGNKEY$DETAIL$INDEX#" + nxIntToStr(n) + u"$" + aConstraint.TableName;
    if (indices->GetIndexFromName(indexName) < 0) break;
  }
  // Each column must be a valid field number and not a large-object type, since the detail index
  // below needs ordering.
  for (std::int32_t c = 0; c < aConstraint.ColumnCount(); ++c) {
    const std::int32_t field = aConstraint.GetColumn(c);
    if (field < 0 || field >= fields->FieldCount()) throw EnxInternalSQLException(nxErrInvalidParam);
    if (nxFieldTypeIn(fields->Fields(field)->GetFieldType(), nxBlobFieldTypes))
      throw EnxSqlTableProxyException(
          u"Columns of large object type are not allowed in contexts where ordering is required: %s.",
          {platform::FormatArg(fields->Fields(field)->Name())});
  }
  // The detail index allows duplicates, and its key fields sort nulls at the top.
  TnxIndexDescriptor* index = indices->AddIndex(indexName, 0, idAll, u"SQL generated key");
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  for (std::int32_t c = 0; c < aConstraint.ColumnCount(); ++c) key->Add(aConstraint.GetColumn(c))->SetNullBehaviour(nbTop);
  // The constraint name defaults to the generated index name. An explicit name must not already
  // name a constraint in the dictionary.
  index->SetConstraintName(indexName);
  if (!aConstraint.Name.empty()) {
    if (dictionary->GetConstraintByName(aConstraint.Name))
      throw EnxInternalSQLException(u"Duplicate constraint name:%s", {platform::FormatArg(aConstraint.Name)});
    index->SetConstraintName(aConstraint.Name);
  }

  std::vector<nxString> columns = aConstraint.ForeignColumns();
  const bool self = schemaSameText(aConstraint.TableName, detailName);
  // A reference to the table itself without a column list refers by the key
  // its index names (the primary key), not by the first unique key met.
  if (columns.empty() && self)
    if (TnxIndexDescriptor* master = indices->GetDescriptorFromName(aConstraint.IndexName))
      if (TnxCompKeyDescriptor* masterKey = schemaCompKey(master))
        for (std::int32_t k = 0; k < masterKey->KeyFieldCount(); ++k)
          columns.push_back(fields->Fields(masterKey->KeyFields(k)->FieldNumber())->Name());
  // The flag is true when columns came from the list or from the self-referencing index. Otherwise
  // the detail's own column names are passed, and the master side must find a matching key itself.
  const bool listHasMasterFields = !columns.empty();
  if (!listHasMasterFields)
    for (std::int32_t c = 0; c < aConstraint.ColumnCount(); ++c)
      columns.push_back(fields->Fields(aConstraint.GetColumn(c))->Name());
  // A self-reference puts the master side into the same dictionary, so one Run covers both.
  // aMasterTable is used when given, else this.
  if (self)
    (aMasterTable ? aMasterTable : this)
        ->AddMasterConstraint2(detailName, indexName, columns, listHasMasterFields, aConstraint.UpdateAction,
                               aConstraint.DeleteAction, dictionary);

  // The detail first: a master never learns of a detail index that was not made.
  schemaRaiseTable(change.Run());
  if (self) return;
  // For another table the master side is added through the database proxy. On any failure the
  // detail is reopened exclusively, its previous dictionary is restored, and the exception is
  // rethrown. When TableByName returns null, nothing is restored.
  try {
    FDataBase->AddMasterReference(aConstraint.TableName, detailName, indexName, columns, listHasMasterFields,
                                  aConstraint.UpdateAction, aConstraint.DeleteAction);
  } catch (...) {
    // The previous dictionary again: no reference, no detail index.
    TnxSqlTableProxy* detail =
        FDataBase->TableByName(nullptr, nxString(), detailName, nxString(), somWriteExclusive, false, nxString());
    if (detail) {
      TnxOwned<TnxSqlTableProxy> owned(detail);
      TSchemaChange undo(detail);
      undo.Dictionary()->Assign(previous.get());
      undo.Run();
    }
    throw;
  }
}

void TnxSqlTableProxy::RemoveConstraint(const nxString& aRefTableName, const nxString& aRefIndex,
                                        const nxString& aLocalIndex) {
  TSchemaChange change(this);
  TnxDataDictionary* dictionary = change.Dictionary();
  TnxCustomDescsDescriptor* customs = dictionary->CustomDescsDescriptor();
  // A table with no custom descriptors cannot hold a reference, so this throws before searching.
  if (!customs || customs->CustomCount() == 0) throw EnxInternalSQLException(u"No RI descriptor found");
  TnxCompKeyDescriptor* localKey = nullptr;
  // With aLocalIndex named and resolving to a composite key, a reference matches only if its
  // sources equal the key's leading fields in order. For example, key fields (3,5,7) match sources
  // (3,5).
  if (!aLocalIndex.empty())
    if (TnxMainIndicesDescriptor* indices = dictionary->IndicesDescriptor())
      localKey = schemaCompKey(indices->GetDescriptorFromName(aLocalIndex));
  bool removed = false;
  for (std::int32_t i = 0; i < customs->CustomCount() && !removed; ++i) {
    auto* refInt = platform::objectAs<TnxRefIntegrityDescriptor>(customs->Customs(i));
    // Only custom descriptors that are referential-integrity descriptors under the expected name
    // are searched.
    if (!refInt || !schemaSameText(customs->Customs(i)->Name(), nxRefIntegrityDescriptorName)) continue;
    for (std::int32_t r = 0; r < refInt->ReferenceCount() && !removed; ++r) {
      TnxReferenceDescriptor* reference = refInt->References_(r);
      if (!schemaSameText(reference->TargetCursor()->ReferencedTableName(), aRefTableName)) continue;
      if (!aRefIndex.empty() && !schemaSameText(reference->TargetIndex(), aRefIndex)) continue;
      // When the local key has fewer fields than the reference has sources, the field comparison
      // is skipped and table and index alone decide.
      if (localKey && localKey->KeyFieldCount() >= reference->SourceCount()) {
        bool same = true;
        for (std::int32_t s = 0; s < reference->SourceCount() && same; ++s) {
          auto* source = platform::objectAs<TnxFieldSourceDescriptor>(reference->Sources(s));
          same = source && source->FieldNumber() == localKey->KeyFields(s)->FieldNumber();
        }
        if (!same) continue;
      }
      // At most one reference is removed. Run happens even when none matched.
      refInt->RemoveReference(r);
      removed = true;
    }
  }
  schemaRaiseTable(change.Run());
}

// ---- Auto-increment values --------------------------------------------------------------------

TnxResult TnxSqlTableProxy::SetNextAutoInc(std::int64_t aNextAutoInc) {
  // Stores the value before the next one: 1 through 0x100000000 are accepted, e.g. next 10 stores
  // 9. It works on the cursor with no restructure.
  if (aNextAutoInc - 1 < 0 || aNextAutoInc - 1 > std::int64_t(0xFFFFFFFF))
    throw EnxSqlDatabaseProxyException(nxErrOutOfRange, u"Next AutoInc value out of valid range");
  return schemaCursor(this)->AutoIncSet(static_cast<std::uint32_t>(aNextAutoInc - 1));
}

TnxResult TnxSqlTableProxy::SetCurrentAutoInc(std::int64_t aCurrentAutoInc) {
  // The current value is stored as given; 0 through 0xFFFFFFFF are accepted.
  if (aCurrentAutoInc < 0 || aCurrentAutoInc > std::int64_t(0xFFFFFFFF))
    throw EnxSqlDatabaseProxyException(nxErrOutOfRange, u"CURRENT AUTOINC value out of valid range");
  return schemaCursor(this)->AutoIncSet(static_cast<std::uint32_t>(aCurrentAutoInc));
}

// ---- Dependencies -----------------------------------------------------------------------------

void TnxSqlTableProxy::CheckThatUniqueKeyDoesNotExist(const std::vector<TnxIndexFieldDef>& ColumnList) {
  // Only unfiltered indices with Dups idNull, a constraint name and the same field count are
  // compared. Order matters: columns (a,b) do not match an index on (b,a).
  for (std::int32_t i = 0; i < GetIndexCount(); ++i) {
    TnxIndexDups dups = idAll;
    bool filtered = false;
    std::int32_t keyFields = 0;
    TnxSqlIndexSegmentInfoArray segments;
    nxString constraint;
    GetIndexProperties(IndexName(i), dups, filtered, keyFields, segments, constraint, nullptr);
    if (dups != idNull || filtered || constraint.empty() || keyFields != std::int32_t(ColumnList.size())) continue;
    bool same = true;
    for (std::size_t k = 0; k < ColumnList.size() && same; ++k)
      same = segments[k].FieldNo == ColumnList[k].ifdFieldIndex;
    if (same)
      throw EnxInternalSQLException(u"Table %s already has a unique constraint with this set of columns",
                                    {platform::FormatArg(Name())});
  }
}

// Loads the other table's dictionary, giving it the base name if it has none. It then looks for an
// item in this table that references it and whose owning reference carries the target-required
// action. If the server is missing or the load fails, only check constraints are tested.
bool TnxSqlTableProxy::RefersTo(const nxString& aTableName) {
  if (TnxSqlAbstractCursor* cursor = GetCursor()) {
    TnxSqlAbstractDatabase* server = FDataBase ? FDataBase->ServerDatabase() : nullptr;
    TnxOwned<TnxDataDictionary> other(platform::create<TnxDataDictionary>());
    if (server && server->TableGetDictionary(aTableName, nxString(), other.get()) == 0) {
      if (other->BaseName().empty()) other->_BaseName(aTableName);
      bool required = false;
      cursor->GetTableDescriptor()->IterateReferencing(
          [&](TnxDictionaryItem* aItem, void*) {
            auto* reference = platform::objectAs<TnxBaseTargetCursorDescriptor>(aItem);
            auto* owner = reference ? platform::objectAs<TnxReferenceDescriptor>(reference->DirectParent()) : nullptr;
            for (std::int32_t a = 0; owner && a < owner->ActionCount() && !required; ++a)
              required = platform::objectAs<TnxTargetRequiredActionDescriptor>(owner->Actions(a)) != nullptr;
            // irStop ends the iteration at the first reference with the target-required action.
            return required ? irStop : irContinue;
          },
          nullptr, other.get(), true);
      if (required) return true;
    }
  }
  return RefersTo(aTableName, nxString());
}

bool TnxSqlTableProxy::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  // Each SQL check is parsed and compiled again on every call, and parse errors propagate. An
  // empty column name asks about the table as a whole.
  TnxFieldsValidationsDescriptor* checks = FieldsDescriptor()->Validations();
  for (std::int32_t i = 0; checks && i < checks->ValidationCount(); ++i) {
    auto* check = platform::objectAs<TnxSqlCheckValidationDescriptor>(checks->Validations(i));
    if (!check) continue;
    TnxSqlParsedCondition parsed = nxSqlParseCondition(nxSqlHooksOf(FDataBase), check->Constraint());
    const bool refers =
        aColumnName.empty() ? parsed.Block->RefersTo(aTableName) : parsed.Block->RefersTo2(aTableName, aColumnName);
    if (refers) return true;
  }
  return false;
}

bool TnxSqlTableProxy::AnyKeyRefersTo(const nxString& ColumnName, nxString& RefKey) {
  TnxBaseTableDescriptor* table = schemaCursor(this)->GetTableDescriptor();
  // An unknown column throws rather than returning false.
  const std::int32_t field = table->GetFieldFromName(ColumnName);
  if (field < 0) throw EnxInternalSQLException(u"Unknown column:" + ColumnName);
  TnxMainIndicesDescriptor* indices = table->IndicesDescriptor();
  for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
    TnxIndexDescriptor* index = indices->Indices(i);
    TnxCompKeyDescriptor* key = schemaCompKey(index);
    // Only an index whose first key field is the column counts, e.g. the column in second position
    // does not.
    if (!key || key->KeyFieldCount() < 1 || key->KeyFields(0)->FieldNumber() != field) continue;
    // Gives text such as "Index: IX - Constraint: C".
    RefKey = u"Index: " + index->Name() + u" - Constraint: " + index->ConstraintName();
    return true;
  }
  return false;
}

bool TnxSqlTableProxy::IndexHasReferences(const nxString& aIndexName, nxString& aRefTableName) {
  TnxMainIndicesDescriptor* indices = schemaCursor(this)->GetTableDescriptor()->IndicesDescriptor();
  TnxIndexDescriptor* index = indices ? indices->GetDescriptorFromName(aIndexName) : nullptr;
  // An unknown index and a missing server both throw.
  if (!index)
    throw EnxInternalSQLException(u"Index descriptor for index \"%s\" not found", {platform::FormatArg(aIndexName)});
  TnxSqlAbstractDatabase* server = FDataBase ? FDataBase->ServerDatabase() : nullptr;
  if (!server) throw EnxSqlTableProxyException(nxErrInvalidParam);
  bool found = false;
  // Scans every dictionary the server iterates. The first one with any item referencing this index
  // stops the scan and supplies aRefTableName.
  server->sdIterateDictionaries(
      [&](TnxDataDictionary* aDictionary, const nxString& aTableName, void*) {
        aDictionary->IterateReferencing(
            [&](TnxDictionaryItem*, void*) {
              found = true;
              return irStop;
            },
            nullptr, index, true);
        if (found) aRefTableName = aTableName;
        return found ? irStop : irContinue;
      },
      false, false, nullptr);
  return found;
}
