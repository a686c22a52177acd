// Stand-ins for the CREATE nodes that the routine dictionary streams, made
// under the class names the dictionary and the resolvers look for
// (TnxSqlCREATEPROC, TnxSqlCREATEFUNC, TnxSqlCREATETRIGGER,
// TnxSqlCREATEVIEW), and a built-in function. Each routine has a name, an
// optional body block, the tables and columns its RefersTo/RefersTo2 answer
// for, and switches that make its streaming fail.
//
// The class metadata is defined here: include this header in one source file
// per test executable.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "nxllWideString.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseStream.h"

namespace routinetest {

template <class Base>
class TFakeRoutine : public Base {
 public:
  using Base::Base;
  ~TFakeRoutine() override { platform::TObject::free(Body); }

  TnxSqlStatementBlock* AddBody() {
    if (!Body) Body = platform::create<TnxSqlStatementBlock>(this);
    return Body;
  }

  void Assign(const TnxSqlNode&) override { TnxSqlNode::ErrorNotImplemented(nxString()); }
  TnxSqlNode* Clone(TnxSqlNode*) const override { TnxSqlNode::ErrorNotImplemented(nxString()); }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void SaveToStream(TnxSqlPSMWriter& S) const override {
    S.WriteLString(Name);
    S.WriteInt(std::int32_t(Tables.size()));
    for (const nxString& t : Tables) S.WriteLString(t);
    S.WriteInt(std::int32_t(Columns.size()));
    for (const auto& [t, c] : Columns) {
      S.WriteLString(t);
      S.WriteLString(c);
    }
    S.WriteBool(FailLoad);
    // Half a node is already in the stream when streaming fails.
    if (FailSave) throw EnxInternalSQLException(u"Node cannot be streamed");
    S.WriteNodeOpt(Body);
  }
  void LoadFromStream(TnxSqlPSMReader& S) override {
    Name = S.ReadLString();
    for (std::int32_t n = S.ReadCount(4); n > 0; --n) Tables.push_back(S.ReadLString());
    for (std::int32_t n = S.ReadCount(8); n > 0; --n) {
      nxString t = S.ReadLString();
      Columns.emplace_back(std::move(t), S.ReadLString());
    }
    FailLoad = S.ReadBool();
    if (FailLoad) throw EnxInternalSQLException(u"Node cannot be read");
    Body = static_cast<TnxSqlStatementBlock*>(S.ReadNodeOpt(this));
  }
  nxString ToString() const override { return Name; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString& aTable) override {
    for (const nxString& t : Tables)
      if (nxCompareText(t, aTable) == 0) return true;
    return false;
  }
  bool RefersTo2(const nxString& aTable, const nxString& aColumn) override {
    for (const auto& [t, c] : Columns)
      if (nxCompareText(t, aTable) == 0 && nxCompareText(c, aColumn) == 0) return true;
    return false;
  }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

  nxString Name;
  std::vector<nxString> Tables;
  std::vector<std::pair<nxString, nxString>> Columns;
  bool FailSave = false;
  bool FailLoad = false;
  TnxSqlStatementBlock* Body = nullptr;  // owned
};

class TnxSqlCREATEPROC : public TFakeRoutine<TnxSqlCREATE> {
  PL_CLASS_INFO_DECL()
 public:
  using TFakeRoutine<TnxSqlCREATE>::TFakeRoutine;
};

class TnxSqlCREATETRIGGER : public TFakeRoutine<TnxSqlCREATE> {
  PL_CLASS_INFO_DECL()
 public:
  using TFakeRoutine<TnxSqlCREATE>::TFakeRoutine;
};

class TnxSqlCREATEVIEW : public TFakeRoutine<TnxSqlCREATE> {
  PL_CLASS_INFO_DECL()
 public:
  using TFakeRoutine<TnxSqlCREATE>::TFakeRoutine;
};

class TnxSqlCREATEFUNC : public TFakeRoutine<TnxSqlAbstractFunc> {
  PL_CLASS_INFO_DECL()
 public:
  using TFakeRoutine<TnxSqlAbstractFunc>::TFakeRoutine;
  std::int32_t GetArgCount() override { return ParmDefCount(); }
  bool IsDeterministic() override { return false; }
  platform::Variant GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) override {
    return platform::Variant(std::int32_t(7));
  }
  bool ModifiesData() const override { return Modifies; }
  bool ReturnsTable() const override { return TableResult; }
  bool Modifies = false;
  bool TableResult = false;
};

// A built-in of one argument whose result size is twice the argument count
// plus its declared size, handed back per call.
class TTestBuiltin : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  explicit TTestBuiltin(TnxSqlNode* AParent = nullptr) : TnxSqlBuiltinFunc(AParent) { FArgCount = 1; }
  std::int32_t CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext*) override {
    return GetReturnSize() + 2 * std::int32_t(Args.size());
  }
  platform::Variant GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) override {
    return platform::Variant(std::int32_t(1));
  }
};

NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEPROC, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATETRIGGER, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEVIEW, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEFUNC, TnxSqlAbstractFunc)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TTestBuiltin, TnxSqlBuiltinFunc)

inline const std::vector<const platform::ClassInfo*>& routineClasses() {
  static const std::vector<const platform::ClassInfo*> classes{
      &TnxSqlCREATEPROC::staticClassInfo(), &TnxSqlCREATETRIGGER::staticClassInfo(),
      &TnxSqlCREATEVIEW::staticClassInfo(), &TnxSqlCREATEFUNC::staticClassInfo()};
  return classes;
}
inline void registerRoutineNodes() {
  nxsqlBaseInitialize();
  for (const platform::ClassInfo* c : routineClasses()) RegisterSqlNodeClass(*c);
}
inline void unregisterRoutineNodes() {
  for (const platform::ClassInfo* c : routineClasses()) UnregisterSqlNodeClass(*c);
  nxsqlBaseFinalize();
}

// The message of the engine exception aCall raises, its code in aCode.
inline nxString failure(const std::function<void()>& aCall, std::int64_t* aCode = nullptr) {
  try {
    aCall();
  } catch (const EnxBaseException& e) {
    if (aCode) *aCode = e.ErrorCode();
    return e.ErrorString();
  }
  return u"<no exception>";
}

}  // namespace routinetest
