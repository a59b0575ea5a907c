/*
 * Ends a run by closing the files and throwing ProgramEnd, which unwinds to the handler in
 * runProgram.
 */
#include "services/program_end.h"

#include <string>

#include "platform/console/console_device.h"
#include "platform/platform.h"
#include "services/console.h"
#include "services/error_trap.h"
#include "services/files.h"

void endProgram()
{
    closeAll();
    throw ProgramEnd{};
}

void haltProgram(std::string_view place)
{
    printLine("");
    printLine("");
    printLine("STOP in " + std::string(place));
    // Both ends must be terminals, so a run with redirected input or output ends without waiting.
    if (platform().console.inputIsTerminal() && platform().console.outputIsTerminal()) {
        printLine("");
        printLine("Hit any key to return to system");
        waitForKey();
        printLine("");
    }
    endProgram();
}
