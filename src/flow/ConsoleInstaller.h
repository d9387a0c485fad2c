// The installer as it talks to an operator on the console.
#pragma once

#include "flow/Installer.h"

class ConsoleInstaller : public Installer
{
public:
    explicit ConsoleInstaller(RunFlags flags, RunLocking locking = RunLocking::Exclusive);

    // Prints the progress line unless Quiet; false once the run was interrupted.
    bool OnCopyProgress(const wxString& name, int index, int total) override;
    // Prints the text unless Quiet; the caption is not shown.
    void ShowMessage(const wxString& text, const wxString& caption) override;
    int Run(const wxString& oemInfoDir) override;
};
