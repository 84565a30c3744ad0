#include "archive/archive_reader.h"

#include "front/command_line.h"

namespace larvo {

std::optional<Directory> open_volume(const Options&, ArchiveHeader&) { return std::nullopt; }

}  // namespace larvo
