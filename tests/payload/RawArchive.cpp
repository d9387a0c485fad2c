// Zip archives written byte by byte, in shapes the library's writer does not make.
#include "RawArchive.h"

#include "payload/CopyEngine.h"
#include "payload/LocalHeader.h"
#include "payload/PayloadListing.h"

#include <gtest/gtest.h>
#include <isa-l/crc.h>

#include <fstream>

namespace
{

// Written as one U32, it fills two 16-bit header fields: the time from the low half, then the date
// from the high half.
constexpr std::uint32_t DosTime = 0x32611e60; // 2005-03-01 12:03:00, any valid time will do
constexpr std::uint32_t Escape  = 0xffffffff; // "the value is in the zip64 field"

// Each call appends a field and returns the object, so a chain of calls lists a record's fields in
// file order.
class Bytes
{
public:
    Bytes& U16(unsigned value)
    {
        return Little(value, 2);
    }
    Bytes& U32(std::uint32_t value)
    {
        return Little(value, 4);
    }
    Bytes& U64(std::uint64_t value)
    {
        return Little(value, 8);
    }
    Bytes& Text(const std::string& text)
    {
        bytes += text;
        return *this;
    }
    std::string bytes;

private:
    Bytes& Little(std::uint64_t value, int count)
    {
        for (int n = 0; n < count; ++n)
        {
            // Takes the low byte first whatever the host's byte order; 45 as two bytes gives 2d
            // 00.
            bytes += static_cast<char>(value >> (8 * n));
        }
        return *this;
    }
};

// Both 32-bit sizes hold Escape, so a reader has to take them from the zip64 field. Its 20 bytes
// are a 4-byte head and two 8-byte values, the unpacked size before the stored one.
std::string LocalHeaderBytes(const RawEntry& entry)
{
    Bytes header;
    header.U32(0x04034b50).U16(45).U16(0).U16(entry.deflated ? 8 : 0).U32(DosTime).U32(entry.crc);
    header.U32(Escape).U32(Escape).U16(entry.name.size()).U16(20).Text(entry.name);
    header.U16(1).U16(16).U64(entry.size).U64(entry.data.size());
    return header.bytes;
}

// Here the zip64 field also carries the header offset, which makes it 4 + 3 * 8 = 28 bytes. The
// values must follow in the order size, stored size, offset, as they have no tags of their own.
std::string CentralRecord(const RawEntry& entry, std::uint64_t offset)
{
    Bytes record;
    // The 3 in the high byte names Unix as the maker, which is what gives the upper attribute bits
    // their meaning as a mode.
    record.U32(0x02014b50).U16(3 << 8 | 45).U16(45).U16(0).U16(entry.deflated ? 8 : 0);
    record.U32(DosTime).U32(entry.crc).U32(Escape).U32(Escape).U16(entry.name.size()).U16(28);
    record.U16(0).U16(0).U16(0).U32(static_cast<std::uint32_t>(0100000 | entry.mode) << 16);
    record.U32(Escape).Text(entry.name);
    record.U16(1).U16(24).U64(entry.size).U64(entry.data.size()).U64(offset);
    return record.bytes;
}

std::string EndRecords(std::uint64_t count, std::uint64_t directory, std::uint64_t directorySize)
{
    // The zip64 end record follows the directory directly; the locator after it needs this
    // position.
    const std::uint64_t zip64End = directory + directorySize;
    Bytes end;
    // 44 counts the bytes after the size field itself: 2 + 2 + 4 + 4 and four 8-byte values.
    end.U32(0x06064b50).U64(44).U16(45).U16(45).U32(0).U32(0).U64(count).U64(count);
    end.U64(directorySize).U64(directory);
    end.U32(0x07064b50).U32(0).U64(zip64End).U32(1);
    // The counts, size and offset in the classic end record are all escaped, even for a small
    // archive, so that readers must go through the locator.
    end.U32(0x06054b50).U16(0).U16(0).U16(0xffff).U16(0xffff).U32(Escape).U32(Escape).U16(0);
    return end.bytes;
}

} // namespace

void WriteRawArchive(const wxString& path, const std::vector<RawEntry>& entries)
{
    std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
    std::string directory;
    for (const RawEntry& entry : entries)
    {
        out.seekp(entry.gapBefore, std::ios::cur); // the file system keeps it as a hole
        // The offset has to be read after the gap is skipped and before the header is written, so
        // that it points at the local header.
        directory += CentralRecord(entry, out.tellp());
        out << LocalHeaderBytes(entry) << entry.data;
    }
    // Taken before the directory goes out, since the end records need its start.
    const std::uint64_t directoryStart = out.tellp();
    out << directory << EndRecords(entries.size(), directoryStart, directory.size());
}

RawEntry StoredEntry(const std::string& name, const std::string& data)
{
    RawEntry entry;
    entry.name = name;
    entry.data = data;
    entry.size = data.size();
    // The same CRC-32 that zip uses, started from 0.
    entry.crc =
        crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return entry;
}

EntryJob JobForListedEntry(int archive, const ListedEntry& entry, const std::string& path)
{
    // The data offset has to come from the local header: its extra field can differ in length from
    // the central one, as with the 20 and 28 bytes written here.
    LocalHeader header;
    // EXPECT records a failure but lets the function go on, so a job is returned even then. Its
    // mode is 0644 whatever the entry's own mode.
    EXPECT_TRUE(ReadLocalHeader(archive, entry.HeaderOffset, header)) << entry.Name;
    EXPECT_TRUE(LocalNameMatches(header, entry.Name)) << entry.Name;
    return EntryJob{path,
                    0644,
                    entry.Time,
                    entry.Method == 8,
                    header.DataOffset,
                    entry.CompressedSize,
                    entry.Size,
                    entry.Crc};
}
