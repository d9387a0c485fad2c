// The local header in front of each entry's data, read straight from the archive file.
#include "payload/LocalHeader.h"

#include <wx/zipstrm.h>

#include <unistd.h>

namespace
{

constexpr std::uint32_t LocalSignature = 0x04034b50; // "PK\3\4"
constexpr std::size_t FixedSize        = 30;         // signature and fields before the name
constexpr std::size_t FirstRead        = 512;        // most headers whole in one read

unsigned ReadUint16(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8;
}

std::uint32_t ReadUint32(const unsigned char* bytes)
{
    return ReadUint16(bytes) | static_cast<std::uint32_t>(ReadUint16(bytes + 2)) << 16;
}

// Reads size bytes at offset; false when fewer are there.
bool ReadAt(int fd, std::int64_t offset, unsigned char* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t got = pread(fd, data, size, offset);
        if (got <= 0)
        {
            return false;
        }
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

} // namespace

bool ReadLocalHeader(int fd, std::int64_t offset, LocalHeader& header)
{
    unsigned char start[FixedSize + FirstRead];
    const ssize_t got = offset < 0 ? -1 : pread(fd, start, sizeof start, offset);
    if (got < static_cast<ssize_t>(FixedSize) || ReadUint32(start) != LocalSignature)
    {
        return false;
    }
    const std::size_t nameLength  = ReadUint16(start + 26);
    const std::size_t extraLength = ReadUint16(start + 28);
    header.Flags                  = ReadUint16(start + 6);
    header.DataOffset             = offset + FixedSize + nameLength + extraLength;
    header.RawName.resize(nameLength);
    unsigned char* name     = reinterpret_cast<unsigned char*>(&header.RawName[0]);
    const std::size_t there = std::min<std::size_t>(nameLength, got - FixedSize);
    std::copy(start + FixedSize, start + FixedSize + there, name);
    return ReadAt(fd, offset + FixedSize + there, name + there, nameLength - there);
}

bool LocalNameMatches(const LocalHeader& header, const wxString& centralName)
{
    // Decoded and trimmed as the reader treats the directory's copy of the name.
    wxMBConv& conv =
        header.Flags & wxZIP_LANG_ENC_UTF8 ? static_cast<wxMBConv&>(wxConvUTF8) : wxConvLocal;
    const wxString decoded(header.RawName.data(), conv, header.RawName.size());
    return wxZipEntry::GetInternalName(decoded, wxPATH_UNIX) == centralName;
}
