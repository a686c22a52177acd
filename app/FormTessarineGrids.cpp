// The cell colours of the answer-history and rate grids, and the run log's
// study time as a duration.
#include <cmath>
#include <cstdio>

#include "FormTessarine.h"
#include "FormTessarineInt.h"

using namespace platform;
using namespace tessarine;

namespace {

// A rate field read as an integer (NULL reads as 0).
long long rateOf(const TDrawCellArgs& aCell, const char16_t* aField) {
  const Variant value = aCell.FieldValue(aField);
  if (value.isNullOrEmpty()) return 0;
  return static_cast<long long>(std::nearbyint(value.toDouble()));
}

// Yellow, then pink below 60 or blue above 69.
void paintRateCell(TDrawCellArgs& aCell, const char16_t* aField) {
  const long long rate = rateOf(aCell, aField);
  aCell.BrushColor = rate < 60 ? kPink : rate > 69 ? kBlue : kYellow;
}

}  // namespace

void TForm1::dbgMcatCRateDrawColumnCell(TDBGrid*, TDrawCellArgs& aCell) { paintRateCell(aCell, u"corate"); }

void TForm1::dbgExamCRateDrawColumnCell(TDBGrid*, TDrawCellArgs& aCell) { paintRateCell(aCell, u"corate"); }

void TForm1::dbgAnsDateCRateDrawColumnCell(TDBGrid*, TDrawCellArgs& aCell) { paintRateCell(aCell, u"crate"); }

void TForm1::dbgQuestCRateDrawColumnCell(TDBGrid*, TDrawCellArgs& aCell) {
  // A selected cell keeps the grid's selection colours; the others end in
  // the band of their rate, as three drawings (yellow, pink, blue) leave it.
  if (aCell.Selected) return;
  paintRateCell(aCell, u"corate");
}

void TForm1::dbgAnsRecordDrawColumnCell(TDBGrid*, TDrawCellArgs& aCell) {
  if (aCell.Selected) return;
  const Variant value = aCell.FieldValue(u"ans_time");
  if (value.isNullOrEmpty()) return;
  // Compared in whole milliseconds: later than 0:01:29 is 1:30 and more.
  const double millis = std::round(value.toDouble() * kMSecsPerDay);
  if (millis > 89000.0) aCell.BrushColor = kOrange;
}

UnicodeString tessarine::DurationText(DateTime aValue) {
  const long long total = std::llround(std::fabs(aValue) * 86400.0);
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld", aValue < 0 && total > 0 ? "-" : "", total / 3600,
                total / 60 % 60, total % 60);
  return fromUtf8(text);
}

void TForm1::dbgProgSDateTimeGetCellText(TDBGrid*, const TColumn& aColumn, const Variant& aValue, UnicodeString& aText) {
  if (sameTextAscii(aColumn.FieldName, u"study_time")) aText = DurationText(aValue.toDouble());
}
