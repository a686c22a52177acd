// The metatables of what a database can execute besides tables: #FUNCTIONS,
// #PROCEDURES, #VIEWS, #TRIGGERS, #PROCEDURE_ARGUMENTS,
// #FUNCTION_ARGUMENTS, #ASSEMBLIES and #ASSEMBLYFUNCTIONS. Names,
// descriptions and sources come from the database's routine dictionary, read
// under its lock (released before the next row, so a routine dropped meanwhile
// gives an empty description and a NULL source); argument lists and trigger
// details come from the stored nodes. Part of nxsqlProxies: include
// nxsqlProxies.h, not this header.
//
// Ownership: each metatable owns the node of its current routine.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlProxiesMeta.h"

class TnxBaseSqlFunctionResolver;
class TnxBaseSqlFunction;

enum TnxSqlTriggerType : std::uint8_t { ttBefore, ttAfter };
enum TnxSqlTriggerEvent : std::uint8_t { tiInsert, tiUpdate, tiDelete };

// What the metatables read of a stored procedure node (TnxSqlCREATEPROC).
class InxSqlProcedureDefinition {
 public:
  virtual std::int32_t ProcParmCount() const = 0;
  virtual TnxSqlParmDef* GetParm(std::int32_t Index) const = 0;

 protected:
  ~InxSqlProcedureDefinition() = default;
};

// What the metatables read of a stored trigger node (TnxSqlCREATETRIGGER).
class InxSqlTriggerDefinition {
 public:
  virtual TnxSqlTriggerType TriggerType() const = 0;
  virtual bool HasTriggerEvent(TnxSqlTriggerEvent aEvent) const = 0;
  // The WHEN condition, nil without one.
  virtual TnxSqlNode* TriggerCond() const = 0;
  // The column list of UPDATE OF, nil without one.
  virtual TnxSqlNode* UpdateColumnList() const = 0;
  virtual nxString NewAliasStr() const = 0;
  virtual nxString OldAliasStr() const = 0;

 protected:
  ~InxSqlTriggerDefinition() = default;
};

// The SQL type name of a parameter or result: for the string types the
// varying form unless aDecimals marks the fixed one.
nxString nxSqlRoutineTypeName(TnxFieldType aType, std::int32_t aDecimals);
// "IN", "OUT" or "INOUT".
nxString nxSqlParmModeName(TnxSqlParmMode aMode);
// The type text of a function's result row.
nxString nxSqlFunctionResultTypeName(TnxSqlAbstractFunc& aFunc);
// "INSERT ", "UPDATE ", "DELETE " for the events present, in that order.
nxString nxSqlTriggerEventsText(const InxSqlTriggerDefinition& aTrigger);
// SQL text without leading and trailing blanks and control characters.
nxString nxSqlTrimmedText(const nxString& aText);

// ---- The routine lists: one table-driven metatable ----------------------------

// What sets one routine list apart (its name, its columns with their values,
// the dictionary list it walks); the kinds are tables of the implementation.
struct TnxSqlRoutineListKind;

// A metatable with one row per name of a routine list of the dictionary, in
// list order (#FUNCTIONS, #PROCEDURES, #VIEWS, #TRIGGERS). First fetches a
// fresh list under the dictionary lock; each column's value is its kind's
// function of the current name; past the list every column is NULL.
class TnxSqlDicTableRoutineList : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  bool FirstRow() override;
  bool NextRow() override;
  const std::vector<nxString>& RoutineNames();
  // The value of column aColumn at the current row.
  platform::Variant ColumnValue(std::int32_t aColumn);
  std::int32_t RecIX = 0;

 protected:
  TnxSqlDicTableRoutineList(TnxSqlDatabaseProxy* aDataBase, const TnxSqlRoutineListKind& aKind);
  // The row at RecIX is entered / is left (before a move or a new list).
  virtual void RowEntered() {}
  virtual void RowLeft() {}

 private:
  std::vector<nxString>& Names();
  const TnxSqlRoutineListKind& rlKind;
};

// A column of a routine list: its value comes from the table's kind.
class TnxSqlDicFieldRoutine : public TnxSqlDicField {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDicField::TnxSqlDicField;
  void InnerGetValue(platform::Variant& Value) override;
};

#define NX_SQL_DIC_ROUTINE_FIELD_CLASS(Cls, Base)          \
  class Cls : public Base {                                \
    PL_CLASS_INFO_DECL()                                   \
   public:                                                 \
    using Base::Base;                                      \
    void InnerGetValue(platform::Variant& Value) override; \
  };
