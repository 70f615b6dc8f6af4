// Time helpers: seconds since 1970 as a double, calendar dates (from 1970 on), packed file-system
// date and time, 100-ns file times counted from 1601, and the log's date prefix.
#include <math.h>
#include <time.h>

#include "tarn-core.h"
#include "tarn-str.h"

namespace {

// Seconds between 1 January 1601 and 1 January 1970, the shift between file times and the seconds
// since 1970 that the rest of this file uses.
constexpr double kSecondsFrom1601To1970 = 11644473600.0;
// File times count 100-nanosecond units, ten million to a second.
constexpr double kFileTimeUnitsPerSecond = 1e7;

// Copies a broken-down time into the caller's record and undoes the offsets of struct tm, whose
// year counts from 1900 and whose month counts from 0.
void FromTm(const struct tm& parts, TimeDateStruct* date) {
  date->year = parts.tm_year + 1900;
  date->month = parts.tm_mon + 1;
  date->day = parts.tm_mday;
  date->hour = parts.tm_hour;
  date->minute = parts.tm_min;
  date->second = parts.tm_sec;
}

// The reverse of FromTm. The record is zero-filled first, so fields not set here, such as
// tm_isdst, start at 0.
struct tm ToTm(const TimeDateStruct& date) {
  struct tm parts = {};
  parts.tm_year = date.year - 1900;
  parts.tm_mon = date.month - 1;
  parts.tm_mday = date.day;
  parts.tm_hour = date.hour;
  parts.tm_min = date.minute;
  parts.tm_sec = date.second;
  return parts;
}

}  // namespace

extern "C" {

int Time_Now(double* seconds) {
  TARN_CHECK_POINTER(seconds);
  *seconds = (double)time(nullptr);
  return 1;
}

int Time_NowPrecise(double* seconds) {
  TARN_CHECK_POINTER(seconds);
  struct timespec now;
  // Wall-clock time. The nanosecond part is cut to whole milliseconds before it is added, so the
  // result moves in steps of 0.001 s.
  clock_gettime(CLOCK_REALTIME, &now);
  *seconds = (double)now.tv_sec + (double)(now.tv_nsec / 1000000) / 1000.0;
  return 1;
}

int Time_GetTicks(uint64_t* ms) {
  TARN_CHECK_POINTER(ms);
  struct timespec now;
  // The monotonic clock does not follow changes to the wall clock, so these ticks suit measuring
  // intervals but cannot give a date.
  clock_gettime(CLOCK_MONOTONIC, &now);
  *ms = (uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u;
  return 1;
}

int Time_ToDate(double seconds, TimeDateStruct* date) {
  TARN_CHECK_POINTER(date);
  // The negated comparison rejects NaN as well as times before 1970.
  if (!(seconds >= 0)) return 0;
  // Fractions of a second are dropped, so 1.9 becomes 1.
  time_t whole = (time_t)floor(seconds);
  struct tm parts;
  if (gmtime_r(&whole, &parts) == nullptr) return 0;
  FromTm(parts, date);
  return 1;
}

// Works like Time_ToDate but in the process's local time zone.
int Time_ToLocalDate(double seconds, TimeDateStruct* date) {
  TARN_CHECK_POINTER(date);
  if (!(seconds >= 0)) return 0;
  time_t whole = (time_t)floor(seconds);
  struct tm parts;
  if (localtime_r(&whole, &parts) == nullptr) return 0;
  FromTm(parts, date);
  return 1;
}

int Time_FromDate(const TimeDateStruct* date, double* seconds) {
  TARN_CHECK_POINTER(date);
  TARN_CHECK_POINTER(seconds);
  // Only the ranges are checked here. Second 60 is let through for a leap second.
  if (date->year < 1970 || date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31 ||
      date->hour < 0 || date->hour > 23 || date->minute < 0 || date->minute > 59 ||
      date->second < 0 || date->second > 60) {
    return 0;
  }
  struct tm parts = ToTm(*date);
  // timegm reads the fields as UTC, which makes this the inverse of Time_ToDate.
  time_t whole = timegm(&parts);
  if (whole < 0) return 0;
  *seconds = (double)whole;
  return 1;
}

int Time_ToFileTime(double seconds, uint64_t* fileTime) {
  TARN_CHECK_POINTER(fileTime);
  // For example, 0 seconds (the start of 1970) gives 11644473600 × 10^7 = 116444736000000000
  // units.
  double units = (seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond;
  // Rejects times before 1601 and NaN.
  if (!(units >= 0)) return 0;
  *fileTime = (uint64_t)llround(units);
  return 1;
}

int Time_FromFileTime(uint64_t fileTime, double* seconds) {
  TARN_CHECK_POINTER(seconds);
  *seconds = (double)fileTime / kFileTimeUnitsPerSecond - kSecondsFrom1601To1970;
  return 1;
}

// Packed file-system stamps carry local time, as file systems that use them do.
int Time_ToDosDateTime(double seconds, uint16_t* date, uint16_t* time) {
  TARN_CHECK_POINTER(date);
  TARN_CHECK_POINTER(time);
  // The date packs a 7-bit year since 1980, a 4-bit month and a 5-bit day. The time packs a 5-bit
  // hour, a 6-bit minute and 5 bits of half-seconds. For example, 15 March 2001 13:45:31 gives the
  // date (21 << 9) | (3 << 5) | 15 = 10863 and the time (13 << 11) | (45 << 5) | 15 = 28079, so
  // the odd second is lost.
  TimeDateStruct parts;
  // The 7-bit year field can only hold the years 1980 to 2107.
  if (!Time_ToLocalDate(seconds, &parts) || parts.year < 1980 || parts.year > 2107) return 0;
  *date = (uint16_t)(((parts.year - 1980) << 9) | (parts.month << 5) | parts.day);
  *time = (uint16_t)((parts.hour << 11) | (parts.minute << 5) | (parts.second / 2));
  return 1;
}

int Time_FromDosDateTime(uint16_t date, uint16_t time, double* seconds) {
  TARN_CHECK_POINTER(seconds);
  struct tm parts = {};
  // The year field counts from 1980 while tm_year counts from 1900, hence the 80.
  parts.tm_year = ((date >> 9) & 0x7F) + 80;
  parts.tm_mon = ((date >> 5) & 0x0F) - 1;
  parts.tm_mday = date & 0x1F;
  parts.tm_hour = (time >> 11) & 0x1F;
  parts.tm_min = (time >> 5) & 0x3F;
  parts.tm_sec = (time & 0x1F) * 2;
  // -1 lets mktime decide whether daylight saving time applies, because the stamp holds local
  // time.
  parts.tm_isdst = -1;
  // A zero month or a zero day cannot be a date, so the stamp is refused.
  if (parts.tm_mon < 0 || parts.tm_mday == 0) return 0;
  time_t whole = mktime(&parts);
  // mktime returns -1 on failure, and any earlier time is refused as well.
  if (whole < 0) return 0;
  *seconds = (double)whole;
  return 1;
}

// Fills the log's date prefix from the current local time, for example "03/15/01 13:45:31".
int Time_GetDateTimeString(char* buffer, int size) {
  TARN_CHECK_POINTER(buffer);
  if (size < 1) return 0;
  time_t now = ::time(nullptr);
  struct tm parts;
  localtime_r(&now, &parts);
  // strftime returns 0 when the 17 characters and the terminator do not fit, and the buffer's
  // contents are then unspecified, so it is emptied.
  if (strftime(buffer, (size_t)size, "%m/%d/%y %H:%M:%S", &parts) == 0) {
    buffer[0] = 0;
    return 0;
  }
  return 1;
}

}  // extern "C"
