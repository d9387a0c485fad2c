// Whole text files written and system text files edited line by line, never left half written.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/textfile.h>

#include <string>

// How writing a whole file ended.
enum class FileWrite
{
    Written,
    NotCreated, // nothing is at the path now
    CutOff,     // the file did not get all its bytes (a full disk) and was removed again
};

// Replaces whatever is at path by a new file of lines, each ended by a line feed, as UTF-8, with
// the permission bits mode; no directory is ever made.
FileWrite WriteTextLines(const wxString& path, const wxArrayString& lines, int mode);

// Replaces whatever is at path by a new file holding bytes (any, NUL included), with the mode
// libc gives new files.
FileWrite WriteFileBytes(const wxString& path, const std::string& bytes);

// Whether the plain file at path (a link is not followed) has line as its first line.
bool FirstLineIs(const wxString& path, const wxString& line);

// Replaces whatever is at path by an empty file with mode that others write to later (a log):
// the record notes its kind, mode and owner, not its content.
FileWrite CreateLogFile(const wxString& path, int mode);

// Opens path as text: a byte-order mark decides the encoding, else UTF-8, else Latin-1; every
// line remembers its own ending. False when the file cannot be read.
bool OpenTextLines(const wxString& path, wxTextFile& file);

// Writes the lines of file, each with its own ending, as UTF-8 over path: through a temporary
// file in the same directory with path's permission bits, synced and renamed over path. On any
// failure path is untouched, the temporary file is gone and the result is false.
bool ReplaceTextFile(const wxString& path, const wxTextFile& file);

// Inserts line before the first line matching anchorPattern (extended, case-sensitive), or after
// the last line, always as a line of its own. False when path cannot be opened or written back;
// it is then as it was.
bool InsertLineBeforeMatch(const wxString& path, const wxString& anchorPattern,
                           const wxString& line);

// Drops the first line matching pattern and writes the file back, also when none matched.
// A file that cannot be opened stays as it is.
void RemoveFirstMatchingLine(const wxString& path, const wxString& pattern);
