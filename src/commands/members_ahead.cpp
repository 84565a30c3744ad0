#include "commands/members_ahead.h"

#include <algorithm>
#include <utility>

namespace larvo {

namespace {

// A chunk closes once it holds this many stream bytes: enough work for one wake-up.
constexpr std::uint64_t CHUNK_BYTES = 64 << 10;
// The most members out at once, whatever the threads: each holds an open file.
constexpr std::size_t MEMBERS_OUT = 64;

}  // namespace

MembersAhead::MembersAhead(std::size_t members, unsigned threads, HandOut hand_out, Work work)
    : members_(members),
      members_per_chunk_(
          std::max<std::size_t>(1, MEMBERS_OUT / DecodingPool::tickets_ahead(threads))),
      slot_count_(DecodingPool::tickets_ahead(threads) * members_per_chunk_ + 1),
      hand_out_(std::move(hand_out)),
      work_(std::move(work)),
      handed_out_(slot_count_, 0),
      chunk_of_ticket_(DecodingPool::tickets_ahead(threads) + 1) {
    pool_.emplace(
        threads, [this](std::size_t ticket, MemberDecoder* decoder, const std::atomic<bool>& stop) {
            work_on(ticket, decoder, stop);
        });
}

void MembersAhead::hand_out_chunk() {
    Chunk chunk;
    chunk.begin = next_member_;
    std::uint64_t bytes = 0;
    while (next_member_ < members_ && next_member_ - chunk.begin < members_per_chunk_ &&
           bytes < CHUNK_BYTES) {
        const std::optional<MemberData> data = hand_out_(next_member_);
        handed_out_[next_member_ % slot_count_] = data.has_value();
        if (data) {
            bytes += data->stored;
            chunk.read_end = std::max(chunk.read_end, data->offset + data->stored);
            chunk.submitted = true;
        }
        ++next_member_;
    }
    chunk.end = next_member_;
    if (chunk.submitted) {
        chunk.ticket = next_ticket_++;
        chunk_of_ticket_[chunk.ticket % chunk_of_ticket_.size()] = chunk;
        pool_->submit(chunk.ticket);
    }
    out_.push_back(chunk);
}

void MembersAhead::work_on(std::size_t ticket, MemberDecoder* decoder,
                           const std::atomic<bool>& stop) {
    const Chunk chunk = chunk_of_ticket_[ticket % chunk_of_ticket_.size()];
    // The chunk's members mostly lie one after the other: each read runs on over the next ones.
    if (decoder != nullptr) decoder->read_end = chunk.read_end;
    for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
        if (handed_out_[k % slot_count_] != 0) work_(k, decoder, stop);
    }
}

bool MembersAhead::reach(std::size_t k) {
    while (!out_.empty() && out_.front().end <= k) out_.pop_front();
    while (next_member_ < members_ && out_.size() < pool_->tickets_ahead()) hand_out_chunk();
    Chunk& chunk = out_.front();
    if (chunk.submitted && !chunk.waited) {
        pool_->wait(chunk.ticket);
        chunk.waited = true;
    }
    return handed_out_[k % slot_count_] != 0;
}

}  // namespace larvo