#define NX_SQL_DIC_ROUTINE_LIST_FIELD_CLASS(Cls) \
  class Cls : public TnxSqlDicFieldRoutine {     \
    PL_CLASS_INFO_DECL()                         \
   public:                                       \
    using TnxSqlDicFieldRoutine::TnxSqlDicFieldRoutine; \
  };

NX_SQL_DIC_ROUTINE_LIST_FIELD_CLASS(TnxSqlDicFieldFunction)
NX_SQL_DIC_ROUTINE_LIST_FIELD_CLASS(TnxSqlDicFieldProcedure)
NX_SQL_DIC_ROUTINE_LIST_FIELD_CLASS(TnxSqlDicFieldView)
NX_SQL_DIC_ROUTINE_LIST_FIELD_CLASS(TnxSqlDicFieldTrigger)
NX_SQL_DIC_ROUTINE_FIELD_CLASS(TnxSqlDicFieldProcedureArg, TnxSqlDicField)
NX_SQL_DIC_ROUTINE_FIELD_CLASS(TnxSqlDicFieldFunctionArg, TnxSqlDicField)
NX_SQL_DIC_ROUTINE_FIELD_CLASS(TnxSqlDicFieldAssembly, TnxSqlDicField)
NX_SQL_DIC_ROUTINE_FIELD_CLASS(TnxSqlDicFieldAssemblyFunctions, TnxSqlDicField)

// #FUNCTIONS: the stored functions (FunctionList).
class TnxSqlDicTableFunctions : public TnxSqlDicTableRoutineList {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableFunctions(TnxSqlDatabaseProxy* aDataBase);
};

// #PROCEDURES: the stored procedures (ProcedureList).
class TnxSqlDicTableProcedures : public TnxSqlDicTableRoutineList {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableProcedures(TnxSqlDatabaseProxy* aDataBase);
};

// #VIEWS: the views (ViewList).
class TnxSqlDicTableViews : public TnxSqlDicTableRoutineList {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableViews(TnxSqlDatabaseProxy* aDataBase);
};

// #TRIGGERS: the triggers (TriggerList); each row's node is read from the
// stream when the row is entered.
class TnxSqlDicTableTriggers : public TnxSqlDicTableRoutineList {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableTriggers(TnxSqlDatabaseProxy* aDataBase);
  ~TnxSqlDicTableTriggers() override;
  TnxOwned<TnxSqlNode> CurTrig;
  const InxSqlTriggerDefinition* CurTrigDefinition() const;

 protected:
  void RowEntered() override;
  void RowLeft() override { CurTrig.reset(); }
};

// #PROCEDURE_ARGUMENTS: one row per parameter of each procedure that has any.
class TnxSqlDicTableProcedureArgs : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  const std::vector<nxString>& RoutineNames() const { return ProcedureList; }
  TnxSqlDicTableProcedureArgs(TnxSqlDatabaseProxy* aDataBase);
  ~TnxSqlDicTableProcedureArgs() override;
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t SPIX = 0;
  std::int32_t ArgIX = 0;
  TnxOwned<TnxSqlCREATE> CurProc;
  const InxSqlProcedureDefinition* CurProcDefinition() const;

 private:
  // Loads procedures from SPIX on until one has parameters.
  bool LoadWithParms();
};

// #FUNCTION_ARGUMENTS: per function a result row, then one row per argument.
class TnxSqlDicTableFunctionArgs : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  const std::vector<nxString>& RoutineNames() const { return FunctionList; }
  TnxSqlDicTableFunctionArgs(TnxSqlDatabaseProxy* aDataBase);
  ~TnxSqlDicTableFunctionArgs() override;
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t SFIX = 0;
  std::int32_t ArgIX = -1;
  TnxOwned<TnxSqlAbstractFunc> CurFunc;
};

// #ASSEMBLIES: the function libraries of the database's resolver hub.
class TnxSqlDicTableAssemblies : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableAssemblies(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t RecIX = 0;
  std::vector<std::pair<nxString, TnxBaseSqlFunctionResolver*>> FAssemblyList;
};

// #ASSEMBLYFUNCTIONS: every function of each library.
class TnxSqlDicTableAssemblyFunctions : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableAssemblyFunctions(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t RecIX = 0;
  std::vector<std::pair<nxString, TnxBaseSqlFunction*>> FAssemblyList;
  nxString FAssemblyName;
};
