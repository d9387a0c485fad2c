// The application object: the whole installer run happens in OnInit.
#pragma once

#include "flow/RunFlags.h"
#include "integration/SigningKey.h"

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
    SigningKey signing;   // --signing-key and --signing-cert; either may be missing here
    // The options given, for the install record: -s -q -f -g -c in this order, then "-r" and
    // "-p" each followed by its value as an item of its own, then the same for --signing-key and
    // --signing-cert (their paths: nothing of the key itself).
    wxArrayString options;
};

// Whether the signing options may be taken: both or neither, the key a plain file of root's
// that neither its group nor others may read, the certificate a readable file; when not, says
// so on standard error, naming the file and the reason.
bool SigningOptionsAccepted(const SigningKey& signing);

// Turns program name and options into RunFlags and the values of -r and -p.
CommandLine ParseCommandLine(int argc, wxChar** argv);

// True when the program name asks for an uninstall ("*uninstall*", case-sensitive).
bool IsUninstallName(const wxString& programName);
