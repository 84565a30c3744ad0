// -l: the table of members with their unpacked and stored sizes, and the totals. With --verbose
// each line also has the packed size as a percentage of the unpacked one, the method, the time
// (local, ISO 8601) and the CRC-32 in hex, and the totals line ends with the count of members.
#pragma once

#include <cstdint>
#include <string>

namespace larvo {

struct Options;

void list_command(Options& options);

// The two title lines of the --verbose listing; the member lines follow its columns.
inline constexpr const char* VERBOSE_TITLES =
    "  Unpacked     Packed  Ratio Method       Date       Time     CRC-32   Name\n"
    "---------- ---------- ------ ------------ ---------- -------- -------- ----\n";

// Right-aligns an unsigned value in a field of `width` (wider values are printed whole).
void print_number(std::uint32_t value, int width);

// The text that print_number prints, for callers that compose a whole line first.
std::string format_number(std::uint32_t value, int width);

}  // namespace larvo
