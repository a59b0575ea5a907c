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
#include "support/temp_folder.h"

namespace {

constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kHome[] = "\x1b[H";
constexpr char kEnd[] = "\x1b[F";
constexpr char kDelete[] = "\x1b[3~";

constexpr std::size_t kColumns = 80; // the session's terminal

// A terminal screen as xterm keeps it, fed only bytes the editor and the prompts may send:
// text, BS, BEL, CR, LF, ESC [ n A/B/C/D, ESC [ K, ESC [ J. A character in the last column
// leaves the cursor there until the next one, and a wide character that does not fit in
// the row goes to the next. With utf8 the text is UTF-8 and a character takes the columns
// the C library gives it (an invalid byte one), else a byte is a character. A narrower
// screen cuts its rows; the cursor keeps its row.
class ScreenModel {
public:
    ScreenModel(std::size_t columns, bool utf8)
        : columns_(columns), utf8_(utf8), locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr))
    {
        if (utf8 && locale_ == nullptr)
            throw std::runtime_error("no C.UTF-8 locale");
    }
    ~ScreenModel()
    {
        if (locale_ != nullptr)
            freelocale(locale_);
    }
    ScreenModel(const ScreenModel&) = delete;
    ScreenModel& operator=(const ScreenModel&) = delete;

    void feed(std::string_view bytes)
    {
        locale_t before = uselocale(locale_ != nullptr ? locale_ : LC_GLOBAL_LOCALE);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            char c = bytes[i];
            if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t end = bytes.find_first_not_of("0123456789", i + 2);
                if (end == std::string_view::npos) {
                    ADD_FAILURE() << "cut-off escape sequence";
                    break;
                }
                std::string digits(bytes.substr(i + 2, end - i - 2));
                sequence(digits.empty() ? 1 : std::stoul(digits), digits, bytes[end]);
                i = end;
            } else if (c == '\r') {
                column_ = 0;
                wrapPending_ = false;
            } else if (c == '\n') {
                ++row_;
                wrapPending_ = false;
            } else if (c == '\b') {
                column_ -= column_ > 0 ? 1 : 0;
                wrapPending_ = false;
            } else if (c == '\a') {
            } else if (static_cast<unsigned char>(c) >= 0x80 && utf8_) {
                wchar_t wide = 0;
                std::mbstate_t state{};
                std::size_t length = std::mbrtowc(&wide, bytes.data() + i, bytes.size() - i, &state);
                if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
                    put(std::string(1, c), 1);
                } else {
                    int width = wcwidth(wide);
                    if (width < 0)
                        ADD_FAILURE() << "a control character on the screen";
                    put(std::string(bytes.substr(i, length)), width < 0 ? 1 : static_cast<std::size_t>(width));
                    i += length - 1;
                }
            } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
                put(std::string(1, c), 1);
            } else {
                ADD_FAILURE() << "unexpected byte " << static_cast<int>(c);
            }
        }
        uselocale(before);
        at(row_);
    }

    void resize(std::size_t columns)
    {
        for (std::vector<std::string>& cells : rows_)
            if (cells.size() > columns)
                cells.resize(columns);
        columns_ = columns;
        column_ = std::min(column_, columns - 1);
        wrapPending_ = false;
    }

    std::vector<std::string> rows() const
    {
        std::vector<std::string> shown;
        for (const std::vector<std::string>& cells : rows_) {
            std::string line;
            for (const std::string& cell : cells)
                line += cell;
            shown.push_back(line);
        }
        return shown;
    }

