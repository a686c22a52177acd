// The application, the main window, its standard controls, the timer, the
// save-file dialog, message boxes and the opening of web pages.
//
// Life: every control and component is a TComponent made with
// platform::create<T>(owner) and freed by its owner (the window frees what
// it owns); SetParent places a control inside another one. A control's
// drawing object belongs to its parent's, so a parent that goes first takes
// its children's drawing objects with it (the children then draw nothing).
// The window's OnCreate runs once its constructor (which makes all the
// children) has finished; OnDestroy runs before any owned component is freed.
//
// Events: delegates called on the GUI thread. An exception that escapes a
// handler goes to TApplication::HandleException (the standard error dialog,
// EAbort silently) and the message loop goes on.
//
// Sinks: message boxes, the error dialog, the save dialog, confirmations
// and URL opening go through replaceable functions; without one installed
// the real dialog (or the desktop's browser) is used. Tests install sinks so
// that nothing blocks.
//
// Room: a window given a client size (SetClientSize) keeps that size as its
// design. Shown on a screen too small for it, it takes the screen's
// available area and the pages of its page controls scroll: a page never
// gets smaller than it was designed, and a control that takes the focus is
// scrolled into view. In a window larger than its design, a control with a
// growth (SetGrowth) moves and widens into the extra room; the others keep
// their bounds. A page given a least size (TTabSheet::SetLeastSize) scrolls
// only below that size: between it and the design, a control with a shrink
// (SetShrink) moves and narrows by its fractions of the missing room (a
// control without one by its growth's).
//
// Thread safety: GUI thread only. TApplication::Initialize must run before
// the first control is made.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "plComponent.h"
#include "plGraphics.h"

namespace platform {

class TForm;
class TControl;
class TSaveDialog;
struct TControlPriv;

class TApplication {
 public:
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  // Creates the Qt application once (later calls do nothing): default style,
  // palette and the CJK font.
  void Initialize();
  bool Initialized() const;
  const UnicodeString& Title() const { return apTitle; }
  void SetTitle(const UnicodeString& aTitle);
  // Loads the translations Qt ships for its own dialogs and buttons (the
  // save dialog, Yes and No) in aLanguage ("ja"); false (and nothing
  // changed) when Qt has none.
  bool SetLanguage(const UnicodeString& aLanguage);
  // Shows the main form and runs the message loop until the main form is
  // closed or Terminate is called.
  void Run();
  void Terminate();
  // Handles every pending event; the second form keeps handling them for
  // aMilliseconds (tests wait for timers this way).
  void ProcessMessages();
  void ProcessMessagesFor(int aMilliseconds);
  TForm* MainForm() const { return apMainForm; }
  void SetMainForm(TForm* aForm) { apMainForm = aForm; }

  // The exception in flight (call from a catch block) to the error dialog.
  void HandleException();
  // Sees every failure HandleException meets before its dialog, with the
  // text the dialog is about to show, which it may replace (the program's
  // own words for an engine failure). It must not raise.
  std::function<void(const std::exception& aFailure, UnicodeString& aText)> OnException;
  // Runs aCall, handing any exception to HandleException: the boundary
  // between the message loop and the program's handlers.
  void Guard(const std::function<void()>& aCall);

  // --- sinks (empty: the real dialog)
  std::function<void(const UnicodeString& aText)> MessageSink;
  std::function<void(const UnicodeString& aText)> ErrorSink;
  // Answers true when the user agrees.
  std::function<bool(const UnicodeString& aText)> ConfirmSink;
  // Answers false when the page cannot be opened.
  std::function<bool(const UnicodeString& aUrl)> UrlSink;
  // Plays the user of a save dialog: the name typed, or nothing for cancel.
  std::function<std::optional<UnicodeString>(const TSaveDialog& aDialog)> SaveDialogSink;

