// The format's limits at their edges, through the binary: the longest stored name, the largest
// directory, the largest file, and a directory that promises more records than it holds. On one
// side of each edge the run works; on the other it is refused before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "front/command_line.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::fatal_output;

using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::RunResult;

// A relative name: the runs start inside the test's directory, and the error messages are expected
// to show it just as typed.
const std::string ARCHIVE = "arc.pak";
// Expected at the start of the output of runs without -q; the quiet runs are compared without it.
const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;

// "aaaaabbcc" packed by hand, with the CRC-32 of the stream.
const std::string NINE = "aaaaabbcc";
// Ten bytes for nine bytes of text, so the two sizes differ and a listing that mixed them up would
// be noticed.
const std::vector<std::uint8_t> NINE_STREAM = {0x05, 0xE0, 0x21, 0xFF, 0x9C,
                                               0x01, 0xB7, 0xC0, 0x05, 0x28};
constexpr std::uint32_t NINE_CRC = 0x96734975;

// GoogleTest builds a new fixture object for each test, so tests do not share a directory. The
// cases looped over inside one test do, which is why those loops remove or overwrite the archive
// first.
class LimitsTest : public ::testing::Test {
protected:
    RunResult larvo(const std::vector<std::string>& arguments, std::uint64_t size_limit = 0) {
        return testing::run_larvo_in(dir.path(), arguments, size_limit);
    }

    // Also called while there is no archive: the cases that make a new one compare the result from
    // before a refused run with the one after it.
    std::vector<std::uint8_t> archive_bytes() { return testing::read_bytes(dir / ARCHIVE); }

    // ftruncate gives the new file its size without writing data, so even 4 GiB are made at once
    // and read back as zeros. A failed ASSERT leaves only this helper, not the test that called
    // it.
    void make_sparse(const std::string& name, std::uint64_t size) {
        const int file = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(::ftruncate(file, static_cast<off_t>(size)), 0);
        ::close(file);
    }

    // The result of unlink is ignored because the first case of a loop has no archive to remove
    // yet.
    void remove_archive() { ::unlink((dir / ARCHIVE).c_str()); }

    testing::TempDir dir;
};

// ---------------------------------------------------------------------------------------------
// Stored names: 7 bits of name_info hold at most 127 bytes.

struct NameCase {
    const char* why;
    std::string file;  // made with NINE as content; its parent directory must exist
    std::vector<std::string> arguments;
    std::string stored;  // the member name the run records or is refused for
    bool accepted;
};

