// Keeps the driver working after kernel updates: DKMS where it is installed, else kernel hooks.
#pragma once

#include "host/Log.h"
#include "integration/IntegrationPlan.h"
#include "integration/Scripts.h"
#include "integration/SigningKey.h"

#include <wx/arrstr.h>
#include <wx/string.h>

enum class KernelUpdates
{
    None,  // the driver is built for the running kernel only, as ever
    Dkms,  // its sources are registered with DKMS, which builds it for every new kernel
    Hooks, // a hook in the kernel's hook directories builds it for every new kernel
};

// What this system offers: DKMS when dkms is in PATH, else hooks when the kernel's postinst.d
// directory exists, else nothing.
KernelUpdates KernelUpdatesHere();

// The start script's module load for the way the driver follows kernel updates; null for
// today's load of the module the installation built.
ScriptTemplate StartLoadLinesFor(KernelUpdates updates);

// The series the driver is built on: the package's, else the installer's own.
wxArrayString DriverSeries(const wxArrayString& packageSeries);

// The kernel series patterns (blank-separated wildcards, "6.* 5.*") as a case pattern
// ("6.*|5.*") and as one extended regular expression for a whole release ("^(6\..*|5\..*)$").
wxString SeriesCasePattern(const wxArrayString& series);
wxString SeriesRegex(const wxArrayString& series);

// Copies the driver's sources out of the build directory, before make adds its output, to where
// the way of updates builds them from, with the kbuild Makefile that takes M=; for DKMS with a
// chosen key other than DKMS's own, the steps that sign its modules with that key. False, and
// logged, when a file cannot be copied or written or a key path is refused.
bool KeepDriverSources(const IntegrationPlan& plan, KernelUpdates updates,
                       const ModuleSigning& signing, Log& log);

// After a good build: registers the kept sources with DKMS (add, build and install for the
// running kernel) or writes the kernel hooks, which sign what they build with the chosen key
// (its paths written in, which must be absolute and on one line). False, and logged, when a step
// failed or a path was refused; a failed DKMS registration is taken back.
bool FollowKernelUpdates(const IntegrationPlan& plan, KernelUpdates updates,
                         const ModuleSigning& signing, Log& log);

// After a failed build: drops the kept sources.
void DropDriverSources(const IntegrationPlan& plan, KernelUpdates updates, Log& log);

// Whether the re-install kept this very version registered with DKMS for the other kernels.
bool DkmsVersionKept(const IntegrationPlan& plan);

// Where the kept sources lie for DKMS, /usr/src/varnox-VERSION, and the command naming them.
wxString DkmsSourceDir(const wxString& version);
wxString DkmsModuleVersion(const wxString& version); // "varnox/VERSION"
