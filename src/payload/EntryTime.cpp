// The modification time of a payload entry, from its UTC timestamp when the archive carries one.
#include "payload/EntryTime.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace
{

constexpr unsigned ExtendedTimestampId      = 0x5455;
constexpr unsigned char HasModificationTime = 1; // first bit of the field's flags byte
constexpr std::size_t FieldHeaderSize       = 4; // two bytes id, two bytes data size

unsigned ReadUint16(const unsigned char* bytes)
{
    return bytes[0] | bytes[1] << 8;
}

std::uint32_t ReadUint32(const unsigned char* bytes)
{
    return ReadUint16(bytes) | static_cast<std::uint32_t>(ReadUint16(bytes + 2)) << 16;
}

// Looks for the modification time in one extra field block; false when it has none.
bool FindModificationTime(const char* extra, std::size_t length, std::uint32_t& seconds)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(extra);
    std::size_t pos            = 0;
    while (bytes && pos + FieldHeaderSize <= length)
    {
        const unsigned id         = ReadUint16(bytes + pos);
        const std::size_t size    = ReadUint16(bytes + pos + 2);
        const unsigned char* data = bytes + pos + FieldHeaderSize;
        if (pos + FieldHeaderSize + size > length)
        {
            return false; // a field running past the block: nothing in it can be trusted
        }
        if (id == ExtendedTimestampId && size >= 5 && (data[0] & HasModificationTime))
        {
            seconds = ReadUint32(data + 1); // unsigned, so that times after 2038 come out right
            return true;
        }
        pos += FieldHeaderSize + size;
    }
    return false;
}

} // namespace

wxDateTime EntryModificationTime(const wxZipEntry& entry)
{
    std::uint32_t seconds = 0;
    if (FindModificationTime(entry.GetExtra(), entry.GetExtraLen(), seconds) ||
        FindModificationTime(entry.GetLocalExtra(), entry.GetLocalExtraLen(), seconds))
    {
        return wxDateTime(static_cast<time_t>(seconds));
    }
    return entry.GetDateTime();
}
