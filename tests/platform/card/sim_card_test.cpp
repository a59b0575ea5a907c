/*
 * Scripted port accesses drive a simulated sound card, and the frames and resets it hands to its
 * sink are checked along with the bytes it returns. One test plays tables of reads and writes
 * against expected results, with a fresh card for each case. The other sends the same command and
 * samples to two cards, once as a run and once byte by byte, and requires both to end up alike.
 * Order matters throughout, because what a written byte means depends on the bytes before it.
 */
#include "platform/card/sim_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/card_ports.h"

namespace {

// Keeps every frame and counts the resets the card reports.
class FrameRecorder : public SoundSink {
public:
    void cardReset() override { ++resets; }
    void putFrame(std::uint8_t frame) override { frames.push_back(frame); }

    int resets = 0;
    // In the order played, so comparing the whole vector catches lost, extra and swapped frames
    // alike.
    std::vector<std::uint8_t> frames;
};

// One access in a case: a write, or a read with the byte it must return.
struct Step {
    // True for a write through outByte, false for a read through inByte.
    bool write;
    std::uint16_t port;
    // The byte to write, or the one the read must return.
    std::uint8_t value;
};

Step out(std::uint16_t port, std::uint8_t value)
{
    return {true, port, value};
}

Step in(std::uint16_t port, std::uint8_t expected)
{
    return {false, port, expected};
}

// A script and what the sink must hold once its last step has run; what reads return is checked
// inside the steps instead.
struct CardCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::uint8_t> frames;
    // Counts completed resets, a 1 and then a 0 on the reset port, so a card still held in reset
    // adds nothing.
    int resets;
};

// Flattens the parts in order, so that shared sequences such as kResetCard can stand between steps
// written out in place.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> steps;
    for (const auto& part : parts)
        steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

// times must not be negative: the cast to size_t would turn it into an enormous length.
std::vector<Step> repeat(int times, Step step)
{
    return std::vector<Step>(static_cast<std::size_t>(times), step);
}

// Leaves the ready byte 0xAA waiting to be read and the speaker off, so a case that wants audible
// samples must write 0xD1 after it.
const std::vector<Step> kResetCard = {out(kResetPort, 1), out(kResetPort, 0)};

