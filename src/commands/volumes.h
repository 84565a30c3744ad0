// -m: distributes the packed members over volume files by first fit. Every volume is a complete
// archive of its own, and a member is never split.
#pragma once

#include <cstdint>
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

// Writes the volumes of the packed archive (open at `packed`, member data from offset 16 on)
// next to the archive name, each under a temporary name first; all are renamed into place
// only when every one is complete.
void split_volumes(const Options& options, std::vector<EntryHeader>& entries, int packed,
                   std::uint64_t packed_length);

}  // namespace larvo
