// The tree builder of the schema statements: CREATE TABLE (column
// definitions, table constraints, options), CREATE INDEX, ALTER TABLE, DROP
// TABLE and DROP INDEX; and the dispatch of the CREATE, DROP and ALTER
// statement codes (4, 5, 6), which other families reach through the rule
// builders of their own rules (CREATE and ALTER) or by taking the code
// over and handing the forms they do not build to this one.
#include <array>

#include "nxSQLBuildDataType.h"
#include "nxSQLBuildInt.h"
#include "nxllLockedFuncs.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlDataDef.h"
#include "nxsqlProxiesDatabase.h"

namespace {

// Name = Identifier | <quoted_name> | <quoted_temp_name>
PTokenRecord ddName(TSqlStepReader& r) {
  // The name-kind alternative is read and dropped; the token is the name whatever its kind.
  r.Alternative();
  return r.Token();
}

// Drops aCount Token steps. It is used for keyword runs such as NOT NULL, which is 2, or ADD
// CONSTRAINT NOT NULL, which is 4.
void ddTokens(TSqlStepReader& r, int aCount) {
  for (int i = 0; i < aCount; ++i) r.Token();
}

// Each column node is created under the given parent and named from the next name steps.
TnxSqlColumn* ddColumn(TSqlStepReader& r, TnxSqlNode* aParent) {
  auto* col = platform::create<TnxSqlColumn>(aParent);
  col->SetColumnName(ddName(r));
  return col;
}

// Takes the node of the next step, which must be of class T; a missing
// node means the rule has no tree builder yet.
template <class T>
T* ddTakeNode(TSqlStepReader& r, const char16_t* aWhat) {
  // A missing Node step means the inner rule had no builder. A nil node, or one that is not a T,
  // is an invalid record; a non-nil wrong node is freed before the throw. aWhat only feeds the
  // message.
  if (r.AtEnd() || r.PeekKind() != TSqlStepKind::Node)
    throw EnxInternalSQLException(u"No tree builder for %s", {platform::FormatArg(nxString(aWhat))});
  TnxSqlNode* n = r.Node();
  if (!n || !n->is<T>()) {
    platform::TObject::free(n);
    throw EnxInternalSQLException(u"Invalid build record: %s", {platform::FormatArg(nxString(aWhat))});
  }
  return static_cast<T*>(n);
}

// ( CASCADE | RESTRICT | SET NULL | SET DEFAULT )
TnxSqlReferenceAction ddAction(TSqlStepReader& r) {
  // CASCADE and RESTRICT are one token each, SET NULL and SET DEFAULT two. Any alternative above 2
  // maps to raSetDefault.
  switch (r.Alternative()) {
    case 0:
      r.Token();
      return raCascade;
    case 1:
      r.Token();
      return raRestrict;
    case 2:
      ddTokens(r, 2);
      return raSetNull;
    default:
      ddTokens(r, 2);
      return raSetDefault;
  }
}

// { ON ( 0: UPDATE action | 1: DELETE action ) }
void ddActions(TSqlStepReader& r, TnxSqlReferenceAction& aUpdate, TnxSqlReferenceAction& aDelete) {
  // Both actions start as RESTRICT, so an absent clause means RESTRICT. Each Code of 1 brings one
  // ON clause, and a repeated clause overwrites: 'ON DELETE CASCADE ON DELETE SET NULL' leaves
  // delete as raSetNull and update as raRestrict.
  aUpdate = raRestrict;
  aDelete = raRestrict;
  while (r.Code() == 1) {
    r.Token();
    const bool update = r.Alternative() == 0;
    r.Token();
    (update ? aUpdate : aDelete) = ddAction(r);
  }
}

// DefaultValue: the kind and, for a literal, its node (the literal rules'
// builders answer it).
void ddDefault(TSqlStepReader& r, TnxSqlDefaultType& aType, TnxOwned<TnxSqlLiteral>& aLiteral) {
  // The literal is emptied first, so only the literal branch sets it. Alternative 0 is a NULL
  // keyword. In alternative 1, the literal rule's alternative 11 is a lone token also taken as
  // dtNull; any other literal is the node its builder made.
  aLiteral.reset();
  const std::int32_t a = r.Alternative();
  if (a == 0) {
    r.Token();
    aType = dtNull;
    return;
  }
  if (a == 1) {
    if (r.Alternative() == 11) {
      r.Token();
      aType = dtNull;
      return;
    }
    aLiteral.reset(ddTakeNode<TnxSqlLiteral>(r, u"the DEFAULT literal"));
    aType = dtLiteral;
    return;
  }
  // The remaining alternatives are one keyword each, mapped by index: 3 gives dtDate, 9 dtNewGuid
  // and 13 dtNextLSN. Entries 0 and 1 are never reached here, and an index of 14 or more falls
  // back to dtNull.
  r.Token();
  static constexpr std::array<TnxSqlDefaultType, 14> kKinds = {dtNull,       dtNull,        dtEmpty,       dtDate,
                                                                dtTime,       dtTime,        dtDateTime,    dtDateTime,
                                                                dtDateTime,   dtNewGuid,     dtCurrentUser, dtCurrentUser,
                                                                dtCurrentUser, dtNextLSN};
  aType = a < std::int32_t(kKinds.size()) ? kKinds[std::size_t(a)] : dtNull;
}

// '(' { ColumnName // ',' }+ ')' into aAdd.
template <class F>
void ddColumnList(TSqlStepReader& r, TnxSqlNode* aParent, F aAdd) {
  // Reads the '(' token and an opening Code, then the names, each followed by a Code. A Code of 0
  // ends the list; any other is followed by a comma token and another Code. A closing Code and ')'
  // finish it. Each column is made under aParent and given to aAdd.
  r.Token();
  r.Code();
  for (;;) {
    aAdd(ddColumn(r, aParent));
    if (r.Code() == 0) break;
    r.Token();
    r.Code();
  }
  r.Code();
  r.Token();
}

// CompareFlags = { IGNORE ( KANA TYPE | NONSPACE | SYMBOLS | WIDTH ) } [ USE STRING SORT ]
TnxSqlCompareFlags* ddCompareFlags(TSqlStepReader& r, TnxSqlNode* aParent) {
  // The flags node is owned while it is read, so a throw frees it. Each Code of 1 brings one
  // IGNORE clause; 'IGNORE WIDTH USE STRING SORT' sets FIgnoreWidth and FUseStringSort. With no
  // clause, all flags stay false and the node is still returned.
  auto flags = nxCreateOwned<TnxSqlCompareFlags>(aParent);
  while (r.Code() == 1) {
    r.Token();
    switch (r.Alternative()) {
      case 0:
        ddTokens(r, 2);
        flags->FIgnoreKanaType = true;
        break;
      case 1:
        r.Token();
        flags->FIgnoreNonSpace = true;
        break;
      case 2:
        r.Token();
        flags->FIgnoreSymbols = true;
        break;
      default:
        r.Token();
        flags->FIgnoreWidth = true;
        break;
    }
  }
  if (r.Option()) {
    ddTokens(r, 3);
    flags->FUseStringSort = true;
  }
  return flags.release();
}

// ---------------------------------------------------------------- column definition

void columnEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // The element is made on entry so that it already exists while the inner rules of the column
  // definition are built.
  f.Node = platform::create<TnxSqlTableElement>(b.ParentNode(f));
}

