/*
 * Writes message text unbuffered to standard output and ends a run by throwing ExitRequest.
 * run_larvo catches that and returns its status, so the stack unwinds and destructors run first.
 */
#include "front/messages.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace larvo {

namespace {

// Indexed by the numeric value of ErrorCode, so both must keep the same order.
constexpr std::array<std::string_view, 12> MESSAGE_TABLE = {
    "Out of memory",
    "Disk full",
    "Invalid archive file",
    "Incompatible version of archive file",
    "Unpacking file ",
    "Archive file does not exist: ",
    "Warning: file ",
    " has incorrect CRC",
    " not in archive",
    "Error reading: ",
    "Error writing: ",
    "Cannot open: ",
};

}  // namespace

std::string_view message_text(ErrorCode code) {
    return MESSAGE_TABLE[static_cast<std::size_t>(code)];
}

void print_text(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void fatal_error(std::string_view text) {
    std::string frame;
    // 9 is the eight characters of "\nError: " plus the closing newline.
    frame.reserve(text.size() + 9);
    frame.append("\nError: ").append(text).append("\n");
    print_text(frame);
    exit_failure();
}

void exit_failure() { throw ExitRequest{EXIT_FATAL}; }

void exit_with(int status) { throw ExitRequest{status}; }

std::string printable(std::string_view untrusted) {
    std::string shown(untrusted);
    for (char& c : shown) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and turn
        // into '?'.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace larvo
