/*
 * Runs the larvo binary as a child process whose standard output, standard error or both are a new
 * pseudo-terminal, and collects what it writes. The parent makes the terminal and a pipe and
 * forks; the child sets the terminal up, puts its standard descriptors in place and executes the
 * binary. The parent then drains both channels to their ends, reaps the child and sorts the bytes
 * into output and errors by which stream had been on the terminal.
 */
#include "support/terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace larvo::testing {

namespace {

// Reads both descriptors to their ends; a terminal whose other side closed says EIO.
void read_all(int terminal, int pipe, std::string& from_terminal, std::string& from_pipe) {
    pollfd fds[2] = {{terminal, POLLIN, 0}, {pipe, POLLIN, 0}};
    char buffer[4096];
    // A finished descriptor is replaced by -1, which poll passes over, so the loop runs until both
    // have ended.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll");
        }
        for (int i = 0; i < 2; ++i) {
            // Only a descriptor that poll reported is read, since a read on the quiet one would
            // block while the other still has data.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? from_terminal : from_pipe).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;
            }
        }
    }
}

}  // namespace

RunResult run_larvo_on_terminal(const std::vector<std::string>& arguments,
                                const RunOptions& options, OnTerminal on_terminal) {
    // O_NOCTTY keeps the test process from taking this terminal as its own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("posix_openpt");
    }
    const std::string slave_name = ::ptsname(master);
    int other[2];
    if (::pipe(other) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::setsid();
        const int slave = ::open(slave_name.c_str(), O_RDWR);
        // The setup steps have their own exit statuses: 120 for the terminal, 121 for the working
        // directory, 127 for a failed execve.
        if (slave < 0) ::_exit(120);
        // The bytes as the program wrote them: no "\n" to "\r\n".
        termios mode{};
        ::tcgetattr(slave, &mode);
        mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        ::tcsetattr(slave, TCSANOW, &mode);
        // A fixed 80 by 24 keeps output that depends on the terminal's width the same from run to
        // run.
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        ::ioctl(slave, TIOCSWINSZ, &size);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(on_terminal == OnTerminal::errors ? other[1] : slave, STDOUT_FILENO);
        ::dup2(on_terminal == OnTerminal::output ? other[1] : slave, STDERR_FILENO);
        ::close(other[0]);
        ::close(other[1]);
        ::close(slave);
        ::close(null);
        ::close(master);
        if (::chdir(options.working_directory.c_str()) != 0) ::_exit(121);
        std::vector<std::string> argv_text = {LARVO_BINARY};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of argv_text, which must not change or grow from here
        // on.
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = options.environment;
        for (const char* name :
             {"TMPDIR", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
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
    ::close(other[1]);
    std::string from_terminal;
    std::string from_pipe;
    // Both channels are read before the wait, because a child blocked on a full pipe would never
    // exit. The pipe can end only because the parent has closed its own writing end.
    read_all(master, other[0], from_terminal, from_pipe);
    ::close(master);
    ::close(other[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = on_terminal == OnTerminal::errors ? from_pipe : from_terminal;
    result.errors = on_terminal == OnTerminal::output ? from_pipe : "";
    if (on_terminal == OnTerminal::errors) result.errors = from_terminal;
    return result;
}

}  // namespace larvo::testing
