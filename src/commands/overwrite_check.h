// Whether an unpacked member may replace what is already at its path, and the y/n questions
// that decide it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/options.h"

namespace larvo {

struct OutputTarget;

inline constexpr const char* READ_ONLY_QUESTION =
    "The file '%s' is marked as read-only.\nDo you want it replaced (y/n)? ";
inline constexpr const char* NEWER_QUESTION =
    "A newer version of '%s' already exists.\nDo you want it replaced (y/n)? ";

// An answer line holds at most this many characters; the rest of a longer line is read as the
// next answer.
inline constexpr std::size_t ANSWER_LIMIT = 9;

// Standard input, read one byte at a time so that nothing beyond the current answer is taken
// from it. `pending` holds a byte read to look behind a carriage return (-1 for none).
struct AnswerInput {
    int handle = 0;
    int pending = -1;
    // always and never answer without showing the question or reading anything.
    OverwriteAnswer policy = OverwriteAnswer::ask;
    // Standard input carried the archive: the question is shown and answered "n" on the screen,
    // as nothing is left there to answer it.
    bool holds_archive = false;
};

// One answer: characters up to a newline or until ANSWER_LIMIT are stored, the newline is not
// stored, a carriage return right before a newline is dropped (DOS text mode). End of input
// gives what was read so far.
std::string read_answer(AnswerInput& input);

// Shows the question with "%s" replaced by the path (the caller makes it printable) and reads
// one answer: yes exactly when its first character is "y" or "Y". The input's policy may answer
// instead (see AnswerInput).
bool ask_yes_no(AnswerInput& input, std::string_view question, std::string_view path);

enum class OverwriteChoice : std::uint8_t { skip, write };

// The rules for the entry already at the target's path (as found there, never followed: a
// symbolic link is an entry of its own, with its own time, and never read-only):
//   - nothing there: write;
//   - read-only (the owner may not write it): ask; no skips, yes goes on with the time rule;
//   - same modification time as the member: skip without a word;
//   - newer than the member: ask; older: write without asking.
// Times are compared as unsigned 32-bit seconds, as the archive stores them. The entry itself is
// never changed: a file that is written replaces it whole, so a read-only file answered yes
// needs no new permission, and a hard link to it elsewhere keeps its mode and its bytes.
OverwriteChoice check_overwrite(const OutputTarget& target, std::string_view shown_path,
                                std::uint32_t mod_time, AnswerInput& input);

}  // namespace larvo
