/*
 * Copies field values from one table proxy's record buffer into another's, one pair of fields at a
 * time, and keeps a hash of record-ID combinations. TnxSqlRecordCopier::Add picks a copier for
 * each source/target field pair: a raw byte copy when storage and value semantics agree, a type
 * mapper when they differ, a variant round trip for computed or meta-table fields, or a BLOB
 * copier that copies content or creates links. Each per-field copier reads the source table's
 * current record buffer and writes into the target buffer cached when it was built, so that buffer
 * must stay in place. On the first Execute the record copier decides whether the pairs add up to
 * one whole-record move. TnxNRecordHash keys a chained hash table on the current record ID of
 * every added table.
 */
#include "nxsqlProxiesCopier.h"

#include <cstring>

#include "nxllStreams.h"
#include "nxsdDataDictionaryFields.h"
#include "nxseHeapEngineCached.h"
#include "nxsqlProxiesTable.h"

PL_CLASS_INFO_IMPL(TnxSqlAbstractFieldCopier, TnxObject, "TnxSqlAbstractFieldCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlBlitFieldCopier, TnxSqlAbstractFieldCopier, "TnxSqlBlitFieldCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlNarrowBlitFieldCopier, TnxSqlBlitFieldCopier, "TnxSqlNarrowBlitFieldCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlMapFieldCopier, TnxSqlAbstractFieldCopier, "TnxSqlMapFieldCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlNarrowMapFieldCopier, TnxSqlMapFieldCopier, "TnxSqlNarrowMapFieldCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlBLOBFieldCopier, TnxSqlAbstractFieldCopier, "TnxSqlBLOBFieldCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlBLOBFieldRefCopier, TnxSqlAbstractFieldCopier, "TnxSqlBLOBFieldRefCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlCalcFieldCopier, TnxSqlAbstractFieldCopier, "TnxSqlCalcFieldCopier", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlRecordCopier, TnxObject, "TnxSqlRecordCopier", nullptr)
NX_IMPLEMENT_EXCEPTION(EnxSqlMapFieldCopierException, EnxBaseException)

namespace {

// A default-constructed record ID, passed to the cursor's BLOB calls in place of a record.
const TnxRecID kCopierNoRecID{};

// True when the type's bit is in the BLOB type set; the choice between BLOB copiers and the others
// rests on this.
bool copierIsBlobType(TnxFieldType aType) { return (nxBlobFieldTypes & nxFieldTypeBit(aType)) != 0; }

// The type's display name, looked up by type value; used only in error messages.
nxString copierTypeName(TnxFieldType aType) { return nxString(nxFieldTypeDisplayNames[aType]); }

// Same storage: equal type and buffer length, neither computed.
bool nxSqlFieldsBufferCompatible(TnxSqlFieldProxy* S, TnxSqlFieldProxy* T) {
  // Same type and buffer length alone do not prove equal meaning, so this test only allows a copy
  // between meta-table buffers.
  return S->GetType() == T->GetType() && S->FieldBufferLength() == T->FieldBufferLength() &&
         !S->CalculatedField() && !T->CalculatedField();
}

// Same value semantics as well: units, decimals and code page agree.
bool nxSqlFieldsBlitCompatible(TnxSqlFieldProxy* S, TnxSqlFieldProxy* T) {
  return nxSqlFieldsBufferCompatible(S, T) && S->GetSize() == T->GetSize() &&
         S->GetDecimals() == T->GetDecimals() && S->GetCodepage() == T->GetCodepage();
}

// Both indices below 256 pick the narrow copiers, which test null bits by byte and bit arithmetic
// on the index instead of calling the bit helpers.
bool copierIsNarrow(TnxSqlFieldProxy* S, TnxSqlFieldProxy* T) { return S->Index() < 256 && T->Index() < 256; }

// The null bitmap starts right after the logical record: field i's null flag is bit i counted from
// this offset.
std::int32_t nullBitmapOffset(TnxSqlFieldProxy* aField) {
  return aField->OwnerTable()->FieldsDescriptor()->LogicalRecordLength();
}

}  // namespace

// Sorts a field into a copy-width class so CopyValue can move 1, 2, 4, 8 or 10 bytes directly. For
// example, nxtInt32 of length 4 gives ct4, while a string type falls to ctOther and is moved as
// FMoveSize bytes.
TnxSqlCopyType nxSqlCopyTypeOf(TnxFieldType aType, std::int32_t aLength) {
  TnxSqlCopyType result = ctOther;
  std::int32_t width = aLength;
  switch (aType) {
    case nxtBoolean: case nxtChar: case nxtByte: case nxtInt8:
      result = ct1, width = 1;
      break;
    case nxtWideChar: case nxtWord16: case nxtInt16:
      result = ct2, width = 2;
      break;
    case nxtWord32: case nxtInt32: case nxtAutoInc: case nxtSingle: case nxtDate: case nxtTime: case nxtRecRev:
      result = ct4, width = 4;
      break;
    case nxtDouble: case nxtCurrency: case nxtDateTime: case nxtBCD:
      result = ct8, width = 8;
      break;
    case nxtExtended:
      result = ct10, width = 10;
      break;
    default:
      break;
  }
  // Fixed-width types must arrive with their natural length; for ctOther the width is aLength
  // itself, so the check always holds there.
  nxAssert(width == aLength, "a fixed-width field of another length");
  return result;
}

// ---------------------------------------------------------------- blit copier

TnxSqlBlitFieldCopier::TnxSqlBlitFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField)
    : FSIx(SourceField->Index()),
      FTIx(TargetField->Index()),
      FSourceTable(SourceField->OwnerTable()),
      FTargetTable(TargetField->OwnerTable()),
      FTRecBuf(TargetField->OwnerTable()->RecordBuffer()),
      FTRecBufNull(FTRecBuf + nullBitmapOffset(TargetField)),
      FTRecBufData(FTRecBuf + TargetField->FieldBufferOffset()),
      FSBaseRecordLength(nullBitmapOffset(SourceField)),
      FSourceDescriptor(SourceField->Descriptor()),
      FTargetDescriptor(TargetField->Descriptor()),
      FMove(nxMove),
      FMoveSize(SourceField->FieldBufferLength()),
      FSOffset(SourceField->FieldBufferOffset()),
      FCopyType(nxSqlCopyTypeOf(SourceField->Descriptor()->fdType, SourceField->FieldBufferLength())) {}

