// BLOB streams of the client dataset and the dataset's field classes. Part
// of nxdb: include nxdb.h, not this header.
//
// Contracts:
// - A BLOB field's engine record holds only a 64-bit BLOB number (0 or null:
//   no BLOB); the bytes are reached through the cursor's BLOB operations.
// - Every stream is linked into its dataset's list from creation until it is
//   freed or detached. A detached stream reads and writes nothing. The
//   dataset refuses edit, insert, post, refresh and scroll while a stream is
//   linked and detaches them all before cancel, close and delete.
// - TnxBlobStream works directly on the engine BLOB or, cached, on a memory
//   copy loaded once and written back with one replace. Its Flush runs in the
//   before-destruction step and may raise; unlinking and freeing the cache
//   happen in the destructor in every case. A direct read stream in browse
//   state reads through the dataset's values of the current row
//   (TnxDataset): the whole value with one engine read, or the value an
//   earlier stream read; a value above one chunk is read directly.
// - A read-mode stream follows a BLOB that another transaction moved or
//   replaced (the retry rule); a record deleted meanwhile reads as empty.
// - TnxBlockModeBlobStream reads a BLOB in place from the current block-read
//   batch (read only); TnxBatchAppendBlobStream keeps the value of a record
//   being batch-appended in the dataset's per-field memory stream.
// - TnxMemoBlobStream presents a memo BLOB as text in the system's ANSI code
//   page over an inner BLOB stream, which it owns: a wide memo converts from
//   and to UTF-16, a memo with a storage code page from and to that code
//   page; the changed text is written back when the stream is freed.
// - Stream classes are chosen through class references (the dataset's
//   dsBlobStreamClass and siblings); each class's TnxBlobStreamClassFuncs
//   table holds the virtual constructors it has.
// Thread safety: the dataset's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "nxllOwners.h"
#include "nxllStreams.h"
#include "nxsdTypes.h"
#include "plDbFields.h"

class TnxDataset;
class TnxBaseBlobStream;

// Virtual constructors of the stream classes; nil where a class has none.
struct TnxBlobStreamClassFuncs {
  // Create(Field, Mode): block-mode and batch-append streams.
  TnxBaseBlobStream* (*create)(platform::TBlobField* aField, platform::TBlobStreamMode aMode);
  // Create(Field, aCached, aReadOrg, Mode): TnxBlobStream and descendants.
  TnxBaseBlobStream* (*createCached)(platform::TBlobField* aField, bool aCached, bool aReadOrg,
                                     platform::TBlobStreamMode aMode);
  // Create(Field, InnerStream, Mode): TnxMemoBlobStream and descendants;
  // the new stream owns aInnerStream, also when its creation fails.
  TnxBaseBlobStream* (*createOver)(platform::TBlobField* aField, TnxBaseBlobStream* aInnerStream,
                                   platform::TBlobStreamMode aMode);
};

template <class T>
constexpr auto nxBlobStreamCreateFor() {
  using Fn = TnxBaseBlobStream* (*)(platform::TBlobField*, platform::TBlobStreamMode);
  if constexpr (std::is_constructible_v<T, platform::TBlobField*, platform::TBlobStreamMode>)
    return static_cast<Fn>([](platform::TBlobField* f, platform::TBlobStreamMode m) -> TnxBaseBlobStream* {
      return platform::create<T>(f, m);
    });
  else
    return static_cast<Fn>(nullptr);
}
template <class T>
constexpr auto nxBlobStreamCreateCachedFor() {
  using Fn = TnxBaseBlobStream* (*)(platform::TBlobField*, bool, bool, platform::TBlobStreamMode);
  if constexpr (std::is_constructible_v<T, platform::TBlobField*, bool, bool, platform::TBlobStreamMode>)
    return static_cast<Fn>(
        [](platform::TBlobField* f, bool c, bool r, platform::TBlobStreamMode m) -> TnxBaseBlobStream* {
          return platform::create<T>(f, c, r, m);
        });
  else
    return static_cast<Fn>(nullptr);
}
template <class T>
constexpr auto nxBlobStreamCreateOverFor() {
  using Fn = TnxBaseBlobStream* (*)(platform::TBlobField*, TnxBaseBlobStream*, platform::TBlobStreamMode);
  if constexpr (std::is_constructible_v<T, platform::TBlobField*, TnxBaseBlobStream*, platform::TBlobStreamMode>)
    return static_cast<Fn>(
        [](platform::TBlobField* f, TnxBaseBlobStream* i, platform::TBlobStreamMode m) -> TnxBaseBlobStream* {
          return platform::create<T>(f, i, m);
        });
  else
    return static_cast<Fn>(nullptr);
}
template <class T>
inline constexpr TnxBlobStreamClassFuncs nxBlobStreamFuncs{nxBlobStreamCreateFor<T>(),
                                                           nxBlobStreamCreateCachedFor<T>(),
                                                           nxBlobStreamCreateOverFor<T>()};

