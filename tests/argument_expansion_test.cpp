/*
 * Checks wildcard matching and the expansion of command-line arguments into file names. The
 * matching rules are tested on plain strings through matches_pattern; the other tests let
 * expand_arguments search a small real directory, where the kind of a file matters as well as its
 * name. Results from one pattern are sorted before they are compared, since a directory is read in
 * no fixed order.
 */
#include "front/argument_expansion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/member_names.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::TempDir;
using testing::write_file;

struct MatchCase {
    const char* name;
    const char* pattern;
    bool matches;
    const char* why;
};

// Two rows are easy to misread. For abcbcd and a*bcd the star first takes nothing and fails at the
// second b, then has to retry with "bc" before bcd fits. For readme and read*.* the star takes
// "me" and the trailing .* matches nothing, whereas *.t* needs a real dot.
const MatchCase MATCH_CASES[] = {
    {"readme.txt", "*.txt", true, "star before the extension"},
    {"README.TXT", "*.txt", true, "letters compare without case"},
    {"readme.txt", "READ?E.*", true, "question mark and trailing .*"},
    {"readme", "*.*", true, "*.* also matches names without a dot"},
    {"readme", "read*.*", true, "NAME.* also matches NAME"},
    {"readme", "*.t*", false, "only a trailing .* may match nothing"},
    {"a.b.c", "*.c", true, "star runs over dots"},
    {"ab", "a?b", false, "? needs exactly one character"},
    {"a", "a?", false, "? does not match the end"},
    {"abc", "a*c*", true, "trailing star matches empty"},
    {"abcbcd", "a*bcd", true, "star backtracks"},
    {"abc.txt", "*.tx", false, "the whole name must match"},
    {"x.txt", "*.txt*", true, "stars on both sides"},
};

TEST(MatchesPatternTest, Table) {
    for (const auto& c : MATCH_CASES) {
        EXPECT_EQ(matches_pattern(c.name, c.pattern), c.matches)
            << c.name << " vs " << c.pattern << ": " << c.why;
    }
}

// Compares by byte value, so capitals come first: B.TXT stands before a.txt in the expected lists.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A directory with plain files, a dot file, a subdirectory and a link to it.
class ExpandArgumentsTest : public ::testing::Test {
protected:
    // The subdirectory and the link carry .txt names on purpose: *.txt fits them, so only their
    // kind can keep them out of the results.
    void SetUp() override {
        write_file(dir / "a.txt", "");
        write_file(dir / "B.TXT", "");
        write_file(dir / "noext", "");
        write_file(dir / ".hidden.txt", "");
        ::mkdir((dir / "sub.txt").c_str(), 0755);
        ASSERT_EQ(::symlink("sub.txt", (dir / "link.txt").c_str()), 0);
    }

    // Joins with exactly one slash, because results are compared as text and the directory part
    // must come back as it was given.
    std::string in_dir(const std::string& name) const { return dir.path() + "/" + name; }

    TempDir dir;
};

TEST_F(ExpandArgumentsTest, SinglePatterns) {
    struct Case {
        std::string pattern;
        std::vector<std::string> expected;
        const char* why;
    };
    // A pattern that fits nothing is kept as typed, but one that fits only dot files or
    // directories disappears. The cases *.zip and .h* mark this difference.
    const Case cases[] = {
        {in_dir("*.txt"), {in_dir("B.TXT"), in_dir("a.txt")},
         "case-insensitive; dot files, directories and links to them left out"},
        {in_dir("*.*"), {in_dir("B.TXT"), in_dir("a.txt"), in_dir("noext")},
         "*.* includes names without a dot"},
        {in_dir("?.TXT"), {in_dir("B.TXT"), in_dir("a.txt")}, "question mark"},
        {in_dir("*.zip"), {in_dir("*.zip")}, "no match: the pattern stays as typed"},
        {in_dir(".h*"), {}, "only a dot file matches: no argument at all"},
        {in_dir("sub*"), {}, "only a directory matches: no argument at all"},
        {dir.path() + "//a*", {dir.path() + "//a.txt"}, "the directory part stays as typed"},
        {in_dir("missing/*.txt"), {in_dir("missing/*.txt")}, "no such directory: unchanged"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sorted(expand_arguments({c.pattern})), c.expected) << c.pattern << ": " << c.why;
    }
}

TEST_F(ExpandArgumentsTest, EveryArgumentTakesPartAndKeepsItsPlace) {
    std::vector<std::string> got =
        expand_arguments({"-a", "plain", in_dir("a*"), "@list", in_dir("*.txt"), "last"});
    // Seven is 1 + 1 + 1 + 1 + 2 + 1: a* finds a.txt and *.txt finds both text files. It must be
    // an ASSERT, as got is indexed up to 6 below.
    ASSERT_EQ(got.size(), 7u) << "a.txt is given twice: duplicates stay";
    EXPECT_EQ(got[0], "-a");
    EXPECT_EQ(got[1], "plain");
    EXPECT_EQ(got[2], in_dir("a.txt"));
    EXPECT_EQ(got[3], "@list");
    // The two names from one pattern may come in either order, but they must fill places 4 and 5.
    EXPECT_EQ(sorted({got[4], got[5]}),
              (std::vector<std::string>{in_dir("B.TXT"), in_dir("a.txt")}));
    EXPECT_EQ(got[6], "last");
}

TEST_F(ExpandArgumentsTest, PatternWithoutDirectorySearchesTheCurrentDirectory) {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::vector<std::string> got = sorted(expand_arguments({"*.TXT"}));
    // The current directory belongs to the whole process, so it is put back before the check and
    // later tests start where they expect to.
    std::filesystem::current_path(old);
    EXPECT_EQ(got, (std::vector<std::string>{"B.TXT", "a.txt"})) << "no directory part added";
}

}  // namespace
}  // namespace larvo
