// The Date class (native set 103): a time value in milliseconds since 1970-01-01 00:00:00
// UTC held as a heap double in the object's user data (NaN for an invalid date), the
// calendar arithmetic of ECMAScript's day numbers over it (no leap seconds, proleptic
// Gregorian calendar), and its text form. The current time and the local time of an instant
// come from the host's time service; a query the host does not answer gives 0. Used under
// the player's lock, like every native.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class NativeTable;
class Player;

namespace Date {

constexpr double kMsPerDay = 86400000.0;
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerMinute = 60000.0;
constexpr double kMsPerSecond = 1000.0;
// The object kind of a Date object.
constexpr u32 kDateKind = 8;

// Calendar helpers over a time value t (or a year y).
double DaysInYear(double y);
double DayFromYear(double y);
double YearFromTime(double t);
double MonthFromTime(double t);
double DateFromTime(double t);
double WeekDay(double t);
double HourFromTime(double t);
double MinFromTime(double t);
double SecFromTime(double t);
double MsFromTime(double t);
double TimeWithinDay(double t);
double MakeTime(double h, double m, double s, double ms);
// NaN when the month, after carrying whole years, is not 0 to 11.
double MakeDay(double y, double m, double d);
// Year (1900 added below 100), month, date, then hours, minutes, seconds and milliseconds
// when there are at least four; missing parts are month 0, date 1 and zero time.
double MakeDateFromArgs(const double* arguments, u32 count);
// NaN when t is NaN, infinite or of magnitude above 8.64e15, else t truncated.
double TimeClip(double t);

// The fields of a time value as the system-variable queries read them.
struct DateFields {
  u16 date, month, year, weekday;
};
struct TimeFields {
  u16 hours, minutes, seconds, milliseconds;
};
DateFields SplitDate(double t);
TimeFields SplitTime(double t);

// Host time: the current time, the local time of an instant (NaN stays NaN, an infinite
// instant gives 0), the current local time and the zone's offset in minutes (west of UTC
// positive). A query the host does not answer gives 0.
s64 HostNow(Player& p);
double HostLocalTime(Player& p, double t);
double HostLocalNow(Player& p);
s32 TimezoneOffset(Player& p);

// "Thu Jan 1 00:00:00 GMT+0000 1970" of the local time of t; "Invalid Date" for NaN.
std::string Format(Player& p, double t);

void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);

}  // namespace Date

// Binds set 103.
void BindDateNatives(NativeTable& table);

}  // namespace Wisp
