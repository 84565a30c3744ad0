/*
 * Checks the questions asked before an existing file is replaced, from the bottom up: reading one
 * answer, turning it into yes or no, and deciding from the file's time and mode whether to write
 * or skip. A file of typed text takes the place of standard input, and capture_call collects the
 * questions printed. The last test builds a real file or symbolic link for each row, because the
 * decision depends on what the file system reports.
 */
#include "commands/overwrite_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "commands/member_output.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::TempDir;
using testing::write_file;

// Standard input stand-in: a file holding the typed text, read from its start.
class TypedInput {
  public:
    // The text is written before the file is opened for reading, so the handle starts at offset
    // zero with the complete input behind it.
    explicit TypedInput(const std::string& text) {
        write_file(dir_ / "input", text);
        input.handle = ::open((dir_ / "input").c_str(), O_RDONLY);
    }
    // The destructor body runs before the members are destroyed, so the handle is closed while
    // dir_ still exists.
    ~TypedInput() { ::close(input.handle); }

    // One object serves all the reads of a row, so each answer starts where the one before it
    // stopped.
    AnswerInput input;

  private:
    TempDir dir_;
};

// The answers are expected in reading order. A trailing empty string checks what a further read
// gives once the text is used up.
struct AnswerCase {
    std::string typed;
    std::vector<std::string> answers;  // the answers read one after the other
    const char* why;
};

TEST(ReadAnswerTest, ReadsOneLineOfAtMostNineCharacters) {
    // The limit of nine explains the less obvious rows. In "yesyesyesn" the first nine characters
    // fill one answer and "n" is left for the next. In "abcdefgh\r\n" the CR is the ninth
    // character, so only the byte behind it tells whether it belongs to a line end; when that byte
    // is "x" instead, it must still start the next answer.
    const AnswerCase cases[] = {
        {"y\nn\n", {"y", "n", ""}, "one answer per line; end of input gives an empty answer"},
        {"yes\r\nno\r\n", {"yes", "no"}, "a carriage return before the newline is dropped"},
        {"a\rb\n", {"a\rb"}, "a carriage return inside a line is kept"},
        {"yesyesyesn\n", {"yesyesyes", "n"}, "the rest of a long line is the next answer"},
        {"nnnnnnnnn\ny\n",
         {"nnnnnnnnn", "", "y"},
         "a line of exactly nine characters leaves its newline as an empty answer"},
        {"abcdefgh\r\nx\n", {"abcdefgh", "x"}, "the CR LF behind the eighth character ends it"},
        {"abcdefgh\rx\n",
         {"abcdefgh\r", "x"},
         "a CR as ninth character: the byte looked at behind it is not lost"},
        {"\n", {"", ""}, "an empty line"},
        {"last", {"last", ""}, "a line without a newline at the end of input"},
    };
    for (const AnswerCase& c : cases) {
        // Built anew for each row, so unread text from one row cannot answer the next.
        TypedInput typed(c.typed);
        for (const std::string& expected : c.answers) {
            EXPECT_EQ(read_answer(typed.input), expected) << c.why;
        }
    }
}

TEST(AskYesNoTest, YesExactlyWhenTheFirstCharacterIsY) {
    struct Case {
        std::string typed;
        bool yes;
        const char* why;
    };
    const Case cases[] = {
        {"y\n", true, "y"},
        {"Y\n", true, "Y folds to y"},
        {"yes\n", true, "yes"},
        {"yo\n", true, "only the first character counts"},
        {"n\n", false, "n"},
        {"\n", false, "an empty line is no"},
        {"", false, "end of input is no"},
        {" y\n", false, "a line beginning with a blank is no"},
        {"\r\n", false, "an empty DOS line is no"},
    };
    for (const Case& c : cases) {
        TypedInput typed(c.typed);
        // The answer comes out through the captured variable, because the return value of
        // capture_call is needed for the printed text.
        bool answer = false;
        testing::RunResult run = testing::capture_call(
            [&] { answer = ask_yes_no(typed.input, "Replace '%s' (y/n)? ", "dir/a.txt"); });
        EXPECT_EQ(answer, c.yes) << c.why;
        EXPECT_EQ(run.output, "Replace 'dir/a.txt' (y/n)? ")
            << c.why << ": the question with the path in place of %s and no line end";
    }
}

// The time recorded for the member in every row; the file times below are chosen relative to it.
constexpr std::uint32_t MEMBER_TIME = 1000000000;

// Sets only the modification time: UTIME_OMIT leaves the access time alone, and the zeroed array
// gives whole seconds. AT_SYMLINK_NOFOLLOW changes a link itself and not its target, which the
// symlink rows depend on. The seconds are 64 bits wide so that 0xFFFFFFFF stays positive. A failed
// assertion returns from this function only, not from the calling test.
void set_time(const std::string& path, std::int64_t seconds) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

enum class Existing { none, file, symlink };

// The first fields describe what already stands under the name, typed holds the answers on offer,
// and the rest is the expected outcome. The printed text is compared in full, so an empty string
// means that no question may appear. The mode is not applied to links, and writable_after is
// checked for regular files only.
struct OverwriteCase {
    Existing existing;
    std::int64_t existing_time;
    mode_t mode;  // of a file
    std::string typed;
    OverwriteChoice expected;
    std::string printed;
    bool writable_after;  // the owner may write the file afterwards
    const char* why;
};

