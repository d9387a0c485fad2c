// Takes the whole installation off the system: integration first, then the files.
#include "flow/Installer.h"

bool Installer::Uninstall()
{
    return PreInstall(); // placeholder until the uninstall exists
}

bool Installer::RemoveInstallDir()
{
    return true; // placeholder until the uninstall exists
}
