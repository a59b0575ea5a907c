#include "platform/files/letter_case.h"

#include <vector>

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string inCapitals(std::string_view name)
{
    std::string capitals(name);
    for (char& c : capitals)
        c = upperAscii(c);
    return capitals;
}

std::optional<std::string> findSpelling(const std::string& name,
                                        const std::function<bool(const std::string&)>& found)
{
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lowerAscii(name[i]) != upperAscii(name[i]))
            letters.push_back(i);
    if (letters.size() > kMostSpeltLetters)
        return std::nullopt;
    // The first letter is the highest bit, and a set bit a small letter, which sorts after
    // its capital: counting up goes through the spellings in byte order, from the name in
    // capitals to the name in small letters, so that the one found is the listing's.
    std::string spelling = name;
    const std::size_t count = letters.size();
    for (unsigned long smalls_mask = 0; smalls_mask < (1UL << count); ++smalls_mask) {
        for (std::size_t k = 0; k < count; ++k) {
            const char letter = name[letters[k]];
            const bool small = (smalls_mask >> (count - 1 - k) & 1) != 0;
            spelling[letters[k]] = small ? lowerAscii(letter) : upperAscii(letter);
        }
        if (found(spelling))
            return spelling;
    }
    return std::nullopt;
}