private:
    std::vector<std::string>& at(std::size_t r)
    {
        if (rows_.size() <= r)
            rows_.resize(r + 1);
        return rows_[r];
    }

    void sequence(std::size_t n, const std::string& digits, char final_byte)
    {
        wrapPending_ = false;
        switch (final_byte) {
        case 'A':
            row_ -= std::min(n, row_);
            break;
        case 'B':
            row_ += n;
            break;
        case 'C':
            column_ = std::min(columns_ - 1, column_ + n);
            break;
        case 'D':
            column_ -= std::min(n, column_);
            break;
        case 'K':
            at(row_).resize(std::min(at(row_).size(), column_));
            break;
        case 'J':
            at(row_).resize(std::min(at(row_).size(), column_));
            rows_.resize(row_ + 1);
            break;
        default:
            ADD_FAILURE() << "unexpected sequence ESC [" << digits << final_byte;
        }
    }

    // One character of this many columns at the cursor; the right half of a wide one is
    // an empty cell.
    void put(const std::string& character, std::size_t width)
    {
        if (wrapPending_ || (width > 1 && column_ + width > columns_)) {
            ++row_;
            column_ = 0;
            wrapPending_ = false;
        }
        std::vector<std::string>& cells = at(row_);
        if (cells.size() < column_ + width)
            cells.resize(column_ + width, " ");
        cells[column_] = character;
        for (std::size_t k = 1; k < width; ++k)
            cells[column_ + k] = "";
        if (column_ + width < columns_)
            column_ += width;
        else
            wrapPending_ = true;
    }

    std::size_t columns_;
    bool utf8_;
    locale_t locale_;
    std::vector<std::vector<std::string>> rows_{1};
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    bool wrapPending_ = false;
};

// The rows an 80-column terminal shows after these bytes.
std::vector<std::string> shownRows(std::string_view bytes, bool utf8 = false)
{
    ScreenModel screen(kColumns, utf8);
    screen.feed(bytes);
    return screen.rows();
}

// The rows the prompt and its answer take: full rows, then the rest, on a row of its own
// even when empty (the cursor waits there).
std::vector<std::string> wrapped(const std::string& text, std::size_t columns = kColumns)
{
    std::vector<std::string> rows;
    for (std::size_t at = 0; at <= text.size(); at += columns)
        rows.push_back(text.substr(at, columns));
    return rows;
}

