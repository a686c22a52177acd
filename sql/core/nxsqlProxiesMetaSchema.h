// The schema metatables: the tables of the current database, their fields,
// indices, index segments, files, CHECK constraints, references and foreign
// keys. Each walks the framework's table list and reads the dictionaries
// through the database proxy's dictionary cache; a table whose dictionary
// cannot be read is skipped where its dictionary is needed. Part of
// nxsqlProxies: include nxsqlProxies.h, not this header.
#pragma once

#include <cstdint>
#include <vector>

#include "nxsrServerEngine.h"
#include "nxsqlProxiesMeta.h"

class TnxReferenceDescriptor;
class TnxRefIntegrityDescriptor;
class TnxSqlCheckValidationDescriptor;

// The SQL text of a number default: exponent form, 15 significant digits,
// no '+', no zero before "E", no '.' before "E" (100 is "1E2").
nxString nxSqlMetaFormatNumber(double aValue);

// A schema metatable answers its columns itself; its field class asks it.
class TnxSqlDicSchemaTable : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDicTable::TnxSqlDicTable;
  // The value of aColumn for the current row (not nulled).
  virtual void ColumnValue(std::int32_t aColumn, platform::Variant& Value) = 0;

 protected:
  // From table aFrom on, the first whose dictionary can be read and passes
  // aAccept becomes current; False (position past the end) when none.
  bool SeekTable(std::int32_t aFrom, bool (*aAccept)(TnxSqlDicSchemaTable*, TnxDataDictionary*));
  // The next row of a metatable with aCount(dictionary) rows per table: item
  // aItem + 1 of the current table, else item 0 of the next table aAccept
  // passes; False at the end, staying on the last table.
  bool StepItem(std::int32_t& aItem, std::int32_t (*aCount)(TnxDataDictionary*),
                bool (*aAccept)(TnxSqlDicSchemaTable*, TnxDataDictionary*));
};

// The field classes of the schema metatables all read through ColumnValue.
#define NX_SQL_SCHEMA_FIELD_CLASS(Cls)                                                                   \
  class Cls : public TnxSqlDicField {                                                                    \
    PL_CLASS_INFO_DECL()                                                                                 \
   public:                                                                                               \
    using TnxSqlDicField::TnxSqlDicField;                                                                \
    void InnerGetValue(platform::Variant& Value) override;                                               \
  };
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldTable)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldField)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldIndex)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldIndexSegment)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldFile)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldCheck)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldRef)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldForeignKey)
NX_SQL_SCHEMA_FIELD_CLASS(TnxSqlDicFieldForeignKeyColumns)
#undef NX_SQL_SCHEMA_FIELD_CLASS

class TnxSqlDicTableTables : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableTables(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  void LoadStats();
  TnxServerTableStats Stats{};
  std::uint32_t recordCount = 0;
};

class TnxSqlDicTableFields : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableFields(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  std::int32_t FieldIx = 0;
};

class TnxSqlDicTableIndices : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableIndices(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  std::int32_t IndexIndex = 0;
};

class TnxSqlDicTableIndexFields : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableIndexFields(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  // From the current (table, index, segment) onwards, the first segment of
  // a composite key; aStep moves one segment first.
  bool Settle(bool aStep);
  std::int32_t IndexIndex = 0;
  std::int32_t SegmentIndex = 0;
};

class TnxSqlDicTableFiles : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableFiles(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  std::int32_t FileIndex = 0;
};

class TnxSqlDicTableChecks : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableChecks(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  bool LoadChecks();
  std::int32_t CheckIndex = 0;
  std::vector<TnxSqlCheckValidationDescriptor*> CheckList;  // the dictionary's
};

class TnxSqlDicTableReferences : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableReferences(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  bool LoadRefs();
  std::int32_t RefIndex = 0;
  std::vector<TnxRefIntegrityDescriptor*> RefList;  // the dictionary's
};

class TnxSqlDicTableForeignKeys : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableForeignKeys(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;
  // Advances to the next table with at least one qualifying reference.
  virtual bool NextTable();

 protected:
  // The subclasses' constructor: only the first two columns.
  TnxSqlDicTableForeignKeys(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase, const nxString& aName,
                            std::int32_t aColumnCount);
  // Called on reaching a new reference; False rejects it.
  virtual bool AcceptReference() { return true; }
  TnxReferenceDescriptor* CurrentReference() const;
  // The key field names of the detail's foreign-key index, or false.
  bool DetailIndexFields(std::vector<nxString>& aNames);
  std::int32_t FKIndex = 0;
  std::vector<TnxReferenceDescriptor*> FKList;  // the dictionary's
};

class TnxSqlDicTableForeignKeysColumns : public TnxSqlDicTableForeignKeys {
  PL_CLASS_INFO_DECL()
 public:
  bool First() override;
  bool Next() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;
  virtual void FillColumns() = 0;
  virtual nxString ColumnPrefix() = 0;

 protected:
  TnxSqlDicTableForeignKeysColumns(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase, const nxString& aName);
  // Adds the two prefix columns (called by the final constructors).
  void AddColumnFields();
  bool AcceptReference() override;
  std::int32_t ColumnIndex = 0;
  std::vector<nxString> Columns;
};

class TnxSqlDicTableForeignKeysReferencingColumns : public TnxSqlDicTableForeignKeysColumns {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableForeignKeysReferencingColumns(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  void FillColumns() override;
  nxString ColumnPrefix() override { return u"FK_CONSTRAINT_REFERENCING_COLUMNS"; }
};

class TnxSqlDicTableForeignKeysReferencedColumns : public TnxSqlDicTableForeignKeysColumns {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableForeignKeysReferencedColumns(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase);
  void FillColumns() override;
  nxString ColumnPrefix() override { return u"FK_CONSTRAINT_REFERENCED_COLUMNS"; }
};
