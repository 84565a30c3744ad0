#include "commands/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "archive/archive_lock.h"
#include "platform/file_access.h"
#include "codec/byte_streams.h"
#include "commands/file_streams.h"
#include "commands/options.h"
#include "platform/messages.h"

namespace larvo {

namespace {

struct VolumeRoom {
    std::uint64_t bytes_used = ARCHIVE_HEADER_SIZE;
    std::uint64_t directory_size = 0;
    std::uint64_t members = 0;
};

// A file under a volume's name is taken for an old volume when it is an archive of this format:
// the header's magic is there and the directory it announces lies inside the file. Anything
// else belongs to someone else. A file that cannot be read is neither: that ends the run, or
// an old volume would stay in the set unremoved.
bool looks_like_archive(int handle, const std::string& name) {
    struct stat status {};
    if (::fstat(handle, &status) != 0) report_file_error(ErrorCode::read_error, name);
    if (!S_ISREG(status.st_mode)) return false;
    std::uint8_t bytes[ARCHIVE_HEADER_SIZE];
    const std::ptrdiff_t got = try_read_block_at(handle, bytes, sizeof bytes, 0);
    if (got < 0) report_file_error(ErrorCode::read_error, name);
    if (got != static_cast<std::ptrdiff_t>(sizeof bytes)) return false;
    const ArchiveHeader header = decode_header(bytes);
    return header.magic == ARCHIVE_MAGIC &&
           std::uint64_t{header.directory_offset} + header.directory_size <=
               static_cast<std::uint64_t>(status.st_size);
}

// The volumes of an older set numbered above the new set's last one would be unpacked with the
// new set by the usual loop over set.?; they are removed, each with a line. The scan goes on
// while files are under the next names; one that is not an archive is left alone. A volume
// reached through a symbolic link loses the link, not the file it points to.
void remove_old_volumes(const std::string& archive_name, unsigned last) {
    for (unsigned number = last + 1;; ++number) {
        const std::string name = volume_name(archive_name, number);
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0) return;
        // Locked, so that a run still changing that old volume finishes first.
        const ArchiveLock lock = lock_archive(name, name);
        if (!lock.handle.is_open() || !looks_like_archive(lock.handle.get(), name)) continue;
        if (::unlink(name.c_str()) != 0) {
            fatal_error("Cannot remove old volume '" + printable(name) +
                        "': " + std::strerror(errno));
        }
        print_text("removed old volume '" + printable(name) + "'\n");
    }
}

// A member whose data, record and the header reach the limit opens a volume of its own, which
// is then larger than the limit.
std::string oversize_warning(const EntryHeader& member, std::uint32_t limit,
                             const std::string& volume, std::uint64_t volume_size,
                             unsigned codepage) {
    return "Warning: '" + displayed_name(member.name, codepage) +
           "' does not fit in a volume of " + std::to_string(limit) + " bytes: '" +
           printable(volume) + "' holds it alone and is " + std::to_string(volume_size) +
           " bytes\n";
}

}  // namespace

void check_volume_names(const std::string& archive_name, unsigned first, unsigned last) {
    for (unsigned number = first; number <= last; ++number) {
        const std::string name = volume_name(archive_name, number);
        // The volumes replace their files only after all are written, one rename after the
        // other; a refusal after the first rename would leave the set half replaced. So every
        // name is checked before any volume is written.
        FileHandle file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!file.is_open()) {
            if (errno == ENOENT) continue;  // a free name, or a dangling link: replaced
            report_file_error(ErrorCode::open_error, name);
        }
        struct stat status {};
        if (::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            report_file_error(ErrorCode::open_error, name);
        }
        if (!looks_like_archive(file.get(), name)) {
            fatal_error("Not replacing '" + printable(name) + "': it is not an archive");
        }
    }
}

