/*
 * Checks the archive's byte layout and the functions that produce it, without running the program.
 * Hand-written bytes are decoded, compared field by field and encoded again, which fixes a 16-byte
 * header and records of 17 bytes plus the name, all little-endian. Tables of cases cover the
 * values a new header starts with and the names of numbered volumes. The last test joins these
 * parts: it writes data and then a directory to a real file and compares the result with an image
 * made by ArchiveBuilder.
 */
#include "archive/archive_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_access.h"
#include "support/archive_builder.h"
#include "support/test_support.h"

namespace larvo {
namespace {

using testing::ArchiveBuilder;
using testing::BuilderMember;
using testing::bytes_of;

// A header with a distinct value in every field, so that a field written at the wrong offset or
// in the wrong byte order shows.
const std::vector<std::uint8_t> HEADER_BYTES = {
    0x03, 0x24,              // magic 0x2403
    0x08,                    // volume
    0x01,                    // version
    0x02, 0x01,              // entry_count 0x0102
    0x04, 0x03,              // directory_size 0x0304
    0x08, 0x07, 0x06, 0x05,  // directory_offset 0x05060708
    0x0C, 0x0B, 0x0A, 0x09,  // archive_id 0x090A0B0C
};

// The decoded values are checked against literals before the same struct is encoded. A round trip
// alone would also pass if both directions had the same mistake.
TEST(ArchiveHeaderTest, DecodesAndEncodesEveryFieldLittleEndian) {
    ArchiveHeader header = decode_header(HEADER_BYTES.data());
    EXPECT_EQ(header.magic, 0x2403);
    EXPECT_EQ(header.volume, 8);
    EXPECT_EQ(header.version, 1);
    EXPECT_EQ(header.entry_count, 0x0102);
    EXPECT_EQ(header.directory_size, 0x0304);
    EXPECT_EQ(header.directory_offset, 0x05060708u);
    EXPECT_EQ(header.archive_id, 0x090A0B0Cu);

    std::vector<std::uint8_t> encoded(ARCHIVE_HEADER_SIZE);
    encode_header(header, encoded.data());
    EXPECT_EQ(encoded, HEADER_BYTES);
}

TEST(EntryHeaderTest, DecodesAndEncodesARecord) {
    const std::vector<std::uint8_t> record = {
        0x04, 0x03, 0x02, 0x01,  // unpacked_size
        0x14, 0x13, 0x12, 0x11,  // data_offset
        0x24, 0x23, 0x22, 0x21,  // mod_time
        0x34, 0x33, 0x32, 0x31,  // crc
        0x83,                    // name_info: fixed codes, 3 bytes of name
        'a', '\\', 'B',
    };
    // The last fixed byte, 0x83, holds two things: the top bit selects the fixed codes and the low
    // seven bits give the name length, 3. The record is therefore 17 + 3 = 20 bytes.
    EntryHeader entry = decode_entry(record.data());
    EXPECT_EQ(entry.unpacked_size, 0x01020304u);
    EXPECT_EQ(entry.data_offset, 0x11121314u);
    EXPECT_EQ(entry.mod_time, 0x21222324u);
    EXPECT_EQ(entry.crc, 0x31323334u);
    EXPECT_EQ(entry.name, "a\\B") << "the method bit must not count in the name length";
    EXPECT_EQ(entry_method(entry), Method::MethodFixed);
    EXPECT_EQ(entry_record_size(entry), 20u);

    std::vector<std::uint8_t> encoded;
    encode_entry(entry, encoded);
    EXPECT_EQ(encoded, record);
}

// 127 is the largest length that seven bits can hold, hence the limit of 17 + 127 = 144 bytes.
TEST(EntryHeaderTest, LongestNameFillsA144ByteRecord) {
    EntryHeader entry;
    entry.name = std::string(127, 'n');
    entry.name_info = 127;
    std::vector<std::uint8_t> encoded = {0xEE};  // records are appended behind what is there
    encode_entry(entry, encoded);
    // Fatal, because the lines below index into the buffer.
    ASSERT_EQ(encoded.size(), 1u + 144u);
    EXPECT_EQ(encoded[0], 0xEE);
    // name_info sits at offset 16 of the record, moved by the one byte already in the buffer. Its
    // top bit is clear, which selects MethodShannonFano.
    EXPECT_EQ(encoded[1 + 16], 127);
    EXPECT_EQ(decode_entry(encoded.data() + 1).name, entry.name);
    EXPECT_EQ(entry_method(entry), Method::MethodShannonFano);
}

struct InitHeaderCase {
    const char* why;
    bool id_set;
    std::uint32_t id;
    std::uint8_t volume;
};

// The volume byte is the low byte of the identifier plus one: 7 gives 8, 255 gives 256 and so 0,
// and 0x12345601 gives 2. The identifier itself is kept in full.
TEST(InitArchiveHeaderTest, VolumeByteFollowsTheIdentifier) {
    const InitHeaderCase cases[] = {
        {"without -i the volume byte is 1 and the identifier 0", false, 0, 1},
        {"-i 7 gives volume 8", true, 7, 8},
        {"-i 255 wraps the volume byte to 0", true, 255, 0},
        {"-i 0 is an identifier too, volume 1", true, 0, 1},
        {"only the low byte of a large identifier counts", true, 0x12345601, 2},
    };
    for (const InitHeaderCase& c : cases) {
        ArchiveHeader header = init_archive_header(c.id_set, c.id);
        EXPECT_EQ(header.volume, c.volume) << c.why;
        EXPECT_EQ(header.archive_id, c.id_set ? c.id : 0u) << c.why;
        EXPECT_EQ(header.magic, 0x2403) << c.why;
        EXPECT_EQ(header.version, 1) << c.why;
        EXPECT_EQ(header.entry_count, 0) << c.why;
        EXPECT_EQ(header.directory_size, 0) << c.why;
        EXPECT_EQ(header.directory_offset, 0u) << c.why;
    }
}

struct VolumeNameCase {
    const char* archive;
    unsigned number;
    const char* expected;
    const char* why;
};

// The number is written in base 36 without leading zeros: 35 is z, 36 is one 36 and no units, so
// 10, and 1296 is 36 times 36, so 100.
TEST(VolumeNameTest, ReplacesTheExtensionWithTheNumberInBase36) {
    const VolumeNameCase cases[] = {
        {"data.pak", 1, "data.1", "numbering starts at 1"},
        {"data.pak", 9, "data.9", "last decimal digit"},
        {"data.pak", 10, "data.a", "digits above 9 are lower-case letters"},
        {"data.pak", 35, "data.z", "35 is the last single digit"},
        {"data.pak", 36, "data.10", "36 needs two digits"},
        {"data.pak", 37, "data.11", "second two-digit number"},
        {"data.pak", 1296, "data.100", "36 squared needs three digits"},
        {"data", 1, "data.1", "a name without extension gets the number as extension"},
        {"data", 2, "data.2", "a name without extension, second volume"},
        {"a.b.pak", 3, "a.b.3", "only the last extension is replaced"},
        {"dir.v/data", 1, "dir.v/data.1", "a dot in the directory is not an extension"},
        {"C:\\arc.d\\data.pak", 2, "C:\\arc.d\\data.2", "DOS path separators"},
        {"sub/data.pak", 4, "sub/data.4", "the directory stays as typed"},
    };
    for (const VolumeNameCase& c : cases) {
        EXPECT_EQ(volume_name(c.archive, c.number), c.expected) << c.why;
    }
}

TEST(WriteDirectoryTest, WritesRecordsBehindTheDataAndTheHeaderLast) {
    ArchiveBuilder expected;
    expected.volume = 8;
    expected.archive_id = 7;
    expected.members = {
        BuilderMember{.name = "one.txt", .unpacked_size = 10, .mod_time = 1000, .crc = 0x11111111,
                      .data = bytes_of("11111")},
        BuilderMember{.name = "two", .method = 1, .unpacked_size = 3, .mod_time = 2000,
                      .crc = 0x22222222, .data = bytes_of("22")},
    };
    // Layout of the image: header at 0 to 15, five bytes of data at 16, two at 21, directory at
    // 23. The offsets set by hand below have to agree with this.
    std::vector<std::uint8_t> image = expected.bytes();

    testing::TempDir dir;
    std::string path = dir / "out.pak";
    FileHandle file(create_file(path));
    // A placeholder header and the members' data, as a writer leaves them before the directory.
    std::vector<std::uint8_t> placeholder(ARCHIVE_HEADER_SIZE, 0xAA);
    // The filler differs from the real header, so bytes that write_directory fails to replace show
    // in the final comparison.
    write_block(file.get(), placeholder.data(), placeholder.size());
    write_block(file.get(), image.data() + 16, 7);

    ArchiveHeader header = init_archive_header(true, 7);
    header.entry_count = 2;
    header.directory_offset = 23;
    std::vector<EntryHeader> records(2);
    // Fields in order: unpacked size, data offset, time, crc, name_info, name. The 7 is the length
    // of one.txt with the method bit clear; 0x83 is that bit plus the length 3.
    records[0] = {10, 16, 1000, 0x11111111, 7, "one.txt"};
    records[1] = {3, 21, 2000, 0x22222222, 0x83, "two"};
    write_directory(file.get(), header, records);
    // Closes the file before it is read back through its path.
    file.reset();

    // The caller leaves directory_size at 0 and write_directory fills it in, here 44, in the
    // header passed to it.
    EXPECT_EQ(header.directory_size, 17 + 7 + 17 + 3) << "the records' sizes are added";
    EXPECT_EQ(testing::read_bytes(path), image);
}

}  // namespace
}  // namespace larvo
