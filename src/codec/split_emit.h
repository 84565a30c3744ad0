// The second pass on several threads. The calling thread cuts the item sequence into segments
// (whole run bytes, with the item bytes of exactly those runs), the pool's threads and the
// calling thread encode them, each into a bit string from its own first bit, and the calling
// thread joins the strings in order, each shifted to the bit its predecessor ended on
// (item_bits.h). The stream is the one the calling thread alone writes, bit for bit. A few segments
// are in flight at a time, so memory stays bounded whatever the member's size.
#pragma once

#include <functional>

#include "codec/item_bits.h"
#include "codec/split_parse.h"

namespace larvo {

// Fills a segment with the next runs and their items; false when none are left (or the item
// store failed: the caller knows which).
using NextSegment = std::function<bool(ItemSegment&)>;
// Appends an encoded segment to the stream.
using JoinSegment = std::function<void(ItemSegment&)>;

// Encodes the segments that `next` gives and hands them to `join` in their order, on the
// calling thread alone.
void emit_segments(const ItemCodes& codes, const NextSegment& next, const JoinSegment& join);

// The same on the pool's threads too; on the calling thread alone when the pool serves another
// member.
void emit_segments_split(ParsePool& pool, const ItemCodes& codes, const NextSegment& next,
                         const JoinSegment& join);

}  // namespace larvo