// The two status reads differ only in bit 7. On the write port it is set (0xFF) while the DSP is
// busy and clear (0x7F) when it can take a byte; on the read status port it is set while a byte
// waits. With the speaker off a sample still yields a frame, 0x80, the middle of the unsigned
// 8-bit range: 0xD1, 0xD3, 0x10, 0x40 gives one 0x80, not 0x40.
TEST(SimCard, AnswersAndPlaysLikeTheDspInDirectMode)
{
    // The ports outside the card share their low four bits with real registers, as 0x236, 0x216
    // and 0x006 do with the reset port 0x226. A card that decoded only part of the address would
    // count resets there.
    const std::vector<CardCase> cases = {
        {"reset: the reset port reads nothing, the first data read gives the ready byte",
         join({kResetCard,
               repeat(10, in(kResetPort, 0xFF)),
               {in(kReadDataPort, 0xAA)},
               repeat(9, in(kReadDataPort, 0xAA))}),
         {},
         1},
        {"reset: read status shows a waiting byte until it is read",
         join({{in(kReadStatusPort, 0x7F)},
               kResetCard,
               {in(kReadStatusPort, 0xFF), in(kReadStatusPort, 0xFF), in(kReadDataPort, 0xAA),
                in(kReadStatusPort, 0x7F)}}),
         {},
         1},
        {"reset: only a 1 followed by a 0 resets",
         {out(kResetPort, 0), in(kReadStatusPort, 0x7F), out(kResetPort, 1),
          in(kReadStatusPort, 0x7F), out(kResetPort, 0), out(kResetPort, 0),
          in(kReadStatusPort, 0xFF)},
         {},
         1},
        {"reset: the DSP is busy while held in reset and ready after",
         {in(kWritePort, 0x7F), out(kResetPort, 1), in(kWritePort, 0xFF), out(kResetPort, 0),
          in(kWritePort, 0x7F)},
         {},
         1},
        {"speaker on: a sample is played as written",
         join({kResetCard,
               {out(kWritePort, 0xD1), out(kWritePort, 0x10), out(kWritePort, 0x40),
                out(kWritePort, 0x10), out(kWritePort, 0xC3)}}),
         {0x40, 0xC3},
         1},
        {"speaker off: a sample becomes a silent frame",
         join({kResetCard,
               {out(kWritePort, 0xD1), out(kWritePort, 0xD3), out(kWritePort, 0x10),
                out(kWritePort, 0x40)}}),
         {0x80},
         1},
        {"reset turns the speaker off",
         join({kResetCard,
               {out(kWritePort, 0xD1)},
               kResetCard,
               {out(kWritePort, 0x10), out(kWritePort, 0x40)}}),
         {0x80},
         2},
        {"a sample byte that looks like a command is still a sample",
         join({kResetCard,
               {out(kWritePort, 0xD1), out(kWritePort, 0x10), out(kWritePort, 0xD3),
                out(kWritePort, 0x10), out(kWritePort, 0x10)}}),
         {0xD3, 0x10},
         1},
        {"other commands and their argument bytes are taken and ignored",
         join({kResetCard,
               {out(kWritePort, 0xD1), out(kWritePort, 0xE1), out(kWritePort, 0x40),
                out(kWritePort, 0xD3), out(kWritePort, 0x14), out(kWritePort, 0x10),
                out(kWritePort, 0xD3), out(kWritePort, 0x48), out(kWritePort, 0x10),
                out(kWritePort, 0x20), out(kWritePort, 0xE0), out(kWritePort, 0x10),
                out(kWritePort, 0x10), out(kWritePort, 0x55)}}),
         {0x55},
         1},
        {"a command that came after DSP 2.xx takes no argument bytes",
         join({kResetCard,
               {out(kWritePort, 0xD1), out(kWritePort, 0x41), out(kWritePort, 0x10),
                out(kWritePort, 0x20), out(kWritePort, 0xC6), out(kWritePort, 0x10),
                out(kWritePort, 0x30)}}),
         {0x20, 0x30},
         1},
        {"reset drops a half-written command",
         join({{out(kWritePort, 0x14), out(kWritePort, 0x00)},
               kResetCard,
               {out(kWritePort, 0xD1), out(kWritePort, 0x10), out(kWritePort, 0x66)},
               {out(kWritePort, 0x10)},
               kResetCard,
               {out(kWritePort, 0xD1), out(kWritePort, 0x10), out(kWritePort, 0x77)}}),
         {0x66, 0x77},
         2},
        {"bytes written while held in reset are ignored",
         {out(kResetPort, 1), out(kWritePort, 0xD1), out(kWritePort, 0x10), out(kWritePort, 0x40),
          out(kResetPort, 0), out(kWritePort, 0x10), out(kWritePort, 0x70)},
         {0x80},
         1},
        {"before any reset the card is as after power-on: ready, speaker off",
         {in(kWritePort, 0x7F), in(kReadStatusPort, 0x7F), out(kWritePort, 0x10),
          out(kWritePort, 0x40), out(kWritePort, 0xD1), out(kWritePort, 0x10),
          out(kWritePort, 0x41)},
         {0x80, 0x41},
         0},
        {"ports outside the card read 0xFF and are ignored",
         {out(0x236, 1), out(0x236, 0), out(0x216, 1), out(0x216, 0), out(0x006, 1), out(0x006, 0),
          in(0x23A, 0xFF), in(0x21A, 0xFF), in(0x00A, 0xFF), in(0x22C + 0x10, 0xFF),
          out(0x23C, 0x10), out(0x23C, 0x40), in(kReadStatusPort, 0x7F)},
         {},
         0},
        {"card ports without a DSP register read 0xFF",
         {in(0x220, 0xFF), in(0x224, 0xFF), in(0x228, 0xFF), in(0x22F, 0xFF)},
         {},
         0},
    };
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the card that reports to it, so it is destroyed after the card.
        FrameRecorder recorder;
        SimCard card(recorder);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            if (step.write)
                card.outByte(step.port, step.value);
            else
                EXPECT_EQ(card.inByte(step.port), step.value)
                    << "step " << i << ": in 0x" << std::hex << step.port;
        }
        EXPECT_EQ(recorder.frames, c.frames);
        EXPECT_EQ(recorder.resets, c.resets);
    }
}

