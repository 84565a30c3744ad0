#include "commands/extract_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/member_names.h"
#include "archive/member_ranges.h"
#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "commands/decoding_pool.h"
#include "commands/file_streams.h"
#include "commands/member_output.h"
#include "commands/members_ahead.h"
#include "commands/options.h"
#include "commands/output_path.h"
#include "commands/overwrite_check.h"
#include "commands/unpack_ahead.h"
#include "commands/write_behind.h"
#include "platform/dos_names.h"
#include "platform/file_access.h"
#include "platform/messages.h"
#include "platform/progress_line.h"

namespace larvo {

namespace {

// Everything one extraction run works with: the opened archive, the one source, sink and running
// CRC, the decoder's tables, and standard input for the questions.
struct Extraction {
    Extraction(const Options& options_, const ArchiveHeader& header_, Directory& directory_)
        : options(options_), header(header_), directory(directory_) {}

    const Options& options;
    const ArchiveHeader& header;
    Directory& directory;
    FileInput input;    // the archive
    FileOutput output;  // the member's file, or standard output
    ByteSource source{ARCHIVE_BLOCK_SIZE};
    ByteSink sink;
    Crc32 crc;
    std::unique_ptr<DecoderState> decoder = std::make_unique<DecoderState>();
    AnswerInput answers{STDIN_FILENO};
    // Members whose data shares bytes with another member's; they are never unpacked.
    std::vector<bool> overlapping;
    // Set when a member was refused (an unsafe name, shared data, a path that cannot be made) or
    // damaged: the run goes on but fails at the end.
    bool failed = false;
    // Drops the members decoded ahead, when there are any, so that a disk they fill is as full
    // as on one thread; true when there were.
    std::function<bool()> drop_members_ahead;
};

// Each piece as it stands, then a line end, in one write: a line per member is a system call
// per member, not one per piece.
void print_line(std::initializer_list<std::string_view> pieces) {
    std::string line;
    for (std::string_view piece : pieces) line.append(piece);
    line.push_back('\n');
    print_text(line);
}

// The name as the DOS program saw it, a terminated string: it ends at a NUL byte, if any.
std::string member_name(const EntryHeader& entry) {
    return entry.name.substr(0, entry.name.find('\0'));
}

// A damaged member is told in the frame of an error, as it always was, but the members behind it
// are still unpacked: whatever is intact on a damaged disk must come back. The run fails at the
// end. The pieces already carry blanks, so the path has two on each side.
void report_bad_crc(Extraction& run, const std::string& shown_path) {
    std::string text("\nError: ");
    text.append(message_text(ErrorCode::warning_file)).append(" '").append(shown_path);
    text.append("' ").append(message_text(ErrorCode::bad_crc)).append("\n");
    print_text(text);
    run.failed = true;
}

// The refusal names the member; the others are still unpacked, and the run fails at the end.
void refuse_member(Extraction& run, const std::string& name, std::string_view reason) {
    print_text("Warning: file '" + printable(name) + "' " + std::string(reason) + "\n");
    run.failed = true;
}

void refuse_unsafe(Extraction& run, const std::string& name) {
    refuse_member(run, name, "has an unsafe path and was not unpacked");
}

// The member's path cannot be made on this system; `error` says why. Passed over like a refusal.
void refuse_unmakeable(Extraction& run, const std::string& name, int error) {
    refuse_member(run, name, std::string("was not unpacked: ") + std::strerror(error));
}

// Decodes the member at which the source stands into `handle`; true when it is intact. A large
// member of a file may be written behind, by a thread of its own (`to_file`).
bool decode_into(Extraction& run, std::size_t index, int handle, bool to_file) {
    const EntryHeader& entry = run.directory.entries[index];
    // A damaged record may claim more data than the file holds; the decoder never needs to read
    // beyond the file's end to notice.
    std::uint64_t stored = std::min<std::uint64_t>(stored_size(run.directory, run.header, index),
                                                   run.directory.file_size - entry.data_offset);
    run.output.handle = handle;
    // Joined on the way out, however the member ends, before its file is closed.
    std::unique_ptr<WriteBehind> behind;
    if (to_file && writes_behind(run.options, entry.unpacked_size)) {
        behind = start_write_behind(handle);
    }
    if (behind) run.sink.output = behind.get();
    run.sink.fill = 0;
    DecodeStatus status = decode_stream(entry_method(entry), *run.decoder, run.source, run.sink,
                                        run.crc, entry.unpacked_size, stored);
    if (status == DecodeStatus::damaged) sink_write_pending(run.sink);
    if (behind) {
        run.sink.output = &run.output;
        // A failed write is reported as on this thread, before anything else of the member.
        if (const int error = behind->finish(); error != 0) report_write_failure(handle, error);
    }
    run.output.handle = -1;
    if (status == DecodeStatus::damaged) {
        // The next member starts afresh: no read-ahead and no running CRC are carried over.
        finish_member(*run.decoder, run.source, run.crc, entry.crc);
        source_forget_block(run.source);
        return false;
    }
    // An empty member reads nothing, so its check means nothing.
    return status == DecodeStatus::decoded &&
           (finish_member(*run.decoder, run.source, run.crc, entry.crc) ||
            entry.unpacked_size == 0);
}

bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT; }

// A file that a full disk kept out is tried once more with the members decoded ahead dropped:
// on one thread they would not have been there.
bool commit_output(Extraction& run, PendingOutput& output) {
    if (output.commit()) return true;
    const int error = errno;
    if (out_of_room(error) && run.drop_members_ahead && run.drop_members_ahead()) {
        return output.commit();
    }
    errno = error;
    return false;
}

// The source stands at the member's data, unless `ahead` holds the member decoded already (by a
// decoding thread, into a nameless file). `name` is the member's name as this system spells it.
void extract_member(Extraction& run, std::size_t index, const std::string& name,
                    AheadMember* ahead) {
    const EntryHeader& entry = run.directory.entries[index];
    // Deliberately stricter than the DOS program: a name that could lead out of the target, or
    // that names no file, is not unpacked at all (see output_path.h and member_output.h).
    std::optional<OutputPath> path = form_output_path(name, run.options);
    if (!path) return refuse_unsafe(run, name);
    std::optional<OutputTarget> target = open_output_target(*path);
    if (!target) return refuse_unsafe(run, name);
    // The path, not the name: it shows where the making failed.
    const std::string full_path = path->full();
    if (target->error != 0) return refuse_unmakeable(run, full_path, target->error);
    if (target->existing && S_ISDIR(target->existing->st_mode)) return refuse_unsafe(run, name);

    std::string shown_path = printable(path->full());
    if (check_overwrite(*target, shown_path, entry.mod_time, run.answers) ==
        OverwriteChoice::skip) {
        return;
    }

    const bool decoded = ahead != nullptr && ahead->state == AheadState::decoded;
    // Taken now: dropping the members ahead (below) must not take this one's file.
    FileHandle decoded_file = decoded ? std::move(ahead->file) : FileHandle();
    std::optional<PendingOutput> output;
    // The member's directory must take a new file, as it must on one thread, also where the
    // file decoded ahead was made in a directory above it (the member's was not there yet).
    if (!decoded || !made_in(*ahead, target->directory.get())) {
        output.emplace(*target, shown_path);
        if (output->error() != 0 && out_of_room(output->error()) && run.drop_members_ahead &&
            run.drop_members_ahead()) {
            output.reset();
            output.emplace(*target, shown_path);
        }
        if (output->error() != 0) return refuse_unmakeable(run, full_path, output->error());
    }
    if (decoded) {
        output.reset();
        output.emplace(*target, shown_path, std::move(decoded_file));
    }
    print_line({message_text(ErrorCode::unpacking_file), "'", shown_path, "'"});
    const bool intact = decoded ? ahead->check == MemberCheck::intact
                                : decode_into(run, index, output->handle(), true);
    if (intact) {
        if (!decoded) output->set_mod_time(entry.mod_time);
        if (!commit_output(run, *output)) refuse_unmakeable(run, full_path, errno);
        return;
    }
    // A damaged member never replaces a file. Where there was none, what could be decoded is
    // kept for salvage, but with the time of now, never the member's: a second run then asks
    // before replacing it, and fails again, instead of passing over it as already unpacked.
    if (!target->existing && !commit_output(run, *output)) {
        refuse_unmakeable(run, full_path, errno);
    }
    report_bad_crc(run, shown_path);
}

// A record whose data would start at or behind the end of the file has nothing to unpack and
// is passed over without a word.
void extract_entry(Extraction& run, std::size_t index, AheadMember* ahead = nullptr) {
    const std::string name =
        name_from_dos(member_name(run.directory.entries[index]), run.options.codepage);
    progress_member(name);
    // A member decoded ahead was read there (its data lies in the file, or it would not have
    // been handed out), and counted as progress.
    const bool decoded = ahead != nullptr && ahead->state == AheadState::decoded;
    if (!decoded &&
        !position_input(run.source, run.input, run.directory.entries[index].data_offset)) {
        return;
    }
    if (run.overlapping[index]) {
        return refuse_member(run, name, "shares its data with another member and was not unpacked");
    }
    if (!run.options.to_stdout) return extract_member(run, index, name, ahead);
    // To standard output nothing is made on disk, so no path can be unsafe.
    if (!decode_into(run, index, STDOUT_FILENO, false)) report_bad_crc(run, printable(name));
}

// One step of the run, in order: a member to unpack, or a requested name that no member has.
struct Step {
    std::size_t entry = 0;
    const NameEntry* missing = nullptr;
};

std::vector<Step> plan_steps(const Directory& directory, const Options& options) {
    std::vector<Step> steps;
    if (options.names.empty()) {
        for (std::size_t i = 0; i < directory.entries.size(); ++i) steps.push_back(Step{i});
        return steps;
    }
    // A name picks the first member that has it, a pattern every member it matches; a name
    // given twice is unpacked twice.
    for (const NameEntry& requested : options.names) {
        const std::string wanted = name_to_dos(requested.name, options.codepage);
        bool found = false;
        for (std::size_t i = 0; i < directory.entries.size(); ++i) {
            if (!selects_member(directory.entries[i].name, wanted)) continue;
            found = true;
            steps.push_back(Step{i});
            if (!is_name_pattern(wanted)) break;
        }
        if (!found) steps.push_back(Step{0, &requested});
    }
    return steps;
}

void take_step(Extraction& run, const Step& step, AheadMember* ahead = nullptr) {
    if (step.missing == nullptr) return extract_entry(run, step.entry, ahead);
    print_line({message_text(ErrorCode::warning_file), "\"", printable(step.missing->name), "\"",
                message_text(ErrorCode::not_in_archive)});
}

// The bytes each step unpacks: none for a name that is not in the archive.
std::vector<std::uint64_t> unpacked_sizes(const Extraction& run, const std::vector<Step>& steps) {
    std::vector<std::uint64_t> sizes;
    for (const Step& step : steps) {
        sizes.push_back(step.missing != nullptr ? 0
                                                : run.directory.entries[step.entry].unpacked_size);
    }
    return sizes;
}

// What the steps decode, which tells whether threads pay.
RunSize run_size(const Extraction& run, const std::vector<Step>& steps) {
    RunSize size;
    size.members = steps.size();
    for (const Step& step : steps) {
        if (step.missing != nullptr) continue;
        size.packed += stored_size(run.directory, run.header, step.entry);
    }
    for (const std::uint64_t unpacked : unpacked_sizes(run, steps)) size.unpacked += unpacked;
    return size;
}

// The members that decoding threads unpack ahead of their turn, a few at a time, while this
// thread takes every step in order.
class StepsAhead {
public:
    StepsAhead(Extraction& run, const std::vector<Step>& steps, unsigned threads)
        : run_(run), steps_(steps) {
        const int archive = run_.input.handle;
        ahead_.emplace(
            steps.size(), threads, [this](std::size_t k) { return hand_out(k); },
            [this, archive](std::size_t k, MemberDecoder* decoder, const std::atomic<bool>& stop) {
                unpack_ahead(slot(k), archive, decoder, stop);
            },
            members_to_start_first(unpacked_sizes(run_, steps_), threads));
        slots_.resize(ahead_->slot_count());
        run_.drop_members_ahead = [this] { return drop(); };
    }
    ~StepsAhead() { run_.drop_members_ahead = nullptr; }
    StepsAhead(const StepsAhead&) = delete;
    StepsAhead& operator=(const StepsAhead&) = delete;

