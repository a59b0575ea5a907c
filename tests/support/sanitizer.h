#pragma once

// Whether this test binary runs under AddressSanitizer, whose shadow memory no small limit
// on the address space leaves room for.
inline bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
    return __has_feature(address_sanitizer);
#else
    return false;
#endif
}
