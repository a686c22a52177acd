// Test kit of the drill program's window: the bank and stand-in SQL engine
// of TessStandIn, a fixed clock, and the headless window layer with sinks
// that record dialogs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FormTessarine.h"
#include "TessStandIn.h"

namespace tesstest {

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Builds the bank from the kit's model (questions, answers, runs); the
  // unchanged sample questions alone make the sample bank with its tool.
  void BuildBank();
  // Creates the window on the kit's folder with the stand-in SQL engine
  // (the creation handler runs).
  TForm1* Open();
  // Frees the window (the destroy handler runs).
  void Close();
  // The run-log rows as the table holds them.
  std::vector<std::vector<Variant>> RunLog();
  // Draws the window's pages now (timers, grid and chart refills).
  void Settle();
  std::string Artifact(const std::string& aName) const;

  std::string folder;
  std::vector<Question> questions = sampleQuestions();
  std::vector<Answer> answers;
  std::vector<RunRow> runs;
  std::unique_ptr<StandInSqlEngine, void (*)(StandInSqlEngine*)> sql{nullptr, nullptr};
  TForm1* form = nullptr;
  std::vector<UnicodeString> errors, urls;
};

}  // namespace tesstest
