/*
 * Implements CREATE TRIGGER and DROP TRIGGER. CREATE checks that its target table can be opened
 * exclusively, records the caller's string-literal locale, and stores the node through the
 * database's trigger resolver. Each later firing calls ExecuteBody on that stored node.
 * ExecuteBody builds a fresh context, places OLD and NEW pseudo-table proxies over the firing
 * cursor into FOldProxy and FNewProxy for BindColumn to resolve against, then runs the block if
 * ShouldRun agrees. DROP looks the trigger up under the dictionary lock, holds the target table
 * exclusively while it exists, and deletes the trigger.
 */
#include "nxsqlPSMTrigger.h"

#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlPSMBlock.h"
#include "nxsqlPSMInt.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExp.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATETRIGGER, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDROPTRIGGER, TnxSqlDROP)

namespace {

// This is written first in every trigger stream. LoadFromStream keeps it in StreamVersion but
// never compares it against anything.
constexpr std::int32_t kTriggerStreamVersion = 47501;

// The column names of an UPDATE OF list.
nxString trgColumnName(TnxSqlNode* aItem) {
  // An UPDATE OF item that is an insert item gives its column name. Any other node falls back to
  // its SQL text as the name.
  if (auto* column = platform::objectAs<TnxSqlInsertItem>(aItem)) return column->ColumnNameStr();
  return aItem->ToString();
}

// A column changed: exactly one side NULL, or both set and different.
bool trgColumnChanged(TnxSqlFieldProxy* aOld, TnxSqlFieldProxy* aNew) {
  const bool oldNull = aOld->IsNull();
  const bool newNull = aNew->IsNull();
  // NULL counts as a value here. Two NULLs are unchanged, while NULL to 5 or 5 to NULL is changed.
  // With both sides set, the values are compared, so 5 to 5 is unchanged.
  if (oldNull || newNull) return oldNull != newNull;
  return aOld->GetValue() != aNew->GetValue();
}

// Any engine action other than insert, modify or delete maps to taNone.
TnxSqlTriggerAction trgAction(TnxEngineAction aAction) {
  switch (aAction) {
    case eaRecordInsert: return taInserting;
    case eaRecordModify: return taUpdating;
    case eaRecordDelete: return taDeleting;
    default: return taNone;
  }
}

// One pseudo table of a run: a proxy over the firing cursor, the caller's
// record buffer swapped in when one is given. The record buffer and the
// cursor go back on every exit; the proxy is freed and the slot cleared.
class TrgPseudoTable {
 public:
  // Putting the proxy into the node's slot is what lets BindColumn see it. When a record is given,
  // the proxy's own buffer is kept so the destructor can swap it back.
  TrgPseudoTable(TnxSqlTableProxy*& aSlot, TnxSqlTableProxy* aProxy, std::uint8_t* aRecord) : FSlot(aSlot) {
    FSlot = aProxy;
    if (aRecord) {
      FOwnBuffer = aProxy->SwapRecordBuffer(aRecord);
      FSwapped = true;
    }
  }
  ~TrgPseudoTable() {
    // The slot is cleared before the proxy is freed. A later OLD or NEW reference therefore raises
    // the invalid-use error in BindColumn rather than reaching a freed proxy.
    TnxSqlTableProxy* proxy = std::exchange(FSlot, nullptr);
    if (!proxy) return;
    if (FSwapped) proxy->SwapRecordBuffer(FOwnBuffer);
    proxy->ReleaseCursor();
    platform::TObject::free(proxy);
  }
  TrgPseudoTable(const TrgPseudoTable&) = delete;
  TrgPseudoTable& operator=(const TrgPseudoTable&) = delete;

 private:
  // This refers to a member of the trigger node, so a guard must not outlive that node.
  TnxSqlTableProxy*& FSlot;
  std::uint8_t* FOwnBuffer = nullptr;
  bool FSwapped = false;
};

}  // namespace

// ---------------------------------------------------------------- CREATE TRIGGER

TnxSqlCREATETRIGGER::~TnxSqlCREATETRIGGER() = default;

void TnxSqlCREATETRIGGER::SetBlock(TnxSqlStatementBlock* aBlock) { FBlock.reset(aBlock); }
void TnxSqlCREATETRIGGER::SetUpdateColumnList(TnxSqlNodeList* aList) { FUpdateColumnList.reset(aList); }
void TnxSqlCREATETRIGGER::SetTriggerCond(TnxSqlCondExp* aCond) { FTriggerCond.reset(aCond); }
TnxSqlNode* TnxSqlCREATETRIGGER::TriggerCond() const { return FTriggerCond.get(); }
TnxSqlNode* TnxSqlCREATETRIGGER::UpdateColumnList() const { return FUpdateColumnList.get(); }

