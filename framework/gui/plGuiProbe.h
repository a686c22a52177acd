// Looking at and driving the window from outside: snapshots of controls,
// their pixels, PNG files, synthetic mouse input and picture bytes. Tests and
// screenshots use it; the program itself does not.
//
// Coordinates are in the control's own pixels. Input goes to the deepest
// visible child under the point, through the application's normal event
// dispatch (and so through the error-dialog boundary).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plControls.h"
#include "plGraphics.h"

namespace platform {

// Starts the application on Qt's headless platform with one screen of
// aWidth x aHeight pixels (before anything else of the window layer runs).
void StartHeadless(int aWidth, int aHeight);

struct TSnapshot {
  int Width = 0;
  int Height = 0;
  std::vector<TRgb> Pixels;  // row by row
  TRgb At(int aX, int aY) const { return Pixels.at(static_cast<std::size_t>(aY * Width + aX)); }
  // Pixels of the rectangle that differ from aColor.
  int CountOther(const TRect& aRect, TRgb aColor) const;
};

// aControl's rectangle in the coordinates of aAncestor.
TRect ControlRect(TControl* aControl, TControl* aAncestor);

// The window of aControl with its frame, and the main screen's available
// area, in screen coordinates.
TRect FrameRect(TControl* aControl);
TRect ScreenArea();
// Where a page shows its controls (its view less its scroll bars), in the
// coordinates of aAncestor.
TRect PageView(TControl* aPage, TControl* aAncestor);
// Scrolls the pages around aControl so that it shows (as the learner's
// scroll bar would).
void ScrollIntoView(TControl* aControl);
// True when a click at (aX, aY) of aWindow would reach aTarget (or a
// control inside it): it is the deepest shown control there.
bool Reaches(TControl* aWindow, int aX, int aY, TControl* aTarget);

// Lays out and draws the control (shown or not) and copies its pixels.
TSnapshot GrabControl(TControl* aControl);
// Writes the control's picture as a PNG file, creating missing folders.
void SaveScreenshot(TControl* aControl, const std::string& aPath);
// Writes the whole main screen as a picture: the shown windows where they
// stand, in their frames, on a grey desktop.
void SaveScreenScreenshot(const std::string& aPath);

void ProbeClick(TControl* aControl, int aX, int aY, TMouseButton aButton = mbLeft);
void ProbeDrag(TControl* aControl, TMouseButton aButton, int aFromX, int aFromY, int aToX, int aToY);
void ProbeMouseMove(TControl* aControl, int aX, int aY);
// A key pressed and released on the control that has the focus in
// aControl's window.
enum TProbeKey : std::uint8_t { pkTab, pkBacktab, pkSpace, pkReturn, pkDown, pkSelectAll };
void ProbeKey(TControl* aControl, TProbeKey aKey);
// Wheel steps away from the user (positive: down the list).
void ProbeWheel(TControl* aControl, int aX, int aY, int aSteps);

// The texts a chart draws (title, axis titles and labels, marks) as shown,
// with their bounds in the chart's coordinates.
struct TDrawnText {
  UnicodeString Text;
  TRect Bounds;
};
std::vector<TDrawnText> DrawnTexts(TControl* aChart);
// How many times the chart has been built from its axes and series (a
// burst of changes in one turn of the event loop builds it once).
int ChartBuilds(TControl* aChart);

// How far a control that scrolls (a memo, a grid, a page) can scroll down,
// in its scroll bar's steps: 0 when all of its content shows.
int VerticalScrollRange(TControl* aControl);

// The text selected in an edit or a memo (empty for none, or for another
// kind of control).
UnicodeString SelectedText(TControl* aControl);

// What assistive technology (a screen reader) reads of an object, through
// Qt's accessibility interfaces: its name, description, help and value,
// and all of its text where it offers one.
struct TAccessibleNode {
  UnicodeString Name;
  UnicodeString Description;
  UnicodeString Help;
  UnicodeString Value;
  UnicodeString Text;
  bool Shown = false;  // not in the invisible state
  // All of the above in one (for looking a text up anywhere).
  UnicodeString All() const;
};
// The control's own object.
TAccessibleNode AccessibleNode(TControl* aControl);
// Every object of the tree under aControl's object (itself first), depth
// first, as a reader walks it through the objects' children.
std::vector<TAccessibleNode> AccessibleTree(TControl* aControl);

// The family the control's text is drawn with.
UnicodeString DrawnFontFamily(TControl* aControl);
// The characters of aText the control's own font has no glyph for (a
// fallback would draw them in another family, or a missing-glyph box);
// empty when the font draws every one.
std::u32string MissingGlyphs(TControl* aControl, UnicodeStringView aText);

// The caption a desktop shows in the window's title bar (Qt adds the
// application's display name to a caption that does not end with it).
UnicodeString ShownWindowTitle(TControl* aWindow);
// The message box ShowMessage would show for aText, laid out but not shown.
struct TDialogProbe {
  UnicodeString Title;
  int Width = 0;
};
TDialogProbe ProbeMessageBox(const UnicodeString& aText);
// The width of aText drawn in aFont, in pixels.
int TextWidth(const TFont& aFont, UnicodeStringView aText);
// What a modal dialog showed.
struct TDialogSeen {
  UnicodeString Title;
  UnicodeString Text;                  // a message box's text; empty for others
  std::vector<UnicodeString> Buttons;  // the captions of its visible buttons
  // A file dialog's list as shown: per file, its name, size, type and date.
  std::vector<std::vector<UnicodeString>> Rows;
};

// Runs aShow with the real dialogs (install no sink for them): each modal
// dialog it opens is, once up, written as a PNG to aPath (the second and
// later ones with "-2", "-3", ... before ".png"; none when aPath is empty),
// described and closed as Escape would close it (a file dialog once its
// list has rows: never when its folder is empty). The dialogs in the order
// they came.
std::vector<TDialogSeen> ProbeDialogs(const std::function<void()>& aShow, const std::string& aPath);

// A picture of one colour encoded as "BMP", "PNG" or "JPEG".
std::vector<std::uint8_t> EncodePicture(std::string_view aFormat, int aWidth, int aHeight, TColor aColor);

}  // namespace platform
