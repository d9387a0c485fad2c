// Checks, on the machine it runs on, what the C library compatibility layer keeps working in the
// self-contained program, linked exactly like it: constructors, exceptions, threads, random
// numbers, stat, loading GTK 2 through the GTK check, dates in German. One line per check;
// exit status 0 when all passed. With --gtk the GTK check must find GTK 2.
#include "checks/PlatformChecks.h"
#include "host/SystemPaths.h"

#include <wx/datetime.h>
#include <wx/init.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{

int constructorRuns = 0;

// A constructor of a static object, run by the start-up code before main.
struct CountsConstruction
{
    CountsConstruction()
    {
        ++constructorRuns;
    }
} countsConstruction;

int failures = 0;

void Report(bool passed, const char* what)
{
    std::printf("%s: %s\n", passed ? "ok" : "FAILED", what);
    std::fflush(stdout); // a check that kills the probe comes right after the last line shown
    failures += passed ? 0 : 1;
}

// Out of line, so that the throw really unwinds through a frame of its own.
__attribute__((noinline)) void Throw(const char* what)
{
    throw std::runtime_error(what);
}

bool CatchesThrow()
{
    try
    {
        Throw("thrown");
    }
    catch (const std::exception& caught)
    {
        return std::strcmp(caught.what(), "thrown") == 0;
    }
    return false;
}

bool RunsSecondThread()
{
    std::thread::id seen;
    std::thread second([&seen] { seen = std::this_thread::get_id(); });
    const std::thread::id started = second.get_id();
    second.join();
    return seen == started && seen != std::this_thread::get_id();
}

bool DrawsRandomNumbers()
{
    std::random_device device;
    unsigned int differ      = 0;
    const unsigned int first = device();
    for (int i = 0; i < 8; ++i)
    {
        differ |= device() ^ first;
    }
    return differ != 0;
}

bool StatsRoot()
{
    struct stat status;
    return stat("/", &status) == 0 && S_ISDIR(status.st_mode);
}

// 2024-03-01 was a Friday; the date in German needs the libc locale and its UTF-8.
bool FormatsGermanDate()
{
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    {
        return false;
    }
    const wxDateTime day(1, wxDateTime::Mar, 2024, 12, 0, 0);
    const wxString text = day.Format("%A, %d. %B %Y");
    std::setlocale(LC_ALL, "C");
    return text == wxString::FromUTF8("Freitag, 01. M\xC3\xA4rz 2024");
}

} // namespace

int main(int argc, char** argv)
{
    const bool gtkExpected = argc > 1 && std::string(argv[1]) == "--gtk";
    wxInitializer initializer;
    Report(constructorRuns == 1, "constructors ran once");
    Report(CatchesThrow(), "a thrown exception was caught");
    Report(RunsSecondThread(), "a second thread ran");
    Report(DrawsRandomNumbers(), "random_device gave numbers");
    Report(StatsRoot(), "stat found /");
    if (gtkExpected)
    {
        Report(ProbeGtk(Gtk20Library, Gtk12Library) == GtkGeneration::Gtk20, "GTK 2 loaded");
    }
    Report(FormatsGermanDate(), "the date in German");
    return failures == 0 ? 0 : 1;
}
