/*
 * Gives the tests their scratch directories, pinned environment variables, file helpers and two
 * ways to capture a run: the larvo binary in a child process, or a function in this process. A run
 * forks, rewires the child's descriptors, applies the limits and environment of RunOptions and
 * executes the binary, while the parent feeds the input, then reads the output, then reaps the
 * child. The helpers that build an environment only return strings, which take effect through
 * RunOptions. EnvPin and capture_call change state of the whole process and put it back
 * afterwards.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/messages.h"

namespace larvo::testing {

namespace {

// Every test process runs in UTC, as the runs of the binary do, wherever it is started from
// (CTest's ENVIRONMENT property cannot carry a second variable through gtest_discover_tests).
// Under the sanitizers the runs of the binary also get the suppressions of the C library's own
// leaks when the test process has no leak-check settings of its own (ctest run by hand, not
// through scripts/test.sh).
const bool process_environment_pinned = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
#ifdef LARVO_LSAN_SUPPRESSIONS
    ::setenv("LSAN_OPTIONS", "suppressions=" LARVO_LSAN_SUPPRESSIONS ":print_suppressions=0", 0);
#endif
    // The value itself carries nothing; initializing the constant is what makes the settings above
    // happen, before the tests run.
    return true;
}();

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the directory then goes under /tmp and not under the
    // root.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/larvo-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer with its
    // own terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

TempDir::~TempDir() {
    // Errors are collected here and dropped, so that cleaning up does not throw out of the
    // destructor.
    std::error_code ignored;
    // Tests make files read-only; give write permission back so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // chmod follows symbolic links, so without this check a link could change the mode of a
        // file outside the directory. A directory gets its permissions back before the iterator
        // steps into it.
        if (!it->is_symlink(ignored)) {
            ::chmod(it->path().c_str(), it->is_directory(ignored) ? 0755 : 0644);
        }
    }
    ::chmod(path_.c_str(), 0755);
    std::filesystem::remove_all(path_, ignored);
}

// Only the pointer to the name is kept, so the name must outlive the pin; a string literal does.
// Pins on the same variable must end in reverse order, or an older value comes back too early.
EnvPin::EnvPin(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv gave.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
    ::tzset();
}

EnvPin::~EnvPin() {
    // A variable that was unset is removed again, while one that was set but empty gets its empty
    // value back.
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
    ::tzset();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open leaves the stream in a failed state, so this also catches a path that could
    // not be opened.
    if (!out) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& content) {
    write_file(path, std::string(content.begin(), content.end()));
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A file that cannot be opened reads as an empty string, so a test that must tell the two apart
// needs file_exists as well.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::string text = read_file(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool file_exists(const std::string& path) {
    struct stat status {};
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    // A directory that cannot be opened gives the same empty list as an empty one.
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// A sanitizer's runtime wants to come first among the loaded libraries; the preloaded ones only
// wrap a few calls, so that order does not matter here.
std::string sanitizer_settings() {
    std::string sanitizer = "ASAN_OPTIONS=verify_asan_link_order=0";
    // Inherited options are joined on with a colon: "detect_leaks=0" gives
    // "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0".
    if (const char* inherited = std::getenv("ASAN_OPTIONS")) {
        sanitizer += std::string(":") + inherited;
    }
    return sanitizer;
}

}  // namespace

std::vector<std::string> failing_calls(const std::string& rules) {
    return {"TZ=UTC", "LC_ALL=C", std::string("LD_PRELOAD=") + LARVO_FAIL_SHIM,
            "LARVO_FAIL=" + rules, sanitizer_settings()};
}

std::optional<std::vector<std::string>> failing_with_fiu(const std::string& enable) {
    const std::string run = "/usr/lib/fiu/fiu_run_preload.so";
    const std::string posix = "/usr/lib/fiu/fiu_posix_preload.so";
    // Both libraries must be readable, because the dynamic loader only warns about a preload it
    // cannot find and runs the program anyway, with no failures injected.
    if (::access(run.c_str(), R_OK) != 0 || ::access(posix.c_str(), R_OK) != 0) {
        return std::nullopt;
    }
    // What fiu-run exports, without its control pipe.
    return std::vector<std::string>{"TZ=UTC", "LC_ALL=C", "FIU_ENABLE=" + enable,
                                    "FIU_CTRL_FIFO=", "LD_PRELOAD=" + run + " " + posix,
                                    sanitizer_settings()};
}

RunResult run_larvo(const std::vector<std::string>& arguments, const RunOptions& options) {
    int output_pipe[2];
    int input_pipe[2];
    if (::pipe(output_pipe) != 0 || ::pipe(input_pipe) != 0) throw std::runtime_error("pipe");
    // Standard error goes to a file, so that reading one pipe can never wait on the other.
    std::FILE* errors = options.separate_errors ? std::tmpfile() : nullptr;
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::dup2(input_pipe[0], STDIN_FILENO);
        ::dup2(output_pipe[1], STDOUT_FILENO);
        ::dup2(errors != nullptr ? ::fileno(errors) : output_pipe[1], STDERR_FILENO);
        ::close(input_pipe[0]);
        ::close(input_pipe[1]);
        ::close(output_pipe[0]);
        ::close(output_pipe[1]);
        // At most one of these three applies, in this order of precedence. Standard error was
        // attached before, so when it is not kept apart it still reaches the output pipe, and
        // result.output then holds only that.
        if (options.close_output) {
            ::close(STDOUT_FILENO);
        } else if (options.broken_pipe_output) {
            int broken[2];
            // Once both original descriptors are closed, standard output is a pipe with no reader
            // at all, so a write to it fails as a broken pipe.
            if (::pipe(broken) != 0 || ::dup2(broken[1], STDOUT_FILENO) < 0) ::_exit(122);
            ::close(broken[0]);
            ::close(broken[1]);
        } else if (!options.output_file.empty()) {
            // The file is opened before the chdir, so a relative path is taken from the test's
            // directory and not from the run's working directory.
            const int file = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0) ::_exit(122);
            ::close(file);
        }
        if (::chdir(options.working_directory.c_str()) != 0) ::_exit(121);
        // SIGXFSZ keeps its default action (termination): larvo itself must turn a file-size
        // limit into a reported full disk.
        ::signal(SIGXFSZ, SIG_DFL);
        // The limit is set in the child alone and survives execve, so the test process itself
        // stays unlimited; 0 means no limit.
        if (options.file_size_limit != 0) {
            struct rlimit limit {};
            limit.rlim_cur = options.file_size_limit;
            limit.rlim_max = options.file_size_limit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<std::string> argv_text = {LARVO_BINARY};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = options.environment;
        // The temporary directory and the sanitizers' settings of the test run reach the binary.
        for (const char* name :
             {"TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            // Variables that the test process does not have are left out, not passed on as empty.
            if (const char* value = std::getenv(name)) {
                env_text.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execve(LARVO_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input_pipe[0]);
    ::close(output_pipe[1]);
    // The input is small; the child reads it as it asks, so write it all and close.
    const char* data = options.input.data();
    std::size_t left = options.input.size();
    ::signal(SIGPIPE, SIG_IGN);
    // A write may take only part of the data, so the loop moves on by what was taken. With SIGPIPE
    // ignored, a child that exits without reading its input ends the loop with an error and does
    // not kill the test process. Output is read only after this loop, which is why the input has
    // to stay small.
    while (left > 0) {
        ssize_t put = ::write(input_pipe[1], data, left);
        if (put <= 0) break;
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    ::close(input_pipe[1]);
    RunResult result;
    char buffer[4096];
    // The read gives 0 once the last copy of the writing end is closed, which is why the parent
    // closed its own copy first.
    for (;;) {
        ssize_t got = ::read(output_pipe[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(output_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit status is passed on as it is, 127 also standing for a failed execve; a child killed
    // by signal 9 gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (errors != nullptr) {
        // The child wrote through an inherited descriptor that shares its file position with this
        // stream, so the position stands behind the text until it is rewound.
        std::rewind(errors);
        for (int c; (c = std::fgetc(errors)) != EOF;) result.errors.push_back(static_cast<char>(c));
        std::fclose(errors);
    }
    return result;
}

RunResult run_larvo_in(const std::string& directory, const std::vector<std::string>& arguments,
                       std::uint64_t file_size_limit) {
    RunOptions options;
    options.working_directory = directory;
    options.file_size_limit = file_size_limit;
    return run_larvo(arguments, options);
}

std::string fatal_output(const std::string& text) { return "\nError: " + text + "\n"; }

RunResult capture_call(const std::function<void()>& fn) {
    TempDir dir;
    std::string path = dir / "stdout";
    int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The duplicate keeps the real standard output reachable while descriptor 1 leads to the file;
    // each way out below restores and closes it.
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    RunResult result;
    try {
        fn();
        result.status = 0;
    } catch (const ExitRequest& request) {
        // An ExitRequest is an expected outcome here and becomes the status, so code that asks to
        // exit can be tested without ending the test process.
        result.status = request.status;
    } catch (...) {
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // Any other exception goes on to the caller, but only after standard output is back, or
        // the test's later messages would vanish into the file.
        throw;
    }
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    result.output = read_file(path);
    return result;
}

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    // The top byte of each 32-bit value is used, so 0xAB123456 gives 0xAB. The C++ standard fixes
    // the sequence of mt19937, so a seed gives the same bytes on every platform, and a shorter
    // count gives a prefix of a longer one.
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() >> 24);
    return bytes;
}

}  // namespace larvo::testing
