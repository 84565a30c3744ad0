#include "commands/test_command.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/member_ranges.h"
#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "commands/decoding_pool.h"
#include "commands/file_streams.h"
#include "commands/members_ahead.h"
#include "commands/options.h"
#include "commands/output_path.h"
#include "commands/set_gaps.h"
#include "commands/worker_streams.h"
#include "platform/dos_names.h"
#include "platform/file_access.h"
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
    if (range.begin >= directory.file_size ||
        !position_input(check.source, check.input, entry.data_offset)) {
        return "data past the end of the archive";
    }
    check.sink.fill = 0;
    const DecodeStatus status =
        decode_stream(entry_method(entry), *check.decoder, check.source, check.sink, check.crc,
                      entry.unpacked_size, range.end - range.begin);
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

// The verdict a decoding thread found, in the words of decode_verdict.
std::string_view verdict_of(MemberCheck check) {
    switch (check) {
        case MemberCheck::intact: return "ok";
        case MemberCheck::bad_crc: return "incorrect CRC";
        default: return "damaged stream";
    }
}

// The members of one archive, each with what must be found before its data is decoded.
class MemberChecks {
public:
    MemberChecks(Check& check, const Directory& directory, const ArchiveHeader& header)
        : check_(check),
          directory_(directory),
          header_(header),
          overlapping_(find_overlapping_members(directory, header)) {}

    std::size_t size() const { return directory_.entries.size(); }

    // Checked as unpacking would make it on this system: in this locale's spelling.
    std::string local_name(std::size_t i) const {
        const std::string& name = directory_.entries[i].name;
        return name_from_dos(name.substr(0, name.find('\0')), check_.options.codepage);
    }

    // What is wrong before any data is read, or nothing when the data must be decoded.
    std::string_view name_verdict(std::size_t i) const {
        const Options defaults;
        const std::optional<OutputPath> path = form_output_path(local_name(i), defaults);
        if (!path) return "unsafe name";
        if (!fits_file_system(path->relative)) return "name too long for this system";
        if (overlapping_[i]) return "data shared with another member";
        return {};
    }

    // The stream a decoding thread decodes; none where the data is not there at all.
    std::optional<MemberData> data_of(std::size_t i) const {
        const EntryHeader& entry = directory_.entries[i];
        const DataRange range = member_data_range(directory_, header_, i);
        if (range.begin >= directory_.file_size || entry.data_offset >= directory_.file_size) {
            return std::nullopt;
        }
        return MemberData{entry_method(entry), entry.data_offset, range.end - range.begin,
                          entry.unpacked_size, entry.crc};
    }

    std::vector<std::uint64_t> unpacked_sizes() const {
        std::vector<std::uint64_t> sizes;
        for (const EntryHeader& entry : directory_.entries) sizes.push_back(entry.unpacked_size);
        return sizes;
    }

    RunSize run_size() const {
        RunSize run;
        run.members = size();
        for (std::size_t i = 0; i < size(); ++i) run.packed += stored_size(directory_, header_, i);
        for (const std::uint64_t unpacked : unpacked_sizes()) run.unpacked += unpacked;
        return run;
    }

    // Prints the member's line in its turn; `ahead` is what a decoding thread found, if any.
    void report(std::size_t i, ArchiveCount& count, std::optional<MemberCheck> ahead) {
        const std::string local = local_name(i);
        progress_member(local);
        std::string_view verdict = name_verdict(i);
        if (verdict.empty()) {
            verdict = ahead && *ahead != MemberCheck::failed
                          ? verdict_of(*ahead)
                          : decode_verdict(check_, directory_, header_, i);
        }
        ++count.members;
        if (verdict != "ok") ++count.damaged;
        print_text(std::string(verdict) + ": " +
                   displayed_name(directory_.entries[i].name, check_.options.codepage) + "\n");
    }

private:
    Check& check_;
    const Directory& directory_;
    const ArchiveHeader& header_;
    const std::vector<bool> overlapping_;
};

// Decodes members on threads a few ahead of the one whose line is due, and prints every line in
// order on this thread.
void check_members_ahead(MemberChecks& members, ArchiveCount& count, int archive,
                         unsigned threads) {
    struct Slot {
        MemberData data;
        MemberCheck check = MemberCheck::failed;
    };
    std::vector<Slot> slots;
    MembersAhead ahead(
        members.size(), threads,
        [&](std::size_t k) -> std::optional<MemberData> {
            if (!members.name_verdict(k).empty()) return std::nullopt;
            std::optional<MemberData> data = members.data_of(k);
            if (data) slots[ahead.slot_of(k)].data = *data;
            return data;
        },
        [&slots, &ahead, archive](std::size_t k, MemberDecoder* decoder,
                                  const std::atomic<bool>& stop) {
            Slot& slot = slots[ahead.slot_of(k)];
            DiscardOutput nowhere;
            slot.check = decoder == nullptr
                             ? MemberCheck::failed
                             : decode_member(*decoder, archive, slot.data, nowhere, stop);
        },
        members_to_start_first(members.unpacked_sizes(), threads));
    slots.resize(ahead.slot_count());
    for (std::size_t i = 0; i < members.size(); ++i) {
        std::optional<MemberCheck> found;
        if (ahead.reach(i)) found = slots[ahead.slot_of(i)].check;
        members.report(i, count, found);
    }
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
    MemberChecks members(check, *directory, header);
    check.input.handle = directory->handle.get();
    check.source.input = &check.input;
    source_forget_block(check.source);
    const ProgressLine progress(header.directory_offset, check.options.has(quiet));
    const unsigned threads = unpacking_threads(check.options, members.run_size());
    if (threads > 1) {
        check_members_ahead(members, count, directory->handle.get(), threads);
    } else {
        for (std::size_t i = 0; i < members.size(); ++i) members.report(i, count, std::nullopt);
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
