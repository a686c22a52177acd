// Data-aware controls over an in-memory dataset: the paged grid and its
// two-way record sync, the edit, memo and picture, and the navigator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "plDBCtrls.h"
#include "plDBGrids.h"
#include "plDataLink.h"
#include "plGuiTestSupport.h"
#include "plVectorDataSet.h"

using namespace platform;
using namespace pltest;

namespace {

// Fixture giving each test a fresh 800 x 600 form, an empty in-memory dataset and a data source
// bound to it; tests add field defs and rows, then open the dataset, and the controls they create
// are given the form as owner.
class DBControls : public GuiTest {
 protected:
  void SetUp() override {
    form.reset(platform::create<TForm>());
    form->SetClientSize(800, 600);
    ds.reset(platform::create<TVectorDataSet>());
    source.reset(platform::create<TDataSource>());
    source->SetDataSet(ds.get());
  }
  // The form is released first, before the source and the dataset its controls were bound to, then
  // the source before its dataset.
  void TearDown() override {
    form.reset();
    source.reset();
    ds.reset();
  }
  // Creates a 600 x 400 grid owned by and placed on the form and bound to the fixture's source;
  // tests never free it themselves.
  TDBGrid* makeGrid() {
    TDBGrid* grid = platform::create<TDBGrid>(form.get());
    grid->SetParent(form.get());
    grid->SetBounds(0, 0, 600, 400);
    grid->SetDataSource(source.get());
    return grid;
  }
  // Reads ID on the dataset's current record; tests use it to see where the cursor is, so the
  // dataset must be open and have an ID field.
  int currentId() { return ds->FieldByName(u"ID")->AsInteger(); }

  Owned<TForm> form;
  Owned<TVectorDataSet> ds;
  Owned<TDataSource> source;
};

// Cell draw handler that counts its calls and gives rows that are not selected and have an even ID
// a brush colour the first test reads back from a screenshot.
class CellPainter : public TObject {
 public:
  int calls = 0;
  void Draw(TDBGrid*, TDrawCellArgs& aArgs) {
    ++calls;
    // The selected row keeps the grid's selection brush; e.g. ID 2 sits in row 1 and gets this
    // colour, while ID 3 in a selected row 2 does not.
    if (!aArgs.Selected && aArgs.FieldValue(u"ID").toInt32() % 2 == 0) aArgs.BrushColor = 0x00FF9BFF;
  }
};

// Fills 50,000 rows and checks that the grid reads a page at a time, that its selection and the
// dataset's current record follow each other both ways, and that painting leaves the cursor where
// it was.
TEST_F(DBControls, GridPagesThroughFiftyThousandRowsAndFollowsTheDataSet) {
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"NAME", ftString, 20);
  for (int i = 1; i <= 50000; ++i) ds->AddRow({Variant(i), Variant(u"row " + fromUtf8(std::to_string(i)))});
  TDBGrid* grid = makeGrid();
  CellPainter painter;
  grid->OnDrawColumnCell = TDrawColumnCellEvent::Of<&CellPainter::Draw>(&painter);
  // Opened only after the handler is set and the grid is bound; ProcessMessages then lets the grid
  // make its first read.
  ds->Open();
  Application().ProcessMessages();

  // The first page only, the dataset's record selected.
  EXPECT_EQ(grid->LoadedRowCount(), TDBGrid::PageSize);
  EXPECT_FALSE(grid->AllRowsLoaded());
  ASSERT_EQ(grid->ColumnCount(), 2);
  EXPECT_EQ(grid->Columns(1).Title, u"NAME");
  // Row 2 holds the third record, so its name column reads "row 3".
  EXPECT_EQ(grid->CellText(2, 1), u"row 3");
  EXPECT_EQ(grid->SelectedRow(), 0);
  EXPECT_EQ(currentId(), 1);

  // Clicking the third row moves the dataset there.
  const TRect third = grid->CellRect(2, 1);
  ASSERT_GT(third.Width(), 0);
  // Clicks five pixels in from the cell's left edge at its vertical middle.
  ProbeClick(grid, third.Left + 5, (third.Top + third.Bottom) / 2);
  EXPECT_EQ(currentId(), 3);
  EXPECT_EQ(grid->SelectedRow(), 2);

