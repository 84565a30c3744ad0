// -m: distributes the packed members over volume files by first fit. Every volume is a complete
// archive of its own, and a member is never split.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_format.h"

namespace larvo {

struct Options;

// Where each member goes: volume_of[i] is the volume number (from 1) of member i. Each member,
// in packing order, goes into the earliest volume that still has room: room means that the bytes
// used, the directory, the member's data and its record stay below the limit (equality does
// not fit). A member that fits nowhere opens a new volume, which takes it whatever its size.
std::vector<unsigned> plan_volumes(const std::vector<EntryHeader>& entries,
                                   const std::vector<std::uint64_t>& data_sizes,
                                   std::uint32_t limit);

// Refuses, before anything is written, a file under the name of a volume `first` to `last` that
// the set must not replace: one that is not an archive of this format (a user's notes.1), a
// directory, or a file that cannot be read to tell. Archives there are old volumes: replaced.
void check_volume_names(const std::string& archive_name, unsigned first, unsigned last);

// Writes the volumes of the packed archive (open at `packed`, member data from offset 16 on)
// next to the archive name, each under a temporary name first; all are renamed into place
// only when every one is complete. Then the volumes of an older, longer set that lie above the
// new set's last one are removed, so that the names hold one set only.
void split_volumes(const Options& options, std::vector<EntryHeader>& entries, int packed,
                   std::uint64_t packed_length);

}  // namespace larvo