// A stream of class aClass through the matching virtual constructor; a
// class without it raises 9986 ("Invalid parameter."). The Over form frees
// aInnerStream when it fails.
TnxBaseBlobStream* nxCreateBlobStream(const platform::ClassInfo& aClass, platform::TBlobField* aField,
                                      platform::TBlobStreamMode aMode);
TnxBaseBlobStream* nxCreateBlobStream(const platform::ClassInfo& aClass, platform::TBlobField* aField, bool aCached,
                                      bool aReadOrg, platform::TBlobStreamMode aMode);
TnxBaseBlobStream* nxCreateBlobStream(const platform::ClassInfo& aClass, platform::TBlobField* aField,
                                      TnxBaseBlobStream* aInnerStream, platform::TBlobStreamMode aMode);

class TnxBaseBlobStream : public TStream {
  PL_CLASS_INFO_DECL()
 public:
  TnxBaseBlobStream(platform::TBlobField* aField, platform::TBlobStreamMode aMode);
  ~TnxBaseBlobStream() override;
  TnxBaseBlobStream(const TnxBaseBlobStream&) = delete;
  TnxBaseBlobStream& operator=(const TnxBaseBlobStream&) = delete;

  virtual void DetachFromDataset();
  virtual void Truncate() = 0;

  platform::TBlobField* Field() const { return bbsField; }
  platform::TBlobStreamMode Mode() const { return bbsMode; }
  bool Attached() const { return bbsDataset != nullptr; }

 protected:
  [[noreturn]] void bbsRaise(TnxResult aResult) const;
  [[noreturn]] void bbsRaiseMessage(const nxString& aMessage) const;
  void bbsCheck(TnxResult aResult) const {
    if (aResult != 0) bbsRaise(aResult);
  }

  platform::TBlobField* bbsField = nullptr;
  std::uint32_t bbsFieldNo = 0;  // the engine field index
  TnxDataset* bbsDataset = nullptr;
  platform::TBlobStreamMode bbsMode = platform::bmRead;
  TnxBaseBlobStream* bbsDataSetPrev = nullptr;
  TnxBaseBlobStream* bbsDataSetNext = nullptr;

 private:
  void bbsUnlink();
  friend class TnxDataset;
};

class TnxBlobStream : public TnxBaseBlobStream {
  PL_CLASS_INFO_DECL()
 public:
  TnxBlobStream(platform::TBlobField* aField, bool aCached, bool aReadOrg, platform::TBlobStreamMode aMode);
  ~TnxBlobStream() override;
  void beforeDestruction() override;

  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t aNewSize) override;
  void Truncate() override;
  void DetachFromDataset() override;

  // Writes the changes and tells the framework the field changed.
  virtual void Flush();

 protected:
  virtual void bsLoadCache();
  virtual void bsWriteCache();

 private:
  void bsDoTruncate0();
  std::int64_t bsGetBlobLength();
  // The current row's value for a browse read (see the contract), loading
  // it at the first need; nil when this stream reads directly instead.
  TnxAnsiStringStream* bsRowValue();
  bool bsShouldRetry(TnxResult& aResult, TnxBlobNr& aBlobNr, const TnxNewBlobNr& aNewBlobNr);
  void bsTakeNewBlobNr(const TnxNewBlobNr& aNewBlobNr, TnxBlobNr& aBlobNr);

  platform::TRecordBuffer bsBuffer = nullptr;
  TnxOwned<TnxMemoryStream> bsCache;
  std::uint32_t bsCacheStatus = 10756;
  bool bsModified = false;
  bool bsOpened = false;
  bool bsReadOrg = false;
  bool bsNeedsTruncate0 = false;
  std::int64_t bsPosition = 0;
  std::int32_t bsChunkSize = 524288;
  // A browse read through the row's values; the value once known (none for
  // a null field).
  bool bsRowRead = false;
  bool bsRowNull = false;
  std::shared_ptr<TnxAnsiStringStream> bsRowBytes;
};

// A BLOB of the current block-read batch, read in place: a 32-bit length,
// then the bytes. Read only.
class TnxBlockModeBlobStream : public TnxBaseBlobStream {
  PL_CLASS_INFO_DECL()
 public:
  // A mode other than bmRead raises 10502.
  TnxBlockModeBlobStream(platform::TBlobField* aField, platform::TBlobStreamMode aMode);

  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  // Raises 10502.
  void Truncate() override;
  void DetachFromDataset() override;

 private:
  std::uint32_t bmbsLength() const;

  std::int32_t bmbsPosition = 0;
  const std::uint8_t* bmbsBlob = nullptr;  // the length word in the batch, nil without a BLOB
};

// The BLOB value of a record being appended in a batch: the field's memory
// stream in the dataset's dsBatchAppendBlobs (which owns it).
class TnxBatchAppendBlobStream : public TnxBaseBlobStream {
  PL_CLASS_INFO_DECL()
 public:
  TnxBatchAppendBlobStream(platform::TBlobField* aField, platform::TBlobStreamMode aMode);
  ~TnxBatchAppendBlobStream() override;

  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t aNewSize) override;
  void Truncate() override;
  void DetachFromDataset() override;

 private:
  TnxMemoryStream* babsStream = nullptr;  // the dataset's
};

