// The members of a run handed to decoding threads ahead of their turn, in chunks of consecutive
// members: a thread takes a chunk at a time and the writing thread waits once per chunk, since
// waking a thread costs more than decoding a small member. A fixed number of chunks, of a fixed
// number of members at most, is out at any time, so what waits for its turn stays bounded.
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

    MembersAhead(std::size_t members, unsigned threads, HandOut hand_out, Work work);

    // How many slots the caller keeps for the members that are out.
    std::size_t slot_count() const { return slot_count_; }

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

    void hand_out_chunk();
    void work_on(std::size_t ticket, MemberDecoder* decoder, const std::atomic<bool>& stop);

    std::size_t members_;
    std::size_t members_per_chunk_;
    std::size_t slot_count_;
    HandOut hand_out_;
    Work work_;
    std::vector<std::uint8_t> handed_out_;  // by slot
    std::vector<Chunk> chunk_of_ticket_;    // by ticket, modulo its size
    std::deque<Chunk> out_;                 // the chunks not yet passed by the writing thread
    std::size_t next_member_ = 0;
    std::size_t next_ticket_ = 0;
    // Last: the threads stop before anything they use goes away.
    std::optional<DecodingPool> pool_;
};

}  // namespace larvo
