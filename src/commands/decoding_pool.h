// Decodes members of an archive on several threads while one thread, the writing thread, takes
// them in archive order. A decoding thread never prints, asks, exits or puts anything in place:
// it decodes a member into a file that has no name yet (or nowhere, for a check) and hands back
// what it found; the writing thread shows every line, asks every question and puts each file in
// place in the member's turn, so the run looks exactly like one on a single thread. Whatever
// stops a thread (a failed read or write, a lack of memory) comes back as `failed`, and the
// writing thread unpacks that member again itself, where the failure is reported as always.
//
// The writing thread hands out only a few members ahead of the one it waits for (see
// members_ahead.h), each decoded straight into its file, so memory stays bounded whatever the
// archive holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/byte_streams.h"
#include "codec/decoder.h"
#include "codec/stream_format.h"

namespace larvo {

struct Options;

// Where a member's stream lies in the archive and what it must give.
struct MemberData {
    Method method = Method::MethodShannonFano;
    std::uint64_t offset = 0;
    std::uint64_t stored = 0;  // the bytes the stream may take
    std::uint32_t unpacked_size = 0;
    std::uint32_t crc = 0;
};

enum class MemberCheck : std::uint8_t {
    intact,
    bad_crc,         // decoded in full, but the CRC differs
    damaged_stream,  // the stream itself is broken; what could be decoded is written
    failed,          // a read or write failed, or the run is ending: unpack it again in turn
};

// A thread's decoder with its own streams, kept from member to member.
struct MemberDecoder {
    DecoderState decoder;
    // A big member streams in large reads, and a read runs on to read_end, so that the members
    // after it come with it: one read for a run of small members, not one each.
    ByteSource source{ARCHIVE_BLOCK_SIZE};
    std::uint64_t read_end = 0;
    int archive = -1;  // whose bytes the source's block holds
    ByteSink sink;
};

// Decodes the member from the archive's handle into `output`. An empty member reads nothing
// and counts as intact, as its check means nothing.
MemberCheck decode_member(MemberDecoder& decoder, int archive, const MemberData& member,
                          BlockOutput& output, const std::atomic<bool>& stop);

// What a run unpacks or checks, which tells whether threads pay.
struct RunSize {
    std::size_t members = 0;
    std::uint64_t packed = 0;    // stream bytes
    std::uint64_t unpacked = 0;  // as the directory gives them
};

// The threads for unpacking or checking `run`: --threads (one per CPU by default), but 1, the
// single-thread way, where starting threads would cost more than they could save, and never more
// than there are members.
unsigned unpacking_threads(const Options& options, const RunSize& run);

// `threads` decode side by side: the writing thread is one of them. It starts one thread fewer
// and, while it waits for a ticket, decodes the tickets that no thread has taken yet itself, so
// that no decoding thread waits for a processor that the writing thread holds only to wait.
class DecodingPool {
public:
    // Called on a thread for each ticket handed out; `decoder` is none when the thread could
    // not get its memory (the member is then `failed`); `stop` is set when the pool goes away.
    using Work = std::function<void(std::size_t ticket, MemberDecoder* decoder,
                                    const std::atomic<bool>& stop)>;

    // `threads` is at least 2. Tickets 0 to `long_tickets` - 1 (large members) may stay out
    // for the whole run, besides the tickets_ahead() others; the writing thread leaves them to
    // the threads unless it waits for one: while it decodes, it hands out nothing, and the
    // threads could run out of tickets.
    DecodingPool(unsigned threads, Work work, std::size_t long_tickets = 0);
    // Stops the threads (a member half decoded is dropped) and waits for them.
    ~DecodingPool();
    DecodingPool(const DecodingPool&) = delete;
    DecodingPool& operator=(const DecodingPool&) = delete;

    // How many tickets the writing thread may keep out (handed out and not yet waited for): a
    // few per thread, so that a thread that is done early finds more while the writing thread
    // waits for a slower one.
    static constexpr std::size_t TICKETS_PER_THREAD = 4;
    static std::size_t tickets_ahead(unsigned threads) { return TICKETS_PER_THREAD * threads; }
    std::size_t tickets_ahead() const { return tickets_ahead(decoders_); }

    // Hands a ticket to the threads, which take them in the order handed out. Tickets count up
    // from 0, and at most tickets_ahead() besides the long ones are out at once.
    void submit(std::size_t ticket);
    // Waits until the work of the ticket is done, meanwhile doing the work of the queued
    // tickets, this one's too when no thread has taken it yet; its results are then the caller's.
    void wait(std::size_t ticket);

private:
    // Ends the threads: the queued tickets are dropped and each thread is joined.
    void stop_threads();
    void run();
    // Takes the queued ticket at `at` and does its work on this thread, with `decoder`, made
    // here when there is none yet. Called and returns with `lock` held.
    void work_on(std::unique_lock<std::mutex>& lock, std::deque<std::size_t>::iterator at,
                 std::unique_ptr<MemberDecoder>& decoder, bool& decoder_made);

    Work work_;
    std::mutex mutex_;
    std::condition_variable ticket_ready_;
    std::condition_variable ticket_done_;
    std::deque<std::size_t> queue_;
    // Whether a ticket's work is done: by ticket for the long ones, then modulo the size.
    std::uint8_t& done(std::size_t ticket);
    std::vector<std::uint8_t> done_;
    std::size_t long_tickets_;
    // Wake-ups cost more than the work of a small member: a side is woken only when it sleeps.
    unsigned idle_threads_ = 0;
    bool writer_waiting_ = false;
    std::atomic<bool> stopping_{false};
    unsigned decoders_;
    // The writing thread's own decoder, made when it first decodes a ticket.
    std::unique_ptr<MemberDecoder> writer_decoder_;
    bool writer_decoder_made_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace larvo
