// Opening and reading a file to pack. A file is read to at most the size it had when it was
// opened: a log that grows while it is packed, or a name that turned into a device, must never
// make one member read, spill or write without bound. Opening never waits: a FIFO among the
// names is opened without blocking and then seen for what it is.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "codec/byte_streams.h"
#include "platform/file_access.h"

namespace larvo {

// The largest file a member can hold: unpacked_size is 32 bits.
inline constexpr std::uint64_t MAX_MEMBER_SIZE = 0xFFFFFFFF;

// A file as the file system tells it apart from every other.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

struct PackingInput {
    // replaced: not the file that was found when the inputs were planned.
    enum class Found : std::uint8_t { regular, not_regular, replaced, failed };
    Found found = Found::failed;
    FileHandle file;
    // How many bytes may be read: the size at the open, or, for a file of the kernel's own
    // (/proc, /sys) that reports no size but has content, one more than a member may hold, so
    // that reading that far shows the file too large.
    std::uint64_t read_limit = 0;
    bool size_known = true;
    std::uint64_t size = 0;  // at the open
    std::int64_t mod_time = 0;
};

// Opens `name` to read without ever blocking; `errno` tells why when the open failed. With
// `expected`, the file opened must be that one: a file found by walking a tree is opened by its
// path again, and a directory on that path swapped for a link meanwhile must not lead elsewhere.
PackingInput open_packing_input(const std::string& name,
                                std::optional<FileId> expected = std::nullopt);

// Reads `inner` up to a limit. When the limit is a file's size the end comes there, whatever the
// file has become; when it stands for the member limit, reaching it means the input is too
// large and `overran()` says so (the read then fails).
class CappedInput final : public BlockInput {
public:
    CappedInput(BlockInput& inner, std::uint64_t limit, bool limit_is_overrun)
        : inner_(inner), left_(limit), limit_is_overrun_(limit_is_overrun) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;
    bool overran() const { return overran_; }

private:
    BlockInput& inner_;
    std::uint64_t left_;
    bool limit_is_overrun_;
    bool overran_ = false;
};

// The refusal of a file too large for one member.
[[noreturn]] void refuse_member_size(const std::string& name);

}  // namespace larvo