// FSOffset is the source field's offset, so aSourceRecord must be the source table's whole record
// buffer and not the field's data.
void TnxSqlBlitFieldCopier::CopyValue(const std::uint8_t* aSourceRecord) {
  const std::uint8_t* source = aSourceRecord + FSOffset;
  switch (FCopyType) {
    case ct1: *FTRecBufData = *source; break;
    case ct2: std::memcpy(FTRecBufData, source, 2); break;
    case ct4: std::memcpy(FTRecBufData, source, 4); break;
    case ct8: std::memcpy(FTRecBufData, source, 8); break;
    case ct10: std::memcpy(FTRecBufData, source, 10); break;
    case ctOther: FMove(source, FTRecBufData, FMoveSize); break;
  }
}

void TnxSqlBlitFieldCopier::Execute() {
  // The null and data pointers were computed once from this buffer in the constructor; a moved
  // buffer would leave them pointing elsewhere.
  nxAssert(FTargetTable->RecordBuffer() == FTRecBuf, "the target kept its record buffer");
  const std::uint8_t* record = FSourceTable->RecordBuffer();
  // A NULL source only sets the target's null bit and leaves the target's data bytes as they were.
  if (nxIsBitSet(record + FSBaseRecordLength, FSIx)) {
    nxSetBit(FTRecBufNull, FTIx);
    return;
  }
  nxClearBit(FTRecBufNull, FTIx);
  CopyValue(record);
}

