// INSERT: binding to the target table, the column list, and the rows of the
// DEFAULT VALUES form inside one implicit transaction.
#include <array>

#include "nxsdServerEngine.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlDataManipInt.h"
#include "nxsqlTableExp.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlINSERT, TnxSqlColumnListOwner)

TnxSqlINSERT::TnxSqlINSERT(TnxSqlNode* AParent) : TnxSqlColumnListOwner(AParent) {}

// The close-request event is disconnected first, so the table cannot call back into a node being
// destroyed.
TnxSqlINSERT::~TnxSqlINSERT() {
  if (siRequestCloseEvent) siRequestCloseEvent->Disconnect();
  try {
    Unbind();
  } catch (...) {  // a destructor lets nothing escape
  }
  // Clear frees the owned child nodes. The target table has already been released by Unbind.
  Clear();
}

// Only the three owned parts and the DEFAULT VALUES flag are reset. The names, tokens and binding
// are left as they are.
void TnxSqlINSERT::Clear() {
  platform::TObject::free(FInsertColumnList.release());
  platform::TObject::free(FTableExp.release());
  platform::TObject::free(FValueListList.release());
  FDefaultValues = false;
}

// ---------------------------------------------------------------- names and parts

nxString TnxSqlINSERT::TableNameStr() const { return FTableName ? TokenRecToUnquoted(FTableName) : FTableNameStr; }

// The comparison is with the effective text, so setting the token's own unquoted text keeps the
// token. Any other text replaces it and drops the token.
void TnxSqlINSERT::SetTableNameStr(const nxString& aValue) {
  if (aValue == TableNameStr()) return;
  FTableNameStr = aValue;
  FTableName = nullptr;
}

nxString TnxSqlINSERT::DatabaseNameStr() const {
  nxString name = FDatabaseName ? TokenRecToUnquoted(FDatabaseName) : FDatabaseNameStr;
  // An empty name falls back to the bound proxy's default database. For example, with no name
  // given and default "Main", the result is "Main".
  if (name.empty() && FDatabase) name = FDatabase->DefaultDatabaseStr();
  return name;
}

void TnxSqlINSERT::SetDatabaseNameStr(const nxString& aValue) {
  // Because the comparison uses the fallback, setting the proxy's default name while no name is
  // stored changes nothing.
  if (aValue == DatabaseNameStr()) return;
  FDatabaseNameStr = aValue;
  FDatabaseName = nullptr;
}

void TnxSqlINSERT::SetInsertColumnList(TnxSqlNodeList* aList) {
  // Passing the node already held returns early, since the code below would otherwise free the
  // node it keeps.
  if (aList == FInsertColumnList.get()) return;
  TnxSqlNodeList* old = FInsertColumnList.release();
  FInsertColumnList.reset(aList);
  // The old node is freed only after the new one is installed. Null clears the part.
  platform::TObject::free(old);
}

void TnxSqlINSERT::SetTableExp(TnxSqlNode* aQuery) {
  if (aQuery == FTableExp.get()) return;
  TnxSqlNode* old = FTableExp.release();
  FTableExp.reset(aQuery);
  platform::TObject::free(old);
}

void TnxSqlINSERT::SetValueListList(TnxSqlNode* aRows) {
  if (aRows == FValueListList.get()) return;
  TnxSqlNode* old = FValueListList.release();
  FValueListList.reset(aRows);
  platform::TObject::free(old);
}

// ---------------------------------------------------------------- node protocol

void TnxSqlINSERT::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlINSERT>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  // Owned parts are freed here only when the node is unbound. The setters below replace each part
  // anyway.
  if (!Bound) Clear();
  FDefaultValues = source->FDefaultValues;
  SetTableNameStr(source->TableNameStr());
  SetDatabaseNameStr(source->DatabaseNameStr());
  // Each part of the source is cloned with this node as its parent. An absent part clears the
  // matching part here.
  SetInsertColumnList(source->FInsertColumnList
                          ? static_cast<TnxSqlNodeList*>(source->FInsertColumnList->Clone(this))
                          : nullptr);
  SetTableExp(source->FTableExp ? source->FTableExp->Clone(this) : nullptr);
  SetValueListList(source->FValueListList ? source->FValueListList->Clone(this) : nullptr);
}

