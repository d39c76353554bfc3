// The Date class over small movies, with a host time service whose local time is UTC (or
// an hour ahead): the month lengths of setMonth, the two-digit years, clipping of setTime,
// the half millisecond of the hours, the text form; a player without a time service gets
// 0 for every host query. The calendar search ends for a time value far beyond the clip.
#include <cmath>

#include "wisp/classes/dateclass.h"
#include "wisp/classes/tests/classfixture.h"

namespace Wisp::Testing {
namespace {


// The current time is 1,000,000,000,000 ms; local time is UTC plus the offset.
struct TimeService : Player::ScriptHostHooks {
  s64 offset = 0;
  // Goes up by one for each ConvertTime call, with or without an instant.
  u32 queries = 0;
  s32 ConvertTime(const s64* instant, s64& out) override {
    ++queries;
    // A null instant asks for the current time, which is answered without the offset, so the
    // offset shifts conversions only. 1,000,000,000,000 ms is Sunday 9 September 2001, 01:46:40
    // UTC, the text expected below of Date called as a function.
    out = instant ? *instant + offset : 1000000000000;
    return 1;
  }
};

class WispDateClass : public ClassTest {
 protected:
  void SetUp() override {
    ClassTest::SetUp();
    P().SetScriptHostHooks(&m_Time);
  }
  void TearDown() override {
    // The hooks are taken away before the base class tears down, so whatever its teardown runs
    // finds no time service.
    P().SetScriptHostHooks(nullptr);
    ClassTest::TearDown();
  }
  // r = the expression after d = new Date(arguments) and the statements.
  std::string Eval(const std::vector<std::string>& arguments, const std::string& statements,
                   const std::string& expression) {
    // A script that does not run gives "failed", which no expected text equals, so a table reports
    // that case and goes on to the next. Var answers the type followed by the value, as in "number
    // 29".
    if (!Run(Set("d", New("Date", arguments)) + statements + Set("r", expression))) return "failed";
    return Var("r");
  }
  TimeService m_Time;
};

TEST_F(WispDateClass, CalendarOverMethods) {
  // This is script text that reads the variable d, not a value. It can be built once, because Eval
  // puts it after the statement that sets d.
  const std::string d = Get("d");
  auto call = [&](const char* method, const std::vector<std::string>& arguments = {}) {
    // The Pop drops the method's result, so that a call used as a statement leaves nothing on the
    // stack for the code after it.
    return Method(d, method, arguments) + "Pop\n";
  };
  // Months count from 0, so this is 31 January 2000, a leap year. setMonth(1) cuts the day to
  // February's 29, while setMonth(1, 31) takes the day as given and runs over: 31 - 29 = 2 March.
  const std::vector<std::string> jan31 = {I(2000), I(0), I(31)};
  // Some sums behind the rows: 3599999.5 + 0.5 is 3600000, hour 1, but the minutes are taken
  // without the half and stay 59. setUTCHours(3) on 86400005 gives 86400000 + 3 * 3600000 + 5 =
  // 97200005. UTC adds 1900 to -5 and gives 1895. One day before 1970 began is a Wednesday, 3 when
  // Sunday is 0.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string statements;
    std::string expression;
    const char* expected;
  } cases[] = {
      {"setMonth keeps the day within February", jan31, call("setMonth", {I(1)}), Method(d, "getDate"), "number 29"},
      {"setMonth without a date, month", jan31, call("setMonth", {I(1)}), Method(d, "getMonth"), "number 1"},
      {"setMonth with a date carries into March", jan31, call("setMonth", {I(1), I(31)}), Method(d, "getDate"),
       "number 2"},
      {"setMonth with a date, month", jan31, call("setMonth", {I(1), I(31)}), Method(d, "getMonth"), "number 2"},
      {"a NaN month is January", jan31, call("setMonth", {D(NAN)}), Method(d, "getMonth"), "number 0"},
      {"a two-digit year is of the 1900s", {I(99), I(0)}, "", Method(d, "getFullYear"), "number 1999"},
      {"getYear", {I(99), I(0)}, "", Method(d, "getYear"), "number 99"},
      {"UTC of a negative year", {Method(Get("Date"), "UTC", {I(-5), I(0)})}, "", Method(d, "getUTCFullYear"),
       "number 1895"},
      {"UTC with one argument", {I(0)}, "", Method(Get("Date"), "UTC", {I(2000)}), "undefined undefined"},
      {"setYear of 99", jan31, call("setYear", {I(99)}), Method(d, "getFullYear"), "number 1999"},
      {"setYear of 100", jan31, call("setYear", {I(100)}), Method(d, "getFullYear"), "number 100"},
      {"setFullYear of 99", jan31, call("setFullYear", {I(99)}), Method(d, "getFullYear"), "number 99"},
      {"setTime beyond the range", {I(0)}, "", Method(d, "setTime", {D(9e15)}), "number NaN"},
      {"setTime without a value", {I(0)}, "", Method(d, "setTime"), "number NaN"},
      {"a constructed value is kept", {D(9e15)}, "", Method(d, "getTime"), "number 9e+15"},
      {"valueOf is getTime", {D(1234.5)}, "", Method(d, "valueOf"), "number 1234.5"},
      {"the half millisecond rounds the hour", {D(3599999.5)}, "", Method(d, "getUTCHours"), "number 1"},
      {"minutes of the same value", {D(3599999.5)}, "", Method(d, "getUTCMinutes"), "number 59"},
      {"setUTCHours keeps the day", {I(86400000 + 5)}, call("setUTCHours", {I(3)}), Method(d, "getTime"),
       "number 97200005"},
      {"setUTCSeconds with milliseconds", {I(0)}, call("setUTCSeconds", {I(7), I(8)}), Method(d, "getTime"),
       "number 7008"},
      {"a weekday before 1970", {D(-86400000.0)}, "", Method(d, "getUTCDay"), "number 3"},
      {"a date before 1970", {D(-1.0)}, "", Method(d, "getUTCFullYear"), "number 1969"},
      {"NaN as text", {D(NAN)}, "", Method(d, "toString"), "string Invalid Date"},
      {"NaN month", {D(NAN)}, "", Method(d, "getMonth"), "number NaN"},
      {"the text form", {I(0)}, "", Method(d, "toString"), "string Thu Jan 1 00:00:00 GMT+0000 1970"},
      {"a leap day", {I(2004), I(1), I(29), I(13), I(5), I(9)}, "", Method(d, "toString"),
       "string Sun Feb 29 13:05:09 GMT+0000 2004"},
      {"no argument is the host's now", {}, "", Method(d, "getTime"), "number 1000000000000"},
      {"a zone equal to UTC", {I(0)}, "", Method(d, "getTimezoneOffset"), "number 0"},
      {"Date as a function", {I(0)}, "", Call("Date"), "string Sun Sep 9 01:46:40 GMT+0000 2001"},
  };
  // Every case constructs its own d and sets r again, so no case sees the changes of another and
  // the rows can stand in any order.
  for (const auto& c : cases) EXPECT_EQ(Eval(c.arguments, c.statements, c.expression), c.expected) << c.what;
}

TEST_F(WispDateClass, LocalFormsGoThroughTheHost) {
  // Local time is now one hour ahead. getTimezoneOffset is UTC less local time in minutes, (0 -
  // 3600000) / 60000 = -60, while the text form shows the opposite sign, GMT+0100.
  m_Time.offset = 3600000;
  EXPECT_EQ(Eval({I(0)}, "", Method(Get("d"), "getTimezoneOffset")), "number -60");
  EXPECT_EQ(Eval({I(0)}, "", Method(Get("d"), "toString")), "string Thu Jan 1 01:00:00 GMT+0100 1970");
  EXPECT_EQ(Eval({I(0)}, "", Method(Get("d"), "getHours")), "number 1");
  EXPECT_EQ(Eval({I(0)}, "", Method(Get("d"), "getUTCHours")), "number 0");
}

// setTime is read from Date.prototype and stored as o.f, so the call reaches the real function
// with a this that holds no date.
TEST_F(WispDateClass, MethodsNeedADate) {
  // A Date method moved onto a plain object answers nothing and changes nothing.
  const std::string script = Set("o", New("Object")) + Get("o") + S("f") +
                             Field(Field(Get("Date"), "prototype"), "setTime") + "SetMember\n" +
                             Set("r", Method(Get("o"), "f", {I(5)}));
  ASSERT_TRUE(Run(script));
  // The answer is undefined and not NaN, which is what setTime gives on a real date when its
  // argument is bad. This tells a wrong object from a wrong value.
  EXPECT_EQ(Var("r"), "undefined undefined");
}

TEST_F(WispDateClass, WithoutATimeServiceHostQueriesGiveZero) {
  P().SetScriptHostHooks(nullptr);
  EXPECT_EQ(Eval({}, "", Method(Get("d"), "getTime")), "number 0");
  EXPECT_EQ(Eval({I(2000), I(0), I(31)}, "", Method(Get("d"), "getTime")), "number 0");
  // The local time reads 0 whatever the instant, so the offset is the instant itself: 60000 ms
  // less 0 is one minute.
  EXPECT_EQ(Eval({I(60000)}, "", Method(Get("d"), "getTimezoneOffset")), "number 1");
  EXPECT_EQ(Eval({I(0)}, "", Call("Date")), "string Thu Jan 1 00:00:00 GMT+0000 1970");
  EXPECT_EQ(Eval({I(2000), I(0), I(31)}, "", Method(Get("d"), "getDate")), "number 1");
  // The local time of a far instant reads 0: the offset runs to hundreds of digits.
  const std::string far = Eval({D(1e300)}, "", Method(Get("d"), "toString"));
  // A search from the end that may start only at position 0 is a test of the prefix. The sign is
  // minus because local 0 less 1e300 is negative. The digits are not spelt out: it is enough that
  // they are many and that the year still follows them.
  EXPECT_EQ(far.rfind("string Thu Jan 1 00:00:00 GMT-", 0), 0u) << far;
  EXPECT_GT(far.size(), 300u);
  EXPECT_EQ(far.substr(far.size() - 5), " 1970");
}

TEST(WispDateCalendar, FarTimeValuesEnd) {
  // Beyond the clip, where the bounds of the year search never meet in doubles.
  for (double t : {1e300, -1e300, 8.64e15, -8.64e15}) {
    const double year = Date::YearFromTime(t);
    // Coming back at all is the main point for 1e300 and -1e300: doubles of that size lie much
    // further apart than 1, so adding one to a year changes nothing. The answer need only be
    // finite there.
    ASSERT_TRUE(std::isfinite(year)) << t;
    // Within the clip the year must be exact: it begins at or before t, and the next one begins
    // after t.
    if (std::fabs(t) <= 8.64e15) {
      EXPECT_LE(Date::DayFromYear(year) * Date::kMsPerDay, t);
      EXPECT_GT(Date::DayFromYear(year + 1) * Date::kMsPerDay, t);
    }
  }
  EXPECT_EQ(Date::YearFromTime(8.64e15), 275760);
  EXPECT_EQ(Date::YearFromTime(-8.64e15), -271821);
  // MakeDay passes a NaN month on as NaN, unlike setMonth, for which the table above expects
  // January.
  EXPECT_TRUE(std::isnan(Date::MakeDay(2000, NAN, 1)));
  // The fields of the system-variable queries: Tuesday 29 February 2000, 13:05:09.250.
  const double leapDay = Date::MakeDay(2000, 1, 29) * Date::kMsPerDay + Date::MakeTime(13, 5, 9, 250);
  const Date::DateFields date = Date::SplitDate(leapDay);
  const Date::TimeFields time = Date::SplitTime(leapDay);
  // The month counts from 0 and the weekday from Sunday as 0, so February is 1 and Tuesday is 2.
  // Comparing whole vectors shows all the fields when one of them differs.
  EXPECT_EQ(std::vector<u16>({date.date, date.month, date.year, date.weekday}), std::vector<u16>({29, 1, 2000, 2}));
  EXPECT_EQ(std::vector<u16>({time.hours, time.minutes, time.seconds, time.milliseconds}),
            std::vector<u16>({13, 5, 9, 250}));
  // One millisecond past the limit is still exact in a double, as 8.64e15 is below 2^53, so this
  // checks the very edge.
  EXPECT_TRUE(std::isnan(Date::TimeClip(-8.64e15 - 1)));
  // Fractions are cut towards zero; rounding down would give -2.
  EXPECT_EQ(Date::TimeClip(-1.5), -1);
}

}  // namespace
}  // namespace Wisp::Testing
