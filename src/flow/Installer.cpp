// The main flow of a run: checks, questions, stages and the exit code they lead to.
#include "flow/Installer.h"

#include "branding/BuildSettings.h"
#include "flow/Console.h"
#include "flow/FindingText.h"
#include "flow/SignalGuard.h"
#include "host/Commands.h"
#include "host/EntryStamps.h"
#include "host/PackageDir.h"
#include "host/SystemPaths.h"
#include "host/Translation.h"
#include "payload/EntryName.h"
#include "record/InstallRecord.h"
#include "record/RecordSummary.h"
#include "run/PackageIdentity.h"
#include "run/RunIdentity.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include <ctime>
#include <string>
#include <unistd.h>

Installer* volatile CurrentInstaller = nullptr;

namespace
{

constexpr const wchar_t* AbortedText = wxTRANSLATE(L"Installation abgebrochen");

// The directory whose free space stands for dir: dir, or its nearest existing parent.
wxString ExistingDirFor(const wxString& dir)
{
    wxFileName name;
    name.AssignDir(dir);
    while (name.GetDirCount() > 1 && !name.DirExists())
    {
        name.RemoveLastDir();
    }
    return name.GetPath(wxPATH_GET_VOLUME);
}

std::string Utf8(const wxString& text)
{
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// path as the file system spells it; empty when it cannot.
std::string Bytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

// path as the operator's locale can show it; empty when it cannot.
wxString InLocaleEncoding(const wxString& path)
{
    const wxCharBuffer bytes = path.mb_str(wxConvLibc);
    return bytes.data() ? wxString(bytes, wxConvLibc) : wxString();
}

// How to have the kernel trust certificate, as the operator types it.
wxString EnrolHint(const wxString& certificate)
{
    return wxString::Format(TranslatedFormat(EnrolHintText), ShellQuoted(certificate));
}

// Why the driver does not run after its first start, in the operator's words.
wxString NotRunningCause(const DriverStart& start)
{
    switch (start.Cause)
    {
    case StartCause::SignatureRejected:
        return _(L"Der Kernel lässt nur signierte Module zu und hat das unsignierte Treibermodul "
                 "abgelehnt. Geben Sie mit --signing-key und --signing-cert einen Schlüssel an, "
                 "dem der Kernel vertraut.");
    case StartCause::KeyNotEnrolled:
        return _(L"Der Kernel vertraut dem Schlüssel nicht, mit dem das Treibermodul signiert "
                 "ist.") +
               " " + EnrolHint(start.Certificate);
    case StartCause::WrongKernel:
        return _(L"Das Treibermodul wurde für einen anderen Kernel gebaut als den laufenden.");
    case StartCause::StartFailed:
        if (start.LastLine.empty())
        {
            return wxString::Format(TranslatedFormat(L"Das Startskript endete mit Status %d."),
                                    start.Status);
        }
        return wxString::Format(TranslatedFormat(L"Das Startskript meldet: %s"), start.LastLine);
    case StartCause::None:
        break;
    }
    return wxString();
}

// Every path an uninstall may change: what the installation's record names, the installation
// directory and the fixed places of the start-up registration, device access and settings.
std::vector<std::string> PathsUninstallMayChange(const std::optional<RecordFile>& record,
                                                 const std::string& installDir)
{
    std::vector<std::string> paths = {installDir,    SettingsFilePath, InittabPath,
                                      UdevRulesPath, SystemdUnitPath,  InitDScriptPath,
                                      RcDScriptPath};
    paths.insert(paths.end(), std::begin(RcLinksRemoved), std::end(RcLinksRemoved));
    if (record)
    {
        for (const ChangeNote& change : record->changes)
        {
            paths.push_back(change.path);
            paths.push_back(change.backup);
        }
    }
    return paths;
}

} // namespace

Installer::Installer(RunFlags flags, RunLocking locking)
    : RunState(NotStarted), ComponentMask(0), PlatformSupported(0), PlatformFlags(0), Flags(flags)
{
    const wxDateTime startTime = wxDateTime::Now();
    TakeLock(locking);
    Facts.runId     = NewRunId();
    Facts.startedAt = startTime.GetTicks();
    InitOemInfo();
    OpenLog(startTime);
    AttachLibraryDiagnostics(&SetupLog);
}

Installer::~Installer()
{
    AttachLibraryDiagnostics(nullptr); // the lock drops, the log closes itself
}

// A run that is not root changes nothing (it ends at the root check, or only verifies), so it
// takes no lock; nor could it, in root's own directory.
void Installer::TakeLock(RunLocking locking)
{
    if (locking == RunLocking::None || geteuid() != 0)
    {
        return;
    }
    const std::string path = InstallationLockPath();
    if (!path.empty())
    {
        Lock = std::make_unique<RunLock>(path, true);
    }
}

// A run locked out only tells so in the log, in one line instead of its start line.
void Installer::OpenLog(const wxDateTime& startTime)
{
    if (SetupLog.Open(MakeLogPath()) && !LockedOut())
    {
        WriteStartLine(SetupLog, startTime);
    }
}

bool Installer::LockedOut() const
{
    return Lock && Lock->State() == LockState::Busy;
}

int Installer::ShowBusy()
{
    Facts.mode = (Flags & Verify) ? "verify" : (Flags & Install) ? "install" : "uninstall";
    if (Flags & Verify)
    {
        Facts.verification = Verification{}; // the report says busy: nothing checked
    }
    const long other = static_cast<long>(Lock->Holder());
    WriteLogLine(SetupLog, "another run (process %ld) is working on the installation; nothing done",
                 other);
    Say(wxString::Format(TranslatedFormat(L"Ein anderer Lauf (Prozess %ld) arbeitet gerade an der "
                                          "Installation; es wurde nichts geändert."),
                         other));
    return UnlessAbandoned(ExitBusy);
}

bool Installer::OnCopyProgress(const wxString&, int, int)
{
    return true;
}

bool Installer::CopyInterrupted() const
{
    return RunState == Interrupted;
}

void Installer::ShowMessage(const wxString&, const wxString&) {}

void Installer::ShowKernelOutcome(const KernelOutcome& outcome)
{
    Facts.kernels.push_back(outcome);
    Say(KernelOutcomeText(outcome, SetupLog.Path()));
}

void Installer::SetGivenOptions(const wxArrayString& options)
{
    GivenOptions = options;
}

void Installer::SetSigningKey(const SigningKey& key)
{
    GivenKey = key;
}

wxString PackageVersion()
{
    // Packages name no version of their own yet: the driver goes by the installer's release.
    return wxString(SETUP_VERSION_TEXT).Trim(false).BeforeFirst('-');
}

RecordHeader Installer::MakeRecordHeader() const
{
    RecordHeader header;
    header.version = Utf8(wxString(SETUP_VERSION_TEXT).Trim(false));
    header.title   = Utf8(ExpandPlaceholders("<OEMPRODUCT>"));
    header.kernel  = Utf8(KernelRelease);
    header.machine = Utf8(Machine);
    for (const wxString& option : GivenOptions)
    {
        header.options.push_back(Utf8(option));
    }
    header.started    = std::time(nullptr);
    header.runId      = Facts.runId;
    header.package    = Facts.package;
    header.components = ComponentWords(ComponentMask);
    return header;
}

int Installer::Run(const wxString&)
{
    return ExitOk;
}

void Installer::Say(const wxString& text) const
{
    if (Mode() != Quiet)
    {
        PrintLine(text);
    }
}

bool Installer::AbandonRequested() const
{
    return RunState == Interrupted;
}

// Output before the start is cut short by a signal (it is waited for without SA_RESTART), so a
// step that ends with output has to look whether the run was abandoned meanwhile.
int Installer::UnlessAbandoned(int exitCode) const
{
    return AbandonRequested() ? ExitInterrupted : exitCode;
}

// From here on a signal no longer abandons the run; it only marks it interrupted.
bool Installer::EnterStarted()
{
    SignalBlock noSignalsHere;
    if (AbandonRequested())
    {
        return false;
    }
    RunState = Started;
    SignalGuard::RestartInterruptedCalls(); // the stages' own reads and writes must not fail
    return true;
}

void Installer::ShowTitle() const
{
    if (Mode() != Quiet)
    {
        PrintFormatted(TranslatedFormat(L"%s Installer") + Newline + Newline,
                       ExpandPlaceholders("<OEMPRODUCT>"));
    }
}

int Installer::MainFlow(const wxString& oemInfoDir)
{
    RunState = NotStarted;
    if ((Flags & Install) && !(Flags & Verify))
    {
        IdentifyPackage(); // only reads: a run turned away still names its package
    }
    if (LockedOut())
    {
        return ShowBusy();
    }
    if (Lock && Lock->State() == LockState::Unavailable && geteuid() == 0)
    {
        WriteLogLine(SetupLog, "runs without the installation's lock: %s", Lock->Error());
    }
    if (Flags & Verify)
    {
        return VerifyFlow(oemInfoDir);
    }
    CheckPlatform(oemInfoDir); // findings are in the fields; the result carries nothing
    if (AbandonRequested())
    {
        return ExitInterrupted;
    }
    ShowTitle();
    if (AbandonRequested())
    {
        return ExitInterrupted;
    }
    if (geteuid() != 0)
    {
        Say(_(L"Diese Anwendung erfordert Administratorrechte.\n\nBrechen Sie diese Anwendung ab, "
              "melden Sie sich als Benutzer mit Administratorrechten an, und starten Sie die "
              "Anwendung neu."));
        return UnlessAbandoned(ExitNotRoot);
    }
    return (Flags & Install) ? InstallFlow() : UninstallFlow();
}

int Installer::InstallFlow()
{
    if (const StepEnd end = AskAboutPlatform())
    {
        return *end;
    }
    if (const StepEnd end = ChooseComponents())
    {
        return *end;
    }
    if (const StepEnd end = EndIfNothingNeeded())
    {
        return *end;
    }
    if (const StepEnd end = ConfirmInstallation())
    {
        return *end;
    }
    return RunInstallStages();
}

// --if-needed: an installation that is already what this run would make is left alone, once the
// components are chosen and before the confirmation or any change.
Installer::StepEnd Installer::EndIfNothingNeeded()
{
    if (!(Flags & IfNeeded))
    {
        return {};
    }
    // Whether it is installed is told by the package's data, not by what its manifest says.
    if (Digest && !PayloadMatchesManifest(Digest->Result()))
    {
        return UnlessAbandoned(ExitCopyFailed);
    }
    if (!InstallationUpToDate())
    {
        return UnlessAbandonedStep(); // the verification may have taken a while
    }
    Facts.nothingNeeded = true;
    WriteLogLine(SetupLog, "the installation is up to date (--if-needed); nothing done");
    Say(ExpandPlaceholders(_(L"<OEMPRODUCT> ist bereits installiert; es wurde nichts geändert.")));
    return UnlessAbandoned(ExitOk);
}

Installer::StepEnd Installer::UnlessAbandonedStep() const
{
    if (AbandonRequested())
    {
        return ExitInterrupted;
    }
    return {};
}

// Only a failed platform check asks, and only an interactive run; the others need -f to go on.
Installer::StepEnd Installer::AskAboutPlatform()
{
    if (PlatformSupported & 1)
    {
        return {};
    }
    if (Mode() != Interactive)
    {
        if (Flags & Force)
        {
            return {};
        }
        Say(_(AbortedText));
        return UnlessAbandoned(ExitPlatformRefused);
    }
    PrintLine(_(L"Der CAPI Treiber kann auf diesem System nicht installiert werden.\n"));
    PrintLine(
        wxString::Format(TranslatedFormat(L"Genauere Informationen finden Sie in der Datei %s.\n"),
                         InLocaleEncoding(SetupLog.Path())));
    return EndUnlessYes(Ask(_(L"Wollen Sie mit der Installation dennoch fortfahren?")),
                        ExitPlatformRefused);
}

// The GUI tools only ever come with -g, which an interactive run does not consult.
Installer::StepEnd Installer::ChooseComponents()
{
    if (Mode() != Interactive)
    {
        if (!(Flags & Gui))
        {
            ComponentMask &= ~GuiTools;
        }
        if (!(Flags & Console))
        {
            ComponentMask &= ~ConsoleTools;
        }
        return {};
    }
    ComponentMask &= ~GuiTools;
    const Answer consoleTools = Ask(_(L"Konsolentools installieren?"));
    if (consoleTools == Answer::Abandoned)
    {
        return ExitInterrupted;
    }
    if (consoleTools == Answer::No)
    {
        ComponentMask &= ~ConsoleTools;
    }
    return {};
}

Installer::StepEnd Installer::ConfirmInstallation()
{
    if (Mode() != Interactive)
    {
        return {};
    }
    if (!ShowSpaceReport())
    {
        return ExitInterrupted;
    }
    return EndUnlessYes(Ask(_(L"Soll die Installation durchgeführt werden")), ExitDeclined);
}

int Installer::RunInstallStages()
{
    if (!EnterStarted())
    {
        return ExitInterrupted;
    }
    // Before anything is removed: a re-install that puts drifted files right changes the system
    // even where it leaves what the earlier record expected.
    Facts.earlierDrifted = EarlierInstallationDrifted();
    // Read before anything is removed: the earlier installation's record tells its own files.
    InstallRecord record(Bytes(InstallDir + RecordFileName), SetupLog);
    record.Begin(MakeRecordHeader());
    Facts.previousFold = record.PreviousFold(); // for the report
    if (record.FoundPrevious())
    {
        EarlierDkms      = DkmsRecorded(record.PreviousFold());
        RecordedFileDirs  = FileDirsRecorded(record.PreviousFold());
    }
    Facts.recordKept   = true;
    Record             = &record;
    ActiveNotes        = &record;
    const int exitCode = InstallStages();
    Facts.changesNoted = record.NotedAnyChange();
    record.End(exitCode);
    ActiveNotes = nullptr;
    Record      = nullptr;
    return exitCode;
}

int Installer::InstallStages()
{
    Say(_(L"System wird für die Installation vorbereitet..."));
    if (!PreInstall())
    {
        return ExitPreInstallFailed;
    }
    Say(_(L"Dateien werden kopiert..."));
    if (!UICopyFiles())
    {
        Say(_(L"Installation abgebrochen. Dateien und Einstellungen werden entfernt"));
        Uninstall();            // the roll-back reports nothing of its own
        RemoveInstallDir();     // and must not stop half-way
        RemoveCreatedEntries(); // what the run made outside the installation directory too
        return ExitCopyFailed;
    }
    Say(_(L"Nacharbeiten werden durchgeführt..."));
    if (!PostInstall())
    {
        return ExitPostInstallFailed;
    }
    const DriverStart& start = DriverResult.FirstStart;
    if (start.Ran && start.Cause != StartCause::None)
    {
        Say(ExpandPlaceholders(wxString::Format(
            TranslatedFormat(L"<OEMPRODUCT> wurde installiert, aber der Treiber läuft nicht: %s"),
            NotRunningCause(start))));
        return ExitDriverNotStarted;
    }
    WarnOfUnenrolledKey();
    if (ComponentMask & Driver)
    {
        Say(ExpandPlaceholders(_(L"<OEMPRODUCT> wurde vollständig installiert und gestartet")));
    }
    else
    {
        Say(ExpandPlaceholders(_(L"<OEMPRODUCT> wurde ohne Treiber installiert")));
    }
    return ExitOk;
}

// A driver that runs now (one loaded before, a kernel that does not enforce signatures) will not
// load at the next boot under Secure Boot unless its certificate is enrolled.
void Installer::WarnOfUnenrolledKey() const
{
    const ModuleSigning& signing = DriverResult.Signing;
    if (signing.Enrolled != false)
    {
        return;
    }
    Say(wxString::Format(TranslatedFormat(L"Das Zertifikat %s, mit dem das Treibermodul "
                                          "signiert ist, ist nicht registriert: Bei Secure Boot "
                                          "lädt der Kernel den Treiber erst danach."),
                         signing.Key.Certificate) +
        " " + EnrolHint(signing.MokCertificate));
}

Installer::Answer Installer::Ask(const wxString& question)
{
    const bool yes = AskYesNo(question);
    if (AbandonRequested())
    {
        return Answer::Abandoned;
    }
    return yes ? Answer::Yes : Answer::No;
}

// A no ends the run with noExitCode after telling the operator; a signal ends it as interrupted.
Installer::StepEnd Installer::EndUnlessYes(Answer answer, int noExitCode)
{
    if (answer == Answer::Abandoned)
    {
        return ExitInterrupted;
    }
    if (answer == Answer::No)
    {
        PrintLine(_(AbortedText));
        return UnlessAbandoned(noExitCode);
    }
    return {};
}

int Installer::UninstallFlow()
{
    Facts.mode = "uninstall";
    if (!EnterStarted())
    {
        return ExitInterrupted;
    }
    const std::optional<RecordFile> installed = ReadRecord(RecordPath());
    if (installed)
    {
        Facts.package     = SummaryOf(*installed).package;
        EarlierDkms       = DkmsRecorded(FoldRecord(installed->changes));
        RecordedFileDirs  = FileDirsRecorded(FoldRecord(installed->changes));
    }
    const EntryStamps before = StampEntries(PathsUninstallMayChange(installed, Bytes(InstallDir)));
    const bool removed       = Uninstall() && RemoveInstallDir();
    RemoveSettings(); // only here: a roll-back keeps the operator's settings
    Facts.uninstallChanged = AnyEntryChanged(before);
    if (!removed)
    {
        return ExitUninstallFailed;
    }
    Say(ExpandPlaceholders(_(L"<OEMPRODUCT> wurde vollständig von Ihrem System entfernt")));
    return ExitOk;
}

// A verification only reads: no platform check, no root check of its own (the files tell where
// rights are needed), nothing to roll back, so a signal abandons it at once.
int Installer::VerifyFlow(const wxString& oemInfoDir)
{
    Facts.mode = "verify";
    LoadOemInfo(oemInfoDir);
    InstallDir = InstallDirPath;
    ShowTitle();
    const Verification result = CheckInstallation();
    ShowVerification(result);
    if (!result.recordFound)
    {
        return UnlessAbandoned(ExitNoInstallation);
    }
    return UnlessAbandoned(NothingFound(result) ? ExitOk : ExitDiffers);
}

void Installer::ShowVerification(const Verification& result) const
{
    if (Mode() == Quiet)
    {
        return;
    }
    if (!result.recordFound)
    {
        PrintLine(NoRecordText(wxString::FromUTF8(RecordPath())));
        return;
    }
    for (const Finding& finding : result.findings)
    {
        PrintLine(FindingText(finding));
    }
    for (const RecordFinding& finding : result.recordFindings)
    {
        PrintLine(RecordFindingText(finding, wxString::FromUTF8(RecordPath())));
    }
    PrintLine(VerificationSummary(result));
}

// The record an install began or a verification read; any other run reports none, whatever an
// earlier installation left there.
nlohmann::json Installer::Report(int exitCode) const
{
    const std::string recordPath = RecordPath();
    const bool ownRecord         = Facts.recordKept || Facts.verification;
    return ReportDocument(Facts, exitCode, SetupLog.Path(), recordPath,
                          ownRecord ? ReadRecord(recordPath) : std::nullopt);
}

bool Installer::WriteReport(const wxString& path, int exitCode)
{
    return ::WriteReport(path, Report(exitCode), SetupLog);
}

// False when a signal abandoned the run; one during the size walk keeps the report unshown.
bool Installer::ShowSpaceReport()
{
    wxLongLong freeSpace = 0;
    wxGetDiskSpace(ExistingDirFor(InstallDir), nullptr, &freeSpace); // on failure 0 is shown
    const std::int64_t required = PayloadSize();
    if (AbandonRequested())
    {
        return false;
    }
    PrintFormatted(TranslatedFormat(L"Verfügbarer Platz %s, benötigter Platz %s") + Newline +
                       Newline,
                   FormatSize(freeSpace.GetValue()), FormatSize(required));
    return !AbandonRequested();
}
