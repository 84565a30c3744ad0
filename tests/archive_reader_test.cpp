/*
 * Checks how an archive's header and directory are read, accepted or refused, using small archives
 * written to a temporary directory. ArchiveBuilder lays out an image of two known members; a case
 * changes its fields before layout or its bytes after, and open_volume reads the file back into a
 * header and a directory. The expected offsets follow from that layout: a 16-byte header, 13 and 3
 * bytes of data, and the directory from 32 to the end at 88. Refusals show as status 255 with an
 * exact message, caught by capture_call. The last test builds its directory in memory and needs no
 * file.
 */
#include "archive/archive_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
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

// Both texts are compared with the whole captured output, so the leading and final newlines count.
// Broken structure gives INVALID; a well-formed archive whose version, volume or identifier does
// not fit gives INCOMPATIBLE.
const char* const INVALID = "\nError: Invalid archive file\n";
const char* const INCOMPATIBLE = "\nError: Incompatible version of archive file\n";

// Keeps "no identifier" apart from identifier 0: the flag is set only when id holds a value. An id
// of 0 therefore sets the flag and stores 0, while std::nullopt leaves both at their defaults.
Options options_for(const std::string& archive, std::optional<std::uint32_t> id) {
    Options options;
    options.archive_name = archive;
    if (id) {
        options.flags |= archive_id_set;
        options.archive_id = *id;
    }
    return options;
}

// The numbers in the tests below depend on these two members. Their data lies at 16 to 28 and 29
// to 31, so the directory starts at 32. A record takes 17 fixed bytes plus its name: 17 + 10 = 27
// and 17 + 12 = 29. The first member leaves its CRC to the builder; the second sets its own, which
// is stored as given.
ArchiveBuilder two_members() {
    ArchiveBuilder builder;
    builder.members = {
        BuilderMember{.name = "readme.txt", .unpacked_size = 1234, .mod_time = 0x5F000000,
                      .data = bytes_of("packed-readme")},
        BuilderMember{.name = "sub\\Tool.EXE", .method = 1, .unpacked_size = 77,
                      .mod_time = 0x60000000, .crc = 0xDEADBEEF, .data = bytes_of("xyz")},
    };
    return builder;
}

// The leading :: is needed because the plain name testing means larvo::testing in here.
class ArchiveReaderTest : public ::testing::Test {
protected:
    // Must stay declared before archive, whose initializer uses it: members are initialized in the
    // order of their declaration.
    testing::TempDir dir;
    std::string archive = dir / "test.pak";
};

TEST_F(ArchiveReaderTest, LoadsHeaderRecordsAndRawDirectory) {
    ArchiveBuilder builder = two_members();
    std::vector<std::uint8_t> image = builder.bytes();
    testing::write_file(archive, image);

    // Filled by open_volume through a reference, while the directory comes back as the return
    // value.
    ArchiveHeader header;
    std::optional<Directory> directory = open_volume(options_for(archive, std::nullopt), header);
    // An ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE(directory.has_value());
    EXPECT_EQ(header.entry_count, 2);
    EXPECT_EQ(header.directory_offset, 32u);
    EXPECT_EQ(header.directory_size, 27 + 29);
    EXPECT_EQ(directory->file_size, image.size());
    EXPECT_EQ(directory->records, std::vector<std::uint8_t>(image.begin() + 32, image.end()))
        << "the directory's bytes are kept exactly as stored, for appending";
    ASSERT_EQ(directory->entries.size(), 2u);
    const EntryHeader& first = directory->entries[0];
    EXPECT_EQ(first.name, "readme.txt");
    EXPECT_EQ(first.unpacked_size, 1234u);
    EXPECT_EQ(first.data_offset, 16u);
    EXPECT_EQ(first.mod_time, 0x5F000000u);
    EXPECT_EQ(first.crc, testing::reference_crc32(bytes_of("packed-readme")));
    const EntryHeader& second = directory->entries[1];
    EXPECT_EQ(second.name, "sub\\Tool.EXE");
    // One byte holds both the method and the name length: method 1 shows as 0x80, the 12
    // characters of the name as 12, together 0x8C.
    EXPECT_EQ(second.name_info, 0x80 | 12);
    EXPECT_EQ(second.data_offset, 29u);
    EXPECT_EQ(second.crc, 0xDEADBEEFu);
    EXPECT_TRUE(directory->handle.is_open()) << "the archive stays open for the command";
    // Stored sizes are worked out from neighbouring offsets: 29 - 16 = 13 here, and 32 - 29 = 3
    // for the last member, which ends where the directory begins.
    EXPECT_EQ(stored_size(*directory, header, 0), 13u);
    EXPECT_EQ(stored_size(*directory, header, 1), 3u);
}

TEST_F(ArchiveReaderTest, MissingArchiveOrDirectoryGivesNone) {
    ArchiveHeader header;
    EXPECT_FALSE(open_volume(options_for(archive, std::nullopt), header).has_value())
        << "a missing archive is for the command to judge";
    // The same path is first missing and then a directory, so the order matters. That mkdir
    // succeeds also shows that the failed open created nothing there.
    ASSERT_EQ(::mkdir(archive.c_str(), 0755), 0);
    EXPECT_FALSE(open_volume(options_for(archive, std::nullopt), header).has_value())
        << "a directory named as the archive is an archive that cannot be opened";
}

