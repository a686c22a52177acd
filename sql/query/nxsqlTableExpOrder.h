// Order and group items: GROUP BY columns (TnxSqlGroupColumn and its list),
// ORDER BY items (TnxSqlOrderItem over a TnxSqlOrderColumn or a select-list
// position, and their list), the aggregate list of a query block and the
// order-by scope that gives the position of a result column by its
// unqualified name. Family of the module nxsqlTableExp (nxsqlTableExp.h).
//
// Ownership: an item owns its column and compare flags; the lists own their
// items, except the aggregate list, which only points at the aggregates of
// the select list and HAVING.
// Node streams: the layout is given at each class.
// Thread safety: a node tree is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "nxllOwners.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlTableExpNames.h"

class TnxBaseKeyEngine;
class TnxDataDictionary;
class TnxSqlRecordCopier;
class TnxSqlTableProxy;

// ---------------------------------------------------------------- group and order columns

// One GROUP BY item. Stream: table, field, optional compare flags, Int
// locale, LString collation name.
class TnxSqlGroupColumn : public TnxSqlBaseColumn {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlBaseColumn::TnxSqlBaseColumn;
  ~TnxSqlGroupColumn() override;

  nxString QualifiedName(TnxSqlContext* Context) const;
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags) { FCompareFlags.reset(aFlags); }
  std::int32_t LocaleInt() const { return FLocaleInt; }
  void SetLocaleInt(std::int32_t aValue) { FLocaleInt = aValue; }
  // The locale id; from the collation name when none was given.
  std::uint32_t Locale();
  nxString CollationNameStr() const { return FCollationName.Get(); }
  void SetCollationNameStr(const nxString& aValue) { FCollationName.Set(aValue); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.Tok = aToken; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }

 private:
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
  std::int32_t FLocaleInt = 0;
  TnxSqlNameRef FCollationName;
};

class TnxSqlGroupColumnList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  TnxSqlGroupColumn* GetItem(std::int32_t Index) const;
  // True for "*"; else some item's field name equals aColName.
  bool Contains(TnxSqlContext* Context, const nxString& aColName) const;
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName) const;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlGroupColumn>(); }
};

// The column of an ORDER BY item. Stream: table, field.
class TnxSqlOrderColumn : public TnxSqlBaseColumn {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlBaseColumn::TnxSqlBaseColumn;
  // The field name in double quotes when it holds a blank or is reserved.
  nxString QualifiedName() const;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
};


// One ORDER BY item: a column or a 1-based select-list position.
// Stream: the column as a node, or for a position item the single byte 0
// in its place; Bool DESC, Int index, Bool IGNORE CASE, optional compare
// flags, Int locale, Int null behaviour, LString collation name.
class TnxSqlOrderItem : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlOrderItem() override;

  TnxSqlOrderColumn* Column() const { return FColumn.get(); }
  void SetColumn(TnxSqlOrderColumn* aColumn) { FColumn.reset(aColumn); }
  std::int32_t Index() const { return FIndex; }
  void SetIndex(std::int32_t aIndex) { FIndex = aIndex; }
  bool Descending() const { return FDescending; }
  void SetDescending(bool aValue) { FDescending = aValue; }
  bool IgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool aValue) { FIgnoreCase = aValue; }
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags) { FCompareFlags.reset(aFlags); }
  std::int32_t LocaleInt() const { return FLocaleInt; }
  void SetLocaleInt(std::int32_t aValue) { FLocaleInt = aValue; }
  std::uint32_t Locale();
  TnxNullBehaviour NullBehaviour() const { return FNullBehaviour; }
  void SetNullBehaviour(TnxNullBehaviour aValue) { FNullBehaviour = aValue; }
  nxString CollationNameStr() const { return FCollationName.Get(); }
  void SetCollationNameStr(const nxString& aValue) { FCollationName.Set(aValue); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.Tok = aToken; }
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlOrderColumn> FColumn;
  std::int32_t FIndex = 0;
  bool FDescending = false;
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
  bool FIgnoreCase = false;
  std::int32_t FLocaleInt = 0;
  TnxNullBehaviour FNullBehaviour = nbTop;
  TnxSqlNameRef FCollationName;
};

