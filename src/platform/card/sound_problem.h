#pragma once

#include <functional>

#include "platform/status.h"

// Where the card's output says what went wrong while the sound goes on (a recording refused
// at its claim, live sound lost): the program's reporter writes the line, the platform never
// does. An empty one drops the problem. SoundOutput owns the one of a run, and each link of
// its chain that can meet a problem holds a reference to it.
using SoundProblemReport = std::function<void(const Status& problem)>;