void TnxSqlNarrowBlitFieldCopier::Execute() {
  nxAssert(FTargetTable->RecordBuffer() == FTRecBuf, "the target kept its record buffer");
  const std::uint8_t* record = FSourceTable->RecordBuffer();
  // Bit FTIx&7 of byte FTIx>>3: for FTIx = 10 that is bit 2 of byte 1 of the target null bitmap.
  const std::uint8_t bit = std::uint8_t(1u << (FTIx & 7));
  // The same byte/bit split for the source, read from the null bitmap that starts at
  // FSBaseRecordLength in the source record.
  if ((record[FSBaseRecordLength + (FSIx >> 3)] >> (FSIx & 7)) & 1) {
    FTRecBufNull[FTIx >> 3] |= bit;
    return;
  }
  FTRecBufNull[FTIx >> 3] &= std::uint8_t(~bit);
  CopyValue(record);
}

// ----------------------------------------------------------------- map copier

TnxSqlMapFieldCopier::TnxSqlMapFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField)
    : FSIx(SourceField->Index()),
      FTIx(TargetField->Index()),
      FSourceTable(SourceField->OwnerTable()),
      FTargetTable(TargetField->OwnerTable()),
      FTRecBuf(TargetField->OwnerTable()->RecordBuffer()),
      FTRecBufNull(FTRecBuf + nullBitmapOffset(TargetField)),
      FTRecBufData(FTRecBuf + TargetField->FieldBufferOffset()),
      FSBaseRecordLength(nullBitmapOffset(SourceField)),
      FSourceDescriptor(SourceField->Descriptor()),
      FTargetDescriptor(TargetField->Descriptor()),
      FSOffset(SourceField->FieldBufferOffset()) {
  // dlaFail is passed with the field names to the mapper descriptor, which the constructor keeps
  // alive in FMapperDesc next to the mapper.
  FMapperDesc.reset(platform::create<TnxFieldMapperDescriptor>(SourceField->Name(), TargetField->Name(), dlaFail));
  FBaseFieldMapper.reset(TnxBaseFieldMapper::CreateMapper(*FSourceDescriptor, FSourceTable->Cursor(),
                                                          *FTargetDescriptor, FTargetTable->Cursor(),
                                                          FMapperDesc.get(), Mapper));
  // CreateMapper fills Mapper through its last argument; an unassigned Mapper means no conversion
  // exists between the two types, so the copier cannot be built.
  if (!Mapper.Assigned())
    throw EnxBaseException(u"No valid FieldMapper found to map values of type " +
                           copierTypeName(FSourceDescriptor->fdType) + u" to " +
                           copierTypeName(FTargetDescriptor->fdType));
}

TnxSqlMapFieldCopier::~TnxSqlMapFieldCopier() = default;

void TnxSqlMapFieldCopier::MapValue(const std::uint8_t* aSourceRecord) {
  // Result 0 means the converted value is in the target buffer; nxMapNoValue turns the target
  // NULL; any other code is raised as a copier exception.
  const TnxResult result = Mapper(aSourceRecord + FSOffset, FTRecBufData);
  if (result == 0) return;
  if (result == nxMapNoValue) {
    // Execute has already cleared this bit, so a value the mapper cannot produce is set back to
    // NULL here.
    nxSetBit(FTRecBufNull, FTIx);
    return;
  }
  throw EnxSqlMapFieldCopierException(result);
}

void TnxSqlMapFieldCopier::Execute() {
  nxAssert(FTargetTable->RecordBuffer() == FTRecBuf, "the target kept its record buffer");
  const std::uint8_t* record = FSourceTable->RecordBuffer();
  if (nxIsBitSet(record + FSBaseRecordLength, FSIx)) {
    nxSetBit(FTRecBufNull, FTIx);
    return;
  }
  nxClearBit(FTRecBufNull, FTIx);
  MapValue(record);
}

