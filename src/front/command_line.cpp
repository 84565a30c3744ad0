#include "front/command_line.h"

#include <sys/stat.h>

#include <csignal>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "archive/archive_format.h"
#include "commands/delete_command.h"
#include "commands/list_command.h"
#include "commands/add_command.h"
#include "commands/extract_command.h"
#include "commands/test_command.h"
#include "front/argument_expansion.h"
#include "platform/file_access.h"
#include "platform/messages.h"
#include "front/stamp_option.h"

namespace larvo {

namespace {

// Shown once per run; -q sets it before anything is printed, so it also means "suppressed".
bool banner_shown = false;

constexpr const char* HELP_TEXT =
    "-? = print this list\n"
    "-a = add files to archive\n"
    "-c = preserve the file name case in the archive\n"
    "-d = delete files from archive\n"
    "-k = keep pathnames on files when archiving\n"
    "-mNNNN = make multiple archives with maximum size NNNN k\n"
    "-l = generate a listing of the files in the archive\n"
    "-p = prepend a pathname when unpacking files (e.g. -pc:\\lang)\n"
    "-q = be quiet\n"
    "-r = replace pathname when unpacking files (e.g. -rc:\\lang)\n"
    "-tDATE TIME = use the specified date & time for the files\n"
    "              ex. -tmm-dd-yy hh:mm:ss\n"
    "@filename = list of files to process, one per line\n"
    "files may contain wildcards\n"
    "the default action is to extract files from the archive\n"
    "if no files are specified when unpacking, all files will be unpacked\n"
    // The long options are larvo's own; the lines above are the DOS program's, unchanged.
    "--help = print this list and end with status 0\n"
    "--version = print the program's version and the archive format it writes\n"
    "--verbose = with -l, also list ratio, method, date, time and CRC of each file;\n"
    "            with -d, name each file deleted\n"
    "--test = check every archive named after the options\n"
    "--stdout = unpack the files to standard output\n"
    "--threads=N = pack, unpack and test with N threads (1 to 64, default one per CPU)\n"
    "--codepage=N = DOS code page of the names in the archive (default 437)\n"
    "--recursive = with -a, pack every file below the directories named\n"
    "--overwrite=ask|always|never = how to answer the questions before replacing a file\n"
    "--replace = with -a, a file named as a member replaces that member\n"
    "-- = end of options: the next argument is the archive\n";

constexpr const char* COPYRIGHT_LINES =
    "Copyright (C) 2026 The larvo developers.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// "/" starts an option as "-" does, as on DOS; but on Linux it also starts every absolute path.
// An argument that begins with "/" is therefore a path, not an option, when it holds a second
// "/" or names an existing entry: "/l" is -l, "/tmp/set.arc" and "/data" (when it exists) are
// names.
bool is_option(const std::string& argument) {
    // A bare "-" is the archive read from standard input.
    if (argument.empty() || argument == "-") return false;
    if (argument[0] == '-') return true;
    if (argument[0] != '/') return false;
    struct stat status {};
    return argument.find('/', 1) == std::string::npos && ::lstat(argument.c_str(), &status) != 0;
}

char fold_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// -t DATE TIME: the date is attached to the letter, the time is the next argument, which this
// consumes. Gives the index of the last argument used.
std::size_t read_stamp_option(const std::vector<std::string>& arguments, std::size_t index,
                              Options& options) {
    options.flags |= fixed_stamp;
    DateTimeFormat format = init_date_time_format();
    StampFields fields;
    parse_date(std::string_view(arguments[index]).substr(2), format, fields);
    ++index;
    if (index == arguments.size()) {
        print_banner();
        fatal_error("not enough arguments for time option");
    }
    parse_time(arguments[index], format, fields);
    options.stamp = make_stamp(fields);
    return index;
}

[[noreturn]] void unknown_option(const std::string& argument) {
    print_banner();
    print_text(std::string("unknown option: ") + argument.substr(1) + "\n");
    print_usage(false);
}

// A long option with a value it cannot take, or without one it needs: the same frame as an
// unknown option.
[[noreturn]] void invalid_option_value(const std::string& argument) {
    print_banner();
    print_text("invalid option value: " + argument + "\n");
    print_usage(false);
}

// A value of a long option: decimal digits only, from `low` to `high`; none when it is not.
std::optional<unsigned> read_count(std::string_view text, unsigned low, unsigned high) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

enum class LongOption : std::uint8_t {
    help,
    version,
    verbose,
    test,
    to_stdout,
    threads,
    codepage,
    recursive,
    overwrite,
    replace
};

struct LongOptionName {
    std::string_view name;
    LongOption option;
    bool takes_value;
};

// Names must be given in full: an abbreviation that is unique today could stop being so when an
// option is added, and a script would change meaning.
constexpr LongOptionName LONG_OPTIONS[] = {
    {"help", LongOption::help, false},        {"version", LongOption::version, false},
    {"verbose", LongOption::verbose, false},  {"test", LongOption::test, false},
    {"stdout", LongOption::to_stdout, false}, {"threads", LongOption::threads, true},
    {"codepage", LongOption::codepage, true}, {"recursive", LongOption::recursive, false},
    {"overwrite", LongOption::overwrite, true}, {"replace", LongOption::replace, false},
};

constexpr std::pair<std::string_view, OverwriteAnswer> OVERWRITE_VALUES[] = {
    {"ask", OverwriteAnswer::ask},
    {"always", OverwriteAnswer::always},
    {"never", OverwriteAnswer::never},
};

// "--name" or "--name=value". --help and --version end the run here, with status 0.
void read_long_option(const std::string& argument, Options& options, Action& action) {
    std::string_view text = std::string_view(argument).substr(2);
    std::size_t equals = text.find('=');
    std::string_view name = text.substr(0, equals);
    bool has_value = equals != std::string_view::npos;
    std::string_view value = has_value ? text.substr(equals + 1) : std::string_view();
    const LongOptionName* known = nullptr;
    for (const LongOptionName& candidate : LONG_OPTIONS) {
        if (candidate.name == name) known = &candidate;
    }
    if (known == nullptr) unknown_option(argument);
    if (has_value != known->takes_value) invalid_option_value(argument);
    switch (known->option) {
        case LongOption::help:
            print_text(USAGE_LINE);
            print_text(help_text());
            exit_with(0);
        case LongOption::version:
            print_text(version_text());
            exit_with(0);
        case LongOption::verbose:
            options.verbose = true;
            return;
        case LongOption::test:
            action = Action::test;
            return;
        case LongOption::to_stdout:
            options.to_stdout = true;
            return;
        case LongOption::threads: {
            std::optional<unsigned> threads = read_count(value, 1, MAX_THREADS);
            if (!threads) invalid_option_value(argument);
            options.threads = *threads;
            return;
        }
        case LongOption::recursive:
            options.recursive = true;
            return;
        case LongOption::replace:
            options.replace_members = true;
            return;
        case LongOption::codepage: {
            std::optional<unsigned> codepage = read_count(value, 1, 65535);
            if (!codepage || !codepage_available(*codepage)) invalid_option_value(argument);
            options.codepage = *codepage;
            return;
        }
        case LongOption::overwrite:
            for (const auto& [text, answer] : OVERWRITE_VALUES) {
                if (text == value) {
                    options.overwrite = answer;
                    return;
                }
            }
            invalid_option_value(argument);
    }
}

}  // namespace

Action parse_command_line(const std::vector<std::string>& typed, Options& options) {
    // Nothing has been shown yet when a run starts reading its command line.
    banner_shown = false;
    send_messages_to_error_stream(false);
    options = Options{};
    Action action = Action::extract;
    // The options and the archive name are expanded against the disk as DOS's start-up did; the
    // names behind them only once the action is known.
    std::size_t typed_index = 0;
    std::vector<std::string> arguments;
    auto expand_through = [&](std::size_t count) {
        while (arguments.size() < count && typed_index < typed.size()) {
            for (std::string& argument : expand_arguments({typed[typed_index++]})) {
                arguments.push_back(std::move(argument));
            }
        }
        return arguments.size() >= count;
    };
    std::size_t index = 0;
    for (; expand_through(index + 1) && is_option(arguments[index]); ++index) {
        const std::string argument = arguments[index];
        if (argument == "--") {
            ++index;  // the end of the options: whatever comes next is the archive name
            break;
        }
        if (argument.starts_with("--")) {
            read_long_option(argument, options, action);
            continue;
        }
        // One letter per argument: what follows it is its value or is ignored ("-ak" is "-a").
        std::string_view value = argument.size() > 1 ? std::string_view(argument).substr(2) : "";
        char letter = argument.size() > 1 ? argument[1] : '\0';
        switch (fold_upper(letter)) {
            case '?':
                print_usage(true);
            case 'A':
                action = Action::add;
                break;
            case 'C':
                options.flags |= keep_case;
                break;
            case 'D':
                action = Action::delete_members;
                break;
            case 'I':
                options.flags |= archive_id_set;
                options.archive_id = read_archive_id(value);
                break;
            case 'K':
                options.flags |= keep_paths;
                break;
            case 'L':
                action = Action::list;
                break;
            case 'M':
                // -m and the path options share one setting: the last of them owns it.
                options.flags |= multi_volume;
                options.volume_kb = read_volume_kb(value);
                options.unpack_path.clear();
                break;
            case 'P':
                options.flags |= prepend_path;
                copy_path_option(argument, options);
                break;
            case 'Q':
                banner_shown = true;
                options.flags |= quiet;
                break;
            case 'R':
                options.flags |= replace_path;
                copy_path_option(argument, options);
                break;
            case 'T':
                // A second -t is skipped alone; the word after it is read as usual.
                if (!options.has(fixed_stamp)) {
                    expand_through(index + 2);
                    index = read_stamp_option(arguments, index, options);
                }
                break;
            default:
                unknown_option(argument);
        }
    }
    // With --stdout the member's bytes own standard output; the banner and every message go to
    // standard error.
    send_messages_to_error_stream(options.to_stdout);
    print_banner();

    bool moves_paths = options.has(prepend_path) || options.has(replace_path);
    bool unpacks_only = moves_paths || options.to_stdout;
    bool adds_only =
        options.has(keep_paths) || options.has(multi_volume) || options.replace_members;
    bool reads_members = action == Action::extract || action == Action::test;
    // --replace rewrites one archive in place; a set of volumes is always new.
    bool replaces_volumes = options.replace_members && options.has(multi_volume);
    if ((unpacks_only && action == Action::add) || (adds_only && reads_members) ||
        replaces_volumes) {
        print_text("inconsistant options specified\n");
        return Action::stop;
    }
    expand_through(index + 1);
    if (index >= arguments.size()) {
        print_text("no archive file specified\n");
        return Action::stop;
    }
    options.archive_name = arguments[index];
    // What the archive name's pattern matched besides the archive stands first among the names.
    std::vector<std::string> names(arguments.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                   arguments.end());
    std::vector<std::string> rest(typed.begin() + static_cast<std::ptrdiff_t>(typed_index),
                                  typed.end());
    // Files to pack and archives to check are files on disk; names to unpack or delete select
    // members, so their wildcards are matched against the archive's names instead.
    const bool names_are_files = action == Action::add || action == Action::test;
    if (names_are_files) rest = expand_arguments(rest);
    names.insert(names.end(), rest.begin(), rest.end());
    if (action == Action::test) {
        // Every name is an archive, taken as typed: no directive files, no aliases.
        for (std::string& name : names) options.names.push_back(NameEntry{std::move(name), {}});
        return action;
    }
    options.names = build_name_list(names);
    return action;
}

void print_banner() {
    if (banner_shown) return;
    banner_shown = true;
    print_text(BANNER_LINE);
    print_text(NOTICE_LINE);
}

void print_usage(bool full) {
    print_text(USAGE_LINE);
    if (full) print_text(HELP_TEXT);
    exit_failure();
}

std::string_view help_text() { return HELP_TEXT; }

// Laid out as GNU tools lay theirs out: name and version first (help2man reads them there), then
// the copyright, the licence and the absence of warranty.
std::string version_text() {
    return std::string("larvo ") + LARVO_VERSION +
           "\narchive format written: TRAMEL Install Archiver 1.3, header version " +
           std::to_string(ARCHIVE_VERSION) + "\n" + COPYRIGHT_LINES;
}

void copy_path_option(const std::string& argument, Options& options) {
    options.unpack_path = argument.size() > 2 ? argument.substr(2) : std::string();
    options.volume_kb = 0;
}

std::uint32_t read_archive_id(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size() && text[i] == '0') {
        base = 8;
        // "0x" counts as a prefix only with a hex digit behind it; otherwise the 0 is the number.
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            digit_value(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        }
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        int digit = digit_value(text[i]);
        if (digit >= static_cast<int>(base)) break;
        value = value * base + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (overflow) return 0xFFFFFFFFu;
    auto result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::uint16_t read_volume_kb(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Only the low 16 bits are kept, so the sum may wrap as it goes.
    std::uint16_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = static_cast<std::uint16_t>(value * 10 + (text[i] - '0'));
    }
    return negative ? static_cast<std::uint16_t>(-value) : value;
}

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
        case Action::test:
            test_command(options);
            return;
    }
}

