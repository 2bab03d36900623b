// Local date and time as the door clock reads it, and as the files that
// carry a date and time (the news) take it.
#pragma once

#include <ctime>

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int millisecond = 0;
};

// The fields of a broken-down time (as localtime_r fills it).
inline LocalTime LocalTimeFromTm(const std::tm& t, int millisecond = 0) {
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min,         t.tm_sec,     millisecond};
}
