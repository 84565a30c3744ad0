/*
 * Checks the archive listing byte for byte, plain and --verbose, along with the exit status and
 * message of its failures. Most tests build a small archive with ArchiveBuilder, write it to a
 * temporary directory, list it and compare the whole output with a literal string. ListCommandTest
 * mostly calls list_command() in the test process, while ListBinaryTest and one ListCommandTest
 * case start the built program, so that arguments, TZ and locale take part. Expected strings share
 * the title and rule constants, so changing a column means changing those and the rows together.
 * The last test covers print_number() alone.
 */
#include "commands/list_command.h"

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

// Rows under these titles print the sizes in fields of 10 and 11, so the second field includes the
// blank between the columns: 567 is written as eight blanks and three digits.
const std::string TITLES =
    "  Unpacked     Packed Name\n"
    "---------- ---------- ----\n";
// Stops short of the name column because the totals line holds two sums and no name. That line has
// no line end in the plain listing, so expected strings finish right after the second sum.
const std::string TOTALS_RULE = "---------- ----------\n";

// The two sizes are independent: unpacked is merely the number put in the record, while stored
// decides how many filler bytes the archive really holds. This allows pairs such as 4294967295
// unpacked with 5 stored, without producing the data.
BuilderMember member(std::string name, std::uint32_t unpacked, std::size_t stored) {
    return BuilderMember{.name = std::move(name), .unpacked_size = unpacked,
                         .data = std::vector<std::uint8_t>(stored, 0x5A)};
}

class ListCommandTest : public ::testing::Test {
protected:
    // Lists the fixture's archive in the test process and returns its status and captured output.
    // An identifier takes two settings, the archive_id_set flag and the value, so leaving id out
    // means "none given", which differs from passing 0.
    testing::RunResult list(std::optional<std::uint32_t> id = std::nullopt, bool verbose = false) {
        Options options;
        options.archive_name = archive;
        options.verbose = verbose;
        if (id) {
            options.flags |= archive_id_set;
            options.archive_id = *id;
        }
        return testing::capture_call([&] { list_command(options); });
    }

    // Must stay declared before archive, whose initializer uses it: members are initialized in the
    // order of declaration. googletest makes a new fixture for each test, so no archive exists at
    // the path until the test writes one.
    testing::TempDir dir;
    std::string archive = dir / "list.pak";
};

// One archive and the text its listing must give. The why string is added to failure messages,
// which is how a failing row is recognized, as the loops report no index.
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

// Stored sizes are differences between neighbouring offsets. Data begins at 16 and the directory
// at 16 + 6 + 4 = 26, so "a" measures 10 - 16 = -6, which is 4294967290 in 32 bits, and "b"
// measures 26 - 10 = 16. Their plain total wraps to 10, the true number of stored bytes.
ArchiveBuilder backwards() {
    // The second record claims its data starts at 10, before the first member's.
    ArchiveBuilder builder = with({member("a", 1, 6), member("b", 2, 4)});
    builder.members[1].data_offset = 10;
    return builder;
}

// "b" starts at 16 + 6 = 22. Counting "a" from 16 gives the expected 6, whereas trusting the 20 in
// its record would give 2, so the row tells the two ways apart.
ArchiveBuilder first_offset_ignored() {
    // The first member is counted from the end of the header, whatever its record says.
    ArchiveBuilder builder = with({member("a", 1, 6), member("b", 2, 4)});
    builder.members[0].data_offset = 20;
    return builder;
}

TEST_F(ListCommandTest, PrintsOneLinePerMemberAndTheTotals) {
    // Plain totals are 32-bit sums: twice 4294967295 is 8589934590, which wraps to 4294967294. In
    // the row with control bytes, the literals are split after \x01 and \x9b because a hex escape
    // takes in all hex digits that follow, and the next characters, b and 2, are such digits. The
    // length 17 counts the bytes of the joined literal and must be changed with it.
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
    // All rows use the same path, each archive taking the place of the one before. The checks are
    // EXPECT, so one wrong row doesn't hide the results of the rest.
    for (const ListCase& c : cases) {
        testing::write_file(archive, c.archive.bytes());
        testing::RunResult result = list();
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, TITLES + c.expected) << c.why;
    }
}

// Covers two ways an archive can fail to open, which share one message and status 255. The first
// call relies on nothing having been written to the fixture's directory yet.
TEST_F(ListCommandTest, MissingArchiveIsAFailure) {
    testing::RunResult result = list();
    EXPECT_EQ(result.status, 255) << "a script must not take a missing archive for an empty one";
    EXPECT_EQ(result.output, "archive file does not exist\n");

    // Has to be an ASSERT: if the directory were not created, the path would still be missing and
    // the checks below would pass without testing a directory.
    ASSERT_EQ(::mkdir(archive.c_str(), 0755), 0);
    result = list();
    EXPECT_EQ(result.status, 255) << "a directory named as the archive cannot be opened";
    EXPECT_EQ(result.output, "archive file does not exist\n");
}

