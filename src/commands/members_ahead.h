// The members of a run handed to decoding threads ahead of their turn, in chunks of consecutive
// members: a thread takes a chunk at a time and the writing thread waits once per chunk, since
// waking a thread costs more than decoding a small member. A fixed number of chunks, of a fixed
// number of members at most, is out at any time, so what waits for its turn stays bounded.
//
// A member that holds a large part of the run's bytes is handed out first, alone, before the
// others: reached in its turn, the thread that took it would decode it while the other threads
// ran out of members, since no more are handed out until it is done. Started first, it is
// decoded while the others share the rest.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "commands/decoding_pool.h"

namespace larvo {

class MembersAhead {
public:
    // On the writing thread: readies member k for a thread (in the caller's slot k %
    // slot_count()) and tells where its stream lies; none when the member is left to the
    // writing thread.
    using HandOut = std::function<std::optional<MemberData>(std::size_t member)>;
    // On a decoding thread: works on member k, which was handed out.
    using Work = std::function<void(std::size_t member, MemberDecoder* decoder,
                                    const std::atomic<bool>& stop)>;

    // `first`: the members to hand out before all others, largest first (see
    // members_to_start_first).
    MembersAhead(std::size_t members, unsigned threads, HandOut hand_out, Work work,
                 std::vector<std::size_t> first = {});

    // How many slots the caller keeps for the members that are out, and member k's slot.
    std::size_t slot_count() const { return ring_slots_ + first_.size(); }
    std::size_t slot_of(std::size_t k) const;

    // Hands out members as far as the window allows and waits until member k is done: true
    // when it was handed out (its slot holds the results), false when it is the writing
    // thread's. Members are reached in order, each once.
    bool reach(std::size_t k);

private:
    struct Chunk {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t ticket = 0;
        std::uint64_t read_end = 0;  // where the streams of its members end in the archive
        bool submitted = false;
        bool waited = false;
    };

    // Where member k stands among those handed out first, or first_.size().
    std::size_t first_index(std::size_t k) const;
    bool is_first(std::size_t k) const { return first_index(k) < first_.size(); }
    void hand_out_first();
    const Chunk& chunk_of(std::size_t ticket) const;
    void hand_out_chunk();
    void work_on(std::size_t ticket, MemberDecoder* decoder, const std::atomic<bool>& stop);

    std::size_t members_;
    std::size_t members_per_chunk_;
    std::size_t ring_slots_;  // the in-order members' slots, behind them those of first_
    std::vector<std::size_t> first_;
    std::vector<Chunk> first_chunks_;  // by first_index, once handed out
    HandOut hand_out_;
    Work work_;
    std::vector<std::uint8_t> handed_out_;  // by slot
    std::vector<Chunk> chunk_of_ticket_;    // by in-order ticket, modulo its size
    std::deque<Chunk> out_;                 // the in-order chunks not yet passed
    std::size_t next_member_ = 0;
    std::size_t next_ticket_ = 0;
    // Last: the threads stop before anything they use goes away.
    std::optional<DecodingPool> pool_;
};

// The members worth handing out first: those of at least 1 / (2 * threads) of the bytes the run
// unpacks (`sizes`, by member), largest first. One of them alone would keep a thread for at least
// half its share of the run.
std::vector<std::size_t> members_to_start_first(const std::vector<std::uint64_t>& sizes,
                                                unsigned threads);

}  // namespace larvo
