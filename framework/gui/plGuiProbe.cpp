/*
 * Drives and inspects the Qt widgets behind the layer's controls from outside. Nearly every entry
 * point resolves a control through widgetOf, which raises when there is no widget, and most then
 * call prepare, which shows the control's hidden top-level window, brings stale charts and grid
 * columns up to date and flushes pending events. The functions then read geometry, pixels,
 * accessibility text, fonts or chart items, or send synthetic mouse, key and wheel events straight
 * to the widget under a point, so handlers have run when the call returns. StartHeadless must run
 * before any widget exists, because it picks the Qt platform through the environment before the
 * application is made. ProbeDialogs runs a zero-interval timer that fires inside each modal
 * dialog's own event loop, then describes, pictures and rejects the dialog.
 */
#include "plGuiProbe.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

#include "plErrors.h"
#include "plGuiInt.h"

namespace platform {

namespace {

// A null control and a widget already deleted (its QPointer cleared) both raise, so callers never
// receive null.
QWidget* widgetOf(TControl* aControl) {
  QWidget* w = aControl ? aControl->Priv().widget.data() : nullptr;
  if (!w) throw RuntimeError("The control has no window");
  return w;
}

// Makes the widget paintable: a control of a hidden window is laid out
// once its window has been shown (offscreen nothing appears).
void prepare(QWidget* aWidget) {
  // Showing the top-level window lasts: a window that was hidden before a probe stays shown after
  // it.
  QWidget* top = aWidget->window();
  if (!top->isVisible()) top->show();
  buildStaleCharts(top);
  sizeStaleGridColumns(top);
  // Posted events are delivered here, but not deferred deletions, which Qt sends only when asked
  // for by type as below.
  QApplication::sendPostedEvents();
  // What a chart built here replaced goes as the event loop would take it
  // (outside any event loop, where nothing else is being deleted).
  if (QThread::currentThread()->loopLevel() == 0) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Then runs what the window system queued, such as the expose and resize events from showing the
  // window.
  QApplication::processEvents();
}

// A widget and a point in that widget's own coordinates, as a mouse event needs.
struct Target {
  QWidget* widget;
  QPoint pos;
};

// Picks the deepest visible child under the point, or the control's widget when none is there, and
// maps the point into it: a child at (10, 20) hit at (15, 25) gets pos (5, 5).
Target targetAt(TControl* aControl, int aX, int aY) {
  QWidget* w = widgetOf(aControl);
  prepare(w);
  QWidget* child = w->childAt(aX, aY);
  QWidget* target = child ? child : w;
  return Target{target, target->mapFrom(w, QPoint(aX, aY))};
}

// Any other button, mbLeft included, becomes Qt's left button.
Qt::MouseButton toQButton(TMouseButton aButton) {
  switch (aButton) {
    case mbRight:
      return Qt::RightButton;
    case mbMiddle:
      return Qt::MiddleButton;
    default:
      return Qt::LeftButton;
  }
}

// aButton is the button that changed and aButtons those held after the event: a press passes b for
// both, a release passes b with nothing held. The event is sent synchronously, without modifiers.
void sendMouse(const Target& aTarget, QEvent::Type aType, Qt::MouseButton aButton, Qt::MouseButtons aButtons) {
  const QPointF local(aTarget.pos);
  const QPointF global(aTarget.widget->mapToGlobal(aTarget.pos));
  QMouseEvent e(aType, local, global, aButton, aButtons, Qt::NoModifier);
  QApplication::sendEvent(aTarget.widget, &e);
}

}  // namespace

void StartHeadless(int aWidth, int aHeight) {
  // The environment variable below is read only when the application object is made, so a running
  // application could not be switched to the headless platform.
  if (qApp) throw RuntimeError("The application is running already");
  // The headless platform reads its screens from a file named in its options.
  const QString path =
      QDir::temp().filePath(QStringLiteral("nx-headless-%1.json").arg(QCoreApplication::applicationPid()));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw OsError(0, "Cannot write " + path.toStdString());
  file.write(QStringLiteral("{\"screens\": [{\"name\": \"headless\", \"x\": 0, \"y\": 0, \"width\": %1, "
                            "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}")
                 .arg(aWidth)
                 .arg(aHeight)
                 .toUtf8());
  file.close();
  // This replaces any QT_QPA_PLATFORM the environment already had.
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
  Application().Initialize();
  // Removed only after Initialize, which made the application and so had the platform read the
  // file.
  QFile::remove(path);
}

// The rectangle is clipped to the snapshot with Right and Bottom excluded: with Width 100, Left -5
// and Right 10 count columns 0 to 9.
int TSnapshot::CountOther(const TRect& aRect, TRgb aColor) const {
  int n = 0;
  for (int y = std::max(0, aRect.Top); y < std::min(Height, aRect.Bottom); ++y)
    for (int x = std::max(0, aRect.Left); x < std::min(Width, aRect.Right); ++x)
      if (!(At(x, y) == aColor)) ++n;
  return n;
}

// Only aControl's widget is prepared; once the check passes, aAncestor is in the same window. A
// control measured in itself gives (0, 0, width, height).
TRect ControlRect(TControl* aControl, TControl* aAncestor) {
  QWidget* w = widgetOf(aControl);
  QWidget* a = widgetOf(aAncestor);
  prepare(w);
  if (!a->isAncestorOf(w) && a != w) throw RuntimeError("Not a control inside the other");
  const QPoint p = w->mapTo(a, QPoint(0, 0));
  return TRect{p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
}

TRect FrameRect(TControl* aControl) {
  QWidget* w = widgetOf(aControl)->window();
  prepare(w);
  const QRect r = w->frameGeometry();
  // Qt's right() and bottom() are inclusive, hence the +1 that makes these edges exclusive like
  // the layer's other rectangles.
  return TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

TRect ScreenArea() {
  RequireApplication();
  const QScreen* screen = QGuiApplication::primaryScreen();
  // No primary screen gives an empty rectangle, not an error.
  if (!screen) return {};
  const QRect r = screen->availableGeometry();
  return TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

TRect PageView(TControl* aPage, TControl* aAncestor) {
  auto* area = qobject_cast<QScrollArea*>(widgetOf(aPage));
  if (!area) throw RuntimeError("Not a page");
  const TRect page = ControlRect(aPage, aAncestor);
  // The viewport's geometry is in the scroll area's coordinates, so it is offset by the page's
  // place: a page at (10, 40) with a viewport from (1, 1) to (199, 299) gives (11, 41, 210, 340).
  const QRect v = area->viewport()->geometry();
  return TRect{page.Left + v.left(), page.Top + v.top(), page.Left + v.right() + 1, page.Top + v.bottom() + 1};
}

void ScrollIntoView(TControl* aControl) {
  QWidget* w = widgetOf(aControl);
  prepare(w);
  // Each scroll area among the ancestors scrolls, innermost first, so nested pages each bring the
  // control into their own view.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) showInArea(area, w);
  QApplication::processEvents();
}

bool Reaches(TControl* aWindow, int aX, int aY, TControl* aTarget) {
  QWidget* window = widgetOf(aWindow);
  QWidget* target = widgetOf(aTarget);
  prepare(window);
  // childAt looks only at the window's children: a point with no child under it gives false, even
  // when aTarget is the window itself.
  QWidget* hit = window->childAt(aX, aY);
  return hit && (hit == target || target->isAncestorOf(hit));
}

TSnapshot GrabControl(TControl* aControl) {
  QWidget* w = widgetOf(aControl);
  prepare(w);
  // Converting to RGB32 gives one opaque QRgb per pixel whatever format the grab had; pixels are
  // then pushed row by row, matching TSnapshot::At.
  const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  TSnapshot s;
  s.Width = image.width();
  s.Height = image.height();
  s.Pixels.reserve(static_cast<std::size_t>(s.Width) * static_cast<std::size_t>(s.Height));
  for (int y = 0; y < s.Height; ++y)
    for (int x = 0; x < s.Width; ++x) {
      const QRgb p = image.pixel(x, y);
      s.Pixels.push_back(TRgb{static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                              static_cast<std::uint8_t>(qBlue(p))});
    }
  return s;
}

void SaveScreenshot(TControl* aControl, const std::string& aPath) {
  QWidget* w = widgetOf(aControl);
  prepare(w);
  const QString path = QString::fromStdString(aPath);
  // Missing folders are created first; a failed save raises.
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!w->grab().save(path, "PNG")) throw OsError(0, "Cannot write the screenshot " + aPath);
}

void SaveScreenScreenshot(const std::string& aPath) {
  RequireApplication();
  // No prepare here: events are flushed once and hidden windows stay hidden, so they are left out
  // of the picture.
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) throw RuntimeError("There is no screen");
  // The desktop in grey, each shown window drawn where it stands, inside
  // its frame, the active one last (on top).
  const QRect area = screen->geometry();
  QImage image(area.size(), QImage::Format_RGB32);
  image.fill(QColor(64, 64, 64));
  QPainter painter(&image);
  QList<QWidget*> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->screen() == screen) windows.push_back(w);
  // The stable partition moves the active window to the end while keeping the others' order, so it
  // is painted last and on top.
  std::stable_partition(windows.begin(), windows.end(), [](QWidget* w) { return !w->isActiveWindow(); });
  for (QWidget* w : windows) {
    // The frame is filled grey, then the window's own picture is drawn at its client area, both
    // shifted by the screen's origin.
    painter.fillRect(w->frameGeometry().translated(-area.topLeft()), QColor(160, 160, 160));
    painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
  }
  painter.end();
  const QString path = QString::fromStdString(aPath);
  QDir().mkpath(QFileInfo(path).absolutePath());
  if (!image.save(path, "PNG")) throw OsError(0, "Cannot write the screenshot " + aPath);
}

void ProbeClick(TControl* aControl, int aX, int aY, TMouseButton aButton) {
  const Target t = targetAt(aControl, aX, aY);
  const Qt::MouseButton b = toQButton(aButton);
  sendMouse(t, QEvent::MouseButtonPress, b, b);
  sendMouse(t, QEvent::MouseButtonRelease, b, Qt::NoButton);
  // Runs what the click posted, such as repaints or queued signal handlers.
  QApplication::processEvents();
}

void ProbeDrag(TControl* aControl, TMouseButton aButton, int aFromX, int aFromY, int aToX, int aToY) {
  // The press goes to the widget under the start point, and every move and the release go to that
  // same widget, as a grabbed mouse would, with points mapped from the control's coordinates.
  const Target from = targetAt(aControl, aFromX, aFromY);
  QWidget* w = widgetOf(aControl);
  const Qt::MouseButton b = toQButton(aButton);
  sendMouse(from, QEvent::MouseButtonPress, b, b);
  const int steps = 8;
  for (int i = 1; i <= steps; ++i) {
    // Eight evenly spaced moves with truncating division: from x 0 to 100 they land on 12, 25, 37,
    // 50, 62, 75, 87 and 100.
    const QPoint p(aFromX + (aToX - aFromX) * i / steps, aFromY + (aToY - aFromY) * i / steps);
    sendMouse(Target{from.widget, from.widget->mapFrom(w, p)}, QEvent::MouseMove, Qt::NoButton, b);
  }
  sendMouse(Target{from.widget, from.widget->mapFrom(w, QPoint(aToX, aToY))}, QEvent::MouseButtonRelease, b,
            Qt::NoButton);
  QApplication::processEvents();
}

void ProbeMouseMove(TControl* aControl, int aX, int aY) {
  sendMouse(targetAt(aControl, aX, aY), QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
  QApplication::processEvents();
}

void ProbeKey(TControl* aControl, TProbeKey aKey) {
  QWidget* w = widgetOf(aControl);
  prepare(w);
  // The key goes to the window's focus widget, or the window when nothing has focus, not
  // necessarily to aControl.
  QWidget* target = w->window()->focusWidget();
  if (!target) target = w->window();
  // Any key not listed, pkReturn included, maps to Return.
  const int key = aKey == pkTab         ? Qt::Key_Tab
                  : aKey == pkBacktab   ? Qt::Key_Backtab
                  : aKey == pkSpace     ? Qt::Key_Space
                  : aKey == pkDown      ? Qt::Key_Down
                  : aKey == pkSelectAll ? Qt::Key_A
                                        : Qt::Key_Return;
  const Qt::KeyboardModifiers modifiers = aKey == pkBacktab     ? Qt::ShiftModifier
                                          : aKey == pkSelectAll ? Qt::ControlModifier
                                                                : Qt::NoModifier;
  // Select all carries the character 1, the text a real Ctrl+A produces; Tab, Backtab and Down
  // carry no text.
  const QString text = aKey == pkSpace       ? QStringLiteral(" ")
                       : aKey == pkReturn    ? QStringLiteral("\r")
                       : aKey == pkSelectAll ? QString(QChar(1))
                                             : QString();
  // A key with a shortcut meaning (select all) is offered as one first, as
  // the application does with a real key.
  QKeyEvent overrideEvent(QEvent::ShortcutOverride, key, modifiers, text);
  QApplication::sendEvent(target, &overrideEvent);
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
  QApplication::processEvents();
}

int VerticalScrollRange(TControl* aControl) {
  auto* area = qobject_cast<QAbstractScrollArea*>(widgetOf(aControl));
  // A control that is no scroll area gives 0.
  if (!area) return 0;
  // Pending events run first so a range changed by a queued layout is current.
  QApplication::processEvents();
  // With a range of 0 to 40 the result is 40; a scroll bar from 0 to 0 gives 0.
  return area->verticalScrollBar()->maximum() - area->verticalScrollBar()->minimum();
}

UnicodeString SelectedText(TControl* aControl) {
  QWidget* w = widgetOf(aControl);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return fromQ(e->selectedText());
  // Qt gives paragraph breaks in a plain text edit's selection as U+2029, not as newlines.
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return fromQ(m->textCursor().selectedText());
  return {};
}

UnicodeString TAccessibleNode::All() const {
  // Newlines keep the fields apart, so a text found in All lies within one field unless it holds a
  // newline.
  return Name + u"\n" + Description + u"\n" + Help + u"\n" + Value + u"\n" + Text;
}

namespace {

TAccessibleNode accessibleNodeOf(QAccessibleInterface* aObject) {
  TAccessibleNode node;
  // A null or invalid interface gives a default node, with empty texts and Shown false.
  if (!aObject || !aObject->isValid()) return node;
  node.Name = fromQ(aObject->text(QAccessible::Name));
  node.Description = fromQ(aObject->text(QAccessible::Description));
  node.Help = fromQ(aObject->text(QAccessible::Help));
  node.Value = fromQ(aObject->text(QAccessible::Value));
  if (QAccessibleTextInterface* text = aObject->textInterface())
    node.Text = fromQ(text->text(0, text->characterCount()));
  node.Shown = !aObject->state().invisible;
  return node;
}

void walkAccessible(QAccessibleInterface* aObject, std::vector<TAccessibleNode>& aNodes, int aDepth) {
  // Pre-order, depth first; nothing deeper than 64 levels below the start is visited, so a cyclic
  // or very deep tree cannot recurse without end.
  if (!aObject || !aObject->isValid() || aDepth > 64) return;
  aNodes.push_back(accessibleNodeOf(aObject));
  for (int i = 0; i < aObject->childCount(); ++i) walkAccessible(aObject->child(i), aNodes, aDepth + 1);
}

}  // namespace

TAccessibleNode AccessibleNode(TControl* aControl) {
  return accessibleNodeOf(QAccessible::queryAccessibleInterface(widgetOf(aControl)));
}

std::vector<TAccessibleNode> AccessibleTree(TControl* aControl) {
  std::vector<TAccessibleNode> nodes;
  walkAccessible(QAccessible::queryAccessibleInterface(widgetOf(aControl)), nodes, 0);
  return nodes;
}

void ProbeWheel(TControl* aControl, int aX, int aY, int aSteps) {
  const Target t = targetAt(aControl, aX, aY);
  // Zero steps sends nothing; each step is one notch of 120 eighths of a degree, and pending
  // events run after each so handlers see the notches one at a time.
  for (int i = 0; i < std::abs(aSteps); ++i) {
    // A positive step is a negative vertical delta, which Qt's scroll areas take as a move down.
    const QPoint delta(0, aSteps > 0 ? -120 : 120);
    QWheelEvent e(QPointF(t.pos), QPointF(t.widget->mapToGlobal(t.pos)), QPoint(), delta, Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(t.widget, &e);
    QApplication::processEvents();
  }
}

std::vector<TDrawnText> DrawnTexts(TControl* aChart) {
  auto* view = qobject_cast<QGraphicsView*>(widgetOf(aChart));
  if (!view || !view->scene()) throw RuntimeError("The control draws no scene");
  prepare(view);
  std::vector<TDrawnText> texts;
  // Items come in ascending stacking order; only visible text items of the two kinds, with
  // non-empty text, are kept.
  for (QGraphicsItem* item : view->scene()->items(Qt::AscendingOrder)) {
    QString plain;
    if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item))
      plain = text->toPlainText();
    else if (auto* simple = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(item))
      plain = simple->text();
    if (plain.isEmpty() || !item->isVisible()) continue;
    // The scene rectangle is mapped to a view polygon and its bounds taken, then made exclusive
    // with +1 on the right and bottom.
    const QRect r = view->mapFromScene(item->sceneBoundingRect()).boundingRect();
    // Lines broken by the chart come back as line separators.
    plain.remove(QChar(0x2028)).remove(QLatin1Char('\n'));
    texts.push_back(TDrawnText{fromQ(plain), TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1}});
  }
  return texts;
}