  // Painting reads the cache only: the current record stays.
  const TBookmark before = ds->GetBookmark();
  const TSnapshot shot = GrabControl(grid);
  SaveScreenshot(grid, artifactPath("gui/grid-draw-cell.png"));
  EXPECT_EQ(ds->GetBookmark(), before);
  EXPECT_EQ(currentId(), 3);
  EXPECT_GT(painter.calls, 0);
  // The handler's brush: even rows pink, odd rows in the window colour,
  // the selected row in the selection colour.
  const TRect even = grid->CellRect(1, 1);
  const TRect odd = grid->CellRect(0, 1);
  const TRect selected = grid->CellRect(2, 1);
  // Samples 3 px in from each cell's right edge, clear of the left-aligned text: row 1 holds ID 2
  // (even, the handler's colour), row 0 holds ID 1 (odd, untouched), and row 2 is selected by the
  // earlier click.
  EXPECT_EQ(shot.At(even.Right - 3, (even.Top + even.Bottom) / 2), (TRgb{255, 155, 255}));
  EXPECT_EQ(shot.At(odd.Right - 3, (odd.Top + odd.Bottom) / 2), ColorToRgbTriple(clWindow));
  EXPECT_EQ(shot.At(selected.Right - 3, (selected.Top + selected.Bottom) / 2), ColorToRgbTriple(clHighlight));

  // Scrolling to the end of what is loaded reads more pages.
  ProbeWheel(grid, 300, 200, 120);
  EXPECT_GT(grid->LoadedRowCount(), TDBGrid::PageSize);
  EXPECT_EQ(currentId(), 3);

  // Moving the dataset to its last row selects it, loading the page that
  // ends there, not every row before it.
  ds->Last();
  Application().ProcessMessages();
  EXPECT_LE(grid->LoadedRowCount(), 2 * TDBGrid::PageSize);
  EXPECT_FALSE(grid->AllRowsLoaded());
  // The selection is the last loaded row, and its ID and the one above it show that the loaded
  // page ends at row 50,000.
  const int last = grid->LoadedRowCount() - 1;
  EXPECT_EQ(grid->SelectedRow(), last);
  EXPECT_EQ(grid->CellText(last, 0), u"50000");
  EXPECT_EQ(grid->CellText(last - 1, 0), u"49999");
  EXPECT_EQ(currentId(), 50000);
  // Prior is checked with no ProcessMessages in between, so the grid's selection follows the
  // dataset at once.
  ds->Prior();
  EXPECT_EQ(grid->SelectedRow(), last - 1);
}

// The grid is created after Last, so its first read starts from the last record and must fill
// upward from there.
TEST_F(DBControls, GridOpenedAtTheLastRowLoadsEarlierRowsWhenScrolledUp) {
  constexpr int kRows = 1000;
  ds->FieldDefs().Add(u"ID", ftInteger);
  for (int i = 1; i <= kRows; ++i) ds->AddRow({Variant(i)});
  ds->Open();
  ds->Last();
  TDBGrid* grid = makeGrid();
  Application().ProcessMessages();

  // One page ending at the current row.
  ASSERT_EQ(grid->LoadedRowCount(), TDBGrid::PageSize);
  EXPECT_EQ(grid->SelectedRow(), TDBGrid::PageSize - 1);
  // With page size P, the first loaded row shows ID kRows - P + 1 and the last shows kRows.
  EXPECT_EQ(grid->CellText(0, 0), fromUtf8(std::to_string(kRows - TDBGrid::PageSize + 1)));
  EXPECT_EQ(grid->CellText(TDBGrid::PageSize - 1, 0), fromUtf8(std::to_string(kRows)));

  // Scrolling up loads the pages before it, in order, up to row 1.
  for (int i = 0; i < kRows && !grid->AllRowsLoaded(); ++i) {
    ProbeWheel(grid, 300, 200, -100);
    Application().ProcessMessages();
  }
  ASSERT_TRUE(grid->AllRowsLoaded());
  ASSERT_EQ(grid->LoadedRowCount(), kRows);
  // Sampled at both ends and around 200 and 800: row r must show ID r + 1, which holds only if the
  // pages added on top went in order.
  for (int row : {0, 1, 199, 200, 799, 800, kRows - 1})
    EXPECT_EQ(grid->CellText(row, 0), fromUtf8(std::to_string(row + 1))) << row;
  EXPECT_EQ(grid->SelectedRow(), kRows - 1);
  EXPECT_EQ(currentId(), kRows);
  // Selecting a row after the head grew still moves the dataset to it.
  const TRect first = grid->CellRect(0, 0);
  ASSERT_GT(first.Width(), 0);
  ProbeClick(grid, first.Left + 5, (first.Top + first.Bottom) / 2);
  EXPECT_EQ(currentId(), 1);
  EXPECT_EQ(grid->SelectedRow(), 0);
}