// An accepted case is checked in the archive's bytes and again in the listing; a refused one must
// end with the error alone and leave the directory as it was. Both sides of the edge are tried for
// a plain name, an alias and a path kept with -k.
TEST_F(LimitsTest, StoredNamesUpTo127Bytes) {
    const std::string n127(127, 'n');
    const std::string n128(128, 'n');
    const std::string alias127(127, 'A');
    const std::string alias128(128, 'A');
    const std::string long_path = "sub/" + n127;  // the stored name is what follows the "/"
    // With "sub/" in front, 123 letters make a path of 127 bytes and 124 letters one of 128. The
    // separator is stored as a backslash, still one byte, so the length does not change.
    const std::string kept127 = "sub/" + std::string(123, 'k');
    const std::string kept128 = "sub/" + std::string(124, 'k');
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    const NameCase cases[] = {
        {"127 bytes, the longest name a record holds", n127, {"-a", ARCHIVE, n127}, n127, true},
        {"128 bytes cannot be recorded", n128, {"-a", ARCHIVE, n128}, n128, false},
        {"an alias of 127 bytes, kept as typed",
         "one.txt",
         {"-a", ARCHIVE, "one.txt;" + alias127},
         alias127,
         true},
        {"an alias of 128 bytes",
         "one.txt",
         {"-a", ARCHIVE, "one.txt;" + alias128},
         alias128,
         false},
        {"the limit counts the stored name, not the 131 bytes of the path in front of it",
         long_path,
         {"-a", ARCHIVE, long_path},
         n127,
         true},
        {"with -k the whole path is stored, 131 bytes: too long",
         long_path,
         {"-k", "-a", ARCHIVE, long_path},
         "sub\\" + n127,
         false},
        {"with -k a path of 127 bytes fits",
         kept127,
         {"-k", "-a", ARCHIVE, kept127},
         "sub\\" + std::string(123, 'k'),
         true},
        {"with -k a path of 128 bytes does not",
         kept128,
         {"-k", "-a", ARCHIVE, kept128},
         "sub\\" + std::string(124, 'k'),
         false},
    };
    for (const NameCase& c : cases) {
        remove_archive();
        testing::write_file(dir / c.file, NINE);
        // Taken after the input file is written and the old archive removed, so that any
        // difference after a refused run was made by that run.
        const std::vector<std::string> before = testing::list_directory(dir.path());
        std::vector<std::string> arguments = {"-q"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        RunResult result = larvo(arguments);
        if (!c.accepted) {
            EXPECT_EQ(result.status, 255) << c.why;
            EXPECT_EQ(
                result.output,
                fatal_output("Name too long for the archive (127 bytes at most): " + c.stored))
                << c.why;
            EXPECT_EQ(testing::list_directory(dir.path()), before)
                << c.why << ": nothing may be written";
            // The input file stays in the directory here; the next case takes its own listing
            // after this point and so is not disturbed.
            continue;
        }
        EXPECT_EQ(result.status, 0) << c.why << ": " << result.output;
        EXPECT_EQ(result.output, "") << c.why;
        const std::vector<std::uint8_t> bytes = archive_bytes();
        // A header of 16 bytes, the stream of 10 and one record of 144, which is 17 fixed bytes
        // and the name of 127: 170 bytes in all.
        ASSERT_EQ(bytes.size(), 16u + NINE_STREAM.size() + 144u) << c.why;
        EXPECT_EQ(load_u16(bytes.data() + header_field::DIRECTORY_SIZE), 144) << c.why;
        // The directory follows the last member's stream, and with one member its only record
        // starts at byte 26.
        const std::uint8_t* record = bytes.data() + 16 + NINE_STREAM.size();
        // The mask leaves the 7 bits that hold the length; whatever else name_info carries is not
        // compared.
        EXPECT_EQ(record[entry_field::NAME_INFO] & NAME_LENGTH_MASK, 127) << c.why;
        // The name fills the record up to its last byte, with no terminator behind it.
        EXPECT_EQ(std::string(record + entry_field::NAME, record + 144), c.stored) << c.why;
        RunResult listed = larvo({"-q", "-l", ARCHIVE});
        EXPECT_EQ(listed.status, 0) << c.why;
        // The unpacked size 9 and the packed size 10, each behind nine spaces, then the name. The
        // search includes the line breaks on both sides, so a shortened name or one with something
        // after it does not match.
        const std::string line = std::string(9, ' ') + "9" + std::string(9, ' ') + "10 ";
        EXPECT_NE(listed.output.find("\n" + line + c.stored + "\n"), std::string::npos)
            << c.why << ": the listing shows the whole name\n"
            << listed.output;
        ::unlink((dir / c.file).c_str());
    }
}

// ---------------------------------------------------------------------------------------------
// The directory: directory_size is 16 bits, so its records take at most 65535 bytes.

// A distinct member name of the given length (at least as long as the number).
std::string alias_of(std::size_t index, std::size_t length) {
    // alias_of(7, 5) gives "7xxxx". The digits end at the first x, so different numbers give
    // different names as long as the length has room for all digits; a shorter length would cut
    // them and could make two names equal.
    std::string name = std::to_string(index);
    name.resize(length, 'x');
    return name;
}

// Records of 144 bytes (names of 127) and then the given tail of name lengths.
std::vector<std::size_t> name_lengths(std::size_t full_records, std::vector<std::size_t> tail) {
    std::vector<std::size_t> lengths(full_records, 127);
    lengths.insert(lengths.end(), tail.begin(), tail.end());
    return lengths;
}

// A record takes 17 bytes besides its name. 454 records with names of 127 bytes make 454 * 144 =
// 65376; names of 62 and 63 bytes add 79 and 80, which gives 65535. A name of 64 in place of 63
// gives 65536.
std::size_t directory_bytes(const std::vector<std::size_t>& lengths) {
    return std::accumulate(lengths.begin(), lengths.end(), std::size_t{0},
                           [](std::size_t sum, std::size_t length) { return sum + 17 + length; });
}

// The old names are packed by a first run that must succeed; the new names are then appended by
// the run that is judged. Without old names that run creates the archive.
struct DirectoryCase {
    const char* why;
    std::vector<std::size_t> old_names;  // name lengths of an archive made first; none: new
    std::vector<std::size_t> new_names;  // name lengths packed by the run under test
    std::size_t directory_size;          // the sum the case is built for
    bool accepted;
};

TEST_F(LimitsTest, DirectoryOfAtMost65535Bytes) {
    testing::write_file(dir / "empty", "");
    const DirectoryCase cases[] = {
        {"a new archive whose directory takes exactly 65535 bytes",
         {},
         name_lengths(454, {62, 63}),
         65535,
         true},
        {"one byte more", {}, name_lengths(454, {62, 64}), 65536, false},
        {"appending one record that fills the directory to exactly 65535 bytes",
         name_lengths(454, {62}),
         {63},
         65535,
         true},
        {"appending one record that would make it 65536: the archive stays as it was",
         name_lengths(454, {62}),
         {64},
         65536,
         false},
    };
    for (const DirectoryCase& c : cases) {
        // Checks the case itself, before the program runs: a wrong name length in the table would
        // otherwise test some place other than the edge.
        ASSERT_EQ(directory_bytes(c.old_names) + directory_bytes(c.new_names), c.directory_size)
            << c.why;
        remove_archive();
        // Every member is the same empty file, recorded under a name of its own.
        std::size_t index = 0;
        // Writes one "file;name" line per member. The counter is captured by reference and goes on
        // from the old names to the new, so an appended name never repeats an old one and index
        // ends as the number of all records.
        auto directive = [&](const std::vector<std::size_t>& lengths) {
            std::string lines;
            for (std::size_t length : lengths) lines += "empty;" + alias_of(++index, length) + "\n";
            return lines;
        };
        if (!c.old_names.empty()) {
            testing::write_file(dir / "old.lst", directive(c.old_names));
            ASSERT_EQ(larvo({"-q", "-a", ARCHIVE, "@old.lst"}).status, 0) << c.why;
        }
        testing::write_file(dir / "new.lst", directive(c.new_names));
        // Both snapshots are taken after the list files are written and the old archive is made,
        // directly before the run under test.
        const std::vector<std::uint8_t> old = archive_bytes();
        const std::vector<std::string> before = testing::list_directory(dir.path());

        RunResult result = larvo({"-q", "-a", ARCHIVE, "@new.lst"});
        if (!c.accepted) {
            EXPECT_EQ(result.status, 255) << c.why;
            EXPECT_EQ(
                result.output,
                fatal_output("Too many files for one archive directory (65535 bytes at most): " +
                             ARCHIVE))
                << c.why;
            EXPECT_EQ(testing::list_directory(dir.path()), before) << c.why;
            EXPECT_EQ(archive_bytes(), old) << c.why << ": the archive (or its absence) is kept";
            continue;
        }
        EXPECT_EQ(result.status, 0) << c.why << ": " << result.output;
        const std::vector<std::uint8_t> bytes = archive_bytes();
        ASSERT_GE(bytes.size(), 16u) << c.why;
        EXPECT_EQ(load_u16(bytes.data() + header_field::DIRECTORY_SIZE), 65535) << c.why;
        // Old and new records together: 454 + 2 or 455 + 1, so 456 in both accepted cases.
        EXPECT_EQ(load_u16(bytes.data() + header_field::ENTRY_COUNT), index) << c.why;
        RunResult listed = larvo({"-q", "-l", ARCHIVE});
        EXPECT_EQ(listed.status, 0) << c.why;
        // The last name is "456" filled with x to 63 bytes. The space in front and the line break
        // behind make sure that the whole name is found.
        EXPECT_NE(listed.output.find(" " + alias_of(index, c.new_names.back()) + "\n"),
                  std::string::npos)
            << c.why << ": the last record is read back";
    }
}

// ---------------------------------------------------------------------------------------------
// Names that are passed over (a directory, the archive itself) are not counted.

struct SkippedCase {
    const char* why;
    std::vector<std::size_t> old_names;  // name lengths of an archive made first; none: new
    std::vector<std::string> names;      // given behind "-q -a arc.pak"
    std::string output;
    std::uint16_t entry_count;  // of the archive made
};

TEST_F(LimitsTest, NamesPassedOverDoNotCountAgainstTheLimits) {
    const std::string n128(128, 'n');
    ASSERT_EQ(::mkdir((dir / n128).c_str(), 0755), 0);
    testing::write_file(dir / "empty", "");
    // The number 999 lies beyond the 1 to 455 used for the old names, so this member is a new
    // record and does not share a name with one of them.
    testing::write_file(dir / "fill.lst", "empty;" + alias_of(999, 63) + "\n");
    const SkippedCase cases[] = {
        {"a directory with a name of 128 bytes is passed over, not refused as too long",
         {},
         {"empty", n128},
         "Warning: '" + n128 +
             "' is a directory and was not packed (--recursive packs the files in it)\n",
         1},
        {"the archive itself among the names takes no room in a directory that the other names "
         "fill to exactly 65535 bytes",
         name_lengths(454, {62}),
         {"@fill.lst", ARCHIVE},
         "Warning: '" + ARCHIVE + "' is the archive itself and was not packed\n",
         456},
    };
    for (const SkippedCase& c : cases) {
        remove_archive();
        if (!c.old_names.empty()) {
            std::string lines;
            std::size_t index = 0;
            for (std::size_t length : c.old_names) {
                lines += "empty;" + alias_of(++index, length) + "\n";
            }
            testing::write_file(dir / "old.lst", lines);
            ASSERT_EQ(larvo({"-q", "-a", ARCHIVE, "@old.lst"}).status, 0) << c.why;
        }
        std::vector<std::string> arguments = {"-q", "-a", ARCHIVE};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        RunResult result = larvo(arguments);
        // A name passed over is a warning, not a failure, so the status stays 0.
        EXPECT_EQ(result.status, 0) << c.why;
        // The warning is printed in spite of -q, and nothing else is.
        EXPECT_EQ(result.output, c.output) << c.why;
        const std::vector<std::uint8_t> bytes = archive_bytes();
        ASSERT_GE(bytes.size(), 16u) << c.why;
        EXPECT_EQ(load_u16(bytes.data() + header_field::ENTRY_COUNT), c.entry_count) << c.why;
    }
}

// ---------------------------------------------------------------------------------------------
// File sizes: unpacked_size is 32 bits.

TEST_F(LimitsTest, FileOf4GiBIsRefusedBeforeAnythingIsRead) {
    // Sparse, so it takes no room; the refusal comes from its size alone, before the first
    // "packing file" line, so no byte of it is read.
    make_sparse("big.bin", std::uint64_t{1} << 32);
    // A file that could be packed, named before the one that is too large: since no "packing file"
    // line appears for it, the sizes of all files must be checked before the first is packed.
    testing::write_file(dir / "one.txt", NINE);
    RunResult result = larvo({"-a", ARCHIVE, "one.txt", "big.bin"});
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.output,
              BANNER + fatal_output("File too large for the archive (4 GiB at most): big.bin"));
    // Neither an archive nor a temporary file is left beside the two inputs.
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"big.bin", "one.txt"}));
}

