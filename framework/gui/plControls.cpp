/*
 * Builds the program's controls on Qt widgets. One process-wide application object creates the
 * QApplication, runs its loop and turns exceptions into an error dialog or an error sink. Each
 * TControl subclass wraps one Qt widget held in its private part and copies parent, font, colours,
 * focus and concealment onto it. A filter on each parent's client docks aligned children edge by
 * edge and moves growing children by fractions of the room the parent has beyond its design. Tab
 * sheets are scroll areas that keep a least size and an optional fixed top band.
 * Application().Initialize() must run before any widget or timer is made, and sinks set on the
 * application take the place of the message, confirm, URL and save dialogs.
 */
#include "plControls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <optional>

#include "nxllException.h"
#include "plDbConsts.h"
#include "plErrors.h"
#include "plGuiInt.h"

namespace platform {

// ---------------------------------------------------------------------------
// Application

namespace {

// The boundary between Qt's event dispatch and the program: nothing thrown
// by a handler may unwind through Qt's frames.
class TGuiApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // Every event passes through here. An exception from any handler goes to HandleException, which
  // rethrows it to sort it, and the event is reported as unhandled by returning false.
  bool notify(QObject* aReceiver, QEvent* aEvent) override {
    try {
      return QApplication::notify(aReceiver, aEvent);
    } catch (...) {
      Application().HandleException();
      return false;
    }
  }
};

// QApplication keeps a reference to argc, so these live in static storage for the whole run. The
// program name is the only argument, and argv ends with a null pointer like a C main's.
int gArgc = 1;
char gArg0[] = "nx";
char* gArgv[] = {gArg0, nullptr};

// Dialogs get the main form's widget as their parent when there is a main form, and nullptr
// otherwise, which makes them top-level windows.
QWidget* dialogParent() {
  TForm* main = Application().MainForm();
  return main ? main->Priv().widget.data() : nullptr;
}

// Runs a modal box titled with the application's title and returns the code exec gives. The
// unique_ptr deletes the box afterwards, also if exec throws. NoButton leaves the default button
// to Qt.
int execMessageBox(QMessageBox::Icon aIcon, const UnicodeString& aText, QMessageBox::StandardButtons aButtons,
                   QMessageBox::StandardButton aDefault) {
  std::unique_ptr<QMessageBox> box(newMessageBox(aIcon, Application().Title(), aText, aButtons, dialogParent()));
  if (aDefault != QMessageBox::NoButton) box->setDefaultButton(aDefault);
  return box->exec();
}

}  // namespace

// Example: a title 200 pixels wide in the bold font gives 360.
int titleBarWidth(const QString& aTitle) {
  // Window managers draw titles bold at about 11 points, beside an icon and
  // three buttons.
  QFont font = QApplication::font();
  font.setBold(true);
  // Initialize sets the font by pixels to 13, so here max(13, 16) makes it 16. A font set by
  // points reports -1, which also gives 16.
  font.setPixelSize(std::max(font.pixelSize(), 16));
  // The 160 pixels are the room for the icon and the three buttons beside the title.
  return QFontMetrics(font).horizontalAdvance(aTitle) + 160;
}

// The caller owns the returned box; execMessageBox wraps it in a unique_ptr. The spacer sits in a
// new bottom row spanning every column with zero height, so it sets only a minimum width.
QMessageBox* newMessageBox(QMessageBox::Icon aIcon, const UnicodeString& aTitle, const UnicodeString& aText,
                           QMessageBox::StandardButtons aButtons, QWidget* aParent) {
  auto* box = new QMessageBox(aIcon, toQ(aTitle), toQ(aText), aButtons, aParent);
  // A box narrower than its title has the title cut in the middle.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(titleBarWidth(box->windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  return box;
}

// A function-local static: it is built on the first call and is the same object for the rest of
// the process.
TApplication& Application() {
  static TApplication app;
  return app;
}

// Calls made after the QApplication exists do nothing, so the style, palette and font are set only
// once.
void TApplication::Initialize() {
  if (qApp) return;
  // The application lives until the process ends: widgets of static owners
  // may outlive main.
  auto* app = new TGuiApplication(gArgc, gArgv);
  // Fusion with its own standard palette gives the same look whatever the desktop style. The font
  // set below is the one every widget starts from.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(QApplication::style()->standardPalette());
  QFont font(toQ(kCjkFontFamily));
  // 13 pixels is also the Height the TControl constructor gives ctFont, so the stored font and the
  // drawn font agree from the start.
  font.setPixelSize(13);
  QApplication::setFont(font);
  // Closing the last window ends exec, and so ends Run.
  app->setQuitOnLastWindowClosed(true);
}

bool TApplication::Initialized() const { return qApp != nullptr; }

// The title names the dialogs; it is not Qt's display name, which the
// desktop would add to every window's caption a second time.
void TApplication::SetTitle(const UnicodeString& aTitle) { apTitle = aTitle; }

