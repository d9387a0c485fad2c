// The number of bytes the selected payload entries will occupy.
#include "flow/Installer.h"

#include "host/PackageDir.h"
#include "host/SystemPaths.h"
#include "payload/EntryName.h"

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <memory>

std::int64_t Installer::PayloadSize()
{
    std::int64_t total = 0;
    wxFileInputStream file(PackagePath(PayloadFileName));
    if (!file.IsOk())
    {
        return total; // no payload: the library has already said why
    }
    wxZipInputStream zip(file);
    // The entries' data is not read: the reader passes over it. A damaged archive ends the walk.
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry;
         entry.reset(zip.GetNextEntry()))
    {
        if (IsEntrySelected(SplitEntryName(entry->GetInternalName()), ComponentMask, PlatformFlags))
        {
            total += entry->GetSize();
        }
    }
    return total;
}
