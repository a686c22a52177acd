/*
 * Exercises the data dictionary items: the shared item part, file and files descriptors, custom
 * descriptors, locale descriptors and localized items. Most tests save an item to bytes and
 * compare them with a sequence built with B, or load crafted bytes and check the error code
 * thrown. Others drive the file renumbering, veto and subscription rules. FakeDictionary sits at
 * the root of each item tree and hands out IDs, enforces read-only and keeps the constraint name
 * register, so tests can inspect or provoke its answers. The fixture starts the utilities and
 * dictionary modules before each test, stops them afterwards and clears the stripped-information
 * switch.
 */
#include "nxsdDataDictionary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "nxllBde.h"
#include "nxsdTestSupport.h"
#include "nxllException.h"
#include "nxllUtils.h"
#include "nxsdFilterEngineSQL.h"
#include "plLocale.h"
#include "plString.h"
#include "nxTestWatchdog.h"

namespace {

using nxsdtest::B;
using nxsdtest::Bytes;


// Copies Size() bytes from the start of the stream's memory, whatever the current position is, so
// the result is everything written so far.
Bytes streamOf(TnxMemoryStream& s) {
  const auto* p = static_cast<const std::uint8_t*>(s.Memory());
  return Bytes(p, p + s.Size());
}

// Saves the item for the given client version and returns the bytes. The writer lives in an inner
// block so it is flushed and destroyed before streamOf copies the stream; otherwise buffered bytes
// could be missing.
template <class Item>
Bytes dictSave(Item& aItem, std::int32_t aClient) {
  TnxMemoryStream s;
  {
    TnxWriter w(s);
    aItem.SaveToWriter(w, aClient);
    w.FlushBuffer();
  }
  return streamOf(s);
}

// Replaces the stream's content with b and rewinds to 0 so a reader starts at the first byte. The
// size is narrowed to int32 for WriteBuffer.
void fill(TnxMemoryStream& s, const Bytes& b) {
  s.Clear();
  s.WriteBuffer(b.data(), static_cast<std::int32_t>(b.size()));
  s.SetPosition(0);
}

// Loads the item from a fresh reader over a copy of b, so each load sees exactly these bytes and
// nothing from earlier calls.
template <class Item>
void dictLoad(Item& aItem, const Bytes& b) {
  TnxMemoryStream s;
  fill(s, b);
  TnxReader r(s);
  aItem.LoadFromReader(r);
}

using nxsdtest::expectCode;

// The data dictionary as these items see it: IDs, read-only and the
// constraint name register.
class FakeDictionary : public TnxDictionaryItem {
  PL_CLASS_INFO_DECL()
 public:
  // A null parent makes this the root of its tree. Its own ID therefore stays 0, as the
  // stripped-information bytes show.
  FakeDictionary() : TnxDictionaryItem(nullptr) {}
  bool IsDataDictionary() const override { return true; }
  // Pre-increment from 0, so the first item created under a dictionary gets ID 1 and the next gets
  // 2.
  std::int32_t NextItemID() override { return ++nextID; }
  void CheckReadOnly() override {
    // Throws only while a test has set readOnly, so setup can run before the switch is turned on.
    if (readOnly) throw EnxDataDictionaryException(nxErrDictionaryReadOnly);
  }
  std::int32_t DictionaryUsableBlockSize(TnxBlockSize aBlockSize) override {
    // For nxbs8k the usable-block test expects 8192 - 100, so that enum value shifts 4096 left by
    // one.
    return (4096 << aBlockSize) - 100;
  }
  void RegisterConstraintName(TnxDictionaryItem*, const nxString& aName) override {
    // std::set::insert reports false for a name already present, which becomes nxErrNameNotUnique.
    // Names are compared exactly, including case.
    if (!names.insert(aName).second) throw EnxDataDictionaryException(nxErrNameNotUnique);
  }
  void UnregisterConstraintName(TnxDictionaryItem*, const nxString& aName) override {
    // Checks before erasing, so a refused name stays registered. This lets tests check rollback in
    // setters and destructors.
    if (aName == failUnregister) throw EnxDataDictionaryException(nxErrObjectInUse);
    names.erase(aName);
  }
  // Answers with its files like a table does.
  bool FindRelatedDescriptorOfType(const platform::ClassInfo& aType, TnxDictionaryItem*& aDescriptor,
                                   TnxDictionaryItem* aFrom) override {
    // Answers only when files is set and is of the requested type. Every other request goes to the
    // base search.
    if (files && files->inheritsFrom(aType)) {
      aDescriptor = files;
      return true;
    }
    return TnxDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }
  // Switches and records that tests set or read directly. nextID counts the IDs handed out, and
  // names is the live constraint name register.
  bool readOnly = false;
  nxString failUnregister;
  TnxDictionaryItem* files = nullptr;
  std::int32_t nextID = 0;
  std::set<nxString> names;
};
PL_CLASS_INFO_IMPL(FakeDictionary, TnxDictionaryItem, "FakeDictionary", nullptr)

class PlainItem : public TnxDictionaryItem {
  PL_CLASS_INFO_DECL()
 public:
  using TnxDictionaryItem::TnxDictionaryItem;
  // Lets a test mark a single item as needing a pack, to check that an ancestor's RequiresPack
  // picks it up.
  bool OwnRequiresPack() override { return pack; }
  // Reports a reference to exactly one item, the target, so a referencing walk finds this item
  // only when target is set.
  bool References(const TnxDictionaryItem* aItem) const override { return aItem == target; }
  bool pack = false;
  const TnxDictionaryItem* target = nullptr;
};
PL_CLASS_INFO_IMPL(PlainItem, TnxDictionaryItem, "PlainItem", nullptr)

// A table-like and a field-like item carrying locales.
class LocalTable : public TnxLocalizedDictionaryItem {
  PL_CLASS_INFO_DECL()
 public:
  using TnxLocalizedDictionaryItem::TnxLocalizedDictionaryItem;
};
PL_CLASS_INFO_IMPL(LocalTable, TnxLocalizedDictionaryItem, "LocalTable", nullptr)

// Holds a file number and follows the renumbering rule.
class FileHolder : public TnxDictionaryItem {
  PL_CLASS_INFO_DECL()
 public:
  FileHolder(TnxPersistent* aParent, std::int32_t aFile) : TnxDictionaryItem(aParent), file(aFile) {}
  // Records each notification. In the before phase it vetoes the removal of its own file, which
  // arrives as a negative new number. In the after phase it moves its number with the shared
  // renumbering rule.
  void HandleFileChange(bool aBefore, std::int32_t aOld, std::int32_t aNew) override {
    calls.push_back({aBefore, aOld, aNew});
    if (aBefore) {
      // A throw in the before phase aborts the whole change, so the file count stays as it was.
      if (aOld == file && aNew < 0) throw EnxIndexDescriptorException(nxErrObjectInUse, u"file in use");
    } else {
      // Only the after phase changes file, so a vetoed or failed change leaves the held number
      // untouched.
      nxsdAdjustPosition(file, aOld, aNew);
    }
  }
  // One notification as received. The defaulted == lets tests compare whole call vectors.
  struct Call {
    bool before;
    std::int32_t old, now;
    bool operator==(const Call&) const = default;
  };
  std::int32_t file;
  std::vector<Call> calls;
};
PL_CLASS_INFO_IMPL(FileHolder, TnxDictionaryItem, "FileHolder", nullptr)

// A file descriptor class of its own, built through the family's virtual constructor.
class SpecialFile : public TnxFileDescriptor {
  PL_CLASS_INFO_DECL()
 public:
  using TnxFileDescriptor::TnxFileDescriptor;
};
// Binds nxFileDescriptorFuncs for SpecialFile, so a files descriptor given this class info, or
// reading this class name from a stream, builds a SpecialFile.
PL_CLASS_INFO_IMPL_TABLE(SpecialFile, TnxFileDescriptor, "SpecialFile", nullptr,
                         platform::bindClassTable(nxFileDescriptorFuncs<SpecialFile>))

class DataDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxllUtilsInitialize();
    // An empty argument list, so the locale-fix switch stays off unless a test sets it.
    nxsdDataDictionaryInitialize(std::span<const nxString>());
  }
  void TearDown() override {
    // Shuts down in the reverse order of SetUp, then clears the stripped-information switch so it
    // cannot leak into the next test.
    nxsdDataDictionaryFinalize();
    nxllUtilsFinalize();
    nxsdSetStrippedInformation(false);
  }
};

