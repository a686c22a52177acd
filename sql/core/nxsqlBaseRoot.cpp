/*
 * Makes one thread at a time (with nesting) run a query tree by keeping, per tree, a lock
 * container whose lazily made padlock guards a use count and the using thread's id. Lock nodes
 * choose which container to share only after construction, by looking at their SELECT, their
 * owner's SELECT or a table-expression owner. Root nodes register with their owner so that
 * database, BLOB and index settings set through the setters reach every nested root. Root nodes
 * also find and cache their enclosing script block for parameter lookups. SET PASSWORDS keeps a
 * mode and an optional list, applies them to a session or a database proxy, and round-trips
 * through the node stream with its mode range-checked on load.
 */
#include "nxsqlBaseRoot.h"

#include "nxsqlBaseFieldRef.h"

#include <algorithm>
#include <exception>

#include "nxllException.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxies.h"
#include "plOs.h"

PL_CLASS_INFO_IMPL(TnxSqlLockContainer, TnxInterfacedObject, "TnxSqlLockContainer", nullptr)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlLockNode, TnxSqlNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlRootNode, TnxSqlLockNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlColumnListOwner, TnxSqlRootNode)

TnxSqlColumnListOwner::TnxSqlColumnListOwner(TnxSqlNode* AParent)
    : TnxSqlRootNode(AParent), FColumnList(platform::create<TnxColumnList>()) {}

// Frees the column list here, before the base destructors run.
TnxSqlColumnListOwner::~TnxSqlColumnListOwner() { FColumnList.reset(); }
NX_SQL_NODE_CLASS_IMPL(TnxSqlSetPasswords, TnxSqlRootNode)

// ------------------------------------------------------- lock containers

TnxSqlLockContainer::~TnxSqlLockContainer() { platform::TObject::free(slcPadlock.exchange(nullptr)); }

const TnxInterfaceEntry* TnxSqlLockContainer::interfaceTable() const {
  // Maps the container's single interface ID to a cast from the object to InxSqlLockContainer; the
  // null pair ends the table.
  static const TnxInterfaceEntry table[] = {
      {&InxSqlLockContainer::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         return static_cast<InxSqlLockContainer*>(static_cast<TnxSqlLockContainer*>(o));
       }},
      {nullptr, nullptr},
  };
  return table;
}

