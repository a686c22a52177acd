// Tab 8: the point selectors, the point list with its viewers, and the two
// CSV exports (the point list and the whole answer history).
#include "FormTessarine.h"
#include "FormTessarineInt.h"
#include "TessCsv.h"

using namespace platform;
using namespace tessarine;

namespace {

// Every control on this tab uses Tahoma and varies only the height and colour; the last field is
// false here, while the panel titles build the same font with true.
TFont pointFont(int aHeight, TColor aColor = clWindowText) { return TFont{u"Tahoma", aHeight, aColor, false}; }

// Pale yellow behind the point ($00BBGGRR).
constexpr TColor kPointMemoColour = 0x00AAFFFF;

// The spaces at both ends let this clause be appended straight after a table name or a closing
// quote. Rows sort by category number, then keyword, then the newest exam first, then question
// number.
const char16_t* const kPointOrder = u" order by category_number,keyword,exam_name desc,number ";

// The point list's fields, in the export's order, and its header.
const char16_t* const kPointCsvFields[] = {u"category_number", u"category_main", u"category", u"keyword",
                                           u"id",              u"exam_name",     u"point"};
// Seven column names, one for each entry of kPointCsvFields and in the same order. The closing
// CRLF makes the first data line start on a row of its own.
const char16_t* const kPointCsvHeader = u"No.,大分類,中分類,キーワード,ID,試験名,ポイント\r\n";
// Thirteen column names. Button30Click writes every field of tblAnsRecord by position, so the
// header lines up only while the table has thirteen fields in this order.
const char16_t* const kHistoryCsvHeader =
    u"試験,問題,中分類,中分類番号,大分類,キーワード,解答,判定,解答日時,ID,正解0不正解1,解答日,解答時間\r\n";

}  // namespace

// The item index follows StatusItems: 0 means unanswered (HANTEI null), 1 means the wrong mark,
// and 2 means the check mark. Any other index, including -1, selects the whole bank.
UnicodeString tessarine::PointAllStatement(int aItem) {
  switch (aItem) {
    case 0:
      return UnicodeString(u"SELECT * FROM qbnk WHERE HANTEI is null") + kPointOrder;
    case 1:
      return UnicodeString(u"SELECT * FROM qbnk WHERE HANTEI='") + kTessWrongMark + u"'" + kPointOrder;
    case 2:
      return UnicodeString(u"SELECT * FROM qbnk WHERE CKMARK='") + kTessCheckMark + u"'" + kPointOrder;
    default:
      return UnicodeString(u"SELECT * FROM qbnk") + kPointOrder;
  }
}

// The head leaves the category literal open, and every case closes it with its own leading quote.
// QuoteText doubles quotes, so a category such as O'Neil becomes 'O''Neil'.
UnicodeString tessarine::PointCategoryStatement(int aItem, const UnicodeString& aCategory) {
  const UnicodeString head = u"SELECT * FROM qbnk WHERE category='" + QuoteText(aCategory);
  // The leading quote closes the mark literal in cases 1 and 2, and it closes the category literal
  // in the default case. Case 0 has no mark, so it writes its own closing text.
  const char16_t* const order = u"' order by keyword,exam_name desc,number ";
  switch (aItem) {
    case 0:
      return head + u"' and hantei is null order by keyword,exam_name desc,number ";
    case 1:
      return head + u"' and hantei='" + kTessWrongMark + order;
    case 2:
      return head + u"' and ckmark='" + kTessCheckMark + order;
    default:
      return head + order;
  }
}