// ---------------------------------------------------------------- item part

TEST_F(DataDictionaryTest, ItemPartGoldenBytesPerClientVersion) {
  FakeDictionary dd;
  PlainItem item(&dd);
  item.CustomStrings().add(u"A=1");
  item.SetConstraintName(u"C1");
  // First ID drawn from dd, so 1.
  EXPECT_EQ(item.ID(), 1);
  // Client 20000 gets version 3: the custom string list, the ID and the constraint name. Client
  // 19999 gets version 1 with the list only, so the cut lies between these two client numbers.
  EXPECT_EQ(dictSave(item, 20000), B().Int(3).ListBegin().Str("A=1").ListEnd().Int(1).Str("C1").b);
  EXPECT_EQ(dictSave(item, 19999), B().Int(1).ListBegin().Str("A=1").ListEnd().b);
}

TEST_F(DataDictionaryTest, ItemPartReadVersions) {
  FakeDictionary dd;
  PlainItem item(&dd);
  // Version 4 is above the newest version read and 0 below the oldest; both give the same code.
  expectCode<EnxDictionaryItemException>([&] { dictLoad(item, B().Int(4).ListBegin().ListEnd().b); },
                                         nxErrIncompatibleStream, u"Incompatible stream");
  expectCode<EnxDictionaryItemException>([&] { dictLoad(item, B().Int(0).ListBegin().ListEnd().b); },
                                         nxErrIncompatibleStream);
  // The list marker must follow the version.
  expectCode<EnxDictionaryItemException>([&] { dictLoad(item, B().Int(3).Str("A=1").ListEnd().b); },
                                         nxErrIncompatibleStream);
  // Version 1: only the custom strings; the ID stays.
  dictLoad(item, B().Int(1).ListBegin().Str("X=9").ListEnd().b);
  // Version 1 carries no ID, so the ID from construction stays.
  EXPECT_EQ(item.ID(), 1);
  EXPECT_EQ(item.CustomStrings().count(), 1);
  EXPECT_EQ(item.CustomStrings().strings(0), u"X=9");
  // Version 2: the ID, no constraint name.
  dictLoad(item, B().Int(2).ListBegin().ListEnd().Int(77).b);
  EXPECT_EQ(item.ID(), 77);
  // The empty list in this stream replaced X=9, so loading replaces the custom strings rather than
  // merging them.
  EXPECT_FALSE(item.HasCustomStrings());
  dictLoad(item, B().Int(3).ListBegin().ListEnd().Int(5).Str("Cn").b);
  EXPECT_EQ(item.ConstraintName(), u"Cn");
  // Loading a version 3 stream registers the read constraint name with the dictionary, just as the
  // setter does.
  EXPECT_EQ(dd.names.count(u"Cn"), 1u);
}

TEST_F(DataDictionaryTest, StrippedInformationMarksOnlyTheDictionary) {
  FakeDictionary dd;
  PlainItem item(&dd);
  nxsdSetStrippedInformation(true);
  // Only dd, whose IsDataDictionary is true, receives the marker. Its ID is 0 because it has no
  // dictionary above it.
  const Bytes marked = B().Int(3).ListBegin().Str("$MissingInformation=True").ListEnd().Int(0).Str("").b;
  EXPECT_EQ(dictSave(dd, 47005), marked);
  // The ordinary item gets neither the marker nor a change to its ID.
  EXPECT_EQ(dictSave(item, 47005), B().Int(3).ListBegin().ListEnd().Int(1).Str("").b);
  dd.CustomStrings().add(u"$MissingInformation=Yes");
  // An existing $MissingInformation entry is written as it is, not overwritten with True and not
  // doubled.
  EXPECT_EQ(dictSave(dd, 47005), B().Int(3).ListBegin().Str("$MissingInformation=Yes").ListEnd().Int(0).Str("").b);
  nxsdSetStrippedInformation(false);
  dd.SetCustomStrings(nullptr);
  // Once the switch is off and the strings are cleared, nothing is added.
  EXPECT_EQ(dictSave(dd, 47005), B().Int(3).ListBegin().ListEnd().Int(0).Str("").b);
}

TEST_F(DataDictionaryTest, AssignKeepsOwnIdAndTakesConstraintName) {
  FakeDictionary dd;
  FakeDictionary dd2;
  PlainItem source(&dd), copy(&dd2), other(&dd2);
  source.CustomStrings().add(u"K=V");
  source.SetConstraintName(u"Src");
  // copy keeps ID 1, drawn from dd2, while other got 2. Assign does not carry the source's ID
  // across.
  copy.Assign(&source);
  EXPECT_EQ(copy.ID(), 1);
  EXPECT_EQ(other.ID(), 2);
  // The assignment nesting depth returns to 0 once Assign is done.
  EXPECT_EQ(nxsdAssignDepth(), 0);
  EXPECT_EQ(copy.CustomStrings().strings(0), u"K=V");
  EXPECT_EQ(copy.ConstraintName(), u"Src");
  EXPECT_TRUE(copy.IsEqual(&source));
  // The register refused the same name twice: it went through the setter.
  PlainItem third(&dd2);
  // copy's Assign registered Src in dd2's register, so a second item under dd2 is refused.
  expectCode<EnxDataDictionaryException>([&] { third.SetConstraintName(u"Src"); }, nxErrNameNotUnique);
  // Unrelated classes go to the base assignment.
  FakeDictionary unrelated;
  // A FakeDictionary is no PlainItem, so the base assignment handles it and throws ConvertError.
  EXPECT_THROW(copy.Assign(&unrelated), platform::ConvertError);
}

TEST_F(DataDictionaryTest, CheckValidCleansCustomStringsOnlyForBuild) {
  PlainItem item(nullptr);
  for (auto s : {u"A=1", u"B=2", u"a=3", u" \t"}) item.CustomStrings().add(s);
  // Without a build nothing is cleaned.
  item.CheckValid(false);
  EXPECT_EQ(item.CustomStrings().count(), 4);
  // The expected result shows that the blank line is dropped and that A=1 gives way to the later
  // a=3, since their keys differ only in case. The survivors keep their order.
  item.CheckValid(true);
  ASSERT_EQ(item.CustomStrings().count(), 2);
  EXPECT_EQ(item.CustomStrings().strings(0), u"B=2");
  EXPECT_EQ(item.CustomStrings().strings(1), u"a=3");
}