 private:
  friend TApplication& Application();
  friend class TForm;
  TApplication() = default;
  UnicodeString apTitle;
  TForm* apMainForm = nullptr;
};

TApplication& Application();

// A plain message box with an OK button.
void ShowMessage(const UnicodeString& aText);
// Opens aUrl with the desktop (the default browser for a web page).
bool OpenURL(const UnicodeString& aUrl);
// The desktop's beep: the hook a program installs for platform::messageBeep
// (setBeepHook); nothing before the application exists.
void WindowBeep(std::uint32_t aType);

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

// How a control follows its parent's room beyond the parent's design: each
// edge moves by its fraction of the extra width (Left, Right) or height
// (Top, Bottom); 0 stays, 1 follows the far edge. {0, 0, 1, 1} grows with
// the parent, {1, 0, 1, 0} keeps to its right edge.
struct TGrowth {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

class TControl : public TComponent {
  PL_CLASS_INFO_DECL()
 public:
  ~TControl() override;

  TControl* Parent() const { return ctParent; }
  void SetParent(TControl* aParent);
  // The designed bounds; with a growth the control is placed from them.
  void SetBounds(int aLeft, int aTop, int aWidth, int aHeight);
  void SetGrowth(const TGrowth& aGrowth);
  const TGrowth& Growth() const { return ctGrowth; }
  // The same for the room its parent (a page with a least size) lacks below
  // its design: each edge moves up or left by its fraction of the missing
  // width or height.
  void SetShrink(const TGrowth& aShrink);
  // The bounds now (after growth).
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetAlign(TAlign aAlign);
  TAlign Align() const { return ctAlign; }
  bool Visible() const { return ctVisible; }
  void SetVisible(bool aValue);
  bool Enabled() const;
  void SetEnabled(bool aValue);
  TColor Color() const { return ctColor; }
  virtual void SetColor(TColor aColor);
  const TFont& Font() const { return ctFont; }
  void SetFont(const TFont& aFont);
  void SetFontColor(TColor aColor);
  const UnicodeString& Hint() const { return ctHint; }
  void SetHint(const UnicodeString& aHint);
  // Draws the control now (pending layout and paint events included).
  void Repaint();
  // Makes the control the one its window gives the keyboard to (now when
  // the window is active, else when it becomes so); a group gives it to its
  // checked or first control that takes it, a label to none. A page that
  // shows only part of the control scrolls it into view.
  void SetFocus();
  // The control (or a control inside it) is the one its window gives the
  // keyboard to.
  bool Focused() const;
  // A control that is no tab stop takes the focus by a click or from the
  // program, never by the Tab key.
  void SetTabStop(bool aValue);
  bool TabStop() const { return ctTabStop; }
  // A concealed control looks as it is but takes no part: no focus, no
  // mouse, no keys, no selection (one it had is dropped). A text drawn in
  // its background colour stays unseen: nothing can select it into view.
  void SetConcealed(bool aValue);
  bool Concealed() const { return ctConcealed; }

  TNotifyEvent OnClick;

  // The layer's own access to the drawing object.
  TControlPriv& Priv() const { return *ctPriv; }

 protected:
  TControl(TComponent* aOwner, TControlPriv* aPriv);
  // Applies colour and font to the drawing object (subclasses pick roles).
  virtual void ApplyColors();
  void Click();

 private:
  friend struct TControlPriv;
  friend class TPageControl;
  friend class TTabSheet;
  friend class TAlignFilter;
  void ApplyAlign();
  void ApplyGrowth();
  void ApplyFocusPolicy();
  std::unique_ptr<TControlPriv> ctPriv;
  TControl* ctParent = nullptr;
  std::vector<TControl*> ctChildren;  // not owned
  TAlign ctAlign = alNone;
  TRect ctDesign;
  TGrowth ctGrowth;
  TGrowth ctShrink;
  bool ctHasShrink = false;
  bool ctGrows = false;
  bool ctTabStop = true;
  bool ctConcealed = false;
  bool ctVisible = true;
  TColor ctColor = clBtnFace;
  TFont ctFont;
  bool ctOwnFont = false;
  UnicodeString ctHint;
};

enum TPosition : std::uint8_t { poDesigned, poScreenCenter };

class TForm : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TForm(TComponent* aOwner = nullptr);
  // OnCreate, through the error dialog.
  void afterConstruction() override;
  // OnDestroy (through the error dialog), then the owned components.
  void beforeDestruction() override;

