#include "commands/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_lock.h"
#include "platform/file_access.h"
#include "codec/byte_streams.h"
#include "commands/member_copy.h"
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
// else belongs to someone else. A file that cannot be read is neither: 0 and the answer in
// `archive`, or the error when the file cannot be read.
int probe_archive(int handle, bool& archive) {
    archive = false;
    struct stat status {};
    if (::fstat(handle, &status) != 0) return errno;
    if (!S_ISREG(status.st_mode)) return 0;
    std::uint8_t bytes[ARCHIVE_HEADER_SIZE];
    const std::ptrdiff_t got = try_read_block_at(handle, bytes, sizeof bytes, 0);
    if (got < 0) return errno;
    if (got != static_cast<std::ptrdiff_t>(sizeof bytes)) return 0;
    const ArchiveHeader header = decode_header(bytes);
    archive = header.magic == ARCHIVE_MAGIC &&
              std::uint64_t{header.directory_offset} + header.directory_size <=
                  static_cast<std::uint64_t>(status.st_size);
    return 0;
}

// The same where a file that cannot be read ends the run, or an old volume would stay in the
// set unremoved.
bool looks_like_archive(int handle, const std::string& name) {
    bool archive = false;
    if (const int error = probe_archive(handle, archive); error != 0) {
        errno = error;
        report_file_error(ErrorCode::read_error, name);
    }
    return archive;
}

// An old volume moved out of the way under a hidden name in its directory, until the new set is
// in place (then it is removed) or the run fails (then it goes back).
struct AsideVolume {
    std::string name;
    std::string hidden;
};

// Moves the file under `name` aside. A fresh unique name is made first, so the rename replaces
// nothing but that placeholder. False, errno set, when it cannot be done. Everything that needs
// memory is done before the rename: once the file is moved, its record is in `aside`.
bool move_aside(const std::string& name, std::vector<AsideVolume>& aside) {
    AsideVolume record{name, directory_prefix(name) + ".larvo-old-XXXXXX"};
    aside.reserve(aside.size() + 1);
    const int placeholder = ::mkostemp(record.hidden.data(), O_CLOEXEC);
    if (placeholder < 0) return false;
    ::close(placeholder);
    if (::rename(name.c_str(), record.hidden.c_str()) != 0) {
        const int error = errno;
        if (const int left = remove_name(record.hidden); left != 0) {
            report_left_temporary(record.hidden, left);
        }
        errno = error;
        return false;
    }
    aside.push_back(std::move(record));
    return true;
}

// Puts the old volumes back under their names, the last moved first. A volume that cannot go
// back is named, so the user can find it under its hidden name; without the memory to say so,
// the others still go back.
void put_back(const std::vector<AsideVolume>& aside) {
    for (auto it = aside.rbegin(); it != aside.rend(); ++it) {
        if (::rename(it->hidden.c_str(), it->name.c_str()) != 0) {
            const int error = errno;
            try {
                print_text("Warning: cannot put old volume '" + printable(it->name) +
                           "' back from '" + printable(it->hidden) + "': " + std::strerror(error) +
                           "\n");
            } catch (const std::bad_alloc&) {
            }
        }
    }
}

// What a swap holds (the old volumes' locks) and has done so far, which undoing it needs.
struct VolumeSwap {
    std::vector<ArchiveLock> locks;
    std::vector<AsideVolume> aside;
    std::vector<std::string> placed;
    std::vector<std::string> removed_above;
};

// The new volumes already renamed in are removed and the old ones put back, so that the names
// hold the old set whole.
void restore_old_set(const VolumeSwap& swap) {
    for (const std::string& name : swap.placed) {
        try {
            remove_or_warn(name, "new volume");
        } catch (const std::bad_alloc&) {
            // Only its warning wanted memory: the old volume put back replaces it.
        }
    }
    put_back(swap.aside);
}

// Ends a failed swap with the old set whole, then reports the failure. The report is made
// first: memory that runs out for it then finds the swap not yet undone (see swap_in_volumes).
[[noreturn]] void swap_failed(const char* doing, const std::string& name, int error,
                              const VolumeSwap& swap) {
    const std::string message = std::string(doing) + " '" + printable(name) +
                                "': " + std::strerror(error) + "; the old volumes were kept";
    restore_old_set(swap);
    fatal_error(message);
}

