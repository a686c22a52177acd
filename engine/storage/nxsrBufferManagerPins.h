// Pinned block images and their release. Every image the buffer manager
// hands out comes with a release method (TnxReleaseMethod) that unpins it;
// TnxPinnedBlock owns one pin for a scope, TnxReleaseList many (index
// engines pin many blocks per operation). Releasing a pin takes no lock.
// Part of the buffer manager module: include nxsrBufferManager.h, not this header.
#pragma once

#include "nxsrBufferManagerTypes.h"

// ---- Release methods ------------------------------------------------------------

// The method that comes with every pinned image: called with the caller's
// image variable, it sets the variable to nil and unpins the block.
struct TnxReleaseMethod {
  void (*Code)(void* aObject, PnxBlock& aBlock) = nullptr;
  void* Object = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  void operator()(PnxBlock& aBlock) const { Code(Object, aBlock); }
  void Clear() { *this = {}; }
};

// Calls aMethod (when set) with aBlock and clears the method.
inline void nxReleaseBlock(TnxReleaseMethod& aMethod, PnxBlock& aBlock) {
  const TnxReleaseMethod m = aMethod;
  aMethod.Clear();
  if (m)
    m(aBlock);
  else
    aBlock = nullptr;
}

// One more pin on the image aMethod releases, made by one who holds a pin
// on it (so that the image cannot go meanwhile); aMethod then releases
// either. False, and nothing pinned, when aMethod pins a block rather than
// an image (the zero block of a new block).
bool nxPinImageAgain(const TnxReleaseMethod& aMethod);

// A pinned image owned by a scope: pinned on construction, released when
// the owner goes or on Release(), moved with the owner. HandOver gives the
// pin to a caller that keeps it (and releases it with the method it gets).
class TnxPinnedBlock {
 public:
  TnxPinnedBlock() = default;
  // Pins through aPin, a call that answers the image and fills the release
  // method it is given. Delegating, so that a pin made before aPin throws
  // is still released.
  template <class TPin>
    requires std::is_invocable_r_v<PnxBlock, TPin, TnxReleaseMethod&>
  explicit TnxPinnedBlock(TPin&& aPin) : TnxPinnedBlock() {
    pbBlock = std::forward<TPin>(aPin)(pbRelease);
  }
  // Owns a pin made elsewhere.
  TnxPinnedBlock(PnxBlock aBlock, const TnxReleaseMethod& aRelease) : pbRelease(aRelease), pbBlock(aBlock) {}
  TnxPinnedBlock(TnxPinnedBlock&& aOther) noexcept
      : pbRelease(std::exchange(aOther.pbRelease, {})), pbBlock(std::exchange(aOther.pbBlock, nullptr)) {}
  TnxPinnedBlock& operator=(TnxPinnedBlock&& aOther) noexcept {
    if (this != &aOther) {
      Release();
      pbRelease = std::exchange(aOther.pbRelease, {});
      pbBlock = std::exchange(aOther.pbBlock, nullptr);
    }
    return *this;
  }
  TnxPinnedBlock(const TnxPinnedBlock&) = delete;
  TnxPinnedBlock& operator=(const TnxPinnedBlock&) = delete;
  ~TnxPinnedBlock() { Release(); }

  PnxBlock Block() const { return pbBlock; }
  explicit operator bool() const { return pbBlock != nullptr; }
  // Releases the pin held now, then pins through aPin.
  template <class TPin>
    requires std::is_invocable_r_v<PnxBlock, TPin, TnxReleaseMethod&>
  PnxBlock Pin(TPin&& aPin) {
    Release();
    pbBlock = std::forward<TPin>(aPin)(pbRelease);
    return pbBlock;
  }
  void Release() { nxReleaseBlock(pbRelease, pbBlock); }
  // The caller keeps the pin: aRelease gets the method; the owner is empty.
  PnxBlock HandOver(TnxReleaseMethod& aRelease) {
    aRelease = std::exchange(pbRelease, {});
    return std::exchange(pbBlock, nullptr);
  }

 private:
  TnxReleaseMethod pbRelease;
  PnxBlock pbBlock = nullptr;
};

// Releases many pins at once (index engines pin many blocks per operation).
// Items (block variable and release method) come from a pool.
class TnxReleaseList : public TnxList {
  PL_CLASS_INFO_DECL()
 public:
  TnxReleaseList() = default;
  ~TnxReleaseList() override;

  // Takes the pin: when the list cannot grow, the pin is released before
  // the failure is raised.
  void Add(PnxBlock aBlock, const TnxReleaseMethod& aMethod);
  // Calls every item's release method and clears the list.
  void Release();
  std::int32_t Count() const { return static_cast<std::int32_t>(rlCount + rlMore.size()); }
  // Rises with every Release: a block added before is no longer pinned by
  // this list once it moved.
  std::uint64_t Generation() const { return rlGeneration; }
  // Hands the pin of aBlock (the one added last) to the caller, who releases
  // it through aMethod. False when the list holds no pin of aBlock.
  bool TakeOver(PnxBlock aBlock, TnxReleaseMethod& aMethod);

 private:
  using TnxList::Add;  // items are blocks with their release methods only
  struct Item {
    PnxBlock block;
    TnxReleaseMethod method;
  };
  // A descent holds a few blocks: those stay inline, no allocation per
  // block; the rest goes to a vector that keeps its room between uses.
  static constexpr std::size_t kInline = 16;
  std::array<Item, kInline> rlInline{};
  std::size_t rlCount = 0;
  std::vector<Item> rlMore;
  std::uint64_t rlGeneration = 0;
};
