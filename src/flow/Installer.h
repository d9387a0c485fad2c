// The object that carries one run: its findings, its options, its log and its stages.
#pragma once

#include "app/RunFlags.h"
#include "branding/OemInfo.h"
#include "host/Log.h"
#include "integration/IntegrationPlan.h"
#include "integration/PostInstall.h"
#include "payload/CopyFiles.h"
#include "payload/PayloadPlan.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <csignal>
#include <cstdint>

// Values of Installer::RunState.
enum RunStateValue
{
    NotStarted  = 0,
    Started     = 1,
    Interrupted = 2,
};

class Installer : public CopyProgress, public OperatorMessages
{
public:
    explicit Installer(RunFlags flags);

    // Called before each selected payload entry is written; false stops the copy.
    bool OnCopyProgress(const wxString& name, int index, int total) override;
    // A message for the operator, used by PostInstall for its failure text.
    void ShowMessage(const wxString& text, const wxString& caption) override;
    // Closes the log.
    virtual ~Installer();
    // The whole run under the signal guard; returns the exit code.
    virtual int Run(const wxString& oemInfoDir);

    // Stages, in the order the main flow calls them; each hands its inputs to its stage folder.
    bool CheckPlatform(const wxString& oemInfoDir);
    std::int64_t PayloadSize();
    bool PreInstall();
    bool UICopyFiles();
    bool PostInstall();
    bool Uninstall();
    bool RemoveInstallDir();

    // Branding values.
    void InitOemInfo();
    void LoadOemInfo(const wxString& dir);
    // text with every <KEY> replaced by its branding value; unknown keys vanish.
    wxString ExpandPlaceholders(const wxString& text) const;

    // Output mode of this run.
    OutputMode Mode() const
    {
        return GetOutputMode(Flags);
    }

    wxString InstallDir;
    wxString OemInfoDir;
    Log SetupLog;
    std::uint32_t ComponentMask;
    std::uint32_t PlatformSupported;
    std::uint32_t PlatformFlags;
    wxArrayString TargetDirs;
    OemInfo Placeholders;
    RunFlags Flags;
    wxString KernelRelease;
    // Written by the signal handler, read anew by every reader.
    volatile std::sig_atomic_t RunState;

protected:
    int MainFlow(const wxString& oemInfoDir);

private:
    // What the payload and post-installation stages are handed.
    PayloadPlan Payload() const;
    IntegrationPlan Integration() const;

    void OpenLog(const wxDateTime& startTime);
    int InstallFlow();
    int UninstallFlow();
    bool AbandonRequested() const;
    bool EnterStarted();
    void ShowSpaceReport();
    void Say(const wxString& text) const;

    Installer(const Installer&)            = delete;
    Installer& operator=(const Installer&) = delete;
};

// The installer whose Run is active; the signal handler reaches it through this.
extern Installer* volatile CurrentInstaller;
