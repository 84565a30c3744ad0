#include "platform/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/dos_names.h"
#include "platform/progress_line.h"

namespace larvo {

namespace {

constexpr std::array<std::string_view, 12> MESSAGE_TABLE = {
    "Out of memory",        "Disk full",
    "Invalid archive file", "Incompatible version of archive file",
    "Unpacking file ",      "Archive file does not exist: ",
    "Warning: file ",       " has incorrect CRC",
    " not in archive",      "Error reading: ",
    "Error writing: ",      "Cannot open: ",
};

}  // namespace

std::string_view message_text(ErrorCode code) {
    return MESSAGE_TABLE[static_cast<std::size_t>(code)];
}

namespace {

int message_handle = STDOUT_FILENO;

// Set once a message could not be written: nothing more is tried, so that the run ends with the
// one report of the failure.
bool console_broken = false;

// A listing into a full disk or a closed pipe must not pass for success. The failure is told in
// one line on standard error, as other tools do, and the run ends through the usual unwinding, so
// that every temporary file is removed. When the messages already go to standard error there is
// nowhere left to tell it.
[[noreturn]] void console_failed(int error) {
    console_broken = true;
    if (message_handle != STDERR_FILENO) {
        std::string line(message_text(ErrorCode::write_error));
        line.append("standard output: ").append(std::strerror(error)).append("\n");
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    }
    throw ExitRequest{EXIT_FATAL};
}

}  // namespace

bool console_failed() { return console_broken; }

void hold_closed_standard_handles() {
    for (int handle : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(handle, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free handle is the closed one.
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != handle) ::close(held);
    }
}

void send_messages_to_error_stream(bool error_stream) {
    message_handle = error_stream ? STDERR_FILENO : STDOUT_FILENO;
}

void print_text(std::string_view text) {
    if (console_broken) return;
    // A progress line on the same terminal is erased first, so that no text runs into it.
    const ConsoleTurn turn;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(message_handle, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) console_failed(errno);
        if (written == 0) console_failed(ENOSPC);
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

bool messages_reach_terminal() { return ::isatty(message_handle) == 1; }

void fatal_error(std::string_view text) {
    // One write keeps the report whole; but the report of exhausted memory must not need memory
    // itself, and goes out in pieces when none is left.
    try {
        std::string frame;
        frame.reserve(text.size() + 9);
        frame.append("\nError: ").append(text).append("\n");
        print_text(frame);
    } catch (const std::bad_alloc&) {
        print_text("\nError: ");
        print_text(text);
        print_text("\n");
    }
    exit_failure();
}

void exit_failure() { throw ExitRequest{EXIT_FATAL}; }

void exit_with(int status) { throw ExitRequest{status}; }

namespace {

// C0 controls, DEL, and the C1 controls that 8-bit terminals obey.
bool is_control_byte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
}

// The length of the well-formed UTF-8 sequence at `text` that encodes no control character, or 0.
std::size_t printable_utf8_length(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return is_control_byte(lead) ? 0 : 1;
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates, code points past U+10FFFF and the C1 controls.
    static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
        (code >= 0x80 && code <= 0x9F)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string printable(std::string_view untrusted) {
    std::string shown;
    shown.reserve(untrusted.size());
    if (!locale_is_utf8()) {
        for (char c : untrusted)
            shown.push_back(is_control_byte(static_cast<unsigned char>(c)) ? '?' : c);
        return shown;
    }
    // A UTF-8 terminal shows well-formed characters; a control character, even when encoded, and
    // every byte that is not part of a well-formed sequence is shown as "?".
    while (!untrusted.empty()) {
        std::size_t length = printable_utf8_length(untrusted);
        if (length == 0) {
            shown.push_back('?');
            length = 1;
        } else {
            shown.append(untrusted.substr(0, length));
        }
        untrusted.remove_prefix(length);
    }
    return shown;
}

}  // namespace larvo
