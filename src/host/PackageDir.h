// The directory of the installation package and the paths of the files in it.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

// Sets the package directory from a path inside the package; empty means the running program.
void InitPackageDir(const wxString& value);

// A copy of the package directory.
wxString GetPackageDir();

// Full path of a file directly in the package directory.
wxString PackagePath(const wxString& name);

// The kernel series the package in packageDir names for its driver, as whole-release wildcard
// patterns in the order given; empty when the package names none.
wxArrayString ReadKernelSeries(const wxString& packageDir);

// Full path of a file directly in dir; name alone when dir is empty.
wxString PathIn(const wxString& dir, const wxString& name);

// Full path of a file one directory level below dir.
wxString PathIn(const wxString& dir, const wxString& subDir, const wxString& name);