// Returns false and changes nothing when no qtbase translation loads for the language. The new
// translator is loaded before the old one is removed, so a failed load keeps the current texts and
// the current default locale.
bool TApplication::SetLanguage(const UnicodeString& aLanguage) {
  RequireApplication();
  // One translator of Qt's own texts at a time, owned by the application.
  static QPointer<QTranslator> installed;
  // Parented to qApp, so the application deletes it in the end if it is never replaced.
  auto* translator = new QTranslator(qApp);
  if (!translator->load(QLocale(toQ(aLanguage)), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  // The QPointer becomes null if the old translator was already deleted elsewhere, so only one
  // that still exists is removed and deleted.
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  // The dialogs' dates, sizes and file types follow the language too,
  // whatever the system's locale.
  QLocale::setDefault(QLocale(toQ(aLanguage)));
  return true;
}

// Shows the main form, if any, and then blocks in Qt's loop until Terminate or until the last
// window closes.
void TApplication::Run() {
  RequireApplication();
  if (apMainForm) apMainForm->Show();
  QApplication::exec();
}

// Asks the running loop to end. Before Initialize there is no loop and nothing to stop.
void TApplication::Terminate() {
  if (qApp) QApplication::quit();
}

// Posted events go out before the pass so that the caller's own pending updates take effect.
// processEvents returns once nothing is waiting.
void TApplication::ProcessMessages() {
  if (!qApp) return;
  QApplication::sendPostedEvents();
  QApplication::processEvents(QEventLoop::AllEvents);
}

// Keeps the loop turning for at least aMilliseconds. It waits for events instead of spinning, and
// each pass waits no longer than the time left, and at least 1 ms. Example: with 100 ms asked and
// 70 elapsed, the pass waits up to 30. The do loop makes one pass even for zero or a negative
// time.
void TApplication::ProcessMessagesFor(int aMilliseconds) {
  if (!qApp) return;
  QElapsedTimer clock;
  clock.start();
  do {
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                std::max(1, aMilliseconds - static_cast<int>(clock.elapsed())));
  } while (clock.elapsed() < aMilliseconds);
}

void TApplication::HandleException() {
  UnicodeString text;
  try {
    // The bare throw rethrows the exception now being handled, so this method must be called
    // inside a catch block. Called outside one, it ends in std::terminate.
    throw;
  } catch (const EAbort&) {
    return;  // a silent end of an operation
  } catch (const std::exception& e) {
    text = nxExceptionMessage(e);
    if (OnException) {
      try {
        OnException(e, text);
      } catch (...) {
        // The dialog below still shows the failure itself.
      }
    }
  } catch (...) {
    text = u"Unknown exception";
  }
  // Nothing may leave the error dialog: it runs at the boundary to Qt.
  try {
    // When an ErrorSink is set it takes the text instead of the dialog. With no sink and no
    // application, the failure is dropped.
    if (ErrorSink) {
      ErrorSink(text);
      return;
    }
    if (!qApp) return;
    execMessageBox(QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::NoButton);
  } catch (...) {
  }
}

// Runs aCall through guiCall, the same path the control signal handlers take.
void TApplication::Guard(const std::function<void()>& aCall) { guiCall(aCall); }

// Every method that needs Qt widgets, dialogs or timers calls this first, so using them before
// Initialize throws instead of failing inside Qt.
void RequireApplication() {
  if (!qApp) throw RuntimeError("The application is not initialised: call Application().Initialize() first");
}

// A MessageSink, when set, takes the text and needs no application. Without one, a modal box with
// no icon shows it, and that requires the application.
void ShowMessage(const UnicodeString& aText) {
  TApplication& app = Application();
  if (app.MessageSink) {
    app.MessageSink(aText);
    return;
  }
  RequireApplication();
  execMessageBox(QMessageBox::NoIcon, aText, QMessageBox::Ok, QMessageBox::NoButton);
}

// The UrlSink's answer replaces the desktop's. openUrl returns false when nothing on the desktop
// opens the URL.
bool OpenURL(const UnicodeString& aUrl) {
  TApplication& app = Application();
  if (app.UrlSink) return app.UrlSink(aUrl);
  return QDesktopServices::openUrl(QUrl(toQ(aUrl)));
}

// The argument is ignored: one system beep, and none before Initialize.
void WindowBeep(std::uint32_t) {
  if (QApplication::instance()) QApplication::beep();
}

namespace {

// No is the default button, so Return alone does not confirm. Only Yes gives true; closing the box
// any other way gives false.
bool confirm(const UnicodeString& aText) {
  TApplication& app = Application();
  if (app.ConfirmSink) return app.ConfirmSink(aText);
  RequireApplication();
  return execMessageBox(QMessageBox::Question, aText, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace

// The room beyond a page's design (none before the page had a size).
QSize sheetRoom(const TTabSheet* aSheet);

// Lays out the aligned and the growing children of one widget on every
// resize. Outside the anonymous namespace: TControl names it its friend.
class TAlignFilter : public QObject {
 public:
  // Parented to the owner's client widget, so it is deleted with that widget. The owner pointer is
  // kept for Arrange.
  explicit TAlignFilter(TControl* aOwner) : QObject(aOwner->Priv().clientWidget()), afControl(aOwner) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    // LayoutRequest also triggers a rearrange, so changes the host reports without a resize are
    // followed too.
    if (aEvent->type() == QEvent::Resize || aEvent->type() == QEvent::LayoutRequest) Arrange();
    return QObject::eventFilter(aObject, aEvent);
  }
  void Arrange();
  // The room aControl's children have beyond the design of its client.
  static QSize Room(const TControl* aControl);
  // How much larger (or smaller) aControl is than designed.
  static QSize Growth(const TControl* aControl);
  static void Place(TControl* aControl);
  // The growth for room to spare, the shrink for room missing.
  static const TGrowth& Fractions(const TControl* aControl, int aRoom) {
    // Shrink fractions apply only when the room is negative and a shrink was set. Zero room takes
    // the growth fractions, which then move nothing.
    return aRoom < 0 && aControl->ctHasShrink ? aControl->ctShrink : aControl->ctGrowth;
  }
  // Children with an alignment other than alNone, kept in the order they were aligned: earlier
  // ones take their edge first.
  std::vector<TControl*> children;
  // Children placed by fractions through Place; ApplyGrowth adds each one only once.
  std::vector<TControl*> growing;

 private:
  TControl* afControl;
};

// A form grows by its widget size minus its design client size; that is zero until SetClientSize
// gives a design. Sheets and alClient children grow as their parent does. Top and bottom bars grow
// only in width, left and right ones only in height. A free growing child grows by its fraction
// span times the parent's room. Example: Left 0 and Right 0.5 with 200 pixels of room give 100
// pixels of extra width.
QSize TAlignFilter::Growth(const TControl* aControl) {
  if (const auto* form = objectAs<TForm>(const_cast<TControl*>(aControl))) {
    const QWidget* w = form->Priv().widget;
    if (!w || form->DesignClientWidth() <= 0) return {0, 0};
    return {w->width() - form->DesignClientWidth(), w->height() - form->DesignClientHeight()};
  }
  const TControl* parent = aControl->Parent();
  if (!parent) return {0, 0};
  // A sheet is tested before its alignment: it always grows as its page control does.
  if (objectAs<TTabSheet>(const_cast<TControl*>(aControl))) return Growth(parent);
  switch (aControl->Align()) {
    case alClient:
      return Growth(parent);
    case alTop:
    case alBottom:
      return {Growth(parent).width(), 0};
    case alLeft:
    case alRight:
      return {0, Growth(parent).height()};
    default:
      break;
  }
  // An unaligned control without growth keeps its design size.
  if (!aControl->ctGrows) return {0, 0};
  const QSize room = Room(parent);
  const TGrowth& w = Fractions(aControl, room.width());
  const TGrowth& h = Fractions(aControl, room.height());
  return {static_cast<int>(std::lround((w.Right - w.Left) * room.width())),
          static_cast<int>(std::lround((h.Bottom - h.Top) * room.height()))};
}

// For an ordinary parent, negative growth counts as zero room, so its children only move while it
// is larger than designed. A tab sheet's room may be negative, down to its least size (see
// sheetRoom).
QSize TAlignFilter::Room(const TControl* aControl) {
  if (const auto* sheet = objectAs<TTabSheet>(const_cast<TControl*>(aControl))) return sheetRoom(sheet);
  return Growth(aControl).expandedTo(QSize(0, 0));
}

// Sets the widget's geometry from the design rectangle moved by the fractions. Width and height
// are clamped to zero if the edges cross.
void TAlignFilter::Place(TControl* aControl) {
  QWidget* w = aControl->Priv().widget;
  // Without a widget or a parent there is no room to measure and nothing to place.
  if (!w || !aControl->Parent()) return;
  const QSize room = Room(aControl->Parent());
  const TGrowth& gw = Fractions(aControl, room.width());
  const TGrowth& gh = Fractions(aControl, room.height());
  const TRect& d = aControl->ctDesign;
  // Each edge is its design position plus its fraction of the room, rounded. Example: room 100,
  // design left 10 and right 110, fractions 0.25 and 0.75 put the widget from 35 to 185.
  auto at = [](int aDesign, double aFraction, int aRoom) {
    return aDesign + static_cast<int>(std::lround(aFraction * aRoom));
  };
  const int left = at(d.Left, gw.Left, room.width()), right = at(d.Right, gw.Right, room.width());
  const int top = at(d.Top, gh.Top, room.height()), bottom = at(d.Bottom, gh.Bottom, room.height());
  w->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// Docks aligned children one after another into a shrinking contents rectangle. Each top, bottom,
// left or right child keeps its own height or width and spans the free space across. Then every
// alClient child fills what is left, and growing children are placed last. Example: a 300×200 host
// with a 30-high top bar and then a 20-high bottom bar leaves 300×150 from y 30.
void TAlignFilter::Arrange() {
  QWidget* host = afControl->Priv().clientWidget();
  if (!host) return;
  QRect r = host->contentsRect();
  for (TControl* c : children) {
    QWidget* w = c->Priv().widget;
    if (!w) continue;
    switch (c->Align()) {
      case alTop:
        w->setGeometry(r.left(), r.top(), r.width(), w->height());
        r.setTop(r.top() + w->height());
        break;
      case alBottom:
        // QRect's bottom is inclusive, so the +1 puts the widget flush with the lower edge; the
        // same holds for right below.
        w->setGeometry(r.left(), r.bottom() + 1 - w->height(), r.width(), w->height());
        r.setBottom(r.bottom() - w->height());
        break;
      case alLeft:
        w->setGeometry(r.left(), r.top(), w->width(), r.height());
        r.setLeft(r.left() + w->width());
        break;
      case alRight:
        w->setGeometry(r.right() + 1 - w->width(), r.top(), w->width(), r.height());
        r.setRight(r.right() - w->width());
        break;
      default:
        break;
    }
  }
  // alClient children are placed after all edges, wherever they stand in the list, so they get the
  // final remainder. Two of them would cover each other.
  for (TControl* c : children)
    if (c->Align() == alClient && c->Priv().widget) c->Priv().widget->setGeometry(r);
  for (TControl* c : growing) Place(c);
}

namespace {

// Creates the filter on first need and installs it on the host. Later calls return the same filter
// through the QPointer in the private part. Returns nullptr when the control has no client widget.
TAlignFilter* alignFilterOf(TControl* aControl) {
  QWidget* host = aControl->Priv().clientWidget();
  if (!host) return nullptr;
  if (!aControl->Priv().alignFilter) {
    auto* f = new TAlignFilter(aControl);
    host->installEventFilter(f);
    aControl->Priv().alignFilter = f;
  }
  return static_cast<TAlignFilter*>(aControl->Priv().alignFilter.data());
}

// Mouse clicks of widgets without a clicked signal (labels, panels).
class TClickFilter : public QObject {
 public:
  // The filter is parented to the widget it watches, so it goes when the widget goes.
  TClickFilter(QWidget* aWidget, std::function<void()> aCall) : QObject(aWidget), cfCall(std::move(aCall)) {
    aWidget->installEventFilter(this);
  }
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    // Only a left-button release counts as a click. The event is never eaten, so the widget still
    // sees it.
    if (aEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton)
      guiCall(cfCall);
    return QObject::eventFilter(aObject, aEvent);
  }

 private:
  std::function<void()> cfCall;
};

// Return (or Enter) on a focused button presses it, as Space does: a
// button outside a dialog takes neither by itself.
class TReturnPressFilter : public QObject {
 public:
  explicit TReturnPressFilter(QPushButton* aButton) : QObject(aButton) { aButton->installEventFilter(this); }
  // Keypad Enter carries the keypad modifier, which is masked off here; with Shift, Ctrl or Alt
  // the key passes on to the button. The press is eaten even when auto-repeat or a disabled button
  // stops the click, so holding Return clicks only once.
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(aEvent);
      const bool press = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
      // The constructor parents the filter to its button, so parent() is that button.
      auto* button = static_cast<QPushButton*>(parent());
      if (press) {
        if (!key->isAutoRepeat() && button->isEnabled()) button->click();
        return true;
      }
    }
    return QObject::eventFilter(aObject, aEvent);
  }
};

// Every control widget is made here, so creating a control before Initialize throws instead of
// building a widget with no application.
template <class W>
W* makeWidget() {
  RequireApplication();
  return new W();
}

// Every alignment centres vertically. Any value other than right justify or centre becomes left.
Qt::Alignment toQAlign(TAlignment aAlignment) {
  switch (aAlignment) {
    case taRightJustify:
      return Qt::AlignRight | Qt::AlignVCenter;
    case taCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
      return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Changes one colour role in the widget's own palette and keeps the rest of it.
void setRole(QWidget* aWidget, QPalette::ColorRole aRole, TColor aColor) {
  QPalette p = aWidget->palette();
  p.setColor(aRole, toQColor(aColor));
  aWidget->setPalette(p);
}

}  // namespace

// ---------------------------------------------------------------------------
// TControl

PL_CLASS_INFO_IMPL(TControl, TComponent, "TControl", nullptr)

TControl::TControl(TComponent* aOwner, TControlPriv* aPriv) : TComponent(aOwner), ctPriv(aPriv) {
  // 13 matches the pixel size Initialize gives the application font.
  ctFont.Height = 13;
}

// Children are not deleted here; they are only cut loose so they no longer point back. The control
// leaves its parent's child list and the parent filter's lists, so Arrange never reaches a
// destroyed control.
TControl::~TControl() {
  for (TControl* c : ctChildren) c->ctParent = nullptr;
  if (ctParent) {
    auto& siblings = ctParent->ctChildren;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    if (auto* f = static_cast<TAlignFilter*>(ctParent->Priv().alignFilter.data())) {
      f->children.erase(std::remove(f->children.begin(), f->children.end(), this), f->children.end());
      f->growing.erase(std::remove(f->growing.begin(), f->growing.end(), this), f->growing.end());
    }
  }
}

// Rejects moving the control into itself or into any of its descendants. It leaves the old
// parent's lists before it joins the new one. The widget moves into the new parent's client, its
// geometry is restored, and the stored visibility is applied again, because setParent hides a
// widget.
void TControl::SetParent(TControl* aParent) {
  if (aParent == ctParent) return;
  // Walks up from the new parent; meeting this control means the new parent lies inside it.
  for (TControl* p = aParent; p; p = p->ctParent)
    if (p == this) throw RuntimeError("A control cannot be placed inside itself");
  if (ctParent) {
    auto& siblings = ctParent->ctChildren;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    if (auto* f = static_cast<TAlignFilter*>(ctParent->Priv().alignFilter.data())) {
      f->children.erase(std::remove(f->children.begin(), f->children.end(), this), f->children.end());
      f->growing.erase(std::remove(f->growing.begin(), f->growing.end(), this), f->growing.end());
    }
  }
  ctParent = aParent;
  QWidget* w = ctPriv->widget;
  if (!w) return;
  if (aParent) {
    aParent->ctChildren.push_back(this);
    const QRect g = w->geometry();
    w->setParent(aParent->Priv().clientWidget());
    w->setGeometry(g);
    // ctFont follows the new parent unless the control has a font of its own from SetFont.
    if (!ctOwnFont) ctFont = aParent->ctFont;
    ApplyColors();
    w->setVisible(ctVisible);
    // Alignment and growth register with the new parent's filter, now that there is one to join.
    if (ctAlign != alNone) ApplyAlign();
    if (ctGrows) ApplyGrowth();
  } else {
    w->setParent(nullptr);
  }
}

// Also records the design rectangle, with right and bottom exclusive: SetBounds(10, 20, 100, 50)
// stores 10, 20, 110, 70. Negative sizes count as zero. Aligned or growing controls are laid out
// again, which may replace the geometry just given.
void TControl::SetBounds(int aLeft, int aTop, int aWidth, int aHeight) {
  ctDesign = TRect{aLeft, aTop, aLeft + std::max(0, aWidth), aTop + std::max(0, aHeight)};
  if (QWidget* w = ctPriv->widget) w->setGeometry(aLeft, aTop, std::max(0, aWidth), std::max(0, aHeight));
  if (ctAlign != alNone) ApplyAlign();
  if (ctGrows) ApplyGrowth();
}

namespace {
// The negated test also rejects NaN, which fails every comparison.
void checkGrowth(const TGrowth& aGrowth) {
  for (const double f : {aGrowth.Left, aGrowth.Top, aGrowth.Right, aGrowth.Bottom})
    if (!(f >= 0 && f <= 1)) throw RangeError("A growth fraction must lie between 0 and 1");
  // With Right below Left the control would get narrower as its parent grows.
  if (aGrowth.Right < aGrowth.Left || aGrowth.Bottom < aGrowth.Top)
    throw RangeError("A far edge cannot move less than its near edge");
}
}  // namespace

// The fractions are checked before anything changes. The first call takes the widget's current
// geometry as the design; later calls keep the design, which SetBounds sets too.
void TControl::SetGrowth(const TGrowth& aGrowth) {
  checkGrowth(aGrowth);
  if (!ctGrows) {
    // Bounds set before (or never): what the control has now is its design.
    if (QWidget* w = ctPriv->widget) ctDesign = TRect{w->x(), w->y(), w->x() + w->width(), w->y() + w->height()};
  }
  ctGrowth = aGrowth;
  ctGrows = true;
  ApplyGrowth();
}

// Shrink fractions replace the growth ones while the room is negative (see Fractions). Setting a
// shrink also makes the control growing.
void TControl::SetShrink(const TGrowth& aShrink) {
  checkGrowth(aShrink);
  if (!ctGrows) {
    if (QWidget* w = ctPriv->widget) ctDesign = TRect{w->x(), w->y(), w->x() + w->width(), w->y() + w->height()};
  }
  ctShrink = aShrink;
  ctHasShrink = true;
  ctGrows = true;
  ApplyGrowth();
}

// Registers once in the parent's growing list and places the control at once. Without a parent, or
// a parent client, it waits for SetParent, which calls it again.
void TControl::ApplyGrowth() {
  if (!ctParent) return;
  TAlignFilter* f = alignFilterOf(ctParent);
  if (!f) return;
  if (std::find(f->growing.begin(), f->growing.end(), this) == f->growing.end()) f->growing.push_back(this);
  TAlignFilter::Place(this);
}

// These are the widget's current geometry, not the design, and 0 when there is no widget.
int TControl::Left() const { return ctPriv->widget ? ctPriv->widget->x() : 0; }
int TControl::Top() const { return ctPriv->widget ? ctPriv->widget->y() : 0; }
int TControl::Width() const { return ctPriv->widget ? ctPriv->widget->width() : 0; }
int TControl::Height() const { return ctPriv->widget ? ctPriv->widget->height() : 0; }

// Stores the alignment and lays the control out at once through ApplyAlign.
void TControl::SetAlign(TAlign aAlign) {
  ctAlign = aAlign;
  ApplyAlign();
}

// alNone takes the control out of the aligned list and leaves its widget where it last was. Other
// values add it once, at the end, so it docks after the controls aligned before it. Arrange runs
// at once instead of waiting for a resize.
void TControl::ApplyAlign() {
  if (!ctParent) return;
  TAlignFilter* f = alignFilterOf(ctParent);
  if (!f) return;
  auto it = std::find(f->children.begin(), f->children.end(), this);
  if (ctAlign == alNone) {
    if (it != f->children.end()) f->children.erase(it);
  } else if (it == f->children.end()) {
    f->children.push_back(this);
  }
  f->Arrange();
}

// A widget without a parent would show as a window of its own, so only forms and parented controls
// change now. SetParent applies the stored value later.
void TControl::SetVisible(bool aValue) {
  ctVisible = aValue;
  QWidget* w = ctPriv->widget;
  if (w && (ctParent || objectAs<TForm>(this))) w->setVisible(aValue);
}

// WA_ForceDisabled is set only by setEnabled(false) on this widget itself, so a control inside a
// disabled parent still reports true.
bool TControl::Enabled() const { return ctPriv->widget ? !ctPriv->widget->testAttribute(Qt::WA_ForceDisabled) : false; }

void TControl::SetEnabled(bool aValue) {
  if (QWidget* w = ctPriv->widget) w->setEnabled(aValue);
}

void TControl::SetColor(TColor aColor) {
  ColorToRGB(aColor);  // rejects bad values before anything changes
  ctColor = aColor;
  ApplyColors();
}

// Marks the font as the control's own, so later font changes on the parent pass it by. Direct
// children without their own font take the new values and colours; the loop does not go deeper
// than them.
void TControl::SetFont(const TFont& aFont) {
  ColorToRGB(aFont.Color);
  ctFont = aFont;
  ctOwnFont = true;
  if (QWidget* w = ctPriv->widget) w->setFont(toQFont(aFont));
  ApplyColors();
  for (TControl* c : ctChildren)
    if (!c->ctOwnFont) {
      c->ctFont = aFont;
      c->ApplyColors();
    }
}

// Changes only the colour, and does not mark the font as the control's own.
void TControl::SetFontColor(TColor aColor) {
  ColorToRGB(aColor);
  ctFont.Color = aColor;
  ApplyColors();
}

void TControl::SetHint(const UnicodeString& aHint) {
  ctHint = aHint;
  if (QWidget* w = ctPriv->widget) w->setToolTip(toQ(aHint));
}

// Posted events go out first, so pending geometry or text changes are in place before the
// immediate repaint.
void TControl::Repaint() {
  QApplication::sendPostedEvents();
  if (QWidget* w = ctPriv->widget) w->repaint();
}

// For a widget that takes no focus, the search goes through its descendants in findChildren order.
// It takes the first one that is enabled, visible within it and focusable, unless a checked button
// comes up, which wins. With no target the focus stays where it is.
void TControl::SetFocus() {
  QWidget* w = ctPriv->widget;
  if (!w) return;
  if (w->focusPolicy() == Qt::NoFocus) {
    // A group takes no focus itself: its checked button, or its first
    // control that does; a label none at all.
    QWidget* target = nullptr;
    for (QWidget* c : w->findChildren<QWidget*>()) {
      if (c->focusPolicy() == Qt::NoFocus || !c->isVisibleTo(w) || !c->isEnabled()) continue;
      if (!target) target = c;
      if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->isChecked()) {
        target = c;
        break;
      }
    }
    if (!target) return;
    w = target;
  }
  w->setFocus(Qt::OtherFocusReason);
  // The focus the program moves is shown, also after a click elsewhere
  // (the style draws the focus frame only after keyboard moves).
  w->window()->setAttribute(Qt::WA_KeyboardFocusChange);
  w->update();
}

// Also true when the focus sits in a descendant, such as a group's button.
bool TControl::Focused() const {
  QWidget* w = ctPriv->widget;
  if (!w) return false;
  // The window's focus widget, also while it is not the active window.
  QWidget* focus = w->window()->focusWidget();
  return focus && (focus == w || w->isAncestorOf(focus));
}

namespace {

// Swallows what would let a learner into a concealed control: clicks,
// drags, keys, the context menu (with its Copy and Select All), drops.
class TConcealFilter : public QObject {
 public:
  using QObject::QObject;
  // Returning true stops the event before the widget sees it. Paint, resize and focus events still
  // pass.
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    switch (aEvent->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::ContextMenu:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::InputMethod:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      default:
        return QObject::eventFilter(aObject, aEvent);
    }
  }
};

// textCursor returns a copy, so the changed cursor has to be set back.
void dropSelection(QWidget* aWidget) {
  if (auto* e = qobject_cast<QLineEdit*>(aWidget)) {
    e->deselect();
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(aWidget)) {
    QTextCursor c = m->textCursor();
    c.clearSelection();
    m->setTextCursor(c);
  }
}

}  // namespace

// Remembers the widget's own policy on the first call, so that tab stop and concealment can be
// undone. Without tab stop, a policy that includes click focus drops to click only; concealment
// removes focus altogether. Example: StrongFocus with TabStop false becomes ClickFocus.
void TControl::ApplyFocusPolicy() {
  QWidget* w = ctPriv->widget;
  if (!w) return;
  if (!ctPriv->basePolicy) ctPriv->basePolicy = w->focusPolicy();
  Qt::FocusPolicy policy = *ctPriv->basePolicy;
  if (!ctTabStop && (policy & Qt::ClickFocus)) policy = Qt::ClickFocus;
  if (ctConcealed) policy = Qt::NoFocus;
  w->setFocusPolicy(policy);
}

void TControl::SetTabStop(bool aValue) {
  ctTabStop = aValue;
  ApplyFocusPolicy();
}

namespace {

// The text an edit or a memo shows (nothing for other widgets).
std::optional<QString> shownText(QWidget* aWidget) {
  if (auto* e = qobject_cast<QLineEdit*>(aWidget)) return e->text();
  if (auto* m = qobject_cast<QPlainTextEdit*>(aWidget)) return m->toPlainText();
  return std::nullopt;
}

void showText(QWidget* aWidget, const QString& aText) {
  if (auto* e = qobject_cast<QLineEdit*>(aWidget)) {
    // The control's own text does not change: no change event.
    const QSignalBlocker quiet(e);
    e->setText(aText);
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(aWidget)) {
    m->setPlainText(aText);
  }
}

}  // namespace

// The text is withheld only on the change from shown to concealed, so a repeated call cannot
// overwrite it with the emptied text. The filter is made once and installed on the widget, and
// also on the viewport of a scroll area, which is what gets the mouse there.
void TControl::SetConcealed(bool aValue) {
  QWidget* w = ctPriv->widget;
  const bool was = ctConcealed;
  ctConcealed = aValue;
  if (!w) return;
  // Unseen is also unread: the widget holds no text while concealed, so a
  // screen reader finds no text, value or selection in it; the text comes
  // back into it (and to the reader) the moment it is shown.
  if (aValue && !was) {
    if (std::optional<QString> text = shownText(w)) {
      ctPriv->withheld = std::move(text);
      showText(w, QString());
    }
  } else if (!aValue && was && ctPriv->withheld) {
    // exchange empties withheld before the text is shown again, so Text and SetText go back to
    // using the widget.
    const QString text = *std::exchange(ctPriv->withheld, std::nullopt);
    showText(w, text);
  }
  auto* area = qobject_cast<QAbstractScrollArea*>(w);
  if (aValue) {
    // Parented to the widget, so it lives as long as the widget and is reused each time the
    // control is concealed again.
    if (!ctPriv->concealFilter) ctPriv->concealFilter = new TConcealFilter(w);
    w->installEventFilter(ctPriv->concealFilter);
    if (area) area->viewport()->installEventFilter(ctPriv->concealFilter);
    dropSelection(w);
    // Also while its window is inactive: activation would give it back.
    if (w->window()->focusWidget() == w) w->clearFocus();
  } else if (ctPriv->concealFilter) {
    w->removeEventFilter(ctPriv->concealFilter);
    if (area) area->viewport()->removeEventFilter(ctPriv->concealFilter);
  }
  ApplyFocusPolicy();
}

// Window is the background and WindowText the text colour. Edits, combo boxes and memos override
// this to use Base and Text instead.
void TControl::ApplyColors() {
  QWidget* w = ctPriv->widget;
  if (!w) return;
  setRole(w, QPalette::Window, ctColor);
  setRole(w, QPalette::WindowText, ctFont.Color);
}

// Runs OnClick directly; the signal and filter handlers wrap their calls to it in guiCall.
void TControl::Click() {
  if (OnClick) OnClick(this);
}

// ---------------------------------------------------------------------------
// TForm

PL_CLASS_INFO_IMPL(TForm, TControl, "TForm", &factoryFor<TForm>)

TForm::TForm(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QWidget>())) {
  // A form's widget has no parent, so it is a window of its own. Its 640×480 size holds until
  // SetClientSize.
  QWidget* w = Priv().widget;
  w->setAutoFillBackground(true);
  w->resize(640, 480);
  ApplyColors();
}

