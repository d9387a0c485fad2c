// The payload archive's directory, listed once by the zip reader for the space walk and the copy.
#include "payload/PayloadListing.h"

#include "payload/EntryTime.h"

#include <wx/file.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The smallest local header: a signature and 26 bytes of fields, before the name.
constexpr std::int64_t LocalHeaderSize = 30;

// Beyond any archive, small enough that offset and size added cannot overflow.
constexpr std::int64_t NoFileIsThatLong = std::int64_t(1) << 60;

// A regular archive file read through a cache of one block: the reader seeks before each
// directory record and reads its fields piecemeal, a system call each without the cache.
class CachedFileStream : public wxInputStream
{
public:
    CachedFileStream(int fd, wxFileOffset length) : fd(fd), length(length) {}

    wxFileOffset GetLength() const override
    {
        return length;
    }

    bool IsSeekable() const override
    {
        return true;
    }

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        char* out   = static_cast<char*>(buffer);
        size_t done = 0;
        while (done < size && (InBlock() || Fill()))
        {
            const size_t there = std::min<wxFileOffset>(size - done, blockEnd - position);
            std::memcpy(out + done, block + (position - blockStart), there);
            done += there;
            position += there;
        }
        if (done < size)
        {
            m_lasterror = position >= length ? wxSTREAM_EOF : wxSTREAM_READ_ERROR;
        }
        return done;
    }

    wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override
    {
        const wxFileOffset base = mode == wxFromStart ? 0 : mode == wxFromEnd ? length : position;
        if (base + offset < 0)
        {
            return wxInvalidOffset;
        }
        position = base + offset;
        return position;
    }

    wxFileOffset OnSysTell() const override
    {
        return position;
    }

private:
    bool InBlock() const
    {
        return position >= blockStart && position < blockEnd;
    }

    bool Fill()
    {
        const ssize_t got = position < length ? pread(fd, block, sizeof block, position) : 0;
        if (got <= 0)
        {
            return false;
        }
        blockStart = position;
        blockEnd   = position + got;
        return true;
    }

    const int fd;
    const wxFileOffset length;
    wxFileOffset position   = 0;
    wxFileOffset blockStart = 0;
    wxFileOffset blockEnd   = 0;
    char block[1 << 16];
};

ListedEntry ListedEntryOf(const wxZipEntry& entry)
{
    ListedEntry listed;
    listed.Name               = entry.GetInternalName();
    listed.HeaderOffset       = entry.GetOffset();
    listed.CompressedSize     = entry.GetCompressedSize();
    listed.Size               = entry.GetSize();
    listed.Method             = entry.GetMethod();
    listed.Flags              = entry.GetFlags();
    listed.Crc                = entry.GetCrc();
    listed.ExternalAttributes = entry.GetExternalAttributes();
    listed.Time               = EntryModificationTime(entry).GetTicks();
    return listed;
}

// Lists the entries of the archive in stream into listing.
void ListEntries(wxInputStream& stream, PayloadListing& listing)
{
    wxZipInputStream zip(stream);
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry;
         entry.reset(zip.GetNextEntry()))
    {
        listing.Entries.push_back(ListedEntryOf(*entry));
    }
    // A directory that ends before the count of its end record has lost records, whose files
    // would go missing without a word.
    listing.Complete = zip.GetLastError() == wxSTREAM_EOF &&
                       listing.Entries.size() == static_cast<std::size_t>(zip.GetTotalEntries());
    listing.TotalEntries = zip.GetTotalEntries();
}

} // namespace

PayloadListing ListPayload(const wxString& path)
{
    PayloadListing listing;
    wxFile file;
    if (!file.Open(path))
    {
        return listing; // the library has said why
    }
    listing.Opened   = true;
    struct stat info = {};
    if (fstat(file.fd(), &info) == 0 && S_ISREG(info.st_mode))
    {
        CachedFileStream stream(file.fd(), info.st_size);
        ListEntries(stream, listing);
    }
    else
    {
        wxFileInputStream stream(file); // a pipe, say: read as it comes
        ListEntries(stream, listing);
    }
    return listing;
}

bool HasOverlappingEntries(const PayloadListing& listing)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> spans; // header offset, least end
    spans.reserve(listing.Entries.size());
    for (const ListedEntry& entry : listing.Entries)
    {
        // Clamped, so that sizes no file can have cannot overflow the sum.
        const std::int64_t data =
            std::clamp<std::int64_t>(entry.CompressedSize, 0, NoFileIsThatLong);
        const std::int64_t header =
            std::clamp<std::int64_t>(entry.HeaderOffset, 0, NoFileIsThatLong);
        spans.emplace_back(header, header + LocalHeaderSize + data);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t n = 1; n < spans.size(); ++n)
    {
        if (spans[n - 1].second > spans[n].first)
        {
            return true;
        }
    }
    return false;
}
