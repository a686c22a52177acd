// Stand-ins for the CREATE nodes that the routine dictionary streams, made
// under the class names the dictionary and the resolvers look for
// (TnxSqlCREATEPROC, TnxSqlCREATEFUNC, TnxSqlCREATETRIGGER,
// TnxSqlCREATEVIEW), and a built-in function. Each routine has a name, an
// optional body block, the tables and columns its RefersTo/RefersTo2 answer
// for, and switches that make its streaming fail.
//
// Procedures, functions and triggers also carry what the routine metatables
// read: parameter definitions, the return type, and the trigger's timing,
// events, condition, UPDATE OF list and aliases (conditions and lists as
// their SQL text).
//
// The class metadata is defined where NX_ROUTINE_TEST_NODES_IMPL is defined
// before the include: in one source file per test executable.
#ifndef NX_ROUTINE_TEST_NODES_H
#define NX_ROUTINE_TEST_NODES_H

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "nxllWideString.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxiesMetaRoutines.h"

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
    SaveDetails(S);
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
    LoadDetails(S);
  }
  // What a routine kind stores beyond the common part.
  virtual void SaveDetails(TnxSqlPSMWriter&) const {}
  virtual void LoadDetails(TnxSqlPSMReader&) {}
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

// A parameter as the fakes store it.
struct TFakeParm {
  nxString name;
  TnxFieldType type;
  std::int32_t size;
  std::int32_t decimals;
  TnxSqlParmMode mode;
};

inline TnxSqlParmDef* makeFakeParm(const TFakeParm& aParm) {
  return platform::create<TnxSqlParmDef>(aParm.name, aParm.type, aParm.decimals, aParm.size, nxString(), 0, nxString(),
                                         0, aParm.mode, TnxSqlDefaultType{}, nullptr);
}
template <class Parms>
void saveFakeParms(TnxSqlPSMWriter& S, const Parms& aParms) {
  S.WriteInt(std::int32_t(std::size(aParms)));
  for (const TnxSqlParmDef* p : aParms) {
    S.WriteLString(p->FNameStr);
    S.WriteInt(std::int32_t(p->FDataType));
    S.WriteInt(p->FSize);
    S.WriteInt(p->FDecimals);
    S.WriteInt(std::int32_t(p->FMode));
  }
}
template <class Add>
void loadFakeParms(TnxSqlPSMReader& S, Add aAdd) {
  for (std::int32_t n = S.ReadCount(20); n > 0; --n) {
    TFakeParm p;
    p.name = S.ReadLString();
    p.type = TnxFieldType(S.ReadInt());
    p.size = S.ReadInt();
    p.decimals = S.ReadInt();
    p.mode = TnxSqlParmMode(S.ReadInt());
    aAdd(makeFakeParm(p));
  }
}

class TnxSqlCREATEPROC : public TFakeRoutine<TnxSqlCREATE>, public InxSqlProcedureDefinition {
  PL_CLASS_INFO_DECL()
 public:
  using TFakeRoutine<TnxSqlCREATE>::TFakeRoutine;
  ~TnxSqlCREATEPROC() override {
    for (TnxSqlParmDef* p : Parms) platform::TObject::free(p);
  }
  std::int32_t ProcParmCount() const override { return std::int32_t(Parms.size()); }
  TnxSqlParmDef* GetParm(std::int32_t Index) const override { return Parms.at(std::size_t(Index)); }
  void AddParm(const TFakeParm& aParm) { Parms.push_back(makeFakeParm(aParm)); }
  void SaveDetails(TnxSqlPSMWriter& S) const override { saveFakeParms(S, Parms); }
  void LoadDetails(TnxSqlPSMReader& S) override {
    loadFakeParms(S, [this](TnxSqlParmDef* p) { Parms.push_back(p); });
  }
  std::vector<TnxSqlParmDef*> Parms;  // owned
};

// SQL text standing for a condition or a column list: prints as its text.
class TFakeSqlText : public TFakeRoutine<TnxSqlCREATE> {
 public:
  using TFakeRoutine<TnxSqlCREATE>::TFakeRoutine;
};

class TnxSqlCREATETRIGGER : public TFakeRoutine<TnxSqlCREATE>, public InxSqlTriggerDefinition {
  PL_CLASS_INFO_DECL()
 public:
  using TFakeRoutine<TnxSqlCREATE>::TFakeRoutine;
  ~TnxSqlCREATETRIGGER() override {
    platform::TObject::free(Cond);
    platform::TObject::free(UpdateOf);
  }
  TnxSqlTriggerType TriggerType() const override { return Timing; }
  bool HasTriggerEvent(TnxSqlTriggerEvent aEvent) const override { return (Events >> aEvent) & 1; }
  TnxSqlNode* TriggerCond() const override { return Cond; }
  TnxSqlNode* UpdateColumnList() const override { return UpdateOf; }
  nxString NewAliasStr() const override { return NewAlias; }
  nxString OldAliasStr() const override { return OldAlias; }

