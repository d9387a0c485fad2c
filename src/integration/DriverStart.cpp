// How the driver's first start went, told from its exit status and what it printed.
#include "integration/DriverStart.h"

#include "host/SystemPaths.h"

#include <fstream>
#include <string>

namespace
{

// What insmod and modprobe print after the module's name, from the kernel's error numbers.
constexpr const char* KeyRejectedTexts[] = {
    "Key was rejected by service", // EKEYREJECTED: unsigned, or signed by a key it does not know
    "Required key not available",  // ENOKEY, from older kernels
};
constexpr const char* WrongKernelTexts[] = {
    "Invalid module format", // ENOEXEC: built against another kernel's tree
    "Exec format error",
};
constexpr const char* AlreadyLoadedText = "File exists"; // EEXIST: a module of that name runs

bool AnyLineSays(const wxArrayString& lines, const char* text)
{
    for (const wxString& line : lines)
    {
        if (line.Contains(text))
        {
            return true;
        }
    }
    return false;
}

template <std::size_t N>
bool AnyLineSaysOneOf(const wxArrayString& lines, const char* const (&texts)[N])
{
    for (const char* text : texts)
    {
        if (AnyLineSays(lines, text))
        {
            return true;
        }
    }
    return false;
}

wxString LastLineOf(const wxArrayString& lines)
{
    for (size_t index = lines.size(); index > 0; --index)
    {
        const wxString line = wxString(lines[index - 1]).Trim().Trim(false);
        if (!line.empty())
        {
            return line;
        }
    }
    return wxString();
}

StartCause CauseOf(const CommandRun& run, bool loaded, bool moduleSigned)
{
    if (run.Status == 0 || loaded || AnyLineSays(run.Lines, AlreadyLoadedText))
    {
        return StartCause::None;
    }
    if (AnyLineSaysOneOf(run.Lines, KeyRejectedTexts))
    {
        return moduleSigned ? StartCause::KeyNotEnrolled : StartCause::SignatureRejected;
    }
    if (AnyLineSaysOneOf(run.Lines, WrongKernelTexts))
    {
        return StartCause::WrongKernel;
    }
    return StartCause::StartFailed;
}

} // namespace

DriverStart JudgeFirstStart(const CommandRun& run, bool loaded, const wxString& certificate)
{
    DriverStart start;
    start.Ran         = true;
    start.Cause       = CauseOf(run, loaded, !certificate.empty());
    start.Status      = run.Status;
    start.LastLine    = LastLineOf(run.Lines);
    start.Certificate = certificate;
    return start;
}

bool DriverModuleLoaded(const wxString& modulesList)
{
    std::ifstream list(static_cast<const char*>(modulesList.fn_str())); // /proc: no size known
    const std::string prefix = std::string(DriverModuleName) + " ";
    for (std::string line; std::getline(list, line);)
    {
        if (line.compare(0, prefix.size(), prefix) == 0)
        {
            return true;
        }
    }
    return false;
}

const char* StartCauseWord(StartCause cause)
{
    switch (cause)
    {
    case StartCause::SignatureRejected:
        return "signature-rejected";
    case StartCause::KeyNotEnrolled:
        return "key-not-enrolled";
    case StartCause::WrongKernel:
        return "wrong-kernel";
    case StartCause::StartFailed:
        return "start-failed";
    case StartCause::None:
        break;
    }
    return "";
}
