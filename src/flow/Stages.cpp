// The Installer's stages: each hands the run's state to its stage folder and the result back.
#include "flow/Installer.h"

#include "branding/Placeholders.h"
#include "checks/PlatformChecks.h"
#include "host/Files.h"
#include "host/InstallRecord.h"
#include "host/PackageDir.h"
#include "host/PackageIdentity.h"
#include "host/SystemPaths.h"
#include "host/Translation.h"
#include "payload/EntryName.h"
#include "payload/PayloadSize.h"
#include "removal/PreInstall.h"
#include "removal/Uninstall.h"
#include "verify/Verification.h"

#include <wx/filefn.h>

namespace
{

// The payload's platform bit of a processor family; 0 for none the driver runs on.
std::uint32_t PlatformBitOf(Processor family)
{
    // With no default label, a compiler that checks switches over enums can point out a family
    // added later without a bit here.
    switch (family)
    {
    case Processor::X86:
        return X86;
    case Processor::X86_64:
        return X86_64;
    case Processor::Unsupported:
        break;
    }
    return 0;
}

// The payload's platform bit of a GTK generation; 0 for none.
std::uint32_t PlatformBitOf(GtkGeneration gtk)
{
    switch (gtk)
    {
    case GtkGeneration::Gtk20:
        return Gtk20;
    case GtkGeneration::Gtk12:
        return Gtk12;
    case GtkGeneration::None:
        break;
    }
    return 0;
}

// What the report tells of the signing: never anything of the key itself.
nlohmann::json SigningFacts(const ModuleSigning& signing)
{
    const auto text = [](const wxString& value)
    { return value.empty() ? nlohmann::json(nullptr) : nlohmann::json(value.utf8_string()); };
    const nlohmann::json enrolled =
        signing.Enrolled ? nlohmann::json(*signing.Enrolled) : nlohmann::json(nullptr);
    const std::string source = KeySourceWord(signing.Source);
    return {
        {"enforced",    signing.Enforcement.Enforced()                                   },
        {"key_source",  source.empty() ? nlohmann::json(nullptr) : nlohmann::json(source)},
        {"certificate", text(signing.Key.Certificate)                                    },
        {"subject",     text(signing.Identity.Subject)                                   },
        {"sha256",      text(signing.Identity.Fingerprint)                               },
        {"enrolled",    enrolled                                                         },
        {"signed",      signing.Signed                                                   },
    };
}

} // namespace

// A manifest's digest is checked against the payload's bytes, computed from here on beside the
// run's questions and stages.
void Installer::IdentifyPackage()
{
    const std::string packageDir(GetPackageDir().fn_str());
    Facts.package = ToJson(ReadPackageIdentity(packageDir));
    if (FromManifest())
    {
        Digest = std::make_unique<PayloadDigest>(packageDir);
    }
}

// The record's last run ended 0 with this package, these components, this kernel and machine,
// and its installation is still as the record says.
bool Installer::InstallationUpToDate()
{
    const std::optional<RecordFile> record = ReadRecord(RecordPath());
    if (!record || !record->end || !FieldIs(*record->end, "exit", ExitOk))
    {
        return false;
    }
    const nlohmann::json& header = record->header;
    const bool sameRun           = SamePackage(RecordedPackage(*record), Facts.package) &&
                         FieldIs(header, "components", ComponentWords(ComponentMask)) &&
                         FieldIs(header, "kernel", KernelRelease.utf8_string()) &&
                         FieldIs(header, "machine", Machine.utf8_string());
    return sameRun && NothingFound(VerifyInstallation(RecordPath(), SetupLog));
}

bool Installer::EarlierInstallationDrifted()
{
    if (!EntryExists(RecordPath()))
    {
        return false;
    }
    Log unlogged; // a re-install's log is the same with or without a report
    return !VerifyInstallation(RecordPath(), unlogged).findings.empty(); // entries, not the record
}

bool Installer::CheckPlatform(const wxString& oemInfoDir)
{
    LoadOemInfo(oemInfoDir);
    const PlatformFindings found = ::CheckPlatform(ReadKernelSeries(GetPackageDir()), SetupLog);
    KernelRelease                = found.KernelRelease;
    Machine                      = found.Machine;
    PlatformSupported            = found.KernelUsable ? 1 : 0;
    NoteStage("check-platform", found.KernelUsable);
    ComponentMask = Driver | ConsoleTools | GuiTools;
    if (!found.KernelUsable || found.ProcessorFamily == Processor::Unsupported)
    {
        ComponentMask &= ~Driver; // a processor alone does not make PlatformSupported 0
        Facts.driverRefusal = found.DriverRefusal;
    }
    PlatformFlags = PlatformBitOf(found.ProcessorFamily) | PlatformBitOf(found.Gtk);
    InstallDir    = InstallDirPath;
    TargetDirs    = MakeTargetDirs(InstallDir);
    return true;
}

std::int64_t Installer::PayloadSize()
{
    return ::PayloadSize(Payload());
}