class TnxSqlOrderList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  TnxSqlOrderItem* GetItem(std::int32_t Index) const;
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName) const;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlOrderItem>(); }
};

// The aggregates of a SELECT (not owned by the list).
class TnxSqlAggregateList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlAggregateList(TnxSqlNode* AOwner);
  TnxSqlAggregate* GetItem(std::int32_t Index) const;
  // Whether a grouped SELECT must read the rows for its aggregates: every
  // aggregate but COUNT(*) needs them (the index walk counts rows only).
  bool NeedToReadRecords(TnxSqlContext* Context) const;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlAggregate>(); }
};

// The unqualified result-column names an ORDER BY is judged by, each with
// its position of first addition; ASCII case-insensitive.
class TnxSqlOrderByScope : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlOrderByScope() = default;
  void Clear() { FUnqualColumnList.clear(); }
  // A name already present keeps its first position.
  void AddColumn(const nxString& ColumnName);
  // The position, -1 when absent; MustExist raises "Unknown column in
  // ORDER BY clause:%s" instead.
  std::int32_t FindColumn(const nxString& ColumnName, bool MustExist) const;
  std::int32_t Count() const { return std::int32_t(FUnqualColumnList.size()); }

 private:
  struct Entry {
    nxString Key;  // upper-cased (ASCII)
    std::int32_t Position;
  };
  std::vector<Entry> FUnqualColumnList;  // sorted by Key
  std::int32_t FAdded = 0;
};

// ---------------------------------------------------------------- TOP over an unindexed ORDER BY

// Tests turn it off to compare with writing every row before the sort.
extern std::atomic<bool> nxSqlTopKeeperOn;

// The bounded sorter of TOP n over an ORDER BY no index gives: a row is
// written to the result only while its order key is among the Capacity
// smallest written so far. A row left out is one the sort would put after
// Capacity earlier rows, so the sort and the TOP cut that follow give the
// rows the unbounded fill gives, ties in the order they came. The keys are
// the result sort's own (same index descriptor), built from the target's
// record before its copied field columns are written: a row left out
// copies no memo value into the result.
class TnxSqlTopKeeper {
 public:
  // aIndex: the ORDER BY index descriptor over aTarget's fields (taken);
  // aKeyCopier: copies the key's field columns into aTarget's record
  // (taken; may copy nothing).
  TnxSqlTopKeeper(TnxSqlTableProxy* aTarget, TnxDataDictionary* aDictionary, TnxIndexDescriptor* aIndex,
                  TnxSqlRecordCopier* aKeyCopier, std::uint64_t aCapacity);
  ~TnxSqlTopKeeper();
  TnxSqlTopKeeper(const TnxSqlTopKeeper&) = delete;
  TnxSqlTopKeeper& operator=(const TnxSqlTopKeeper&) = delete;

  // The target's record holds the row's computed columns: whether the row
  // goes to the result (its key is then among the kept ones).
  bool Admits();

 private:
  std::uint8_t* Slot(std::uint32_t aSlot) { return FKeys.data() + std::size_t(aSlot) * FSlotSize; }
  bool Less(std::uint32_t a, std::uint32_t b);
  void SiftDown(std::size_t aAt);
  void SiftUp(std::size_t aAt);

  TnxSqlTableProxy* FTarget;
  TnxOwned<TnxDataDictionary> FDictionary;
  TnxOwned<TnxBaseKeyEngine> FEngine;
  TnxOwned<TnxSqlRecordCopier> FKeyCopier;
  std::uint64_t FCapacity;
  std::size_t FSlotSize = 0;
  std::vector<std::uint8_t> FKeys;     // slot 0 is the candidate's
  std::vector<std::uint32_t> FHeap;    // kept slots, the largest key first
};
