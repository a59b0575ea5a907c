#include "support/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/run_program.h"

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a healthy run answers in milliseconds, so only a hung program meets it.
constexpr auto kDeadline = std::chrono::seconds(10);
constexpr int kPollMs = 5;
// Where /proc cannot tell whether the program is reading, this much quiet has to do.
constexpr int kSettleMs = 200;
constexpr unsigned short kRows = 25;
constexpr unsigned short kColumns = 80;

void closeOnExec(int fd)
{
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw std::runtime_error("cannot write to the program");
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// One line of /proc/<pid>/<file>; "" where /proc will not say.
std::string procLine(pid_t pid, const char* file, const char* starting = "")
{
    std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    FILE* stream = std::fopen(path.c_str(), "r");
    if (stream == nullptr)
        return "";
    char line[256] = {};
    std::string found;
    while (std::fgets(line, sizeof line, stream) != nullptr) {
        if (std::string_view(line).starts_with(starting)) {
            found = line;
            break;
        }
    }
    std::fclose(stream);
    return found;
}

// How many read() calls the process has completed; -1 where /proc will not say.
long completedReads(pid_t pid)
{
    std::string line = procLine(pid, "io", "syscr:");
    long count = -1;
    if (line.empty() || std::sscanf(line.c_str(), "syscr: %ld", &count) != 1)
        return -1;
    return count;
}

// Whether the process sits in read() on its standard input; nullopt where /proc won't say.
std::optional<bool> blockedReadingInput(pid_t pid)
{
    std::string line = procLine(pid, "syscall");
    if (line.empty())
        return std::nullopt;
    // "running" while on a processor, else the call number and its arguments in hex.
    long number = -1;
    unsigned long fd = 1;
    if (std::sscanf(line.c_str(), "%ld %lx", &number, &fd) != 2)
        return false;
    return number == SYS_read && fd == 0;
}

// In the forked session leader, as a job-control shell: starts the program in a group of its
// own, left in the background, tells the test its process id on report_fd, brings it to
// the foreground whenever it stops, and ends as the program ends.
template <typename Exec>
[[noreturn]] void runAsBackgroundJob(const Exec& exec_program, int terminal, int report_fd)
{
    const pid_t program = fork();
    if (program < 0)
        _exit(127);
    if (program == 0) {
        setpgid(0, 0);
        exec_program();
    }
    setpgid(program, program);
    // The shell hands the terminal over from the background too.
    signal(SIGTTOU, SIG_IGN);
    if (write(report_fd, &program, sizeof program) != sizeof program)
        _exit(127);
    for (;;) {
        int status = 0;
        if (waitpid(program, &status, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            _exit(127);
        }
        if (WIFSTOPPED(status)) {
            tcsetpgrp(terminal, program);
            kill(-program, SIGCONT);
            continue;
        }
        if (WIFEXITED(status))
            _exit(WEXITSTATUS(status));
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
        _exit(127);
    }
}

PtyEnding endingFrom(int status)
{
    PtyEnding ending;
    if (WIFEXITED(status))
        ending.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

} // namespace

PtyOptions silentIn(const std::string& folder)
{
    PtyOptions options;
    options.folder = folder;
    options.env["KLAXMOOR_DSP"] = "none";
    return options;
}

PtySession::PtySession(const std::vector<std::string>& arguments, const PtyOptions& options)
{
    winsize size{kRows, kColumns, 0, 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    closeOnExec(master_);
    closeOnExec(slave_);
    if (options.userSettings != nullptr) {
        termios changed = settings();
        options.userSettings(changed);
        tcsetattr(slave_, TCSANOW, &changed);
    }
    initial_ = settings();
    int out_pipe[2] = {-1, -1};
    int in_pipe[2] = {-1, -1};
    if (options.outputToPipe && pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (options.pipedInput) {
        if (pipe2(in_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        // Small inputs only: the pipe has to hold all of it before anyone reads.
        writeAll(in_pipe[1], *options.pipedInput);
    }
    writeAll(master_, options.typedBeforeStart);

    KlaxmoorCommand command(arguments);
    const auto exec_program = [&] {
        int in = options.pipedInput ? in_pipe[0] : slave_;
        int out = options.outputToPipe ? out_pipe[1] : slave_;
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        unsetenv("NO_COLOR");
        setenv("TERM", "xterm-256color", 1);
        // What the test runner ignored or blocked must not decide how the program ends.
        defaultSignalsForExec();
        if (options.stopIgnored)
            signal(SIGTSTP, SIG_IGN);
        command.exec(options.folder, options.env);
    };
    int program_pipe[2] = {-1, -1};
    if (options.inBackground && pipe2(program_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (options.stoppable) {
            setpgid(0, 0);
        } else {
            // A session of its own, so that the terminal's Ctrl+C and hang-up reach it.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
        }
        if (options.inBackground)
            runAsBackgroundJob(exec_program, slave_, program_pipe[1]);
        exec_program();
    }
    program_ = pid_;
    if (options.inBackground) {
        close(program_pipe[1]);
        if (read(program_pipe[0], &program_, sizeof program_) != sizeof program_)
            throw std::runtime_error("no background job started");
        close(program_pipe[0]);
    }
    // Both sides, so that no signal can reach it before it has its own group.
    if (options.stoppable)
        setpgid(pid_, pid_);
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    pipe_ = out_pipe[0];
    outputToPipe_ = options.outputToPipe;
    if (in_pipe[0] >= 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
    }
    setNonBlocking(master_);
    if (pipe_ >= 0)
        setNonBlocking(pipe_);
}

PtySession::~PtySession()
{
    if (!ending_ && pid_ > 0) {
        if (program_ != pid_)
            kill(program_, SIGKILL);
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {master_, slave_, pipe_})
        if (fd >= 0)
            close(fd);
}

void PtySession::type(std::string_view keys)
{
    readsBeforeTyping_ = completedReads(program_);
    while (!keys.empty()) {
        ssize_t put = write(master_, keys.data(), keys.size());
        if (put > 0) {
            keys.remove_prefix(static_cast<std::size_t>(put));
        } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The terminal's input is full: let the program read and write on.
            pump(kPollMs);
        } else {
            throw std::runtime_error("cannot type on the terminal");
        }
    }
}

bool PtySession::typeInTurn(const std::vector<std::string>& keys)
{
    for (const std::string& some : keys) {
        if (!waitUntilReading())
            return false;
        type(some);
    }
    return true;
}

bool PtySession::pump(int timeout_ms)
{
    pollfd fds[2] = {{master_, POLLIN, 0}, {pipe_, POLLIN, 0}};
    nfds_t count = pipe_ >= 0 ? 2 : 1;
    if (poll(fds, count, timeout_ms) <= 0)
        return false;
    bool any = false;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
        ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) {
            (outputToPipe_ ? echo_ : output_).append(buffer, static_cast<std::size_t>(got));
            any = true;
        }
    }
    if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP))) {
        ssize_t got = read(pipe_, buffer, sizeof buffer);
        if (got > 0) {
            output_.append(buffer, static_cast<std::size_t>(got));
            any = true;
        } else if (got == 0) {
            close(pipe_);
            pipe_ = -1;
        }
    }
    return any;
}

bool PtySession::ended()
{
    if (ending_)
        return true;
    int status = 0;
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got != pid_)
        return false;
    ending_ = endingFrom(status);
    // What the program wrote before it ended is all there; take it, up to the pipe's end.
    auto deadline = Clock::now() + kDeadline;
    while ((pump(0) || pipe_ >= 0) && Clock::now() < deadline) {
    }
    return true;
}

