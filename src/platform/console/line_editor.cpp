#include "platform/console/line_editor.h"

#include <sys/ioctl.h>

#include <cwchar>
#include <optional>
#include <string>
#include <utility>

#include "platform/console/key_reader.h"
#include "platform/console/terminal.h"
#include "platform/console/utf8_text.h"
#include "platform/files/write_all.h"

// Keys come whole from key_reader.h; what each does, line_editor.h says. The terminal is in
// raw mode (terminal.h) with ISIG off, so that Ctrl+C arrives as a key; its width is asked
// with TIOCGWINSZ.
// Escape sequences and bytes written:
//   ESC [ n A   cursor n rows up           ESC [ n B   cursor n rows down
//   ESC [ n C   cursor n columns right     ESC [ n D   cursor n columns left
//   ESC [ J     erase to the end of the screen (what a changed answer no longer covers)
//   BS          one column left            BEL         a refused character
//   CR          to the start of the row, where the row is drawn again
//   LF          Enter, and the step to the next row when the answer fills its last column
//               (output processing, left on, makes it CR LF like every line end)

namespace {

constexpr int kCtrlA = 0x01;
constexpr int kCtrlB = 0x02;
constexpr int kCtrlC = 0x03;
constexpr int kCtrlD = 0x04;
constexpr int kCtrlE = 0x05;
constexpr int kCtrlF = 0x06;
constexpr int kCtrlK = 0x0b;
constexpr int kCtrlU = 0x15;
constexpr int kCtrlW = 0x17;

// When the terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

// What a key does to the answer: backspace erases the character before the cursor, forwardDelete
// (the Delete key) the one under it; eraseToStart everything before the cursor, eraseToEnd
// everything from it on, eraseWord the word before it with the blanks after that word.
enum class Edit {
    none,
    left,
    right,
    home,
    end,
    backspace,
    forwardDelete,
    eraseToStart,
    eraseToEnd,
    eraseWord,
};

std::size_t terminalColumns(int fd)
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

// One character of a text: how many bytes it has and how many columns it takes.
struct Glyph {
    std::size_t bytes = 1;
    std::size_t width = 1;
};

Glyph glyphAt(std::string_view text, std::size_t place, bool utf8)
{
    if (!utf8 || static_cast<unsigned char>(text[place]) < 0x80)
        return {};
    wchar_t wide = 0;
    std::mbstate_t state{};
    std::size_t bytes = std::mbrtowc(&wide, text.data() + place, text.size() - place, &state);
    if (bytes == 0 || bytes == static_cast<std::size_t>(-1)
        || bytes == static_cast<std::size_t>(-2))
        return {}; // an invalid byte: one character, one column
    int width = wcwidth(wide);
    return {bytes, width < 0 ? 1 : static_cast<std::size_t>(width)};
}

// A place on the screen, counted from the start of the row the prompt stands on.
struct Spot {
    std::size_t row = 0;
    std::size_t column = 0;
};

// The answer and where the cursor stands in it. Places in the answer are byte offsets at
// character starts; the answer may run over several rows, so each has a spot on the screen.
// The terminal's cursor is kept at the spot of cursor_ between keys. What a key changes on
// the screen is gathered and written in one piece by show(), so the terminal never draws
// half of an update.
class LineState {
public:
    LineState(int out_fd, std::size_t max_bytes, std::string_view prompt_row, bool utf8)
        : out_(out_fd), max_(max_bytes), utf8_(utf8), columns_(terminalColumns(out_fd)),
          prompt_(prompt_row)
    {
        at_ = spotOf(0, true);
    }

    // Inserts one typed character (its bytes); an invalid sequence goes in byte by byte.
    void insertTyped(const std::string& character)
    {
        Glyph glyph = glyphAt(character, 0, utf8_);
        if (glyph.bytes != character.size()) {
            for (char byte : character)
                insert(std::string(1, byte));
            return;
        }
        if (utf8_ && character.size() > 1) {
            wchar_t wide = 0;
            std::mbstate_t state{};
            std::mbrtowc(&wide, character.data(), character.size(), &state);
            // A control character (U+0080 to U+009F) is not put on the screen.
            if (wcwidth(wide) < 0)
                return;
        }
        insert(character);
    }

    void apply(Edit edit)
    {
        switch (edit) {
        case Edit::left:
            if (cursor_ > 0)
                moveCursor(previousPlace(cursor_));
            break;
        case Edit::right:
            if (cursor_ < text_.size())
                moveCursor(cursor_ + glyphAt(text_, cursor_, utf8_).bytes);
            break;
        case Edit::home:
            moveCursor(0);
            break;
        case Edit::end:
            moveCursor(text_.size());
            break;
        case Edit::backspace:
            if (cursor_ > 0) {
                std::size_t from = previousPlace(cursor_);
                text_.erase(from, cursor_ - from);
                redrawFrom(from, from, true);
            }
            break;
        case Edit::forwardDelete:
            if (cursor_ < text_.size()) {
                text_.erase(cursor_, glyphAt(text_, cursor_, utf8_).bytes);
                redrawFrom(cursor_, cursor_, true);
            }
            break;
        case Edit::eraseToStart:
            eraseBefore(0);
            break;
        case Edit::eraseToEnd:
            if (cursor_ < text_.size()) {
                text_.erase(cursor_);
                redrawFrom(cursor_, cursor_, true);
            }
            break;
        case Edit::eraseWord:
            eraseBefore(wordStart());
            break;
        case Edit::none:
            break;
        }
    }

