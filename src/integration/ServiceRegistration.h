// Registers the driver as a start-up service by the first mechanism that works, then starts it.
#pragma once

#include "host/Log.h"

#include <wx/string.h>

// Systemd unit, else an init script registered by insserv, update-rc.d, rc links or an inittab
// entry; then one start of the driver in installDir. Without any mechanism nothing is registered
// or started.
void ServiceRegistration(const wxString& installDir, Log& log);
