#include "codec/split_parse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>

namespace larvo {

namespace {

constexpr std::size_t HISTORY = WINDOW_SIZE;   // positions a block's copy keeps before its first
constexpr std::size_t AHEAD = LOOKAHEAD_SIZE;  // and behind its last
// Bytes behind those, never used, so that the groups can read whole words up to the end.
constexpr std::size_t WORD_SLACK = 8;
// The node that leaves the tree at step x is position x - LEAVING: the one whose window byte the
// byte read at step x replaces.
constexpr std::uint64_t LEAVING = WINDOW_START + 1;
// Work units besides the walk's nodes, so that many cheap operations count too.
constexpr std::uint64_t INSERT_COST = 4;
constexpr std::uint64_t DELETE_COST = 2;
// Steps whose operations a thread lists before it carries them out.
constexpr std::size_t EVENT_CHUNK = 1024;

unsigned ring_index(std::uint64_t position) {
    return static_cast<unsigned>((position + WINDOW_START) & WINDOW_MASK);
}

// The block the threads work on.
struct BlockJob {
    const std::uint8_t* bytes = nullptr;  // position `begin`; HISTORY before, AHEAD after `end`
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    const std::uint8_t* owner = nullptr;  // the group of each first byte
    const std::uint8_t* order = nullptr;  // the groups, heaviest first: the order they are taken
    unsigned slot = 0;
};

// A set of first bytes with its own copy of the match finder, whose trees are current for those
// bytes (and stale or empty for the others, which it never touches). Any thread can take a group
// for a block; a group's blocks run one after another.
struct Group {
    MatchFinder finder;
    std::array<std::uint64_t, 256> work{};
    std::vector<std::uint32_t> matches[2];
    std::array<std::uint32_t, 2 * EVENT_CHUNK> events;
    // The positions below this one have their bytes in the finder's window.
    std::uint64_t filled = 0;
    // How long its last block took, and whether on the calling thread.
    double seconds = 0;
    bool by_caller = false;
};

// Copies `count` bytes to the window from `index` on, without passing its end, and to the mirror
// behind the window where they land on the indices it repeats, as store_window_byte does.
void copy_into_window(std::uint8_t* window, unsigned index, const std::uint8_t* bytes,
                      unsigned count) {
    std::memcpy(window + index, bytes, count);
    if (index < LOOKAHEAD_SIZE - 1) {
        const unsigned mirrored = std::min<unsigned>(count, LOOKAHEAD_SIZE - 1 - index);
        std::memcpy(window + WINDOW_SIZE + index, bytes, mirrored);
    }
}

// Brings the group's window up to the bytes of position `last`, as the single parse's ring
// holds them when it reaches the step `last` - 59: the group's walks then read their strings
// from the window, as insert_node does on one thread. Reading them from the block's straight
// copy instead needs a modular distance on every step of the walk, which made the walks about
// 10 % slower. Only the last 4096 positions matter; the block's copy holds 4096 of history.
void fill_window(Group& group, const BlockJob& job, std::uint64_t last) {
    std::uint64_t from = group.filled;
    if (last + 1 - from > WINDOW_SIZE) from = last + 1 - WINDOW_SIZE;
    std::uint8_t* const window = group.finder.window.data();
    const std::uint8_t* bytes = job.bytes + static_cast<std::ptrdiff_t>(from - job.begin);
    const auto count = static_cast<unsigned>(last + 1 - from);
    unsigned index = ring_index(from);
    // Between two insertions of a group there are mostly a few bytes: those go in as one word,
    // merged into the word the window holds there, as long as they stay clear of the window's
    // end and of the indices the mirror repeats. Bytes beyond `last` must not go in: they would
    // overwrite the oldest strings still in the trees.
    if (count == 0) return;  // the input's first position: its bytes are in already
    if (count <= 8 && index >= LOOKAHEAD_SIZE - 1 && index <= WINDOW_SIZE - 8) {
        std::uint64_t fresh;
        std::uint64_t held;
        std::memcpy(&fresh, bytes, sizeof fresh);  // the block's copy has 8 bytes of slack
        std::memcpy(&held, window + index, sizeof held);
        // The first `count` bytes in memory (the codec takes the machine as little-endian).
        const std::uint64_t mask = ~std::uint64_t{0} >> (64 - 8 * count);
        const std::uint64_t merged = (fresh & mask) | (held & ~mask);
        std::memcpy(window + index, &merged, sizeof merged);
        group.filled = last + 1;
        return;
    }
    // Otherwise in at most two runs, split at the window's end (a group that owns few bytes
    // comes by rarely, with many).
    const unsigned first_run = std::min<unsigned>(count, WINDOW_SIZE - index);
    copy_into_window(window, index, bytes, first_run);
    copy_into_window(window, 0, bytes + first_run, count - first_run);
    group.filled = last + 1;
}

// Carries out the steps of the block that touch the group's trees, in the order of the single
// parse, and notes the match of each of its positions.
void run_group(Group& group, unsigned index, const BlockJob& job) {
    bool own[256];
    for (unsigned b = 0; b < 256; ++b) own[b] = job.owner[b] == index;
    group.work.fill(0);
    MatchFinder& finder = group.finder;
    std::uint32_t* const matches = group.matches[job.slot].data();
    auto insert = [&](std::uint64_t position, const std::uint8_t* key) {
        fill_window(group, job, position + LOOKAHEAD_SIZE - 1);
        const unsigned steps = insert_node_counted(finder, ring_index(position));
        matches[position - job.begin] = finder.match_length | finder.match_position << 8;
        group.work[key[0]] += steps + INSERT_COST;
    };

    std::uint64_t position = job.begin;
    if (position == 0) {
        // The window as the single parse lays it out: the spaces, the input's first 60 bytes
        // and a mirror that holds zeros until the input reaches it.
        reset_window(finder);
        std::copy_n(job.bytes, LOOKAHEAD_SIZE, finder.window.begin() + WINDOW_START);
        group.filled = LOOKAHEAD_SIZE;
        // The 60 positions before the input, all spaces, go first, from the nearest back.
        if (own[WINDOW_FILL]) {
            for (unsigned i = 1; i <= LOOKAHEAD_SIZE; ++i) insert_node(finder, WINDOW_START - i);
        }
        if (own[job.bytes[0]]) insert(0, job.bytes);
        ++position;
    }
    // Whether a step touches the group's trees is a coin toss per position in most inputs, so
    // the steps are first listed without a branch (a deletion before the insertion of its step,
    // as in the single parse), then carried out.
    std::uint32_t* const events = group.events.data();
    while (position < job.end) {
        const std::uint64_t chunk_end = std::min<std::uint64_t>(job.end, position + EVENT_CHUNK);
        const std::uint8_t* const chunk = job.bytes + (position - job.begin);
        const auto steps = static_cast<std::uint32_t>(chunk_end - position);
        std::size_t count = 0;
        for (std::uint32_t k = 0; k < steps; ++k) {
            events[count] = k << 1;
            count += own[*(chunk + k - LEAVING)];
            events[count] = k << 1 | 1;
            count += own[chunk[k]];
        }
        for (std::size_t e = 0; e < count; ++e) {
            const std::uint32_t k = events[e] >> 1;
            const std::uint64_t step = position + k;
            if (events[e] & 1) {
                insert(step, chunk + k);
            } else {
                // The node that leaves goes under its own first byte, before the step's insertion.
                delete_node(finder, static_cast<unsigned>((step - 1) & WINDOW_MASK));
                group.work[*(chunk + k - LEAVING)] += DELETE_COST;
            }
        }
        position = chunk_end;
    }
}

// Hands tree `byte` from one copy of the match finder to another. The giver forgets the nodes
// (no parent), so that it never takes them for its own if the byte comes back to it later.
void move_tree(MatchFinder& from, MatchFinder& to, unsigned byte) {
    const std::size_t root = TREE_ROOT_BASE + byte;
    to.nodes[root].child[RIGHT] = from.nodes[root].child[RIGHT];
    std::uint16_t stack[WINDOW_SIZE + 1];
    std::size_t depth = 0;
    stack[depth++] = from.nodes[root].child[RIGHT];
    while (depth > 0) {
        const std::uint16_t node = stack[--depth];
        if (node == TREE_NIL) continue;
        to.nodes[node] = from.nodes[node];
        to.parent[node] = from.parent[node];
        from.parent[node] = TREE_NIL;
        stack[depth++] = from.nodes[node].child[LEFT];
        stack[depth++] = from.nodes[node].child[RIGHT];
    }
    from.nodes[root].child[RIGHT] = TREE_NIL;
}

}  // namespace

struct ParsePool::Impl {
    Impl(unsigned thread_count, SplitTuning tuning_) : tuning(tuning_) {
        tuning.min_input = std::max(tuning.min_input, SPLIT_MIN_INPUT);
        // The first block must reach min_input, to tell a short input before the threads start.
        tuning.block_positions = std::max(tuning.block_positions, tuning.min_input);
        if (thread_count < 2) return;
        const unsigned group_count =
            std::min(thread_count * std::max(tuning.groups_per_thread, 1u), 256u);
        for (unsigned g = 0; g < group_count; ++g) {
            groups.push_back(std::make_unique<Group>());
            groups.back()->finder.walk_choice = tuning.walk;
            groups.back()->finder.walk_switch_every = tuning.walk_switch_every;
            for (auto& matches : groups.back()->matches) matches.resize(tuning.block_positions);
        }
        try {
            for (unsigned t = 1; t < thread_count; ++t) threads.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the system runs out of memory. The threads made end first,
            // and the failure goes on to the caller, which reports it as a want of memory.
            stop_threads();
            throw;
        }
    }