TEST_F(DBControls, GridRebuildsOnCloseReopenAndPost) {
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"NAME", ftString, 20);
  for (int i = 1; i <= 5; ++i) ds->AddRow({Variant(i), Variant(u"n")});
  TDBGrid* grid = makeGrid();
  ds->Open();
  Application().ProcessMessages();
  EXPECT_EQ(grid->LoadedRowCount(), 5);
  EXPECT_TRUE(grid->AllRowsLoaded());

  // A posted append shows after the event.
  ds->Append();
  ds->FieldByName(u"ID")->SetAsInteger(6);
  ds->Post();
  Application().ProcessMessages();
  EXPECT_EQ(grid->LoadedRowCount(), 6);
  EXPECT_EQ(grid->SelectedRow(), 5);

  // Closing drops the rows at once; reopening with other fields rebuilds
  // the columns.
  ds->Close();
  EXPECT_EQ(grid->LoadedRowCount(), 0);
  EXPECT_EQ(grid->ColumnCount(), 0);
  while (ds->RowCount() > 0) ds->DeleteRow(0);
  ds->FieldDefs().Clear();
  ds->FieldDefs().Add(u"CODE", ftString, 10);
  ds->FieldDefs().Add(u"RATE", ftFloat);
  ds->FieldDefs().Add(u"NOTE", ftString, 10);
  ds->AddRow({Variant(u"A"), Variant(62.5), Variant()});
  ds->Open();
  Application().ProcessMessages();
  ASSERT_EQ(grid->ColumnCount(), 3);
  EXPECT_EQ(grid->Columns(0).FieldName, u"CODE");
  // The float column is right-aligned, 62.5 shows as "62.5", and the NULL NOTE shows empty.
  EXPECT_EQ(grid->Columns(1).Alignment, taRightJustify);
  EXPECT_EQ(grid->CellText(0, 1), u"62.5");
  EXPECT_EQ(grid->CellText(0, 2), u"");  // NULL
}

// Columns given before opening replace the automatic ones: "ckmark" finds CKMARK despite the case,
// ID gets no column, and "missing" names no field yet stays, titled with its name and showing
// empty.
TEST_F(DBControls, GridWithGivenColumnsAndCellSelection) {
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"CKMARK", ftString, 4);
  ds->AddRow({Variant(7), Variant(u"◆")});
  ds->AddRow({Variant(8), Variant()});
  TDBGrid* grid = makeGrid();
  grid->AddColumn({u"ckmark", u"チェック", taCenter, taCenter, clRed, 80});
  grid->AddColumn({u"missing", u"", taLeftJustify, taLeftJustify, clWindowText, 60});
  grid->SetRowSelect(false);
  // Records each mouse move the grid reports, so the test can check the handler gets the client
  // coordinates that were probed.
  struct Mover : TObject {
    std::vector<std::pair<int, int>> moves;
    void Move(TObject*, TShiftState, int aX, int aY) { moves.emplace_back(aX, aY); }
  } mover;
  grid->OnMouseMove = TMouseMoveEvent::Of<&Mover::Move>(&mover);
  ds->Open();
  Application().ProcessMessages();
  ASSERT_EQ(grid->ColumnCount(), 2);
  EXPECT_EQ(grid->Columns(0).Title, u"チェック");
  EXPECT_EQ(grid->Columns(1).Title, u"missing");
  EXPECT_EQ(grid->CellText(0, 0), u"◆");
  EXPECT_EQ(grid->CellText(0, 1), u"");

  // Row 1 holds ID 8; with cell selection on, clicking its cell still moves the dataset there.
  const TRect cell = grid->CellRect(1, 0);
  ProbeClick(grid, cell.Left + 4, cell.Top + 4);
  EXPECT_EQ(currentId(), 8);
  ProbeMouseMove(grid, cell.Left + 10, cell.Top + 3);
  ASSERT_FALSE(mover.moves.empty());
  EXPECT_EQ(mover.moves.back(), std::make_pair(cell.Left + 10, cell.Top + 3));
}

