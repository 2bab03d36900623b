// Local date and time as the door clock reads it, and as the files that
// carry a date and time (the news) take it.
#pragma once

struct LocalTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  int millisecond = 0;
};
