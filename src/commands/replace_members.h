// --replace: a file whose stored name is a member's name takes that member's place in the
// archive (its data, time, size, method and CRC), at the same position in the directory; the
// other members stay as they are, and files with new names are added behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"
#include "commands/member_copy.h"

namespace larvo {

// Which member each file replaces: the first member of its stored name (compared as names
// select members, without wildcards) that no earlier file has taken. A file without a stored
// name (one that is not packed) takes none.
std::vector<std::optional<std::size_t>> plan_replacements(
    const std::vector<EntryHeader>& members,
    const std::vector<std::optional<std::string>>& stored_names);

// Writes the new archive's members from `position` on: the old members in directory order,
// each replaced one with the data of the file that replaces it, then the added members.
// `packed` holds the new members' data (their records' data_offset point into it, and it ends
// at `packed_end`); replaces[j] is the old member that added[j] replaces, or none. Every member
// is CRC-checked as it is copied. Gives the records in their new order.
std::vector<EntryHeader> write_replaced_members(
    MemberCopier& old_members, MemberCopier& packed, const Directory& directory,
    const ArchiveHeader& header, const std::vector<EntryHeader>& added,
    const std::vector<std::optional<std::size_t>>& replaces, std::uint64_t packed_end,
    std::uint64_t& position);

}  // namespace larvo
