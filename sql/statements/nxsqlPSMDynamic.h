// Dynamic SQL and explicit cursors: EXECUTE IMMEDIATE, OPEN, FETCH and
// CLOSE (also CLOSE INACTIVE TABLES and FOLDERS). A family of the routine and
// procedural statement module nxsqlPSM.
//
// EXECUTE IMMEDIATE compiles its text through the statement compiler (the
// Compile up-call its database proxy carries, nxsqlBaseHooks.h) and runs it
// in a context of its own: its locals are those its text declares; the
// caller's are not visible and the text's never reach the caller.
//
// A cursor's state lives in its local's definition (the query, its open
// result table, the lock-container use); the context's FetchStatus tells
// the last OPEN (0), FETCH (0 row, 1 none) or CLOSE (-1).
//
// Node streams:
//   EXECUTE IMMEDIATE: expression node.
//   OPEN: LString cursor, int32 source line.
//   CLOSE: LString cursor; in node version 2 (the INACTIVE forms) int32 kind.
//   FETCH: LString cursor, byte position, optional position expression,
//     int32 target count, LString per target.
#pragma once

#include <cstdint>
#include <vector>

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseRoot.h"

class TnxSqlSimpleExpression;

class TnxSqlExecuteStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlExecuteStatement() override;

  TnxSqlSimpleExpression* Simplex() const { return FSimplex.get(); }
  // Takes aValue over.
  void SetSimplex(TnxSqlSimpleExpression* aValue);
  // The token whose place the empty-text message names (not streamed).
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FSimplex;
  PTokenRecord FLocation = nullptr;
};

enum TnxSqlFetchPosition : std::uint8_t { fpCurrent, fpNext, fpPrior, fpFirst, fpLast, fpAbsolute, fpRelative };
enum TnxSqlCloseInactiveType : std::uint8_t { ciaNone, ciaTables, ciaFolders };

// The base of OPEN, CLOSE and FETCH: the cursor's name.
class TnxSqlCursorStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  PTokenRecord CursorName() const { return FCursorName.Tok; }
  void SetCursorName(PTokenRecord aToken) { FCursorName.Tok = aToken; }
  nxString CursorNameStr() const;
  void SetCursorNameStr(const nxString& aValue);

  void Bind(bool, TnxSqlContext*) override {}
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }

 protected:
  // The cursor's definition: "Cursor %s is not defined", "Cursor variable
  // expected in line %d: %s".
  TnxSqlParmDef& CursorDef(TnxSqlContext* Context) const;

  TnxSqlNameRef FCursorName;
};

class TnxSqlOpenStatement : public TnxSqlCursorStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCursorStatement::TnxSqlCursorStatement;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override { return u"OPEN " + CursorNameStr(); }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};

class TnxSqlCloseStatement : public TnxSqlCursorStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCursorStatement::TnxSqlCursorStatement;
  void SetCloseInactive(TnxSqlCloseInactiveType aValue) { FCloseInactive = aValue; }

  std::int32_t GetVersion() const override { return FCloseInactive == ciaNone ? 1 : 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

 private:
  TnxSqlCloseInactiveType FCloseInactive = ciaNone;
};

class TnxSqlFetchStatement : public TnxSqlCursorStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCursorStatement::TnxSqlCursorStatement;
  ~TnxSqlFetchStatement() override;

  TnxSqlFetchPosition Position() const { return FPosition; }
  void SetPosition(TnxSqlFetchPosition aValue) { FPosition = aValue; }
  // Takes aValue over.
  void SetPosExpr(TnxSqlSimpleExpression* aValue);
  void AddTargets(const std::vector<nxString>& aNames);
  const std::vector<nxString>& Targets() const { return FTargets; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  // The position expression's value; aWhat names the orientation.
  std::int64_t PositionValue(TnxSqlContext* Context, const char16_t* aWhat);

  TnxSqlFetchPosition FPosition = fpCurrent;
  std::vector<nxString> FTargets;
  TnxOwned<TnxSqlSimpleExpression> FPosExpr;
};
