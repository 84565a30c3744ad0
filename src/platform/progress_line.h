// The progress line of a long pack, unpack or test: one line on standard error that tells the
// bytes done of the total and the member at hand, redrawn a few times a second and erased at the
// end. It appears only when standard error is a terminal, never with -q, and only once the run
// has lasted about a second, so that short runs and everything redirected stay as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace larvo {

// The line's text for `width` columns: "DONE of TOTAL bytes (P%) MEMBER", cut to width - 1
// characters, so that it never wraps and a carriage return always reaches its start. `done` is
// shown as at most `total`.
std::string format_progress_line(std::uint64_t done, std::uint64_t total, std::string_view member,
                                 std::size_t width);

// Shows the line for as long as it lives: a run of `total` bytes. Quiet runs, and runs whose
// standard error is not a terminal, show nothing. One at a time.
class ProgressLine {
public:
    ProgressLine(std::uint64_t total, bool quiet);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
};

// The member now being worked on; called at member boundaries.
void progress_member(std::string_view name);

// `bytes` more are done; called once per block read, from any thread. Cheap when no line is
// shown, and without a system call unless a redraw is due.
void progress_add(std::uint64_t bytes);

// Held while other output goes to the terminal: the line is erased first, and is not redrawn
// until the output is written (it comes back at the next redraw).
class ConsoleTurn {
public:
    ConsoleTurn();
    ~ConsoleTurn();
    ConsoleTurn(const ConsoleTurn&) = delete;
    ConsoleTurn& operator=(const ConsoleTurn&) = delete;
};

}  // namespace larvo
