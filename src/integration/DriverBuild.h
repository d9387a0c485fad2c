// Builds the kernel driver in the installation's build directory with the system's make.
#pragma once

#include "host/Log.h"
#include "integration/IntegrationPlan.h"
#include "integration/KernelBuilds.h"
#include "integration/KernelUpdates.h"
#include "integration/Scripts.h"

#include <wx/string.h>

#include <vector>

// The Makefile template for a kernel release: the 2.4 one only for a whole match of "2.4.*", the
// kbuild one with SUBDIRS= for the other series the installer knows, with M= for any other.
ScriptTemplate MakefileTemplateFor(const wxString& kernelRelease);

// Writes the Makefile, builds the driver and, after a successful build on a supported platform,
// has it follow kernel updates the way updates says, registers and starts it, and builds it for
// every other installed kernel the same way. True only when earlier was true and the Makefile,
// the module directory, entering the build directory, make, following the updates and, where it
// is due, the registration all succeeded. kernels gets each kernel's outcome, the running
// kernel's first, once make ran.
bool DriverBuild(const IntegrationPlan& plan, KernelUpdates updates, bool earlier,
                 std::vector<KernelOutcome>& kernels, Log& log);
