// The object that carries one run: its findings, its options, its log and its stages.
#pragma once

#include "branding/OemInfo.h"
#include "flow/RunFlags.h"
#include "flow/RunReport.h"
#include "host/Log.h"
#include "integration/IntegrationPlan.h"
#include "integration/PostInstall.h"
#include "payload/CopyFiles.h"
#include "payload/PayloadPlan.h"
#include "removal/PreInstall.h"
#include "run/PackageIdentity.h"
#include "run/RunLock.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>

class InstallRecord;
struct RecordHeader;

// Values of Installer::RunState.
enum RunStateValue
{
    NotStarted  = 0,
    Started     = 1,
    Interrupted = 2,
};

// Whether a run takes the installation's lock: every real run does, a preview's shielded one not.
enum class RunLocking
{
    Exclusive,
    None,
};

class Installer : public CopyProgress, public OperatorMessages
{
public:
    // Takes the installation's lock, unless locking is None, before the log is opened; it is
    // held until the object goes, so the report is written under it too.
    explicit Installer(RunFlags flags, RunLocking locking = RunLocking::Exclusive);

    // Called before each selected payload entry is written; false stops the copy.
    bool OnCopyProgress(const wxString& name, int index, int total) override;
    // True once a signal interrupted the run; the copy asks when its last entries are written.
    bool CopyInterrupted() const override;
    // A message for the operator, used by PostInstall for its failure text.
    void ShowMessage(const wxString& text, const wxString& caption) override;
    // Keeps a kernel's outcome for the report and tells it unless Quiet.
    void ShowKernelOutcome(const KernelOutcome& outcome) override;
    // Closes the log.
    virtual ~Installer();
    // The whole run under the signal guard; returns the exit code.
    virtual int Run(const wxString& oemInfoDir);
    // The options the run was given, as the install record names them.
    void SetGivenOptions(const wxArrayString& options);
    // The key and certificate the run signs the modules it builds with (--signing-key,
    // --signing-cert), by path.
    void SetSigningKey(const SigningKey& key);

    // The report of the run that ended with exitCode (--report).
    nlohmann::json Report(int exitCode) const;
    // Writes the report of the run that ended with exitCode to path; false when it could not.
    bool WriteReport(const wxString& path, int exitCode);

    // Written by the signal handler, read anew by every reader.
    volatile std::sig_atomic_t RunState;

protected:
    int MainFlow(const wxString& oemInfoDir);

    // Output mode of this run.
    OutputMode Mode() const
    {
        return GetOutputMode(Flags);
    }

private:
    // An operator's answer, or the signal that abandoned the question.
    enum class Answer
    {
        Yes,
        No,
        Abandoned,
    };
    // The exit code that ends the run at a step; none when the run goes on.
    using StepEnd = std::optional<int>;

    // The main flow's steps (Installer.cpp).
    int InstallFlow();
    int UninstallFlow();
    int VerifyFlow(const wxString& oemInfoDir);
    void ShowTitle() const;
    void ShowVerification(const Verification& result) const;
    StepEnd AskAboutPlatform();
    StepEnd ChooseComponents();
    StepEnd EndIfNothingNeeded();
    StepEnd UnlessAbandonedStep() const;
    void WarnOfUnenrolledKey() const;
    StepEnd ConfirmInstallation();
    int RunInstallStages();
    int InstallStages();
    RecordHeader MakeRecordHeader() const;
    Answer Ask(const wxString& question);
    StepEnd EndUnlessYes(Answer answer, int noExitCode);
    bool ShowSpaceReport();
    bool AbandonRequested() const;
    int UnlessAbandoned(int exitCode) const;
    bool EnterStarted();
    void Say(const wxString& text) const;
    void OpenLog(const wxDateTime& startTime);
    void TakeLock(RunLocking locking);
    bool LockedOut() const;
    int ShowBusy();

    // The stages, each handing the run's state to its stage folder (Stages.cpp).
    void IdentifyPackage();
    bool InstallationUpToDate();
    bool FromManifest() const;
    bool PayloadMatchesManifest(const std::string& computed);
    // Whether an earlier installation's record exists and the system no longer matches it; checked
    // quietly, since only the report's "changed" asks.
    bool EarlierInstallationDrifted();
    bool CheckPlatform(const wxString& oemInfoDir);
    std::int64_t PayloadSize();
    bool PreInstall();
    bool UICopyFiles();
    bool PostInstall();
    bool Uninstall();
    bool RemoveInstallDir();
    void RemoveCreatedEntries();
    void RemoveSettings();
    Verification CheckInstallation();
    std::string RecordPath() const;
    bool NoteStage(const char* name, bool passed);
    void InitOemInfo();
    void LoadOemInfo(const wxString& dir);
    wxString ExpandPlaceholders(const wxString& text) const;
    PayloadPlan Payload() const;
    IntegrationPlan Integration() const;
    std::vector<std::string> PayloadDirs() const;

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
    wxString Machine;
    wxArrayString GivenOptions;
    RunFacts Facts;             // what the report tells; the flow's output does not depend on it
    SigningKey GivenKey;        // --signing-key and --signing-cert; empty when not given
    DriverOutcome DriverResult; // how PostInstall signed the driver and how its first start went
    std::unique_ptr<RunLock> Lock;
    RecordedDkms EarlierDkms;       // of the installation found, read before anything is removed
    wxArrayString KeptDkmsVersions; // of EarlierDkms, kept by the removal for the other kernels
    std::unique_ptr<PayloadDigest> Digest; // of data.zip, where a manifest names one
    bool PayloadChecked = false;           // data.zip's digest compared with the manifest's already
    std::vector<std::string> RecordedFileDirs; // where the installation found has files
    InstallRecord* Record = nullptr;           // this run's record while the install stages run

    Installer(const Installer&)            = delete;
    Installer& operator=(const Installer&) = delete;
};

// The installer whose Run is active; the signal handler reaches it through this.
extern Installer* volatile CurrentInstaller;

// The version of the package's driver, as DKMS registers its sources.
wxString PackageVersion();
