/*
 * Decides whether an unpacked member may replace an existing entry, going from the entry's status
 * to a question and its one-line answer. One AnswerInput has to serve successive questions,
 * because a byte read too far for one answer is kept there for the next.
 */
#include "commands/overwrite_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/member_output.h"
#include "platform/messages.h"

namespace larvo {

namespace {

constexpr int END_OF_INPUT = -1;

int next_byte(AnswerInput& input) {
    if (input.pending >= 0) {
        int byte = input.pending;
        input.pending = -1;
        return byte;
    }
    unsigned char byte = 0;
    for (;;) {
        ssize_t got = ::read(input.handle, &byte, 1);
        if (got == 1) return byte;
        // A signal that interrupts the read must not count as an answer; other errors end the
        // input.
        if (got < 0 && errno == EINTR) continue;
        return END_OF_INPUT;
    }
}

}  // namespace

std::string read_answer(AnswerInput& input) {
    std::string answer;
    // Nine characters stop the loop before the newline is read, so after "yyyyyyyyy" the next
    // answer is empty, which means no.
    while (answer.size() < ANSWER_LIMIT) {
        int byte = next_byte(input);
        if (byte == END_OF_INPUT || byte == '\n') break;
        if (byte == '\r') {
            int after = next_byte(input);
            if (after == '\n') break;
            // At end of input this stores -1, the same as nothing pending.
            input.pending = after;
        }
        answer.push_back(static_cast<char>(byte));
    }
    return answer;
}

bool ask_yes_no(AnswerInput& input, std::string_view question, std::string_view path) {
    // The policy comes before holds_archive, so "always" still says yes when the archive came from
    // standard input.
    if (input.policy == OverwriteAnswer::always) return true;
    if (input.policy == OverwriteAnswer::never) return false;
    std::string text(question);
    std::size_t slot = text.find("%s");
    if (slot != std::string::npos) text.replace(slot, 2, path);
    // print_text writes at once, so the question is on the screen before the answer is awaited.
    print_text(text);
    if (input.holds_archive) {
        print_text("n\n");
        return false;
    }
    std::string answer = read_answer(input);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

OverwriteChoice check_overwrite(const OutputTarget& target, std::string_view shown_path,
                                std::uint32_t mod_time, AnswerInput& input) {
    if (!target.existing) return OverwriteChoice::write;
    const struct stat& status = *target.existing;

    // larvo may run as root, which may write anything: the mode bits, not access(2), say
    // whether the file is read-only.
    if (!S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0) {
        if (!ask_yes_no(input, READ_ONLY_QUESTION, shown_path)) return OverwriteChoice::skip;
    }

    // A time before 1970 wraps: -1 becomes 4294967295 and counts as newer.
    auto existing = static_cast<std::uint32_t>(status.st_mtim.tv_sec);
    // Equal times skip even under "always".
    if (existing == mod_time) return OverwriteChoice::skip;
    if (existing > mod_time) {
        return ask_yes_no(input, NEWER_QUESTION, shown_path) ? OverwriteChoice::write
                                                             : OverwriteChoice::skip;
    }
    return OverwriteChoice::write;
}

}  // namespace larvo
