// Stored routines: CREATE [OR ALTER] FUNCTION and PROCEDURE, the call of a
// procedure (CALL) or of a stored function as a statement, and DROP
// ROUTINE/PROCEDURE/FUNCTION. A family of the routine and procedural
// statement module nxsqlPSM.
//
// One node class is both the CREATE statement and the callable routine: the
// stored-procedure resolver reads the stored node back and the caller owns
// that copy. Every run makes a fresh execution context whose locals are the
// parameters, the body's DECLAREs and, for a function, "$$RESULT$$"; the
// locals list (names and definitions only) is built on the first run.
//
// Node streams (after the node header):
//   function (version 1): int32 47501; LString name; WString description;
//     int32 n, n x (LString name, int32 type, size, decimals, LString
//     character set, collation, int32 locale, code page); int32 result
//     type, size, decimals; optional block, optional value expression,
//     optional query; WString source; int32 null-call, access; Bool
//     deterministic.
//   procedure (version 2): int32 47501; int32 default string-literal
//     locale (version 2 only); LString name; WString description; int32 n,
//     n x (LString name, int32 type, size, decimals, mode, LString character
//     set, collation, int32 locale, code page); the body (optional: a
//     routine without a body fails when called); WString source; int32
//     null-call, access.
//   call: LString database, LString name, int32 n, n argument nodes, Bool
//     function-call form.
//   drop routine: LString database, LString name, Bool IF EXISTS, Bool
//     RESTRICT (a loaded one acts as DROP ROUTINE).
//
// Thread safety: CREATE and DROP hold the routine dictionary's lock; runs
// happen on the caller's thread, without that lock.
#pragma once

#include <cstdint>
#include <vector>

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlDataDef.h"
#include "nxsqlProxiesMetaRoutines.h"
#include "nxsqlTableExpValues.h"

class TnxSqlCondExp;
class TnxSqlSimpleExpression;
class TnxSqlTableProxy;
class TnxSqlPSMDictionary;
class TnxLocaleDescriptor;

inline constexpr std::int32_t kNxSqlRoutineStreamVersion = 47501;

class TnxSqlCREATEFUNC : public TnxSqlAbstractFunc {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlCREATEFUNC(TnxSqlNode* AParent);
  ~TnxSqlCREATEFUNC() override;

  // Appends an IN parameter; a name already used (any case) raises
  // "Duplicate name in parameter list:"%s" %s".
  void AddParam(const nxString& ParamName, TnxFieldType DataType, std::int32_t DecimalPlaces, std::int32_t Size,
                const nxString& CharacterSet, std::int32_t CodePage, const nxString& CollationName,
                std::int32_t Locale, TnxSqlDefaultType aDefaultType, TnxSqlNode* aDefaultValue);
  // Frees the body, parameters, locals and result table; zeroes the rest.
  void Clear();

