// --test run as a user runs it: every member of every named archive checked, one line each,
// nothing written, and the status telling whether all were intact.
#include "commands/test_command.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/codec_harness.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::RunResult;
using testing::TempDir;

// Packs the content and fills in a record that matches it: the method byte is 1 for MethodFixed
// and 0 otherwise, and size and CRC belong to the unpacked content. A case makes a damaged member
// by changing one of these fields afterwards.
BuilderMember member(const std::string& name, const std::string& content) {
    testing::Packed p = testing::pack_bytes(testing::bytes_of(content));
    return BuilderMember{.name = name,
                         .method = p.method == Method::MethodFixed ? std::uint8_t{1} : std::uint8_t{0},
                         .unpacked_size = static_cast<std::uint32_t>(content.size()),
                         .crc = p.crc,
                         .data = p.stream};
}

// Returns the builder rather than its bytes, so a case can still alter single members before
// bytes() is called.
ArchiveBuilder archive_of(std::vector<BuilderMember> members) {
    ArchiveBuilder builder;
    builder.members = std::move(members);
    return builder;
}

class TestCommandTest : public ::testing::Test {
  protected:
    // Runs in the directory that make() fills, so archives are named without a path. The listing
    // has to be taken before the run, as it is what the one afterwards is held against.
    RunResult check(const std::vector<std::string>& archives) {
        std::vector<std::string> arguments = {"-q", "--test"};
        arguments.insert(arguments.end(), archives.begin(), archives.end());
        const std::vector<std::string> before = testing::list_directory(dir.path());
        RunResult result = testing::run_larvo_in(dir.path(), arguments);
        // A non-fatal check, because a fatal one cannot be used in a function that returns a
        // value.
        EXPECT_EQ(testing::list_directory(dir.path()), before) << "--test writes nothing";
        return result;
    }

    void make(const std::string& name, const ArchiveBuilder& builder) {
        testing::write_file(dir / name, builder.bytes());
    }

    TempDir dir;
};

struct CheckCase {
    // Called in the loop, so each archive is built and altered only when its case comes up.
    std::function<ArchiveBuilder()> archive;
    std::string lines;  // the member lines, between the title and the summary
    std::string summary;
    int status;
    const char* why;
};

TEST_F(TestCommandTest, ReportsEveryMemberAndEveryFault) {
    const std::string good = "the same text, the same text, again and again";
    // clang-format off
    const CheckCase cases[] = {
        {[&] { return archive_of({member("a.txt", good), member("b.txt", "b"), member("e", "")}); },
         "ok: a.txt\nok: b.txt\nok: e\n", "3 members, all intact", 0,
         "an intact archive, an empty member included"},
        {[&] {
             ArchiveBuilder b = archive_of(
                 {member("crc.txt", good), member("ok.txt", "fine"), member("bad.txt", good)});
             // Flipping one bit makes the stored CRC differ from the right one whatever its value.
             // The stream stays whole, so the member unpacks and fails only at the comparison.
             b.members[0].crc = *b.members[0].crc ^ 1;
             // The size and CRC still describe the 45 bytes of the text; the stream alone is
             // broken, and that must be reported as damage and not as a wrong CRC.
             b.members[2].data = {0xFF, 0xFF, 0xFF, 0xFF};
             return b;
         },
         "incorrect CRC: crc.txt\nok: ok.txt\ndamaged stream: bad.txt\n", "3 members, 2 damaged", 255,
         "every damaged member is reported, not just the first, and the check goes on past it"},
        {[&] {
             ArchiveBuilder b = archive_of({member("a.txt", good), member("far", good)});
             b.members[1].data_offset = 0x7FFFFFFF;
             return b;
         },
         "ok: a.txt\ndata past the end of the archive: far\n", "2 members, 1 damaged", 255,
         "a record pointing behind the end of the file"},
        {[&] {
             ArchiveBuilder b = archive_of({member("a.txt", good), member("b.txt", good)});
             BuilderMember again = b.members[0];
             again.name = "again.txt";
             // The copy brings no bytes of its own; its offset is set to where the first member's
             // data lies.
             again.data.clear();
             again.data_offset = b.data_position(0);
             b.members.push_back(again);
             return b;
         },
         "data shared with another member: a.txt\ndata shared with another member: b.txt\n"
         "data shared with another member: again.txt\n",
         "3 members, 3 damaged", 255, "records that point at the same data"},
        {[&] { return archive_of({member("..\\up.txt", "x"), member("ok", "x")}); },
         "unsafe name: ..\\up.txt\nok: ok\n", "2 members, 1 damaged", 255,
         "a name that unpacking would refuse"},
    };
    // clang-format on
    for (const CheckCase& c : cases) {
        // Each case overwrites the same file, so no earlier archive is left beside it.
        make("arc.pak", c.archive());
        RunResult result = check({"arc.pak"});
        // The whole output is compared, so an extra line or another order of members fails too.
        // The member lines bring their own line ends, the summary does not.
        EXPECT_EQ(result.output, "Testing archive 'arc.pak'\n" + c.lines + "arc.pak: " + c.summary + "\n")
            << c.why;
        EXPECT_EQ(result.status, c.status) << c.why;
    }
}

