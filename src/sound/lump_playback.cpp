#include "sound/lump_playback.h"

#include "services/files.h"
#include "services/numbers.h"
#include "services/program_end.h"
#include "services/text.h"
#include "shell/program_values.h"
#include "sound/dsp_driver.h"
#include "wad/sound_entry.h"

namespace {

// A sound lump begins with an 8-byte header (format, rate, length), so play starts at 9.
constexpr float kFirstSample = 9;
constexpr float kDirectOutput = 0x10;
constexpr float kLumpStep = 2.2f;

} // namespace

void playLump(int switch_position)
{
    SoundEntry entry = locateSoundEntry(switch_position, false);
    PlayStep = kLumpStep;
    resetDsp();
    streamSamples(entry.lumpOffset, entry.lumpSize, PlayStep);
    closeAll();
    endProgram();
}

void streamSamples(float origin, float last, float step)
{
    float counter = kFirstSample;
    for (;;) {
        bool more = step < 0 ? counter >= last : counter <= last;
        if (!more)
            return;
        writeDsp(kDirectOutput);
        seekTo(InputFile, sumToInt32(origin, counter));
        writeDsp(byteValue(readBytes(InputFile, 1)));
        // The sum of two reals, rounded once to single precision (IEEE addition).
        float next = counter + step;
        // A step too small to move the counter would replay this sample forever.
        if (next == counter)
            return;
        counter = next;
    }
}