TnxPadlock& TnxSqlLockContainer::EnsurePadlock() {
  // Fast path: an acquire load sees a padlock that any thread has already installed.
  if (TnxPadlock* p = slcPadlock.load(std::memory_order_acquire)) return *p;
  TnxPadlock* fresh = platform::create<TnxPadlock>();
  TnxPadlock* expected = nullptr;
  // Only one compare-exchange can move the pointer from null; a loser finds the winner's padlock
  // in expected and frees its own, so every caller locks the same object.
  if (slcPadlock.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    return *fresh;
  platform::TObject::free(fresh);  // another thread installed one first
  return *expected;
}

void TnxSqlLockContainer::slcBeginUse() {
  const std::uint32_t me = platform::currentThreadId();
  bool refused = false;
  {
    TnxPadlockGuard guard(EnsurePadlock());
    // fetch_add returns the old count, so old + 1 == 1 marks the first use and makes the caller
    // the owner; a nested use by the owning thread just keeps its increment.
    if (slcInUse.fetch_add(1) + 1 == 1) {
      slcInUseBy.store(me);
    } else if (slcInUseBy.load() != me) {
      // Another thread's increment is undone, so the count stays that of the owner's uses.
      slcInUse.fetch_sub(1);
      refused = true;
    }
  }
  // Checked outside the guarded block, so the padlock is released before the assertion fires.
  nxAssert(!refused, "slcBeginUse called by a different thread on an already in use lock container");
}

void TnxSqlLockContainer::slcEndUse() {
  const std::uint32_t me = platform::currentThreadId();
  bool otherThread = false;
  std::int32_t count = 0;
  {
    TnxPadlockGuard guard(EnsurePadlock());
    // Only the owning thread decrements: two nested uses end 2, 1, 0, and at 0 the owner id is
    // cleared so another thread can begin.
    if (slcInUseBy.load() == me) {
      count = slcInUse.fetch_sub(1) - 1;
      if (count == 0) slcInUseBy.store(0);
    } else {
      otherThread = true;
    }
  }
  nxAssert(!otherThread, "slcEndUse called by a different thread");
  // On the other-thread path count stays 0, so only the first assertion reports that case.
  nxAssert(count >= 0, "lock container use count below 0");
}

void TnxSqlLockContainer::Lock() { EnsurePadlock().Lock(); }
void TnxSqlLockContainer::UnLock() { EnsurePadlock().Unlock(); }

bool TnxSqlLockContainer::CanOwnerBeFreed() {
  TnxPadlock* p = slcPadlock.load(std::memory_order_acquire);
  // No padlock means no use ever began, and a zero count means none is active; either way the
  // owner can go without locking.
  if (!p || slcInUse.load() == 0) return true;
  TnxPadlockGuard guard(*p);
  // While uses are active, only the using thread may free the owner.
  return slcInUseBy.load() == platform::currentThreadId();
}

namespace {

// Each call makes a fresh container, held through the interface pointer.
TnxIntfPtr<InxSqlLockContainer> newDefaultLockContainer() {
  auto* c = platform::create<TnxSqlLockContainer>();
  return TnxIntfPtr<InxSqlLockContainer>(static_cast<InxSqlLockContainer*>(c));
}

}  // namespace

// ------------------------------------------------------------ lock nodes

void TnxSqlLockNode::afterConstruction() {
  // The base runs first so the node is fully set up before GetOwnerSelect is asked.
  TnxSqlNode::afterConstruction();
  // Here, not in the constructor: the SELECT test needs the node's own class.
  TnxSqlNode* ownSelect = GetOwnerSelect();
  // A node that is not a lock node has no container, so it yields null and the search goes on to
  // the next source.
  auto containerOf = [](TnxSqlNode* aNode) -> TnxIntfPtr<InxSqlLockContainer> {
    if (auto* lockNode = platform::objectAs<TnxSqlLockNode>(aNode)) return lockNode->snLockContainer;
    return nullptr;
  };
  // A node that is itself its SELECT skips its own, still empty, container.
  if (ownSelect && ownSelect != this) snLockContainer = containerOf(ownSelect);
  if (!snLockContainer && FOwner) {
    TnxSqlNode* ownerSelect = FOwner->GetOwnerSelect();
    // The inequality avoids trying again the SELECT already looked at.
    if (ownerSelect && ownerSelect != ownSelect) snLockContainer = containerOf(ownerSelect);
  }
  if (!snLockContainer && FOwner) {
    const platform::ClassInfo* tableExp = SqlTableExpNodeClass();
    // SqlTableExpNodeClass may return null, which skips this step.
    if (tableExp && FOwner->inheritsFrom(*tableExp)) snLockContainer = FOwner->snLockContainer;
  }
  // Only reached when no source above gave a container, so every lock node ends with one.
  if (!snLockContainer) snLockContainer = newDefaultLockContainer();
}

void TnxSqlLockNode::beforeDestruction() {
  // Checked before the base teardown, while the container is still held.
  nxAssert(!snLockContainer || snLockContainer->CanOwnerBeFreed(),
           "lock node freed while another thread uses its lock container");
  TnxSqlNode::beforeDestruction();
}

void TnxSqlLockNode::Assign(const TnxSqlNode& Source) {
  // Source, not this node, is changed: through a const_cast it takes this node's container.
  if (auto* source = platform::objectAs<TnxSqlLockNode>(&Source))
    // The copy and its source run as one query from now on.
    const_cast<TnxSqlLockNode*>(source)->snLockContainer = snLockContainer;
}

// ------------------------------------------------------------ root nodes

// A root made after its owner's settings were applied (a rewrite's copy of a
// sub-query) starts with them.
TnxSqlRootNode::TnxSqlRootNode(TnxSqlNode* AParent) : TnxSqlLockNode(AParent) {
  // A root without an owner stays its own top root, as FTopRoot starts as this.
  if (!FOwner) return;
  FTopRoot = FOwner->FTopRoot;
  // Registration lets the owner's setters reach this root; the destructor undoes it.
  FOwner->AddRoot(this);
  FDatabase = FOwner->FDatabase;
  FCopyBlobs = FOwner->FCopyBlobs;
  FUseIndexes = FOwner->FUseIndexes;
}

TnxSqlRootNode::~TnxSqlRootNode() {
  // Unregisters so the owner's setters never reach a freed root.
  if (FOwner) FOwner->RemoveRoot(this);
}

void TnxSqlRootNode::AddRoot(TnxSqlRootNode* aRoot) {
  // The list is made on the first nested root.
  if (!Roots) Roots = std::make_unique<std::vector<TnxSqlRootNode*>>();
  Roots->push_back(aRoot);
}

void TnxSqlRootNode::RemoveRoot(TnxSqlRootNode* aRoot) {
  if (!Roots) return;
  // Removes only the first match; a root not in the list is ignored.
  auto it = std::find(Roots->begin(), Roots->end(), aRoot);
  if (it != Roots->end()) Roots->erase(it);
}

std::int32_t TnxSqlRootNode::GetParameters() {
  TnxSqlBlock* block = GetParentBlock();
  return block ? block->ParmCount : 0;
}

TnxSqlBlock* TnxSqlRootNode::GetParentBlock() {
  // The cache is never cleared, so the block found on the first call stays in use.
  if (FParentBlock) return FParentBlock;
  // The walk starts at FParent, so a root that is itself a block never returns itself.
  for (TnxSqlNode* p = FParent; p; p = p->Parent())
    if (auto* block = platform::objectAs<TnxSqlBlock>(p)) {
      FParentBlock = block;
      return block;
    }
  return nullptr;
}

platform::Variant* TnxSqlRootNode::GetParmPtr(std::int32_t Index) {
  TnxSqlBlock* block = GetParentBlock();
  // Null when there is no block or the block has no parameter list.
  return block && block->ParmList ? block->ParmList->GetValuePtr(Index) : nullptr;
}

TnxLocaleDescriptor* TnxSqlRootNode::GetParameterLocale(std::int32_t Index) {
  TnxSqlBlock* block = GetParentBlock();
  if (!block || !block->ParmList) return nullptr;
  TnxLocaleDescriptor* locale = nullptr;
  platform::Variant value;
  // GetValue fills both locale and value; only the locale is returned.
  block->ParmList->GetValue(Index, locale, value);
  return locale;
}

TnxFieldType TnxSqlRootNode::GetParameterFieldType(std::int32_t Index) {
  TnxSqlBlock* block = GetParentBlock();
  // Precondition checked here; the block is used right after, without another test.
  nxAssert(block && block->ParmList && block->ParmList->GetValuePtr(Index), "parameter has no value");
  return block->ParmList->GetType(Index);
}

void TnxSqlRootNode::IncParmCount() {
  TnxSqlBlock* block = GetParentBlock();
  nxAssert(block != nullptr, "parameter marker outside a script block");
  // Each parameter marker bound under the block adds one to its ParmCount.
  ++block->ParmCount;
}

TnxSqlDatabaseProxy* TnxSqlRootNode::BindingDatabase() {
  // Unlike GetParentBlock, the walk starts at the node itself, is not cached, and skips blocks
  // with no owner proxy.
  for (TnxSqlNode* p = this; p; p = p->Parent())
    if (auto* block = platform::objectAs<TnxSqlBlock>(p))
      if (TnxSqlDatabaseProxy* proxy = block->OwnerProxy()) return proxy;
  return nullptr;
}

void TnxSqlRootNode::QualifyColumns(const nxString& aTableName) {
  // An empty name leaves every column as it is.
  if (aTableName.empty()) return;
  Traverse(
      [&aTableName](TnxSqlNode* aNode, platform::TObject*) {
        // Only nodes that implement InxSqlQualifiableColumn are touched.
        if (auto* column = dynamic_cast<InxSqlQualifiableColumn*>(aNode)) column->QualifyColumn(aTableName);
      },
      nullptr, true);
}

void TnxSqlRootNode::SetDatabase(TnxSqlDatabaseProxy* aDatabase) {
  // The setter recurses, so every root registered below, at any depth, takes the same value.
  FDatabase = aDatabase;
  if (Roots)
    for (TnxSqlRootNode* r : *Roots) r->SetDatabase(aDatabase);
}

void TnxSqlRootNode::SetCopyBlobs(bool aValue) {
  FCopyBlobs = aValue;
  if (Roots)
    for (TnxSqlRootNode* r : *Roots) r->SetCopyBlobs(aValue);
}

void TnxSqlRootNode::SetUseIndexes(bool aValue) {
  FUseIndexes = aValue;
  if (Roots)
    for (TnxSqlRootNode* r : *Roots) r->SetUseIndexes(aValue);
}

// ---------------------------------------------------------- SET PASSWORDS

void TnxSqlSetPasswords::AddPassword(PTokenRecord aToken) { AddPassword(TokenRecToUnquoted(aToken)); }

void TnxSqlSetPasswords::AddPassword(const nxString& aPassword) {
  // The list is made on the first password, so a statement with none keeps it null.
  if (!FPasswordList) FPasswordList = std::make_unique<std::vector<nxString>>();
  FPasswordList->push_back(aPassword);
}

const std::vector<nxString>& TnxSqlSetPasswords::Passwords() const {
  static const std::vector<nxString> kNone;
  // A null list reads as this shared empty vector, so callers never test for null.
  return FPasswordList ? *FPasswordList : kNone;
}

TnxResult TnxSqlSetPasswords::ExecuteDirect(TnxSqlAbstractDatabase* aDatabase) {
  TnxAbstractSession* session = aDatabase->Session();
  // Replace is remove-all followed by adds; under spAddList or spRemoveList an empty list does
  // nothing.
  switch (FMode) {
    case spRemoveAll:
      session->PasswordRemoveAll();
      break;
    case spAddList:
      for (const nxString& p : Passwords()) session->PasswordAdd(p);
      break;
    case spRemoveList:
      for (const nxString& p : Passwords()) session->PasswordRemove(p);
      break;
    case spReplaceWithList:
      session->PasswordRemoveAll();
      for (const nxString& p : Passwords()) session->PasswordAdd(p);
      break;
  }
  return 0;
}

void TnxSqlSetPasswords::Bind(bool, TnxSqlContext* Context) {
  // The node's own database comes before the context's.
  TnxSqlDatabaseProxy* proxy = FDatabase ? FDatabase : Context ? Context->DatabaseProxy() : nullptr;
  nxAssert(proxy != nullptr, "SET PASSWORDS bound without a database");
  switch (FMode) {
    case spRemoveAll:
      proxy->RemoveAllPasswords();
      break;
    case spAddList:
      proxy->AddPasswords(Passwords());
      break;
    case spRemoveList:
      proxy->RemovePasswords(Passwords());
      break;
    case spReplaceWithList:
      proxy->RemoveAllPasswords();
      proxy->AddPasswords(Passwords());
      break;
  }
}

TnxResult TnxSqlSetPasswords::Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  // Does nothing and reports success; the statement's work is done in Bind or ExecuteDirect.
  return 0;
}