TEST_F(LimitsTest, FileOneByteUnder4GiBIsPacked) {
    // Packing all of it would take minutes; a small file-size limit ends the run with a full
    // disk soon after packing began, which shows that the size was accepted.
    make_sparse("edge.bin", (std::uint64_t{1} << 32) - 1);
    RunResult result = larvo({"-a", ARCHIVE, "edge.bin"}, 64 * 1024);
    EXPECT_EQ(result.status, 255);
    // rfind with position 0 tests for a prefix. Only the start and the end of the output are
    // pinned, since other output may stand between them when the limit is hit.
    EXPECT_EQ(result.output.rfind(BANNER + "packing file 'edge.bin'\n", 0), 0u) << result.output;
    EXPECT_TRUE(result.output.ends_with(fatal_output("Disk full"))) << result.output;
    // What had been written up to the limit is removed again.
    EXPECT_EQ(testing::list_directory(dir.path()), std::vector<std::string>{"edge.bin"});
}

// ---------------------------------------------------------------------------------------------
// A directory that does not hold what its header promises.

struct DamagedDirectoryCase {
    const char* why;
    ArchiveBuilder archive;
};

// The names have five bytes, so each record takes 17 + 5 = 22 bytes and the directory 44. The
// damaged cases count on this, as does the test that first lists this archive unchanged.
ArchiveBuilder two_members() {
    ArchiveBuilder builder;
    for (const char* name : {"a.txt", "b.txt"}) {
        builder.members.push_back(BuilderMember{.name = name,
                                                .unpacked_size = 9,
                                                .mod_time = 1000,
                                                .crc = NINE_CRC,
                                                .data = NINE_STREAM});
    }
    return builder;
}

