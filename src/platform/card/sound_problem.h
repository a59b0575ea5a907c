#pragma once

#include <functional>

#include "platform/status.h"

// Where the card's output says what went wrong while the sound goes on (a recording refused
// at its claim, live sound lost): the program's reporter writes the line, the platform never
// does. An empty one drops the problem.
using SoundProblemReport = std::function<void(const Status& problem)>;
