#include "commands/volumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "archive/file_access.h"
#include "codec/byte_streams.h"
#include "front/command_line.h"
#include "front/messages.h"

namespace larvo {

namespace {

struct VolumeRoom {
    std::uint64_t bytes_used = ARCHIVE_HEADER_SIZE;
    std::uint64_t directory_size = 0;
    std::uint64_t members = 0;
};

// The volumes replace their files only after all are written, one rename after the other; a
// rename that fails half-way would leave some old files replaced and the set incomplete. A
// directory under a volume name is the failure that can be seen in advance, so it is refused
// before any file is touched.
void refuse_occupied_volume_names(const std::string& archive_name, unsigned count) {
    for (unsigned number = 1; number <= count; ++number) {
        const std::string name = volume_name(archive_name, number);
        struct stat status {};
        if (::lstat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            errno = EISDIR;
            report_file_error(ErrorCode::open_error, name);
        }
    }
}

}  // namespace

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
    refuse_occupied_volume_names(options.archive_name, volume_count);

    // The members of each volume, in packing order.
    std::vector<std::vector<std::size_t>> members_of(volume_count);
    for (std::size_t i = 0; i < entries.size(); ++i) members_of[volume_of[i] - 1].push_back(i);

    // Each volume is written whole and closed before the next is begun, so a set may have more
    // volumes than the process may hold files open; the volumes wait under their temporary
    // names and are renamed into place only when every one is complete.
    std::vector<PendingFile> volumes;
    volumes.reserve(volume_count);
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
        file.finish();
    }
    for (PendingFile& file : volumes) file.commit();
}

}  // namespace larvo
