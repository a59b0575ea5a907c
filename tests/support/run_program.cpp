/*
 * Runs a program as a child process with its input, output, environment and limits arranged by the
 * test, and gives back what it printed and how it ended. A command's argument array is built
 * first, then startCommand opens the pipes, files or socket, forks, and sets up the child before
 * exec. The parent keeps its own ends of the pipes, and collect serves them in one poll loop
 * before it reaps the child. Runs that finish in one call feed the input from that loop, while a
 * run left going gets its whole input before the fork and is collected later. Starting a command
 * leaves SIGPIPE ignored in the test process.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "platform/signal_cleanup.h"
#include "support/as_nobody.h"
#include "support/file_content.h"

std::string klaxmoorBinary()
{
    return KLAXMOOR_BINARY;
}

std::string demoWadBinary()
{
    return KLAXMOOR_DEMO_WAD_BINARY;
}

KlaxmoorCommand::KlaxmoorCommand(const std::vector<std::string>& arguments)
    : KlaxmoorCommand(klaxmoorBinary(), arguments)
{
}

KlaxmoorCommand::KlaxmoorCommand(const std::string& binary,
                                 const std::vector<std::string>& arguments)
    : strings_{binary}
{
    strings_.insert(strings_.end(), arguments.begin(), arguments.end());
    // The pointers are taken only once strings_ is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling. Moving the command keeps them valid, but
    // a copy's argv_ would still point into the source.
    for (std::string& s : strings_)
        argv_.push_back(s.data());
    argv_.push_back(nullptr);
}

KlaxmoorCommand KlaxmoorCommand::shell(const std::string& script)
{
    KlaxmoorCommand command;
    command.shell_ = true;
    command.strings_ = {"/bin/sh", "-c", script};
    for (std::string& s : command.strings_)
        command.argv_.push_back(s.data());
    command.argv_.push_back(nullptr);
    return command;
}

void KlaxmoorCommand::runCopyForNobody()
{
    if (shell_)
        return;
    // Assigning a longer path can reallocate the string, so argv_[0] is taken afresh; the other
    // pointers stay good.
    strings_.front() = programCopyForNobody(strings_.front());
    argv_.front() = strings_.front().data();
}

void KlaxmoorCommand::exec(const std::string& folder, const Environment& env)
{
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        _exit(127);
    for (const auto& [name, value] : env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    // execv does no PATH search and passes on the environment as just changed. On failure _exit
    // skips the exit handlers and stdio buffers inherited from the test process.
    execv(argv_[0], argv_.data());
    _exit(127);
}

void defaultSignalsForExec()
{
    for (int signal_number : fatalSignals())
        signal(signal_number, SIG_DFL);
    for (int signal_number : {SIGTSTP, SIGCONT, SIGWINCH, SIGTTIN, SIGTTOU})
        signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

void setNonBlocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

struct Child {
    pid_t pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// One end of a UNIX socket pair of this type whose peer has sent the messages and ended.
int messageSocket(int type, const std::vector<std::string>& messages)
{
    // Messages already queued stay readable after the sending end closes, so the whole
    // conversation can be written before the program exists. MSG_DONTWAIT turns a full queue into
    // an error, where a plain send would wait for a reader that has not started.
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("socketpair failed");
    for (const std::string& message : messages)
        if (send(ends[1], message.data(), message.size(), MSG_DONTWAIT)
            != static_cast<ssize_t>(message.size()))
            throw std::runtime_error("a message does not fit in the socket");
    // A datagram socket hears nothing of its peer's close; an empty datagram is its end.
    if (type == SOCK_DGRAM && send(ends[1], "", 0, MSG_DONTWAIT) != 0)
        throw std::runtime_error("the end does not fit in the socket");
    close(ends[1]);
    return ends[0];
}

// Forks and execs the command; with input_up_front the input is in the pipe before the
// program starts, and in_fd is closed.
Child startCommand(KlaxmoorCommand& command, const RunOptions& options, bool input_up_front)
{
    // Only root can change to another user; a test run by anyone else keeps its own user.
    const bool as_nobody = options.unprivileged && geteuid() == 0;
    if (as_nobody)
        command.runCopyForNobody();
    const std::string klaxmoor = as_nobody ? programCopyForNobody(klaxmoorBinary())
                                           : klaxmoorBinary();
    // Close-on-exec keeps spare ends out of the program: holding the write end of its own input,
    // it would never see that input end. The dup2 copies in the child do not carry the flag.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0
        || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (input_up_front) {
        // Nothing reads yet, so a blocking write of too much input would hang. With a pipe of
        // 65536 bytes, an input of 70000 is written in part and the count mismatch throws. The
        // flag touches the write end only, so the program's standard input still blocks.
        setNonBlocking(in_pipe[1]);
        if (write(in_pipe[1], options.input.data(), options.input.size())
            != static_cast<ssize_t>(options.input.size()))
            throw std::runtime_error("input too long for a pipe");
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    int in_file = -1;
    if (!options.inputFile.empty()
        && (in_file = open(options.inputFile.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
        throw std::runtime_error("cannot open " + options.inputFile);
    if (options.inputSocketType != 0)
        in_file = messageSocket(options.inputSocketType, options.inputMessages);
    int out_file = -1;
    if (!options.outputFile.empty()
        && (out_file = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                            0644))
               < 0)
        throw std::runtime_error("cannot open " + options.outputFile);
    // With the only read end closed before the fork, the program's first write to standard output
    // raises SIGPIPE, or fails with EPIPE where that is ignored.
    if (options.outputUnread) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (options.closeInput)
            close(0);
        else
            dup2(in_file >= 0 ? in_file : in_pipe[0], 0);
        dup2(out_file >= 0 ? out_file : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Comes before the SIG_IGN settings below so that those have the last word; ignored
        // signals stay ignored across exec.
        defaultSignalsForExec();
        // SIGQUIT and SIGXCPU would leave a core file in the test's folder.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (options.fileSizeLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
            // program.
            signal(SIGXFSZ, SIG_IGN);
        }
        if (options.addressSpaceLimit >= 0) {
            rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit),
                         static_cast<rlim_t>(options.addressSpaceLimit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.pipeSignalIgnored)
            signal(SIGPIPE, SIG_IGN);
        if (options.newSession)
            setsid();
        // The folder is entered after this, in exec, so nobody must be able to reach it. Status
        // 126 tells this failure from the 127 of a failed chdir or exec.
        if (as_nobody && becomeNobody() != 0)
            _exit(126);
        // Set before the test's own variables, so options.env can replace or unset it.
        setenv("KLAXMOOR", klaxmoor.c_str(), 1);
        command.exec(options.folder, options.env);
    }
    // The parent must drop the child's ends: while it held a write end itself, the output pipes
    // would never reach their end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_file >= 0)
        close(in_file);
    if (out_file >= 0)
        close(out_file);
    // Writing the input to a program that has gone must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    return {child, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// Feeds the rest of the input, reads both outputs to their end and waits for the program.
RunResult collect(const Child& child, const std::string& input)
{
    RunResult result;
    std::size_t written = 0;
    int in_fd = child.in_fd;
    if (in_fd >= 0 && input.empty()) {
        close(in_fd);
        in_fd = -1;
    } else if (in_fd >= 0) {
        // A blocking write of a long input could wait on a program that is itself waiting for its
        // full output pipe to be read.
        setNonBlocking(in_fd);
    }
    int out_fd = child.out_fd;
    int err_fd = child.err_fd;
    // The end of both outputs ends the loop, even if some input is still unwritten.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0)
            fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0)
            fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        // The minute counts from the last activity, so a long run that keeps reading or writing is
        // not cut off.
        if (poll(fds, static_cast<nfds_t>(n), 60000) <= 0) {
            kill(child.pid, SIGKILL); // a run that hangs fails its test instead of the suite
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t put = write(in_fd, input.data() + written, input.size() - written);
                if (put > 0)
                    written += static_cast<std::size_t>(put);
                // A failed write means the program stopped reading; the rest of the input is
                // dropped and its output is still collected.
                if (put < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            // Chosen before the branch below sets the descriptor to -1, which also takes it out of
            // the next poll.
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            if (got > 0) {
                sink.append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    if (out_fd >= 0)
        close(out_fd);
    if (err_fd >= 0)
        close(err_fd);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives status 3 and signal 0; a death by SIGKILL gives status -1 and signal 9.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

RunResult runCommand(KlaxmoorCommand& command, const RunOptions& options)
{
    return collect(startCommand(command, options, false), options.input);
}

} // namespace

StartedRun startKlaxmoor(const std::vector<std::string>& arguments, const RunOptions& options)
{
    KlaxmoorCommand command(arguments);
    const Child child = startCommand(command, options, true);
    return {child.pid, child.out_fd, child.err_fd};
}

RunResult finishRun(const StartedRun& run)
{
    // The input pipe was closed at the start, hence -1. This closes the descriptors and reaps the
    // process, so call it once for a run.
    return collect({run.pid, -1, run.out_fd, run.err_fd}, "");
}

RunResult runKlaxmoor(const std::vector<std::string>& arguments, const RunOptions& options)
{
    KlaxmoorCommand command(arguments);
    return runCommand(command, options);
}

RunResult runProgram(const std::string& binary, const std::vector<std::string>& arguments,
                     const RunOptions& options)
{
    KlaxmoorCommand command(binary, arguments);
    return runCommand(command, options);
}

RunResult runShell(const std::string& script, const RunOptions& options)
{
    KlaxmoorCommand command = KlaxmoorCommand::shell(script);
    return runCommand(command, options);
}

std::string goldenFile(const std::string& name)
{
    return fileContent(std::string(KLAXMOOR_SOURCE_DIR) + "/tests/golden/" + name);
}
