#include "platform/line_editor.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/terminal.h"

// Escape sequences read (xterm and VT100 keys):
//   ESC [ D / ESC O D   Left        ESC [ C / ESC O C   Right
//   ESC [ H / ESC O H / ESC [ 1 ~ / ESC [ 7 ~   Home
//   ESC [ F / ESC O F / ESC [ 4 ~ / ESC [ 8 ~   End
//   ESC [ 3 ~           Delete
//   any other key's sequence is read whole and does nothing
// Escape sequences and bytes written:
//   ESC [ n D   cursor n columns left      ESC [ n C   cursor n columns right
//   ESC [ K     erase to the end of the line
//   BS          one column left            BEL         a refused character
//   LF          Enter (output processing, left on, makes it CR LF like every line end)

namespace {

constexpr int kCtrlA = 0x01;
constexpr int kCtrlB = 0x02;
constexpr int kCtrlC = 0x03;
constexpr int kCtrlD = 0x04;
constexpr int kCtrlE = 0x05;
constexpr int kCtrlF = 0x06;
constexpr int kBackspace = 0x08;
constexpr int kLineFeed = 0x0a;
constexpr int kEnter = 0x0d;
constexpr int kEscape = 0x1b;
constexpr int kDelete = 0x7f;

enum class Key { none, left, right, home, end, erase, eraseForward };

class LineState {
public:
    LineState(int out_fd, std::size_t max_chars) : out_(out_fd), max_(max_chars) {}

    void insert(char c)
    {
        if (text_.size() >= max_) {
            emit("\a");
            return;
        }
        text_.insert(cursor_, 1, c);
        ++cursor_;
        // Redraw from the new character to the end, then step back to the cursor.
        std::string tail = text_.substr(cursor_ - 1);
        emit(tail);
        moveLeft(text_.size() - cursor_);
    }

    void apply(Key key)
    {
        switch (key) {
        case Key::left:
            if (cursor_ > 0) {
                --cursor_;
                moveLeft(1);
            }
            break;
        case Key::right:
            if (cursor_ < text_.size()) {
                ++cursor_;
                moveRight(1);
            }
            break;
        case Key::home:
            moveLeft(cursor_);
            cursor_ = 0;
            break;
        case Key::end:
            moveRight(text_.size() - cursor_);
            cursor_ = text_.size();
            break;
        case Key::erase:
            if (cursor_ > 0) {
                --cursor_;
                moveLeft(1);
                eraseAtCursor();
            }
            break;
        case Key::eraseForward:
            if (cursor_ < text_.size())
                eraseAtCursor();
            break;
        case Key::none:
            break;
        }
    }

    const std::string& text() const { return text_; }

    void emit(std::string_view bytes) const
    {
        while (!bytes.empty()) {
            ssize_t put = write(out_, bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
    }

private:
    void eraseAtCursor()
    {
        text_.erase(cursor_, 1);
        emit(text_.substr(cursor_));
        emit("\x1b[K");
        moveLeft(text_.size() - cursor_);
    }

    void moveLeft(std::size_t columns) const
    {
        if (columns == 1)
            emit("\b");
        else if (columns > 1)
            emit("\x1b[" + std::to_string(columns) + "D");
    }

    void moveRight(std::size_t columns) const
    {
        if (columns > 0)
            emit("\x1b[" + std::to_string(columns) + "C");
    }

    int out_;
    std::size_t max_;
    std::string text_;
    std::size_t cursor_ = 0;
};

Key escapeKey(int in_fd)
{
    EscapeTail tail = readEscapeTail(in_fd);
    if (tail.introducer == 0)
        return Key::none;
    switch (tail.finalByte) {
    case 'D':
        return Key::left;
    case 'C':
        return Key::right;
    case 'H':
        return Key::home;
    case 'F':
        return Key::end;
    case '~': {
        // The key's number, without the modifiers that may follow a semicolon.
        std::string number = tail.parameters.substr(0, tail.parameters.find(';'));
        if (number == "1" || number == "7")
            return Key::home;
        if (number == "4" || number == "8")
            return Key::end;
        if (number == "3")
            return Key::eraseForward;
        return Key::none;
    }
    default:
        return Key::none;
    }
}

} // namespace

AnswerLine editLine(int in_fd, int out_fd, std::size_t max_chars)
{
    RawMode raw(in_fd, false);
    LineState line(out_fd, max_chars);
    for (;;) {
        int byte = readTerminalByte(in_fd);
        if (byte < 0)
            return {line.text(), line.text().empty() ? LineEnd::endOfInput : LineEnd::enter};
        switch (byte) {
        case kEnter:
        case kLineFeed:
            line.emit("\n");
            return {line.text(), LineEnd::enter};
        case kCtrlC:
            return {line.text(), LineEnd::interrupt};
        case kCtrlD:
            if (line.text().empty())
                return {line.text(), LineEnd::endOfInput};
            line.apply(Key::eraseForward);
            break;
        case kBackspace:
        case kDelete:
            line.apply(Key::erase);
            break;
        case kCtrlA:
            line.apply(Key::home);
            break;
        case kCtrlE:
            line.apply(Key::end);
            break;
        case kCtrlB:
            line.apply(Key::left);
            break;
        case kCtrlF:
            line.apply(Key::right);
            break;
        case kEscape:
            line.apply(escapeKey(in_fd));
            break;
        default:
            if (byte >= 0x20)
                line.insert(static_cast<char>(byte));
            break;
        }
    }
}
