// Integrates the copied files into the system: scripts, links, udev, driver build, start-up.
#pragma once

#include "host/Log.h"
#include "integration/DriverBuild.h"
#include "integration/IntegrationPlan.h"
#include "integration/KernelBuilds.h"

#include <wx/string.h>

// Where the stage's failure text and the driver's outcome per kernel reach the operator.
class OperatorMessages
{
public:
    virtual void ShowMessage(const wxString& text, const wxString& caption) = 0;
    // Once per kernel the driver was built for, or not.
    virtual void ShowKernelOutcome(const KernelOutcome& outcome) = 0;

protected:
    ~OperatorMessages() = default;
};

// Copies the installer's own files, writes the start script, moves and links the CAPI files,
// links the tools, writes the udev rules and, when plan asks for it, builds, registers and
// starts the driver, telling in driver how its modules were signed and how its first start went.
// False when the uninstaller copy, the start script, the driver build, its signing or its
// registration failed; then the operator is told through messages where the log is.
bool PostInstall(const IntegrationPlan& plan, OperatorMessages& messages, DriverOutcome& driver,
                 Log& log);