// Each case starts from the valid archive and changes a single field, so a refusal can be traced
// to that field.
std::vector<DamagedDirectoryCase> damaged_directories() {
    const std::uint16_t records = 2 * (17 + 5);
    std::vector<DamagedDirectoryCase> cases;
    cases.push_back({"entry_count one more than the records", two_members()});
    cases.back().archive.entry_count = 3;
    cases.push_back({"the last record's name cut by directory_size", two_members()});
    // 43 of 44 bytes: the second record is complete but for the last letter of its name.
    cases.back().archive.directory_size = records - 1;
    cases.push_back({"only the fixed part of the last record inside the directory", two_members()});
    // 39 bytes are the first record's 22 and the fixed 17 of the second, so its name would start
    // right where the directory ends.
    cases.back().archive.directory_size = records - 5;
    cases.push_back({"a record whose name length runs past the directory", two_members()});
    // The second record now claims 17 + 127 = 144 bytes where 22 are left.
    cases.back().archive.members[1].name_info = 127;
    cases.push_back({"records promised, none there", two_members()});
    cases.back().archive.directory_size = 0;
    return cases;
}

// Listing, unpacking and deleting must all refuse each damaged archive with the same message, and
// leave the archive, its directory and out/ unchanged.
TEST_F(LimitsTest, DirectoryHoldingFewerRecordsThanPromised) {
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    testing::write_file(dir / ARCHIVE, two_members().bytes());
    // Without this check, the refusals below could come from a mistake in the builder's archive
    // and not from the damage.
    ASSERT_EQ(larvo({"-q", "-l", ARCHIVE}).status, 0) << "the undamaged archive is valid";

    // Unpacking is the one command with two arguments, and the loop picks out/ as its working
    // directory by that count; hence the "../" in its path. A further command of two arguments
    // would run in out/ as well.
    const std::vector<std::vector<std::string>> commands = {
        {"-q", "-l", ARCHIVE}, {"-q", "../" + ARCHIVE}, {"-q", "-d", ARCHIVE, "a.txt"}};
    for (const DamagedDirectoryCase& c : damaged_directories()) {
        const std::vector<std::uint8_t> bytes = c.archive.bytes();
        // Replaces the archive of the case before, so the comparison with bytes further down
        // refers to this case's damage.
        testing::write_file(dir / ARCHIVE, bytes);
        for (const std::vector<std::string>& command : commands) {
            testing::RunOptions options;
            // Extraction runs in out/, so that anything it wrote would be seen.
            options.working_directory = command.size() == 2 ? dir / "out" : dir.path();
            RunResult result = testing::run_larvo(command, options);
            EXPECT_EQ(result.status, 255) << c.why << ", " << command[1];
            EXPECT_EQ(result.output, "\nError: Invalid archive file\n")
                << c.why << ", " << command[1];
            // This matters most for the delete command, which would otherwise replace the archive.
            EXPECT_EQ(archive_bytes(), bytes) << c.why << ", " << command[1];
            EXPECT_EQ(testing::list_directory(dir.path()),
                      (std::vector<std::string>{ARCHIVE, "out"}))
                << c.why << ", " << command[1] << ": no temporary file";
            EXPECT_TRUE(testing::list_directory(dir / "out").empty())
                << c.why << ", " << command[1] << ": nothing unpacked";
        }
    }
}

}  // namespace
}  // namespace larvo