// The first form built becomes the main form, which Run shows and dialogs are parented to.
// OnCreate runs only after the form is fully built.
void TForm::afterConstruction() {
  TControl::afterConstruction();
  if (!Application().MainForm()) Application().SetMainForm(this);
  if (OnCreate) guiCall([this] { OnCreate(this); });
}

// OnDestroy runs while the form is still the main form. Afterwards the application has no main
// form; no other form takes its place.
void TForm::beforeDestruction() {
  if (OnDestroy) guiCall([this] { OnDestroy(this); });
  if (Application().MainForm() == this) Application().SetMainForm(nullptr);
  TControl::beforeDestruction();
}

void TForm::SetCaption(const UnicodeString& aCaption) {
  fmCaption = aCaption;
  if (QWidget* w = Priv().widget) w->setWindowTitle(toQ(aCaption));
}

// The clamped values become the design that the form's children grow against (see Growth). The
// widget gets the size as given.
void TForm::SetClientSize(int aWidth, int aHeight) {
  fmDesignWidth = std::max(0, aWidth);
  fmDesignHeight = std::max(0, aHeight);
  if (QWidget* w = Priv().widget) w->resize(aWidth, aHeight);
}

// The form's widget draws no frame of its own, so its client size and its widget size are the
// same.
int TForm::ClientWidth() const { return Width(); }
int TForm::ClientHeight() const { return Height(); }

