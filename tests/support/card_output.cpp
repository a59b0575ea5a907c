/*
 * Builds the sound output on first use and reports a failed close.
 */
#include "support/card_output.h"

#include "shell/program_driver.h"

SoundOutput& output()
{
    static SoundOutput card(reportProblem);
    return card;
}

void closeOutput()
{
    if (const Status closed = output().close(); !closed.ok())
        reportProblem(closed);
}
