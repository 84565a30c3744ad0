// The add command run as a user runs it: the exact archive bytes for known inputs, appending in
// place, the limits of the format, and failures that must leave no trace on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <regex>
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

// Runs without -q begin their output with this text, so the tests can compare a whole output by
// joining it with packing(), sizes() or a fatal message. Runs with -q are compared without it.
const std::string BANNER = std::string(BANNER_LINE) + NOTICE_LINE;
// A relative name, so each run resolves it in its own working directory and one constant serves
// all the temporary directories. The volume test near the end expects "arc.1", which goes with
// this base name; change both together.
const std::string ARCHIVE = "arc.pak";
// How a run ends whose every name was passed over.
const std::string NOTHING_PACKED = fatal_output("No files to pack\n");

// "aaaaabbcc" and an empty file, packed by hand: the member streams and their CRC-32s.
const std::string NINE = "aaaaabbcc";
// Ten bytes for nine bytes of input. The length enters the archive sizes written out as numbers
// further down, such as 16 + 10 + 24 = 50 for one.txt alone, so another stream would change those
// too.
const std::vector<std::uint8_t> NINE_STREAM = {0x05, 0xE0, 0x21, 0xFF, 0x9C,
                                               0x01, 0xB7, 0xC0, 0x05, 0x28};
// A record holds this number with its low byte first, which is why the byte-exact test spells it
// 75 49 73 96.
constexpr std::uint32_t NINE_CRC = 0x96734975;
const std::vector<std::uint8_t> EMPTY_STREAM = {0x03, 0x00, 0xFF, 0xFF, 0xB8, 0x00};
constexpr std::uint32_t EMPTY_CRC = 0x7BD7C5A1;

// Signed and 64 bits wide, like InputFile::time, so that a test can also give a file a time before
// 1970 or past 2106. The record's own field has only 32 bits.
constexpr std::int64_t FILE_TIME = 1000000000;   // 2001-09-09 01:46:40 UTC, bytes 00 CA 9A 3B
constexpr std::uint32_t STAMP_1993 = 756815400;  // -t12-25-93 10:30:00 in UTC

// The record expected for a file holding NINE. The name is given in its stored form, after folding
// and path removal, not as typed on the command line. Fields left out here keep the builder's
// defaults.
BuilderMember nine_member(const std::string& name, std::uint32_t time = FILE_TIME) {
    return BuilderMember{
        .name = name, .unpacked_size = 9, .mod_time = time, .crc = NINE_CRC, .data = NINE_STREAM};
}

// The same for a file without content. It still costs room in the archive: six bytes of stream and
// a record of 17 bytes plus the name, so "empty" adds 6 + 22 = 28 bytes.
BuilderMember empty_member(const std::string& name, std::uint32_t time = FILE_TIME) {
    return BuilderMember{
        .name = name, .unpacked_size = 0, .mod_time = time, .crc = EMPTY_CRC, .data = EMPTY_STREAM};
}

