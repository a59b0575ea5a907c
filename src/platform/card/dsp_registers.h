#pragma once

#include <cstdint>

// The Sound Blaster DSP as the driver and the card model both see it. Port offsets and
// command codes are those of Creative's "Sound Blaster Series Hardware Programming Guide"
// (the DSP's I/O addresses and its list of DSP commands).

// The card's default I/O base (the factory jumper setting, 220h).
constexpr std::uint16_t kCardBasePort = 0x220;

// Offsets from the base: at the default base the driver's ports are 0x226 (reset), 0x22A
// (read data) and 0x22C (write).
// 2x6h, write: DSP reset.
constexpr std::uint16_t kDspResetOffset = 0x6;
// 2xAh, read: DSP read data.
constexpr std::uint16_t kDspReadDataOffset = 0xA;
// 2xCh, write: command or data; read: write-buffer status.
constexpr std::uint16_t kDspWriteOffset = 0xC;
// 2xEh, read: read-buffer status.
constexpr std::uint16_t kDspReadStatusOffset = 0xE;

// Commands.
// 8-bit direct mode output: the sample byte follows.
constexpr std::uint8_t kDspDirectOutput8 = 0x10;
constexpr std::uint8_t kDspSpeakerOn = 0xD1;
constexpr std::uint8_t kDspSpeakerOff = 0xD3;

// What the DSP puts in its read buffer when it comes out of reset ("Resetting DSP").
constexpr std::uint8_t kDspReadyByte = 0xAA;
