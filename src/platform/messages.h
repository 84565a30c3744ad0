// Console output, the fixed table of archive messages and the one way the program fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace larvo {

// Index into the fixed message table; the numbers are part of the program's interface.
enum class ErrorCode : std::uint8_t {
    out_of_memory = 0,
    disk_full = 1,
    invalid_archive = 2,
    incompatible_version = 3,
    unpacking_file = 4,
    archive_missing = 5,
    warning_file = 6,
    bad_crc = 7,
    not_in_archive = 8,
    read_error = 9,
    write_error = 10,
    open_error = 11,
};

inline constexpr int EXIT_FATAL = 255;

// Thrown to end the run: the message is already on the screen, `status` is the exit status.
// Ending by unwinding (not by exit()) lets every open temporary file clean up after itself.
struct ExitRequest {
    int status;
};

std::string_view message_text(ErrorCode code);

// Writes the text to standard output at once, unbuffered. A write that fails (a full disk, a
// closed pipe or a closed standard output) ends the run with status 255 and one line on standard
// error, "Error writing: standard output: " and the system's reason; after that nothing more is
// printed.
void print_text(std::string_view text);

// Standard input, output and error that were closed when the run started are held by a handle
// open for reading only: a file the run opens can then never take their place (and receive the
// messages), and a message written there fails as it would have on the closed handle.
void hold_closed_standard_handles();

// Whether a message could not be written, so that the run is ending for that reason.
bool console_failed();

// From now on every message goes to standard error (standard output then carries a member's
// bytes), or again to standard output.
void send_messages_to_error_stream(bool error_stream);

// Whether the messages (standard output, or standard error with --stdout) go to a terminal.
bool messages_reach_terminal();

// Prints "\nError: ", the text and "\n", then ends the run with status 255.
[[noreturn]] void fatal_error(std::string_view text);

// Ends the run with status 255 without printing anything.
[[noreturn]] void exit_failure();

// Ends the run with the given status without printing anything.
[[noreturn]] void exit_with(int status);

// Names from an archive or from the disk are untrusted: control characters would let them drive
// the user's terminal, so they are shown as "?". On an 8-bit terminal those are the C0 and C1
// control bytes and DEL; on a UTF-8 terminal (by the user's locale) the control characters and
// every byte that is not part of a well-formed UTF-8 character.
std::string printable(std::string_view untrusted);

}  // namespace larvo
