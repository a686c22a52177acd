// Record copiers and the record-combination hash.
//
// TnxSqlRecordCopier copies the current record of one table proxy into the
// current record of another: it is told once, pair by pair, which source
// field goes to which target field, picks the cheapest correct copier per
// pair (raw bytes, a value mapper, BLOB content or link, or a variant
// round-trip) and copies the whole record buffer in one move when every
// pair is a byte copy of the same field between two tables of the same
// layout.
//
// Invariant: the byte and map copiers cache the target's record buffer
// address; the target proxy keeps the same buffer for the copier's life
// (asserted). The source buffer is read afresh at every Execute, so the
// source may swap buffers.
//
// TnxNRecordHash remembers combinations of current records (one 64-bit
// record id per source table) for the join executor.
//
// Ownership: a record copier owns its field copiers; the map copiers own
// their mapper and mapper descriptor. Table and field proxies are borrowed.
// Thread safety: one statement's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nxllBase.h"
#include "nxllException.h"
#include "nxllFastMove.h"
#include "nxsdFieldMapper.h"
#include "nxsdTypes.h"

class TnxSqlTableProxy;
class TnxSqlFieldProxy;
class TnxFieldDescriptor;

// A value mapper refused a value (10002 when it does not fit).
NX_DECLARE_EXCEPTION(EnxSqlMapFieldCopierException, EnxBaseException)

enum TnxSqlCopyType : std::uint8_t { ct1, ct2, ct4, ct8, ct10, ctOther };

// The copy type of a declared field type; a length that differs from the
// type's fixed width is an internal fault (asserted).
TnxSqlCopyType nxSqlCopyTypeOf(TnxFieldType aType, std::int32_t aLength);

class TnxSqlAbstractFieldCopier : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlAbstractFieldCopier() = default;
  TnxSqlAbstractFieldCopier(const TnxSqlAbstractFieldCopier&) = delete;
  TnxSqlAbstractFieldCopier& operator=(const TnxSqlAbstractFieldCopier&) = delete;
  virtual void Execute() = 0;
};

class TnxSqlBlitFieldCopier : public TnxSqlAbstractFieldCopier {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlBlitFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField);
  void Execute() override;

 protected:
  void CopyValue(const std::uint8_t* aSourceRecord);

  std::int32_t FSIx;
  std::int32_t FTIx;
  TnxSqlTableProxy* FSourceTable;
  TnxSqlTableProxy* FTargetTable;
  std::uint8_t* FTRecBuf;  // the target record buffer, checked at Execute
  std::uint8_t* FTRecBufNull;
  std::uint8_t* FTRecBufData;
  std::int32_t FSBaseRecordLength;
  TnxFieldDescriptor* FSourceDescriptor;
  TnxFieldDescriptor* FTargetDescriptor;
  TnxMove FMove;
  std::int32_t FMoveSize;
  std::int32_t FSOffset;
  TnxSqlCopyType FCopyType;
};

// Both field numbers below 256: the null bits are tested and set inline.
class TnxSqlNarrowBlitFieldCopier : public TnxSqlBlitFieldCopier {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlBlitFieldCopier::TnxSqlBlitFieldCopier;
  void Execute() override;
};

class TnxSqlMapFieldCopier : public TnxSqlAbstractFieldCopier {
  PL_CLASS_INFO_DECL()
 public:
  // A pair of declared types without a mapper raises.
  TnxSqlMapFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField);
  ~TnxSqlMapFieldCopier() override;
  void Execute() override;

 protected:
  // Converts the value of a non-NULL source; the target null bit is cleared.
  void MapValue(const std::uint8_t* aSourceRecord);

  TnxMappingMethod Mapper;
  std::int32_t FSIx;
  std::int32_t FTIx;
  TnxSqlTableProxy* FSourceTable;
  TnxSqlTableProxy* FTargetTable;
  std::uint8_t* FTRecBuf;
  std::uint8_t* FTRecBufNull;
  std::uint8_t* FTRecBufData;
  std::int32_t FSBaseRecordLength;
  TnxFieldDescriptor* FSourceDescriptor;
  TnxFieldDescriptor* FTargetDescriptor;
  std::int32_t FSOffset;
  TnxOwned<TnxBaseFieldMapper> FBaseFieldMapper;
  TnxOwned<TnxFieldMapperDescriptor> FMapperDesc;
};

class TnxSqlNarrowMapFieldCopier : public TnxSqlMapFieldCopier {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlMapFieldCopier::TnxSqlMapFieldCopier;
  void Execute() override;
};

