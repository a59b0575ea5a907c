/*
 * Prompts for a file and a step, then streams the whole file's length through the DSP; each way
 * out goes through endProgram.
 */
#include "sound/raw_playback.h"

#include <string>

#include "services/console.h"
#include "services/files.h"
#include "services/numbers.h"
#include "services/program_end.h"
#include "services/program_values.h"
#include "sound/dsp_driver.h"
#include "sound/stream_samples.h"

namespace {

constexpr float kDefaultStep = 2.2f;

} // namespace

void playRawFile()
{
    std::string name = promptText("Enter RAW Sound to play: ");
    if (name.empty()) {
        printLine("");
        endProgram();
    }
    PlayStep = promptNumber("Enter play speed [2.2 is default]: ");
    // An answer of 0 selects the default.
    if (PlayStep == 0)
        PlayStep = kDefaultStep;
    // The length is asked only once the open has succeeded; an empty file gets the same message.
    if (!openForReading(name, InputFile) || fileLength(InputFile) == 0) {
        printLine("The file entered does not exist. Be sure to include the extension.");
        endProgram();
    }
    resetDsp();
    streamSamples(0, toReal(fileLength(InputFile)));
    endProgram();
}
