/*
 * Converts between proleptic Gregorian dates and day numbers counted from 1899-12-30, and builds
 * ISO week dates and ISO months on that. nxSqlCivilDayNumber and nxSqlDecodeCivil work in 400-year
 * eras of 146097 days that start on a 1 March. The ISO routines build on those two and on
 * nxSqlIsoDayOfWeek.
 */
#include "nxsqlCondExpCalendar.h"

#include "plDateTime.h"

namespace {

// The era arithmetic counts days from 0000-03-01; 1899-12-30 is its day 693899.
constexpr std::int32_t kCalendarEpochShift = 693899;

// Rounds toward minus infinity, so years and days before the era origin land in the previous era:
// FloorDiv(-1, 400) is -1, not 0.
int FloorDiv(int A, int B) { return A >= 0 ? A / B : -((-A + B - 1) / B); }

}  // namespace

std::int32_t nxSqlCivilDayNumber(int Year, int Month, int Day) {
  // Years counted from March so the leap day ends the year.
  const int y = Year - (Month <= 2 ? 1 : 0);
  const int era = FloorDiv(y, 400);
  const int yoe = y - era * 400;
  const int mp = Month > 2 ? Month - 3 : Month + 9;
  const int doy = (153 * mp + 2) / 5 + Day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked: 1899-12-30 gives y 1899, era 4, yoe 299, mp 9, doy 304 and doe 109511. Then 4 * 146097
  // + 109511 - 693899 = 0.
  return era * 146097 + doe - kCalendarEpochShift;
}

void nxSqlDecodeCivil(std::int32_t DayNumber, int& Year, int& Month, int& Day) {
  const int z = DayNumber + kCalendarEpochShift;
  const int era = FloorDiv(z, 146097);
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  Day = doy - (153 * mp + 2) / 5 + 1;
  Month = mp < 10 ? mp + 3 : mp - 9;
  Year = yoe + era * 400 + (Month <= 2 ? 1 : 0);
}

std::int32_t nxSqlDayNumberOf(double DateTime) {
  return platform::dateTimeToTimeStamp(DateTime).date - platform::kDateDelta;
}

int nxSqlIsoDayOfWeek(std::int32_t DayNumber) {
  // Day 0 (1899-12-30) was a Saturday.
  return (DayNumber % 7 + 7 + 5) % 7 + 1;
}

int nxSqlIsoWeeksInYear(int Year) {
  const int first = nxSqlIsoDayOfWeek(nxSqlCivilDayNumber(Year, 1, 1));
  // A year has 53 ISO weeks when it begins on a Thursday, or on a Wednesday in a leap year.
  return first == 4 || (first == 3 && platform::isLeapYear(Year)) ? 53 : 52;
}

std::int32_t nxSqlIsoWeekOneMonday(int Year) {
  const std::int32_t jan4 = nxSqlCivilDayNumber(Year, 1, 4);
  return jan4 - (nxSqlIsoDayOfWeek(jan4) - 1);
}

void nxSqlDecodeIsoWeekDate(std::int32_t DayNumber, int& Year, int& Week, int& WeekDay) {
  WeekDay = nxSqlIsoDayOfWeek(DayNumber);
  // The Thursday of the same Monday-to-Sunday week fixes the week-numbering year, which can differ
  // from the calendar year near New Year.
  const std::int32_t thursday = DayNumber - WeekDay + 4;
  int m, d;
  nxSqlDecodeCivil(thursday, Year, m, d);
  Week = (thursday - nxSqlCivilDayNumber(Year, 1, 1)) / 7 + 1;
}

std::int32_t nxSqlEncodeIsoWeekDate(int Year, int Week, int WeekDay) {
  return nxSqlIsoWeekOneMonday(Year) + 7 * (Week - 1) + (WeekDay - 1);
}

std::int32_t nxSqlIsoMonthWeekOneMonday(int Year, int Month) {
  const std::int32_t first = nxSqlCivilDayNumber(Year, Month, 1);
  const int dow = nxSqlIsoDayOfWeek(first);
  // This is the first Thursday on or after the 1st; its Monday is three days back and may fall in
  // the previous month.
  const std::int32_t firstThursday = first + (4 - dow + 7) % 7;
  return firstThursday - 3;
}

void nxSqlDecodeIsoMonthDate(std::int32_t DayNumber, int& Year, int& Month, int& WeekOfMonth,
                             int& WeekDay) {
  WeekDay = nxSqlIsoDayOfWeek(DayNumber);
  const std::int32_t monday = DayNumber - WeekDay + 1;
  int d;
  nxSqlDecodeCivil(monday + 3, Year, Month, d);
  WeekOfMonth = (d - 1) / 7 + 1;
}

int nxSqlDaysInIsoMonth(int Year, int Month) {
  const std::int32_t next =
      Month == 12 ? nxSqlIsoMonthWeekOneMonday(Year + 1, 1) : nxSqlIsoMonthWeekOneMonday(Year, Month + 1);
  return next - nxSqlIsoMonthWeekOneMonday(Year, Month);
}

int nxSqlWeeksInIsoMonth(int Year, int Month) { return nxSqlDaysInIsoMonth(Year, Month) / 7; }