TnxSqlNode* TnxSqlINSERT::Clone(TnxSqlNode* AParent) const { return nxsqlCloneNode<TnxSqlINSERT>(*this, AParent); }

bool TnxSqlINSERT::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlINSERT>(ANode);
  // Names compare case-insensitively in ASCII, and the parts compare by structure.
  return other && other->FDefaultValues == FDefaultValues &&
         platform::sameTextAscii(other->TableNameStr(), TableNameStr()) &&
         platform::sameTextAscii(other->DatabaseNameStr(), DatabaseNameStr()) &&
         TnxSqlNodeList::Identical(other->FInsertColumnList.get(), FInsertColumnList.get()) &&
         NodesIdentical(other->FTableExp.get(), FTableExp.get()) &&
         NodesIdentical(other->FValueListList.get(), FValueListList.get());
}

void TnxSqlINSERT::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The resolved database name is written, so a default database taken from the proxy is stored as
  // an explicit name.
  Stream.WriteLString(DatabaseNameStr());
  Stream.WriteLString(TableNameStr());
  Stream.WriteBool(FDefaultValues);
  // A DEFAULT VALUES statement ends its stream right after the flag.
  if (FDefaultValues) return;
  Stream.WriteBool(FInsertColumnList.get() != nullptr);
  if (FInsertColumnList) Stream.WriteNode(FInsertColumnList.get());
  Stream.WriteNodeOpt(FTableExp.get());
  Stream.WriteNodeOpt(FValueListList.get());
}

void TnxSqlINSERT::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  // The tokens are dropped, so the loaded text is the names' only source.
  FDatabaseName = nullptr;
  FTableName = nullptr;
  FDatabaseNameStr = Stream.Version() >= 2 ? Stream.ReadLString() : nxString();
  FTableNameStr = Stream.ReadLString();
  FDefaultValues = Stream.ReadBool();
  if (FDefaultValues) return;
  if (Stream.ReadBool()) {
    TnxSqlNode* list = Stream.ReadNode(this);
    // A column-list node of the wrong class is freed before the stream is reported corrupt.
    if (!list->is<TnxSqlNodeList>()) {
      platform::TObject::free(list);
      Stream.Corrupt(u"INSERT column list is not a node list");
    }
    FInsertColumnList.reset(static_cast<TnxSqlNodeList*>(list));
    // Every column item must be a TnxSqlInsertItem, the class Bind resolves by name.
    for (std::int32_t i = 0; i < FInsertColumnList->Count(); ++i)
      if (!FInsertColumnList->GetItem(i)->is<TnxSqlInsertItem>())
        Stream.Corrupt(u"INSERT column of an unexpected class");
  }
  // Each optional node is read with this node as its parent.
  FTableExp.reset(Stream.ReadNodeOpt(this));
  FValueListList.reset(Stream.ReadNodeOpt(this));
  // Exactly one source of rows besides DEFAULT VALUES, each of its own class.
  if (FTableExp ? FValueListList || !FTableExp->is<TnxSqlTableExp>()
                : !FValueListList || !FValueListList->is<TnxSqlValueListList>())
    Stream.Corrupt(u"INSERT without exactly one source of rows");
}

nxString TnxSqlINSERT::ToString() const {
  nxString s = u"INSERT INTO ";
  const nxString database = DatabaseNameStr();
  if (!database.empty()) {
    s += database;
    s += u".";
  }
  s += TableNameStr();
  s += u" ";
  // With DEFAULT VALUES the text ends there. For example, database "D" and table "T" give "INSERT
  // INTO D.T DEFAULT VALUES ".
  if (FDefaultValues) {
    s += u"DEFAULT VALUES ";
    return s;
  }
  if (FInsertColumnList) {
    s += u"(";
    s += FInsertColumnList->ToString();
    s += u") ";
  }
  // At most one of the two row sources is set, so the order of these two lines does not interleave
  // their text.
  if (FValueListList) s += FValueListList->ToString();
  if (FTableExp) s += FTableExp->ToString();
  return s;
}

