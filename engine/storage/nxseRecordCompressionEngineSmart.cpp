// Null fields and string tails left out of stored records.
#include "nxseRecordCompressionEngineSmart.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

NX_IMPLEMENT_EXCEPTION(EnxSmartRecordCompressionEngineException, EnxBaseRecordCompressionEngineException)

PL_CLASS_INFO_IMPL_TABLE(TnxSmartRecordCompressionEngine, TnxBaseRecordCompressionEngine,
                         "TnxSmartRecordCompressionEngine", nullptr,
                         platform::bindClassTable(nxRecordCompressionEngineFuncs<TnxSmartRecordCompressionEngine>))

namespace {

bool isNull(const std::uint8_t* aBitmap, std::int32_t aField) { return (aBitmap[aField >> 3] >> (aField & 7)) & 1; }

// Bytes of a null string up to and including its zero byte; 0 when there is
// none within aLimit bytes.
std::uint32_t nullStringBytes(const std::uint8_t* aValue, std::uint32_t aLimit) {
  const void* zero = std::memchr(aValue, 0, aLimit);
  return zero ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - aValue) + 1 : 0;
}

// Bytes of a wide string up to and including its zero character; 0 when
// there is none within aLimit bytes. Four characters at a time while whole
// words lie within aLimit.
std::uint32_t wideStringBytes(const std::uint8_t* aValue, std::uint32_t aLimit) {
  constexpr std::uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
  std::uint32_t i = 0;
  for (; i + 8 <= aLimit; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, aValue + i, 8);
    const std::uint64_t zero = (word - kLow) & ~word & kHigh;
    if (zero == 0) continue;
    // The lowest flagged character is the first zero one (flags above a
    // zero character may be false, never below it).
    if constexpr (std::endian::native == std::endian::little)
      return i + static_cast<std::uint32_t>(std::countr_zero(zero) / 16) * 2 + 2;
    break;
  }
  for (; i + 1 < aLimit; i += 2)
    if (aValue[i] == 0 && aValue[i + 1] == 0) return i + 2;
  return 0;
}

// Copies a value; the common widths as single moves.
inline void copyValue(std::uint8_t* aTarget, const std::uint8_t* aSource, std::uint32_t aBytes) {
  switch (aBytes) {
    case 1:
      *aTarget = *aSource;
      break;
    case 2:
      std::memcpy(aTarget, aSource, 2);
      break;
    case 4:
      std::memcpy(aTarget, aSource, 4);
      break;
    case 8:
      std::memcpy(aTarget, aSource, 8);
      break;
    default:
      std::memcpy(aTarget, aSource, aBytes);
  }
}

// Copies a wide string and its zero character from aValue (at most aLimit
// bytes) to aTarget, whose bytes are zero; answers the bytes taken, 0 when
// no zero character lies within aLimit. Eight characters are moved at a
// time while they lie within aLimit, then four, two and one; the step
// holding the zero character is cut after it, so that the target's bytes
// behind the value stay zero.
inline std::uint32_t decodeWide(const std::uint8_t* aValue, std::uint32_t aLimit, std::uint8_t* aTarget) {
  std::uint32_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= aLimit; i += 16) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aValue + i));
    const auto zeros =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(chars, _mm_setzero_si128())));
    if (zeros == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(aTarget + i), chars);
      continue;
    }
    // Two mask bits per zero character: the lowest pair is the first one.
    const std::uint32_t bytes = static_cast<std::uint32_t>(std::countr_zero(zeros)) + 2;
    const __m128i kept = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(bytes)),
                                        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aTarget + i), _mm_and_si128(chars, kept));
    return i + bytes;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kLow = 0x0001000100010001ull, kHigh = 0x8000800080008000ull;
    for (; i + 8 <= aLimit; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, aValue + i, 8);
      const std::uint64_t zero = (word - kLow) & ~word & kHigh;
      if (zero == 0) {
        std::memcpy(aTarget + i, &word, 8);
        continue;
      }
      // The lowest flagged character is the first zero one (flags above a
      // zero character may be false, never below it).
      const std::uint32_t bytes = static_cast<std::uint32_t>(std::countr_zero(zero) / 16) * 2 + 2;
      if (bytes < 8) word &= (std::uint64_t{1} << (bytes * 8)) - 1;
      std::memcpy(aTarget + i, &word, 8);
      return i + bytes;
    }
    if (i + 4 <= aLimit) {
      std::uint32_t pair;
      std::memcpy(&pair, aValue + i, 4);
      if ((pair & 0xFFFFu) == 0) return i + 2;
      if ((pair >> 16) == 0) {
        std::memcpy(aTarget + i, &pair, 4);
        return i + 4;
      }
      std::memcpy(aTarget + i, &pair, 4);
      i += 4;
    }
  }
  for (; i + 1 < aLimit; i += 2) {
    if (aValue[i] == 0 && aValue[i + 1] == 0) return i + 2;
    aTarget[i] = aValue[i];
    aTarget[i + 1] = aValue[i + 1];
  }
  return 0;
}

}  // namespace

