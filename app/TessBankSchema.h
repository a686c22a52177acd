// The question bank's schema and vocabulary, defined once for the drill
// program, its sample-bank tool and the tests that mean the program's bank.
//
// Tables (one file "qbnk.nx1" in the database folder):
//   qbnk            one row per question; unique index "ID" on ID;
//   "qbnk:qzrecord" one row per answer given, exactly 13 fields in the
//                   order of the answer-history export; indices "id",
//                   "study_date" and "date_time" (duplicates allowed),
//                   "date_time" the default: answer order;
//   "qbnk:gcount"   one row per program run.
// Texts shown to the learner are UTF-16 wide strings and wide memos; the
// figure fields hold uncompressed Windows BMP bytes. The answer records and
// the run log are stored in the variable record engine with the strings cut
// at their ends; the questions keep full-width records (banks made before
// keep full-width answer records until the program's first writable start
// restructures them: TessBankCheck.h).
#pragma once

#include <array>
#include <cstdint>

#include "nxllOwners.h"
#include "nxsdDataDictionary.h"

// The engine's table file extension and the bank's file in the folder.
inline constexpr const char16_t* kTessTableExtension = u"nx1";
inline constexpr const char* kTessBankFileName = "qbnk.nx1";
// The session's fixed password.
inline constexpr const char16_t* kTessPassword = u"vorpa3817";

inline constexpr const char16_t* kTessBankTable = u"qbnk";
inline constexpr const char16_t* kTessRecordTable = u"qbnk:qzrecord";
inline constexpr const char16_t* kTessRunLogTable = u"qbnk:gcount";
// The record engine of the answer records and the run log.
inline constexpr const char16_t* kTessRecordEngine = u"Variable";

// Judgement, check and choice characters.
inline constexpr const char16_t* kTessCorrectMark = u"○";
inline constexpr const char16_t* kTessWrongMark = u"×";
inline constexpr const char16_t* kTessCheckMark = u"◆";
inline constexpr const char16_t* kTessUncheckMark = u" ";
inline constexpr std::array<const char16_t*, 4> kTessChoices = {u"ア", u"イ", u"ウ", u"エ"};

// A middle category: its number (1..23, the questions' category_number),
// its name and the major category it sits under.
struct TessCategory {
  std::int32_t number;
  const char16_t* name;
  const char16_t* major;
};
extern const std::array<TessCategory, 23> kTessCategories;
// The 9 major categories, in the order the program lists them.
extern const std::array<const char16_t*, 9> kTessMajorCategories;
// The 34 exam names, newest first.
extern const std::array<const char16_t*, 34> kTessExams;

// A new dictionary of qbnk with its two nested tables, ready for TableBuild.
TnxOwned<TnxDataDictionary> tessBankDictionary();
