// Builds the kernel driver in the installation's build directory with the system's make.
#pragma once

#include "host/Log.h"
#include "integration/DriverStart.h"
#include "integration/IntegrationPlan.h"
#include "integration/KernelBuilds.h"
#include "integration/KernelUpdates.h"
#include "integration/Scripts.h"
#include "integration/SigningKey.h"

#include <wx/string.h>

#include <vector>

// The Makefile template for a kernel release: the 2.4 one only for a whole match of "2.4.*", the
// kbuild one with SUBDIRS= for the other series the installer knows, with M= for any other.
ScriptTemplate MakefileTemplateFor(const wxString& kernelRelease);

// What the driver build found and did besides building: how its modules are signed, how its
// first start went (Ran stays false without one).
struct DriverOutcome
{
    ModuleSigning Signing;
    DriverStart FirstStart;
    std::vector<KernelOutcome> Kernels; // once make ran: the running kernel's first
};

// Writes the Makefile, builds the driver, signs it where the kernel wants it or a key was given
// and, after a successful build on a supported platform, has it follow kernel updates the way
// updates says, registers and starts it, and builds (and signs) it for every other installed
// kernel the same way. True only when earlier was true and the Makefile, the
// module directory, entering the build directory, make, the signing that was due, following the
// updates and, where it is due, the registration all succeeded: a start that failed does not
// make it false.
bool DriverBuild(const IntegrationPlan& plan, KernelUpdates updates, bool earlier,
                 DriverOutcome& outcome, Log& log);

// Signs module, built for kernel release, with that kernel tree's own scripts/sign-file and the
// hash its configuration names (CONFIG_MODULE_SIG_HASH, else sha256); the key reaches sign-file
// by its path alone. False, and logged, when sign-file is missing or fails.
bool SignModule(const wxString& module, const wxString& release, const SigningKey& key, Log& log);

// The hash a kernel configuration file names for module signatures; sha256 when it names none.
wxString ModuleSignatureHash(const wxString& configPath);
