/*
 * Tests how the date and time typed after -t become the time stored for a member. Tables feed each
 * step by itself: parse_date and parse_time fill StampFields by the rules of a DateTimeFormat,
 * make_stamp turns the fields into a 32-bit time, and two more tests cover how the format is
 * derived from a locale. The last tests run the whole program under real locales and read the
 * result from its listing. A fatal error is expected as status 255 with an exact message.
 */
#include "front/stamp_option.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/generated_locales.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::capture_call;

using testing::EnvPin;

// The messages in the tables bring their own "\r\n", so a full fatal output ends in "\r\n\n".
std::string fatal_output(const std::string& text) { return "\nError: " + text + "\n"; }

// The DOS defaults (the C locale), and formats as locales give them (strict about the time).
const DateTimeFormat DEFAULTS{};
// The two flags at the end are clock_24h and strict_time. US differs from the others in taking a
// 12-hour clock, which is what lets a or p through in a strict time.
const DateTimeFormat EUROPEAN{DateOrder::day_month_year, '.', ':', true, true};
const DateTimeFormat ISO{DateOrder::year_month_day, '-', ':', true, true};
const DateTimeFormat US{DateOrder::month_day_year, '/', ':', false, true};
// Date and time share the '.' here, which shows that the time parser takes the format's own
// separator as well as ':'.
const DateTimeFormat DOTTED_TIME{DateOrder::day_month_year, '.', '.', true, true};

// A row with an error has zeros for year, month and day; they are fillers and are not compared.
struct DateCase {
    const char* text;
    const DateTimeFormat* format;
    int year, month, day;  // expected when error is null
    const char* error;
    const char* why;
};

// Several rows fix which error wins. In "02-30-79" the day exceeds even a leap February and is
// refused before the year is read; in "02-29-79" the day may still be right, so 1979, below the
// limit of 1980, is reported. Without separators, fields end after their digits: "1225-93-01"
// gives month 12, day 25 and year 93, and the rest is ignored. An ISO date is recognized only if
// the whole text has that form, so one extra character sends "1994-06-01x" back to the locale's
// order.
const DateCase DATE_CASES[] = {
    {"12-25-93", &DEFAULTS, 1993, 12, 25, nullptr, "plain month-day-year"},
    {"12-25-2005", &DEFAULTS, 2005, 12, 25, nullptr, "four-digit year taken as is"},
    {"1-1-1899", &DEFAULTS, 1999, 1, 1, nullptr, "year below 1900 folds to 19yy"},
    {"00-00-93", &DEFAULTS, 1993, 1, 1, nullptr, "zero month and day become 1"},
    // Days a month does not have are refused, not carried into the next month.
    {"02-30-93", &DEFAULTS, 0, 0, 0, "invalid day specified in date\r\n", "30 February"},
    {"04-31-93", &DEFAULTS, 0, 0, 0, "invalid day specified in date\r\n", "31 April"},
    {"02-29-93", &DEFAULTS, 0, 0, 0, "invalid day specified in date\r\n",
     "29 February outside a leap year"},
    {"02-29-2100", &DEFAULTS, 0, 0, 0, "invalid day specified in date\r\n",
     "2100 is no leap year (divisible by 100)"},
    {"02-29-96", &DEFAULTS, 1996, 2, 29, nullptr, "29 February of a leap year"},
    {"02-29-2000", &DEFAULTS, 2000, 2, 29, nullptr, "2000 is a leap year (divisible by 400)"},
    {"12-31-93", &DEFAULTS, 1993, 12, 31, nullptr, "the last day of a long month"},
    {"31.04.93", &EUROPEAN, 0, 0, 0, "invalid day specified in date\r\n",
     "day first: checked once the month is read"},
    {"1993-02-29", &ISO, 0, 0, 0, "invalid day specified in date\r\n", "year first"},
    {"02-30-79", &DEFAULTS, 0, 0, 0, "invalid day specified in date\r\n",
     "30 February is wrong in any year, so it is reported before the year"},
    {"02-29-79", &DEFAULTS, 0, 0, 0, "invalid year specified in date\r\n",
     "29 February depends on the year, which is in error first"},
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
    {"25-12-93", &EUROPEAN, 1993, 12, 25, nullptr, "'-' works besides the locale's '.'"},
    {"12-25-93", &US, 1993, 12, 25, nullptr, "'-' works besides the locale's '/'"},
    {"12/25-93", &US, 1993, 12, 25, nullptr, "the two separators may be mixed"},
    {"25/12/93", &EUROPEAN, 0, 0, 0, "invalid character ('/') in date \r\n",
     "only '-' is added to the locale's separator, not every one"},
    {"1994-06-01", &DEFAULTS, 1994, 6, 1, nullptr, "ISO 8601 on the month-day-year defaults"},
    {"1994-06-01", &EUROPEAN, 1994, 6, 1, nullptr, "ISO 8601 on day-month-year"},
    {"1994-06-01", &US, 1994, 6, 1, nullptr, "ISO 8601 where '/' separates"},
    {"2004-6-1", &EUROPEAN, 2004, 6, 1, nullptr, "ISO with one-digit month and day"},
    {"1994-13-01", &EUROPEAN, 0, 0, 0, "invalid month specified in date\r\n",
     "an ISO date has its fields checked as such"},
    {"1994-06-32", &US, 0, 0, 0, "invalid day specified in date\r\n", "ISO day above 31"},
    {"1975-06-01", &EUROPEAN, 0, 0, 0, "invalid year specified in date\r\n",
     "an ISO year before 1980 is a year error, not a bad day-month"},
    {"1225-93-01", &DEFAULTS, 1993, 12, 25, nullptr,
     "four digits that can be month and day keep the old month-day-year meaning"},
    {"1994-06-01x", &EUROPEAN, 0, 0, 0, "invalid month specified in date\r\n",
     "not exactly YYYY-MM-DD: read in the locale's order (day 19, month 94)"},
};

