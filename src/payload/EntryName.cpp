// The payload archive's entry names: where an entry goes, when it is wanted, and its file name.
#include "payload/EntryName.h"

#include "host/SystemPaths.h"

#include <wx/tokenzr.h>

namespace
{

// The value of the leading hexadecimal digits of part; 0 when it starts with none.
long HexPart(const wxString& part)
{
    long value = 0;
    part.ToLong(&value,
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
    const std::uint32_t components = static_cast<std::uint32_t>(name.ComponentBits);
    const std::uint32_t platform   = static_cast<std::uint32_t>(name.PlatformBits);
    return (components & componentMask) != 0 && (platform & ~platformFlags) == 0;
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