// The builder fields say what the archive claims, and id says what the command asks for; a case
// passes when the two fit together.
struct AcceptCase {
    const char* why;
    std::function<void(ArchiveBuilder&)> change;
    std::optional<std::uint32_t> id;
};

TEST_F(ArchiveReaderTest, AcceptsEveryCompatibleHeader) {
    // The volume byte accepted with -i is the identifier plus one, cut to 8 bits: 7 wants 8, and
    // 255 wants 256, which is stored as 0. Without -i the volume byte must be 1, and archive_id is
    // then not compared.
    const AcceptCase cases[] = {
        {"an empty archive opens with no entries",
         [](ArchiveBuilder& b) { b.members.clear(); }, std::nullopt},
        {"version 0 is read as well as 1", [](ArchiveBuilder& b) { b.version = 0; }, std::nullopt},
        {"without -i any archive_id passes when the volume byte is 1",
         [](ArchiveBuilder& b) { b.archive_id = 0x12345678; }, std::nullopt},
        {"-i 7 accepts an archive written with -i 7",
         [](ArchiveBuilder& b) { b.volume = 8, b.archive_id = 7; }, 7},
        {"-i 255 accepts volume byte 0",
         [](ArchiveBuilder& b) { b.volume = 0, b.archive_id = 255; }, 255},
        {"-i 0 accepts an archive written without -i", [](ArchiveBuilder&) {}, 0},
        {"bytes behind the announced records are left alone",
         [](ArchiveBuilder& b) {
             // The directory is announced as 60 bytes while its two records take 56. The name
             // grows by four characters but name_info is pinned to length 12, so those four bytes
             // lie behind the second record and belong to no entry.
             b.directory_size = static_cast<std::uint16_t>(27 + 29 + 4);
             b.members[1].name += "....";  // four more bytes than name_info says
             b.members[1].name_info = static_cast<std::uint8_t>(0x80 | 12);
         },
         std::nullopt},
    };
    for (const AcceptCase& c : cases) {
        ArchiveBuilder builder = two_members();
        c.change(builder);
        testing::write_file(archive, builder.bytes());
        ArchiveHeader header;
        std::optional<Directory> directory;
        // A refusal inside the call becomes a status and some output instead of ending the test,
        // so the failing case can still be named by its why text.
        testing::RunResult result = testing::capture_call(
            [&] { directory = open_volume(options_for(archive, c.id), header); });
        EXPECT_EQ(result.status, 0) << c.why;
        EXPECT_EQ(result.output, "") << c.why;
        ASSERT_TRUE(directory.has_value()) << c.why;
        // Compared with the changed builder, because the first case has removed all members and
        // expects 0 entries.
        EXPECT_EQ(directory->entries.size(), builder.members.size()) << c.why;
    }
}

// Two hooks are needed: change sets fields the builder can write, damage produces files it would
// not lay out, such as a cut-off header or plain text.
struct RefuseCase {
    const char* why;
    std::function<void(ArchiveBuilder&)> change;
    std::function<void(std::vector<std::uint8_t>&)> damage;  // applied to the laid-out bytes
    std::optional<std::uint32_t> id;
    const char* output;
};

// Fill the unused hook of a case, since calling an empty std::function would throw.
void no_change(ArchiveBuilder&) {}
void no_damage(std::vector<std::uint8_t>&) {}

