/*
 * Stands in for the statement compiler by building a block with one TnxTestConditionStatement and
 * replaying the parser's accepted record through ConditionNames. The replay keeps a stack of rule
 * frames. Name tokens go to the innermost TableRef or FieldReference frame. When such a frame is
 * left, its names become a FROM table of the current SELECT, or a column tagged with that SELECT's
 * index. RefersTo and RefersTo2 then answer from those lists, comparing through nxCompareText.
 */
#include "ConditionCompileFake.h"

#include <string>

#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllUtils.h"

namespace sqltest {

PL_CLASS_INFO_IMPL(TnxTestConditionStatement, TnxSqlRootNode, "TnxTestConditionStatement", nullptr)

namespace {

bool conditionSameText(const nxString& a, const nxString& b) { return nxCompareText(a, b) == 0; }

// Collects the names while the record is replayed.
class ConditionNames : public TSqlReplayActions {
 public:
  explicit ConditionNames(TnxTestConditionStatement* aTarget) : target_(aTarget) {}

  // A SELECT's index is its slot in SelectTables. Pushing it on selects_ lets nested SELECTs file
  // their names under the innermost one.
  void EnterRule(TBaseParser& aParser, std::int32_t aRule) override {
    const std::string& name = aParser.Grammar()->Rule(aRule).Name;
    frames_.push_back({name, {}});
    if (name == "SelectStatement") {
      selects_.push_back(std::int32_t(target_->SelectTables.size()));
      target_->SelectTables.emplace_back();
    }
  }
  void LeaveRule(TBaseParser&, std::int32_t) override {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    // The index is read before a SelectStatement frame is popped. A reference outside any SELECT
    // is filed under SELECT 0.
    const std::int32_t select = selects_.empty() ? 0 : selects_.back();
    if (frame.Rule == "SelectStatement") selects_.pop_back();
    if (frame.Rule == "TableRef" && !frame.Names.empty()) {
      // With two names the second is kept, so "sales.orders" is stored as "orders"; a single name
      // is kept as is.
      target_->SelectTables[std::size_t(select)].push_back(frame.Names.size() > 1 ? frame.Names[1] : frame.Names[0]);
    } else if (frame.Rule == "FieldReference" && !frame.Names.empty()) {
      const std::size_t n = frame.Names.size();
      // The last name is the column and the one before it is the qualifier: "o.qty" gives Table
      // "o" and Name "qty", and "a.b.c" gives Table "b".
      target_->Columns.push_back({n > 1 ? frame.Names[n - 2] : nxString(), frame.Names[n - 1], select});
    }
  }
  void Alternative(TBaseParser&, std::int32_t) override {}
  void Token(TBaseParser& aParser) override {
    PTokenRecord token = aParser.CurTokenPtr();
    const std::int32_t kind = token->TokenType2;
    // Only identifiers, quoted names and token kinds at or above sqltFirstNonReserved are taken as
    // names; every other token is ignored.
    if (kind != sqltIdentifier && kind != sqltQuotedName && kind < sqltFirstNonReserved) return;
    // The name belongs to the innermost table or column reference, unless
    // it is an alias or inside an argument list.
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      // The search stops at the first TableAlias or ArgumentList frame, so alias names and
      // function arguments never land in an outer reference.
      if (it->Rule == "TableAlias" || it->Rule == "ArgumentList") return;
      if (it->Rule == "TableRef" || it->Rule == "FieldReference") {
        it->Names.push_back(TokenRecStr(token));
        return;
      }
    }
  }

 private:
  struct Frame {
    std::string Rule;
    std::vector<nxString> Names;
  };
  TnxTestConditionStatement* target_;
  std::vector<Frame> frames_;
  std::vector<std::int32_t> selects_;
};

}  // namespace

void TnxTestConditionStatement::Assign(const TnxSqlNode& Source) {
  const auto* other = platform::objectAs<TnxTestConditionStatement>(&Source);
  if (!other) ErrorNotCompatible(Source);
  SelectTables = other->SelectTables;
  Columns = other->Columns;
}

TnxSqlNode* TnxTestConditionStatement::Clone(TnxSqlNode* AParent) const {
  auto* copy = platform::create<TnxTestConditionStatement>(AParent);
  copy->Assign(*this);
  return copy;
}

bool TnxTestConditionStatement::Equals(const TnxSqlNode* ANode) const {
  // Equals ignores the collected names, so any two condition statements compare equal.
  return ANode && ANode->is<TnxTestConditionStatement>();
}

// A table counts as referred to if it is any SELECT's FROM name or any column's qualifier.
bool TnxTestConditionStatement::RefersTo(const nxString& aTableName) {
  for (const auto& tables : SelectTables)
    for (const nxString& table : tables)
      if (conditionSameText(table, aTableName)) return true;
  for (const Column& column : Columns)
    if (conditionSameText(column.Table, aTableName)) return true;
  return false;
}

bool TnxTestConditionStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  for (const Column& column : Columns) {
    if (!conditionSameText(column.Name, aColumnName)) continue;
    if (!column.Table.empty()) {
      if (conditionSameText(column.Table, aTableName)) return true;
      continue;
    }
    // An unqualified column counts for each table of its own SELECT: with "SELECT x FROM t",
    // RefersTo2("t", "x") is true.
    for (const nxString& table : SelectTables[std::size_t(column.Select)])
      if (conditionSameText(table, aTableName)) return true;
  }
  return false;
}

TnxSqlBlock* fakeConditionCompile(TnxSQLParser& aParser) {
  // TnxOwned holds the block while the record is replayed; release hands ownership to the caller
  // only after the replay returns.
  TnxOwned<TnxSqlBlock> block(platform::create<TnxSqlBlock>());
  auto* statement = platform::create<TnxTestConditionStatement>(block.get());
  block->AddStatement(statement);
  ConditionNames names(statement);
  aParser.Replay(names);
  return block.release();
}

}  // namespace sqltest
