// Assemblies: CREATE [type] ASSEMBLY name FROM 'path' makes a function
// resolver of the class registered as "TnxAssemblyResolver_" + type, names
// it, lets it load its functions and adds it to the process-wide resolver
// hub; DROP ASSEMBLY frees a resolver CREATE ASSEMBLY made. Nothing is
// written to the database: an assembly lasts as long as the process. The
// product registers no resolver class.
//
// Node streams (version 1): CREATE: WString type, name, path. DROP: WString
// name (IF EXISTS is not streamed).
//
// Thread safety: both statements hold their database's routine dictionary
// lock; the hub guards its own resolver list.
#pragma once

#include "nxsqlDataDef.h"

class TnxsqlCREATEASSEMBLY : public TnxSqlCREATE {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCREATE::TnxSqlCREATE;

  const nxString& AssemblyType() const { return FAssemblyType; }
  void SetAssemblyType(const nxString& aValue) { FAssemblyType = aValue; }
  nxString AssemblyNameStr() const;
  void SetAssemblyName(PTokenRecord aToken) { FAssemblyName.Tok = aToken; }
  void SetAssemblyNameStr(const nxString& aValue);
  nxString AssemblyPathStr() const;
  void SetAssemblyPath(PTokenRecord aToken) { FAssemblyPath.Tok = aToken; }
  void SetAssemblyPathStr(const nxString& aValue);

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
  nxString FAssemblyType;
  TnxSqlNameRef FAssemblyPath;
  TnxSqlNameRef FAssemblyName;
};

class TnxsqlDROPASSEMBLY : public TnxSqlDROP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDROP::TnxSqlDROP;

  bool CheckExists() const { return FCheckExists; }
  void SetCheckExists(bool aValue) { FCheckExists = aValue; }
  nxString AssemblyNameStr() const;
  void SetAssemblyName(PTokenRecord aToken) { FAssemblyName.Tok = aToken; }
  void SetAssemblyNameStr(const nxString& aValue);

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
  TnxSqlNameRef FAssemblyName;
  bool FCheckExists = false;
};

// The name prefix of the resolver classes of CREATE ASSEMBLY.
inline constexpr char16_t kNxAssemblyResolverPrefix[] = u"TnxAssemblyResolver_";