// Comparing the whole output shows that the archive is checked before anything is printed: titles
// ahead of the error message would make the strings differ.
TEST_F(ListCommandTest, RefusedArchivePrintsNoTitles) {
    ArchiveBuilder builder = with({member("a", 1, 1)});
    builder.volume = 8;
    builder.archive_id = 7;
    testing::write_file(archive, builder.bytes());

    // The same file is listed with 6 and then with 7, so the identifier alone accounts for refusal
    // and success.
    testing::RunResult result = list(6);
    EXPECT_EQ(result.status, 255) << "another identifier";
    EXPECT_EQ(result.output, "\nError: Incompatible version of archive file\n");

    result = list(7);
    EXPECT_EQ(result.status, 0) << "the identifier it was written with";
    EXPECT_EQ(result.output, TITLES + "         1          1 a\n" + TOTALS_RULE +
                                 "         1          1");

    // Content that isn't an archive has its own message, distinct from those for a missing file
    // and a wrong identifier, though all three end with status 255.
    testing::write_file(archive, std::string("not an archive at all"));
    result = list();
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output, "\nError: Invalid archive file\n");
}

// Repeats the identifier and missing-file checks through the real command line, where -i7 has to
// be parsed into the options that list() sets by hand. The archive name is relative, so the
// program must run in the fixture's directory.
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

    // Gives no identifier at all, unlike the in-process test, which gives a wrong one. Both are
    // refused with the same message.
    result = testing::run_larvo({"-q", "-l", "list.pak"}, run);
    EXPECT_EQ(result.status, 255) << "written with -i 7, read without";
    EXPECT_EQ(result.output, "\nError: Incompatible version of archive file\n");

    result = testing::run_larvo({"-q", "-l", "none.pak"}, run);
    EXPECT_EQ(result.status, 255) << "a missing archive is a failure";
    EXPECT_EQ(result.output, "archive file does not exist\n");
}

// ---- --verbose -------------------------------------------------------------------------------

const std::string VERBOSE_TITLES_TEXT =
    "  Unpacked     Packed  Ratio Method       Date       Time     CRC-32   Name\n"
    "---------- ---------- ------ ------------ ---------- -------- -------- ----\n";
// Reaches one column further than the plain rule, because verbose totals also have a ratio. The
// file count printed after it has no rule above it.
const std::string VERBOSE_RULE = "---------- ---------- ------\n";

// Seconds since 1970-01-01 UTC. The hour leaves room for a zone west of UTC: at five hours behind,
// the row shows 01:00 on the same date.
constexpr std::uint32_t JUNE_1_1994_0600_UTC = 770450400;

// Adds the fields that only the verbose listing shows. Method 0 is listed as Shannon-Fano and 1 as
// fixed; the defaults let rows that test something else name just sizes and CRC.
BuilderMember detailed(std::string name, std::uint32_t unpacked, std::size_t stored,
                       std::uint32_t crc, std::uint8_t method = 0,
                       std::uint32_t mod_time = JUNE_1_1994_0600_UTC) {
    BuilderMember m = member(std::move(name), unpacked, stored);
    m.crc = crc;
    m.method = method;
    m.mod_time = mod_time;
    return m;
}