    void run() {
        for (std::size_t k = 0; k < steps_.size(); ++k) {
            AheadMember* ahead = nullptr;
            if (ahead_ && ahead_->reach(k)) {
                ahead = &slot(k);
                // A failure is met again with nothing ahead, and reported, on this thread; the
                // rest is unpacked here too.
                if (ahead->state == AheadState::failed) {
                    drop();
                    ahead = nullptr;
                }
            }
            take_step(run_, steps_[k], ahead);
            if (ahead != nullptr) ahead->file.reset();
        }
    }

private:
    AheadMember& slot(std::size_t k) { return slots_[ahead_->slot_of(k)]; }

    // Only a member that this thread would decode itself is handed out; refusals and the
    // records without data cost nothing to find in turn.
    std::optional<MemberData> hand_out(std::size_t k) {
        const Step& step = steps_[k];
        if (step.missing != nullptr) return std::nullopt;
        const std::size_t index = step.entry;
        const EntryHeader& entry = run_.directory.entries[index];
        if (entry.data_offset >= run_.directory.file_size || run_.overlapping[index]) {
            return std::nullopt;
        }
        const std::string name = name_from_dos(member_name(entry), run_.options.codepage);
        std::optional<OutputPath> path = form_output_path(name, run_.options);
        if (!path) return std::nullopt;
        AheadMember& member = slot(k);
        member.path = std::move(*path);
        member.data.method = entry_method(entry);
        member.data.offset = entry.data_offset;
        member.data.stored =
            std::min<std::uint64_t>(stored_size(run_.directory, run_.header, index),
                                    run_.directory.file_size - entry.data_offset);
        member.data.unpacked_size = entry.unpacked_size;
        member.data.crc = entry.crc;
        member.mod_time = entry.mod_time;
        member.policy = run_.options.overwrite;
        return member.data;
    }