void TForm1::CreatePointTab(TTabSheet* aTab) {
  // Two framed selectors side by side, laid out as the menu's panels.
  auto frame = [&](const char16_t* aTitle, int aLeft, int aWidth) {
    TPanel* p = create<TPanel>(this);
    p->SetParent(aTab);
    p->SetBounds(aLeft, 8, aWidth, 110);
    p->SetFont(pointFont(13));
    TLabel* title = AddLabel(p, aTitle, 6, 1);
    title->SetFont(TFont{u"Tahoma", 14, clWindowText, true});
    title->SetBounds(6, 1, aWidth - 12, 19);
    return p;
  };
  TPanel* all = frame(u"全てからポイント選択", 8, 420);
  AddLabel(all, u"※最後の解答で間違えている問題", 6, 86, clBlue)->SetBounds(6, 86, 300, 22);
  // StatusItems gives the four status texts in the order that PointAllStatement's cases expect.
  // AddRadioGroup starts the group at item 0.
  rgpPointAll = AddRadioGroup(all, u"rgpPointAll", StatusItems(), 2, 6, 20, 314, 64);
  btnPointAll = AddButton(all, u"btnPointAll", u"選択実行", TNotifyEvent::Of<&TForm1::btnPointAllClick>(this), 328, 22,
                          82, 60);
  TPanel* byCategory = frame(u"中分類からポイント選択", 436, 572);
  // The click handler rejects a negative ItemIndex, so the text typed into the box is used only
  // once an item has been picked.
  cbxPointCategorySelect = AddPickList(byCategory, u"cbxPointCategorySelect", MiddleCategoryNames(), 23,
                                       u"プルダウンで中分類を選択してください", 6, 24, 170);
  AddLabel(byCategory, u"※最後の解答で間違えている問題", 6, 86, clBlue)->SetBounds(6, 86, 300, 22);
  rgpPointCategory = AddRadioGroup(byCategory, u"rgpPointCategory", StatusItems(), 2, 182, 20, 296, 64);
  btnPointcategory = AddButton(byCategory, u"btnPointcategory", u"選択実行",
                               TNotifyEvent::Of<&TForm1::btnPointcategoryClick>(this), 484, 22, 82, 60);

  AddLabel(aTab, u"選択ポイント数", 1014, 14);
  // SelectPoints fills this counter with the record count of each new selection.
  edtPointAllRC = AddCounter(aTab, u"edtPointAllRC", 1168, 10, 84);
  btnPointCSV = AddButton(aTab, u"btnPointCSV", u"ポイント一覧をCSV出力(&C)",
                          TNotifyEvent::Of<&TForm1::btnPointCSVClick>(this), 1014, 60, 238, 40);
  // A size smaller than the page's: the caption fits the button whole.
  btnPointCSV->SetFont(pointFont(18));

  // The grid and every viewer below share dsopointSelect, so the memos, the edits and the image
  // all follow the grid's current row.
  dbgPointSelect = AddGrid(aTab, u"dbgPointSelect", dsopointSelect, true, 8, 126, 560, 784);
  dbgPointSelect->AddColumn(TColumn{u"category_number", u"No.", taCenter, taCenter, clWindowText, 50});
  dbgPointSelect->AddColumn(TColumn{u"category", u"中分類", taLeftJustify, taCenter, clWindowText, 200});
  dbgPointSelect->AddColumn(TColumn{u"keyword", u"キーワード", taLeftJustify, taCenter, clWindowText, 280});

  auto dbEdit = [&](const char16_t* aName, const char16_t* aField, int aLeft, int aTop, int aWidth) {
    TDBEdit* edit = create<TDBEdit>(this);
    edit->SetName(aName);
    edit->SetParent(aTab);
    edit->SetBounds(aLeft, aTop, aWidth, 30);
    edit->SetFont(pointFont(16));
    edit->SetDataSource(dsopointSelect);
    edit->SetDataField(aField);
    edit->SetReadOnly(true);
    return edit;
  };
  auto dbMemo = [&](const char16_t* aName, const char16_t* aField, int aTop, int aHeight) {
    TDBMemo* memo = create<TDBMemo>(this);
    memo->SetName(aName);
    memo->SetParent(aTab);
    memo->SetBounds(580, aTop, 672, aHeight);
    memo->SetFont(pointFont(16));
    memo->SetDataSource(dsopointSelect);
    memo->SetDataField(aField);
    memo->SetReadOnly(true);
    return memo;
  };
  AddLabel(aTab, u"ポイント", 580, 124);
  // Shows the point field of the current row in navy on the pale-yellow colour.
  dbmPointDisp = dbMemo(u"dbmPointDisp", u"point", 154, 166);
  dbmPointDisp->SetFontColor(clNavy);
  dbmPointDisp->SetColor(kPointMemoColour);

  AddLabel(aTab, u"選択中の問題", 580, 334);
  btnPointSelectDisp = AddButton(aTab, u"btnPointSelectDisp", kShowOneCaption,
                                 TNotifyEvent::Of<&TForm1::btnPointSelectDispClick>(this), 740, 328, 512, 36);
  AddLabel(aTab, u"ID", 580, 378);
  // btnPointSelectDispClick reads this edit's text as the id of the question to show on its own.
  dbeIDDisp = dbEdit(u"dbeIDDisp", u"id", 620, 374, 80);
  AddLabel(aTab, u"試験名", 712, 378);
  dbeExamNameDisp = dbEdit(u"dbeExamNameDisp", u"exam_name", 790, 374, 220);
  AddLabel(aTab, u"キーワード", 580, 418);
  dbeKeywordDisp = dbEdit(u"dbeKeywordDisp", u"keyword", 690, 414, 562);
  AddLabel(aTab, u"問題", 580, 458);
  dbmQuestStateDisp = dbMemo(u"dbmQuestStateDisp", u"quest_state", 486, 190);
  dbiQuestFigDisp = create<TDBImage>(this);
  dbiQuestFigDisp->SetName(u"dbiQuestFigDisp");
  dbiQuestFigDisp->SetParent(aTab);
  dbiQuestFigDisp->SetBounds(580, 684, 672, 226);
  dbiQuestFigDisp->SetDataSource(dsopointSelect);
  dbiQuestFigDisp->SetDataField(u"quest_fig");
}