std::string repeated(std::string_view key, int times)
{
    std::string keys;
    for (int i = 0; i < times; ++i)
        keys += key;
    return keys;
}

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
        {"erase left of the cursor", std::string("xyz") + kLeft + kLeft + "\x7f" + "Q" + kEnd + "!", "Qyz!"},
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
        {"insert on a wrapped line", std::string(60, 'b') + kHome + "a", "a" + std::string(60, 'b')},
        {"erase back over the wrap", std::string(60, 'b') + std::string(10, '\x7f'), std::string(50, 'b')},
        {"erase up to the wrap", std::string(56, 'b') + "\x7f", std::string(55, 'b')},
        {"move back over the wrap", std::string(60, 'b') + repeated(kLeft, 9) + "a" + kEnd + "c",
         std::string(51, 'b') + "a" + std::string(9, 'b') + "c"},
        {"delete pulls the next row back", std::string(56, 'b') + kHome + kDelete, std::string(55, 'b')},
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
        if (thread.load() != 0 && call >> number && (number == SYS_ppoll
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

TEST(LineEditor, BreakStartsBelowAWrappedAnswer)
{
    PtySession session({"-R"});
    ASSERT_TRUE(session.waitUntilReading());
    session.type(std::string(60, 'b') + kHome + "\x03");
    ASSERT_TRUE(session.waitFor("Hit any key to return to system\r\n"));
    ASSERT_TRUE(session.waitUntilReading());
    session.type("k");
    EXPECT_EQ(session.waitForEnd().status, 0);
    std::vector<std::string> expected = wrapped(kNamePrompt + std::string(60, 'b'));
    expected.insert(expected.end(), {"*Break*", "Hit any key to return to system", ""});
    EXPECT_EQ(shownRows(session.output()), expected);
}

struct PromptCase {
    const char* what;
    std::vector<std::string> keys; // typed in turn, each once the program waits for them
    std::string shown;
};

std::string row(std::string_view text)
{
    return std::string(text) + "\r\n";
}

// Whole sessions at the prompts, their every byte; x.raw and a,b are sound files there.
TEST(Prompts, OnTerminal)
{
    const std::string name = kNamePrompt;
    const std::string speed = kSpeedPrompt;
    const PromptCase cases[] = {
        {"a sound plays", {"x.raw\r", "3\r"}, row(name + "x.raw") + row(speed + "3")},
        {"empty name ends", {"\r"}, row(name) + row("")},
        {"Ctrl+C breaks after a key", {"ab\x03", "k"},
         row(name + "ab") + row("*Break*") + row("Hit any key to return to system")},
        {"Ctrl+C at the speed", {"x.raw\r", "\x03", "\x1b[A"},
         row(name + "x.raw") + row(speed) + row("*Break*") + row("Hit any key to return to system")},
        {"Ctrl+D on an empty name", {"\x04"}, row(name) + row(kInputEnds) + shownOnTerminal(kTrapMessage)},
        {"Ctrl+D on an empty speed", {"x.raw\r", "\x04"},
         row(name + "x.raw") + row(speed) + row(kInputEnds) + shownOnTerminal(kTrapMessage)},
        {"a comma redoes", {"a,b\r", "\r"}, row(name + "a,b") + row("Redo from start") + row(name) + row("")},
        {"quotes keep a comma", {"\"a,b\"\r", "\r"}, row(name + "\"a,b\"") + row(speed)},
        {"speed not a number", {"x.raw\r", "abc\r", "\r"},
         row(name + "x.raw") + row(speed + "abc") + row("Redo from start") + row(speed)},
        {"speed overflows", {"x.raw\r", "1E39\r", "\r"},
         row(name + "x.raw") + row(speed + "1E39") + row("Overflow") + row("Redo from start") + row(speed)},
        {"missing file", {"y.raw\r", "\r"}, row(name + "y.raw") + row(speed) + shownOnTerminal(kNoRawFileMessage)},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("x.raw", "A");
        folder.write("a,b", "A");
        PtyOptions options = silentIn(folder.path());
        PtySession session({"-R"}, options);
        ASSERT_TRUE(session.typeInTurn(c.keys)) << session.output();
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        EXPECT_EQ(session.output(), c.shown);
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

} // namespace

namespace {

struct CharacterCase {
    const char* what;
    const char* locale;
    std::string keys;
    std::string answer;            // the name that is opened
    std::vector<std::string> rows; // the rows of the prompt and its answer at the end
    int bells = 0;
};

std::string times(std::string_view text, int count)
{
    return repeated(text, count);
}

// Once the speed prompt waits, Enter takes the default; the session then ends well, the
// name before having named the sound file there.
testing::AssertionResult takesTheSpeedAndEnds(PtySession& session)
{
    if (!session.waitFor(kSpeedPrompt) || !session.waitUntilReading())
        return testing::AssertionFailure() << "no speed prompt waits: " << session.output();
    session.type("\r");
    const PtyEnding ending = session.waitForEnd();
    if (ending.status != 0)
        return testing::AssertionFailure() << "status " << ending.status << ", signal " << ending.signal;
    if (session.output().find(shownOnTerminal(kNoRawFileMessage)) != std::string::npos)
        return testing::AssertionFailure() << "the name was not found: " << session.output();
    return testing::AssertionSuccess();
}

// Types the case's keys at the name prompt of -R in a folder holding only its answer, then
// checks the rows the screen shows at Enter, the speed prompt after them, and the bells.
void typeAndCheck(const CharacterCase& c)
{
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.write(c.answer, "A");
    PtyOptions options = silentIn(folder.path());
    options.env["LC_ALL"] = c.locale;
    PtySession session({"-R"}, options);
    ASSERT_TRUE(session.waitUntilReading());
    session.type(c.keys + "\r");
    ASSERT_TRUE(takesTheSpeedAndEnds(session));
    const std::string& shown = session.output();
    std::vector<std::string> rows = shownRows(shown, std::string_view(c.locale) != "C");
    ASSERT_GT(rows.size(), c.rows.size());
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + c.rows.size()), c.rows);
    EXPECT_EQ(rows[c.rows.size()], kSpeedPrompt);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), c.bells);
}