void TnxSqlNarrowMapFieldCopier::Execute() {
  nxAssert(FTargetTable->RecordBuffer() == FTRecBuf, "the target kept its record buffer");
  const std::uint8_t* record = FSourceTable->RecordBuffer();
  const std::uint8_t bit = std::uint8_t(1u << (FTIx & 7));
  if ((record[FSBaseRecordLength + (FSIx >> 3)] >> (FSIx & 7)) & 1) {
    FTRecBufNull[FTIx >> 3] |= bit;
    return;
  }
  FTRecBufNull[FTIx >> 3] &= std::uint8_t(~bit);
  MapValue(record);
}

// ---------------------------------------------------------------- BLOB copiers

TnxSqlBLOBFieldCopier::TnxSqlBLOBFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField)
    : FSourceField(SourceField), FTargetField(TargetField) {
  const TnxFieldType s = SourceField->GetType();
  const TnxFieldType t = TargetField->GetType();
  // Accepted pairs are two BLOB types that are either equal or have nxtBlob on one side; for
  // example, a memo into a graphic BLOB is refused here.
  if (!(copierIsBlobType(s) && copierIsBlobType(t) && (s == t || s == nxtBlob || t == nxtBlob)))
    throw EnxSqlException(u"Incompatible FieldTypes for BlobFieldCopier: %s -> %s",
                          {platform::FormatArg(copierTypeName(s)), platform::FormatArg(copierTypeName(t))});
}

namespace {

// Copies the source BLOB's content into the target field (its null bit
// cleared by the caller); an empty source leaves the target NULL.
void copyBlobContent(TnxSqlFieldProxy* aSource, TnxSqlFieldProxy* aTarget) {
  platform::Variant value;
  aSource->GetBLOBValue(value);
  // Null and empty variants both end as a NULL target, so an empty source BLOB never gives an
  // empty non-NULL target.
  if (value.isNull() || value.isEmpty()) {
    aTarget->SetFieldToNull();
    return;
  }
  aTarget->SetBLOBValue(value);
}

}  // namespace

void TnxSqlBLOBFieldCopier::Execute() {
  if (FSourceField->IsNull()) {
    FTargetField->SetFieldToNull();
    return;
  }
  // The null flag is cleared directly in the record before the content is written; copyBlobContent
  // may set it again for an empty value.
  FTargetField->OwnerTable()->FieldsDescriptor()->SetRecordFieldNull(FTargetField->Index(),
                                                                    FTargetField->OwnerTable()->RecordBuffer(), false);
  copyBlobContent(FSourceField, FTargetField);
}

TnxSqlBLOBFieldRefCopier::TnxSqlBLOBFieldRefCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField,
                                                   bool aIsView)
    : FSourceField(SourceField), FTargetField(TargetField), IsView(aIsView) {
  TnxSqlTableProxy* source = SourceField->OwnerTable();
  // A link must name a lasting table in the same database, so temp tables and unnamed cursors can
  // only be copied by content.
  FCanLinkToSource = source->Database() == TargetField->OwnerTable()->Database() && !source->IsTemp() &&
                     !source->Cursor()->IsUnnamed;
  const TnxFieldType type = SourceField->GetType();
  // Only memo and wide-memo values are offered to the target to keep by value; other BLOB types go
  // straight to links.
  FKeepValues = type == nxtBlobMemo || type == nxtBlobWideMemo;
}

