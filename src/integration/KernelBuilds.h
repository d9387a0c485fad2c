// The driver for every installed kernel, not only the running one: where it follows kernel
// updates, an installation builds it for the other kernels too, the way updates would.
#pragma once

#include "host/Log.h"
#include "integration/IntegrationPlan.h"
#include "integration/KernelUpdates.h"
#include "integration/SigningKey.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <vector>

// What became of the driver for one kernel.
enum class KernelBuild
{
    Built,
    BuildTreeMissing, // its headers are not installed
    OutsideSeries,    // the driver is not for this kernel
    BuildFailed,
};

struct KernelOutcome
{
    wxString Release;
    KernelBuild Build;
    bool Signed = false; // the installer signed the module built for it
    bool Kept   = false; // not built anew: the earlier installation's build for it stands
};

// The package that brings the build tree of release, as Debian names it.
wxString HeadersPackageFor(const wxString& release);

// The kernels installed below modulesDir (a directory each, named by its release) other than
// running, sorted by release, each with Built where the driver can be built for it (the outcome
// still to come), else why not. Names that cannot be a release are left out.
std::vector<KernelOutcome> OtherKernels(const wxString& modulesDir, const wxString& running,
                                        const wxArrayString& series);

// Builds the driver for each other kernel the way updates builds it (DKMS installs it, signed as
// SignsForDkms says; the hooks' layout gets its build, signed with signing's key where there is
// one); nothing where the driver follows no updates. A kernel's earlier build (a re-install's)
// makes way only for a new one that was built: where none can be, it stays, and is Kept. Each
// outcome is logged.
std::vector<KernelOutcome> BuildForOtherKernels(const IntegrationPlan& plan, KernelUpdates updates,
                                                const ModuleSigning& signing, Log& log);

// Logs the outcome of one kernel, the running one's included.
void LogKernelOutcome(const KernelOutcome& outcome, Log& log);
