// Integrates the copied files into the system: scripts, links, udev, driver build, start-up.
#include "flow/Installer.h"

bool Installer::PostInstall()
{
    return true; // placeholder until the post-installation sequence exists
}
