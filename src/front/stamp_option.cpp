#include "front/stamp_option.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace larvo {

namespace {

// ---- The format from the locale -------------------------------------------------------------

// One piece of a strftime-style format: a conversion letter, or one literal character.
struct FormatPiece {
    bool conversion;
    char letter;
};

// Splits a format into pieces. Flags, widths and the E and O modifiers are dropped, since only
// the letters matter here; the composite conversions are spelled out so that "%D" or "%r" show
// their fields.
void split_format(std::string_view format, std::string_view ampm_format,
                  std::vector<FormatPiece>& pieces, int depth = 0) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            pieces.push_back({false, format[i]});
            continue;
        }
        std::size_t j = i + 1;
        while (j < format.size() && std::strchr("-_0^#", format[j]) != nullptr) ++j;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
        if (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
        if (j == format.size()) break;
        char letter = format[j];
        i = j;
        std::string_view spelled;
        switch (letter) {
            case '%': pieces.push_back({false, '%'}); continue;
            case 'D': spelled = "%m/%d/%y"; break;
            case 'F': spelled = "%Y-%m-%d"; break;
            case 'T': spelled = "%H:%M:%S"; break;
            case 'R': spelled = "%H:%M"; break;
            case 'r': spelled = ampm_format.empty() ? "%I:%M:%S %p" : ampm_format; break;
            default: pieces.push_back({true, letter}); continue;
        }
        if (depth < 2) split_format(spelled, ampm_format, pieces, depth + 1);
    }
}

// The one character between two pieces, when exactly one plain character stands there.
bool single_separator(const std::vector<FormatPiece>& pieces, std::size_t first,
                      std::size_t second, char& separator) {
    if (second != first + 2 || pieces[first + 1].conversion) return false;
    char c = pieces[first + 1].letter;
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9')) return false;
    separator = c;
    return true;
}

enum class DateField { day, month, year, other };

DateField date_field_of(char letter) {
    switch (letter) {
        case 'd':
        case 'e': return DateField::day;
        case 'm': return DateField::month;
        case 'y':
        case 'Y': return DateField::year;
        default: return DateField::other;
    }
}

void read_date_format(std::string_view date_format, DateTimeFormat& format) {
    std::vector<FormatPiece> pieces;
    split_format(date_format, "", pieces);
    std::vector<std::size_t> positions;
    std::vector<DateField> fields;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].conversion) continue;
        DateField field = date_field_of(pieces[i].letter);
        if (field == DateField::other) continue;
        for (DateField seen : fields) {
            if (seen == field) return;  // a field twice says nothing clear
        }
        positions.push_back(i);
        fields.push_back(field);
    }
    if (fields.size() != 3) return;
    if (fields[0] == DateField::month && fields[1] == DateField::day) {
        format.date_order = DateOrder::month_day_year;
    } else if (fields[0] == DateField::day && fields[1] == DateField::month) {
        format.date_order = DateOrder::day_month_year;
    } else if (fields[0] == DateField::year && fields[1] == DateField::month) {
        format.date_order = DateOrder::year_month_day;
    } else {
        return;  // an order the option cannot be typed in
    }
    single_separator(pieces, positions[0], positions[1], format.date_separator);
}

void read_time_format(std::string_view time_format, std::string_view ampm_format,
                      DateTimeFormat& format) {
    std::vector<FormatPiece> pieces;
    split_format(time_format, ampm_format, pieces);
    std::vector<std::size_t> numeric;
    bool any_field = false;
    bool twelve_hour = false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].conversion) continue;
        char letter = pieces[i].letter;
        if (std::strchr("HkIlMS", letter) != nullptr) numeric.push_back(i);
        if (std::strchr("HkIlMSpP", letter) != nullptr) any_field = true;
        if (std::strchr("IlpP", letter) != nullptr) twelve_hour = true;
    }
    if (!any_field) return;
    format.clock_24h = !twelve_hour;
    if (numeric.size() >= 2) {
        single_separator(pieces, numeric[0], numeric[1], format.time_separator);
    }
}

