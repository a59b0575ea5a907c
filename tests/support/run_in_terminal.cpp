#include "support/run_in_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/run_program.h"

namespace {

// A run that shows nothing for this long has hung; it fails its test, not the suite.
constexpr int kStallMs = 60000;
// The program discards keys typed before it waits, so the key is typed again at this pace
// until the program answers; with echo off the extra keys never show on the screen.
constexpr int kRetypeMs = 100;
constexpr int kMaxRetypes = kStallMs / kRetypeMs;

} // namespace

TerminalRun runInTerminal(const std::vector<std::string>& arguments, const std::string& folder,
                          const std::string& prompt, const std::string& key)
{
    std::string binary = klaxmoorBinary();
    std::vector<std::string> argv_strings{binary};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0)
        throw std::runtime_error("forkpty failed");
    if (child == 0) {
        termios settings{};
        if (tcgetattr(STDIN_FILENO, &settings) == 0) {
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        }
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }

    TerminalRun run;
    std::size_t answered_at = std::string::npos; // output length when the prompt showed
    int retypes = 0;
    for (;;) {
        bool waiting = answered_at != std::string::npos && run.out.size() == answered_at;
        pollfd screen{master, POLLIN, 0};
        int ready = poll(&screen, 1, waiting ? kRetypeMs : kStallMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0 && waiting && ++retypes < kMaxRetypes) {
            if (write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
                throw std::runtime_error("cannot type on the terminal");
            continue;
        }
        if (ready <= 0) {
            kill(child, SIGKILL);
            break;
        }
        char buffer[4096];
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // EIO once the program has ended and closed its side
        run.out.append(buffer, static_cast<std::size_t>(got));
        if (answered_at == std::string::npos && run.out.find(prompt) != std::string::npos)
            answered_at = run.out.size();
    }
    close(master);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}
