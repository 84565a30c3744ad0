#include "commands/add_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_input.h"
#include "archive/archive_lock.h"
#include "archive/archive_reader.h"
#include "codec/byte_streams.h"
#include "codec/encoder.h"
#include "commands/add_inputs.h"
#include "commands/file_streams.h"
#include "commands/input_files.h"
#include "commands/member_copy.h"
#include "commands/options.h"
#include "commands/packing_pool.h"
#include "commands/replace_members.h"
#include "commands/thread_count.h"
#include "commands/volumes.h"
#include "platform/dos_names.h"
#include "platform/file_access.h"
#include "platform/messages.h"
#include "platform/progress_line.h"

namespace larvo {

namespace {

constexpr std::int64_t MAX_MEMBER_TIME = 0xFFFFFFFF;

std::uint32_t clamp_time(std::int64_t time) {
    if (time < 0) return 0;
    if (time > MAX_MEMBER_TIME) return static_cast<std::uint32_t>(MAX_MEMBER_TIME);
    return static_cast<std::uint32_t>(time);
}

[[noreturn]] void refuse_archive_size(const std::string& name) {
    fatal_error("Archive too large (4 GiB at most): " + printable(name));
}

std::optional<FileId> id_of_handle(int handle) {
    struct stat status {};
    if (handle < 0 || ::fstat(handle, &status) != 0) return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// The archive and the volumes of its set, and the new archive being written.
OwnFiles own_files(const Options& options, int existing, int pending) {
    OwnFiles files;
    if (std::optional<FileId> id = id_of_handle(existing)) files.archives.push_back(*id);
    files.pending = id_of_handle(pending);
    if (options.has(multi_volume)) {
        for (unsigned number = 1;; ++number) {
            struct stat status {};
            if (::stat(volume_name(options.archive_name, number).c_str(), &status) != 0) break;
            files.archives.push_back(FileId{status.st_dev, status.st_ino});
        }
    }
    return files;
}

std::uint64_t directory_bytes(const std::vector<EntryHeader>& records) {
    std::uint64_t size = 0;
    for (const EntryHeader& record : records) size += entry_record_size(record);
    return size;
}

[[noreturn]] void refuse_directory_size(const std::string& archive_name) {
    fatal_error("Too many files for one archive directory (65535 bytes at most): " +
                printable(archive_name));
}

// Limits that are known before anything is packed are checked first, so that a long run does
// not end in a refusal: stored names of at most 127 bytes, files under 4 GiB, and (for a
// single archive) a directory of at most 65535 bytes and records. Skipped inputs do not count.
void check_limits_up_front(const Options& options, const ArchiveHeader& old_header,
                           const std::vector<AddInput>& inputs) {
    std::uint64_t directory_size = old_header.directory_size;
    std::uint64_t entry_count = old_header.entry_count;
    for (const AddInput& input : inputs) {
        if (input.pass_over != PassOver::none) continue;
        const std::string member = stored_name(input, shown_name(input, options), options);
        if (member.size() > MAX_NAME_LENGTH) {
            fatal_error("Name too long for the archive (127 bytes at most): " + printable(member));
        }
        struct stat status {};
        if (::stat(input.entry.name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) > MAX_MEMBER_SIZE) {
            refuse_member_size(input.entry.name);
        }
        directory_size += ENTRY_FIXED_SIZE + member.size();
        entry_count += 1;
    }
    if (!options.has(multi_volume) &&
        (directory_size > MAX_DIRECTORY_SIZE || entry_count > MAX_ENTRY_COUNT)) {
        refuse_directory_size(options.archive_name);
    }
}

// The progress line's total: the sizes of the files to pack, as they are now.
std::uint64_t bytes_to_pack(const std::vector<AddInput>& inputs) {
    std::uint64_t total = 0;
    for (const AddInput& input : inputs) {
        struct stat status {};
        if (input.pass_over == PassOver::none && ::stat(input.entry.name.c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            total += static_cast<std::uint64_t>(status.st_size);
        }
    }
    return total;
}

// What packing prints when a member's Shannon-Fano code would need code words over 16 bits and
// the member gets the fixed codes instead (unless -q).
// The end of a run whose every name was passed over.
constexpr const char* NOTHING_PACKED = "No files to pack\n";

constexpr const char* LONG_CODE_NOTICE =
    "Can't do shannon-fano compression: code length too long\n";

// What the packing loop made: the new members' records and their data, which lies in the
// archive file from the first record's data_offset up to `end`.
struct Packed {
    std::vector<EntryHeader> added;
    std::vector<std::size_t> source;  // source[j]: the input added[j] was packed from
    std::uint64_t end = ARCHIVE_HEADER_SIZE;
    std::uint64_t total_size = 0;
};

// What a member's record needs of its packing.
struct MemberFacts {
    CompressResult result;
    std::uint32_t crc = 0;
    std::int64_t mod_time = 0;
};

// The writing thread's own encoder with its spills, made before anything is packed.
struct OwnEncoder {
    FileHandle item_file = create_scratch_file();
    FileHandle run_file = create_scratch_file();
    FileScratch items{item_file.get()};
    FileScratch runs{run_file.get()};
    EncoderState encoder;

    OwnEncoder() {
        encoder.item_spill = &items;
        encoder.run_spill = &runs;
    }
};

// A file that takes a member's place (--replace) says so instead of "packing file".
void print_packing_line(const std::string& shown, const Options& options, bool replacing) {
    if (options.has(quiet)) return;
    print_text((replacing ? "replacing file '" : "packing file '") + printable(shown) + "'\n");
}

// Packs the file on this thread straight into the archive, as a single-thread run packs every
// member: a failed open, the size check and the packing line come in that order (unless a
// packing thread began the member and its line is shown already), and the long-code notice
// before any byte of the member is written. The file is read to the size it had when it was
// opened, however it grows meanwhile; one that is no longer a regular file is passed over.
std::optional<MemberFacts> pack_here(const AddInput& input, const std::string& shown,
                                     const Options& options, ByteSink& sink, OwnEncoder& own,
                                     ParsePool* split, bool line_shown, bool replacing) {
    const std::string& name = input.entry.name;
    PackingInput file = open_packing_input(name, input.walked_id);
    if (file.found == PackingInput::Found::failed) report_file_error(ErrorCode::open_error, name);
    if (file.found != PackingInput::Found::regular) {
        const PassOver why = file.found == PackingInput::Found::replaced ? PassOver::replaced
                                                                         : PassOver::not_regular;
        warn_passed_over(AddInput{input.entry, input.whole_path, why, std::nullopt});
        return std::nullopt;
    }
    if (file.size > MAX_MEMBER_SIZE) refuse_member_size(name);
    if (!line_shown) print_packing_line(shown, options, replacing);
    FileInput whole_file(file.file.get());
    CappedInput capped(whole_file, file.read_limit, !file.size_known);
    ByteSource source;
    source.input = &capped;
    Crc32 crc;
    EncodeOptions encode;
    encode.pool = split;
    encode.on_code_too_long = [&options] {
        if (!options.has(quiet)) print_text(LONG_CODE_NOTICE);
    };
    const CompressResult result = compress_member(source, sink, crc, own.encoder, encode);
    if (capped.overran()) refuse_member_size(name);
    if (!result.ok) return std::nullopt;
    return MemberFacts{result, crc_take(crc), file_mod_time(file.file.get())};
}

// Puts a member that a packing thread made into the archive, with the notice it would have
// shown had it been packed here (its packing line came when the thread opened the file).
MemberFacts take_packed(PackedMember& member, const Options& options, ByteSink& sink) {
    if (member.result.code_too_long && !options.has(quiet)) print_text(LONG_CODE_NOTICE);
    member.stream.replay(sink);
    return MemberFacts{member.result, member.crc, member.mod_time};
}

// A name whose characters are not all in the code page is stored as its UTF-8 bytes, which DOS
// (and the listing) shows as other characters: the user is told which.
void warn_outside_codepage(const AddInput& input, const std::string& shown,
                           const std::string& stored, const Options& options) {
    const std::string& typed = input.entry.alias ? *input.entry.alias : shown;
    if (name_fits_codepage(typed, options.codepage)) return;
    print_text("Warning: '" + printable(input.entry.name) + "' has characters that code page " +
               std::to_string(options.codepage) + " lacks; it is stored as '" +
               displayed_name(stored, options.codepage) + "'\n");
}

// With more than one thread the members are packed ahead by a pool and taken here in order;
// a member the pool left (it met a failure) is packed here, where the failure is reported.
// replacing[i] tells that input i replaces a member (only its line differs).
Packed pack_files(const Options& options, ByteSink& sink, std::uint64_t position,
                  const std::vector<AddInput>& inputs, const std::vector<bool>& replacing) {
    OwnEncoder own;
    std::optional<PackingPool> pool;
    const unsigned threads = worker_threads(options);
    if (threads > 1) {
        std::vector<PoolFile> files;
        for (const AddInput& input : inputs) {
            if (input.pass_over == PassOver::none) {
                files.push_back(PoolFile{input.entry.name, input.walked_id});
            }
        }
        // The threads are made with the signals that remove temporary files held back, and
        // keep them so: such a signal then always reaches this thread, which holds it back
        // itself while it lists a new temporary file, so that none can come in between.
        const SignalBlock threads_never_take_them;
        pool.emplace(std::move(files), threads);
    }
    Packed packed{.added = {}, .source = {}, .end = position, .total_size = 0};

    std::size_t job = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const AddInput& input = inputs[i];
        if (input.pass_over != PassOver::none) {
            warn_passed_over(input);
            continue;
        }
        // Linux names are case-sensitive: the file is opened as typed, while the folded name is
        // what is shown and stored.
        const std::string shown = shown_name(input, options);
        progress_member(shown);
        std::optional<MemberFacts> facts;
        if (pool) {
            // The line shows when the file's packing begins, as on one thread, where that can
            // be told: once the members before it are in the archive.
            const bool line_shown = pool->wait_until_opened(job);
            if (line_shown) print_packing_line(shown, options, replacing[i]);
            PackedMember& ready = pool->take(job);
            facts = ready.packed ? take_packed(ready, options, sink)
                                 : pack_here(input, shown, options, sink, own, &pool->parse_pool(),
                                             line_shown, replacing[i]);
            pool->release(job++);
        } else {
            facts = pack_here(input, shown, options, sink, own, nullptr, false, replacing[i]);
        }
        if (!facts) continue;
        const CompressResult& result = facts->result;
        if (result.unpacked_size > MAX_MEMBER_SIZE) refuse_member_size(input.entry.name);

        EntryHeader record;
        record.name = stored_name(input, shown, options);
        warn_outside_codepage(input, shown, record.name, options);
        record.unpacked_size = static_cast<std::uint32_t>(result.unpacked_size);
        record.data_offset = static_cast<std::uint32_t>(packed.end);
        packed.end += result.packed_size;
        if (packed.end > MAX_ARCHIVE_OFFSET) refuse_archive_size(options.archive_name);
        record.mod_time = options.has(fixed_stamp) ? options.stamp : clamp_time(facts->mod_time);
        record.name_info = static_cast<std::uint8_t>(
            record.name.size() | (result.method == Method::MethodFixed ? METHOD_BIT : 0));
        record.crc = facts->crc;
        packed.added.push_back(std::move(record));
        packed.source.push_back(i);
        packed.total_size += result.unpacked_size;
    }
    return packed;
}

// Ends an archive whose member data is written up to `end`: the old records (none for a new
// archive), the new ones, and the header that counts them.
void write_archive_end(int handle, ArchiveHeader& header, const std::vector<std::uint8_t>& records,
                       const std::vector<EntryHeader>& added, std::uint64_t end,
                       const std::string& archive_name) {
    if (std::uint64_t{header.directory_size} + directory_bytes(added) > MAX_DIRECTORY_SIZE ||
        std::uint64_t{header.entry_count} + added.size() > MAX_ENTRY_COUNT) {
        refuse_directory_size(archive_name);
    }
    write_block(handle, records.data(), records.size());
    header.entry_count = static_cast<std::uint16_t>(header.entry_count + added.size());
    header.directory_offset = static_cast<std::uint32_t>(end);
    write_directory(handle, header, added);
    if (end + header.directory_size > MAX_ARCHIVE_OFFSET) refuse_archive_size(archive_name);
}

// The bytes the header will take, held while the members are written behind them.
void write_header_placeholder(int handle, const ArchiveHeader& header) {
    std::uint8_t bytes[ARCHIVE_HEADER_SIZE];
    encode_header(header, bytes);
    write_block(handle, bytes, sizeof bytes);
}

// Copies every member of an existing archive into the pending one from `position` on, each
// from its own data_offset and CRC-checked, and gives their records as they now stand.
std::vector<std::uint8_t> copy_old_members(const Directory& old, const ArchiveHeader& header,
                                           const std::string& name, const PendingFile& pending,
                                           std::uint64_t& position) {
    MemberCopier copier(old.handle.get(), name, pending.handle());
    const std::vector<EntryHeader> kept =
        copy_members(copier, old, header, position, [](std::size_t) { return true; });
    std::vector<std::uint8_t> records;
    for (const EntryHeader& record : kept) encode_entry(record, records);
    return records;
}

bool is_dangling_link(const std::string& name) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return false;
    return ::stat(name.c_str(), &status) != 0 && errno == ENOENT;
}

// Writes, under `pending`, the archive `old` with the new members of `packed` (their data in
// `source`, named `source_name` in errors): replaces[j] is the old member that added[j] takes
// the place of, or none, and a new member that replaces none goes behind the old ones. Puts the
// archive in place.
void write_replacing_archive(const std::string& name, PendingFile& pending, const Directory& old,
                             ArchiveHeader& header, int source, const std::string& source_name,
                             const Packed& packed,
                             const std::vector<std::optional<std::size_t>>& replaces) {
    pending.copy_mode_from(old.handle.get());
    write_header_placeholder(pending.handle(), header);
    MemberCopier old_members(old.handle.get(), name, pending.handle());
    MemberCopier new_members(source, source_name, pending.handle());
    std::uint64_t position = ARCHIVE_HEADER_SIZE;
    const std::vector<EntryHeader> records = write_replaced_members(
        old_members, new_members, old, header, packed.added, replaces, packed.end, position);
    if (position > MAX_ARCHIVE_OFFSET) refuse_archive_size(name);
    header.entry_count = 0;
    header.directory_size = 0;
    write_archive_end(pending.handle(), header, {}, records, position, name);
    pending.commit();
}

// Another run created the archive while this one packed a new one: the members packed here go
// into that archive instead, exactly as if this run had started after the other ended: behind
// its members, or with --replace in the place of those of their names. `mine` is the complete
// new archive under its temporary name.
void merge_into_archive_made_meanwhile(const Options& options, const ArchiveLock& lock,
                                       const std::string& mine, Packed& packed) {
    const std::string& name = options.archive_name;
    ArchiveHeader header;
    Directory theirs = read_directory(duplicate_handle(lock, name), options.has(archive_id_set),
                                      options.archive_id, header);
    check_writable_archive(theirs.handle.get(), name);
    FileHandle data(open_input_file(mine));
    PendingFile pending(name);

    if (options.replace_members) {
        std::vector<std::optional<std::string>> names;
        names.reserve(packed.added.size());
        for (const EntryHeader& record : packed.added) names.emplace_back(record.name);
        write_replacing_archive(name, pending, theirs, header, data.get(), mine, packed,
                                plan_replacements(theirs.entries, names));
        return;
    }

    pending.copy_mode_from(theirs.handle.get());
    write_header_placeholder(pending.handle(), header);
    std::uint64_t position = ARCHIVE_HEADER_SIZE;
    const std::vector<std::uint8_t> records =
        copy_old_members(theirs, header, name, pending, position);
    // The new members follow the other archive's, each checked as it is copied from the new
    // archive made here.
    MemberCopier copier(data.get(), mine, pending.handle());
    std::vector<EntryHeader> moved;
    for (std::size_t j = 0; j < packed.added.size(); ++j) {
        const EntryHeader& record = packed.added[j];
        const std::uint64_t end =
            j + 1 < packed.added.size() ? packed.added[j + 1].data_offset : packed.end;
        if (position + (end - record.data_offset) > MAX_ARCHIVE_OFFSET) refuse_archive_size(name);
        moved.push_back(
            copier.copy(record, record.data_offset, end - record.data_offset, position));
        position += end - record.data_offset;
    }
    write_archive_end(pending.handle(), header, records, moved, position, name);
    pending.commit();
}

// Puts a new archive in place, unless another run has created one under the name meanwhile:
// then the new members go into that one. True when the new archive took the name.
bool place_new_archive(const Options& options, PendingFile& pending, Packed& packed) {
    const std::string& name = options.archive_name;
    for (;;) {
        if (pending.commit_unless_taken()) return true;
        const ArchiveLock lock = lock_archive(name, name);
        if (lock.handle.is_open()) {
            merge_into_archive_made_meanwhile(options, lock, pending.temp_name(), packed);
            pending.discard();
            return false;
        }
        if (lock.error != ENOENT) {
            errno = lock.error;
            report_file_error(ErrorCode::open_error, name);
        }
        // A symbolic link that points nowhere holds the name: it is replaced, as it always was.
        // Anything else there (the open may have failed while another run put an archive
        // under the name, or for no reason this run can see) is tried again from the top: the
        // new archive takes a free name, or its members go behind the archive that is there.
        if (is_dangling_link(name)) {
            pending.commit();
            return true;
        }
    }
}

// --replace on an existing archive. The files are packed into a scratch file first; the new
// archive is then written in directory order, each replaced member's data taken from there
// and every other member copied from the old archive, and the new members follow.
void replace_in_archive(const Options& options, const Directory& existing, ArchiveHeader& header,
                        PendingFile& pending, const std::vector<AddInput>& inputs) {
    const std::string& name = options.archive_name;
    std::vector<std::optional<std::string>> stored(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].pass_over != PassOver::none) continue;
        stored[i] = stored_name(inputs[i], shown_name(inputs[i], options), options);
    }
    const std::vector<std::optional<std::size_t>> plan =
        plan_replacements(existing.entries, stored);
    std::vector<bool> replacing(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) replacing[i] = plan[i].has_value();

