// Where an archive to read comes from. A regular file is read where it lies. "-" means standard
// input, and a FIFO, a character or a block device named as the archive is read the same way:
// such a stream cannot be positioned, and the directory lies at the archive's end, so it is first
// copied whole into a nameless scratch file (which nothing can leave behind), in large blocks, up
// to the largest size the format allows.
//
// Opening never waits: a FIFO is opened without blocking, so that one without a writer reads as
// empty instead of hanging the run, and a terminal is refused, since it holds no archive.
#pragma once

#include <optional>
#include <string>

#include "platform/file_access.h"

namespace larvo {

// The name that stands for standard input.
inline constexpr const char* STANDARD_INPUT_NAME = "-";

struct ArchiveInput {
    FileHandle handle;  // a regular file, open for reading
    // The archive was standard input (by "-" or by a name for it): no question can be answered
    // from there.
    bool from_standard_input = false;
};

// None when nothing readable is under the name (missing, a directory, no access). A socket and a
// terminal end the run with "Cannot open: ", the name and why; so does a stream that is no archive
// or that runs past the largest archive ("Invalid archive file").
std::optional<ArchiveInput> open_archive_input(const std::string& name);

// For the commands that change an archive: "-" and anything under the name that is neither a
// regular file nor a directory are refused with "Cannot open: ", the name and why.
void refuse_unchangeable_archive(const std::string& name);

}  // namespace larvo
