// The helpers that work on a stream's file directly, below the codec: positioning the source in
// its file and copying raw bytes between files.
#pragma once

#include <cstdint>

#include "codec/byte_streams.h"

namespace larvo {

// Positions the source at an absolute offset of its file. False when the offset lies at or
// behind the end of the file.
bool position_input(ByteSource& source, std::uint64_t offset);

// Copies `count` raw bytes from the input's current position to the output's. An input that
// ends early means a damaged archive: nothing that was not read is ever written.
void copy_bytes(int output, int input, std::uint64_t count);

}  // namespace larvo
