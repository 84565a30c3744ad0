// What the tests of volume sets share across their files: the suite's fixture (GoogleTest wants
// one fixture class for every test of a suite), a plain archive's members read back, and the
// bytes of an old volume.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "support/test_support.h"

namespace larvo::testing {

struct Member {
    EntryHeader record;
    std::vector<std::uint8_t> data;
};

// A plain archive's members with their stored bytes, by the format's own rules.
std::vector<Member> members_of(const std::vector<std::uint8_t>& bytes);

// A one-member archive that an earlier run left under the name.
std::vector<std::uint8_t> old_volume_bytes(const std::string& name);

class VolumesTest : public ::testing::Test {
protected:
    RunResult larvo(const std::vector<std::string>& arguments, const TempDir& where) {
        return run_larvo_in(where.path(), arguments);
    }

    // The members that a plain archive of the same files, made in another directory, holds.
    std::vector<Member> reference(const std::vector<std::string>& options,
                                  const std::vector<std::string>& files);

    TempDir dir;
};

}  // namespace larvo::testing