  TnxSqlStatementBlock* Block() const { return FBlock.get(); }
  void SetBlock(TnxSqlStatementBlock* aBlock);
  TnxSqlCondExp* ValueExp() const { return FValueExp.get(); }
  void SetValueExp(TnxSqlCondExp* aExp);
  TnxSqlRootNode* Select() const { return FSelect.get(); }
  void SetSelect(TnxSqlRootNode* aSelect);
  bool IsTableFunction() const { return FIsTableFunction; }
  void SetIsTableFunction(bool aValue) { FIsTableFunction = aValue; }
  const nxString& Source() const { return FSource; }
  void SetSource(const nxString& aValue) { FSource = aValue; }
  TnxSqlRoutineCharacteristics& Characteristics() { return FCharacteristics; }
  const TnxSqlRoutineCharacteristics& Characteristics() const { return FCharacteristics; }
  nxString DatabaseNameStr() const;
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.Tok = aToken; }
  void SetDatabaseNameStr(const nxString& aValue);
  void SetIntrinsic(bool aValue) { FIntrinsic = aValue; }
  std::int32_t StreamVersion = 0;

  // ---- as a function
  std::int32_t GetArgCount() override { return ParmDefCount(); }
  bool IsDeterministic() override { return FCharacteristics.IsDeterministic; }
  platform::Variant GetValue(InxTypedVariantList* Args, platform::TObject* Owner, TnxSqlContext* Context) override;
  bool ModifiesData() const override { return FCharacteristics.SqlAccess == saModifiesData; }
  bool ReturnsTable() const override;
  bool Intrinsic() const override { return FIntrinsic; }
  TnxOwned<TnxSqlTableProxy> GetResultTable(TnxSqlContext* Context, InxVariantList* Args) override;
  // The function run as a statement: the body's result code; a scalar
  // function runs and answers 0 (its value is no result code).
  TnxResult ExecuteBody(TnxSqlContext* Context, InxVariantList* Args, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                        std::int32_t& RecordsRead, std::int32_t& RowsAffected);

  // ---- node protocol
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  void BuildLocals();
  void CheckBody();
  // Keeps the body's binding, plans and result tables for this call when
  // they were made under the present schema generation and these
  // databases (the parameters' types are the routine's own); else unbinds
  // it. Returns the generation the call runs under.
  std::uint64_t KeepOrUnbindBody(TnxSqlDatabaseProxy* aOwn, TnxSqlDatabaseProxy* aCaller);
  void ForgetBody();

  TnxOwned<TnxSqlCondExp> FValueExp;
  TnxOwned<TnxSqlStatementBlock> FBlock;
  std::vector<TnxSqlLocalItem> FLocals;
  bool FLocalsBuilt = false;
  TnxOwned<TnxSqlParmDef> FResultDef;
  bool FIsTableFunction = false;
  nxString FSource;
  TnxOwned<TnxSqlRootNode> FSelect;
  TnxSqlRoutineCharacteristics FCharacteristics;
  TnxSqlNameRef FDatabaseName;
  bool FIntrinsic = true;
  // What the body's kept binding was made under (generation 0: none).
  std::uint64_t FBodyGeneration = 0;
  TnxSqlDatabaseProxy* FBodyDatabase = nullptr;
  TnxSqlDatabaseProxy* FBodyCaller = nullptr;
};

class TnxSqlCREATEPROC : public TnxSqlCREATE, public InxSqlProcedureDefinition {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlCREATEPROC(TnxSqlNode* AParent);
  ~TnxSqlCREATEPROC() override;

  // A name already used (any case) raises
  // "Duplicate name in parameter list:"%s" %s".
  void AddParam(const nxString& ParamName, TnxFieldType DataType, std::int32_t DecimalPlaces, std::int32_t Size,
                const nxString& CharacterSet, std::int32_t CodePage, const nxString& CollationName,
                std::int32_t Locale, TnxSqlParmMode Mode, TnxSqlDefaultType aDefaultType, TnxSqlNode* aDefaultValue);
  std::int32_t ProcParmCount() const override { return std::int32_t(FParmList.size()); }
  TnxSqlParmDef* GetParm(std::int32_t Index) const override { return FParmList.at(std::size_t(Index)).get(); }
  // Runs the procedure in a context of its own; with Args, the parameters
  // take their values from it and OUT and INOUT values go back into it.
  TnxResult ExecuteBody(TnxSqlContext* Context, InxVariantList* Args, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                        std::int32_t& RecordsRead, std::int32_t& RowsAffected);
  // " at line %d, pos %d" of the name token; empty without one.
  nxString ProcNameLoc() const;

  TnxSqlStatementBlock* Block() const { return FBlock.get(); }
  void SetBlock(TnxSqlStatementBlock* aBlock);
  nxString ProcNameStr() const;
  void SetProcName(PTokenRecord aToken) { FProcName.Tok = aToken; }
  void SetProcNameStr(const nxString& aValue);
  nxString DatabaseNameStr() const;
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.Tok = aToken; }
  nxString DescriptionStr() const;
  void SetDescription(PTokenRecord aToken) { FDescription.Tok = aToken; }
  const nxString& Source() const { return FSource; }
  void SetSource(const nxString& aValue) { FSource = aValue; }
  TnxSqlRoutineCharacteristics& Characteristics() { return FCharacteristics; }
  const TnxSqlRoutineCharacteristics& Characteristics() const { return FCharacteristics; }
  // Also gives the body the proxy.
  void SetDatabaseProxy(TnxSqlDatabaseProxy* aDatabase);
  std::int32_t StreamVersion = 0;

  std::int32_t GetVersion() const override { return 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlStatementBlock> FBlock;
  TnxSqlNameRef FDescription;
  TnxSqlNameRef FProcName;
  TnxSqlNameRef FDatabaseName;
  std::vector<TnxOwned<TnxSqlParmDef>> FParmList;
  std::vector<TnxSqlLocalItem> FLocals;
  bool FLocalsBuilt = false;
  nxString FSource;
  TnxSqlRoutineCharacteristics FCharacteristics;
  TnxOwned<TnxLocaleDescriptor> FDefaultStringLocale;
};