std::vector<unsigned> plan_volumes(const std::vector<EntryHeader>& entries,
                                   const std::vector<std::uint64_t>& data_sizes,
                                   std::uint32_t limit) {
    std::vector<VolumeRoom> volumes;
    std::vector<unsigned> volume_of(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t record = entry_record_size(entries[i]);
        const std::uint64_t data = data_sizes[i];
        std::size_t v = 0;
        for (; v < volumes.size(); ++v) {
            const VolumeRoom& room = volumes[v];
            // A volume whose directory could not say one more record is full as well.
            const bool directory_full = room.directory_size + record > MAX_DIRECTORY_SIZE ||
                                        room.members + 1 > MAX_ENTRY_COUNT;
            if (!directory_full && room.bytes_used + room.directory_size + data + record < limit) {
                break;
            }
        }
        if (v == volumes.size()) volumes.emplace_back();
        volumes[v].bytes_used += data;
        volumes[v].directory_size += record;
        volumes[v].members += 1;
        volume_of[i] = static_cast<unsigned>(v + 1);
    }
    return volume_of;
}

void split_volumes(const Options& options, std::vector<EntryHeader>& entries, int packed,
                   std::uint64_t packed_length) {
    std::vector<std::uint64_t> data_sizes(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t end =
            i + 1 < entries.size() ? entries[i + 1].data_offset : packed_length;
        data_sizes[i] = end - entries[i].data_offset;
    }
    const std::uint32_t limit = std::uint32_t{options.volume_kb} * 1024;
    const std::vector<unsigned> volume_of = plan_volumes(entries, data_sizes, limit);
    const unsigned volume_count =
        volume_of.empty() ? 0 : *std::max_element(volume_of.begin(), volume_of.end());
    check_volume_names(options.archive_name, 1, volume_count);

    // The members of each volume, in packing order.
    std::vector<std::vector<std::size_t>> members_of(volume_count);
    for (std::size_t i = 0; i < entries.size(); ++i) members_of[volume_of[i] - 1].push_back(i);

    // Each volume is written whole and closed before the next is begun, so a set may have more
    // volumes than the process may hold files open; the volumes wait under their temporary
    // names and are renamed into place only when every one is complete.
    std::vector<PendingFile> volumes;
    volumes.reserve(volume_count);
    std::vector<std::string> oversize_warnings;
    for (unsigned number = 1; number <= volume_count; ++number) {
        const std::string name = volume_name(options.archive_name, number);
        PendingFile& file = volumes.emplace_back(name);
        seek_file(file.handle(), ARCHIVE_HEADER_SIZE);
        std::vector<EntryHeader> placed;
        std::uint64_t bytes_used = ARCHIVE_HEADER_SIZE;
        for (std::size_t i : members_of[number - 1]) {
            if (bytes_used + data_sizes[i] > MAX_ARCHIVE_OFFSET) {
                fatal_error("Archive too large (4 GiB at most): " + printable(name));
            }
            EntryHeader member = entries[i];
            member.data_offset = static_cast<std::uint32_t>(bytes_used);
            seek_file(packed, entries[i].data_offset);
            copy_bytes(file.handle(), packed, data_sizes[i]);
            bytes_used += data_sizes[i];
            placed.push_back(std::move(member));
        }
        ArchiveHeader header = init_archive_header(options.has(archive_id_set), options.archive_id);
        header.entry_count = static_cast<std::uint16_t>(placed.size());
        header.directory_offset = static_cast<std::uint32_t>(bytes_used);
        write_directory(file.handle(), header, placed);
        const std::uint64_t volume_size = bytes_used + header.directory_size;
        // -m0 asks for a volume per member; any other limit that a member alone passes deserves
        // a word, since that volume will not fit where the others do.
        if (limit != 0 && volume_size >= limit) {
            oversize_warnings.push_back(oversize_warning(placed.front(), limit, name,
                                                         volume_size, options.codepage));
        }
        file.finish();
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        // A run that is appending to or deleting from an old volume under this name finishes
        // first; it then finds the new volume there.
        const std::string name = volume_name(options.archive_name, static_cast<unsigned>(i + 1));
        const ArchiveLock lock = lock_archive(name, name);
        volumes[i].commit();
    }
    for (const std::string& warning : oversize_warnings) print_text(warning);
    remove_old_volumes(options.archive_name, volume_count);
}

}  // namespace larvo
