// Copies into the installation, CAPI headers and library links with their backups, tool links
// and the udev rules.
#pragma once

#include "host/Files.h"
#include "host/Log.h"

#include <wx/string.h>

// Keeps the uninstaller and both catalogs from packageDir and the branding file from oemInfoDir
// in the installation directory. False when the uninstaller could not be copied whole: an
// installation without one cannot be taken off again.
bool CopyInstallerFiles(const wxString& packageDir, const wxString& oemInfoDir,
                        const wxString& installDir, Log& log);

// Backs up the capi*.h of includeDir and copies those of the build directory in; the earlier
// installation's own copies among earlierFiles go instead of into the backup.
void InstallCapiHeaders(const wxString& installDir, const wxString& includeDir,
                        const WrittenDigests& earlierFiles);

// Backs up the libcapi* of libDir and links the CAPI library names to the installation's
// libraries, the 64-bit ones when use64 is set; nothing happens unless the installation holds
// all the libraries the links would point to.
void LinkLibrariesIn(const wxString& libDir, const wxString& backupDir, const wxString& installDir,
                     bool use64);

// The library links of /usr/lib32, /usr/lib64 and /usr/lib.
void LinkCapiLibraries(const wxString& installDir, bool x86_64);

// Links the installed console tools into binDir.
void LinkTools(const wxString& installDir, const wxString& binDir);

// Writes the udev rules for the CAPI devices to rulesPath and has udev reload its rules;
// nothing happens when the file cannot be opened.
void WriteUdevRules(const wxString& rulesPath, Log& log);