// As above, the answer names the only sound file there; the screen is read as a UTF-8
// terminal reads it, so what it shows is compared with the name that was opened.
TEST(LineEditor, WholeCharactersInAUtf8Locale)
{
    const std::string name = kNamePrompt;
    const std::string wide = "\xe5\xad\x97"; // U+5B57, two columns
    const CharacterCase cases[] = {
        {"erase takes a whole character", "C.UTF-8", "A\xc3\xbc\x7f" "B.RAW", "AB.RAW",
         {name + "AB.RAW"}},
        {"a move steps over a whole character", "C.UTF-8",
         std::string("\xc3\xa9.RAW") + kHome + kRight + "X", "\xc3\xa9X.RAW", {name + "\xc3\xa9X.RAW"}},
        {"delete takes a whole character", "C.UTF-8", std::string("a\xc3\xa9z") + kLeft + kLeft + kDelete,
         "az", {name + "az"}},
        {"wide characters place the cursor by width", "C.UTF-8", wide + wide + kLeft + "x",
         wide + "x" + wide, {name + wide + "x" + wide}},
        {"a wide character that does not fit goes to the next row", "C.UTF-8",
         times(wide, 28) + kHome + "x", "x" + times(wide, 28), {name + "x" + times(wide, 27), wide}},
        {"an invalid byte is one character", "C.UTF-8", std::string("a\xff" "c") + kLeft + kLeft + "\x7f" + "b",
         "b\xff" "c", {name + "b\xff" "c"}},
        {"a sequence cut short is a byte of its own", "C.UTF-8", "\xc3" "x", "\xc3" "x",
         {name + "\xc3" "x"}},
        {"a character that would cross 255 bytes rings", "C.UTF-8",
         std::string(254, 'a') + "\xc3\xa9" + "b", std::string(254, 'a') + "b",
         wrapped(name + std::string(254, 'a') + "b"), 1},
        {"in the C locale a byte is a character", "C", "A\xc3\xbc\x7f" "B.RAW", "A\xc3" "B.RAW",
         {name + "A\xc3" "B.RAW"}},
    };
    for (const CharacterCase& c : cases)
        typeAndCheck(c);
}

