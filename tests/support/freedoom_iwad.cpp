/*
 * Locates the Freedoom data file for tests and words the message for its absence, which a
 * compile-time setting turns into a failure or a skip.
 */
#include "support/freedoom_iwad.h"

#include "support/temp_folder.h"

std::string freedoomIwad()
{
    const std::string installed = "/usr/share/games/doom/freedoom2.wad";
    if (pathExists(installed))
        return installed;
    // Returned unchecked, so the caller has to test that it exists.
    return std::string(KLAXMOOR_SOURCE_DIR) + "/build/freedoom/freedoom2.wad";
}

bool freedoomRequired()
{
    return KLAXMOOR_TESTS_FETCH_FREEDOOM != 0;
}

std::string freedoomMissing(const std::string& iwad)
{
    if (freedoomRequired())
        return iwad + " is missing: tools/setup --tests provides it";
    return iwad
           + " is missing, and this build fetches nothing (KLAXMOOR_TESTS_FETCH_FREEDOOM is "
             "OFF): the test on Freedoom's data is skipped";
}