// Centring happens only for poScreenCenter, on the primary screen, and only while the window is
// not yet visible. Example: a 640×480 form counts as 648×520 with the assumed frame, and in a
// 1920×1040 area it moves to 636,260.
void TForm::Show() {
  QWidget* w = Priv().widget;
  if (!w) return;
  QScreen* s = QGuiApplication::primaryScreen();
  if (fmPosition == poScreenCenter && s && !w->isVisible()) {
    // The frame is known only once the window is shown: allow for a title
    // bar and borders as window managers draw them.
    const QMargins frame(4, 36, 4, 4);
    const QRect area = s->availableGeometry();
    const QSize outer = w->size().grownBy(frame);
    if (outer.width() <= area.width() && outer.height() <= area.height()) {
      w->move(area.center() - QPoint(outer.width() / 2, outer.height() / 2) + QPoint(1, 1));
    } else {
      // The normal size fits too, for when the learner restores the window.
      w->resize(w->size().boundedTo(area.size().shrunkBy(frame)));
      w->move(area.topLeft());
      w->setWindowState(w->windowState() | Qt::WindowMaximized);
    }
  }
  w->show();
}

// Sends a close event to the window. Because quitOnLastWindowClosed is set, closing the last
// window ends Run.
void TForm::Close() {
  if (QWidget* w = Priv().widget) w->close();
}

