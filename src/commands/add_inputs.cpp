#include "commands/add_inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/file_access.h"
#include "platform/messages.h"

namespace larvo {

namespace {

// Only the letters A to Z are folded, as DOS did; every other byte is kept.
std::string fold_to_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string drop_leading_dot_slashes(std::string path) {
    std::size_t start = 0;
    while (path.compare(start, 2, "./") == 0) {
        start += 2;
        while (start < path.size() && path[start] == '/') ++start;
    }
    return path.substr(start);
}

std::string join_path(const std::string& directory, const std::string& name) {
    if (!directory.empty() && directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

bool is_own(const std::vector<FileId>& files, const struct stat& status) {
    return std::find(files.begin(), files.end(), FileId{status.st_dev, status.st_ino}) !=
           files.end();
}

// Walks one directory tree from the handles of its directories: every directory below is opened
// relative to its parent and never through a symbolic link, so a directory that is swapped for a
// link while the walk goes on is not followed out of the tree.
class TreeWalk {
public:
    TreeWalk(const OwnFiles& own, std::vector<AddInput>& found) : own_(own), found_(found) {}

    // Gives whether the directory held any entry at all.
    bool walk(int directory, const std::string& path) {
        std::vector<std::string> names = entries_of(directory, path);
        for (const std::string& name : names) visit(directory, name, join_path(path, name));
        return !names.empty();
    }

private:
    std::vector<std::string> entries_of(int directory, const std::string& path) {
        std::vector<std::string> names;
        // fdopendir takes the handle over; the walk keeps its own.
        const int listing = ::dup(directory);
        DIR* stream = listing < 0 ? nullptr : ::fdopendir(listing);
        if (stream == nullptr) {
            if (listing >= 0) ::close(listing);
            report_file_error(ErrorCode::open_error, path);
        }
        errno = 0;
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        const int error = errno;
        ::closedir(stream);
        if (error != 0) {
            errno = error;
            report_file_error(ErrorCode::read_error, path);
        }
        return names;
    }

    void add(const std::string& path, PassOver pass_over) {
        found_.push_back(AddInput{NameEntry{path, std::nullopt}, true, pass_over, std::nullopt});
    }

    void add_file(const std::string& path, const struct stat& status) {
        // The new archive under its temporary name lies in the tree when the archive does: it
        // is this run's own work, not the user's file, and is passed over without a word.
        if (own_.pending && *own_.pending == FileId{status.st_dev, status.st_ino}) return;
        const FileId id{status.st_dev, status.st_ino};
        found_.push_back(AddInput{NameEntry{path, std::nullopt}, true,
                                  is_own(own_.archives, status) ? PassOver::archive_itself
                                                                : PassOver::none,
                                  id});
    }

    void visit(int directory, const std::string& name, const std::string& path) {
        struct stat status {};
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that is gone by now was removed while the walk ran: there is nothing to
            // pack. Any other failure (a directory that may be listed but not searched) would
            // lose the file without a word.
            if (errno == ENOENT) return;
            report_file_error(ErrorCode::open_error, path);
        }
        if (S_ISDIR(status.st_mode)) {
            FileHandle below(::openat(directory, name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!below.is_open()) {
                // Swapped for a link (or for a file) since it was looked at: not followed.
                if (errno == ELOOP || errno == ENOTDIR) return add(path, PassOver::link_to_directory);
                report_file_error(ErrorCode::open_error, path);
            }
            if (!walk(below.get(), path)) add(path, PassOver::empty_directory);
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            struct stat target {};
            if (::fstatat(directory, name.c_str(), &target, 0) != 0) {
                return add(path, PassOver::not_regular);
            }
            if (S_ISDIR(target.st_mode)) return add(path, PassOver::link_to_directory);
            if (!S_ISREG(target.st_mode)) return add(path, PassOver::not_regular);
            return add_file(path, target);
        }
        if (!S_ISREG(status.st_mode)) return add(path, PassOver::not_regular);
        add_file(path, status);
    }

    const OwnFiles& own_;
    std::vector<AddInput>& found_;
};

// Every file below a directory named on the command line, in the order of their stored names.
void add_tree(const NameEntry& entry, const Options& options, const OwnFiles& own,
              std::vector<AddInput>& inputs) {
    // The name typed is followed even when it is a link: the user chose it. Only what lies
    // below is walked without following links.
    FileHandle top(::open(entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.is_open()) report_file_error(ErrorCode::open_error, entry.name);
    std::vector<AddInput> found;
    if (!TreeWalk(own, found).walk(top.get(), entry.name)) {
        inputs.push_back(AddInput{entry, false, PassOver::empty_directory, std::nullopt});
        return;
    }
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        order.emplace_back(stored_name(found[i], shown_name(found[i], options), options), i);
    }
    // Names that fold to one stored name keep an order of their own bytes, not the listing's.
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return found[a.second].entry.name < found[b.second].entry.name;
    });
    for (const auto& [key, index] : order) inputs.push_back(std::move(found[index]));
}

}  // namespace

std::vector<AddInput> plan_inputs(const Options& options, const OwnFiles& own) {
    std::vector<AddInput> inputs;
    inputs.reserve(options.names.size());
    for (const NameEntry& entry : options.names) {
        struct stat status {};
        // A name that cannot be looked up is left to the packing loop, whose open reports it.
        if (::stat(entry.name.c_str(), &status) != 0) {
            inputs.push_back(AddInput{entry, false, PassOver::none, std::nullopt});
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            if (options.recursive) {
                add_tree(entry, options, own, inputs);
            } else {
                inputs.push_back(AddInput{entry, false, PassOver::directory, std::nullopt});
            }
            continue;
        }
        PassOver pass_over = PassOver::none;
        if (!S_ISREG(status.st_mode)) {
            pass_over = PassOver::not_regular;
        } else if (is_own(own.archives, status) ||
                   (own.pending && *own.pending == FileId{status.st_dev, status.st_ino})) {
            pass_over = PassOver::archive_itself;
        }
        inputs.push_back(AddInput{entry, false, pass_over, std::nullopt});
    }
    return inputs;
}

void warn_passed_over(const AddInput& input) {
    const char* reason = "";
    switch (input.pass_over) {
        case PassOver::none:
            return;
        case PassOver::directory:
            reason = "is a directory and was not packed (--recursive packs the files in it)";
            break;
        case PassOver::not_regular:
            reason = "is not a regular file and was not packed";
            break;
        case PassOver::archive_itself:
            reason = "is the archive itself and was not packed";
            break;
        case PassOver::link_to_directory:
            reason = "is a link to a directory and was not followed";
            break;
        case PassOver::empty_directory:
            reason = "is an empty directory, which an archive cannot hold";
            break;
        case PassOver::replaced:
            reason = "was replaced by another file while the tree was packed and was not packed";
            break;
    }
    print_text("Warning: '" + printable(input.entry.name) + "' " + reason + "\n");
}

std::string shown_name(const AddInput& input, const Options& options) {
    return options.has(keep_case) ? input.entry.name : fold_to_lower(input.entry.name);
}

// Stored names are DOS names, whose directories are separated by "\\"; the "/" of a Linux path
// is that separator, so "src/main.c" is stored as "main.c", or with its path as "src\\main.c",
// as "src\\main.c" typed on DOS was. A leading "./" says nothing on DOS and is dropped. In a
// UTF-8 locale a name goes into the DOS code page when every character of it exists there, so
// that DOS reads it as it was meant.
std::string stored_name(const AddInput& input, const std::string& shown, const Options& options) {
    if (input.entry.alias) return name_to_dos(*input.entry.alias, options.codepage);
    const bool whole = input.whole_path || options.has(keep_paths);
    std::string dos_name =
        name_to_dos(whole ? drop_leading_dot_slashes(shown) : shown, options.codepage);
    std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
    if (whole) return dos_name;
    const std::size_t cut = dos_name.find_last_of("\\:");
    return cut == std::string::npos ? dos_name : dos_name.substr(cut + 1);
}

}  // namespace larvo
