// The window's fixed texts: help lines, statistics counts, rate queries.
#include "FormTessarineInt.h"

namespace tessarine {

// Builds the help panel's rows, each a text with its color: steps in window text, the study method
// and the 70% note in red, the meaning of a wrong question in blue, and the timer line in kOrange.
std::vector<HelpLine> HelpLines() {
  const TColor text = platform::clWindowText;
  return {
      {u"１．【メニュー】から、学習したい問題を選択", text},
      {u"・プルダウンとラジオボタンを選択して、［選択実行］ボタンをクリックします。", text},
      {u"・選択した問題は、【選択問題一覧】で確認することができます。", text},
      {u"２．【問題と解答】で学習　　【問題と解答】の画面を表示するとタイマーがスタートします。", text},
      {u"・プルダウンで、ア、イ、ウ、エを選択して、［解答］ボタンをクリックします。［解答］ボタンをクリックするとタイマーがストップします。",
       text},
      {u"・正解だと　○　間違えると　×　が表示されます。", text},
      {u"・画面の右半分に、解説とポイントが表示されます。", text},
      {u"・後からふりかえりたい問題は、［チェックをつける］ボタンをクリックします。", text},
      {u"・ふりかえる必要がなくなった問題は、［チェックをはずす］ボタンをクリックします。", text},
      {u"・次の問題に進む場合は、［次問題］ボタンをクリックします。［次問題］ボタンをクリックするとタイマーがスタートします。",
       text},
      {u"・［次問題］が押せなくなると選択した問題に全て解答したことになります。", text},
      {u"※［チェックをつける］と【メニュー】から問題を簡単に表示することができます。", text},
      {u"３．【全解答履歴】で確認", text},
      {u"・学習した問題の解答結果一覧は、【全解答履歴】で確認できます。", text},
      {u"４．【問題別正解率】【中分類別正解率】【試験別正解率】で弱点を克服", text},
      {u"・正解率は、【全解答履歴】を集計した一覧です。正解率が低い問題を重点的に学習して、弱点を克服します。", text},
      {u"一般的な学習方法は、未解答問題をなくす→間違えている問題（※）を復習する→チェックした問題の復習、弱点を克服する　となります。",
       platform::clRed},
      {u"※間違えている問題とは、最後の解答で間違えている問題のことです。", platform::clBlue},
      {u"最後の解答で正解の場合は、間違えている問題にはなりません。", platform::clBlue},
      {u"合格圏として一般的に言われている70%を表示していますが、合格を確実なものにするためには75%以上を目指してください。",
       platform::clRed},
      {u"タイマーの時間は、[00:01:30]からオレンジ色に変わります。", kOrange},
      {u"５．【ポイント】で整理", text},
      {u"・問題毎のポイントを整理します。CSVファイルに出力後、EXCEL等で編集加工してご活用ください。", text},
  };
}

// Returns a count query as separate lines over qbnk. A row index at or past the category count
// means all categories, so the query has no category filter. Otherwise the query counts one
// category's rows.
std::vector<UnicodeString> CountLines(CountKind aKind, int aRow) {
  std::vector<UnicodeString> lines{u"SELECT count(*)", u"FROM qbnk"};
  // With no category filter, an answered or correct condition must open its own WHERE; otherwise
  // it is joined with "and".
  const bool total = aRow >= static_cast<int>(kTessCategories.size());
  if (!total) lines.push_back(UnicodeString(u"WHERE category='") + CategoryName(static_cast<std::size_t>(aRow)) + u"' ");
  switch (aKind) {
    case ckQuestions:
      break;
    case ckAnswered:
      // With a category, the parentheses keep the "or" inside the category filter. For example,
      // row 0 gives WHERE category='…' and (hantei='○' or hantei='×').
      lines.push_back(UnicodeString(total ? u"WHERE hantei='" : u"and (hantei='") + u"○" + u"' or hantei='" + u"×" +
                      (total ? u"' " : u"') "));
      break;
    case ckCorrect:
      lines.push_back(UnicodeString(total ? u"WHERE hantei='" : u"and hantei='") + u"○" + u"' ");
      break;
  }
  return lines;
}

// Computes per-question totals from the answer records: ansa answers, coa correct (count minus
// mis), misa misses, corate the correct percentage. Four answers with mis summing 1 give coa 3 and
// corate 75. Lowest rates come first.
const char16_t* const kQuestCRateStartup =
    u"SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
    u"misa,(1-sum(mis)/count(id))*100 as corate FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
    u"order by corate,coa,category,keyword,id";
// Computes the same totals per middle category, with the rate rounded, in category number order.
const char16_t* const kMcatCRateStartup =
    u"SELECT category_number,category_main,category,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
    u"misa,round((1-sum(mis)/count(id))*100) as corate FROM \"qbnk:qzrecord\" group by "
    u"category_number,category_main,category order by category_number";
const char16_t* const kMcatCRateStored = kMcatCRateStartup;
// Differs from the startup query only in its ordering, which leaves out keyword.
const char16_t* const kQuestCRateAfterAnswer =
    u"SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
    u"misa,(1-sum(mis)/count(id))*100 as corate FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
    u"order by corate,coa,category,id";
const char16_t* const kMcatCRateAfterAnswer =
    u"SELECT category_number,category_main,category,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
    u"misa,round((1-sum(mis)/count(id))*100) as corate  FROM \"qbnk:qzrecord\" group by "
    u"category_number,category_main,category order by category_number";
// Computes the same totals per exam, in exam name order.
const char16_t* const kExamCRateText =
    u"SELECT exam_name,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as misa,round((1-sum(mis)/count(id))*100) "
    u"as corate FROM \"qbnk:qzrecord\" group by exam_name order by exam_name";
// Computes the totals per study date, plus a constant pass column of 70 on every row.
const char16_t* const kAnsDateCRateText =
    u"SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as "
    u"misc,round(((count(id)-sum(mis))/count(id))*100) as crate,70 as pass FROM \"qbnk:qzrecord\" group by study_date";
const char16_t* const kAnsDateCRateStored =
    u"SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as "
    u"misc,round(((count(id)-sum(mis))/count(id))*100) as crate,70 as pass  FROM \"qbnk:qzrecord\" group by study_date";
// Converts study seconds into whole minutes per date; rows with a null study_sec are left out of
// the sum.
const char16_t* const kDateStudyTimeText =
    u"SELECT study_date,sum(study_sec)/60 as studymin FROM \"qbnk:gcount\" where study_sec is not null group by "
    u"study_date";

// Maps a rate to its band color: 0–59 pink, 60–69 yellow, 70–100 blue. Negative values or values
// above 100 keep aOld, so 65 gives kYellow and 101 returns aOld unchanged.
TColor BandColor(long long aRate, TColor aOld) {
  if (aRate >= 0 && aRate <= 59) return kPink;
  if (aRate >= 60 && aRate <= 69) return kYellow;
  if (aRate >= 70 && aRate <= 100) return kBlue;
  return aOld;
}

}  // namespace tessarine
