// Stand-ins for the routine, server, session, user and environment
// metatables until their family lands: each is a metatable without columns
// or rows. Part of nxsqlProxies: include nxsqlProxies.h, not this header.
#pragma once

#include "nxsqlProxiesMeta.h"

class TnxSqlDicTableMeta : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableMeta(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableNull : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableNull(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableFunctions : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableFunctions(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableProcedures : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableProcedures(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableProcedureArgs : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableProcedureArgs(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableTriggers : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableTriggers(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableViews : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableViews(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableCollations : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableCollations(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableCodePages : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableCodePages(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableFunctionArgs : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableFunctionArgs(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableSchemas : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableSchemas(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableAssemblies : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableAssemblies(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicTableAssemblyFunctions : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableAssemblyFunctions(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicServerSettings : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicServerSettings(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicSessionStats : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicSessionStats(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicCurrentSessionStats : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicCurrentSessionStats(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicUsers : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicUsers(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicUserTablePasswords : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicUserTablePasswords(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};

class TnxSqlDicUserAccess : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicUserAccess(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
};