// A qualifier matches OLD or NEW by the declared alias, when one is set, or by the plain word;
// both compare ASCII case-insensitively. With alias O, both O.x and OLD.x resolve to the old row.
TnxSqlFieldProxy* TnxSqlCREATETRIGGER::BindColumn(TnxSqlContext*, bool, const nxString&, const nxString& TableName,
                                                  const nxString& ColumnName, const nxString& SourceLoc,
                                                  TnxSqlNode*, TnxSqlBindingStyle, bool&, bool MustSucceed) {
  auto names = [&TableName](const TnxSqlNameRef& aAlias, const char16_t* aWord) {
    return (!aAlias.Get().empty() && platform::sameTextAscii(TableName, aAlias.Get())) ||
           platform::sameTextAscii(TableName, aWord);
  };
  if (names(FOldAlias, u"OLD")) {
    if (!FOldProxy) throw EnxSqlPSMException(u"Invalid use of OLD. pseudo-table prefix.");
    return FOldProxy->FieldByName(ColumnName);
  }
  if (names(FNewAlias, u"NEW")) {
    if (!FNewProxy) throw EnxSqlPSMException(u"Invalid use of trigger pseudo-table prefix.");
    return FNewProxy->FieldByName(ColumnName);
  }
  // When no match is found and the bind is optional, null is returned so another node may resolve
  // the column.
  if (!MustSucceed) return nullptr;
  if (TableName.empty()) throw EnxSqlPSMException(u"Unknown column %s", {ColumnName + SourceLoc});
  throw EnxInternalSQLException(u"No node could resolve the column name %s.%s %s", {TableName, ColumnName, SourceLoc});
}

// All three of Assign, Clone and Equals raise "Method not implemented:" for trigger definitions.
void TnxSqlCREATETRIGGER::Assign(const TnxSqlNode&) { StatementError(u"Method not implemented:"); }
TnxSqlNode* TnxSqlCREATETRIGGER::Clone(TnxSqlNode*) const { StatementError(u"Method not implemented:"); }
bool TnxSqlCREATETRIGGER::Equals(const TnxSqlNode*) const { StatementError(u"Method not implemented:"); }

// The field order here must match LoadFromStream exactly. A locale of 0 means no stored locale. An
// empty database name is replaced by the proxy's default database when a proxy is set.
void TnxSqlCREATETRIGGER::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(kTriggerStreamVersion);
  Stream.WriteInt(FDefaultStringLocale ? std::int32_t(FDefaultStringLocale->Locale()) : 0);
  Stream.WriteLString(FTriggerName.Get());
  nxString database = FDatabaseName.Get();
  if (database.empty() && Database()) database = Database()->DefaultDatabaseStr();
  Stream.WriteLString(database);
  Stream.WriteLString(FTargetTable.Get());
  Stream.WriteWString(FDescription.Get());
  Stream.WriteInt(FTriggerIntercept);
  Stream.WriteInt(std::int32_t(FTriggerType));
  Stream.WriteNode(FBlock.get());
  Stream.WriteWString(FSource);
  Stream.WriteNodeOpt(FUpdateColumnList.get());
  Stream.WriteLString(FOldAlias.Get());
  Stream.WriteLString(FNewAlias.Get());
  Stream.WriteNodeOpt(FTriggerCond.get());
}

