// Keeps the driver working after kernel updates: DKMS where it is installed, else kernel hooks.
#include "integration/KernelUpdates.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

namespace
{

// Whether every series pattern may stand unquoted in a script (a case pattern, a regular
// expression in dkms.conf): digits, letters and . _ + ~ - with the wildcards * and ?. A package
// names its own series, so anything else ($(...), a quote, a blank) is refused, and logged.
bool SeriesFitForScripts(const wxArrayString& series, Log& log)
{
    for (const wxString& pattern : series)
    {
        if (pattern.empty() ||
            pattern.find_first_not_of(
                "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._+~-*?") !=
                wxString::npos)
        {
            WriteLogLine(log, "kernel series pattern %s is not fit for a script: refused", pattern);
            return false;
        }
    }
    return true;
}

// Whether a key's or certificate's path may be written into a script that runs later, from
// anywhere: absolute, and on one line (the quoting takes care of every other character).
bool KeyPathFitForScripts(const wxString& path, Log& log)
{
    if (!path.StartsWith("/") || path.Contains("\n"))
    {
        WriteLogLine(log, "signing key or certificate path %s is not fit for a script: refused",
                     path);
        return false;
    }
    return true;
}

bool SigningFitForScripts(const SigningKey& key, Log& log)
{
    return key.Key.empty() ||
           (KeyPathFitForScripts(key.Key, log) && KeyPathFitForScripts(key.Certificate, log));
}

wxString KeptSourcesDir(const IntegrationPlan& plan, KernelUpdates updates)
{
    return updates == KernelUpdates::Dkms ? DkmsSourceDir(plan.PackageVersion)
                                          : plan.InstallDir + KernelsDirName + KernelsSourceName;
}

// The plain files of dir, hidden ones included: what make is given to build from.
wxArrayString FilesIn(const wxString& dir)
{
    wxArrayString files;
    wxDir listing(dir);
    wxString name;
    for (bool more = listing.IsOpened() &&
                     listing.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
         more; more = listing.GetNext(&name))
    {
        files.Add(name);
    }
    return files;
}

bool CopySources(const wxString& buildDir, const wxString& target, Log& log)
{
    bool copied = true;
    for (const wxString& name : FilesIn(buildDir))
    {
        if ("/" + name == MakefileName)
        {
            continue; // the one for M= is written instead
        }
        if (!CopyIfExists(buildDir + "/" + name, target + "/" + name))
        {
            WriteLogLine(log, "couldn't copy %s to %s", name, target);
            copied = false;
        }
    }
    return copied;
}

// dkms.conf in the kept sources and, where the installation signs DKMS's modules, the script its
// steps run for that. False, and logged, when a file cannot be written or a key path is refused.
bool WriteDkmsConf(const IntegrationPlan& plan, const ModuleSigning& signing,
                   const wxString& target, Log& log)
{
    const bool signs = SignsForDkms(signing);
    if (signs && !SigningFitForScripts(signing.Key, log))
    {
        return false;
    }
    Fills fills;
    fills.emplace_back("##MARKER##", DkmsConfMarker);
    fills.emplace_back("##VERSION##", plan.PackageVersion);
    fills.emplace_back("##SERIESREGEX##", SeriesRegex(DriverSeries(plan.KernelSeries)));
    fills.emplace_back("##KEEPUNSIGNED##", signs ? DkmsKeepUnsigned : "");
    fills.emplace_back("##SIGNKEY##", ShellQuoted(signing.Key.Key));
    fills.emplace_back("##SIGNCERT##", ShellQuoted(signing.Key.Certificate));
    const bool script = !signs || WriteFilledScript(target + DkmsSignScriptName,
                                                    DkmsSignScriptTemplate, fills, log);
    return WriteFilledScript(target + DkmsConfName, DkmsConfSigning(signs).data(), fills, log,
                             DataFileMode) &&
           script;
}

// Runs each DKMS step in turn and notes what the installation keeps of it.
bool RegisterWithDkms(const IntegrationPlan& plan, Log& log)
{
    const wxString module = DkmsModuleVersion(plan.PackageVersion);
    const wxString kernel = DkmsKernelOption + plan.KernelRelease;
    const wxString link   = wxString::Format(DkmsSourceLinkPattern, plan.PackageVersion);
    const wxString modules =
        wxString::Format(DkmsModuleDirPattern, plan.KernelRelease) + "/" + DkmsModuleFiles;
    return RunCommandMaking(DkmsAdd + module, link, log) == 0 &&
           RunCommand(DkmsBuild + module + kernel, log) == 0 &&
           RunCommandMaking(DkmsInstall + module + kernel, modules, log) == 0;
}

// The hooks' log made root's anew: its directory (0755) and an empty file (0640), both in the
// record. A link or anything else at either place is replaced, never followed.
bool MakeKernelHookLog(Log& log)
{
    if (!IsRealDirectory(KernelHookLogDir))
    {
        RemoveIfExists(KernelHookLogDir);
        if (!MakeDir(KernelHookLogDir))
        {
            WriteLogLine(log, "couldn't mkdir %s", KernelHookLogDir);
            return false;
        }
    }
    SetMode(KernelHookLogDir, KernelHookLogDirMode);
    if (IsRealDirectory(KernelHookLogPath))
    {
        RemoveTree(KernelHookLogPath, log); // no file replaces a directory by itself
    }
    if (CreateLogFile(KernelHookLogPath, KernelHookLogMode) != FileWrite::Written)
    {
        WriteLogLine(log, "couldn't create %s", KernelHookLogPath);
        return false;
    }
    return true;
}

bool WriteKernelHooks(const IntegrationPlan& plan, const ModuleSigning& signing, Log& log)
{
    const wxArrayString series = DriverSeries(plan.KernelSeries);
    if (!SeriesFitForScripts(series, log) || !SigningFitForScripts(signing.Key, log) ||
        !MakeKernelHookLog(log))
    {
        return false;
    }
    Fills fills;
    fills.emplace_back("##BUILDS##", ShellQuoted(plan.InstallDir + KernelsDirName));
    fills.emplace_back("##HELD##", ShellQuoted(KernelsHeldName));
    fills.emplace_back("##SERIES##", SeriesCasePattern(series));
    fills.emplace_back("##SERIESLIST##", ShellQuoted(wxJoin(series, ' ', '\0')));
    fills.emplace_back("##LOG##", ShellQuoted(KernelHookLogPath));
    fills.emplace_back("##SIGNKEY##", ShellQuoted(signing.Key.Key));
    fills.emplace_back("##SIGNCERT##", ShellQuoted(signing.Key.Certificate));
    fills.emplace_back("##ENFORCED##", signing.Enforcement.Enforced() ? "yes" : "");
    bool written = true;
    for (const char* dir : KernelHookDirs)
    {
        if (!wxDirExists(dir) && !MakeDir(dir)) // Debian makes header_postinst.d only on demand
        {
            WriteLogLine(log, "couldn't mkdir %s", dir);
            written = false;
            continue;
        }
        written =
            WriteFilledScript(wxString(dir) + KernelHookName, KernelHookTemplate, fills, log) &&
            written;
    }
    return written;
}

} // namespace