// Every directory the payload writes to: this run's and, through the record, those of the
// installation found (its working directory among them).
std::vector<std::string> Installer::PayloadDirs() const
{
    std::vector<std::string> dirs = RecordedFileDirs;
    for (const wxString& dir : TargetDirs)
    {
        const wxCharBuffer bytes = dir.fn_str();
        if (bytes.data())
        {
            dirs.push_back(bytes.data());
        }
    }
    return dirs;
}

bool Installer::PreInstall()
{
    RemoveStaleTemporaries(PayloadDirs(), SetupLog); // of a copy killed before
    return NoteStage("pre-install", RemovePreviousInstallation(InstallDir, EarlierDkms, SetupLog));
}

bool Installer::FromManifest() const
{
    return Facts.package.is_object() && Facts.package.value("source", "") == "manifest";
}

// A payload whose bytes are not those the manifest names is a damaged package: the run says so
// with both digests. From here on the report names the computed digest.
bool Installer::PayloadMatchesManifest(const std::string& computed)
{
    PayloadChecked                   = true;
    const std::string manifestDigest = Facts.package.value("data_sha256", "");
    Facts.package["data_sha256"]     = computed.empty() ? nlohmann::json(nullptr) : nlohmann::json(computed);
    if (computed == manifestDigest)
    {
        return true;
    }
    WriteLogLine(SetupLog, "data.zip's SHA-256 %s is not the manifest's %s", computed,
                 manifestDigest);
    Say(wxString::Format(TranslatedFormat(L"Die Prüfsumme von data.zip (%s) ist nicht die im "
                                          "Manifest genannte (%s): das Paket ist beschädigt."),
                         computed, manifestDigest));
    return false;
}

bool Installer::UICopyFiles()
{
    const bool copied = CopyPayload(Payload(), *this, SetupLog);
    const bool intact = !Digest || PayloadChecked || PayloadMatchesManifest(Digest->Result());
    if (!copied && RunState == Interrupted)
    {
        Facts.stages.push_back({"copy", "interrupted"});
        return false;
    }
    return NoteStage("copy", copied && intact);
}

bool Installer::PostInstall()
{
    const bool done          = ::PostInstall(Integration(), *this, DriverResult, SetupLog);
    const DriverStart& start = DriverResult.FirstStart;
    if (start.Ran)
    {
        Facts.driverStarted = start.Cause == StartCause::None;
        Facts.startFailure  = StartCauseWord(start.Cause);
    }
    if (ComponentMask & Driver)
    {
        Facts.signing = SigningFacts(DriverResult.Signing);
    }
    return NoteStage("post-install", done);
}

bool Installer::Uninstall()
{
    if (Facts.mode == "uninstall")
    {
        Facts.installationFound = wxDirExists(InstallDir);
    }
    RemoveStaleTemporaries(PayloadDirs(), SetupLog); // of this copy's, or of one killed before
    return NoteStage("uninstall", ::Uninstall(InstallDir, EarlierDkms, SetupLog));
}

bool Installer::RemoveInstallDir()
{
    return NoteStage("remove-install-dir", ::RemoveInstallDir(InstallDir, SetupLog));
}

Verification Installer::CheckInstallation()
{
    const Verification result = VerifyInstallation(RecordPath(), SetupLog);
    const char* outcome       = !result.recordFound    ? "no-record"
                                : NothingFound(result) ? "ok"
                                                       : "differs";
    Facts.stages.push_back({"verify", outcome});
    Facts.verification = result;
    return result;
}

std::string Installer::RecordPath() const
{
    // Joined without a separator, so one of the two parts has to bring the slash.
    return std::string((InstallDir + RecordFileName).fn_str());
}

// Keeps a stage's outcome for the report and hands it on.
bool Installer::NoteStage(const char* name, bool passed)
{
    Facts.stages.push_back({name, passed ? "ok" : "failed"});
    return passed;
}

void Installer::RemoveCreatedEntries()
{
    RemoveEntriesThisRunCreated(SetupLog);
}

void Installer::RemoveSettings()
{
    RemoveSettingsFile();
}

void Installer::InitOemInfo()
{
    // Assigns Placeholders as a whole, so it belongs before LoadOemInfo, which hands the same
    // object to LoadProductTitle.
    Placeholders = MakeOemInfo(PackagePath(OemInfoFileName));
}

void Installer::LoadOemInfo(const wxString& dir)
{
    OemInfoDir = dir;
    LoadProductTitle(Placeholders, PathIn(dir, OemInfoFileName)); // relative when dir is empty
}

wxString Installer::ExpandPlaceholders(const wxString& text) const
{
    return ::ExpandPlaceholders(text, Placeholders);
}

PayloadPlan Installer::Payload() const
{
    // Built afresh on each call from the current members, so a plan made before CheckPlatform
    // would lack its results.
    return {PackagePath(PayloadFileName), ComponentMask, PlatformFlags, TargetDirs};
}

IntegrationPlan Installer::Integration() const
{
    IntegrationPlan plan = {InstallDir,
                            GetPackageDir(),
                            OemInfoDir,
                            KernelRelease,
                            (PlatformFlags & X86_64) != 0,
                            (ComponentMask & Driver) != 0,
                            (PlatformSupported & 1) != 0,
                            PackageVersion(),
                            ReadKernelSeries(GetPackageDir()),
                            GivenKey};
    return plan;
}
