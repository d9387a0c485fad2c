// Takes the whole installation off the system: integration first, then the files.
#pragma once

#include "host/Log.h"

#include <wx/string.h>

// Removes the installed branding file, then everything RemovePreviousInstallation removes.
bool Uninstall(const wxString& installDir, Log& log);

// Removes installDir with everything below it and the settings file; always true.
bool RemoveInstallDir(const wxString& installDir);
