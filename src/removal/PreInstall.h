// Takes an earlier installation off the system before new files are copied.
#pragma once

#include "host/InstallRecord.h"
#include "host/Log.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <map>
#include <optional>
#include <string>

// The DKMS source trees (/usr/src/varnox-VERSION) an installation's record names; nullopt where
// there is no record.
using DkmsTrees = std::optional<wxArrayString>;

// The DKMS source trees the folded record of an installation names as made by it.
wxArrayString DkmsTreesRecorded(const std::map<std::string, RecordChange>& fold);

// Stops and unregisters the driver of an installation in installDir, puts the system's own
// CAPI files back from its backup area and removes its build output, links, udev rules, kernel
// hooks and its DKMS registration: the trees dkmsTrees names or, without a record, those in
// /usr/src whose dkms.conf is the installation's. Best effort throughout: always true.
bool RemovePreviousInstallation(const wxString& installDir, const DkmsTrees& dkmsTrees, Log& log);
