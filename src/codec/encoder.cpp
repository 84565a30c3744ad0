#include "codec/encoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/item_bits.h"
#include "codec/match_finder.h"
#include "codec/shannon_fano.h"
#include "codec/split_emit.h"
#include "codec/split_parse.h"

namespace larvo {

namespace {

constexpr std::uint16_t MAX_SYMBOL_COUNT = 65535;

// The kinds of the items in order, as run bytes: bits 0-6 the number of items (up to 127), bit 7
// set for a run of matches. Full blocks stay in memory up to a budget; beyond it they go to the
// spill, and the one last block is reused.
class RunLog {
public:
    explicit RunLog(ScratchFile* spill) : spill_(spill) {
        blocks_.push_back(std::make_unique<std::uint8_t[]>(STREAM_BLOCK_SIZE));
        if (spill_ != nullptr && !spill_->rewind()) failed_ = true;
    }

    void log_kind(bool is_match) {
        if (is_match != current_is_match_ || current_count_ == MAX_RUN_ITEMS) {
            log_flush();
            current_is_match_ = is_match;
        }
        ++current_count_;
    }

    void log_flush() {
        if (fill_ == STREAM_BLOCK_SIZE) {
            if (spilled_ == 0 &&
                (spill_ == nullptr || blocks_.size() < detail::RUN_LOG_MEMORY_BLOCKS)) {
                blocks_.push_back(std::make_unique<std::uint8_t[]>(STREAM_BLOCK_SIZE));
            } else {
                if (!spill_->write_block(blocks_.back().get(), STREAM_BLOCK_SIZE)) failed_ = true;
                ++spilled_;
            }
            fill_ = 0;
        }
        blocks_.back()[fill_++] =
            static_cast<std::uint8_t>(current_count_ | (current_is_match_ ? RUN_MATCH_BIT : 0));
        current_count_ = 0;
    }

    // The run bytes in the order they were logged, a block at a time: the full blocks in
    // memory, then the spilled ones (read into `spill_buffer`), then the last block. False after
    // the last block, or at a spill that fails.
    bool next_block(std::uint8_t* spill_buffer, const std::uint8_t*& data, std::size_t& count) {
        if (failed_) return false;
        if (read_ + 1 < blocks_.size()) {
            data = blocks_[read_++].get();
            count = STREAM_BLOCK_SIZE;
            return true;
        }
        if (read_ + 1 == blocks_.size() && spilled_read_ < spilled_) {
            if (spilled_read_ == 0 && !spill_->rewind()) {
                failed_ = true;
                return false;
            }
            const BlockRead got = spill_->read_block(spill_buffer, STREAM_BLOCK_SIZE);
            if (got.failed || got.count < STREAM_BLOCK_SIZE) {
                failed_ = true;
                return false;
            }
            ++spilled_read_;
            data = spill_buffer;
            count = STREAM_BLOCK_SIZE;
            return true;
        }
        if (read_ + 1 != blocks_.size()) return false;
        ++read_;
        data = blocks_.back().get();
        count = fill_;
        return true;
    }

