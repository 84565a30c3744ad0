// The parse on several threads, item for item the same as parse_items.
//
// Why it can be split. The match finder keeps 256 trees, one per first byte, and they never meet:
// inserting or deleting position x touches only the tree of x's first byte. Which positions are
// inserted and deleted, and in which order, does not depend on the items either: every position
// of the input is inserted when the parse reaches it, and deleted WINDOW_START + 1 positions
// later, just before the window byte it stands on is replaced. So the match that the insertion of
// x finds depends only on the operations on x's tree before it. A thread that owns some first
// bytes can walk all positions of a block, insert and delete only the positions of its own bytes,
// and note for each of them the (length, position) its insertion found: exactly what the one
// thread of parse_items would have found there. A short pass on the calling thread then walks the
// items as parse_items does (a literal where the match is below the threshold, else the match;
// then on by its length), taking each item's match from the thread that owns its first byte.
//
// What keeps it exact:
// - Order inside a tree: a thread does its deletions and insertions in the order of the
//   positions, a deletion before the insertion of the same step, as the single parse does.
// - The bytes: parse_items reads strings from a ring window that it overwrites as it goes. The
//   calling thread reads the input into one straight copy per block (its 4096 positions of
//   history, the block, 60 positions ahead), shared read-only, and each group keeps a ring
//   window of its own: before each of its insertions it copies in the bytes up to 59 positions
//   ahead, so that the window holds what the single parse's holds at that step and the group's
//   walks are those of insert_node. The copy holds what the ring would hold: spaces before the
//   input (the initial window), the input, and behind its end the stale bytes the ring keeps
//   there (the byte 4096 positions earlier, or the initial space).
//   Inputs under SPLIT_MIN_INPUT bytes go to parse_items instead: in those, the ring's mirror of
//   its first 59 indices still holds zeros where the ring itself holds spaces, so the same
//   position reads differently depending on the path, which no straight copy can repeat.
// - The initial space nodes (the 60 positions before the input) belong to the owner of the
//   space byte and are inserted first, as in parse_items.
// - The end: positions are inserted up to the last byte of the input, and the item walk cuts a
//   match to the bytes that are left, as parse_items does.
//
// Balance. The first bytes are dealt out to groups, each with its own copy of the match finder.
// The pool's threads take the groups of a block as soon as it is released, heaviest first; the
// calling thread, which first walks the items of the block before and reads the next one, then
// takes the last group. A group's cost is the walks of its bytes' trees, which differ wildly from
// byte to byte (in text the space's tree is the busiest). The walks are counted per first byte,
// which gives each byte's cost of an insertion; before a block starts, its count of each first
// byte times that cost foresees its work, and bytes move by it between groups until each holds
// its share. The shares come from what the threads were measured to do: the calling thread's
// group gets what it can do after its late start, at its own speed (processors may differ,
// those of a virtual machine often do), so that all threads end a block together. A byte that
// changes groups takes its tree with it (a copy of at most the 4096 nodes in the window). The
// first block is short, as it is dealt by counts alone. One byte that carries most of the work
// (a bitmap of one colour) still leaves its group the slowest: the split is by tree, never
// inside one.
//
// Memory. The input flows in blocks: two blocks of bytes and, per group, two blocks of matches
// (one being filled while the calling thread walks the other), whatever the member's size.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/match_finder.h"

namespace larvo {

// Below this many bytes the ring window's content depends on how it is read (see above).
inline constexpr std::size_t SPLIT_MIN_INPUT = 2 * LOOKAHEAD_SIZE - 1;  // 119

// How the split parse cuts its work. Tests take small blocks, to cross many block boundaries and
// rebalancings on small inputs.
struct SplitTuning {
    // Every block ends in a wait for all threads; a longer block means fewer waits and, per
    // group, more memory for its matches (4 bytes a position, two blocks).
    std::size_t block_positions = 131072;
    // Shorter inputs are parsed on the calling thread: threads do not pay on them. Taken as at
    // least SPLIT_MIN_INPUT.
    std::size_t min_input = 16384;
    // Groups of first bytes per thread. Each group keeps its own copy of the match finder's
    // trees, and their walks slow down as more copies share a processor's cache, so one per
    // thread is the default.
    unsigned groups_per_thread = 1;
    // The walk of the groups' match finders (see match_finder.h); tests take each one.
    WalkChoice walk = WalkChoice::measured;
    unsigned walk_switch_every = 1;
    // Item bytes per piece of the second pass on several threads (see split_emit.h), at least 1.
    std::size_t emit_segment_bytes = 32768;
};

struct ParseStats {
    std::uint64_t members_split = 0;  // members parsed by the threads
    std::uint64_t blocks = 0;
    std::uint64_t trees_moved = 0;  // trees handed from one thread to another by the balancing
    std::uint64_t shared_runs = 0;  // run_beside calls that ran on the pool's threads
};

// Worker threads for the split parse, made once and used member after member: `threads` threads
// work on a member, the calling thread and threads - 1 of the pool's own. One member at a time:
// a member that finds the pool busy is parsed on its own thread (the same items).
class ParsePool {
public:
    explicit ParsePool(unsigned threads, SplitTuning tuning = {});
    ~ParsePool();
    ParsePool(const ParsePool&) = delete;
    ParsePool& operator=(const ParsePool&) = delete;

