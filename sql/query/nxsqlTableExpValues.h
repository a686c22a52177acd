// The rows of VALUES and the argument expressions of calls: TnxSqlValueItem
// (DEFAULT, NULL or an expression), TnxSqlValueList (one row),
// TnxSqlValueListList (all rows) and TnxSqlExecParm (one argument of a
// routine call, a TABLE(function) item or LOGMESSAGE). Family of the module
// nxsqlTableExp (nxsqlTableExp.h).
//
// Ownership: every node owns its expressions and rows; the rows hold no
// table (an INSERT reads them as they are).
// Determinism: a row is deterministic while every item is; the flag is
// recomputed when the row is read from a stream.
// Node streams: each class's layout is given at its declaration; every count
// read is checked against what remains.
// Thread safety: a node tree is used by one thread at a time.
#pragma once

#include <cstdint>

#include "nxllOwners.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlProxiesTable.h"

// ---------------------------------------------------------------- call arguments

// One argument expression of a routine call, a TABLE(function) item or
// LOGMESSAGE.
class TnxSqlExecParm : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // Takes aValueExp over; it must exist.
  explicit TnxSqlExecParm(TnxSqlSimpleExpression* aValueExp);
  TnxSqlExecParm(const TnxSqlExecParm&) = delete;
  TnxSqlExecParm& operator=(const TnxSqlExecParm&) = delete;

  TnxSqlSimpleExpression* ValueExp() const { return FValueExp.get(); }
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  nxString ToString() const;
  void Unbind();

 private:
  TnxOwned<TnxSqlSimpleExpression> FValueExp;
};

// ---------------------------------------------------------------- value lists

// One item of a VALUES row: DEFAULT, NULL (no expression) or an expression.
// Stream: Bool DEFAULT, optional node expression.
class TnxSqlValueItem : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlValueItem() override;

  bool Default() const { return FDefault; }
  void SetDefault(bool aValue) { FDefault = aValue; }
  TnxSqlSimpleExpression* Simplex() const { return FSimplex.get(); }
  // Takes aExp over (the old one is freed).
  void SetSimplex(TnxSqlSimpleExpression* aExp) { FSimplex.reset(aExp); }

  // "undefined" for an item without expression.
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  bool IsDeterministic(bool aWithinRow);
  bool IsNull() const { return !FSimplex; }
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  bool FDefault = false;
  TnxOwned<TnxSqlSimpleExpression> FSimplex;
};

// One row of VALUES. Deterministic while every item is; recomputed when the
// row is read from a stream.
class TnxSqlValueList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;

  // Item must be a TnxSqlValueItem (assertion).
  TnxSqlNode* Add(TnxSqlNode* Item) override;
  TnxSqlValueItem* GetItem(std::int32_t Index) const;
  bool IsDeterministic() const { return FIsDeterministic; }
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  nxString ToString() const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlValueItem>(); }

 private:
  bool FIsDeterministic = true;
};

// All rows of VALUES.
class TnxSqlValueListList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;

  // Item must be a TnxSqlValueList (assertion).
  TnxSqlNode* Add(TnxSqlNode* Item) override;
  TnxSqlValueList* GetItem(std::int32_t Index) const;
  bool IsDeterministic() const { return FIsDeterministic; }
  // Moves every row of aList to the end of this list; aList ends empty. The
  // deterministic flag of this list stays as it was.
  void Merge(TnxSqlValueListList* aList);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  nxString ToString() const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlValueList>(); }

 private:
  bool FIsDeterministic = true;
};
