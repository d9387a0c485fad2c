// A preview: the whole installation, the same run as a real one, inside private namespaces
// whose overlays take every change; then what it changed, and nothing of it stays.
#include "flow/Preview.h"

#include "flow/Console.h"
#include "flow/ConsoleInstaller.h"
#include "flow/RunReport.h"
#include "host/Log.h"
#include "host/PackageDir.h"
#include "host/SystemPaths.h"
#include "host/Translation.h"
#include "preview/ChangeList.h"
#include "preview/CommandHold.h"
#include "preview/HandOver.h"
#include "preview/Namespace.h"
#include "run/PackageIdentity.h"
#include "run/ReportFile.h"
#include "run/RunIdentity.h"

#include <wx/crt.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Runs an installation in a child process whose writes land in overlays, then prints what it
// changed. RunPreview is the way in: PreviewResult checks for root and starts the child in a PID
// namespace, and PreviewInside raises the shield, runs a ConsoleInstaller and lists changes,
// commands, exit code and log lines. The order in the child matters: shield, return to the working
// directory, log size, installer, and the printed listing after the installer is gone. When a
// report is wanted, the child passes its JSON through a HandOver and the parent writes it, since a
// file written by the child could vanish with the overlays.
constexpr int LogIndent = 2;

// Gives the path in the encoding of the file system. A path that cannot be converted yields a null
// buffer, which must not reach the std::string constructor, so it becomes an empty string.
std::string Bytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

std::string WorkingDir()
{
    // With a null buffer and size 0, glibc allocates a buffer of the needed length, which the
    // caller must free. On failure dir is null, the result is empty, and free(nullptr) does
    // nothing.
    char* dir                = getcwd(nullptr, 0);
    const std::string result = dir ? dir : "";
    free(dir);
    return result;
}

// Returns the directory without a trailing separator: "/a/b/c.log" gives "/a/b". A bare file name
// has no directory part and gives an empty string.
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

// Chooses the text by the kind of fault and puts error.detail into it. For FixedDir the detail is
// the directory itself, for the others it is the reason shown to the operator.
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
        // Both values leave the switch for the general text below. There is no default label, so a
        // compiler can warn when a new fault is added without a case here.
        break;
    }
    ShowUnavailable(
        wxString::Format(_(L"Die Vorschau ist auf diesem System nicht möglich: %s."), detail));
}

// A file that does not exist counts as 0 bytes, so a log first created by the preview is later
// shown from its beginning.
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
    // The lists arrive one overlay after another, so the joined list needs its own sort even if
    // each part were already in order.
    SortChanges(changes);
    return changes;
}

// Called at the end of each listed section, so that no heading stands without a line below it.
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
            // The command line is passed as an argument, not as part of the format, so a percent
            // sign in it is printed as it is.
            PrintFormatted("  %d  %s" + Newline, command.status, command.commandLine);
            any = true;
        }
    }
    ShowNoneIfEmpty(!any);
    PrintLine(_(L"Nicht ausgeführt, da sie das laufende System ansprechen:"));
    // Starts afresh for the second list. Both loops walk the same records and test ran in opposite
    // ways, so a command appears under exactly one heading.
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
    // Skips what the log held before the run: with a start of 1200, the first line read begins at
    // byte 1200. If the log cannot be opened, the seek and the reads fail and the section shows as
    // empty.
    log.seekg(start);
    std::string line;
    bool any = false;
    while (std::getline(log, line))
    {
        wxString text(line.c_str(), wxConvLibc, line.size());
        // An empty text from a non-empty line means that the bytes do not fit the locale's
        // encoding. ISO 8859-1 has a character for each byte value, so the line is still shown,
        // perhaps with wrong accents, instead of as a blank.
        if (text.empty() && !line.empty())
        {
            text = wxString(line.c_str(), wxConvISO8859_1, line.size());
        }
        PrintLine(wxString(' ', LogIndent) + text);
        any = true;
    }
    ShowNoneIfEmpty(!any);
}

// These are the signs explained in the heading of ShowChanges, used here for the report's "change"
// field. The return after the switch covers a value outside the enumeration.
const char* SignOf(ChangeKind kind)
{
    switch (kind)
    {
    case ChangeKind::Added:
        return "+";
    case ChangeKind::Changed:
        return "~";
    case ChangeKind::Removed:
        return "-";
    }
    return "";
}

// A text of the report that may be null.
nlohmann::json TextOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

nlohmann::json ChangeJson(const Change& change)
{
    // The shape is one text that SplitShape takes apart. Parts it leaves empty become null, and a
    // missing size also becomes null, so that it differs from a size of 0.
    const ShapeParts parts = SplitShape(change.shape);
    return {
        {"path",   change.path                                                       },
        {"change", SignOf(change.kind)                                               },
        {"kind",   TextOrNull(parts.kind)                                            },
        {"mode",   TextOrNull(parts.mode)                                            },
        {"target", TextOrNull(parts.target)                                          },
        {"size",   parts.size ? nlohmann::json(*parts.size) : nlohmann::json(nullptr)},
    };
}

