// The payload archive's entry names: where an entry goes, when it is wanted, and its file name.
#include "payload/EntryName.h"

#include "host/SystemPaths.h"

#include <wx/tokenzr.h>

namespace
{

// The value of the leading hexadecimal digits of part; 0 when it starts with none.
std::int64_t HexPart(const wxString& part)
{
    wxLongLong_t value = 0;
    part.ToLongLong(&value,
                    16); // false for a part with trailing text, whose leading value still counts
    return value;
}

} // namespace

EntryName SplitEntryName(const wxString& internalName)
{
    wxString parts[4];
    wxStringTokenizer tokens(internalName, "/"); // default mode: an empty part counts as a part
    for (wxString& part : parts)
    {
        if (!tokens.HasMoreTokens())
        {
            break;
        }
        part = tokens.GetNextToken();
    }
    return EntryName{HexPart(parts[0]), HexPart(parts[1]), HexPart(parts[2]), parts[3]};
}

bool IsEntrySelected(const EntryName& name, std::uint32_t componentMask,
                     std::uint32_t platformFlags)
{
    // The whole value counts: a bit above the 32 of platformFlags is one no system has.
    const std::uint64_t components = static_cast<std::uint64_t>(name.ComponentBits);
    const std::uint64_t platform   = static_cast<std::uint64_t>(name.PlatformBits);
    return (components & componentMask) != 0 && (platform & ~std::uint64_t{platformFlags}) == 0;
}

wxArrayString MakeTargetDirs(const wxString& installDir)
{
    wxArrayString dirs;
    dirs.Add(wxString());
    dirs.Add(installDir);
    for (const char* language : CatalogLanguages)
    {
        dirs.Add(installDir + "/" + language);
    }
    dirs.Add(installDir + BuildDirName);
    return dirs;
}