// The run is a shortcut that must not change behaviour, even where it can't be played as plain
// samples. If 0x10 is already pending, the run's own first 0x10 becomes that sample and 0x01 is
// then read as a command. After 0x14, which takes two argument bytes, the first 0x10 and 0x01 are
// swallowed and the first frame is 0x10, from the second pair.
TEST(SimCard, TakesACommandRunAsTheSameBytesOneByOne)
{
    // Holds no expected frames: the card fed byte by byte supplies them.
    struct RunCase {
        std::string name;
        std::vector<Step> before;
        std::uint16_t port;
        std::uint8_t command;
        std::vector<std::uint8_t> values;
    };
    // 0x10 and 0xD3 are also command codes, so a run that loses its place between command and
    // sample shows up as different frames.
    const std::vector<std::uint8_t> samples = {0x01, 0x10, 0xD3, 0x80, 0xFF};
    const std::vector<RunCase> cases = {
        {"speaker on", join({kResetCard, {out(kWritePort, 0xD1)}}), kWritePort, 0x10, samples},
        {"speaker off", kResetCard, kWritePort, 0x10, samples},
        {"after power-on", {}, kWritePort, 0x10, samples},
        {"a command's sample still to come",
         join({kResetCard, {out(kWritePort, 0xD1), out(kWritePort, 0x10)}}), kWritePort, 0x10,
         samples},
        {"inside a command's arguments",
         join({kResetCard, {out(kWritePort, 0xD1), out(kWritePort, 0x14)}}), kWritePort, 0x10,
         samples},
        {"held in reset", {out(kResetPort, 1)}, kWritePort, 0x10, samples},
        {"another command", join({kResetCard, {out(kWritePort, 0xD1)}}), kWritePort, 0x40, samples},
        {"another port", join({kResetCard, {out(kWritePort, 0xD1)}}), kWritePort + 0x10, 0x10,
         samples},
        {"no samples", join({kResetCard, {out(kWritePort, 0xD1)}}), kWritePort, 0x10, {}},
    };
    // After the run, one more sample shows the state the run left.
    const std::vector<Step> after = {out(kWritePort, 0x10), out(kWritePort, 0x42),
                                     out(kResetPort, 0)};
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Separate recorders, so that each card's frames can be told apart.
        FrameRecorder by_run;
        FrameRecorder by_byte;
        SimCard run_card(by_run);
        SimCard byte_card(by_byte);
        for (const Step& step : c.before) {
            run_card.outByte(step.port, step.value);
            byte_card.outByte(step.port, step.value);
        }
        // With no samples the count is 0 and data() may be null, so the pointer must not be read.
        run_card.outCommandRun(c.port, c.command, c.values.data(), c.values.size());
        // An empty run writes nothing here, not even the command. Had the run card taken a lone
        // 0x10, the next 0x10 below would be played as its sample instead of 0x42.
        for (std::uint8_t value : c.values) {
            byte_card.outByte(c.port, c.command);
            byte_card.outByte(c.port, value);
        }
        // Compared before the closing steps, since their last write would release a card still
        // held in reset and hide a difference in its busy state.
        EXPECT_EQ(run_card.inByte(kWritePort), byte_card.inByte(kWritePort));
        // The final 0 on the reset port completes a reset only in the case held in reset, where
        // both cards must then count one more; without a 1 before it, it does nothing.
        for (const Step& step : after) {
            run_card.outByte(step.port, step.value);
            byte_card.outByte(step.port, step.value);
        }
        EXPECT_EQ(by_run.frames, by_byte.frames);
        EXPECT_EQ(by_run.resets, by_byte.resets);
    }
}

} // namespace