TEST_F(DataDictionaryTest, ConstraintNameValidationAndRollback) {
  FakeDictionary dd;
  PlainItem item(&dd);
  // A colon makes the name invalid before the register is asked.
  expectCode<EnxDictionaryItemException>([&] { item.SetConstraintName(u"bad:name"); }, nxErrInvalidName);
  // The $ prefix skips the name check. The name is still registered, but it is dropped when First
  // replaces it.
  item.SetConstraintName(u"$Reserved");  // reserved names pass
  item.SetConstraintName(u"First");
  EXPECT_EQ(dd.names, std::set<nxString>{u"First"});
  dd.failUnregister = u"First";
  // Second is registered first and then First's unregistration fails. The new name is taken back,
  // so both the item and the register still show First.
  expectCode<EnxDataDictionaryException>([&] { item.SetConstraintName(u"Second"); }, nxErrObjectInUse);
  EXPECT_EQ(item.ConstraintName(), u"First");
  EXPECT_EQ(dd.names, std::set<nxString>{u"First"});  // the new name was taken back
  dd.failUnregister.clear();
  // An empty name unregisters the old one and registers nothing.
  item.SetConstraintName(u"");
  EXPECT_TRUE(dd.names.empty());
}

TEST_F(DataDictionaryTest, ReadOnlyDictionaryRefusesChanges) {
  FakeDictionary dd;
  LocalTable table(&dd);
  TnxFilesDescriptor files(&table);
  // The base file is added while writes are still allowed; the refused AddFile below would be the
  // second file.
  files.AddFile(u"", nxbs4k, u"");
  TnxLocaleDescriptor* locale = table.AddLocaleDescriptor();
  platform::TStringList lines;
  // Switched on only after setup, so every change in the list meets the read-only check.
  dd.readOnly = true;
  // Covers setters of the localized item, its locale descriptor and the files and file
  // descriptors. Each one consults the dictionary at the root, even when it is setting null or
  // clearing.
  const std::vector<std::function<void()>> changes = {
      [&] { table.SetCustomStrings(&lines); },
      [&] { table.SetCustomStrings(nullptr); },
      [&] { table.Clear(true); },
      [&] { table.AddLocaleDescriptor(); },
      [&] { table.RemoveLocaleDescriptor(); },
      [&] { locale->SetLocale(1031); },
      [&] { locale->SetFlags(0); },
      [&] { files.AddFile(u"nx1", nxbs4k, u""); },
      [&] { files.Files(0)->SetBlockSizeBytes(8192); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    // EnxBaseException is the expected type because the refusals come from different item classes.
    // SCOPED_TRACE names the failing entry.
    expectCode<EnxBaseException>(changes[i], nxErrDictionaryReadOnly);
  }
  // The refused changes left both the locale and the file count as they were.
  EXPECT_EQ(table.LocaleDescriptor(), locale);
  EXPECT_EQ(files.FileCount(), 1);
  // Setting the same block size is no change.
  files.Files(0)->SetBlockSize(nxbs4k);
}

TEST_F(DataDictionaryTest, CustomStringsNilEmpties) {
  PlainItem item(nullptr);
  item.CustomStrings().add(u"A=1");
  EXPECT_TRUE(item.HasCustomStrings());
  // Setting null empties the strings. CustomStrings() still returns a usable empty list.
  item.SetCustomStrings(nullptr);
  EXPECT_FALSE(item.HasCustomStrings());
  EXPECT_EQ(item.CustomStrings().count(), 0);
}

TEST_F(DataDictionaryTest, ParentsChildrenAndRelatedSearch) {
  FakeDictionary dd;
  {
    PlainItem a(&dd);
    PlainItem b(&a);
    // Only direct children are counted: a is under dd, and b is under a.
    EXPECT_EQ(dd.ChildCount(), 1);
    // b draws its ID from the dictionary at the root even though its parent is a.
    EXPECT_EQ(b.ID(), 2);
    TnxPersistent* found = nullptr;
    // The search walks upward past a to reach dd.
    EXPECT_TRUE(b.FindParentOfType(FakeDictionary::staticClassInfo(), found));
    EXPECT_EQ(found, &dd);
    EXPECT_FALSE(a.FindParentOfType(TnxFilesDescriptor::staticClassInfo(), found));
    // On failure the out parameter is reset to null.
    EXPECT_EQ(found, nullptr);
    // The Get variants throw instead, naming the requested class in the message.
    expectCode<EnxDictionaryItemException>([&] { b.GetParentOfType(TnxFilesDescriptor::staticClassInfo()); },
                                           nxErrObjectNotFound, u"No Parent of type TnxFilesDescriptor");
    expectCode<EnxDictionaryItemException>(
        [&] { b.GetRelatedDescriptorOfType(TnxFilesDescriptor::staticClassInfo()); }, nxErrObjectNotFound,
        u"No related Descriptor of type TnxFilesDescriptor could be found");
    // Related search can answer with the dictionary itself.
    EXPECT_EQ(b.GetRelatedDescriptorOfType(FakeDictionary::staticClassInfo()), &dd);

    // Pack decision and referencing walk.
    EXPECT_FALSE(dd.RequiresPack());
    b.pack = true;
    // The pack flag of the grandchild b makes the dictionary require a pack, so the answer covers
    // the whole subtree.
    EXPECT_TRUE(dd.RequiresPack());
    b.target = &dd;
    std::vector<TnxDictionaryItem*> seen;
    auto collect = [&](TnxDictionaryItem* aItem, void*) {
      seen.push_back(aItem);
      return irContinue;
    };
    // With the last argument false nothing is reported. With true, b, a grandchild that references
    // dd, is reported.
    EXPECT_EQ(dd.IterateReferencing(collect, nullptr, &dd, false), irContinue);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(dd.IterateReferencing(collect, nullptr, &dd, true), irContinue);
    EXPECT_EQ(seen, std::vector<TnxDictionaryItem*>{&b});
    // A callback answering irStop makes the walk return irStop.
    EXPECT_EQ(dd.IterateReferencing([](TnxDictionaryItem*, void*) { return irStop; }, nullptr, &dd, true), irStop);

    dd.ActivateCache();
    // Activating the cache at the root reaches the grandchild, and deactivating clears it again.
    EXPECT_TRUE(b.CacheActive());
    dd.DeactivateCache();
    EXPECT_FALSE(b.CacheActive());
  }
  // Leaving scope destroyed a and b, and destroyed items detach from their parent.
  EXPECT_EQ(dd.ChildCount(), 0);
}

// ---------------------------------------------------------------- renumbering

TEST(DataDictionaryRenumber, HeldPositionFollowsChanges) {
  struct Row {
    std::int32_t old, now, expected;
  };
  // A key field on field 3.
  const Row rows[] = {{1, -1, 2}, {5, 2, 4}, {-1, 3, 4}, {-1, 4, 3}, {3, -1, -1}, {3, 7, 7},
                      {2, 5, 2},  {4, 1, 4}, {4, 3, 4},  {0, 3, 2}, {6, 0, 4}};
  for (const Row& r : rows) {
    std::int32_t p = 3;
    // The result says whether the position changed, so a row expecting 3 expects false.
    EXPECT_EQ(nxsdAdjustPosition(p, r.old, r.now), r.expected != 3) << r.old << "->" << r.now;
    EXPECT_EQ(p, r.expected) << r.old << "->" << r.now;
  }
}

// ---------------------------------------------------------------- files

TEST_F(DataDictionaryTest, FileDescriptorStreamAndBlockSize) {
  TnxFileDescriptor file(nullptr, u"nx1");
  EXPECT_EQ(file.InitialSize(), 4);
  EXPECT_EQ(file.GrowSize(), 1);
  file.SetDesc(u"Data");
  // 16384 bytes is stored as the enum nxbs16k.
  file.SetBlockSizeBytes(16384);
  file.SetInitialSize(300);
  EXPECT_EQ(file.BlockSize(), nxbs16k);
  // Layout: item part (ID 0 without a dictionary), file version 1, description, block size in
  // bytes, initial size, then grow size. The extension is not part of this stream.
  const Bytes golden = B().Int(3).ListBegin().ListEnd().Int(0).Str("").Int(1).Str("Data").Int(16384).Int(300).Int(1).b;
  EXPECT_EQ(dictSave(file, 47005), golden);

  TnxFileDescriptor back(nullptr, u"nx1");
  dictLoad(back, golden);
  // All saved fields are restored, and grow size counts for equality.
  EXPECT_TRUE(back.IsEqual(&file));
  back.SetGrowSize(2);
  EXPECT_FALSE(back.IsEqual(&file));

  // An unsupported byte count is refused, with the number in the message.
  expectCode<EnxFileDescriptorException>([&] { file.SetBlockSizeBytes(4194304); }, nxErrInvalidDesc,
                                         u"4194304 is not a valid BlockSize");
  // Only the file version is changed to 2, and that alone makes the stream incompatible.
  const Bytes bad = B().Int(3).ListBegin().ListEnd().Int(0).Str("").Int(2).Str("Data").Int(16384).Int(300).Int(1).b;
  expectCode<EnxFileDescriptorException>([&] { dictLoad(back, bad); }, nxErrIncompatibleStream);
  // 1000 bytes is no valid block size, so loading fails while reading the descriptor.
  Bytes badSize = B().Int(3).ListBegin().ListEnd().Int(0).Str("").Int(1).Str("").Int(1000).Int(4).Int(1).b;
  expectCode<EnxFileDescriptorException>([&] { dictLoad(back, badSize); }, nxErrInvalidDesc);

  // The file ID starts empty, and the golden bytes above do not contain it.
  EXPECT_EQ(file.FileID(), u"");
  file.SetFileID(u"{ABC}");
  EXPECT_EQ(file.FileID(), u"{ABC}");
}

TEST_F(DataDictionaryTest, FileDescriptorUsableBlockSizeAsksTheDictionary) {
  FakeDictionary dd;
  TnxFilesDescriptor files(&dd);
  TnxFileDescriptor* f = files.AddFile(u"", nxbs8k, u"");
  EXPECT_EQ(f->UsableBlockSize(), 8192 - 100);
  TnxFileDescriptor alone(nullptr, u"");
  // With no dictionary above it, the file cannot learn the usable size.
  expectCode<EnxFileDescriptorException>([&] { alone.UsableBlockSize(); }, nxErrNotSupported);
}

TEST_F(DataDictionaryTest, AddFileRules) {
  TnxFilesDescriptor files(nullptr);
  // The first file must be the base file with an empty extension, and the error message quotes the
  // refused extension.
  expectCode<EnxFilesDescriptorException>([&] { files.AddFile(u"nx1", nxbs4k, u""); }, nxErrInvalidFileExt,
                                          u"Invalid file extension: \"nx1\"");
  files.AddFile(u"", nxbs4k, u"base");
  // A second empty extension and an extension containing * are both refused.
  expectCode<EnxFilesDescriptorException>([&] { files.AddFile(u"", nxbs4k, u""); }, nxErrInvalidFileExt);
  expectCode<EnxFilesDescriptorException>([&] { files.AddFile(u"a*b", nxbs4k, u""); }, nxErrInvalidFileExt);
  TnxFileDescriptor* f = files.AddFile(u"nx1", nxbs64k, u"blobs");
  // Files are numbered by position, so the first added after the base file is 1.
  EXPECT_EQ(f->Number(), 1);
  EXPECT_EQ(f->Desc(), u"blobs");
  EXPECT_EQ(f->BlockSizeBytes(), 65536);
  // Uniqueness ignores case, and the message quotes the refused spelling.
  expectCode<EnxFilesDescriptorException>([&] { files.AddFile(u"NX1", nxbs4k, u""); }, nxErrNameNotUnique,
                                          u"Duplicated file extension: \"NX1\"");
  // The lookup also ignores case and answers -1 for an unknown extension.
  EXPECT_EQ(files.GetFileFromExt(u"Nx1"), 1);
  EXPECT_EQ(files.GetFileFromExt(u"nx2"), -1);
  EXPECT_EQ(files.FileCount(), 2);
}

// files is created on the heap so dd.files can point at it for related-descriptor searches. The
// destructor body frees it before dd is destroyed. It holds four files: the base file, a1, b2 and
// c3, numbered 0 to 3.
struct FilesFixture {
  FakeDictionary dd;
  TnxFilesDescriptor* files = platform::create<TnxFilesDescriptor>(&dd);
  FilesFixture() {
    dd.files = files;
    files->AddFile(u"", nxbs4k, u"");
    for (auto e : {u"a1", u"b2", u"c3"}) files->AddFile(e, nxbs4k, u"");
  }
  ~FilesFixture() { platform::TObject::free(files); }
  std::vector<nxString> exts() const {
    std::vector<nxString> r;
    for (int i = 0; i < files->FileCount(); ++i) {
      // Every call to exts also checks that each number equals the file's index, so numbering
      // stays dense after each change.
      EXPECT_EQ(files->Files(i)->Number(), i);
      r.push_back(files->Files(i)->Extension());
    }
    return r;
  }
};

TEST_F(DataDictionaryTest, RemoveAndMoveFileBounds) {
  FilesFixture fx;
  // The base file is refused, while out-of-range indexes are ignored without an error.
  expectCode<EnxFilesDescriptorException>([&] { fx.files->RemoveFile(0); }, nxErrObjectInUse,
                                          u"Cannot remove the base file descriptor");
  fx.files->RemoveFile(5);
  fx.files->RemoveFile(-1);
  EXPECT_EQ(fx.files->FileCount(), 4);
  // Both the source and the target of a move must lie between 1 and the last index; the message
  // names the bad index.
  expectCode<EnxFilesDescriptorException>([&] { fx.files->MoveFile(1, 0); }, nxErrInvalidDescNumber,
                                          u"Index out of bounds: 0");
  expectCode<EnxFilesDescriptorException>([&] { fx.files->MoveFile(4, 1); }, nxErrInvalidDescNumber,
                                          u"Index out of bounds: 4");
  // A move onto itself changes nothing. Moving 1 to 3 takes a1 to the end and shifts b2 and c3
  // down.
  fx.files->MoveFile(1, 1);
  fx.files->MoveFile(1, 3);
  EXPECT_EQ(fx.exts(), (std::vector<nxString>{u"", u"b2", u"c3", u"a1"}));
  fx.files->RemoveFile(2);
  EXPECT_EQ(fx.exts(), (std::vector<nxString>{u"", u"b2", u"a1"}));
}

TEST_F(DataDictionaryTest, SubscribersRenumberAndVeto) {
  FilesFixture fx;
  FileHolder holder(&fx.dd, 2);
  // From here on, holder is told about each change to the files.
  holder.RegisterFileChanges();
  fx.files->InsertFileAt(1, u"n0", nxbs4k, u"");
  // Inserting at 1 pushed the held file b2 from 2 to 3 in the after phase.
  EXPECT_EQ(holder.file, 3);
  EXPECT_EQ(fx.exts(), (std::vector<nxString>{u"", u"n0", u"a1", u"b2", u"c3"}));
  // Appended at the end: before-call only.
  holder.calls.clear();
  fx.files->InsertFileAt(5, u"z9", nxbs4k, u"");
  // Position 5 equals the count, so this is an append. The before call shows -1 as the old number,
  // marking an insertion.
  EXPECT_EQ(holder.calls, (std::vector<FileHolder::Call>{{true, -1, 5}}));
  fx.files->MoveFile(4, 1);
  // Moving 4 to 1 shifts the file that was at 3 up to 4.
  EXPECT_EQ(holder.file, 4);
  fx.files->MoveFile(4, 2);
  // Now holder's own file moves, and the held number follows it to 2.
  EXPECT_EQ(holder.file, 2);
  // The held file cannot go.
  expectCode<EnxIndexDescriptorException>([&] { fx.files->RemoveFile(2); }, nxErrObjectInUse);
  EXPECT_EQ(fx.files->FileCount(), 6);
  fx.files->RemoveFile(1);
  // Removing 1 lowers the held 2 to 1.
  EXPECT_EQ(holder.file, 1);
  // A failed add inside an insertion changes nothing.
  holder.calls.clear();
  expectCode<EnxFilesDescriptorException>([&] { fx.files->InsertFileAt(1, u"A1", nxbs4k, u""); },
                                          nxErrNameNotUnique);
  // A1 clashes with a1 regardless of case, so only the before call happened and no after call
  // adjusted the number.
  EXPECT_EQ(holder.calls, (std::vector<FileHolder::Call>{{true, -1, 1}}));
  // 9 is past the end of the five files, so the index is refused.
  expectCode<EnxFilesDescriptorException>([&] { fx.files->InsertFileAt(9, u"q", nxbs4k, u""); },
                                          nxErrInvalidDescNumber);
  holder.UnregisterFileChanges();
  holder.calls.clear();
  fx.files->RemoveFile(1);
  // After unregistering, changes no longer reach holder.
  EXPECT_TRUE(holder.calls.empty());
}

TEST_F(DataDictionaryTest, RenameFile) {
  FilesFixture fx;
  // Renaming a file to another case of its own name is allowed because the only clash is with
  // itself.
  fx.files->RenameFile(1, u"A1");  // case alone changes
  EXPECT_EQ(fx.files->Files(1)->Extension(), u"A1");
  expectCode<EnxFilesDescriptorException>([&] { fx.files->RenameFile(1, u"B2"); }, nxErrNameNotUnique);
  expectCode<EnxFilesDescriptorException>([&] { fx.files->RenameFile(1, u""); }, nxErrInvalidFileExt);
  // Renaming by extension goes through the lookup: the empty name finds the base file 0, which is
  // out of bounds for a rename, and an unknown name finds -1.
  expectCode<EnxFilesDescriptorException>([&] { fx.files->RenameFile(u"", u"x"); }, nxErrInvalidDescNumber,
                                          u"Index out of bounds: 0");
  expectCode<EnxFilesDescriptorException>([&] { fx.files->RenameFile(u"none", u"x"); }, nxErrInvalidDescNumber,
                                          u"Index out of bounds: -1");
  fx.files->RenameFile(u"c3", u"d4");
  EXPECT_EQ(fx.files->GetFileFromExt(u"d4"), 3);
}

TEST_F(DataDictionaryTest, FilesStreamRoundTripAndRefusals) {
  FilesFixture fx;
  fx.files->Files(2)->SetDesc(u"two");
  const Bytes bytes = dictSave(*fx.files, 47005);
  // Prefix: item part, version, count, then class name and extension of the base file.
  const Bytes prefix = B().Int(3).ListBegin().ListEnd().Int(1).Str("").Int(1).Int(4).Str("TnxFileDescriptor").Str("").b;
  ASSERT_GE(bytes.size(), prefix.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(prefix.size())), prefix);

  TnxFilesDescriptor back(nullptr);
  dictLoad(back, bytes);
  // Equality covers every file's fields; renaming one file breaks it.
  EXPECT_TRUE(back.IsEqual(fx.files));
  EXPECT_EQ(back.Files(3)->Number(), 3);
  EXPECT_EQ(back.Files(2)->Desc(), u"two");
  back.RenameFile(3, u"zz");
  EXPECT_FALSE(back.IsEqual(fx.files));

  // This client is refused for the files descriptor as a whole.
  expectCode<EnxFilesDescriptorException>([&] { dictSave(*fx.files, 19999); }, nxErrIncompatibleVersion);

  // Classes are looked up by name in the file descriptor registry, and an unknown name is reported
  // in the message.
  const Bytes unknown = B().Int(3).ListBegin().ListEnd().Int(0).Str("").Int(1).Int(1).Str("TnxNoSuchFile").Str("").b;
  expectCode<EnxFilesDescriptorException>([&] { dictLoad(back, unknown); }, nxErrUnsupportedDescriptor,
                                          u"FileDescriptor class is not supported: TnxNoSuchFile");
  // Version 2 of the files stream is refused before any file is read.
  const Bytes version2 = B().Int(3).ListBegin().ListEnd().Int(0).Str("").Int(2).Int(0).b;
  expectCode<EnxFilesDescriptorException>([&] { dictLoad(back, version2); }, nxErrIncompatibleStream);
}

