#include "platform/files/appending_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/signal_cleanup.h"
#include "support/numbered_bytes.h"
#include "support/temp_folder.h"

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

const std::uint8_t* asBytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

enum class Way { byteByByte, allAtOnce, inLines };

// Appends bytes the way given; lines of seven bytes, as a log's, go in whole.
void appendAll(AppendingFile& file, const std::string& bytes, Way way)
{
    constexpr std::size_t kLineBytes = 7;
    switch (way) {
    case Way::byteByByte:
        for (char c : bytes)
            file.appendByte(static_cast<std::uint8_t>(c));
        break;
    case Way::allAtOnce:
        file.appendBytes(asBytes(bytes), bytes.size());
        break;
    case Way::inLines:
        for (std::size_t at = 0; at < bytes.size(); at += kLineBytes)
            file.append(asBytes(bytes) + at, std::min(kLineBytes, bytes.size() - at));
        break;
    }
}

// Which of the fatal signals this thread holds now.
std::vector<bool> heldFatalSignals()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::vector<bool> held;
    for (int signal_number : fatalSignals())
        held.push_back(sigismember(&mask, signal_number) == 1);
    return held;
}

} // namespace

// Whatever has been appended, through however many flushes, a signal handler makes the file
// hold exactly that, and closing afterwards repeats nothing.
TEST(AppendingFile, ASignalFindsTheFileHoldingAllThatWasAppended)
{
    constexpr std::size_t kBuffer = AppendingFile::kBufferBytes;
    for (Way way : {Way::byteByByte, Way::allAtOnce, Way::inLines}) {
        for (std::size_t size :
             {std::size_t{1}, kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer + 100}) {
            SCOPED_TRACE(testing::Message()
                         << "way " << static_cast<int>(way) << ", " << size << " bytes");
            TempFolder folder;
            const int fd = open(folder.file("out").c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            AppendingFile file;
            file.adopt(fd);
            const std::string bytes = numberedBytes(size);
            appendAll(file, bytes, way);
            EXPECT_EQ(file.flushFromSignal(), size);
            EXPECT_TRUE(folder.read("out") == bytes) << "the file is not what was appended";
            EXPECT_TRUE(file.close().ok());
            EXPECT_TRUE(folder.read("out") == bytes) << "closing changed what the signal left";
        }
    }
}

// A piece given to append goes to the file whole or not at all: what is on disk before a
// signal's flush always ends at the end of a line.
TEST(AppendingFile, AWholePieceIsNeverSplitByAFlush)
{
    TempFolder folder;
    const int fd = open(folder.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    AppendingFile file;
    file.adopt(fd);
    const std::string line = "out 1\n"; // 6 bytes: the buffer is no multiple of them
    ASSERT_NE(AppendingFile::kBufferBytes % line.size(), 0U);
    off_t flushed_sizes = 0;
    for (std::size_t n = 0; n < 3 * AppendingFile::kBufferBytes / line.size(); ++n) {
        file.append(asBytes(line), line.size());
        struct stat info {};
        ASSERT_EQ(fstat(fd, &info), 0);
        if (info.st_size % static_cast<off_t>(line.size()) != 0)
            FAIL() << "a line was split at byte " << info.st_size;
        flushed_sizes = info.st_size;
    }
    EXPECT_GT(flushed_sizes, 0) << "no flush happened";
    EXPECT_TRUE(file.close().ok());
}

// A write that fails is kept as the file's error, the bytes after it are dropped, and a
// signal counts only what reached the disk.
TEST(AppendingFile, AFailedWriteIsKeptAndCountsNothingMore)
{
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    AppendingFile file;
    file.adopt(fd);
    ASSERT_TRUE(file.error().ok());
    const std::string bytes = numberedBytes(AppendingFile::kBufferBytes + 10);
    file.appendBytes(asBytes(bytes), bytes.size());
    EXPECT_EQ(file.error().systemErrno(), ENOSPC);
    EXPECT_EQ(file.flushFromSignal(), 0U);
    EXPECT_EQ(file.close().systemErrno(), ENOSPC);
    EXPECT_TRUE(file.close().ok()) << "a closed file has nothing left to fail";
}

// Bytes already written are overwritten only where the file can seek.
TEST(AppendingFile, WritesBackOnlyIntoAnOpenFileThatSeeks)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    AppendingFile file;
    const std::uint8_t byte = 0x55;
    file.adopt(ends[1]);
    EXPECT_EQ(file.writeAt(0, &byte, 1).systemErrno(), ESPIPE);
    EXPECT_EQ(file.truncate(0).systemErrno(), ESPIPE);
    EXPECT_TRUE(file.close().ok());
    close(ends[0]);
    EXPECT_EQ(file.writeAt(0, &byte, 1).systemErrno(), EBADF);
    EXPECT_EQ(file.truncate(0).systemErrno(), EBADF);

    TempFolder folder;
    folder.write("wav", "abcdef");
    const int fd = open(folder.file("wav").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    file.adopt(fd);
    EXPECT_TRUE(file.writeAt(1, &byte, 1).ok());
    EXPECT_TRUE(file.truncate(4).ok());
    EXPECT_TRUE(file.close().ok());
    EXPECT_EQ(folder.read("wav"), "aUcd");
}

// The fatal signals are held only while the counts change: a flush, to a file or to a
// pipe, leaves the thread's mask as it found it, whatever was held before.
TEST(AppendingFile, AFlushLeavesTheSignalMaskAsItWas)
{
    sigset_t before;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, fatalSignals()[1]);
    pthread_sigmask(SIG_BLOCK, &one, &before);
    const std::vector<bool> held = heldFatalSignals();
    ASSERT_TRUE(held[1]);
    ASSERT_FALSE(held[0]);

    TempFolder folder;
    const int fd = open(folder.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int ends[2];
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pipe(ends), 0);
    const std::string bytes = numberedBytes(1000);
    for (int target : {fd, ends[1]}) {
        AppendingFile file;
        file.adopt(target);
        file.appendBytes(asBytes(bytes), bytes.size());
        file.flush();
        EXPECT_EQ(heldFatalSignals(), held);
        EXPECT_TRUE(file.close().ok());
    }
    close(ends[0]);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// A signal that cuts a flush into a pipe short goes on where the flush stopped, with what
// room the pipe has, and never waits for more: the reader gets a first part of the bytes,
// each once, in order.
TEST(AppendingFile, ASignalDuringAFlushIntoAPipeGoesOnWithoutWaiting)
{
    constexpr std::size_t kPipeBytes = 4096;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // One page of room, so the flush of a full buffer blocks after its first piece.
    ASSERT_GT(fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes), 0);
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
        _exit(1); // the reader takes only one more page
    }
    close(ends[1]);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waitingToWrite(child) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(waitingToWrite(child));
    // Stopped while a page is taken out, so that the room it leaves is the handler's to fill.
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    int stopped = 0;
    ASSERT_EQ(waitpid(child, &stopped, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(stopped));
    std::string received(kPipeBytes, '\0');
    ASSERT_EQ(read(ends[0], received.data(), kPipeBytes), static_cast<ssize_t>(kPipeBytes));
    ASSERT_EQ(kill(child, SIGTERM), 0);
    ASSERT_EQ(kill(child, SIGCONT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    char block[8192];
    for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;)
        received.append(block, static_cast<std::size_t>(got));
    close(ends[0]);
    EXPECT_EQ(received.size(), 2 * kPipeBytes);
    EXPECT_TRUE(received == bytes.substr(0, received.size()))
        << "the stream is not the buffer's start, once, in order";
}
