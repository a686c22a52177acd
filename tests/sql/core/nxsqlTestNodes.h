// Node classes for the tests of the SQL node base: a root that records its
// log, an item node with a field of every stream encoding and owned
// children, a table node that resolves one column, and a context boundary.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nxsqlBase.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlBaseStream.h"

namespace sqltest {

// A field proxy stand-in: BindColumn answers its address.
inline TnxSqlFieldProxy* fakeProxy(int aTag) {
  // Each tag from 0 to 7 gives a distinct address inside one static array that lives for the whole
  // run, so a test can compare a result against fakeProxy(n); tags outside that range leave the
  // array.
  static char slots[8];
  return reinterpret_cast<TnxSqlFieldProxy*>(&slots[aTag]);
}

class TTestItem : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  // Kids and Extra are owned, whether made by AddKid or by LoadFromStream, so the item frees them
  // when it goes.
  ~TTestItem() override {
    for (TnxSqlNode* k : Kids) platform::TObject::free(k);
    platform::TObject::free(Extra);
  }

  TTestItem* AddKid(const nxString& aName) {
    // The kid is created with this item as its parent and appended to Kids, so the destructor
    // frees it.
    auto* k = platform::create<TTestItem>(this);
    k->Name = aName;
    Kids.push_back(k);
    return k;
  }