TEST_F(DataDictionaryTest, FileClassesComeFromTheRegistry) {
  // Registers SpecialFile so AddFile can build it from its class info and loading can find it by
  // name.
  TnxDescriptorClass<SpecialFile>::Register();
  TnxFilesDescriptor files(nullptr);
  files.AddFile(u"", nxbs4k, u"");
  // The last argument chooses the class that AddFile builds.
  files.AddFile(u"sp", nxbs4k, u"", &SpecialFile::staticClassInfo());
  EXPECT_EQ(&files.Files(1)->classInfo(), &SpecialFile::staticClassInfo());
  const Bytes bytes = dictSave(files, 47005);
  TnxFilesDescriptor back(nullptr);
  dictLoad(back, bytes);
  EXPECT_EQ(&back.Files(1)->classInfo(), &SpecialFile::staticClassInfo());
  EXPECT_EQ(back.Files(1)->Extension(), u"sp");
  EXPECT_TRUE(back.IsEqual(&files));
  // A plain file in the same place is another class.
  back.RemoveFile(1);
  back.AddFile(u"sp", nxbs4k, u"");
  // Equality also compares the class of each file, not just its fields.
  EXPECT_FALSE(back.IsEqual(&files));
  TnxDescriptorClass<SpecialFile>::Unregister();
  // A stream with zero files empties back, so loading replaces the existing files.
  dictLoad(back, B().Int(3).ListBegin().ListEnd().Int(0).Str("").Int(1).Int(0).b);
  EXPECT_EQ(back.FileCount(), 0);
  // After unregistering, the same bytes name a class that can no longer be built.
  expectCode<EnxFilesDescriptorException>([&] { dictLoad(back, bytes); }, nxErrUnsupportedDescriptor,
                                          u"FileDescriptor class is not supported: SpecialFile");
  // A class outside the family cannot be built as a file.
  expectCode<EnxFileDescriptorException>(
      [&] { files.AddFile(u"x", nxbs4k, u"", &TnxLocaleDescriptor::staticClassInfo()); },
      nxErrUnsupportedDescriptor);
  EXPECT_EQ(files.FileCount(), 2);
}

