#include "commands/list_command.h"

#include <cstdio>
#include <ctime>

#include "archive/archive_reader.h"
#include "commands/options.h"
#include "platform/dos_names.h"
#include "platform/messages.h"

namespace larvo {

namespace {

constexpr int UNPACKED_WIDTH = 10;
constexpr int STORED_WIDTH = 11;
constexpr int RATIO_WIDTH = 6;
constexpr int METHOD_WIDTH = 12;

std::string format_count(std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    int padding = width - static_cast<int>(digits.size());
    return padding > 0 ? std::string(static_cast<std::size_t>(padding), ' ') + digits : digits;
}

// The packed size as a percentage of the unpacked one, rounded to one decimal without floating
// point; "-" for nothing unpacked. A ratio past 999.9% widens its field rather than lose digits.
std::string format_ratio(std::uint64_t stored, std::uint64_t unpacked) {
    if (unpacked == 0) return std::string(RATIO_WIDTH - 1, ' ') + "-";
    std::uint64_t tenths = (stored * 1000 + unpacked / 2) / unpacked;
    std::string text = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
    int padding = RATIO_WIDTH - static_cast<int>(text.size());
    return padding > 0 ? std::string(static_cast<std::size_t>(padding), ' ') + text : text;
}

// The member time in local time (TZ), as ISO 8601 date and time: "1994-06-01 06:00:00".
std::string format_time(std::uint32_t mod_time) {
    std::time_t seconds = static_cast<std::time_t>(mod_time);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) return std::string(19, '?');
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string format_crc(std::uint32_t crc) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
    return text;
}

std::string format_method(const EntryHeader& entry) {
    std::string name = entry_method(entry) == Method::MethodFixed ? "fixed" : "Shannon-Fano";
    name.resize(METHOD_WIDTH, ' ');
    return name;
}

// One line of the --verbose listing, its line end included.
std::string verbose_line(const EntryHeader& entry, std::uint32_t stored, unsigned codepage) {
    return format_number(entry.unpacked_size, UNPACKED_WIDTH) +
           format_number(stored, STORED_WIDTH) + " " + format_ratio(stored, entry.unpacked_size) +
           " " + format_method(entry) + " " + format_time(entry.mod_time) + " " +
           format_crc(entry.crc) + " " + displayed_name(entry.name, codepage) + "\n";
}

}  // namespace

std::string format_number(std::uint32_t value, int width) { return format_count(value, width); }

void print_number(std::uint32_t value, int width) {
    print_text(format_number(value, width));
}

void list_command(Options& options) {
    ArchiveHeader header;
    std::optional<Directory> directory = open_volume(options, header);
    if (!directory) {
        // The DOS program's text, but a failure all the same: a script must not take a missing
        // archive for an empty one.
        print_text("archive file does not exist\n");
        exit_failure();
    }
    if (options.verbose) {
        print_text(VERBOSE_TITLES);
    } else {
        print_text("  Unpacked     Packed Name\n");
        print_text("---------- ---------- ----\n");
    }

    // Sizes are never checked against each other: offsets that run backwards give stored sizes
    // that wrap around as 32-bit numbers, and the listing still completes. The first member is
    // counted from the end of the header, not from its own data_offset.
    std::uint32_t unpacked_total = 0;
    std::uint32_t stored_total = 0;
    // The detailed listing's totals do not wrap: 65535 members of up to 4 GiB each.
    std::uint64_t unpacked_sum = 0;
    std::uint64_t stored_sum = 0;
    std::uint32_t previous_end = ARCHIVE_HEADER_SIZE;
    const std::vector<EntryHeader>& entries = directory->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint32_t end =
            i + 1 < entries.size() ? entries[i + 1].data_offset : header.directory_offset;
        std::uint32_t stored = end - previous_end;
        previous_end = end;
        unpacked_total += entries[i].unpacked_size;
        stored_total += stored;
        unpacked_sum += entries[i].unpacked_size;
        stored_sum += stored;
        if (options.verbose) {
            print_text(verbose_line(entries[i], stored, options.codepage));
            continue;
        }
        // Names come from the archive: control bytes must not reach the terminal.
        print_text(format_number(entries[i].unpacked_size, UNPACKED_WIDTH) +
                   format_number(stored, STORED_WIDTH) + " " +
                   displayed_name(entries[i].name, options.codepage) + "\n");
    }

    if (options.verbose) {
        // Unlike the DOS listing's, this totals line ends with a line end.
        print_text("---------- ---------- ------\n" + format_count(unpacked_sum, UNPACKED_WIDTH) +
                   format_count(stored_sum, STORED_WIDTH) + " " +
                   format_ratio(stored_sum, unpacked_sum) + " " + std::to_string(entries.size()) +
                   (entries.size() == 1 ? " file\n" : " files\n"));
        return;
    }
    print_text("---------- ----------\n");
    // The totals line is the only one without a line end, as scripts that read the listing
    // expect; on a terminal it gets one, so that the prompt does not follow on the same line.
    print_text(format_number(unpacked_total, UNPACKED_WIDTH) +
               format_number(stored_total, STORED_WIDTH));
    if (messages_reach_terminal()) print_text("\n");
}

}  // namespace larvo
