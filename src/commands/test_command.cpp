#include "commands/test_command.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/file_access.h"
#include "archive/member_ranges.h"
#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "commands/file_streams.h"
#include "commands/output_path.h"
#include "commands/options.h"
#include "commands/set_gaps.h"
#include "platform/dos_names.h"
#include "platform/messages.h"
#include "platform/progress_line.h"

namespace larvo {

namespace {

// What a check found, for one archive.
struct ArchiveCount {
    std::size_t members = 0;
    std::size_t damaged = 0;
    bool opened = false;  // the header was that of an archive
};

// Everything one check works with; the decoded bytes go nowhere.
struct Check {
    explicit Check(const Options& options_) : options(options_) {}

    const Options& options;
    FileInput input;  // the archive being checked
    DiscardOutput output;
    ByteSource source{ARCHIVE_BLOCK_SIZE};
    ByteSink sink;
    Crc32 crc;
    std::unique_ptr<DecoderState> decoder = std::make_unique<DecoderState>();
};

// The member's bytes as the decoder gives them: intact, or why not.
std::string_view decode_verdict(Check& check, const Directory& directory,
                                const ArchiveHeader& header, std::size_t index) {
    const EntryHeader& entry = directory.entries[index];
    // Data that starts at or behind the end of the file is not there at all (unpacking passes
    // over such a record); a stored size that runs past the end is cut there, as unpacking
    // does, and the stream tells whether anything was missing.
    const DataRange range = member_data_range(directory, header, index);
    if (range.begin >= directory.file_size || !position_input(check.source, check.input, entry.data_offset)) {
        return "data past the end of the archive";
    }
    check.sink.fill = 0;
    const DecodeStatus status = decode_stream(entry_method(entry), *check.decoder, check.source,
                                              check.sink, check.crc, entry.unpacked_size,
                                              range.end - range.begin);
    if (status == DecodeStatus::damaged) {
        // The next member starts afresh: no read-ahead and no running CRC are carried over.
        finish_member(*check.decoder, check.source, check.crc, entry.crc);
        source_forget_block(check.source);
        return "damaged stream";
    }
    const bool intact = finish_member(*check.decoder, check.source, check.crc, entry.crc);
    // An empty member reads nothing, so its check means nothing, as when it is unpacked.
    return intact || entry.unpacked_size == 0 ? "ok" : "incorrect CRC";
}

ArchiveCount check_archive(Check& check, const std::string& archive_name) {
    print_text("Testing archive '" + printable(archive_name) + "'\n");
    Options single = check.options;
    single.archive_name = archive_name;
    ArchiveHeader header;
    std::optional<Directory> directory = open_volume(single, header);
    if (!directory) {
        print_text(std::string(message_text(ErrorCode::archive_missing)) + printable(archive_name) +
                   "\n");
        return ArchiveCount{0, 1, false};
    }

    ArchiveCount count;
    count.opened = true;
    const std::vector<bool> overlapping = find_overlapping_members(*directory, header);
    check.input.handle = directory->handle.get();
    check.source.input = &check.input;
    source_forget_block(check.source);
    const Options defaults;
    const ProgressLine progress(header.directory_offset, check.options.has(quiet));
    for (std::size_t i = 0; i < directory->entries.size(); ++i) {
        const std::string& name = directory->entries[i].name;
        // Checked as unpacking would make it on this system: in this locale's spelling.
        const std::string local =
            name_from_dos(name.substr(0, name.find('\0')), check.options.codepage);
        const std::optional<OutputPath> path = form_output_path(local, defaults);
        progress_member(local);
        std::string_view verdict;
        if (!path) {
            verdict = "unsafe name";
        } else if (!fits_file_system(path->relative)) {
            verdict = "name too long for this system";
        } else if (overlapping[i]) {
            verdict = "data shared with another member";
        } else {
            verdict = decode_verdict(check, *directory, header, i);
        }
        ++count.members;
        if (verdict != "ok") ++count.damaged;
        print_text(std::string(verdict) + ": " + displayed_name(name, check.options.codepage) +
                   "\n");
    }
    check.input.handle = -1;
    print_text(printable(archive_name) + ": " + std::to_string(count.members) +
               (count.members == 1 ? " member, " : " members, ") +
               (count.damaged == 0 ? "all intact" : std::to_string(count.damaged) + " damaged") +
               "\n");
    return count;
}

}  // namespace

void test_command(Options& options) {
    std::vector<std::string> archives = {options.archive_name};
    for (const NameEntry& entry : options.names) archives.push_back(entry.name);

    Check check(options);
    check.sink.output = &check.output;
    bool all_intact = true;
    std::vector<std::string> opened;
    for (const std::string& archive : archives) {
        // A damaged header ends the check of that archive with its message, not the whole run.
        try {
            const ArchiveCount count = check_archive(check, archive);
            if (count.damaged != 0) all_intact = false;
            if (count.opened) opened.push_back(archive);
        } catch (const ExitRequest&) {
            // Without standard output there is no report to go on with.
            if (console_failed()) throw;
            all_intact = false;
            check.source = ByteSource{ARCHIVE_BLOCK_SIZE};
            check.crc = Crc32{};
            check.decoder = std::make_unique<DecoderState>();
        }
    }
    // A set whose every volume is intact is still not whole when one is missing.
    for (const std::string& name : missing_volumes(opened, archives)) {
        print_text("volume '" + printable(name) + "' is missing\n");
        all_intact = false;
    }
    if (!all_intact) exit_with(EXIT_FATAL);
}

}  // namespace larvo