    ~Impl() { stop_threads(); }

    void stop_threads() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        work_ready.notify_all();
        for (std::thread& thread : threads) thread.join();
    }

    // Takes the groups of each block, heaviest first, until none is left. The job stays put
    // while any group of it runs: the caller changes it only once all are done.
    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        std::uint64_t seen = 0;
        for (;;) {
            work_ready.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            if (const std::function<void()>* task = job_task) {
                lock.unlock();
                (*task)();
                lock.lock();
                if (--remaining == 0) work_done.notify_one();
            } else {
                run_groups(lock, false);
            }
        }
    }

    // Runs the block's groups that no thread has taken yet, under `lock` between them, timing
    // them for the balancing.
    void run_groups(std::unique_lock<std::mutex>& lock, bool calling_thread) {
        while (next_group < groups.size()) {
            const unsigned g = job.order[next_group++];
            lock.unlock();
            const auto started = std::chrono::steady_clock::now();
            run_group(*groups[g], g, job);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            lock.lock();
            groups[g]->seconds = took.count();
            groups[g]->by_caller = calling_thread;
            if (--remaining == 0) work_done.notify_one();
        }
    }

    SplitTuning tuning;
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<std::thread> threads;  // the pool's own: one fewer than the threads at work
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable work_done;
    BlockJob job;
    // Instead of a block: what each of the pool's threads runs (run_beside).
    const std::function<void()>* job_task = nullptr;
    std::uint64_t generation = 0;
    std::size_t next_group = 0;
    std::size_t remaining = 0;
    bool stopping = false;
    std::atomic<bool> busy{false};
    std::atomic<std::uint64_t> members_split{0};
    std::atomic<std::uint64_t> blocks{0};
    std::atomic<std::uint64_t> trees_moved{0};
    std::atomic<std::uint64_t> shared_runs{0};
};