wxArrayString DriverSeries(const wxArrayString& packageSeries)
{
    if (!packageSeries.empty())
    {
        return packageSeries;
    }
    wxArrayString series;
    for (const char* pattern : BuiltInKernelSeries)
    {
        series.Add(pattern);
    }
    return series;
}

KernelUpdates KernelUpdatesHere()
{
    if (ProgramInPath(DkmsProgram))
    {
        return KernelUpdates::Dkms;
    }
    return wxDirExists(KernelHookDirs[0]) ? KernelUpdates::Hooks : KernelUpdates::None;
}

ScriptTemplate StartLoadLinesFor(KernelUpdates updates)
{
    switch (updates)
    {
    case KernelUpdates::Dkms:
        return DkmsStartLines;
    case KernelUpdates::Hooks:
        return HookStartLines;
    case KernelUpdates::None:
        break;
    }
    return nullptr;
}

wxString SeriesCasePattern(const wxArrayString& series)
{
    return wxJoin(series, '|', '\0');
}

wxString SeriesRegex(const wxArrayString& series)
{
    wxArrayString alternatives;
    for (wxString pattern : series)
    {
        pattern.Replace(".", "\\.");
        pattern.Replace("*", ".*");
        pattern.Replace("?", ".");
        alternatives.Add(pattern);
    }
    return "^(" + wxJoin(alternatives, '|', '\0') + ")$";
}