void TnxSqlINSERT::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // The node reports itself first, then its parts in stream order.
  Callback(this, UserData);
  if (FInsertColumnList) FInsertColumnList->Traverse(Callback, UserData, IncludeNested);
  if (FTableExp) FTableExp->Traverse(Callback, UserData, IncludeNested);
  if (FValueListList) FValueListList->Traverse(Callback, UserData, IncludeNested);
}

bool TnxSqlINSERT::RefersTo(const nxString& aTableName) {
  // Only the target table's name counts, compared case-insensitively. The database name and the
  // query's own tables are not consulted.
  return platform::sameTextAscii(TableNameStr(), aTableName);
}

// Column references are never reported for INSERT.
bool TnxSqlINSERT::RefersTo2(const nxString&, const nxString&) { return false; }

// One step of the query's rewrites, made before binding gives the new
// sub-queries the statement's database.
bool TnxSqlINSERT::Simplify(TnxSqlContext* Context) {
  // Only the query form has anything to rewrite. The other forms return false.
  auto* query = platform::objectAs<TnxSqlRootNode>(FTableExp.get());
  return query && query->Simplify(Context);
}

// ---------------------------------------------------------------- binding

void TnxSqlINSERT::RefuseView(TnxSqlDatabaseProxy& aDatabase) {
  // Asking the dictionary opens its tables: the target's own open failure is
  // set aside meanwhile, so that the caller still raises its cause.
  TnxResult code = 0;
  nxString cause;
  // The pending open failure, if one is noted, is taken aside and restored after the dictionary
  // lookup.
  const bool noted = nxSqlTakeTableOpenFailure(code, cause);
  // The view is looked up in the statement's target database, not in the proxy's default.
  TnxSqlDatabaseProxy* database = aDatabase.GetDatabase(DatabaseNameStr());
  TnxSqlPSMDictionary* dictionary = database ? database->PsmDictionary() : nullptr;
  if (dictionary) {
    // The dictionary stays locked while it is asked about the view.
    TnxSqlPSMLock lock(*dictionary);
    if (dictionary->ViewExists(TableNameStr()))
      throw EnxInternalSQLException(nxErrTableReadOnly, u"The view \"%s\" cannot be the target of %s",
                                    {TableNameStr(), nxString(u"INSERT")});
  }
  if (noted) nxSqlNoteTableOpenFailure(code, cause);
}

void TnxSqlINSERT::Bind(bool Prebinding, TnxSqlContext* Context) {
  // The prebinding pass does no work for INSERT. Only the real bind opens the target.
  if (Prebinding) return;
  TnxSqlNodeUse use(*this);
  if (Binding) {
    // A bind that reaches itself again does nothing.
    Binding = false;
    return;
  }
  Binding = true;
  TnxSqlDatabaseProxy& database = nxsqlStatementDatabase(*this, Context);
  // A table from an earlier bind is let go before the target is opened again.
  ReleaseTable();
  // The target is opened for shared writing.
  FT = database.TableByName(DatabaseNameStr(), TableNameStr(), u"", somWriteShared, false, u"");
  if (!FT) {
    Binding = false;
    RefuseView(database);
    // When the parser's token is known, the error points at its position in the statement text.
    // Otherwise the plain error is raised.
    if (FTableName) ErrorUnableToOpenTableAt(TableNameStr(), FTableName);
    ErrorUnableToOpenTable(TableNameStr(), u"");
  }
  // The handler is created on the first bind only and reused on every later bind, each new table
  // proxy receiving the same one.
  if (!siRequestClose) {
    siRequestCloseEvent =
        platform::create<TnxRequestCloseHandlerEvent>([this](platform::TObject*) { RequestClose(); });
    siRequestClose =
        TnxIntfPtr<InxRequestCloseHandler>(static_cast<InxRequestCloseHandlerEvent*>(siRequestCloseEvent));
  }
  FT->SetCloseNotification(siRequestClose);
  // The column list is rebuilt from scratch on every bind.
  FColumnList->Clear();
  if (FInsertColumnList) {
    for (std::int32_t i = 0; i < FInsertColumnList->Count(); ++i) {
      auto* item = platform::objectAs<TnxSqlInsertItem>(FInsertColumnList->GetItem(i));
      // Items of any other class are skipped rather than bound.
      if (!item) continue;
      const nxString name = item->ColumnNameStr();
      TnxSqlFieldProxy* field = FT->FieldByName(name);
      if (!field) {
        Binding = false;
        // A named column that the table lacks fails the bind, and the node stays unbound.
        ErrorUnknownQualifiedColumn(TableNameStr(), name);
      }
      FColumnList->AddColumn(name, field);
    }
  } else {
    // Without a column list, every field of the table is a target column, in the table's field
    // order.
    for (std::int32_t i = 0; i < FT->FieldCount(); ++i) {
      TnxSqlFieldProxy* field = FT->FieldNC(i);
      FColumnList->AddColumn(field->Name(), field);
    }
  }
  // Bound becomes true only after the table is open and every column resolved.
  Bound = true;
  Binding = false;
}

