// The platform check: kernel release and build tree, processor, GTK generation.
#include "checks/PlatformChecks.h"

#include "host/Commands.h"
#include "host/SystemPaths.h"
#include "host/Translation.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/utils.h>

namespace
{

// Whether the library of that name can be loaded; it is unloaded again at once.
bool CanLoadLibrary(const wxString& name)
{
    wxDynamicLibrary library;
    // A missing library is an ordinary answer here, so wxDL_QUIET keeps the loader from logging it
    // as an error.
    if (!library.Load(name, wxDL_VERBATIM | wxDL_QUIET))
    {
        return false;
    }
    library.Unload();
    return true;
}

// The finding of a kernel outside the series: the installer's own four, or the package's list.
void LogUnsupportedKernel(const wxString& release, const wxArrayString& packageSeries, Log& log)
{
    if (packageSeries.empty())
    {
        WriteLogLine(
            log,
            TranslatedFormat(L"Es werden nur Linux Kernel 2.4.x, 2.6.x, 3.x und 4.x unterstützt, "
                             "'uname -r' meldet %s"),
            release);
        return;
    }
    wxString series;
    for (const wxString& pattern : packageSeries)
    {
        series += (series.empty() ? "" : ", ") + pattern;
    }
    WriteLogLine(
        log, TranslatedFormat(L"Es werden nur Linux Kernel %s unterstützt, 'uname -r' meldet %s"),
        series, release);
}

} // namespace

bool IsSupportedKernelRelease(const wxString& release)
{
    for (const char* pattern : BuiltInKernelSeries)
    {
        if (release.Matches(pattern))
        {
            return true;
        }
    }
    return false;
}

bool IsSupportedKernelRelease(const wxString& release, const wxArrayString& packageSeries)
{
    if (packageSeries.empty())
    {
        return IsSupportedKernelRelease(release);
    }
    for (const wxString& pattern : packageSeries)
    {
        if (release.Matches(pattern))
        {
            return true;
        }
    }
    return false;
}

bool CheckKernel(const wxString& release, const wxString& modulesDir, Log& log,
                 const wxArrayString& packageSeries)
{
    if (release.empty())
    {
        WriteLogLine(log, _(L"Linux Kernel Version konnte nicht ermittelt werden"));
        return false;
    }
    if (!IsSupportedKernelRelease(release, packageSeries))
    {
        LogUnsupportedKernel(release, packageSeries, log);
        return false;
    }
    if (!wxDirExists(modulesDir + release + KernelIncludeTail))
    {
        WriteLogLine(log,
                     TranslatedFormat(L"Die Kernelsourcecodes sind nicht vollständig installiert, "
                                      "'uname -r' meldet %s"),
                     release);
        return false;
    }
    return true;
}

const char* KernelRefusal(const wxString& release, const wxString& modulesDir)
{
    if (release.empty())
    {
        return "kernel-unknown";
    }
    if (!IsSupportedKernelRelease(release))
    {
        return "kernel-unsupported";
    }
    return wxDirExists(modulesDir + release + KernelIncludeTail) ? "" : "kernel-build-tree-missing";
}

const char* ProcessorRefusal(const wxString& machine)
{
    if (machine.empty())
    {
        return "processor-unknown";
    }
    return ProcessorOf(machine) == Processor::Unsupported ? "processor-unsupported" : "";
}

Processor ProcessorOf(const wxString& machine)
{
    // The "?" stands for exactly one character: "i386" and "i686" match, while "x86_64" needs its
    // own comparison below.
    if (machine.Matches("i?86"))
    {
        return Processor::X86;
    }
    return machine == "x86_64" ? Processor::X86_64 : Processor::Unsupported;
}

bool CheckProcessor(const wxString& machine, Log& log)
{
    if (machine.empty())
    {
        WriteLogLine(log, _(L"CPU Typ konnte nicht ermittelt werden"));
        return false;
    }
    if (ProcessorOf(machine) == Processor::Unsupported)
    {
        WriteLogLine(log,
                     TranslatedFormat(
                         L"Es werden nur i?86 und x86_64 CPUs unterstützt, 'uname -m' meldet %s"),
                     machine);
        return false;
    }
    return true;
}

GtkGeneration ProbeGtk(const wxString& gtk20Library, const wxString& gtk12Library)
{
    // With both generations installed the newer one wins, and the older library is not even tried.
    if (CanLoadLibrary(gtk20Library))
    {
        return GtkGeneration::Gtk20;
    }
    return CanLoadLibrary(gtk12Library) ? GtkGeneration::Gtk12 : GtkGeneration::None;
}

PlatformFindings CheckPlatform(const wxArrayString& packageSeries, Log& log)
{
    PlatformFindings found;
    found.KernelRelease = FirstOutputLine(UnameRelease);
    found.KernelUsable  = CheckKernel(found.KernelRelease, KernelModulesDir, log, packageSeries);
    found.Machine       = FirstOutputLine(UnameMachine);
    found.ProcessorFamily =
        CheckProcessor(found.Machine, log) ? ProcessorOf(found.Machine) : Processor::Unsupported;
    found.Gtk           = ProbeGtk(Gtk20Library, Gtk12Library);
    found.DriverRefusal = found.KernelUsable ? ProcessorRefusal(found.Machine)
                                             : KernelRefusal(found.KernelRelease, KernelModulesDir);
    return found;
}
