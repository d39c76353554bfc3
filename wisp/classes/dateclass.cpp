/*
 * Serves the script Date object by turning a millisecond count into calendar fields and back.
 * Natives reads the numeric arguments, finds the held time value through TimeOf, and passes it,
 * shifted to local time by the host unless the UTC form was called, to Get or Set. Those rest on
 * the day-number helpers, where YearFromTime comes first because month and date are counted from
 * the start of the year it finds. Construct attaches the heap block and marks the object's kind,
 * and the other object methods do nothing until both are in place.
 */
#include "wisp/classes/dateclass.h"

#include <cmath>
#include <cstdio>

#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/textnumbers.h"
#include "wisp/runtime/timevalues.h"
#include "wisp/script/librarynatives.h"
#include "wisp/script/nativetable.h"
#include "wisp/script/player.h"

namespace Wisp {
namespace Date {

namespace {

// Days before each month, the year's total last: common years, then leap years.
constexpr u16 kMonthStarts[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};
// Names are three letters each with no separators, so name n starts at offset 3 * n.
constexpr const char kWeekdays[] = "SunMonTueWedThuFriSat";
constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// The remainder taking the sign of the divisor: never negative for a positive divisor.
double Mod(double a, double b) {
  const double r = std::fmod(a, b);
  return r < 0 ? r + b : r;
}

// A NaN year fails the first divisibility test in DaysInYear and so selects the common-year row;
// the lookup stays in bounds.
const u16* MonthRow(double year) { return kMonthStarts[DaysInYear(year) == 366 ? 1 : 0]; }

// Zero-based: January 1 is day 0, which matches the month start table.
double DayWithinYear(double t, double year) { return std::floor(t / kMsPerDay) - DayFromYear(year); }

}  // namespace

// Each test relies on the one before: 1900 divides by 100 but not 400 and has 365 days, while 2000
// passes all three and has 366.
double DaysInYear(double y) {
  if (Mod(y, 4) != 0) return 365;
  if (Mod(y, 100) != 0) return 366;
  if (Mod(y, 400) != 0) return 365;
  return 366;
}

// Counts 365 days per year from 1970, then corrects for the leap days passed. For 2001 that is 8 +
// 11315 - 1 + 1 = 11323. Rounding down rather than toward zero keeps the count right for years
// before the base years.
double DayFromYear(double y) {
  return std::floor((y - 1969) / 4) + (y - 1970) * 365 - std::floor((y - 1901) / 100) + std::floor((y - 1601) / 400);
}

double YearFromTime(double t) {
  if (std::isnan(t)) return t;
  const double d = std::floor(t / kMsPerDay);
  // Dividing the day number by the longest and the shortest year brackets the answer. Before 1970
  // the quotients are negative, so the divisors swap roles to keep low at or below high.
  double low = 1970 + (t < 0 ? std::floor(d / 365) : std::floor(d / 366));
  double high = 1970 + (t < 0 ? std::ceil(d / 366) : std::ceil(d / 365));
  // The last year whose first day is not after t. Far from 1970 the doubles are too coarse
  // for the bounds to meet: the search ends once a step moves neither of them.
  while (low < high) {
    // The midpoint rounds up. With low 1970 and high 1971, rounding down would try 1970 again and
    // low = mid would make no progress.
    const double mid = std::floor(low + (high - low + 1) / 2);
    const double oldLow = low;
    const double oldHigh = high;
    if (DayFromYear(mid) * kMsPerDay <= t)
      low = mid;
    else
      high = mid - 1;
    if (low == oldLow && high == oldHigh) break;
  }
  return low;
}

double MonthFromTime(double t) {
  if (std::isnan(t)) return t;
  const double year = YearFromTime(t);
  const double day = DayWithinYear(t, year);
  const u16* row = MonthRow(year);
  // The first month whose successor starts after the day is the one. Day 31 of a common year is
  // not below 31 but is below 59, giving 1, February. December needs no test.
  for (u32 i = 0; i < 11; ++i)
    if (row[i + 1] > day) return i;
  return 11;
}

double DateFromTime(double t) {
  if (std::isnan(t)) return t;
  const double year = YearFromTime(t);
  const double month = MonthFromTime(t);
  return DayWithinYear(t, year) - MonthRow(year)[static_cast<u32>(month)] + 1;
}

// Day 0, 1970-01-01, was a Thursday, hence the 4 with Sunday as 0. One millisecond earlier is day
// -1 and gives 3, Wednesday.
double WeekDay(double t) { return Mod(std::floor(t / kMsPerDay) + 4, 7); }
double HourFromTime(double t) { return Mod(std::floor((t + 0.5) / kMsPerHour), 24); }
double MinFromTime(double t) { return Mod(std::floor(t / kMsPerMinute), 60); }
double SecFromTime(double t) { return Mod(std::floor(t / kMsPerSecond), 60); }
// Mod keeps times before 1970 in range: -1 gives 999, not -1.
double MsFromTime(double t) { return Mod(t, kMsPerSecond); }
double TimeWithinDay(double t) { return Mod(t, kMsPerDay); }

// Parts are not held to their usual ranges: 90 minutes simply adds 5400000 milliseconds, and
// larger sums carry into the following days.
double MakeTime(double h, double m, double s, double ms) {
  return Truncate(h) * kMsPerHour + Truncate(m) * kMsPerMinute + Truncate(s) * kMsPerSecond + Truncate(ms);
}

double MakeDay(double y, double m, double d) {
  y = Truncate(y);
  m = Truncate(m);
  d = Truncate(d);
  // Whole years are carried out of the month before the table is read, so the leap test sees the
  // final year. Month 14 becomes month 2 of the next year, and -1 becomes December of the year
  // before.
  y += std::floor(m / 12);
  m = Mod(m, 12);
  // Written as a negated range so that a NaN month also fails it and never reaches the index cast.
  if (!(m >= 0 && m <= 11)) return NaN();
  // The date is only added, so day 0 is the last day of the previous month and day 32 of January
  // is February 1.
  return DayFromYear(y) + MonthRow(y)[static_cast<u32>(m)] + d - 1;
}

// A missing year is NaN, which passes the comparison with 100 unchanged and makes the whole result
// NaN.
double MakeDateFromArgs(const double* arguments, u32 count) {
  auto part = [&](u32 i, double missing) { return i < count ? arguments[i] : missing; };
  double year = part(0, NaN());
  if (year < 100) year += 1900;
  const double time = count >= 4 ? MakeTime(part(3, 0), part(4, 0), part(5, 0), part(6, 0)) : 0;
  return MakeDay(year, part(1, 0), part(2, 1)) * kMsPerDay + time;
}

double TimeClip(double t) {
  // The limit is 100 million days on either side of 1970.
  if (!std::isfinite(t) || std::fabs(t) > 8.64e15) return NaN();
  return Truncate(t);
}

// The casts need a finite t whose year fits in 16 unsigned bits; NaN has no integer value to
// convert to.
DateFields SplitDate(double t) {
  return {static_cast<u16>(DateFromTime(t)), static_cast<u16>(MonthFromTime(t)), static_cast<u16>(YearFromTime(t)),
          static_cast<u16>(WeekDay(t))};
}

TimeFields SplitTime(double t) {
  return {static_cast<u16>(HourFromTime(t)), static_cast<u16>(MinFromTime(t)), static_cast<u16>(SecFromTime(t)),
          static_cast<u16>(MsFromTime(t))};
}

// A null instant makes the time service report the current time; an answer other than 1 counts as
// a failure.
s64 HostNow(Player& p) {
  s64 now = 0;
  if (!p.Services() || p.Services()->ConvertTime(nullptr, now) != 1) return 0;
  return now;
}

double HostLocalTime(Player& p, double t) {
  if (std::isnan(t)) return t;
  // Infinity is caught before the conversion to a 64-bit integer, which could not represent it.
  if (std::isinf(t)) return 0;
  const s64 instant = DoubleToInt64(&t);
  s64 local = 0;
  if (!p.Services() || p.Services()->ConvertTime(&instant, local) != 1) return 0;
  const double answer = Int64ToDouble(&local);
  return std::isinf(answer) ? 0 : answer;
}

double HostLocalNow(Player& p) {
  const s64 now = HostNow(p);
  return HostLocalTime(p, Int64ToDouble(&now));
}

// Subtracts local from UTC, so a zone one hour east gives -60.
s32 TimezoneOffset(Player& p) {
  const s64 now = HostNow(p);
  const double utc = Int64ToDouble(&now);
  return static_cast<s32>((utc - HostLocalTime(p, utc)) / kMsPerMinute);
}

std::string Format(Player& p, double t) {
  if (std::isnan(t)) return "Invalid Date";
  const double local = HostLocalTime(p, t);
  // Local minus UTC, the opposite sense to TimezoneOffset. An offset of -330 minutes prints as
  // GMT-0530, the sign coming from the offset and the digits from its magnitude.
  double offset = Truncate((local - t) / kMsPerMinute);
  if (!std::isfinite(offset)) offset = 0;
  const double magnitude = std::fabs(offset);
  // The year (and a far instant's offset) may run to many digits: each number is sized
  // before it is written.
  auto number = [](const char* format, double value) {
    // The first call only measures. The second may write size + 1 bytes because a string's buffer
    // has room for the terminator after its last character.
    const int size = std::snprintf(nullptr, 0, format, value);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    if (size > 0) std::snprintf(text.data(), text.size() + 1, format, value);
    return text;
  };
  std::string text;
  // HostLocalTime turns infinities into 0 and NaN has already returned, so local is finite and the
  // name offsets stay within the tables.
  text.append(kWeekdays + 3 * static_cast<u32>(WeekDay(local)), 3);
  text += ' ';
  text.append(kMonths + 3 * static_cast<u32>(MonthFromTime(local)), 3);
  text += ' ' + number("%.0f", DateFromTime(local));
  text += ' ' + number("%02.0f", HourFromTime(local));
  text += ':' + number("%02.0f", MinFromTime(local));
  text += ':' + number("%02.0f", SecFromTime(local));
  text += offset < 0 ? " GMT-" : " GMT+";
  text += number("%02.0f", std::floor(magnitude / 60)) + number("%02.0f", Mod(magnitude, 60));
  text += ' ' + number("%.0f", YearFromTime(local));
  return text;
}

namespace {

// A Date object's time value lives in a block of the heap, freed with the object.
void FreeTime(ScriptObject*, void* data) { MemFree(data); }

// Both the kind and the finalizer must match before the user data is read as a double. A null
// return makes Natives leave the result untouched.
double* TimeOf(ScriptObject* object) {
  if (!object || object->KindCode() != kDateKind || !object->Extension() ||
      object->Extension()->finalizer != &FreeTime)
    return nullptr;
  return static_cast<double*>(object->GetUserData());
}

// The order matters: Natives and Set compare ranges of these values, so getters, setters and the
// four time setters must each stay contiguous. kSetYear lies outside the setter range and is
// tested by name. A UTC form is the local index plus 128, so 133 reads the UTC hours.
enum Method : u32 {
  kGetFullYear, kGetYear, kGetMonth, kGetDate, kGetDay, kGetHours, kGetMinutes, kGetSeconds, kGetMilliseconds,
  kSetFullYear, kSetMonth, kSetDate, kSetHours, kSetMinutes, kSetSeconds, kSetMilliseconds, kGetTime, kSetTime,
  kGetTimezoneOffset, kToString, kSetYear, kUtc = 128, kConstructor = 256, kUtcFunction = 257,
};

double Get(u32 method, double t) {
  switch (method) {
    case kGetFullYear: return YearFromTime(t);
    case kGetYear: return YearFromTime(t) - 1900;
    case kGetMonth: return MonthFromTime(t);
    case kGetDate: return DateFromTime(t);
    case kGetDay: return WeekDay(t);
    case kGetHours: return HourFromTime(t);
    case kGetMinutes: return MinFromTime(t);
    case kGetSeconds: return SecFromTime(t);
    // Natives passes nothing above kGetMilliseconds, so only the milliseconds reach this case.
    default: return MsFromTime(t);
  }
}

// The setters: the components the arguments give replace those of the (local or UTC) time.
double Set(u32 method, double t, const double* a, u32 given) {
  auto arg = [&](u32 i, double fallback) { return i < given ? a[i] : fallback; };
  if (method >= kSetHours && method <= kSetMilliseconds) {
    double parts[4] = {HourFromTime(t), MinFromTime(t), SecFromTime(t), MsFromTime(t)};
    const u32 first = method - kSetHours;
    // Arguments fill the parts from the method's own one onward. For setMinutes first is 1, so
    // a[0] replaces the minutes, a[1] the seconds and a[2] the milliseconds, while the hours stay.
    for (u32 i = first; i < 4; ++i) parts[i] = arg(i - first, parts[i]);
    return std::floor(t / kMsPerDay) * kMsPerDay + MakeTime(parts[0], parts[1], parts[2], parts[3]);
  }
  double year = YearFromTime(t);
  double month = MonthFromTime(t);
  double date = DateFromTime(t);
  switch (method) {
    case kSetFullYear:
    case kSetYear:
      year = arg(0, year);
      month = arg(1, month);
      date = arg(2, date);
      // Only setYear reads 0 to 99 as 1900 to 1999: 85 becomes 1985, while setFullYear keeps 85.
      // Without arguments the current year is left alone.
      if (method == kSetYear && given) {
        const double whole = Truncate(year);
        if (whole >= 0 && whole <= 99) year = whole + 1900;
      }
      break;
    case kSetMonth:
      // A NaN month counts as January instead of making the date invalid.
      if (given) month = std::isnan(a[0]) ? 0 : a[0];
      if (given >= 2) {
        date = a[1];
      } else {
        // The day of the month stays, held to the length of the new month.
        const double target = Truncate(month);
        // A month outside 0 to 11 skips the limit, as the table has no row entry for it and
        // MakeDay carries it into another year. Otherwise January 31 moved to February 2023 has
        // length 59 - 31 = 28 and becomes the 28th.
        if (date >= 1 && date <= 31 && target >= 0 && target <= 11) {
          const u16* row = MonthRow(year);
          const u32 m = static_cast<u32>(target);
          const double length = row[m + 1] - row[m];
          if (date >= length) date = length;
        }
      }
      break;
    default:  // setDate
      date = arg(0, date);
      break;
  }
  // The time of day is added back, since MakeDay gives whole days only.
  return MakeDay(year, month, date) * kMsPerDay + TimeWithinDay(t);
}

void Construct(Player& p, ScriptObject* self, const double* a, u32 given, Value& result) {
  Context* heap = p.GetContext();
  // Without construction, arguments are ignored and the answer is the current time as text.
  if (!IsNativeConstruction(p, self)) {
    const s64 now = HostNow(p);
    result.SetString(heap, Format(p, Int64ToDouble(&now)).c_str());
    return;
  }
  double value = 0;
  if (given == 0) {
    const s64 now = HostNow(p);
    value = Int64ToDouble(&now);
  } else if (given == 1) {
    value = a[0];
  } else {
    value = HostLocalTime(p, MakeDateFromArgs(a, given));
  }
  // Without memory for its value the object stays without a date.
  auto* block = static_cast<double*>(heap->Allocate(sizeof(double)));
  if (!block) return;
  *block = value;
  if (!self->SetFinalizer(&FreeTime) || !self->SetUserData(block)) {
    // The user data is cleared before the block is freed, so a finalizer already attached cannot
    // free it a second time.
    self->SetUserData(nullptr);
    MemFree(block);
    return;
  }
  // Set last, so an object whose set-up failed is not given the Date kind here.
  self->SetKindCode(kDateKind);
}

}  // namespace

void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result) {
  Player& p = NativePlayer(core);
  Context* heap = p.GetContext();
  const u32 index = NativeIndexOf(callee);
  // At most seven numbers, up to the first undefined argument.
  double a[7];
  u32 given = 0;
  // The count is checked before the argument is read. An undefined argument ends the list, so 5,
  // undefined, 7 passes on only the 5.
  while (given < count && given < 7 && arguments[given].GetType() != Value::kUndefined) {
    a[given] = p.ToNumber(arguments[given]);
    ++given;
  }
  // The constructor and the UTC function are handled before the utc test because their indices,
  // 256 and 257, are also above 128.
  if (index == kConstructor) return Construct(p, self, a, given, result);
  if (index == kUtcFunction) {
    if (given >= 2) result.SetNumber(heap, MakeDateFromArgs(a, given));
    return;
  }
  double* held = TimeOf(self);
  if (!held) return;
  const bool utc = index >= kUtc;
  const u32 method = utc ? index - kUtc : index;
  // The UTC forms cover only the field getters and setters; later indices such as getTime have
  // none.
  if (utc && method > kSetMilliseconds) return;
  const double t = *held;
  if (method <= kGetMilliseconds) {
    // An invalid date answers NaN for every field without asking the host.
    result.SetNumber(heap, std::isnan(t) ? t : Get(method, utc ? t : HostLocalTime(p, t)));
    return;
  }
  if ((method >= kSetFullYear && method <= kSetMilliseconds) || method == kSetYear) {
    double value = Set(method, utc ? t : HostLocalTime(p, t), a, given);
    if (!utc) value = HostLocalTime(p, value);
    *held = TimeClip(value);
    result.SetNumber(heap, *held);
    return;
  }
  switch (method) {
    case kGetTime: result.SetNumber(heap, t); return;
    // Without an argument the date becomes invalid; a value beyond TimeClip's limit does the same.
    case kSetTime:
      *held = TimeClip(given ? a[0] : NaN());
      result.SetNumber(heap, *held);
      return;
    // Uses the offset at the held instant, not the current one, so it can differ between dates
    // where the zone changes its clocks.
    case kGetTimezoneOffset: result.SetNumber(heap, (t - HostLocalTime(p, t)) / kMsPerMinute); return;
    case kToString: result.SetString(heap, Format(p, t).c_str()); return;
    default: return;  // the locale texts: nothing
  }
}

}  // namespace Date

void BindDateNatives(NativeTable& table) { table.Bind(103, &Date::Natives); }

}  // namespace Wisp
