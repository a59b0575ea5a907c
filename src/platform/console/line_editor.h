#pragma once

#include <cstddef>
#include <string_view>

#include "platform/console/answer_line.h"
#include "platform/process/signal_cleanup.h"
#include "platform/status.h"

// Reads one line from a terminal in raw mode, echoing and editing it on out_fd: printable
// characters are inserted at the cursor, Backspace erases, Left, Right, Home, End and
// Delete move and delete (Ctrl+B, Ctrl+F, Ctrl+A and Ctrl+E move too), Ctrl+U erases up to
// the cursor, Ctrl+K from it on and Ctrl+W the word before it, a character that would take
// the answer beyond max_bytes is refused with a bell, Enter ends the line and moves to the
// next. The answer follows prompt_row, the text already on its row, and may wrap over
// several rows. Ctrl+C gives LineEnd::interrupt, Ctrl+D on an empty line
// LineEnd::endOfInput (elsewhere it deletes as Delete does), the end of input the answer so
// far, or LineEnd::endOfInput when there is none. The user's suspend key (Ctrl+Z unless
// stty changed it) stops the program where their settings let it, and is otherwise ignored
// like other control keys. utf8: the terminal shows UTF-8, so a character is a whole UTF-8
// sequence placed by its display width (an invalid byte is one character of width 1);
// otherwise a byte. After a stop the row is drawn again; after a change of the window's
// width, the answer. The terminal is in raw mode while the line is read, its settings kept
// in terminal. Returns the system's error of a write to out_fd that fails, the terminal put
// back first; answer is then left as it was.
Status editLine(RawTerminal& terminal, int in_fd, int out_fd, std::size_t max_bytes,
                std::string_view prompt_row, bool utf8, AnswerLine& answer);