  void SetCond(const nxString& aText) { Cond = textNode(aText); }
  void SetUpdateOf(const nxString& aText) { UpdateOf = textNode(aText); }
  void SaveDetails(TnxSqlPSMWriter& S) const override {
    S.WriteInt(std::int32_t(Timing));
    S.WriteInt(Events);
    S.WriteBool(Cond != nullptr);
    if (Cond) S.WriteLString(Cond->ToString());
    S.WriteBool(UpdateOf != nullptr);
    if (UpdateOf) S.WriteLString(UpdateOf->ToString());
    S.WriteLString(NewAlias);
    S.WriteLString(OldAlias);
  }
  void LoadDetails(TnxSqlPSMReader& S) override {
    Timing = TnxSqlTriggerType(S.ReadInt());
    Events = S.ReadInt();
    if (S.ReadBool()) SetCond(S.ReadLString());
    if (S.ReadBool()) SetUpdateOf(S.ReadLString());
    NewAlias = S.ReadLString();
    OldAlias = S.ReadLString();
  }

  TnxSqlTriggerType Timing = ttBefore;
  std::int32_t Events = 0;  // bit n: event n
  TnxSqlNode* Cond = nullptr;      // owned
  TnxSqlNode* UpdateOf = nullptr;  // owned
  nxString NewAlias, OldAlias;

 private:
  TnxSqlNode* textNode(const nxString& aText) {
    auto* node = platform::create<TFakeSqlText>(this);
    node->Name = aText;
    return node;
  }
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
  void AddParm(const TFakeParm& aParm) { AddParmDef(makeFakeParm(aParm)); }
  void SetResult(TnxSqlReturnTypeType aKind, TnxFieldType aType, std::int32_t aSize, std::int32_t aDecimals) {
    FReturnTypeType = aKind;
    FReturnType = aType;
    FReturnSize = aSize;
    FReturnDecimals = aDecimals;
  }
  void SaveDetails(TnxSqlPSMWriter& S) const override {
    saveFakeParms(S, nxOwnedItems(FParmList));
    S.WriteInt(std::int32_t(FReturnTypeType));
    S.WriteInt(std::int32_t(FReturnType));
    S.WriteInt(FReturnSize);
    S.WriteInt(FReturnDecimals);
    S.WriteBool(TableResult);
  }
  void LoadDetails(TnxSqlPSMReader& S) override {
    loadFakeParms(S, [this](TnxSqlParmDef* p) { AddParmDef(p); });
    FReturnTypeType = TnxSqlReturnTypeType(S.ReadInt());
    FReturnType = TnxFieldType(S.ReadInt());
    FReturnSize = S.ReadInt();
    FReturnDecimals = S.ReadInt();
    TableResult = S.ReadBool();
  }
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


inline const std::vector<const platform::ClassInfo*>& routineClasses() {
  static const std::vector<const platform::ClassInfo*> classes{
      &TnxSqlCREATEPROC::staticClassInfo(), &TnxSqlCREATETRIGGER::staticClassInfo(),
      &TnxSqlCREATEVIEW::staticClassInfo(), &TnxSqlCREATEFUNC::staticClassInfo()};
  return classes;
}
// Real classes of the same names (registered when the statement library
// runs in the same process) step aside while the stand-ins are registered.
inline std::vector<const platform::ClassInfo*>& shadowedRoutineClasses() {
  static std::vector<const platform::ClassInfo*> shadowed;
  return shadowed;
}
inline void registerRoutineNodes() {
  nxsqlBaseInitialize();
  for (const platform::ClassInfo* c : routineClasses()) {
    if (const platform::ClassInfo* real = FindSqlNodeClass(c->name); real && real != c) {
      UnregisterSqlNodeClass(*real);
      shadowedRoutineClasses().push_back(real);
    }
    RegisterSqlNodeClass(*c);
  }
}
inline void unregisterRoutineNodes() {
  for (const platform::ClassInfo* c : routineClasses()) UnregisterSqlNodeClass(*c);
  for (const platform::ClassInfo* real : shadowedRoutineClasses()) RegisterSqlNodeClass(*real);
  shadowedRoutineClasses().clear();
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

#endif  // NX_ROUTINE_TEST_NODES_H

#if defined(NX_ROUTINE_TEST_NODES_IMPL) && !defined(NX_ROUTINE_TEST_NODES_IMPL_DONE)
#define NX_ROUTINE_TEST_NODES_IMPL_DONE
namespace routinetest {
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEPROC, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATETRIGGER, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEVIEW, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEFUNC, TnxSqlAbstractFunc)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TTestBuiltin, TnxSqlBuiltinFunc)
}  // namespace routinetest
#endif