  // LayoutVersion is a public field, so a test can change the reported version per instance.
  std::int32_t GetVersion() const override { return LayoutVersion; }
  void Assign(const TnxSqlNode& Source) override {
    if (!Source.is<TTestItem>()) ErrorNotCompatible(Source);
    // Only Name is copied. A clone of an item with Flag set, Num nonzero, Wide text, kids or Extra
    // is therefore not Equals to its source.
    Name = static_cast<const TTestItem&>(Source).Name;
  }
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override {
    auto* n = platform::create<TTestItem>(AParent);
    n->Assign(*this);
    return n;
  }
  bool Equals(const TnxSqlNode* ANode) const override {
    const auto* o = platform::objectAs<TTestItem>(ANode);
    // Sizes are compared before the loop, so the index below stays in range for both kid lists.
    // LayoutVersion and the two recorded versions take no part in equality.
    if (!o || o->Name != Name || o->Flag != Flag || o->Num != Num || o->Wide != Wide ||
        o->Kids.size() != Kids.size() || !NodesIdentical(Extra, o->Extra))
      return false;
    for (std::size_t i = 0; i < Kids.size(); ++i)
      if (!NodesIdentical(Kids[i], o->Kids[i])) return false;
    return true;
  }
  void SaveToStream(TnxSqlPSMWriter& S) const override {
    // The writes run in the order name, flag, number, wide string, kid count, kids, then the
    // optional Extra. LoadFromStream must read them back in exactly this order.
    S.WriteLString(Name);
    S.WriteBool(Flag);
    S.WriteInt64(Num);
    S.WriteWString(Wide);
    S.WriteInt(std::int32_t(Kids.size()));
    for (const TnxSqlNode* k : Kids) S.WriteNode(k);
    S.WriteNodeOpt(Extra);
  }
  void LoadFromStream(TnxSqlPSMReader& S) override {
    // Records the reader's version before any nested node is read, so it can be compared with
    // VersionAfterKids.
    LoadedVersion = S.Version();
    Name = S.ReadLString();
    Flag = S.ReadBool();
    Num = S.ReadInt64();
    Wide = S.ReadWString();
    // The count goes through ReadCount, with kMinNodeBytes given as the size of one node. Each
    // loaded kid is appended to any kids already present, with this item as parent.
    const std::int32_t n = S.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
    for (std::int32_t i = 0; i < n; ++i) Kids.push_back(S.ReadNode(this));
    Extra = S.ReadNodeOpt(this);
    // Read again after the kids and Extra, so a test can check whether nested reads left the
    // reader's version as it was.
    VersionAfterKids = S.Version();
  }
  nxString ToString() const override { return Name; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override {
    // The callback sees this node before its kids, depth first. Extra is not visited.
    Callback(this, UserData);
    for (TnxSqlNode* k : Kids) k->Traverse(Callback, UserData, IncludeNested);
  }

  nxString Name;
  bool Flag = false;
  std::int64_t Num = 0;
  nxString Wide;
  std::vector<TnxSqlNode*> Kids;  // owned
  TnxSqlNode* Extra = nullptr;    // owned
  std::int32_t LayoutVersion = 1;
  std::int32_t LoadedVersion = 0;
  std::int32_t VersionAfterKids = 0;
};

// Resolves the column Column (any table) to fakeProxy(1).
class TTestTable : public TTestItem {
  PL_CLASS_INFO_DECL()
 public:
  using TTestItem::TTestItem;
  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override {
    // Only the column name is compared, so "known" resolves whatever database or table name is
    // given. Every other name goes to the base implementation.
    if (ColumnName == Column) return fakeProxy(1);
    return TnxSqlNode::BindColumn(Context, aInAggregate, DatabaseName, TableName, ColumnName, SourceLoc,
                                  BindingNode, BindingStyle, aIsOuterReference, MustSucceed);
  }
  nxString Column = u"known";
};

class TTestBoundary : public TTestItem {
  PL_CLASS_INFO_DECL()
 public:
  using TTestItem::TTestItem;
  // Makes this node report itself as a context boundary, whatever its kids.
  bool IsContextBoundary() const override { return true; }
};

class TTestRoot : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TTestRoot() override {
    // Frees only the kids added through Add; the root has no other owned nodes.
    for (TnxSqlNode* k : Kids) platform::TObject::free(k);
  }
  template <class T = TTestItem>
  T* Add(const nxString& aName) {
    // T must have a Name field, so it is TTestItem or a class derived from it. The kid's parent is
    // this root.
    auto* k = platform::create<T>(this);
    k->Name = aName;
    Kids.push_back(k);
    return k;
  }
  void Assign(const TnxSqlNode& Source) override {
    // Only the type is checked; a root carries no state to copy.
    if (!Source.is<TTestRoot>()) ErrorNotCompatible(Source);
  }
  // The clone is a new empty root: kids are not copied.
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override { return platform::create<TTestRoot>(AParent); }
  // Any two roots are equal.
  bool Equals(const TnxSqlNode* ANode) const override { return ANode && ANode->is<TTestRoot>(); }
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  void LoadFromStream(TnxSqlPSMReader&) override {}
  nxString ToString() const override { return u"ROOT"; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override {
    Callback(this, UserData);
    for (TnxSqlNode* k : Kids) k->Traverse(Callback, UserData, IncludeNested);
  }
  void LogNormal(const nxString& S) override {
    // A nested root defers to the base class. Only a root without a parent collects messages in
    // Log.
    if (Parent()) return TnxSqlRootNode::LogNormal(S);
    Log.push_back(S);
  }
  // A top-level root always logs, so LogNormal messages reach Log in tests.
  bool GetLogging() const override { return Parent() ? TnxSqlRootNode::GetLogging() : true; }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

  std::vector<TnxSqlNode*> Kids;  // owned
  std::vector<nxString> Log;
};

// Registers the test classes for one suite.
struct TestNodeClasses {
  static void Register() {
    // The base module is initialized before any class is registered. Unregister undoes both steps
    // in reverse order.
    nxsqlBaseInitialize();
    for (const platform::ClassInfo* c : classes()) RegisterSqlNodeClass(*c);
  }
  static void Unregister() {
    for (const platform::ClassInfo* c : classes()) UnregisterSqlNodeClass(*c);
    nxsqlBaseFinalize();
  }
  static std::vector<const platform::ClassInfo*> classes() {
    return {&TTestItem::staticClassInfo(), &TTestTable::staticClassInfo(), &TTestBoundary::staticClassInfo(),
            &TTestRoot::staticClassInfo()};
  }
};

// The text of the EnxInternalSQLException that aCall raises ("" when none).
inline nxString sqlError(const std::function<void()>& aCall) {
  // Only EnxInternalSQLException is caught; any other exception propagates to the test.
  try {
    aCall();
  } catch (const EnxInternalSQLException& e) {
    return e.ErrorString();
  }
  return u"<no exception>";
}

}  // namespace sqltest