// Tries to store the source BLOB's bytes in the target itself; answers true with aNewNr set, or
// false to send the caller on to linking. Blob number 0 never has a value to keep.
bool TnxSqlBLOBFieldRefCopier::KeepValue(TnxBlobNr aSourceNr, std::int32_t aSourceFieldNo, std::int32_t aTargetFieldNo,
                                         TnxBlobNr& aNewNr) {
  constexpr std::uint32_t kMax = TnxSqlAbstractCursor::kBlobKeptValueMax;
  if (aSourceNr == 0) return false;
  TnxSqlAbstractCursor* source = FSourceField->OwnerTable()->Cursor();
  TnxSqlAbstractCursor* target = FTargetField->OwnerTable()->Cursor();
  // The value read in place where the source can; else through a stream.
  if (target->sbcBlobKeepValueOf(aTargetFieldNo, source, aSourceFieldNo, aSourceNr, aNewNr)) return true;
  // One byte past the bound tells a value too long to keep.
  if (FValue.empty()) FValue.resize(kMax + 1);
  // FValue is allocated once and reused for every row; the stream writes into it without growing.
  TnxStaticMemoryStream bytes(FValue.data(), static_cast<std::int32_t>(FValue.size()));
  const TnxResult read = source->sbcBlobRead(kCopierNoRecID, aSourceFieldNo, aSourceNr, 0, kMax + 1, bytes, false,
                                            nullptr);
  // Too long to keep, or unreadable now: the link road, whose reader meets
  // what the source holds then.
  if (read != 0 || bytes.Position() > static_cast<std::int64_t>(kMax)) return false;
  // Only the bytes actually read, bytes.Position(), are handed to the target.
  if (target->sbcBlobKeepValue(aTargetFieldNo, FValue.data(), static_cast<std::uint32_t>(bytes.Position()), aNewNr))
    return true;
  // A target that keeps no values: links from now on.
  FKeepValues = false;
  return false;
}

void TnxSqlBLOBFieldRefCopier::Execute() {
  // Add builds this copier only for equal BLOB types, or for a meta-table nxtBlob/nxtBlobGraphic
  // pair that is buffer-compatible.
  nxAssert(FSourceField->GetType() == FTargetField->GetType(), "a BLOB link between equal types");
  if (FSourceField->IsNull()) {
    FTargetField->SetFieldToNull();
    return;
  }
  TnxSqlTableProxy* target = FTargetField->OwnerTable();
  TnxSqlTableProxy* source = FSourceField->OwnerTable();
  const TnxBlobNr sourceNr = TnxBlobNr(FSourceField->GetBLOBNo());
  target->FieldsDescriptor()->SetRecordFieldNull(FTargetField->Index(), target->RecordBuffer(), false);
  // Only temp targets get kept values or links; a lasting target always receives a full content
  // copy.
  if (!target->IsTemp()) {
    copyBlobContent(FSourceField, FTargetField);
    return;
  }
  const std::int32_t sourceFieldNo = FSourceField->Descriptor()->fdNumber;
  const std::int32_t targetFieldNo = FTargetField->Descriptor()->fdNumber;
  TnxBlobNr newNr = 0;
  if (FKeepValues && KeepValue(sourceNr, sourceFieldNo, targetFieldNo, newNr)) {
    // The kept value's blob number is written raw into the target field's buffer, which holds the
    // BLOB's number.
    std::memcpy(FTargetField->GetFieldBuffer(), &newNr, sizeof newNr);
    return;
  }
  nxString linkedTable;
  TnxBlobNr linkedNr = 0;
  TnxResult result = 0;
  // A source BLOB that is itself a link is relinked to what it points at, so the target never
  // links to a link.
  if (source->Cursor()->sbcBlobIsLink(kCopierNoRecID, sourceFieldNo, sourceNr, linkedTable, linkedNr)) {
    result = target->Cursor()->sbcBlobCreateLink(kCopierNoRecID, targetFieldNo, linkedTable, linkedNr, newNr);
  } else if (FCanLinkToSource) {
    result = target->Cursor()->sbcBlobCreateLink(kCopierNoRecID, targetFieldNo, source->Cursor()->acGetFullName(),
                                                 sourceNr, newNr);
  } else {
    copyBlobContent(FSourceField, FTargetField);
    return;
  }
  // Both link roads raise on a nonzero result; the content-copy road has already returned.
  if (result != 0) throw EnxSqlFieldProxyException(result);
  std::memcpy(FTargetField->GetFieldBuffer(), &newNr, sizeof newNr);
}

