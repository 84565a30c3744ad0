#include "commands/members_ahead.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace larvo {

namespace {

// A chunk closes once it holds this many stream bytes: enough work for one wake-up.
constexpr std::uint64_t CHUNK_BYTES = 64 << 10;
// The most members out at once, whatever the threads: each holds an open file.
constexpr std::size_t MEMBERS_OUT = 64;

}  // namespace

std::vector<std::size_t> members_to_start_first(const std::vector<std::uint64_t>& sizes,
                                                unsigned threads) {
    const std::uint64_t total = std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0});
    std::vector<std::size_t> first;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        if (sizes[k] > 0 && sizes[k] * 2 * threads >= total) first.push_back(k);
    }
    std::stable_sort(first.begin(), first.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    return first;
}

MembersAhead::MembersAhead(std::size_t members, unsigned threads, HandOut hand_out, Work work,
                           std::vector<std::size_t> first)
    : members_(members),
      members_per_chunk_(
          std::max<std::size_t>(1, MEMBERS_OUT / DecodingPool::tickets_ahead(threads))),
      ring_slots_(DecodingPool::tickets_ahead(threads) * members_per_chunk_ + 1),
      first_(std::move(first)),
      hand_out_(std::move(hand_out)),
      work_(std::move(work)),
      handed_out_(ring_slots_ + first_.size(), 0),
      chunk_of_ticket_(DecodingPool::tickets_ahead(threads) + 1),
      next_ticket_(first_.size()) {
    // Read by the threads while the rest are handed out: never moved.
    first_chunks_.reserve(first_.size());
    pool_.emplace(
        threads,
        [this](std::size_t ticket, MemberDecoder* decoder, const std::atomic<bool>& stop) {
            work_on(ticket, decoder, stop);
        },
        first_.size());
}

std::size_t MembersAhead::first_index(std::size_t k) const {
    return static_cast<std::size_t>(std::find(first_.begin(), first_.end(), k) - first_.begin());
}

std::size_t MembersAhead::slot_of(std::size_t k) const {
    const std::size_t index = first_index(k);
    return index < first_.size() ? ring_slots_ + index : k % ring_slots_;
}

// Each member handed out first is a chunk of its own, with the ticket of its place in first_,
// left to the decoding threads.
void MembersAhead::hand_out_first() {
    for (std::size_t index = 0; index < first_.size(); ++index) {
        const std::size_t k = first_[index];
        Chunk chunk;
        chunk.begin = k;
        chunk.end = k + 1;
        chunk.ticket = index;
        const std::optional<MemberData> data = hand_out_(k);
        handed_out_[slot_of(k)] = data.has_value();
        if (data) {
            chunk.read_end = data->offset + data->stored;
            chunk.submitted = true;
        }
        first_chunks_.push_back(chunk);
        if (chunk.submitted) pool_->submit(chunk.ticket);
    }
}

const MembersAhead::Chunk& MembersAhead::chunk_of(std::size_t ticket) const {
    if (ticket < first_.size()) return first_chunks_[ticket];
    return chunk_of_ticket_[(ticket - first_.size()) % chunk_of_ticket_.size()];
}

void MembersAhead::hand_out_chunk() {
    Chunk chunk;
    chunk.begin = next_member_;
    std::uint64_t bytes = 0;
    while (next_member_ < members_ && next_member_ - chunk.begin < members_per_chunk_ &&
           bytes < CHUNK_BYTES) {
        // A member handed out first has its own chunk.
        if (!is_first(next_member_)) {
            const std::optional<MemberData> data = hand_out_(next_member_);
            handed_out_[slot_of(next_member_)] = data.has_value();
            if (data) {
                bytes += data->stored;
                chunk.read_end = std::max(chunk.read_end, data->offset + data->stored);
                chunk.submitted = true;
            }
        }
        ++next_member_;
    }
    chunk.end = next_member_;
    if (chunk.submitted) {
        chunk.ticket = next_ticket_++;
        chunk_of_ticket_[(chunk.ticket - first_.size()) % chunk_of_ticket_.size()] = chunk;
        pool_->submit(chunk.ticket);
    }
    out_.push_back(chunk);
}

void MembersAhead::work_on(std::size_t ticket, MemberDecoder* decoder,
                           const std::atomic<bool>& stop) {
    const Chunk chunk = chunk_of(ticket);
    // The chunk's members mostly lie one after the other: each read runs on over the next ones.
    if (decoder != nullptr) decoder->read_end = chunk.read_end;
    for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
        const bool ours = ticket < first_.size() || !is_first(k);
        if (ours && handed_out_[slot_of(k)] != 0) work_(k, decoder, stop);
    }
}

bool MembersAhead::reach(std::size_t k) {
    if (first_chunks_.size() < first_.size()) hand_out_first();
    while (!out_.empty() && out_.front().end <= k) out_.pop_front();
    while (next_member_ < members_ && out_.size() < pool_->tickets_ahead()) hand_out_chunk();
    const std::size_t index = first_index(k);
    Chunk& chunk = index < first_.size() ? first_chunks_[index] : out_.front();
    if (chunk.submitted && !chunk.waited) {
        pool_->wait(chunk.ticket);
        chunk.waited = true;
    }
    return handed_out_[slot_of(k)] != 0;
}

}  // namespace larvo