int ChartBuilds(TControl* aChart) {
  // chartBuilds gives -1 for a widget that draws no chart.
  const int builds = chartBuilds(widgetOf(aChart));
  if (builds < 0) throw RuntimeError("The control is no chart");
  return builds;
}

// QFontInfo reports the family actually matched, which can differ from the family asked for.
UnicodeString DrawnFontFamily(TControl* aControl) { return fromQ(QFontInfo(widgetOf(aControl)->font()).family()); }

std::u32string MissingGlyphs(TControl* aControl, UnicodeStringView aText) {
  // The raw font is the one file the family resolved to, without fallbacks.
  const QRawFont raw = QRawFont::fromFont(widgetOf(aControl)->font());
  std::u32string missing;
  const QString text = toQ(aText);
  // toUcs4 joins surrogate pairs, so each character is checked once; space and the control
  // characters below it never count, and an invalid raw font counts every other character as
  // missing.
  for (const char32_t c : text.toUcs4())
    if (c > u' ' && (!raw.isValid() || !raw.supportsCharacter(c))) missing.push_back(c);
  return missing;
}

UnicodeString ShownWindowTitle(TControl* aWindow) {
  const QString title = widgetOf(aWindow)->window()->windowTitle();
  const QString display = QGuiApplication::applicationDisplayName();
  // Qt's rule for the caption it hands to the window system.
  if (display != QCoreApplication::applicationName() && !title.endsWith(display))
    return fromQ(title.isEmpty() ? display : title + QStringLiteral(" \u2014 ") + display);
  return fromQ(title);
}