    FileHandle scratch = create_scratch_file();
    FileOutput output(scratch.get());
    ByteSink sink;
    sink.output = &output;
    Packed packed = pack_files(options, sink, 0, inputs, replacing);
    if (packed.added.empty()) fatal_error(NOTHING_PACKED);
    sink_write_pending(sink);
    std::vector<std::optional<std::size_t>> replaces(packed.added.size());
    for (std::size_t j = 0; j < packed.added.size(); ++j) replaces[j] = plan[packed.source[j]];

    write_replacing_archive(name, pending, existing, header, scratch.get(), name, packed, replaces);
}

}  // namespace

void add_command(Options& options) {
    if (options.names.empty()) fatal_error("No files to pack\n");
    const std::string& name = options.archive_name;
    const bool volumes = options.has(multi_volume);
    // A pipe or a device cannot be replaced by a rename, nor "-" be written back.
    refuse_unchangeable_archive(name);

    // The run holds its lock until its archive (or every volume of its set) is in place; a
    // second run that changes the same archive waits for it. A set spans many names, so -m
    // locks the directory they are in.
    const ArchiveLock lock =
        volumes ? lock_directory(directory_prefix(name), name) : lock_archive(name, name);
    ArchiveHeader header;
    std::optional<Directory> existing;
    if (volumes) {
        existing = open_volume(options, header);
        if (existing) fatal_error("old archive already exists");
        // Volume 1 is always written: a file there that is no archive is refused before the
        // work of packing is done.
        check_volume_names(name, 1, 1);
    } else if (lock.handle.is_open()) {
        existing = read_directory(duplicate_handle(lock, name), options.has(archive_id_set),
                                  options.archive_id, header);
        check_writable_archive(existing->handle.get(), name);
    } else if (lock.error != ENOENT) {
        // A directory, or a file that cannot be read, is not an archive to replace unseen.
        errno = lock.error;
        report_file_error(ErrorCode::open_error, name);
    }

    // The archive is written under a temporary name beside it and renamed over it only when it
    // is complete, so no failure, and no kill at any moment, can leave a damaged archive.
    PendingFile pending(name);
    const std::vector<AddInput> inputs = plan_inputs(
        options, own_files(options, existing ? existing->handle.get() : -1, pending.handle()));
    check_limits_up_front(options, existing ? header : ArchiveHeader{}, inputs);

    if (existing && options.replace_members) {
        replace_in_archive(options, *existing, header, pending, inputs);
        return;
    }

    FileOutput output(pending.handle());
    ByteSink sink;
    sink.output = &output;
    std::uint64_t position = ARCHIVE_HEADER_SIZE;
    std::vector<std::uint8_t> old_records;
    if (existing) {
        pending.copy_mode_from(existing->handle.get());
        write_header_placeholder(pending.handle(), header);
        old_records = copy_old_members(*existing, header, name, pending, position);
        existing->handle.reset();
    } else {
        sink_skip(sink, ARCHIVE_HEADER_SIZE);
    }

    Packed packed = [&] {
        const ProgressLine progress(bytes_to_pack(inputs), options.has(quiet));
        return pack_files(options, sink, position, inputs, std::vector<bool>(inputs.size()));
    }();
    // Every name was passed over: a run that packed nothing has not done what it was asked,
    // and leaves the archive as it was (or makes none).
    if (packed.added.empty()) fatal_error(NOTHING_PACKED);
    sink_write_pending(sink);

    if (volumes) {
        split_volumes(options, packed.added, pending.handle(), packed.end);
        pending.discard();  // the packed archive under its temporary name
        return;
    }

    if (existing) {
        write_archive_end(pending.handle(), header, old_records, packed.added, packed.end, name);
        pending.commit();
        return;  // appending prints no sizes
    }
    header = init_archive_header(options.has(archive_id_set), options.archive_id);
    write_archive_end(pending.handle(), header, {}, packed.added, packed.end, name);
    const std::uint64_t archive_size = packed.end + header.directory_size;
    if (place_new_archive(options, pending, packed) && !options.has(quiet)) {
        print_text("uncompressed size: " + std::to_string(packed.total_size) + "\n");
        print_text("compressed size: " + std::to_string(archive_size) + "\n");
    }
}

}  // namespace larvo
