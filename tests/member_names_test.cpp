/*
 * Feeds a table of stored member names and typed names to selects_member and compares each answer
 * with the expected one. The rows go from plain names through case folding and separators to
 * wildcard patterns. They share no state, so they can be reordered or extended freely.
 */
#include "archive/member_names.h"

#include <gtest/gtest.h>

namespace larvo {
namespace {

struct MatchCase {
    // The stored name goes first and the typed one second. Wildcards appear only on the typed side
    // in this table, so swapping the two fields changes what a row tests.
    const char* member;
    const char* typed;
    bool selects;
    const char* why;
};

TEST(MemberNamesTest, SelectsByNameOrPattern) {
    const MatchCase cases[] = {
        {"readme.txt", "README.TXT", true, "A-Z fold to a-z"},
        {"README.TXT", "readme.txt", true, "in both directions"},
        {"readme.txt", "read", false, "a prefix is not enough"},
        {"read", "readme.txt", false, "the name must not be longer"},
        {"[x]", "{x}", false, "only letters fold: [ and { differ by 0x20 too"},
        {"@", "`", false, "@ and ` differ by 0x20 but are not letters"},
        {"\xe9t\xe9", "\xc9T\xc9", false, "bytes above 0x7F are compared exactly"},
        {"", "", true, "an empty name matches an empty member name"},
        {"setup\\install.bat", "setup/install.bat", true, "\"/\" typed matches the stored \"\\\""},
        {"setup\\install.bat", "setup\\INSTALL.BAT", true, "\"\\\" typed matches too"},
        {"a.txt", "*.txt", true, "a pattern"},
        {"a.txt", "?.TXT", true, "\"?\" is one character, letters fold"},
        {"ab.txt", "?.txt", false, "\"?\" is exactly one character"},
        {"doc\\a.txt", "*.txt", true, "\"*\" runs across directories"},
        {"doc\\a.txt", "DOC/*", true, "a pattern with a Linux separator"},
        {"readme", "*.*", true, "\"*.*\" also matches a name without a dot, as on DOS"},
        {"readme", "read*.*", true, "so does any pattern ending in \".*\""},
        {"read.me", "*.txt", false, "the extension must match"},
    };
    for (const MatchCase& c : cases) {
        // A failed expectation does not end the loop, so one run reports every wrong row, each
        // with its reason.
        EXPECT_EQ(selects_member(c.member, c.typed), c.selects) << c.why;
    }
}

}  // namespace
}  // namespace larvo