TEST(ParseDateTest, Table) {
    for (const auto& c : DATE_CASES) {
        // Fresh fields for each row, so a value left by the row before cannot make this one pass.
        StampFields fields;
        // A refused date ends the run instead of returning an error, so the call goes through
        // capture_call, which gives the exit status and the output to compare.
        auto run = capture_call([&] { parse_date(c.text, *c.format, fields); });
        if (c.error != nullptr) {
            EXPECT_EQ(run.status, 255) << c.text << ": " << c.why;
            EXPECT_EQ(run.output, fatal_output(c.error)) << c.text << ": " << c.why;
            // Needed because the run was refused: the checks below would compare the fields with
            // the filler zeros.
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.text << ": " << c.why << "\n" << run.output;
        // An accepted date must print nothing at all, not even a warning.
        EXPECT_EQ(run.output, "") << c.text << ": " << c.why;
        EXPECT_EQ(fields.year, c.year) << c.text << ": " << c.why;
        EXPECT_EQ(fields.month, c.month) << c.text << ": " << c.why;
        EXPECT_EQ(fields.day, c.day) << c.text << ": " << c.why;
    }
}

// Built like DateCase: the three numbers count only where error is null.
struct TimeCase {
    const char* text;
    const DateTimeFormat* format;
    int hour, minute, second;
    const char* error;
    const char* why;
};

// Rows with the same text under two formats show what strict_time changes: "10:30:00xyz" passes
// with DEFAULTS and is refused with US. The letter works on the hour alone: 10p gives 10 + 12 =
// 22, 12a gives 0, and 12p stays 12. Minutes and seconds go up to 60, not 59, and "10:60:60" comes
// out as 10, 60, 60 without a carry; make_stamp does the carrying later.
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
    {"10:15p", &EUROPEAN, 0, 0, 0, "invalid character ('p') in time \r\n",
     "from a locale with a 24-hour clock an a or p would be ignored: refused"},
    {"10:30pm", &US, 22, 30, 0, nullptr, "a 12-hour locale takes p and pm"},
    {"12:05AM", &US, 0, 5, 0, nullptr, "and AM"},
    {"13:00p", &US, 0, 0, 0, "invalid character ('p') in time \r\n",
     "from a locale, p after hour 13 would be ignored: refused"},
    {"10:30:00xyz", &US, 0, 0, 0, "invalid character ('x') in time \r\n",
     "from a locale, text after the seconds is refused, not dropped"},
    {"10:30px", &US, 0, 0, 0, "invalid character ('x') in time \r\n",
     "nothing may follow the a or p but an m"},
    {"10:30:000", &ISO, 0, 0, 0, "invalid character ('0') in time \r\n",
     "a third seconds digit would be ignored"},
    {"10.30", &DOTTED_TIME, 10, 30, 0, nullptr, "the locale's own time separator"},
    {"10:30", &DOTTED_TIME, 10, 30, 0, nullptr, "':' works besides it"},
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
        // As with dates, a refused time ends the run, so the lambda may stop before fields is
        // complete. That is why the fields are read only after the status has been checked.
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

// expected is 64 bits wide because the largest valid stamp, 4294967295, is also what -1 becomes in
// 32 unsigned bits. In the wider type the two stay apart.
struct StampCase {
    const char* zone;
    StampFields fields;
    std::int64_t expected;  // -1: the run ends with the year error
    const char* why;
};

// make_stamp does not check days against the month: February 31 is carried 3 days past the 28th,
// to March 3, although parse_date would refuse it. Minute 60 after 10:00 gives 11:00, 1800 seconds
// more than the first row. In TZ strings the sign counts westwards, so CET-1 lies an hour ahead of
// UTC and 11:30 there equals 10:30 UTC, the same stamp as the first row. Noon in July under
// EST5EDT is 16:00 UTC, with 4 hours of difference instead of 5.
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
        // TZ must be set before make_stamp runs, since the fields are taken as local time in that
        // zone.
        EnvPin zone("TZ", c.zone);
        std::uint32_t stamp = 0;
        auto run = capture_call([&] { stamp = make_stamp(c.fields); });
        // A negative value marks the rows beyond the last second that fits. stamp is not looked at
        // there, because the run ends before it is assigned.
        if (c.expected < 0) {
            EXPECT_EQ(run.status, 255) << c.why;
            EXPECT_EQ(run.output, fatal_output("invalid year specified in date\r\n")) << c.why;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.why << "\n" << run.output;
        EXPECT_EQ(stamp, static_cast<std::uint32_t>(c.expected)) << c.why;
    }
}

