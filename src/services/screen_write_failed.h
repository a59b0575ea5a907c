#pragma once

// Thrown by the console services when a write to the screen fails (a full disk, a pipe
// nobody reads): the output is lost, and the program must not end as if it had been written.
// Nothing more is written.
struct ScreenWriteFailed {
    int error; // errno
};