  const UnicodeString& Caption() const { return fmCaption; }
  void SetCaption(const UnicodeString& aCaption);
  // Sizes the client and makes that size the window's design.
  void SetClientSize(int aWidth, int aHeight);
  int ClientWidth() const;
  int ClientHeight() const;
  int DesignClientWidth() const { return fmDesignWidth; }
  int DesignClientHeight() const { return fmDesignHeight; }
  void SetPosition(TPosition aPosition) { fmPosition = aPosition; }
  // poScreenCenter: centred on the main screen when the window with its
  // frame fits the screen's available area, else maximised to that area.
  void Show();
  void Close();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

 private:
  UnicodeString fmCaption;
  TPosition fmPosition = poDesigned;
  int fmDesignWidth = 0;
  int fmDesignHeight = 0;
};

class TPanel : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TPanel(TComponent* aOwner = nullptr);
  void SetCaption(const UnicodeString& aCaption);
  const UnicodeString& Caption() const { return pnCaption; }

 private:
  UnicodeString pnCaption;
};

// A framed group with a caption.
class TGroupBox : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TGroupBox(TComponent* aOwner = nullptr);
  void SetCaption(const UnicodeString& aCaption);
};

class TTabSheet;

class TPageControl : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TPageControl(TComponent* aOwner = nullptr);
  // A new sheet at the end, owned by the page control's owner.
  TTabSheet* AddPage(const UnicodeString& aCaption);
  int PageCount() const { return static_cast<int>(pcPages.size()); }
  TTabSheet* Pages(int aIndex) const { return pcPages.at(static_cast<std::size_t>(aIndex)); }
  int ActivePageIndex() const;
  // Fires OnChange when the page changes.
  void SetActivePageIndex(int aIndex);
  // The tab's rectangle in the control's coordinates (for clicks).
  TRect TabRect(int aIndex) const;

  // After the active page changed, by the user or by code.
  TNotifyEvent OnChange;

 protected:
  void Notification(TComponent* aComponent, TOperation aOperation) override;

 private:
  friend class TTabSheet;
  std::vector<TTabSheet*> pcPages;  // not owned
};

// A page scrolls when its page control has less room than at the window's
// design size, or than its least size when it has one. A page that scrolls
// down narrows by the width of its scroll bar: the controls with a growth
// follow its right edge back (a shrink where they have one), so the bar
// covers none of them.
class TTabSheet : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TTabSheet(TComponent* aOwner = nullptr);
  const UnicodeString& Caption() const { return tsCaption; }
  int PageIndex() const;
  // The page shrinks its controls (SetShrink) rather than scroll down to
  // aWidth x aHeight; 0 keeps that side at the design.
  void SetLeastSize(int aWidth, int aHeight);
  // On a page that scrolls, the band of aHeight pixels at its top stays in
  // view: the controls placed inside it so far do not scroll.
  void SetFixedTop(int aHeight);

 private:
  friend class TPageControl;
  UnicodeString tsCaption;
};

class TLabel : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TLabel(TComponent* aOwner = nullptr);
  const UnicodeString& Caption() const { return lbCaption; }
  void SetCaption(const UnicodeString& aCaption);
  // Labels are transparent until given a colour.
  void SetColor(TColor aColor) override;
  // The control the label names: assistive technology reads the caption
  // as that control's name.
  void SetFocusControl(TControl* aControl);
  void SetAlignment(TAlignment aAlignment);

 protected:
  void ApplyColors() override;

 private:
  UnicodeString lbCaption;
  bool lbTransparent = true;
};

// A one-line edit; the program uses it read-only for its counters.
class TEdit : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TEdit(TComponent* aOwner = nullptr);
  UnicodeString Text() const;
  void SetText(const UnicodeString& aText);
  void Clear() { SetText({}); }
  bool ReadOnly() const;
  void SetReadOnly(bool aValue);
  void SetAlignment(TAlignment aAlignment);

  TNotifyEvent OnChange;

 protected:
  void ApplyColors() override;
};

// "&" marks the mnemonic letter (Alt + letter clicks); "&&" is one "&".
class TButton : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TButton(TComponent* aOwner = nullptr);
  const UnicodeString& Caption() const { return btCaption; }
  void SetCaption(const UnicodeString& aCaption);

 private:
  UnicodeString btCaption;
};

