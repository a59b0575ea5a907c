#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/line_editor.h"
#include "support/messages.h"
#include "support/pty_session.h"
#include "support/screen_model.h"
#include "support/temp_folder.h"

namespace {

struct EditCase {
    const char* what;
    std::string keys;
    std::string answer;
    int bells = 0;
};

// The editor's answer to the name prompt, where the screen took every echo.
AnswerLine editedLine(int keyboard, int screen)
{
    RawTerminal terminal;
    AnswerLine line;
    const Status shown = editLine(terminal, keyboard, screen, 255, kNamePrompt, false, line);
    EXPECT_TRUE(shown.ok()) << shown.reason();
    return line;
}

// The editor in this process, its keyboard and screen a pseudo-terminal of 80 columns.
// The keys are typed before it starts, in settings that hand them over as typed.
class EditorBench {
public:
    EditorBench()
    {
        winsize size{25, static_cast<unsigned short>(kColumns), 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("openpty failed");
        termios settings{};
        tcgetattr(slave_, &settings);
        settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        tcsetattr(slave_, TCSANOW, &settings);
    }
    ~EditorBench()
    {
        close(master_);
        close(slave_);
    }
    EditorBench(const EditorBench&) = delete;
    EditorBench& operator=(const EditorBench&) = delete;

    int keyboard() const { return slave_; }
    int terminal() const { return master_; }

    void type(std::string_view keys) const
    {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Everything the editor wrote to the screen: a mark written after it shows where it ends.
    std::string shown() const
    {
        const std::string mark = "<end of screen>";
        if (write(slave_, mark.data(), mark.size()) != static_cast<ssize_t>(mark.size()))
            return "";
        std::string bytes;
        while (!std::string_view(bytes).ends_with(mark)) {
            pollfd waiting{master_, POLLIN, 0};
            char buffer[4096];
            ssize_t got = poll(&waiting, 1, 10000) == 1 ? read(master_, buffer, sizeof buffer) : -1;
            if (got <= 0) {
                ADD_FAILURE() << "the screen ended early";
                return bytes;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        bytes.resize(bytes.size() - mark.size());
        return bytes;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// What is on the screen at Enter is what the editor hands over.
TEST(LineEditor, EditsTheAnswerAsShown)
{
    const std::string full(255, 'a');
    const EditCase cases[] = {
        {"typing", "abc", "abc"},
        {"insert and move", std::string("xyz") + kLeft + kLeft + "Q" + kEnd + "!", "xQyz!"},
        {"erase left of the cursor", std::string("xyz") + kLeft + kLeft + "\x7f" + "Q" + kEnd + "!",
         "Qyz!"},
        {"BS erases like DEL", "abd\bc", "abc"},
        {"erase at the start", std::string("bc") + kHome + "\x7f" + "a", "abc"},
        {"right at the end", std::string("ab") + kRight + "c", "abc"},
        {"left at the start", std::string("bc") + kHome + kLeft + "a", "abc"},
        {"left then right", std::string("ac") + kLeft + kLeft + kRight + "b", "abc"},
        {"Home CSI H", std::string("bc") + kHome + "a", "abc"},
        {"Home CSI 1~", "bc\x1b[1~a", "abc"},
        {"Home SS3 H", "bc\x1bOHa", "abc"},
        {"End CSI F", std::string("ab") + kHome + kEnd + "c", "abc"},
        {"End CSI 4~", std::string("ab") + kHome + "\x1b[4~c", "abc"},
        {"End SS3 F", std::string("ab") + kHome + "\x1bOFc", "abc"},
        {"Delete", std::string("abxc") + kLeft + kLeft + kDelete, "abc"},
        {"Delete at the end", std::string("abc") + kDelete, "abc"},
        {"Delete inside, then type", std::string("aXc") + kLeft + kLeft + kDelete + "b", "abc"},
        {"function keys do nothing", "a\x1b[15~\x1b[17~\x1b[24~\x1bOPb\x1b[2~c", "abc"},
        {"the 256th character rings", full + "b", full, 1},
        {"a full line refuses inserts too", full + kLeft + "b" + kHome + "c", full, 2},
        {"a full line takes one after an erase", full + "\x7f" + "b", std::string(254, 'a') + "b"},
        // The answer wraps after 55 characters on its first row.
        {"insert on a wrapped line", std::string(60, 'b') + kHome + "a",
         "a" + std::string(60, 'b')},
        {"erase back over the wrap", std::string(60, 'b') + std::string(10, '\x7f'),
         std::string(50, 'b')},
        {"erase up to the wrap", std::string(56, 'b') + "\x7f", std::string(55, 'b')},
        {"move back over the wrap", std::string(60, 'b') + repeated(kLeft, 9) + "a" + kEnd + "c",
         std::string(51, 'b') + "a" + std::string(9, 'b') + "c"},
        {"delete pulls the next row back", std::string(56, 'b') + kHome + kDelete,
         std::string(55, 'b')},
        {"the answer fills its row", std::string(55, 'b'), std::string(55, 'b')},
        {"an insert fills the row", std::string(54, 'b') + kHome + "a", "a" + std::string(54, 'b')},
        {"three rows", std::string(200, 'b') + kHome + kRight + "a" + kEnd + "\x7f",
         "b" + std::string("a") + std::string(198, 'b')},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        EditorBench bench;
        bench.type(c.keys + "\r");
        AnswerLine line = editedLine(bench.keyboard(), bench.keyboard());
        EXPECT_EQ(line.text, c.answer);
        EXPECT_EQ(line.end, LineEnd::enter);
        const std::string shown = bench.shown();
        // Enter leaves the cursor on an empty row below the whole answer.
        std::vector<std::string> rows = wrapped(kNamePrompt + c.answer);
        rows.push_back("");
        EXPECT_EQ(shownRows(kNamePrompt + shown), rows);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), c.bells);
    }
}

// Each write to fd, as one packet of a packet socket: the first awaited ones waited for,
// then those already there.
std::vector<std::string> packets(int fd, std::size_t awaited)
{
    std::vector<std::string> found;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, found.size() < awaited ? 10000 : 0) != 1)
            return found;
        char buffer[8192];
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return found;
        found.emplace_back(buffer, static_cast<std::size_t>(got));
    }
}

// Whether the thread sits in read() on fd with nothing left there to read; within 10 s.
bool waitsForAKey(const std::atomic<pid_t>& thread, int fd)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        long number = -1;
        unsigned long argument = 0;
        std::ifstream call("/proc/self/task/" + std::to_string(thread.load()) + "/syscall");
        int queued = 0;
        if (thread.load() != 0 && call >> number >> std::hex >> argument && number == SYS_read
            && argument == static_cast<unsigned long>(fd) && ioctl(fd, FIONREAD, &queued) == 0
            && queued == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A terminal shows every write as it comes, so an update cut in two would show the cursor
// jumping about: each key's update, and the redraw after a resize or a stop, is one write.
TEST(LineEditor, EachUpdateIsOneWrite)
{
    const std::vector<std::string> keys = {"a", "b", "c", kLeft, kLeft, "X", kDelete, kEnd, "\x7f"};
    const std::string answer = "aX";
    for (int signal_number : {SIGWINCH, SIGCONT}) {
        SCOPED_TRACE(strsignal(signal_number));
        EditorBench bench;
        int screen[2] = {-1, -1};
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, screen), 0);
        for (const std::string& key : keys)
            bench.type(key);
        std::atomic<pid_t> editor{0};
        AnswerLine line;
        std::thread thread([&] {
            editor = static_cast<pid_t>(syscall(SYS_gettid));
            line = editedLine(bench.keyboard(), screen[0]);
        });
        // Once every key is drawn the editor waits for the next; only then does the signal
        // cut its read short.
        std::vector<std::string> updates = packets(screen[1], keys.size());
        bool waiting = updates.size() == keys.size() && waitsForAKey(editor, bench.keyboard());
        std::vector<std::string> redraw;
        if (waiting) {
            pthread_kill(thread.native_handle(), signal_number);
            redraw = packets(screen[1], 1);
        }
        bench.type("\r");
        thread.join();
        std::vector<std::string> enter = packets(screen[1], 0);
        close(screen[0]);
        close(screen[1]);
        ASSERT_TRUE(waiting) << updates.size() << " updates";
        ASSERT_EQ(redraw.size(), 1u);
        EXPECT_EQ(shownRows(redraw[0]), std::vector<std::string>{kNamePrompt + answer});
        EXPECT_EQ(enter.size(), 1u);
        EXPECT_EQ(line.text, answer);
    }
}

// Whether the thread has ended, or sits in poll() waiting for room; within 10 s. The editor
// polls nothing else while its keys are plain characters.
bool waitsForRoom(const std::atomic<pid_t>& thread, const std::atomic<bool>& ended)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ended)
            return true;
        long number = -1;
        std::ifstream call("/proc/self/task/" + std::to_string(thread.load()) + "/syscall");
        if (thread.load() != 0 && call >> number
            && (number == SYS_ppoll
#ifdef SYS_poll
                || number == SYS_poll
#endif
                ))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A screen left non-blocking by another program may be full for a while: the editor waits