// Moves every old volume aside and renames the new ones in; a failed call undoes it all.
void place_new_set(const std::string& archive_name, std::vector<PendingFile>& volumes,
                   VolumeSwap& swap) {
    swap.placed.reserve(volumes.size());
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        // A run that is appending to or deleting from an old volume under this name finishes
        // first; it then finds the new volume there.
        const std::string name = volume_name(archive_name, static_cast<unsigned>(i + 1));
        swap.locks.push_back(lock_archive(name, name));
        // Behind a symbolic link the old volume lies where the link points, and the new one
        // goes there: the link stays.
        const std::string& old = volumes[i].final_name();
        struct stat status {};
        if (::lstat(old.c_str(), &status) != 0) continue;
        if (!move_aside(old, swap.aside)) {
            swap_failed("Cannot move old volume", name, errno, swap);
        }
    }
    // Volumes of an older set above the new set's last one would be unpacked with the new set
    // by the usual loop over set.?; they go as well. The scan goes on while files are under the
    // next names; one that is not an archive is left alone. A volume reached through a symbolic
    // link loses the link, not the file it points to.
    for (auto number = static_cast<unsigned>(volumes.size() + 1);; ++number) {
        const std::string name = volume_name(archive_name, number);
        struct stat status {};
        if (::lstat(name.c_str(), &status) != 0) break;
        // Locked, so that a run still changing that old volume finishes first.
        ArchiveLock lock = lock_archive(name, name);
        if (!lock.handle.is_open()) {
            // A directory, or a link that leads nowhere, is no old volume. Any other file that
            // cannot be opened may be one, and it would stay in the set: the run ends instead.
            struct stat target {};
            if (lock.error == EISDIR ||
                (::stat(name.c_str(), &target) != 0 && (errno == ENOENT || errno == ELOOP))) {
                continue;
            }
            swap_failed("Cannot open old volume", name, lock.error, swap);
        }
        bool archive = false;
        if (const int error = probe_archive(lock.handle.get(), archive); error != 0) {
            swap_failed("Cannot read old volume", name, error, swap);
        }
        if (!archive) continue;
        swap.locks.push_back(std::move(lock));
        if (!move_aside(name, swap.aside)) {
            swap_failed("Cannot move old volume", name, errno, swap);
        }
        swap.removed_above.push_back(name);
    }
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::string name = volume_name(archive_name, static_cast<unsigned>(i + 1));
        std::string renamed = volumes[i].final_name();
        if (!volumes[i].try_commit()) {
            swap_failed("Cannot rename the new volume to", name, errno, swap);
        }
        swap.placed.push_back(std::move(renamed));  // reserved: it needs no memory
    }
}

// Puts the new set in place of the old one so that the names hold the one or the other whole:
// every old volume (those under the new set's names, and those of an older, longer set above
// them) is first moved aside, then the new volumes are renamed in, and only when all are in
// place are the old ones removed. Any failure on the way undoes what was done. The cleanup
// signals are held back meanwhile, so only SIGKILL can stop the run between the renames. Gives
// the names of the old volumes above the new set that went, and in `left_behind` the error when
// an old volume could not be removed from under its hidden name.
std::vector<std::string> swap_in_volumes(const std::string& archive_name,
                                         std::vector<PendingFile>& volumes,
                                         std::string& left_behind) {
    VolumeSwap swap;
    const SignalBlock block;
    // Memory can run out anywhere on the way (a name, a lock, a record): the swap is then
    // undone as after a failed call, and the exception goes on to be reported. (A failed call
    // has undone it already when its report ends the run.)
    try {
        place_new_set(archive_name, volumes, swap);
    } catch (const std::bad_alloc&) {
        restore_old_set(swap);
        throw;
    }
    // An old volume that stays under its hidden name is a file the user did not ask for: the
    // run fails and names it (the new set is in place).
    for (const AsideVolume& old : swap.aside) {
        if (const int error = remove_name(old.hidden); error != 0) {
            if (!left_behind.empty()) print_text(left_behind + "\n");
            left_behind = "Cannot remove old volume '" + printable(old.name) +
                          "', moved aside as '" + printable(old.hidden) +
                          "': " + std::strerror(error);
        }
    }
    return swap.removed_above;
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
        // Each member is checked against its CRC as it moves into its volume.
        MemberCopier copier(packed, options.archive_name, file.handle());
        std::vector<EntryHeader> placed;
        std::uint64_t bytes_used = ARCHIVE_HEADER_SIZE;
        for (std::size_t i : members_of[number - 1]) {
            if (bytes_used + data_sizes[i] > MAX_ARCHIVE_OFFSET) {
                fatal_error("Archive too large (4 GiB at most): " + printable(name));
            }
            placed.push_back(
                copier.copy(entries[i], entries[i].data_offset, data_sizes[i], bytes_used));
            bytes_used += data_sizes[i];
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
    std::string left_behind;
    const std::vector<std::string> removed =
        swap_in_volumes(options.archive_name, volumes, left_behind);
    for (const std::string& warning : oversize_warnings) print_text(warning);
    for (const std::string& name : removed) {
        print_text("removed old volume '" + printable(name) + "'\n");
    }
    if (!left_behind.empty()) fatal_error(left_behind);
}

}  // namespace larvo
