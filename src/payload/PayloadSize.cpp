// The number of bytes the selected payload entries will occupy.
#include "flow/Installer.h"

std::int64_t Installer::PayloadSize()
{
    return 0; // placeholder until the payload size exists
}