// for room, and each update still arrives whole, once.
TEST(LineEditor, AFullScreenIsWaitedFor)
{
    EditorBench bench;
    int screen[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, screen), 0);
    fcntl(screen[0], F_SETFL, fcntl(screen[0], F_GETFL) | O_NONBLOCK);
    const std::string filler(1024, 'f');
    while (send(screen[0], filler.data(), filler.size(), 0) > 0) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
    bench.type("a\r");
    std::atomic<pid_t> editor{0};
    std::atomic<bool> ended{false};
    AnswerLine line;
    std::thread thread([&] {
        editor = static_cast<pid_t>(syscall(SYS_gettid));
        line = editedLine(bench.keyboard(), screen[0]);
        ended = true;
    });
    bool waited = waitsForRoom(editor, ended);
    std::vector<std::string> shown = packets(screen[1], 0);
    thread.join();
    for (std::string& packet : packets(screen[1], 0))
        shown.push_back(std::move(packet));
    close(screen[0]);
    close(screen[1]);
    ASSERT_TRUE(waited);
    std::erase(shown, filler);
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "\n"}));
    EXPECT_EQ(line.text, "a");
}

// An echo the screen refuses is output lost: the line ends there, and the terminal is
// put back as it was.
TEST(LineEditor, ARefusedEchoSaysItsError)
{
    EditorBench bench;
    termios before{};
    ASSERT_EQ(tcgetattr(bench.keyboard(), &before), 0);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    bench.type("a\r");
    RawTerminal terminal;
    AnswerLine line;
    const Status shown = editLine(terminal, bench.keyboard(), full, 255, kNamePrompt, false, line);
    close(full);
    EXPECT_EQ(shown.systemErrno(), ENOSPC);
    termios after{};
    ASSERT_EQ(tcgetattr(bench.keyboard(), &after), 0);
    EXPECT_TRUE(sameSettings(after, before));
}

} // namespace
