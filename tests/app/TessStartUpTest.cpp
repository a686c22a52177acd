// The start on a bank it cannot use: no bank file, a bank another running
// program holds, a bank or folder where nothing can be recorded. Each ends
// the start with a message in the program's language before any question,
// and the program ends without its window. The message boxes are shown for
// real once, for their screenshots.
//
// Tests run as root in CI, and root writes where permissions say no. So an
// unwritable folder is made for the engine itself: a file system in front of
// the POSIX one answers every change under the folder as a read-only mount
// does (EROFS), or refuses only new names as a folder without write
// permission does (EACCES); the bank file's own mode, which the engine reads,
// works as root too.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TessWindowFixture.h"
#include "plFileSystem.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

std::string startText8(const UnicodeString& aText) { return toUtf8(aText); }

// The POSIX file system with one folder locked against changes.
class LockedFolderFileSystem final : public FileSystem {
 public:
  enum class Lock { mountedReadOnly, noNewNames };
  LockedFolderFileSystem(const std::string& aFolder, Lock aLock)
      : lfFolder(aFolder + "/"), lfLock(aLock), lfPosix(posixFileSystem()) {}

  int open(const std::string& aPath, const FileOpenOptions& aOptions, FileId& aFile) override {
    if (Inside(aPath)) {
      PathInfo info;
      const bool exists = lfPosix.pathInfo(aPath, info) == 0;
      if (lfLock == Lock::mountedReadOnly && (aOptions.access != FileAccess::read || aOptions.create)) {
        aFile = -1;
        return EROFS;
      }
      if (lfLock == Lock::noNewNames && !exists) {
        aFile = -1;
        return EACCES;
      }
    }
    return lfPosix.open(aPath, aOptions, aFile);
  }
  int openUnnamed(const std::string& aFolder, FileId& aFile) override {
    if (Inside(aFolder + "/")) return Refused();
    return lfPosix.openUnnamed(aFolder, aFile);
  }
  int close(FileId aFile) override { return lfPosix.close(aFile); }
  int readAt(FileId aFile, void* aBuffer, std::size_t aCount, std::int64_t aOffset, std::size_t& aDone) override {
    return lfPosix.readAt(aFile, aBuffer, aCount, aOffset, aDone);
  }
  int writeAt(FileId aFile, const void* aBuffer, std::size_t aCount, std::int64_t aOffset,
              std::size_t& aDone) override {
    return lfPosix.writeAt(aFile, aBuffer, aCount, aOffset, aDone);
  }
  int sync(FileId aFile) override { return lfPosix.sync(aFile); }
  int truncate(FileId aFile, std::int64_t aSize) override { return lfPosix.truncate(aFile, aSize); }
  int punchHole(FileId aFile, std::int64_t aOffset, std::int64_t aLength) override {
    return lfPosix.punchHole(aFile, aOffset, aLength);
  }
  int size(FileId aFile, std::int64_t& aSize) override { return lfPosix.size(aFile, aSize); }
  int identity(FileId aFile, FileIdentityInfo& aInfo) override { return lfPosix.identity(aFile, aInfo); }
  int pathInfo(const std::string& aPath, PathInfo& aInfo) override { return lfPosix.pathInfo(aPath, aInfo); }
  int remove(const std::string& aPath) override { return Inside(aPath) ? Refused() : lfPosix.remove(aPath); }
  int rename(const std::string& aFrom, const std::string& aTo) override {
    return Inside(aFrom) || Inside(aTo) ? Refused() : lfPosix.rename(aFrom, aTo);
  }
  int listDirectory(const std::string& aPath, std::vector<std::string>& aNames) override {
    return lfPosix.listDirectory(aPath, aNames);
  }
  int syncDirectory(const std::string& aPath) override { return lfPosix.syncDirectory(aPath); }
  int fileSystemType(const std::string& aPath, std::string& aType) override {
    return lfPosix.fileSystemType(aPath, aType);
  }
  std::string absolutePath(const std::string& aPath) override { return lfPosix.absolutePath(aPath); }
  int freeSpace(const std::string& aPath, std::uint64_t& aBytes) override { return lfPosix.freeSpace(aPath, aBytes); }
  int createDirectories(const std::string& aPath) override {
    return Inside(aPath + "/") ? Refused() : lfPosix.createDirectories(aPath);
  }

