/*
 * Checks how KLAXMOOR_DSP_FILTER is read from the environment and reported when refused. Two tests
 * set the variables in-process and call readSoundSettings, looking at the Status and the stored
 * filter. The last runs the whole program in a temporary folder, to see the same refusal reach
 * standard error and the exit status.
 */
#include "platform/card/sound_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

TEST(OutputFilterSetting, TakesTheFourWordsAndRefusesAnyOther)
{
    const std::string not_a_filter = " is not off, sb1, sb2 or sbpro";
    struct Case {
        std::optional<std::string> value;
        std::optional<OutputFilter> filter; // nullopt: refused with message
        std::string message;
    };
    // Matching is exact: case, a trailing space, a shortened word and a lengthened one all lead to
    // refusal. In the last row the value holds a real newline, while the raw string expects it
    // spelled out as the four characters \x0a.
    const Case cases[] = {
        {.value = std::nullopt, .filter = OutputFilter::off},
        {.value = "", .filter = OutputFilter::off},
        {.value = "off", .filter = OutputFilter::off},
        {.value = "sb1", .filter = OutputFilter::sb1},
        {.value = "sb2", .filter = OutputFilter::sb2},
        {.value = "sbpro", .filter = OutputFilter::sbpro},
        {.value = "SB2", .message = R"(KLAXMOOR_DSP_FILTER: "SB2")" + not_a_filter},
        {.value = "Off", .message = R"(KLAXMOOR_DSP_FILTER: "Off")" + not_a_filter},
        {.value = "sb2 ", .message = R"(KLAXMOOR_DSP_FILTER: "sb2 ")" + not_a_filter},
        {.value = "sb", .message = R"(KLAXMOOR_DSP_FILTER: "sb")" + not_a_filter},
        {.value = "sb16", .message = R"(KLAXMOOR_DSP_FILTER: "sb16")" + not_a_filter},
        {.value = "sbpro2", .message = R"(KLAXMOOR_DSP_FILTER: "sbpro2")" + not_a_filter},
        {.value = "on", .message = R"(KLAXMOOR_DSP_FILTER: "on")" + not_a_filter},
        {.value = "sb1\n", .message = R"(KLAXMOOR_DSP_FILTER: "sb1\x0a")" + not_a_filter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("KLAXMOOR_DSP_FILTER=" + c.value.value_or("(unset)"));
        ScopedEnv env;
        // Leaves the filter as the only setting that can be refused, since a bad rate would be
        // reported ahead of it.
        env.set("KLAXMOOR_DSP", "none");
        env.set("KLAXMOOR_DSP_RATE", std::nullopt);
        env.set("KLAXMOOR_DSP_FILTER", c.value);
        SoundSettings settings;
        // With sbpro already in place, the unset and empty cases pass only if the read itself
        // stores off.
        settings.filter = OutputFilter::sbpro; // each read starts afresh
        const Status status = readSoundSettings(settings);
        if (c.filter) {
            EXPECT_TRUE(status.ok()) << status.reason();
            EXPECT_EQ(settings.filter, *c.filter);
        } else {
            EXPECT_EQ(status.reason(), c.message);
        }
    }
}

TEST(OutputFilterSetting, OtherSettingsAreJudgedFirst)
{
    ScopedEnv env;
    env.set("KLAXMOOR_DSP", "none");
    env.set("KLAXMOOR_DSP_RATE", "999");
    env.set("KLAXMOOR_DSP_FILTER", "sb9");
    SoundSettings settings;
    // Both values are bad, so the prefix shows which was reported; the rest of the wording is left
    // open.
    EXPECT_TRUE(readSoundSettings(settings).reason().starts_with("KLAXMOOR_DSP_RATE: "));
}

TEST(OutputFilterSetting, BadWordEndsWithStatusTwoBeforeAnythingElse)
{
    TempFolder folder;
    const RunResult run = runKlaxmoor({"-L"}, {.folder = folder.path(),
                                               .env = {{"KLAXMOOR_DSP", "wav:out.wav"},
                                                       {"KLAXMOOR_DSP_RATE", std::nullopt},
                                                       {"KLAXMOOR_DSP_FILTER", "sb3"}}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "klaxmoor: KLAXMOOR_DSP_FILTER: \"sb3\" is not off, sb1, sb2 or sbpro\n");
    // The refusal has to come before the wav file is created.
    EXPECT_FALSE(folder.exists("out.wav"));
}

} // namespace
