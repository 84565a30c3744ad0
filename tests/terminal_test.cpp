// What a person at a terminal gets and a script never does: the listing's totals line ended, and
// the progress line of a long pack, unpack or test on standard error. The runs go through the
// binary with a pseudo-terminal; the delay before the progress line first shows is set to 0
// (LARVO_PROGRESS_DELAY_MS), so that a small archive shows it without any waiting.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/progress_line.h"
#include "support/terminal_run.h"
#include "support/test_support.h"

using namespace larvo;
using namespace larvo::testing;

namespace {

const std::string ERASE = "\r\033[K";

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "a.txt", std::string(3000, 'a'));
        write_file(dir / "b.txt", "bbbbbbbbbb\n");
        ASSERT_EQ(run_larvo_in(dir.path(), {"-q", "-a", "game.arc", "a.txt", "b.txt"}).status, 0);
    }
    RunOptions options(bool progress_at_once) const {
        RunOptions run;
        run.working_directory = dir.path();
        run.separate_errors = true;
        if (progress_at_once) run.environment.push_back("LARVO_PROGRESS_DELAY_MS=0");
        return run;
    }
    TempDir dir;
};

TEST_F(TerminalTest, TotalsLineEndsOnlyOnATerminal) {
    struct Case {
        std::vector<std::string> arguments;
        std::string terminal_adds;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{"-q", "-l", "game.arc"}, "\n", "on a terminal the prompt must not follow the totals"},
        {{"-q", "-l", "--verbose", "game.arc"}, "", "the detailed listing ends its line anyway"},
    };
    for (const Case& c : cases) {
        const RunResult piped = run_larvo(c.arguments, options(false));
        const RunResult shown = run_larvo_on_terminal(c.arguments, options(false), OnTerminal::output);
        ASSERT_EQ(piped.status, 0) << c.why;
        EXPECT_EQ(shown.status, 0) << c.why;
        EXPECT_EQ(shown.output, piped.output + c.terminal_adds) << c.why;
    }
    // To a pipe the totals line stays without its line end, byte for byte as scripts read it.
    const std::string listing = run_larvo({"-q", "-l", "game.arc"}, options(false)).output;
    EXPECT_TRUE(listing.find("\n      3011 ") != std::string::npos) << listing;
    EXPECT_FALSE(listing.ends_with("\n")) << listing;
}

TEST_F(TerminalTest, ProgressLineOnAnErrorTerminalAndErasedAtTheEnd) {
    struct Case {
        std::vector<std::string> arguments;
        std::string first_member;
        std::string total;  // the bytes the line counts towards
        const char* why;
    };
    // Packing counts the bytes of the files, unpacking and testing those of the archive up to
    // its directory (the little-endian offset at byte 8 of the header).
    const std::vector<std::uint8_t> archive = read_bytes(dir / "game.arc");
    const std::string data_end = std::to_string(archive[8] | archive[9] << 8 |
                                                archive[10] << 16 | archive[11] << 24);
    const std::vector<Case> cases = {
        {{"--threads=1", "-a", "new.arc", "a.txt", "b.txt"}, "a.txt", "3011", "packing"},
        {{"-pout/", "game.arc"}, "a.txt", data_end, "unpacking"},
        {{"--test", "game.arc"}, "a.txt", data_end, "testing"},
    };
    for (const Case& c : cases) {
        const RunResult run = run_larvo_on_terminal(c.arguments, options(true), OnTerminal::errors);
        ASSERT_EQ(run.status, 0) << c.why << "\n" << run.output << run.errors;
        // Every draw starts at the line's start and clears what an older, longer one left; the
        // first names the first member, and the last thing written erases the line.
        const std::regex draws("(\r[0-9]+ of " + c.total + " bytes \\([0-9]+%\\) [^\r]*\033\\[K|" +
                               "\r\033\\[K)+");
        EXPECT_TRUE(std::regex_match(run.errors, draws)) << c.why << ": " << run.errors;
        EXPECT_TRUE(run.errors.starts_with("\r0 of " + c.total + " bytes (0%) " + c.first_member +
                                           "\033[K"))
            << c.why << ": the line shows at once and names the member at hand: " << run.errors;
        EXPECT_TRUE(run.errors.ends_with(ERASE)) << c.why << ": the line is erased at the end";
        // Standard output is what it always is.
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << c.why;
    }
}

TEST_F(TerminalTest, NoProgressLineWhenQuietOrWhenErrorsAreNotATerminal) {
    struct Case {
        std::vector<std::string> arguments;
        OnTerminal on_terminal;
        const char* why;
    };
    const std::vector<Case> cases = {
        {{"-q", "-a", "new.arc", "a.txt"}, OnTerminal::errors, "-q shows no progress"},
        {{"-q", "-pout/", "game.arc"}, OnTerminal::errors, "-q unpacking shows no progress"},
        {{"-a", "new2.arc", "a.txt"}, OnTerminal::output, "standard error is a pipe"},
        {{"--test", "game.arc"}, OnTerminal::output, "standard error is a pipe"},
        {{"--stdout", "game.arc"}, OnTerminal::both,
         "--stdout writes the members to the terminal, where the line would run into them"},
    };
    for (const Case& c : cases) {
        const RunResult run = run_larvo_on_terminal(c.arguments, options(true), c.on_terminal);
        ASSERT_EQ(run.status, 0) << c.why;
        EXPECT_EQ(run.errors.find('\r'), std::string::npos) << c.why << ": " << run.errors;
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << c.why << ": " << run.output;
    }
}

TEST(ProgressLineTest, Rendering) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        std::string member;
        std::size_t width;
        std::string expected;
        const char* why;
    };
    const std::vector<Case> cases = {
        {512, 1024, "a.txt", 80, "512 of 1024 bytes (50%) a.txt", "bytes done of total, member"},
        {2048, 1024, "a.txt", 80, "1024 of 1024 bytes (100%) a.txt",
         "reading ahead past the last member never shows more than the total"},
        {0, 0, "empty", 80, "0 of 0 bytes (100%) empty", "nothing to do is all done"},
        {1, 3, "x", 80, "1 of 3 bytes (33%) x", "the percentage is rounded down"},
        {5, 10, "long-name.txt", 20, "5 of 10 bytes (50%)",
         "cut to one column less than the terminal, so that it never wraps"},
        {5, 10, "bad\033[2Jname", 80, "5 of 10 bytes (50%) bad?[2Jname",
         "a name from an archive cannot drive the terminal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_progress_line(c.done, c.total, c.member, c.width), c.expected) << c.why;
    }
}

}  // namespace