// ---------------------------------------------------------------------------
// Panels and groups

PL_CLASS_INFO_IMPL(TPanel, TControl, "TPanel", &factoryFor<TPanel>)

TPanel::TPanel(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QLabel>())) {
  // A QLabel drawn as a raised panel with its caption centred. Its background is filled so that
  // SetColor shows. Clicks arrive through TClickFilter.
  auto* l = static_cast<QLabel*>(Priv().widget.data());
  l->setAutoFillBackground(true);
  l->setFrameStyle(QFrame::Panel | QFrame::Raised);
  l->setAlignment(Qt::AlignCenter);
  new TClickFilter(l, [this] { Click(); });
}

void TPanel::SetCaption(const UnicodeString& aCaption) {
  pnCaption = aCaption;
  if (auto* l = static_cast<QLabel*>(Priv().widget.data())) l->setText(toQ(aCaption));
}

PL_CLASS_INFO_IMPL(TGroupBox, TControl, "TGroupBox", &factoryFor<TGroupBox>)

TGroupBox::TGroupBox(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QGroupBox>())) {}

void TGroupBox::SetCaption(const UnicodeString& aCaption) {
  if (auto* g = static_cast<QGroupBox*>(Priv().widget.data())) g->setTitle(toQ(aCaption));
}

// ---------------------------------------------------------------------------
// Page control

PL_CLASS_INFO_IMPL(TPageControl, TControl, "TPageControl", &factoryFor<TPageControl>)

TPageControl::TPageControl(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QTabWidget>())) {
  // currentChanged fires for the user's changes and the program's alike. OnChange runs through
  // guiCall unless the control or its owner is being destroyed.
  auto* t = static_cast<QTabWidget*>(Priv().widget.data());
  QObject::connect(t, &QTabWidget::currentChanged, t, [this](int) {
    // Sheets that go with their window move the current page: no change of the user's.
    if (Destroying() || (Owner() && Owner()->Destroying())) return;
    if (OnChange) guiCall([this] { OnChange(this); });
  });
}

// The sheet is owned by the page control's owner when there is one, so it is destroyed with the
// form. FreeNotification lets Notification drop it from pcPages when it goes.
TTabSheet* TPageControl::AddPage(const UnicodeString& aCaption) {
  auto* t = static_cast<QTabWidget*>(Priv().widget.data());
  if (!t) throw RuntimeError("The page control has no window");
  TTabSheet* sheet = platform::create<TTabSheet>(Owner() ? Owner() : this);
  sheet->tsCaption = aCaption;
  // Parent and children are set by hand: SetParent would put the sheet's widget into the page
  // control's client, whereas addTab places it inside the tab widget.
  sheet->ctParent = this;
  sheet->ctFont = Font();
  ctChildren.push_back(sheet);
  pcPages.push_back(sheet);
  FreeNotification(sheet);
  const QSignalBlocker quiet(t);  // the first page becoming current is no change
  t->addTab(sheet->Priv().widget, toQ(aCaption));
  return sheet;
}

// Returns -1 when there are no pages or no widget.
int TPageControl::ActivePageIndex() const {
  auto* t = static_cast<QTabWidget*>(Priv().widget.data());
  return t ? t->currentIndex() : -1;
}

void TPageControl::SetActivePageIndex(int aIndex) {
  if (aIndex < 0 || aIndex >= PageCount()) throw RangeError("Page index out of range: " + std::to_string(aIndex));
  if (auto* t = static_cast<QTabWidget*>(Priv().widget.data())) t->setCurrentIndex(aIndex);
}

// Returns an empty rectangle for a bad index or when there is no widget.
TRect TPageControl::TabRect(int aIndex) const {
  auto* t = static_cast<QTabWidget*>(Priv().widget.data());
  if (!t || aIndex < 0 || aIndex >= t->count()) return {};
  // tabRect is in tab bar coordinates; adding the bar's origin inside the tab widget gives the
  // control's own coordinates. Right and bottom become exclusive: a tab from 0 to 79 gives Right
  // 80.
  const QRect r = t->tabBar()->tabRect(aIndex).translated(t->tabBar()->mapTo(t, QPoint(0, 0)));
  return TRect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
}

// Any removed component is erased from pcPages. Only sheets are ever in that list, so other
// removals change nothing there.
void TPageControl::Notification(TComponent* aComponent, TOperation aOperation) {
  TControl::Notification(aComponent, aOperation);
  if (aOperation == opRemove) pcPages.erase(std::remove(pcPages.begin(), pcPages.end(), aComponent), pcPages.end());
}

PL_CLASS_INFO_IMPL(TTabSheet, TControl, "TTabSheet", &factoryFor<TTabSheet>)

