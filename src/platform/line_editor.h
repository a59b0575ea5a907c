#pragma once

#include <cstddef>

#include "platform/console_device.h"

// Reads one line from a terminal in raw mode, echoing and editing it on out_fd: printable
// characters are inserted at the cursor, Backspace erases, Left, Right, Home, End and
// Delete move and delete, a character beyond max_chars is refused with a bell, Enter ends
// the line and moves to the next. The answer starts at start_column (after its prompt) and
// may wrap over several rows. Ctrl+C gives LineEnd::interrupt, Ctrl+D on an empty line
// LineEnd::endOfInput.
AnswerLine editLine(int in_fd, int out_fd, std::size_t max_chars, std::size_t start_column);