ParsePool::ParsePool(unsigned threads, SplitTuning tuning)
    : impl_(std::make_unique<Impl>(threads, tuning)) {}

ParsePool::~ParsePool() = default;

unsigned ParsePool::threads() const {
    return impl_->threads.empty() ? 1 : static_cast<unsigned>(impl_->threads.size()) + 1;
}

ParseStats ParsePool::stats() const {
    return ParseStats{impl_->members_split.load(), impl_->blocks.load(), impl_->trees_moved.load(),
                      impl_->shared_runs.load()};
}

const SplitTuning& ParsePool::tuning() const { return impl_->tuning; }

bool ParsePool::run_beside(const std::function<void()>& helper, const std::function<void()>& own) {
    Impl& impl = *impl_;
    if (impl.threads.empty() || impl.busy.exchange(true)) return false;
    ++impl.shared_runs;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.job_task = &helper;
        impl.remaining = impl.threads.size();
        ++impl.generation;
    }
    impl.work_ready.notify_all();
    // The helpers hold references into the caller's frame: they must be done before it unwinds.
    std::exception_ptr failure;
    try {
        own();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::unique_lock<std::mutex> lock(impl.mutex);
        impl.work_done.wait(lock, [&] { return impl.remaining == 0; });
        impl.job_task = nullptr;
    }
    impl.busy.store(false);
    if (failure) std::rethrow_exception(failure);
    return true;
}

SplitParse::SplitParse(ParsePool& pool, ByteSource& source) : source_(source) {
    ParsePool::Impl& impl = *pool.impl_;
    if (impl.threads.empty() || impl.busy.exchange(true)) return;
    pool_ = &impl;
    block_ = impl.tuning.block_positions;
}