// Only version 2 streams or later carry the locale. A stored 0 leaves FDefaultStringLocale as it
// was.
void TnxSqlCREATETRIGGER::LoadFromStream(TnxSqlPSMReader& Stream) {
  StreamVersion = Stream.ReadInt();
  if (Stream.Version() >= 2) {
    if (const std::int32_t locale = Stream.ReadInt(); locale != 0) {
      FDefaultStringLocale.reset(platform::create<TnxLocaleDescriptor>(nullptr));
      FDefaultStringLocale->SetLocale(std::uint32_t(locale));
    }
  }
  FTriggerName.Set(Stream.ReadLString());
  FDatabaseName.Set(Stream.ReadLString());
  FTargetTable.Set(Stream.ReadLString());
  FDescription.Set(Stream.ReadWString());
  const std::int32_t intercept = Stream.ReadInt();
  // The event value is range-checked to 0..7 before it is narrowed to a byte.
  if (intercept < 0 || intercept > 7) throw EnxInternalSQLException(u"Invalid node stream: trigger events");
  FTriggerIntercept = std::uint8_t(intercept);
  const std::int32_t type = Stream.ReadInt();
  if (type != ttBefore && type != ttAfter) throw EnxInternalSQLException(u"Invalid node stream: trigger type");
  FTriggerType = TnxSqlTriggerType(type);
  // A node of the wrong class is freed before the throw, so nothing leaks. A null node passes
  // through unchanged, which is what the optional nodes need.
  auto checked = [](TnxSqlNode* aNode, const platform::ClassInfo& aClass) {
    if (aNode && !aNode->inheritsFrom(aClass)) {
      platform::TObject::free(aNode);
      throw EnxInternalSQLException(u"Invalid node stream: unexpected node class");
    }
    return aNode;
  };
  FBlock.reset(static_cast<TnxSqlStatementBlock*>(
      checked(Stream.ReadNode(this), TnxSqlStatementBlock::staticClassInfo())));
  FSource = Stream.ReadWString();
  FUpdateColumnList.reset(
      static_cast<TnxSqlNodeList*>(checked(Stream.ReadNodeOpt(this), TnxSqlNodeList::staticClassInfo())));
  FOldAlias.Set(Stream.ReadLString());
  FNewAlias.Set(Stream.ReadLString());
  FTriggerCond.reset(static_cast<TnxSqlCondExp*>(checked(Stream.ReadNodeOpt(this), TnxSqlCondExp::staticClassInfo())));
}

nxString TnxSqlCREATETRIGGER::ToString() const {
  nxString s = u"CREATE TRIGGER ";
  if (const nxString db = FDatabaseName.Get(); !db.empty()) s += db + u".";
  s += FTriggerName.Get();
  s += FTriggerType == ttAfter ? u" AFTER " : u" BEFORE";
  if (HasTriggerEvent(tiInsert)) s += u" INSERT ";
  if (HasTriggerEvent(tiUpdate)) s += u" UPDATE ";
  if (HasTriggerEvent(tiDelete)) s += u" DELETE ";
  s += u" ON " + FTargetTable.Get() + u" ";
  if (FTriggerCond) s += u" WHEN (" + FTriggerCond->ToString() + u") ";
  if (FBlock) s += FBlock->ToString();
  return s;
}

void TnxSqlCREATETRIGGER::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FBlock) FBlock->Traverse(Callback, UserData, IncludeNested);
}

// Only table references inside the body count, and a reference to the trigger's own target table
// never counts. For a trigger on Orders whose body reads Orders and Items, RefersTo("Items") is
// true and RefersTo("Orders") is false.
bool TnxSqlCREATETRIGGER::RefersTo(const nxString& aTableName) {
  if (!FBlock) return false;
  const nxString target = FTargetTable.Get();
  bool referenced = false;
  FBlock->Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* ref = platform::objectAs<TnxSqlTableRef>(aNode))
          if (platform::sameTextAscii(ref->TablenameStr(), aTableName) &&
              !platform::sameTextAscii(ref->TablenameStr(), target))
            referenced = true;
      },
      nullptr, true);
  return referenced;
}

// A column is referenced either through the body or through the UPDATE OF list. The list only
// counts when aTableName is the trigger's target table.
bool TnxSqlCREATETRIGGER::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  if (FBlock && FBlock->RefersTo2(aTableName, aColumnName)) return true;
  if (!FUpdateColumnList || !platform::sameTextAscii(aTableName, FTargetTable.Get())) return false;
  for (std::int32_t i = 0; i < FUpdateColumnList->Count(); ++i)
    if (platform::sameTextAscii(trgColumnName(FUpdateColumnList->GetItem(i)), aColumnName)) return true;
  return false;
}

bool TnxSqlCREATETRIGGER::Simplify(TnxSqlContext* Context) { return FBlock && FBlock->Simplify(Context); }
void TnxSqlCREATETRIGGER::Unbind() {
  if (FBlock) FBlock->Unbind();
}