// The three texts are strftime formats. The third matters where the time format is %r, which names
// the 12-hour form without showing its separator.
struct FormatCase {
    const char* date_format;
    const char* time_format;
    const char* ampm_format;
    DateTimeFormat expected;
    const char* why;
};

// Order, separators and clock are found independently, so one can fall back to its default while
// the others are kept. The row with multi-byte separators still yields year-month-day and a
// 24-hour clock, with '-' and ':' filled in. The expected values leave out strict_time; the test
// requires it to be true in every row instead, even where everything else is a default.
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
        EXPECT_TRUE(got.strict_time) << c.why << ": a locale's time is read strictly";
    }
}

TEST(DateTimeFormatTest, CLocalesAndUnknownLocalesGiveDefaultsAndLeaveC) {
    // C.UTF-8 spells dates with "/", but a C locale means "no country settings" here.
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        // LC_ALL overrides LC_TIME and LANG, so the locale settings of the machine running the
        // test have no influence.
        EnvPin locale("LC_ALL", name);
        DateTimeFormat got = init_date_time_format();
        EXPECT_EQ(got.date_order, DateOrder::month_day_year) << name;
        EXPECT_EQ(got.date_separator, '-') << name;
        EXPECT_EQ(got.time_separator, ':') << name;
        EXPECT_FALSE(got.clock_24h) << name;
        // This is what separates a C locale from one whose formats merely yield the same defaults:
        // date_time_format_from() sets strict_time even for empty formats.
        EXPECT_FALSE(got.strict_time) << name << ": the DOS rules for the time";
        // With a null second argument setlocale only reports the current name and changes nothing.
        EXPECT_STREQ(std::setlocale(LC_TIME, nullptr), "C") << name << ": LC_TIME not restored";
    }
}

// ---- Through the program, in real locales ------------------------------------------------

struct LocaleCase {
    // In each row exactly one of stamp and error is null, and check_stamp picks its path by error.
    const char* locale;
    const char* date;  // the text after -t
    const char* time;
    const char* stamp;  // the member time the listing shows in UTC, or null after an error
    const char* error;  // the fatal message, or null
    const char* why;
};

// Packs one file with -t under the locale and gives what the detailed listing shows as its time.
void check_stamp(const LocaleCase& c, const std::string& locpath) {
    // Each case gets its own directory, so no t.arc from an earlier case is there when the program
    // packs.
    testing::TempDir dir;
    testing::write_file(dir / "f", std::string("data"));
    testing::RunOptions options;
    options.working_directory = dir.path();
    // With TZ=UTC the typed time and the UTC time in the listing are the same digits, so stamp can
    // be written just as the user typed it, without an offset.
    options.environment = {"TZ=UTC", std::string("LC_ALL=") + c.locale};
    // LOCPATH tells the C library where to look for locale files. It is left out when empty, as
    // for the C locale, which needs none.
    if (!locpath.empty()) options.environment.push_back("LOCPATH=" + locpath);
    std::string label = std::string(c.locale) + " -t" + c.date + " " + c.time + ": " + c.why;
    // The date is joined to -t in one argument and the time follows as the next one, so a time
    // with a space in it, like "06:00:00 x", still arrives as a single text.
    std::vector<std::string> arguments = {"-q", "-a", std::string("-t") + c.date, c.time, "t.arc",
                                          "f"};
    auto packed = testing::run_larvo(arguments, options);
    if (c.error != nullptr) {
        EXPECT_EQ(packed.status, 255) << label;
        EXPECT_EQ(packed.output, fatal_output(c.error)) << label;
        // After an error there is no stamp to compare: c.stamp is null here and must not reach the
        // string comparison below.
        return;
    }
    // A failing ASSERT leaves only this function; the loop in the calling test goes on with the
    // next case.
    ASSERT_EQ(packed.status, 0) << label << "\n" << packed.output;
    EXPECT_EQ(packed.output, "") << label;
    auto listed = testing::run_larvo_in(dir.path(), {"-q", "-l", "--verbose", "t.arc"});
    // The inner find gives the end of the first line and the outer one the end of the second, so
    // line is where the third begins. The time is read there from column 42, and its 19 characters
    // are the length of "1994-06-01 06:00:00". A change to the listing's heading or columns has to
    // be followed here.
    std::size_t line = listed.output.find('\n', listed.output.find('\n') + 1) + 1;
    EXPECT_EQ(listed.output.substr(line + 42, 19), c.stamp) << label << "\n" << listed.output;
}

