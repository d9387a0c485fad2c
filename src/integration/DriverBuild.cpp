// Builds the kernel driver in the installation's build directory with the system's make.
#include "integration/DriverBuild.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"
#include "integration/DriverStart.h"
#include "integration/KernelBuilds.h"
#include "integration/KernelUpdates.h"
#include "integration/ServiceRegistration.h"

#include <wx/filefn.h>

#include <fstream>
#include <string>

namespace
{

// Puts the distribution's configuration and version headers into the kernel build tree.
void CopyBootHeaders(const wxString& kernelRelease)
{
    const wxString includeDir = KernelModulesDir + kernelRelease + KernelIncludeTail;
    CopyIfExists(BootAutoconfHeader, includeDir + AutoconfHeaderName);
    CopyIfExists(BootVersionHeader, includeDir + VersionHeaderName);
}

// The first start as it went; the log says why when the driver does not run.
DriverStart JudgedStart(const CommandRun& run, const wxString& certificate, Log& log)
{
    const DriverStart start =
        JudgeFirstStart(run, DriverModuleLoaded(ProcModulesPath), certificate);
    if (start.Cause != StartCause::None)
    {
        WriteLogLine(log, "the driver did not start: %s", StartCauseWord(start.Cause));
    }
    else if (run.Status != 0)
    {
        WriteLogLine(log, "the driver was loaded already; it counts as started");
    }
    return start;
}

// Signs the module the start script loads when a key was chosen; false when that failed.
bool SignAsDue(const IntegrationPlan& plan, ModuleSigning& signing, Log& log)
{
    if (signing.Key.Key.empty())
    {
        return true;
    }
    signing.Signed = SignModule(plan.InstallDir + DriverDirName + DriverModuleFileName,
                                plan.KernelRelease, signing.Key, log);
    return signing.Signed;
}

// Registers and starts the driver; false when no start-up mechanism could take it.
bool RegisterAndStart(const IntegrationPlan& plan, const wxString& certificate,
                      DriverStart& firstStart, Log& log)
{
    CommandRun run;
    if (!ServiceRegistration(plan.InstallDir, run, log))
    {
        return false;
    }
    firstStart = JudgedStart(run, certificate, log);
    return true;
}

// Names the kernel the module in driverDir was built for, which the start script compares with
// the running one. False, and logged, when it cannot be written.
bool NoteDriverRelease(const wxString& driverDir, const wxString& kernelRelease, Log& log)
{
    const wxString path = driverDir + DriverReleaseName;
    if (WriteTextLines(path, wxArrayString(1, &kernelRelease), DataFileMode) != FileWrite::Written)
    {
        WriteLogLine(log, "couldn't write %s", path);
        return false;
    }
    return true;
}

// Runs make in the build directory; after a good build has the driver follow kernel updates,
// registers and starts it, then builds it for the other kernels. False when a step fails,
// registration included; a build for another kernel only tells its outcome.
bool BuildInBuildDir(const IntegrationPlan& plan, KernelUpdates updates, DriverOutcome& outcome,
                     Log& log)
{
    const wxString driverDir = plan.InstallDir + DriverDirName;
    const wxString buildDir  = plan.InstallDir + BuildDirName;
    if (!MakeDir(driverDir))
    {
        WriteLogLine(log, "couldn't mkdir %s", driverDir);
        return false;
    }
    if (!wxSetWorkingDirectory(buildDir))
    {
        WriteLogLine(log, "couldn't cd to %s", buildDir);
        return false;
    }
    const bool kept  = KeepDriverSources(plan, updates, outcome.Signing, log);
    const bool built = RunCommand(MakeCommand, log) == 0; // the runner logs command and output
    // Before the modules are noted: the record keeps the signed module's digest.
    const bool signedAsDue = !built || SignAsDue(plan, outcome.Signing, log);
    for (const BuiltFiles& modules : BuiltModules)
    {
        NoteBuiltFiles(plan.InstallDir + modules.dirName, modules.pattern);
    }
    outcome.Kernels.push_back({plan.KernelRelease,
                               built ? KernelBuild::Built : KernelBuild::BuildFailed,
                               outcome.Signing.Signed});
    LogKernelOutcome(outcome.Kernels.back(), log);
    if (!built)
    {
        DropDriverSources(plan, updates, log);
        return false;
    }
    if (!NoteDriverRelease(driverDir, plan.KernelRelease, log))
    {
        return false;
    }
    const bool following = kept && FollowKernelUpdates(plan, updates, outcome.Signing, log);
    // The certificate the enrolment hint names: the DER form mokutil takes, where there is one.
    const ModuleSigning& signing = outcome.Signing;
    const wxString signer        = !signing.Signed                  ? wxString()
                                   : signing.MokCertificate.empty() ? signing.Key.Certificate
                                                                    : signing.MokCertificate;
    // A driver that no start-up mechanism could take is not installed, whatever the build did.
    const bool registered =
        !plan.RegisterService || RegisterAndStart(plan, signer, outcome.FirstStart, log);
    if (following) // the running kernel's driver is started before the others are built
    {
        const std::vector<KernelOutcome> others =
            BuildForOtherKernels(plan, updates, outcome.Signing, log);
        outcome.Kernels.insert(outcome.Kernels.end(), others.begin(), others.end());
    }
    return registered && following && signedAsDue;
}

} // namespace