bool DkmsVersionKept(const IntegrationPlan& plan)
{
    return plan.EarlierDkmsVersions.Index(plan.PackageVersion) != wxNOT_FOUND;
}

wxString DkmsSourceDir(const wxString& version)
{
    return DkmsSourceDirPrefix + version;
}

wxString DkmsModuleVersion(const wxString& version)
{
    return wxString(DkmsModuleName) + "/" + version;
}

bool KeepDriverSources(const IntegrationPlan& plan, KernelUpdates updates,
                       const ModuleSigning& signing, Log& log)
{
    if (updates == KernelUpdates::None)
    {
        return true;
    }
    if (!SeriesFitForScripts(DriverSeries(plan.KernelSeries), log))
    {
        return false;
    }
    if (updates == KernelUpdates::Dkms && !IsDkmsVersion(plan.PackageVersion))
    {
        WriteLogLine(log, "package version %s is no DKMS version: refused", plan.PackageVersion);
        return false;
    }
    const wxString target = KeptSourcesDir(plan, updates);
    if (updates == KernelUpdates::Dkms && EntryExists(target) &&
        !FirstLineIs(target + DkmsConfName, DkmsConfMarker))
    {
        WriteLogLine(log, "left %s: not the installation's DKMS sources", target);
        return false;
    }
    RemoveTree(target, log); // the installation's own, of the same version, left behind
    MakeDirectories(target);
    bool kept =
        CopySources(plan.InstallDir + BuildDirName, target, log) &&
        WriteScript(target + MakefileName, ModernKbuildMakefileTemplate, plan.InstallDir, log);
    if (updates == KernelUpdates::Dkms)
    {
        kept = WriteDkmsConf(plan, signing, target, log) && kept;
    }
    return kept;
}

bool FollowKernelUpdates(const IntegrationPlan& plan, KernelUpdates updates,
                         const ModuleSigning& signing, Log& log)
{
    switch (updates)
    {
    case KernelUpdates::Dkms:
        if (RegisterWithDkms(plan, log))
        {
            return true;
        }
        WriteLogLine(log, "DKMS registration failed; taken back");
        // The same version's modules the re-install kept for the other kernels stay with it.
        RunCommand(DkmsRemove + DkmsModuleVersion(plan.PackageVersion) +
                       (DkmsVersionKept(plan) ? DkmsKernelOption + plan.KernelRelease
                                              : wxString(DkmsAllKernels)),
                   log);
        DropDriverSources(plan, updates, log);
        return false;
    case KernelUpdates::Hooks:
        return WriteKernelHooks(plan, signing, log);
    case KernelUpdates::None:
        break;
    }
    return true;
}

void DropDriverSources(const IntegrationPlan& plan, KernelUpdates updates, Log& log)
{
    // DKMS's modules of that version kept for the other kernels still need their sources.
    if (updates != KernelUpdates::None &&
        !(updates == KernelUpdates::Dkms && DkmsVersionKept(plan)))
    {
        RemoveTree(KeptSourcesDir(plan, updates), log);
    }
}
