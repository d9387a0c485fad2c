// Takes an earlier installation off the system before new files are copied.
#pragma once

#include "host/Log.h"

#include <wx/string.h>

// Stops and unregisters the driver of an installation in installDir, puts the system's own
// CAPI files back from its backup area and removes its build output, links and udev rules.
// Best effort throughout: always true.
bool RemovePreviousInstallation(const wxString& installDir, Log& log);
