#include "commands/set_gaps.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "archive/archive_format.h"

namespace larvo {

namespace {

constexpr std::size_t MAX_VOLUME_DIGITS = 2;

struct Volume {
    std::string base;  // the name up to its extension
    unsigned number;
};

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

// The volume a name is, when its extension is a volume number written as the volumes are named.
std::optional<Volume> as_volume(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string_view digits = std::string_view(name).substr(dot + 1);
    if (digits.empty() || digits.size() > MAX_VOLUME_DIGITS) return std::nullopt;
    unsigned number = 0;
    for (char c : digits) {
        const int value = digit_value(c);
        if (value < 0) return std::nullopt;
        number = number * 36 + static_cast<unsigned>(value);
    }
    // "set.01" or a dot inside a directory name is no volume name.
    if (number == 0 || volume_name(name, number) != name) return std::nullopt;
    return Volume{name.substr(0, dot), number};
}

std::vector<Volume> volumes_among(const std::vector<std::string>& names) {
    std::vector<Volume> volumes;
    for (const std::string& name : names) {
        if (std::optional<Volume> volume = as_volume(name)) volumes.push_back(*volume);
    }
    return volumes;
}

}  // namespace

std::vector<std::string> missing_volumes(const std::vector<std::string>& opened,
                                         const std::vector<std::string>& named) {
    const std::vector<Volume> volumes = volumes_among(opened);
    const std::vector<Volume> given = volumes_among(named);
    std::vector<std::string> missing;
    std::vector<std::string> sets_done;
    for (const Volume& first : volumes) {
        if (std::find(sets_done.begin(), sets_done.end(), first.base) != sets_done.end()) continue;
        sets_done.push_back(first.base);
        unsigned highest = 0;
        std::size_t count = 0;
        for (const Volume& volume : volumes) {
            if (volume.base != first.base) continue;
            ++count;
            highest = std::max(highest, volume.number);
        }
        if (count < 2) continue;
        // A volume named but damaged has been reported as such; it is not missing.
        std::vector<bool> present(highest + 1, false);
        for (const Volume& volume : given) {
            if (volume.base == first.base && volume.number <= highest) present[volume.number] = true;
        }
        for (unsigned number = 1; number < present.size(); ++number) {
            if (!present[number]) missing.push_back(volume_name(first.base + ".", number));
        }
    }
    return missing;
}

}  // namespace larvo