TnxSqlCalcFieldCopier::TnxSqlCalcFieldCopier(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField)
    : FSourceField(SourceField), FTargetField(TargetField) {}

void TnxSqlCalcFieldCopier::Execute() {
  platform::Variant value;
  // Goes through a variant read and write, so it copies computed fields and buffer-incompatible
  // pairs that a raw byte copy cannot handle.
  FSourceField->GetValue(nullptr, false, FSourceField->GetType(), true, value);
  FTargetField->SetValue(value, false, true);
}

// --------------------------------------------------------------- record copier

TnxSqlRecordCopier::TnxSqlRecordCopier(bool aCopyBlobs, bool aIsView) : FCopyBlobs(aCopyBlobs), IsView(aIsView) {}

TnxSqlRecordCopier::~TnxSqlRecordCopier() = default;

// Builds and appends one copier per call and updates the whole-record decision. Pairs must be
// added in field order 0, 1, 2, … of one table pair for that move to stay possible; any other pair
// sets CantBlit for good.
void TnxSqlRecordCopier::Add(TnxSqlFieldProxy* S, TnxSqlFieldProxy* T) {
  TnxSqlTableProxy* sourceTable = S->OwnerTable();
  TnxSqlTableProxy* targetTable = T->OwnerTable();
  const TnxFieldType sType = S->GetType();
  const TnxFieldType tType = T->GetType();
  const bool narrow = copierIsNarrow(S, T);
  TnxOwned<TnxSqlAbstractFieldCopier> copier;
  bool isBlit = false;

  // With a meta table on either side, whole-record moves are ruled out and the copier is chosen
  // only from buffer compatibility.
  if (sourceTable->IsMetaTable() || targetTable->IsMetaTable()) {
    CantBlit = true;
    if (nxSqlFieldsBufferCompatible(S, T)) {
      if (sType == nxtBlob || sType == nxtBlobGraphic) {
        if (FCopyBlobs)
          copier.reset(platform::create<TnxSqlBLOBFieldCopier>(S, T));
        else
          copier.reset(platform::create<TnxSqlBLOBFieldRefCopier>(S, T, IsView));
      } else if (sType == nxtBlobMemo || sType == nxtBlobWideMemo) {
        // Memo types are always copied by content here, whatever FCopyBlobs says.
        copier.reset(platform::create<TnxSqlBLOBFieldCopier>(S, T));
      } else if (narrow) {
        copier.reset(platform::create<TnxSqlNarrowBlitFieldCopier>(S, T));
      } else {
        copier.reset(platform::create<TnxSqlBlitFieldCopier>(S, T));
      }
    } else {
      copier.reset(platform::create<TnxSqlCalcFieldCopier>(S, T));
    }
    FFieldCopierList.push_back(std::move(copier));
    return;
  }
  // Once set here, FCopyBlobs stays true for every later pair as well, so those pairs are never
  // linked.
  if (!FCopyBlobs && sourceTable->HasMetaTableBase()) FCopyBlobs = true;
  if (!FCopyBlobs && sourceTable->Database() == targetTable->Database() && copierIsBlobType(sType) &&
      sType == tType) {
    FFieldCopierList.push_back(TnxOwned<TnxSqlAbstractFieldCopier>(
        platform::create<TnxSqlBLOBFieldRefCopier>(S, T, IsView)));
    FContainsBLOBFields = true;
    CantBlit = true;
    return;
  }
  const bool sBlob = copierIsBlobType(sType);
  const bool tBlob = copierIsBlobType(tType);
  if (sBlob || tBlob) FContainsBLOBFields = true;
  // Type rules match the TnxSqlBLOBFieldCopier constructor, so that constructor cannot throw on
  // this road.
  if (sBlob && tBlob && (sType == tType || sType == nxtBlob || tType == nxtBlob)) {
    copier.reset(platform::create<TnxSqlBLOBFieldCopier>(S, T));
    CantBlit = true;
  } else if (nxSqlFieldsBlitCompatible(S, T)) {
    if (narrow)
      copier.reset(platform::create<TnxSqlNarrowBlitFieldCopier>(S, T));
    else
      copier.reset(platform::create<TnxSqlBlitFieldCopier>(S, T));
    isBlit = true;
  } else if (narrow) {
    copier.reset(platform::create<TnxSqlNarrowMapFieldCopier>(S, T));
  } else {
    copier.reset(platform::create<TnxSqlMapFieldCopier>(S, T));
  }
  FFieldCopierList.push_back(std::move(copier));

  // A whole-record move is right only when every pair is a byte copy of
  // field i into field i between one pair of tables: a pair that converts
  // (code page, decimals, units) must not be copied as raw bytes.
  if (CantBlit) return;
  // LastIndex is the index the next pair must have on both sides. For example, pairs (0,0) and
  // (1,1) leave it at 2, and a following (3,3) or (2,5) ends whole-record moves.
  if (!isBlit || sBlob || LastIndex != S->Index() || LastIndex != T->Index() || sType != tType ||
      S->GetSize() != T->GetSize()) {
    CantBlit = true;
    return;
  }
  LastIndex = S->Index() + 1;
  if (!FirstSource) {
    FirstSource = sourceTable;
    FirstTarget = targetTable;
  } else if (FirstSource != sourceTable || FirstTarget != targetTable) {
    CantBlit = true;
  }
}

