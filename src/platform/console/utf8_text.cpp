/*
 * Sizes and checks multibyte characters; isOneCharacter decodes by the locale that localeIsUtf8
 * sets, so that call comes first.
 */
#include "platform/console/utf8_text.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <cwchar>

bool localeIsUtf8()
{
    std::setlocale(LC_CTYPE, "");
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

std::size_t sequenceLength(unsigned char lead)
{
    // 0xc0 and 0xc1 could only begin overlong forms.
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

bool isOneCharacter(std::string_view bytes)
{
    wchar_t wide = 0;
    std::mbstate_t state{};
    // Invalid or cut-off bytes give huge values and NUL gives 0, so none equals the size.
    return !bytes.empty()
           && std::mbrtowc(&wide, bytes.data(), bytes.size(), &state) == bytes.size();
}