    // Draws the prompt's row and the answer again when the screen may no longer show them.
    void redraw(ScreenChange change)
    {
        if (change == ScreenChange::none)
            return;
        // What a key changed and was not yet shown belongs to the row before the stop; the
        // whole row is drawn again below.
        if (change == ScreenChange::resumed)
            update_.clear();
        // After a resize, back to the prompt's row as the old width laid it out; a terminal
        // that keeps its rows puts it there, and one that rewraps them above it, so nothing
        // before the prompt is written over. After a stop the shell has moved the cursor to
        // a row of its own: the row is drawn there.
        if (change == ScreenChange::resized && at_.row > 0)
            emit(cursorMove(at_.row, 'A'));
        emit("\r\x1b[J");
        columns_ = terminalColumns(out_);
        at_ = Spot{};
        emit(prompt_);
        at_ = spotOf(0, true);
        writeFrom(0);
        moveCursor(cursor_);
    }

    const std::string& text() const { return text_; }

    void emit(std::string_view bytes) { update_ += bytes; }

    // Writes what has been gathered since the last time; a screen that refuses it has lost
    // the answer's echo, as a failed flush loses the console's output.
    Status show()
    {
        std::size_t done = 0;
        const Status written = writeAll(out_, update_.data(), update_.size(), kInOrder, done);
        update_.clear();
        return written;
    }

private:
    void insert(const std::string& character)
    {
        if (text_.size() + character.size() > max_) {
            emit("\a");
            return;
        }
        bool followed = cursor_ < text_.size();
        text_.insert(cursor_, character);
        redrawFrom(cursor_, cursor_ + character.size(), followed);
    }

    // Moves a spot past a character of this width, as the terminal does: a character that
    // does not fit in what is left of a row goes to the next one, and a full row wraps.
    void advance(Spot& spot, std::size_t width) const
    {
        if (width > 0 && spot.column + width > columns_) {
            ++spot.row;
            spot.column = 0;
        }
        spot.column += width;
        if (spot.column >= columns_) {
            ++spot.row;
            spot.column = 0;
        }
    }

    // The spot of a place in the answer: where its character is drawn, or with
    // before_wrap where the previous one ended (they differ for a wide character that
    // goes to the next row).
    Spot spotOf(std::size_t place, bool before_wrap) const
    {
        Spot spot;
        for (std::size_t at = 0; at < prompt_.size();) {
            Glyph glyph = glyphAt(prompt_, at, utf8_);
            advance(spot, glyph.width);
            at += glyph.bytes;
        }
        for (std::size_t at = 0; at < place;) {
            Glyph glyph = glyphAt(text_, at, utf8_);
            advance(spot, glyph.width);
            at += glyph.bytes;
        }
        if (!before_wrap && place < text_.size()) {
            std::size_t width = glyphAt(text_, place, utf8_).width;
            if (width > 0 && spot.column + width > columns_)
                spot = Spot{spot.row + 1, 0};
        }
        return spot;
    }

    // Erases the answer from a place up to the cursor, which then stands there.
    void eraseBefore(std::size_t from)
    {
        if (from >= cursor_)
            return;
        text_.erase(from, cursor_ - from);
        redrawFrom(from, from, true);
    }

    // Where the word before the cursor starts, blanks between it and the cursor skipped, as
    // a shell's Ctrl+W finds it. A blank is one byte in UTF-8 too, so the place after one
    // is always a character's start.
    std::size_t wordStart() const
    {
        std::size_t place = cursor_;
        while (place > 0 && text_[place - 1] == ' ')
            --place;
        while (place > 0 && text_[place - 1] != ' ')
            --place;
        return place;
    }

    std::size_t previousPlace(std::size_t place) const
    {
        std::size_t previous = 0;
        for (std::size_t at = 0; at < place; at += glyphAt(text_, at, utf8_).bytes)
            previous = at;
        return previous;
    }

    void moveTo(Spot target)
    {
        if (target.row < at_.row)
            emit(cursorMove(at_.row - target.row, 'A'));
        else if (target.row > at_.row)
            emit(cursorMove(target.row - at_.row, 'B'));
        if (target.column + 1 == at_.column)
            emit("\b");
        else if (target.column < at_.column)
            emit(cursorMove(at_.column - target.column, 'D'));
        else if (target.column > at_.column)
            emit(cursorMove(target.column - at_.column, 'C'));
        at_ = target;
    }

    void moveCursor(std::size_t place)
    {
        moveTo(spotOf(place, false));
        cursor_ = place;
    }

