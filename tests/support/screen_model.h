#pragma once

// A terminal screen for the tests of the line editor and the prompts: the keys they type,
// and what a screen of so many columns shows after the bytes written to it.

#include <locale.h>

#include <cwchar>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kLeft[] = "\x1b[D";
inline constexpr char kRight[] = "\x1b[C";
inline constexpr char kHome[] = "\x1b[H";
inline constexpr char kEnd[] = "\x1b[F";
inline constexpr char kDelete[] = "\x1b[3~";

inline constexpr std::size_t kColumns = 80; // the session's terminal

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
                std::size_t length = std::mbrtowc(&wide, bytes.data() + i, bytes.size() - i,
                                                  &state);
                if (length == static_cast<std::size_t>(-1)
                    || length == static_cast<std::size_t>(-2)) {
                    put(std::string(1, c), 1);
                } else {
                    int width = wcwidth(wide);
                    if (width < 0)
                        ADD_FAILURE() << "a control character on the screen";
                    put(std::string(bytes.substr(i, length)),
                        width < 0 ? 1 : static_cast<std::size_t>(width));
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
inline std::vector<std::string> shownRows(std::string_view bytes, bool utf8 = false)
{
    ScreenModel screen(kColumns, utf8);
    screen.feed(bytes);
    return screen.rows();
}

// The rows the prompt and its answer take: full rows, then the rest, on a row of its own
// even when empty (the cursor waits there).
inline std::vector<std::string> wrapped(const std::string& text, std::size_t columns = kColumns)
{
    std::vector<std::string> rows;
    for (std::size_t at = 0; at <= text.size(); at += columns)
        rows.push_back(text.substr(at, columns));
    return rows;
}

inline std::string repeated(std::string_view key, int times)
{
    std::string keys;
    for (int i = 0; i < times; ++i)
        keys += key;
    return keys;
}
