// A member unpacked by a decoding thread ahead of its turn. The thread changes nothing that
// anyone could see: it looks at the member's path without making a directory, and where the
// member will most likely be written without a question it decodes it into a file that has no
// name yet. What happens to the file (a question, a refusal, putting it in place) is decided by
// the writing thread in the member's turn, from the path as it is then, exactly as for a member
// it unpacks itself; a file decoded for nothing is dropped.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>

#include "commands/decoding_pool.h"
#include "commands/options.h"
#include "commands/output_path.h"
#include "platform/file_access.h"

namespace larvo {

enum class AheadState : std::uint8_t {
    left,     // nothing decoded: the writing thread unpacks the member itself
    decoded,  // `file` holds the member's bytes, `check` tells whether they are intact
    failed,   // a read or write failed (a full disk too): unpack it again with nothing ahead
};

struct AheadMember {
    // Set by the writing thread when it hands the member out.
    OutputPath path;
    MemberData data;
    std::uint32_t mod_time = 0;
    OverwriteAnswer policy = OverwriteAnswer::ask;

    // Set by the decoding thread.
    AheadState state = AheadState::left;
    MemberCheck check = MemberCheck::failed;
    FileHandle file;  // nameless, with the member's time when intact
    // The directory the file was made in: the member's own, or one above it that existed.
    dev_t home_device = 0;
    ino_t home_inode = 0;
};

// On a decoding thread, with its decoder (none when it has no memory).
void unpack_ahead(AheadMember& member, int archive, MemberDecoder* decoder,
                  const std::atomic<bool>& stop);

// Whether the open directory is the one the member's file was made in.
bool made_in(const AheadMember& member, int directory);

}  // namespace larvo