bool is_c_locale(const char* name) {
    return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

// ---- Reading DATE and TIME -------------------------------------------------------------------

[[noreturn]] void invalid_character(char c, const char* word) {
    std::string text = "invalid character ('";
    text.push_back(c);
    text.append("') in ").append(word).append(" \r\n");
    fatal_error(text);
}

bool is_am_pm_letter(char c) { return c == 'a' || c == 'A' || c == 'p' || c == 'P'; }

// Walks one word field by field. A field takes digits up to its limit and ends there, at a
// separator, at the end of the word, or (in a time) at a or p; one separator behind it is
// skipped. Any other character that ends a field is refused. The separators are the format's
// own and the one that works in every locale ("-" in a date, ":" in a time).
struct FieldReader {
    std::string_view text;
    char separator;
    bool is_time;
    std::size_t position = 0;

    bool is_separator(char c) const { return c == separator || c == (is_time ? ':' : '-'); }

    unsigned read_field(unsigned max_digits) {
        unsigned value = 0;
        unsigned digits = 0;
        while (position < text.size() && digits < max_digits) {
            char c = text[position];
            if (c >= '0' && c <= '9') {
                value = value * 10 + static_cast<unsigned>(c - '0');
                ++position;
                ++digits;
                continue;
            }
            if (is_separator(c) || (is_time && is_am_pm_letter(c))) break;
            invalid_character(c, is_time ? "time" : "date");
        }
        if (position < text.size() && is_separator(text[position])) ++position;
        return value;
    }
};

void read_month(FieldReader& reader, StampFields& fields) {
    unsigned month = reader.read_field(2);
    if (month == 0) month = 1;
    if (month > 12) fatal_error("invalid month specified in date\r\n");
    fields.month = static_cast<std::uint8_t>(month);
}

void read_day(FieldReader& reader, StampFields& fields) {
    unsigned day = reader.read_field(2);
    if (day == 0) day = 1;
    if (day > 31) fatal_error("invalid day specified in date\r\n");
    fields.day = static_cast<std::uint8_t>(day);
}

// Two-digit years mean 1980 to 1999; from 2000 on the year needs all four digits.
void read_year(FieldReader& reader, StampFields& fields) {
    unsigned year = reader.read_field(4);
    if (year < 1900) year = year % 100 + 1900;
    if (year < 1980) fatal_error("invalid year specified in date\r\n");
    fields.year = static_cast<std::uint16_t>(year);
}

bool is_leap_year(unsigned year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// A day that its month does not have (30 February, 31 April) is refused, not carried into the
// next month. It is checked as soon as the fields it depends on are read, so that the first
// field in error is the one reported: the month's length as soon as month and day are known,
// and 29 February once the year is.
void check_day_of_month(const StampFields& fields, bool year_known) {
    static constexpr unsigned DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned days = DAYS[fields.month - 1];
    if (fields.month == 2 && year_known && !is_leap_year(fields.year)) days = 28;
    if (fields.day > days) fatal_error("invalid day specified in date\r\n");
}

constexpr std::uint32_t LAST_MEMBER_TIME = 0xFFFFFFFF;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// YYYY-MM-DD (month and day of one or two digits), the whole word. Four digits up to 1231 could
// be a month and a day typed without separator ("1225-93-01" has always meant 25 December 1993
// on the default month-day-year order), so those keep the locale's order.
bool is_iso_date(std::string_view text) {
    std::size_t i = 0;
    unsigned first = 0;
    for (; i < 4; ++i) {
        if (i >= text.size() || !is_digit(text[i])) return false;
        first = first * 10 + static_cast<unsigned>(text[i] - '0');
    }
    for (int field = 0; field < 2; ++field) {
        if (i >= text.size() || text[i] != '-') return false;
        std::size_t start = ++i;
        while (i < text.size() && is_digit(text[i]) && i - start < 2) ++i;
        if (i == start) return false;
    }
    return i == text.size() && first > 1231;
}

// After the fields of a time from a locale: nothing, or an a or p that counts, alone or with an
// m behind it (10:30p, 10:30pm). Anything that would be ignored is refused.
void check_time_suffix(std::string_view rest, const DateTimeFormat& format, unsigned hour) {
    if (rest.empty()) return;
    if (!is_am_pm_letter(rest[0]) || format.clock_24h || hour >= 13) {
        invalid_character(rest[0], "time");
    }
    rest.remove_prefix(1);
    if (!rest.empty() && (rest[0] == 'm' || rest[0] == 'M')) rest.remove_prefix(1);
    if (!rest.empty()) invalid_character(rest[0], "time");
}

}  // namespace

DateTimeFormat date_time_format_from(std::string_view date_format, std::string_view time_format,
                                     std::string_view time_format_ampm) {
    DateTimeFormat format;
    format.strict_time = true;
    read_date_format(date_format, format);
    read_time_format(time_format, time_format_ampm, format);
    return format;
}

DateTimeFormat init_date_time_format() {
    DateTimeFormat format;
    const char* name = std::setlocale(LC_TIME, "");
    if (name != nullptr && !is_c_locale(name)) {
        // nl_langinfo's texts belong to the locale: copy them before it is switched back.
        std::string date_format = nl_langinfo(D_FMT);
        std::string time_format = nl_langinfo(T_FMT);
        std::string ampm_format = nl_langinfo(T_FMT_AMPM);
        format = date_time_format_from(date_format, time_format, ampm_format);
    }
    std::setlocale(LC_TIME, "C");
    return format;
}

void parse_date(std::string_view text, const DateTimeFormat& format, StampFields& fields) {
    FieldReader reader{text, format.date_separator, false};
    DateOrder order = is_iso_date(text) ? DateOrder::year_month_day : format.date_order;
    switch (order) {
        case DateOrder::month_day_year:
            read_month(reader, fields);
            read_day(reader, fields);
            check_day_of_month(fields, false);
            read_year(reader, fields);
            break;
        case DateOrder::day_month_year:
            read_day(reader, fields);
            read_month(reader, fields);
            check_day_of_month(fields, false);
            read_year(reader, fields);
            break;
        case DateOrder::year_month_day:
            read_year(reader, fields);
            read_month(reader, fields);
            read_day(reader, fields);
            break;
    }
    check_day_of_month(fields, true);
}

void parse_time(std::string_view text, const DateTimeFormat& format, StampFields& fields) {
    FieldReader reader{text, format.time_separator, true};
    unsigned hour = reader.read_field(2);
    if (hour > 23) fatal_error("invalid hour specified in time\r\n");
    unsigned minute = reader.read_field(2);
    if (minute > 60) fatal_error("invalid minutes specified in time\r\n");
    unsigned second = reader.read_field(2);
    if (second > 60) fatal_error("invalid seconds specified in time\r\n");
    if (format.strict_time) check_time_suffix(text.substr(reader.position), format, hour);
    // On a 12-hour clock a or p may follow: 12a is midnight, p adds 12 to every hour but 12.
    // An hour of 13 or more is already on the 24-hour clock and ignores the letter.
    if (!format.clock_24h && hour < 13 && reader.position < text.size()) {
        char c = text[reader.position];
        if ((c == 'a' || c == 'A') && hour == 12) hour = 0;
        if ((c == 'p' || c == 'P') && hour != 12) hour += 12;
    }
    fields.hour = static_cast<std::uint8_t>(hour);
    fields.minute = static_cast<std::uint8_t>(minute);
    fields.second = static_cast<std::uint8_t>(second);
}

std::uint32_t make_stamp(const StampFields& fields) {
    std::tm local{};
    local.tm_year = fields.year - 1900;
    local.tm_mon = fields.month - 1;
    local.tm_mday = fields.day;
    local.tm_hour = fields.hour;
    local.tm_min = fields.minute;
    local.tm_sec = fields.second;
    local.tm_isdst = -1;  // the zone's own rules say whether summer time applies
    std::time_t seconds = std::mktime(&local);
    // The years start at 1980, so -1 can only be mktime's failure.
    if (seconds < 0 || static_cast<std::uint64_t>(seconds) > LAST_MEMBER_TIME) {
        fatal_error("invalid year specified in date\r\n");
    }
    return static_cast<std::uint32_t>(seconds);
}

}  // namespace larvo