TnxSmartRecordCompressionEngine::TnxSmartRecordCompressionEngine(TnxBaseRecordCompressionDescriptor* aDescriptor,
                                                                 std::int32_t aTableVersion)
    : TnxBaseRecordCompressionEngine(aDescriptor, aTableVersion),
      srceFieldsDescriptor(nxFieldsOfCompressionDescriptor(aDescriptor)) {
  nxAssert(srceFieldsDescriptor != nullptr, "Smart record compression outside a table");
}

inline const std::vector<TnxSmartRecordCompressionEngine::Field>& TnxSmartRecordCompressionEngine::Layout() {
  const TnxFieldsDescriptor& fields = *srceFieldsDescriptor;
  if (static_cast<std::size_t>(fields.FieldCount()) == srceFields.size() &&
      fields.LogicalRecordLength() == srceLogicalLength)
    return srceFields;
  return MakeLayout();
}

const std::vector<TnxSmartRecordCompressionEngine::Field>& TnxSmartRecordCompressionEngine::MakeLayout() {
  const TnxFieldsDescriptor& fields = *srceFieldsDescriptor;
  const std::int32_t count = fields.FieldCount();
  srceFields.clear();
  srceFields.reserve(static_cast<std::size_t>(count));
  std::uint32_t offset = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const TnxFieldDescriptor* field = fields.Fields(i);
    const std::uint32_t length = static_cast<std::uint32_t>(field->fdLength);
    Kind kind = Kind::fixed;
    if (field->fdType == nxtShortString)
      kind = Kind::shortString;
    else if (field->fdType == nxtNullString)
      kind = Kind::nullString;
    else if (field->fdType == nxtWideString)
      kind = Kind::wideString;
    srceFields.push_back({offset, length, kind, 1, length});
    offset += length;
  }
  for (std::int32_t i = count - 2; i >= 0; --i) {
    Field& field = srceFields[static_cast<std::size_t>(i)];
    const Field& next = srceFields[static_cast<std::size_t>(i) + 1];
    if (field.kind == Kind::fixed && next.kind == Kind::fixed && (i + 1) % 8 != 0) {
      field.runFields = static_cast<std::uint8_t>(next.runFields + 1);
      field.runBytes = field.length + next.runBytes;
    }
  }
  srceLogicalLength = fields.LogicalRecordLength();
  srceRecordLength = static_cast<std::uint32_t>(fields.RecordLength());
  return srceFields;
}

void TnxSmartRecordCompressionEngine::RaiseCorrupt(std::int32_t aField) {
  throw EnxSmartRecordCompressionEngineException(nxErrCorruptFile, u"Compressed record is corrupt at field %d",
                                                 {static_cast<std::int64_t>(aField)});
}

std::uint16_t TnxSmartRecordCompressionEngine::CompressRecord(const std::uint8_t* aSource, std::uint8_t* aTarget) {
  const std::vector<Field>& layout = Layout();
  const auto count = static_cast<std::int32_t>(layout.size());
  const std::uint8_t* bitmap = aSource + srceLogicalLength;
  const std::uint32_t bitmapBytes = static_cast<std::uint32_t>(count + 7) / 8;
  std::memcpy(aTarget, bitmap, bitmapBytes);
  std::uint32_t out = bitmapBytes;
  for (std::int32_t i = 0; i < count; ++i) {
    if (isNull(bitmap, i)) continue;
    const Field& field = layout[static_cast<std::size_t>(i)];
    const std::uint8_t* value = aSource + field.offset;
    std::uint32_t bytes;
    switch (field.kind) {
      case Kind::shortString:
        bytes = std::uint32_t{value[0]} + 1;
        if (bytes > field.length) return 0;
        break;
      case Kind::nullString:
        bytes = nullStringBytes(value, field.length);
        if (bytes == 0) return 0;
        break;
      case Kind::wideString:
        bytes = wideStringBytes(value, field.length);
        if (bytes == 0) return 0;
        break;
      default:
        bytes = field.length;
    }
    copyValue(aTarget + out, value, bytes);
    out += bytes;
  }
  return static_cast<std::uint16_t>(out);
}

