/*
 * Implements TDBGrid as a QTableView whose TGridModel reads a cache of rows held in TDBGridPriv: a
 * window of the dataset's records, each with its bookmark, field values and column texts. Data
 * link callbacks either empty the cache at once, reread one row, select the current record's row,
 * or queue work (refresh, locate, fetch a page at either end). Queued work runs after the current
 * event. It walks the dataset inside a TDataSetScan and changes the cache only after the walk.
 * Painting goes through TCellDelegate to paintCell, which reads only the cache. Column widths are
 * sized to the viewport, and this waits while the grid is hidden.
 */
#include "plDBGrids.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <cmath>
#include <deque>
#include <string>
#include <unordered_map>

#include "plGuiInt.h"

namespace platform {

// Outside the anonymous namespace: TDBGridPriv holds one, and a unity batch
// includes this file, where that would make TDBGridPriv's linkage unclear.
class TGridModel;

namespace {

// Memo types are blobs whose value and text the grid still reads; readRow skips every other blob.
bool isTextBlob(TFieldType aType) { return aType == ftMemo || aType == ftWideMemo || aType == ftFmtMemo; }

// Only decides the default alignment: buildColumns right-justifies columns of these types.
bool isNumeric(TFieldType aType) {
  switch (aType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftExtended:
    case ftSingle:
      return true;
    default:
      return false;
  }
}

}  // namespace

// State shared by the model, the delegate, the event filters and the link's callbacks, which all
// keep a raw pointer to it; TDBGrid owns it through dgPriv.
struct TDBGridPriv {
  // readRow fills both vectors: values follows fieldNames, texts follows shown.
  struct Row {
    TBookmark bookmark;
    std::vector<Variant> values;  // per field of the dataset
    std::vector<QString> texts;   // per shown column
  };

  TDBGrid* grid = nullptr;
  QPointer<QTableView> view;
  QPointer<TGridModel> model;
  TGuiDataLink* link = nullptr;
  // given holds the columns from AddColumn; buildColumns rebuilds shown from them, or from the
  // dataset's fields when given is empty.
  std::vector<TColumn> given;
  std::vector<TColumn> shown;
  std::vector<UnicodeString> fieldNames;
  // The loaded rows: a window of the dataset's records, in order. It starts
  // at the first record unless the current record was far from it, then it
  // grows at either end as the view scrolls there.
  std::deque<Row> rows;
  // By bookmark bytes: the row's place, counted from the window's first row
  // when base was 0 (rows put in front lower base).
  std::unordered_map<std::string, int> index;
  // Index entries never change once stored. fetchHead gives each row put in front the value
  // --base. Example: window A,B stored as 0,1; two earlier rows Z then Y get -1 and -2, base
  // becomes -2, and rowOf(A) = 0 - (-2) = 2, its place in Y,Z,A,B.
  int base = 0;
  // The bookmark's bytes as a string, so the map can hash it.
  static std::string key(const TBookmark& aBookmark) { return std::string(aBookmark.begin(), aBookmark.end()); }
  int rowOf(const TBookmark& aBookmark) const {
    const auto it = index.find(key(aBookmark));
    // -1 when the record is not in the loaded window.
    return it == index.end() ? -1 : it->second - base;
  }
  bool allLoaded = true;   // the window reaches the last record
  bool headLoaded = true;  // the window starts at the first record
  bool rowSelect = true;
  // Each Work value indexes pending, so at most one queued call of each kind waits at a time.
  enum Work { wRefresh, wLocate, wFetch, wFetchHead };
  bool pending[4] = {false, false, false, false};
  // syncing keeps the currentChanged handler from moving the dataset back. moving makes onChanged
  // only select a row instead of refreshing.
  bool syncing = false;  // the grid selects a row itself
  bool moving = false;   // the grid moves the dataset itself
  bool sizing = false;   // the grid sets its column widths itself
  bool userSized = false;  // the user has changed a column's width
  // A hidden grid sizes its columns when it shows: measuring every loaded
  // cell's text is most of a refill's cost, and nobody sees the widths.
  bool widthsStale = false;

