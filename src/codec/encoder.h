// Packs one file into one member stream, in two passes: the first parses the file into items,
// which go to an item store while their kinds go to a run log and their symbols are counted;
// between the passes the Shannon-Fano code is built; the second pass reads the items back and
// writes their bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/stream_format.h"

namespace larvo {

struct MatchFinder;
class ParsePool;

// Where the first pass puts what outgrows the encoder's memory: written from its start for every
// member, then read back once.
class ScratchFile : public BlockInput, public BlockOutput {
public:
    // Moves to the start, to write or to read back what was written; false on failure.
    virtual bool rewind() = 0;
};

// A ScratchFile in memory, for callers without a file system (tests, fuzzing).
class MemoryScratch final : public ScratchFile {
public:
    bool rewind() override;
    bool write_block(const std::uint8_t* data, std::size_t count) override;
    BlockRead read_block(std::uint8_t* buffer, std::size_t capacity) override;

    std::vector<std::uint8_t> bytes;

private:
    std::size_t offset_ = 0;
};

// One encoder: its match finder and buffers, kept from member to member. Nothing is shared
// between encoders, so each thread that packs can have its own.
struct EncoderState {
    EncoderState();
    ~EncoderState();
    EncoderState(EncoderState&&) noexcept;
    EncoderState& operator=(EncoderState&&) noexcept;

    // The items of a member beyond the first STREAM_BLOCK_SIZE bytes go to item_spill, and the
    // run log beyond detail::RUN_LOG_MEMORY_BLOCKS blocks to run_spill. Without them (null)
    // everything stays in memory, however large the member.
    ScratchFile* item_spill = nullptr;
    ScratchFile* run_spill = nullptr;

    std::unique_ptr<MatchFinder> finder;
    std::unique_ptr<std::uint8_t[]> spill_buffer;
};

enum class EncodeStatus : std::uint8_t {
    encoded,
    input_failed,    // the source reported a failed read; nothing was written to the sink
    scratch_failed,  // a spill refused a write, a read or a rewind; the member is unusable
    output_failed,   // the sink's output refused a block; the member is unusable
};

struct EncodeOptions {
    // The split parse on the pool's threads (the same items); null or one thread: the parse on
    // the calling thread.
    ParsePool* pool = nullptr;
    // Writes the fixed codes whatever the Shannon-Fano code would be (tests reach that path).
    bool fixed_codes = false;
    // Called when code_too_long is known, before any byte of the stream is written and before the
    // first pass is read back: a caller's notice then comes before anything those may report.
    std::function<void()> on_code_too_long;
};

struct CompressResult {
    bool ok = false;  // status is encoded
    EncodeStatus status = EncodeStatus::input_failed;
    Method method = Method::MethodShannonFano;
    std::uint64_t packed_size = 0;
    std::uint64_t unpacked_size = 0;  // the bytes actually read, whatever the file's size said
    // The member's Shannon-Fano code would need code words over 16 bits, so it has the fixed
    // codes; the program tells the user so unless -q.
    bool code_too_long = false;
};

// Reads the source to its end and appends the member's stream to the sink. Every byte of the
// stream is fed into `crc`, so crc_take afterwards gives the member's CRC.
CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc, EncoderState& state,
                               const EncodeOptions& options = {});

namespace detail {
// How many run-log blocks stay in memory before further full blocks go to the spill.
inline constexpr std::size_t RUN_LOG_MEMORY_BLOCKS = 64;
}  // namespace detail

}  // namespace larvo