TEST_F(ArchiveReaderTest, RefusesInvalidAndIncompatibleArchives) {
    // The range cases work on an 88-byte file with a 56-byte directory. An offset of 0xFFFFFFF0
    // plus 56 wraps to 40 in 32 bits, which would look as if it lay inside the file, so the sum
    // must not be taken that way. With directory_size 27 + 16 the second record has 16 bytes left
    // for its 17 fixed ones; with a name length of 13 it needs 30 bytes and has 29.
    const RefuseCase cases[] = {
        {"an empty file has no header", no_change,
         [](std::vector<std::uint8_t>& b) { b.clear(); }, std::nullopt, INVALID},
        {"15 bytes are one short of a header", no_change,
         [](std::vector<std::uint8_t>& b) { b.resize(15); }, std::nullopt, INVALID},
        {"wrong magic", [](ArchiveBuilder& b) { b.magic = 0x2503; }, no_damage, std::nullopt,
         INVALID},
        {"magic in the wrong byte order", [](ArchiveBuilder& b) { b.magic = 0x0324; }, no_damage,
         std::nullopt, INVALID},
        {"a wrong magic is invalid whatever the version says",
         [](ArchiveBuilder& b) { b.magic = 0, b.version = 9; }, no_damage, std::nullopt, INVALID},
        {"a text file", no_change,
         [](std::vector<std::uint8_t>& b) { b = bytes_of("This is a plain text file.\n"); },
         std::nullopt, INVALID},
        {"an archive written with -i 7 is refused without -i",
         [](ArchiveBuilder& b) { b.volume = 8, b.archive_id = 7; }, no_damage, std::nullopt,
         INCOMPATIBLE},
        {"an archive written with -i 7 is refused with -i 6",
         [](ArchiveBuilder& b) { b.volume = 8, b.archive_id = 7; }, no_damage, 6, INCOMPATIBLE},
        {"-i 7 wants volume 8 even when archive_id matches",
         [](ArchiveBuilder& b) { b.archive_id = 7; }, no_damage, 7, INCOMPATIBLE},
        {"an archive without identifier is refused with -i 5", no_change, no_damage, 5,
         INCOMPATIBLE},
        {"volume 2 without -i", [](ArchiveBuilder& b) { b.volume = 2; }, no_damage, std::nullopt,
         INCOMPATIBLE},
        {"version 2 is from the future", [](ArchiveBuilder& b) { b.version = 2; }, no_damage,
         std::nullopt, INCOMPATIBLE},
        {"version 255", [](ArchiveBuilder& b) { b.version = 255; }, no_damage, std::nullopt,
         INCOMPATIBLE},
        {"the directory ends past the end of the file", no_change,
         [](std::vector<std::uint8_t>& b) { b.pop_back(); }, std::nullopt, INVALID},
        {"directory_offset beyond the file",
         [](ArchiveBuilder& b) { b.directory_offset = 5000; }, no_damage, std::nullopt, INVALID},
        {"directory_offset + directory_size overflows 32 bits",
         [](ArchiveBuilder& b) { b.directory_offset = 0xFFFFFFF0; }, no_damage, std::nullopt,
         INVALID},
        {"entry_count promises a third record that directory_size does not hold",
         [](ArchiveBuilder& b) { b.entry_count = 3; }, no_damage, std::nullopt, INVALID},
        {"a record's fixed part runs past directory_size",
         [](ArchiveBuilder& b) { b.directory_size = 27 + 16; }, no_damage, std::nullopt, INVALID},
        {"a record's name runs past directory_size",
         [](ArchiveBuilder& b) { b.members[1].name_info = 0x80 | 13; }, no_damage, std::nullopt,
         INVALID},
        {"a long name_info on the first record pushes the second past the end",
         [](ArchiveBuilder& b) { b.members[0].name_info = 127; }, no_damage, std::nullopt,
         INVALID},
    };
    for (const RefuseCase& c : cases) {
        ArchiveBuilder builder = two_members();
        c.change(builder);
        std::vector<std::uint8_t> image = builder.bytes();
        // Damage comes after the layout, so the header still describes the undamaged file; one
        // byte removed leaves 87 where the directory ends at 88.
        c.damage(image);
        testing::write_file(archive, image);
        testing::RunResult result = testing::capture_call([&] {
            ArchiveHeader header;
            open_volume(options_for(archive, c.id), header);
        });
        EXPECT_EQ(result.status, 255) << c.why;
        EXPECT_EQ(result.output, c.output) << c.why;
    }
}

TEST_F(ArchiveReaderTest, ReadDirectoryReadsTheHeaderFromTheStart) {
    testing::write_file(archive, two_members().bytes());
    FileHandle handle(open_archive_file(archive));
    // Offset 20 lies inside the first member's data, so reading on from there would find no magic.
    seek_file(handle.get(), 20);
    ArchiveHeader header;
    Directory directory = read_directory(std::move(handle), false, 0, header);
    EXPECT_EQ(directory.entries.size(), 2u) << "a handle moved away from 0 is read from 0";
}

// Here sizes[i] is the result for the entry at offsets[i], so both lists need the same length.
struct StoredSizeCase {
    std::vector<std::uint32_t> offsets;
    std::uint32_t directory_offset;
    std::vector<std::uint32_t> sizes;
    const char* why;
};

TEST(StoredSizeTest, MeasuresToTheNextDataOrTheDirectory) {
    // In the backwards case 10 - 16 is -6, which is 0xFFFFFFFA as an unsigned 32-bit value; the
    // second entry is still 30 - 10 = 20.
    const StoredSizeCase cases[] = {
        {{16, 20, 50}, 60, {4, 30, 10}, "the last member ends at directory_offset"},
        {{16}, 16, {0}, "an empty member"},
        {{16, 10}, 30, {0xFFFFFFFA, 20}, "offsets running backwards wrap around as 32 bits"},
        {{100, 120}, 130, {20, 10}, "each size is measured from the member's own data_offset"},
    };
    for (const StoredSizeCase& c : cases) {
        // Only the data offsets and directory_offset are set, as the calculation needs neither an
        // open file nor names.
        Directory directory;
        for (std::uint32_t offset : c.offsets) {
            EntryHeader entry;
            entry.data_offset = offset;
            directory.entries.push_back(entry);
        }
        ArchiveHeader header;
        header.directory_offset = c.directory_offset;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(stored_size(directory, header, i), c.sizes[i]) << c.why << ", entry " << i;
        }
    }
}

}  // namespace
}  // namespace larvo
