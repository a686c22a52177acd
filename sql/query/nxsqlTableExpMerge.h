// The merge join's record-reference lists: the references of the current
// group of equal keys on one side. Family of the module nxsqlTableExp.
//
// Life: made with platform::create<TnxSqlRecPosList>, freed with
// platform::TObject::free; the buffer comes from the engine's memory
// manager and grows by 512 entries when full.
//
// Thread safety: used by the thread executing the statement only.
#pragma once

#include <cstdint>

#include "nxllBase.h"

class TnxSqlRecPosList : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlRecPosList() = default;
  ~TnxSqlRecPosList() override;
  TnxSqlRecPosList(const TnxSqlRecPosList&) = delete;
  TnxSqlRecPosList& operator=(const TnxSqlRecPosList&) = delete;

  void Add(std::int64_t aRefNr);
  // Empties the list; the buffer is kept for the next group.
  void Clear() { FCount = 0; }
  std::int32_t Count() const { return FCount; }
  std::int32_t Capacity() const { return FBufferCount; }
  const std::int64_t* Buffer() const { return FBuffer; }

 private:
  std::int64_t* FBuffer = nullptr;
  std::int32_t FCount = 0;
  std::int32_t FBufferCount = 0;
};
