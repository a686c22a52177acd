// The invented sample question bank: 46 questions, two per middle category
// (the 2024 exam first, then the 2023 one), made through the engine's own
// API and SQL so that a fresh machine can start the program, and used as the
// fixture of the program's SQL texts. Every text is original and
// representable in code page 932; question 1 carries two figures the tool
// draws itself.
//
// tessMakeSampleBank never touches an existing bank: a learner's history
// lives in the same file. It builds the tables through the dictionary and
// TableBuild (SQL has no syntax for nested tables), then runs the INSERT
// script through a client query; when filling fails, the half-made file is
// deleted again so a later run can retry.
// REQUIRES: no engine library is being finalized on another thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plString.h"

inline constexpr std::int32_t kTessSampleQuestionCount = 46;
// The two exams the sample questions come from (k = 0, 1).
inline constexpr const char16_t* kTessSampleExams[2] = {u"2024年ミルフェタ1", u"2023年ミルフェタ2"};

struct TessSampleQuestion {
  std::int32_t id;
  std::u16string examName;
  std::int32_t number;
  std::u16string category;
  std::int32_t categoryNumber;
  std::u16string categoryMain;
  std::u16string keyword;
  std::u16string questState;
  std::u16string answer;
  std::u16string correct;
  std::u16string explainState;
  std::u16string point;
  std::vector<std::uint8_t> questFig;    // empty: NULL
  std::vector<std::uint8_t> explainFig;  // empty: NULL
};

// The 46 questions in id order.
std::vector<TessSampleQuestion> tessSampleQuestions();

// An uncompressed 24-bit BMP of aWidth x aHeight pixels: white ground, a box
// on the left and an arrow from it to the right, drawn in aColour (0xRRGGBB).
std::vector<std::uint8_t> tessBoxArrowBitmap(std::int32_t aWidth, std::int32_t aHeight, std::uint32_t aColour);

// The INSERT script that fills qbnk with aQuestions, one statement per
// question, separated by ";" and a line break.
std::u16string tessSampleBankScript(const std::vector<TessSampleQuestion>& aQuestions);

struct TessSampleBankOutcome {
  int exitCode = 0;  // 0 made, 1 refused (a bank exists), 3 engine or file failure
  std::string message;
};

// Makes aFolder/qbnk.nx1 with the sample questions, on the current file
// system (platform::currentFileSystem()).
TessSampleBankOutcome tessMakeSampleBank(const std::string& aFolder);
