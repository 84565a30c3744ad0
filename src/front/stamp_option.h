// The -t DATE TIME option: one date and time stamped on every added member. The date order,
// separators and clock come from the user's LC_TIME locale when it says something; otherwise the
// defaults month-day-year, "-", ":" and a 12-hour clock hold. So that one command line means the
// same in every locale, "-" separates date fields and ":" time fields in every locale besides the
// locale's own separators, and a date written YYYY-MM-DD is year-month-day everywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace larvo {

struct Options;

enum class DateOrder : std::uint8_t { month_day_year, day_month_year, year_month_day };

struct DateTimeFormat {
    DateOrder date_order = DateOrder::month_day_year;
    char date_separator = '-';
    char time_separator = ':';
    bool clock_24h = false;
    // Set for a format read from a locale: there a time must end after its fields or after an
    // a or p (am, pm) that counts. The DOS defaults ignore such a letter on the 24-hour clock or
    // after hour 13, and any text behind the seconds.
    bool strict_time = false;
};

struct StampFields {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

// The format the locale asks for, or the defaults. Leaves LC_TIME at "C".
DateTimeFormat init_date_time_format();

// The format that strftime-style date and time formats describe (nl_langinfo's D_FMT, T_FMT and
// T_FMT_AMPM, the last one standing in for "%r"). Each setting the formats do not give clearly
// keeps its default.
DateTimeFormat date_time_format_from(std::string_view date_format, std::string_view time_format,
                                     std::string_view time_format_ampm);

// Each ends the run with its fatal message on a malformed word.
void parse_date(std::string_view text, const DateTimeFormat& format, StampFields& fields);
void parse_time(std::string_view text, const DateTimeFormat& format, StampFields& fields);

// Converts the fields as a local time (TZ) into seconds since 1970-01-01 00:00:00 UTC; fields
// that run over carry into the next unit. A time beyond the 32-bit member time ends the run.
std::uint32_t make_stamp(const StampFields& fields);

}  // namespace larvo
