// Shared by the files of the schema-definition module.
#pragma once

#include <vector>

#include "nxsqlBaseBlock.h"
#include "nxsqlBaseStream.h"
#include "nxsqlDataDef.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"


// A new node of class T under AParent holding a copy of aSource.
template <class T>
T* nxsqlDataDefClone(const T& aSource, TnxSqlNode* AParent) {
  return nxSqlNewCopy(aSource, AParent);
}

// A clone of an optional node of class T (null stays null).
template <class T>
T* nxsqlDataDefCloneOpt(const T* aSource, TnxSqlNode* AParent) {
  if (!aSource) return nullptr;
  TnxSqlNode* n = aSource->Clone(AParent);
  return static_cast<T*>(n);
}

// Reads a node (an optional one: its presence flag first) and checks its
// class; a stored node of another class raises.
template <class T>
T* nxsqlDataDefChecked(TnxSqlNode* aNode) {
  if (aNode && !aNode->is<T>()) {
    platform::TObject::free(aNode);
    throw EnxInternalSQLException(u"Invalid node stream: unexpected node class");
  }
  return static_cast<T*>(aNode);
}
template <class T>
T* nxsqlDataDefReadNodeOpt(TnxSqlPSMReader& aStream, TnxSqlNode* AOwner) {
  return nxsqlDataDefChecked<T>(aStream.ReadNodeOpt(AOwner));
}
template <class T>
T* nxsqlDataDefReadNode(TnxSqlPSMReader& aStream, TnxSqlNode* AOwner) {
  return nxsqlDataDefChecked<T>(aStream.ReadNode(AOwner));
}

// Opens aTable of aDatabase with aMode; null when it cannot be opened.
TnxOwned<TnxSqlTableProxy> nxsqlDataDefOpen(TnxSqlDatabaseProxy& aDatabase, const nxString& aTable,
                                            TnxSqlOpenmode aMode);
// The same, raising the unable-to-open-table error at aName's token.
TnxOwned<TnxSqlTableProxy> nxsqlDataDefOpenOrFail(TnxSqlDatabaseProxy& aDatabase, const TnxSqlNameRef& aName,
                                                  TnxSqlOpenmode aMode);

// The routine-dictionary dependency tests of a table (aColumn empty) or a
// column: the name of the trigger, function, procedure or view (tested in
// that order) that refers to it, with its kind; false when none does.
enum TnxSqlDependencyKind : std::uint8_t { dkTrigger, dkFunction, dkProcedure, dkView };
bool nxsqlDataDefRoutineRefersTo(TnxSqlDatabaseProxy& aDatabase, const nxString& aTable, const nxString& aColumn,
                                 TnxSqlDependencyKind& aKind, nxString& aName);
// "trigger", "user-defined function", "stored procedure" or "view".
const char16_t* nxsqlDataDefKindText(TnxSqlDependencyKind aKind);

// The referenced table named inside a foreign-key detail index name: the
// text after the first "$" at or after the 29th character.
nxString nxsqlDataDefDetailIndexTable(const nxString& aIndexName);

inline constexpr char16_t kSqlForeignKeyDetailIndex[] = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";
inline constexpr char16_t kSqlPrimaryKeyIndex[] = u"$SQL$PRIMARYKEY$INDEX#";
inline constexpr char16_t kSqlUniqueKeyIndex[] = u"$SQL$UNIQUE$INDEX#";
inline constexpr char16_t kSqlSequentialIndex[] = u"Sequential Access Index";


