// Helpers shared by the tests: fresh temporary directories, small files, and running the built
// binary with exact arguments, input and environment.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace larvo::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
void write_file(const std::string& path, const std::vector<std::uint8_t>& content);
std::string read_file(const std::string& path);
std::vector<std::uint8_t> bytes_of(const std::string& text);
std::vector<std::uint8_t> read_bytes(const std::string& path);
bool file_exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_directory(const std::string& path);

// Sets an environment variable for one test (TZ, LC_TIME, TMPDIR ...) and puts the old value
// back afterwards; the time zone is re-read both times.
class EnvPin {
public:
    EnvPin(const char* name, const char* value);
    ~EnvPin();
    EnvPin(const EnvPin&) = delete;
    EnvPin& operator=(const EnvPin&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
    std::string errors;  // standard error, when RunOptions::separate_errors asked for it
};

struct RunOptions {
    std::string working_directory;  // required
    std::string input;              // standard input; closed after it
    std::vector<std::string> environment = {"TZ=UTC", "LC_ALL=C"};
    std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in the child when not 0
    bool separate_errors = false;       // standard error apart (else mixed into the output)
    std::string output_file = {};  // standard output goes to this file (/dev/full) when set
    bool close_output = false;  // standard output closed
    bool broken_pipe_output = false;  // standard output a pipe whose reader has gone
};

// The environment of a run in which chosen calls fail: the default one with the preloaded
// library of fail_calls_shim.cpp and its rules ("CALL NAME COUNT ERRNO", comma-separated).
std::vector<std::string> failing_calls(const std::string& rules);

// The same with libfiu's POSIX failure points, as fiu-run -x -c ENABLE sets them up; none when
// libfiu's preload libraries are not installed.
std::optional<std::vector<std::string>> failing_with_fiu(const std::string& enable);

// A sanitizer's run-time must come first in a process: a test that runs larvo with a preloaded
// library skips in the builds with one. Such tests live in the files of
// LARVO_UNINSTRUMENTED_TEST_SOURCES (preloaded_failures_test.cpp, or a file of nothing else), which
// the package stage's tree builds and runs alone.
#ifdef LARVO_INSTRUMENTED
#define LARVO_SKIP_WHERE_INSTRUMENTED() \
    GTEST_SKIP() << "a sanitizer's run-time does not mix with a preloaded library"
#else
#define LARVO_SKIP_WHERE_INSTRUMENTED() static_cast<void>(0)
#endif

// Runs the built larvo with the arguments (without the program name).
RunResult run_larvo(const std::vector<std::string>& arguments, const RunOptions& options);

// The same in a directory with the default environment, optionally with a file-size limit.
RunResult run_larvo_in(const std::string& directory, const std::vector<std::string>& arguments,
                       std::uint64_t file_size_limit = 0);

// What the program prints for a fatal error: an empty line, "Error: ", the text, a line end.
std::string fatal_output(const std::string& text);

// Calls fn in this process with standard output sent to a file; gives what it printed and the
// exit status it asked for (0 when it returned normally).
RunResult capture_call(const std::function<void()>& fn);

// Deterministic pseudo-random bytes for large or incompressible inputs.
std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed);

}  // namespace larvo::testing