void TnxSqlINSERT::ReleaseTable() {
  // The column list refers to the table's fields, so it is emptied before the table proxy is
  // freed.
  if (FColumnList) FColumnList->Clear();
  platform::TObject::free(std::exchange(FT, nullptr));
}

void TnxSqlINSERT::RequestClose() {
  // A node in use keeps its table. The close request is honoured only while no one holds the lock
  // container.
  if (LockContainer()->UseCount() == 0) Unbind();
}

void TnxSqlINSERT::Unbind() {
  TnxSqlNodeUse use(*this);
  ReleaseTable();
  Bound = false;
}

// ---------------------------------------------------------------- execution

TnxResult TnxSqlINSERT::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*& aCursor, std::int32_t&,
                                std::int32_t& RowsAffected) {
  if (NoProcessingCount > 0) throw EnxInternalSQLException(u"INSERT INTO not supported in no processing mode");
  TnxSqlNodeUse use(*this);
  // A cursor handed in is freed, since INSERT returns no result set.
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
  // The statement's boundary: a failure that is a bare code becomes the
  // result; every other one passes on with its message.
  return nxsqlAnswerCode([&] { InsertInTransaction(Context, RowsAffected); });
}

void TnxSqlINSERT::InsertInTransaction(TnxSqlContext* Context, std::int32_t& RowsAffected) {
  // A node used unbound binds on demand here, which also opens the target.
  if (!Bound) Bind(false, Context);
  // A read-only target is refused as a bare code before any transaction is opened.
  if (FT->IsReadOnly()) throw EnxSqlResultCode(nxErrTableReadOnly);
  TnxSqlImplicitTransaction transaction(nxsqlStatementDatabase(*this, Context));
  const std::array<TnxSqlTableProxy*, 1> tables{FT};
  // A level that cannot start raises its code, for example 10763 for a stored table inside a
  // snapshot transaction.
  nxsqlCheckResult(transaction.Start(tables));
  RowsAffected = 0;
  // The guard rolls the rows back on every way out but the commit.
  try {
    InsertRows(Context, RowsAffected);
    transaction.Commit();
  } catch (...) {
    // A failure reports no rows, matching the rollback that the guard's destructor performs on the
    // way out.
    RowsAffected = 0;
    throw;
  }
}

namespace {

// The VALUES rows as INSERT reads them: each item DEFAULT, NULL or an
// expression (the list keeps owning it).
std::vector<TnxSqlInsertRow> dmValueRows(TnxSqlNode& aRows) {
  const auto* rows = platform::objectAs<TnxSqlValueListList>(&aRows);
  if (!rows)
    throw EnxInternalSQLException(u"Error in INSERT statement:VALUES rows of type %s cannot be read",
                                  {platform::fromUtf8(std::string(aRows.className()))});
  std::vector<TnxSqlInsertRow> result(std::size_t(rows->Count()));
  for (std::int32_t i = 0; i < rows->Count(); ++i) {
    const TnxSqlValueList* row = rows->GetItem(i);
    TnxSqlInsertRow& out = result[std::size_t(i)];
    out.resize(std::size_t(row->Count()));
    for (std::int32_t k = 0; k < row->Count(); ++k) {
      const TnxSqlValueItem* item = row->GetItem(k);
      TnxSqlInsertValue& v = out[std::size_t(k)];
      // DEFAULT wins over an expression. An item with neither is NULL.
      if (item->Default()) {
        v.Kind = TnxSqlInsertValue::ivDefault;
      } else if (item->Simplex()) {
        v.Kind = TnxSqlInsertValue::ivExpression;
        // The expression stays owned by the VALUES list: the row only borrows the pointer.
        v.Expression = item->Simplex();
      } else {
        v.Kind = TnxSqlInsertValue::ivNull;
      }
    }
  }
  return result;
}

}  // namespace