  // Null without a link or while the link has no open dataset.
  TDataSet* dataSet() const { return link ? link->OpenDataSet() : nullptr; }
  void buildColumns();
  void clear();
  // Work runs after the current event: never inside a data event of the dataset.
  void schedule(Work aWork);
  void refresh();
  bool fetchPage();
  bool fetchHead();
  void loadAround();
  void readRow(TDataSet* aDataSet, Row& aRow) const;
  void syncSelection(bool aFetch);
  void selectRow(int aRow);
  void moveTo(int aRow);
  void recordChanged();
  void applyWidths();
  // Sizes the columns now, shown or not.
  void applyWidthsNow();
  void flushWidths() {
    if (widthsStale) applyWidthsNow();
  }
  // Linear, ASCII case-insensitive search; the first match wins, so FieldValue reads the first
  // field of that name.
  int fieldIndex(UnicodeStringView aName) const {
    for (std::size_t i = 0; i < fieldNames.size(); ++i)
      if (sameTextAscii(fieldNames[i], aName)) return static_cast<int>(i);
    return -1;
  }
  void paintCell(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const;
};

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines
// define them (1 to 21; text wants 4.5 or more).
double luminance(const QColor& aColor) {
  // Turns a 0..1 channel into linear light. Example: white has luminance 1 and black 0, so
  // contrast(white, black) = 1.05 / 0.05 = 21.
  auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(aColor.redF()) + 0.7152 * channel(aColor.greenF()) + 0.0722 * channel(aColor.blueF());
}

double contrast(const QColor& aOne, const QColor& aOther) {
  const double a = luminance(aOne), b = luminance(aOther);
  // Lighter over darker, so the ratio is at least 1 whatever the argument order.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Any alignment other than right or centre draws left-aligned.
Qt::Alignment cellAlign(TAlignment aAlignment) {
  switch (aAlignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

}  // namespace

// Keeps no data of its own: counts and texts come straight from the cache. TDBGridPriv calls the
// Begin/End/RowChanged wrappers around each cache change so the view sees it.
class TGridModel : public QAbstractTableModel {
 public:
  TGridModel(TDBGridPriv* aGrid, QObject* aParent) : QAbstractTableModel(aParent), gm(aGrid) {}
  int rowCount(const QModelIndex& aParent) const override {
    // A flat table: only the invisible root has rows.
    return aParent.isValid() ? 0 : static_cast<int>(gm->rows.size());
  }
  int columnCount(const QModelIndex& aParent) const override {
    return aParent.isValid() ? 0 : static_cast<int>(gm->shown.size());
  }
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    if (!aIndex.isValid()) return {};
    const auto r = static_cast<std::size_t>(aIndex.row());
    const auto c = static_cast<std::size_t>(aIndex.column());
    // Indices outside the cache give an empty value instead of reading past the vectors.
    if (r >= gm->rows.size() || c >= gm->shown.size()) return {};
    if (aRole == Qt::DisplayRole) return gm->rows[r].texts[c];
    if (aRole == Qt::TextAlignmentRole) return QVariant::fromValue(cellAlign(gm->shown[c].Alignment));
    return {};
  }
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override {
    if (aOrientation != Qt::Horizontal || aSection < 0 || aSection >= static_cast<int>(gm->shown.size())) return {};
    const TColumn& col = gm->shown[static_cast<std::size_t>(aSection)];
    if (aRole == Qt::DisplayRole) return toQ(col.Title);
    if (aRole == Qt::TextAlignmentRole) return QVariant::fromValue(cellAlign(col.TitleAlignment));
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& aIndex) const override {
    return aIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }
  // Lets the view ask for rows past the window's end. fetchMore only queues the read, so the
  // dataset is never walked inside the view's own call.
  bool canFetchMore(const QModelIndex& aParent) const override { return !aParent.isValid() && !gm->allLoaded; }
  void fetchMore(const QModelIndex& aParent) override {
    if (!aParent.isValid()) gm->schedule(TDBGridPriv::wFetch);
  }
  // A reset rebuilds the header's sections: no width the user chose.
  void BeginReset() {
    // Set before the reset, because rebuilding the header emits sectionResized, which must not
    // count as the user's drag.
    gm->sizing = true;
    beginResetModel();
  }
  void EndReset() {
    endResetModel();
    gm->sizing = false;
  }
  void BeginInsert(int aFirst, int aLast) { beginInsertRows(QModelIndex(), aFirst, aLast); }
  void EndInsert() { endInsertRows(); }
  void RowChanged(int aRow) {
    // std::max keeps the last column at 0 when no column is shown.
    emit dataChanged(index(aRow, 0), index(aRow, std::max(0, columnCount(QModelIndex()) - 1)));
  }

 private:
  TDBGridPriv* gm;
};

namespace {

// Sends every cell's painting to paintCell, so the cache and the draw-cell handler decide the
// look.
class TCellDelegate : public QStyledItemDelegate {
 public:
  TCellDelegate(const TDBGridPriv* aGrid, QObject* aParent) : QStyledItemDelegate(aParent), cd(aGrid) {}
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override {
    cd->paintCell(aPainter, aOption, aIndex);
  }

 private:
  const TDBGridPriv* cd;
};

// Reports mouse moves over the viewport as OnMouseMove calls, with a TShiftState built from keys
// and buttons; it never consumes the event.
class TGridMouseFilter : public QObject {
 public:
  TGridMouseFilter(TDBGrid* aGrid, QObject* aParent) : QObject(aParent), mf(aGrid) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::MouseMove && mf->OnMouseMove) {
      auto* e = static_cast<QMouseEvent*>(aEvent);
      QWidget* grid = mf->Priv().widget;
      // The event's position is relative to the viewport, so it is mapped into the grid widget's
      // coordinates, which include the header; without a widget it reports (0,0).
      const QPoint p = grid ? static_cast<QWidget*>(aObject)->mapTo(grid, e->position().toPoint()) : QPoint();
      TShiftState shift = 0;
      if (e->modifiers() & Qt::ShiftModifier) shift |= ssShift;
      if (e->modifiers() & Qt::AltModifier) shift |= ssAlt;
      if (e->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
      if (e->buttons() & Qt::LeftButton) shift |= ssLeft;
      if (e->buttons() & Qt::RightButton) shift |= ssRight;
      guiCall([&] { mf->OnMouseMove(mf, shift, p.x(), p.y()); });
    }
    return QObject::eventFilter(aObject, aEvent);
  }

 private:
  TDBGrid* mf;
};

// Sizes the columns again when the grid's view changes its width.
class TGridSizeFilter : public QObject {
 public:
  TGridSizeFilter(TDBGridPriv* aGrid, QObject* aParent) : QObject(aParent), sf(aGrid) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    // A resize sizes the columns now or marks them stale while hidden; Show sizes stale ones.
    if (aEvent->type() == QEvent::Resize) sf->applyWidths();
    if (aEvent->type() == QEvent::Show) sf->flushWidths();
    return QObject::eventFilter(aObject, aEvent);
  }
  // sizeStaleGridColumns finds a grid's state through its filter.
  TDBGridPriv* grid() const { return sf; }

 private:
  TDBGridPriv* sf;
};

QTableView* makeTable() {
  RequireApplication();
  return new QTableView();
}

}  // namespace

// ---------------------------------------------------------------------------

Variant TDrawCellArgs::FieldValue(UnicodeStringView aFieldName) const {
  // Row counts from the window's first loaded row. An out-of-range row or unknown field gives an
  // empty Variant, and so does a non-text blob, which readRow leaves empty.
  if (!dcGrid || Row < 0 || Row >= static_cast<int>(dcGrid->rows.size())) return {};
  const int i = dcGrid->fieldIndex(aFieldName);
  if (i < 0) return {};
  return dcGrid->rows[static_cast<std::size_t>(Row)].values[static_cast<std::size_t>(i)];
}

// Builds the args from the cache, lets OnDrawColumnCell change the colours, fixes unreadable text
// on a recoloured selection, then fills, frames and draws the elided text.
void TDBGridPriv::paintCell(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const {
  const auto r = static_cast<std::size_t>(aIndex.row());
  const auto c = static_cast<std::size_t>(aIndex.column());
  if (r >= rows.size() || c >= shown.size()) return;
  TDrawCellArgs args;
  args.dcGrid = this;
  args.Row = aIndex.row();
  args.Column = aIndex.column();
  args.ColumnInfo = &shown[c];
  args.Selected = (aOption.state & QStyle::State_Selected) != 0;
  args.Text = fromQ(rows[r].texts[c]);
  // Unless the handler changes them: a selected cell starts in the highlight colours, others in
  // the grid's colour and the column's font colour.
  args.BrushColor = args.Selected ? clHighlight : grid->Color();
  args.FontColor = args.Selected ? clHighlightText : shown[c].FontColor;
  if (grid->OnDrawColumnCell) guiCall([&] { grid->OnDrawColumnCell(grid, args); });
  QColor brush, pen, highlight;
  guiCall([&] {
    brush = toQColor(args.BrushColor);
    pen = toQColor(args.FontColor);
    highlight = toQColor(clHighlight);
  });
  // A handler that colours a selected cell leaves the selection's text
  // colour, which a light background would swallow: the text takes the
  // colour that reads on the background, and a frame marks the selection.
  const bool recoloured = args.Selected && brush != highlight;
  // The repair order: the column's own font colour if it reaches 4.5 against the brush, else black
  // or white, whichever contrasts more (black on a tie). Example: a handler paints a selected cell
  // a light colour while the pen keeps the highlight text colour; a ratio under 4.5 triggers the
  // fallback.
  if (recoloured && contrast(pen, brush) < 4.5) {
    const QColor plain = toQColor(shown[c].FontColor);
    pen = contrast(plain, brush) >= 4.5                              ? plain
          : contrast(Qt::black, brush) >= contrast(Qt::white, brush) ? QColor(Qt::black)
                                                                     : QColor(Qt::white);
  }
  aPainter->save();
  aPainter->fillRect(aOption.rect, brush);
  // A 2-pixel frame in the highlight colour. With row selection, top and bottom run along each
  // cell and only the first and last columns draw the sides, so the row gets one frame; in cell
  // mode each cell frames itself.
  if (recoloured) {
    const QRect box = aOption.rect;
    const int t = 2;
    aPainter->fillRect(QRect(box.left(), box.top(), box.width(), t), highlight);
    aPainter->fillRect(QRect(box.left(), box.bottom() + 1 - t, box.width(), t), highlight);
    if (!rowSelect || c == 0) aPainter->fillRect(QRect(box.left(), box.top(), t, box.height()), highlight);
    if (!rowSelect || c + 1 == shown.size())
      aPainter->fillRect(QRect(box.right() + 1 - t, box.top(), t, box.height()), highlight);
  }
  aPainter->setPen(pen);
  aPainter->setFont(aOption.font);
  // 3 pixels of padding each side; the text is cut with an ellipsis to that width.
  const QRect text = aOption.rect.adjusted(3, 0, -3, 0);
  aPainter->drawText(text, static_cast<int>(cellAlign(shown[c].Alignment)),
                     aOption.fontMetrics.elidedText(rows[r].texts[c], Qt::ElideRight, text.width()));
  aPainter->restore();
}

// fieldNames is reread from the dataset every time, so values always follow the current field
// list. Given columns are copied and an empty title takes the field's display name, or the field
// name when no dataset or field is found. Without given columns each visible field gets a column
// with the TColumn defaults.
void TDBGridPriv::buildColumns() {
  fieldNames.clear();
  TDataSet* ds = dataSet();
  if (ds)
    for (int i = 0; i < ds->FieldCount(); ++i) fieldNames.push_back(ds->Fields().Fields(i)->FieldName());
  if (!given.empty()) {
    shown = given;
    for (TColumn& col : shown)
      if (col.Title.empty()) {
        TField* f = ds ? ds->FindField(col.FieldName) : nullptr;
        col.Title = f ? f->DisplayName() : col.FieldName;
      }
    // Given columns show even without a dataset, titled by their field names.
    return;
  }
  shown.clear();
  if (!ds) return;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields().Fields(i);
    if (!f->Visible()) continue;
    TColumn col;
    col.FieldName = f->FieldName();
    col.Title = f->DisplayName();
    col.Alignment = isNumeric(f->DataType()) ? taRightJustify : taLeftJustify;
    shown.push_back(col);
  }
}

// The given widths, widened where the grid has room: first the columns
// whose title or loaded values would be cut, then all of them in
// proportion, so the columns fill the grid. Once the user has dragged a
// column's edge, the user's widths stay.
void TDBGridPriv::applyWidths() {
  // A hidden viewport only marks the widths stale; a Show event or sizeStaleGridColumns sizes them
  // later.
  if (view && !view->viewport()->isVisible()) {
    widthsStale = true;
    return;
  }
  applyWidthsNow();
}

// Example: two columns of 100 in a 300-wide viewport, so extra = 100. Column 0 needs 150 (short
// 50), column 1 fits. The share is min(1, 100/50) = 1, so column 0 gets 50: widths 150,100, extra
// 50. The rest splits by width over total 250: +30 and +20, giving 180,120. Flooring can leave a
// few pixels unused.
void TDBGridPriv::applyWidthsNow() {
  widthsStale = false;
  if (!view || userSized) return;
  const std::size_t n = shown.size();
  std::vector<int> widths(n);
  long long sum = 0;
  // Negative widths count as 0.
  for (std::size_t i = 0; i < n; ++i) sum += widths[i] = std::max(0, shown[i].Width);
  const int room = view->viewport()->width();

  // When the viewport is no wider than the given widths, they are kept as they are: columns are
  // never narrowed.
  if (n > 0 && room > sum) {
    const QFontMetrics titleMetrics(view->horizontalHeader()->font());
    const QFontMetrics cellMetrics(view->font());
    std::vector<int> short_(n, 0);
    long long shortSum = 0;
    // Only the first 1000 loaded rows are measured, to bound the cost.
    const std::size_t sample = std::min<std::size_t>(rows.size(), 1000);
    for (std::size_t i = 0; i < n; ++i) {
      int need = titleMetrics.horizontalAdvance(toQ(shown[i].Title)) + 16;
      for (std::size_t r = 0; r < sample; ++r)
        need = std::max(need, cellMetrics.horizontalAdvance(rows[r].texts[i]) + 8);
      short_[i] = std::max(0, need - widths[i]);
      shortSum += short_[i];
    }
    long long extra = room - sum;
    if (shortSum > 0) {
      // With too little room, each short column gets the same fraction of its shortfall, floored.
      const double share = std::min(1.0, static_cast<double>(extra) / static_cast<double>(shortSum));
      for (std::size_t i = 0; i < n; ++i) {
        const int add = static_cast<int>(std::floor(short_[i] * share));
        widths[i] += add;
        extra -= add;
      }
    }
    long long total = 0;
    for (int w : widths) total += w;
    // When all widths are 0, total is 0 and the leftover room stays unused.
    for (std::size_t i = 0; i < n && total > 0 && extra > 0; ++i) {
      const long long add = extra * widths[i] / total;
      widths[i] += static_cast<int>(add);
    }
  }
  // Keeps these resizes from marking userSized through sectionResized.
  sizing = true;
  for (std::size_t i = 0; i < n; ++i) view->setColumnWidth(static_cast<int>(i), widths[i]);
  sizing = false;
}

// Empties the cache without reading records. Both loaded flags are true, so canFetchMore is false
// until a refresh; columns are rebuilt for the current dataset.
void TDBGridPriv::clear() {
  if (!model) return;
  model->BeginReset();
  rows.clear();
  index.clear();
  base = 0;
  allLoaded = true;
  headLoaded = true;
  buildColumns();
  model->EndReset();
  applyWidths();
}

// A request of a kind already queued is dropped; without a view nothing is queued. The call is
// queued on the view, so it runs after the current event.
void TDBGridPriv::schedule(Work aWork) {
  if (pending[aWork] || !view) return;
  pending[aWork] = true;
  QMetaObject::invokeMethod(
      view,
      [this, aWork] {
        // Cleared before the work runs, so the work may queue the same kind again.
        pending[aWork] = false;
        guiCall([this, aWork] {
          switch (aWork) {
            case wRefresh:
              refresh();
              break;
            case wLocate:
              syncSelection(true);
              break;
            case wFetch:
              fetchPage();
              break;
            case wFetchHead:
              fetchHead();
              break;
          }
        });
      },
      Qt::QueuedConnection);
}

// Resets to an empty window, then loads the page around the current record and selects it.
// allLoaded is true only when there is no dataset.
void TDBGridPriv::refresh() {
  if (!model) return;
  TDataSet* ds = dataSet();
  model->BeginReset();
  rows.clear();
  index.clear();
  base = 0;
  allLoaded = ds == nullptr;
  headLoaded = true;
  buildColumns();
  model->EndReset();
  applyWidths();
  if (!ds) return;
  loadAround();
  syncSelection(true);
}

// Reloads the window as the page that ends at the current record (or starts
// at the first record when that is nearer), so a current record deep in the
// dataset never reads every record before it.
void TDBGridPriv::loadAround() {
  TDataSet* ds = dataSet();
  if (!model || !TDataSetScan::CanScan(ds)) return;
  std::vector<Row> page;
  bool head = false, tail = false;
  {
    // The cache is only replaced after this scope ends, so the model never resets during the walk.
    TDataSetScan scan(ds);
    for (int back = 0; back < TDBGrid::PageSize - 1; ++back) {
      ds->Prior();
      if (ds->Bof()) break;
    }
    head = ds->Bof();
    while (!ds->Eof() && static_cast<int>(page.size()) < TDBGrid::PageSize) {
      Row r;
      readRow(ds, r);
      page.push_back(std::move(r));
      ds->Next();
    }
    tail = ds->Eof();
  }
  model->BeginReset();
  rows.clear();
  index.clear();
  base = 0;
  // An empty page counts as reaching the first record, so no head fetch is queued.
  headLoaded = head || page.empty();
  allLoaded = tail;
  for (Row& r : page) {
    index[key(r.bookmark)] = static_cast<int>(rows.size());
    rows.push_back(std::move(r));
  }
  model->EndReset();
  applyWidths();
}

// Puts the page before the window's first row in front of it, keeping the
// rows in view where they were.
bool TDBGridPriv::fetchHead() {
  TDataSet* ds = dataSet();
  if (headLoaded || rows.empty() || !model || !TDataSetScan::CanScan(ds)) return false;
  std::vector<Row> page;
  {
    TDataSetScan scan(ds);
    ds->GotoBookmark(rows.front().bookmark);
    while (static_cast<int>(page.size()) < TDBGrid::PageSize) {
      ds->Prior();
      if (ds->Bof()) break;
      Row r;
      readRow(ds, r);
      page.push_back(std::move(r));
    }
    if (static_cast<int>(page.size()) < TDBGrid::PageSize) headLoaded = true;
  }
  if (page.empty()) return false;
  const int count = static_cast<int>(page.size());
  const int top = view ? view->rowAt(0) : -1;
  model->BeginInsert(0, count - 1);
  for (Row& r : page) {
    index[key(r.bookmark)] = --base;
    rows.push_front(std::move(r));
  }
  model->EndInsert();
  // Keeps the same records on screen. Example: top row 0 and 200 rows inserted scrolls to row 200;
  // an invalid rowAt (-1) counts as 0.
  if (view) view->scrollTo(model->index(std::max(top, 0) + count, 0), QAbstractItemView::PositionAtTop);
  return true;
}

// Looks up each field by name for every row. NULL stores Variant::null; non-text blobs keep an
// empty Variant. Missing, NULL and non-text-blob cells get an empty text, and OnGetCellText is
// never asked for them.
void TDBGridPriv::readRow(TDataSet* aDataSet, Row& aRow) const {
  aRow.bookmark = aDataSet->GetBookmark();
  aRow.values.assign(fieldNames.size(), Variant());
  for (std::size_t i = 0; i < fieldNames.size(); ++i) {
    TField* f = aDataSet->FindField(fieldNames[i]);
    if (!f) continue;
    if (f->IsNull())
      aRow.values[i] = Variant::null();
    else if (!f->IsBlob() || isTextBlob(f->DataType()))
      aRow.values[i] = f->AsVariant();
  }
  aRow.texts.assign(shown.size(), QString());
  for (std::size_t c = 0; c < shown.size(); ++c) {
    TField* f = aDataSet->FindField(shown[c].FieldName);
    if (!f || f->IsNull() || (f->IsBlob() && !isTextBlob(f->DataType()))) continue;
    UnicodeString text = f->AsString();
    // The handler gets the field's value and may replace the text before it is cached.
    if (grid->OnGetCellText) guiCall([&] { grid->OnGetCellText(grid, shown[c], f->AsVariant(), text); });
    aRow.texts[c] = toQ(text);
  }
}

// Appends the next page after the window's last row, or from the first record when the window is
// empty. Reaching Eof marks allLoaded.
bool TDBGridPriv::fetchPage() {
  TDataSet* ds = dataSet();
  if (allLoaded || !model || !TDataSetScan::CanScan(ds)) return false;
  std::vector<Row> page;
  {
    TDataSetScan scan(ds);
    if (rows.empty()) {
      ds->First();
    } else {
      ds->GotoBookmark(rows.back().bookmark);
      ds->Next();
    }
    while (!ds->Eof() && static_cast<int>(page.size()) < TDBGrid::PageSize) {
      Row r;
      readRow(ds, r);
      page.push_back(std::move(r));
      ds->Next();
    }
    if (ds->Eof()) allLoaded = true;
  }
  if (page.empty()) return false;
  const int first = static_cast<int>(rows.size());
  model->BeginInsert(first, first + static_cast<int>(page.size()) - 1);
  for (Row& r : page) {
    // Numbered base + place, matching what rowOf subtracts.
    index[key(r.bookmark)] = base + static_cast<int>(rows.size());
    rows.push_back(std::move(r));
  }
  model->EndInsert();
  return true;
}

// aFetch is false when called from a data event, where the dataset must not be walked: a record
// outside the window then queues wLocate, which calls back with aFetch true.
void TDBGridPriv::syncSelection(bool aFetch) {
  TDataSet* ds = dataSet();
  if (!ds || !view) return;
  const TBookmark bm = ds->GetBookmark();
  if (bm.empty()) return;
  int row = rowOf(bm);
  // Just past the window's end: one more page; farther: the page ending at it.
  if (row < 0 && aFetch && !allLoaded && fetchPage()) row = rowOf(bm);
  // With both ends loaded, a missing record means no row to select, so nothing changes.
  if (row < 0 && aFetch && (!allLoaded || !headLoaded)) {
    loadAround();
    row = rowOf(bm);
  }
  if (row >= 0)
    selectRow(row);
  else if (!aFetch && (!allLoaded || !headLoaded))
    schedule(wLocate);
}

// Keeps the current column, clamped to the last one. syncing stops currentChanged from moving the
// dataset back.
void TDBGridPriv::selectRow(int aRow) {
  if (!view || !model) return;
  const int column = std::max(0, view->currentIndex().column());
  const QModelIndex idx = model->index(aRow, std::min(column, std::max(0, model->columnCount(QModelIndex()) - 1)));
  if (!idx.isValid()) return;
  syncing = true;
  view->selectionModel()->setCurrentIndex(
      idx, QItemSelectionModel::ClearAndSelect | (rowSelect ? QItemSelectionModel::Rows : QItemSelectionModel::NoUpdate));
  if (!rowSelect) view->selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect);
  view->scrollTo(idx);
  syncing = false;
}