// A cell painter that colours every cell, the selected one included.
class BandPainter : public TObject {
 public:
  // Colour given to every cell, the selected one included; the test changes it between grabs.
  TColor band = 0x0080FFFF;
  void Draw(TDBGrid*, TDrawCellArgs& aArgs) { aArgs.BrushColor = band; }
};

// Relative luminance from 0 to 1: each channel is scaled to 0..1, made linear (c / 12.92 up to
// 0.03928, else ((c + 0.055) / 1.055)^2.4) and weighted; white gives 1, black 0.
double gridLuminance(TRgb aColour) {
  auto channel = [](std::uint8_t aValue) {
    const double c = aValue / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(aColour.r) + 0.7152 * channel(aColour.g) + 0.0722 * channel(aColour.b);
}

// The best contrast of a pixel inside aCell with the cell's background.
double textContrast(const TSnapshot& aShot, const TRect& aCell) {
  const double back = gridLuminance(aShot.At(aCell.Left + 4, aCell.Top + 4));
  double best = 1;
  for (int y = aCell.Top + 3; y < aCell.Bottom - 3; ++y)
    for (int x = aCell.Left + 3; x < aCell.Right - 3; ++x) {
      const double l = gridLuminance(aShot.At(x, y));
      best = std::max(best, (std::max(l, back) + 0.05) / (std::min(l, back) + 0.05));
    }
  return best;
}

TEST_F(DBControls, ASelectedCellColouredByItsHandlerKeepsItsTextReadable) {
  ds->FieldDefs().Add(u"NAME", ftString, 20);
  ds->AddRow({Variant(u"基礎理論")});
  ds->AddRow({Variant(u"法務")});
  TDBGrid* grid = makeGrid();
  grid->SetRowSelect(false);
  BandPainter painter;
  grid->OnDrawColumnCell = TDrawColumnCellEvent::Of<&BandPainter::Draw>(&painter);
  ds->Open();
  Application().ProcessMessages();
  const TRect cell = grid->CellRect(1, 0);
  ProbeClick(grid, cell.Left + 5, (cell.Top + cell.Bottom) / 2);
  ASSERT_EQ(grid->SelectedRow(), 1);
  // Light and dark bands: the text takes the colour that reads, the band
  // stays, a frame in the selection colour marks the cell.
  for (const TColor band : {TColor(0x0080FFFF), TColor(0x00FF9BFF), TColor(0x00FBC684), clNavy}) {
    SCOPED_TRACE(band);
    painter.band = band;
    const TSnapshot shot = GrabControl(grid);
    const TRect selected = grid->CellRect(1, 0);
    EXPECT_EQ(shot.At(selected.Left + 4, selected.Top + 4), ColorToRgbTriple(band));
    EXPECT_EQ(shot.At(selected.Left, (selected.Top + selected.Bottom) / 2), ColorToRgbTriple(clHighlight));
    EXPECT_GE(textContrast(shot, selected), 4.5);
  }
  SaveScreenshot(grid, artifactPath("gui/grid-selected-on-band.png"));
}

// Given widths of 30 and 40 act as a floor: on a 600 px grid each column grows to fit its value (6
// px padding) and its title (8 px), while the two together still fit in the grid.
TEST_F(DBControls, GridColumnsWidenToShowTheirTextsWhereThereIsRoom) {
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"KEYWORD", ftString, 60);
  ds->AddRow({Variant(1), Variant(u"キーワードアルゴリズムとプログラミング,整列")});
  TDBGrid* grid = makeGrid();
  grid->AddColumn({u"id", u"ID", taLeftJustify, taCenter, clWindowText, 30});
  grid->AddColumn({u"keyword", u"キーワード", taLeftJustify, taCenter, clWindowText, 40});
  ds->Open();
  Application().ProcessMessages();
  // The grab paints the grid, and the widths below are read after it.
  GrabControl(grid);
  // 600 wide: each column shows its title and value whole.
  const int id = grid->CellRect(0, 0).Width(), keyword = grid->CellRect(0, 1).Width();
  EXPECT_GE(keyword, TextWidth(grid->Font(), grid->CellText(0, 1)) + 6);
  EXPECT_GE(keyword, TextWidth(grid->Font(), u"キーワード") + 8);
  EXPECT_GE(id, 30);
  EXPECT_LE(id + keyword, grid->Width());
  // Too narrow for even the given widths: they stay (or the header's least
  // width, a little more).
  grid->SetBounds(0, 0, 60, 200);
  Application().ProcessMessages();
  EXPECT_LE(grid->CellRect(0, 1).Width(), 50);
  // A width the user drags stays when the grid grows again.
  grid->SetBounds(0, 0, 600, 400);
  Application().ProcessMessages();
  const TRect title = grid->CellRect(0, 0);
  // Drags the first title's right edge 60 px to the right at y = 8, inside the header.
  ProbeDrag(grid, mbLeft, title.Right - 1, 8, title.Right + 60, 8);
  const int dragged = grid->CellRect(0, 0).Width();
  EXPECT_GT(dragged, title.Width() + 30);
  // Growing the grid to 700 px must keep the dragged width exactly, not refit it to the text.
  grid->SetBounds(0, 0, 700, 400);
  Application().ProcessMessages();
  EXPECT_EQ(grid->CellRect(0, 0).Width(), dragged);
}

