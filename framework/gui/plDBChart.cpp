#include "plDBChart.h"

#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QMouseEvent>
#include <QtCharts/QBarSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "plGuiInt.h"

namespace platform {

struct TDBChartPriv {
  TDBChart* chart = nullptr;
  QPointer<QChartView> view;
  TChartAxis left{this, akLeft};
  TChartAxis right{this, akRight};
  TChartAxis bottom{this, akBottom};
  std::vector<TChartSeries*> series;  // not owned
  UnicodeString title;
  bool allowZoom = false;
  bool allowPan = false;
  bool zoomed = false;
  double zoomMin = 0, zoomMax = 0;
  QPointer<QValueAxis> xAxis;
  // The vertical axes with the ranges they show, before any margin.
  struct YAxis {
    QPointer<QValueAxis> axis;
    double lo = 0, hi = 1;
    bool padded = false;
  };
  YAxis yLeft, yRight;
  // The bottom axis's labels by x, when the series carry them.
  std::vector<std::pair<double, QString>> categories;
  bool adjusting = false;
  // A layout ran inside the fitting (see adjust).
  bool relayout = false;
  // Setters and new points only mark the chart stale: it is built again
  // once, at the next turn of the event loop while shown, or when it
  // shows, so a burst of changes costs one build.
  bool stale = false;
  bool queued = false;
  int builds = 0;
  QObject context;  // the pending build dies with it
  // The title as last fitted: the text, the width and the font it was
  // broken for, and the lines made. Fitting measures the text once per
  // character, and the chart is built again at every change of its data.
  struct FittedTitle {
    QString text;
    int width = -1;
    QFont font;
    QString html;
  } fitted;

  QChart* qchart() const { return view ? view->chart() : nullptr; }
  void invalidate();
  // Builds a stale chart now (shown or not).
  void flush() {
    if (stale) rebuild();
  }
  void rebuild();
  // The x range without zoom: fixed, or the data's.
  std::pair<double, double> fullX() const;
  std::pair<double, double> autoY(TVertAxis aAxis) const;
  std::pair<double, double> visibleX() const { return zoomed ? std::make_pair(zoomMin, zoomMax) : fullX(); }
  void setVisibleX(double aMin, double aMax) {
    if (!(aMax > aMin)) return;
    zoomed = true;
    zoomMin = aMin;
    zoomMax = aMax;
    setXRange(aMin, aMax);
  }
  void undoZoom() {
    zoomed = false;
    if (stale) return;  // the build shows the whole range
    const auto [lo, hi] = fullX();
    setXRange(lo, hi);
  }
  // Shows the x range aMin to aMax with a margin for whole markers at its
  // ends, and of the labels only as many as can stand apart: Qt would cut
  // crowded labels down to an ellipsis, and draws the labels of categories
  // outside the range at the axis's end, all on top of each other.
  void setXRange(double aMin, double aMax);
  void setYRange(YAxis& aAxis);
  // Fits what depends on the plot's size: margins, labels, marks, title.
  void adjust();
  // Pixels kept free inside the plot's edges: half the largest marker or pen.
  int edgePixels() const;
  double plotWidth() const;
  double plotHeight() const;
  void fitTitle();
  void fitMarks(double aUnitPixels);
  bool hasLabels() const {
    for (const TChartSeries* s : series)
      for (const TChartSeries::Point& p : s->Points())
        if (!p.label.empty()) return true;
    return false;
  }
};

namespace {

class TChartView : public QChartView {
 public:
  TChartView() : QChartView(new QChart()) {
    setRenderHint(QPainter::Antialiasing);
    chart()->legend()->hide();
    chart()->setAnimationOptions(QChart::NoAnimation);
  }
  TDBChartPriv* owner = nullptr;

