/*
 * Checks the conversion of member names between DOS code pages and UTF-8 in both directions, and
 * which code pages can be used at all. The main rule is that a stored name comes back to the same
 * bytes after a trip through UTF-8, even with bytes that have no character in the page. The other
 * way round, a text that does not fit the page is handed back whole and unconverted.
 */
#include "platform/dos_names.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace larvo {
namespace {

struct ConversionCase {
    unsigned codepage;
    std::string stored;  // the bytes in the archive
    std::string utf8;    // the same name in UTF-8
    const char* why;
};

// Some literals are split in two because a hex escape takes in all the hex digits that follow:
// "\x81ber" would read b and e as part of the number.
const ConversionCase CONVERSION_CASES[] = {
    {437, "readme.txt", "readme.txt", "ASCII is the same in both"},
    {437, "DOC\\SETUP.EXE", "DOC\\SETUP.EXE", "the DOS separator stays a backslash"},
    {437, "CAF\x90.TXT", "CAF\xC3\x89.TXT", "0x90 is E with acute in 437"},
    {437, "\x81" "ber\xE1", "\xC3\xBC" "ber\xC3\x9F", "u umlaut and sharp s"},
    {437, "\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97", "box drawing, three bytes each"},
    {850, "CAF\x90.TXT", "CAF\xC3\x89.TXT", "850 agrees with 437 on E acute"},
    {850, "\xD0", "\xC3\xB0", "but 0xD0 is eth in 850 (a box piece in 437)"},
    {866, "\x8F\xE0\xA8\xAC\xA5\xE0", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80",
     "Cyrillic in 866"},
};

TEST(DosNamesTest, StoredNamesBecomeUtf8AndBack) {
    for (const ConversionCase& c : CONVERSION_CASES) {
        EXPECT_EQ(dos_to_utf8(c.stored, c.codepage), c.utf8) << c.codepage << ": " << c.why;
        EXPECT_EQ(utf8_to_dos(c.utf8, c.codepage), c.stored) << c.codepage << ": " << c.why;
    }
}

TEST(DosNamesTest, EveryByteOf437GoesThereAndBack) {
    for (unsigned value = 0; value < 256; ++value) {
        std::string stored(1, static_cast<char>(value));
        std::string text = dos_to_utf8(stored, 437);
        EXPECT_EQ(utf8_to_dos(text, 437), stored) << "byte " << value;
        // Without this check a pair of functions that returned their input unchanged would pass
        // the round trip. A character from U+0080 up takes at least two bytes in UTF-8.
        if (value >= 0x80) {
            EXPECT_GE(text.size(), 2u) << "byte " << value << " was converted";
        }
    }
}

// Code page 437 is built in; it must give each byte the character the C library's converter
// gives it, as every other page does.
TEST(DosNamesTest, TheBuiltIn437IsTheCLibrarysCp437) {
    iconv_t converter = ::iconv_open("UTF-8", "CP437");
    if (converter == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter here";
    for (unsigned value = 0; value < 256; ++value) {
        char byte = static_cast<char>(value);
        char out[8];
        // iconv moves both pointers and counts down both lengths, so they are set afresh for each
        // byte; the distance from out to out_pointer is then the length of the result. Eight bytes
        // are ample, as a UTF-8 character has at most four.
        char* in_pointer = &byte;
        char* out_pointer = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        ASSERT_NE(::iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left),
                  static_cast<std::size_t>(-1))
            << "byte " << value;
        EXPECT_EQ(dos_to_utf8(std::string(1, byte), 437),
                  std::string(out, static_cast<std::size_t>(out_pointer - out)))
            << "byte " << value;
    }
    ::iconv_close(converter);
}

struct UnchangedCase {
    unsigned codepage;
    std::string text;
    const char* why;
};

// One character that does not fit keeps the whole name as it is, since a half-converted name would
// mix two encodings. Of the invalid forms, C0 AF would spell "/" (0x2F) in two bytes where one is
// enough, and ED A0 80 would give U+D800, which is reserved for surrogates.
const UnchangedCase UNCHANGED_CASES[] = {
    {437, "na\xC3\xAFve-\xE2\x82\xAC.txt",
     "the euro sign is not in 437: the whole name stays UTF-8, i umlaut included"},
    {437, "\xD0\x9F", "Cyrillic is not in 437"},
    {437, "abc\xE9", "a Latin-1 byte from the disk is no UTF-8: kept as it is"},
    {437, "abc\xC3", "a sequence cut short at the end"},
    {437, "\xC0\xAF", "an overlong form is not UTF-8"},
    {437, "\xED\xA0\x80", "a surrogate is not UTF-8"},
    {932, "CAF\xC3\x89", "a code page larvo cannot use leaves names alone"},
};

TEST(DosNamesTest, NamesThatCannotBeStoredInTheCodePageStayAsTheyAre) {
    for (const UnchangedCase& c : UNCHANGED_CASES) {
        EXPECT_EQ(utf8_to_dos(c.text, c.codepage), c.text) << c.why;
    }
    EXPECT_EQ(dos_to_utf8("CAF\x90", 932), "CAF\x90") << "no conversion without a usable page";
}

TEST(DosNamesTest, EveryStoredNameComesBackToItsBytes) {
    // 864 (Arabic) leaves some bytes without a character; dos_to_utf8 passes them on as they
    // are, and utf8_to_dos takes them back beside the converted characters.
    ASSERT_TRUE(codepage_available(864));
    std::string unmapped;
    // The search starts at 0x80 because plain ASCII bytes come back unchanged as well and would be
    // mistaken for bytes without a character.
    for (unsigned value = 0x80; value < 256 && unmapped.empty(); ++value) {
        std::string byte(1, static_cast<char>(value));
        if (dos_to_utf8(byte, 864) == byte) unmapped = byte;
    }
    ASSERT_FALSE(unmapped.empty()) << "864 is expected to have a byte without a character";
    for (unsigned codepage : {437u, 850u, 864u, 866u}) {
        for (unsigned value = 0; value < 256; ++value) {
            // The unmapped byte stands right before the byte under test, so with 864 the way back
            // has to tell a byte passed through as it was from the start of a UTF-8 sequence.
            std::string stored = "A" + unmapped + static_cast<char>(value) + "z";
            EXPECT_EQ(utf8_to_dos(dos_to_utf8(stored, codepage), codepage), stored)
                << codepage << ", byte " << value;
        }
    }
}

struct CodePageCase {
    unsigned codepage;
    bool available;
    const char* why;
};

TEST(DosNamesTest, OnlySingleByteDosCodePagesAreAvailable) {
    const CodePageCase cases[] = {
        {437, true, "the default"},      {850, true, "Western Europe"},
        {866, true, "Cyrillic"},         {737, true, "Greek"},
        {932, false, "Shift-JIS is a multi-byte page"},
        {936, false, "GBK is a multi-byte page"},
        {0, false, "no such page"},     {65000, false, "no converter for it"},
    };
    for (const CodePageCase& c : cases) {
        EXPECT_EQ(codepage_available(c.codepage), c.available) << c.codepage << ": " << c.why;
    }
}

}  // namespace
}  // namespace larvo