    bool failed() const { return failed_; }

private:
    ScratchFile* spill_;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t fill_ = 0;
    std::size_t spilled_ = 0;
    std::size_t read_ = 0;  // blocks in memory handed out by next_block
    std::size_t spilled_read_ = 0;
    bool current_is_match_ = false;
    unsigned current_count_ = 0;
    bool failed_ = false;
};

// Counts with the format's overflow rule: when a symbol's count is about to pass 65535, every
// count is halved (rounding down, so 1 stays 1) before it grows.
void count_symbol(SymbolCounts& counts, unsigned symbol) {
    if (counts[symbol] == MAX_SYMBOL_COUNT) {
        for (auto& count : counts) count = static_cast<std::uint16_t>((count + 1u) / 2);
    }
    ++counts[symbol];
}

CompressResult failed_with(EncodeStatus status) {
    CompressResult result;
    result.status = status;
    return result;
}

}  // namespace

bool MemoryScratch::rewind() {
    offset_ = 0;
    return true;
}

bool MemoryScratch::write_block(const std::uint8_t* data, std::size_t count) {
    if (bytes.size() < offset_ + count) bytes.resize(offset_ + count);
    std::memcpy(bytes.data() + offset_, data, count);
    offset_ += count;
    return true;
}

BlockRead MemoryScratch::read_block(std::uint8_t* buffer, std::size_t capacity) {
    const std::size_t count = std::min(capacity, bytes.size() - std::min(offset_, bytes.size()));
    if (count > 0) std::memcpy(buffer, bytes.data() + offset_, count);
    offset_ += count;
    return BlockRead{count, false};
}

EncoderState::EncoderState()
    : finder(std::make_unique<MatchFinder>()), spill_buffer(new std::uint8_t[STREAM_BLOCK_SIZE]) {}
EncoderState::~EncoderState() = default;
EncoderState::EncoderState(EncoderState&&) noexcept = default;
EncoderState& EncoderState::operator=(EncoderState&&) noexcept = default;

CompressResult compress_member(ByteSource& source, ByteSink& sink, Crc32& crc, EncoderState& state,
                               const EncodeOptions& options) {
    SymbolCounts counts{};
    RunLog run_log(state.run_spill);

    // First pass: items to the item store (a literal as its byte, a match as length, position
    // >> 6, position & 63), kinds to the run log. The store keeps one block in memory; what
    // does not fit goes to the spill, or to memory when there is none.
    MemoryScratch memory_items;
    ScratchFile& item_spill = state.item_spill != nullptr ? *state.item_spill : memory_items;
    ByteSink items;
    items.output = &item_spill;
    if (!item_spill.rewind()) return failed_with(EncodeStatus::scratch_failed);
    auto record = [&](const Item& item) {
        if (item.is_match) {
            sink_put_byte(items, static_cast<std::uint8_t>(item.length));
            sink_put_byte(items, static_cast<std::uint8_t>(item.position >> 6));
            sink_put_byte(items, static_cast<std::uint8_t>(item.position & 63));
            run_log.log_kind(true);
            count_symbol(counts, match_symbol(item.length));
        } else {
            sink_put_byte(items, item.literal);
            run_log.log_kind(false);
            count_symbol(counts, item.literal);
        }
    };
    const bool split = options.pool != nullptr && options.pool->threads() > 1;
    const ParseResult parsed = split
                                   ? parse_items_split(*options.pool, *state.finder, source, record)
                                   : parse_items(*state.finder, source, record);
    if (!parsed.ok) return failed_with(EncodeStatus::input_failed);
    run_log.log_flush();
    if (items.status != StreamStatus::stream_ok || run_log.failed()) {
        return failed_with(EncodeStatus::scratch_failed);
    }

    // Between the passes: the code, unless it needs code words over 16 bits or a table over
    // 256 entries (then the fixed codes, which always work).
    CompressResult result;
    const CodeLengths lengths = split_lengths(counts);
    CodeWords words{};
    bool use_code = false;
    if (!options.fixed_codes) {
        use_code = build_code(lengths, words);
        result.code_too_long = !use_code;
    }
    if (result.code_too_long && options.on_code_too_long) options.on_code_too_long();
    std::vector<std::uint8_t> table;
    if (use_code) {
        table = length_table_bytes(lengths);
        use_code = !table.empty();
    }

    BitJoin join(sink, crc);
    join.append_bytes(table.data(), table.size());

    // Second pass: the items back from the store (straight from the buffer when they never
    // left it), cut into segments that are encoded apart and joined in order.
    MemoryInput items_in_memory(items.buffer.get(), items.fill);
    ByteSource item_source;
    if (items.flushed == 0) {
        item_source.input = &items_in_memory;
    } else {
        if (sink_write_pending(items) != StreamStatus::stream_ok || !item_spill.rewind()) {
            return failed_with(EncodeStatus::scratch_failed);
        }
        item_source.input = &item_spill;
    }
    const std::uint8_t* runs = nullptr;
    std::size_t runs_left = 0;
    bool items_short = false;
    const std::size_t segment_bytes = std::max<std::size_t>(
        split ? options.pool->tuning().emit_segment_bytes : STREAM_BLOCK_SIZE, 1);
    auto next_segment = [&](ItemSegment& segment) {
        segment.runs.clear();
        std::size_t item_bytes = 0;
        while (item_bytes < segment_bytes) {
            if (runs_left == 0) {
                if (!run_log.next_block(state.spill_buffer.get(), runs, runs_left)) break;
                continue;
            }
            const std::uint8_t run = *runs++;
            --runs_left;
            segment.runs.push_back(run);
            item_bytes += (run & MAX_RUN_ITEMS) * ((run & RUN_MATCH_BIT) != 0 ? 3u : 1u);
        }
        if (segment.runs.empty()) return false;
        segment.items.resize(item_bytes);
        if (source_read(item_source, segment.items.data(), item_bytes) < item_bytes) {
            items_short = true;
            return false;
        }
        return true;
    };
    auto join_segment = [&](ItemSegment& segment) { join.append(segment.bits); };
    const ItemCodes codes = use_code ? shannon_fano_item_codes(lengths, words) : fixed_item_codes();
    // Items that never left the store's buffer are too few for threads to pay.
    if (split && items.flushed > 0) {
        emit_segments_split(*options.pool, codes, next_segment, join_segment);
    } else {
        emit_segments(codes, next_segment, join_segment);
    }
    join.finish();
    if (run_log.failed() || items_short) return failed_with(EncodeStatus::scratch_failed);
    if (sink.status != StreamStatus::stream_ok) return failed_with(EncodeStatus::output_failed);

    result.ok = true;
    result.status = EncodeStatus::encoded;
    result.method = use_code ? Method::MethodShannonFano : Method::MethodFixed;
    result.packed_size = join.written();
    result.unpacked_size = parsed.input_size;
    return result;
}

}  // namespace larvo
