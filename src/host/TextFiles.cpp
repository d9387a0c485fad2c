// Whole text files written and system text files edited line by line, never left half written.
#include "host/TextFiles.h"

#include "host/ChangeNotes.h"
#include "host/EntryState.h"
#include "host/Files.h"
#include "host/Sha256.h"

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/regex.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The file's text as UTF-8 bytes, every line followed by the ending it was read with.
std::string EncodedText(const wxTextFile& file)
{
    std::string bytes;
    for (size_t n = 0; n < file.GetLineCount(); ++n)
    {
        const wxString line           = file.GetLine(n) + wxTextFile::GetEOL(file.GetLineType(n));
        const wxScopedCharBuffer utf8 = line.utf8_str();
        bytes.append(utf8.data(), utf8.length());
    }
    return bytes;
}

// Fills the open temporary file fd: mode bits, content, on the disk before it is closed.
bool FillTemporary(int fd, mode_t mode, const std::string& bytes)
{
    const bool filled =
        fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    return filled && closed;
}

// The line type that makes a line end with a line feed, its own ending kept where it has one.
wxTextFileType WithLineEnd(wxTextFileType type)
{
    return type == wxTextFileType_None ? wxTextFileType_Unix : type;
}

// Index of the first line that matches expression, or the line count.
size_t FirstMatch(const wxTextFile& file, const wxRegEx& expression)
{
    size_t n = 0;
    while (n < file.GetLineCount() && !expression.Matches(file.GetLine(n)))
    {
        ++n;
    }
    return n;
}

// The number of bytes file's lines take on disk: UTF-8, one line feed each.
wxFileOffset ExpectedSize(const wxTextFile& file)
{
    wxFileOffset bytes = 0;
    for (size_t line = 0; line < file.GetLineCount(); ++line)
    {
        bytes += static_cast<wxFileOffset>(file.GetLine(line).utf8_str().length()) + 1;
    }
    return bytes;
}

std::string Bytes(const wxString& path)
{
    const wxCharBuffer bytes = path.fn_str();
    return bytes.data() ? std::string(bytes.data()) : std::string();
}

// Notes how writing a whole file over what was there before (of kind before) ended.
FileWrite NoteWrite(const wxString& path, NoteKind before, FileWrite outcome)
{
    if (outcome == FileWrite::Written)
    {
        NoteEntry(Bytes(path),
                  before == NoteKind::None ? NoteAction::Created : NoteAction::Replaced);
    }
    else
    {
        NoteRemoved(Bytes(path), before);
    }
    return outcome;
}

FileWrite WriteLines(const wxString& path, const wxArrayString& lines, int mode)
{
    RemoveUnnoted(path);
    wxTextFile file;
    if (!file.Create(path))
    {
        return FileWrite::NotCreated;
    }
    for (const wxString& line : lines)
    {
        file.AddLine(line, wxTextFile::typeDefault);
    }
    const wxFileOffset expected = ExpectedSize(file);
    file.Write(wxTextFileType_None, wxConvAuto()); // hides short writes: the size below tells
    file.Close();
    if (wxFileName::GetSize(path) != wxULongLong(expected))
    {
        RemoveUnnoted(path); // a cut-off script must not pass for a written one
        return FileWrite::CutOff;
    }
    SetMode(path, mode);
    return FileWrite::Written;
}

FileWrite WriteBytes(const wxString& path, const std::string& bytes)
{
    // A link at path (a dangling one, say) must not make root write wherever it points.
    RemoveUnnoted(path);
    const int fd = open(path.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE* file   = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!file)
    {
        if (fd >= 0)
        {
            close(fd);
        }
        return FileWrite::NotCreated;
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (fclose(file) != 0 || !written)
    {
        RemoveUnnoted(path); // half a file can be worse than none
        return FileWrite::CutOff;
    }
    return FileWrite::Written;
}

// Notes the file at path as edited when its content is no longer that of digestBefore.
void NoteEdit(const std::string& path, const std::string& digestBefore)
{
    if (!Noting(path))
    {
        return;
    }
    ChangeNote change = EntryAt(path, NoteAction::Edited);
    if (change.kind == NoteKind::File && change.sha256 != digestBefore)
    {
        change.kind = NoteKind::Edited;
        ActiveNotes->Note(change);
    }
}

} // namespace

FileWrite WriteTextLines(const wxString& path, const wxArrayString& lines, int mode)
{
    const NoteKind before = KindNotedAt(Bytes(path));
    return NoteWrite(path, before, WriteLines(path, lines, mode));
}

FileWrite WriteFileBytes(const wxString& path, const std::string& bytes)
{
    const NoteKind before = KindNotedAt(Bytes(path));
    return NoteWrite(path, before, WriteBytes(path, bytes));
}

bool FirstLineIs(const wxString& path, const wxString& line)
{
    struct stat info;
    if (lstat(path.fn_str(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        return false;
    }
    FILE* file = fopen(path.fn_str(), "re");
    if (!file)
    {
        return false;
    }
    char first[256] = "";
    const bool read = fgets(first, sizeof first, file) != nullptr;
    fclose(file);
    return read && wxString::FromUTF8(first).Trim() == line;
}

FileWrite CreateLogFile(const wxString& path, int mode)
{
    const FileWrite written = WriteLines(path, wxArrayString(), mode);
    if (written == FileWrite::Written)
    {
        NoteLogFile(Bytes(path));
    }
    return written;
}

bool OpenTextLines(const wxString& path, wxTextFile& file)
{
    return wxFileExists(path) && file.Open(path, wxConvAuto());
}

bool ReplaceTextFile(const wxString& path, const wxTextFile& file)
{
    struct stat original;
    if (stat(path.fn_str(), &original) != 0)
    {
        return false;
    }
    std::string temporary = std::string(path.fn_str()) + ".XXXXXX";
    const int fd          = mkstemp(&temporary[0]);
    if (fd < 0)
    {
        return false;
    }
    const std::string digestBefore = Noting(Bytes(path)) ? FileSha256(Bytes(path)) : "";
    if (!FillTemporary(fd, original.st_mode & 07777, EncodedText(file)) ||
        rename(temporary.c_str(), path.fn_str()) != 0)
    {
        unlink(temporary.c_str());
        return false;
    }
    NoteEdit(Bytes(path), digestBefore);
    return true;
}

bool InsertLineBeforeMatch(const wxString& path, const wxString& anchorPattern,
                           const wxString& line)
{
    wxTextFile file;
    if (!OpenTextLines(path, file))
    {
        return false;
    }
    const wxRegEx anchor(anchorPattern);
    const size_t at = FirstMatch(file, anchor);
    if (at == file.GetLineCount() && at > 0)
    {
        // The old last line may lack its line feed; the entry must not be glued onto it.
        const wxString last       = file.GetLine(at - 1);
        const wxTextFileType type = WithLineEnd(file.GetLineType(at - 1));
        file.RemoveLine(at - 1);
        file.AddLine(last, type);
    }
    file.InsertLine(line, at, wxTextFileType_Unix);
    return ReplaceTextFile(path, file); // the old file stays on failure
}

void RemoveFirstMatchingLine(const wxString& path, const wxString& pattern)
{
    wxTextFile file;
    if (!OpenTextLines(path, file))
    {
        return;
    }
    const wxRegEx expression(pattern);
    const size_t at = FirstMatch(file, expression);
    if (at < file.GetLineCount())
    {
        file.RemoveLine(at);
    }
    ReplaceTextFile(path, file); // outcome not reported: the old file stays on failure
}