TEST_F(DataDictionaryTest, FilesCheckValid) {
  TnxFilesDescriptor files(nullptr);
  // A files descriptor must hold at least the base file.
  expectCode<EnxFilesDescriptorException>([&] { files.CheckValid(false); }, nxErrInvalidRecordStruct,
                                          u"FilesDescriptor requires a minimum of one file");
  files.AddFile(u"", nxbs4k, u"");
  files.AddFile(u"x1", nxbs4k, u"");
  files.CheckValid(true);
  // A stream can carry a duplicate that AddFile would refuse.
  const Bytes dup = B()
                        .Int(3).ListBegin().ListEnd().Int(0).Str("")
                        .Int(1).Int(3)
                        .Str("TnxFileDescriptor").Str("")
                        .Int(3).ListBegin().ListEnd().Int(0).Str("").Int(1).Str("").Int(4096).Int(4).Int(1)
                        .Str("TnxFileDescriptor").Str("x1")
                        .Int(3).ListBegin().ListEnd().Int(0).Str("").Int(1).Str("").Int(4096).Int(4).Int(1)
                        .Str("TnxFileDescriptor").Str("X1")
                        .Int(3).ListBegin().ListEnd().Int(0).Str("").Int(1).Str("").Int(4096).Int(4).Int(1)
                        .b;
  dictLoad(files, dup);
  EXPECT_EQ(files.FileCount(), 3);
  // The check compares extensions regardless of case, reporting the later spelling.
  expectCode<EnxFilesDescriptorException>([&] { files.CheckValid(false); }, nxErrNameNotUnique,
                                          u"Duplicated file extension: \"X1\"");
  TnxFileDescriptor bad(nullptr, u"1 bad");
  // A single file checks its own extension.
  expectCode<EnxFileDescriptorException>([&] { bad.CheckValid(false); }, nxErrInvalidFileExt);
}

