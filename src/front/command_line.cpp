#include "front/command_line.h"

#include <new>

#include "archive/delete_command.h"
#include "archive/list_command.h"
#include "commands/add_command.h"
#include "commands/extract_command.h"
#include "front/argument_expansion.h"
#include "front/messages.h"

namespace larvo {

Action parse_command_line(const std::vector<std::string>& /*arguments*/, Options& /*options*/) {
    return Action::stop;
}

void print_banner() {}

void print_usage(bool /*full*/) { exit_failure(); }

void run_command(Action action, Options& options) {
    switch (action) {
        case Action::stop:
            exit_failure();
        case Action::add:
            add_command(options);
            return;
        case Action::extract:
            extract_command(options);
            return;
        case Action::list:
            list_command(options);
            return;
        case Action::delete_members:
            delete_command(options);
            return;
    }
}

int run_larvo(int argc, char** argv) {
    try {
        try {
            if (argc <= 1) print_usage(false);
            std::vector<std::string> arguments(argv + 1, argv + argc);
            arguments = expand_arguments(arguments);
            Options options;
            Action action = parse_command_line(arguments, options);
            run_command(action, options);
            return 0;
        } catch (const std::bad_alloc&) {
            fatal_error("dynamic memory exhausted!");
        }
    } catch (const ExitRequest& request) {
        return request.status;
    }
}

}  // namespace larvo
