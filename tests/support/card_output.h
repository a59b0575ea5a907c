#pragma once

#include "platform/card/sound_output.h"

// The card's output of a test process, made as klaxmoorMain makes it, with the program's own
// reporter: one a process, so that its signal cleanup is registered once, and a forked child
// has its own copy.
SoundOutput& output();

// Closes it as klaxmoorMain does, a failure said by the program's reporter on standard error.
void closeOutput();
