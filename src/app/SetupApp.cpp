// The application object: the whole installer run happens in OnInit.
#include "app/SetupApp.h"

#include "app/Locale.h"
#include "flow/ConsoleInstaller.h"
#include "flow/Preview.h"
#include "flow/RunReport.h"
#include "host/Files.h"
#include "host/PackageDir.h"
#include "host/Translation.h"

#include <wx/cmdline.h>
#include <wx/crt.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <cstdio>

namespace
{

const wxCmdLineEntryDesc OptionTable[] = {
    {wxCMD_LINE_OPTION, "r",     nullptr,        "", wxCMD_LINE_VAL_STRING, 0                     },
    {wxCMD_LINE_OPTION, "p",     nullptr,        "", wxCMD_LINE_VAL_STRING, 0                     },
    {wxCMD_LINE_SWITCH, "s",     "silent",       "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_SWITCH, "q",     "quiet",        "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_SWITCH, "f",     "force",        "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_SWITCH, "g",     "gui",          "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_SWITCH, "c",     "console",      "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_SWITCH, nullptr, "preview",      "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_SWITCH, nullptr, "verify",       "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_OPTION, nullptr, "report",       "", wxCMD_LINE_VAL_STRING, 0                     },
    {wxCMD_LINE_SWITCH, nullptr, "if-needed",    "", wxCMD_LINE_VAL_NONE,   0                     },
    {wxCMD_LINE_OPTION, nullptr, "signing-key",  "", wxCMD_LINE_VAL_STRING, 0                     },
    {wxCMD_LINE_OPTION, nullptr, "signing-cert", "", wxCMD_LINE_VAL_STRING, 0                     },
    {wxCMD_LINE_SWITCH, "h",     "help",         "", wxCMD_LINE_VAL_NONE,   wxCMD_LINE_OPTION_HELP},
    wxCMD_LINE_DESC_END,
};

// The bits of the switches found on an accepted command line.
RunFlags SwitchFlags(const wxCmdLineParser& parser)
{
    RunFlags flags = 0;
    if (parser.Found("f"))
    {
        flags |= Force;
    }
    if (parser.Found("g"))
    {
        flags |= Gui;
    }
    if (parser.Found("c"))
    {
        flags |= Console;
    }
    if (parser.Found("verify"))
    {
        flags |= Verify;
    }
    if (parser.Found("if-needed"))
    {
        flags |= IfNeeded;
    }
    if (parser.Found("q"))
    {
        flags = WithOutputMode(flags, Quiet);
    }
    else if (parser.Found("s"))
    {
        flags = WithOutputMode(flags, Silent);
    }
    return flags;
}

// A key's and a certificate's paths outlive the run (the kernel hooks and DKMS's steps sign with
// them later, from elsewhere) and the build signs from its own directory: a relative one is taken
// from where setup was started.
wxString FromStartDir(const wxString& path)
{
    return path.empty() || path.StartsWith("/") ? path : wxGetCwd() + "/" + path;
}

// The options found, in the install record's order.
wxArrayString GivenOptions(const wxCmdLineParser& parser)
{
    wxArrayString options;
    for (const char* name : {"s", "q", "f", "g", "c"})
    {
        if (parser.Found(name))
        {
            options.Add(wxString("-") + name);
        }
    }
    for (const char* name : {"r", "p", "signing-key", "signing-cert"})
    {
        wxString value;
        if (parser.Found(name, &value))
        {
            options.Add((wxStrlen(name) > 1 ? wxString("--") : wxString("-")) + name);
            options.Add(value);
        }
    }
    if (parser.Found("if-needed"))
    {
        options.Add("--if-needed");
    }
    return options;
}

// -h or --help: the usage on standard output; a line not understood: on standard error, and
// nothing else happens.
int ShowUsage(const CommandLine& commandLine)
{
    const bool help               = commandLine.verdict == Verdict::Help;
    const wxScopedCharBuffer text = commandLine.usage.utf8_str();
    fputs(text.data(), help ? stdout : stderr); // the parser's text is ASCII
    return help ? ExitOk : ExitBadCommandLine;
}

// Why a key file is not taken, as the operator reads it.
wxString KeyFileFaultText(KeyFileFault fault)
{
    switch (fault)
    {
    case KeyFileFault::Missing:
        return _(L"Die Datei gibt es nicht.");
    case KeyFileFault::NotRegular:
        return _(L"Dort liegt keine gewöhnliche Datei.");
    case KeyFileFault::NotRootsOwn:
        return _(L"Die Datei gehört nicht root.");
    case KeyFileFault::ReadableByOthers:
        return _(L"Gruppe oder andere dürfen die Datei lesen.");
    case KeyFileFault::None:
        break;
    }
    return wxString();
}

void SayOnStandardError(const wxString& text)
{
    wxFprintf(stderr, "%s\n", text);
}

} // namespace

bool SigningOptionsAccepted(const SigningKey& signing)
{
    if (signing.Key.empty() && signing.Certificate.empty())
    {
        return true;
    }
    if (signing.Key.empty() || signing.Certificate.empty())
    {
        SayOnStandardError(_(L"--signing-key und --signing-cert gehören zusammen: Geben Sie beide "
                             "an oder keines."));
        return false;
    }
    const KeyFileFault fault = CheckKeyFile(signing.Key);
    if (fault != KeyFileFault::None)
    {
        SayOnStandardError(wxString::Format(
            TranslatedFormat(L"Der Signaturschlüssel %s kann nicht verwendet werden: %s"),
            signing.Key, KeyFileFaultText(fault)));
        return false;
    }
    if (!CertificateFileUsable(signing.Certificate))
    {
        SayOnStandardError(
            wxString::Format(TranslatedFormat(L"Das Zertifikat %s kann nicht gelesen werden."),
                             signing.Certificate));
        return false;
    }
    return true;
}

bool IsUninstallName(const wxString& programName)
{
    return programName.Matches("*uninstall*");
}

CommandLine ParseCommandLine(int argc, wxChar** argv)
{
    wxCmdLineParser parser;
    CommandLine result;
    if (argc > 0 && !IsUninstallName(argv[0]))
    {
        result.flags |= Install;
    }
    parser.SetCmdLine(argc, argv);
    parser.SetDesc(OptionTable);
    result.usage = parser.GetUsageString();
    // Without the usage text: the parser still names what it rejected, on standard error; the
    // usage follows where the verdict sends it.
    const int parsed = parser.Parse(false);
    if (parsed != 0)
    {
        result.verdict = parsed < 0 ? Verdict::Help : Verdict::NotUnderstood;
        return result;
    }
    parser.Found("r", &result.oemInfoDir);
    parser.Found("p", &result.packageValue);
    result.flags |= SwitchFlags(parser);
    if (parser.Found("report", &result.reportPath) && result.reportPath.empty())
    {
        result.verdict = Verdict::NotUnderstood; // --report= names no file
        return result;
    }
    parser.Found("signing-key", &result.signing.Key);
    parser.Found("signing-cert", &result.signing.Certificate);
    result.signing = {FromStartDir(result.signing.Key), FromStartDir(result.signing.Certificate)};
    result.preview = parser.Found("preview") && !(result.flags & Verify);
    result.options = GivenOptions(parser);
    return result;
}

bool SetupApp::OnInit()
{
    UseOwnCreationMask(); // before anything is made
    wxLog::SetActiveTarget(new wxLogStderr); // the library's own target is left alone
    const CommandLine commandLine = ParseCommandLine(argc, argv);
    // From here on the library's words go to the run's log; a quiet run's terminal gets none.
    const bool quiet = GetOutputMode(commandLine.flags) == OutputMode::Quiet;
    delete wxLog::SetActiveTarget(new LibraryDiagnostics(!quiet));
    if (commandLine.verdict != Verdict::Run)
    {
        exitCode = ShowUsage(commandLine);
        return true;
    }
    InitPackageDir(commandLine.packageValue);
    InitLocale(locale, GetPackageDir());
    if (!ReportTargetAccepted(commandLine.reportPath) ||
        !SigningOptionsAccepted(commandLine.signing))
    {
        exitCode = ExitBadCommandLine;
        return true;
    }
    if (commandLine.preview)
    {
        exitCode = RunPreview(commandLine.flags, commandLine.oemInfoDir, commandLine.options,
                              commandLine.reportPath, commandLine.signing);
        return true;
    }
    ConsoleInstaller installer(commandLine.flags);
    installer.SetGivenOptions(commandLine.options);
    installer.SetSigningKey(commandLine.signing);
    exitCode = installer.Run(commandLine.oemInfoDir);
    if (!commandLine.reportPath.empty())
    {
        installer.WriteReport(commandLine.reportPath, exitCode); // tells why it could not
    }
    return true;
}

int SetupApp::OnRun()
{
    return exitCode;
}

int SetupApp::OnExit()
{
    // SetActiveTarget returns the target it replaces, so this frees the wxLogStderr that OnInit
    // created.
    delete wxLog::SetActiveTarget(nullptr);
    return wxAppConsole::OnExit();
}
