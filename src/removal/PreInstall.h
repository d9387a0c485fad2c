// Takes an earlier installation off the system before new files are copied.
#pragma once

#include "host/Log.h"
#include "record/RecordFile.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <map>
#include <optional>
#include <string>

#include <vector>

// What an installation's record says of its registration with DKMS.
struct RecordedDkms
{
    std::optional<wxArrayString> trees; // /usr/src/varnox-VERSION; nullopt where there is no record
    std::vector<std::string> made;      // what dkms made: its link to the sources, the modules
};

// What the folded record of an installation names as made by it for DKMS.
RecordedDkms DkmsRecorded(const std::map<std::string, ChangeNote>& fold);

// Stops and unregisters the driver of an installation in installDir, puts the system's own
// CAPI files back from its backup area and removes its build output, links, udev rules, kernel
// hooks and its DKMS registration: the trees dkms names or, without a record, those in /usr/src
// whose dkms.conf is the installation's; where dkms itself is gone, what it made for the module.
// A re-install names the running kernel: the driver built for every other installed kernel (the
// hooks' builds; with a record and dkms, DKMS's modules and their registration) stays, noted
// again in the record, until the new installation has built its own; empty takes off everything.
// Best effort throughout: always true.
bool RemovePreviousInstallation(const wxString& installDir, const RecordedDkms& dkms,
                                const wxString& runningKernel, Log& log);

// The versions of the earlier installation's DKMS registration still there, which a re-install
// keeps for the other kernels' modules.
wxArrayString DkmsVersionsKept(const RecordedDkms& dkms);

// Whether nothing dkms made for the installation is left; each leftover is logged.
bool DkmsLeftoversGone(const RecordedDkms& dkms, Log& log);