// Skips the move when the dataset is already on that record, so no needless data event is raised.
// moving is restored even when GotoBookmark throws, and the exception is rethrown.
void TDBGridPriv::moveTo(int aRow) {
  TDataSet* ds = dataSet();
  if (!ds || aRow < 0 || aRow >= static_cast<int>(rows.size())) return;
  if (ds->GetBookmark() == rows[static_cast<std::size_t>(aRow)].bookmark) return;
  moving = true;
  try {
    ds->GotoBookmark(rows[static_cast<std::size_t>(aRow)].bookmark);
  } catch (...) {
    moving = false;
    throw;
  }
  moving = false;
}

// Rereads the current record's row in place when it is loaded; a record outside the window is
// ignored.
void TDBGridPriv::recordChanged() {
  TDataSet* ds = dataSet();
  if (!ds || !model) return;
  const int row = rowOf(ds->GetBookmark());
  if (row < 0) return;
  readRow(ds, rows[static_cast<std::size_t>(row)]);
  model->RowChanged(row);
}

// Finds grids under aRoot (and aRoot itself) by their TGridSizeFilter child and sizes any stale
// columns.
void sizeStaleGridColumns(QWidget* aRoot) {
  if (!aRoot) return;
  QList<QTableView*> views = aRoot->findChildren<QTableView*>();
  if (auto* own = qobject_cast<QTableView*>(aRoot)) views.push_back(own);
  for (QTableView* v : views)
    for (QObject* child : v->children())
      if (auto* filter = dynamic_cast<TGridSizeFilter*>(child)) filter->grid()->flushWidths();
}

