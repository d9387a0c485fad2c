// What tells one run from another: a random id and the host it ran on.
#include "run/RunIdentity.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <sys/random.h>
#include <unistd.h>

namespace
{

void FillRandom(std::uint8_t* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count)
    {
        const ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got <= 0)
        {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled < count) // a kernel without getrandom: still an id that differs from run to run
    {
        std::random_device device;
        for (; filled < count; ++filled)
        {
            bytes[filled] = static_cast<std::uint8_t>(device());
        }
    }
}

} // namespace

std::string NewRunId()
{
    std::uint8_t bytes[16];
    FillRandom(bytes, sizeof bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string HostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
    {
        return std::string();
    }
    return name;
}
