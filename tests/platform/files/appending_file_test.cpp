#include "platform/files/appending_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/numbered_bytes.h"

namespace {

AppendingFile* dyingFile = nullptr;

void finishAndDie(int)
{
    dyingFile->flushFromSignal();
    _exit(0);
}

// Whether the process sleeps waiting to write, in write(2) or in poll(2) on the pipe.
bool waitingToWrite(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_write || number == SYS_ppoll;
}

} // namespace

// A signal that cuts a flush into a pipe short goes on where the flush stopped: the reader
// gets each byte once, in order.
TEST(AppendingFile, ASignalDuringAFlushIntoAPipeRepeatsNothing)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // One page of room, so the flush of a full buffer blocks after its first piece.
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, 4096), 0);
    const std::string bytes = numberedBytes(AppendingFile::kBufferBytes);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ends[0]);
        static AppendingFile file;
        file.adopt(ends[1]);
        dyingFile = &file;
        signal(SIGTERM, finishAndDie);
        file.appendBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        file.flush();
        _exit(1); // the reader only reads once the signal is sent
    }
    close(ends[1]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waitingToWrite(child) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(waitingToWrite(child));
    ASSERT_EQ(kill(child, SIGTERM), 0);

    std::string received;
    char block[8192];
    for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;)
        received.append(block, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "the stream is not the buffer once, in order";
}