// Runs every pair for the current source records. The whole-record decision is made once, on the
// first call, so every Add must come before it.
void TnxSqlRecordCopier::Execute() {
  if (!FInitialized) {
    // A whole-record move also needs equal record lengths and both tables to have exactly
    // LastIndex fields, so every field was paired in order.
    CanBlit = !FFieldCopierList.empty() && !CantBlit && FirstSource->RecordLen() == FirstTarget->RecordLen() &&
              FirstSource->FieldCount() == LastIndex && FirstTarget->FieldCount() == LastIndex;
    if (CanBlit) {
      RecLen = FirstSource->RecordLen();
      Mover = nxMove;
      FirstTargetBuffer = FirstTarget->RecordBuffer();
    }
    FInitialized = true;
  }
  if (CanBlit) {
    nxAssert(FirstTarget->RecordBuffer() == FirstTargetBuffer, "the target kept its record buffer");
    // Moves RecLen bytes from the first source record into the first target record in one call,
    // instead of running each copier.
    Mover(FirstSource->RecordBuffer(), FirstTarget->RecordBuffer(), RecLen);
    return;
  }
  if (FContainsBLOBFields) {
    // A row's memo values mostly lie in one heap block: one fetch serves them.
    TnxHeapReadReuse sameBlock;
    for (auto& copier : FFieldCopierList) copier->Execute();
    return;
  }
  // Without BLOB fields the per-field copiers run in the order they were added.
  for (auto& copier : FFieldCopierList) copier->Execute();
}

// ------------------------------------------------------------ record hash

TnxNRecordHash::TnxNRecordHash() : bhtTable(nxRecordHashSizes[8], nullptr) {}

// Each bucket holds a singly linked chain; every node is deleted, and with it its key array.
TnxNRecordHash::~TnxNRecordHash() {
  for (TnxNRecordHashNode* head : bhtTable) {
    while (head) {
      TnxNRecordHashNode* next = head->hnNext;
      delete head;
      head = next;
    }
  }
}

