// Statement nodes: the lock container that lets one thread at a time run a
// query tree, the lock node that shares it, the root node with the statement
// protocol every statement implements, the base of the row statements, and
// SET PASSWORDS. Part of nxsqlBase.
//
// Lock containers: one per query tree, reference counted; the nodes of one
// SELECT (and of the table expressions directly under it) share one. A
// thread may nest uses; a second thread is refused with an assertion rather
// than made to wait. The use count changes by interlocked operations under
// the padlock, the user thread only under the padlock; the padlock is made
// by the first user and installed by compare-exchange.
//
// Root nodes: every root registers in its owner's Roots, so the statement
// settings (database, index use, BLOB copying) reach nested statements.
// Execute contract: 0 is success; a non-zero result stops the enclosing
// block, which returns it; the caller zeroes the two counters before each
// statement. The script block (nxsqlBaseBlock.h) takes the counters in the
// reverse order.
//
// Thread safety: a statement tree is used by one thread at a time, which the
// lock container enforces for query execution.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "nxllBase.h"
#include "nxllOwners.h"
#include "nxllSync.h"
#include "nxsqlBase.h"

class TnxSqlBlock;
class TnxSqlDatabaseProxy;
class TnxSqlTableProxy;
class TnxSqlAbstractDatabase;
class TnxAbstractCursor;
class TnxAbstractStatement;
class TnxLocaleDescriptor;
class TnxColumnList;

// ---- lock containers

class InxSqlLockContainer : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x7D31A0C4, 0x5E2B, 0x4F19, {0x8A, 0x6D, 0x13, 0x42, 0xC9, 0x0E, 0x77, 0x01}};
  // Admits the calling thread (nested uses allowed); another thread while
  // in use fails an assertion.
  virtual void slcBeginUse() = 0;
  virtual void slcEndUse() = 0;
  virtual void Lock() = 0;
  virtual void UnLock() = 0;
  virtual std::int32_t UseCount() = 0;
  // False while another thread uses the container.
  virtual bool CanOwnerBeFreed() = 0;

 protected:
  ~InxSqlLockContainer() = default;
};

class TnxSqlLockContainer : public TnxInterfacedObject, public InxSqlLockContainer {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlLockContainer() = default;
  ~TnxSqlLockContainer() override;
  TnxSqlLockContainer(const TnxSqlLockContainer&) = delete;
  TnxSqlLockContainer& operator=(const TnxSqlLockContainer&) = delete;

  NX_INTERFACED_OBJECT_BASICS()

  void slcBeginUse() override;
  void slcEndUse() override;
  void Lock() override;
  void UnLock() override;
  std::int32_t UseCount() override { return slcInUse.load(); }
  bool CanOwnerBeFreed() override;

  // The padlock, made on first use; racing threads all get the one installed.
  TnxPadlock& EnsurePadlock();
  // The thread holding the uses; 0 when none.
  std::uint32_t InUseBy() const { return slcInUseBy.load(); }

 protected:
  const TnxInterfaceEntry* interfaceTable() const override;

 private:
  std::atomic<TnxPadlock*> slcPadlock{nullptr};
  std::atomic<std::int32_t> slcInUse{0};
  std::atomic<std::uint32_t> slcInUseBy{0};
};

// ---- lock nodes

// A node sharing one lock container with the other nodes of its query.
class TnxSqlLockNode : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;

  // Chooses the container once the node's class is complete: its SELECT's
  // (when that is not the node itself), else its owner's SELECT's, else a
  // table-expression owner's, else a new one.
  void afterConstruction() override;
  // Fails an assertion while another thread uses the container.
  void beforeDestruction() override;

  // Makes Source share this node's container.
  void Assign(const TnxSqlNode& Source) override;

  void snBeginUse() { snLockContainer->slcBeginUse(); }
  void snEndUse() { snLockContainer->slcEndUse(); }
  InxSqlLockContainer* LockContainer() const { return snLockContainer.get(); }

 protected:
  TnxIntfPtr<InxSqlLockContainer> snLockContainer;
};

