// Registers the driver as a start-up service by the first mechanism that works, then starts it.
#pragma once

#include "host/Commands.h"
#include "host/Log.h"

#include <wx/string.h>

// Systemd unit, else an init script registered by insserv, update-rc.d, rc links or an inittab
// entry; then one start of the driver in installDir (systemctl start where systemd runs and the
// unit is enabled, else the start script), whose status and output go to firstStart (with the
// unit's last journal lines when systemctl failed).
// Without any mechanism that could be written nothing is registered or started, and the result
// is false.
bool ServiceRegistration(const wxString& installDir, CommandRun& firstStart, Log& log);