ScriptTemplate MakefileTemplateFor(const wxString& kernelRelease)
{
    if (kernelRelease.Matches(Kernel24Releases))
    {
        return Makefile24Template;
    }
    for (const char* series : BuiltInKernelSeries)
    {
        if (kernelRelease.Matches(series))
        {
            return KbuildMakefileTemplate;
        }
    }
    return ModernKbuildMakefileTemplate;
}

bool SignModule(const wxString& module, const wxString& release, const SigningKey& key, Log& log)
{
    const wxString tree     = KernelModulesDir + release;
    const wxString signFile = tree + SignFileTail;
    if (!ExecutableFile(signFile))
    {
        WriteLogLine(log, "no %s: the module %s is not signed", signFile, module);
        return false;
    }
    wxArrayString words;
    for (const wxString& word :
         {signFile, ModuleSignatureHash(tree + KernelConfigTail), key.Key, key.Certificate, module})
    {
        words.Add(word);
    }
    if (RunArguments(words, log).Status != 0) // the runner logs sign-file's own words
    {
        WriteLogLine(log, "couldn't sign %s", module);
        return false;
    }
    return true;
}

wxString ModuleSignatureHash(const wxString& configPath)
{
    std::ifstream config(static_cast<const char*>(configPath.fn_str()));
    const std::string prefix = std::string(ModuleSigHashName) + "=";
    for (std::string line; std::getline(config, line);)
    {
        if (line.compare(0, prefix.size(), prefix) != 0)
        {
            continue;
        }
        wxString hash = wxString::FromUTF8(line.substr(prefix.size()));
        hash.Replace("\"", "");
        if (!hash.empty())
        {
            return hash;
        }
    }
    return DefaultModuleSigHash;
}

bool DriverBuild(const IntegrationPlan& plan, KernelUpdates updates, bool earlier,
                 DriverOutcome& outcome, Log& log)
{
    const wxString startDir = wxGetCwd();
    const wxString makefile = plan.InstallDir + BuildDirName + MakefileName;
    bool result =
        WriteScript(makefile, MakefileTemplateFor(plan.KernelRelease), plan.InstallDir, log) &&
        earlier;
    CopyBootHeaders(plan.KernelRelease);
    outcome.Signing = PrepareSigning(plan.GivenKey, updates == KernelUpdates::Dkms,
                                     plan.InstallDir + SigningCertDerName, log);
    result          = BuildInBuildDir(plan, updates, outcome, log) && result;
    if (!wxSetWorkingDirectory(startDir))
    {
        WriteLogLine(log, "couldn't cd to %s", startDir);
    }
    return result;
}