// A grid on a page not shown sizes its columns when the page shows: rows
// read while it was hidden are measured then, and the columns fit them.
TEST_F(DBControls, AGridRefilledOnAHiddenPageSizesItsColumnsWhenThePageShows) {
  // Longer than the first row's value, so the keyword column can only fit it after the rows
  // change.
  const UnicodeString longText = u"キーワードアルゴリズムとプログラミング,整列と探索の計算量";
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"KEYWORD", ftString, 60);
  ds->AddRow({Variant(1), Variant(u"短い")});
  auto* pages = platform::create<TPageControl>(form.get());
  pages->SetParent(form.get());
  pages->SetBounds(0, 0, 800, 600);
  pages->AddPage(u"一");
  TTabSheet* second = pages->AddPage(u"二");
  TDBGrid* grid = platform::create<TDBGrid>(form.get());
  grid->SetParent(second);
  grid->SetBounds(0, 0, 700, 400);
  grid->SetDataSource(source.get());
  grid->AddColumn({u"id", u"ID", taLeftJustify, taCenter, clWindowText, 300});
  grid->AddColumn({u"keyword", u"キーワード", taLeftJustify, taCenter, clWindowText, 40});
  form->Show();
  pages->SetActivePageIndex(1);
  ds->Open();
  Application().ProcessMessages();
  // With just the short row loaded, the column is narrower than the long text, so the final check
  // shows a change.
  const int shortWidth = grid->CellRect(0, 1).Width();
  EXPECT_LT(shortWidth, TextWidth(grid->Font(), longText));

  // Page 0 hides the grid; the dataset is then reloaded with the long row while the grid cannot be
  // seen.
  pages->SetActivePageIndex(0);
  Application().ProcessMessages();
  ds->Close();
  ds->AddRow({Variant(2), Variant(longText)});
  ds->Open();
  Application().ProcessMessages();
  ASSERT_EQ(grid->LoadedRowCount(), 2);
  EXPECT_EQ(grid->CellText(1, 1), longText);  // the rows follow the data while hidden
  // Showing the page again must measure the rows read while it was hidden and widen the column to
  // fit them.
  pages->SetActivePageIndex(1);
  Application().ProcessMessages();
  EXPECT_GE(grid->CellRect(1, 1).Width(), TextWidth(grid->Font(), longText) + 6);
}