// Reads the parts in grammar order: name, data type, DEFAULT, NOT NULL, column constraints,
// REFERENCES and DESCRIPTION. The element is the one columnEnter made.
TnxSqlNode* columnLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* e = static_cast<TnxSqlTableElement*>(f.Node);
  TSqlStepReader r(b, f);
  e->SetCol(ddColumn(r, e));
  TnxSqlDataTypeClause type;
  // nxSqlReadDataType fills the clause. Its fields are copied one by one, and its compare flags
  // are handed over to the element.
  nxSqlReadDataType(r, e, type);
  e->FDataType = type.DataType;
  e->FSize = type.Size;
  e->FDecimalPlaces = type.Decimals;
  e->FIncStart = std::int32_t(type.AutoIncStart);
  e->FIncStep = std::int32_t(type.AutoIncStep);
  e->FLocale = type.Locale;
  e->FCollationName.Tok = type.CollationName;
  e->FCodepage = type.Codepage;
  e->FCharacterSet.Tok = type.CharacterSet;
  e->SetCompareFlags(type.CompareFlags.release());
  if (r.Option()) {  // DEFAULT
    r.Token();
    TnxOwned<TnxSqlLiteral> literal;
    ddDefault(r, e->FDefaultType, literal);
    e->SetDefaultValue(literal.release());
  }
  if (r.Option()) {  // NOT NULL
    ddTokens(r, 2);
    e->FRequired = true;
  }
  // Each Code of 1 brings one column constraint, and PRIMARY KEY also makes the column required.
  // The optional name goes into the field of the kind that follows, so 'CONSTRAINT pk PRIMARY KEY'
  // fills only FConstraintNamePrimary; a later constraint of the same kind overwrites it.
  while (r.Code() == 1) {  // [ CONSTRAINT Name ] ( PRIMARY KEY | UNIQUE | CHECK '(' CondExp ')' )
    PTokenRecord name = nullptr;
    if (r.Option()) {
      r.Token();
      name = ddName(r);
    }
    switch (r.Alternative()) {
      case 0:
        ddTokens(r, 2);
        e->FPrimaryKey = true;
        e->FRequired = true;
        e->FConstraintNamePrimary.Tok = name;
        break;
      case 1:
        r.Token();
        e->FUniqueKey = true;
        e->FConstraintNameUnique.Tok = name;
        break;
      default:
        ddTokens(r, 2);
        // CHECK and '(' are dropped, the condition is the node its rule built, and the ')' token
        // follows.
        e->SetCheck(ddTakeNode<TnxSqlCondExp>(r, u"the CHECK condition"));
        r.Token();
        e->FConstraintNameCheck.Tok = name;
        break;
    }
  }
  // The outer option is the whole reference and the inner one its CONSTRAINT name. Only one
  // referenced column can be given, as a column node under the element.
  if (r.Option()) {  // [ CONSTRAINT Name ] REFERENCES Name [ '(' ColumnName ')' ] { ON ... }
    if (r.Option()) {
      r.Token();
      e->FForeignConstraintName.Tok = ddName(r);
    }
    r.Token();
    e->FForeignKey = true;
    e->FForeignKeyTable.Tok = ddName(r);
    if (r.Option()) {
      r.Token();
      e->SetForeignKeyColumn(ddColumn(r, e));
      r.Token();
    }
    ddActions(r, e->FUpdateAction, e->FDeleteAction);
  }
  if (r.Option()) {  // DESCRIPTION
    r.Token();
    e->FDescription.Tok = r.Token();
  }
  // The frame lets go of the element, which is returned as the rule's result.
  f.Node = nullptr;
  return e;
}

