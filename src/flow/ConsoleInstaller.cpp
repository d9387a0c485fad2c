// The installer as it talks to an operator on the console.
#include "flow/ConsoleInstaller.h"

#include "flow/Console.h"
#include "flow/SignalGuard.h"
#include "host/Translation.h"

#include <wx/intl.h>

#include <stdio_ext.h>

ConsoleInstaller::ConsoleInstaller(RunFlags flags, RunLocking locking) : Installer(flags, locking)
{
}

bool ConsoleInstaller::OnCopyProgress(const wxString& name, int, int)
{
    if (Mode() != Quiet)
    {
        PrintFormatted(TranslatedFormat(L"    Kopiere Datei %s") + Newline, name);
    }
    return RunState == Started;
}

void ConsoleInstaller::ShowMessage(const wxString& text, const wxString&)
{
    if (Mode() != Quiet)
    {
        PrintLine(text);
    }
}

int ConsoleInstaller::Run(const wxString& oemInfoDir)
{
    CurrentInstaller = this;
    setvbuf(stdin, nullptr, _IONBF,
            0); // answers are read line by line; nothing may hide in a buffer
    int result;
    {
        SignalGuard guard;
        result = MainFlow(oemInfoDir);
        if (result == ExitInterrupted && Mode() != Quiet)
        {
            clearerr(stdout); // a write cut short by the signal must not swallow what follows
            PrintLine("\n");
            PrintLine(_(L"Installation abgebrochen"));
        }
        // Now, while a reader that went away cannot end the process; what cannot be delivered
        // is dropped, or the exit would try again without that protection.
        if (fflush(stdout) != 0)
        {
            __fpurge(stdout);
        }
    }
    CurrentInstaller = nullptr;
    return result;
}
