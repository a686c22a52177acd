/*
 * Holds the bank's fixed vocabularies (23 middle categories with their majors, 9 majors, 34 exam
 * names) and builds the data dictionary for qbnk and its two nested tables. tessBankDictionary
 * makes a new dictionary, adds the question fields and a unique index on ID, then adds the
 * answer-history and run-log tables. Each nested table is switched to small records before its
 * fields are added. Two local helpers keep each field and each single-field index to one line. The
 * caller owns the returned dictionary and passes it to table creation, as tessMakeSampleBank does
 * with CreateTable.
 */
#include "TessBankSchema.h"

#include <initializer_list>
#include <tuple>

// Numbers run 1 to 23 in array order, so entry i has number i + 1. The majors come in unbroken
// runs, in the same order as kTessMajorCategories, and each is one of its nine strings.
// tessSampleQuestions derives question ids from this order (category 1 gives ids 1 and 2), and the
// benchmarks pick entries by i % 23.
const std::array<TessCategory, 23> kTessCategories = {{
    {1, u"基礎理論", u"基礎理論"},
    {2, u"アルゴリズムとプログラミング", u"基礎理論"},
    {3, u"コンピュータ構成要素", u"コンピュータシステム"},
    {4, u"システム構成要素", u"コンピュータシステム"},
    {5, u"ソフトウェア", u"コンピュータシステム"},
    {6, u"ハードウェア", u"コンピュータシステム"},
    {7, u"ヒューマンインタフェース", u"技術要素"},
    {8, u"マルチメディア", u"技術要素"},
    {9, u"データベース", u"技術要素"},
    {10, u"ミルフェタ", u"技術要素"},
    {11, u"セキュリティ", u"技術要素"},
    {12, u"システム開発技術", u"開発技術"},
    {13, u"ソフトウェア開発管理技術", u"開発技術"},
    {14, u"プロジェクトマネジメント", u"プロジェクトマネジメント"},
    {15, u"サービスマネジメント", u"サービスマネジメント"},
    {16, u"システム監査", u"サービスマネジメント"},
    {17, u"システム戦略", u"システム戦略"},
    {18, u"システム企画", u"システム戦略"},
    {19, u"経営戦略マネジメント", u"経営戦略"},
    {20, u"技術戦略マネジメント", u"経営戦略"},
    {21, u"ビジネスインダストリ", u"経営戦略"},
    {22, u"企業活動", u"企業と法務"},
    {23, u"法務", u"企業と法務"},
}};

const std::array<const char16_t*, 9> kTessMajorCategories = {
    u"基礎理論",         u"コンピュータシステム", u"技術要素", u"開発技術", u"プロジェクトマネジメント",
    u"サービスマネジメント", u"システム戦略",     u"経営戦略", u"企業と法務"};

// Two exams per year from 2024 down to 2009, then four years with a single exam. kTessSampleExams
// takes its two names from this list.
const std::array<const char16_t*, 34> kTessExams = {
    u"2024年ミルフェタ1", u"2024年ミルフェタ2", u"2023年ミルフェタ1", u"2023年ミルフェタ2", u"2022年ミルフェタ1",
    u"2022年ミルフェタ2", u"2021年ミルフェタ1", u"2021年ミルフェタ2", u"2019年ミルフェタ1", u"2019年ミルフェタ2",
    u"2018年ミルフェタ1", u"2018年ミルフェタ2", u"2017年ミルフェタ1", u"2017年ミルフェタ2", u"2016年ミルフェタ1",
    u"2016年ミルフェタ2", u"2015年ミルフェタ1", u"2015年ミルフェタ2", u"2014年ミルフェタ1", u"2014年ミルフェタ2",
    u"2013年ミルフェタ1", u"2013年ミルフェタ2", u"2012年ミルフェタ1", u"2012年ミルフェタ2", u"2011年ミルフェタ1",
    u"2011年ミルフェタ2", u"2010年ミルフェタ1", u"2010年ミルフェタ2", u"2009年ミルフェタ1", u"2009年ミルフェタ2",
    u"2008年ミルフェタ",  u"2007年ミルフェタ",  u"2006年ミルフェタ",  u"2005年ミルフェタ"};

