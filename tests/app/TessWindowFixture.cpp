/*
 * Sets up the window tests: each suite starts the libraries and one headless application, and each
 * test gets its own temporary folder, a pinned clock, two SQL engines and application sinks that
 * collect dialogs and URLs. BuildBank fills the folder, Open creates the window on it with the
 * engine that `standIn` selects, and Sent, Exec and RunLog inspect what the window did. TearDown
 * frees the window before the engines and clears every sink, so a later test starts from nothing
 * left behind.
 */
#include "TessWindowFixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "TessSampleBank.h"
#include "nxSQLLibrary.h"
#include "nxdbClientLibrary.h"
#include "plGuiProbe.h"

using namespace platform;

namespace tesstest {

void WindowTest::SetUpTestSuite() {
  nxdbClientLibraryInitialize();
  nxSQLLibraryInitialize();
  // The application outlives a suite, so later suites reuse the headless screen started by the
  // first one instead of starting another.
  if (!Application().Initialized()) {
    const TScreenSize screen = TestScreen();
    StartHeadless(screen.Width, screen.Height);
  }
  Application().SetLanguage(u"ja");
  Application().SetTitle(kTessarineTitle);
}

TScreenSize TestScreen() {
  // NX_TEST_SCREEN=<width>x<height> runs the process on a screen of that size.
  TScreenSize screen{1920, 1080};
  // A malformed or non-positive value keeps the default: "1366x768" gives 1366 by 768, while
  // "0x768" or "wide" leaves 1920 by 1080.
  if (const char* size = std::getenv("NX_TEST_SCREEN")) {
    int width = 0, height = 0;
    if (std::sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0)
      screen = TScreenSize{width, height};
  }
  return screen;
}

bool OnNamedScreen(int aWidth, int aHeight) {
  const TScreenSize screen = TestScreen();
  // The variable must be set, so a test asking for 1920 x 1080 is skipped on the default screen of
  // an ordinary run even though the sizes match.
  return std::getenv("NX_TEST_SCREEN") && screen.Width == aWidth && screen.Height == aHeight;
}

void WindowTest::SetUp() {
  namespace fs = std::filesystem;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id and the test name make the folder unique, so parallel shards and successive
  // tests never share one.
  folder = (fs::temp_directory_path() /
            ("tess-window-" + std::to_string(::getpid()) + "-" + info->name()))
               .string();
  // Clears whatever an earlier run with the same id and name left there.
  fs::remove_all(folder);
  fs::create_directories(folder);
  setClock(encodeDateTime(2025, 4, 20, 9, 0, 0, 0));
  // Both engines are created for every test; TObject::free is the deleter because they come from
  // create.
  sql = {create<StandInSqlEngine>(nullptr), [](StandInSqlEngine* e) { TObject::free(e); }};
  real = {create<RecordingSqlEngine>(nullptr), [](RecordingSqlEngine* e) { TObject::free(e); }};
  TApplication& app = Application();
  // Messages land in the same list as errors, so a test checks one vector for any dialog shown.
  app.ErrorSink = [this](const UnicodeString& t) { errors.push_back(t); };
  app.MessageSink = [this](const UnicodeString& t) { errors.push_back(t); };
  // Returning true reports each URL as opened, and the URL is only recorded.
  app.UrlSink = [this](const UnicodeString& u) {
    urls.push_back(u);
    return true;
  };
}

void WindowTest::TearDown() {
  // The window holds a raw pointer to one engine, so it is freed first, while both engines still
  // exist for its destroy handler.
  Close();
  sql.reset();
  real.reset();
  setNowSource(nullptr);
  TApplication& app = Application();
  app.ErrorSink = nullptr;
  app.MessageSink = nullptr;
  app.UrlSink = nullptr;
  std::filesystem::remove_all(folder);
}

void WindowTest::BuildBank() {
  // Counts alone are compared: equal question counts with no answers, no runs and every `hantei`
  // empty take the copied sample bank; any other model is built from scratch.
  bool sample = answers.empty() && runs.empty() && questions.size() == sampleQuestions().size();
  for (const Question& q : questions) sample = sample && q.hantei.isNullOrEmpty();
  if (!sample) return buildBank(folder, questions, answers, runs);
  copySampleBank(folder);
}

TForm1* WindowTest::Open() {
  // The questions are handed over even when the real engine is chosen.
  sql->questions = questions;
  TTessarineSetup setup;
  setup.DatabaseFolder = fromUtf8(folder);
  if (standIn)
    setup.SqlEngine = sql.get();
  else
    setup.SqlEngine = real.get();
  form = create<TForm1>(nullptr, setup);
  return form;
}

// Follows the current `standIn`, so the flag should not change between Open and this call.
std::vector<nxString>& WindowTest::Sent() { return standIn ? sql->sent : real->sent; }

void WindowTest::Close() {
  // `form` is set to null before the free, so a second Close, as in TearDown after a test's own
  // Close, does nothing.
  if (form) TObject::free(std::exchange(form, nullptr));
}

void WindowTest::Exec(const UnicodeString& aText) {
  // Requires an open window, since the query runs on `form`'s database.
  TnxOwned<TnxQuery> query(create<TnxQuery>(nullptr));
  query->SetDatabase(form->nxDatabase1.get());
  query->SQL().add(aText);
  query->ExecSQL();
}

std::vector<std::vector<Variant>> WindowTest::RunLog() { return readRunLog(folder); }

void WindowTest::Settle() { Application().ProcessMessages(); }

std::string WindowTest::Artifact(const std::string& aName) const {
  return std::string(NX_TEST_ARTIFACTS) + "/app/" + aName;
}

}  // namespace tesstest