// ---------------------------------------------------------------- table constraint

void constraintEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlTableConstraint>(b.ParentNode(f));
}

// An optional CONSTRAINT name comes first, then one of four kinds. Every kind except CHECK reads a
// parenthesised column list into the constraint.
TnxSqlNode* constraintLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* c = static_cast<TnxSqlTableConstraint*>(f.Node);
  TSqlStepReader r(b, f);
  if (r.Option()) {
    r.Token();
    c->FName.Tok = ddName(r);
  }
  auto addColumn = [c](TnxSqlColumn* col) { c->AddColumn(col); };
  switch (r.Alternative()) {
    case 0:  // PRIMARY KEY ConstraintColumns
      ddTokens(r, 2);
      c->FPrimaryKey = true;
      ddColumnList(r, c, addColumn);
      break;
    case 1:  // UNIQUE ConstraintColumns
      r.Token();
      c->FUnique = true;
      ddColumnList(r, c, addColumn);
      break;
    case 2:  // FOREIGN KEY ConstraintColumns REFERENCES Name [ ReferencedColumns ] { ON ... }
      ddTokens(r, 2);
      ddColumnList(r, c, addColumn);
      r.Token();
      c->FForeignKeyTable.Tok = ddName(r);
      // Referenced columns go to the foreign list, kept apart from the constrained ones; without
      // them only the referenced table is recorded.
      if (r.Option()) ddColumnList(r, c, [c](TnxSqlColumn* col) { c->AddForeignColumn(col); });
      ddActions(r, c->FUpdateAction, c->FDeleteAction);
      break;
    default:  // CHECK '(' CondExp ')'
      ddTokens(r, 2);
      c->SetCheck(ddTakeNode<TnxSqlCondExp>(r, u"the CHECK condition"));
      r.Token();
      break;
  }
  f.Node = nullptr;
  return c;
}

// ---------------------------------------------------------------- CREATE TABLE

std::int32_t ddInteger(TSqlStepReader& r) { return std::int32_t(nxSqlTokenInteger(r.Token())); }

// ( KEYWORD | WORD [ SIZE ] ) <unsigned_integer_literal>
std::int32_t ddSizeOption(TSqlStepReader& r) {
  // Alternative 0 is a single keyword and alternative 1 a word with an optional SIZE. Both end in
  // the integer token, converted by nxSqlTokenInteger.
  if (r.Alternative() == 0) {
    r.Token();
  } else {
    r.Token();
    if (r.Option()) r.Token();
  }
  return ddInteger(r);
}

void createTableEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlCREATETABLE>(b.ParentNode(f));
}

// Reads TEMPORARY and the name, then either the options and the element list (alternative 0) or a
// column list and the AS query (alternative 1).
TnxSqlNode* createTableLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* t = static_cast<TnxSqlCREATETABLE*>(f.Node);
  TSqlStepReader r(b, f);
  // Alternative 0 of the option is GLOBAL and 1 is LOCAL; both are two tokens. The kind is kept so
  // that the temp-name check can run once the table name is known.
  std::int32_t temporary = -1;  // 0 GLOBAL, 1 LOCAL
  if (r.Option()) {
    temporary = r.Alternative();
    ddTokens(r, 2);
  }
  r.Token();  // TABLE
  PTokenRecord first = ddName(r);
  // With a dot, the first name is the database: 'db.t' sets database db and table t. Otherwise the
  // first name is the table.
  if (r.Option()) {
    r.Token();
    t->FDatabaseName.Tok = first;
    t->FTableName.Tok = ddName(r);
  } else {
    t->FTableName.Tok = first;
  }
  if (temporary == 0) nxSqlCheckGlobalTempName(t->FTableName.Tok);
  if (temporary == 1) nxSqlCheckLocalTempName(t->FTableName.Tok);
  if (r.Alternative() == 0) {
    if (r.Option()) {  // DESCRIPTION
      r.Token();
      t->FTableDescription.Tok = r.Token();
    }
    // Block, initial and grow sizes are read in this fixed order, each only when its option step
    // is set.
    if (r.Option()) t->FBlockSize = ddSizeOption(r);
    if (r.Option()) t->FInitialSize = ddSizeOption(r);
    if (r.Option()) t->FGrowSize = ddSizeOption(r);
    if (r.Option()) {  // STORAGE [ ENGINE ] string
      r.Token();
      if (r.Option()) r.Token();
      t->FStorageEngine.Tok = r.Token();
    }
    if (r.Option()) {  // ENCRYPTION [ ENGINE ] string [ ENCRYPT WITH string ]
      r.Token();
      if (r.Option()) r.Token();
      t->FEncryptionEngine.Tok = r.Token();
      if (r.Option()) {
        ddTokens(r, 2);
        t->FEncryptionKey.Tok = r.Token();
      }
    }
    if (r.Option()) {  // DEFAULT ( CHARACTER SET string | CODEPAGE n )
      r.Token();
      if (r.Alternative() == 0) {
        ddTokens(r, 2);
        t->FDefaultCharacterSet.Tok = r.Token();
      } else {
        r.Token();
        t->FDefaultCodepage = ddInteger(r);
      }
    }
    if (r.Option()) {  // DEFAULT ( COLLATION string | LOCALE n ) CompareFlags
      r.Token();
      if (r.Alternative() == 0) {
        r.Token();
        t->FDefaultCollationName.Tok = r.Token();
      } else {
        r.Token();
        t->FDefaultLocale = ddInteger(r);
      }
      // The flags node is made under the table but handed over only when some flag is set;
      // otherwise TnxOwned frees it.
      TnxOwned<TnxSqlCompareFlags> flags(ddCompareFlags(r, t));
      // Without a flag the table compares as with none (the node stream keeps no flags).
      if (flags->FIgnoreKanaType || flags->FIgnoreNonSpace || flags->FIgnoreSymbols || flags->FIgnoreWidth ||
          flags->FUseStringSort)
        t->SetDefaultCompareFlags(flags.release());
    }
    r.Token();  // (
    r.Code();
    // Each element is a column definition (0), a table constraint (1) or LIKE (2). 'LIKE db.t'
    // adds the clone name (db, t), and 'LIKE t' adds (nil, t).
    for (;;) {
      switch (r.Alternative()) {
        case 0:
          t->AddElement(ddTakeNode<TnxSqlTableElement>(r, u"a column definition"));
          break;
        case 1:
          t->AddConstraint(ddTakeNode<TnxSqlTableConstraint>(r, u"a table constraint"));
          break;
        default: {  // LIKE Name [ '.' Name ]
          r.Token();
          PTokenRecord name = ddName(r);
          if (r.Option()) {
            r.Token();
            t->AddCloneName(name, ddName(r));
          } else {
            t->AddCloneName(nullptr, name);
          }
          break;
        }
      }
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();
    r.Token();  // )
  } else {
    // The column list is either a TnxSqlNodeList built by another rule and taken as a node, or
    // read here from plain names into a new list. Either way it is given to the table.
    if (r.Option()) {  // '(' ColumnNameList ')'
      r.Token();
      if (r.PeekKind() == TSqlStepKind::Node) {
        t->SetSubQueryColumnList(ddTakeNode<TnxSqlNodeList>(r, u"the column-name list"));
      } else {
        auto list = nxCreateOwned<TnxSqlNodeList>(t);
        r.Code();
        for (;;) {
          list->Add(ddColumn(r, list.get()));
          if (r.Code() == 0) break;
          r.Token();
          r.Code();
        }
        r.Code();
        t->SetSubQueryColumnList(list.release());
      }
      r.Token();
    }
    ddTokens(r, 2);  // AS (
    t->SetSubQuery(ddTakeNode<TnxSqlSelectBase>(r, u"the query of CREATE TABLE"));
    r.Token();  // )
    r.Token();  // WITH
    // An optional token between WITH and DATA sets FEmptySubQuery; the DATA token closes the
    // statement.
    if (r.Option()) {
      r.Token();
      t->FEmptySubQuery = true;
    }
    r.Token();  // DATA
  }
  f.Node = nullptr;
  return t;
}

