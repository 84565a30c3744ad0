#include "commands/output_path.h"

#include <climits>

#include <algorithm>

#include "commands/options.h"

namespace larvo {

namespace {

bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':';
}

// The "/"-separated component of `path` that holds the byte at `position`.
std::string_view component_at(std::string_view path, std::size_t position) {
    std::size_t slash = path.substr(0, position).rfind('/');
    std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    return path.substr(start, end - start);
}

// The user's text split at its last "/": the directory to open as typed, and a rest that is
// joined to the member's name.
OutputPath join_user_prefix(const std::string& prefix, const std::string& member_part) {
    std::size_t slash = prefix.rfind('/');
    std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
    return OutputPath{prefix.substr(0, cut), prefix.substr(cut) + member_part};
}

// The last component names the file; an empty one or "." would name a directory.
bool has_file_name(std::string_view name) {
    std::size_t slash = name.rfind('/');
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return !last.empty() && last != ".";
}

}  // namespace

DosPath split_dos_path(std::string_view path) {
    DosPath parts;
    std::size_t start = has_drive(path) ? 2 : 0;
    parts.drive = path.substr(0, start);
    std::size_t slash = path.rfind('/');
    std::size_t file_start = (slash == std::string_view::npos || slash < start) ? start : slash + 1;
    parts.directory = path.substr(start, file_start - start);
    parts.file = path.substr(file_start);
    return parts;
}

std::string with_slashes(std::string_view text) {
    std::string converted(text);
    std::replace(converted.begin(), converted.end(), '\\', '/');
    return converted;
}

std::string strip_root(std::string_view name) {
    for (;;) {
        if (!name.empty() && name[0] == '/') {
            name.remove_prefix(1);
        } else if (has_drive(name)) {
            name.remove_prefix(2);
        } else {
            return std::string(name);
        }
    }
}

bool has_parent_component(std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('/', start);
        std::string_view component = name.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

bool fits_file_system(std::string_view path) {
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        const std::size_t length = (end == std::string_view::npos ? path.size() : end) - start;
        if (length > NAME_MAX) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::optional<OutputPath> form_output_path(std::string_view member_name, const Options& options) {
    // The root is removed first: "c:..\x" holds no ".." component until its drive is gone.
    std::string name = strip_root(with_slashes(member_name));
    if (has_parent_component(name) || !has_file_name(name)) return std::nullopt;

    if (options.has(replace_path)) {
        // The chosen drive and directory, then the member's file name and extension alone; the
        // last component of the -r text is dropped unless the text ends in a separator.
        DosPath target = split_dos_path(with_slashes(options.unpack_path));
        return join_user_prefix(target.drive + target.directory, split_dos_path(name).file);
    }
    if (options.has(prepend_path)) {
        // Nothing is inserted between the two texts, so they can run together into one
        // component; it must not become "..".
        std::string prefix = with_slashes(options.unpack_path);
        if (component_at(prefix + name, prefix.size()) == "..") return std::nullopt;
        return join_user_prefix(prefix, name);
    }
    return OutputPath{"", name};
}

}  // namespace larvo