// A page's drawing object: a frameless scroll area around the client that
// holds the page's controls. The client is as large as the view, and never
// smaller than the page at the window's design size.
class TSheetArea : public QScrollArea {
 public:
  // setWidgetResizable makes the client follow the view's size. The minimum size that ApplyLeast
  // sets on the client makes the scroll bars appear once the view is smaller.
  TSheetArea() {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setWidget(new QWidget());
    // A control that takes the focus (the Tab key, a mnemonic, the program)
    // comes into view.
    QObject::connect(static_cast<QApplication*>(QCoreApplication::instance()), &QApplication::focusChanged, this,
                     [this](QWidget*, QWidget* aNow) {
                       // Only focus moving into this page's client scrolls it. The connection ends
                       // with the area, which is its context object.
                       if (aNow && widget() && widget()->isAncestorOf(aNow)) showInArea(this, aNow);
                     });
  }
  // Set by the TTabSheet constructor; each resize needs its Growth.
  TTabSheet* sheet = nullptr;
  // The page's size at the window's design, once the page has had a size.
  std::optional<QSize> design;
  // The least size the client shrinks to; 0 keeps that side at the design.
  QSize least{0, 0};
  // The band at the top that does not scroll, with the controls moved into it.
  QPointer<QWidget> header;
  // The band's height. It is also stored as a property so that showInArea, which sees only a
  // QScrollArea, can read it.
  int fixedTop = 0;
  // The client's least size now. A page that scrolls down lends the
  // vertical bar its width rather than hide its right edge under it.
  QSize Least() const {
    if (!design) return {0, 0};
    QSize l(least.width() > 0 ? std::min(least.width(), design->width()) : design->width(),
            least.height() > 0 ? std::min(least.height(), design->height()) : design->height());
    if (height() < l.height())
      l.setWidth(std::max(0, l.width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)));
    return l;
  }
  // Does nothing before the first resize, while design is empty, and sets the minimum only when it
  // differs.
  void ApplyLeast() {
    if (widget() && design && widget()->minimumSize() != Least()) widget()->setMinimumSize(Least());
  }
  // Moves each listed widget into the header, keeping its geometry and applying its visibility
  // again, because setParent hides it. The band is then placed over the view's top.
  void FixTop(int aHeight, const std::vector<std::pair<QWidget*, bool>>& aBand) {
    if (!header) {
      // In the view beside the client, which alone scrolls: there the band
      // is part of the page for assistive technology too (a scroll area
      // lists only its view and bars as its parts).
      header = new QWidget(viewport());
      header->setAutoFillBackground(true);
    }
    fixedTop = std::max(0, aHeight);
    setProperty(kFixedTopProperty, fixedTop);
    for (const auto& [w, visible] : aBand) {
      const QRect g = w->geometry();
      w->setParent(header);
      w->setGeometry(g);
      w->setVisible(visible);
    }
    PlaceHeader();
  }
  static constexpr const char* kFixedTopProperty = "nxFixedTop";

 protected:
  // Each resize works out the design again: the area's new size minus its growth, which is the
  // size the page has at the window's design size. Example: a 700×500 page that has grown by
  // 100×50 gets the design 600×450.
  void resizeEvent(QResizeEvent* aEvent) override {
    if (sheet && widget()) {
      design = (aEvent->size() - TAlignFilter::Growth(sheet)).expandedTo(QSize(0, 0));
      ApplyLeast();
    }
    QScrollArea::resizeEvent(aEvent);
  }
  // The header follows the viewport's width, which changes when the vertical bar comes or goes.
  bool viewportEvent(QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Resize || aEvent->type() == QEvent::Move) PlaceHeader();
    return QScrollArea::viewportEvent(aEvent);
  }

 private:
  // Over the view's top, beside the scroll bar.
  void PlaceHeader() {
    if (!header) return;
    header->setGeometry(0, 0, viewport()->width(), fixedTop);
    header->raise();
  }
};

// Scrolls so the focused widget is in view, or the largest enclosing part of it that still fits
// the view below the band. The target keeps up to 8 pixels of margin on each side.
void showInArea(QScrollArea* aArea, QWidget* aWidget) {
  QWidget* client = aArea->widget();
  if (!client || !client->isAncestorOf(aWidget)) return;
  const QSize view = aArea->viewport()->size();
  // A band at the top that does not scroll covers what scrolls under it.
  const int inset = std::min(view.height(), aArea->property(TSheetArea::kFixedTopProperty).toInt());
  auto rectOf = [client](QWidget* aOne) { return QRect(aOne->mapTo(client, QPoint(0, 0)), aOne->size()); };
  // The whole control a focused part belongs to (a group, a panel), as far
  // as it fits the view.
  QRect r = rectOf(aWidget);
  for (QWidget* p = aWidget->parentWidget(); p && p != client; p = p->parentWidget()) {
    const QRect outer = rectOf(p);
    if (outer.width() > view.width() || outer.height() > view.height() - inset) break;
    r = outer;
  }
  // The margin shrinks to half the spare space when the target is nearly as large as the view.
  // Example: view 300, no inset, value 0, target from 350 to 379: the margin is 8, and since 387 ≥
  // 300 the value becomes 88, which leaves the target's last pixel 8 pixels above the view's
  // bottom.
  auto scroll = [](QScrollBar* aBar, int aFirst, int aLast, int aView, int aInset) {
    const int margin = std::max(0, std::min(8, (aView - aInset - (aLast - aFirst + 1)) / 2));
    int value = aBar->value();
    if (aLast + margin >= value + aView) value = aLast + margin - aView + 1;
    // Checked after the far edge, so the near edge wins when both apply: a target taller than the
    // view shows its top.
    if (aFirst - margin < value + aInset) value = aFirst - margin - aInset;
    aBar->setValue(value);
  };
  scroll(aArea->horizontalScrollBar(), r.left(), r.right(), view.width(), 0);
  scroll(aArea->verticalScrollBar(), r.top(), r.bottom(), view.height(), inset);
}

// The room is the client's size beyond the design, and may be negative down to the least size
// minus the design. Example: design 600×400, least 500×0, client at 500 wide: the room is -100
// wide and 0 high. Before the first resize the room is zero.
QSize sheetRoom(const TTabSheet* aSheet) {
  const auto* area = static_cast<const TSheetArea*>(aSheet->Priv().widget.data());
  if (!area || !area->design || !area->widget()) return {0, 0};
  // Below the design only down to the least size.
  const QSize room = area->widget()->size() - *area->design;
  const QSize least = area->Least() - *area->design;
  return {std::max(room.width(), std::min(0, least.width())), std::max(room.height(), std::min(0, least.height()))};
}

// The scroll area's inner widget becomes the client, so children's widgets are parented to it.
TTabSheet::TTabSheet(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<TSheetArea>())) {
  auto* area = static_cast<TSheetArea*>(Priv().widget.data());
  area->sheet = this;
  Priv().client = area->widget();
}

// A 0 on a side keeps that side at the design; negative values count as 0.
void TTabSheet::SetLeastSize(int aWidth, int aHeight) {
  auto* area = static_cast<TSheetArea*>(Priv().widget.data());
  if (!area) return;
  area->least = QSize(std::max(0, aWidth), std::max(0, aHeight));
  area->ApplyLeast();
}

// Only unaligned children that lie wholly above aHeight by their design join the band, and each
// keeps its visibility. A later call moves any newly qualifying children in as well.
void TTabSheet::SetFixedTop(int aHeight) {
  auto* area = static_cast<TSheetArea*>(Priv().widget.data());
  if (!area) return;
  std::vector<std::pair<QWidget*, bool>> band;
  for (TControl* c : ctChildren)
    if (QWidget* w = c->Priv().widget; w && c->ctDesign.Bottom <= aHeight && c->Align() == alNone)
      band.emplace_back(w, c->Visible());
  area->FixTop(aHeight, band);
}

// Returns -1 when the parent is not a page control or the sheet is not among its pages.
int TTabSheet::PageIndex() const {
  auto* pc = objectAs<TPageControl>(Parent());
  if (!pc) return -1;
  const auto it = std::find(pc->pcPages.begin(), pc->pcPages.end(), this);
  return it == pc->pcPages.end() ? -1 : static_cast<int>(it - pc->pcPages.begin());
}

// ---------------------------------------------------------------------------
// Label

PL_CLASS_INFO_IMPL(TLabel, TControl, "TLabel", &factoryFor<TLabel>)

TLabel::TLabel(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QLabel>())) {
  new TClickFilter(Priv().widget, [this] { Click(); });
}

void TLabel::SetCaption(const UnicodeString& aCaption) {
  lbCaption = aCaption;
  if (auto* l = static_cast<QLabel*>(Priv().widget.data())) l->setText(toQ(aCaption));
}

// setBuddy lets the label's mnemonic move the focus to the control; nullptr removes the link.
void TLabel::SetFocusControl(TControl* aControl) {
  if (auto* l = static_cast<QLabel*>(Priv().widget.data())) l->setBuddy(aControl ? aControl->Priv().widget.data() : nullptr);
}

// A label is transparent until it is given a colour; from then on it paints its own background.
void TLabel::SetColor(TColor aColor) {
  lbTransparent = false;
  TControl::SetColor(aColor);
}

