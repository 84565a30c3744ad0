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

BuilderMember member(const std::string& name, const std::string& content) {
    testing::Packed p = testing::pack_bytes(testing::bytes_of(content));
    return BuilderMember{.name = name,
                         .method = p.method == Method::MethodFixed ? std::uint8_t{1} : std::uint8_t{0},
                         .unpacked_size = static_cast<std::uint32_t>(content.size()),
                         .crc = p.crc,
                         .data = p.stream};
}

ArchiveBuilder archive_of(std::vector<BuilderMember> members) {
    ArchiveBuilder builder;
    builder.members = std::move(members);
    return builder;
}

class TestCommandTest : public ::testing::Test {
  protected:
    RunResult check(const std::vector<std::string>& archives) {
        std::vector<std::string> arguments = {"-q", "--test"};
        arguments.insert(arguments.end(), archives.begin(), archives.end());
        const std::vector<std::string> before = testing::list_directory(dir.path());
        RunResult result = testing::run_larvo_in(dir.path(), arguments);
        EXPECT_EQ(testing::list_directory(dir.path()), before) << "--test writes nothing";
        return result;
    }

    void make(const std::string& name, const ArchiveBuilder& builder) {
        testing::write_file(dir / name, builder.bytes());
    }

    TempDir dir;
};

struct CheckCase {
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
             b.members[0].crc = *b.members[0].crc ^ 1;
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
        make("arc.pak", c.archive());
        RunResult result = check({"arc.pak"});
        EXPECT_EQ(result.output, "Testing archive 'arc.pak'\n" + c.lines + "arc.pak: " + c.summary + "\n")
            << c.why;
        EXPECT_EQ(result.status, c.status) << c.why;
    }
}

TEST_F(TestCommandTest, ChecksEveryArchiveNamedEvenAfterABadOne) {
    make("set.1", archive_of({member("one", "1")}));
    std::vector<std::uint8_t> cut = archive_of({member("two", "2")}).bytes();
    cut.resize(cut.size() - 3);
    testing::write_file(dir / "set.2", cut);
    make("set.3", archive_of({member("three", "3")}));
    RunResult result = check({"set.1", "set.2", "missing.pak", "set.3"});
    EXPECT_EQ(result.output,
              "Testing archive 'set.1'\nok: one\nset.1: 1 member, all intact\n"
              "Testing archive 'set.2'\n\nError: Invalid archive file\n"
              "Testing archive 'missing.pak'\nArchive file does not exist: missing.pak\n"
              "Testing archive 'set.3'\nok: three\nset.3: 1 member, all intact\n");
    EXPECT_EQ(result.status, 255);

    result = check({"set.1", "set.3"});
    EXPECT_EQ(result.status, 0) << "a whole set of intact volumes";
}

}  // namespace
}  // namespace larvo
