// Builds the kernel driver in the installation's build directory with the system's make.
#pragma once

#include "host/Log.h"
#include "integration/DriverStart.h"
#include "integration/IntegrationPlan.h"
#include "integration/KernelUpdates.h"
#include "integration/Scripts.h"

#include <wx/string.h>

// The Makefile template for a kernel release: the 2.4 one only for a whole match of "2.4.*", the
// kbuild one with SUBDIRS= for the other series the installer knows, with M= for any other.
ScriptTemplate MakefileTemplateFor(const wxString& kernelRelease);

// Writes the Makefile, builds the driver and, after a successful build on a supported platform,
// has it follow kernel updates the way updates says, registers and starts it; firstStart tells
// how that start went (Ran stays false without one). True only when earlier was true and the
// Makefile, the module directory, entering the build directory, make, following the updates and,
// where it is due, the registration all succeeded: a start that failed does not make it false.
bool DriverBuild(const IntegrationPlan& plan, KernelUpdates updates, bool earlier,
                 DriverStart& firstStart, Log& log);