TEST_F(DataDictionaryTest, RegistriesAreSeparateFamilies) {
  // Name lookup ignores case, and each family answers only for its own classes.
  EXPECT_EQ(TnxDictionaryItem::FindDescriptorClass<TnxFileDescriptor>("tnxfiledescriptor"),
            &TnxFileDescriptor::staticClassInfo());
  EXPECT_EQ(TnxDictionaryItem::FindDescriptorClass<TnxLocaleDescriptor>("TnxFileDescriptor"), nullptr);
  EXPECT_EQ(TnxDictionaryItem::FindDescriptorClass<TnxLocaleDescriptor>("TnxLocaleDescriptor"),
            &TnxLocaleDescriptor::staticClassInfo());
}

// ---------------------------------------------------------------- custom descriptors

TEST_F(DataDictionaryTest, CustomDescriptorName) {
  FakeDictionary dd;
  // Invalid names are refused in the constructor, so no ID is drawn and nothing is attached.
  expectCode<EnxBaseCustomDescriptorException>([&] { TnxBaseCustomDescriptor d(&dd, u""); }, nxErrInvalidName);
  expectCode<EnxBaseCustomDescriptorException>([&] { TnxBaseCustomDescriptor d(&dd, u"a/b"); }, nxErrInvalidName);
  EXPECT_EQ(dd.nextID, 0);  // refused before the item existed
  EXPECT_EQ(dd.ChildCount(), 0);
  TnxBaseCustomDescriptor a(&dd, u"Audit"), b(&dd, u"Audit"), c(&dd, u"audit");
  // Names are compared with case.
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(&c));
  a.CheckValid(true);
  // Only the item part is written, with a's ID 1; the descriptor's name does not appear in these
  // bytes.
  EXPECT_EQ(dictSave(a, 47005), B().Int(3).ListBegin().ListEnd().Int(1).Str("").b);
}

// ---------------------------------------------------------------- locales

TEST_F(DataDictionaryTest, LocaleDefaultsAndConversions) {
  TnxLocaleDescriptor d(nullptr);
  // A new descriptor takes the system default locale.
  EXPECT_EQ(d.Locale(), platform::systemDefaultLocale());
  EXPECT_NE(d.Locale(), 2048u);
  d.SetLocale(1024);
  // SetLocale(1024) stores the user default locale, not 1024.
  EXPECT_EQ(d.Locale(), platform::userDefaultLocale());
  d.SetLocale(0);
  EXPECT_EQ(d.Locale(), 0u);
  d.SetFlags(0xFFFFFFFFu);
  // Unsupported flag bits are dropped; only the supported ones remain.
  EXPECT_EQ(d.Flags(), 0x31006u);
  EXPECT_TRUE(d.IgnoreKanaType() && d.IgnoreNonSpace() && d.IgnoreSymbols() && d.IgnoreWidth() && d.UseStringSort());
  d.SetFlags(nxNORM_IGNOREWIDTH | 1);
  // The extra low bit is dropped, leaving only the width flag.
  EXPECT_EQ(d.Flags(), nxNORM_IGNOREWIDTH);
}

TEST_F(DataDictionaryTest, LocaleCodePages) {
  TnxLocaleDescriptor d(nullptr);
  d.SetLocale(1031);  // German
  EXPECT_EQ(d.CompareCodepage(), 1252);
  EXPECT_EQ(d.StorageCodepage(), 1252);
  d.SetOverrideStorageCodepage(65001);
  // An override changes only the storage codepage; comparing still uses the locale's codepage.
  EXPECT_EQ(d.StorageCodepage(), 65001);
  EXPECT_EQ(d.CompareCodepage(), 1252);
  d.SetLocale(0);
  d.SetOverrideStorageCodepage(0);
  // With locale 0 and no override, both codepages are 0.
  EXPECT_EQ(d.CompareCodepage(), 0);
  EXPECT_EQ(d.StorageCodepage(), 0);
}

TEST_F(DataDictionaryTest, LocaleComparableAndEqual) {
  TnxLocaleDescriptor a(nullptr), b(nullptr);
  EXPECT_TRUE(a.IsEqual(&b));
  b.SetOverrideStorageCodepage(1252);
  // A storage override keeps two descriptors comparable but makes them unequal.
  EXPECT_TRUE(a.IsCompareable(&b));
  EXPECT_FALSE(a.IsEqual(&b));
  b.SetIgnoreWidth(true);
  // A flag difference or a different locale makes them not comparable.
  EXPECT_FALSE(a.IsCompareable(&b));
  TnxLocaleDescriptor c(nullptr);
  c.SetLocale(1031);
  EXPECT_FALSE(a.IsCompareable(&c));
}