void TnxSmartRecordCompressionEngine::DecompressRecord(const std::uint8_t* aSource, std::uint16_t aSize,
                                                       std::uint8_t* aTarget) {
  const std::vector<Field>& layout = Layout();
  const auto count = static_cast<std::uint32_t>(layout.size());
  const std::uint32_t bitmapBytes = (count + 7) / 8;
  // An empty record whose null bits are then all taken from the input.
  std::memset(aTarget, 0, srceRecordLength);
  if (aSize < bitmapBytes) RaiseCorrupt(-1);
  std::memcpy(aTarget + srceLogicalLength, aSource, bitmapBytes);
  std::uint32_t in = bitmapBytes;
  // The fields whose null bit is clear, eight at a time from each bitmap
  // byte (bits past the last field are not fields).
  for (std::uint32_t byte = 0; byte < bitmapBytes; ++byte) {
    std::uint32_t present = ~std::uint32_t{aSource[byte]} & 0xFFu;
    if (byte * 8 + 8 > count) present &= (1u << (count - byte * 8)) - 1;
    while (present != 0) {
      const auto i = static_cast<std::int32_t>(byte * 8 + static_cast<std::uint32_t>(std::countr_zero(present)));
      present &= present - 1;
      const Field& field = layout[static_cast<std::size_t>(i)];
      const std::uint8_t* value = aSource + in;
      const std::uint32_t left = aSize - in;
      std::uint8_t* target = aTarget + field.offset;
      std::uint32_t bytes;
      switch (field.kind) {
        case Kind::wideString:
          bytes = decodeWide(value, left < field.length ? left : field.length, target);
          if (bytes == 0) RaiseCorrupt(i);
          break;
        case Kind::shortString:
          if (left == 0) RaiseCorrupt(i);
          bytes = std::uint32_t{value[0]} + 1;
          if (bytes > left || bytes > field.length) RaiseCorrupt(i);
          std::memcpy(target, value, bytes);
          break;
        case Kind::nullString:
          bytes = nullStringBytes(value, left < field.length ? left : field.length);
          if (bytes == 0) RaiseCorrupt(i);
          std::memcpy(target, value, bytes);
          break;
        default:
          if (field.runFields > 1 && field.runBytes <= left) {
            // Bit i is already taken from present.
            const std::uint32_t rest = ((1u << field.runFields) - 2u) << (static_cast<std::uint32_t>(i) & 7);
            if ((present & rest) == rest) {
              std::memcpy(target, value, field.runBytes);
              present &= ~rest;
              in += field.runBytes;
              continue;
            }
          }
          bytes = field.length;
          if (bytes > left) RaiseCorrupt(i);
          copyValue(target, value, bytes);
      }
      in += bytes;
    }
  }
  // Left-over bytes mean the bitmap and the values disagree.
  if (in != aSize) RaiseCorrupt(static_cast<std::int32_t>(count));
}

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gRecordCompressionEngineSmartModuleStarts{0};
}  // namespace

void nxseRecordCompressionEngineSmartInitialize() {
  TnxCountedStart started(gRecordCompressionEngineSmartModuleStarts);
  if (!started) return;
  TnxBaseRecordCompressionEngine::RegisterEngine(TnxSmartRecordCompressionEngine::staticClassInfo(), "Smart");
}

void nxseRecordCompressionEngineSmartFinalize() {
  if (!nxUseCountLeave(gRecordCompressionEngineSmartModuleStarts)) return;
  TnxBaseRecordCompressionEngine::UnregisterEngine(TnxSmartRecordCompressionEngine::staticClassInfo());
}