 protected:
  // Built from the event loop, before the paint the showing asks for: the
  // chart deletes a removed axis's grid, labels and title later, and only
  // the event loop does that for changes made outside its events.
  void showEvent(QShowEvent* aEvent) override {
    if (owner && owner->stale) owner->invalidate();
    QChartView::showEvent(aEvent);
  }
  void mousePressEvent(QMouseEvent* aEvent) override {
    if (owner) owner->flush();
    if (owner && ((aEvent->button() == Qt::LeftButton && owner->allowZoom) ||
                  (aEvent->button() == Qt::RightButton && owner->allowPan))) {
      cvButton = aEvent->button();
      cvPress = aEvent->position();
      cvStart = owner->visibleX();
      cvDrawn = owner->xAxis ? std::make_pair(owner->xAxis->min(), owner->xAxis->max()) : cvStart;
      aEvent->accept();
      return;
    }
    QChartView::mousePressEvent(aEvent);
  }
  void mouseMoveEvent(QMouseEvent* aEvent) override {
    if (owner && cvButton == Qt::RightButton) {
      const double width = chart()->plotArea().width();
      if (width > 0) {
        const double span = cvDrawn.second - cvDrawn.first;
        double shift = -(aEvent->position().x() - cvPress.x()) / width * span;
        if (owner->bottom.Inverted()) shift = -shift;
        owner->setVisibleX(cvStart.first + shift, cvStart.second + shift);
      }
      aEvent->accept();
      return;
    }
    QChartView::mouseMoveEvent(aEvent);
  }
  void mouseReleaseEvent(QMouseEvent* aEvent) override {
    if (owner && cvButton == Qt::LeftButton && aEvent->button() == Qt::LeftButton) {
      cvButton = Qt::NoButton;
      const double dx = aEvent->position().x() - cvPress.x();
      if (dx > 3) {
        const double a = valueAt(cvPress.x()), b = valueAt(aEvent->position().x());
        owner->setVisibleX(std::min(a, b), std::max(a, b));
      } else if (dx < -3) {
        owner->undoZoom();
      }
      aEvent->accept();
      return;
    }
    if (cvButton == Qt::RightButton && aEvent->button() == Qt::RightButton) {
      cvButton = Qt::NoButton;
      aEvent->accept();
      return;
    }
    QChartView::mouseReleaseEvent(aEvent);
  }

 private:
  double valueAt(double aX) const {
    const QRectF plot = chart()->plotArea();
    const auto [lo, hi] = cvDrawn;
    double ratio = plot.width() > 0 ? (aX - plot.left()) / plot.width() : 0;
    ratio = std::clamp(ratio, 0.0, 1.0);
    if (owner->bottom.Inverted()) ratio = 1 - ratio;
    return lo + ratio * (hi - lo);
  }
  Qt::MouseButton cvButton = Qt::NoButton;
  QPointF cvPress;
  std::pair<double, double> cvStart;  // the range as the chart reports it
  std::pair<double, double> cvDrawn;  // and as drawn, with its margins
};

QChartView* makeChartView() {
  RequireApplication();
  return new TChartView();
}

// Numbers and dates: a compact Latin face keeps one label per step of a
// 23-step axis from being elided.
QFont axisLabelFont() {
  QFont labels(QStringLiteral("DejaVu Sans"));
  labels.setPixelSize(11);
  return labels;
}

// Axis titles ("(分)", "正解率（％）"): the CJK face at a pixel size, so that
// neither a fallback face nor the screen's resolution makes a title taller
// than the room the axis keeps for it (which cuts it to "(…").
QFont axisTitleFont() {
  QFont title(toQ(kCjkFontFamily));
  title.setPixelSize(12);
  return title;
}

// True when the axis keeps a margin at its ends: a fixed range with a fixed
// step, whose labels stay on the steps however far the range reaches.
bool padsEnds(const TChartAxis& aSettings) { return !aSettings.Automatic() && aSettings.Increment() > 0; }

void configure(QValueAxis* aAxis, const TChartAxis& aSettings, double aMin, double aMax) {
  aAxis->setRange(aMin, aMax);
  aAxis->setLabelsFont(axisLabelFont());
  if (aSettings.Automatic() && !qobject_cast<QCategoryAxis*>(aAxis)) aAxis->applyNiceNumbers();
  aAxis->setReverse(aSettings.Inverted());
  aAxis->setLabelsAngle(-aSettings.LabelsAngle());
  aAxis->setTitleText(toQ(aSettings.Title()));
  aAxis->setTitleFont(axisTitleFont());
  aAxis->setTitleBrush(toQColor(aSettings.TitleColor()));
  aAxis->setLabelFormat(QStringLiteral("%g"));
  if (aSettings.Increment() > 0 && !qobject_cast<QCategoryAxis*>(aAxis)) {
    const double steps = (aMax - aMin) / aSettings.Increment();
    if (!padsEnds(aSettings) && std::abs(steps - std::round(steps)) < 1e-9 && steps <= 200) {
      aAxis->setTickCount(static_cast<int>(std::round(steps)) + 1);
    } else {
      aAxis->setTickType(QValueAxis::TicksDynamic);
      aAxis->setTickAnchor(aMin);
      aAxis->setTickInterval(aSettings.Increment());
    }
  }
}

// The room one label takes along a horizontal axis, turned by aDegrees.
double labelExtent(const QFontMetrics& aMetrics, const QString& aText, int aDegrees) {
  const double turn = aDegrees * 3.14159265358979323846 / 180.0;
  return std::abs(std::cos(turn)) * aMetrics.horizontalAdvance(aText) + std::abs(std::sin(turn)) * aMetrics.height();
}

// Japanese text breaks between any two characters, but not before closing
// punctuation.
bool breaksBefore(QChar aChar) {
  static const QString kNoBreakBefore = QStringLiteral("、。，．）)」』】〕・：:！!？?ー～");
  return !kNoBreakBefore.contains(aChar);
}

}  // namespace

std::pair<double, double> TDBChartPriv::fullX() const {
  if (!bottom.Automatic()) return {bottom.axMinimum, bottom.axMaximum};
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const TChartSeries* s : series)
    for (const TChartSeries::Point& p : s->Points()) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
  if (!std::isfinite(lo)) return {0, 1};
  if (hasLabels()) return {lo - 0.5, hi + 0.5};
  if (hi == lo) return {lo - 1, hi + 1};
  return {lo, hi};
}