SplitParse::~SplitParse() {
    if (pool_ == nullptr) return;
    if (in_flight_) wait();
    pool_->busy.store(false);
}

SplitParse::Start SplitParse::start() {
    if (pool_ == nullptr) return Start::busy;
    // A short first block: its bytes are dealt out by counts alone, before any work is measured.
    const std::size_t first = std::min(block_, std::max(pool_->tuning.min_input, block_ / 8));
    if (!prepare(slots_[0], 0, first, nullptr)) return Start::failed;
    if (ended_ && read_ < pool_->tuning.min_input) {
        pool_->busy.store(false);
        pool_ = nullptr;
        return Start::whole;
    }
    ++pool_->members_split;
    for (auto& group : pool_->groups) init_tree(group->finder);
    cost_.fill(0);
    mean_cost_ = 16;
    owner_.fill(0);
    dealt_ = false;
    slots_[0].counts[WINDOW_FILL] += LOOKAHEAD_SIZE;  // the initial space nodes
    deal_bytes(slots_[0]);
    release(0);
    return Start::split;
}

const std::uint8_t* SplitParse::whole_bytes() const { return slots_[0].bytes.data() + HISTORY; }

std::size_t SplitParse::whole_size() const { return static_cast<std::size_t>(read_); }

// Fills a slot for the block from `begin`: the history and the bytes ahead that the previous
// block already holds, then fresh input. False when there is no such block (or reading failed).
bool SplitParse::prepare(Slot& slot, std::uint64_t begin, std::size_t length,
                         const Slot* previous) {
    if (ended_ && begin >= read_) return false;
    slot.bytes.resize(HISTORY + block_ + AHEAD + WORD_SLACK);
    std::uint8_t* const base = slot.bytes.data() + HISTORY;  // position `begin`
    if (previous == nullptr) {
        std::memset(slot.bytes.data(), WINDOW_FILL, HISTORY);
    } else {
        // The previous block ends at `begin` and holds its history and 60 positions beyond it.
        const std::uint8_t* from = previous->bytes.data() + HISTORY + (begin - previous->begin);
        std::memcpy(slot.bytes.data(), from - HISTORY, HISTORY + AHEAD);
    }
    if (!ended_) {
        const std::uint64_t want = begin + length + AHEAD;
        if (read_ < want) {
            const std::size_t count = static_cast<std::size_t>(want - read_);
            const std::size_t got = source_read(source_, base + (read_ - begin), count);
            read_ += got;
            if (got < count) {
                if (source_.status == StreamStatus::stream_failed) {
                    failed_ = true;
                    return false;
                }
                ended_ = true;
            }
        }
    }
    slot.begin = begin;
    slot.end = ended_ ? std::min<std::uint64_t>(begin + length, read_) : begin + length;
    // Behind the input the ring keeps what it held there: the byte 4096 positions earlier, or
    // the initial space where there was none.
    if (ended_) {
        const std::uint8_t* const earlier = slot.bytes.data();  // 4096 positions before `base`
        for (std::uint64_t x = std::max(read_, begin); x < slot.end + AHEAD; ++x) {
            base[x - begin] = x >= WINDOW_SIZE ? earlier[x - begin] : WINDOW_FILL;
        }
    }
    slot.counts.fill(0);
    for (std::uint64_t x = begin; x < slot.end; ++x) ++slot.counts[base[x - begin]];
    return true;
}

void SplitParse::release(unsigned slot_index) {
    Slot& slot = slots_[slot_index];
    slot.owner = owner_;
    slot.matches.clear();
    for (auto& group : pool_->groups) slot.matches.push_back(group->matches[slot_index].data());
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        BlockJob& job = pool_->job;
        job.bytes = slot.bytes.data() + HISTORY;
        job.begin = slot.begin;
        job.end = slot.end;
        job.owner = slot.owner.data();
        job.order = order_.data();
        job.slot = slot_index;
        pool_->next_group = 0;
        pool_->remaining = pool_->groups.size();
        ++pool_->generation;
    }
    pool_->work_ready.notify_all();
    released_at_ = std::chrono::steady_clock::now();
    in_flight_ = true;
    flight_slot_ = slot_index;
    ++pool_->blocks;
}

void SplitParse::wait() {
    const std::chrono::duration<double> lead = std::chrono::steady_clock::now() - released_at_;
    lead_seconds_ = lead.count();
    std::unique_lock<std::mutex> lock(pool_->mutex);
    // The calling thread is one of the threads that take the groups: it takes those left when
    // it comes, after the walk of the items and the reading of the next block.
    pool_->run_groups(lock, true);
    pool_->work_done.wait(lock, [&] { return pool_->remaining == 0; });
    in_flight_ = false;
}

