// Freedoom holds the same 107 sound lumps as DOOM2.WAD under the same names but in another
// order, and klaxmoor finds a sound by its place in the directory, not by name; so the
// lumps go into a directory laid out as DOOM2.WAD's is.

#include "demo_layout.h"

#include <algorithm>
#include <set>
#include <utility>

namespace {

// The sound lumps in the order of klaxmoor's sound numbers 1 to 107.
constexpr const char* kSoundLumps[] = {
    "DSPISTOL", "DSSHOTGN", "DSSGCOCK", "DSSAWUP",  "DSSAWIDL", "DSSAWFUL", "DSSAWHIT", "DSRLAUNC",
    "DSRXPLOD", "DSFIRSHT", "DSFIRXPL", "DSPSTART", "DSPSTOP",  "DSDOROPN", "DSDORCLS", "DSSTNMOV",
    "DSSWTCHN", "DSSWTCHX", "DSPLPAIN", "DSDMPAIN", "DSPOPAIN", "DSSLOP",   "DSITEMUP", "DSWPNUP",
    "DSOOF",    "DSTELEPT", "DSPOSIT1", "DSPOSIT2", "DSPOSIT3", "DSBGSIT1", "DSBGSIT2", "DSSGTSIT",
    "DSBRSSIT", "DSSGTATK", "DSCLAW",   "DSPLDETH", "DSPDIEHI", "DSPODTH1", "DSPODTH2", "DSPODTH3",
    "DSBGDTH1", "DSBGDTH2", "DSSGTDTH", "DSBRSDTH", "DSPOSACT", "DSBGACT",  "DSDMACT",  "DSNOWAY",
    "DSBAREXP", "DSPUNCH",  "DSTINK",   "DSBDOPN",  "DSBDCLS",  "DSITMBK",  "DSGETPOW", "DSPLASMA",
    "DSBFG",    "DSCACSIT", "DSCYBSIT", "DSSPISIT", "DSSKLATK", "DSCACDTH", "DSSKLDTH", "DSCYBDTH",
    "DSSPIDTH", "DSHOOF",   "DSMETAL",  "DSDSHTGN", "DSDBOPN",  "DSDBCLS",  "DSDBLOAD", "DSVIPAIN",
    "DSMNPAIN", "DSPEPAIN", "DSBSPSIT", "DSKNTSIT", "DSVILSIT", "DSMANSIT", "DSPESIT",  "DSSKEPCH",
    "DSVILATK", "DSSKESWG", "DSBSPDTH", "DSVILDTH", "DSKNTDTH", "DSPEDTH",  "DSSKEDTH", "DSBSPACT",
    "DSBSPWLK", "DSVILACT", "DSFLAME",  "DSFLAMST", "DSBOSPIT", "DSBOSCUB", "DSBOSSIT", "DSBOSPN",
    "DSBOSDTH", "DSMANATK", "DSMANDTH", "DSSSSIT",  "DSSSDTH",  "DSKEENPN", "DSKEENDT", "DSSKEACT",
    "DSSKESIT", "DSSKEATK", "DSRADIO",
};
constexpr int kSoundCount = static_cast<int>(kDemoSoundCount);
static_assert(sizeof kSoundLumps / sizeof kSoundLumps[0] == kDemoSoundCount);

// DOOM2.WAD's directory as klaxmoor counts it: the map marker MAP32, 14 entries, then
// each sound's PC-speaker lump (DP...) followed by the sound itself (DS...), with 35
// entries more between sound 67 and sound 68.
constexpr const char* kAnchorName = "MAP32";
constexpr int kEntriesBeforeFirstPair = 14;
constexpr int kLastSoundBeforeGap = 67;
constexpr int kGapEntries = 35;

// The file written is a partial one, for adding to a game, not a game of its own.
constexpr const char* kOutputIdentification = "PWAD";

// The PC-speaker version of a sound is the same name with DP for DS.
std::string speakerLumpName(const std::string& sound)
{
    return "DP" + sound.substr(2);
}

std::set<std::string> lumpNamesUsed()
{
    std::set<std::string> names;
    for (const char* sound : kSoundLumps) {
        names.insert(sound);
        names.insert(speakerLumpName(sound));
    }
    return names;
}

// An entry that holds the lump at place byte for byte (an empty one for an empty place).
DemoEntry copiedEntry(std::string name, LumpPlace place)
{
    DemoEntry entry;
    entry.name = std::move(name);
    entry.source = place;
    entry.bytes = place.size;
    return entry;
}

// The entry of a sound lump: resampled when it is a digital sound at another rate than
// the game's and keep_rate is off, else the lump as it is.
DemoEntry soundEntry(const IwadBytes& iwad, const std::string& name, LumpPlace place,
                     bool keep_rate)
{
    DemoEntry entry = copiedEntry(name, place);
    std::string header(kSoundHeaderBytes, '\0');
    if (place.size >= kSoundHeaderBytes)
        iwad.read(place.offset, header.size(), header.data());
    const std::optional<SoundHeader> sound = decodeSoundHeader(header, place.size);
    if (!sound)
        return entry;
    entry.sound = *sound;
    if (keep_rate || sound->rate_hz == kDoomRateHz)
        return entry;
    entry.resampled = true;
    entry.bytes = kSoundHeaderBytes + resampledCount(sound->samples, sound->rate_hz);
    return entry;
}

// How an entry came by its size, for the line that refuses a file too large.
std::string howMade(const DemoEntry& entry)
{
    if (entry.resampled)
        return "resampled from " + std::to_string(entry.sound.rate_hz) + " Hz to "
               + std::to_string(kDoomRateHz) + " Hz";
    if (entry.sound.rate_hz != 0)
        return "a sound at " + std::to_string(entry.sound.rate_hz) + " Hz kept at that rate";
    return "copied byte for byte";
}

} // namespace

