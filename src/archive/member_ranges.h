// Where each member's data lies in the archive file, and which members share bytes.
//
// A writer lays the members' data back to back, so in a sound archive no two members share a
// byte. A crafted directory can point many records at one stream and unpack far more than the
// archive holds (a "zip bomb" without recursion); such members are not unpacked.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/archive_reader.h"

namespace larvo {

struct DataRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;  // one past the last byte; begin == end for no data
};

// The bytes the decoder may read for member i: from its data_offset for its stored size, cut at
// the end of the file; empty when the data would start at or behind the end.
DataRange member_data_range(const Directory& directory, const ArchiveHeader& header,
                            std::size_t i);

// overlaps[i] is true when member i's data shares a byte with another member's.
std::vector<bool> find_overlapping_members(const Directory& directory,
                                           const ArchiveHeader& header);

}  // namespace larvo