bool PtySession::waitFor(std::string_view text)
{
    auto deadline = Clock::now() + kDeadline;
    for (;;) {
        std::size_t at = output_.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        if (ending_ || Clock::now() >= deadline)
            return false;
        // Once it has ended the output is complete: one more look, then give up.
        if (!ended())
            pump(kPollMs);
    }
}

bool PtySession::waitUntilReading()
{
    auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
        if (ended())
            return false;
        // A read may still show as blocked after the keys came, until it wakes up; so the
        // blocked read must have begun after a read that took some of them, the counts
        // taken around the look agreeing that nothing was read in between.
        long reads_before = completedReads(program_);
        std::optional<bool> reading = blockedReadingInput(program_);
        int queued = 0;
        bool drained = ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0;
        long reads_after = completedReads(program_);
        if (!reading) {
            auto settled = Clock::now() + std::chrono::milliseconds(kSettleMs);
            while (Clock::now() < settled)
                pump(kPollMs);
            return !ended();
        }
        bool read_since = readsBeforeTyping_ < 0 || reads_before > readsBeforeTyping_;
        if (*reading && drained && read_since && reads_before == reads_after)
            return true;
        pump(kPollMs);
    }
    return false;
}

PtyEnding PtySession::waitForEnd()
{
    auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
        if (ended())
            return *ending_;
        pump(kPollMs);
    }
    kill(pid_, SIGKILL);
    while (!ended())
        pump(kPollMs);
    return PtyEnding{}; // it never ended by itself
}

void PtySession::sendSignal(int signal_number)
{
    if (!ending_)
        kill(program_, signal_number);
}

bool PtySession::waitUntilStopped()
{
    auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline && !ending_) {
        int status = 0;
        pid_t got = waitpid(pid_, &status, WUNTRACED | WNOHANG);
        if (got == pid_ && WIFSTOPPED(status))
            return true;
        if (got == pid_) {
            // It ended instead; keep what ended() would have kept.
            ending_ = endingFrom(status);
            return false;
        }
        pump(kPollMs);
    }
    return false;
}

void PtySession::resize(unsigned short rows, unsigned short columns)
{
    winsize size{rows, columns, 0, 0};
    if (ioctl(master_, TIOCSWINSZ, &size) != 0)
        throw std::runtime_error("TIOCSWINSZ failed");
}

termios PtySession::settings() const
{
    termios now{};
    if (tcgetattr(slave_, &now) != 0)
        throw std::runtime_error("tcgetattr failed");
    return now;
}

std::string PtySession::unreadInput()
{
    termios left = settings();
    termios draining = left;
    // Non-canonical with no minimum: a read hands over what is there, a part line too.
    draining.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    draining.c_cc[VMIN] = 0;
    draining.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &draining);
    std::string unread;
    char buffer[256];
    ssize_t got;
    while ((got = read(slave_, buffer, sizeof buffer)) > 0)
        unread.append(buffer, static_cast<std::size_t>(got));
    tcsetattr(slave_, TCSANOW, &left);
    return unread;
}

bool sameSettings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag
           && a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

std::string shownOnTerminal(std::string_view piped)
{
    std::string shown;
    for (char c : piped)
        shown += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
    return shown;
}
