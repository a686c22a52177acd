// CondBuilder: ExprBuilder starting from the rule "CondExp", with the fakes
// predicates need where a test wants fixed data rather than tables:
// - FakeSubquery: a sub-query answering from a fixed column of values, put in
//   for a SELECT of a predicate whose table after FROM is in Subqueries;
//   FakeTableExp does the same for UNIQUE.
// - TnxTestFieldFac: a column factor reading a field proxy (by the column
//   name in Fields), so predicates see real record buffers.
#pragma once

#include <map>
#include <vector>

#include "ExprBuilder.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxies.h"

namespace sqltest {

// A fixed column of values.
struct TFakeColumn {
  TnxFieldType Type = nxtInt32;
  std::vector<platform::Variant> Values;
};

class FakeSubquery : public TnxSqlSelectBase {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSelectBase::TnxSqlSelectBase;

  nxString Name;
  TFakeColumn Column;
  std::int32_t Runs = 0;  // times a question ran the "query"
  // What the planner's questions read; pointers not owned.
  std::int32_t ResultColumns = 1;
  struct TFromItem {
    nxString Database, Table;
  };
  std::vector<TFromItem> From;
  TnxSqlCondExp* Where = nullptr;
  std::vector<TnxSqlSimpleExpression*> Selection;
  // Binding: calls, the last one's arguments, and whether it raises.
  std::int32_t Binds = 0, Unbinds = 0;
  bool LastPrebinding = false;
  TnxSqlContext* LastBindContext = nullptr;
  bool BindRaises = false;

  bool CheckNonEmpty(TnxSqlContext* Context) override;
  bool CheckForValue(TnxSqlContext* Context, const platform::Variant& Value, bool aPadSpace) override;
  bool ColumnHasNull(TnxSqlContext* Context) override;
  platform::Variant CheckAllValues(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                   const TnxSqlQuantifiedSides& Sides) override;
  platform::Variant CheckAnyValue(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                  const TnxSqlQuantifiedSides& Sides) override;
  bool Match(TnxSqlContext* Context, const platform::Variant& Value, bool Unique, TnxSqlMatchOption) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType, bool AllowMultiple) override;
  TnxSqlTableProxy* GetResultTable(TnxSqlContext*, bool) override { return nullptr; }
  TnxFieldType GetType(TnxSqlContext*) override { return Column.Type; }
  bool DependsOn(TnxSqlTableProxy*, TnxSqlContext*) override { return false; }
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  nxString ToString() const override { return u"SELECT v FROM " + Name; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString& aTableName) override { return aTableName == Name; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override { ++Unbinds; }

  std::int32_t ResultColumnCount() override { return ResultColumns; }
  TnxSqlCondExp* WhereCondition() const override { return Where; }
  std::int32_t FromItemCount() const override { return std::int32_t(From.size()); }
  void FromItemNames(std::int32_t Index, nxString& aDatabaseName, nxString& aTableName) const override {
    aDatabaseName = From.at(std::size_t(Index)).Database;
    aTableName = From.at(std::size_t(Index)).Table;
  }
  std::int32_t SelectionCount() const override { return std::int32_t(Selection.size()); }
  TnxSqlSimpleExpression* SelectionExpression(std::int32_t Index) const override {
    return Selection.at(std::size_t(Index));
  }
};

class FakeTableExp : public TnxSqlTableExpBase {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTableExpBase::TnxSqlTableExpBase;

  nxString Name;
  TFakeColumn Column;

  bool CheckNoDups(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlContext*, TnxSqlTableProxy*) override { return false; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  nxString ToString() const override { return u"SELECT v FROM " + Name; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString& aTableName) override { return aTableName == Name; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};

// A column read through its field proxy (not owned). Streams its name only.
class TnxTestFieldFac : public TnxSqlFac {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlFac::TnxSqlFac;

  nxString Name;
  TnxSqlFieldProxy* Field = nullptr;

  void CheckType(TnxSqlContext*) override { CheckOperandType(Field->GetType()); }
  void Clear() override {}
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  bool DependsOn(TnxSqlContext*, TnxSqlTableProxy* Table) override { return Field->OwnerTable() == Table; }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext*) override { return Field->GetLocaleDesc(); }
  nxString GetTitle(bool) override { return Name; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool IsField(TnxSqlContext*, TnxSqlFieldProxy*& FieldReferenced) override;
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& aField, bool&) override {
    return Field->OwnerTable() == Table && IsField(Context, aField);
  }
  bool IsColumn(nxString& aTablename, nxString& aColumnName) override {
    aTablename.clear();
    aColumnName = Name;
    return !FUnaryMinus;
  }
  bool IsColumn(nxString& aDatabasename, nxString& aTablename, nxString& aColumnName) override {
    aDatabasename.clear();
    return IsColumn(aTablename, aColumnName);
  }
  bool IsNull(TnxSqlContext*) override;
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  std::int32_t GetDecimals(TnxSqlContext*) override { return Field->GetDecimals(); }
  std::int32_t GetSize(TnxSqlContext*) override { return Field->GetSize(); }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override { return TnxSqlFac::ToString() + Name; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }

  std::int32_t Reads = 0;  // values read from the field
};

// Registers the fakes of this file (once; after startExprModules).
void startCondModules();

class CondBuilder : public ExprBuilder {
 public:
  CondBuilder();

  TExprTree Build(std::u16string_view aText, std::string_view aRule = "CondExp") {
    return ExprBuilder::Build(aText, aRule);
  }

  // A column of Fields reads its field proxy; others as ExprBuilder.
  TnxSqlNode* ResolveColumn(TnxSqlFacColumn* aFac) override;
  // A query over a table of Subqueries answers its fixed column.
  TnxSqlNode* ResolveQuery(TnxSqlNode* aQuery, const nxString& aFromName, bool aTableExp) override;

  // Sub-query columns by the table name after FROM.
  std::map<nxString, TFakeColumn> Subqueries;
  // Field proxies by column name (not owned).
  std::map<nxString, TnxSqlFieldProxy*> Fields;
};

}  // namespace sqltest