void TnxSqlSetPasswords::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlSetPasswords>(&Source);
  if (!source) ErrorNotCompatible(Source);
  // The base Assign makes source share this node's container.
  TnxSqlRootNode::Assign(Source);
  FMode = source->FMode;
  // Reset first, so a source without a list leaves this node with none instead of its old
  // passwords.
  FPasswordList.reset();
  if (source->FPasswordList) FPasswordList = std::make_unique<std::vector<nxString>>(*source->FPasswordList);
}

TnxSqlNode* TnxSqlSetPasswords::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlSetPasswords>(AParent);
  // Frees the half-built node when Assign throws, then rethrows.
  try {
    n->Assign(*this);
  } catch (...) {
    platform::TObject::free(n);
    throw;
  }
  return n;
}

bool TnxSqlSetPasswords::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlSetPasswords>(ANode);
  // Compares through Passwords, so a null list equals an empty one.
  return other && other->FMode == FMode && other->Passwords() == Passwords();
}

void TnxSqlSetPasswords::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // Layout: the mode as an int, the password count, then each password as an LString.
  Stream.WriteInt(std::int32_t(FMode));
  const std::vector<nxString>& list = Passwords();
  Stream.WriteInt(std::int32_t(list.size()));
  for (const nxString& p : list) Stream.WriteLString(p);
}