std::pair<double, double> TDBChartPriv::autoY(TVertAxis aAxis) const {
  double lo = 0, hi = -std::numeric_limits<double>::infinity();
  for (const TChartSeries* s : series) {
    if (s->VertAxis() != aBothVertAxis && s->VertAxis() != aAxis) continue;
    for (const TChartSeries::Point& p : s->Points()) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
  }
  if (!std::isfinite(hi) || hi <= lo) hi = lo + 1;
  return {lo, hi + (hi - lo) * 0.05};
}

int TDBChartPriv::edgePixels() const {
  int half = 1;
  for (const TChartSeries* s : series) {
    if (const auto* points = objectAs<TPointSeries>(const_cast<TChartSeries*>(s)))
      half = std::max(half, (points->PointerSize() + 1) / 2);
    if (const auto* line = objectAs<TLineSeries>(const_cast<TChartSeries*>(s))) {
      half = std::max(half, (line->PenWidth() + 1) / 2);
      if (line->PointerVisible()) half = std::max(half, (line->PointerSize() + 1) / 2);
    }
  }
  return half + 2;
}

double TDBChartPriv::plotWidth() const {
  QChart* c = qchart();
  if (c && c->plotArea().width() > 1) return c->plotArea().width();
  return view ? std::max(1.0, view->width() * 0.8) : 1.0;
}

double TDBChartPriv::plotHeight() const {
  QChart* c = qchart();
  if (c && c->plotArea().height() > 1) return c->plotArea().height();
  return view ? std::max(1.0, view->height() * 0.8) : 1.0;
}

void TDBChartPriv::setXRange(double aMin, double aMax) {
  if (!xAxis) return;
  const double pixels = plotWidth();
  const double unit = pixels / std::max(aMax - aMin, 1e-9);  // pixels per x unit, before the margin
  if (auto* cat = qobject_cast<QCategoryAxis*>(xAxis.data())) {
    // Every step-th label, counted from the first, so a label keeps its
    // place while the range pans. Qt gives each shown label an equal share
    // of the axis, less padding, and cuts a label that needs more.
    const QFontMetrics metrics(cat->labelsFont());
    double widest = 0;
    std::size_t inRange = 0;
    for (const auto& [pos, text] : categories) {
      widest = std::max(widest, labelExtent(metrics, text, bottom.LabelsAngle()));
      if (pos >= aMin && pos <= aMax) ++inRange;
    }
    const double need = widest + 20;
    std::size_t step = 1;
    while (step < inRange && pixels / static_cast<double>((inRange + step - 1) / step + 1) < need) ++step;
    for (const QString& label : cat->categoriesLabels()) cat->remove(label);
    for (std::size_t i = 0; i < categories.size(); i += step) {
      const auto& [pos, text] = categories[i];
      if (pos >= aMin && pos <= aMax) cat->append(text, pos);
    }
  }
  // An automatic axis without labels keeps its round numbers.
  const bool padded = qobject_cast<QCategoryAxis*>(xAxis.data()) || padsEnds(bottom);
  const double margin = padded ? edgePixels() / std::max(unit, 1e-9) : 0.0;
  xAxis->setRange(aMin - margin, aMax + margin);
  fitMarks(pixels / (aMax - aMin + 2 * margin));
}