// Learns from the block just done what an insertion under each first byte costs: the walks of a
// tree grow and shrink with how repetitive its strings are, so the cost is the mean of the last
// measure and the ones before it, and a byte not seen yet is taken at the block's mean.
void SplitParse::learn_costs(const Slot& slot, const std::array<std::uint64_t, 256>& work) {
    std::uint64_t total_work = 0;
    std::uint64_t total_count = 0;
    for (unsigned b = 0; b < 256; ++b) {
        total_work += work[b];
        total_count += slot.counts[b];
        if (slot.counts[b] == 0) continue;
        const std::uint64_t measured = 16 * work[b] / slot.counts[b] + 1;
        cost_[b] = cost_[b] == 0 ? measured : (cost_[b] + measured) / 2;
    }
    if (total_count > 0) mean_cost_ = 16 * total_work / total_count + 1;
}

// Learns from the block just done how to share the next one. The pool's threads take their
// groups as soon as a block is released; the calling thread joins late, as it walks the items of
// the block before and reads the next one, and takes the last group. The threads may also run at
// different speeds (the processors of a virtual machine often do). So the calling thread's share
// is what it can do in the time the others need for the rest, after its lead; the other groups
// share the rest evenly. Speeds and lead are the means of the last measure and the ones before
// it; a thread that ran no group in the block keeps its speed.
void SplitParse::learn_shares(std::uint64_t total_work) {
    const std::size_t groups = pool_->groups.size();
    double caller_work = 0;
    double caller_seconds = 0;
    double pool_work = 0;
    double pool_seconds = 0;
    for (const auto& group : pool_->groups) {
        const auto work = static_cast<double>(
            std::accumulate(group->work.begin(), group->work.end(), std::uint64_t{0}));
        (group->by_caller ? caller_work : pool_work) += work;
        (group->by_caller ? caller_seconds : pool_seconds) += group->seconds;
    }
    auto learn = [](double& mean, double measured) {
        mean = mean == 0 ? measured : (mean + measured) / 2;
    };
    if (caller_seconds > 0 && caller_work > 0) learn(caller_rate_, caller_work / caller_seconds);
    if (pool_seconds > 0 && pool_work > 0) learn(pool_rate_, pool_work / pool_seconds);
    caller_share_ = 0;
    if (groups < 2 || caller_rate_ == 0 || pool_rate_ == 0 || total_work == 0) return;
    // Work done by the pool's threads together per second, on the first groups.
    const double others_rate = pool_rate_ * static_cast<double>(pool_->threads.size());
    const auto total = static_cast<double>(total_work);
    // The calling thread ends with the others when its lead plus the time of its group equals
    // the time of theirs: lead + last / caller_rate = (total - last) / others_rate.
    const double last =
        (total / others_rate - lead_seconds_) / (1 / caller_rate_ + 1 / others_rate);
    // Never an empty group (it would take no bytes), never more than half of the block.
    caller_share_ = std::clamp(last / total, 0.02, 0.5);
}

