// What the post-installation stage works with: where things are and what the run chose.
#pragma once

#include "host/Files.h"
#include "integration/SigningKey.h"

#include <wx/arrstr.h>
#include <wx/string.h>

struct IntegrationPlan
{
    wxString InstallDir;
    wxString PackageDir;    // the program and its catalogs are copied from here
    wxString OemInfoDir;    // the branding file's directory, the value of -r; may be empty
    wxString KernelRelease; // the running kernel, whose build tree the driver is built against
    bool X86_64;            // /usr/lib gets the links to the 64-bit libraries
    bool BuildDriver;       // the run selected the driver
    bool RegisterService;   // the platform check passed, so the driver starts at boot
    wxString PackageVersion;    // the version the driver's sources are registered under
    wxArrayString KernelSeries; // the package's kernel series; empty for the installer's own
    SigningKey GivenKey;        // --signing-key and --signing-cert; empty when not given
    // The earlier installation's DKMS versions its removal kept for the other kernels' modules.
    wxArrayString EarlierDkmsVersions;
    WrittenDigests EarlierFiles; // the earlier installation's own files, from its record
};
