#include "platform/console/key_reader.h"

#include <poll.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/console/terminal.h"
#include "platform/console/utf8_text.h"

namespace {

constexpr int kLineFeed = 0x0a;
constexpr int kEnter = 0x0d;
constexpr int kBackspaceBs = 0x08; // Backspace where a terminal sends BS
constexpr int kEscape = 0x1b;
constexpr int kBackspace = 0x7f; // DEL, what the Backspace key sends on most terminals

// A key's escape sequence arrives in one burst; a lone ESC is followed by silence.
constexpr int kEscapeGapMs = 30;

// Keys that send ESC [ n ~, by their number n (VT220 style; 7 and 8 are rxvt's Home and End).
struct NumberedKey {
    char number; // each of them one digit
    KeyName name;
};
constexpr NumberedKey kNumberedKeys[] = {
    {'1', KeyName::home}, {'7', KeyName::home},          {'4', KeyName::end},
    {'8', KeyName::end},  {'3', KeyName::forwardDelete},
};

// Keys that send ESC [ final or ESC O final, by that final byte.
struct FinalKey {
    char finalByte;
    KeyName name;
};
constexpr FinalKey kFinalKeys[] = {
    {'D', KeyName::left},
    {'C', KeyName::right},
    {'H', KeyName::home},
    {'F', KeyName::end},
};

bool byteArrivesSoon(int fd)
{
    pollfd waiting{fd, POLLIN, 0};
    int ready;
    // A resize in the gap must not cut a key in two; it is drawn once the key is whole.
    do {
        ready = poll(&waiting, 1, kEscapeGapMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (waiting.revents & POLLIN) != 0;
}

// The next byte of a key already begun; a stop or resize meanwhile is kept for later.
// Nothing at the end of input.
std::optional<unsigned char> readKeyTail(int fd)
{
    unsigned char byte = 0;
    TerminalRead read;
    do {
        read = readTerminalByte(fd, byte);
    } while (read == TerminalRead::screenChanged);
    if (read == TerminalRead::ended)
        return std::nullopt;
    return byte;
}

// The rest of a key's escape sequence: ESC [ parameters final, or ESC O final.
struct EscapeTail {
    char introducer = 0;    // '[' or 'O'; 0 for a lone ESC, or ESC with another key (Alt)
    std::string parameters; // what stands between the introducer and the final byte
    char finalByte = 0;     // for example 'D' of ESC [ D; 0 when the sequence broke off
};

EscapeTail readEscapeTail(int fd)
{
    EscapeTail tail;
    if (!byteArrivesSoon(fd))
        return tail;
    std::optional<unsigned char> next = readKeyTail(fd);
    if (next != '[' && next != 'O')
        return tail; // ESC and a key: Alt with that key
    tail.introducer = static_cast<char>(*next);
    // CSI: parameter and intermediate bytes, then a final byte from '@' to '~' (ECMA-48);
    // SS3: the final byte at once. All of them count, or F5 (ESC [ 1 5 ~) reads as ESC [ 1 ~.
    while (byteArrivesSoon(fd)) {
        std::optional<unsigned char> byte = readKeyTail(fd);
        if (!byte)
            break;
        if (*byte >= '@' && *byte <= '~') {
            tail.finalByte = static_cast<char>(*byte);
            break;
        }
        tail.parameters += static_cast<char>(*byte);
    }
    return tail;
}

KeyName nameOfEscape(const EscapeTail& tail)
{
    if (tail.introducer == 0)
        return KeyName::other;
    if (tail.finalByte == '~') {
        // The key's number, without the modifiers that may follow a semicolon.
        std::string_view parameters = tail.parameters;
        std::string_view number = parameters.substr(0, parameters.find(';'));
        for (const NumberedKey& numbered : kNumberedKeys) {
            if (number.size() == 1 && numbered.number == number[0])
                return numbered.name;
        }
        return KeyName::other;
    }
    for (const FinalKey& known : kFinalKeys) {
        if (known.finalByte == tail.finalByte)
            return known.name;
    }
    return KeyName::other;
}

Key named(KeyName name)
{
    Key key;
    key.name = name;
    return key;
}

} // namespace

Key KeyReader::readKey()
{
    std::optional<unsigned char> byte;
    if (held_) {
        byte = *held_;
        held_.reset();
    } else {
        unsigned char read_byte = 0;
        switch (readTerminalByte(fd_, read_byte)) {
        case TerminalRead::screenChanged:
            return named(KeyName::screenChanged);
        case TerminalRead::ended:
            break;
        case TerminalRead::byte:
            byte = read_byte;
            break;
        }
    }
    if (!byte)
        return named(KeyName::endOfInput);
    // The user's own suspend key, where their settings let it stop; else a key like any other.
    if (suspendAtKey(terminal_, *byte) == Suspend::stopped)
        return named(KeyName::screenChanged);
    return keyOfByte(*byte);
}

Key KeyReader::keyOfByte(int byte)
{
    switch (byte) {
    case kEnter:
    case kLineFeed:
        return named(KeyName::enter);
    case kBackspace:
    case kBackspaceBs:
        return named(KeyName::backspace);
    case kEscape:
        return named(nameOfEscape(readEscapeTail(fd_)));
    default:
        if (byte < 0x20) {
            Key key = named(KeyName::control);
            key.control = byte;
            return key;
        }
        return characterFrom(byte);
    }
}

Key KeyReader::characterFrom(int lead)
{
    Key key = named(KeyName::character);
    key.character = std::string(1, static_cast<char>(lead));
    std::size_t length = utf8_ ? sequenceLength(static_cast<unsigned char>(lead)) : 1;
    // The rest of a UTF-8 sequence; a byte that cannot continue it is a key of its own.
    while (key.character.size() < length) {
        if (tailsSoon_ && !byteArrivesSoon(fd_))
            break;
        std::optional<unsigned char> next = readKeyTail(fd_);
        if (!next || (*next & 0xc0) != 0x80) {
            held_.emplace(next);
            break;
        }
        key.character += static_cast<char>(*next);
    }
    return key;
}
