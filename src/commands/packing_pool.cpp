#include "commands/packing_pool.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "commands/input_files.h"

namespace larvo {

// A thread's encoder and its two spills, kept from member to member.
struct PackingPool::Worker {
    EncoderState encoder;
    ThreadScratch items;
    ThreadScratch runs;
    bool usable = false;
};

PackingPool::PackingPool(std::vector<PoolFile> files, unsigned threads)
    : thread_count_(threads),
      parse_pool_(threads),
      memory_budget_(MEMORY_BUDGET),
      spills_(threads) {
    jobs_.resize(files.size());
    sizes_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        jobs_[i].file = std::move(files[i]);
        struct stat status {};
        if (::stat(jobs_[i].file.name.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) < LARGE_MEMBER) {
            sizes_[i] = static_cast<std::uint64_t>(status.st_size);
            order_.push_back(i);
        } else {
            // A name that is missing or no plain file is the writing thread's at once: it may
            // have to end the run there, and must not wait for the others to be packed first.
            // So is a large file.
            jobs_[i].ready = true;
        }
    }
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return sizes_[a] > sizes_[b]; });
    left_behind_.assign(order_.size(), 0);
    for (std::size_t i = order_.size(); i-- > 1;) {
        left_behind_[i - 1] = left_behind_[i] + sizes_[order_[i]];
    }
    threads_.reserve(threads);
    try {
        for (unsigned t = 0; t < threads; ++t) {
            threads_.emplace_back([this, t] { work(spills_[t]); });
        }
    } catch (const std::system_error&) {
        // No thread to be had: the system runs out of memory. The threads made end first, and
        // the run ends as it does when memory runs out (no new exception is made: none may be
        // had), never with a thread left running.
        stopping_ = true;
        for (std::thread& thread : threads_) thread.join();
        throw;
    }
}

PackingPool::~PackingPool() {
    stopping_ = true;
    for (std::thread& thread : threads_) thread.join();
}

bool PackingPool::wait_until_opened(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    member_ready_.wait(lock, [&] { return jobs_[index].opened || jobs_[index].ready; });
    return jobs_[index].opened;
}

void PackingPool::mark_opened(Job& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job.opened = true;
    }
    member_ready_.notify_all();
}

PackedMember& PackingPool::take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    member_ready_.wait(lock, [&] { return jobs_[index].ready; });
    return jobs_[index].member;
}

void PackingPool::release(std::size_t index) { jobs_[index].member.stream.clear(); }

void PackingPool::work(SpillFile& spill) {
    // A thread that runs out of memory must not end the process: it leaves its members to the
    // writing thread, which packs them itself or reports the lack of memory.
    std::optional<Worker> worker;
    try {
        worker.emplace();
        worker->usable = worker->items.open() && worker->runs.open();
        worker->encoder.item_spill = &worker->items;
        worker->encoder.run_spill = &worker->runs;
    } catch (const std::bad_alloc&) {
        worker.reset();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_ && next_ < order_.size()) {
        const std::size_t step = next_++;
        Job& job = jobs_[order_[step]];
        // The split parse costs more work in all than a member on one thread; it pays where
        // the member is at least a thread's share of all that is still to start, so that the
        // other threads would likely run out of members before it is done.
        const bool split = sizes_[order_[step]] * thread_count_ >= left_behind_[step];
        lock.unlock();
        job.member.stream.bind(memory_budget_, spill);
        if (worker && worker->usable) {
            try {
                pack(job, *worker, split);
            } catch (const std::bad_alloc&) {
                // The encoder may be left half way: no further member on this thread.
                job.member.stream.clear();
                worker->usable = false;
            }
        }
        lock.lock();
        job.ready = true;
        member_ready_.notify_all();
    }
}

void PackingPool::pack(Job& job, Worker& worker, bool split) {
    PackingInput opened = open_packing_input(job.file.name, job.file.expected);
    // What is no plain file is the writing thread's, which passes it over or reports it; so is a
    // file that has grown large since it was dealt out, and one that tells no size (a file of
    // the kernel's, which only the writing thread reads up to the member limit).
    if (opened.found != PackingInput::Found::regular || !opened.size_known ||
        opened.size >= LARGE_MEMBER) {
        return;
    }
    const FileHandle& file = opened.file;
    mark_opened(job);
    ThreadFileInput whole_file(file.get(), stopping_);
    // Read to the size at the open, however the file grows meanwhile.
    CappedInput input(whole_file, opened.read_limit, false);
    ByteSource source;
    source.input = &input;
    struct stat status {};
    PackedMember& member = job.member;
    ByteSink sink;
    sink.output = &member.stream;
    Crc32 crc;
    EncodeOptions options;
    options.pool = split ? &parse_pool_ : nullptr;
    const CompressResult result = compress_member(source, sink, crc, worker.encoder, options);
    if (!result.ok || sink_write_pending(sink) != StreamStatus::stream_ok ||
        ::fstat(file.get(), &status) != 0) {
        member.stream.clear();
        return;
    }
    member.result = result;
    member.crc = crc_take(crc);
    member.mod_time = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    member.packed = true;
}

}  // namespace larvo