// ---------------------------------------------------------------- CREATE INDEX

void indexElementEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlIndexElement>(b.ParentNode(f));
}

// IndexElement = ColumnName OrderOptions
TnxSqlNode* indexElementLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // Reads the column and collation, then zero or more IGNORE CASE pairs, the order and the null
  // handling. nxSqlReadCollation fills the collation token, the locale and the flags.
  auto* e = static_cast<TnxSqlIndexElement*>(f.Node);
  TSqlStepReader r(b, f);
  e->SetCol(ddColumn(r, e));
  PTokenRecord collation = nullptr;
  TnxOwned<TnxSqlCompareFlags> flags;
  nxSqlReadCollation(r, e, collation, e->FLocaleInt, flags);
  e->FCollationName.Tok = collation;
  e->SetCompareFlags(flags.release());
  while (r.Code() == 1) {
    ddTokens(r, 2);
    e->FIgnoreCase = true;
  }
  if (r.Option()) {
    // Alternative 1 is descending; alternative 0 sets FDescending to false.
    e->FDescending = r.Alternative() == 1;
    r.Token();
  }
  if (r.Option()) {
    // Alternative 0 is a keyword followed by one of three: 0 gives nbTop, 1 nbBottom and any other
    // nbFilterNonNull. Alternative 1 is two tokens giving nbFilterNull. Without the option, the
    // field is not assigned here.
    if (r.Alternative() == 0) {
      r.Token();
      const std::int32_t k = r.Alternative();
      r.Token();
      e->FNullBehaviour = k == 0 ? nbTop : k == 1 ? nbBottom : nbFilterNonNull;
    } else {
      ddTokens(r, 2);
      e->FNullBehaviour = nbFilterNull;
    }
  }
  f.Node = nullptr;
  return e;
}

void createIndexEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlCREATEINDEX>(b.ParentNode(f));
}

// [ UNIQUE | PRIMARY ] INDEX Name [ ENGINE string ] ON Name [ '.' Name ] '(' { IndexElement // ',' }+ ')'
TnxSqlNode* createIndexLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // Alternative 0 of the leading option sets FUnique and any other sets FPrimary. The elements are
  // nodes built by the IndexElement rule, at least one of them.
  auto* n = static_cast<TnxSqlCREATEINDEX*>(f.Node);
  TSqlStepReader r(b, f);
  if (r.Option()) {
    (r.Alternative() == 0 ? n->FUnique : n->FPrimary) = true;
    r.Token();
  }
  r.Token();
  n->FIndexName.Tok = ddName(r);
  if (r.Option()) {
    r.Token();
    n->FIndexEngine.Tok = r.Token();
  }
  r.Token();  // ON
  PTokenRecord first = ddName(r);
  // 'ON db.t' sets database db and table t; 'ON t' leaves the database unset.
  if (r.Option()) {
    r.Token();
    n->FDatabaseName.Tok = first;
    n->FTableName.Tok = ddName(r);
  } else {
    n->FTableName.Tok = first;
  }
  r.Token();
  r.Code();
  for (;;) {
    n->AddElement(ddTakeNode<TnxSqlIndexElement>(r, u"an index column"));
    if (r.Code() == 0) break;
    r.Token();
    r.Code();
  }
  r.Code();
  r.Token();
  f.Node = nullptr;
  return n;
}

