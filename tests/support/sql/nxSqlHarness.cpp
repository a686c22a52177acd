#include "nxSqlHarness.h"

#include <algorithm>
#include <cmath>

#include "plCodePage.h"

namespace sqlharness {

namespace {

std::int32_t rdInt32(TStream& aStream) {
  std::int32_t v = 0;
  aStream.ReadBuffer(&v, 4);
  return v;
}

std::string rdAnsi(TStream& aStream) {
  const std::int32_t n = rdInt32(aStream);
  if (n < 0 || n > aStream.Size() - aStream.Position()) return "<corrupt>";
  std::string s(std::size_t(n), '\0');
  if (n > 0) aStream.ReadBuffer(s.data(), n);
  return s;
}

}  // namespace

std::string valueText(const platform::Variant& aValue) {
  if (aValue.isNullOrEmpty()) return "NULL";
  if (aValue.type() == platform::varBoolean) return aValue.toBoolean() ? "TRUE" : "FALSE";
  if (aValue.isNumeric()) {
    const double d = aValue.toDouble();
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(std::int64_t(d));
  }
  return platform::toUtf8(aValue.toString());
}

void readSuccess(TStream& aStream, bool aCursor, TSqlOutcome& aOutcome) {
  if (aCursor) {
    std::uint8_t live = 0;
    aStream.ReadBuffer(&live, 1);
    aOutcome.Live = live != 0;
    aOutcome.IndexID = rdInt32(aStream);
  } else {
    aOutcome.RowsAffected = rdInt32(aStream);
  }
  aOutcome.RecordsRead = rdInt32(aStream);
  const std::int32_t lines = rdInt32(aStream);
  for (std::int32_t i = 0; i < lines && aStream.Position() < aStream.Size(); ++i) aOutcome.Log += rdAnsi(aStream) + "\n";
}

std::string readFailure(TStream& aStream) {
  if (aStream.Size() < 4) return {};
  // The text the client shows: without the encoded exception data.
  std::string text = rdAnsi(aStream);
  if (const std::size_t at = text.find("<[--"); at != std::string::npos) text.resize(at);
  return platform::toUtf8(nxUnescapeMarkers(platform::decodeText(text, 0)));
}

std::vector<std::string> sorted(std::vector<std::string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

}  // namespace sqlharness