// The table is first opened shared so that a missing or unopenable table raises the plain open
// error. That handle is released before the exclusive open is tried.
TnxResult TnxSqlCREATETRIGGER::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                       std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"CREATE TRIGGER");
  TnxSqlDatabaseProxy& database = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  const nxString table = FTargetTable.Get();
  TnxOwned<TnxSqlTableProxy> shared(
      database.TableByName(nxString(), table, nxString(), somWriteShared, false, nxString()));
  if (!shared) ErrorUnableToOpenTable(table, nxString());
  shared.reset();
  // Held to the end: nobody else uses the table while its trigger is stored.
  TnxOwned<TnxSqlTableProxy> exclusive(
      database.TableByName(nxString(), table, nxString(), somWriteExclusive, false, nxString()));
  if (!exclusive) {
    const nxString text = u"Unable to obtain exclusive access to table: \"" + table + u"\"" + TableNameLocationStr();
    nxSqlRaiseTableOpenCause(u"Error in statement: " + text);
    StatementError(text);
  }
  // A table is treated as temporary when the proxy reports it or when its name starts with '#'.
  if (exclusive->IsTemp() || (!table.empty() && table[0] == u'#'))
    throw EnxInternalSQLException(u"Triggers on temporary tables are not supported");
  // The stored locale is reset first, so running again from a context without a locale stores
  // none.
  FDefaultStringLocale.reset();
  if (TnxLocaleDescriptor* locale = Context ? Context->DefaultStringLiteralLocale() : nullptr) {
    FDefaultStringLocale.reset(platform::create<TnxLocaleDescriptor>(nullptr));
    FDefaultStringLocale->SetLocale(locale->Locale());
  }
  TnxSqlPSMDictionary* dictionary = database.PsmDictionary();
  if (!dictionary || !dictionary->TriggerResolver())
    throw EnxInternalSQLException(u"No trigger table is available for this database");
  // A stored trigger names its database even when the statement did not.
  if (!Database()) SetDatabase(&database);
  dictionary->TriggerResolver()->StoreTrigger(&database, FTriggerName.Get(), IsAlter, this, FSource,
                                              FDescription.Get(), table);
  return 0;
}

// During an update with an UPDATE OF list, the body runs only if at least one listed column
// changed; the loop stops at the first change. For UPDATE OF a, b with a unchanged and b going 1
// to 2, the check passes. The WHEN condition must then be exactly true; false or unknown skips the
// body.
bool TnxSqlCREATETRIGGER::ShouldRun(TnxSqlContext& aContext) {
  if (aContext.TriggerAction() == taUpdating && FUpdateColumnList) {
    bool changed = false;
    for (std::int32_t i = 0; i < FUpdateColumnList->Count() && !changed; ++i) {
      const nxString column = trgColumnName(FUpdateColumnList->GetItem(i));
      TnxSqlFieldProxy* oldField = FOldProxy->FieldByName(column);
      TnxSqlFieldProxy* newField = FNewProxy->FieldByName(column);
      // A listed column that is missing from either pseudo-table raises an unknown-column error.
      if (!oldField || !newField) ErrorUnknownColumn(column);
      changed = trgColumnChanged(oldField, newField);
    }
    if (!changed) return false;
  }
  return !FTriggerCond || FTriggerCond->AsBoolean(&aContext) == tsbTrue;
}

// The context uses the node's database proxy and the stored locale; the locale argument is
// ignored. OLD is always read-only, and NEW is writable only for BEFORE triggers. Destruction runs
// in reverse order of declaration. Cleanup therefore unbinds and pops the scope first, then NEW
// and OLD restore their buffers and free their proxies, and the context is freed last.
TnxResult TnxSqlCREATETRIGGER::ExecuteBody(TnxSqlAbstractCursor* Cursor, std::uint8_t* NewRecord,
                                           std::uint8_t* OldRecord, TnxEngineAction aAction,
                                           TnxLocaleDescriptor*) {
  // The stored locale governs, not the caller's.
  TnxSqlDatabaseProxy* database = Database();
  TnxOwned<TnxSqlContext> context(
      platform::create<TnxSqlContext>(database, platform::now(), FDefaultStringLocale.get()));
  context->SetTriggerAction(trgAction(aAction));
  const nxString oldName = FOldAlias.Get().empty() ? nxString(u"OLD") : FOldAlias.Get();
  const nxString newName = FNewAlias.Get().empty() ? nxString(u"NEW") : FNewAlias.Get();
  auto* oldProxy =
      platform::create<TnxSqlTableProxyForTriggers>(database, Cursor, oldName, nxString(), somReadOnly, false);
  oldProxy->SetIsOld(true);
  oldProxy->SetIsReadOnly(true);
  TrgPseudoTable oldRow(FOldProxy, oldProxy, OldRecord);
  auto* newProxy =
      platform::create<TnxSqlTableProxyForTriggers>(database, Cursor, newName, nxString(), somWriteShared, false);
  newProxy->SetIsReadOnly(FTriggerType == ttAfter);
  TrgPseudoTable newRow(FNewProxy, newProxy, NewRecord);

  TnxSqlExecScope scope(estMainBlock);
  context->PushExecScope(scope);
  struct Cleanup {
    TnxSqlCREATETRIGGER& Trigger;
    TnxSqlContext& Context;
    TnxAbstractCursor* Returned = nullptr;
    ~Cleanup() {
      if (Trigger.FBlock) Trigger.FBlock->Unbind();
      if (Trigger.FTriggerCond) Trigger.FTriggerCond->Unbind();
      Context.PopExecScope(false);
      if (Returned) TnxAbstractServerObject::Free(Returned);
    }
  } cleanup{*this, *context};
  // The pseudo-table proxies are new on every call. Any binding left over from an earlier row
  // would point at freed proxies, so it is dropped before ShouldRun binds again.
  if (FBlock) FBlock->Unbind();
  if (FTriggerCond) FTriggerCond->Unbind();
  // A trigger with no body, or one that ShouldRun rejects, answers 0, and the Cleanup guard still
  // runs.
  if (!FBlock || !ShouldRun(*context)) return 0;
  // The locals are collected from the block once per node and then reused on every firing.
  if (!FLocalsBuilt) {
    FLocals = nxsqlPSMCollectLocals(FBlock.get());
    FLocalsBuilt = true;
  }
  context->DefineLocals(FLocals);
  bool live = false;
  std::int32_t recordsRead = 0;
  std::int32_t rowsAffected = 0;
  // Any cursor the block hands back is freed by Cleanup, and only the block's result code reaches
  // the caller.
  return FBlock->Execute(context.get(), live, cleanup.Returned, recordsRead, rowsAffected);
}