// ---------------------------------------------------------------------------

PL_CLASS_INFO_IMPL(TDBGrid, TControl, "TDBGrid", &factoryFor<TDBGrid>)

TDBGrid::TDBGrid(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeTable())) {
  // The table widget is already made by the base constructor; the priv state and model are
  // attached to it here.
  dgPriv = std::make_unique<TDBGridPriv>();
  TDBGridPriv& p = *dgPriv;
  p.grid = this;
  auto* view = static_cast<QTableView*>(Priv().widget.data());
  p.view = view;
  // Model, delegate and filters are children of the view and keep raw pointers to p, as do the
  // lambdas below.
  p.model = new TGridModel(&p, view);
  view->setModel(p.model);
  view->setItemDelegate(new TCellDelegate(&p, view));
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->verticalHeader()->hide();
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view->horizontalHeader()->setHighlightSections(false);
  view->setWordWrap(false);
  view->viewport()->setMouseTracking(true);
  view->viewport()->installEventFilter(new TGridMouseFilter(this, view));
  view->viewport()->installEventFilter(new TGridSizeFilter(&p, view));
  // Any resize outside sizing counts as the user's. The shown code never clears userSized, so
  // applyWidthsNow stops changing widths from then on.
  QObject::connect(view->horizontalHeader(), &QHeaderView::sectionResized, view, [&p](int, int, int) {
    if (!p.sizing) p.userSized = true;
  });
  // Moving the current cell by click or key moves the dataset to that row.
  QObject::connect(view->selectionModel(), &QItemSelectionModel::currentChanged, view,
                   [&p](const QModelIndex& aCurrent, const QModelIndex&) {
                     if (p.syncing || !aCurrent.isValid()) return;
                     guiCall([&p, row = aCurrent.row()] { p.moveTo(row); });
                   });
  // Scrolled to the window's top while earlier records are not loaded yet.
  QObject::connect(view->verticalScrollBar(), &QScrollBar::valueChanged, view, [&p](int aValue) {
    if (!p.headLoaded && !p.rows.empty() && p.view && aValue == p.view->verticalScrollBar()->minimum())
      p.schedule(TDBGridPriv::wFetchHead);
  });
  SetColor(clWindow);

  p.link = platform::create<TGuiDataLink>();
  TGuiDataLink& link = *p.link;
  // A close empties the grid at once; an open queues a refresh.
  link.onActive = [&p] {
    p.clear();
    if (p.link->Open()) p.schedule(TDBGridPriv::wRefresh);
  };
  // Events raised by the grid's own scans are ignored. A change caused by moveTo only selects the
  // row; any other change queues a full refresh.
  link.onChanged = [&p] {
    TDataSet* ds = p.link->DataSet();
    if (guiScanning(ds)) return;
    if (p.moving)
      p.syncSelection(false);
    else
      p.schedule(TDBGridPriv::wRefresh);
  };
  // Selects the new record's row, queueing a locate when it is not loaded.
  link.onScrolled = [&p] {
    if (!guiScanning(p.link->DataSet())) p.syncSelection(false);
  };
  // A new field layout rebuilds the columns now and reloads the rows later.
  link.onLayout = [&p] {
    if (guiScanning(p.link->DataSet())) return;
    p.clear();
    p.schedule(TDBGridPriv::wRefresh);
  };
  // A field change rereads only the current record's row.
  link.onRecord = [&p](TField*) {
    if (!guiScanning(p.link->DataSet())) p.recordChanged();
  };
}

