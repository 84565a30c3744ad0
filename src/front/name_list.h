// The names a command works on: the arguments after the archive name, with every "@file"
// argument replaced by the lines of that directive file. Text after the first ";" is an alias,
// the name under which the add command stores the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/options.h"

namespace larvo {

// A directive-file line holds at most this many characters, its line feed included.
inline constexpr std::size_t DIRECTIVE_LINE_LIMIT = 255;

NameList build_name_list(const std::vector<std::string>& arguments);

// Splits the text at its first ";" into name and alias and appends the entry.
void append_name(NameList& list, std::string_view text);

// Appends one entry per non-empty line of the file. Lines are never expanded or nested.
void read_directive_file(NameList& list, const std::string& file_name);

}  // namespace larvo
