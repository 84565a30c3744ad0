#include "archive/list_command.h"

#include "front/command_line.h"

namespace larvo {

void list_command(Options&) {}

void print_number(std::uint32_t, int) {}

}  // namespace larvo
