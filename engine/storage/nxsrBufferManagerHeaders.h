// The header formats of table files. A factory class, registered with the
// signature of its block 0 at start-up, reads or formats block 0 of one
// file and makes the per-transaction header accesses through which the
// engines read and change it. Stored LSNs stay below nxLSNLimit.
// The registry changes only at start-up and shutdown.
// Part of the buffer manager module: include nxsrBufferManager.h, not this header.
#pragma once

#include "nxsrBufferManagerTransaction.h"

// ---- Header access bases and the factory registry --------------------------------

// The per-format header access of one block access within one transaction.
class TnxBaseFileHeaderAccess : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxBaseFileHeaderAccess(TnxBaseTransaction* aTrans, bool aMarkDirty, TnxBlockAccess* aBlockAccess);
  ~TnxBaseFileHeaderAccess() override;
  // Loads the header block (LoadHeader) for the transaction given to the
  // constructor.
  void afterConstruction() override;
  // No longer counted as a change of its transaction's headers (this and
  // its main header): a kept access is counted per operation instead.
  void EndChange(bool aSearched = true);

  virtual std::uint32_t UsedBlocks() = 0;
  virtual std::uint32_t AvailableBlocks() = 0;
  virtual void LoadHeader(TnxBaseTransaction* aTrans);
  virtual PnxBlock GetNewBlock(TnxBaseTransaction* aTrans, std::int32_t aID, TnxReleaseMethod& aReleaseMethod) = 0;
  virtual void DeleteBlock(TnxBaseTransaction* aTrans, PnxBlock aBlock) = 0;
  virtual std::uint16_t RegisterHeaderSection(const nxString& aName, std::uint8_t aSize, bool aCreate,
                                              bool aOverwrite) = 0;
  virtual void ChangePassword(const nxString& aNewPassword);

  void MarkDirty(TnxBaseTransaction* aTrans);
  // The caller changes through this access (and its main file's) only values
  // no search reads, such as a record count: the header values its
  // transaction keeps for searches stay valid.
  void ChangesNoSearchedValues();
  TnxBlockAccess* BlockAccess() const { return bfhaBlockAccess; }
  bool IsDirty() const { return bfhaIsDirty; }
  TnxLSN CurrentLSN() const { return nxBlockHeader(Header)->bchLSN; }

  TnxBaseFile* bfhaHeaderFile;
  bool bfhaIsDirty;
  TnxReleaseMethod bfhaRelease;
  TnxBlockAccess* bfhaBlockAccess;
  TnxBaseFileHeaderAccess* bfhaMainHeader = nullptr;
  PnxBlock Header = nullptr;
  // Whether the block the last GetNewBlock gave is zero from byte 16 to its
  // usable end (the buffer manager made its image afresh); false when unsure.
  bool bfhaNewBlockCleared = false;

 private:
  TnxBaseTransaction* bfhaCreateTrans;
  // The transaction told that a header of it may change while this lives.
  TnxBaseTransaction* bfhaChangingTrans = nullptr;
  bool bfhaSearchedValuesKept = false;
  void BeginChange(TnxBaseTransaction* aTrans);
};

// Class-level functions of a header access class.
struct TnxFileHeaderAccessClassFuncs {
  TnxBaseFileHeaderAccess* (*create)(TnxBaseTransaction* aTrans, bool aMarkDirty, TnxBlockAccess* aBlockAccess);
};
template <class T>
inline constexpr TnxFileHeaderAccessClassFuncs nxFileHeaderAccessFuncs{
    [](TnxBaseTransaction* aTrans, bool aMarkDirty, TnxBlockAccess* aBlockAccess) -> TnxBaseFileHeaderAccess* {
      return platform::create<T>(aTrans, aMarkDirty, aBlockAccess);
    }};

class TnxBaseFileHeaderAccessFactory;

