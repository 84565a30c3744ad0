#include "front/argument_expansion.h"

namespace larvo {

std::vector<std::string> expand_arguments(const std::vector<std::string>& arguments) {
    return arguments;
}

bool matches_pattern(const std::string& /*name*/, const std::string& /*pattern*/) { return false; }

}  // namespace larvo
