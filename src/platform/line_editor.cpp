#include "platform/line_editor.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/terminal.h"

// Escape sequences read (xterm and VT100 keys):
//   ESC [ D / ESC O D   Left        ESC [ C / ESC O C   Right
//   ESC [ H / ESC O H / ESC [ 1 ~ / ESC [ 7 ~   Home
//   ESC [ F / ESC O F / ESC [ 4 ~ / ESC [ 8 ~   End
//   ESC [ 3 ~           Delete
//   any other key's sequence is read whole and does nothing
// Escape sequences and bytes written:
//   ESC [ n A   cursor n rows up           ESC [ n B   cursor n rows down
//   ESC [ n C   cursor n columns right     ESC [ n D   cursor n columns left
//   ESC [ J     erase to the end of the screen (what a shorter answer no longer covers)
//   BS          one column left            BEL         a refused character
//   LF          Enter, and the step to the next row when the answer fills its last column
//               (output processing, left on, makes it CR LF like every line end)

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

// When the terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

enum class Key { none, left, right, home, end, erase, eraseForward };

std::size_t terminalColumns(int fd)
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

// The answer and where the cursor stands in it. The answer may run over several rows, so
// every place in it is a row and a column counted from where the answer starts; the
// terminal's cursor is kept at the place of cursor_ between keys.
class LineState {
public:
    LineState(int out_fd, std::size_t max_chars, std::size_t start_column)
        : out_(out_fd), max_(max_chars), columns_(terminalColumns(out_fd)),
          start_(start_column % columns_)
    {
    }

    void insert(char c)
    {
        if (text_.size() >= max_) {
            emit("\a");
            return;
        }
        text_.insert(cursor_, 1, c);
        redrawFrom(cursor_, cursor_ + 1, false);
    }

    void apply(Key key)
    {
        switch (key) {
        case Key::left:
            if (cursor_ > 0)
                moveTo(cursor_ - 1);
            break;
        case Key::right:
            if (cursor_ < text_.size())
                moveTo(cursor_ + 1);
            break;
        case Key::home:
            moveTo(0);
            break;
        case Key::end:
            moveTo(text_.size());
            break;
        case Key::erase:
            if (cursor_ > 0) {
                moveTo(cursor_ - 1);
                text_.erase(cursor_, 1);
                redrawFrom(cursor_, cursor_, true);
            }
            break;
        case Key::eraseForward:
            if (cursor_ < text_.size()) {
                text_.erase(cursor_, 1);
                redrawFrom(cursor_, cursor_, true);
            }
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
    std::size_t rowOf(std::size_t place) const { return (start_ + place) / columns_; }
    std::size_t columnOf(std::size_t place) const { return (start_ + place) % columns_; }

    void moveTo(std::size_t place)
    {
        std::size_t from_row = rowOf(cursor_);
        std::size_t to_row = rowOf(place);
        if (to_row < from_row)
            emit(cursorMove(from_row - to_row, 'A'));
        else if (to_row > from_row)
            emit(cursorMove(to_row - from_row, 'B'));
        std::size_t from_column = columnOf(cursor_);
        std::size_t to_column = columnOf(place);
        if (to_column + 1 == from_column)
            emit("\b");
        else if (to_column < from_column)
            emit(cursorMove(from_column - to_column, 'D'));
        else if (to_column > from_column)
            emit(cursorMove(to_column - from_column, 'C'));
        cursor_ = place;
    }

    static std::string cursorMove(std::size_t count, char direction)
    {
        return "\x1b[" + std::to_string(count) + direction;
    }

    // Writes the answer from the cursor on, erases what a shorter one left behind, and
    // puts the cursor at the new place.
    void redrawFrom(std::size_t from, std::size_t place, bool shorter)
    {
        std::string_view tail = std::string_view(text_).substr(from);
        emit(tail);
        cursor_ = text_.size();
        // A character in the last column leaves the cursor there, waiting to wrap; a line
        // end takes it to where the next character would go, so moves count from there.
        if (!tail.empty() && columnOf(cursor_) == 0)
            emit("\n");
        if (shorter)
            emit("\x1b[J");
        moveTo(place);
    }

    int out_;
    std::size_t max_;
    std::size_t columns_;
    std::size_t start_;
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

AnswerLine editLine(int in_fd, int out_fd, std::size_t max_chars, std::size_t start_column)
{
    RawMode raw(in_fd, false);
    LineState line(out_fd, max_chars, start_column);
    for (;;) {
        int byte = readTerminalByte(in_fd);
        if (byte < 0)
            return {line.text(), line.text().empty() ? LineEnd::endOfInput : LineEnd::enter};
        switch (byte) {
        case kEnter:
        case kLineFeed:
            // The next line starts below the whole answer, not inside it.
            line.apply(Key::end);
            line.emit("\n");
            return {line.text(), LineEnd::enter};
        case kCtrlC:
            line.apply(Key::end);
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