// Replaces qryPointSelect's statement, then writes its RecordCount into edtPointAllRC as decimal
// text.
void TForm1::SelectPoints(const UnicodeString& aStatement) {
  ChangeQuery(qryPointSelect, {aStatement});
  edtPointAllRC->SetText(fromUtf8(std::to_string(qryPointSelect->RecordCount())));
}

void TForm1::btnPointAllClick(TObject*) { SelectPoints(PointAllStatement(rgpPointAll->ItemIndex())); }

void TForm1::btnPointcategoryClick(TObject*) {
  // A negative index means that no list item is chosen. The handler stops before it builds a
  // statement from whatever text is in the box.
  if (cbxPointCategorySelect->ItemIndex() < 0) {
    ShowMessage(u"中分類が選択されていません");
    return;
  }
  SelectPoints(PointCategoryStatement(rgpPointCategory->ItemIndex(), cbxPointCategorySelect->Text()));
}

// Writes to whatever file name SaveDialog1 last returned, so callers must run Execute and check
// its result first.
void TForm1::ExportCsv(const std::string& aBytes) { tessWriteWholeFile(toUtf8(SaveDialog1->FileName()), aBytes); }

// A cancelled dialog writes nothing. The walk starts at the first record and moves
// qryPointSelect's cursor, so the grid does not stay on the row it showed before.
void TForm1::btnPointCSVClick(TObject*) {
  if (!SaveDialog1->Execute()) return;
  UnicodeString text = kPointCsvHeader;
  qryPointSelect->First();
  while (!qryPointSelect->Eof()) {
    std::vector<UnicodeString> fields;
    // Each row takes its values in kPointCsvFields order, which is the header's order.
    for (const char16_t* name : kPointCsvFields) fields.push_back(qryPointSelect->FieldByName(name)->AsString());
    text += tessCsvLine(fields);
    qryPointSelect->Next();
  }
  // The whole text is turned into file bytes in one call, once every row has been added.
  ExportCsv(tessCsvBytes(text));
}

// Exports every record of tblAnsRecord with all its fields, in field order, under
// kHistoryCsvHeader.
void TForm1::Button30Click(TObject*) {
  if (!SaveDialog1->Execute()) return;
  UnicodeString text = kHistoryCsvHeader;
  tblAnsRecord->First();
  while (!tblAnsRecord->Eof()) {
    std::vector<UnicodeString> fields;
    for (int i = 0; i < tblAnsRecord->FieldCount(); ++i) fields.push_back(tblAnsRecord->Fields()[i]->AsString());
    text += tessCsvLine(fields);
    tblAnsRecord->Next();
  }
  ExportCsv(tessCsvBytes(text));
}
