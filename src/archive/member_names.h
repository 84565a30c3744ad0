// How a name the user types selects members: letters A to Z in either case, "/" and "\" as the
// same separator (a Linux path names the member that DOS stored with "\"), and the DOS wildcards
// "*" (any run of characters) and "?" (exactly one). A pattern ending in ".*" also matches the
// same name without an extension, so "*.*" matches every member.
#pragma once

#include <string_view>

namespace larvo {

bool is_name_pattern(std::string_view typed);

// A name without wildcards selects a member of exactly its length whose bytes agree with it
// (letters folded, separators alike); a pattern selects every member it matches.
bool selects_member(std::string_view member_name, std::string_view typed);

// The plain-name half of that: the same length, letters folded, "/" and "\" alike; "*" and "?"
// are characters like any other.
bool same_member_name(std::string_view a, std::string_view b);

// The DOS wildcard match by itself, letters folded; separators are compared as they stand.
bool matches_pattern(std::string_view name, std::string_view pattern);

}  // namespace larvo