TEST_F(DataDictionaryTest, LocaleStreamVersionsByClient) {
  TnxLocaleDescriptor d(nullptr);
  d.SetLocale(1031);
  d.SetIgnoreSymbols(true);
  d.SetOverrideStorageCodepage(1250);
  const Bytes item = B().Int(3).ListBegin().ListEnd().Int(0).Str("").b;
  // The body is the version, the locale, five flag booleans and the storage override codepage.
  auto body = [](int aVersion) {
    return B().Int(aVersion).Int(1031).Bool(false).Bool(false).Bool(true).Bool(false).Bool(false).Int(1250);
  };
  Bytes v1 = item;
  const Bytes v1body = body(1).b;
  v1.insert(v1.end(), v1body.begin(), v1body.end());
  // Client 30899 gets version 1; 30900 gets version 2, which adds one boolean saying whether a
  // build record follows.
  EXPECT_EQ(dictSave(d, 30899), v1);
  Bytes v2 = item;
  const Bytes v2body = body(2).Bool(false).b;
  v2.insert(v2.end(), v2body.begin(), v2body.end());
  EXPECT_EQ(dictSave(d, 30900), v2);

  // With a build record: the four values after True.
  d.CheckValid(true);
  ASSERT_NE(d.BuildVersionInfo(), nullptr);
  const TNLSVersionInfoEx info = *d.BuildVersionInfo();
  Bytes v2rec = item;
  const Bytes recBody = body(2)
                            .Bool(true)
                            .Int(static_cast<std::int32_t>(info.dwNLSVersion))
                            .Int(static_cast<std::int32_t>(info.dwDefinedVersion))
                            .Int(static_cast<std::int32_t>(info.dwEffectiveId))
                            .Guid(info.guidCustomVersion)
                            .b;
  v2rec.insert(v2rec.end(), recBody.begin(), recBody.end());
  EXPECT_EQ(dictSave(d, 47005), v2rec);
  EXPECT_EQ(dictSave(d, 30899), v1);  // an old client gets no record

  TnxLocaleDescriptor back(nullptr);
  dictLoad(back, v2rec);
  // The loaded version is 2, and the record came back matching the present version.
  EXPECT_EQ(back.Version(), 2);
  EXPECT_TRUE(back.IsEqual(&d));
  ASSERT_NE(back.BuildVersionInfo(), nullptr);
  EXPECT_TRUE(back.CurrentLocaleVersionEqualToBuildVersion());

  // This client is refused for locale descriptors.
  expectCode<EnxLocaleDescriptorException>([&] { dictSave(d, 19999); }, nxErrIncompatibleVersion);
}

TEST_F(DataDictionaryTest, LocaleReadRefusalsAndBuildVersion) {
  TnxLocaleDescriptor d(nullptr);
  const Bytes item = B().Int(3).ListBegin().ListEnd().Int(0).Str("").b;
  auto with = [&](const Bytes& aBody) {
    Bytes r = item;
    r.insert(r.end(), aBody.begin(), aBody.end());
    return r;
  };
  auto fields = [](B b, std::int32_t aLocale) {
    return b.Int(aLocale).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Int(0);
  };
  // Version 3 is refused, with the message checked as well.
  expectCode<EnxLocaleDescriptorException>([&] { dictLoad(d, with(fields(B().Int(3), 1031).b)); },
                                           nxErrIncompatibleStream, u"Incompatible stream");

  // A record that does not match the present collation version.
  const Bytes stale = with(fields(B().Int(2), 1031).Bool(true).Int(1).Int(2).Int(1031).Guid(platform::Guid{}).b);
  dictLoad(d, stale);
  EXPECT_FALSE(d.CurrentLocaleVersionEqualToBuildVersion());
  EXPECT_FALSE(d.CurrentLocaleVersionEqualToBuildVersion());  // the present record is kept
  // Version 1 drops the record.
  dictLoad(d, with(fields(B().Int(1), 1031).b));
  EXPECT_EQ(d.Version(), 1);
  EXPECT_EQ(d.BuildVersionInfo(), nullptr);
  EXPECT_TRUE(d.CurrentLocaleVersionEqualToBuildVersion());
  // Locale 0 ignores a record.
  dictLoad(d, with(fields(B().Int(2), 0).Bool(true).Int(1).Int(2).Int(3).Guid(platform::Guid{}).b));
  EXPECT_NE(d.BuildVersionInfo(), nullptr);
  EXPECT_TRUE(d.CurrentLocaleVersionEqualToBuildVersion());
  // Building records the present version.
  dictLoad(d, stale);
  // A check without a build keeps the stale record; only a build replaces it.
  d.CheckValid(false);
  EXPECT_FALSE(d.CurrentLocaleVersionEqualToBuildVersion());
  d.CheckValid(true);
  EXPECT_TRUE(d.CurrentLocaleVersionEqualToBuildVersion());
}