    static std::string cursorMove(std::size_t count, char direction)
    {
        return "\x1b[" + std::to_string(count) + direction;
    }

    // Writes the answer from a place on; the cursor stands where that place's text begins.
    void writeFrom(std::size_t from)
    {
        std::string_view tail = std::string_view(text_).substr(from);
        emit(tail);
        at_ = spotOf(text_.size(), true);
        // A character in the last column leaves the cursor there, waiting to wrap; a line
        // end takes it to where the next character would go, so moves count from there.
        if (!tail.empty() && at_.column == 0)
            emit("\n");
    }

    // Writes the answer from a place on, first erasing what stood there when the text
    // after it changed, and puts the cursor at the new place.
    void redrawFrom(std::size_t from, std::size_t place, bool erase)
    {
        moveTo(spotOf(from, true));
        if (erase)
            emit("\x1b[J");
        writeFrom(from);
        moveCursor(place);
    }

    int out_;
    std::size_t max_;
    bool utf8_;
    std::size_t columns_;
    std::string prompt_;
    std::string text_;
    std::size_t cursor_ = 0;
    Spot at_;
    std::string update_;
};

// Keys the reader names, as the editor takes them.
struct NamedKey {
    KeyName name;
    Edit edit;
};
constexpr NamedKey kNamedKeys[] = {
    {KeyName::backspace, Edit::backspace},
    {KeyName::left, Edit::left},
    {KeyName::right, Edit::right},
    {KeyName::home, Edit::home},
    {KeyName::end, Edit::end},
    {KeyName::forwardDelete, Edit::forwardDelete},
};

// Ctrl keys that edit: the Emacs keys for Home, End, Left and Right, and the erasing keys
// of a shell's line (Ctrl+U, Ctrl+K, Ctrl+W as readline binds them).
struct ControlKey {
    int byte;
    Edit edit;
};
constexpr ControlKey kControlKeys[] = {
    {kCtrlA, Edit::home},      {kCtrlE, Edit::end},          {kCtrlB, Edit::left},
    {kCtrlF, Edit::right},     {kCtrlU, Edit::eraseToStart}, {kCtrlK, Edit::eraseToEnd},
    {kCtrlW, Edit::eraseWord},
};

Edit editOf(const Key& pressed)
{
    if (pressed.name == KeyName::control) {
        for (const ControlKey& known : kControlKeys) {
            if (known.byte == pressed.control)
                return known.edit;
        }
    }
    for (const NamedKey& known : kNamedKeys) {
        if (known.name == pressed.name)
            return known.edit;
    }
    return Edit::none;
}

// The answer as a key ended it, and whether its last echo reached the screen.
struct Ending {
    AnswerLine answer;
    Status shown;
};

// Ends the answer at Enter or Ctrl+C: the next line starts below the whole answer, not
// inside it.
Ending endAnswer(LineState& line, LineEnd end)
{
    line.apply(Edit::end);
    if (end == LineEnd::enter)
        line.emit("\n");
    Status shown = line.show();
    return {{line.text(), end}, shown};
}

Ending endedAs(const LineState& line, LineEnd end)
{
    return {{line.text(), end}, {}};
}

// What one key does to the answer; the answer once the key ends it.
std::optional<Ending> takeKey(LineState& line, const Key& pressed)
{
    switch (pressed.name) {
    case KeyName::screenChanged:
        return std::nullopt; // drawn again before the next key
    case KeyName::endOfInput:
        return endedAs(line, line.text().empty() ? LineEnd::endOfInput : LineEnd::enter);
    case KeyName::enter:
        return endAnswer(line, LineEnd::enter);
    case KeyName::character:
        line.insertTyped(pressed.character);
        return std::nullopt;
    default:
        break;
    }
    if (pressed.name == KeyName::control && pressed.control == kCtrlC)
        return endAnswer(line, LineEnd::interrupt);
    if (pressed.name == KeyName::control && pressed.control == kCtrlD) {
        if (line.text().empty())
            return endedAs(line, LineEnd::endOfInput);
        line.apply(Edit::forwardDelete);
        return std::nullopt;
    }
    // Other control keys, and keys that edit nothing, are ignored.
    line.apply(editOf(pressed));
    return std::nullopt;
}

} // namespace

Status editLine(RawTerminal& terminal, int in_fd, int out_fd, std::size_t max_bytes,
                std::string_view prompt_row, bool utf8, AnswerLine& answer)
{
    RawMode raw(terminal, in_fd);
    LineState line(out_fd, max_bytes, prompt_row, utf8);
    KeyReader keys(terminal, in_fd, utf8);
    for (;;) {
        // A stop or resize may also come between two reads, or from Ctrl+Z itself.
        line.redraw(takeScreenChange());
        // The last key's update and any redraw after it, in one write.
        if (Status shown = line.show(); !shown.ok())
            return shown;
        if (std::optional<Ending> ending = takeKey(line, keys.readKey())) {
            answer = std::move(ending->answer);
            return ending->shown;
        }
    }
}