    // Stops the threads and drops every member handed out; the rest is unpacked on this thread.
    bool drop() {
        if (!ahead_) return false;
        ahead_.reset();
        for (AheadMember& member : slots_) member.file.reset();
        return true;
    }

    Extraction& run_;
    const std::vector<Step>& steps_;
    std::vector<AheadMember> slots_;
    // Last: its threads stop before the slots they fill go away.
    std::optional<MembersAhead> ahead_;
};

}  // namespace

void extract_command(Options& options) {
    ArchiveHeader header;
    std::optional<Directory> directory = open_volume(options, header);
    // The message ends in ": ", made to be followed by the name.
    if (!directory) {
        fatal_error(std::string(message_text(ErrorCode::archive_missing)) +
                    printable(options.archive_name));
    }

    Extraction run(options, header, *directory);
    run.overlapping = find_overlapping_members(*directory, header);
    run.answers.policy = options.overwrite;
    run.answers.holds_archive = directory->from_standard_input;
    run.input.handle = directory->handle.get();
    run.source.input = &run.input;
    run.sink.output = &run.output;
    source_forget_block(run.source);
    // Members written to the terminal itself would run into the line: it stays away then.
    const bool data_on_terminal = options.to_stdout && ::isatty(STDOUT_FILENO) == 1;
    const ProgressLine progress(header.directory_offset, options.has(quiet) || data_on_terminal);

    const std::vector<Step> steps = plan_steps(*directory, options);
    // Standard output takes one member after the other: it stays on this thread.
    const unsigned threads =
        options.to_stdout ? 1 : unpacking_threads(options, run_size(run, steps));
    if (threads > 1) {
        StepsAhead ahead(run, steps, threads);
        ahead.run();
    } else {
        for (const Step& step : steps) take_step(run, step);
    }

    run.input.handle = -1;
    directory->handle.reset();
    // The refusals and damaged members are already on the screen; only the status is left.
    if (run.failed) exit_with(EXIT_FATAL);
}

}  // namespace larvo
