// The stand-in for the statement compiler behind nxSqlParseCondition: it
// replays the accepted record of a condition statement and keeps the table
// names of each SELECT's FROM list and the column references with their
// qualifier. The statement it builds answers RefersTo and RefersTo2 from
// those names the way the real SELECT does: a qualified column names its
// table, an unqualified one the tables of its own SELECT.
#pragma once

#include <cstdint>
#include <vector>

#include "nxsqlBaseBlock.h"
#include "nxsqlProxiesSchema.h"

namespace sqltest {

class TnxTestConditionStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  struct Column {
    nxString Table;  // empty when unqualified
    nxString Name;
    std::int32_t Select = 0;
  };
  std::vector<std::vector<nxString>> SelectTables;  // FROM names per SELECT
  std::vector<Column> Columns;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  void LoadFromStream(TnxSqlPSMReader&) override {}
  nxString ToString() const override { return u"CONDITION"; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};

// The compile hook: a block holding one TnxTestConditionStatement.
TnxSqlBlock* fakeConditionCompile(TnxSQLParser& aParser);

// Installs the fake hook for its life and puts the previous one back.
class FakeConditionCompiler {
 public:
  FakeConditionCompiler() : previous_(nxSqlSetCompileHook(&fakeConditionCompile)) {}
  ~FakeConditionCompiler() { nxSqlSetCompileHook(previous_); }
  FakeConditionCompiler(const FakeConditionCompiler&) = delete;
  FakeConditionCompiler& operator=(const FakeConditionCompiler&) = delete;

 private:
  TnxSqlCompileFunc previous_;
};

}  // namespace sqltest
