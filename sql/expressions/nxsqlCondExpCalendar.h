// Calendar rules shared by DATE, ISODATE, EXTRACT and the ISO date texts.
// Family of the module nxsqlCondExp. Day numbers are whole days since
// 1899-12-30 (day 0), negative before it, as the date-time values count them.
// Weekdays run 1 = Monday to 7 = Sunday.
//
// ISO week date: week 1 of a week-numbering year is the week that holds the
// year's first Thursday. ISO month: a Monday-to-Sunday week belongs to the
// calendar month that holds its Thursday; week 1 of a month is the week that
// holds the month's first Thursday, so an ISO month has 28 or 35 days.
//
// The encoders accept any year (0 and 10000 included, as the neighbours of
// the valid range need); the decoders take day numbers of 0001-01-01 to
// 9999-12-31. Thread safety: pure functions.
#pragma once

#include <cstdint>

// Day number of a proleptic Gregorian date; Month 1..12, Day may leave the
// month (it counts on from the 1st).
std::int32_t nxSqlCivilDayNumber(int Year, int Month, int Day);
// The calendar date of a day number.
void nxSqlDecodeCivil(std::int32_t DayNumber, int& Year, int& Month, int& Day);
// The day of a date-time value as the date-time values count it (the time of
// day rounded to whole milliseconds first). RangeError outside the valid dates.
std::int32_t nxSqlDayNumberOf(double DateTime);

int nxSqlIsoDayOfWeek(std::int32_t DayNumber);
int nxSqlIsoWeeksInYear(int Year);  // 52 or 53
std::int32_t nxSqlIsoWeekOneMonday(int Year);
void nxSqlDecodeIsoWeekDate(std::int32_t DayNumber, int& Year, int& Week, int& WeekDay);
// Monday of week 1 of the ISO year, plus 7 (Week - 1) + (WeekDay - 1) days.
std::int32_t nxSqlEncodeIsoWeekDate(int Year, int Week, int WeekDay);

// Monday of week 1 of ISO month Month (1..12) of Year.
std::int32_t nxSqlIsoMonthWeekOneMonday(int Year, int Month);
void nxSqlDecodeIsoMonthDate(std::int32_t DayNumber, int& Year, int& Month, int& WeekOfMonth,
                             int& WeekDay);
// 28 or 35; month 12 runs to week 1 of January of the next year.
int nxSqlDaysInIsoMonth(int Year, int Month);
int nxSqlWeeksInIsoMonth(int Year, int Month);  // 4 or 5