// Sets the modification time and leaves the access time alone through UTIME_OMIT. The function
// returns void because ASSERT_EQ needs that; a failure here ends this helper and marks the test
// failed, but the calling test goes on.
void set_time(const std::string& path, std::int64_t time) {
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The two closing lines of a run that creates an archive; appending prints neither. `archive` is
// the length of the whole file, header and directory included, not the sum of the packed streams.
std::string sizes(std::uint64_t unpacked, std::uint64_t archive) {
    return "uncompressed size: " + std::to_string(unpacked) +
           "\ncompressed size: " + std::to_string(archive) + "\n";
}

// One line per name in the order given, with the name as the message shows it, which can differ
// from the stored name. An empty list gives an empty string.
std::string packing(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += "packing file '" + name + "'\n";
    return text;
}

// Google Test builds a new fixture object for each test, so each one starts with its own directory
// and no archive. Within a test the runs share that directory, and so the order of the calls
// matters.
class AddCommandTest : public ::testing::Test {
protected:
    // Runs the program inside `dir`, so that the tests can pass bare file names. A `size_limit` of
    // 0 means no limit on file sizes; the tests that expect success depend on that default.
    RunResult larvo(const std::vector<std::string>& arguments, std::uint64_t size_limit = 0) {
        return testing::run_larvo_in(dir.path(), arguments, size_limit);
    }

    // The content is written before the time is set, because writing would move the modification
    // time to the present and the expected records would no longer match.
    void make(const std::string& name, const std::string& content, std::int64_t time = FILE_TIME) {
        testing::write_file(dir / name, content);
        set_time(dir / name, time);
    }

    std::vector<std::uint8_t> archive_bytes() { return testing::read_bytes(dir / ARCHIVE); }

    testing::TempDir dir;
};

// The one test that spells the archive out instead of asking ArchiveBuilder for it, so a layout
// mistake shared by the program and the builder would still show. The numbers tie together: the
// data starts at 16 behind the header, its 10 bytes put the directory at 26 (0x1A), and 17 fixed
// bytes plus a 7-byte name make the record 24 (0x18) long.
TEST_F(AddCommandTest, OneFileGivesExactlyTheseBytes) {
    make("one.txt", NINE);
    const std::vector<std::uint8_t> expected = {
        // header: magic, volume 1, version 1, one record of 24 bytes at 26, no archive id
        0x03, 0x24, 0x01, 0x01, 0x01, 0x00, 0x18, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00,
        // the member's stream at 16
        0x05, 0xE0, 0x21, 0xFF, 0x9C, 0x01, 0xB7, 0xC0, 0x05, 0x28,
        // record: unpacked 9, data_offset 16, mod_time, crc, name_info 7, name
        0x09, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0xCA, 0x9A, 0x3B, 0x75, 0x49, 0x73,
        0x96, 0x07, 'o', 'n', 'e', '.', 't', 'x', 't'};
    RunResult result = larvo({"-a", ARCHIVE, "one.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, BANNER + packing({"one.txt"}) + sizes(9, 50))
        << "the compressed size is the archive file's length";
    EXPECT_EQ(archive_bytes(), expected);
    // The expected names stand in byte order, as in the other directory comparisons here;
    // "arc.pak" therefore comes before "one.txt".
    EXPECT_EQ(testing::list_directory(dir.path()), (std::vector<std::string>{ARCHIVE, "one.txt"}))
        << "no temporary or scratch file is left beside the archive";
}

struct InputFile {
    // One level of directory is made: for "sub/three" that is "sub". A backslash is an ordinary
    // character in a Linux file name, so "DIR\SUB\ONE.TXT" is a single file and needs no
    // directory.
    std::string path;  // relative to the working directory; parent directories are made
    std::string content;
    std::int64_t time = FILE_TIME;
};

// One row of the table in known_cases(): the files to create, the command line to run, and what
// must come out. `why` is printed with each failed check and is the only way to tell which row
// failed.
struct KnownCase {
    const char* why;
    std::vector<InputFile> files;
    std::vector<std::string> arguments;
    // Kept apart from the names in `expected` because the two differ: for "sub/three" without -k
    // the message shows the whole path while the record holds "three".
    std::vector<std::string> shown;  // names in the "packing file" lines
    ArchiveBuilder expected;
    bool quiet = false;
};

// Builds the expected archive from its members and the two header fields that -i changes. The
// defaults are those of a run without -i: volume 1 and archive_id 0.
ArchiveBuilder archive_of(std::vector<BuilderMember> members, std::uint8_t volume = 1,
                          std::uint32_t archive_id = 0) {
    ArchiveBuilder builder;
    builder.volume = volume;
    builder.archive_id = archive_id;
    builder.members = std::move(members);
    return builder;
}

// The table is built by a function because its rows need computed values such as long_name. For -i
// the expected volume byte is the identifier plus one, kept to eight bits: 7 gives 8, and 255
// gives 256, which wraps to 0.
std::vector<KnownCase> known_cases() {
    const std::string long_name(127, 'n');
    return {
        {"several files: data back to back in list order, records in the same order",
         {{"a.txt", NINE}, {"empty", ""}, {"b.txt", NINE, 86400}},
         {"-a", ARCHIVE, "a.txt", "empty", "b.txt"},
         {"a.txt", "empty", "b.txt"},
         archive_of({nine_member("a.txt"), empty_member("empty"), nine_member("b.txt", 86400)})},
        {"an empty file alone: unpacked size 0 and its own six-byte stream",
         {{"empty", ""}},
         {"-a", ARCHIVE, "empty"},
         {"empty"},
         archive_of({empty_member("empty")})},
        {"a file named twice is packed twice",
         {{"a.txt", NINE}},
         {"-a", ARCHIVE, "a.txt", "a.txt"},
         {"a.txt", "a.txt"},
         archive_of({nine_member("a.txt"), nine_member("a.txt")})},
        {"the name is folded to lower case for the message and the record, but the file is "
         "opened as typed (an upper-case directory too); only A-Z are folded",
         {{"SUB/ReadMe.TXT", NINE}, {"\xC3\xA9X.TXT", ""}},
         {"-a", ARCHIVE, "SUB/ReadMe.TXT", "\xC3\xA9X.TXT"},
         {"sub/readme.txt", "\xC3\xA9x.txt"},
         archive_of({nine_member("readme.txt"), empty_member("\xC3\xA9x.txt")})},
        {"-c keeps the case as typed",
         {{"ReadMe.TXT", NINE}},
         {"-c", "-a", ARCHIVE, "ReadMe.TXT"},
         {"ReadMe.TXT"},
         archive_of({nine_member("ReadMe.TXT")})},
        {"without -k a name keeps only what follows its last backslash, slash or colon",
         {{"DIR\\SUB\\ONE.TXT", NINE}, {"C:TWO.TXT", ""}, {"sub/three", NINE}},
         {"-a", ARCHIVE, "DIR\\SUB\\ONE.TXT", "C:TWO.TXT", "sub/three"},
         {"dir\\sub\\one.txt", "c:two.txt", "sub/three"},
         archive_of({nine_member("one.txt"), empty_member("two.txt"), nine_member("three")})},
        {"-k stores a Linux path with the DOS separator, so DOS readers see its directory",
         {{"sub/three", NINE}},
         {"-k", "-a", ARCHIVE, "sub/three"},
         {"sub/three"},
         archive_of({nine_member("sub\\three")})},
        {"-k drops a leading ./, which says nothing on DOS",
         {{"sub/three", NINE}},
         {"-k", "-a", ARCHIVE, "./sub/three"},
         {"./sub/three"},
         archive_of({nine_member("sub\\three")})},
        {"-k keeps the whole name, drive and backslashes included",
         {{"DIR\\SUB\\ONE.TXT", NINE}, {"C:TWO.TXT", ""}},
         {"-k", "-a", ARCHIVE, "DIR\\SUB\\ONE.TXT", "C:TWO.TXT"},
         {"dir\\sub\\one.txt", "c:two.txt"},
         archive_of({nine_member("dir\\sub\\one.txt"), empty_member("c:two.txt")})},
        {"an alias from a directive file is stored exactly as typed, whatever -k says; the "
         "message shows the file's name; an empty alias gives an empty name",
         {{"DIR\\ONE.TXT", NINE}, {"two", ""}, {"list", "DIR\\ONE.TXT;Setup.EXE\ntwo;\n"}},
         {"-k", "-a", ARCHIVE, "@list"},
         {"dir\\one.txt", "two"},
         archive_of({nine_member("Setup.EXE"), empty_member("")})},
        {"a name of 127 bytes fits: its record is 144 bytes",
         {{long_name, NINE}},
         {"-a", ARCHIVE, long_name},
         {long_name},
         archive_of({nine_member(long_name)})},
        {"-t gives every member the same time, whatever the files' times",
         {{"a.txt", NINE, 5}, {"empty", "", 7}},
         {"-t12-25-93", "10:30:00", "-a", ARCHIVE, "a.txt", "empty"},
         {"a.txt", "empty"},
         archive_of({nine_member("a.txt", STAMP_1993), empty_member("empty", STAMP_1993)})},
        {"a file time outside 32 bits is clamped: before 1970 to 0, past 2106 to 2^32-1",
         {{"old", NINE, -100}, {"late", "", 5000000000}},
         {"-a", ARCHIVE, "old", "late"},
         {"old", "late"},
         archive_of({nine_member("old", 0), empty_member("late", 0xFFFFFFFF)})},
        {"-i 7: volume byte 8 and archive_id 7",
         {{"a.txt", NINE}},
         {"-i7", "-a", ARCHIVE, "a.txt"},
         {"a.txt"},
         archive_of({nine_member("a.txt")}, 8, 7)},
        {"-i 255: the volume byte wraps to 0",
         {{"a.txt", NINE}},
         {"-i255", "-a", ARCHIVE, "a.txt"},
         {"a.txt"},
         archive_of({nine_member("a.txt")}, 0, 255)},
        {"-q first: no banner, no packing lines, no sizes; the same bytes",
         {{"a.txt", NINE}},
         {"-q", "-a", ARCHIVE, "a.txt"},
         {},
         archive_of({nine_member("a.txt")}),
         true},
    };
}

// Runs each row in a directory of its own, so that no row can append to the archive of the one
// before it. Checks are EXPECT, not ASSERT, so one failing row does not hide the rest.
TEST_F(AddCommandTest, NewArchivesForKnownInputs) {
    for (const KnownCase& c : known_cases()) {
        testing::TempDir case_dir;
        for (const InputFile& file : c.files) {
            const std::string path = case_dir / file.path;
            const std::size_t slash = file.path.rfind('/');
            // The result of mkdir is not looked at; if the directory could not be made, writing
            // the file and setting its time would fail next.
            if (slash != std::string::npos) {
                ::mkdir((case_dir / file.path.substr(0, slash)).c_str(), 0755);
            }
            testing::write_file(path, file.content);
            set_time(path, file.time);
        }
        testing::RunOptions options;
        options.working_directory = case_dir.path();
        RunResult result = testing::run_larvo(c.arguments, options);
        const std::vector<std::uint8_t> expected = c.expected.bytes();
        std::uint64_t unpacked = 0;
        // Summed over the expected members, not over the input files, since a file can be packed
        // twice and a directive file is not packed at all. For a.txt named twice the sum is 18,
        // and the archive takes 16 + 2 * 10 + 2 * 22 = 80 bytes.
        for (const BuilderMember& m : c.expected.members) unpacked += m.unpacked_size;
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output,
                  c.quiet ? "" : BANNER + packing(c.shown) + sizes(unpacked, expected.size()))
            << c.why;
        EXPECT_EQ(testing::read_bytes(case_dir / ARCHIVE), expected) << c.why;
        // rfind with position 0 can match only at the start, so it returns 0 exactly when the name
        // begins with ".larvo-". The whole listing is not compared because each row has different
        // input files.
        for (const std::string& name : testing::list_directory(case_dir.path())) {
            EXPECT_NE(name.rfind(".larvo-", 0), 0u) << c.why << ": temporary file left";
        }
    }
}

// Appends twice to an archive the program did not make, then compares the result with the
// builder's and again as raw byte ranges. The second run starts from what the first one left, so
// the steps cannot be reordered.
TEST_F(AddCommandTest, AppendingKeepsOldMembersAndHeader) {
    make("a.txt", NINE);
    make("empty", "");
    // An archive written elsewhere: version 0 and an archive_id that a run without -i accepts
    // must both survive, and its records must be kept byte for byte.
    ArchiveBuilder original;
    original.version = 0;
    original.archive_id = 0x12345678;
    // The data is random bytes rather than a packed stream, and the method, time and backslash in
    // the name differ from what the runs here write. Appending has to carry all of it over as it
    // stands, so an attempt to unpack or rebuild the old member would show up.
    original.members = {BuilderMember{.name = "Old\\Member",
                                      .method = 1,
                                      .unpacked_size = 77,
                                      .mod_time = 3,
                                      .data = testing::random_bytes(300, 1)}};
    testing::write_file(dir / ARCHIVE, original.bytes());
    // 0640 differs from the 0644 that a newly created file commonly gets under a umask of 022, so
    // a run that replaced the archive without carrying its mode over would be noticed at the end
    // of the test.
    ASSERT_EQ(::chmod((dir / ARCHIVE).c_str(), 0640), 0);

    RunResult first = larvo({"-a", ARCHIVE, "a.txt"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, BANNER + packing({"a.txt"})) << "appending prints no sizes";
    // The expected archives are built up in step with the runs: `once` is the original plus one
    // member, `twice` is `once` plus two more. Header fields set on `original` travel along in the
    // copies.
    ArchiveBuilder once = original;
    once.members.push_back(nine_member("a.txt"));
    const std::vector<std::uint8_t> after_first = archive_bytes();
    EXPECT_EQ(after_first, once.bytes())
        << "new data at the old directory_offset, then the old records, then the new one";

    RunResult second = larvo({"-q", "-t12-25-93", "10:30:00", "-a", ARCHIVE, "empty", "a.txt"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "");
    ArchiveBuilder twice = once;
    twice.members.push_back(empty_member("empty", STAMP_1993));
    twice.members.push_back(nine_member("a.txt", STAMP_1993));
    const std::vector<std::uint8_t> after_second = archive_bytes();
    EXPECT_EQ(after_second, twice.bytes()) << "a name already stored is added again, not replaced";

    // The same facts as byte ranges of the files themselves: the old data and the old records
    // reappear unchanged.
    const std::uint32_t old_data_end = once.data_position(once.members.size());
    // std::equal with three iterators does not check the length of its second range, so the longer
    // file must be certain before the ranges are compared.
    ASSERT_GT(after_second.size(), after_first.size());
    EXPECT_TRUE(std::equal(after_first.begin() + 16, after_first.begin() + old_data_end,
                           after_second.begin() + 16))
        << "old member data moved";
    // From the end of the data to the end of the file: the two records of "Old\Member" and
    // "a.txt", 27 + 22 = 49 bytes. In the new file the same 49 bytes must follow position 342,
    // ahead of the two records added by the second run.
    const std::vector<std::uint8_t> old_records(after_first.begin() + old_data_end,
                                                after_first.end());
    const std::uint32_t new_data_end = twice.data_position(twice.members.size());
    EXPECT_TRUE(
        std::equal(old_records.begin(), old_records.end(), after_second.begin() + new_data_end))
        << "old records must come first in the new directory, unchanged";

    struct stat status {};
    ASSERT_EQ(::stat((dir / ARCHIVE).c_str(), &status), 0);
    // st_mode also carries the file type, so it is masked down to the permission bits before the
    // comparison.
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "an appended archive keeps its permission bits";
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"a.txt", ARCHIVE, "empty"}));
}

// Both runs give -i7. The first stores volume 8 and archive_id 7, and the second must accept that
// header and leave it so: the result is one archive with two members, not a header numbered anew.
TEST_F(AddCommandTest, AppendingWithTheArchiveIdentifier) {
    make("a.txt", NINE);
    // An ASSERT, because without the archive from this run the next one would create instead of
    // append and the test would check something else.
    ASSERT_EQ(larvo({"-q", "-i7", "-a", ARCHIVE, "a.txt"}).status, 0);
    RunResult again = larvo({"-q", "-i7", "-a", ARCHIVE, "a.txt"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(archive_bytes(),
              archive_of({nine_member("a.txt"), nine_member("a.txt")}, 8, 7).bytes())
        << "the identifier is checked on opening and kept in the header";
}

// Approaches the directory limit from both sides in three runs whose order matters. The refused
// run comes first, while there is no archive yet, to show that it creates none; the accepted run
// then leaves the full archive that the last run tries to extend.
TEST_F(AddCommandTest, DirectoryLimit) {
    // 3640 records of 18 bytes take 65520 bytes; one more passes 65535. The refusal comes
    // before anything is packed.
    make("a", "x");
    std::string list;
    // Each line names the same one-byte file, which is allowed, as a repeated name is packed
    // again. A record is 17 + 1 = 18 bytes, so 3640 lines give 65520 and one more gives 65538,
    // past what the 16-bit size field can hold.
    for (int i = 0; i < 3640; ++i) list += "a\n";
    testing::write_file(dir / "fits", list);
    testing::write_file(dir / "too_many", list + "a\n");

    RunResult refused = larvo({"-q", "-a", ARCHIVE, "@too_many"});
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(
        refused.output,
        fatal_output("Too many files for one archive directory (65535 bytes at most): " + ARCHIVE));
    EXPECT_FALSE(testing::file_exists(dir / ARCHIVE));

    RunResult accepted = larvo({"-q", "-a", ARCHIVE, "@fits"});
    EXPECT_EQ(accepted.status, 0) << accepted.output;
    const std::vector<std::uint8_t> full = archive_bytes();
    // Guards the reads below: the header is 16 bytes long, with entry_count at offset 4 and
    // directory_size at offset 6.
    ASSERT_GE(full.size(), 16u);
    EXPECT_EQ(load_u16(full.data() + 4), 3640) << "entry_count";
    EXPECT_EQ(load_u16(full.data() + 6), 65520) << "directory_size";

    // Appending counts the records already there.
    RunResult one_more = larvo({"-q", "-a", ARCHIVE, "a"});
    EXPECT_EQ(one_more.status, 255);
    EXPECT_EQ(
        one_more.output,
        fatal_output("Too many files for one archive directory (65535 bytes at most): " + ARCHIVE));
    EXPECT_EQ(archive_bytes(), full);
    EXPECT_EQ(testing::list_directory(dir.path()),
              (std::vector<std::string>{"a", ARCHIVE, "fits", "too_many"}));
}

TEST_F(AddCommandTest, UnpackedSizeIsWhatWasRead) {
    // /proc files report a length of 0 but have content: the record must count the bytes read.
    const std::string content = testing::read_file("/proc/version");
    ASSERT_FALSE(content.empty());
    RunResult result = larvo({"-q", "-a", ARCHIVE, "/proc/version"});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<std::uint8_t> bytes = archive_bytes();
    // Offset 8 of the header holds the directory's position, and a record begins with its unpacked
    // size, so the two loads reach that field without parsing the rest. The check in between makes
    // sure that the fixed 17 bytes of the record and some of its name are there.
    const std::uint32_t directory = load_u32(bytes.data() + 8);
    ASSERT_LT(directory + 17, bytes.size());
    EXPECT_EQ(load_u32(bytes.data() + directory), content.size());
}

// What must be true after any failure: the old archive exactly as it was (or no archive), and
// nothing new in the directory: no temporary file, no volume.
struct FailureCase {
    const char* why;
    // When false, the run starts without an archive and must not leave one; when true, the archive
    // must be byte for byte the same afterwards.
    bool existing;  // start from an existing archive
    std::vector<std::string> arguments;
    std::string output;
    // Largest file the run may write, used to imitate a full disk. 0 sets no limit, and then the
    // failure has to come from the arguments.
    std::uint64_t size_limit = 0;
};

class AddFailureTest : public AddCommandTest {
protected:
    // Also the length of the input that random_packed_end() measures; the limit for the failing
    // creation is computed from this number and that result.
    static constexpr std::size_t RANDOM_SIZE = 20000;

    // Runs before each test of this class. If one of its ASSERTs fails, Google Test skips the test
    // body, so the cases do not run on half-made files. The names of 127 and 128 bytes both exist
    // as files, so that a refusal comes from the name's length and not from a missing file.
    void SetUp() override {
        make("one.txt", NINE);
        testing::write_file(dir / "random", testing::random_bytes(RANDOM_SIZE, 5));
        testing::write_file(dir / "small", testing::random_bytes(5000, 6));
        make(std::string(127, 'n'), NINE);
        make(std::string(128, 'n'), NINE);
        ::mkdir((dir / "folder").c_str(), 0755);
        // A sparse file of exactly 4 GiB: no byte of it needs to be read to refuse it.
        const int big = ::open((dir / "big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(big, 0);
        // ftruncate sets the length without writing data, so the file takes next to no disk space.
        // 2^32 is one more than the largest number the record's four-byte size field can hold.
        ASSERT_EQ(::ftruncate(big, off_t{1} << 32), 0);
        ::close(big);
        // The existing archive holds 30000 bytes of data: more than any scratch file of these
        // runs, so a file-size limit just above it hits the archive first.
        ArchiveBuilder old;
        // The archive comes to 16 + 30000 + 17 + 3 = 30036 bytes. The appending case allows 1000
        // more, which the 5000 random bytes of `small` do not fit into.
        old.members = {BuilderMember{.name = "old",
                                     .unpacked_size = 1,
                                     .mod_time = 2,
                                     .data = testing::random_bytes(30000, 7)}};
        existing_bytes = old.bytes();
    }

    // The length of the member data of `random` packed alone: measured once with a run
    // elsewhere, so that the limits below fall between the scratch files and the archive.
    std::uint64_t random_packed_end() {
        testing::TempDir other;
        testing::write_file(other / "random", testing::read_bytes(dir / "random"));
        testing::RunOptions options;
        options.working_directory = other.path();
        // An EXPECT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(testing::run_larvo({"-q", "-a", ARCHIVE, "random"}, options).status, 0);
        const std::vector<std::uint8_t> bytes = testing::read_bytes(other / ARCHIVE);
        return bytes.size() < 16 ? 0 : load_u32(bytes.data() + 8);
    }

    std::vector<std::uint8_t> existing_bytes;
};

TEST_F(AddFailureTest, FailuresLeaveNoTrace) {
    const std::uint64_t packed_end = random_packed_end();
    // Keeps the limits of the disk-full cases meaningful. The limit for creating lies halfway
    // between the input's 20000 bytes and packed_end, so there has to be a real gap: were
    // packed_end 20200, the limit would be 20100, above the input and below the archive.
    ASSERT_GT(packed_end, RANDOM_SIZE + 64) << "random data must not shrink when packed";
    const std::string too_long(128, 'n');
    const std::string disk_full = fatal_output("Disk full");
    // Each expected output is complete, so it also shows how far a run got. "packing file
    // 'one.txt'" before a missing second file means that the first was packed; its absence in the
    // long-name and 4 GiB cases means that the refusal came earlier. The volume case allows
    // exactly header and data, leaving no room for the 17 + 6 = 23 bytes of the record of
    // "random".
    const FailureCase cases[] = {
        {"a missing second file: the first was packed, the run ends at the second",
         false,
         {"-a", ARCHIVE, "one.txt", "missing.txt"},
         BANNER + packing({"one.txt"}) +
             fatal_output("Cannot open: missing.txt: No such file or directory")},
        {"the same while appending: the old archive is untouched",
         true,
         {"-a", ARCHIVE, "one.txt", "missing.txt"},
         BANNER + packing({"one.txt"}) +
             fatal_output("Cannot open: missing.txt: No such file or directory")},
        {"a stored name of 128 bytes is refused before anything is packed",
         false,
         {"-a", ARCHIVE, "one.txt", too_long},
         BANNER + fatal_output("Name too long for the archive (127 bytes at most): " + too_long)},
        {"the same for an existing archive",
         true,
         {"-q", "-a", ARCHIVE, too_long},
         fatal_output("Name too long for the archive (127 bytes at most): " + too_long)},
        {"an alias is a stored name too",
         true,
         {"-q", "-a", ARCHIVE, "one.txt;" + std::string(128, 'A')},
         fatal_output("Name too long for the archive (127 bytes at most): " +
                      std::string(128, 'A'))},
        {"a file of 4 GiB is refused before packing starts",
         true,
         {"-a", ARCHIVE, "one.txt", "big.bin"},
         BANNER + fatal_output("File too large for the archive (4 GiB at most): big.bin")},
        {"no names", true, {"-a", ARCHIVE}, BANNER + fatal_output("No files to pack\n")},
        {"a full disk while creating",
         false,
         {"-q", "-a", ARCHIVE, "random"},
         disk_full,
         (RANDOM_SIZE + packed_end) / 2},
        {"a full disk while appending",
         true,
         {"-q", "-a", ARCHIVE, "small"},
         disk_full,
         existing_bytes.size() + 1000},
        {"a full disk while splitting into volumes: the packed data fits, the volume with its "
         "directory does not",
         false,
         {"-q", "-m", "-a", ARCHIVE, "random"},
         disk_full,
         packed_end},
    };
    // Each case sets the archive up anew, so it does not depend on what the previous case left
    // behind.
    for (const FailureCase& c : cases) {
        if (c.existing) {
            testing::write_file(dir / ARCHIVE, existing_bytes);
        } else {
            ::unlink((dir / ARCHIVE).c_str());
        }
        // Taken after the archive is written or removed, so the listing already shows the state
        // that must hold after the run. Comparing the whole listing catches temporary files and
        // volumes under any name.
        const std::vector<std::string> before = testing::list_directory(dir.path());
        RunResult result = larvo(c.arguments, c.size_limit);
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
        if (c.existing) {
            EXPECT_EQ(archive_bytes(), existing_bytes) << c.why;
        } else {
            EXPECT_FALSE(testing::file_exists(dir / ARCHIVE)) << c.why;
        }
        EXPECT_EQ(testing::list_directory(dir.path()), before)
            << c.why << ": no temporary file and no volume may be left";
    }
}

TEST_F(AddFailureTest, NameOf127BytesAndLimitsJustBelowTheFailuresPass) {
    // The counterparts of the failures above: they must not be refused too early.
    const std::string name(127, 'n');
    RunResult result = larvo({"-q", "-a", ARCHIVE, name});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(archive_bytes(), archive_of({nine_member(name)}).bytes());

    ::unlink((dir / ARCHIVE).c_str());
    const std::uint64_t packed_end = random_packed_end();
    // The same input and the same -m as in the failing volume case, with 23 bytes more: 17 fixed
    // bytes and the six letters of "random" complete the directory. The two tests together pin the
    // limit to the exact size of the file.
    RunResult roomy = larvo({"-q", "-m", "-a", ARCHIVE, "random"}, packed_end + 17 + 6);
    EXPECT_EQ(roomy.status, 0) << "a volume of exactly the limit's size is written: "
                               << roomy.output;
    EXPECT_TRUE(testing::file_exists(dir / "arc.1"));
}

// Names that are not packed: a directory (the shell's "*" names subdirectories too) and the
// archive itself (a second "larvo -a game.arc *" finds game.arc among the names). Each is passed
// over with a warning line in its place, whatever -q says, and the rest is packed.
struct SkipCase {
    const char* why;
    std::vector<std::string> arguments;
    std::string output;
    // Expected members in packing order. An empty list stands for a run that packs nothing, and
    // the test then checks that the archive is unchanged or absent.
    std::vector<BuilderMember> added;  // behind the old archive's member, when there is one
    // The cases that name link.pak or twin.pak need this to be true, since both links are made
    // only when there is an archive to point to.
    bool existing = true;              // the run starts from arc.pak holding old.txt
    int status = 0;                    // 255 when nothing was left to pack
};

// The name appears as typed, so "sub" and "sub/" each give their own line although they are one
// directory.
std::string is_directory(const std::string& name) {
    return "Warning: '" + name +
           "' is a directory and was not packed (--recursive packs the files in it)\n";
}

// Here too the typed name is shown: a run that meets the archive through link.pak must say
// link.pak, not arc.pak.
std::string is_archive(const std::string& name) {
    return "Warning: '" + name + "' is the archive itself and was not packed\n";
}

TEST_F(AddCommandTest, DirectoriesAndTheArchiveItselfArePassedOver) {
    // The warnings stand between the packing lines at the place of the skipped name, so the
    // expected output fixes their order as well. In the first case the size is 16 for the header,
    // 10 + 6 of data and two records of 22 bytes, 76 in all.
    const SkipCase cases[] = {
        {"a directory among the names: the files before and behind it are packed, status 0",
         {"-a", ARCHIVE, "a.txt", "sub", "empty"},
         BANNER + packing({"a.txt"}) + is_directory("sub") + packing({"empty"}) +
             sizes(9, 16 + 10 + 6 + 22 + 22),
         {nine_member("a.txt"), empty_member("empty")},
         false},
        {"-q keeps the warning",
         {"-q", "-a", ARCHIVE, "sub", "a.txt"},
         is_directory("sub"),
         {nine_member("a.txt")},
         false},
        {"only directories: nothing is packed, no archive is made, and the run fails",
         {"-a", ARCHIVE, "sub", "sub/"},
         BANNER + is_directory("sub") + is_directory("sub/") + NOTHING_PACKED,
         {},
         false,
         255},
        {"the archive named among its own inputs, as * names it on the second run",
         {"-a", ARCHIVE, "a.txt", ARCHIVE, "empty"},
         BANNER + packing({"a.txt"}) + is_archive(ARCHIVE) + packing({"empty"}),
         {nine_member("a.txt"), empty_member("empty")}},
        {"the name as typed is shown; a symbolic link to the archive is the archive too",
         {"-q", "-a", ARCHIVE, "link.pak", "a.txt"},
         is_archive("link.pak"),
         {nine_member("a.txt")}},
        {"a hard link to the archive is the archive too",
         {"-q", "-a", ARCHIVE, "twin.pak", "a.txt"},
         is_archive("twin.pak"),
         {nine_member("a.txt")}},
        {"an archive named through a symbolic link: its real name among the inputs is skipped",
         {"-q", "-a", "link.pak", ARCHIVE, "a.txt"},
         is_archive(ARCHIVE),
         {nine_member("a.txt")}},
        {"only the archive itself: nothing is packed, the archive stays as it was, the run "
         "fails",
         {"-a", ARCHIVE, ARCHIVE},
         BANNER + is_archive(ARCHIVE) + NOTHING_PACKED,
         {},
         true,
         255},
    };
    for (const SkipCase& c : cases) {
        testing::TempDir work;
        ::mkdir((work / "sub").c_str(), 0755);
        for (const char* name : {"a.txt", "old.txt"}) {
            testing::write_file(work / name, NINE);
            set_time(work / name, FILE_TIME);
        }
        testing::write_file(work / "empty", "");
        set_time(work / "empty", FILE_TIME);
        ArchiveBuilder old = archive_of({nine_member("old.txt")});
        if (c.existing) {
            testing::write_file(work / ARCHIVE, old.bytes());
            // The link's target is a bare name, which the system resolves from the directory
            // holding the link, so it reaches the arc.pak next to it. The hard link below is a
            // second name for the same file, with no path to follow; recognising it takes the
            // file's identity rather than its name.
            ASSERT_EQ(::symlink(ARCHIVE.c_str(), (work / "link.pak").c_str()), 0);
            ASSERT_EQ(::link((work / ARCHIVE).c_str(), (work / "twin.pak").c_str()), 0);
        }
        RunResult result = testing::run_larvo_in(work.path(), c.arguments);
        EXPECT_EQ(result.status, c.status) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
        if (c.added.empty()) {
            if (c.existing) {
                EXPECT_EQ(testing::read_bytes(work / ARCHIVE), old.bytes()) << c.why;
            } else {
                EXPECT_FALSE(testing::file_exists(work / ARCHIVE)) << c.why;
            }
        } else {
            // A run on an existing archive must keep old.txt in front of the new members;
            // otherwise the expected archive starts out empty.
            ArchiveBuilder expected = c.existing ? old : archive_of({});
            for (const BuilderMember& member : c.added) expected.members.push_back(member);
            // Read under the name arc.pak even when the run was given link.pak, so that case also
            // shows that the new members reached the file behind the link.
            EXPECT_EQ(testing::read_bytes(work / ARCHIVE), expected.bytes()) << c.why;
        }
        for (const std::string& name : testing::list_directory(work.path())) {
            EXPECT_NE(name.rfind(".larvo-", 0), 0u) << c.why << ": temporary file left";
        }
    }
}

TEST_F(AddCommandTest, DemoFlowOfTheReadme) {
    // Pack the sample files, then list them: every file appears with its size.
    const std::vector<std::string> names = {"fields.c", "install.bat", "readme.txt", "scores.dat"};
    std::vector<std::string> arguments = {"-a", "demo.arc"};
    for (const std::string& name : names) {
        // The samples are copied into the test's directory so that they can be named without a
        // path and the source tree stays untouched.
        testing::write_file(
            dir / name, testing::read_bytes(std::string(LARVO_SOURCE_DIR) + "/samples/" + name));
        arguments.push_back(name);
    }
    RunResult packed = larvo(arguments);
    ASSERT_EQ(packed.status, 0) << packed.output;
    // Only the beginning is compared: the names are fixed, while the sizes behind this text depend
    // on the contents of the samples.
    EXPECT_EQ(packed.output.rfind(BANNER + packing(names) + "uncompressed size: ", 0), 0u)
        << packed.output;

    RunResult listed = larvo({"-l", "demo.arc"});
    EXPECT_EQ(listed.status, 0);
    std::uint64_t total = 0;
    for (const std::string& name : names) {
        const std::size_t size = testing::read_file(dir / name).size();
        total += size;
        // Matches one whole line: size, any packed size, name. Starting at a line break with only
        // spaces before the number keeps a size of 12 from matching inside 112, and the dots of
        // the name are escaped because a bare dot would match any character.
        const std::regex line("\n *" + std::to_string(size) + " +[0-9]+ " +
                              std::regex_replace(name, std::regex("\\."), "\\.") + "\n");
        EXPECT_TRUE(std::regex_search(listed.output, line)) << name << " in\n" << listed.output;
    }
    // Built by appending: GCC 12's -O3 -Wrestrict misreads the concatenation.
    std::string totals = "\n";
    // The total is right-aligned in ten columns, so 1234 gets six spaces in front. The subtraction
    // is unsigned and needs a total of at most ten digits.
    totals.append(10 - std::to_string(total).size(), ' ');
    totals += std::to_string(total);
    EXPECT_NE(listed.output.find(totals), std::string::npos)
        << "the totals line: " << listed.output;
}

// A name with characters of the DOS code page is stored in it from a UTF-8 locale, shown and
// unpacked as UTF-8 again, and stored byte for byte as typed in the C locale.
TEST(DosNamesThroughTheBinaryTest, CodePageNamesRoundTrip) {
    testing::TempDir dir;
    // A hex escape takes in all the hex digits that follow it. Here the dot ends it; a letter from
    // a to f or a digit right behind the escape would become part of it.
    const std::string cafe = "caf\xc3\xa9.txt";  // "café.txt" in UTF-8; 0x82 in code page 437
    testing::write_file(dir / cafe, "coffee");
    const std::vector<std::string> utf8 = {"TZ=UTC", "LC_ALL=C.UTF-8"};
    // Each run gets its own environment and directory, since the locale decides how names are
    // converted and the unpacking has to happen somewhere else than the packing.
    auto run = [&](const std::vector<std::string>& arguments, std::vector<std::string> env,
                   const std::string& where) {
        return testing::run_larvo(arguments,
                                  {.working_directory = where, .input = "", .environment = env});
    };
    EXPECT_EQ(run({"-q", "-a", "utf8.arc", cafe}, utf8, dir.path()).status, 0);
    const std::vector<std::uint8_t> archive = testing::read_bytes(dir / "utf8.arc");
    const std::vector<std::uint8_t> stored = testing::bytes_of("caf\x82.txt");
    // The names in the directory are stored unpacked, so a plain search for the bytes is enough
    // and needs no knowledge of the record's position.
    EXPECT_NE(std::search(archive.begin(), archive.end(), stored.begin(), stored.end()),
              archive.end())
        << "stored in code page 437";
    EXPECT_EQ(run({"-q", "-l", "utf8.arc"}, utf8, dir.path()).output,
              "  Unpacked     Packed Name\n---------- ---------- ----\n         6         11 " +
                  cafe + "\n---------- ----------\n         6         11");
    EXPECT_EQ(run({"-q", "-l", "utf8.arc"}, {"TZ=UTC", "LC_ALL=C"}, dir.path()).output,
              "  Unpacked     Packed Name\n---------- ---------- ----\n         6         11 "
              "caf?.txt\n---------- ----------\n         6         11")
        << "in the C locale the byte passes, shown as \"?\" since 0x82 drives 8-bit terminals";
    ::mkdir((dir / "out").c_str(), 0755);
    // Run in "out", where the file does not exist yet, so the content read afterwards can only
    // come from the archive. The typed name has its ASCII letters in upper case and still has to
    // find the stored one, while the message and the new file use the stored spelling.
    EXPECT_EQ(run({"-q", "../utf8.arc", "CAF\xc3\xa9.TXT"}, utf8, dir / "out").output,
              "Unpacking file '" + cafe + "'\n")
        << "a typed name is compared in the code page too";
    EXPECT_EQ(testing::read_file(dir / ("out/" + cafe)), "coffee");

    // The same file packed under the C locale: the two UTF-8 bytes of the accented letter must
    // appear in the archive as they were typed, where the first archive has the single byte 0x82.
    EXPECT_EQ(run({"-q", "-a", "c.arc", cafe}, {"TZ=UTC", "LC_ALL=C"}, dir.path()).status, 0);
    const std::vector<std::uint8_t> plain = testing::read_bytes(dir / "c.arc");
    const std::vector<std::uint8_t> typed = testing::bytes_of(cafe);
    EXPECT_NE(std::search(plain.begin(), plain.end(), typed.begin(), typed.end()), plain.end())
        << "in the C locale the name is stored as typed";
}

}  // namespace
}  // namespace larvo
