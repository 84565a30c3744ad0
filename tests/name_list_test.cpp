/*
 * Checks how typed arguments and the lines of directive files become entries of a NameList.
 * append_name is tested for the split into name and alias, build_name_list for the order of its
 * result, and read_directive_file for line ends, limits and failures. Calls that may end the run
 * go through capture_call, which hands back the exit status and the printed text so that the test
 * can go on.
 */
#include "front/name_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace larvo {
namespace {

using testing::capture_call;
using testing::TempDir;
using testing::write_file;

// A compact view of a list: "name" without alias, "name;alias" with one.
std::vector<std::string> shown(const NameList& list) {
    std::vector<std::string> out;
    // An alias that is present but empty still adds the ';', so "a;" and "a" stay distinguishable
    // in the flattened form.
    for (const auto& entry : list) out.push_back(entry.alias ? entry.name + ";" + *entry.alias
                                                             : entry.name);
    return out;
}

// The text is passed to append_name unchanged and must give exactly one entry. A null alias and an
// empty one are different expectations: "plain" has none, while "a;" has one of length zero.
struct AliasCase {
    const char* text;
    const char* name;
    const char* alias;  // null: absent
    const char* why;
};

const AliasCase ALIAS_CASES[] = {
    {"report.txt;docs\\readme.txt", "report.txt", "docs\\readme.txt", "alias with its path"},
    {"a;b;c", "a", "b;c", "only the first ';' splits"},
    {"a;", "a", "", "an empty alias is present"},
    {";b", "", "b", "an empty name is kept"},
    {"plain", "plain", nullptr, "no ';' means no alias"},
    {" x", " x", nullptr, "blanks are not trimmed"},
};

TEST(AppendNameTest, SplitsAtFirstSemicolon) {
    for (const auto& c : ALIAS_CASES) {
        NameList list;
        append_name(list, c.text);
        // Must stop the test on failure, because list[0] is read right after it.
        ASSERT_EQ(list.size(), 1u) << c.why;
        EXPECT_EQ(list[0].name, c.name) << c.why;
        // The null case is taken first because a std::string must not be compared with a null
        // pointer.
        if (c.alias == nullptr) {
            EXPECT_FALSE(list[0].alias.has_value()) << c.why;
        } else {
            // Ends the test when the alias is absent, since dereferencing an empty optional below
            // would be undefined.
            ASSERT_TRUE(list[0].alias.has_value()) << c.why;
            EXPECT_EQ(*list[0].alias, c.alias) << c.why;
        }
    }
}

TEST(BuildNameListTest, DirectiveFilesStandInPlaceAndNothingIsSortedOrMerged) {
    TempDir dir;
    write_file(dir / "list", "four\nfive;alias\n");
    // The six arguments give eight entries: four plain names, plus two lines from each of the two
    // mentions of the file. The repeated "two" and the repeated file would expose any merging, and
    // "three" after "four" would expose sorting.
    NameList list = build_name_list({"one", "two", "@" + (dir / "list"), "three", "two",
                                     "@" + (dir / "list")});
    EXPECT_EQ(shown(list), (std::vector<std::string>{"one", "two", "four", "five;alias", "three",
                                                     "two", "four", "five;alias"}))
        << "order kept, duplicates kept, a file named twice is read twice";
    EXPECT_TRUE(build_name_list({}).empty()) << "no names: an empty list";
}

// One file content and the names it must yield. When invalid is set, names is left empty and is
// not compared; only the status and the message count.
struct DirectiveCase {
    std::string content;
    std::vector<std::string> names;
    bool invalid;  // the run ends with "invalid line in directive file"
    const char* why;
};

// These two strings sit on either side of the line length limit. They must stay above the table,
// because objects in one source file are initialized in order of definition and the table copies
// them.
const std::string LINE_254(254, 'n');
const std::string LINE_255(255, 'n');

// Two spellings here matter. "\x1A" and "b\n" are separate literals because a hex escape would
// otherwise swallow the b as another digit. The row with the NUL passes the length 4, since a
// string built from the bare literal would end after "a".
const DirectiveCase DIRECTIVE_CASES[] = {
    {"a\nb\n", {"a", "b"}, false, "bare line feeds"},
    {"a\r\nb\r\n", {"a", "b"}, false, "CR LF reads like LF"},
    {"a\n\n\r\nb\n", {"a", "b"}, false, "empty lines are skipped"},
    {"  \nb\n", {"  ", "b"}, false, "a line of blanks is a name"},
    {"a\nlast", {"a"}, false, "a last line without line end is not used"},
    {"a\n\x1A" "b\n", {"a"}, false, "Ctrl-Z ends the file"},
    {"a\x1A\n", {}, false, "Ctrl-Z inside a line drops that line"},
    {"@other\n", {"@other"}, false, "lines never name directive files"},
    {"x;y;z\n;q\n", {"x;y;z", ";q"}, false, "aliases as on the command line"},
    {"*.txt\n", {"*.txt"}, false, "lines are never expanded"},
    {"a\rb\n", {"ab"}, false, "a lone CR is dropped too"},
    {LINE_254 + "\n", {LINE_254}, false, "254 characters fit"},
    {LINE_254 + "\r\n", {LINE_254}, false, "the CR does not count toward the limit"},
    {LINE_255 + "\n", {}, true, "255 characters before the line feed are too many"},
    {"a\n" + LINE_255, {}, true, "too long even without a line end"},
    {std::string("a\0b\n", 4), {}, true, "a NUL hides the line feed"},
    {"", {}, false, "an empty file gives nothing"},
};

TEST(ReadDirectiveFileTest, Table) {
    for (const auto& c : DIRECTIVE_CASES) {
        TempDir dir;
        write_file(dir / "names", c.content);
        NameList list;
        // The list is captured by reference, so the names added inside the call can be compared
        // after it.
        auto run = capture_call([&] { read_directive_file(list, dir / "names"); });
        if (c.invalid) {
            EXPECT_EQ(run.status, 255) << c.why;
            EXPECT_EQ(run.output, "\nError: invalid line in directive file\n\n") << c.why;
            // After a fatal end the content of the list is left unspecified by this test.
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.why << "\n" << run.output;
        EXPECT_EQ(shown(list), c.names) << c.why;
    }
}

TEST(ReadDirectiveFileTest, MissingFileIsFatal) {
    TempDir dir;
    NameList list;
    auto run = capture_call([&] { read_directive_file(list, dir / "absent"); });
    EXPECT_EQ(run.status, 255);
    // The reason at the end is the system's text for a file that does not exist. This report
    // closes with one line feed, while the one for an invalid line closes with two.
    EXPECT_EQ(run.output, "\nError: Cannot open: " + (dir / "absent") +
                              ": No such file or directory\n");
}

TEST(ReadDirectiveFileTest, LongFileKeepsEveryName) {
    // The list has no fixed cap: far more names than a DOS segment held all arrive in order.
    TempDir dir;
    std::string content;
    // Each name carries its own index, so list[8190] must be "f8190"; a lost or doubled line
    // before it would shift the number.
    for (int i = 0; i < 10000; ++i) content += "f" + std::to_string(i) + "\n";
    write_file(dir / "names", content);
    NameList list;
    read_directive_file(list, dir / "names");
    ASSERT_EQ(list.size(), 10000u);
    EXPECT_EQ(list[8190].name, "f8190");
    EXPECT_EQ(list.back().name, "f9999");
}

}  // namespace
}  // namespace larvo
