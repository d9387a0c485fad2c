// Writes the selected payload entries into their target directories.
#include "payload/CopyFiles.h"

#include "payload/EntryName.h"
#include "payload/EntryTime.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <memory>
#include <vector>

namespace
{

// The library copies in 4 KiB steps, which costs a call per step; 64 KiB blocks run at the speed
// of inflate and still stay in the processor's cache between inflating and writing them.
constexpr std::size_t CopyBlockSize = 1 << 16;

// What became of one entry's data on its way into its file.
enum class EntryData
{
    Complete,
    WriteFailed,
    ReadFailed,
};

// The next entry of the walk. A damaged entry leaves a read error that would make every later
// entry come out empty; the positions come from the central directory, so clearing it is safe.
wxZipEntry* NextEntry(wxZipInputStream& zip)
{
    if (zip.GetLastError() == wxSTREAM_READ_ERROR)
    {
        zip.Reset();
    }
    return zip.GetNextEntry();
}

// True when the walk stopped at the end of the archive, not at a part the reader cannot read.
bool ReachedArchiveEnd(const wxZipInputStream& zip)
{
    return zip.GetLastError() == wxSTREAM_EOF;
}

// The entry's Unix permission bits, kept by archives made on Unix in the upper attribute bits.
int EntryMode(const wxZipEntry& entry)
{
    return (entry.GetExternalAttributes() >> 16) & 07777;
}

// Writes size bytes; a write that a signal cut short goes on with the rest.
bool WriteAll(wxFileOutputStream& out, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const std::size_t written = out.Write(data, size).LastWrite();
        if (written == 0 || out.GetLastError() != wxSTREAM_NO_ERROR)
        {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Streams the current entry of zip into file and checks that all of it arrived intact: the
// reader tells a bad checksum or a short entry only through its state at the entry's end.
EntryData StreamEntry(wxZipInputStream& zip, wxFileOffset size, wxFile& file,
                      std::vector<char>& block)
{
    wxFileOutputStream out(file);
    wxFileOffset written = 0;
    std::size_t got      = 0;
    do
    {
        got = zip.Read(block.data(), block.size()).LastRead();
        if (!WriteAll(out, block.data(), got))
        {
            return EntryData::WriteFailed;
        }
        written += got;
    } while (got > 0 && zip.GetLastError() == wxSTREAM_NO_ERROR);
    return zip.GetLastError() == wxSTREAM_EOF && written == size ? EntryData::Complete
                                                                 : EntryData::ReadFailed;
}

// Writes the current entry of zip to path with the entry's mode and time; false once a failure
// is logged. An existing file is truncated and keeps its own permissions.
bool WriteEntryFile(wxZipInputStream& zip, const wxZipEntry& entry, const wxDateTime& time,
                    const wxString& path, std::vector<char>& block, Log& log)
{
    wxFile file;
    if (!file.Create(path, true, EntryMode(entry)))
    {
        WriteLogLine(log, "Couldn't create file %s", path);
        return false;
    }
    EntryData data = StreamEntry(zip, entry.GetSize(), file, block);
    if (!file.Close() && data == EntryData::Complete)
    {
        data = EntryData::WriteFailed; // the last blocks may only fail on closing
    }
    // Also after a failure; a file without its time still works, so the result does not count.
    wxDateTime fileTime = time;
    wxFileName(path).SetTimes(&fileTime, &fileTime, &fileTime);
    if (data == EntryData::WriteFailed)
    {
        WriteLogLine(log, "Couldn't write file %s", path);
    }
    else if (data == EntryData::ReadFailed)
    {
        WriteLogLine(log, "Couldn't extract file %s", path);
    }
    return data == EntryData::Complete;
}

// The path of an entry's file, its directory made first with all parents; a path relative to the
// working directory when dir is empty.
wxString MakeTargetPath(const wxString& dir, const wxString& fileName)
{
    if (!dir.empty() && !wxDirExists(dir)) // one look instead of one per path component
    {
        wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL); // a failure shows when the file is created
    }
    return wxFileName(dir, fileName).GetFullPath();
}

} // namespace

bool CopyPayload(const PayloadPlan& plan, CopyProgress& progress, Log& log)
{
    const wxString& archivePath = plan.ArchivePath;
    wxFileInputStream archive(archivePath);
    if (!archive.IsOk())
    {
        return true; // no payload: nothing to copy, and the library has said why
    }
    wxZipInputStream zip(archive);
    std::vector<char> block(CopyBlockSize);
    bool result = true;
    int index   = 0;
    for (std::unique_ptr<wxZipEntry> entry(NextEntry(zip)); entry;
         entry.reset(NextEntry(zip)), ++index)
    {
        const wxString fullName = entry->GetInternalName();
        const EntryName name    = SplitEntryName(fullName);
        if (!IsEntrySelected(name, plan.ComponentMask, plan.PlatformFlags))
        {
            continue;
        }
        if (name.TargetIndex < 0 ||
            name.TargetIndex >= static_cast<long>(plan.TargetDirs.GetCount()))
        {
            WriteLogLine(log, "Invalid target index in %s", fullName);
            result = false;
            continue;
        }
        const wxDateTime time = EntryModificationTime(*entry);
        if (!progress.OnCopyProgress(fullName, index, zip.GetTotalEntries()))
        {
            WriteLogLine(log, "UICopyFiles returned FALSE");
            return false;
        }
        const wxString path = MakeTargetPath(plan.TargetDirs[name.TargetIndex], name.FileName);
        result              = WriteEntryFile(zip, *entry, time, path, block, log) && result;
    }
    if (!ReachedArchiveEnd(zip))
    {
        WriteLogLine(log, "Couldn't read archive %s", archivePath);
        result = false;
    }
    return result;
}
