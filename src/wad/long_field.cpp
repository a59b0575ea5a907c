#include "wad/long_field.h"

#include "services/console.h"
#include "services/numbers.h"
#include "services/program_end.h"

namespace {

constexpr std::size_t kFieldBytes = 4;

// The sum of the weights of one byte's set bits, 2^(8k) times the byte, k its place.
float byteWeight(unsigned byte, int place)
{
    const float scale = static_cast<float>(1u << (8 * place));
    float weights[8] = {};
    unsigned remainder = byte;
    int bit = 0;
    for (unsigned v = 128; v >= 1 && remainder > 0; v /= 2, ++bit) {
        if (remainder >= v) {
            remainder -= v;
            weights[bit] = static_cast<float>(v) * scale;
        }
    }
    // Smallest weight first; every partial sum is a whole number below 2^32 with at most
    // eight significant bits, so a real holds it exactly.
    float sum = 0;
    for (int i = 7; i >= 0; --i)
        sum += weights[i];
    return sum;
}

} // namespace

float decodeLongField(std::string_view field)
{
    if (field.size() != kFieldBytes) {
        // The end of the data file cut the field short.
        printLine("Invalid Long Integer length!");
        haltProgram("decodeLongField");
    }
    // Bit by bit, the same real as one rounding of the unsigned field, halves to even.
    float partial[kFieldBytes];
    for (int place = 3; place >= 0; --place)
        partial[place] = byteWeight(static_cast<unsigned char>(field[place]), place);
    Working total = 0;
    for (float sum : partial)
        total += sum;
    return toReal(total);
}
