// Takes an earlier installation off the system before new files are copied.
#include "flow/Installer.h"

bool Installer::PreInstall()
{
    return true; // placeholder until the removal of a previous installation exists
}