class TRadioGroup : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TRadioGroup(TComponent* aOwner = nullptr);
  void SetCaption(const UnicodeString& aCaption);
  // Replaces the items; the item index becomes -1.
  void SetItems(const std::vector<UnicodeString>& aItems);
  const std::vector<UnicodeString>& Items() const { return rgItems; }
  int Columns() const { return rgColumns; }
  void SetColumns(int aColumns);
  // -1: none selected.
  int ItemIndex() const;
  void SetItemIndex(int aIndex);

 private:
  void Rebuild();
  std::vector<UnicodeString> rgItems;
  int rgColumns = 1;
};

// A pick-only drop-down list.
class TComboBox : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TComboBox(TComponent* aOwner = nullptr);
  void SetItems(const std::vector<UnicodeString>& aItems);
  const std::vector<UnicodeString>& Items() const { return cbItems; }
  // -1: nothing chosen.
  int ItemIndex() const;
  void SetItemIndex(int aIndex);
  // The chosen item's text, empty for none.
  UnicodeString Text() const;
  int DropDownCount() const { return cbDropDownCount; }
  void SetDropDownCount(int aCount);

  TNotifyEvent OnChange;

 protected:
  void ApplyColors() override;

 private:
  std::vector<UnicodeString> cbItems;
  int cbDropDownCount = 8;
};

// A multi-line text with a vertical scroll bar.
class TMemo : public TControl {
  PL_CLASS_INFO_DECL()
 public:
  explicit TMemo(TComponent* aOwner = nullptr);
  UnicodeString Text() const;
  void SetText(const UnicodeString& aText);
  void SetReadOnly(bool aValue);

 protected:
  void ApplyColors() override;
};

// Ticks every Interval ms while Enabled, on the GUI thread. Interval 0
// means no ticks at all; a new interval while enabled restarts the count.
class TTimer : public TComponent {
  PL_CLASS_INFO_DECL()
 public:
  explicit TTimer(TComponent* aOwner = nullptr);
  ~TTimer() override;
  bool Enabled() const { return tmEnabled; }
  void SetEnabled(bool aValue);
  int Interval() const { return tmInterval; }
  void SetInterval(int aMilliseconds);

  TNotifyEvent OnTimer;

 private:
  struct Priv;
  void Update();
  std::unique_ptr<Priv> tmPriv;
  bool tmEnabled = true;
  int tmInterval = 1000;
};

inline constexpr std::uint32_t ofOverwritePrompt = 0x1;

struct TFilterEntry {
  UnicodeString Caption;
  UnicodeString Pattern;  // "*.csv"; several separated by ";"
};

// Asks for the name of a file to write. Filter: "caption|pattern|...".
class TSaveDialog : public TComponent {
  PL_CLASS_INFO_DECL()
 public:
  explicit TSaveDialog(TComponent* aOwner = nullptr);
  const UnicodeString& DefaultExt() const { return sdDefaultExt; }
  void SetDefaultExt(const UnicodeString& aExt) { sdDefaultExt = aExt; }
  const UnicodeString& Filter() const { return sdFilter; }
  // A filter of an odd number of parts raises ConvertError.
  void SetFilter(const UnicodeString& aFilter);
  const std::vector<TFilterEntry>& FilterEntries() const { return sdEntries; }
  const UnicodeString& Title() const { return sdTitle; }
  void SetTitle(const UnicodeString& aTitle) { sdTitle = aTitle; }
  std::uint32_t Options() const { return sdOptions; }
  void SetOptions(std::uint32_t aOptions) { sdOptions = aOptions; }
  const UnicodeString& FileName() const { return sdFileName; }
  void SetFileName(const UnicodeString& aName) { sdFileName = aName; }
  // True with FileName set when the user chose a name; false on cancel.
  // A name without an extension gets DefaultExt; with ofOverwritePrompt an
  // existing file is confirmed first (no: the dialog asks again).
  bool Execute();

 private:
  UnicodeString sdDefaultExt;
  UnicodeString sdFilter;
  std::vector<TFilterEntry> sdEntries;
  UnicodeString sdTitle;
  UnicodeString sdFileName;
  std::uint32_t sdOptions = 0;
};

}  // namespace platform
