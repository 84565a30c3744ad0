#include "front/name_list.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_access.h"
#include "platform/messages.h"

namespace larvo {

namespace {

constexpr char CARRIAGE_RETURN = '\r';
constexpr char LINE_FEED = '\n';
constexpr char CTRL_Z = '\x1A';

// Reads a directive file the way a DOS text stream does: a carriage return is dropped and the
// character after it is taken as it is (so CR LF reads as LF), and Ctrl-Z ends the file. A read
// that fails counts as the end of the file.
class TextReader {
public:
    explicit TextReader(int handle) : handle_(handle) {}

    // The next character, or false once the file has ended.
    bool next(char& c) {
        if (ended_) return false;
        if (!next_raw(c)) return end();
        if (c == CARRIAGE_RETURN) return next_raw(c) ? true : end();
        if (c == CTRL_Z) return end();
        return true;
    }

private:
    bool next_raw(char& c) {
        if (position_ == filled_) {
            ssize_t got;
            do {
                got = ::read(handle_, buffer_, sizeof buffer_);
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return false;
            position_ = 0;
            filled_ = static_cast<std::size_t>(got);
        }
        c = buffer_[position_++];
        return true;
    }

    bool end() {
        ended_ = true;
        return false;
    }

    int handle_;
    char buffer_[4096];
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

}  // namespace

NameList build_name_list(const std::vector<std::string>& arguments) {
    NameList list;
    for (const auto& argument : arguments) {
        if (!argument.empty() && argument[0] == '@') {
            read_directive_file(list, argument.substr(1));
        } else {
            append_name(list, argument);
        }
    }
    return list;
}

void append_name(NameList& list, std::string_view text) {
    std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) {
        list.push_back(NameEntry{std::string(text), std::nullopt});
    } else {
        list.push_back(NameEntry{std::string(text.substr(0, semicolon)),
                                 std::string(text.substr(semicolon + 1))});
    }
}

void read_directive_file(NameList& list, const std::string& file_name) {
    FileHandle file(open_input_file(file_name));
    TextReader reader(file.get());
    std::string line;
    for (;;) {
        // Take characters up to and including the line feed, but no more than the line limit.
        // Meeting the end of the file here drops the line: a last line without its line end
        // is not used.
        line.clear();
        char c = 0;
        while (line.size() < DIRECTIVE_LINE_LIMIT && (line.empty() || line.back() != LINE_FEED)) {
            if (!reader.next(c)) return;
            line.push_back(c);
        }
        // A line whose line feed did not fit is refused, and so is one with a NUL byte before
        // its line feed: the line ends at the first NUL, so its line feed is never found.
        std::size_t end = line.find_first_of(std::string_view("\n\0", 2));
        if (end == std::string::npos || line[end] != LINE_FEED) {
            fatal_error("invalid line in directive file\n");
        }
        line.resize(end);
        if (!line.empty()) append_name(list, line);
    }
}

}  // namespace larvo
