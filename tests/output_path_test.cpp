/*
 * Checks how a member name and the user's path options are combined into the path of an unpacked
 * file, and which names are refused. form_output_path is tested twice: first for the whole path,
 * then for the border between the directory taken from the user and the part that is resolved
 * below it. split_dos_path is tested separately for cutting a path into drive, directory and file.
 */
#include "commands/output_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "front/command_line.h"

namespace larvo {
namespace {

// The flags are single option bits that rows can combine, as R | P does; zero stands for neither
// option.
constexpr std::uint8_t NONE = 0;
constexpr std::uint8_t P = prepend_path;
constexpr std::uint8_t R = replace_path;

// A row gives the stored name and the option text as typed, with either separator. The expected
// path is written with "/" throughout, so each row with a backslash also checks the conversion.
struct PathCase {
    std::string member;
    std::uint8_t flags;
    std::string unpack_path;
    std::optional<std::string> expected;  // none: refused as unsafe
    const char* why;
};

// The groups run from no option through -p and -r to roots and drives, then "..", then names
// without a file part. The -p and -r groups differ in how they treat the text behind the last
// separator: "c:\lang" with "a.txt" gives "c:/langa.txt" under -p, but under -r "lang" is dropped
// and "c:/a.txt" remains. The ".." rows show that the check covers the member name before -r
// shortens it, and also the component formed where the -p text and the name meet.
const PathCase PATH_CASES[] = {
    {"a.txt", NONE, "", "a.txt", "no option: the name itself, relative to the current directory"},
    {"src\\a.c", NONE, "", "src/a.c", "a backslash in a member name is a directory separator"},
    {"src\\sub/a.c", NONE, "", "src/sub/a.c", "both separators in one name"},

    {"a.txt", P, "c:\\lang", "c:/langa.txt", "-p puts nothing between the path and the name"},
    {"a.txt", P, "c:\\lang\\", "c:/lang/a.txt", "-p with a trailing separator"},
    {"a.txt", P, "out/", "out/a.txt", "-p with a Linux directory"},
    {"src\\a.txt", P, "out/", "out/src/a.txt", "-p keeps the member's directory"},
    {"a.txt", P, "", "a.txt", "-p with nothing after it changes nothing"},

    {"src\\a.txt", R, "c:\\lang", "c:/a.txt",
     "-r drops the member's directory and the last component of the -r text"},
    {"src\\a.txt", R, "c:\\lang\\", "c:/lang/a.txt", "-r with a trailing separator"},
    {"src\\a.txt", R, "d:", "d:a.txt", "-r with a drive alone: drive, then the file name"},
    {"src\\a.txt", R, "", "a.txt", "-r with nothing after it: the file name alone"},
    {"src/a.b.c", R, "out/", "out/a.b.c", "-r keeps every dot of the file name"},
    {"c:\\x\\a.txt", R, "out/", "out/a.txt", "-r drops the member's own drive too"},
    {"noext", R, "lang", "noext", "-r text without a separator leaves no directory"},
    {"a.txt", R | P, "out/", "out/a.txt", "-r wins over -p"},
    {"src/a.txt", R | P, "pre", "a.txt", "-r wins over -p, also without a separator"},

    {"/etc/passwd", NONE, "", "etc/passwd", "an absolute name is unpacked relative to the target"},
    {"\\x.txt", NONE, "", "x.txt", "a leading backslash is removed too"},
    {"c:\\x.txt", NONE, "", "x.txt", "a drive and a separator are removed"},
    {"c:x.txt", NONE, "", "x.txt", "a drive without a separator is removed"},
    {"//x", NONE, "", "x", "separators are removed as often as they occur"},
    {"c:/d:\\/x", NONE, "", "x", "drives and separators in any mix are removed"},
    {"/etc/passwd", P, "out/", "out/etc/passwd", "an absolute name stays under the -p directory"},

    {"..", NONE, "", std::nullopt, "\"..\" alone leads out of the target"},
    {"../x", NONE, "", std::nullopt, "a leading \"..\""},
    {"a/../b", NONE, "", std::nullopt, "\"..\" in the middle"},
    {"a/..", NONE, "", std::nullopt, "\"..\" at the end"},
    {"a\\..\\..\\x", NONE, "", std::nullopt, "\"..\" behind backslashes"},
    {"/../x", NONE, "", std::nullopt, "\"..\" behind a removed root"},
    {"c:..\\x", NONE, "", std::nullopt, "\"..\" behind a removed drive"},
    {"../x", R, "out/", std::nullopt, "refused with -r too, although -r drops the directory"},
    {"./x", P, ".", std::nullopt, "\"-p.\" and \"./x\" run together into \"../x\""},
    {"./x", P, "out/.", std::nullopt, "the joined component is checked after a directory"},
    {"...", NONE, "", "...", "three dots are an ordinary name"},
    {"..x", NONE, "", "..x", "a name that merely starts with two dots is ordinary"},
    {"a/..b/c", NONE, "", "a/..b/c", "a component that merely starts with two dots"},
    {".x", P, "out.", "out..x", "two dots joined inside a longer component are harmless"},
    {"x", P, "up/../", "up/../x", "the -p text is the user's and is taken as typed"},

    {"", NONE, "", std::nullopt, "an empty name names no file"},
    {"/", NONE, "", std::nullopt, "a root alone names no file"},
    {"c:", NONE, "", std::nullopt, "a drive alone names no file"},
    {"a\\", NONE, "", std::nullopt, "a name ending in a separator names a directory"},
    {".", NONE, "", std::nullopt, "\".\" names the target directory itself"},
    {"a\\.", NONE, "", std::nullopt, "a name ending in \".\" names a directory"},
    {"", P, "out/x", std::nullopt, "an empty name is refused even where -p would complete it"},
    {"a\\", R, "out/", std::nullopt, "with -r a name without a file name is refused too"},
    {"./a", NONE, "", "./a", "\".\" as a directory is harmless"},
};

TEST(OutputPathTest, FormsThePathFromTheNameAndTheOptions) {
    for (const PathCase& c : PATH_CASES) {
        // Fresh options for each row keep the flags and path of one row out of the next.
        Options options;
        options.flags = c.flags;
        options.unpack_path = c.unpack_path;
        std::optional<OutputPath> path = form_output_path(c.member, options);
        // Turning the result into an optional string lets one comparison cover both outcomes: a
        // refusal equals nullopt, and a path equals its text. The condition also keeps full() from
        // being called on an empty result.
        EXPECT_EQ(path ? std::optional<std::string>(path->full()) : std::nullopt, c.expected)
            << c.why << " (member \"" << c.member << "\", path \"" << c.unpack_path << "\")";
    }
}

// Only the user's text may be opened as typed, links and all; every byte that comes from the
// member belongs to the part that is resolved without following links.
TEST(OutputPathTest, KeepsTheUsersDirectoryApartFromTheMembersPart) {
    // In each row directory followed by relative spells the complete path. The directory is empty
    // or ends in a separator, so any unfinished component belongs to relative: "out/old-" and
    // "sub\a.txt" give "out/" and "old-sub/a.txt". Moving "old-" into the directory would put part
    // of a component on the wrong side of the border.
    struct SplitPathCase {
        std::string member;
        std::uint8_t flags;
        std::string unpack_path;
        std::string directory;
        std::string relative;
        const char* why;
    };
    const SplitPathCase cases[] = {
        {"sub\\a.txt", NONE, "", "", "sub/a.txt", "no option: all of it is the member's"},
        {"sub\\a.txt", P, "out/", "out/", "sub/a.txt", "-p with a separator: the directory"},
        {"sub\\a.txt", P, "out/old-", "out/", "old-sub/a.txt",
         "-p text behind its last separator runs into the member's first component"},
        {"sub\\a.txt", R, "c:\\lang\\", "c:/lang/", "a.txt", "-r: the directory, then the file"},
        {"sub\\a.txt", R, "d:", "", "d:a.txt", "-r with a drive alone: one component"},
    };
    for (const SplitPathCase& c : cases) {
        Options options;
        options.flags = c.flags;
        options.unpack_path = c.unpack_path;
        std::optional<OutputPath> path = form_output_path(c.member, options);
        // The fields are read through the optional below, so a refusal has to end the test here.
        ASSERT_TRUE(path.has_value()) << c.why;
        EXPECT_EQ(path->directory, c.directory) << c.why;
        EXPECT_EQ(path->relative, c.relative) << c.why;
    }
}

// The three expected parts, joined in the order drive, directory, file, give back the input
// exactly; nothing is dropped or added by the split.
struct SplitCase {
    std::string path;
    DosPath expected;
    const char* why;
};

TEST(OutputPathTest, SplitsLikeDos) {
    // A drive is recognized by position alone: a colon as the second character, whatever stands
    // before it. So "/:x" yields the drive "/:" and the file "x", while "ab:c" is all file name.
    // The directory keeps its final separator, which is why "a/b/" leaves the file empty. All
    // inputs here use "/" as the separator.
    const SplitCase cases[] = {
        {"c:/lang/a.txt", {"c:", "/lang/", "a.txt"}, "drive, directory, file"},
        {"d:", {"d:", "", ""}, "a drive alone"},
        {"d:a.txt", {"d:", "", "a.txt"}, "a drive without a directory"},
        {"ab:c", {"", "", "ab:c"}, "a colon that is not the second character is no drive"},
        {"/:x", {"/:", "", "x"}, "the drive is taken before the directory is looked for"},
        {"a/b/", {"", "a/b/", ""}, "a trailing separator leaves no file"},
    };
    for (const SplitCase& c : cases) {
        DosPath parts = split_dos_path(c.path);
        EXPECT_EQ(parts.drive, c.expected.drive) << c.why;
        EXPECT_EQ(parts.directory, c.expected.directory) << c.why;
        EXPECT_EQ(parts.file, c.expected.file) << c.why;
    }
}

}  // namespace
}  // namespace larvo