 private:
  bool Inside(const std::string& aPath) const { return aPath.rfind(lfFolder, 0) == 0; }
  int Refused() const { return lfLock == Lock::mountedReadOnly ? EROFS : EACCES; }
  std::string lfFolder;
  Lock lfLock;
  FileSystem& lfPosix;
};

class TessStartUp : public WindowTest {
 protected:
  void TearDown() override {
    // The window's files go before the file system it opened them on.
    Close();
    if (locked_) setCurrentFileSystem(previous_);
    WindowTest::TearDown();
  }
  void LockFolder(LockedFolderFileSystem::Lock aLock) {
    locked_ = std::make_unique<LockedFolderFileSystem>(folder, aLock);
    previous_ = setCurrentFileSystem(locked_.get());
  }
  // The one message of a refused start, with what every such message says.
  std::string RefusalShown() {
    EXPECT_TRUE(form->StartRefused());
    EXPECT_EQ(errors.size(), 1u);
    if (errors.empty()) return {};
    const std::string shown = startText8(errors[0]);
    EXPECT_TRUE(shown.ends_with("プログラムを終了します。")) << shown;
    // No run-log row stays behind; the window was never shown.
    EXPECT_FALSE(form->tblProgSCount->Active() && form->tblProgSCount->RecordCount() > 0);
    return shown;
  }
  // The start again, with the real message box (title, text, buttons) and
  // its picture.
  TDialogSeen RealMessageBox(const std::string& aShot) {
    Close();
    errors.clear();
    Application().ErrorSink = nullptr;
    const std::vector<TDialogSeen> seen = ProbeDialogs([this] { Open(); }, Artifact(aShot));
    Application().ErrorSink = [this](const UnicodeString& t) { errors.push_back(t); };
    EXPECT_TRUE(form->StartRefused());
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? TDialogSeen{} : seen[0];
  }
  std::string Bank() const { return folder + "/qbnk.nx1"; }

  std::unique_ptr<LockedFolderFileSystem> locked_;
  FileSystem* previous_ = nullptr;
};

TEST_F(TessStartUp, WithoutABankTheStartNamesTheMissingFileAndHowToMakeOne) {
  for (const std::string& where : {folder, folder + "/nosuch"}) {
    SCOPED_TRACE(where);
    TTessarineSetup setup;
    setup.DatabaseFolder = fromUtf8(where);
    setup.SqlEngine = real.get();
    form = create<TForm1>(nullptr, setup);
    const std::string shown = RefusalShown();
    EXPECT_NE(shown.find("問題バンクのファイルが見つかりません。"), std::string::npos) << shown;
    EXPECT_NE(shown.find("見つからないファイル：\n" + where + "/qbnk.nx1\n"), std::string::npos) << shown;
    // The tool's command for this folder (by its path where it stands beside
    // the program).
    const std::size_t tool = shown.find("make_sample_bank で作れます：\n");
    ASSERT_NE(tool, std::string::npos) << shown;
    EXPECT_NE(shown.find("make_sample_bank", tool + 1), std::string::npos) << shown;
    EXPECT_NE(shown.find(" \"" + where + "\"\n", tool), std::string::npos) << shown;
    EXPECT_NE(shown.find("./run.sh"), std::string::npos) << shown;
    EXPECT_TRUE(Sent().empty());
    Close();
    errors.clear();
  }
  // Nothing was made in the folder on the way.
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  const TDialogSeen box = RealMessageBox("start-no-bank.png");
  EXPECT_EQ(startText8(box.Title), startText8(kTessarineTitle));
  EXPECT_NE(startText8(box.Text).find(Bank()), std::string::npos);
  ASSERT_EQ(box.Buttons.size(), 1u);
  EXPECT_EQ(startText8(box.Buttons[0]), "OK");
}

