#include "platform/sound_output.h"

namespace {

class SilentPort final : public DspPort {
public:
    void outByte(std::uint16_t, std::uint8_t) override {}
    std::uint8_t inByte(std::uint16_t) override { return 0xFF; }
};

SilentPort silent;
DspPort* routed = nullptr;

} // namespace

std::string openSoundOutput()
{
    return "";
}

DspPort& dspPort()
{
    return routed != nullptr ? *routed : silent;
}

void closeSoundOutput() {}

void setDspPort(DspPort* port)
{
    routed = port;
}
