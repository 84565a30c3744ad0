#include "front/stamp_option.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace larvo {
namespace {

using testing::capture_call;

using testing::EnvPin;

std::string fatal_output(const std::string& text) { return "\nError: " + text + "\n"; }

const DateTimeFormat DEFAULTS{};
const DateTimeFormat EUROPEAN{DateOrder::day_month_year, '.', ':', true};
const DateTimeFormat ISO{DateOrder::year_month_day, '-', ':', true};

struct DateCase {
    const char* text;
    const DateTimeFormat* format;
    int year, month, day;  // expected when error is null
    const char* error;
    const char* why;
};

const DateCase DATE_CASES[] = {
    {"12-25-93", &DEFAULTS, 1993, 12, 25, nullptr, "plain month-day-year"},
    {"12-25-2005", &DEFAULTS, 2005, 12, 25, nullptr, "four-digit year taken as is"},
    {"1-1-1899", &DEFAULTS, 1999, 1, 1, nullptr, "year below 1900 folds to 19yy"},
    {"00-00-93", &DEFAULTS, 1993, 1, 1, nullptr, "zero month and day become 1"},
    {"02-31-93", &DEFAULTS, 1993, 2, 31, nullptr, "day not checked against the month"},
    {"122593", &DEFAULTS, 1993, 12, 25, nullptr, "fields end at their digit limit"},
    {"12-25-1993xyz", &DEFAULTS, 1993, 12, 25, nullptr, "text after a full year is ignored"},
    {"25.12.93", &EUROPEAN, 1993, 12, 25, nullptr, "day-month-year with the locale's '.'"},
    {"1993-12-25", &ISO, 1993, 12, 25, nullptr, "year first"},
    {"12-25-79", &DEFAULTS, 0, 0, 0, "invalid year specified in date\r\n", "00-79 refused"},
    {"12-25-1950", &DEFAULTS, 0, 0, 0, "invalid year specified in date\r\n",
     "four-digit year before 1980 refused"},
    {"", &DEFAULTS, 0, 0, 0, "invalid year specified in date\r\n",
     "empty date: month and day 1, then the year fails"},
    {"13-01-93", &DEFAULTS, 0, 0, 0, "invalid month specified in date\r\n", "month above 12"},
    {"12-32-93", &DEFAULTS, 0, 0, 0, "invalid day specified in date\r\n", "day above 31"},
    {"13-45-79", &DEFAULTS, 0, 0, 0, "invalid month specified in date\r\n",
     "the first field in error is reported"},
    {"12/25/93", &DEFAULTS, 0, 0, 0, "invalid character ('/') in date \r\n",
     "foreign separator: the day field meets the '/'"},
    {"12-25-93p", &DEFAULTS, 0, 0, 0, "invalid character ('p') in date \r\n",
     "a and p end only time fields"},
    {"12-25-93", &EUROPEAN, 0, 0, 0, "invalid character ('-') in date \r\n",
     "the locale's separator replaces '-'"},
};

TEST(ParseDateTest, Table) {
    for (const auto& c : DATE_CASES) {
        StampFields fields;
        auto run = capture_call([&] { parse_date(c.text, *c.format, fields); });
        if (c.error != nullptr) {
            EXPECT_EQ(run.status, 255) << c.text << ": " << c.why;
            EXPECT_EQ(run.output, fatal_output(c.error)) << c.text << ": " << c.why;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.text << ": " << c.why << "\n" << run.output;
        EXPECT_EQ(run.output, "") << c.text << ": " << c.why;
        EXPECT_EQ(fields.year, c.year) << c.text << ": " << c.why;
        EXPECT_EQ(fields.month, c.month) << c.text << ": " << c.why;
        EXPECT_EQ(fields.day, c.day) << c.text << ": " << c.why;
    }
}

struct TimeCase {
    const char* text;
    const DateTimeFormat* format;
    int hour, minute, second;
    const char* error;
    const char* why;
};

const TimeCase TIME_CASES[] = {
    {"10:30:00", &DEFAULTS, 10, 30, 0, nullptr, "plain time"},
    {"10", &DEFAULTS, 10, 0, 0, nullptr, "missing fields are 0"},
    {"103000", &DEFAULTS, 10, 30, 0, nullptr, "separators may be left out"},
    {"10p", &DEFAULTS, 22, 0, 0, nullptr, "p ends the hour and adds 12"},
    {"12:00:00a", &DEFAULTS, 0, 0, 0, nullptr, "12a is midnight"},
    {"12:00:00p", &DEFAULTS, 12, 0, 0, nullptr, "12p stays noon"},
    {"01:00:00P", &DEFAULTS, 13, 0, 0, nullptr, "upper-case P counts"},
    {"13:00:00p", &DEFAULTS, 13, 0, 0, nullptr, "hours of 13 and up ignore the letter"},
    {"10:00:00a", &DEFAULTS, 10, 0, 0, nullptr, "a leaves hours other than 12 alone"},
    {"10:60:60", &DEFAULTS, 10, 60, 60, nullptr, "60 minutes and seconds accepted"},
    {"10:30:00xyz", &DEFAULTS, 10, 30, 0, nullptr, "text after full seconds ignored"},
    {"10:15p", &EUROPEAN, 10, 15, 0, nullptr, "24-hour clock: the p only ends the minutes"},
    {"24:00:00", &DEFAULTS, 0, 0, 0, "invalid hour specified in time\r\n", "hour above 23"},
    {"10:61:00", &DEFAULTS, 0, 0, 0, "invalid minutes specified in time\r\n", "minute above 60"},
    {"10:00:61", &DEFAULTS, 0, 0, 0, "invalid seconds specified in time\r\n", "second above 60"},
    {"10:3x", &DEFAULTS, 0, 0, 0, "invalid character ('x') in time \r\n", "bad character"},
    {"10.30", &DEFAULTS, 0, 0, 0, "invalid character ('.') in time \r\n",
     "only the time separator separates"},
};

TEST(ParseTimeTest, Table) {
    for (const auto& c : TIME_CASES) {
        StampFields fields;
        auto run = capture_call([&] { parse_time(c.text, *c.format, fields); });
        if (c.error != nullptr) {
            EXPECT_EQ(run.status, 255) << c.text << ": " << c.why;
            EXPECT_EQ(run.output, fatal_output(c.error)) << c.text << ": " << c.why;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.text << ": " << c.why << "\n" << run.output;
        EXPECT_EQ(fields.hour, c.hour) << c.text << ": " << c.why;
        EXPECT_EQ(fields.minute, c.minute) << c.text << ": " << c.why;
        EXPECT_EQ(fields.second, c.second) << c.text << ": " << c.why;
    }
}

struct StampCase {
    const char* zone;
    StampFields fields;
    std::int64_t expected;  // -1: the run ends with the year error
    const char* why;
};

const StampCase STAMP_CASES[] = {
    {"UTC", {1993, 12, 25, 10, 30, 0}, 756815400, "plain conversion"},
    {"UTC", {1980, 1, 1, 0, 0, 0}, 315532800, "first year allowed"},
    {"UTC", {1993, 2, 31, 0, 0, 0}, 731116800, "Feb 31 carries into March 3"},
    {"UTC", {1993, 12, 25, 10, 60, 0}, 756817200, "minute 60 carries into the hour"},
    {"UTC", {1993, 12, 31, 23, 59, 60}, 757382400, "second 60 carries into the new year"},
    {"UTC", {2106, 2, 7, 6, 28, 15}, 4294967295, "last second of the 32-bit member time"},
    {"UTC", {2106, 2, 7, 6, 28, 16}, -1, "one second past the member time"},
    {"UTC", {9999, 12, 31, 23, 59, 59}, -1, "far beyond the member time"},
    {"CET-1", {1993, 12, 25, 11, 30, 0}, 756815400, "the time is local, not UTC"},
    {"EST5EDT,M3.2.0,M11.1.0", {1993, 7, 1, 12, 0, 0}, 741542400,
     "summer time is found by the conversion itself"},
};

TEST(MakeStampTest, Table) {
    for (const auto& c : STAMP_CASES) {
        EnvPin zone("TZ", c.zone);
        std::uint32_t stamp = 0;
        auto run = capture_call([&] { stamp = make_stamp(c.fields); });
        if (c.expected < 0) {
            EXPECT_EQ(run.status, 255) << c.why;
            EXPECT_EQ(run.output, fatal_output("invalid year specified in date\r\n")) << c.why;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.why << "\n" << run.output;
        EXPECT_EQ(stamp, static_cast<std::uint32_t>(c.expected)) << c.why;
    }
}

struct FormatCase {
    const char* date_format;
    const char* time_format;
    const char* ampm_format;
    DateTimeFormat expected;
    const char* why;
};

const FormatCase FORMAT_CASES[] = {
    {"%d.%m.%Y", "%H:%M:%S", "", {DateOrder::day_month_year, '.', ':', true}, "German style"},
    {"%m/%d/%Y", "%r", "%I:%M:%S %p", {DateOrder::month_day_year, '/', ':', false},
     "US style: %r spells out the 12-hour format"},
    {"%Y-%m-%d", "%T", "", {DateOrder::year_month_day, '-', ':', true}, "ISO style, %T is 24h"},
    {"%D", "%H.%M.%S", "", {DateOrder::month_day_year, '/', '.', true},
     "%D is month/day/year; the time separator comes from the time format"},
    {"%e/%m/%y", "%l:%M", "", {DateOrder::day_month_year, '/', ':', false},
     "%e is a day, %l a 12-hour clock"},
    {"%Od-%Om-%EY", "%OH:%OM", "", {DateOrder::day_month_year, '-', ':', true},
     "E and O modifiers do not hide the fields"},
    {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86", "",
     {DateOrder::year_month_day, '-', ':', true},
     "multi-byte separators cannot be typed as one character: defaults"},
    {"%Y%m%d", "%H%M%S", "", {DateOrder::year_month_day, '-', ':', true},
     "no separator at all keeps the default one"},
    {"%a %b %e %Y", "", "", DateTimeFormat{}, "month by name and an empty time: all defaults"},
    {"", "", "", DateTimeFormat{}, "nothing usable: defaults"},
};

TEST(DateTimeFormatTest, FromLocaleFormats) {
    for (const auto& c : FORMAT_CASES) {
        DateTimeFormat got = date_time_format_from(c.date_format, c.time_format, c.ampm_format);
        EXPECT_EQ(got.date_order, c.expected.date_order) << c.why;
        EXPECT_EQ(got.date_separator, c.expected.date_separator) << c.why;
        EXPECT_EQ(got.time_separator, c.expected.time_separator) << c.why;
        EXPECT_EQ(got.clock_24h, c.expected.clock_24h) << c.why;
    }
}

TEST(DateTimeFormatTest, CLocalesAndUnknownLocalesGiveDefaultsAndLeaveC) {
    // C.UTF-8 spells dates with "/", but a C locale means "no country settings" here.
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        EnvPin locale("LC_ALL", name);
        DateTimeFormat got = init_date_time_format();
        EXPECT_EQ(got.date_order, DateOrder::month_day_year) << name;
        EXPECT_EQ(got.date_separator, '-') << name;
        EXPECT_EQ(got.time_separator, ':') << name;
        EXPECT_FALSE(got.clock_24h) << name;
        EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C") << name << ": LC_TIME not restored";
    }
}

}  // namespace
}  // namespace larvo
