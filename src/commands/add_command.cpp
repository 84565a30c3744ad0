#include "commands/add_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "archive/file_access.h"
#include "codec/byte_streams.h"
#include "codec/encoder.h"
#include "commands/volumes.h"
#include "front/command_line.h"
#include "front/messages.h"

namespace larvo {

namespace {

constexpr std::uint64_t MAX_MEMBER_SIZE = 0xFFFFFFFF;
constexpr std::int64_t MAX_MEMBER_TIME = 0xFFFFFFFF;

// Only the letters A to Z are folded, as DOS did; every other byte is kept.
std::string fold_to_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The member name: the alias as typed, else the whole name with -k, else the part behind the
// last "\\" or ":". Stored names are DOS names, whose directories are separated by "\\"; the
// "/" of a Linux path is that separator, so "src/main.c" is stored as "main.c", or with -k as
// "src\\main.c", as "src\\main.c" typed on DOS was.
std::string stored_name(const NameEntry& entry, const std::string& shown_name,
                        const Options& options) {
    if (entry.alias) return *entry.alias;
    std::string dos_name = shown_name;
    std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
    if (options.has(keep_paths)) return dos_name;
    const std::size_t cut = dos_name.find_last_of("\\:");
    return cut == std::string::npos ? dos_name : dos_name.substr(cut + 1);
}

std::uint32_t clamp_time(std::int64_t time) {
    if (time < 0) return 0;
    if (time > MAX_MEMBER_TIME) return static_cast<std::uint32_t>(MAX_MEMBER_TIME);
    return static_cast<std::uint32_t>(time);
}

[[noreturn]] void refuse_size(const std::string& name) {
    fatal_error("File too large for the archive (4 GiB at most): " + printable(name));
}

[[noreturn]] void refuse_archive_size(const std::string& name) {
    fatal_error("Archive too large (4 GiB at most): " + printable(name));
}

// Limits that are known before anything is packed are checked first, so that a long run does
// not end in a refusal: stored names of at most 127 bytes, files under 4 GiB, and (for a
// single archive) a directory of at most 65535 bytes and records.
void check_limits_up_front(const Options& options, const ArchiveHeader& old_header) {
    std::uint64_t directory_size = old_header.directory_size;
    std::uint64_t entry_count = old_header.entry_count;
    for (const NameEntry& entry : options.names) {
        const std::string shown = options.has(keep_case) ? entry.name : fold_to_lower(entry.name);
        const std::string member = stored_name(entry, shown, options);
        if (member.size() > MAX_NAME_LENGTH) {
            fatal_error("Name too long for the archive (127 bytes at most): " + printable(member));
        }
        struct stat status {};
        if (::stat(entry.name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) > MAX_MEMBER_SIZE) {
            refuse_size(entry.name);
        }
        directory_size += ENTRY_FIXED_SIZE + member.size();
        entry_count += 1;
    }
    if (!options.has(multi_volume) &&
        (directory_size > MAX_DIRECTORY_SIZE || entry_count > MAX_ENTRY_COUNT)) {
        fatal_error("Too many files for one archive directory (65535 bytes at most): " +
                    printable(options.archive_name));
    }
}

}  // namespace

void add_command(Options& options) {
    if (options.names.empty()) fatal_error("No files to pack\n");

    ArchiveHeader header;
    std::optional<Directory> existing = open_volume(options, header);
    if (existing && options.has(multi_volume)) fatal_error("old archive already exists");
    if (existing) check_writable_archive(existing->handle.get(), options.archive_name);
    check_limits_up_front(options, existing ? header : ArchiveHeader{});

    // The archive is written under a temporary name beside it and renamed over it only when it
    // is complete, so no failure, and no kill at any moment, can leave a damaged archive.
    PendingFile pending(options.archive_name);
    ByteSink sink;
    sink.handle = pending.handle();
    std::uint64_t position = ARCHIVE_HEADER_SIZE;
    if (existing) {
        pending.copy_mode_from(existing->handle.get());
        seek_file(existing->handle.get(), 0);
        copy_bytes(pending.handle(), existing->handle.get(), header.directory_offset);
        position = header.directory_offset;
        existing->handle.reset();
    } else {
        sink_skip(sink, ARCHIVE_HEADER_SIZE);
    }

    EncoderScratch scratch = create_encoder_scratch();
    ByteSource source;
    Crc32 crc;
    std::vector<EntryHeader> added;
    std::uint64_t total_size = 0;

    for (NameEntry& entry : options.names) {
        source_reset(source);
        // Linux names are case-sensitive: the file is opened as typed, while the folded name is
        // what is shown and stored.
        const std::string shown = options.has(keep_case) ? entry.name : fold_to_lower(entry.name);
        FileHandle file(open_input_file(entry.name));
        source.handle = file.get();
        if (file_length(file.get()) > MAX_MEMBER_SIZE) refuse_size(entry.name);
        if (!options.has(quiet)) print_text("packing file '" + printable(shown) + "'\n");

        const CompressResult packed =
            compress_member(source, sink, crc, scratch, options.has(quiet));
        if (!packed.ok) continue;
        if (packed.unpacked_size > MAX_MEMBER_SIZE) refuse_size(entry.name);

        EntryHeader record;
        record.name = stored_name(entry, shown, options);
        record.unpacked_size = static_cast<std::uint32_t>(packed.unpacked_size);
        record.data_offset = static_cast<std::uint32_t>(position);
        position += packed.packed_size;
        if (position > MAX_ARCHIVE_OFFSET) refuse_archive_size(options.archive_name);
        record.mod_time =
            options.has(fixed_stamp) ? options.stamp : clamp_time(file_mod_time(file.get()));
        record.name_info = static_cast<std::uint8_t>(
            record.name.size() | (packed.method == Method::MethodFixed ? METHOD_BIT : 0));
        record.crc = crc_take(crc);
        added.push_back(std::move(record));
        total_size += packed.unpacked_size;
    }
    if (added.empty()) return;
    sink_flush(sink);

    if (options.has(multi_volume)) {
        split_volumes(options, added, pending.handle(), position);
        return;  // the packed archive under its temporary name is removed as it goes
    }

    if (existing) {
        write_block(pending.handle(), existing->records.data(), existing->records.size());
    } else {
        header = init_archive_header(options.has(archive_id_set), options.archive_id);
    }
    header.entry_count = static_cast<std::uint16_t>(header.entry_count + added.size());
    header.directory_offset = static_cast<std::uint32_t>(position);
    write_directory(pending.handle(), header, added);
    if (position + header.directory_size > MAX_ARCHIVE_OFFSET) {
        refuse_archive_size(options.archive_name);
    }
    pending.commit();

    if (!existing && !options.has(quiet)) {
        print_text("uncompressed size: " + std::to_string(total_size) + "\n");
        print_text("compressed size: " + std::to_string(position + header.directory_size) + "\n");
    }
}

}  // namespace larvo