// The erasing keys of a shell's line, on the program's own prompt: what the screen shows at
// Enter is the name that is opened, the only sound file there.
TEST(LineEditor, ShellKeysEraseAsShown)
{
    const std::string name = kNamePrompt;
    const std::string wide = "\xe5\xad\x97"; // U+5B57, two columns
    const std::string ctrlU = "\x15";
    const std::string ctrlK = "\x0b";
    const std::string ctrlW = "\x17";
    const CharacterCase cases[] = {
        {"Ctrl+U erases up to the cursor", "C", "junkA.RAW" + repeated(kLeft, 5) + ctrlU, "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+U at the end erases all", "C", "wrong" + ctrlU + "A.RAW", "A.RAW", {name + "A.RAW"}},
        {"Ctrl+U at the start leaves the answer", "C", "A.RAW" + std::string(kHome) + ctrlU + kEnd + "!",
         "A.RAW!", {name + "A.RAW!"}},
        {"Ctrl+K erases from the cursor on", "C", "A.RAWjunk" + repeated(kLeft, 4) + ctrlK, "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+K at the end leaves the answer", "C", "A.RAW" + ctrlK + "!", "A.RAW!", {name + "A.RAW!"}},
        {"Ctrl+W erases the word before the cursor", "C", "old new" + ctrlW + "A.RAW", "old A.RAW",
         {name + "old A.RAW"}},
        {"Ctrl+W takes the blanks after the word", "C", "a bc  " + ctrlW + "A.RAW", "a A.RAW",
         {name + "a A.RAW"}},
        {"Ctrl+W inside a word erases its start", "C", "xyA.RAW" + repeated(kLeft, 5) + ctrlW, "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+W twice", "C", "one two three" + ctrlW + ctrlW + "A.RAW", "one A.RAW",
         {name + "one A.RAW"}},
        {"Ctrl+W at the start leaves the answer", "C", "A.RAW" + std::string(kHome) + ctrlW + kEnd + "!",
         "A.RAW!", {name + "A.RAW!"}},
        {"Ctrl+W over blanks alone erases them", "C", "   " + ctrlW + "A.RAW", "A.RAW", {name + "A.RAW"}},
        // The answer wraps after 55 characters on its first row.
        {"Ctrl+U draws a wrapped answer on one row", "C", std::string(60, 'b') + ctrlU + "A.RAW", "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+K pulls a wrapped answer back", "C",
         "A.RAW" + std::string(60, 'b') + kHome + repeated(kRight, 5) + ctrlK, "A.RAW", {name + "A.RAW"}},
        {"Ctrl+W across the wrap", "C", "A.RAW " + std::string(60, 'b') + ctrlW + "!", "A.RAW !",
         {name + "A.RAW !"}},
        {"a full answer takes keys again after Ctrl+K", "C",
         std::string(255, 'a') + repeated(kLeft, 5) + ctrlK + "bcdef" + "g", std::string(250, 'a') + "bcdef",
         wrapped(name + std::string(250, 'a') + "bcdef"), 1},
        {"Ctrl+W takes a word of whole characters", "C.UTF-8", "x \xc3\xa9" + wide + ctrlW + "A.RAW",
         "x A.RAW", {name + "x A.RAW"}},
        {"Ctrl+U erases wide characters", "C.UTF-8", times(wide, 30) + ctrlU + "A.RAW", "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+K takes the wide character that went to the next row", "C.UTF-8",
         "xy" + times(wide, 28) + kHome + repeated(kRight, 28) + ctrlK, "xy" + times(wide, 26),
         {name + "xy" + times(wide, 26)}},
    };
    for (const CharacterCase& c : cases)
        typeAndCheck(c);
}

// The window changes its width while an answer that wraps waits: the answer is drawn again
// for the new width, and editing goes on in it.
TEST(LineEditor, AWrappedAnswerIsDrawnAgainForANewWidth)
{
    // 60 characters after the prompt's 25: the answer wraps on 80 columns.
    const std::string typed = std::string(59, 'b') + "c";
    const std::string answer = "a" + typed;
    const unsigned short widths[] = {40, 120};
    for (unsigned short columns : widths) {
        SCOPED_TRACE(columns);
        TempFolder folder;
        folder.write(answer, "A");
        PtyOptions options = silentIn(folder.path());
        PtySession session({"-R"}, options);
        ASSERT_TRUE(session.waitUntilReading());
        session.type(typed);
        // The echo of the last key is the last byte before the resize.
        ASSERT_TRUE(session.waitFor("c"));
        ASSERT_TRUE(session.waitUntilReading());
        std::size_t before = session.output().size();
        session.resize(25, columns);
        ASSERT_TRUE(session.waitFor(kNamePrompt));
        ASSERT_TRUE(session.waitUntilReading());
        session.type(std::string(kHome) + "a\r");
        ASSERT_TRUE(takesTheSpeedAndEnds(session));
        const std::string& shown = session.output();
        ScreenModel screen(kColumns, false);
        screen.feed(std::string_view(shown).substr(0, before));
        screen.resize(columns);
        screen.feed(std::string_view(shown).substr(before));
        std::vector<std::string> expected = wrapped(kNamePrompt + answer, columns);
        std::vector<std::string> rows = screen.rows();
        ASSERT_GT(rows.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + expected.size()), expected);
        EXPECT_EQ(rows[expected.size()], kSpeedPrompt);
    }
}

} // namespace