void TnxSqlINSERT::InsertRows(TnxSqlContext* Context, std::int32_t& RowsAffected) {
  if (FDefaultValues) {
    // The one row starts from the table's defaults and is posted at once.
    FT->Insert();
    FT->SetDefaults();
    nxsqlCheckResult(FT->Post(true));
    ++RowsAffected;
    return;
  }
  if (FValueListList) {
    const std::vector<TnxSqlInsertRow> rows = dmValueRows(*FValueListList);
    // The last argument tells the helper whether the statement named its columns.
    nxsqlInsertValueRows(Context, *FT, *FColumnList, FInsertColumnList.get() != nullptr, rows, RowsAffected);
    return;
  }
  InsertQueryRows(Context, RowsAffected);
}

void TnxSqlINSERT::InsertQueryRows(TnxSqlContext* Context, std::int32_t& RowsAffected) {
  auto* query = platform::objectAs<TnxSqlTableExp>(FTableExp.get());
  if (!query) StatementError(u"Assertion failed in nxsqlDataManip: INSERT query without a table expression");
  TnxSqlTableProxy* source = query->GetResultTable(Context, true);
  // A query with no result table inserts nothing, and RowsAffected stays 0.
  if (!source) return;
  // Only the visible columns are copied: hidden ORDER BY columns never are.
  std::vector<TnxSqlFieldProxy*> visible;
  for (std::int32_t i = 0; i < source->FieldCount(); ++i)
    if (!source->FieldNC(i)->IsHidden()) visible.push_back(source->FieldNC(i));
  const std::int32_t items = std::int32_t(visible.size());
  const std::int32_t columns = FColumnList->Count();
  // A query fills every target column: fewer source columns are refused as
  // well as more (only VALUES rows may be short).
  if (items != columns)
    throw EnxInternalSQLException(
        nxErrOutOfRange,
        u"Error in INSERT statement:Source table expression's column count does not match target table");
  // An empty result skips both the type check and the copy, so no rows are inserted.
  bool more = source->First() && !source->Eof();
  // The first row's values decide whether the source columns fit the
  // target's: the same type or the same family.
  for (std::int32_t i = 0; more && i < items; ++i) {
    auto* field = static_cast<TnxSqlFieldProxy*>(FColumnList->Column(i)->Info());
    TnxSqlFieldProxy* from = visible[std::size_t(i)];
    // A NULL in the first row cannot show a type, so that column goes unchecked. Columns are
    // checked only against the first row's values.
    if (from->GetValue(Context).isNull() || nxsqlAssignmentCompatible(from->GetType(), field->GetType(), false))
      continue;
    StatementError(platform::format(
        u"The type for source column %d (column name \"%s\") is incompatible with the type for  target column %d "
        u"(column name \"%s\")",
        {i, from->Name(), i, field->Name()}));
  }
  // The loop stops on the first Next that returns false or when the source reaches Eof.
  for (; more && !source->Eof(); more = source->Next()) {
    FT->Insert();
    // Defaults are set before the copy, so only target columns outside the column list keep their
    // default values.
    FT->SetDefaults();
    for (std::int32_t i = 0; i < items; ++i) {
      auto* field = static_cast<TnxSqlFieldProxy*>(FColumnList->Column(i)->Info());
      const platform::Variant value = visible[std::size_t(i)]->GetValue(Context);
      // NULLs are stored as field nulls, and every other value is assigned through SetValue.
      if (value.isNull())
        field->SetFieldToNull();
      else
        field->SetValue(value, false, false);
    }
    // A post the engine refuses raises its code, ending the loop and rolling back every row
    // already copied.
    nxsqlCheckResult(FT->PostNoDefaults());
    ++RowsAffected;
  }
}
