#include "nxsqlPSMAssembly.h"

#include "nxsqlBaseStream.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlPSMInt.h"

NX_SQL_NODE_CLASS_IMPL(TnxsqlCREATEASSEMBLY, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxsqlDROPASSEMBLY, TnxSqlDROP)

namespace {

// The statement's own database's routine dictionary (no qualifier applies).
TnxSqlPSMDictionary& asmDictionary(const TnxSqlRootNode& aNode, TnxSqlContext* aContext) {
  TnxSqlPSMDictionary* dictionary = nxsqlDataDefDatabase(aNode, aContext).PsmDictionary();
  if (!dictionary) throw EnxInternalSQLException(u"No routine dictionary is available for this database");
  return *dictionary;
}

// The first resolver under the process-wide hub whose SQL name is aName
// (any case) and that aAccept takes; null when none.
template <class Accept>
TnxBaseSqlFunctionResolver* asmFind(const nxString& aName, Accept aAccept) {
  TnxBaseSqlFunctionResolver* found = nullptr;
  nxGetServerWideResolverHub()->IterateResolvers(
      [&](TnxBaseSqlFunctionResolver* r, void*) {
        if (!found && platform::sameTextAscii(r->SqlName(), aName) && aAccept(*r)) found = r;
      },
      nullptr);
  return found;
}

}  // namespace

// ---------------------------------------------------------------- CREATE ASSEMBLY

nxString TnxsqlCREATEASSEMBLY::AssemblyNameStr() const {
  return FAssemblyName.Get();
}
void TnxsqlCREATEASSEMBLY::SetAssemblyNameStr(const nxString& aValue) {
  FAssemblyName.Set(aValue);
}
nxString TnxsqlCREATEASSEMBLY::AssemblyPathStr() const {
  return FAssemblyPath.Get();
}
void TnxsqlCREATEASSEMBLY::SetAssemblyPathStr(const nxString& aValue) {
  FAssemblyPath.Set(aValue);
}

void TnxsqlCREATEASSEMBLY::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxsqlCREATEASSEMBLY>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlCREATE::Assign(Source);
  FAssemblyType = s->FAssemblyType;
  FAssemblyName = TnxSqlNameRef{nullptr, s->AssemblyNameStr()};
  FAssemblyPath = TnxSqlNameRef{nullptr, s->AssemblyPathStr()};
}
TnxSqlNode* TnxsqlCREATEASSEMBLY::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }
bool TnxsqlCREATEASSEMBLY::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxsqlCREATEASSEMBLY>(ANode);
  return o && AssemblyNameStr() == o->AssemblyNameStr();
}
void TnxsqlCREATEASSEMBLY::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteWString(FAssemblyType);
  Stream.WriteWString(AssemblyNameStr());
  Stream.WriteWString(AssemblyPathStr());
}
void TnxsqlCREATEASSEMBLY::LoadFromStream(TnxSqlPSMReader& Stream) {
  FAssemblyType = Stream.ReadWString();
  SetAssemblyNameStr(Stream.ReadWString());
  SetAssemblyPathStr(Stream.ReadWString());
}
nxString TnxsqlCREATEASSEMBLY::ToString() const {
  return u"CREATE " + FAssemblyType + u" ASSEMBLY " + AssemblyNameStr() + u" FROM '" + AssemblyPathStr() + u"'";
}

TnxResult TnxsqlCREATEASSEMBLY::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                        std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"CREATE ASSEMBLY");
  TnxSqlDatabaseProxy& database = nxsqlDataDefDatabase(*this, Context);
  TnxSqlPSMDictionary& dictionary = asmDictionary(*this, Context);
  TnxSqlPSMLock lock(dictionary);
  const nxString name = AssemblyNameStr();
  if (asmFind(name, [](TnxBaseSqlFunctionResolver&) { return true; }))
    throw EnxInternalSQLException(u"An ASSEMBLY with this name [%s] is already loaded.", {name});
  const std::string className = platform::toUtf8(kNxAssemblyResolverPrefix + FAssemblyType);
  const platform::ClassInfo* info = platform::getClass(className);
  if (!info || !info->inheritsFrom(TnxBaseSqlFunctionResolver::staticClassInfo()))
    throw EnxInternalSQLException(u"The ASSEMBLY type [%s] not supported.", {FAssemblyType});
  TnxOwned<TnxBaseSqlFunctionResolver> resolver(static_cast<TnxBaseSqlFunctionResolver*>(info->construct()));
  resolver->SetSqlName(name);
  resolver->SetStorageInfo(AssemblyPathStr());
  resolver->SetCreatedByAssembly(true);
  resolver->LoadAllFunctions(&database);
  nxGetServerWideResolverHub()->AddResolver(resolver.release());
  return 0;
}

// ---------------------------------------------------------------- DROP ASSEMBLY

nxString TnxsqlDROPASSEMBLY::AssemblyNameStr() const {
  return FAssemblyName.Get();
}
void TnxsqlDROPASSEMBLY::SetAssemblyNameStr(const nxString& aValue) {
  FAssemblyName.Set(aValue);
}
void TnxsqlDROPASSEMBLY::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxsqlDROPASSEMBLY>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlDROP::Assign(Source);
  FAssemblyName = TnxSqlNameRef{nullptr, s->AssemblyNameStr()};
  FCheckExists = s->FCheckExists;
}
TnxSqlNode* TnxsqlDROPASSEMBLY::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }
bool TnxsqlDROPASSEMBLY::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxsqlDROPASSEMBLY>(ANode);
  return o && AssemblyNameStr() == o->AssemblyNameStr();
}
void TnxsqlDROPASSEMBLY::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteWString(AssemblyNameStr()); }
void TnxsqlDROPASSEMBLY::LoadFromStream(TnxSqlPSMReader& Stream) { SetAssemblyNameStr(Stream.ReadWString()); }
nxString TnxsqlDROPASSEMBLY::ToString() const {
  return u"DROP ASSEMBLY " + nxString(FCheckExists ? u" IF EXISTS " : u"") + AssemblyNameStr();
}

TnxResult TnxsqlDROPASSEMBLY::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                      std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"DROP ASSEMBLY");
  TnxSqlPSMLock lock(asmDictionary(*this, Context));
  const nxString name = AssemblyNameStr();
  // Only what CREATE ASSEMBLY made: the built-in resolvers every hub uses stay.
  TnxBaseSqlFunctionResolver* resolver = asmFind(name, [](TnxBaseSqlFunctionResolver& r) {
    return r.CreatedByAssembly() && r.CanRemove();
  });
  if (resolver) {
    platform::TObject::free(resolver);
  } else if (!FCheckExists) {
    throw EnxInternalSQLException(u"An ASSEMBLY with this name [%s] is not loaded.", {name});
  }
  return 0;
}
