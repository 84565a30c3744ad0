// --replace: a file packed under a member's name takes that member's place, in the directory
// and in the data, and every other member stays exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "front/command_line.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::RunResult;

// Both runs without -q are expected to begin with this text, so the progress line is compared as
// the whole remainder of the output.
const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;
constexpr std::uint32_t OLD_STAMP = 756815400;  // -t12-25-93 10:30:00 in UTC
constexpr std::uint32_t NEW_STAMP = 757386000;  // -t01-01-94 01:00:00 in UTC

// One archive member as the comparison needs it: members_of fills in the record first and the data
// in a second pass.
struct Member {
    EntryHeader record;
    std::vector<std::uint8_t> data;
};

// The members of an archive in directory order, each with its stored bytes.
std::vector<Member> members_of(const std::vector<std::uint8_t>& archive) {
    const ArchiveHeader header = decode_header(archive.data());
    std::vector<Member> members;
    // Directory records vary in size, so the place of the next one is known only after the current
    // one is decoded.
    std::size_t record = header.directory_offset;
    for (std::uint16_t i = 0; i < header.entry_count; ++i) {
        members.push_back(Member{decode_entry(archive.data() + record), {}});
        record += entry_record_size(members.back().record);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        // The stored size is taken from offsets: a member ends where the next one begins, and the
        // last ends where the directory begins. This holds only while the data lies without gaps
        // in directory order and the directory follows it.
        const std::uint32_t end =
            i + 1 < members.size() ? members[i + 1].record.data_offset : header.directory_offset;
        members[i].data.assign(archive.begin() + members[i].record.data_offset,
                               archive.begin() + end);
    }
    return members;
}

// The index in replaced counts from 0 and serves for the old names as well as for the directory
// records, which have the same order.
struct ReplaceCase {
    const char* why;
    std::string file;                     // the file packed with --replace
    std::optional<std::size_t> replaced;  // the member it replaces, or none: it is added
    std::string line;                     // its progress line
};