// ---------------------------------------------------------------- ALTER TABLE

void alterTableEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlALTERTABLE>(b.ParentNode(f));
}

// ( IGNORE | RESTRICT )
TnxSqlAccessQualifier ddQualifier(TSqlStepReader& r) {
  // Alternative 1 is RESTRICT; any other is IGNORE.
  const bool restrict = r.Alternative() == 1;
  r.Token();
  return restrict ? aqRestrict : aqIgnore;
}

// After TABLE and the optionally qualified name, one of five alterations is read. FAlteration
// records which one, and which fields are filled depends on it.
TnxSqlNode* alterTableLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* a = static_cast<TnxSqlALTERTABLE*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();  // TABLE
  PTokenRecord first = ddName(r);
  if (r.Option()) {
    r.Token();
    a->FDatabaseName.Tok = first;
    a->FTableName.Tok = ddName(r);
  } else {
    a->FTableName.Tok = first;
  }
  switch (r.Alternative()) {
    case 0:  // ADD ( [ COLUMN ] ColumnDefinition | TableConstraint )
      r.Token();
      // A column definition gives saAdd with the element node, and a table constraint gives
      // saAddConstraint with the constraint node; both come from their own rule builders.
      if (r.Alternative() == 0) {
        if (r.Option()) r.Token();
        a->FAlteration = saAdd;
        a->SetElementToAdd(ddTakeNode<TnxSqlTableElement>(r, u"a column definition"));
      } else {
        a->FAlteration = saAddConstraint;
        a->SetConstraintToAdd(ddTakeNode<TnxSqlTableConstraint>(r, u"a table constraint"));
      }
      break;
    case 1: {  // ALTER [ COLUMN ] ColumnName ...
      r.Token();
      if (r.Option()) r.Token();
      a->SetCol(ddColumn(r, a));
      // saAlter covers the default, NOT NULL, type and name changes. Only SET DESCRIPTION replaces
      // it, with saSetColumnDescription.
      a->FAlteration = saAlter;
      switch (r.Alternative()) {
        case 0: {  // SET DEFAULT DefaultValue
          ddTokens(r, 2);
          TnxOwned<TnxSqlLiteral> literal;
          ddDefault(r, a->FDefaultType, literal);
          a->SetDefaultValue(literal.release());
          break;
        }
        case 1:  // DROP ( DEFAULT | CONSTRAINT NOT NULL )
          r.Token();
          if (r.Alternative() == 0) {
            r.Token();
            a->FDropDefault = true;
          } else {
            ddTokens(r, 3);
            a->FDropRequired = true;
          }
          break;
        case 2:  // ADD CONSTRAINT NOT NULL
          // ADD CONSTRAINT NOT NULL is four tokens, all dropped.
          ddTokens(r, 4);
          a->FAddRequired = true;
          break;
        case 3:  // SET DESCRIPTION string
          ddTokens(r, 2);
          a->FAlteration = saSetColumnDescription;
          a->FColumnDescription.Tok = r.Token();
          break;
        case 4: {  // CAST [ AS ] DataType ( IGNORE | RESTRICT ) WithBestFit
          r.Token();
          if (r.Option()) r.Token();
          TnxSqlDataTypeClause type;
          nxSqlReadDataType(r, a, type);
          a->FChangeType = true;
          a->FDataType = type.DataType;
          a->FSize = type.Size;
          a->FDecimalPlaces = type.Decimals;
          a->FCharacterSet.Tok = type.CharacterSet;
          a->FCodepage = type.Codepage;
          a->FCollationName.Tok = type.CollationName;
          a->FLocale = type.Locale;
          a->SetCompareFlags(type.CompareFlags.release());
          // The IGNORE or RESTRICT qualifier follows the type, and the optional trailing pair sets
          // BestFit.
          a->AccessQualifier = ddQualifier(r);
          if (r.Option()) {
            ddTokens(r, 2);
            a->BestFit = true;
          }
          break;
        }
        default:  // RENAME [ TO ] Name ( IGNORE | RESTRICT )
          r.Token();
          if (r.Option()) r.Token();
          a->FChangeName = true;
          a->FNewName.Tok = ddName(r);
          a->AccessQualifier = ddQualifier(r);
          break;
      }
      break;
    }
    case 2:  // DROP ( [ COLUMN IfExists ] ColumnName [ RESTRICT ] | CONSTRAINT IfExists Name [ RESTRICT ] )
      r.Token();
      if (r.Alternative() == 0) {
        a->FAlteration = saDrop;
        // With the COLUMN keyword an IF EXISTS may follow; without it, the column name comes
        // straight after DROP.
        if (r.Option()) {
          r.Token();
          if (r.Option()) {
            ddTokens(r, 2);
            a->FCheckExists = true;
          }
        }
        a->SetCol(ddColumn(r, a));
      } else {
        a->FAlteration = saDropConstraint;
        r.Token();
        if (r.Option()) {
          ddTokens(r, 2);
          a->FCheckExists = true;
        }
        a->FConstraintToDrop.Tok = ddName(r);
      }
      // A trailing RESTRICT is read and not recorded.
      if (r.Option()) r.Token();
      break;
    case 3:  // SET ( DESCRIPTION [ TO ] string | ( NEXT | CURRENT ) AUTOINC [ TO ] SimpleExpression )
      r.Token();
      if (r.Alternative() == 0) {
        r.Token();
        if (r.Option()) r.Token();
        a->FAlteration = saSetTableDescription;
        a->FTableDescription.Tok = r.Token();
      } else {
        // The NEXT or CURRENT alternative picks the kind; then that keyword and AUTOINC are
        // dropped. The value is the expression node built by its own rule.
        a->FAlteration = r.Alternative() == 0 ? saSetNextAutoInc : saSetCurrentAutoInc;
        ddTokens(r, 2);
        if (r.Option()) r.Token();
        a->SetAutoIncValue(ddTakeNode<TnxSqlSimpleExpression>(r, u"the AUTOINC value"));
      }
      break;
    default:  // RENAME [ TO ] Name ( IGNORE | RESTRICT )
      r.Token();
      if (r.Option()) r.Token();
      a->FAlteration = saRenameTable;
      a->FNewName.Tok = ddName(r);
      a->AccessQualifier = ddQualifier(r);
      break;
  }
  f.Node = nullptr;
  return a;
}

