#pragma once

// Whether the terminal named by TERM, on fd, takes the ECMA-48 sequences the console writes
// (ESC [ ... for the cursor, the screen and the colours). A terminal that is unset, empty,
// "dumb", unknown to the terminfo database, or without ECMA-48 cursor addressing does not;
// without the terminfo library (libtinfo.so.6) any other name does. Nothing is written.
bool takesCursorSequences(int fd);
