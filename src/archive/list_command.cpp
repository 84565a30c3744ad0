#include "archive/list_command.h"

#include "archive/archive_reader.h"
#include "front/command_line.h"
#include "front/messages.h"

namespace larvo {

namespace {

constexpr int UNPACKED_WIDTH = 10;
constexpr int STORED_WIDTH = 11;

}  // namespace

std::string format_number(std::uint32_t value, int width) {
    std::string digits = std::to_string(value);
    int padding = width - static_cast<int>(digits.size());
    return padding > 0 ? std::string(static_cast<std::size_t>(padding), ' ') + digits : digits;
}

void print_number(std::uint32_t value, int width) {
    print_text(format_number(value, width));
}

void list_command(Options& options) {
    ArchiveHeader header;
    std::optional<Directory> directory = open_volume(options, header);
    if (!directory) {
        // Not an error for a listing: there is simply nothing to list.
        print_text("archive file does not exist\n");
        return;
    }
    print_text("  Unpacked     Packed Name\n");
    print_text("---------- ---------- ----\n");

    // Sizes are never checked against each other: offsets that run backwards give stored sizes
    // that wrap around as 32-bit numbers, and the listing still completes. The first member is
    // counted from the end of the header, not from its own data_offset.
    std::uint32_t unpacked_total = 0;
    std::uint32_t stored_total = 0;
    std::uint32_t previous_end = ARCHIVE_HEADER_SIZE;
    const std::vector<EntryHeader>& entries = directory->entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::uint32_t end =
            i + 1 < entries.size() ? entries[i + 1].data_offset : header.directory_offset;
        std::uint32_t stored = end - previous_end;
        previous_end = end;
        unpacked_total += entries[i].unpacked_size;
        stored_total += stored;
        // Names come from the archive: control bytes must not reach the terminal.
        print_text(format_number(entries[i].unpacked_size, UNPACKED_WIDTH) +
                   format_number(stored, STORED_WIDTH) + " " + printable(entries[i].name) + "\n");
    }

    print_text("---------- ----------\n");
    // The totals line is the only one without a line end.
    print_text(format_number(unpacked_total, UNPACKED_WIDTH) +
               format_number(stored_total, STORED_WIDTH));
}

}  // namespace larvo