// Callbacks are dropped first so no link event reaches the lambdas holding p while the link is
// freed.
TDBGrid::~TDBGrid() {
  dgPriv->link->DropCallbacks();
  TObject::free(dgPriv->link);
}

TDataSource* TDBGrid::DataSource() const { return dgPriv->link->DataSource(); }

// Empties the grid at once; rows load after the current event when a dataset is open.
void TDBGrid::SetDataSource(TDataSource* aSource) {
  dgPriv->link->SetDataSource(aSource);
  dgPriv->clear();
  if (dgPriv->dataSet()) dgPriv->schedule(TDBGridPriv::wRefresh);
}

// Any given column replaces the automatic ones; each change clears and reloads.
void TDBGrid::AddColumn(const TColumn& aColumn) {
  dgPriv->given.push_back(aColumn);
  dgPriv->clear();
  if (dgPriv->dataSet()) dgPriv->schedule(TDBGridPriv::wRefresh);
}

void TDBGrid::ClearColumns() {
  dgPriv->given.clear();
  dgPriv->clear();
  if (dgPriv->dataSet()) dgPriv->schedule(TDBGridPriv::wRefresh);
}

int TDBGrid::ColumnCount() const { return static_cast<int>(dgPriv->shown.size()); }

// at() throws std::out_of_range for a bad index.
const TColumn& TDBGrid::Columns(int aIndex) const { return dgPriv->shown.at(static_cast<std::size_t>(aIndex)); }

