#include "codec/byte_streams.h"

#include <gtest/gtest.h>

#include <string>

namespace larvo {
namespace {

TEST(Crc32Test, KnownValues) {
    EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_of("", 0), 0u);
    const std::uint8_t stream[] = {0x05, 0xE0, 0x21, 0xFF, 0x9C, 0x01, 0xB7, 0xC0, 0x05, 0x28};
    EXPECT_EQ(crc32_of(stream, sizeof stream), 0x96734975u);
}

}  // namespace
}  // namespace larvo