// Each case packs three old files, runs --replace with one new file, and compares the archive
// before and after, record by record and byte by byte. It then unpacks the result to see that the
// changed archive can still be read.
TEST(ReplaceMembersTest, AFileNamedAsAMemberTakesItsPlace) {
    const std::vector<std::string> old_names = {"first.txt", "middle.txt", "last.txt"};
    const ReplaceCase cases[] = {
        {"the first member", "first.txt", 0, "replacing file 'first.txt'\n"},
        {"a middle member", "middle.txt", 1, "replacing file 'middle.txt'\n"},
        {"the last member", "last.txt", 2, "replacing file 'last.txt'\n"},
        {"a name that is not there is added behind the others", "new.txt", std::nullopt,
         "packing file 'new.txt'\n"},
        {"names are compared as member selection compares them: letters in either case",
         "MIDDLE.TXT", 1, "replacing file 'middle.txt'\n"},
    };
    for (const ReplaceCase& c : cases) {
        testing::TempDir dir;
        for (const std::string& name : old_names) {
            // The old text of first.txt is 219 bytes long and the new one 29, so a replacement
            // changes the size and the members behind it may have to move. That is why data
            // offsets are not compared below, only the bytes they lead to.
            testing::write_file(dir / name, "the old " + name + ", " + std::string(200, 'o'));
        }
        // The old members get a fixed time that differs from the one used for the replacement, so
        // a record's time tells which run wrote it.
        std::vector<std::string> make = {"-q", "-t12-25-93", "10:30:00", "-a", "x.arc"};
        make.insert(make.end(), old_names.begin(), old_names.end());
        ASSERT_EQ(testing::run_larvo_in(dir.path(), make).status, 0);
        // The bytes must be read now, because the next run changes x.arc under the same name.
        const std::vector<std::uint8_t> before = testing::read_bytes(dir / "x.arc");
        const std::string content = "the new content of " + c.file + "\n";
        testing::write_file(dir / c.file, content);

        RunResult result = testing::run_larvo_in(
            dir.path(), {"-t01-01-94", "01:00:00", "--replace", "-a", "x.arc", c.file});
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, BANNER + c.line) << c.why << ": appending prints no sizes";

        const std::vector<Member> old_members = members_of(before);
        const std::vector<Member> new_members = members_of(testing::read_bytes(dir / "x.arc"));
        // Three members stay three after a replacement and become four after an addition. The
        // check has to stop the test on failure, since the loop below indexes both lists by the
        // old count.
        ASSERT_EQ(new_members.size(), old_members.size() + (c.replaced ? 0 : 1)) << c.why;
        for (std::size_t i = 0; i < old_members.size(); ++i) {
            const EntryHeader& was = old_members[i].record;
            const EntryHeader& now = new_members[i].record;
            // This holds for the replaced member too: packing MIDDLE.TXT leaves the name in the
            // directory as middle.txt.
            EXPECT_EQ(now.name, was.name) << c.why << ": member " << i << " keeps its place";
            // An empty optional equals no index, so when the file is added all three old members
            // go through the branch for unchanged ones.
            if (c.replaced == i) {
                EXPECT_EQ(now.mod_time, NEW_STAMP) << c.why;
                EXPECT_EQ(now.unpacked_size, content.size()) << c.why;
                EXPECT_NE(new_members[i].data, old_members[i].data) << c.why;
            } else {
                EXPECT_EQ(now.mod_time, OLD_STAMP) << c.why << ": member " << i;
                EXPECT_EQ(now.crc, was.crc) << c.why << ": member " << i;
                EXPECT_EQ(now.name_info, was.name_info) << c.why << ": member " << i;
                EXPECT_EQ(now.unpacked_size, was.unpacked_size) << c.why << ": member " << i;
                EXPECT_EQ(new_members[i].data, old_members[i].data)
                    << c.why << ": member " << i << " keeps its bytes";
            }
        }
        if (!c.replaced) {
            EXPECT_EQ(new_members.back().record.name, "new.txt") << c.why;
        }

        // What the archive unpacks to: the new content under the member's name, the rest old.
        const std::string out = dir / "out";
        // Unpacking goes into a directory of its own, so the files read back cannot be the sources
        // still lying beside the archive.
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        ASSERT_EQ(testing::run_larvo_in(out, {"-q", "../x.arc"}).status, 0) << c.why;
        for (std::size_t i = 0; i < old_names.size(); ++i) {
            const std::string expected =
                c.replaced == i ? content
                                : "the old " + old_names[i] + ", " + std::string(200, 'o');
            EXPECT_EQ(testing::read_file(out + "/" + old_names[i]), expected) << c.why;
        }
        for (const std::string& name : testing::list_directory(dir.path())) {
            // rfind with start position 0 can match only at the beginning of the name, so it gives
            // 0 exactly for names that start with .larvo.
            EXPECT_NE(name.rfind(".larvo", 0), 0u) << c.why << ": no temporary file is left";
        }
    }
}

// The same file is packed three times: the second run, with --replace, leaves one member, and the
// third, without it, makes two of the same name.
TEST(ReplaceMembersTest, QuietHidesTheLineAndWithoutTheOptionAFileIsAddedAgain) {
    testing::TempDir dir;
    testing::write_file(dir / "a.txt", "one");
    ASSERT_EQ(testing::run_larvo_in(dir.path(), {"-q", "-a", "x.arc", "a.txt"}).status, 0);
    RunResult quiet =
        testing::run_larvo_in(dir.path(), {"-q", "--replace", "-a", "x.arc", "a.txt"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(members_of(testing::read_bytes(dir / "x.arc")).size(), 1u);
    ASSERT_EQ(testing::run_larvo_in(dir.path(), {"-q", "-a", "x.arc", "a.txt"}).status, 0);
    EXPECT_EQ(members_of(testing::read_bytes(dir / "x.arc")).size(), 2u)
        << "without --replace a file packed again is added again";
}

}  // namespace
}  // namespace larvo