void TLabel::SetAlignment(TAlignment aAlignment) {
  if (auto* l = static_cast<QLabel*>(Priv().widget.data())) l->setAlignment(toQAlign(aAlignment));
}

void TLabel::ApplyColors() {
  TControl::ApplyColors();
  if (QWidget* w = Priv().widget) w->setAutoFillBackground(!lbTransparent);
}

// ---------------------------------------------------------------------------
// Edit

PL_CLASS_INFO_IMPL(TEdit, TControl, "TEdit", &factoryFor<TEdit>)

TEdit::TEdit(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QLineEdit>())) {
  auto* e = static_cast<QLineEdit*>(Priv().widget.data());
  // textChanged fires for the program's changes as well as for typing. showText blocks it while
  // the text is withheld or given back.
  QObject::connect(e, &QLineEdit::textChanged, e, [this](const QString&) {
    if (OnChange) guiCall([this] { OnChange(this); });
  });
  // Inside the constructor the object is already a TEdit, so this virtual call reaches TEdit's
  // ApplyColors and sets Base.
  SetColor(clWindow);
}

// While concealed the widget is empty, so the withheld text is the value.
UnicodeString TEdit::Text() const {
  if (Priv().withheld) return fromQ(*Priv().withheld);
  auto* e = static_cast<QLineEdit*>(Priv().widget.data());
  return e ? fromQ(e->text()) : UnicodeString();
}

// While concealed, the new text waits in withheld: the widget stays empty and no change event
// fires.
void TEdit::SetText(const UnicodeString& aText) {
  if (Priv().withheld) {
    *Priv().withheld = toQ(aText);
    return;
  }
  if (auto* e = static_cast<QLineEdit*>(Priv().widget.data())) e->setText(toQ(aText));
}

bool TEdit::ReadOnly() const {
  auto* e = static_cast<QLineEdit*>(Priv().widget.data());
  return e && e->isReadOnly();
}

void TEdit::SetReadOnly(bool aValue) {
  if (auto* e = static_cast<QLineEdit*>(Priv().widget.data())) e->setReadOnly(aValue);
}

void TEdit::SetAlignment(TAlignment aAlignment) {
  if (auto* e = static_cast<QLineEdit*>(Priv().widget.data())) e->setAlignment(toQAlign(aAlignment));
}

void TEdit::ApplyColors() {
  QWidget* w = Priv().widget;
  if (!w) return;
  setRole(w, QPalette::Base, Color());
  setRole(w, QPalette::Text, Font().Color);
}

// ---------------------------------------------------------------------------
// Button

PL_CLASS_INFO_IMPL(TButton, TControl, "TButton", &factoryFor<TButton>)

TButton::TButton(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QPushButton>())) {
  auto* b = static_cast<QPushButton*>(Priv().widget.data());
  // A click goes through guiCall to Click and OnClick. The Return filter makes Return click the
  // button the way Space does.
  QObject::connect(b, &QPushButton::clicked, b, [this] { guiCall([this] { Click(); }); });
  new TReturnPressFilter(b);
}

void TButton::SetCaption(const UnicodeString& aCaption) {
  btCaption = aCaption;
  if (auto* b = static_cast<QPushButton*>(Priv().widget.data())) b->setText(toQ(aCaption));
}

// ---------------------------------------------------------------------------
// Radio group

PL_CLASS_INFO_IMPL(TRadioGroup, TControl, "TRadioGroup", &factoryFor<TRadioGroup>)

TRadioGroup::TRadioGroup(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QGroupBox>())) {
  auto* g = static_cast<QGroupBox*>(Priv().widget.data());
  // The other methods find the button group again by its object name. Its ids are the item
  // indices.
  auto* buttons = new QButtonGroup(g);
  buttons->setObjectName(QStringLiteral("items"));
  QObject::connect(buttons, &QButtonGroup::idClicked, g, [this](int) { guiCall([this] { Click(); }); });
  new QGridLayout(g);
}

void TRadioGroup::SetCaption(const UnicodeString& aCaption) {
  if (auto* g = static_cast<QGroupBox*>(Priv().widget.data())) g->setTitle(toQ(aCaption));
}

void TRadioGroup::SetItems(const std::vector<UnicodeString>& aItems) {
  rgItems = aItems;
  Rebuild();
}

// The checked index is saved and restored, because Rebuild replaces every button. Changing the
// columns may still throw from SetItemIndex only if the items changed, which they do not here.
void TRadioGroup::SetColumns(int aColumns) {
  if (aColumns < 1 || aColumns > 16) throw RangeError("Radio group columns out of range: " + std::to_string(aColumns));
  const int index = ItemIndex();
  rgColumns = aColumns;
  Rebuild();
  SetItemIndex(index);
}

// Deletes every old button, so nothing is checked afterwards, and lays out new buttons in the
// group box's grid.
void TRadioGroup::Rebuild() {
  auto* g = static_cast<QGroupBox*>(Priv().widget.data());
  if (!g) return;
  auto* buttons = g->findChild<QButtonGroup*>(QStringLiteral("items"));
  auto* grid = static_cast<QGridLayout*>(g->layout());
  for (QAbstractButton* b : buttons->buttons()) {
    buttons->removeButton(b);
    delete b;
  }
  // Items fill the columns top to bottom, as many rows as the widest column.
  const int n = static_cast<int>(rgItems.size());
  // Example: 5 items in 2 columns give 3 rows, so item 3 goes to row 0 of column 1.
  const int rows = (n + rgColumns - 1) / rgColumns;
  for (int i = 0; i < n; ++i) {
    auto* b = new QRadioButton(toQ(rgItems[static_cast<std::size_t>(i)]), g);
    buttons->addButton(b, i);
    grid->addWidget(b, i % std::max(rows, 1), i / std::max(rows, 1));
  }
}

// checkedId is -1 when no button is checked.
int TRadioGroup::ItemIndex() const {
  auto* g = static_cast<QGroupBox*>(Priv().widget.data());
  return g ? g->findChild<QButtonGroup*>(QStringLiteral("items"))->checkedId() : -1;
}

void TRadioGroup::SetItemIndex(int aIndex) {
  auto* g = static_cast<QGroupBox*>(Priv().widget.data());
  if (!g) return;
  if (aIndex < -1 || aIndex >= static_cast<int>(rgItems.size()))
    throw RangeError("Radio group item index out of range: " + std::to_string(aIndex));
  auto* buttons = g->findChild<QButtonGroup*>(QStringLiteral("items"));
  // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted just
  // for that.
  if (aIndex < 0) {
    if (QAbstractButton* b = buttons->checkedButton()) {
      buttons->setExclusive(false);
      b->setChecked(false);
      buttons->setExclusive(true);
    }
    return;
  }
  buttons->button(aIndex)->setChecked(true);
}

// ---------------------------------------------------------------------------
// Combo box

PL_CLASS_INFO_IMPL(TComboBox, TControl, "TComboBox", &factoryFor<TComboBox>)

TComboBox::TComboBox(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QComboBox>())) {
  auto* c = static_cast<QComboBox*>(Priv().widget.data());
  c->setEditable(false);
  c->setMaxVisibleItems(cbDropDownCount);
  // activated fires only for the user's choice, not for SetItemIndex or SetItems, so OnChange
  // reports only the user's changes.
  QObject::connect(c, &QComboBox::activated, c, [this](int) {
    if (OnChange) guiCall([this] { OnChange(this); });
  });
  SetColor(clWindow);
}

// The list starts with no selection, so Text is empty until something is chosen.
void TComboBox::SetItems(const std::vector<UnicodeString>& aItems) {
  cbItems = aItems;
  auto* c = static_cast<QComboBox*>(Priv().widget.data());
  if (!c) return;
  c->clear();
  for (const UnicodeString& s : aItems) c->addItem(toQ(s));
  c->setCurrentIndex(-1);
}

int TComboBox::ItemIndex() const {
  auto* c = static_cast<QComboBox*>(Priv().widget.data());
  return c ? c->currentIndex() : -1;
}

void TComboBox::SetItemIndex(int aIndex) {
  if (aIndex < -1 || aIndex >= static_cast<int>(cbItems.size()))
    throw RangeError("Combo box item index out of range: " + std::to_string(aIndex));
  if (auto* c = static_cast<QComboBox*>(Priv().widget.data())) c->setCurrentIndex(aIndex);
}

// Reads the stored items by the current index; it does not read the widget's text.
UnicodeString TComboBox::Text() const {
  const int i = ItemIndex();
  return i < 0 ? UnicodeString() : cbItems.at(static_cast<std::size_t>(i));
}