// A memo BLOB as text in the system's ANSI code page (see the contract
// above). Offered to users through the dataset's dsMemoBlobStreamClass; the
// dataset itself does not create one.
class TnxMemoBlobStream : public TnxBaseBlobStream {
  PL_CLASS_INFO_DECL()
 public:
  // Owns aInnerStream from the call on, also when creation fails.
  TnxMemoBlobStream(platform::TBlobField* aField, TnxBaseBlobStream* aInnerStream, platform::TBlobStreamMode aMode);
  ~TnxMemoBlobStream() override;
  // Writes changed text back through the inner stream (may raise), then
  // frees the inner stream.
  void beforeDestruction() override;

  std::int32_t Read(void* aBuffer, std::int32_t aCount) override;
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t aNewSize) override;
  void Truncate() override;
  void DetachFromDataset() override;

  bool IsWide() const { return mbsIsWide; }
  std::uint16_t CodePage() const { return mbsCodePage; }

 private:
  // Freed by hand: the text is written back to the inner stream before either
  // goes, and a stream whose write-back failed is discarded, not freed.
  TnxBaseBlobStream* mbsInnerStream = nullptr;  // set when converting
  TStream* mbsStream = nullptr;                 // the held text, or the inner stream itself
  bool mbsIsWide = false;
  std::uint16_t mbsCodePage = 0;
  bool mbsModified = false;
};

// The dataset's field classes for engine BLOB, memo, string, large-integer
// fields and the read-only key field "_Key".
class TnxBlobField : public platform::TBlobField {
  PL_CLASS_INFO_DECL()
 public:
  using platform::TBlobField::TBlobField;
  bool Marked() const;
  void SetMarked(bool aValue);
  // A mark read while loading takes effect here.
  void Loaded() override;

 private:
  bool bfLoadedMarked = false;
};

class TnxMemoField : public platform::TMemoField {
  PL_CLASS_INFO_DECL()
 public:
  using platform::TMemoField::TMemoField;
  bool Marked() const;
  void SetMarked(bool aValue);
  // A mark read while loading takes effect here.
  void Loaded() override;
  // Takes the storage form (wide or code page) of the engine field.
  void Bind(bool aWide, std::uint16_t aCodePage) {
    mfIsWide = aWide;
    mfCodePage = aCodePage;
  }
  bool IsWide() const { return mfIsWide; }
  std::uint16_t CodePage() const { return mfCodePage; }
  platform::UnicodeString AsString() const override;
  void SetAsString(platform::UnicodeStringView aValue) override;
  platform::Variant AsVariant() const override;
  void SetAsVariant(const platform::Variant& aValue) override;

 private:
  bool mfLoadedMarked = false;
  bool mfIsWide = false;
  std::uint16_t mfCodePage = 0;
};

class TnxWideMemoField : public platform::TWideMemoField {
  PL_CLASS_INFO_DECL()
 public:
  using platform::TWideMemoField::TWideMemoField;
  bool Marked() const;
  void SetMarked(bool aValue);
  // A mark read while loading takes effect here.
  void Loaded() override;

 private:
  bool wmfLoadedMarked = false;
};

class TnxGraphicField : public platform::TGraphicField {
  PL_CLASS_INFO_DECL()
 public:
  using platform::TGraphicField::TGraphicField;
  bool Marked() const;
  void SetMarked(bool aValue);
  // A mark read while loading takes effect here.
  void Loaded() override;

 private:
  bool gfLoadedMarked = false;
};

// 8-bit text stored in the field's storage code page: AsString decodes the
// stored bytes from it and setting encodes to it, whatever the client code
// page (the framework's own path converts through the client code page).
class TnxStringField : public platform::TStringField {
  PL_CLASS_INFO_DECL()
 public:
  using platform::TStringField::TStringField;
  // Takes the storage code page of the engine field (0: the ANSI code page).
  void Bind(std::uint16_t aCodePage) { sfCodePage = aCodePage; }
  std::uint16_t CodePage() const { return sfCodePage; }
  platform::UnicodeString AsString() const override;
  void SetAsString(platform::UnicodeStringView aValue) override;
  platform::Variant AsVariant() const override;
  void SetAsVariant(const platform::Variant& aValue) override;

 private:
  std::uint16_t sfCodePage = 0;
};

class TnxLargeintField : public platform::TLargeintField {
  PL_CLASS_INFO_DECL()
 public:
  using platform::TLargeintField::TLargeintField;
  platform::FmtBcd AsBCD() const override;
  void SetAsBCD(const platform::FmtBcd& aValue) override;
};

// The dataset's KeyAsVariant as a read-only calculated field.
class TnxKeyAsVariantField : public platform::TVariantField {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxKeyAsVariantField(platform::TComponent* aOwner = nullptr);
  platform::Variant AsVariant() const override;
  void SetAsVariant(const platform::Variant&) override {}
  platform::UnicodeString AsString() const override;
  void SetAsString(platform::UnicodeStringView) override {}
};
