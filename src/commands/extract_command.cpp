#include "commands/extract_command.h"

#include "front/command_line.h"
#include "front/messages.h"

namespace larvo {

void extract_command(Options& /*options*/) { fatal_error("not built yet"); }

}  // namespace larvo
