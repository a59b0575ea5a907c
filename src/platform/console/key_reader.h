#pragma once

#include <optional>
#include <string>

#include "platform/process/signal_cleanup.h"

// Keys as a terminal in raw mode sends them (xterm and VT100), each read whole:
//   CR, LF                                      Enter
//   DEL (0x7f), BS                              Backspace (most terminals send DEL, some BS)
//   ESC [ D / ESC O D   Left                    ESC [ C / ESC O C   Right
//   ESC [ H / ESC O H / ESC [ 1 ~ / ESC [ 7 ~   Home
//   ESC [ F / ESC O F / ESC [ 4 ~ / ESC [ 8 ~   End
//   ESC [ 3 ~                                   Delete
//   any other ESC [ ... final or ESC O final, a lone ESC, or ESC and a key (Alt): one other key
//   in a UTF-8 locale, a UTF-8 sequence: one character
// Nothing is written and no setting is changed: the caller puts the terminal in raw mode
// (terminal.h), where Ctrl+C arrives as a byte.

// What a key is, as far as its bytes tell.
enum class KeyName {
    character, // text to insert: one byte, or a whole UTF-8 character
    control,   // another byte below 0x20 (Ctrl with a letter, among others)
    enter,
    backspace,
    left,
    right,
    home,
    end,
    forwardDelete, // the Delete key
    other,         // a key that edits nothing here (F5, Alt+x, a lone ESC)
    screenChanged, // no key: a stop, a resize or the suspend key cut the wait short; what
                   // the screen went through, takeScreenChange says
    endOfInput,    // no key: the keyboard has gone, or a read failed
};

struct Key {
    KeyName name = KeyName::endOfInput;
    std::string character; // KeyName::character: its bytes
    int control = 0;       // KeyName::control: the byte
};

// Reads the keys of one terminal, one whole key a call.
class KeyReader {
public:
    // utf8: the terminal sends UTF-8, so a lead byte's sequence is read as one character;
    // otherwise every byte is one. tails_soon: the rest of a sequence is waited for only as
    // long as a terminal takes to send one key's bytes, so that a lone lead byte (a terminal
    // that sends Latin-1 after all) is still a key of its own.
    // terminal: the raw mode the keys are read in, whose user settings name the suspend key.
    KeyReader(const RawTerminal& terminal, int fd, bool utf8, bool tails_soon = false)
        : terminal_(terminal), fd_(fd), utf8_(utf8), tailsSoon_(tails_soon)
    {
    }

    // Waits for the next key. The user's suspend key stops the program where their settings
    // let it (suspendAtKey), and comes back as KeyName::screenChanged; a byte that breaks off
    // a UTF-8 sequence ends that character and is the next key.
    Key readKey();

private:
    Key keyOfByte(int byte);
    Key characterFrom(int lead);

    const RawTerminal& terminal_;
    int fd_;
    bool utf8_;
    bool tailsSoon_;
    // A byte read past the key before, or the end of input found there: the next key's.
    std::optional<std::optional<unsigned char>> held_;
};
