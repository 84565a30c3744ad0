#include "front/argument_expansion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

#include "archive/member_names.h"

namespace larvo {

namespace {

bool has_wildcard(const std::string& argument) {
    return argument.find_first_of("*?") != std::string::npos;
}

// DOS's directory search leaves hidden, system and directory entries out of the expansion;
// here that is every dot file and every directory (a link to one included).
bool left_out(const std::string& directory, const std::string& name) {
    if (name[0] == '.') return true;
    struct stat status {};
    return ::stat((directory + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Appends the expansion of one pattern, or the pattern itself when no entry matches it.
void expand_pattern(const std::string& pattern, std::vector<std::string>& out) {
    std::size_t slash = pattern.rfind('/');
    std::string directory = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string name_pattern = pattern.substr(directory.size());
    bool found = false;
    if (DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (!matches_pattern(name, name_pattern)) continue;
            found = true;
            if (!left_out(directory, name)) out.push_back(directory + name);
        }
        ::closedir(dir);
    }
    if (!found) out.push_back(pattern);
}

}  // namespace

std::vector<std::string> expand_arguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> expanded;
    for (const auto& argument : arguments) {
        if (has_wildcard(argument)) {
            expand_pattern(argument, expanded);
        } else {
            expanded.push_back(argument);
        }
    }
    return expanded;
}

}  // namespace larvo