// Class-level functions of a factory class: the virtual constructor (a
// non-zero signature formats a new block 0 in aHeader, zero reads an
// existing one into the file's fields) and the class functions.
struct TnxFileHeaderAccessFactoryClassFuncs {
  TnxBaseFileHeaderAccessFactory* (*create)(const TnxBlockSignature& aSignature, TnxBaseFile* aFile, PnxBlock aHeader);
  void (*validateDictionary)(TnxDataDictionary* aDataDictionary, bool aForBuild);
  std::int32_t (*additionalReservedSpace)();
};
template <class T>
inline constexpr TnxFileHeaderAccessFactoryClassFuncs nxFileHeaderAccessFactoryFuncs{
    [](const TnxBlockSignature& aSignature, TnxBaseFile* aFile, PnxBlock aHeader) -> TnxBaseFileHeaderAccessFactory* {
      return platform::create<T>(aSignature, aFile, aHeader);
    },
    &T::ValidateDictionary, &T::AdditionalReservedSpace};

inline constexpr TnxBlockSignature nxNoSignature{0, 0, 0, 0};

class TnxBaseFileHeaderAccessFactory : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxBaseFileHeaderAccessFactory(const TnxBlockSignature& aSignature, TnxBaseFile* aFile, PnxBlock aHeader);

  // A class carrying nxFileHeaderAccessFuncs.
  virtual const platform::ClassInfo& HeaderAccessClass() = 0;
  static void ValidateDictionary(TnxDataDictionary* aDataDictionary, bool aForBuild);
  static std::int32_t AdditionalReservedSpace() { return 0; }
  virtual void SetupTableChecksum(PnxBlock aHeader, bool aIsNew);
  virtual TnxBaseFileHeaderAccess* CreateFileHeaderAccess(TnxBaseTransaction* aTrans, bool aMarkDirty,
                                                          TnxBlockAccess* aBlockAccess);
  // 8962 unless the block number field is aBlockNum (or 0 for aID 0).
  virtual void VerifyID(const std::uint8_t* aBlock, TnxBlockNumber aBlockNum, std::int32_t aID);
  // 8962 unless the block number field is aBlockNum.
  virtual void ValidateBlock(const std::uint8_t* aBlock, TnxBlockNumber aBlockNum);
  virtual std::int32_t GetID(const std::uint8_t* aBlock);
  virtual std::uint32_t GetUsedBlocks(const std::uint8_t* aHeader) = 0;
  virtual std::uint8_t* GetEncryptionEngineHeader(PnxBlock aHeader);
  virtual std::uint8_t* GetTableChecksum(PnxBlock aHeader);
  virtual std::int32_t GetAdditionalReservedSpace();

  // ---- registry (start-up and shutdown only); aClass carries
  // nxFileHeaderAccessFactoryFuncs
  static void Register(const platform::ClassInfo& aClass, const TnxBlockSignature& aSignature);
  static void UnRegister(const platform::ClassInfo& aClass);
  // aSignature nxNoSignature: the first 4 bytes of aHeader. 15414 without a
  // registry, 9992 for an unknown signature.
  static TnxBaseFileHeaderAccessFactory* CreateFactory(const TnxBlockSignature& aSignature, PnxBlock aHeader,
                                                       TnxBaseFile* aFile);
  static void CheckValid(TnxDataDictionary* aDataDictionary, bool aForBuild);
  // A header format is registered for aSignature.
  static bool HasSignature(const TnxBlockSignature& aSignature);
  static std::int32_t GetAdditionalReservedSpace(const TnxBlockSignature& aSignature);

  TnxBaseFile* bfhafFile;
};

[[noreturn]] void nxRaiseBlockMismatch(TnxBlockNumber aExpected, TnxBlockNumber aFound, const nxString& aFileName);

// LSNs stay below 2^62, far beyond any count of commits: a stored LSN at or
// above it is damage, and the counter never passes it (it must never
// overflow a signed 64-bit value).
inline constexpr TnxLSN nxLSNLimit = TnxLSN{1} << 62;
