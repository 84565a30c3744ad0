#include "archive/member_names.h"

namespace larvo {

namespace {

// Letters fold to lower case; with `separators` "\" counts as "/".
char canonical(char c, bool separators) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return separators && c == '\\' ? '/' : c;
}

// Classic backtracking glob over one name: on a mismatch, let the last "*" take one more
// character and try again. Linear in practice, quadratic at worst.
bool glob_match(std::string_view name, std::string_view pattern, bool separators) {
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_name = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' ||
                    canonical(pattern[p], separators) == canonical(name[n], separators))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool dos_match(std::string_view name, std::string_view pattern, bool separators) {
    if (glob_match(name, pattern, separators)) return true;
    // "NAME.*" also finds NAME itself, as on DOS, where a name without a dot has an empty
    // extension.
    return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
           name.find('.') == std::string_view::npos &&
           glob_match(name, pattern.substr(0, pattern.size() - 2), separators);
}

}  // namespace

bool is_name_pattern(std::string_view typed) {
    return typed.find_first_of("*?") != std::string_view::npos;
}

bool same_member_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (canonical(a[i], true) != canonical(b[i], true)) return false;
    }
    return true;
}

bool selects_member(std::string_view member_name, std::string_view typed) {
    if (is_name_pattern(typed)) return dos_match(member_name, typed, true);
    return same_member_name(member_name, typed);
}

bool matches_pattern(std::string_view name, std::string_view pattern) {
    return dos_match(name, pattern, false);
}

}  // namespace larvo
