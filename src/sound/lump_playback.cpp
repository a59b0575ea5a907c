/*
 * Locates the chosen sound's entry, sets the step, resets the DSP and streams the lump's bytes,
 * then ends the program by endProgram's throw.
 */
#include "sound/lump_playback.h"

#include "services/files.h"
#include "services/program_end.h"
#include "services/program_values.h"
#include "sound/dsp_driver.h"
#include "sound/stream_samples.h"
#include "wad/sound_entry.h"

namespace {

constexpr float kLumpStep = 2.2f;

} // namespace

void playLump()
{
    SoundEntry entry = locateSoundEntry(false);
    PlayStep = kLumpStep;
    resetDsp();
    streamSamples(entry.lumpPosition, entry.lumpSize);
    closeAll();
    endProgram();
}
