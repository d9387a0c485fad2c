// The platform check: kernel release and build tree, processor, GTK generation.
#pragma once

#include "host/Log.h"

#include <wx/arrstr.h>
#include <wx/string.h>

// The processor families the driver runs on.
enum class Processor
{
    Unsupported,
    X86,
    X86_64,
};

// The newest GTK generation the dynamic loader finds.
enum class GtkGeneration
{
    None,
    Gtk12,
    Gtk20,
};

// What the platform check found; every finding against the driver is in the log.
struct PlatformFindings
{
    wxString KernelRelease; // as "uname -r" reports it; empty when unknown
    wxString Machine;       // as "uname -m" reports it
    bool KernelUsable;      // a supported series with its build tree in place
    Processor ProcessorFamily;
    GtkGeneration Gtk;
    // The first finding that leaves the driver out, as a fixed word ("kernel-unsupported", ...);
    // empty when the driver can be installed.
    const char* DriverRefusal;
};

// Asks uname for release and machine, looks for the kernel build tree and probes the GTK
// libraries, logging each finding against the driver. packageSeries: the kernel series the
// package names (ReadKernelSeries); empty for the installer's own.
PlatformFindings CheckPlatform(const wxArrayString& packageSeries, Log& log);

// Whether release belongs to a kernel series the installer knows (4.x, 3.x, 2.6.x, 2.4.x).
bool IsSupportedKernelRelease(const wxString& release);

// Whether release matches one of the package's series patterns as a whole; without any, whether
// the installer knows its series.
bool IsSupportedKernelRelease(const wxString& release, const wxArrayString& packageSeries);

// The kernel tests on release, the build tree looked for below modulesDir + release; the first
// failing test writes its finding to log and makes the result false. The finding of a release
// outside the series names the package's list when it has one.
bool CheckKernel(const wxString& release, const wxString& modulesDir, Log& log,
                 const wxArrayString& packageSeries = wxArrayString());

// The processor family of a machine type.
Processor ProcessorOf(const wxString& machine);

// The word of the first kernel finding against the driver: "kernel-unknown",
// "kernel-unsupported", "kernel-build-tree-missing"; empty when the kernel is usable.
const char* KernelRefusal(const wxString& release, const wxString& modulesDir);

// The word of the processor finding against the driver: "processor-unknown",
// "processor-unsupported"; empty for a processor the driver runs on.
const char* ProcessorRefusal(const wxString& machine);

// Whether machine is a processor the driver runs on; logs the finding when it is not.
bool CheckProcessor(const wxString& machine, Log& log);

// Gtk20 when gtk20Library loads, else Gtk12 when gtk12Library loads, else None; nothing stays
// loaded.
GtkGeneration ProbeGtk(const wxString& gtk20Library, const wxString& gtk12Library);
