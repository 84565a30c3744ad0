#include "front/name_list.h"

namespace larvo {

NameList build_name_list(const std::vector<std::string>& arguments) {
    NameList list;
    for (const auto& argument : arguments) append_name(list, argument);
    return list;
}

void append_name(NameList& list, std::string_view text) {
    std::size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) {
        list.push_back(NameEntry{std::string(text), std::nullopt});
    } else {
        list.push_back(NameEntry{std::string(text.substr(0, semicolon)),
                                 std::string(text.substr(semicolon + 1))});
    }
}

void read_directive_file(NameList& /*list*/, const std::string& /*file_name*/) {}

}  // namespace larvo
