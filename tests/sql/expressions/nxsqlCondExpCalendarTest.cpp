// The shared calendar rules over every day of 0001-01-01 .. 9999-12-31,
// checked against <chrono> and the ISO week and ISO month rules written out
// here independently (by walking weeks, not by the helpers' formulas).
#include "nxsqlCondExpCalendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "plDateTime.h"

namespace {

namespace chr = std::chrono;

// Day number (days since 1899-12-30) of a <chrono> date.
std::int32_t ChronoDayNumber(const chr::year_month_day& aYmd) {
  static const chr::sys_days kOleZero = chr::year{1899} / 12 / 30;
  return static_cast<std::int32_t>((chr::sys_days{aYmd} - kOleZero).count());
}

int ChronoIsoWeekday(const chr::year_month_day& aYmd) {
  return static_cast<int>(chr::weekday{chr::sys_days{aYmd}}.iso_encoding());
}

TEST(SqlCalendarTest, EveryDayAgreesWithChronoAndTheIsoRules) {
  const chr::sys_days first = chr::year{1} / 1 / 1;
  const chr::sys_days last = chr::year{9999} / 12 / 31;
  EXPECT_EQ(ChronoDayNumber(chr::year_month_day{first}), 1 - platform::kDateDelta);

  // The ISO week and ISO month state, advanced day by day from 0001-01-01
  // (a Monday, the first day of ISO week 1 of year 1 and of ISO January 1).
  int isoYear = 1, isoWeek = 1;
  int isoMonthYear = 1, isoMonth = 1, weekOfMonth = 1;
  int dow = 1;
  int failures = 0;
  for (chr::sys_days day = first; day <= last && failures < 20; day += chr::days{1}) {
    const chr::year_month_day ymd{day};
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const std::int32_t n = ChronoDayNumber(ymd);

    if (dow == 1 && day != first) {
      // A new week: its Thursday decides the ISO year and the ISO month.
      const chr::year_month_day thu{day + chr::days{3}};
      const int ty = static_cast<int>(thu.year());
      const int tm = static_cast<int>(static_cast<unsigned>(thu.month()));
      if (ty != isoYear) isoYear = ty, isoWeek = 1;
      else ++isoWeek;
      if (ty != isoMonthYear || tm != isoMonth) isoMonthYear = ty, isoMonth = tm, weekOfMonth = 1;
      else ++weekOfMonth;
    }
    ASSERT_EQ(ChronoIsoWeekday(ymd), dow);

    bool ok = nxSqlCivilDayNumber(y, m, d) == n;
    int cy, cm, cd;
    nxSqlDecodeCivil(n, cy, cm, cd);
    ok = ok && cy == y && cm == m && cd == d;
    ok = ok && static_cast<std::int32_t>(platform::encodeDate(y, m, d)) == n;
    ok = ok && nxSqlDayNumberOf(static_cast<double>(n) + (n < 0 ? -0.75 : 0.75)) == n;
    ok = ok && nxSqlIsoDayOfWeek(n) == dow;
    int iy, iw, id;
    nxSqlDecodeIsoWeekDate(n, iy, iw, id);
    ok = ok && iy == isoYear && iw == isoWeek && id == dow;
    ok = ok && nxSqlEncodeIsoWeekDate(isoYear, isoWeek, dow) == n;
    int my, mm, mw, md;
    nxSqlDecodeIsoMonthDate(n, my, mm, mw, md);
    ok = ok && my == isoMonthYear && mm == isoMonth && mw == weekOfMonth && md == dow;
    ok = ok && nxSqlIsoMonthWeekOneMonday(isoMonthYear, isoMonth) + 7 * (weekOfMonth - 1) + dow - 1 == n;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "day " << y << '-' << m << '-' << d << " (number " << n << ")";
    }
    dow = dow % 7 + 1;
  }
  EXPECT_EQ(failures, 0);
}

TEST(SqlCalendarTest, YearAndMonthLengthsAgreeWithWalkedWeeks) {
  // Weeks of each ISO year and ISO month, counted from the Thursdays.
  chr::sys_days thursday = chr::year{1} / 1 / 4;
  int weeksInYear = 0, weeksInMonth = 0;
  chr::year_month_day cur{thursday};
  int failures = 0;
  for (; failures < 20; thursday += chr::days{7}) {
    const chr::year_month_day t{thursday};
    const bool lastDate = t.year() > chr::year{9999};
    if (lastDate || t.month() != cur.month()) {
      const int y = static_cast<int>(cur.year());
      const int m = static_cast<int>(static_cast<unsigned>(cur.month()));
      if (nxSqlWeeksInIsoMonth(y, m) != weeksInMonth || nxSqlDaysInIsoMonth(y, m) != 7 * weeksInMonth) {
        ++failures;
        ADD_FAILURE() << "ISO month " << y << '-' << m;
      }
      weeksInMonth = 0;
    }
    if (lastDate || t.year() != cur.year()) {
      const int y = static_cast<int>(cur.year());
      if (nxSqlIsoWeeksInYear(y) != weeksInYear) {
        ++failures;
        ADD_FAILURE() << "ISO year " << y;
      }
      weeksInYear = 0;
    }
    if (lastDate) break;
    cur = t;
    ++weeksInYear;
    ++weeksInMonth;
  }
  EXPECT_EQ(failures, 0);
}

TEST(SqlCalendarTest, EdgesOfTheValidRange) {
  struct Case {
    int year, month;
    int days;
  };
  // ISO December 9999 runs into ISO January 10000, which the encoder reaches.
  const Case cases[] = {{1, 1, 28}, {9999, 12, 35}, {2024, 3, 28}, {2024, 2, 35}, {2020, 12, 35}};
  for (const Case& c : cases) EXPECT_EQ(nxSqlDaysInIsoMonth(c.year, c.month), c.days) << c.year << '-' << c.month;
  int y, w, d;
  nxSqlDecodeIsoWeekDate(nxSqlCivilDayNumber(9999, 12, 31), y, w, d);
  EXPECT_EQ(y, 9999);
  EXPECT_EQ(d, 5);
  nxSqlDecodeIsoWeekDate(nxSqlCivilDayNumber(2021, 1, 1), y, w, d);
  EXPECT_EQ(y, 2020);
  EXPECT_EQ(w, 53);
  EXPECT_EQ(nxSqlIsoWeeksInYear(2020), 53);
  EXPECT_EQ(nxSqlIsoWeeksInYear(2021), 52);
}

}  // namespace
