#pragma once

#include <cstddef>

#include "platform/console/answer_line.h"

// Standard input when the line editor does not read it: a pipe, a file, a message socket,
// or a terminal in its own (canonical) settings. It is taken only as far as it is used, the
// way a shell's read takes it, so that the rest stays for the next command: a file is read
// in blocks and its position set back to just after the line, a pipe is looked into before
// it is read, a terminal hands over one line a read. A datagram or sequenced-packet socket
// is taken a whole message at a time, held until its bytes are used; an empty message is
// the end of input.

// Takes fd as standard input; forgets any end of input seen before.
void openStandardInput(int fd);

// Reads up to and with the next line end (LF, or CR LF), keeping at most max_bytes of the
// line, whole characters in a UTF-8 locale, and reading the rest away in a fixed buffer.
// with_break: Ctrl+C on the terminal gives LineEnd::interrupt instead of ending the program,
// and going on after a stop LineEnd::resumed, before any of the line has come.
AnswerLine readInputLine(std::size_t max_bytes, bool with_break);

// A read the system refuses (standard input a folder, or open only for writing) ends the
// input: readInputLine gives LineEnd::readFailed with the system's error where none of the
// line came before it, as it does at every line after.

// Reads one byte; -1 at the end of input, a refused read included.
int readInputByte();
