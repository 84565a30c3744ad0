// Files as a packing thread uses them. A thread must never end the run, so every failure here
// comes back as a value; the member is then packed once more, in its turn, by the thread that
// writes the archive, which meets the failure again and reports it with the program's messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/encoder.h"
#include "platform/file_access.h"

namespace larvo {

// Reads the file of `handle` from its current position. Fails once `stop` is set, so that a
// thread drops its member quickly when the run ends.
class ThreadFileInput final : public BlockInput {
public:
    ThreadFileInput(int handle, const std::atomic<bool>& stop) : handle_(handle), stop_(stop) {}
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;

private:
    int handle_;
    const std::atomic<bool>& stop_;
};

// An encoder's spill in an anonymous scratch file of its own.
class ThreadScratch final : public ScratchFile {
public:
    // False when the file could not be made.
    bool open();
    bool rewind() override;
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;
    bool write_block(const std::uint8_t* data, std::size_t count) override;

private:
    FileHandle file_;
};

// Where a packing thread keeps the streams that do not fit in memory: one anonymous file per
// thread, only ever appended to by that thread and read back by the writing thread.
struct SpillFile {
    FileHandle file;
    std::uint64_t end = 0;
};

// A packed member's stream, held until the archive takes it: in memory while the pool's budget
// allows, the rest in its thread's spill file, so that members that wait for their turn cost
// little memory however large and however many they are.
class MemberStream final : public BlockOutput {
public:
    // Where the stream goes: `budget` is the memory all streams may still take.
    void bind(std::atomic<std::int64_t>& budget, SpillFile& spill);

    bool write_block(const std::uint8_t* data, std::size_t count) override;

    // Appends the stream to `sink` in the blocks that writing it byte by byte would have made,
    // so the archive sees the same writes (and a full disk stops at the same one). On the
    // writing thread: a failed read of the spill file ends the run.
    void replay(ByteSink& sink);

    // Frees the memory (giving it back to the budget); the spill file keeps its bytes.
    void clear();

private:
    std::atomic<std::int64_t>* budget_ = nullptr;
    SpillFile* spill_ = nullptr;
    std::vector<std::uint8_t> memory_;
    std::uint64_t spill_begin_ = 0;
    std::uint64_t spilled_ = 0;
};

}  // namespace larvo
