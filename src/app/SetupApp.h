// The application object: the whole installer run happens in OnInit.
#pragma once

#include "flow/RunFlags.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/intl.h>
#include <wx/string.h>

class wxCmdLineParser;

class SetupApp : public wxAppConsole
{
public:
    // Parses the command line, sets up language and package, runs the installer once.
    bool OnInit() override;
    // The exit code of the run.
    int OnRun() override;
    // Drops the standard-error log target.
    int OnExit() override;

private:
    wxLocale locale;
    int exitCode = ExitOk;
};

// What a command line asks for: a run, the usage text (-h, --help), or nothing at all because it
// was not understood (an unknown option, a missing or unexpected value, any other argument).
enum class Verdict
{
    Run,
    Help,
    NotUnderstood,
};

// The options of a parsed command line; unless the verdict is Run, only the program name's mode.
struct CommandLine
{
    Verdict verdict = Verdict::Run;
    wxString usage; // the parser's usage text
    RunFlags flags = 0;
    wxString oemInfoDir;
    wxString packageValue;
    bool preview = false; // --preview: run shielded and show what would change; --verify wins
    wxString reportPath;  // --report: where the run's JSON report goes; empty for none
    // The options given, for the install record: -s -q -f -g -c in this order, then "-r" and
    // "-p" each followed by its value as an item of its own.
    wxArrayString options;
};

// Turns program name and options into RunFlags and the values of -r and -p.
CommandLine ParseCommandLine(int argc, wxChar** argv);

// True when the program name asks for an uninstall ("*uninstall*", case-sensitive).
bool IsUninstallName(const wxString& programName);
