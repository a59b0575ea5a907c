/*
 * Checks how a stream of terminal bytes is cut into keys, by typing byte strings into a
 * pseudo-terminal and comparing what the reader returns. A table pairs each string with the keys
 * it must yield. For each row a fresh terminal is opened, the bytes are written to its master, and
 * a reader on the slave is asked for exactly as many keys as the row lists. A row passes only if
 * each key matches in full and the slave's input queue is then empty.
 */
#include "platform/console/key_reader.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/console/terminal.h"

namespace {

// A pseudo-terminal whose keyboard side is in raw mode, Ctrl+C arriving as a byte; the keys
// are typed before they are read, so each key's bytes are there at once, as from a terminal.
class Keyboard {
public:
    Keyboard()
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Needs the open slave, so it cannot be built with the other members; the optional puts it
        // off until openpty has succeeded.
        raw_.emplace(terminal_, slave_);
    }
    ~Keyboard()
    {
        // Reset by hand because members are destroyed only after this body, when slave_ would
        // already be closed.
        raw_.reset();
        close(master_);
        close(slave_);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    int fd() const { return slave_; }
    const RawTerminal& terminal() const { return terminal_; }

    void type(const std::string& keys) const
    {
        // A failed ASSERT returns from this function only; the test itself goes on.
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // The bytes typed and not yet read.
    int waiting() const
    {
        int count = -1;
        // A failed query gives -1, so it can't pass for an empty queue.
        return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    RawTerminal terminal_;
    std::optional<RawMode> raw_;
};

// One key as the test writes it down: its name, with the bytes or byte it carries.
struct Expected {
    KeyName name;
    // The defaults are checked too: a key listed by name alone must carry no character and a
    // control of 0.
    std::string character = "";
    int control = 0;
};

struct KeyCase {
    const char* what;
    bool utf8;
    // Built from a literal, so it would end at a zero byte.
    std::string typed;
    std::vector<Expected> keys; // and no byte more
};

TEST(KeyReader, ReadsEachKeyWhole)
{
    // In "\x1b[15~x" the five bytes up to the tilde are one key, though they begin like Home's
    // "\x1b[1~", and x is the next.
    const KeyCase cases[] = {
        {"letters", false, "ab", {{KeyName::character, "a"}, {KeyName::character, "b"}}},
        {"Enter as CR or LF", false, "\r\n", {{KeyName::enter}, {KeyName::enter}}},
        {"Backspace as DEL or BS", false, "\x7f\b", {{KeyName::backspace}, {KeyName::backspace}}},
        {"Ctrl keys",
         false,
         "\x01\x03\x17",
         {{KeyName::control, "", 1}, {KeyName::control, "", 3}, {KeyName::control, "", 0x17}}},
        {"arrows in both forms", false, "\x1b[D\x1bOC", {{KeyName::left}, {KeyName::right}}},
        {"Home in four forms",
         false,
         "\x1b[H\x1bOH\x1b[1~\x1b[7~",
         {{KeyName::home}, {KeyName::home}, {KeyName::home}, {KeyName::home}}},
        {"End in four forms",
         false,
         "\x1b[F\x1bOF\x1b[4~\x1b[8~",
         {{KeyName::end}, {KeyName::end}, {KeyName::end}, {KeyName::end}}},
        {"Delete, with a modifier too",
         false,
         "\x1b[3~\x1b[3;5~",
         {{KeyName::forwardDelete}, {KeyName::forwardDelete}}},
        {"F5 is not Home", false, "\x1b[15~x", {{KeyName::other}, {KeyName::character, "x"}}},
        {"an unknown final byte", false, "\x1b[2Jx", {{KeyName::other}, {KeyName::character, "x"}}},
        {"Alt with a key takes the key",
         false,
         "\x1bxy",
         {{KeyName::other}, {KeyName::character, "y"}}},
        {"a lone ESC", false, "\x1b", {{KeyName::other}}},
        {"UTF-8 characters whole",
         true,
         "\xc3\xa9\xe5\xad\x97\xf0\x9f\x94\x8a",
         {{KeyName::character, "\xc3\xa9"},
          {KeyName::character, "\xe5\xad\x97"},
          {KeyName::character, "\xf0\x9f\x94\x8a"}}},
        {"a sequence cut short leaves the next key",
         true,
         "\xe5\xadx",
         {{KeyName::character, "\xe5\xad"}, {KeyName::character, "x"}}},
        {"a byte that starts nothing is one character",
         true,
         "\xff\xa9",
         {{KeyName::character, "\xff"}, {KeyName::character, "\xa9"}}},
        {"bytes without UTF-8",
         false,
         "\xc3\xa9",
         {{KeyName::character, "\xc3"}, {KeyName::character, "\xa9"}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new terminal for each row keeps unread bytes of a failed row out of the next.
        Keyboard keyboard;
        keyboard.type(c.typed);
        KeyReader reader(keyboard.terminal(), keyboard.fd(), c.utf8);
        for (const Expected& expected : c.keys) {
            Key key = reader.readKey();
            EXPECT_EQ(key.name, expected.name);
            EXPECT_EQ(key.character, expected.character);
            EXPECT_EQ(key.control, expected.control);
        }
        // Catches a sequence left half read after its last key, which the comparisons above would
        // miss.
        EXPECT_EQ(keyboard.waiting(), 0);
    }
}

} // namespace
