// Kernel release and build tree, processor, GTK generation and the installation paths.
#include "checks/PlatformChecks.h"

#include "app/SystemPaths.h"
#include "branding/SetupLog.h"
#include "flow/Installer.h"

#include <wx/dynlib.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/utils.h>

namespace
{

// Whole-release wildcard patterns of the supported kernel series, tried in this order.
const char* const SupportedReleasePatterns[] = {"4.*", "3.*", "2.6.*", "2.4.*"};

// Whether the library of that name can be loaded; it is unloaded again at once.
bool CanLoadLibrary(const wxString& name)
{
    wxDynamicLibrary library;
    if (!library.Load(name, wxDL_VERBATIM | wxDL_QUIET))
    {
        return false;
    }
    library.Unload();
    return true;
}

} // namespace

wxString FirstOutputLine(const wxString& commandLine)
{
    wxArrayString output;
    wxArrayString errors;
    const long status = wxExecute(commandLine, output, errors, wxEXEC_NODISABLE | wxEXEC_NOEVENTS);
    if (status != 0 || output.empty())
    {
        return wxString();
    }
    return output[0];
}

bool IsSupportedKernelRelease(const wxString& release)
{
    for (const char* pattern : SupportedReleasePatterns)
    {
        if (release.Matches(pattern))
        {
            return true;
        }
    }
    return false;
}

bool CheckKernel(const wxString& release, const wxString& modulesDir, FILE* log)
{
    if (release.empty())
    {
        WriteLogLine(log, _(L"Linux Kernel Version konnte nicht ermittelt werden"));
        return false;
    }
    if (!IsSupportedKernelRelease(release))
    {
        WriteLogLine(log,
                     _(L"Es werden nur Linux Kernel 2.4.x, 2.6.x, 3.x und 4.x unterstützt, "
                       "'uname -r' meldet %s"),
                     release);
        return false;
    }
    if (!wxDirExists(modulesDir + release + KernelIncludeTail))
    {
        WriteLogLine(log,
                     _(L"Die Kernelsourcecodes sind nicht vollständig installiert, "
                       "'uname -r' meldet %s"),
                     release);
        return false;
    }
    return true;
}

std::uint32_t ProcessorFlag(const wxString& machine)
{
    if (machine.Matches("i?86"))
    {
        return X86;
    }
    return machine == "x86_64" ? std::uint32_t{X86_64} : 0;
}

bool CheckProcessor(const wxString& machine, FILE* log)
{
    if (machine.empty())
    {
        WriteLogLine(log, _(L"CPU Typ konnte nicht ermittelt werden"));
        return false;
    }
    if (ProcessorFlag(machine) == 0)
    {
        WriteLogLine(log,
                     _(L"Es werden nur i?86 und x86_64 CPUs unterstützt, 'uname -m' meldet %s"),
                     machine);
        return false;
    }
    return true;
}

std::uint32_t ProbeGtk(const wxString& gtk20Library, const wxString& gtk12Library)
{
    if (CanLoadLibrary(gtk20Library))
    {
        return Gtk20;
    }
    return CanLoadLibrary(gtk12Library) ? std::uint32_t{Gtk12} : 0;
}

wxArrayString MakeTargetDirs(const wxString& installDir)
{
    wxArrayString dirs;
    dirs.Add(wxString());
    dirs.Add(installDir);
    dirs.Add(installDir + GermanDirName);
    dirs.Add(installDir + EnglishDirName);
    dirs.Add(installDir + BuildDirName);
    return dirs;
}

bool Installer::CheckPlatform(const wxString& oemInfoDir)
{
    LoadOemInfo(oemInfoDir);
    ComponentMask = Driver | ConsoleTools | GuiTools;
    KernelRelease = FirstOutputLine(UnameRelease);
    if (!CheckKernel(KernelRelease, KernelModulesDir, LogFile))
    {
        ComponentMask &= ~Driver;
    }
    PlatformSupported      = ComponentMask & Driver;
    const wxString machine = FirstOutputLine(UnameMachine);
    if (CheckProcessor(machine, LogFile))
    {
        PlatformFlags = ProcessorFlag(machine);
    }
    else
    {
        ComponentMask &= ~Driver; // without the main flow's warning: PlatformSupported stays
    }
    PlatformFlags |= ProbeGtk(Gtk20Library, Gtk12Library);
    InstallDir = InstallDirPath;
    TargetDirs = MakeTargetDirs(InstallDir);
    return true;
}
