// Copies into the installation, CAPI headers and library links with their backups, tool links
// and the udev rules.
#include "integration/DeviceLinks.h"

#include "app/PackageDir.h"
#include "app/SystemPaths.h"
#include "branding/SetupLog.h"
#include "removal/RemovalHelpers.h"

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <unistd.h>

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

void MakeLink(const wxString& target, const wxString& link)
{
    symlink(target.fn_str(), link.fn_str()); // outcome ignored: an existing name stays
}

} // namespace

void CopyIfExists(const wxString& source, const wxString& target)
{
    if (access(source.fn_str(), F_OK) == 0)
    {
        wxCopyFile(source, target, true); // outcome not checked
    }
}

void MoveToBackup(const wxString& sourceDir, const wxString& backupDir, const wxString& pattern)
{
    const wxArrayString files = MatchingFiles(sourceDir, pattern);
    if (files.empty())
    {
        return;
    }
    wxFileName::Mkdir(backupDir, 0777, wxPATH_MKDIR_FULL); // a failure shows in the moves
    for (const wxString& file : files)
    {
        MoveEntry(file, backupDir + "/" + FileNameOf(file)); // outcome not checked
    }
}

void CopyInstallerFiles(const Installer& installer)
{
    const wxString& installDir = installer.InstallDir;
    CopyIfExists(PackagePath(ProgramFileName), installDir + UninstallerName);
    for (const char* language : CatalogDirNames)
    {
        CopyIfExists(PackagePath(language, CatalogFileName),
                     installDir + "/" + language + "/" + CatalogFileName);
    }
    wxFileName oemInfo(installer.OemInfoDir, OemInfoFileName); // relative when no directory
    CopyIfExists(oemInfo.GetFullPath(), installDir + InstalledOemInfoName);
}

void InstallCapiHeaders(const wxString& installDir, const wxString& includeDir)
{
    MoveToBackup(includeDir, installDir + BackupIncludeDirName, CapiHeaderPattern);
    for (const wxString& header : MatchingFiles(installDir + BuildDirName, CapiHeaderPattern))
    {
        CopyIfExists(header, includeDir + "/" + FileNameOf(header));
    }
}

void LinkLibrariesIn(const wxString& libDir, const wxString& backupDir, const wxString& installDir,
                     bool use64)
{
    MoveToBackup(libDir, backupDir, CapiLibraryPattern);
    for (const LibraryLink& link : CapiLibraryLinks)
    {
        MakeLink(installDir + (use64 ? link.target64 : link.target32), libDir + link.name);
    }
}

void LinkCapiLibraries(const wxString& installDir, bool x86_64)
{
    if (wxDirExists(SystemLib32Dir))
    {
        LinkLibrariesIn(SystemLib32Dir, installDir + BackupLib32DirName, installDir, false);
    }
    if (wxDirExists(SystemLib64Dir))
    {
        LinkLibrariesIn(SystemLib64Dir, installDir + BackupLib64DirName, installDir, true);
    }
    LinkLibrariesIn(SystemLibDir, installDir + BackupLibDirName, installDir, x86_64);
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

void WriteUdevRules(const wxString& rulesPath, FILE* log)
{
    FILE* rules = fopen(rulesPath.fn_str(), "w");
    if (!rules)
    {
        return;
    }
    const bool written = fputs(UdevRules, rules) >= 0;
    if (fclose(rules) != 0 || !written)
    {
        // Half a rules file would give the device nodes the wrong owner; none is better.
        RemoveIfExists(rulesPath);
        WriteLogLine(log, "Couldn't write file %s", rulesPath);
        return;
    }
    RunCommand(UdevReload, log); // exit status ignored
}
