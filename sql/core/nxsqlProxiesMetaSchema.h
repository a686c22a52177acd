// The schema metatables: the tables of the current database, their fields,
// indices, index segments, files, CHECK constraints, references and foreign
// keys. Each walks the framework's table list and reads the dictionaries
// through the database proxy's dictionary cache; a table whose dictionary
// cannot be read is skipped where its dictionary is needed. Part of
// nxsqlProxies: include nxsqlProxies.h, not this header.
#pragma once

#include <cstdint>
#include <vector>

#include "nxsdServerEngine.h"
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
  // The opening of ColumnValue for a table whose rows need its dictionary:
  // nulls Value; then, when the dictionary can be read, answers the columns
  // that place a row (0 TABLE_INDEX as aTableIndex, 1 TABLE_NAME, 2 the
  // row's position aPosition in its table). The dictionary to read any later
  // column from; nil when the column is answered or Null.
  TnxDataDictionary* StartColumn(std::int32_t aColumn, std::int32_t aTableIndex, std::int32_t aPosition,
                                 platform::Variant& Value);
};

// A schema metatable with some rows per table (its fields, indices, files,
// CHECK constraints, references): the walk is the same for all, each says
// what a table gives.
class TnxSqlDicSchemaRowsTable : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDicSchemaTable::TnxSqlDicSchemaTable;
  // Row 0 of the first table with rows; False (past the end) when none.
  bool FirstRow() override;
  // The next row of the current table, else row 0 of the next table with
  // rows; False at the end, staying on the last row.
  bool NextRow() override;

 protected:
  // Makes the current table's rows ready; how many it has (0 for a table
  // whose dictionary cannot be read).
  virtual std::int32_t LoadTable() = 0;
  std::int32_t Row = 0;  // of the current table

 private:
  bool SeekTable(std::int32_t aFrom);
  std::int32_t RowCount = 0;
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
  TnxSqlDicTableTables(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  void LoadStats();
  TnxServerTableStats Stats{};
  std::uint32_t recordCount = 0;
};

// The per-table metatables (rows walked by TnxSqlDicSchemaRowsTable): each
// says how many rows a table gives and what each column holds; the rest of
// the arguments are the class's own fields (lists of the dictionary's items).
#define NX_SQL_SCHEMA_ROWS_CLASS(Cls, ...)                                     \
  class Cls : public TnxSqlDicSchemaRowsTable {                                \
    PL_CLASS_INFO_DECL()                                                       \
   public:                                                                     \
    Cls(TnxSqlDatabaseProxy* aDataBase);                                       \
    void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override; \
                                                                               \
   protected:                                                                  \
    std::int32_t LoadTable() override;                                         \
                                                                               \
   private:                                                                    \
    __VA_ARGS__                                                                \
  };
NX_SQL_SCHEMA_ROWS_CLASS(TnxSqlDicTableFields)
NX_SQL_SCHEMA_ROWS_CLASS(TnxSqlDicTableIndices)
NX_SQL_SCHEMA_ROWS_CLASS(TnxSqlDicTableFiles)
NX_SQL_SCHEMA_ROWS_CLASS(TnxSqlDicTableChecks, std::vector<TnxSqlCheckValidationDescriptor*> CheckList;)
NX_SQL_SCHEMA_ROWS_CLASS(TnxSqlDicTableReferences, std::vector<TnxRefIntegrityDescriptor*> RefList;)
#undef NX_SQL_SCHEMA_ROWS_CLASS

class TnxSqlDicTableIndexFields : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableIndexFields(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;

 private:
  // From the current (table, index, segment) onwards, the first segment of
  // a composite key; aStep moves one segment first.
  bool Settle(bool aStep);
  std::int32_t IndexIndex = 0;
  std::int32_t SegmentIndex = 0;
};

class TnxSqlDicTableForeignKeys : public TnxSqlDicSchemaTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableForeignKeys(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;
  // Advances to the next table with at least one qualifying reference.
  virtual bool NextTable();

 protected:
  // The subclasses' constructor: only the first two columns.
  TnxSqlDicTableForeignKeys(TnxSqlDatabaseProxy* aDataBase, const nxString& aName, std::int32_t aColumnCount);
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
  bool NextRow() override;
  void ColumnValue(std::int32_t aColumn, platform::Variant& Value) override;
  virtual void FillColumns() = 0;
  virtual nxString ColumnPrefix() = 0;

 protected:
  TnxSqlDicTableForeignKeysColumns(TnxSqlDatabaseProxy* aDataBase, const nxString& aName);
  // Adds the two prefix columns (called by the final constructors).
  void AddColumnFields();
  bool AcceptReference() override;
  std::int32_t ColumnIndex = 0;
  std::vector<nxString> Columns;
};

class TnxSqlDicTableForeignKeysReferencingColumns : public TnxSqlDicTableForeignKeysColumns {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableForeignKeysReferencingColumns(TnxSqlDatabaseProxy* aDataBase);
  void FillColumns() override;
  nxString ColumnPrefix() override { return u"FK_CONSTRAINT_REFERENCING_COLUMNS"; }
};

class TnxSqlDicTableForeignKeysReferencedColumns : public TnxSqlDicTableForeignKeysColumns {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableForeignKeysReferencedColumns(TnxSqlDatabaseProxy* aDataBase);
  void FillColumns() override;
  nxString ColumnPrefix() override { return u"FK_CONSTRAINT_REFERENCED_COLUMNS"; }
};