// Append runs before the grid's first read; after that read the dataset must still be inserting,
// and cancelling leaves the three original rows.
TEST_F(DBControls, GridNeverPostsAPendingEdit) {
  ds->FieldDefs().Add(u"ID", ftInteger);
  for (int i = 1; i <= 3; ++i) ds->AddRow({Variant(i)});
  TDBGrid* grid = makeGrid();
  ds->Open();
  ds->Append();  // before the grid's first read
  Application().ProcessMessages();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->Cancel();
  Application().ProcessMessages();
  EXPECT_EQ(grid->LoadedRowCount(), 3);
}

TEST_F(DBControls, EditMemoAndImageFollowTheCurrentRecord) {
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"NOTE", ftWideMemo);
  ds->FieldDefs().Add(u"FIG", ftGraphic);
  const auto png = EncodePicture("PNG", 10, 8, clRed);
  const auto bmp = EncodePicture("BMP", 12, 9, clBlue);
  const auto jpeg = EncodePicture("JPEG", 16, 16, clGreen);
  // A null note leaves NOTE unset and an empty fig leaves FIG unset, so both stay NULL; {1, 2, 3,
  // 4} is stored but is not a picture.
  struct Input {
    int id;
    const char16_t* note;  // null: NULL
    std::vector<std::uint8_t> fig;  // empty: NULL
  };
  const Input inputs[] = {{1, u"一行目\n二行目", png}, {2, u"b", bmp}, {3, nullptr, jpeg}, {4, u"d", {}},
                          {5, u"e", {1, 2, 3, 4}}};
  ds->Open();
  // The rows are appended and posted on an open dataset, then it is closed so the controls are
  // bound to a closed dataset.
  for (const Input& in : inputs) {
    ds->Append();
    ds->FieldByName(u"ID")->SetAsInteger(in.id);
    if (in.note) ds->FieldByName(u"NOTE")->SetAsString(in.note);
    if (!in.fig.empty()) ds->FieldByName(u"FIG")->SetAsBytes(in.fig);
    ds->Post();
  }
  ds->Close();

  auto* id = platform::create<TDBEdit>(form.get());
  id->SetParent(form.get());
  id->SetDataSource(source.get());
  id->SetDataField(u"ID");
  auto* note = platform::create<TDBMemo>(form.get());
  note->SetParent(form.get());
  note->SetDataSource(source.get());
  note->SetDataField(u"NOTE");
  auto* fig = platform::create<TDBImage>(form.get());
  fig->SetParent(form.get());
  fig->SetBounds(0, 100, 100, 100);
  fig->SetDataSource(source.get());
  fig->SetDataField(u"FIG");
  EXPECT_EQ(id->Text(), u"");  // closed

  ds->Open();
  struct Row {
    UnicodeString id, note;
    int width, height;
  };
  // A NULL memo reads empty; row 4 (NULL picture) and row 5 (bytes that are not a picture) both
  // give no picture and 0 x 0.
  const Row expected[] = {{u"1", u"一行目\n二行目", 10, 8}, {u"2", u"b", 12, 9}, {u"3", u"", 16, 16},
                          {u"4", u"d", 0, 0},               {u"5", u"e", 0, 0}};
  for (const Row& row : expected) {
    SCOPED_TRACE(toUtf8(row.id));
    EXPECT_EQ(id->Text(), row.id);
    EXPECT_EQ(note->Text(), row.note);
    EXPECT_EQ(fig->HasPicture(), row.width > 0);
    EXPECT_EQ(fig->PictureWidth(), row.width);
    EXPECT_EQ(fig->PictureHeight(), row.height);
    ds->Next();
  }
  // The picture is drawn; hidden, it is not.
  ds->First();
  const TSnapshot shot = GrabControl(fig);
  // Pixel (3, 3) lies inside the first record's 10 x 8 red picture.
  EXPECT_EQ(shot.At(3, 3), (TRgb{255, 0, 0}));
  fig->SetVisible(false);
  EXPECT_FALSE(fig->Visible());

  // A text set in code shows until the record changes; field edits show at once.
  id->SetText(u"◆");
  EXPECT_EQ(id->Text(), u"◆");
  ds->Edit();
  ds->FieldByName(u"ID")->SetAsInteger(11);
  EXPECT_EQ(id->Text(), u"11");
  ds->Cancel();
  EXPECT_EQ(id->Text(), u"1");
  id->SetFontColor(clWindow);
  EXPECT_EQ(id->Font().Color, clWindow);
  // Closing clears both the edit's text and the image's picture.
  ds->Close();
  EXPECT_EQ(id->Text(), u"");
  EXPECT_FALSE(fig->HasPicture());
}