// ---------------------------------------------------------------- statements 4, 5, 6

// The node of the rule that the statement's alternative chose.
TnxSqlRootNode* ddStatementNode(TSqlStepReader& r, const char16_t* aStatement) {
  // An end of steps or a non-Node step throws. A nil node is passed back as nil, and a node that
  // is not a root node is freed before the throw.
  if (r.AtEnd() || r.PeekKind() != TSqlStepKind::Node)
    throw EnxInternalSQLException(u"No tree builder for this %s statement", {platform::FormatArg(nxString(aStatement))});
  TnxSqlNode* n = r.Node();
  if (n && !n->is<TnxSqlRootNode>()) {
    platform::TObject::free(n);
    throw EnxInternalSQLException(u"Invalid build record: %s", {platform::FormatArg(nxString(aStatement))});
  }
  return static_cast<TnxSqlRootNode*>(n);
}

// CREATE ( 0: [ OR ALTER ] ( routine | trigger | user ) | 1: ( index | table | view | assembly | alias ) )
TnxSqlRootNode* buildCreate(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader& r) {
  // The && short-circuits, so the Option for OR ALTER is read only in group 0, which keeps the
  // steps in line for group 1. The inner alternative is dropped, and the node built by the chosen
  // rule gets the CREATE flags.
  r.Token();
  bool orAlter = false;
  if (r.Alternative() == 0 && r.Option()) {
    ddTokens(r, 2);
    orAlter = true;
  }
  r.Alternative();
  TnxSqlRootNode* node = ddStatementNode(r, u"CREATE");
  if (node) {
    node->IsCreate = true;
    node->IsAlter = orAlter;
  }
  return node;
}

// ALTER ( AlterTable | AlterAlias | AlterSystemPassword | UserDefinition | AlterCurrentUser )
TnxSqlRootNode* buildAlter(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader& r) {
  // Every ALTER form reaches here as a node already built; IsAlter is set on any non-nil one.
  r.Token();
  r.Alternative();
  TnxSqlRootNode* node = ddStatementNode(r, u"ALTER");
  if (node) node->IsAlter = true;
  return node;
}

// IF and EXISTS are two tokens, dropped when present.
bool ddIfExists(TSqlStepReader& r) {
  if (!r.Option()) return false;
  ddTokens(r, 2);
  return true;
}