// Deals the first bytes out to the groups by the work foreseen in the block: its count of each
// first byte, which the calling thread knows before the threads start, times that byte's
// learned cost. A block whose content changes (a spreadsheet's text cells, then its zeros) is
// then balanced by what it holds, not by what the block before it held. Each group is to get
// work in proportion to its share: the first time, while the trees are empty, every byte goes,
// heaviest first, to the group that stays least loaded for its share. After that a byte moves,
// taking its tree along, only from the group most loaded for its share to the least loaded one,
// and only while that narrows a gap of more than 2 % of the work. The pool's threads then take
// their groups heaviest first, so that the last ones to start are the short ones; the calling
// thread's group comes last.
void SplitParse::deal_bytes(const Slot& slot) {
    for (unsigned b = 0; b < 256; ++b) {
        weight_[b] = slot.counts[b] * (cost_[b] != 0 ? cost_[b] : mean_cost_);
    }
    const std::size_t groups = pool_->groups.size();
    std::vector<std::uint64_t> load(groups, 0);
    for (unsigned b = 0; b < 256; ++b) load[owner_[b]] += weight_[b];
    // The calling thread takes the group that holds the least of the block already: where one
    // tree outweighs a thread's share, a pool thread, which starts at once, has it.
    const auto caller_group =
        static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    std::vector<double> shares(groups, 1.0);
    if (caller_share_ > 0) {
        std::fill(shares.begin(), shares.end(), (1 - caller_share_) / (groups - 1));
        shares[caller_group] = caller_share_;
    }
    std::fill(load.begin(), load.end(), 0);
    auto move = [&](unsigned b, std::size_t to) {
        move_tree(pool_->groups[owner_[b]]->finder, pool_->groups[to]->finder, b);
        owner_[b] = static_cast<std::uint8_t>(to);
        ++pool_->trees_moved;
    };
    // The load of a group for its share, with `extra` more work.
    auto relative = [&](std::size_t g, std::uint64_t extra = 0) {
        return static_cast<double>(load[g] + extra) / shares[g];
    };
    auto least_loaded = [&](std::uint64_t extra) {
        std::size_t best = 0;
        for (std::size_t g = 1; g < groups; ++g) {
            if (relative(g, extra) < relative(best, extra)) best = g;
        }
        return best;
    };
    if (!dealt_) {
        dealt_ = true;
        std::array<std::uint16_t, 256> bytes;
        std::iota(bytes.begin(), bytes.end(), std::uint16_t{0});
        std::stable_sort(bytes.begin(), bytes.end(),
                         [&](std::uint16_t a, std::uint16_t b) { return weight_[a] > weight_[b]; });
        for (std::uint16_t b : bytes) {
            const std::size_t to = least_loaded(weight_[b]);
            load[to] += weight_[b];
            if (owner_[b] != to) move(b, to);
        }
    } else {
        std::uint64_t total = 0;
        for (unsigned b = 0; b < 256; ++b) {
            load[owner_[b]] += weight_[b];
            total += weight_[b];
        }
        // Every move narrows the gap between two groups; the bound only guards the loop.
        for (unsigned moves = 0; moves < 1024; ++moves) {
            std::size_t from = 0;
            std::size_t to = 0;
            for (std::size_t g = 1; g < groups; ++g) {
                if (relative(g) > relative(from)) from = g;
                if (relative(g) < relative(to)) to = g;
            }
            // The work that, moved from `from` to `to`, would even them out for their shares.
            const double even = (static_cast<double>(load[from]) * shares[to] -
                                 static_cast<double>(load[to]) * shares[from]) /
                                (shares[from] + shares[to]);
            if (even * 100 <= static_cast<double>(total)) break;
            // The byte whose weight comes nearest to that narrows the gap most.
            unsigned best = 256;
            double best_left = even;
            for (unsigned b = 0; b < 256; ++b) {
                if (owner_[b] != from || weight_[b] == 0) continue;
                const double left = std::abs(static_cast<double>(weight_[b]) - even);
                if (left < best_left) {
                    best_left = left;
                    best = b;
                }
            }
            if (best == 256) break;
            load[from] -= weight_[best];
            load[to] += weight_[best];
            move(best, to);
        }
    }
    // The calling thread's group last, the others heaviest first.
    order_.resize(groups);
    std::iota(order_.begin(), order_.end(), std::uint8_t{0});
    std::swap(order_[caller_group], order_.back());
    std::stable_sort(order_.begin(), order_.end() - 1,
                     [&](std::uint8_t a, std::uint8_t b) { return load[a] > load[b]; });
}

const SplitBlock* SplitParse::next_block() {
    if (pool_ == nullptr || !in_flight_) return nullptr;
    // The next block's input is read while the threads still work on this one: its slot held
    // the block the caller has just walked.
    const unsigned done = flight_slot_;
    const unsigned other = 1 - done;
    const bool more = !failed_ && prepare(slots_[other], slots_[done].end, block_, &slots_[done]);
    wait();
    std::array<std::uint64_t, 256> work{};
    for (auto& group : pool_->groups) {
        for (unsigned b = 0; b < 256; ++b) work[b] += group->work[b];
    }
    learn_costs(slots_[done], work);
    learn_shares(std::accumulate(work.begin(), work.end(), std::uint64_t{0}));
    // The threads go on with the next block while the caller walks this one.
    if (more) {
        deal_bytes(slots_[other]);
        release(other);
    }

    const Slot& slot = slots_[done];
    view_.begin = slot.begin;
    view_.end = slot.end;
    view_.known = read_;
    view_.bytes = slot.bytes.data() + HISTORY;
    view_.owner = slot.owner.data();
    view_.matches = slot.matches.data();
    return &view_;
}

}  // namespace larvo
