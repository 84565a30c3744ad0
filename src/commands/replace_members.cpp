/*
 * Matches new files to old members by name, then writes both as one run of members.
 * plan_replacements gives a member index per file; write_replaced_members takes indices of that
 * kind as `replaces`, inverts them so they can be looked up by old member, then makes one pass
 * over the directory and one over the files that replace nothing. The caller's `position` moves on
 * by each member's size and ends just behind the last one.
 */
#include "commands/replace_members.h"

#include "archive/member_names.h"

namespace larvo {

std::vector<std::optional<std::size_t>> plan_replacements(
    const std::vector<EntryHeader>& members,
    const std::vector<std::optional<std::string>>& stored_names) {
    std::vector<std::optional<std::size_t>> plan(stored_names.size());
    // A member is taken once: with members A, B, A and three files named A, the first file gets 0,
    // the second 2 and the third none.
    std::vector<bool> taken(members.size(), false);
    for (std::size_t file = 0; file < stored_names.size(); ++file) {
        if (!stored_names[file]) continue;
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (!taken[m] && same_member_name(members[m].name, *stored_names[file])) {
                taken[m] = true;
                plan[file] = m;
                break;
            }
        }
    }
    return plan;
}

std::vector<EntryHeader> write_replaced_members(
    MemberCopier& old_members, MemberCopier& packed, const Directory& directory,
    const ArchiveHeader& header, const std::vector<EntryHeader>& added,
    const std::vector<std::optional<std::size_t>>& replaces, std::uint64_t packed_end,
    std::uint64_t& position) {
    // A packed stream ends where the next begins, so `added` must be in the order of its data:
    // offsets 0 and 40 with packed_end 100 give sizes 40 and 60.
    auto packed_size = [&](std::size_t j) -> std::uint64_t {
        const std::uint64_t end = j + 1 < added.size() ? added[j + 1].data_offset : packed_end;
        return end - added[j].data_offset;
    };
    std::vector<std::optional<std::size_t>> replacement_of(directory.entries.size());
    // No two files may name the same member: the later would overwrite the earlier here, and the
    // last loop would skip both.
    for (std::size_t j = 0; j < added.size(); ++j) {
        if (replaces[j]) replacement_of[*replaces[j]] = j;
    }

    std::vector<EntryHeader> records;
    records.reserve(directory.entries.size() + added.size());
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const EntryHeader& old_record = directory.entries[i];
        if (const std::optional<std::size_t> j = replacement_of[i]) {
            // The member keeps its stored name as it was written (its case, its path); all the
            // rest comes from the file that replaces it.
            const std::uint64_t size = packed_size(*j);
            EntryHeader record = packed.copy(added[*j], added[*j].data_offset, size, position);
            record.name = old_record.name;
            // The length bits must fit the old name and the method bit the new data, so neither
            // record's byte can be used whole.
            record.name_info = static_cast<std::uint8_t>((old_record.name_info & NAME_LENGTH_MASK) |
                                                         (record.name_info & METHOD_BIT));
            records.push_back(std::move(record));
            position += size;
        } else {
            const std::uint64_t size = stored_size(directory, header, i);
            records.push_back(old_members.copy(old_record, old_record.data_offset, size, position));
            position += size;
        }
    }
    for (std::size_t j = 0; j < added.size(); ++j) {
        if (replaces[j]) continue;
        const std::uint64_t size = packed_size(j);
        records.push_back(packed.copy(added[j], added[j].data_offset, size, position));
        position += size;
    }
    return records;
}

}  // namespace larvo