// 0: TABLE IfExists Name [ '.' Name ] [ RESTRICT ]
TnxSqlRootNode* buildDropTable(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, TSqlStepReader& r) {
  // 'DROP TABLE IF EXISTS db.t RESTRICT' sets FCheckExists, database db and table t; the RESTRICT
  // token is not recorded.
  auto node = nxCreateOwned<TnxSqlDROPTABLE>(b.ParentNode(f));
  r.Token();
  node->FCheckExists = ddIfExists(r);
  PTokenRecord first = ddName(r);
  if (r.Option()) {
    r.Token();
    node->FDatabaseName.Tok = first;
    node->FTableName.Tok = ddName(r);
  } else {
    node->FTableName.Tok = first;
  }
  if (r.Option()) r.Token();
  return node.release();
}

// 1: INDEX IfExists Name '.' Name [ '.' Name ]
TnxSqlRootNode* buildDropIndex(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, TSqlStepReader& r) {
  // Two names are always read, and a third makes them database, table and index: 'db.t.i' fills
  // all three, while 't.i' gives table t and index i.
  auto node = nxCreateOwned<TnxSqlDROPINDEX>(b.ParentNode(f));
  r.Token();
  node->FCheckExists = ddIfExists(r);
  PTokenRecord first = ddName(r);
  r.Token();
  PTokenRecord second = ddName(r);
  if (r.Option()) {
    r.Token();
    node->FDatabaseName.Tok = first;
    node->FTableName.Tok = second;
    node->FIndexName.Tok = ddName(r);
  } else {
    node->FTableName.Tok = first;
    node->FIndexName.Tok = second;
  }
  return node.release();
}

// DROP ( 0: TABLE ... | 1: INDEX ... | the others: routines, views and the
// alias and user statements, built by their own families )
TnxSqlRootNode* buildDrop(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, TSqlStepReader& r) {
  // Only TABLE and INDEX are built here and any other alternative throws, so the DROP forms of
  // other families must be taken before this builder sees them.
  r.Token();
  const std::int32_t alternative = r.Alternative();
  if (alternative == 0) return buildDropTable(b, f, r);
  if (alternative == 1) return buildDropIndex(b, f, r);
  throw EnxInternalSQLException(u"No tree builder for DROP statement alternative %d", {platform::FormatArg(alternative)});
}

// Has the same shape as the admin rule table: a grammar rule name and its three hooks.
struct DataDefRule {
  const char* Name;
  TSqlRuleBuilder Hooks;
};

// Each entry's enter hook makes the node that its leave hook casts from f.Node; the middle slot is
// nil in all six.
const DataDefRule kDataDefRules[] = {
    {"CreateTable", {createTableEnter, nullptr, createTableLeave}},
    {"ColumnDefinition", {columnEnter, nullptr, columnLeave}},
    {"TableConstraint", {constraintEnter, nullptr, constraintLeave}},
    {"CreateIndex", {createIndexEnter, nullptr, createIndexLeave}},
    {"IndexElement", {indexElementEnter, nullptr, indexElementLeave}},
    {"AlterTable", {alterTableEnter, nullptr, alterTableLeave}},
};

constexpr std::int32_t kCreateCode = 4;
constexpr std::int32_t kDropCode = 5;
constexpr std::int32_t kAlterCode = 6;

// The use count for this module's counted start-up and finalisation.
TnxUseCount gDataDefBuildUseCount{0};

constexpr TnxModuleDependency kDataDefBuildDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxsqlDataDefInitialize, nxsqlDataDefFinalize},
};

}  // namespace

// These registrations keep no previous builder, so a family that shares codes 4, 5 and 6 must
// register after this one to hand its other forms on.
void nxSQLBuildDataDefInitialize() {
  nxUseCountStart(gDataDefBuildUseCount, kDataDefBuildDependencies, [] {
    for (const DataDefRule& rule : kDataDefRules) nxSqlRegisterRuleBuilder(rule.Name, rule.Hooks);
    nxSqlRegisterStatementBuilder(kCreateCode, buildCreate);
    nxSqlRegisterStatementBuilder(kDropCode, buildDrop);
    nxSqlRegisterStatementBuilder(kAlterCode, buildAlter);
  });
}

// Codes 4, 5 and 6 are unregistered outright, so a family that took them over must finish first,
// handing this module's builders back before they are removed here.
void nxSQLBuildDataDefFinalize() {
  nxUseCountFinish(gDataDefBuildUseCount, kDataDefBuildDependencies, [] {
    for (std::int32_t code : {kCreateCode, kDropCode, kAlterCode}) nxSqlUnregisterStatementBuilder(code);
    for (const DataDefRule& rule : kDataDefRules) nxSqlUnregisterRuleBuilder(rule.Name);
  });
}