// CALL p(...) and the function-call statement f(...).
class TnxSqlExecStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlExecStatement(TnxSqlNode* AParent);
  ~TnxSqlExecStatement() override;

  // Takes aExp over.
  void AddParm(TnxSqlSimpleExpression* aExp);
  TnxSqlExecParm* GetParm(std::int32_t Index) const { return FParmList.at(std::size_t(Index)).get(); }
  std::int32_t ExecParmCount() const { return std::int32_t(FParmList.size()); }
  bool FunctionCall() const { return FFunctionCall; }
  void SetFunctionCall(bool aValue) { FFunctionCall = aValue; }
  nxString ProcNameStr() const;
  void SetProcName(PTokenRecord aToken) { FProcName.Tok = aToken; }
  void SetProcNameStr(const nxString& aValue);
  nxString DatabaseNameStr() const;
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.Tok = aToken; }
  // Resolves the procedure on first read.
  TnxSqlCREATEPROC* TargetProc();
  TnxSqlAbstractFunc* GetTargetFunc(TnxSqlContext* Context);
  // The call's rows as a table, run once per binding.
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context);
  void Clear();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override;

 private:
  TnxSqlDatabaseProxy* TargetDatabase();
  TnxSqlAccessIndicator CallerSqlAccess() const;
  nxString NameLoc() const;
  // The argument list for aParms; nil without parameters.
  void FillArguments(TnxSqlContext* Context, std::int32_t aCount, TnxSqlParmDef* (*aParm)(void*, std::int32_t),
                     void* aOwner, TnxIntfPtr<InxTypedVariantList>& aList);
  void CheckArgumentType(TnxSqlContext* Context, const TnxSqlParmDef& aParm, TnxSqlSimpleExpression& aArg,
                         const platform::Variant& aValue);
  TnxResult ExecProcedure(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                          std::int32_t& RecordsRead, std::int32_t& RowsAffected);
  TnxResult ExecFunction(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                         std::int32_t& RecordsRead, std::int32_t& RowsAffected);
  void ReleaseTargets();
  void DropResultTable();

  TnxSqlNameRef FProcName;
  TnxSqlNameRef FDatabaseName;
  std::vector<TnxOwned<TnxSqlExecParm>> FParmList;
  TnxSqlCREATEPROC* FTargetProc = nullptr;   // owned
  TnxSqlAbstractFunc* FTargetFunc = nullptr;  // owned when a stored function
  TnxOwned<TnxSqlTableProxy> FResultTable;    // the call's rows while HaveData
  bool FFunctionCall = false;
  bool HaveData = false;
};

enum TnxSqlRoutineType : std::uint8_t { rtAny, rtProcedure, rtFunction };

class TnxSqlDROPROUTINE : public TnxSqlDROP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDROP::TnxSqlDROP;

  nxString RoutineNameStr() const;
  void SetRoutineName(PTokenRecord aToken) { FRoutineName.Tok = aToken; }
  void SetRoutineNameStr(const nxString& aValue);
  nxString DatabaseNameStr() const;
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.Tok = aToken; }
  bool CheckExists() const { return FCheckExists; }
  void SetCheckExists(bool aValue) { FCheckExists = aValue; }
  bool Restrict() const { return FRestrict; }
  void SetRestrict(bool aValue) { FRestrict = aValue; }
  TnxSqlRoutineType RoutineType() const { return FRoutineType; }
  void SetRoutineType(TnxSqlRoutineType aValue) { FRoutineType = aValue; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

 private:
  void CheckReferences(TnxSqlPSMDictionary& aDictionary, const nxString& aName);
  nxString InsideProcedure() const;

  TnxSqlNameRef FRoutineName;
  TnxSqlNameRef FDatabaseName;
  bool FCheckExists = false;
  bool FRestrict = false;
  TnxSqlRoutineType FRoutineType = rtAny;
};