TDialogProbe ProbeMessageBox(const UnicodeString& aText) {
  RequireApplication();
  // The box is deleted on return; its title and width are read after show and one pass of the
  // event loop.
  std::unique_ptr<QMessageBox> box(
      newMessageBox(QMessageBox::NoIcon, Application().Title(), aText, QMessageBox::Ok, nullptr));
  // The box sizes itself when shown (never modal here).
  box->show();
  QApplication::processEvents();
  const TDialogProbe probe{fromQ(box->windowTitle()), box->width()};
  box->hide();
  return probe;
}

int TextWidth(const TFont& aFont, UnicodeStringView aText) {
  RequireApplication();
  // The horizontal advance, where the next text would start, not the bounds of the inked pixels.
  return QFontMetrics(toQFont(aFont)).horizontalAdvance(toQ(aText));
}

namespace {

// The modal dialog on top, if one is up.
QDialog* shownModalDialog() {
  // The active modal widget is tried first; otherwise the first visible modal dialog among the
  // top-level windows is taken.
  if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
    if (dialog->isVisible()) return dialog;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible() && dialog->isModal()) return dialog;
  return nullptr;
}

// Index 0 keeps the path; index n inserts "-(n+1)" before the last ".png", or appends it when
// there is none: "a/b.png" with index 2 gives "a/b-3.png".
QString numberedPath(const std::string& aPath, std::size_t aIndex) {
  QString path = QString::fromStdString(aPath);
  if (aIndex == 0) return path;
  const QString suffix = QStringLiteral("-%1").arg(aIndex + 1);
  const qsizetype dot = path.lastIndexOf(QStringLiteral(".png"));
  return dot < 0 ? path + suffix : path.insert(dot, suffix);
}

}  // namespace

