#pragma once

// Whether the terminal named by TERM takes the ECMA-48 sequences the console writes
// (ESC [ ... for the cursor, the screen and the colours). A terminal that is unset, empty,
// "dumb", unknown to the terminfo database, or without ECMA-48 cursor addressing does not.
bool takesCursorSequences(int fd);
