// The routine dictionary of a bank that another process holds: the second
// process learns that the system tables are in use by another process, not
// that a password or read-only access is the matter. The other process is
// real: this test executable started again on the same folder on the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nxTestWatchdog.h"
#include "nxsqlProxies.h"
#include "nxsrServerEngine.h"
#include "nxsrServerLibrary.h"
#include "nxsrTimeoutHandling.h"

extern char** environ;

namespace {

constexpr char kBankVariable[] = "NX_PSM_OTHER_PROCESS_BANK";
constexpr char kAnswerVariable[] = "NX_PSM_OTHER_PROCESS_ANSWER";

// One engine on the disk's file system with a database on aFolder; the
// dictionary is made on demand, as the first statement makes it.
class DiskBank {
 public:
  explicit DiskBank(const std::string& aFolder) {
    nxsrServerLibraryInitialize();
    nxSetTimeout(0, true);
    engine_ = platform::create<TnxServerEngine>(nullptr);
    engine_->SetTempStorePath(platform::fromUtf8(aFolder));
    engine_->SetActive(true);
    TnxAbstractSession* session = nullptr;
    EXPECT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    session_ = session;
    TnxAbstractDatabase* db = nullptr;
    EXPECT_EQ(session_->DatabaseOpen(db, u"Path", platform::fromUtf8(aFolder), nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxSqlAbstractDatabase*>(db);
    proxy_ = nxAcquireDatabaseProxy(db_, 0, dmPersistant);
  }
  ~DiskBank() {
    nxReleaseDatabaseProxy(proxy_);
    TnxAbstractServerObject::Free(db_);
    TnxAbstractServerObject::Free(session_);
    platform::TObject::free(engine_);
    nxsrServerLibraryFinalize();
  }
  DiskBank(const DiskBank&) = delete;
  DiskBank& operator=(const DiskBank&) = delete;

  // "0", or the code and the message of the refusal, one per line.
  std::string OpenDictionary() {
    try {
      return proxy_->PsmDictionary() ? "0" : "no dictionary";
    } catch (const EnxBaseException& e) {
      return std::to_string(e.ErrorCode()) + "\n" + platform::toUtf8(e.Message());
    }
  }

 private:
  TnxServerEngine* engine_ = nullptr;
  TnxAbstractSession* session_ = nullptr;
  TnxSqlAbstractDatabase* db_ = nullptr;
  TnxSqlDatabaseProxy* proxy_ = nullptr;
};

// Runs this executable's other-process test on aFolder; its answer.
std::string openInOtherProcess(const std::string& aFolder) {
  const std::string answer = aFolder + ".answer";
  std::filesystem::remove(answer);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("GTEST_", 0) != 0) env.emplace_back(*e);  // no shard of it
  env.push_back(std::string(kBankVariable) + "=" + aFolder);
  env.push_back(std::string(kAnswerVariable) + "=" + answer);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=PsmDictionaryOtherProcess.DISABLED_OpenTheBank";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The child must hold none of this process's files (nor their locks).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return "not started: " + std::to_string(err);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) continue;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the other process failed";
  std::ifstream in(answer);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(answer);
  return text.str();
}

TEST(PsmDictionaryOtherProcess, SystemTablesHeldByAnotherProcessAreNamedInUse) {
  nxtest::Watchdog watchdog;
  char pattern[] = "/tmp/nxPsmOtherProcessXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  {
    DiskBank holder(folder);
    ASSERT_EQ(holder.OpenDictionary(), "0");  // makes the four tables and holds them
    const std::string refused = openInOtherProcess(folder);
    EXPECT_EQ(refused.substr(0, refused.find('\n')), "9221") << refused;
    EXPECT_NE(refused.find("One or more system tables can not be opened. The table \"$SQL$PROCEDURES\" is in use by "
                           "another process. [$2405/9221]"),
              std::string::npos)
        << refused;
    EXPECT_EQ(refused.find("password"), std::string::npos) << refused;
  }
  // Held by nobody, the bank opens in the other process too.
  EXPECT_EQ(openInOtherProcess(folder), "0");
  std::filesystem::remove_all(folder);
}

TEST(PsmDictionaryOtherProcess, ASystemTableThatCannotBeReadKeepsTheSpecifiedRefusal) {
  char pattern[] = "/tmp/nxPsmUnreadableXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  {
    DiskBank maker(folder);
    ASSERT_EQ(maker.OpenDictionary(), "0");
  }
  // Nobody holds the file; it is no table file any more.
  std::ofstream(folder + "/$SQL$PROCEDURES.nx1", std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  {
    DiskBank bank(folder);
    const std::string refused = bank.OpenDictionary();
    EXPECT_EQ(refused.substr(0, refused.find('\n')), "10503") << refused;
    EXPECT_NE(refused.find("One or more system tables can not be opened. Encrypted but no or wrong password, or check "
                           "that file access is not read only? [$2907/10503]"),
              std::string::npos)
        << refused;
  }
  std::filesystem::remove_all(folder);
}

// The other process of SystemTablesHeldByAnotherProcessAreNamedInUse; it runs
// only when that test starts it.
TEST(PsmDictionaryOtherProcess, DISABLED_OpenTheBank) {
  const char* folder = std::getenv(kBankVariable);
  const char* answer = std::getenv(kAnswerVariable);
  if (!folder || !answer) GTEST_SKIP() << "started by SystemTablesHeldByAnotherProcessAreNamedInUse only";
  std::string result;
  {
    DiskBank bank(folder);
    result = bank.OpenDictionary();
  }
  std::ofstream(answer) << result;
}

}  // namespace