TEST_F(ListCommandTest, VerboseListsRatioMethodTimeAndCrc) {
    // Ratios are packed over unpacked: 567 / 1234 gives 45.9%, and a total ratio comes from the
    // two sums, so 3000 / 6000 is 50.0%. With nothing unpacked a dash replaces the division by
    // zero. Unlike the plain totals, these don't wrap at 32 bits, and their line ends with a file
    // count and a line end. Times are expected in UTC while the listing shows local time, so the
    // rows hold only where the process's zone is UTC.
    const ListCase cases[] = {
        {"an empty archive: no ratio, zero files, and the totals line ends", with({}),
         VERBOSE_RULE + "         0          0      - 0 files\n"},
        {"one member: ratio of packed to unpacked, the method, UTC time, CRC with leading zeros",
         with({detailed("readme.txt", 1234, 567, 0xABCD)}),
         "      1234        567  45.9% Shannon-Fano 1994-06-01 06:00:00 0000abcd readme.txt\n" +
             VERBOSE_RULE + "      1234        567  45.9% 1 file\n"},
        {"bit 7 of name_info is the fixed method; nothing unpacked has no ratio",
         with({detailed("empty", 0, 0, 0xFFFFFFFF, 1)}),
         "         0          0      - fixed        1994-06-01 06:00:00 ffffffff empty\n" +
             VERBOSE_RULE + "         0          0      - 1 file\n"},
        {"ratios round to the nearest tenth: 1/3 and 2/3",
         with({detailed("a", 3000, 1000, 1), detailed("b", 3000, 2000, 2)}),
         "      3000       1000  33.3% Shannon-Fano 1994-06-01 06:00:00 00000001 a\n"
         "      3000       2000  66.7% Shannon-Fano 1994-06-01 06:00:00 00000002 b\n" +
             VERBOSE_RULE + "      6000       3000  50.0% 2 files\n"},
        {"a ratio past 999.9% widens its field instead of losing digits",
         with({detailed("grown", 1, 100, 3)}),
         "         1        100 10000.0% Shannon-Fano 1994-06-01 06:00:00 00000003 grown\n" +
             VERBOSE_RULE + "         1        100 10000.0% 1 file\n"},
        {"totals do not wrap at 32 bits; the last member time is in 2106",
         with({detailed("big", 4294967295u, 5, 4, 0, 0xFFFFFFFF),
               detailed("big2", 4294967295u, 1, 5, 0, 0)}),
         "4294967295          5   0.0% Shannon-Fano 2106-02-07 06:28:15 00000004 big\n"
         "4294967295          1   0.0% Shannon-Fano 1970-01-01 00:00:00 00000005 big2\n" +
             VERBOSE_RULE + "8589934590          6   0.0% 2 files\n"},
        {"sizes are measured as in the plain listing: offsets running backwards wrap",
         [] {
             // The layout of backwards() with verbose fields added. Member sizes still wrap, but
             // their sum 4294967290 + 16 stays 4294967306, where the plain total is 10, and
             // dividing it by 3 unpacked bytes gives the long ratio.
             ArchiveBuilder builder = with({detailed("a", 1, 6, 6), detailed("b", 2, 4, 7)});
             builder.members[1].data_offset = 10;
             return builder;
         }(),
         "         1 4294967290 429496729000.0% Shannon-Fano 1994-06-01 06:00:00 00000006 a\n"
         "         2         16 800.0% Shannon-Fano 1994-06-01 06:00:00 00000007 b\n" +
             VERBOSE_RULE + "         3 4294967306 143165576866.7% 2 files\n"},
        {"control bytes in names are shown as ?",
         with({detailed(std::string("a\x1b[2J\x9b", 6), 1, 1, 8)}),
         "         1          1 100.0% Shannon-Fano 1994-06-01 06:00:00 00000008 a?[2J?\n" +
             VERBOSE_RULE + "         1          1 100.0% 1 file\n"},
    };
    for (const ListCase& c : cases) {
        testing::write_file(archive, c.archive.bytes());
        testing::RunResult result = list(std::nullopt, true);
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, VERBOSE_TITLES_TEXT + c.expected) << c.why;
    }
}

// A fixed archive listed by the built program: the DOS listing byte for byte in the C locale,
// the detailed one in UTC and in another zone, and its names in a UTF-8 locale.
class ListBinaryTest : public ::testing::Test {
protected:
    // Each name tests a different byte. \x90 is a C1 control to an 8-bit terminal but a letter in
    // a DOS code page, \xE1 is a letter in both expected conversions, and \x01 is a control that
    // shows as ? in each case. The literal is split after \xE1 because the following e would be
    // read as a hex digit.
    void SetUp() override {
        ArchiveBuilder builder =
            with({detailed("readme.txt", 99, 94, 0x0ADFFF37),
                  detailed("CAF\x90.TXT", 16000, 13336, 0x27635E7A, 1),
                  detailed("\xE1" "eta\x01", 172, 139, 0xEF3EE8FC)});
        testing::write_file(dir / "set.pak", builder.bytes());
    }

    // Runs the program in the fixture's directory, so the arguments can name set.pak without a
    // path, which also keeps the temporary path out of them.
    testing::RunResult run(const std::vector<std::string>& arguments,
                           std::vector<std::string> environment) {
        testing::RunOptions options;
        options.working_directory = dir.path();
        options.environment = std::move(environment);
        return testing::run_larvo(arguments, options);
    }

    testing::TempDir dir;
};

