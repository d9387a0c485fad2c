// How texts reach the operator on standard output and how a yes/no answer comes back.
#include "flow/Console.h"

#include "flow/Installer.h"
#include "flow/SignalGuard.h"

#include <wx/strconv.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <poll.h>

const wxString Newline = "\n";

namespace
{

constexpr int AnswerBufferSize = 512; // one read takes at most 511 bytes

enum class ReadOutcome
{
    Line,
    EndOfInput,
    Abandoned,
};

// True once a signal has asked to abandon the run (only ever set before the stages start).
bool RunAbandoned()
{
    return CurrentInstaller && CurrentInstaller->RunState == Interrupted;
}

// Waits until in has something to read. The guarded signals get in only while waiting, so one
// that arrives just before the wait still ends it instead of being lost until the next key.
ReadOutcome WaitForInput(FILE* in)
{
    const int fd = fileno(in);
    if (fd < 0)
    {
        return ReadOutcome::Line; // a memory stream: nothing to wait for
    }
    SignalBlock heldBack;
    pollfd input{fd, POLLIN, 0};
    while (!RunAbandoned() && ppoll(&input, 1, nullptr, &heldBack.WaitMask()) < 0 && errno == EINTR)
    {
    }
    return RunAbandoned() ? ReadOutcome::Abandoned : ReadOutcome::Line;
}

// Reads the rest of a line that did not fit into one read, so it cannot answer the next question.
void SkipRestOfLine(FILE* in)
{
    int c;
    do
    {
        c = fgetc(in);
    } while (c != EOF && c != '\n');
}

// Reads one answer line into buffer; only its first character will count.
ReadOutcome ReadAnswer(FILE* in, char (&buffer)[AnswerBufferSize])
{
    for (;;)
    {
        if (WaitForInput(in) == ReadOutcome::Abandoned)
        {
            return ReadOutcome::Abandoned;
        }
        if (fgets(buffer, AnswerBufferSize, in))
        {
            break;
        }
        if (!(ferror(in) && errno == EINTR))
        {
            return ReadOutcome::EndOfInput;
        }
        clearerr(in); // a signal cut the read short: wait again unless it abandoned the run
    }
    const size_t length = strlen(buffer);
    if (length > 0 && buffer[length - 1] != '\n')
    {
        SkipRestOfLine(in);
    }
    return ReadOutcome::Line;
}

} // namespace

void PrintLine(const wxString& text)
{
    wxPuts(text); // result ignored: output errors never stop a run
}

bool AskYesNo(const wxString& question, FILE* in)
{
    for (;;)
    {
        if (RunAbandoned())
        {
            return false; // a signal came while earlier output stalled: no question any more
        }
        PrintFormatted("%s [Y/n] ", question);
        fflush(stdout); // a pipe buffers fully; the prompt must show before we wait
        char buffer[AnswerBufferSize];
        const ReadOutcome outcome = ReadAnswer(in, buffer);
        if (outcome == ReadOutcome::EndOfInput)
        {
            PrintFormatted(Newline); // nobody pressed Enter: end the question's line for them
        }
        if (outcome != ReadOutcome::Line)
        {
            return false;
        }
        const wxString answer(buffer, wxConvLibc);
        if (answer.empty())
        {
            continue; // not convertible in this locale: ask again
        }
        const wxChar first = answer[0];
        if (first == '\n')
        {
            return true;
        }
        const wint_t lower = towlower(static_cast<wint_t>(first));
        if (lower == 'y')
        {
            return true;
        }
        if (lower == 'n')
        {
            return false;
        }
    }
}

wxString FormatSize(std::int64_t bytes)
{
    const std::int64_t kiloBytes = (bytes + 1023) / 1024;
    if (kiloBytes <= 999)
    {
        return wxString::Format("%dkB", static_cast<int>(kiloBytes));
    }
    if (kiloBytes <= 999999)
    {
        const std::int64_t tenths = (kiloBytes + 99) / 100;
        return wxString::Format("%d.%dMB", static_cast<int>(tenths / 10),
                                static_cast<int>(tenths % 10));
    }
    const std::int64_t tenths = (kiloBytes + 99999) / 100000;
    return wxString::Format("%d.%dGB", static_cast<int>(tenths / 10),
                            static_cast<int>(tenths % 10));
}