// Brackets a statement's work with the node's container use.
// A misuse found at the end raises, unless an exception is already leaving.
class TnxSqlNodeUse {
 public:
  explicit TnxSqlNodeUse(TnxSqlLockNode& aNode) : nuNode(aNode), nuExceptions(std::uncaught_exceptions()) {
    nuNode.snBeginUse();
  }
  ~TnxSqlNodeUse() noexcept(false) {
    if (std::uncaught_exceptions() == nuExceptions) {
      nuNode.snEndUse();
      return;
    }
    try {
      nuNode.snEndUse();
    } catch (...) {  // the exception in flight is the one to report
    }
  }
  TnxSqlNodeUse(const TnxSqlNodeUse&) = delete;
  TnxSqlNodeUse& operator=(const TnxSqlNodeUse&) = delete;

 private:
  TnxSqlLockNode& nuNode;
  const int nuExceptions;
};

// Column references (the field reference node) take a table name through
// QualifyColumns when they have none.
class InxSqlQualifiableColumn {
 public:
  virtual void QualifyColumn(const nxString& aTableName) = 0;

 protected:
  ~InxSqlQualifiableColumn() = default;
};

// ---- root nodes

// What the runs of a tree's query blocks make and keep for the next run,
// held by the tree's top root (sql/query's TnxSqlRunStates).
class TnxSqlTreeRuns {
 public:
  virtual ~TnxSqlTreeRuns() = default;
};

