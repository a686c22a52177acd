// Test kit of the drill program's window: the bank of TessStandIn, the
// window's real SQL engine recording every text it executes (the stand-in
// of TessStandIn only where a test injects a failure), a fixed clock, and
// the headless window layer with sinks that record dialogs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FormTessarine.h"
#include "TessRecordingEngine.h"
#include "TessStandIn.h"

namespace tesstest {

// The headless screen of the test process: 1920 x 1080, or the size that
// NX_TEST_SCREEN names ("1366x768").
struct TScreenSize {
  int Width = 0;
  int Height = 0;
};
TScreenSize TestScreen();
// Whether NX_TEST_SCREEN names a screen of this size. A test of one screen
// size runs only in the CTest test that names it (test_app_walk_<size>), not
// again in the shards of every test, which start on the default screen.
bool OnNamedScreen(int aWidth, int aHeight);

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Builds the bank from the kit's model (questions, answers, runs); the
  // unchanged sample questions alone make the sample bank with its tool.
  void BuildBank();
  // Creates the window on the kit's folder with the recording real SQL
  // engine, or the stand-in when standIn is set (the creation handler runs).
  TForm1* Open();
  // The statement texts executed so far, in order.
  std::vector<nxString>& Sent();
  // Frees the window (the destroy handler runs).
  void Close();
  // Runs aText on the open window's database (a change the test makes
  // behind the window's back).
  void Exec(const UnicodeString& aText);
  // The run-log rows as the table holds them.
  std::vector<std::vector<Variant>> RunLog();
  // Draws the window's pages now (timers, grid and chart refills).
  void Settle();
  std::string Artifact(const std::string& aName) const;

  std::string folder;
  std::vector<Question> questions = sampleQuestions();
  std::vector<Answer> answers;
  std::vector<RunRow> runs;
  bool standIn = false;
  std::unique_ptr<StandInSqlEngine, void (*)(StandInSqlEngine*)> sql{nullptr, nullptr};
  std::unique_ptr<RecordingSqlEngine, void (*)(RecordingSqlEngine*)> real{nullptr, nullptr};
  TForm1* form = nullptr;
  std::vector<UnicodeString> errors, urls;
};

}  // namespace tesstest
