// Opening an archive (or one volume of a set): the header is checked against the format and the
// archive identifier, and the whole directory is loaded and split into records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "platform/file_access.h"

namespace larvo {

struct Directory {
    FileHandle handle;  // the archive, open for reading, behind the directory
    std::uint64_t file_size = 0;
    std::vector<std::uint8_t> records;  // the directory's bytes exactly as stored
    std::vector<EntryHeader> entries;   // its records in file order
    // Read from standard input ("-", a pipe): no answer to a question can come from there.
    bool from_standard_input = false;
};

// None when the archive cannot be opened (missing, a directory, no access). An invalid or
// incompatible archive ends the run with its message. "-", a FIFO or a device is read through a
// copy (see archive_input.h).
std::optional<Directory> open_volume(const std::string& archive_name, bool archive_id_set,
                                    std::uint32_t archive_id, ArchiveHeader& header);

// The same checks on an archive already open; used by open_volume and by tools that test it.
// Reads the header from offset 0, whatever the handle's position.
Directory read_directory(FileHandle handle, bool archive_id_set, std::uint32_t archive_id,
                         ArchiveHeader& header);

// The stored size of entry i: up to the next record's data, or to directory_offset for the last;
// unsigned 32-bit arithmetic, as the format defines it.
std::uint32_t stored_size(const Directory& directory, const ArchiveHeader& header, std::size_t i);

}  // namespace larvo
