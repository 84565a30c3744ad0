// The streams of a decoding thread. A thread must never end the run, so a failed read or write
// comes back as a value; the writing thread then unpacks the member once more itself, in its
// turn, meets the failure again and reports it as a run on one thread does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "codec/byte_streams.h"

namespace larvo {

// Reads a member's stream from the archive, leaving the handle's own position alone, so that
// several threads read one handle at once. Reads run from `offset` to `end` and a few bytes more,
// as far as the decoder may look ahead, not whole blocks: a small member costs a small read.
// Fails once `stop` is set, so that a thread drops its member quickly when the run ends.
class PositionedInput final : public BlockInput {
public:
    // The decoder reads at most this many bytes behind a stream's stored ones.
    static constexpr std::uint64_t LOOK_AHEAD = 64;

    // The member's own bytes, which alone count for the progress line: a read that runs on
    // over the next members leaves them to be counted in their turn.
    struct Counted {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    PositionedInput(int handle, std::uint64_t offset, std::uint64_t end, Counted counted,
                    const std::atomic<bool>& stop)
        : handle_(handle), offset_(offset), end_(end), counted_(counted), stop_(stop) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;

    // Counts the member's bytes that an earlier read already brought, from `begin` to `end`.
    void count_held(std::uint64_t begin, std::uint64_t end) const;

private:
    int handle_;
    std::uint64_t offset_;
    std::uint64_t end_;
    Counted counted_;
    const std::atomic<bool>& stop_;
};

// Writes to the file of `handle` at its current position; false when a block could not be
// written or the run is ending.
class ThreadFileOutput final : public BlockOutput {
public:
    ThreadFileOutput(int handle, const std::atomic<bool>& stop) : handle_(handle), stop_(stop) {}
    bool write_block(const std::uint8_t* data, std::size_t count) override;

private:
    int handle_;
    const std::atomic<bool>& stop_;
};

}  // namespace larvo