TEST_F(DataDictionaryTest, ConcurrentFirstVersionChecksAgree) {
  // The watchdog stops the test if it hangs. Eight threads make the first version check at the
  // same time, and all must agree.
  nxtest::Watchdog watchdog;
  TnxLocaleDescriptor d(nullptr);
  d.SetLocale(1031);
  d.CheckValid(true);
  std::atomic<int> equal{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (d.CurrentLocaleVersionEqualToBuildVersion()) ++equal;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(equal, 8);
}

TEST_F(DataDictionaryTest, ItemsLeaveRegisterAndParentWhenDestroyed) {
  FakeDictionary dd;
  {
    // Destruction unregisters the constraint name and detaches the item from dd.
    PlainItem onStack(&dd);
    onStack.SetConstraintName(u"Gone");
  }
  EXPECT_TRUE(dd.names.empty());
  EXPECT_EQ(dd.ChildCount(), 0);
  auto* item = platform::create<PlainItem>(&dd);
  item->SetConstraintName(u"Kept");
  dd.failUnregister = u"Kept";
  // When unregistering fails, free throws and the item stays attached, so a second free is needed
  // once the failure is switched off.
  EXPECT_THROW(platform::TObject::free(item), EnxDataDictionaryException);
  EXPECT_EQ(dd.ChildCount(), 1);  // still alive and attached
  dd.failUnregister.clear();
  platform::TObject::free(item);
  EXPECT_TRUE(dd.names.empty());
  EXPECT_EQ(dd.ChildCount(), 0);
}

TEST_F(DataDictionaryTest, LocaleCheckValid) {
  TnxLocaleDescriptor d(nullptr);
  d.SetLocale(0x7FFF);
  // The locale number in the message is printed in decimal.
  expectCode<EnxLocaleDescriptorException>([&] { d.CheckValid(false); }, nxErrInvalidLangDriver,
                                           u"Locale not supported/installed: 32767");
  d.SetLocale(1031);
  d.SetOverrideStorageCodepage(12345);
  // An unknown override codepage is refused even though the locale is valid.
  expectCode<EnxLocaleDescriptorException>([&] { d.CheckValid(false); }, nxErrInvalidLangDriver,
                                           u"Invalid codepage: 12345");
  d.SetOverrideStorageCodepage(1252);
  d.CheckValid(false);
  // A check without a build creates no record, and locale 0 creates none even with a build.
  EXPECT_EQ(d.BuildVersionInfo(), nullptr);
  d.SetLocale(0);
  d.CheckValid(true);
  EXPECT_EQ(d.BuildVersionInfo(), nullptr);
}

TEST_F(DataDictionaryTest, SwitchKeepsOlderLocaleBehaviour) {
  TnxLocaleDescriptor d(nullptr);
  d.SetLocale(1031);
  d.CheckValid(true);
  ASSERT_NE(d.BuildVersionInfo(), nullptr);
  // The switch is read into locals and reset before any expectation runs, so it cannot stay on for
  // later tests.
  nxDisable30900LocaleFixes = true;
  const Bytes written = dictSave(d, 47005);
  d.CheckValid(true);
  const bool freed = d.BuildVersionInfo() == nullptr;
  nxDisable30900LocaleFixes = false;
  // With the switch on, client 47005 still gets version 1, and a build check frees the record.
  EXPECT_EQ(written, B().Int(3).ListBegin().ListEnd().Int(0).Str("")
                         .Int(1).Int(1031).Bool(false).Bool(false).Bool(false).Bool(false).Bool(false).Int(0).b);
  EXPECT_TRUE(freed);
  EXPECT_TRUE(d.CurrentLocaleVersionEqualToBuildVersion());
}

TEST_F(DataDictionaryTest, InitializeReadsTheSwitch) {
  // An unrelated argument leaves the switch off.
  const nxString none[] = {u"prog", u"-other"};
  nxsdDataDictionaryFinalize();
  nxsdDataDictionaryInitialize(none);
  EXPECT_FALSE(nxDisable30900LocaleFixes);
  nxsdDataDictionaryFinalize();
  // The switch is recognised in mixed case and is reset here because TearDown does not reset it.
  const nxString args[] = {u"prog", u"/DISABLE30900localefixes"};
  nxsdDataDictionaryInitialize(args);
  EXPECT_TRUE(nxDisable30900LocaleFixes);
  nxDisable30900LocaleFixes = false;
}

TEST_F(DataDictionaryTest, StartUpTableIsCountedAndStartsTheFilterModules) {
  // Each lambda queries the registry again, since registrations come and go during the test.
  auto index = [] { return TnxDictionaryItem::FindDescriptorClass<TnxIndexDescriptor>("TnxIndexDescriptor"); };
  auto file = [] { return TnxDictionaryItem::FindDescriptorClass<TnxFileDescriptor>("TnxFileDescriptor"); };
  auto sql = [] { return TnxDictionaryItem::FindDescriptorClass<TnxBaseFilterDescriptor>("TnxSqlFilterDescriptor"); };
  // The fixture's start-up holds the module: another start-up and its
  // finalisation change nothing.
  nxsdDataDictionaryInitialize(std::span<const nxString>());
  nxsdDataDictionaryFinalize();
  EXPECT_NE(file(), nullptr);
  EXPECT_NE(index(), nullptr);
  EXPECT_NE(sql(), nullptr);
  // A filter module started by the table counts its own start-ups too.
  nxsdFilterEngineSQLInitialize();
  nxsdFilterEngineSQLFinalize();
  EXPECT_NE(sql(), nullptr);
  // The last finalisation runs the whole table backward.
  nxsdDataDictionaryFinalize();
  EXPECT_EQ(file(), nullptr);
  EXPECT_EQ(index(), nullptr);
  EXPECT_EQ(sql(), nullptr);
  nxsdDataDictionaryInitialize(std::span<const nxString>());
}

// ---------------------------------------------------------------- localized items

TEST_F(DataDictionaryTest, LocaleInheritedFromNearestEnclosingItem) {
  FakeDictionary dd;
  LocalTable table(&dd);
  PlainItem between(&table);
  // field lies under a plain item, which the locale search walks past.
  LocalTable field(&between);
  EXPECT_EQ(field.UsedLocaleDescriptor(), nullptr);
  // With no locale anywhere, the storage codepage is 0.
  EXPECT_EQ(field.UsedStorageCodePage(), 0);

  TnxLocaleDescriptor* tableLocale = table.AddLocaleDescriptor();
  tableLocale->SetLocale(1031);
  EXPECT_EQ(field.UsedLocaleDescriptor(), tableLocale);
  EXPECT_EQ(field.UsedStorageCodePage(), 1252);
  // LocaleDescriptor returns only the item's own locale, never an inherited one.
  EXPECT_EQ(field.LocaleDescriptor(), nullptr);

  TnxLocaleDescriptor* own = field.AddLocaleDescriptor();
  EXPECT_EQ(field.UsedLocaleDescriptor(), own);
  EXPECT_EQ(field.UsedStorageCodePage(), 932);  // the system default, ja-JP
  field.RemoveLocaleDescriptor();
  EXPECT_EQ(field.UsedLocaleDescriptor(), tableLocale);

  // Cached mode keeps what was used when it started.
  dd.ActivateCache();
  table.RemoveLocaleDescriptor();
  EXPECT_EQ(field.UsedLocaleDescriptor(), tableLocale);
  EXPECT_EQ(field.UsedStorageCodePage(), 1252);
  dd.DeactivateCache();
  // Once the cache is off, the live search finds no locale.
  EXPECT_EQ(field.UsedLocaleDescriptor(), nullptr);
  EXPECT_EQ(field.UsedStorageCodePage(), 0);
}

TEST_F(DataDictionaryTest, LocalizedItemEqualityComparesOwnLocalesOnly) {
  LocalTable parent(nullptr);
  parent.AddLocaleDescriptor();
  LocalTable a(&parent), b(nullptr);
  EXPECT_TRUE(a.IsEqual(&b));  // inherited locales do not count
  a.AddLocaleDescriptor();
  EXPECT_FALSE(a.IsEqual(&b));
  // Own locales are compared through the descriptors' own equality, so the override must match.
  b.AddLocaleDescriptor()->SetOverrideStorageCodepage(1252);
  EXPECT_FALSE(a.IsEqual(&b));
  a.LocaleDescriptor()->SetOverrideStorageCodepage(1252);
  EXPECT_TRUE(a.IsEqual(&b));
  a.LocaleDescriptor()->SetLocale(0x7FFF);
  // Checking a localized item also checks its own locale.
  expectCode<EnxLocaleDescriptorException>([&] { a.CheckValid(false); }, nxErrInvalidLangDriver);
}

TEST_F(DataDictionaryTest, LocalePartOfAStream) {
  LocalTable item(nullptr);
  // These save and load only the locale part of a localized item.
  auto saveLocale = [](LocalTable& t, std::int32_t aClient) {
    TnxMemoryStream s;
    {
      TnxWriter w(s);
      t.SaveLocaleToWriter(w, aClient);
      w.FlushBuffer();
    }
    return streamOf(s);
  };
  auto loadLocale = [](LocalTable& t, const Bytes& b) {
    TnxMemoryStream s;
    fill(s, b);
    TnxReader r(s);
    t.LoadLocaleFromReader(r);
  };
  // Without an own locale: version 1, then false.
  EXPECT_EQ(saveLocale(item, 47005), B().Int(1).Bool(false).b);
  TnxLocaleDescriptor* own = item.AddLocaleDescriptor();
  own->SetLocale(1031);
  const Bytes written = saveLocale(item, 47005);
  // With a locale: version 1, true and the class name, followed by the descriptor's own stream.
  const Bytes head = B().Int(1).Bool(true).Str("TnxLocaleDescriptor").b;
  EXPECT_EQ(Bytes(written.begin(), written.begin() + static_cast<long>(head.size())), head);

  LocalTable back(nullptr);
  loadLocale(back, written);
  ASSERT_NE(back.LocaleDescriptor(), nullptr);
  EXPECT_EQ(back.LocaleDescriptor()->Locale(), 1031u);
  EXPECT_TRUE(back.IsEqual(&item));
  // False keeps what the item has.
  loadLocale(back, B().Int(1).Bool(false).b);
  EXPECT_NE(back.LocaleDescriptor(), nullptr);

  // Version 2 and unknown descriptor class names are both refused.
  expectCode<EnxLocaleizedDictionaryItemException>([&] { loadLocale(back, B().Int(2).Bool(false).b); },
                                                   nxErrIncompatibleStream);
  expectCode<EnxLocaleizedDictionaryItemException>(
      [&] { loadLocale(back, B().Int(1).Bool(true).Str("TnxOtherLocale").b); }, nxErrUnsupportedDescriptor,
      u"LocaleDescriptor class is not supported: TnxOtherLocale");

  TnxMemoryStream s;
  {
    TnxWriter w(s);
    expectCode<EnxLocaleizedDictionaryItemException>([&] { item.SaveLocaleToWriter(w, 19999); },
                                                     nxErrIncompatibleVersion);
    w.FlushBuffer();
  }
  // Even after the flush the stream is empty, so the version check ran before any write.
  EXPECT_EQ(s.Size(), 0);  // refused before anything was written
}

}  // namespace
