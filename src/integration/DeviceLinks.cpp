// Copies into the installation, CAPI headers and library links with their backups, tool links
// and the udev rules.
#include "integration/DeviceLinks.h"

#include "host/Commands.h"
#include "host/Files.h"
#include "host/PackageDir.h"
#include "host/SystemPaths.h"
#include "host/TextFiles.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <vector>

namespace
{

// The device nodes' names, group and mode; NAME starts in the same column on both lines.
constexpr const char* UdevRules =
    "KERNEL==\"capi\",    NAME=\"capi20\", GROUP=\"uucp\", MODE=\"0660\"\n"
    "KERNEL==\"capi*\",   NAME=\"capi/%n\", GROUP=\"uucp\", MODE=\"0660\"\n";

// The plain, non-hidden files directly in dir matching pattern, in listing order.
wxArrayString MatchingFiles(const wxString& dir, const wxString& pattern)
{
    wxArrayString files;
    if (wxDirExists(dir))
    {
        wxDir::GetAllFiles(dir, &files, pattern, wxDIR_FILES);
    }
    return files;
}

wxString FileNameOf(const wxString& path)
{
    return wxFileName(path).GetFullName();
}

// Whether installDir holds every library that the links of one directory point to.
bool LibrariesInstalled(const wxString& installDir, bool use64)
{
    for (const LibraryLink& link : CapiLibraryLinks)
    {
        if (!wxFileExists(installDir + (use64 ? link.target64 : link.target32)))
        {
            return false;
        }
    }
    return true;
}

// Copies the package's catalog into its language's directory, made here where the payload made
// none (a package may carry no notes for a language), so the uninstaller speaks it too.
void InstallCatalog(const wxString& catalog, const wxString& languageDir, Log& log)
{
    if (!wxFileExists(catalog) || !wxDirExists(wxPathOnly(languageDir)))
    {
        return; // no catalog, or no installation to copy into
    }
    MakeDirectories(languageDir);
    const wxString target = languageDir + "/" + CatalogFileName;
    if (!CopyIfExists(catalog, target))
    {
        WriteLogLine(log, "Couldn't write file %s", target);
    }
}

} // namespace

bool CopyInstallerFiles(const wxString& packageDir, const wxString& oemInfoDir,
                        const wxString& installDir, Log& log)
{
    const wxString uninstaller = installDir + UninstallerName;
    // A package without payload leaves no installation directory to copy into; that was never a
    // failure. A copy that was cut off (a full disk) is one: its remains would crash when started.
    const bool uninstallerCopied =
        CopyIfExists(PathIn(packageDir, ProgramFileName), uninstaller) || !wxDirExists(installDir);
    if (!uninstallerCopied)
    {
        WriteLogLine(log, "Couldn't write file %s", uninstaller);
    }
    for (const char* language : CatalogLanguages)
    {
        InstallCatalog(PathIn(packageDir, language, CatalogFileName),
                       installDir + "/" + language, log);
    }
    // The uninstaller checks the platform against the same kernel series as the installer.
    CopyIfExists(PathIn(packageDir, KernelSeriesFileName), installDir + "/" + KernelSeriesFileName);
    // Relative to the working directory when no branding directory was given.
    CopyIfExists(PathIn(oemInfoDir, OemInfoFileName), installDir + "/" + OemInfoFileName);
    return uninstallerCopied;
}

void InstallCapiHeaders(const wxString& installDir, const wxString& includeDir,
                        const WrittenDigests& earlierFiles)
{
    const wxArrayString headers = MatchingFiles(installDir + BuildDirName, CapiHeaderPattern);
    std::vector<wxString> copies; // the names an earlier installation's copies may have
    for (const wxString& header : headers)
    {
        copies.push_back(FileNameOf(header));
    }
    MoveToBackup(includeDir, installDir + BackupDirName + BackupIncludeName, CapiHeaderPattern,
                 copies, earlierFiles);
    for (const wxString& header : headers)
    {
        CopyIfExists(header, includeDir + "/" + FileNameOf(header));
    }
}

void LinkLibrariesIn(const wxString& libDir, const wxString& backupDir, const wxString& installDir,
                     bool use64)
{
    if (!LibrariesInstalled(installDir, use64))
    {
        return; // the system's own libraries stay rather than give way to dangling links
    }
    MoveToBackup(libDir, backupDir, CapiLibraryPattern, {}, {}); // the installer writes none here
    for (const LibraryLink& link : CapiLibraryLinks)
    {
        MakeLink(installDir + (use64 ? link.target64 : link.target32), libDir + link.name);
    }
}

void LinkCapiLibraries(const wxString& installDir, bool x86_64)
{
    if (wxDirExists(SystemLib32Dir))
    {
        LinkLibrariesIn(SystemLib32Dir, installDir + BackupDirName + BackupLib32Name, installDir,
                        false);
    }
    if (wxDirExists(SystemLib64Dir))
    {
        LinkLibrariesIn(SystemLib64Dir, installDir + BackupDirName + BackupLib64Name, installDir,
                        true);
    }
    LinkLibrariesIn(SystemLibDir, installDir + BackupDirName + BackupLibName, installDir, x86_64);
}

void LinkTools(const wxString& installDir, const wxString& binDir)
{
    for (const char* tool : ToolNames)
    {
        const wxString target = installDir + "/" + tool;
        if (wxFileExists(target))
        {
            MakeLink(target, binDir + "/" + tool);
        }
    }
}

void WriteUdevRules(const wxString& rulesPath, Log& log)
{
    const FileWrite outcome = WriteFileBytes(rulesPath, UdevRules);
    if (outcome == FileWrite::CutOff)
    {
        // Half a rules file would give the device nodes the wrong owner; it is gone again.
        WriteLogLine(log, "Couldn't write file %s", rulesPath);
    }
    if (outcome == FileWrite::Written)
    {
        ReloadUdevRules(log); // exit status ignored
    }
}