// Each table adds one key slot and resets the key to zeros. Nodes keep the key length that applied
// when they were inserted, so all tables must be added before Add or Exists.
void TnxNRecordHash::AddTable(TnxSqlTableProxy* SourceTable) {
  FSourceTables.push_back(SourceTable);
  EntrySlots = std::int32_t(FSourceTables.size());
  FKey.assign(std::size_t(EntrySlots), 0);
}

// The key is the current record ID of each added table, in the order the tables were added.
void TnxNRecordHash::CurrentKey() {
  for (std::size_t i = 0; i < FSourceTables.size(); ++i) FKey[i] = FSourceTables[i]->GetCurrentRecordID();
}

// Folds each 64-bit ID into 32 bits by XOR of its halves, then rotates the running hash left by
// one and XORs the next. For example, key {5, 0x100000002}: 5, then rotl(5) = 10 XOR (2 XOR 1) =
// 9.
std::uint32_t TnxNRecordHash::HashOf(const std::int64_t* aKey) const {
  std::uint32_t h = 0;
  for (std::int32_t i = 0; i < EntrySlots; ++i) {
    const auto id = std::uint64_t(aKey[i]);
    const std::uint32_t folded = std::uint32_t(id) ^ std::uint32_t(id >> 32);
    h = i == 0 ? folded : ((h << 1) | (h >> 31)) ^ folded;
  }
  return h;
}

TnxNRecordHash::TnxNRecordHashNode* TnxNRecordHash::Find(const std::int64_t* aKey, std::uint32_t aBucket) const {
  for (TnxNRecordHashNode* node = bhtTable[aBucket]; node; node = node->hnNext)
    if (std::memcmp(node->hnKey.get(), aKey, std::size_t(node->hnValue)) == 0) return node;
  return nullptr;
}

bool TnxNRecordHash::Exists() {
  CurrentKey();
  return Find(FKey.data(), HashOf(FKey.data()) % BucketCount()) != nullptr;
}

// Inserts the current combination of record IDs once; a duplicate is ignored and does not count.
void TnxNRecordHash::Add() {
  CurrentKey();
  const std::uint32_t bucket = HashOf(FKey.data()) % BucketCount();
  if (Find(FKey.data(), bucket)) return;
  // The new node goes to the head of its bucket's chain.
  auto* node = new TnxNRecordHashNode{std::make_unique<std::int64_t[]>(std::size_t(EntrySlots)), bhtTable[bucket],
                                      EntrySlots * 8};
  std::memcpy(node->hnKey.get(), FKey.data(), std::size_t(node->hnValue));
  bhtTable[bucket] = node;
  ++bhtCount;
  // Grows when the average chain would be longer than four nodes.
  if (std::uint64_t(bhtCount) > 4ull * BucketCount()) Grow();
}

// Rehashes every node into a larger bucket array by relinking the existing nodes; nothing is
// allocated per node, and chain order may reverse.
void TnxNRecordHash::Grow() {
  std::uint32_t size = 0;
  if (bhtHashSizeIndex < 15) {
    // Takes the next size from nxRecordHashSizes while the index is below 15; after that the size
    // is computed.
    size = nxRecordHashSizes[++bhtHashSizeIndex];
  } else {
    size = 2 * BucketCount() + 1;
    // 2n + 1 is moved to 2n + 3 when divisible by 3: for n = 1000, 2001 = 3 × 667, so 2003 is
    // used.
    if (size % 3 == 0) size = 2 * BucketCount() + 3;
  }
  bhtAtMin = false;
  std::vector<TnxNRecordHashNode*> table(size, nullptr);
  for (TnxNRecordHashNode* head : bhtTable) {
    while (head) {
      TnxNRecordHashNode* next = head->hnNext;
      const std::uint32_t bucket = HashOf(head->hnKey.get()) % size;
      head->hnNext = table[bucket];
      table[bucket] = head;
      head = next;
    }
  }
  // The old bucket array, now empty of nodes, is freed when table leaves scope.
  bhtTable.swap(table);
}
