#include "commands/decoding_pool.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "commands/options.h"
#include "commands/thread_count.h"
#include "commands/worker_streams.h"
#include "platform/file_access.h"

namespace larvo {

namespace {

// Below this many stream bytes in all, a run is over before threads would pay for their start.
constexpr std::uint64_t THREADED_BYTES = 64 << 10;
// Threads nobody asked for wait for a run that unpacks this much. A new thread's start, decoder
// and end cost about a millisecond; on two processors, runs of 0.8 MB and up were measured
// faster on two threads than on one (1.2 to 1.4 times), and a run of 0.36 MB slower. Some
// kernels keep a young thread on its parent's processor for a while, so that the two take
// turns: there, runs of up to 4 MB were up to a fifth slower on two threads. --threads=N still
// starts them.
constexpr std::uint64_t DEFAULT_THREADED_UNPACKED = 1 << 20;

// Places the source on the member's first byte, in the block it holds when the member starts
// there; gives the archive offset from which the next block is read.
std::uint64_t start_member_source(MemberDecoder& decoder, int archive, const MemberData& member) {
    ByteSource& source = decoder.source;
    const bool held =
        decoder.archive == archive && source.block_offset != NO_BLOCK &&
        source.status == StreamStatus::stream_ok && member.offset >= source.block_offset &&
        member.offset - source.block_offset < static_cast<std::uint64_t>(source.count);
    if (held) {
        source.index = static_cast<std::ptrdiff_t>(member.offset - source.block_offset);
        return source.block_offset + static_cast<std::uint64_t>(source.count);
    }
    source_reset(source);
    source.block_offset = member.offset;
    decoder.archive = archive;
    return member.offset;
}

}  // namespace

MemberCheck decode_member(MemberDecoder& decoder, int archive, const MemberData& member,
                          BlockOutput& output, const std::atomic<bool>& stop) {
    ByteSource& source = decoder.source;
    const std::uint64_t next_read = start_member_source(decoder, archive, member);
    const std::uint64_t member_end = member.offset + member.stored;
    PositionedInput input(archive, next_read, std::max(member_end, decoder.read_end),
                          PositionedInput::Counted{member.offset, member_end}, stop);
    input.count_held(source.block_offset, next_read);
    source.input = &input;
    ByteSink& sink = decoder.sink;
    sink.output = &output;
    sink.fill = 0;
    sink.status = StreamStatus::stream_ok;
    Crc32 crc;
    const DecodeStatus status = decode_stream(member.method, decoder.decoder, source, sink, crc,
                                              member.unpacked_size, member.stored);
    source.input = nullptr;
    if (status == DecodeStatus::damaged) {
        // The source stands anywhere in the stream: the next member reads its own bytes anew.
        source_forget_block(source);
        // What could be decoded is kept, as on the writing thread.
        const bool written = sink_write_pending(sink) == StreamStatus::stream_ok;
        sink.output = nullptr;
        return written ? MemberCheck::damaged_stream : MemberCheck::failed;
    }
    sink.output = nullptr;
    if (status != DecodeStatus::decoded) {
        source_forget_block(source);
        return MemberCheck::failed;
    }
    const bool intact = finish_member(decoder.decoder, source, crc, member.crc);
    return intact || member.unpacked_size == 0 ? MemberCheck::intact : MemberCheck::bad_crc;
}

unsigned unpacking_threads(const Options& options, const RunSize& run) {
    if (run.members < 2 || run.packed < THREADED_BYTES) return 1;
    if (options.threads == 0 && run.unpacked < DEFAULT_THREADED_UNPACKED) return 1;
    const unsigned threads = worker_threads(options);
    return static_cast<unsigned>(std::min<std::size_t>(threads, run.members));
}

DecodingPool::DecodingPool(unsigned threads, Work work, std::size_t long_tickets)
    : work_(std::move(work)),
      done_(long_tickets + tickets_ahead(threads) + 1, 0),
      long_tickets_(long_tickets),
      decoders_(threads) {
    // The threads are made with the signals that remove temporary files held back, and keep
    // them so: such a signal then always reaches the writing thread.
    const SignalBlock threads_never_take_them;
    threads_.reserve(threads - 1);
    try {
        for (unsigned t = 1; t < threads; ++t) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the system runs out of memory. The threads made end first, and
        // the run ends as it does when memory runs out (no new exception is made: none may be
        // had), never with a thread left running.
        stop_threads();
        throw;
    }
}

DecodingPool::~DecodingPool() { stop_threads(); }

void DecodingPool::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    ticket_ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void DecodingPool::submit(std::size_t ticket) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(ticket);
        wake = idle_threads_ > 0;
    }
    if (wake) ticket_ready_.notify_one();
}

std::uint8_t& DecodingPool::done(std::size_t ticket) {
    if (ticket < long_tickets_) return done_[ticket];
    const std::size_t ring = done_.size() - long_tickets_;
    return done_[long_tickets_ + (ticket - long_tickets_) % ring];
}

void DecodingPool::wait(std::size_t ticket) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint8_t& finished = done(ticket);
    // Only this thread queues tickets, so once none is left for it there is only waiting left.
    while (finished == 0) {
        const auto mine = std::find_if(queue_.begin(), queue_.end(), [&](std::size_t queued) {
            return queued >= long_tickets_ || queued == ticket;
        });
        if (mine == queue_.end()) break;
        work_on(lock, mine, writer_decoder_, writer_decoder_made_);
    }
    writer_waiting_ = true;
    ticket_done_.wait(lock, [&] { return finished != 0; });
    writer_waiting_ = false;
    finished = 0;
}

namespace {

// A thread without memory for its decoder still takes its tickets, so that every ticket is
// done; the writing thread unpacks those members itself in their turn.
void make_decoder(std::unique_ptr<MemberDecoder>& decoder) {
    try {
        // Not value-initialised: that would clear its tables, a page fault per page, for nothing.
        decoder.reset(new MemberDecoder);
    } catch (const std::bad_alloc&) {
        decoder.reset();
    }
}

}  // namespace

void DecodingPool::work_on(std::unique_lock<std::mutex>& lock, std::deque<std::size_t>::iterator at,
                           std::unique_ptr<MemberDecoder>& decoder, bool& decoder_made) {
    const std::size_t ticket = *at;
    queue_.erase(at);
    lock.unlock();
    if (!decoder_made) {
        make_decoder(decoder);
        decoder_made = true;
    }
    try {
        work_(ticket, decoder.get(), stopping_);
    } catch (const std::bad_alloc&) {
        // The decoder may be left half way: no further member on it.
        decoder.reset();
        work_(ticket, nullptr, stopping_);
    }
    lock.lock();
    done(ticket) = 1;
}

void DecodingPool::run() {
    std::unique_ptr<MemberDecoder> decoder;
    bool decoder_made = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_threads_;
        ticket_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_threads_;
        if (stopping_) return;
        work_on(lock, queue_.begin(), decoder, decoder_made);
        if (writer_waiting_) ticket_done_.notify_one();
    }
}

}  // namespace larvo