void TnxSqlSetPasswords::LoadFromStream(TnxSqlPSMReader& Stream) {
  const std::int32_t mode = Stream.ReadInt();
  // Refuses modes outside the enum before casting.
  if (mode < spRemoveAll || mode > spReplaceWithList) Stream.Corrupt(u"SET PASSWORDS mode out of range");
  FMode = TnxSqlSetPasswordsMode(mode);
  FPasswordList.reset();
  const std::int32_t count = Stream.ReadCount(4);  // an LString takes at least its count
  // Each read goes through AddPassword, so a zero count leaves the list null, as a fresh node has
  // it.
  for (std::int32_t i = 0; i < count; ++i) AddPassword(Stream.ReadLString());
}

nxString TnxSqlSetPasswords::ToString() const {
  nxString result = u"SET PASSWORDS";
  // spRemoveAll and spReplaceWithList add no keyword.
  if (FMode == spAddList)
    result += u" ADD";
  else if (FMode == spRemoveList)
    result += u" REMOVE";
  // Passwords are quoted and comma separated: o'k and x give 'o''k', 'x'.
  bool first = true;
  for (const nxString& p : Passwords()) {
    result += first ? u"'" : u", '";
    first = false;
    for (char16_t c : p) {
      result += c;
      // A quote inside a password is doubled, as in an SQL string literal.
      if (c == u'\'') result += c;
    }
    result += u'\'';
  }
  return result;
}
