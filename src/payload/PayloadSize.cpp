// The number of bytes the selected payload entries will occupy.
#include "flow/Installer.h"

#include "app/PackageDir.h"
#include "app/SystemPaths.h"
#include "payload/PayloadCopy.h"

std::int64_t Installer::PayloadSize()
{
    return SelectedPayloadSize(PackagePath(PayloadFileName), ComponentMask, PlatformFlags);
}
