// The procedural block base and the local statements: DECLARE (typed locals
// and cursors), SET and RETURN, and the collection of a tree's locals. A
// family of the routine and procedural statement module nxsqlPSM.
//
// Locals are fixed per execution: whoever makes the execution context
// collects every DECLARE of its tree (nxsqlPSMCollectLocals) and hands the
// list to the context, which sets each local to its default once. Running a
// DECLARE never resets its locals, and a local is visible everywhere in the
// tree, also before its DECLARE. Two DECLAREs of one name are one local when
// their definitions are equal; different definitions are refused.
//
// RETURN ends every scope up to the routine's main block through the
// context; it is never bound as part of a script.
//
// Node streams:
//   DECLARE: int32 -3; int32 count; per local: LString name, int32 type,
//     decimals, size, LString character set, collation, int32 locale, code
//     page, default kind, optional default literal, optional cursor query.
//     Reading also takes the older layouts (a count of 0 or more: typed
//     locals only; -2: typed locals, then one optional cursor query for the
//     last name).
//   SET: LString target, int32 source kind, optional source, Bool row
//     target, LString qualifier.
//   RETURN: int32 kind (0 value, 1 query, 2 none), then the node.
//
// Thread safety: a statement runs on the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseRoot.h"

class TnxSqlCondExp;

// The base of the loop statements: a statement block whose own statement
// list stays empty.
class TnxPSMSqlStatementBlock : public TnxSqlStatementBlock {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlStatementBlock::TnxSqlStatementBlock;
  bool IsPsmBlock() const override { return true; }
};

class TnxSqlDECLAREStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlDECLAREStatement() override;

  // Takes aDef over.
  void AddLocal(TnxSqlParmDef* aDef);
  // One typed local per name, each with its own copy of aDefault (which
  // stays the caller's).
  void AddLocals(const std::vector<nxString>& aNames, TnxFieldType aDataType, std::int32_t aDecimals,
                 std::int32_t aSize, const nxString& aCharacterSet, std::int32_t aCodePage,
                 const nxString& aCollationName, std::int32_t aLocale, TnxSqlDefaultType aDefaultType,
                 const TnxSqlNode* aDefault);
  // A cursor local named aName over aSelect (taken over).
  void AddCursor(const nxString& aName, TnxSqlRootNode* aSelect);
  TnxSqlParmDef* GetLocal(std::int32_t Index) const { return FLocalList.at(std::size_t(Index)).get(); }
  std::int32_t LocalCount() const { return std::int32_t(FLocalList.size()); }
  TnxSqlRootNode* CursorSelect() const { return FCursorSelect.get(); }
  void Clear();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  std::vector<TnxOwned<TnxSqlParmDef>> FLocalList;
  TnxOwned<TnxSqlRootNode> FCursorSelect;
};

enum TnxSqlValueSourceType : std::uint8_t { vstNull, vstDefault, vstExpression };

class TnxSqlSETStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlSETStatement() override;

  PTokenRecord Target() const { return FTarget.Tok; }
  void SetTarget(PTokenRecord aToken) { FTarget.Tok = aToken; }
  nxString TargetStr() const;
  void SetTargetStr(const nxString& aValue);
  PTokenRecord TargetAlias() const { return FTargetAlias.Tok; }
  void SetTargetAlias(PTokenRecord aToken) { FTargetAlias.Tok = aToken; }
  nxString TargetAliasStr() const;
  void SetTargetAliasStr(const nxString& aValue);
  bool IsNew() const { return FIsNew; }
  void SetIsNew(bool aValue) { FIsNew = aValue; }
  TnxSqlValueSourceType ValueSourceType() const { return FValueSourceType; }
  void SetValueSourceType(TnxSqlValueSourceType aValue) { FValueSourceType = aValue; }
  TnxSqlCondExp* Source() const { return FSource.get(); }
  // Takes aSource over.
  void SetSource(TnxSqlCondExp* aSource);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxSqlFieldProxy* BindRowColumn(TnxSqlContext* Context);
  void CheckTimeIntoTimestamp(TnxSqlContext* Context, TnxFieldType aLocalType);

  bool FIsNew = false;
  TnxSqlNameRef FTarget;
  TnxOwned<TnxSqlCondExp> FSource;
  TnxSqlValueSourceType FValueSourceType = vstNull;
  TnxSqlNameRef FTargetAlias;
};

class TnxSqlRETURN : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlRETURN() override;

  TnxSqlRootNode* Select() const { return FSelect.get(); }
  void SetSelect(TnxSqlRootNode* aSelect);
  TnxSqlCondExp* CondExp() const { return FCondExp.get(); }
  void SetCondExp(TnxSqlCondExp* aValue);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  // Always raises: a RETURN is bound only as part of a routine body.
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlRootNode> FSelect;
  TnxOwned<TnxSqlCondExp> FCondExp;
};

// Every local declared in aRoot's tree, sorted by name (case-insensitive),
// one entry per name. Two DECLAREs of one name with different definitions
// raise "Local variable "%s" is declared twice with different definitions".
// The definitions stay the tree's.
std::vector<TnxSqlLocalItem> nxsqlPSMCollectLocals(TnxSqlNode* aRoot);
