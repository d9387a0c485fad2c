// Writes the selected payload entries into their target directories.
#include "flow/Installer.h"

bool Installer::UICopyFiles()
{
    return true; // placeholder until the payload copy exists
}
