// Copies members' stored bytes from an archive into the archive that replaces it, checking each
// member's CRC on the way.
//
// Every rewrite (deleting, appending, --replace, the volumes of -m) builds a new archive from the
// members of an old one. The CRC a record holds is the CRC of exactly the stored bytes, so a copy
// can prove that it moved the right bytes: a member taken from the wrong place, or damaged on
// the disk, is caught before the new archive takes the old one's name. A mismatch ends the run
// and the old archive stays as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/archive_reader.h"

namespace larvo {

class MemberCopier {
public:
    // Reads members from `input` (named `input_name` in messages) and writes them one after
    // another to `output`, at its current position.
    MemberCopier(int input, std::string input_name, int output);

    // Copies `size` bytes from the input's offset `from` behind what was copied before, checks
    // them against the record's CRC, and gives the record as it stands in the new file: the
    // same but for data_offset, which becomes `to`. A member that runs past the end of the input
    // is an invalid archive.
    EntryHeader copy(const EntryHeader& record, std::uint64_t from, std::uint64_t size,
                     std::uint64_t to);

private:
    int input_;
    std::string input_name_;
    int output_;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

// Copies every member of an opened archive for which keep(i) holds, in directory order, each
// from its own data_offset, back to back from `position` on; advances `position` past them and
// gives their records with their new data_offset.
template <typename Keep>
std::vector<EntryHeader> copy_members(MemberCopier& copier, const Directory& directory,
                                      const ArchiveHeader& header, std::uint64_t& position,
                                      Keep keep) {
    std::vector<EntryHeader> copied;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        if (!keep(i)) continue;
        const EntryHeader& record = directory.entries[i];
        const std::uint64_t size = stored_size(directory, header, i);
        copied.push_back(copier.copy(record, record.data_offset, size, position));
        position += size;
    }
    return copied;
}

}  // namespace larvo