// Copies BLOB content; both types are BLOB types, equal or one is nxtBlob.
class TnxSqlBLOBFieldCopier : public TnxSqlAbstractFieldCopier {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlBLOBFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField);
  void Execute() override;

 protected:
  TnxSqlFieldProxy* FSourceField;
  TnxSqlFieldProxy* FTargetField;
};

// Links a BLOB into a temporary target instead of copying it where it can.
class TnxSqlBLOBFieldRefCopier : public TnxSqlAbstractFieldCopier {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlBLOBFieldRefCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField, bool aIsView);
  void Execute() override;

 protected:
  // A short memo value is kept by a target that keeps values (a statement's
  // result): the result holds the value it was filled with and its reader
  // follows no link. False when nothing was kept.
  bool KeepValue(TnxBlobNr aSourceNr, std::int32_t aSourceFieldNo, std::int32_t aTargetFieldNo, TnxBlobNr& aNewNr);

  TnxSqlFieldProxy* FSourceField;
  TnxSqlFieldProxy* FTargetField;
  bool FCanLinkToSource;
  bool IsView;
  bool FKeepValues = false;
  std::vector<std::uint8_t> FValue;
};

// Through the variant value: metatables and computed fields.
class TnxSqlCalcFieldCopier : public TnxSqlAbstractFieldCopier {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlCalcFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField);
  void Execute() override;

 protected:
  TnxSqlFieldProxy* FSourceField;
  TnxSqlFieldProxy* FTargetField;
};

class TnxSqlRecordCopier : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlRecordCopier(bool aCopyBlobs, bool aIsView);
  ~TnxSqlRecordCopier() override;
  TnxSqlRecordCopier(const TnxSqlRecordCopier&) = delete;
  TnxSqlRecordCopier& operator=(const TnxSqlRecordCopier&) = delete;

  void Add(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField);
  // Copies the current source record into the current target record.
  void Execute();

  bool ContainsBLOBFields() const { return FContainsBLOBFields; }
  std::int32_t FieldCopierCount() const { return std::int32_t(FFieldCopierList.size()); }
  TnxSqlAbstractFieldCopier* FieldCopier(std::int32_t aIndex) const {
    return FFieldCopierList[std::size_t(aIndex)].get();
  }
  // Decided at the first Execute.
  bool CopiesWholeRecord() const { return FInitialized && CanBlit; }

 private:
  std::vector<TnxOwned<TnxSqlAbstractFieldCopier>> FFieldCopierList;
  std::int32_t RecLen = 0;
  TnxMove Mover = nullptr;
  bool FCopyBlobs;
  bool IsView;
  bool FInitialized = false;
  bool CanBlit = false;
  std::int32_t LastIndex = 0;
  TnxSqlTableProxy* FirstSource = nullptr;
  TnxSqlTableProxy* FirstTarget = nullptr;
  std::uint8_t* FirstTargetBuffer = nullptr;
  bool FContainsBLOBFields = false;
  bool CantBlit = false;
};

// The bucket counts a record hash grows through (then 2n+1, or 2n+3).
inline constexpr std::uint32_t nxRecordHashSizes[16] = {59,     127,    257,    521,     1049,    2099,
                                                        4201,   8419,   16843,  33703,   67409,   134837,
                                                        269683, 539389, 1078787, 2157587};

class TnxNRecordHash {
 public:
  TnxNRecordHash();
  ~TnxNRecordHash();
  TnxNRecordHash(const TnxNRecordHash&) = delete;
  TnxNRecordHash& operator=(const TnxNRecordHash&) = delete;

  // All AddTable calls come before any Add or Exists.
  void AddTable(TnxSqlTableProxy* SourceTable);
  // Remembers the combination the source tables stand on now.
  void Add();
  bool Exists();

  std::uint32_t Count() const { return bhtCount; }
  std::uint32_t BucketCount() const { return std::uint32_t(bhtTable.size()); }

 private:
  struct TnxNRecordHashNode {
    std::unique_ptr<std::int64_t[]> hnKey;
    TnxNRecordHashNode* hnNext;
    std::int32_t hnValue;
  };
  void CurrentKey();
  std::uint32_t HashOf(const std::int64_t* aKey) const;
  TnxNRecordHashNode* Find(const std::int64_t* aKey, std::uint32_t aBucket) const;
  void Grow();

  std::vector<TnxSqlTableProxy*> FSourceTables;
  std::int32_t EntrySlots = 0;
  bool bhtAtMin = true;
  std::uint32_t bhtCount = 0;
  std::int32_t bhtHashSizeIndex = 8;
  std::int32_t bhtMinSizeIndex = 8;
  std::vector<TnxNRecordHashNode*> bhtTable;
  std::vector<std::int64_t> FKey;  // the current combination
};