std::vector<TDialogSeen> ProbeDialogs(const std::function<void()>& aShow, const std::string& aPath) {
  std::vector<TDialogSeen> seen;
  // A zero timer runs in the dialog's own event loop: it looks once the
  // dialog is up, whatever time that takes.
  QTimer watcher;
  watcher.setInterval(0);
  // Everything is captured by reference; the timer is a local and is stopped before return on both
  // paths, so the lambda never outlives them.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QDialog* dialog = shownModalDialog();
    // With no dialog up, the tick does nothing and the timer fires again.
    if (!dialog) return;
    // A file dialog lists its folder from a thread of its own: it is looked
    // at once the list has rows (the caller's folder holds a file).
    QTreeView* list = qobject_cast<QFileDialog*>(dialog) ? dialog->findChild<QTreeView*>() : nullptr;
    // A file dialog with no rows yet is left open and tried on the next tick.
    if (list && list->model() && list->model()->rowCount(list->rootIndex()) == 0) return;
    TDialogSeen s;
    if (list && list->model()) {
      const QAbstractItemModel& model = *list->model();
      for (int r = 0; r < model.rowCount(list->rootIndex()); ++r) {
        std::vector<UnicodeString> row;
        for (int c = 0; c < model.columnCount(list->rootIndex()); ++c)
          row.push_back(fromQ(model.index(r, c, list->rootIndex()).data().toString()));
        s.Rows.push_back(std::move(row));
      }
    }
    s.Title = fromQ(dialog->windowTitle());
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) s.Text = fromQ(box->text());
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
      if (b->isVisible() && !b->text().isEmpty()) s.Buttons.push_back(fromQ(b->text()));
    if (!aPath.empty()) {
      // The index is the number of dialogs seen before this one, so the first keeps the path as
      // given.
      const QString path = numberedPath(aPath, seen.size());
      QDir().mkpath(QFileInfo(path).absolutePath());
      dialog->grab().save(path, "PNG");
    }
    seen.push_back(std::move(s));
    // Rejecting ends the dialog's own event loop, so aShow goes on and the next dialog it opens is
    // caught by later ticks.
    dialog->reject();
  });
  watcher.start();
  try {
    aShow();
  } catch (...) {
    // When aShow throws, the timer stops and the exception passes on; the dialogs described so far
    // are not returned.
    watcher.stop();
    throw;
  }
  watcher.stop();
  return seen;
}

std::vector<std::uint8_t> EncodePicture(std::string_view aFormat, int aWidth, int aHeight, TColor aColor) {
  QImage image(aWidth, aHeight, QImage::Format_RGB32);
  image.fill(toQColor(aColor));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The format names one of Qt's image writers; a failed encoding raises ConvertError.
  if (!image.save(&buffer, std::string(aFormat).c_str())) throw ConvertError("Cannot encode " + std::string(aFormat));
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace platform
