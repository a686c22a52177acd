// Private to the window's files: the texts, colours and SQL texts that the
// window shows and sends, in one place for the layout and the handlers.
#pragma once

#include <array>
#include <vector>

#include "TessBankSchema.h"
#include "plDateTime.h"
#include "plGraphics.h"
#include "plString.h"

namespace tessarine {

using platform::TColor;
using platform::UnicodeString;

// Rate bands and marks ($00BBGGRR).
inline constexpr TColor kPink = 0x00FF9BFF;
inline constexpr TColor kYellow = 0x0080FFFF;
inline constexpr TColor kBlue = 0x00FBC684;
inline constexpr TColor kLegendBlue = 0x00F9C586;
inline constexpr TColor kOrange = 0x000050F7;
inline constexpr TColor kPointOrange = 0x000080FF;

inline constexpr char16_t kRunLogCaption[] = u"学習記録";
// The show-one buttons of tabs 4, 5 and 8 (Alt+D).
inline constexpr char16_t kShowOneCaption[] = u"選択中の問題を［問題と解答］画面に表示(&D)";

// Middle category n's name (0-based n, the bank's numbering less one).
inline const char16_t* CategoryName(std::size_t aIndex) { return kTessCategories[aIndex].name; }

// Labels of the statistics panel's rows 1 to 23, then the total.
inline constexpr std::array<const char16_t*, 24> kStatsRowLabels = {
    u" 1.基礎理論-------------------",       u" 2.アルゴリズムとプログラミング-", u" 3.コンピュータ構成要素------",
    u" 4.システム構成要素----------",        u" 5.ソフトウェア------------------", u" 6.ハードウェア------------------",
    u" 7.ヒューマンインタフェース------",   u" 8.マルチメディア----------------", u" 9.データベース-----------------",
    u"10.ミルフェタ-----------------",       u"11.セキュリティ------------------", u"12.システム開発技術---------",
    u"13.ソフトウェア開発管理技術",          u"14.プロジェクトマネジメント----",   u"15.サービスマネジメント--------",
    u"16.システム監査---------------",       u"17.システム戦略---------------",    u"18.システム企画---------------",
    u"19.経営戦略マネジメント-----",         u"20.技術戦略マネジメント-----",      u"21.ビジネスインダストリ---------",
    u"22.企業活動------------------",        u"23.法務------------------------",   u"合計"};

// The framed groups naming a major category beside its rows (1-based).
struct MajorGroup {
  const char16_t* Line1;
  const char16_t* Line2;  // empty: one line
  int FirstRow;
  int LastRow;
};
inline constexpr std::array<MajorGroup, 9> kMajorGroups = {{{u"基礎理論", u"", 1, 2},
                                                           {u"コンピュータシステム", u"", 3, 6},
                                                           {u"技術要素", u"", 7, 11},
                                                           {u"開発技術", u"", 12, 13},
                                                           {u"プロジェクト", u"マネジメント", 14, 14},
                                                           {u"サービス", u"マネジメント", 15, 16},
                                                           {u"システム戦略", u"", 17, 18},
                                                           {u"経営戦略", u"", 19, 21},
                                                           {u"企業と法務", u"", 22, 23}}};

inline constexpr std::array<const char16_t*, 10> kTabCaptions = {
    u"メニュー",         u"問題と解答",         u"選択問題一覧",           u"全解答履歴", u"問題別正解率",
    u"中分類別正解率",   u"試験別・解答日別正解率", u"ポイント",           kRunLogCaption, u"学習方法"};

// One line of the help tab and its text colour.
struct HelpLine {
  const char16_t* Text;
  TColor Color;
};
// The help tab's lines in page order; the maker's page label and the link
// stand before the last two.
std::vector<HelpLine> HelpLines();
inline constexpr int kHelpLinkBefore = 21;  // index of the first line after the link
inline constexpr char16_t kHelpPageLabel[] = u"この学習プログラムの説明ページ";

// Kinds of the statistics counts, in the order they are sent.
enum CountKind { ckQuestions, ckAnswered, ckCorrect };
// The lines of count aKind for panel row aRow (0-22 a category, 23 the
// total).
std::vector<UnicodeString> CountLines(CountKind aKind, int aRow);

// The texts the question, point and update queries carry from their
// creation; the update texts' parameters are typed by the handlers that set
// them (nowhantei and nowckmark strings, nowid a float, nowstudy_date a date).
inline constexpr char16_t kQuestSelectStored[] = u"select * from QBNK";
inline constexpr char16_t kPointSelectStored[] = u"select * from qbnk order by category_number,keyword,id";
inline constexpr char16_t kHanteiRecordText[] = u"update QBNK set hantei=:nowhantei where id=:nowid";
inline constexpr char16_t kCheckOnOffText[] = u"update QBNK set ckmark=:nowckmark where id=:nowid";
inline constexpr char16_t kAnsDateRecordText[] = u"update QBNK set study_date=:nowstudy_date where id=:nowid";
// The show-one buttons' statement: parameter id (a float) names the question.
inline constexpr char16_t kShowOneText[] = u"SELECT * FROM qbnk WHERE id=:id ";

// Start-up texts of the rate and study-time queries.
extern const char16_t* const kQuestCRateStartup;
extern const char16_t* const kMcatCRateStartup;
extern const char16_t* const kExamCRateText;
extern const char16_t* const kAnsDateCRateText;
extern const char16_t* const kDateStudyTimeText;
// The texts the answer handler puts in after each answer.
extern const char16_t* const kQuestCRateAfterAnswer;
extern const char16_t* const kMcatCRateAfterAnswer;
// The texts the components carry before start-up changes them.
extern const char16_t* const kMcatCRateStored;
extern const char16_t* const kAnsDateCRateStored;

// The selectors' statements. Items count from 0 in their radio group's
// order; a chosen text goes between the quotes with its apostrophes
// doubled, so it stays one literal ("%" and "_" still act in like).
enum SelectPanel { spExam, spMiddle, spMajor, spText, spAll };
UnicodeString QuoteText(const UnicodeString& aValue);
// Panels 1 (spAll, no value), 2, 3, 4 and 7 by their status item.
UnicodeString StatusStatement(SelectPanel aPanel, int aItem, const UnicodeString& aValue);
// Panel 5 by day band, panel 6 by rate band.
UnicodeString MistakeStatement(int aItem);
UnicodeString RateStatement(int aItem);
// Panel 8: wrong (or correct) answer counts, items "1回" to "8回以上".
UnicodeString CountStatement(bool aCorrect, int aItem);
// Panel 9: aSet 0 all, 1 wrong once or more, 2 unanswered; sizes 25 to 100.
UnicodeString RandomStatement(int aSet, int aSizeItem);

// The status items of a selector ("未解答の問題" to "全ての問題") and the
// 23 middle categories in their numbers' order.
std::vector<UnicodeString> StatusItems();
std::vector<UnicodeString> MiddleCategoryNames();
// Tab 8's point-list statements: all questions, or one middle category, by
// status item.
UnicodeString PointAllStatement(int aItem);
UnicodeString PointCategoryStatement(int aItem, const UnicodeString& aCategory);

// The folder of the program's executable (from the process's own link).
UnicodeString ProgramFolder();
// The address of the help page the build installs beside the executable.
inline UnicodeString HelpPageUrl() { return u"file://" + ProgramFolder() + u"/Tessarine.html"; }

// The band colour of a rate (0-59, 60-69, 70-100), or aOld for any other.
TColor BandColor(long long aRate, TColor aOld);

// A date-time difference as a duration "h:mm:ss" in whole seconds, the
// hours not wrapped at a day ("25:00:00"); a negative one with "-".
UnicodeString DurationText(platform::DateTime aValue);

}  // namespace tessarine