int run_larvo(int argc, char** argv) {
    try {
        try {
            // Past a file-size limit a write fails with EFBIG and is reported as a full disk, with
            // every temporary file removed, instead of the signal killing the run.
            ::signal(SIGXFSZ, SIG_IGN);
            // A reader that goes away (larvo -l a.arc | head -1) makes the next write fail with
            // EPIPE, reported and cleaned up like any failed write, instead of killing the run
            // with temporary files left behind.
            ::signal(SIGPIPE, SIG_IGN);
            hold_closed_standard_handles();
            if (argc <= 1) print_usage(false);
            std::vector<std::string> arguments(argv + 1, argv + argc);
            Options options;
            Action action = parse_command_line(arguments, options);
            run_command(action, options);
            return temporary_file_left() ? EXIT_FATAL : 0;
        } catch (const std::bad_alloc&) {
            // No memory may be left for composing a report nor for throwing another exception:
            // the report is one fixed text and the status is given back directly.
            print_text("\nError: dynamic memory exhausted!\n");
            return EXIT_FATAL;
        } catch (const std::system_error& error) {
            // A thread or lock the system could not give for want of memory ends the run as
            // any other want of memory does; anything else is a fault and aborts.
            const std::error_code code = error.code();
            if (code != std::errc::resource_unavailable_try_again &&
                code != std::errc::not_enough_memory) {
                throw;
            }
            print_text("\nError: dynamic memory exhausted!\n");
            return EXIT_FATAL;
        }
    } catch (const ExitRequest& request) {
        return request.status == 0 && temporary_file_left() ? EXIT_FATAL : request.status;
    }
}

}  // namespace larvo