// Also changes how paintCell frames a recoloured selection and how selectRow selects.
void TDBGrid::SetRowSelect(bool aValue) {
  dgPriv->rowSelect = aValue;
  if (QTableView* v = dgPriv->view)
    v->setSelectionBehavior(aValue ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void TDBGrid::ApplyColors() {
  QTableView* v = dgPriv->view;
  if (!v) return;
  QPalette p = v->palette();
  p.setColor(QPalette::Base, toQColor(Color()));
  p.setColor(QPalette::Text, toQColor(Font().Color));
  v->setPalette(p);
  // Row height is the font's height plus 4 pixels.
  v->verticalHeader()->setDefaultSectionSize(QFontMetrics(v->font()).height() + 4);
}

int TDBGrid::LoadedRowCount() const { return static_cast<int>(dgPriv->rows.size()); }
// True only when the window reaches both the first and the last record.
bool TDBGrid::AllRowsLoaded() const { return dgPriv->allLoaded && dgPriv->headLoaded; }

int TDBGrid::SelectedRow() const {
  QTableView* v = dgPriv->view;
  if (!v) return -1;
  const QModelIndex i = v->currentIndex();
  return i.isValid() ? i.row() : -1;
}

// Rows count from the window's first loaded row, so a head fetch shifts them.
UnicodeString TDBGrid::CellText(int aRow, int aColumn) const {
  if (aRow < 0 || aRow >= LoadedRowCount() || aColumn < 0 || aColumn >= ColumnCount()) return {};
  return fromQ(dgPriv->rows[static_cast<std::size_t>(aRow)].texts[static_cast<std::size_t>(aColumn)]);
}

// visualRect is in viewport coordinates and is mapped into the view's; an invalid rectangle gives
// an empty TRect.
TRect TDBGrid::CellRect(int aRow, int aColumn) const {
  QTableView* v = dgPriv->view;
  if (!v || !dgPriv->model) return {};
  const QRect r = v->visualRect(dgPriv->model->index(aRow, aColumn));
  if (!r.isValid()) return {};
  const QPoint p = v->viewport()->mapTo(v, r.topLeft());
  return TRect{p.x(), p.y(), p.x() + r.width(), p.y() + r.height()};
}

}  // namespace platform