namespace {

using TessFieldList = std::initializer_list<std::tuple<const char16_t*, TnxFieldType, std::int32_t>>;

// Each tuple is name, type and units. Units is 0 for the number, date, time and BLOB fields and a
// width for the wide strings. The empty second string, the 0 and the false are passed the same for
// every field.
void tessAddFields(TnxBaseTableDescriptor& aTable, TessFieldList aFields) {
  for (const auto& [name, type, units] : aFields) aTable.FieldsDescriptor()->AddField(name, u"", type, units, 0, false);
}

// Makes an index whose key is the one field aField. The cast assumes the new index's key
// descriptor is a composite key descriptor. The index is returned so a caller can take its
// Number(), as the date_time index does.
TnxIndexDescriptor* tessAddIndex(TnxBaseTableDescriptor& aTable, const char16_t* aName, const char16_t* aField,
                                 TnxIndexDups aDups) {
  TnxIndexDescriptor* index = aTable.EnsureIndicesDescriptor()->AddIndex(aName, 0, aDups, u"");
  static_cast<TnxCompKeyDescriptor*>(index->KeyDescriptor())->Add(nxString(aField));
  return index;
}

// Records without their padding: each takes the bytes its values need
// (the strings up to their ends), not the fields' full widths. The answer
// history and the run log grow with use and get it; the questions (a fixed
// few thousand, walked whole by every statistics count) keep full-width
// records, which the engine lends in place without decoding.
void tessUseSmallRecords(TnxBaseTableDescriptor& aTable) {
  // The table's current record descriptor is dropped first, so the heap descriptor added next is
  // the only one the table carries.
  aTable.RemoveRecordDescriptor();
  auto* record =
      static_cast<TnxHeapRecordDescriptor*>(aTable.AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
  record->SetRecordEngine(kTessRecordEngine);
  record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
}

}  // namespace

// Question fields first, then the two nested tables. Each nested table gets its record setup
// before its fields and indices.
TnxOwned<TnxDataDictionary> tessBankDictionary() {
  TnxOwned<TnxDataDictionary> d(platform::create<TnxDataDictionary>());
  // QUEST_STATE, ANSWER, EXPLAIN_STATE and POINT are wide memos, and the two figures are graphic
  // BLOBs. The dictionary gets its BLOB descriptor before those fields are added.
  d->AddBlobDescriptor();
  tessAddFields(*d, {{u"ID", nxtInt32, 0},
                     {u"EXAM_NAME", nxtWideString, 40},
                     {u"NUMBER", nxtInt32, 0},
                     {u"CATEGORY", nxtWideString, 60},
                     {u"category_main", nxtWideString, 40},
                     {u"category_number", nxtInt32, 0},
                     {u"KEYWORD", nxtWideString, 100},
                     {u"QUEST_STATE", nxtBlobWideMemo, 0},
                     {u"QUEST_FIG", nxtBlobGraphic, 0},
                     {u"ANSWER", nxtBlobWideMemo, 0},
                     {u"CORRECT", nxtWideString, 2},
                     {u"EXPLAIN_STATE", nxtBlobWideMemo, 0},
                     {u"EXPLAIN_FIG", nxtBlobGraphic, 0},
                     {u"POINT", nxtBlobWideMemo, 0},
                     {u"HANTEI", nxtWideString, 2},
                     {u"CKMARK", nxtWideString, 2},
                     {u"study_date", nxtDate, 0}});
  // idNone allows no duplicates, so two questions can never share an ID.
  tessAddIndex(*d, u"ID", u"ID", idNone);

  // Added under the name qzrecord; the program opens it as kTessRecordTable.
  TnxNestedTableDescriptor* records = d->TablesDescriptor()->AddTable(u"qzrecord");
  // Called before any field is added, the same as for the run log.
  tessUseSmallRecords(*records);
  tessAddFields(*records, {{u"exam_name", nxtWideString, 40},
                           {u"number", nxtInt32, 0},
                           {u"category", nxtWideString, 60},
                           {u"category_number", nxtInt32, 0},
                           {u"category_main", nxtWideString, 40},
                           {u"keyword", nxtWideString, 100},
                           {u"ans", nxtWideString, 2},
                           {u"hantei", nxtWideString, 2},
                           {u"date_time", nxtDateTime, 0},
                           {u"id", nxtInt32, 0},
                           {u"mis", nxtInt32, 0},
                           {u"study_date", nxtDate, 0},
                           {u"ans_time", nxtTime, 0}});
  // idAll allows duplicates: one question id is answered many times, and one study_date covers
  // many answers.
  tessAddIndex(*records, u"id", u"id", idAll);
  tessAddIndex(*records, u"study_date", u"study_date", idAll);
  // The history's default order is the order of answering: the program
  // shows and exports the table in it and moves to its last row as the
  // latest answer.
  TnxIndexDescriptor* answered = tessAddIndex(*records, u"date_time", u"date_time", idAll);
  records->IndicesDescriptor()->SetDefaultIndex(answered->Number());

  // The run log gets no index of its own.
  TnxNestedTableDescriptor* runs = d->TablesDescriptor()->AddTable(u"gcount");
  tessUseSmallRecords(*runs);
  tessAddFields(*runs, {{u"start_date_time", nxtDateTime, 0},
                        {u"end_date_time", nxtDateTime, 0},
                        {u"study_time", nxtDateTime, 0},
                        {u"study_date", nxtDate, 0},
                        {u"study_sec", nxtInt32, 0}});
  // The dictionary's ownership moves to the caller with the TnxOwned.
  return d;
}
