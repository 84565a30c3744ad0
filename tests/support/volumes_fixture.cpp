/*
 * Reads archives back into members so that tests can compare a volume set with a plain archive of
 * the same files. One helper parses raw archive bytes, one builds a small archive to stand as an
 * old volume, and the fixture's reference packs the files with larvo itself and parses the result.
 */
#include "support/volumes_fixture.h"

#include "support/archive_builder.h"

namespace larvo::testing {

std::vector<Member> members_of(const std::vector<std::uint8_t>& bytes) {
    std::vector<Member> members;
    if (bytes.size() < ARCHIVE_HEADER_SIZE) return members;
    const ArchiveHeader header = decode_header(bytes.data());
    std::size_t at = header.directory_offset;
    // The count from the header is not enough: the walk also stops where the fixed part of a
    // record would run past the bytes.
    for (unsigned i = 0; i < header.entry_count && at + ENTRY_FIXED_SIZE <= bytes.size(); ++i) {
        Member member;
        member.record = decode_entry(bytes.data() + at);
        at += entry_record_size(member.record);
        members.push_back(member);
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::size_t begin = members[i].record.data_offset;
        // A member's data ends where the next one's begins, the last one's at the directory. With
        // data at 100 and 150 and the directory at 400, the sizes are 50 and 250.
        const std::size_t end =
            i + 1 < members.size() ? members[i + 1].record.data_offset : header.directory_offset;
        // Offsets that run backwards or past the end leave the member's data empty.
        if (begin <= end && end <= bytes.size()) {
            members[i].data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return members;
}

std::vector<std::uint8_t> old_volume_bytes(const std::string& name) {
    ArchiveBuilder builder;
    builder.members = {BuilderMember{.name = "old member of " + name,
                                     .unpacked_size = 3,
                                     .mod_time = 7,
                                     .data = bytes_of("old")}};
    return builder.bytes();
}

std::vector<Member> VolumesTest::reference(const std::vector<std::string>& options,
                                           const std::vector<std::string>& files) {
    TempDir other;
    // Only names and contents are copied, so the copies get new modification times.
    for (const std::string& name : files) write_file(other / name, read_bytes(dir / name));
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"-q", "-a", "ref.pak"});
    arguments.insert(arguments.end(), files.begin(), files.end());
    RunResult result = larvo(arguments, other);
    EXPECT_EQ(result.status, 0) << result.output;
    return members_of(read_bytes(other / "ref.pak"));
}

}  // namespace larvo::testing
