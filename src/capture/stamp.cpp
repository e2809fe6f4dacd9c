/*
 * Takes readings of the wall clock and the steady clock, and turns them into text and back. Wall
 * time is held as microseconds since 1970 in UTC, and local time is derived by adding the stamp's
 * own offset, so later formatting does not depend on the machine's current zone. Dates are
 * computed here by day arithmetic, with floor division so that instants before 1970 also come out
 * right.
 */
#include "capture/stamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace porttool::capture {

namespace {

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls last: 2024-02-29 becomes year 2023, day 365
  // counted from 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d, hh, mm, ss;
};

Civil civilFromSeconds(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // The remainder takes the sign of the dividend, so -1 gives day 0 and -1 second; this turns it
  // into day -1 and 86399, or 23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. On the era's last day, 146096, the sum is
  // 145999 and gives year 399; without the last term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Civil c{};
  c.d = doy - (153 * mp + 2) / 5 + 1;
  c.m = mp < 10 ? mp + 3 : mp - 9;
  c.y = static_cast<std::int64_t>(yoe) + era * 400 + (c.m <= 2);
  c.hh = static_cast<unsigned>(rem / 3600);
  c.mm = static_cast<unsigned>(rem % 3600 / 60);
  c.ss = static_cast<unsigned>(rem % 60);
  return c;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Plain division rounds towards zero; one is taken off when the signs differ and something
  // remains, so -1 by 1000000 gives -1, not 0.
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

int localOffsetMinutes(std::time_t t) {
#ifdef _WIN32
  std::tm local{};
  std::tm utc{};
  localtime_s(&local, &t);
  gmtime_s(&utc, &t);
  // Both clock readings are counted as seconds from the same epoch, dates included, so a local
  // time already past midnight still gives the right difference: 01:30 against 23:30 the day
  // before is 120 minutes.
  const std::int64_t l =
      daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  const std::int64_t u = daysFromCivil(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday) * 86400 +
                         utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec;
  return static_cast<int>((l - u) / 60);
#else
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
#endif
}

}  // namespace

Stamp systemNow() {
  using namespace std::chrono;
  Stamp s;
  s.realUs = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  s.monoUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  s.offsetMinutes = localOffsetMinutes(static_cast<std::time_t>(floorDiv(s.realUs, 1'000'000)));
  return s;
}

std::string utcText(std::int64_t realUs) {
  const std::int64_t secs = floorDiv(realUs, 1'000'000);
  const auto us = static_cast<long long>(realUs - secs * 1'000'000);
  const Civil c = civilFromSeconds(secs);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%06lldZ",
                static_cast<long long>(c.y), c.m, c.d, c.hh, c.mm, c.ss, us);
  return buf;
}

std::string offsetText(int offsetMinutes) {
  const int a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char buf[16];
  // The sign is written apart from the hours because -30 / 60 is 0 and would lose it; -30 gives
  // "-00:30".
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', a / 60 % 100,
                a % 60);
  return buf;
}

std::string localNameText(const Stamp& stamp) {
  const Civil c = civilFromSeconds(floorDiv(stamp.realUs, 1'000'000) + stamp.offsetMinutes * 60LL);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u-%02u-%02u", static_cast<long long>(c.y),
                c.m, c.d, c.hh, c.mm, c.ss);
  return buf;
}

std::int64_t localDay(const Stamp& stamp) {
  return floorDiv(floorDiv(stamp.realUs, 1'000'000) + stamp.offsetMinutes * 60LL, 86400);
}

bool parseUtc(const std::string& text, std::int64_t& realUs) {
  long long y = 0;
  unsigned m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  long long us = 0;
  char z = 0;
  int used = 0;
  // `%n` is not counted in sscanf's result, hence 8 for nine arguments. A leap second, 60, is
  // accepted and counts into the next minute. On failure `realUs` keeps its old value.
  if (text.size() != 27 ||
      std::sscanf(text.c_str(), "%4lld-%2u-%2uT%2u:%2u:%2u.%6lld%c%n", &y, &m, &d, &hh, &mm, &ss,
                  &us, &z, &used) != 8 ||
      used != 27 || z != 'Z' || m < 1 || m > 12 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 60)
    return false;
  realUs = (daysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss) * 1'000'000 + us;
  return true;
}

bool parseOffset(const std::string& text, int& offsetMinutes) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':') return false;
  int h = 0;
  int m = 0;
  for (const int i : {1, 2, 4, 5})
    if (text[i] < '0' || text[i] > '9') return false;
  h = (text[1] - '0') * 10 + (text[2] - '0');
  m = (text[4] - '0') * 10 + (text[5] - '0');
  offsetMinutes = (h * 60 + m) * (text[0] == '-' ? -1 : 1);
  return true;
}

}  // namespace porttool::capture