TEST_F(ListBinaryTest, ListingsByLocaleZoneAndCodePage) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string output;
        const char* why;
    };
    const std::string plain_rule = "---------- ----------\n";
    // Sums of 99 + 16000 + 172 and 94 + 13336 + 139, with 13569 / 16271 giving 83.4%. Zone, locale
    // and code page affect just times and names, so the verbose cases share this ending.
    const std::string verbose_totals = VERBOSE_RULE + "     16271      13569  83.4% 3 files\n";
    // Under a UTF-8 locale, byte 0x90 becomes É (C3 89) from code page 437 and the Cyrillic Р (D0
    // A0) from 866; in the C locale it is a C1 control and shows as ?. TZ=EST5 means five hours
    // behind UTC, as POSIX zones count westward, hence 01:00 for 06:00. The LANG case works only
    // if neither LC_ALL nor LC_CTYPE is set for the program, since both override LANG.
    const Case cases[] = {
        {{"-q", "-l", "set.pak"}, {"TZ=UTC", "LC_ALL=C"},
         TITLES + "        99         94 readme.txt\n" + "     16000      13336 CAF?.TXT\n" +
             "       172        139 \xE1" "eta?\n" + plain_rule + "     16271      13569",
         "C locale: the DOS listing byte for byte; bytes pass as stored, controls and C1 as ?"},
        {{"-q", "-l", "--verbose", "set.pak"}, {"TZ=UTC", "LC_ALL=C"},
         VERBOSE_TITLES_TEXT +
             "        99         94  94.9% Shannon-Fano 1994-06-01 06:00:00 0adfff37 readme.txt\n"
             "     16000      13336  83.4% fixed        1994-06-01 06:00:00 27635e7a CAF?.TXT\n"
             "       172        139  80.8% Shannon-Fano 1994-06-01 06:00:00 ef3ee8fc \xE1"
             "eta?\n" +
             verbose_totals,
         "--verbose in UTC"},
        {{"--verbose", "-q", "-l", "set.pak"}, {"TZ=EST5", "LC_ALL=C"},
         VERBOSE_TITLES_TEXT +
             "        99         94  94.9% Shannon-Fano 1994-06-01 01:00:00 0adfff37 readme.txt\n"
             "     16000      13336  83.4% fixed        1994-06-01 01:00:00 27635e7a CAF?.TXT\n"
             "       172        139  80.8% Shannon-Fano 1994-06-01 01:00:00 ef3ee8fc \xE1"
             "eta?\n" +
             verbose_totals,
         "the time is local time (TZ), and --verbose may come anywhere among the options"},
        {{"-q", "-l", "set.pak"}, {"TZ=UTC", "LC_ALL=C.UTF-8"},
         TITLES + "        99         94 readme.txt\n" +
             "     16000      13336 CAF\xC3\x89.TXT\n" + "       172        139 \xC3\x9F" "eta?\n" +
             plain_rule + "     16271      13569",
         "UTF-8 locale: the names' code page 437 is shown as UTF-8; a control is still ?"},
        {{"-q", "-l", "--verbose", "set.pak"}, {"TZ=UTC", "LANG=C.UTF-8"},
         VERBOSE_TITLES_TEXT +
             "        99         94  94.9% Shannon-Fano 1994-06-01 06:00:00 0adfff37 readme.txt\n"
             "     16000      13336  83.4% fixed        1994-06-01 06:00:00 27635e7a "
             "CAF\xC3\x89.TXT\n"
             "       172        139  80.8% Shannon-Fano 1994-06-01 06:00:00 ef3ee8fc \xC3\x9F"
             "eta?\n" +
             verbose_totals,
         "the detailed listing converts names too; LANG alone sets the locale"},
        {{"-q", "--codepage=866", "-l", "set.pak"}, {"TZ=UTC", "LC_ALL=C.UTF-8"},
         TITLES + "        99         94 readme.txt\n" +
             "     16000      13336 CAF\xD0\xA0.TXT\n" + "       172        139 \xD1\x81" "eta?\n" +
             plain_rule + "     16271      13569",
         "--codepage=866 reads the same bytes as Cyrillic"},
        {{"-q", "--codepage=866", "-l", "set.pak"}, {"TZ=UTC", "LC_ALL=C"},
         TITLES + "        99         94 readme.txt\n" + "     16000      13336 CAF?.TXT\n" +
             "       172        139 \xE1" "eta?\n" + plain_rule + "     16271      13569",
         "in the C locale the code page changes nothing"},
    };
    for (const Case& c : cases) {
        testing::RunResult result = run(c.arguments, c.environment);
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
    }
}

struct NumberCase {
    std::uint32_t value;
    int width;
    const char* expected;
    const char* why;
};

// The width is a minimum, not a limit: digits are never cut, so 12345 in a field of 2 is printed
// whole. Width 11 is what keeps the listing's columns apart, as even the largest 32-bit value has
// ten digits and leaves a blank in front.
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