    unsigned threads() const;
    ParseStats stats() const;
    const SplitTuning& tuning() const;

    // Runs `helper` on each of the pool's own threads while the calling thread runs `own`, and
    // returns once all have returned. False, having run nothing, when the pool has no threads of
    // its own or serves another member.
    bool run_beside(const std::function<void()>& helper, const std::function<void()>& own);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    friend class SplitParse;
};

// One block of positions whose matches are known.
struct SplitBlock {
    std::uint64_t begin = 0;  // positions [begin, end), counted from the first input byte
    std::uint64_t end = 0;
    // The input bytes that exist: the input's size once it has ended, else at least end + 60.
    std::uint64_t known = 0;
    const std::uint8_t* bytes = nullptr;  // bytes[0] is position `begin`
    // The group whose tree holds the positions of each first byte, and each group's matches:
    // matches[owner[first byte]][x - begin] is length | position << 8 for position x.
    const std::uint8_t* owner = nullptr;
    const std::uint32_t* const* matches = nullptr;
};

// The calling side of one member's split parse: reads the input in blocks, has the pool find
// the matches of each block, and hands the blocks back in order.
class SplitParse {
public:
    SplitParse(ParsePool& pool, ByteSource& source);
    ~SplitParse();
    SplitParse(const SplitParse&) = delete;
    SplitParse& operator=(const SplitParse&) = delete;

    enum class Start : std::uint8_t {
        split,   // next_block() gives the blocks
        whole,   // a short input, read whole: whole_bytes(), whole_size()
        busy,    // the pool serves another member (or has one thread); nothing was read
        failed,  // reading the input failed
    };
    Start start();

    const std::uint8_t* whole_bytes() const;
    std::size_t whole_size() const;

    // The next block, or null after the last one (or after a failed read).
    const SplitBlock* next_block();

    bool failed() const { return failed_; }
    std::uint64_t input_size() const { return read_; }

private:
    struct Slot {
        std::vector<std::uint8_t> bytes;  // 4096 positions of history, the block, 60 ahead
        std::array<std::uint8_t, 256> owner{};
        std::array<std::uint32_t, 256> counts{};  // the block's positions by first byte
        std::vector<const std::uint32_t*> matches;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    bool prepare(Slot& slot, std::uint64_t begin, std::size_t length, const Slot* previous);
    void release(unsigned slot);
    void wait();
    void learn_costs(const Slot& slot, const std::array<std::uint64_t, 256>& work);
    void learn_shares(std::uint64_t total_work);
    void deal_bytes(const Slot& slot);

    ParsePool::Impl* pool_ = nullptr;  // null while not holding the pool
    ByteSource& source_;
    std::size_t block_ = 0;
    Slot slots_[2];
    std::array<std::uint8_t, 256> owner_{};    // the group of each first byte
    std::vector<std::uint8_t> order_;          // the order the groups are taken in
    std::array<std::uint64_t, 256> weight_{};  // the work foreseen in the next block
    // The measured work of an insertion under each first byte, in 1/16 units; 0: not seen yet.
    std::array<std::uint64_t, 256> cost_{};
    std::uint64_t mean_cost_ = 16;  // for the bytes not seen yet
    // The calling thread's share of the work of the next block, 0 while not known (see
    // learn_shares).
    double caller_share_ = 0;
    // What the balancing has measured, 0 while it has not: the work per second of the calling
    // thread and of the pool's threads (each), and how late the calling thread joins a block.
    double caller_rate_ = 0;
    double pool_rate_ = 0;
    double lead_seconds_ = 0;
    std::chrono::steady_clock::time_point released_at_;
    std::uint64_t read_ = 0;  // input bytes read so far
    bool dealt_ = false;      // the bytes have been dealt out once
    bool ended_ = false;
    bool failed_ = false;
    bool in_flight_ = false;
    unsigned flight_slot_ = 0;
    SplitBlock view_;
};

// parse_items on the pool's threads: the same items, in the same order, to `record`.
template <class Recorder>
ParseResult parse_items_split(ParsePool& pool, MatchFinder& finder, ByteSource& source,
                              Recorder&& record) {
    SplitParse split(pool, source);
    switch (split.start()) {
        case SplitParse::Start::busy: return parse_items(finder, source, record);
        case SplitParse::Start::failed: return ParseResult{false, 0};
        case SplitParse::Start::whole: {
            MemoryInput input(split.whole_bytes(), split.whole_size());
            ByteSource memory;
            memory.input = &input;
            return parse_items(finder, memory, record);
        }
        case SplitParse::Start::split: break;
    }
    std::uint64_t next = 0;  // where the next item starts
    while (const SplitBlock* block = split.next_block()) {
        while (next < block->end) {
            const std::size_t at = static_cast<std::size_t>(next - block->begin);
            const std::uint8_t first = block->bytes[at];
            const std::uint32_t found = block->matches[block->owner[first]][at];
            // As in parse_items: a match never runs past the end of the input.
            std::uint64_t length = found & 0xFF;
            if (length > block->known - next) length = block->known - next;
            if (length <= MATCH_THRESHOLD) {
                record(Item{false, first, 1, 0});
                next += 1;
            } else {
                record(Item{true, 0, static_cast<unsigned>(length), found >> 8});
                next += length;
            }
        }
    }
    if (split.failed()) return ParseResult{false, 0};
    return ParseResult{true, split.input_size()};
}

}  // namespace larvo
