#include "platform/dos_names.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/codepage_437.h"
#include "platform/messages.h"

namespace larvo {

namespace {

// One single-byte code page: the UTF-8 text of each byte's character (empty for a byte without
// one) and the way back. Built once per code page from the C library's converter, so that a
// name costs table look-ups and no converter call.
struct CodePageTable {
    std::array<std::string, 256> utf8;
    std::map<std::string, char, std::less<>> byte_of;
};

constexpr unsigned char DOS_SEPARATOR = '\\';

// Where two bytes give one character, the lower byte is the one a name is stored with.
void index_bytes(CodePageTable& table) {
    for (unsigned value = 0; value < 256; ++value) {
        if (!table.utf8[value].empty()) {
            table.byte_of.emplace(table.utf8[value], static_cast<char>(value));
        }
    }
}

// The UTF-8 form of a character of the Basic Multilingual Plane.
std::string utf8_of(char16_t character) {
    const unsigned c = character;
    std::string text;
    if (c < 0x80) {
        text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        text.push_back(static_cast<char>(0xC0 | c >> 6));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xE0 | c >> 12));
        text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return text;
}

CodePageTable built_in_437() {
    CodePageTable table;
    for (unsigned value = 0; value < 128; ++value) table.utf8[value] = utf8_of(char16_t(value));
    for (unsigned value = 128; value < 256; ++value) {
        table.utf8[value] = utf8_of(CODEPAGE_437_UPPER[value - 128]);
    }
    index_bytes(table);
    return table;
}

// None when the C library has no converter for the page, when the page is not single-byte (a
// lead byte alone is an incomplete character), or when "\" is another character there.
std::optional<CodePageTable> build_table(unsigned codepage) {
    if (codepage == DEFAULT_CODEPAGE) return built_in_437();
    std::string name = "CP" + std::to_string(codepage);
    iconv_t converter = ::iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    CodePageTable table;
    bool single_byte = true;
    for (unsigned value = 0; value < 256 && single_byte; ++value) {
        char byte = static_cast<char>(value);
        char out[8];
        char* in_pointer = &byte;
        char* out_pointer = out;
        std::size_t in_left = 1;
        std::size_t out_left = sizeof out;
        ::iconv(converter, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::size_t result = ::iconv(converter, &in_pointer, &in_left, &out_pointer, &out_left);
        if (result == static_cast<std::size_t>(-1)) {
            if (errno == EINVAL) single_byte = false;  // EILSEQ: a byte without a character
            continue;
        }
        table.utf8[value].assign(out, static_cast<std::size_t>(out_pointer - out));
    }
    ::iconv_close(converter);
    if (!single_byte || table.utf8[DOS_SEPARATOR] != "\\") return std::nullopt;
    index_bytes(table);
    return table;
}

// The table of a code page, built on first use and kept for the run.
const CodePageTable* table_for(unsigned codepage) {
    static std::mutex guard;
    static std::map<unsigned, std::optional<CodePageTable>> tables;
    std::lock_guard<std::mutex> lock(guard);
    auto found = tables.find(codepage);
    if (found == tables.end()) found = tables.emplace(codepage, build_table(codepage)).first;
    return found->second ? &*found->second : nullptr;
}

// The length of the UTF-8 sequence that the lead byte announces, or 0 for a byte that leads none.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

bool locale_is_utf8() {
    static const bool utf8 = [] {
        locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (user == static_cast<locale_t>(nullptr)) return false;
        bool is_utf8 = std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0;
        ::freelocale(user);
        return is_utf8;
    }();
    return utf8;
}

bool codepage_available(unsigned codepage) { return table_for(codepage) != nullptr; }

std::string dos_to_utf8(std::string_view stored, unsigned codepage) {
    const CodePageTable* table = table_for(codepage);
    if (table == nullptr) return std::string(stored);
    std::string text;
    text.reserve(stored.size() * 2);
    for (char c : stored) {
        const std::string& character = table->utf8[static_cast<unsigned char>(c)];
        if (character.empty()) {
            text.push_back(c);
        } else {
            text.append(character);
        }
    }
    return text;
}

std::optional<std::string> utf8_in_codepage(std::string_view text, unsigned codepage) {
    const CodePageTable* table = table_for(codepage);
    if (table == nullptr) return std::string(text);
    std::string stored;
    stored.reserve(text.size());
    // Every key of the table is a well-formed sequence, so a malformed one is simply not found.
    for (std::size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = std::min(sequence_length(byte), text.size() - i);
        auto found =
            length == 0 ? table->byte_of.end() : table->byte_of.find(text.substr(i, length));
        if (found != table->byte_of.end()) {
            stored.push_back(found->second);
            i += length;
        } else if (table->utf8[byte].empty()) {
            // A byte that has no character in the page is how dos_to_utf8 passed it on.
            stored.push_back(text[i]);
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return stored;
}

std::string utf8_to_dos(std::string_view text, unsigned codepage) {
    std::optional<std::string> stored = utf8_in_codepage(text, codepage);
    return stored ? *stored : std::string(text);
}

bool name_fits_codepage(std::string_view local, unsigned codepage) {
    return !locale_is_utf8() || utf8_in_codepage(local, codepage).has_value();
}

std::string name_from_dos(std::string_view stored, unsigned codepage) {
    return locale_is_utf8() ? dos_to_utf8(stored, codepage) : std::string(stored);
}

std::string name_to_dos(std::string_view local, unsigned codepage) {
    return locale_is_utf8() ? utf8_to_dos(local, codepage) : std::string(local);
}

std::string displayed_name(std::string_view stored, unsigned codepage) {
    return printable(name_from_dos(stored, codepage));
}

}  // namespace larvo
