#include "platform/progress_line.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/messages.h"

namespace larvo {

namespace {

// The line first shows after about a second: a short run never flickers one.
constexpr std::int64_t DEFAULT_DELAY_NS = 1'000'000'000;
// Four redraws a second at most: enough to look alive, too few to cost anything.
constexpr std::int64_t REDRAW_INTERVAL_NS = 250'000'000;
constexpr std::size_t DEFAULT_WIDTH = 80;
// A carriage return and "erase to the end of the line".
constexpr std::string_view ERASE = "\r\033[K";

// The one line of the run. The terminal is shared by the line and all other output, and packing
// threads report their blocks too, so drawing, erasing and every other write take turns on
// `console`.
struct Shown {
    std::atomic<bool> active{false};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::int64_t> next_draw{0};
    // Until the first member is named there is nothing worth a line.
    std::atomic<bool> has_member{false};
    std::uint64_t total = 0;
    std::size_t width = DEFAULT_WIDTH;
    std::mutex console;
    std::string member;  // guarded by console
    bool drawn = false;  // guarded by console
};

Shown& shown() {
    static Shown instance;
    return instance;
}

// The coarse clock is read without a system call and is fine enough for a few redraws a second.
std::int64_t now_ns() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &time);
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// LARVO_PROGRESS_DELAY_MS sets the delay before the line first shows; it exists for the tests,
// which set it to 0 instead of running for a second.
std::int64_t first_delay_ns() {
    const char* text = std::getenv("LARVO_PROGRESS_DELAY_MS");
    if (text == nullptr || *text == '\0') return DEFAULT_DELAY_NS;
    char* end = nullptr;
    const long long milliseconds = std::strtoll(text, &end, 10);
    if (*end != '\0' || milliseconds < 0 || milliseconds > 3'600'000) return DEFAULT_DELAY_NS;
    return milliseconds * 1'000'000;
}

std::size_t terminal_width() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DEFAULT_WIDTH;
}

// A failed write to the terminal is ignored, as for every other console write.
void write_to_terminal(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// With the console held.
void erase_line(Shown& line) {
    if (!line.drawn) return;
    write_to_terminal(ERASE);
    line.drawn = false;
}

// Draws when a redraw is due; whichever thread finds it due first draws, the others go on.
void draw_when_due() {
    Shown& line = shown();
    if (!line.has_member.load(std::memory_order_relaxed)) return;
    const std::int64_t now = now_ns();
    std::int64_t due = line.next_draw.load(std::memory_order_relaxed);
    if (now < due) return;
    if (!line.next_draw.compare_exchange_strong(due, now + REDRAW_INTERVAL_NS)) return;
    const std::unique_lock<std::mutex> turn(line.console, std::try_to_lock);
    if (!turn.owns_lock() || !line.active.load()) return;
    std::string text = "\r";
    text += format_progress_line(line.done.load(), line.total, line.member, line.width);
    text += "\033[K";
    write_to_terminal(text);
    line.drawn = true;
}

}  // namespace

std::string format_progress_line(std::uint64_t done, std::uint64_t total, std::string_view member,
                                 std::size_t width) {
    if (done > total) done = total;  // reads ahead of the last member count towards nothing
    const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    std::string text = std::to_string(done) + " of " + std::to_string(total) + " bytes (" +
                       std::to_string(percent) + "%) " + printable(member);
    if (width > 0 && text.size() >= width) text.resize(width - 1);
    return text;
}

ProgressLine::ProgressLine(std::uint64_t total, bool quiet) {
    if (quiet || ::isatty(STDERR_FILENO) != 1) return;
    Shown& line = shown();
    const std::lock_guard<std::mutex> turn(line.console);
    line.total = total;
    line.width = terminal_width();
    line.member.clear();
    line.drawn = false;
    line.done.store(0);
    line.has_member.store(false);
    line.next_draw.store(now_ns() + first_delay_ns());
    line.active.store(true);
}

ProgressLine::~ProgressLine() {
    Shown& line = shown();
    if (!line.active.load()) return;
    const std::lock_guard<std::mutex> turn(line.console);
    line.active.store(false);
    erase_line(line);
}

void progress_member(std::string_view name) {
    Shown& line = shown();
    if (!line.active.load(std::memory_order_relaxed)) return;
    {
        const std::lock_guard<std::mutex> turn(line.console);
        line.member.assign(name);
    }
    line.has_member.store(true);
    draw_when_due();
}

void progress_add(std::uint64_t bytes) {
    Shown& line = shown();
    if (!line.active.load(std::memory_order_relaxed)) return;
    line.done.fetch_add(bytes, std::memory_order_relaxed);
    draw_when_due();
}

ConsoleTurn::ConsoleTurn() {
    Shown& line = shown();
    line.console.lock();
    erase_line(line);
}

ConsoleTurn::~ConsoleTurn() { shown().console.unlock(); }

}  // namespace larvo
