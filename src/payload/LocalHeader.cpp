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

// Bytes of one UTF-8 sequence led by lead; 0 for a byte that cannot lead one.
std::size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
    {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf)
    {
        return 2;
    }
    if (lead >= 0xe0 && lead <= 0xef)
    {
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4)
    {
        return 4;
    }
    return 0;
}

// True when the sequence at bytes of length is no overlong form, surrogate or value past U+10FFFF.
bool IsShortestForm(const unsigned char* bytes, std::size_t length)
{
    if (length == 3)
    {
        return !(bytes[0] == 0xe0 && bytes[1] < 0xa0) && !(bytes[0] == 0xed && bytes[1] >= 0xa0);
    }
    if (length == 4)
    {
        return !(bytes[0] == 0xf0 && bytes[1] < 0x90) && !(bytes[0] == 0xf4 && bytes[1] >= 0x90);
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
    if (!IsUtf8(header.RawName))
    {
        return false;
    }
    // Decoded and trimmed as the reader treats the directory's copy of the name.
    wxMBConv& conv =
        header.Flags & wxZIP_LANG_ENC_UTF8 ? static_cast<wxMBConv&>(wxConvUTF8) : wxConvLocal;
    const wxString decoded(header.RawName.data(), conv, header.RawName.size());
    return wxZipEntry::GetInternalName(decoded, wxPATH_UNIX) == centralName;
}

bool IsUtf8(const std::string& bytes)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size    = bytes.size();
    for (std::size_t pos = 0; pos < size;)
    {
        const std::size_t length = SequenceLength(data[pos]);
        if (length == 0 || pos + length > size)
        {
            return false;
        }
        for (std::size_t n = 1; n < length; ++n)
        {
            if ((data[pos + n] & 0xc0) != 0x80)
            {
                return false;
            }
        }
        if (!IsShortestForm(data + pos, length))
        {
            return false;
        }
        pos += length;
    }
    return true;
}

wxString RawNameForLog(const std::string& bytes)
{
    wxString text;
    for (unsigned char byte : bytes)
    {
        if (byte >= 0x20 && byte < 0x7f)
        {
            text += static_cast<char>(byte);
        }
        else
        {
            text += wxString::Format("\\x%02x", byte);
        }
    }
    return text;
}
