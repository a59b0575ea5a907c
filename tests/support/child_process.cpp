#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

ChildResult runInChild(const std::function<int()>& body)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        throw std::runtime_error("pipe failed");
    // Whatever stdio still buffers would otherwise be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[1]);
        const int code = body();
        std::fflush(nullptr);
        // exit, not _exit: the sanitizers' leak check runs at exit and should see the child too.
        std::exit(code);
    }
    close(pipe_fds[1]);
    ChildResult result;
    char chunk[512];
    for (;;) {
        const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
        if (got > 0)
            result.stderr_text.append(chunk, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(pipe_fds[0]);
    while (waitpid(pid, &result.wait_status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

bool caughtHere(int signal)
{
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler != SIG_DFL;
}