TEST_F(TessStartUp, ABankAnotherRunningProgramHoldsEndsTheSecondStart) {
  BuildBank();
  // The first program, with its own engine, holds the bank as it runs.
  TTessarineSetup setup;
  setup.DatabaseFolder = fromUtf8(folder);
  TForm1* first = create<TForm1>(nullptr, setup);
  ASSERT_TRUE(errors.empty()) << startText8(errors[0]);
  ASSERT_FALSE(first->StartRefused());

  Open();
  const std::string shown = RefusalShown();
  EXPECT_NE(shown.find("問題バンク「" + Bank() + "」は、ほかに起動しているプログラムが使用中です。"), std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("not found"), std::string::npos) << shown;
  const TDialogSeen box = RealMessageBox("start-bank-in-use.png");
  EXPECT_NE(startText8(box.Text).find("使用中です"), std::string::npos);

  // The first program still records; once it ends, the bank starts again
  // with only its run in the log.
  EXPECT_TRUE(first->tblProgSCount->CanModify());
  TObject::free(first);
  Close();
  errors.clear();
  Open();
  EXPECT_TRUE(errors.empty()) << startText8(errors[0]);
  EXPECT_FALSE(form->StartRefused());
  EXPECT_EQ(startText8(form->edtStartRC->Text()), "2");
}

// What the engine meets where nothing can be recorded: the bank file without
// a write bit, the folder mounted read-only, the folder taking no new files
// (its existing files still take writes, so the engine opens the bank for
// writing and the first commit fails).
TEST_F(TessStartUp, WhereNothingCanBeRecordedTheStartEndsBeforeAnyQuestion) {
  enum Kind { readOnlyFile, readOnlyMount, noNewFiles };
  struct Case {
    Kind kind;
    const char* name;
    const char* shot;
  };
  const Case cases[] = {{readOnlyFile, "bank file without write permission", "start-read-only-bank.png"},
                        {readOnlyMount, "folder mounted read-only", "start-read-only-folder.png"},
                        {noNewFiles, "folder that takes no new files", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildBank();
    const auto bankPath = std::filesystem::path(Bank());
    if (c.kind == readOnlyFile)
      std::filesystem::permissions(bankPath, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                 std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove);
    const auto before = std::filesystem::file_size(bankPath);
    if (c.kind != readOnlyFile)
      LockFolder(c.kind == readOnlyMount ? LockedFolderFileSystem::Lock::mountedReadOnly
                                         : LockedFolderFileSystem::Lock::noNewNames);
    Open();
    const std::string shown = RefusalShown();
    EXPECT_NE(shown.find("フォルダ「" + folder + "」に書き込めないため、解答を記録できません。"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("何も保存されません"), std::string::npos) << shown;
    // The engine's own words only where they tell more than the message.
    EXPECT_EQ(shown.find("（詳細：") != std::string::npos, c.kind == noNewFiles) << shown;
    if (c.kind == noNewFiles) {
      EXPECT_NE(shown.find("Could not create the journal"), std::string::npos) << shown;
    }
    if (*c.shot) {
      const TDialogSeen box = RealMessageBox(c.shot);
      EXPECT_NE(startText8(box.Text).find("解答を記録できません"), std::string::npos);
    }
    Close();
    if (locked_) {
      setCurrentFileSystem(previous_);
      locked_.reset();
    }
    errors.clear();
    // The bank is as it was: no run was logged.
    EXPECT_EQ(std::filesystem::file_size(bankPath), before);
    EXPECT_TRUE(RunLog().empty());
    std::filesystem::permissions(bankPath, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
}

}  // namespace