// These strings must be defined above the table, whose rows copy and join them during
// initialization.
const std::string NEWER =
    "A newer version of 'a.txt' already exists.\nDo you want it replaced (y/n)? ";
const std::string READ_ONLY =
    "The file 'a.txt' is marked as read-only.\nDo you want it replaced (y/n)? ";

// One second either side of the member's time is the smallest step that must change the decision.
constexpr std::int64_t SAME = MEMBER_TIME;
constexpr std::int64_t LATER = MEMBER_TIME + 1;
constexpr std::int64_t EARLIER = MEMBER_TIME - 1;
constexpr OverwriteChoice SKIP = OverwriteChoice::skip;
constexpr OverwriteChoice WRITE = OverwriteChoice::write;

// Some rows offer a "y" that must go unused: with equal times the result is skip although the
// input would agree. The read-only question comes before the time is considered, so a read-only
// file of the same age prints that question and is still skipped.
const OverwriteCase OVERWRITE_CASES[] = {
    {Existing::none, 0, 0, "", WRITE, "", true, "nothing there: write without a word"},
    {Existing::file, SAME, 0644, "y\n", SKIP, "", true,
     "the same time: skipped silently, no answer is read"},
    {Existing::file, EARLIER, 0644, "", WRITE, "", true, "an older file is replaced unasked"},
    {Existing::file, LATER, 0644, "y\n", WRITE, NEWER, true, "a newer file, answered y"},
    {Existing::file, LATER, 0644, "n\n", SKIP, NEWER, true, "a newer file, answered n"},
    {Existing::file, LATER, 0644, "", SKIP, NEWER, true, "a newer file at end of input"},
    {Existing::file, EARLIER, 0444, "n\n", SKIP, READ_ONLY, false,
     "read-only answered n: left alone, still read-only"},
    {Existing::file, EARLIER, 0444, "y\n", WRITE, READ_ONLY, false,
     "read-only answered y: the older file is to be replaced, and is not touched meanwhile "
     "(a hard link elsewhere would carry a mode change out of the target)"},
    {Existing::file, SAME, 0444, "y\n", SKIP, READ_ONLY, false,
     "read-only answered y, same time: skipped, and still read-only"},
    {Existing::file, LATER, 0444, "y\ny\n", WRITE, READ_ONLY + NEWER, false,
     "read-only and newer: both questions, in this order"},
    {Existing::file, LATER, 0444, "y\nn\n", SKIP, READ_ONLY + NEWER, false,
     "read-only and newer, the second answered n"},
    {Existing::file, 0xFFFFFFFFLL, 0644, "n\n", SKIP, NEWER, true,
     "times compare as unsigned 32-bit numbers: 0xFFFFFFFF is newer"},
    {Existing::symlink, EARLIER, 0, "", WRITE, "", true,
     "a symbolic link is an entry of its own: its time counts, not its target's"},
    {Existing::symlink, LATER, 0, "n\n", SKIP, NEWER, true,
     "a newer symbolic link asks, and never counts as read-only"},
};

TEST(CheckOverwriteTest, FollowsTheTimeAndReadOnlyRules) {
    for (const OverwriteCase& c : OVERWRITE_CASES) {
        TempDir dir;
        std::string path = dir / "a.txt";
        // A read-only target of the link, with a time that must not be the one compared.
        write_file(dir / "target", "x");
        ::chmod((dir / "target").c_str(), 0444);
        // With this time and mode, following the link would show up: the row with the older link
        // expects a silent write, whereas its target would bring up the read-only question and
        // then a skip for equal times.
        set_time(dir / "target", SAME);
        if (c.existing == Existing::file) {
            write_file(path, "old");
            ::chmod(path.c_str(), c.mode);
        } else if (c.existing == Existing::symlink) {
            // The link text is relative, so it resolves to the file "target" in the same temporary
            // directory.
            ASSERT_EQ(::symlink("target", path.c_str()), 0);
        }
        // Comes after the file is created, since writing the content would set the modification
        // time to the present.
        if (c.existing != Existing::none) set_time(path, c.existing_time);

        TypedInput typed(c.typed);
        OverwriteChoice choice = SKIP;
        std::optional<OutputTarget> target =
            open_output_target(OutputPath{dir.path() + "/", "a.txt"});
        // The target is dereferenced in the call below, so the test cannot go on without it.
        ASSERT_TRUE(target.has_value());
        testing::RunResult run = testing::capture_call(
            [&] { choice = check_overwrite(*target, "a.txt", MEMBER_TIME, typed.input); });
        EXPECT_EQ(choice, c.expected) << c.why;
        EXPECT_EQ(run.output, c.printed) << c.why;
        if (c.existing == Existing::file) {
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            // Looks at the owner's write bit itself; asking whether the file can be opened for
            // writing would always say yes when the tests run as root.
            EXPECT_EQ((status.st_mode & S_IWUSR) != 0, c.writable_after) << c.why;
        }
        struct stat link_target {};
        // stat follows links, but this path names the target directly, so its mode is checked in
        // every row, also where no link exists.
        ASSERT_EQ(::stat((dir / "target").c_str(), &link_target), 0);
        EXPECT_EQ(link_target.st_mode & 0777, 0444u) << c.why << ": a link's target is never touched";
    }
}

}  // namespace
}  // namespace larvo