nlohmann::json CommandJson(const CommandRecord& command)
{
    return {
        {"command", std::string(command.commandLine.utf8_str())                           },
        {"ran",     command.ran                                                           },
        {"status",  command.ran ? nlohmann::json(command.status) : nlohmann::json(nullptr)},
    };
}

// A real run always appends to its log and writes its record; anything else is a change.
bool WouldChange(const std::vector<Change>& changes, const wxString& logPath)
{
    const std::string log    = Bytes(logPath);
    const std::string record = std::string(InstallDirPath) + RecordFileName;
    return std::any_of(changes.begin(), changes.end(),
                       [&](const Change& change)
                       { return change.path != log && change.path != record; });
}

// The installation's report turned into a preview's: what it printed instead of the record,
// which vanishes with the shield.
nlohmann::json PreviewReport(nlohmann::json report, const std::vector<OverlayLayer>& layers,
                             const std::vector<CommandRecord>& commands, const wxString& logPath)
{
    const std::vector<Change> changes = AllChanges(layers);
    report["mode"]                    = "preview";
    report["action"]                  = "previewed";
    report["changed"]                 = WouldChange(changes, logPath);
    report["record"]                  = nullptr;
    report["changes"]                 = nlohmann::json::array();
    report["commands"]                = nlohmann::json::array();
    for (const Change& change : changes)
    {
        report["changes"].push_back(ChangeJson(change));
    }
    for (const CommandRecord& command : commands)
    {
        report["commands"].push_back(CommandJson(command));
    }
    return report;
}

// The report of a preview that could not run.
nlohmann::json UnavailableReport()
{
    RunFacts facts;
    facts.mode      = "preview";
    facts.runId     = NewRunId();
    facts.startedAt = std::time(nullptr);
    facts.package   = ToJson(ReadPackageIdentity(Bytes(GetPackageDir())));
    nlohmann::json report =
        ReportDocument(facts, ExitPreviewUnavailable, MakeLogPath(), std::string(), std::nullopt);
    report["commands"] = nlohmann::json::array();
    return report;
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
int PreviewInside(RunFlags flags, const wxString& oemInfoDir, const wxArrayString& options,
                  const SigningKey& signing, HandOver* report, bool showListing)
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
        ConsoleInstaller installer(flags, RunLocking::None); // it only reads the live system
        installer.SetGivenOptions(options);
        installer.SetSigningKey(signing);
        exitCode = installer.Run(oemInfoDir);
        if (report)
        {
            // A path that is no UTF-8 is written with replacement characters, as in any report.
            report->Put(PreviewReport(installer.Report(exitCode), layers, hold.Commands(), logPath)
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    } // closes the log
    if (showListing)
    {
        ShowReport(layers, hold.Commands(), exitCode, logPath, logStart);
    }
    return exitCode;
}

} // namespace

namespace
{

int PreviewResult(RunFlags flags, const wxString& oemInfoDir, const wxArrayString& options,
                  const SigningKey& signing, HandOver* report, bool showListing)
{
    if (geteuid() != 0)
    {
        ShowUnavailable(_(L"Die Vorschau erfordert Administratorrechte."));
        return ExitPreviewUnavailable;
    }
    IsolationError error;
    const int result = RunInPidNamespace(
        [&] { return PreviewInside(flags, oemInfoDir, options, signing, report, showListing); },
        error);
    if (result < 0)
    {
        ShowUnavailable(error);
        return ExitPreviewUnavailable;
    }
    return result;
}

// The child's report, or one that tells the preview did not run; written here, outside the
// shield, where it stays.
void WritePreviewReport(const wxString& path, const HandOver& handOver, int exitCode)
{
    const std::string bytes = handOver.Take();
    nlohmann::json report   = nlohmann::json::parse(bytes, nullptr, false);
    if (report.is_discarded() || !report.is_object())
    {
        report = UnavailableReport();
    }
    report["exit_code"]    = exitCode;
    report["exit_meaning"] = ExitMeaning(exitCode);
    report["finished_at"]  = ReportTime(std::time(nullptr));
    Log unlogged; // the real log stays as it was: a preview leaves no trace but its report
    WriteReport(path, report, unlogged); // says why it could not
}

} // namespace

int RunPreview(RunFlags flags, const wxString& oemInfoDir, const wxArrayString& options,
               const wxString& reportPath, const SigningKey& signing)
{
    if (reportPath.empty())
    {
        return PreviewResult(flags, oemInfoDir, options, signing, nullptr, true);
    }
    // A quiet preview that reports on standard output prints nothing but the report.
    const bool showListing = GetOutputMode(flags) != Quiet || reportPath != StandardOutputReport;
    HandOver handOver;
    const int exitCode = PreviewResult(flags, oemInfoDir, options, signing, &handOver, showListing);
    WritePreviewReport(reportPath, handOver, exitCode);
    return exitCode;
}
