#include "archive/list_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "front/command_line.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::bytes_of;

const std::string TITLES =
    "  Unpacked     Packed Name\n"
    "---------- ---------- ----\n";
const std::string TOTALS_RULE = "---------- ----------\n";

BuilderMember member(std::string name, std::uint32_t unpacked, std::size_t stored) {
    return BuilderMember{.name = std::move(name), .unpacked_size = unpacked,
                         .data = std::vector<std::uint8_t>(stored, 0x5A)};
}

class ListCommandTest : public ::testing::Test {
protected:
    testing::RunResult list(std::optional<std::uint32_t> id = std::nullopt) {
        Options options;
        options.archive_name = archive;
        if (id) {
            options.flags |= archive_id_set;
            options.archive_id = *id;
        }
        return testing::capture_call([&] { list_command(options); });
    }

    testing::TempDir dir;
    std::string archive = dir / "list.pak";
};

struct ListCase {
    const char* why;
    ArchiveBuilder archive;
    std::string expected;  // what follows the column titles
};

ArchiveBuilder with(std::vector<BuilderMember> members) {
    ArchiveBuilder builder;
    builder.members = std::move(members);
    return builder;
}

ArchiveBuilder backwards() {
    // The second record claims its data starts at 10, before the first member's.
    ArchiveBuilder builder = with({member("a", 1, 6), member("b", 2, 4)});
    builder.members[1].data_offset = 10;
    return builder;
}

ArchiveBuilder first_offset_ignored() {
    // The first member is counted from the end of the header, whatever its record says.
    ArchiveBuilder builder = with({member("a", 1, 6), member("b", 2, 4)});
    builder.members[0].data_offset = 20;
    return builder;
}

TEST_F(ListCommandTest, PrintsOneLinePerMemberAndTheTotals) {
    const ListCase cases[] = {
        {"an empty archive: titles, rule, zero totals without a line end", with({}),
         TOTALS_RULE + "         0          0"},
        {"one member: sizes in fields of 10 and 11, a blank, the name",
         with({member("readme.txt", 1234, 567)}),
         "      1234        567 readme.txt\n" + TOTALS_RULE + "      1234        567"},
        {"several members: the last one is measured up to directory_offset",
         with({member("a.txt", 100, 40), member("b.dat", 0, 0), member("c", 999999, 12345)}),
         "       100         40 a.txt\n"
         "         0          0 b.dat\n"
         "    999999      12345 c\n" +
             TOTALS_RULE + "   1000099      12385"},
        {"4294967295 fills the field of 10, the stored size keeps a blank before it",
         with({member("big", 4294967295u, 5), member("big2", 4294967295u, 1)}),
         "4294967295          5 big\n"
         "4294967295          1 big2\n" +
             TOTALS_RULE + "4294967294          6"},
        {"offsets running backwards wrap around as 32-bit numbers", backwards(),
         "         1 4294967290 a\n"
         "         2         16 b\n" +
             TOTALS_RULE + "         3         10"},
        {"the first member is counted from 16, not from its own data_offset",
         first_offset_ignored(),
         "         1          6 a\n"
         "         2          4 b\n" +
             TOTALS_RULE + "         3         10"},
        {"names keep their path and case",
         with({member("Docs\\ReadMe.TXT", 5, 3)}),
         "         5          3 Docs\\ReadMe.TXT\n" + TOTALS_RULE + "         5          3"},
        {"control bytes in names (C0, DEL and the C1 bytes 8-bit terminals obey) are shown as ?, "
         "other bytes as stored",
         with({member(std::string("a\x01" "b\x1b[2J\x7f\xe9\x20z\x9b" "2J\x80\x9f\xa0", 17),
                      1, 1)}),
         "         1          1 a?b?[2J?\xe9 z?2J??\xa0\n" + TOTALS_RULE + "         1          1"},
    };
    for (const ListCase& c : cases) {
        testing::write_file(archive, c.archive.bytes());
        testing::RunResult result = list();
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, TITLES + c.expected) << c.why;
    }
}

TEST_F(ListCommandTest, MissingArchiveIsNotAnError) {
    testing::RunResult result = list();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "archive file does not exist\n");

    ASSERT_EQ(::mkdir(archive.c_str(), 0755), 0);
    result = list();
    EXPECT_EQ(result.status, 0) << "a directory named as the archive cannot be opened";
    EXPECT_EQ(result.output, "archive file does not exist\n");
}

TEST_F(ListCommandTest, RefusedArchivePrintsNoTitles) {
    ArchiveBuilder builder = with({member("a", 1, 1)});
    builder.volume = 8;
    builder.archive_id = 7;
    testing::write_file(archive, builder.bytes());

    testing::RunResult result = list(6);
    EXPECT_EQ(result.status, 255) << "another identifier";
    EXPECT_EQ(result.output, "\nError: Incompatible version of archive file\n");

    result = list(7);
    EXPECT_EQ(result.status, 0) << "the identifier it was written with";
    EXPECT_EQ(result.output, TITLES + "         1          1 a\n" + TOTALS_RULE +
                                 "         1          1");

    testing::write_file(archive, std::string("not an archive at all"));
    result = list();
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "\nError: Invalid archive file\n");
}

TEST_F(ListCommandTest, BinaryListsWithAndWithoutIdentifier) {
    ArchiveBuilder builder = with({member("readme.txt", 1234, 567), member("b", 1, 2)});
    builder.volume = 8;
    builder.archive_id = 7;
    testing::write_file(archive, builder.bytes());
    testing::RunOptions run;
    run.working_directory = dir.path();

    testing::RunResult result = testing::run_larvo({"-q", "-i7", "-l", "list.pak"}, run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, TITLES + "      1234        567 readme.txt\n" +
                                 "         1          2 b\n" + TOTALS_RULE +
                                 "      1235        569")
        << "the listing reaches standard output unchanged, without a final line end";

    result = testing::run_larvo({"-q", "-l", "list.pak"}, run);
    EXPECT_EQ(result.status, 255) << "written with -i 7, read without";
    EXPECT_EQ(result.output, "\nError: Incompatible version of archive file\n");

    result = testing::run_larvo({"-q", "-l", "none.pak"}, run);
    EXPECT_EQ(result.status, 0) << "a missing archive ends the listing normally";
    EXPECT_EQ(result.output, "archive file does not exist\n");
}

struct NumberCase {
    std::uint32_t value;
    int width;
    const char* expected;
    const char* why;
};

TEST(PrintNumberTest, RightAlignsInTheField) {
    const NumberCase cases[] = {
        {0, 10, "         0", "zero is a single digit"},
        {1234, 10, "      1234", "blanks fill the field"},
        {4294967295u, 10, "4294967295", "the largest value fills 10 exactly"},
        {4294967295u, 11, " 4294967295", "and leaves one blank in 11"},
        {100, 3, "100", "digits exactly fill the field"},
        {12345, 2, "12345", "a wider value is printed whole"},
        {7, 0, "7", "width 0"},
        {7, -3, "7", "a negative width is no width"},
    };
    for (const NumberCase& c : cases) {
        testing::RunResult result = testing::capture_call([&] { print_number(c.value, c.width); });
        EXPECT_EQ(result.output, c.expected) << c.why;
    }
}

}  // namespace
}  // namespace larvo