class TnxSqlRootNode : public TnxSqlLockNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlRootNode(TnxSqlNode* AParent);
  ~TnxSqlRootNode() override;

  // ---- virtual operations, in slot order after the node protocol
  // Parameter count of the enclosing script block; 0 without one.
  virtual std::int32_t GetParameters();
  virtual void ParametersChanged() {}
  virtual void Bind(bool Prebinding, TnxSqlContext* Context) = 0;
  virtual bool WhereIsValidFilterStatement() { return false; }
  virtual void BindWhere(TnxSqlContext*) {}
  virtual TnxSqlTriStateBool EvaluateWhere(TnxSqlContext*) { return tsbFalse; }
  virtual platform::Variant EvaluateFirst(TnxSqlContext*) { return platform::Variant::null(); }
  virtual TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                            std::int32_t& RecordsRead, std::int32_t& RowsAffected) = 0;
  virtual bool IsDDLStatement() const { return false; }
  // True when the statements before this one must be unbound first.
  virtual bool NeedsUnbinding() const { return false; }
  virtual bool RefersTo(const nxString& aTableName) = 0;
  virtual bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) = 0;
  virtual bool RefersToContextVars(TnxSqlContext*) { return false; }
  // One rewrite step; True when the tree changed.
  virtual bool Simplify(TnxSqlContext* Context) = 0;
  virtual void Unbind() = 0;
  // How the statement moves the explicit transaction depth of a script:
  // +1 for START TRANSACTION, -1 for COMMIT and ROLLBACK, else 0.
  virtual std::int32_t TransactionDepthChange() const { return 0; }

  // ---- non-virtual operations
  // The nearest script block above the node (not the node itself); cached.
  TnxSqlBlock* GetParentBlock();
  TnxSqlBlock* ParentBlock() { return GetParentBlock(); }
  // Parameter Index of the parent block; null while it has no values.
  platform::Variant* GetParmPtr(std::int32_t Index);
  TnxLocaleDescriptor* GetParameterLocale(std::int32_t Index);
  // REQUIRES: the parameter's value was set.
  TnxFieldType GetParameterFieldType(std::int32_t Index);
  // Counts one more parameter marker on the parent block.
  void IncParmCount();
  // The database proxy of the nearest script block whose owner statement has one.
  TnxSqlDatabaseProxy* BindingDatabase();
  // Gives every column reference without a table name aTableName.
  void QualifyColumns(const nxString& aTableName);

  // Each setter stores the value and applies it to every root in Roots.
  void SetDatabase(TnxSqlDatabaseProxy* aDatabase);
  void SetCopyBlobs(bool aValue);
  void SetUseIndexes(bool aValue);
  void SetAllowSimplification(bool aValue) { FAllowSimplification = aValue; }

  TnxSqlDatabaseProxy* Database() const { return FDatabase; }
  bool CopyBlobs() const { return FCopyBlobs; }
  bool UseIndexes() const { return FUseIndexes; }
  bool AllowSimplification() const { return FAllowSimplification; }
  std::int32_t Parameters() { return GetParameters(); }
  const std::vector<TnxSqlRootNode*>* RootList() const { return Roots.get(); }
  // What the nodes of the tree this root heads take by their classes, and
  // how many they are, the root included: counted as nodes are made under it
  // (through any owner between) and freed, whether or not a walk reaches
  // them. Zero for a root below another root.
  std::int64_t TreeNodeBytes() const { return FTreeNodeBytes; }
  std::int64_t TreeNodeCount() const { return FTreeNodeCount; }
  // The root heading this root's tree (itself at the top).
  TnxSqlRootNode* TopRoot() const { return FTopRoot; }
  // The run states of the tree, on its top root: nil before the first run.
  std::unique_ptr<TnxSqlTreeRuns>& TreeRuns() { return FTreeRuns; }

  bool IsCreate = false;
  bool IsAlter = false;

 protected:
  void AddRoot(TnxSqlRootNode* aRoot);
  void RemoveRoot(TnxSqlRootNode* aRoot);

  bool FUseIndexes = true;
  bool FAllowSimplification = true;
  bool FCopyBlobs = false;
  TnxSqlBlock* FParentBlock = nullptr;
  std::unique_ptr<std::vector<TnxSqlRootNode*>> Roots;  // not owning: their parents own them
  TnxSqlDatabaseProxy* FDatabase = nullptr;

 private:
  friend class TnxSqlNode;  // counts itself in its tree
  // The root heading this root's tree (itself at the top): owners never change, so a node finds
  // where it counts in one step however deep the roots nest.
  TnxSqlRootNode* FTopRoot = this;
  std::int64_t FTreeNodeBytes = 0;
  std::int64_t FTreeNodeCount = 0;
  std::unique_ptr<TnxSqlTreeRuns> FTreeRuns;  // the top root's only
};

// The root of SELECT, INSERT, UPDATE and DELETE: one table and its columns.
class TnxSqlColumnListOwner : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlColumnListOwner(TnxSqlNode* AParent);
  ~TnxSqlColumnListOwner() override;

  TnxSqlTableProxy* Table() const { return FT; }
  TnxColumnList* Columns() const { return FColumnList.get(); }

 protected:
  TnxSqlTableProxy* FT = nullptr;
  TnxOwned<TnxColumnList> FColumnList;  // made with the node, freed with it
};

// ---- SET PASSWORDS

enum TnxSqlSetPasswordsMode : std::uint8_t { spRemoveAll, spAddList, spRemoveList, spReplaceWithList };

class TnxSqlSetPasswords : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  void AddPassword(PTokenRecord aToken);
  void AddPassword(const nxString& aPassword);
  void Clear() { FPasswordList.reset(); }
  // Applies the statement to the session of aDatabase at once; 0.
  TnxResult ExecuteDirect(TnxSqlAbstractDatabase* aDatabase);

  TnxSqlSetPasswordsMode Mode() const { return FMode; }
  void SetMode(TnxSqlSetPasswordsMode aMode) { FMode = aMode; }
  // Empty when no password was added.
  const std::vector<nxString>& Passwords() const;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  // Applies the statement to the database proxy.
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

 private:
  TnxSqlSetPasswordsMode FMode = spRemoveAll;
  std::unique_ptr<std::vector<nxString>> FPasswordList;  // null until the first password
};
