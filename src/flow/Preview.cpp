// A preview: the whole installation, the same run as a real one, inside private namespaces
// whose overlays take every change; then what it changed, and nothing of it stays.
#include "flow/Preview.h"

#include "flow/Console.h"
#include "flow/ConsoleInstaller.h"
#include "host/CommandJournal.h"
#include "host/Log.h"
#include "host/Namespace.h"
#include "host/PackageDir.h"
#include "host/SystemPaths.h"
#include "preview/ChangeList.h"

#include <wx/crt.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/strconv.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int LogIndent = 2;

std::string Bytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

std::string WorkingDir()
{
    char* dir                = getcwd(nullptr, 0);
    const std::string result = dir ? dir : "";
    free(dir);
    return result;
}

std::string DirOf(const wxString& path)
{
    return Bytes(wxFileName(path).GetPath(wxPATH_GET_VOLUME));
}

// Besides the trees, the run writes where the payload's first target and the log lie, and it
// must still find its package.
ShieldPlan MakeShieldPlan(const std::string& workingDir, const wxString& logPath)
{
    ShieldPlan plan;
    plan.trees.assign(std::begin(PreviewTrees), std::end(PreviewTrees));
    plan.writtenDirs = {workingDir, DirOf(logPath), Bytes(GetPackageDir())};
    return plan;
}

void ShowUnavailable(const wxString& text)
{
    wxFprintf(stderr, "%s\n", text); // in every output mode: the run did not even start
}

wxString FixedDirText(const wxString& dir)
{
    return wxString::Format(_(L"Die Vorschau ist hier nicht möglich: Sie würde in %s schreiben, "
                              "das sich nicht überlagern lässt (Arbeits- oder Heimatverzeichnis)."),
                            dir);
}

void ShowUnavailable(const IsolationError& error)
{
    const wxString detail(error.detail.c_str(), wxConvLibc);
    switch (error.fault)
    {
    case IsolationFault::NoNamespaces:
        ShowUnavailable(wxString::Format(_(L"Die Vorschau ist auf diesem System nicht möglich: "
                                           "Der Kernel bietet keine Mount- und PID-Namensräume "
                                           "(%s)."),
                                         detail));
        return;
    case IsolationFault::NoOverlay:
        ShowUnavailable(wxString::Format(_(L"Die Vorschau ist auf diesem System nicht möglich: "
                                           "Der Kernel bietet kein Overlay-Dateisystem (%s)."),
                                         detail));
        return;
    case IsolationFault::FixedDir:
        ShowUnavailable(FixedDirText(detail));
        return;
    case IsolationFault::None:
    case IsolationFault::Refused:
        break;
    }
    ShowUnavailable(
        wxString::Format(_(L"Die Vorschau ist auf diesem System nicht möglich: %s."), detail));
}

long long FileSize(const wxString& path)
{
    struct stat info;
    return stat(path.fn_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// What every overlay took, sorted by path across all of them.
std::vector<Change> AllChanges(const std::vector<OverlayLayer>& layers)
{
    std::vector<Change> changes;
    for (const OverlayLayer& layer : layers)
    {
        const std::vector<Change> found =
            LayerChanges({layer.mountPoint, layer.upperDir, layer.lowerDir, layer.mountPoint});
        changes.insert(changes.end(), found.begin(), found.end());
    }
    SortChanges(changes);
    return changes;
}

void ShowNoneIfEmpty(bool empty)
{
    if (empty)
    {
        PrintLine(wxString(' ', LogIndent) + _(L"(keine)"));
    }
}

void ShowChanges(const std::vector<OverlayLayer>& layers)
{
    PrintLine(_(L"Vorschau: Änderungen am System (+ neu, ~ geändert, - entfernt):"));
    const std::vector<Change> changes = AllChanges(layers);
    for (const Change& change : changes)
    {
        PrintLine(FormatChange(change));
    }
    ShowNoneIfEmpty(changes.empty());
}

// The commands that ran with their exit status, then those held back, each in the run's order.
void ShowCommands(const std::vector<CommandRecord>& commands)
{
    PrintLine(_(L"Ausgeführte Befehle (Exit-Code):"));
    bool any = false;
    for (const CommandRecord& command : commands)
    {
        if (command.ran)
        {
            PrintFormatted("  %d  %s" + Newline, command.status, command.commandLine);
            any = true;
        }
    }
    ShowNoneIfEmpty(!any);
    PrintLine(_(L"Nicht ausgeführt, da sie das laufende System ansprechen:"));
    any = false;
    for (const CommandRecord& command : commands)
    {
        if (!command.ran)
        {
            PrintLine(wxString(' ', LogIndent) + command.commandLine);
            any = true;
        }
    }
    ShowNoneIfEmpty(!any);
}

// The lines the run appended to the log, from byte offset start on.
void ShowLogLines(const wxString& logPath, long long start)
{
    PrintFormatted(_(L"Geschriebene Protokollzeilen (%s):") + Newline, logPath);
    std::ifstream log(logPath.fn_str(), std::ios::binary);
    log.seekg(start);
    std::string line;
    bool any = false;
    while (std::getline(log, line))
    {
        wxString text(line.c_str(), wxConvLibc, line.size());
        if (text.empty() && !line.empty())
        {
            text = wxString(line.c_str(), wxConvISO8859_1, line.size());
        }
        PrintLine(wxString(' ', LogIndent) + text);
        any = true;
    }
    ShowNoneIfEmpty(!any);
}

void ShowReport(const std::vector<OverlayLayer>& layers, const std::vector<CommandRecord>& commands,
                int exitCode, const wxString& logPath, long long logStart)
{
    PrintLine(wxString());
    ShowChanges(layers);
    ShowCommands(commands);
    PrintFormatted(_(L"Exit-Code: %d") + Newline, exitCode);
    ShowLogLines(logPath, logStart);
    PrintLine(_(L"Die Vorschau hat das System nicht verändert."));
}

// The child's part: raise the shield, run the installation as a real run would, report.
int PreviewInside(RunFlags flags, const wxString& oemInfoDir, const wxArrayString& options)
{
    const std::string workingDir = WorkingDir();
    const wxString logPath       = MakeLogPath();
    std::vector<OverlayLayer> layers;
    IsolationError error;
    if (!RaiseShield(MakeShieldPlan(workingDir, logPath), layers, error))
    {
        ShowUnavailable(error);
        return ExitPreviewUnavailable;
    }
    if (chdir(workingDir.c_str()) != 0) // the old one lies below the overlay, unshielded
    {
        ShowUnavailable(IsolationError{IsolationFault::Refused,
                                       "cannot enter " + workingDir + ": " + strerror(errno)});
        return ExitPreviewUnavailable;
    }
    const long long logStart = FileSize(logPath);
    const LiveCommandHold hold;
    int exitCode;
    {
        ConsoleInstaller installer(flags);
        installer.SetGivenOptions(options);
        exitCode = installer.Run(oemInfoDir);
    } // closes the log
    ShowReport(layers, hold.Commands(), exitCode, logPath, logStart);
    return exitCode;
}

} // namespace

int RunPreview(RunFlags flags, const wxString& oemInfoDir, const wxArrayString& options)
{
    if (geteuid() != 0)
    {
        ShowUnavailable(_(L"Die Vorschau erfordert Administratorrechte."));
        return ExitPreviewUnavailable;
    }
    IsolationError error;
    const int result =
        RunInPidNamespace([&] { return PreviewInside(flags, oemInfoDir, options); }, error);
    if (result < 0)
    {
        ShowUnavailable(error);
        return ExitPreviewUnavailable;
    }
    return result;
}
