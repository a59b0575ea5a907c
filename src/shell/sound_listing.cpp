/*
 * Prints a fixed catalogue of sounds a page at a time and then ends the program. The table holds
 * finished lines in number order, and the number a user reads is part of the text, not worked out
 * from the index: a line put in the middle means retyping the numbers after it. Numbers without a
 * description still have a line, which keeps the order unbroken. One loop walks the table and
 * finds the page ends from the sound number alone.
 */
#include "shell/sound_listing.h"

#include "services/console.h"
#include "services/program_end.h"

namespace {

// The sounds the program knows, numbered from 1.
constexpr int kSoundCount = 107;

// One whole line per sound number, written exactly as it stands.
constexpr const char* kSoundCatalogue[kSoundCount] = {
    "Sound number   1: Pistol fire",
    "Sound number   2: Shotgun fire (with cock)",
    "Sound number   3: Shotgun cock",
    "Sound number   4: Chainsaw Start",
    "Sound number   5: Chainsaw Idle",
    "Sound number   6: Chainsaw with trigger pulled",
    "Sound number   7: Chainsaw hitting monster",
    "Sound number   8: Rocket Launcher firing",
    "Sound number   9: BFG9000 Round Exploding",
    "Sound number  10: Rocket / Fireball passing by",
    "Sound number  11: Rocket / Fireball hitting object",
    "Sound number  12: Lift activated",
    "Sound number  13: Lift stopping",
    "Sound number  14: Mechanical door opening",
    "Sound number  15: Mechanical door closing",
    "Sound number  16: Stairs rising",
    "Sound number  17: Switch closing",
    "Sound number  18: Switch",
    "Sound number  19: Player injured",
    "Sound number  20: Demon Soldier injured",
    "Sound number  21: Demon Soldier injured",
    "Sound number  22: Slop (What the name says)",
    "Sound number  23: Item pickup",
    "Sound number  24: Weapon pickup",
    "Sound number  25: Player hitting ground",
    "Sound number  26: Player / Monster teleport",
    "Sound number  27: Demon Soldier spotting player",
    "Sound number  28: Demon Soldier spotting player",
    "Sound number  29: Demon Soldier spotting player",
    "Sound number  30: Imp spotting player",
    "Sound number  31: Imp spotting player",
    "Sound number  32: Demon / Spectre spotting player",
    "Sound number  33: Baron of Hell spotting player",
    "Sound number  34: Demon / Spectre clawing at player",
    "Sound number  35: Demon / Spectre hitting at player",
    "Sound number  36: Player dying (quiet)",
    "Sound number  37: Player dying (scream!)",
    "Sound number  38: Demon Soldier dying",
    "Sound number  39: Demon Soldier dying",
    "Sound number  40: Demon Soldier dying",
    "Sound number  41: Imp dying",
    "Sound number  42: Imp dying",
    "Sound number  43: Demon / Spectre dying",
    "Sound number  44: Baron of Hell dying",
    "Sound number  45: Demon Soldiers nearby",
    "Sound number  46: Imps nearby",
    "Sound number  47: Demon / Spectre nearby",
    "Sound number  48: Player push on wall",
    "Sound number  49: Intermission explosion",
    "Sound number  50: Player punching",
    "Sound number  51: Stair popping up (fast)",
    "Sound number  52: Door opening (fast)",
    "Sound number  53: Door closing (fast)",
    "Sound number  54: Scary growl (?\?\?)",
    "Sound number  55: Sphere pickup",
    "Sound number  56: Plasma Gun firing",
    "Sound number  57: BFG9000 firing",
    "Sound number  58: Cacodemon nearby",
    "Sound number  59: CyberDemon nearby",
    "Sound number  60: SpiderDemon Mastermind nearby",
    "Sound number  61: Lost Soul nearby",
    "Sound number  62: Cacodemon dying",
    "Sound number  63: Player push on wall",
    "Sound number  64: CyberDemon dying",
    "Sound number  65: SpiderDemon Mastermind dying",
    "Sound number  66: CyberDemon walking",
    "Sound number  67: SpiderDemon Mastermind walking",
    "Sound number  68: Super Shotgun firing",
    "Sound number  69: ",
    "Sound number  70: ",
    "Sound number  71: ",
    "Sound number  72: ",
    "Sound number  73: Mancubus injured",
    "Sound number  74: Pain Elemental injured",
    "Sound number  75: ",
    "Sound number  76: Hell Knight spotting player",
    "Sound number  77: Vile spotting player",
    "Sound number  78: Mancubus spotting player",
    "Sound number  79: Pain Elemental spotting player",
    "Sound number  80: Skeleton hitting player",
    "Sound number  81: Vile's fire beginning",
    "Sound number  82: Skeleton swiping at player",
    "Sound number  83: Arachotron dying",
    "Sound number  84: Vile dying",
    "Sound number  85: Skeleton / Hell Knight dying (not sure which)",
    "Sound number  86: ",
    "Sound number  87: ",
    "Sound number  88: ",
    "Sound number  89: ",
    "Sound number  90: Vile / Skeleton nearby (not sure which)",
    "Sound number  91: Vile's fire crackling",
    "Sound number  92: ",
    "Sound number  93: ",
    "Sound number  94: ",
    "Sound number  95: End Boss speech",
    "Sound number  96: ",
    "Sound number  97: ",
    "Sound number  98: Mancubus' firing phrase",
    "Sound number  99: Mancubus dying",
    "Sound number 100: Wolf3D SS spotting player",
    "Sound number 101: Wolf3D SS dying",
    "Sound number 102: Cmmdr. Keen injured",
    "Sound number 103: Cmmdr. Keen dying",
    "Sound number 104: Skeleton nearby",
    "Sound number 105: ",
    "Sound number 106: ",
    "Sound number 107: Item pickup",
};

// A page pause follows each full page; the last page is shorter and has none.
constexpr int kPageLines = 22;

} // namespace

// Does not return: endProgram throws ProgramEnd, which passes through chooseAction to the handler
// in runProgram. chooseAction counts on this, since a return here would let it go on to test for
// -P. As it tests for -L first, a tail such as "-P5 -L" lists the sounds and plays nothing.
void listSounds()
{
    // Counting from 1 lets the page test below use the number itself as the count of catalogue
    // lines written so far.
    for (int number = 1; number <= kSoundCount; ++number) {
        // Number 1 reads index 0 and number 107 reads index 106, the last. The array takes its
        // size from kSoundCount, so raising the count without adding a line would leave a null
        // pointer here.
        printLine(kSoundCatalogue[number - 1]);
        // With 22 lines a page the pauses fall after 22, 44, 66 and 88, and the last 19 lines, 89
        // to 107, run on to the end. The second test matters only if the count becomes a multiple
        // of 22: with 110 sounds it keeps a prompt from following the last line.
        if (number % kPageLines == 0 && number < kSoundCount) {
            printLine("(more)");
            waitForKey();
        }
    }
    printLine("");
    endProgram();
}
