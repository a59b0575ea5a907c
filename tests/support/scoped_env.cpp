/*
 * Saves a variable's present value before each change, unset included, and puts the saved values
 * back on destruction.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace {

void apply(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

} // namespace

ScopedEnv::~ScopedEnv()
{
    // Newest first: a name set twice thus ends at its earliest saved value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        apply(it->first, it->second);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value)
{
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
    apply(name, value);
}