DemoPlan planDemoWad(const IwadBytes& iwad, bool keep_rate)
{
    const std::map<std::string, LumpPlace> lumps = readIwadDirectory(iwad, lumpNamesUsed());
    DemoPlan plan;
    int fillers = 0;
    // FILL001 and on: at most 14 + 35 + 107 of them, so three digits do.
    auto addFiller = [&] {
        std::string number = std::to_string(++fillers);
        plan.entries.push_back(
            copiedEntry("FILL" + std::string(3 - number.size(), '0') + number, {}));
    };
    plan.entries.push_back(copiedEntry(kAnchorName, {}));
    for (int i = 0; i < kEntriesBeforeFirstPair; ++i)
        addFiller();
    for (int number = 1; number <= kSoundCount; ++number) {
        if (number == kLastSoundBeforeGap + 1)
            for (int i = 0; i < kGapEntries; ++i)
                addFiller();
        const std::string sound = kSoundLumps[number - 1];
        const std::string speaker = speakerLumpName(sound);
        if (const auto found = lumps.find(speaker); found != lumps.end()) {
            plan.entries.push_back(copiedEntry(speaker, found->second));
            ++plan.speaker_lumps;
        } else {
            addFiller();
        }
        const auto found = lumps.find(sound);
        if (found == lumps.end())
            throw DemoFailure(iwad.name() + " has no lump " + sound);
        plan.entries.push_back(soundEntry(iwad, sound, found->second, keep_rate));
        if (plan.entries.back().resampled)
            ++plan.resampled;
    }

    std::uint64_t lump_bytes = 0;
    for (const DemoEntry& entry : plan.entries)
        lump_bytes += entry.bytes;
    plan.total_bytes = kWadHeaderBytes + lump_bytes + plan.entries.size() * kWadEntryBytes;
    if (plan.total_bytes > kLargestDemoWadBytes) {
        // The largest entry is the one to blame, most often a sound at a rate far below
        // the game's, which resampling makes many times longer.
        const DemoEntry& largest = *std::max_element(plan.entries.begin(), plan.entries.end(),
                                                     [](const DemoEntry& a, const DemoEntry& b) {
                                                         return a.bytes < b.bytes;
                                                     });
        throw DemoFailure("the file would take " + std::to_string(plan.total_bytes)
                          + " bytes, over the " + std::to_string(kLargestDemoWadBytes)
                          + " klaxmoor can place exactly: lump " + largest.name + ", "
                          + howMade(largest) + ", takes " + std::to_string(largest.bytes));
    }
    return plan;
}

std::string buildDemoWad(const IwadBytes& iwad, const DemoPlan& plan)
{
    std::string wad = kOutputIdentification;
    wad.reserve(static_cast<std::size_t>(plan.total_bytes));
    encodeWadField(wad, plan.entries.size());
    encodeWadField(wad, plan.total_bytes - plan.entries.size() * kWadEntryBytes);
    std::string directory;
    for (const DemoEntry& entry : plan.entries) {
        encodeWadField(directory, wad.size());
        encodeWadField(directory, entry.bytes);
        std::string name = entry.name;
        name.resize(kWadNameBytes, '\0');
        directory += name;
        if (entry.resampled) {
            appendResampledSound(iwad, entry.source.offset + kSoundHeaderBytes, entry.sound, wad);
        } else {
            const std::size_t at = wad.size();
            wad.resize(at + entry.source.size);
            iwad.read(entry.source.offset, entry.source.size, wad.data() + at);
        }
    }
    wad += directory;
    return wad;
}
