// -l: the table of members with their unpacked and stored sizes, and the totals.
#pragma once

#include <cstdint>
#include <string>

namespace larvo {

struct Options;

void list_command(Options& options);

// Right-aligns an unsigned value in a field of `width` (wider values are printed whole).
void print_number(std::uint32_t value, int width);

// The text that print_number prints, for callers that compose a whole line first.
std::string format_number(std::uint32_t value, int width);

}  // namespace larvo