TEST_F(TestCommandTest, ChecksEveryArchiveNamedEvenAfterABadOne) {
    make("set.1", archive_of({member("one", "1")}));
    std::vector<std::uint8_t> cut = archive_of({member("two", "2")}).bytes();
    // Cuts three bytes off the end and leaves everything before them as it was built.
    cut.resize(cut.size() - 3);
    testing::write_file(dir / "set.2", cut);
    make("set.3", archive_of({member("three", "3")}));
    // The two bad archives stand between good ones, so the report on set.3 shows that the run went
    // on past both. Volumes 1 to 3 are all named, hence no line about a gap.
    RunResult result = check({"set.1", "set.2", "missing.pak", "set.3"});
    EXPECT_EQ(result.output,
              "Testing archive 'set.1'\nok: one\nset.1: 1 member, all intact\n"
              "Testing archive 'set.2'\n\nError: Invalid archive file\n"
              "Testing archive 'missing.pak'\nArchive file does not exist: missing.pak\n"
              "Testing archive 'set.3'\nok: three\nset.3: 1 member, all intact\n");
    // The last archive is intact, so the failure of an earlier one must be remembered to the end.
    EXPECT_EQ(result.status, 255);

}

// Volumes are numbered in base 36 from 1: set.1 ... set.9, set.a ... set.z, set.10.
TEST_F(TestCommandTest, NamesEveryGapInASet) {
    // The files set.2 and set.3 exist in every case below, yet are expected as missing where the
    // command line leaves them out: a gap is judged by the names given, not by what is on disk.
    for (const char* volume : {"set.1", "set.2", "set.3", "set.5", "set.9", "set.b", "other.3",
                               "set.pak"}) {
        make(volume, archive_of({member("m", "m")}));
    }
    testing::write_file(dir / "set.4", "not an archive");
    struct SetCase {
        std::vector<std::string> archives;
        std::string missing;  // the lines behind the last archive's report
        int status;
        const char* why;
    };
    const std::string gap = " is missing\n";
    // Gaps are listed from 1 up to the highest volume named. With set.9 and set.b, which are 9 and
    // 11, that leaves nine lines: 1 to 8 and then set.a, which is 10.
    const SetCase cases[] = {
        {{"set.1", "set.2", "set.3"}, "", 0, "a whole set"},
        {{"set.1", "set.3"}, "volume 'set.2'" + gap, 255, "a gap in the middle"},
        {{"set.3", "set.1"}, "volume 'set.2'" + gap, 255, "in any order"},
        {{"set.2", "set.5"}, "volume 'set.1'" + gap + "volume 'set.3'" + gap + "volume 'set.4'" + gap,
         255, "the numbering starts at 1"},
        {{"set.9", "set.b"},
         "volume 'set.1'" + gap + "volume 'set.2'" + gap + "volume 'set.3'" + gap +
             "volume 'set.4'" + gap + "volume 'set.5'" + gap + "volume 'set.6'" + gap +
             "volume 'set.7'" + gap + "volume 'set.8'" + gap + "volume 'set.a'" + gap,
         255, "base 36: set.a lies between set.9 and set.b"},
        {{"set.1", "set.2", "set.3", "set.5", "set.4"}, "\nError: Invalid archive file\n", 255,
         "a volume named but damaged is reported as damaged, not as missing"},
        {{"set.1", "other.3"}, "", 0, "two sets of one volume each: nothing to compare"},
        {{"set.3"}, "", 0, "one volume alone is checked as an archive, not as a set"},
        {{"set.1", "set.pak"}, "", 0, "a three-letter extension is an archive's own name"},
    };
    // The files are made once for all cases, which works because a check changes none of them.
    for (const SetCase& c : cases) {
        RunResult result = check(c.archives);
        // The archive named last, not the one with the highest number: for set.3, set.1 the final
        // report is that of set.1.
        const std::string last = c.archives.back();
        // The unreadable volume gets no summary line; its error text stands in the case's own
        // expected lines instead.
        const std::string report = last == "set.4" ? "" : last + ": 1 member, all intact\n";
        // Only the tail is compared, which is enough to show that the gaps follow the last report
        // and, where none are expected, that nothing follows it.
        EXPECT_TRUE(result.output.ends_with(report + c.missing)) << c.why << ":\n" << result.output;
        EXPECT_EQ(result.status, c.status) << c.why;
    }
}

}  // namespace
}  // namespace larvo
