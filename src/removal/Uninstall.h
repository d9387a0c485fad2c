// Takes the whole installation off the system: integration first, then the files.
#pragma once

#include "host/Log.h"
#include "removal/PreInstall.h"

#include <wx/string.h>

// Removes the installed branding file, then everything RemovePreviousInstallation removes.
// False, and logged, when something dkms made for the installation is left.
bool Uninstall(const wxString& installDir, const RecordedDkms& dkms, Log& log);

// Removes installDir with everything below it; false when installDir is still there.
bool RemoveInstallDir(const wxString& installDir, Log& log);

// Removes the package's settings file, which the installer never writes: an uninstall takes it
// along, a roll-back of a failed update keeps it.
void RemoveSettingsFile();
