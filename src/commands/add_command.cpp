#include "commands/add_command.h"

#include "front/command_line.h"
#include "front/messages.h"

namespace larvo {

void add_command(Options& /*options*/) { fatal_error("not built yet"); }

}  // namespace larvo
