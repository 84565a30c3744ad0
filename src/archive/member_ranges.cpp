/*
 * Cuts each member's data to a half-open byte range inside the file, then finds shared bytes with
 * one sort and one sweep instead of comparing every pair. The sweep follows file order, but its
 * results are indexed by directory position.
 */
#include "archive/member_ranges.h"

#include <algorithm>
#include <numeric>

namespace larvo {

DataRange member_data_range(const Directory& directory, const ArchiveHeader& header,
                            std::size_t i) {
    const std::uint64_t begin = directory.entries[i].data_offset;
    // This also keeps file_size - begin below from wrapping around.
    if (begin >= directory.file_size) return DataRange{begin, begin};
    const std::uint64_t stored = stored_size(directory, header, i);
    // Capping before adding keeps the sum from overflowing: file_size 100, begin 90 and stored 50
    // give [90, 100).
    return DataRange{begin, begin + std::min(stored, directory.file_size - begin)};
}

std::vector<bool> find_overlapping_members(const Directory& directory,
                                           const ArchiveHeader& header) {
    const std::size_t count = directory.entries.size();
    std::vector<DataRange> ranges(count);
    for (std::size_t i = 0; i < count; ++i) ranges[i] = member_data_range(directory, header, i);

    // Members without data share nothing; the others, sorted by where they begin, overlap
    // exactly when one begins before the furthest end of those before it.
    std::vector<std::size_t> order;
    order.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (ranges[i].begin < ranges[i].end) order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ranges[a].begin != ranges[b].begin ? ranges[a].begin < ranges[b].begin
                                                  : ranges[a].end < ranges[b].end;
    });

    std::vector<bool> overlaps(count, false);
    std::uint64_t furthest_end = 0;
    std::size_t furthest = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const DataRange& range = ranges[order[k]];
        // A range beginning exactly at furthest_end only touches it and stays unmarked.
        if (k > 0 && range.begin < furthest_end) {
            overlaps[order[k]] = true;
            // With [0, 100), [10, 20), [50, 60), the third marks the first, not its sorted
            // neighbour.
            overlaps[furthest] = true;
        }
        if (range.end > furthest_end) {
            furthest_end = range.end;
            furthest = order[k];
        }
    }
    return overlaps;
}

}  // namespace larvo