void TDBChartPriv::setYRange(YAxis& aAxis) {
  if (!aAxis.axis) return;
  double margin = 0;
  if (aAxis.padded) margin = edgePixels() * (aAxis.hi - aAxis.lo) / std::max(1.0, plotHeight() - 2.0 * edgePixels());
  aAxis.axis->setRange(aAxis.lo - margin, aAxis.hi + margin);
}

// Bar marks show when each stands over its bar without touching the next.
void TDBChartPriv::fitMarks(double aUnitPixels) {
  QChart* c = qchart();
  if (!c) return;
  for (QAbstractSeries* q : c->series()) {
    auto* bars = qobject_cast<QBarSeries*>(q);
    if (!bars || !bars->property("marks").toBool()) continue;
    double widest = 0;
    for (QBarSet* set : bars->barSets()) {
      const QFontMetrics metrics(set->labelFont());
      for (int i = 0; i < set->count(); ++i)
        widest = std::max<double>(widest, metrics.horizontalAdvance(QString::number(set->at(i))));
    }
    bars->setLabelsVisible(widest + 4 <= aUnitPixels);
  }
}

void TDBChartPriv::fitTitle() {
  QChart* c = qchart();
  if (!c || !view) return;
  const QString text = toQ(title);
  if (text.isEmpty()) {
    c->setTitle(QString());  // no line kept for it
    return;
  }
  const QFont font = c->titleFont();
  // The chart's width less its margins, the frame's and the text's own.
  const QMarginsF margins = c->margins();
  const int width = std::max(40, static_cast<int>(view->width() - margins.left() - margins.right()) - 64);
  if (fitted.width == width && fitted.text == text && fitted.font == font) {
    if (c->title() != fitted.html) c->setTitle(fitted.html);
    return;
  }
  fitted = {text, width, font, {}};
  const QFontMetrics metrics(font);
  // Kept as written: HTML would fold the wide space (U+3000) into a blank.
  auto html = [](const QStringList& aLines) {
    return QStringLiteral("<div style=\"white-space:pre\">") + aLines.join(QStringLiteral("<br>")) +
           QStringLiteral("</div>");
  };
  if (metrics.horizontalAdvance(text) <= width) {
    fitted.html = html({text.toHtmlEscaped()});
    c->setTitle(fitted.html);
    return;
  }
  // A title wider than the chart goes on as many lines as it needs.
  QStringList lines;
  QString line;
  for (const QChar ch : text) {
    if (!line.isEmpty() && metrics.horizontalAdvance(line + ch) > width && breaksBefore(ch)) {
      lines << line.toHtmlEscaped();
      line.clear();
    }
    line += ch;
  }
  if (!line.isEmpty()) lines << line.toHtmlEscaped();
  fitted.html = html(lines);
  c->setTitle(fitted.html);
}

void TDBChartPriv::adjust() {
  // A stale chart is fitted when it is built.
  if (stale || !qchart()) return;
  if (adjusting) {
    // The fitting's changes laid the chart out again inside the layout that
    // asked for it, for the chart's size before that layout: lay it out
    // once more when this fitting is done.
    relayout = true;
    return;
  }
  adjusting = true;
  fitTitle();
  const auto [lo, hi] = visibleX();
  setXRange(lo, hi);
  setYRange(yLeft);
  setYRange(yRight);
  adjusting = false;
  if (std::exchange(relayout, false))
    if (QGraphicsLayout* layout = qchart()->layout()) layout->invalidate();
}

void TDBChartPriv::invalidate() {
  stale = true;
  if (queued || !view) return;
  queued = true;
  QMetaObject::invokeMethod(
      &context,
      [this] {
        queued = false;
        // A hidden chart waits until it shows, and a chart whose series
        // refill after this until their refill has marked it again.
        const bool refilling =
            std::any_of(series.begin(), series.end(), [](const TChartSeries* s) { return s->csPending; });
        if (view && view->isVisible() && !refilling) guiCall([this] { flush(); });
      },
      Qt::QueuedConnection);
}