// ---------------------------------------------------------------- DROP TRIGGER

void TnxSqlDROPTRIGGER::Assign(const TnxSqlNode& Source) {
  // A source that is not a DROP TRIGGER node raises a not-compatible error before anything is
  // copied.
  const auto* s = platform::objectAs<TnxSqlDROPTRIGGER>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlDROP::Assign(Source);
  FCheckExists = s->FCheckExists;
  FTriggerName = s->FTriggerName;
  FDatabaseName = s->FDatabaseName;
}
TnxSqlNode* TnxSqlDROPTRIGGER::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }
bool TnxSqlDROPTRIGGER::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlDROPTRIGGER>(ANode);
  return o && FCheckExists == o->FCheckExists && platform::sameTextAscii(FTriggerName.Get(), o->FTriggerName.Get()) &&
         platform::sameTextAscii(FDatabaseName.Get(), o->FDatabaseName.Get());
}
// The fields are written as name, database, then IF EXISTS, the same order LoadFromStream reads
// them.
void TnxSqlDROPTRIGGER::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(FTriggerName.Get());
  Stream.WriteLString(FDatabaseName.Get());
  Stream.WriteBool(FCheckExists);
}
void TnxSqlDROPTRIGGER::LoadFromStream(TnxSqlPSMReader& Stream) {
  FTriggerName.Set(Stream.ReadLString());
  FDatabaseName.Set(Stream.ReadLString());
  FCheckExists = Stream.ReadBool();
}
// The text includes neither the database name nor IF EXISTS.
nxString TnxSqlDROPTRIGGER::ToString() const { return u"DROP TRIGGER " + FTriggerName.Get(); }

// The dictionary lock is held until the function returns. An unknown trigger with IF EXISTS
// answers 0 without raising. When the target table still exists, it is held exclusively until
// return while the trigger is deleted. When the table is gone, the trigger is deleted with no
// table held.
TnxResult TnxSqlDROPTRIGGER::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                     std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"DROP TRIGGER");
  TnxSqlDatabaseProxy& database = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  TnxSqlPSMDictionary* dictionary = database.PsmDictionary();
  if (!dictionary || !dictionary->TriggerResolver())
    throw EnxInternalSQLException(u"No trigger table is available for this database");
  TnxSqlPSMLock lock(*dictionary);
  const nxString name = FTriggerName.Get();
  nxString target, description, source;
  if (!dictionary->TriggerQueryInfo(name, target, description, source)) {
    if (FCheckExists) return 0;
    throw EnxSqlPSMException(u"Unknown trigger:%s", {name});
  }
  TnxOwned<TnxSqlTableProxy> exclusive;
  if (database.TableExists(target, nxString())) {
    exclusive.reset(database.TableByName(nxString(), target, nxString(), somWriteExclusive, false, nxString()));
    if (!exclusive) ErrorUnableToOpenTable(target, nxString());
  }
  dictionary->TriggerResolver()->DeleteTrigger(&database, name);
  return 0;
}
