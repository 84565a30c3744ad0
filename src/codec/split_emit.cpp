#include "codec/split_emit.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace larvo {

namespace {

// Segments in flight per thread: one being encoded, one filled or waiting for its join.
constexpr std::size_t SEGMENTS_PER_THREAD = 2;

// Segments are numbered in order; segment n lives in slot n % slots until it is joined. Counters
// only grow: joined <= encoded ones <= taken <= filled <= joined + slots.
struct Pipeline {
    explicit Pipeline(std::size_t slot_count) : slots(slot_count), encoded(slot_count, false) {}

    std::vector<ItemSegment> slots;
    std::vector<bool> encoded;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t filled = 0;
    std::uint64_t taken = 0;  // segments an encoder has taken
    std::uint64_t joined = 0;
    bool input_done = false;

    ItemSegment& slot(std::uint64_t n) { return slots[n % slots.size()]; }

    void mark_encoded(std::uint64_t n) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            encoded[n % slots.size()] = true;
        }
        changed.notify_all();
    }

    // A pool thread: encodes the oldest segment not taken yet, until the input is done.
    void help(const ItemCodes& codes) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return taken < filled || input_done; });
            if (taken == filled) return;
            const std::uint64_t n = taken++;
            lock.unlock();
            encode_items(codes, slot(n));
            mark_encoded(n);
            lock.lock();
        }
    }

    // The calling thread: joins what is ready, else fills a free slot, else encodes, else waits.
    void run(const ItemCodes& codes, const NextSegment& next, const JoinSegment& join) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (joined < filled && encoded[joined % slots.size()]) {
                lock.unlock();
                join(slot(joined));
                lock.lock();
                encoded[joined % slots.size()] = false;
                ++joined;
            } else if (!input_done && filled < joined + slots.size()) {
                lock.unlock();
                ItemSegment& segment = slot(filled);
                const bool more = next(segment);
                if (more) make_room_for_bits(segment);
                lock.lock();
                if (more) {
                    ++filled;
                } else {
                    input_done = true;
                }
                changed.notify_all();
            } else if (taken < filled) {
                const std::uint64_t n = taken++;
                lock.unlock();
                encode_items(codes, slot(n));
                lock.lock();
                encoded[n % slots.size()] = true;
            } else if (input_done && joined == filled) {
                return;
            } else {
                changed.wait(lock);
            }
        }
    }

    // After a failure on the calling thread: the helpers stop once their segments are done.
    void give_up() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            input_done = true;
            filled = taken;
        }
        changed.notify_all();
    }
};

}  // namespace

void emit_segments(const ItemCodes& codes, const NextSegment& next, const JoinSegment& join) {
    ItemSegment segment;
    while (next(segment)) {
        make_room_for_bits(segment);
        encode_items(codes, segment);
        join(segment);
    }
}

void emit_segments_split(ParsePool& pool, const ItemCodes& codes, const NextSegment& next,
                         const JoinSegment& join) {
    Pipeline pipeline(SEGMENTS_PER_THREAD * pool.threads());
    const bool shared = pool.run_beside([&] { pipeline.help(codes); },
                                        [&] {
                                            try {
                                                pipeline.run(codes, next, join);
                                            } catch (...) {
                                                pipeline.give_up();
                                                throw;
                                            }
                                        });
    if (!shared) emit_segments(codes, next, join);
}

}  // namespace larvo