void TDBChartPriv::rebuild() {
  QChart* c = qchart();
  if (!c) return;
  stale = false;
  ++builds;
  c->removeAllSeries();
  for (QAbstractAxis* a : c->axes()) {
    c->removeAxis(a);
    delete a;
  }
  fitTitle();

  // Bottom axis: labels at their x when the series carry them.
  QValueAxis* x;
  categories.clear();
  if (hasLabels()) {
    auto* cat = new QCategoryAxis();
    cat->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    std::vector<std::pair<double, UnicodeString>> labels;
    for (const TChartSeries* s : series)
      for (const TChartSeries::Point& p : s->Points())
        if (!p.label.empty()) labels.emplace_back(p.x, p.label);
    std::stable_sort(labels.begin(), labels.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList seen;
    double last = -std::numeric_limits<double>::infinity();
    for (const auto& [pos, text] : labels) {
      const QString t = toQ(text);
      if (pos <= last || seen.contains(t)) continue;
      categories.emplace_back(pos, t);
      seen << t;
      last = pos;
    }
    x = cat;
  } else {
    x = new QValueAxis();
  }
  const auto [xlo, xhi] = visibleX();
  configure(x, bottom, xlo, xhi);
  x->setVisible(bottom.axVisible);
  c->addAxis(x, Qt::AlignBottom);
  xAxis = x;

  auto yRange = [this](const TChartAxis& aAxis, TVertAxis aWhich) {
    return aAxis.Automatic() ? autoY(aWhich) : std::make_pair(aAxis.axMinimum, aAxis.axMaximum);
  };
  auto* y = new QValueAxis();
  const auto [ylo, yhi] = yRange(left, aLeftAxis);
  configure(y, left, ylo, yhi);
  y->setVisible(left.axVisible);
  c->addAxis(y, Qt::AlignLeft);
  yLeft = YAxis{y, y->min(), y->max(), padsEnds(left)};
  yRight = YAxis{};

  bool wantRight = !right.Title().empty();
  for (const TChartSeries* s : series) wantRight = wantRight || s->VertAxis() != aLeftAxis;
  QValueAxis* r = nullptr;
  if (wantRight) {
    r = new QValueAxis();
    bool onlyBoth = true;
    for (const TChartSeries* s : series) onlyBoth = onlyBoth && s->VertAxis() != aRightAxis;
    if (right.Automatic() && onlyBoth) {
      // A right axis that only repeats the left one shows the same scale.
      configure(r, left, ylo, yhi);
      r->setRange(y->min(), y->max());
      r->setTitleText(toQ(right.Title()));
      r->setTitleBrush(toQColor(right.TitleColor()));
      yRight = YAxis{r, y->min(), y->max(), padsEnds(left)};
    } else {
      const auto [rlo, rhi] = yRange(right, aRightAxis);
      configure(r, right, rlo, rhi);
      yRight = YAxis{r, r->min(), r->max(), padsEnds(right)};
    }
    r->setVisible(right.axVisible);
    c->addAxis(r, Qt::AlignRight);
  }

  for (TChartSeries* s : series) {
    const QColor color = toQColor(s->Color());
    QAbstractSeries* q = nullptr;
    if (auto* bars = objectAs<TBarSeries>(s)) {
      auto* set = new QBarSet(toQ(s->Title()));
      set->setColor(color);
      set->setBorderColor(color.darker(130));
      set->setLabelColor(Qt::black);
      const double scale = bars->MarksDecimals() >= 0 ? std::pow(10.0, bars->MarksDecimals()) : 0.0;
      for (const TChartSeries::Point& p : s->Points())
        set->append(scale > 0 && std::isfinite(p.y) ? std::round(p.y * scale) / scale : p.y);
      auto* b = new QBarSeries();
      b->append(set);
      b->setBarWidth(bars->BarWidthPercent() / 100.0);
      b->setProperty("marks", bars->MarksVisible());
      b->setLabelsVisible(bars->MarksVisible());
      b->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
      b->setLabelsFormat(QStringLiteral("@value"));
      q = b;
    } else if (auto* points = objectAs<TPointSeries>(s)) {
      auto* sc = new QScatterSeries();
      sc->setMarkerShape(points->PointerStyle() == psDiamond  ? QScatterSeries::MarkerShapeRotatedRectangle
                         : points->PointerStyle() == psCircle ? QScatterSeries::MarkerShapeCircle
                                                              : QScatterSeries::MarkerShapeRectangle);
      sc->setMarkerSize(points->PointerSize());
      sc->setColor(color);
      sc->setBorderColor(color);
      for (const TChartSeries::Point& p : s->Points()) sc->append(p.x, p.y);
      q = sc;
    } else if (auto* line = objectAs<TLineSeries>(s)) {
      auto* l = new QLineSeries();
      QPen pen(color);
      pen.setWidth(line->PenWidth());
      l->setPen(pen);
      l->setPointsVisible(line->PointerVisible());
      l->setMarkerSize(line->PointerSize());
      const auto& pts = s->Points();
      if (pts.size() == 1 && !line->PointerVisible()) {
        // One point makes no line: it is drawn across its place on the axis.
        const double half = categories.empty() ? 0.5 * (xhi - xlo) : 0.5;
        l->append(pts[0].x - half, pts[0].y);
        l->append(pts[0].x + half, pts[0].y);
      } else {
        for (const TChartSeries::Point& p : pts) l->append(p.x, p.y);
      }
      q = l;
    }
    if (!q) continue;
    c->addSeries(q);
    q->attachAxis(x);
    q->attachAxis(s->VertAxis() == aRightAxis && r ? r : y);
  }
  const bool wasAdjusting = adjusting;
  adjusting = false;
  adjust();
  adjusting = wasAdjusting;
}

void buildStaleCharts(QWidget* aRoot) {
  if (!aRoot) return;
  QList<QChartView*> views = aRoot->findChildren<QChartView*>();
  if (auto* own = qobject_cast<QChartView*>(aRoot)) views.push_back(own);
  for (QChartView* v : views)
    if (auto* view = dynamic_cast<TChartView*>(v); view && view->owner) view->owner->flush();
}

int chartBuilds(QWidget* aView) {
  auto* view = dynamic_cast<TChartView*>(aView);
  return view && view->owner ? view->owner->builds : -1;
}

// ---------------------------------------------------------------------------
// Axis

void TChartAxis::SetMinMax(double aMinimum, double aMaximum) {
  if (!(aMaximum > aMinimum)) throw RangeError("Axis maximum must exceed its minimum");
  axAutomatic = false;
  axMinimum = aMinimum;
  axMaximum = aMaximum;
  if (axKind == akBottom) axChart->zoomed = false;
  axChart->invalidate();
}

void TChartAxis::SetAutomatic(bool aValue) {
  axAutomatic = aValue;
  axChart->invalidate();
}

double TChartAxis::Minimum() const {
  if (axKind == akBottom) return axChart->visibleX().first;
  return axAutomatic ? axChart->autoY(axKind == akLeft ? aLeftAxis : aRightAxis).first : axMinimum;
}

double TChartAxis::Maximum() const {
  if (axKind == akBottom) return axChart->visibleX().second;
  return axAutomatic ? axChart->autoY(axKind == akLeft ? aLeftAxis : aRightAxis).second : axMaximum;
}

void TChartAxis::SetIncrement(double aStep) {
  if (aStep < 0) throw RangeError("Axis increment must not be negative");
  axIncrement = aStep;
  axChart->invalidate();
}

void TChartAxis::SetInverted(bool aValue) {
  axInverted = aValue;
  axChart->invalidate();
}

void TChartAxis::SetLabelsAngle(int aDegrees) {
  axLabelsAngle = aDegrees;
  axChart->invalidate();
}

void TChartAxis::SetTitle(const UnicodeString& aCaption, TColor aColor) {
  ColorToRGB(aColor);
  axTitle = aCaption;
  axTitleColor = aColor;
  axChart->invalidate();
}

void TChartAxis::SetVisible(bool aValue) {
  axVisible = aValue;
  axChart->invalidate();
}

// ---------------------------------------------------------------------------
// Series

PL_CLASS_INFO_IMPL(TChartSeries, TComponent, "TChartSeries", nullptr)

struct TChartSeries::Binding {
  TDataSource* source = platform::create<TDataSource>();
  TGuiDataLink* link = platform::create<TGuiDataLink>();
  QObject context;  // pending refills die with it
  ~Binding() {
    link->DropCallbacks();
    TObject::free(link);
    TObject::free(source);
  }
};

TChartSeries::TChartSeries(TComponent* aOwner) : TComponent(aOwner) {
  RequireApplication();
  csBinding = std::make_unique<Binding>();
  csBinding->link->SetDataSource(csBinding->source);
  TGuiDataLink& link = *csBinding->link;
  link.onActive = [this] {
    if (csBinding->link->Open()) {
      Schedule();
    } else {
      csPoints.clear();
      Changed();
    }
  };
  link.onChanged = [this] {
    if (!guiScanning(csBinding->link->DataSet())) Schedule();
  };
  link.onLayout = link.onChanged;
  link.onScrolled = [] {};  // moving is no change of the data
}

TChartSeries::~TChartSeries() = default;

void TChartSeries::beforeDestruction() {
  SetParentChart(nullptr);
  TComponent::beforeDestruction();
}

void TChartSeries::SetParentChart(TDBChart* aChart) {
  if (aChart == csChart) return;
  if (csChart) {
    auto& list = csChart->chPriv->series;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    csChart->chPriv->invalidate();
  }
  csChart = aChart;
  if (csChart) {
    csChart->chPriv->series.push_back(this);
    csChart->chPriv->invalidate();
  }
}

TDataSet* TChartSeries::DataSet() const { return csBinding->source->DataSet(); }

void TChartSeries::SetDataSet(TDataSet* aDataSet) {
  csBinding->source->SetDataSet(aDataSet);
  if (!aDataSet) {
    csPoints.clear();
    Changed();
  }
}

void TChartSeries::SetXValues(const UnicodeString& aFieldName) {
  csXField = aFieldName;
  Schedule();
}

void TChartSeries::SetYValues(const UnicodeString& aFieldName) {
  csYField = aFieldName;
  Schedule();
}

void TChartSeries::SetXLabelsSource(const UnicodeString& aFieldName) {
  csLabelField = aFieldName;
  Schedule();
}

void TChartSeries::SetColor(TColor aColor) {
  ColorToRGB(aColor);
  csColor = aColor;
  Changed();
}

void TChartSeries::SetVertAxis(TVertAxis aAxis) {
  csVertAxis = aAxis;
  Changed();
}

void TChartSeries::Clear() {
  csPoints.clear();
  Changed();
}

void TChartSeries::AddXY(double aX, double aY, const UnicodeString& aLabel) {
  csPoints.push_back(Point{aX, aY, aLabel});
  Changed();
}

void TChartSeries::Changed() {
  if (csChart) csChart->chPriv->invalidate();
}

void TChartSeries::Schedule() {
  if (csPending || !csBinding->link->Open()) return;
  csPending = true;
  QMetaObject::invokeMethod(
      &csBinding->context,
      [this] {
        csPending = false;
        guiCall([this] { RefreshData(); });
      },
      Qt::QueuedConnection);
}

void TChartSeries::RefreshData() {
  TDataSet* ds = csBinding->link->OpenDataSet();
  if (!ds) {
    csPoints.clear();
    Changed();
    return;
  }
  if (!TDataSetScan::CanScan(ds)) {  // the post or cancel that ends the edit refills
    Changed();                         // the chart waited for this refill
    return;
  }
  std::vector<Point> points;
  {
    TDataSetScan scan(ds);
    TField* xf = csXField.empty() ? nullptr : ds->FieldByName(csXField);
    TField* yf = csYField.empty() ? nullptr : ds->FieldByName(csYField);
    TField* lf = csLabelField.empty() ? nullptr : ds->FieldByName(csLabelField);
    int ordinal = 0;
    for (ds->First(); !ds->Eof(); ds->Next(), ++ordinal) {
      // A record without a value has no point; the ordinal still counts it.
      if (!yf || yf->IsNull() || (xf && xf->IsNull())) continue;
      points.push_back(Point{xf ? xf->AsFloat() : ordinal, yf->AsFloat(), lf && !lf->IsNull() ? lf->AsString() : u""});
    }
  }
  csPoints = std::move(points);
  Changed();
}

PL_CLASS_INFO_IMPL(TPointSeries, TChartSeries, "TPointSeries", &factoryFor<TPointSeries>)

TPointSeries::TPointSeries(TComponent* aOwner) : TChartSeries(aOwner) {}

void TPointSeries::SetPointer(TPointerStyle aStyle, int aWidth, int aHeight) {
  psStyle = aStyle;
  psSize = std::max(1, std::max(aWidth, aHeight));
  Changed();
}

PL_CLASS_INFO_IMPL(TLineSeries, TChartSeries, "TLineSeries", &factoryFor<TLineSeries>)

TLineSeries::TLineSeries(TComponent* aOwner) : TChartSeries(aOwner) {}

void TLineSeries::SetPenWidth(int aWidth) {
  lsPenWidth = std::max(1, aWidth);
  Changed();
}

void TLineSeries::SetPointer(TPointerStyle aStyle, int aWidth, int aHeight) {
  lsPointer = true;
  lsPointerStyle = aStyle;
  lsPointerSize = std::max(1, std::max(aWidth, aHeight));
  Changed();
}

PL_CLASS_INFO_IMPL(TBarSeries, TChartSeries, "TBarSeries", &factoryFor<TBarSeries>)

TBarSeries::TBarSeries(TComponent* aOwner) : TChartSeries(aOwner) {}

void TBarSeries::SetBarWidthPercent(int aPercent) {
  if (aPercent < 1 || aPercent > 100) throw RangeError("Bar width must be 1 to 100 percent");
  bsWidth = aPercent;
  Changed();
}

void TBarSeries::SetMarksVisible(bool aValue) {
  bsMarks = aValue;
  Changed();
}

void TBarSeries::SetMarksDecimals(int aDecimals) {
  if (aDecimals < -1 || aDecimals > 15) throw RangeError("Mark decimals must be -1 to 15");
  bsDecimals = aDecimals;
  Changed();
}

// ---------------------------------------------------------------------------
// Chart

PL_CLASS_INFO_IMPL(TDBChart, TControl, "TDBChart", &factoryFor<TDBChart>)

TDBChart::TDBChart(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeChartView())) {
  chPriv = std::make_unique<TDBChartPriv>();
  chPriv->chart = this;
  auto* view = static_cast<TChartView*>(Priv().widget.data());
  chPriv->view = view;
  view->owner = chPriv.get();
  QObject::connect(view->chart(), &QChart::plotAreaChanged, view, [p = chPriv.get()](const QRectF&) { p->adjust(); });
  chPriv->invalidate();
}