TEST_F(DBControls, AProportionalImageScalesALargerPictureDownAndKeepsASmallerOne) {
  ds->FieldDefs().Add(u"FIG", ftGraphic);
  ds->Open();
  for (const auto& picture : {EncodePicture("PNG", 200, 100, clRed), EncodePicture("PNG", 40, 20, clRed)}) {
    ds->Append();
    ds->FieldByName(u"FIG")->SetAsBytes(picture);
    ds->Post();
  }
  ds->Close();
  auto* fig = platform::create<TDBImage>(form.get());
  fig->SetParent(form.get());
  fig->SetBounds(0, 0, 100, 100);
  fig->SetProportional(true);
  fig->SetDataSource(source.get());
  fig->SetDataField(u"FIG");
  ds->Open();
  Application().ProcessMessages();
  // Smallest rectangle holding every pure red pixel; it starts inverted (Left = width, Right = 0),
  // so a grab with no red gives a negative width.
  auto redBounds = [&] {
    const TSnapshot shot = GrabControl(fig);
    TRect r{shot.Width, shot.Height, 0, 0};
    for (int y = 0; y < shot.Height; ++y)
      for (int x = 0; x < shot.Width; ++x)
        if (shot.At(x, y) == TRgb{255, 0, 0})
          r = TRect{std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
    return r;
  };
  // 200 x 100 in 100 x 100: the whole picture at half its size.
  TRect red = redBounds();
  EXPECT_NEAR(red.Width(), 100, 1);
  EXPECT_NEAR(red.Height(), 50, 1);
  // The control shrinks: the picture follows.
  fig->SetBounds(0, 0, 60, 100);
  Application().ProcessMessages();
  red = redBounds();
  EXPECT_NEAR(red.Width(), 60, 1);
  EXPECT_NEAR(red.Height(), 30, 1);
  // A picture smaller than the control keeps its size.
  ds->Next();
  Application().ProcessMessages();
  red = redBounds();
  EXPECT_EQ(red.Width(), 40);
  EXPECT_EQ(red.Height(), 20);
}

// First, Last, Next and Prior move the cursor; nbLast with an unposted Append or Edit posts it
// once, counted by OnInternalPost, leaving the dataset browsing on the new or changed record.
TEST_F(DBControls, NavigatorLastPostsAPendingAppend) {
  ds->FieldDefs().Add(u"ID", ftInteger);
  ds->FieldDefs().Add(u"START", ftDateTime);
  ds->AddRow({Variant(1), Variant()});
  ds->AddRow({Variant(2), Variant()});
  auto* nav = platform::create<TDBNavigator>(form.get());
  nav->SetParent(form.get());
  // The navigator stays hidden; BtnClick acts without it being shown.
  nav->SetVisible(false);
  nav->SetDataSource(source.get());
  ds->Open();
  nav->BtnClick(nbLast);
  EXPECT_EQ(currentId(), 2);
  nav->BtnClick(nbFirst);
  EXPECT_EQ(currentId(), 1);
  nav->BtnClick(nbNext);
  EXPECT_EQ(currentId(), 2);
  nav->BtnClick(nbPrior);
  EXPECT_EQ(currentId(), 1);

  int posts = 0;
  ds->OnInternalPost = [&posts] { ++posts; };
  ds->Append();
  ds->FieldByName(u"ID")->SetAsInteger(3);
  nav->BtnClick(nbLast);
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RowCount(), 3);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(currentId(), 3);

  ds->Edit();
  ds->FieldByName(u"ID")->SetAsInteger(30);
  nav->BtnClick(nbLast);
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(currentId(), 30);
  // The handler captures the local posts, so it is cleared before the test returns.
  ds->OnInternalPost = nullptr;
}

}  // namespace