TEST(StampOptionBinaryTest, CLocaleKeepsTheDosRulesAndTakesIsoDates) {
    // The texts with a p after hour 13 or with letters after the seconds pass here because the C
    // locale is not strict.
    const LocaleCase cases[] = {
        {"C", "06-01-94", "06:00:00", "1994-06-01 06:00:00", nullptr,
         "the example of the help text and the manual"},
        {"C", "1994-06-01", "06:00", "1994-06-01 06:00:00", nullptr, "an ISO date"},
        {"C", "12-25-93", "13:00:00p", "1993-12-25 13:00:00", nullptr,
         "a p after hour 13 is still ignored here, as it always was"},
        {"C", "12-25-93", "10:30:00xyz", "1993-12-25 10:30:00", nullptr,
         "text after the seconds is still ignored here"},
        {"C", "12/25/93", "10:30", nullptr, "invalid character ('/') in date \r\n",
         "the C locale has no '/'"},
        {"C", "02-30-94", "10:30", nullptr, "invalid day specified in date\r\n",
         "30 February is refused, not carried into March"},
        {"C", "04-31-94", "10:30", nullptr, "invalid day specified in date\r\n",
         "31 April is refused, not carried into May"},
        {"C", "1994-02-29", "10:30", nullptr, "invalid day specified in date\r\n",
         "29 February outside a leap year"},
        {"C", "02-29-96", "10:30", "1996-02-29 10:30:00", nullptr, "29 February of a leap year"},
    };
    for (const LocaleCase& c : cases) check_stamp(c, "");
}

TEST(StampOptionBinaryTest, RealLocalesTakeDashIsoAndStrictTimes) {
    const testing::GeneratedLocales& locales = testing::generated_locales();
    // An empty locpath means that the locales are not available. The test is then reported as
    // skipped, with the reason, and returns here before any case runs.
    if (locales.locpath.empty()) GTEST_SKIP() << "no en_US and de_DE locales: " << locales.missing;
    // The same text can mean different days: "06-01-94" is June 1 under en_US and January 6 under
    // de_DE, because '-' is accepted but the order stays the locale's. Only the ISO form gives one
    // date under both.
    const LocaleCase cases[] = {
        {"en_US.UTF-8", "06-01-94", "06:00:00", "1994-06-01 06:00:00", nullptr,
         "the help text's example works where the locale writes 06/01/94"},
        {"en_US.UTF-8", "06/01/94", "06:00:00", "1994-06-01 06:00:00", nullptr,
         "the locale's own form: month first"},
        {"en_US.UTF-8", "1994-06-01", "06:00:00", "1994-06-01 06:00:00", nullptr, "ISO date"},
        {"en_US.UTF-8", "06/01/94", "10:30pm", "1994-06-01 22:30:00", nullptr, "12-hour clock"},
        {"en_US.UTF-8", "06/01/94", "13:00p", nullptr, "invalid character ('p') in time \r\n",
         "a p that would be ignored is refused"},
        {"en_US.UTF-8", "06/01/94", "06:00:00 x", nullptr,
         "invalid character (' ') in time \r\n", "so is any text after the time"},
        {"de_DE.UTF-8", "01.06.94", "06:00", "1994-06-01 06:00:00", nullptr,
         "the locale's own form: day first"},
        {"de_DE.UTF-8", "06-01-94", "06:00:00", "1994-01-06 06:00:00", nullptr,
         "'-' works, in the locale's order: day first"},
        {"de_DE.UTF-8", "1994-06-01", "06:00:00", "1994-06-01 06:00:00", nullptr,
         "an ISO date means the same in every locale"},
        {"de_DE.UTF-8", "01.06.94", "10:15p", nullptr, "invalid character ('p') in time \r\n",
         "no a or p on a 24-hour clock"},
        {"de_DE.UTF-8", "06/01/94", "06:00", nullptr, "invalid character ('/') in date \r\n",
         "only '-' is added, not another locale's '/'"},
    };
    // Every case gets the same locpath, so the started program finds the generated locales even if
    // the system has none installed.
    for (const LocaleCase& c : cases) check_stamp(c, locales.locpath);
}

}  // namespace
}  // namespace larvo