TDBChart::~TDBChart() {
  for (TChartSeries* s : chPriv->series) s->csChart = nullptr;
  if (auto* view = static_cast<TChartView*>(chPriv->view.data())) view->owner = nullptr;
}

void TDBChart::SetTitle(const UnicodeString& aTitle) {
  chPriv->title = aTitle;
  chPriv->invalidate();
}

const UnicodeString& TDBChart::Title() const { return chPriv->title; }
TChartAxis& TDBChart::LeftAxis() { return chPriv->left; }
TChartAxis& TDBChart::RightAxis() { return chPriv->right; }
TChartAxis& TDBChart::BottomAxis() { return chPriv->bottom; }
void TDBChart::SetAllowZoom(bool aValue) { chPriv->allowZoom = aValue; }
void TDBChart::SetAllowPanning(bool aValue) { chPriv->allowPan = aValue; }
void TDBChart::UndoZoom() { chPriv->undoZoom(); }
int TDBChart::SeriesCount() const { return static_cast<int>(chPriv->series.size()); }
TChartSeries* TDBChart::Series(int aIndex) const { return chPriv->series.at(static_cast<std::size_t>(aIndex)); }

TRect TDBChart::PlotRect() const {
  chPriv->flush();
  QChart* c = chPriv->qchart();
  if (!c || !chPriv->view) return {};
  // The plot as laid out for the chart's present axes and labels.
  QCoreApplication::sendPostedEvents(c, QEvent::LayoutRequest);
  const QRectF plot = c->plotArea();
  const QPoint tl = chPriv->view->mapFromScene(plot.topLeft());
  const QPoint br = chPriv->view->mapFromScene(plot.bottomRight());
  return TRect{tl.x(), tl.y(), br.x(), br.y()};
}

}  // namespace platform