void TComboBox::SetDropDownCount(int aCount) {
  cbDropDownCount = std::max(1, aCount);
  if (auto* c = static_cast<QComboBox*>(Priv().widget.data())) c->setMaxVisibleItems(cbDropDownCount);
}

// ButtonText also colours the text of the closed box.
void TComboBox::ApplyColors() {
  QWidget* w = Priv().widget;
  if (!w) return;
  setRole(w, QPalette::Base, Color());
  setRole(w, QPalette::Text, Font().Color);
  setRole(w, QPalette::ButtonText, Font().Color);
}

// ---------------------------------------------------------------------------
// Memo

PL_CLASS_INFO_IMPL(TMemo, TControl, "TMemo", &factoryFor<TMemo>)

TMemo::TMemo(TComponent* aOwner) : TControl(aOwner, new TControlPriv(makeWidget<QPlainTextEdit>())) {
  auto* m = static_cast<QPlainTextEdit*>(Priv().widget.data());
  // With the bar always shown, the wrap width does not change when the text grows past the view.
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  SetColor(clWindow);
}

UnicodeString TMemo::Text() const {
  if (Priv().withheld) return fromQ(*Priv().withheld);
  auto* m = static_cast<QPlainTextEdit*>(Priv().widget.data());
  return m ? fromQ(m->toPlainText()) : UnicodeString();
}

void TMemo::SetText(const UnicodeString& aText) {
  if (Priv().withheld) {
    *Priv().withheld = toQ(aText);
    return;
  }
  if (auto* m = static_cast<QPlainTextEdit*>(Priv().widget.data())) m->setPlainText(toQ(aText));
}

void TMemo::SetReadOnly(bool aValue) {
  if (auto* m = static_cast<QPlainTextEdit*>(Priv().widget.data())) m->setReadOnly(aValue);
}

void TMemo::ApplyColors() {
  QWidget* w = Priv().widget;
  if (!w) return;
  setRole(w, QPalette::Base, Color());
  setRole(w, QPalette::Text, Font().Color);
}

// ---------------------------------------------------------------------------
// Timer

PL_CLASS_INFO_IMPL(TTimer, TComponent, "TTimer", &factoryFor<TTimer>)

struct TTimer::Priv {
  QTimer timer;
};

// The timer's signal runs OnTimer through guiCall. Update starts it only when it is enabled and
// its interval is positive.
TTimer::TTimer(TComponent* aOwner) : TComponent(aOwner) {
  RequireApplication();
  tmPriv = std::make_unique<Priv>();
  QObject::connect(&tmPriv->timer, &QTimer::timeout, &tmPriv->timer, [this] {
    if (OnTimer) guiCall([this] { OnTimer(this); });
  });
  Update();
}

TTimer::~TTimer() = default;

// Unchanged values return early, so a running timer is not restarted, which would begin its period
// again; SetInterval does the same.
void TTimer::SetEnabled(bool aValue) {
  if (aValue == tmEnabled) return;
  tmEnabled = aValue;
  Update();
}

void TTimer::SetInterval(int aMilliseconds) {
  if (aMilliseconds < 0) throw RangeError("Timer interval must not be negative: " + std::to_string(aMilliseconds));
  if (aMilliseconds == tmInterval) return;
  tmInterval = aMilliseconds;
  Update();
}

void TTimer::Update() {
  // A zero Qt timer fires on every pass of the loop: interval 0 is "off".
  if (tmEnabled && tmInterval > 0)
    tmPriv->timer.start(tmInterval);
  else
    tmPriv->timer.stop();
}

// ---------------------------------------------------------------------------
// Save dialog

PL_CLASS_INFO_IMPL(TSaveDialog, TComponent, "TSaveDialog", &factoryFor<TSaveDialog>)

TSaveDialog::TSaveDialog(TComponent* aOwner) : TComponent(aOwner) {}

// Splits at every '|': "Text|*.txt|All|*.*" gives two entries. Empty parts between bars are kept.
// An empty filter clears the entries.
void TSaveDialog::SetFilter(const UnicodeString& aFilter) {
  std::vector<UnicodeString> parts;
  if (!aFilter.empty()) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = aFilter.find(u'|', start);
      parts.push_back(aFilter.substr(start, bar == UnicodeString::npos ? UnicodeString::npos : bar - start));
      if (bar == UnicodeString::npos) break;
      start = bar + 1;
    }
  }
  // An odd count throws and leaves the previous filter and entries in place.
  if (parts.size() % 2 != 0) throw ConvertError("Filter needs pairs of caption and pattern: " + toUtf8(aFilter));
  std::vector<TFilterEntry> entries;
  for (std::size_t i = 0; i < parts.size(); i += 2) entries.push_back({parts[i], parts[i + 1]});
  sdFilter = aFilter;
  sdEntries = std::move(entries);
}

namespace {

// Example: caption "Text" with pattern "*.txt;*.log" becomes "Text (*.txt *.log)". Entries are
// joined with ";;".
QString qtFilter(const std::vector<TFilterEntry>& aEntries) {
  QStringList out;
  for (const TFilterEntry& e : aEntries) {
    QString patterns = toQ(e.Pattern);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    QString caption = toQ(e.Caption);
    // Qt takes the patterns from the brackets at the end of the entry.
    if (!caption.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
      caption += QStringLiteral(" (") + patterns + QLatin1Char(')');
    out << caption;
  }
  return out.join(QStringLiteral(";;"));
}

// The file list of a file dialog with its sizes and dates in the default
// locale (the program's language): the file system model writes them in the
// system's.
class TLocaleFileList final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  // In a QFileSystemModel, column 1 is the size and column 3 the date. Folders keep the model's
  // own text in the size column.
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (aRole != Qt::DisplayRole || !files || !aIndex.isValid()) return QIdentityProxyModel::data(aIndex, aRole);
    const QModelIndex source = mapToSource(aIndex);
    if (aIndex.column() == 1 && !files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
    if (aIndex.column() == 3) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    return QIdentityProxyModel::data(aIndex, aRole);
  }
};

}  // namespace

// Loops until a name is accepted or the choice is cancelled; after 1000 rounds it gives up with
// false. A name without an extension gets DefaultExt: "notes" and "notes." both become "notes.txt"
// with "txt".
bool TSaveDialog::Execute() {
  TApplication& app = Application();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::optional<UnicodeString> chosen;
    // The sink returns a chosen name or nothing, and its answer goes through the same extension
    // and overwrite steps as the dialog's.
    if (app.SaveDialogSink) {
      chosen = app.SaveDialogSink(*this);
    } else {
      RequireApplication();
      // Qt's own dialog, not the desktop's: it speaks the program's language.
      QFileDialog dialog(dialogParent(), toQ(sdTitle), toQ(sdFileName), qtFilter(sdEntries));
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      // DontConfirmOverwrite leaves the question to ofOverwritePrompt below, which asks only after
      // the extension has been added.
      dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
      // The proxy model is parented to the dialog, which deletes it.
      dialog.setProxyModel(new TLocaleFileList(&dialog));
      // Sizes, types and dates whole; the names take the rest.
      if (auto* list = dialog.findChild<QTreeView*>()) {
        for (int column = 1; column <= 3; ++column)
          list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        list->header()->setStretchLastSection(false);
      }
      // Cancel, or an empty selection, leaves chosen empty, and that ends with false.
      if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        chosen = fromQ(dialog.selectedFiles().constFirst());
    }
    if (!chosen || chosen->empty()) return false;
    UnicodeString name = *chosen;
    // Only '/' separates folders here, so a dot in a folder name, as in "a.b/c", is not taken for
    // an extension.
    const std::size_t slash = name.find_last_of(u'/');
    const std::size_t dot = name.find_last_of(u'.');
    const bool hasExt = dot != UnicodeString::npos && (slash == UnicodeString::npos || dot > slash) &&
                        dot + 1 < name.size();
    // A trailing dot is reused rather than doubled.
    if (!hasExt && !sdDefaultExt.empty()) {
      if (name.back() != u'.') name += u'.';
      name += sdDefaultExt;
    }
    // Declining the overwrite stores the name and reopens the dialog with it.
    if ((sdOptions & ofOverwritePrompt) && QFileInfo::exists(toQ(name)) &&
        !confirm(name + u" は既に存在します。\n上書きしますか?")) {
      sdFileName = name;
      continue;  // back to the dialog for another name
    }
    sdFileName = name;
    return true;
  }
  return false;
}

}  // namespace platform
